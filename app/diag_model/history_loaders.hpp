#pragma once
// The collector's history as the diagnostics views ask for it: rule-check
// scans, per-pod sizing and weekly usage trends of every chosen context,
// each context's outcome folded into one record; the slot that holds a
// view's request and its answer; and the collector's state per context.
// Pure types and folds; the jobs that read the bridge live in one
// translation unit of their own (loader_jobs.cpp).
//
// `diag_data` (collector history), `collector_install`: the collector history of the views:
// `HistoryLoadRequest`, `ScanLoad`/`SizingLoad`/`TrendsLoad` folded from `LoadOutcomes<T>` (one
// (context, answer / none / failure) per context) by `scan_rows`, `sizing_rows`, `trends_rows`
// (namespace filters stamp the context; a trend without a namespace always passes);
// `is_outdated_answer` decides by the answer's HTTP status (`bridge_client::answered_status`
// reads it back from the fixed start of `answered_text`), never by words a body quotes;
// `HistorySlot<T>` with `slot_wants_load` (a changed request, or the slot's period: 60 s scans,
// 600 s sizing and trends; a load still unanswered at its period has died and starts again),
// `slot_start`, `slot_receive`; capture fixtures (`QUILLFEN_SCANS/SIZING/TRENDS_FIXTURE` under
// `QUILLFEN_CAPTURE`); `CollectorStatus` (Checking, Read, Installing, Installed, Failed) per
// context in `DiagDataState::collector_statuses`. `app_diagnostics::ensure_scans_load`,
// `ensure_sizing_load`, `ensure_trends_load` (node or pod slot), `start_collector_check`,
// `start_collector_install` (the stored settings' image and options; `diag_data::install_collector_task`).
// loader_jobs.cpp holds their coroutines (one bridge read per context through
// `k8s_join::join_all`). `collector_install::collector_state`: the first labelled container
// waiting for a bad reason, else ready replicas of the collector, rule engine, log stream and
// database against 3 or 4.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/history_types/types.hpp"

namespace quillfen::diag_data {

// The request of one scans, sizing or trends load; carried back unchanged
// with its answer so that the receiver can tell whether it is still wanted.
struct HistoryLoadRequest {
  std::vector<std::string> contexts;
  std::vector<std::string> namespaces;  // empty: all
  std::int64_t window_seconds = 0;      // as the view asked, before any clamp
  bool operator==(const HistoryLoadRequest&) const = default;
};

// One context's bridge outcome: the answer, none (no collector there) or
// the failure text; one per context, in context order.
template <class T>
using LoadOutcomes = std::vector<std::pair<std::string, std::expected<std::optional<T>, std::string>>>;

struct ScanLoad {
  std::vector<ScanHistory> histories;  // each with its context set
  std::vector<std::string> without_collector;
  std::vector<std::string> outdated;  // the bridge does not serve the path (404)
  std::vector<std::string> errors;    // "{context}: {text}"
  bool operator==(const ScanLoad&) const = default;
};
struct SizingLoad {
  std::vector<PodSizing> pods;
  std::vector<std::pair<std::string, std::string>> resolutions;  // (context, resolution)
  std::vector<std::string> without_collector;
  std::vector<std::string> outdated;
  std::vector<std::string> errors;
  bool truncated = false;
  bool operator==(const SizingLoad&) const = default;
};
struct TrendsLoad {
  std::vector<UsageTrend> trends;
  std::vector<std::pair<std::string, std::string>> resolutions;
  std::vector<std::string> without_collector;
  std::vector<std::string> outdated;
  std::vector<std::string> errors;
  bool truncated = false;
  bool operator==(const TrendsLoad&) const = default;
};

// A failure whose HTTP status was 404: a collector too old to serve the
// path. Decided from the status of the bridge's answer, never from words a
// body might quote.
bool is_outdated_answer(std::string_view failure);

ScanLoad scan_rows(LoadOutcomes<ScanHistory> outcomes);
SizingLoad sizing_rows(const std::vector<std::string>& namespaces, LoadOutcomes<SizingHistory> outcomes);
TrendsLoad trends_rows(const std::vector<std::string>& namespaces, LoadOutcomes<TrendsHistory> outcomes);

// The rows in the namespaces (all when none is given), stamped with the
// context; a trend without a namespace (a node) always passes.
void pods_in_namespaces(std::vector<PodSizing> pods, const std::vector<std::string>& namespaces,
                        const std::string& context, std::vector<PodSizing>& into);
void trends_in_namespaces(std::vector<UsageTrend> trends, const std::vector<std::string>& namespaces,
                          const std::string& context, std::vector<UsageTrend>& into);

// In capture mode ("QUILLFEN_CAPTURE" set and not empty) the JSON file named
// by `variable` replaces the collector's answer: none in live mode or when
// the variable is unset or empty, else the answer or the reader's failure.
std::optional<std::expected<ScanHistory, std::string>> scans_fixture();
std::optional<std::expected<SizingHistory, std::string>> sizing_fixture();
std::optional<std::expected<TrendsHistory, std::string>> trends_fixture();

// One outcome per context, each with its own copy of the fixture's answer
// or failure.
template <class T>
LoadOutcomes<T> fixture_per_context(const std::vector<std::string>& contexts,
                                    const std::expected<T, std::string>& fixture) {
  LoadOutcomes<T> out;
  for (const auto& c : contexts) {
    if (fixture) out.emplace_back(c, std::optional<T>(*fixture));
    else out.emplace_back(c, std::unexpected(fixture.error()));
  }
  return out;
}

// The windows asked of the bridge for a view's window.
std::int64_t scans_since(std::int64_t window_seconds);   // 30 days at most; <= 0: 30 days
std::int64_t sizing_since(std::int64_t window_seconds);  // 1 .. 730 days; else 730 days
std::int64_t trends_since(std::int64_t window_seconds);  // held in 14 .. 90 days
// The namespace named in a sizing or trends question: the only one chosen,
// else none (all namespaces, narrowed locally).
std::string question_namespace(const std::vector<std::string>& namespaces);

// A view's request with the answer received for it.
enum class SlotKind : std::uint8_t { Scans, Sizing, PodTrends, NodeTrends };
template <class Answer>
struct HistorySlot {
  std::optional<HistoryLoadRequest> request;
  std::optional<Answer> answer;
  std::chrono::steady_clock::time_point started{};
  bool loading = false;
};

// How long an unchanged request's answer stands: a minute for scans (in
// capture mode QUILLFEN_CHECKS_REFRESH may say 1, 5, 10 or 30 seconds), ten
// minutes for sizing and trends. A load still unanswered after that long
// has died (the bridge reads end within 30 s), so it is started again.
std::chrono::seconds slot_period(SlotKind kind);

// Whether a view asking for `request` at `now` starts a load in the slot.
template <class Answer>
bool slot_wants_load(const HistorySlot<Answer>& slot, const HistoryLoadRequest& request,
                     SlotKind kind, std::chrono::steady_clock::time_point now) {
  if (!slot.request || *slot.request != request) return true;
  return now - slot.started >= slot_period(kind);
}

// Marks the slot as loading `request` from `now`; a changed request drops
// the answer, an unchanged one keeps it on show while it is refreshed.
template <class Answer>
void slot_start(HistorySlot<Answer>& slot, const HistoryLoadRequest& request,
                std::chrono::steady_clock::time_point now) {
  if (!slot.request || *slot.request != request) slot.answer.reset();
  slot.request = request;
  slot.started = now;
  slot.loading = true;
}

// Takes an answer when it is for the slot's request; else it is dropped.
template <class Answer>
bool slot_receive(HistorySlot<Answer>& slot, const HistoryLoadRequest& request, Answer answer) {
  if (!slot.request || *slot.request != request) return false;
  slot.answer = std::move(answer);
  slot.loading = false;
  return true;
}

// The collector's state in one context as the views hold it.
struct CollectorChecking {
  bool operator==(const CollectorChecking&) const = default;
};
struct CollectorRead {
  std::optional<std::string> state;  // none: not installed; else "ready/total" or a failing container
  bool operator==(const CollectorRead&) const = default;
};
struct CollectorInstalling {
  bool operator==(const CollectorInstalling&) const = default;
};
struct CollectorInstalled {
  std::string summary;
  bool operator==(const CollectorInstalled&) const = default;
};
struct CollectorFailed {
  std::string text;
  bool operator==(const CollectorFailed&) const = default;
};
using CollectorStatus =
    std::variant<CollectorChecking, CollectorRead, CollectorInstalling, CollectorInstalled, CollectorFailed>;

// The status a finished state read gives.
CollectorStatus status_of_read(std::expected<std::optional<std::string>, std::string> read);
// The status a finished install gives: its summary, or its failure.
CollectorStatus status_of_install(std::expected<std::string, std::string> installed);

}  // namespace quillfen::diag_data

namespace quillfen::diag_logic {

// A collector state text that needs telling: none when there is no text or
// it reads "ready/total" (each side trimmed, a decimal with an optional
// "+") with every expected part ready; else the text itself.
std::optional<std::string> parse_ratio(const std::optional<std::string>& state);

}  // namespace quillfen::diag_logic
