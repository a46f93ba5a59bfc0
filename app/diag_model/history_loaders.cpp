// Folding the collector's per-context answers into the views' records, the
// capture fixtures that replace them, and the rules of the load slots.
#include "app/diag_model/history_loaders.hpp"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/diag_model/diag_env.hpp"
#include "app/diag_model/history_results.hpp"
#include "core/history_bridge/answers.hpp"
#include "core/history_bridge/bridge_http.hpp"
#include "core/history_bridge/bridge_query.hpp"
#include "core/text.hpp"

namespace quillfen::diag_data {

namespace {

// Exact, case-sensitive match. An empty list matches nothing here, although to the views it means
// all namespaces, so both filters below test for the empty list before they call this.
bool named(const std::vector<std::string>& namespaces, const std::string& ns) {
  return std::find(namespaces.begin(), namespaces.end(), ns) != namespaces.end();
}

// Where a failed or absent answer goes; false when there is an answer.
template <class T, class Load>
bool fold_failure(const std::string& context, const std::expected<std::optional<T>, std::string>& outcome,
                  Load& into) {
  // The two layers are tested from the outside in: `*outcome` may only be read once the expected
  // is known to hold a value. A false return therefore promises the callers that `**outcome` is
  // valid.
  if (!outcome) {
    // An outdated context is listed by its bare name and its failure text is dropped; any other
    // failure keeps the text, as in "prod: timed out".
    if (is_outdated_answer(outcome.error())) into.outdated.push_back(context);
    else into.errors.push_back(context + ": " + outcome.error());
    return true;
  }
  if (!*outcome) {
    into.without_collector.push_back(context);
    return true;
  }
  return false;
}

// Unset and empty both come back as null, so callers need a single test. The pointer refers to the
// environment's own storage and must not be freed or kept across a change of the environment.
const char* env_text(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// The fixture file's bytes, or the operating system's text for the failure.
std::expected<std::string, std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::ostringstream bytes;
  // For an empty file this inserts nothing and sets the fail bit on `bytes`, not on `in`, so the
  // result is an empty string that goes on to the decoder rather than a read failure.
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(std::string(std::strerror(errno)));
  return bytes.str();
}

// The outer optional says whether a fixture applies at all, the inner expected how reading it
// went. A named file that can't be read is thus a failure to show, not a none that would let the
// collector's answer through.
template <class T, class Decode>
std::optional<std::expected<T, std::string>> capture_fixture(const char* variable, Decode decode) {
  if (!env_text("QUILLFEN_CAPTURE")) return std::nullopt;
  const char* path = env_text(variable);
  if (!path) return std::nullopt;
  auto bytes = read_file(path);
  if (!bytes) return std::expected<T, std::string>(std::unexpected(std::move(bytes.error())));
  // The strict decoders allow only white space after the value.
  return decode(*bytes);
}

}  // namespace

bool is_outdated_answer(std::string_view failure) {
  return bridge_client::answered_status(failure) == 404;
}

// Appends to `into` in the answer's order, so one call per context builds up a joint list. The
// context is stamped on each kept row because rows of several clusters end up side by side.
void pods_in_namespaces(std::vector<PodSizing> pods, const std::vector<std::string>& namespaces,
                        const std::string& context, std::vector<PodSizing>& into) {
  for (auto& p : pods) {
    if (!namespaces.empty() && !named(namespaces, p.namespace_)) continue;
    p.context = context;
    into.push_back(std::move(p));
  }
}

void trends_in_namespaces(std::vector<UsageTrend> trends, const std::vector<std::string>& namespaces,
                          const std::string& context, std::vector<UsageTrend>& into) {
  for (auto& t : trends) {
    // The extra test for an empty namespace is what differs from the pods' filter: with namespaces
    // chosen, a pod row without one is dropped, while a trend row without one is kept.
    if (!namespaces.empty() && !t.namespace_.empty() && !named(namespaces, t.namespace_)) continue;
    t.context = context;
    into.push_back(std::move(t));
  }
}

ScanLoad scan_rows(LoadOutcomes<ScanHistory> outcomes) {
  ScanLoad out;
  for (auto& [context, outcome] : outcomes) {
    if (fold_failure(context, outcome, out)) continue;
    ScanHistory& h = **outcome;
    h.context = context;
    // This has to come before the push below, which moves `h` and its errors away. A context that
    // answered can therefore appear in both `histories` and `errors`.
    prefix_errors(context, h.errors, out.errors);
    out.histories.push_back(std::move(h));
  }
  return out;
}

namespace {

// Sizing and trends fold alike: resolutions, truncation, the answer's own
// errors, then its rows through the namespace filter.
template <class Load, class History, class Row>
Load usage_rows(const std::vector<std::string>& namespaces, LoadOutcomes<History> outcomes,
                std::vector<Row> History::*answer_rows, std::vector<Row> Load::*load_rows,
                void (*filter)(std::vector<Row>, const std::vector<std::string>&, const std::string&,
                               std::vector<Row>&)) {
  // The member pointers choose the row lists, so one body serves both kinds. `truncated` is
  // sticky: one cut answer among three contexts marks the whole load. Contexts that gave no answer
  // add no resolution.
  Load out;
  for (auto& [context, outcome] : outcomes) {
    if (fold_failure(context, outcome, out)) continue;
    History& h = **outcome;
    out.resolutions.emplace_back(context, h.resolution);
    out.truncated = out.truncated || h.truncated;
    prefix_errors(context, h.errors, out.errors);
    filter(std::move(h.*answer_rows), namespaces, context, out.*load_rows);
  }
  return out;
}

}  // namespace

SizingLoad sizing_rows(const std::vector<std::string>& namespaces, LoadOutcomes<SizingHistory> outcomes) {
  return usage_rows(namespaces, std::move(outcomes), &SizingHistory::pods, &SizingLoad::pods,
                    &pods_in_namespaces);
}

TrendsLoad trends_rows(const std::vector<std::string>& namespaces, LoadOutcomes<TrendsHistory> outcomes) {
  return usage_rows(namespaces, std::move(outcomes), &TrendsHistory::trends, &TrendsLoad::trends,
                    &trends_in_namespaces);
}

std::optional<std::expected<ScanHistory, std::string>> scans_fixture() {
  return capture_fixture<ScanHistory>("QUILLFEN_SCANS_FIXTURE", history_answers::decode_scans);
}
std::optional<std::expected<SizingHistory, std::string>> sizing_fixture() {
  return capture_fixture<SizingHistory>("QUILLFEN_SIZING_FIXTURE", history_answers::decode_sizing);
}
std::optional<std::expected<TrendsHistory, std::string>> trends_fixture() {
  return capture_fixture<TrendsHistory>("QUILLFEN_TRENDS_FIXTURE", history_answers::decode_trends);
}

std::int64_t scans_since(std::int64_t window_seconds) { return history_query::scans_window(window_seconds); }
std::int64_t sizing_since(std::int64_t window_seconds) {
  // Only the clamped window is taken from the built request, so the empty namespace has no effect
  // on the caller's question.
  return history_query::scope_request(window_seconds, "").since_seconds;
}
std::int64_t trends_since(std::int64_t window_seconds) {
  return history_query::trends_request(window_seconds, history_query::UsageKind::Pod, "").since_seconds;
}

std::string question_namespace(const std::vector<std::string>& namespaces) {
  // With "a" and "b" chosen the question names none, and the filters above then drop the rows
  // outside those two.
  return namespaces.size() == 1 ? namespaces.front() : std::string();
}

std::chrono::seconds slot_period(SlotKind kind) {
  if (kind != SlotKind::Scans) return std::chrono::seconds(600);
  // QUILLFEN_CHECKS_REFRESH: in capture mode the checks' answer may stand
  // for less than the minute, so that a capture of a refresh under way need
  // not wait the minute out.
  static constexpr std::int64_t kCaptureChoices[] = {1, 5, 10, 30, 60};
  // A value outside the list, such as 7, gives 60. The variable is read again on each call.
  return std::chrono::seconds(
      app_diagnostics::window_from_env("QUILLFEN_CHECKS_REFRESH", kCaptureChoices, 60));
}

CollectorStatus status_of_read(std::expected<std::optional<std::string>, std::string> read) {
  // A read that succeeds with none stays a CollectorRead without a state, which means not
  // installed; only a failed read becomes CollectorFailed.
  if (!read) return CollectorFailed{std::move(read.error())};
  return CollectorRead{std::move(*read)};
}

CollectorStatus status_of_install(std::expected<std::string, std::string> installed) {
  if (!installed) return CollectorFailed{std::move(installed.error())};
  return CollectorInstalled{std::move(*installed)};
}

}  // namespace quillfen::diag_data

namespace quillfen::diag_logic {

namespace {

std::optional<std::uint32_t> count_of(std::string_view text) {
  text = text::trim(text);
  // std::from_chars accepts no plus sign, so one is removed first. The digit test then refuses
  // "++3" and "+ 3", and the empty test before it keeps `front()` valid.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Refuses both overflow, as with 4294967296, and trailing text, as with "3x", where parsing
  // stops before the end.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::string> parse_ratio(const std::optional<std::string>& state) {
  if (!state) return std::nullopt;
  const std::string_view s = *state;
  const auto slash = s.find('/');
  if (slash == std::string_view::npos) return state;
  const auto ready = count_of(s.substr(0, slash));
  const auto total = count_of(s.substr(slash + 1));
  // "3/3", "4/3" and "0/0" give none, "2/3" gives itself. The split is at the first slash, so
  // "3/3/3" has an unreadable total; a side that can't be read returns the text, so an unknown
  // state is told rather than taken as ready.
  if (ready && total && *ready >= *total) return std::nullopt;
  return state;
}

}  // namespace quillfen::diag_logic
