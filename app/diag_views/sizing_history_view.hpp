#pragma once
// The sizing history view: for the pods of the scope, the advice of each
// against what the in-cluster collector kept of its usage over a window:
// summary, totals, a sortable table (only its visible rows formatted) and
// the details of the selected pod with the YAML block to copy.
//
// `sizing_history`: the History face of the diagnostics sizing view: the scope's pods by the
// read road and each context's collector sizing answer (`ensure_sizing_load`: reloaded after 600
// s, a changed request starts over; kept in `DiagnosticsState::sizing_history`), summary and
// totals, the chart of each pod's 95th percentile against its request
// (`diag-sizing-history-zoom`) beside or above the selected pod's details, then the sortable
// table (a list clipper: only visible rows are formatted). Resource, table order
// (`sizing_show_memory`, `sizing_sort_column`, `sizing_sort_descending`) and the selection are
// the diagnostics state's and the shared memory's, so both faces follow one choice.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/i18n.hpp"
#include "app/shell/bg.hpp"
#include "core/sizing/sizing.hpp"

namespace quillfen::app_diagnostics {
struct DiagnosticsState;
}

namespace quillfen::sizing_history {

using usage::SizingResource;
using usage::SizingRow;

struct SizingRequest {
  std::vector<std::string> contexts, namespaces;
  std::uint64_t window = 0;
  bool operator==(const SizingRequest&) const = default;
};

// A context whose pods this app's own history was read for only in part.
struct LocalCut {
  std::string context;
  std::size_t read = 0;            // pods looked up
  std::size_t unread = 0;          // pods past the cut, not looked up
  std::size_t unread_running = 0;  // of those, the ones not Failed or Succeeded
  bool operator==(const LocalCut&) const = default;
};

// The merged answer of every context of a request.
struct SizingAnswer {
  std::vector<diagnostics::DiagPodRow> pods;  // the live pods of the scope
  std::vector<PodSizing> records;
  std::vector<std::pair<std::string, std::string>> resolutions;  // (context, resolution)
  std::vector<std::string> without_collector;
  std::vector<std::string> outdated;  // the collector answered 404: too old to size
  std::vector<std::string> errors;    // "{context}: {error}"
  bool truncated = false;             // a collector cut its answer
  std::vector<LocalCut> local_cut;    // the app's own history read in part
};

// The app's own history is read pod by pod: at most this many pods of a
// context are looked up.
inline constexpr std::size_t kLocalPods = 2000;

// The pods of `context` (namespace, name) whose own history a fallback
// reads: the first kLocalPods of the answer's pods; the pods past them are
// marked in `local_cut`.
std::vector<std::pair<std::string, std::string>> local_pods(SizingAnswer& answer,
                                                            const std::string& context);

// The running pods of the answer that have no history: not sized, and
// looked up (the pods past a local cut were not).
std::size_t pods_without_history(const SizingAnswer& answer, std::size_t sized);

// "Only the first {read} pods of {context} ..." for each context read in part.
std::vector<std::string> local_cut_lines(i18n::Language language, const SizingAnswer& answer);

// A context the collector could not size from (none there, too old, or
// failing): what this app recorded of its pods stands in, as the
// collector's own samples. Without any, a context with no collector is
// listed so.
void add_local_records(SizingAnswer& answer, const std::string& context,
                       const std::vector<MetricSeries>& series, bool no_collector);

// The load and answer of the history face; the resource, the table's order
// and the selection are the diagnostics state's and the shared memory's, so
// the live chart, its lists and this view follow one choice.
struct SizingViewState {
  std::optional<SizingRequest> request;
  std::optional<SizingAnswer> answer;
  bg::Receiver<SizingAnswer> pending;
  bool in_flight = false;
  std::optional<std::chrono::steady_clock::time_point> started;
  std::optional<std::string> copied;  // "namespace/name" of the pod whose YAML was copied
};

// The loader: the scope's pods and each context's collector answer.
bg::Receiver<SizingAnswer> load_sizing(SizingRequest request);

// "5-minute averages", "hourly averages", "raw samples", else the
// collector's own samples; consecutive repeats listed once.
std::vector<std::string> resolution_labels(
    i18n::Language language, const std::vector<std::pair<std::string, std::string>>& pairs);

// "The collector in {context} is too old ..." for each outdated context.
std::vector<std::string> outdated_lines(i18n::Language language, const SizingAnswer& answer);
// "Workload {workload}, {replicas} pods at most" of the pod's workload trend.
std::optional<std::string> workload_line(i18n::Language language, const UsageTrend* trend);

// The YAML note for a pod of two or more containers.
std::optional<std::string> yaml_note(i18n::Language language, const diagnostics::DiagPodRow& pod);

// Starts the scope's load when it changed or the last is 10 minutes old, and
// takes an answer that arrived.
void ensure_sizing_load(app_diagnostics::DiagnosticsState& state,
                        const std::vector<std::string>& contexts,
                        const std::vector<std::string>& namespaces);

// The history face of the sizing view. `alone`: it fills a tab of its own.
void sizing_history_view(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                         const std::vector<std::string>& contexts,
                         const std::vector<std::string>& namespaces, bool alone);

struct TableOutcome {
  std::optional<std::size_t> clicked;
  std::optional<std::size_t> hovered;
};
// The table of the rows (sorted), drawn within `height`; only the rows in
// view are formatted. Header clicks change the diagnostics state's order.
// `trends`: the workloads' weekly usage trends (may be empty).
TableOutcome sizing_table(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                          const std::vector<SizingRow>& rows, float height,
                          std::span<const UsageTrend> trends = {});

// The selected pod's advice; `trends` give its workload's line.
void sizing_pod_details(i18n::Language language, SizingViewState& state, const SizingRow* row,
                        std::span<const UsageTrend> trends = {});

}  // namespace quillfen::sizing_history
