/*
 * Combines one local store read with the bridge outcomes of several contexts into a single result,
 * in which a failure becomes an error line as long as another source has something to show. The
 * pod state and timeline merges first decide whether the whole result is a failure, then start
 * from the local data and fold the outcomes in one by one, so each context is merged into what the
 * earlier ones left. The merges take their inputs by value and move out of them, which makes the
 * order of reads and moves matter.
 */
#include "app/diag_model/history_results.hpp"

#include <algorithm>

#include "app/diag_model/timeline_marks.hpp"
#include "core/history_store/merge.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::diag_data {

namespace {

constexpr std::size_t kTimelineLimit = 2000;

// The failure of the local store as one line among the bridge's.
std::string local_failure_line(const std::string& text) { return "local history: " + text; }

}  // namespace

void prefix_errors(std::string_view context, std::span<const std::string> texts,
                   std::vector<std::string>& into) {
  for (const auto& t : texts) into.push_back(std::string(context) + ": " + t);
}

std::expected<MetricHistory, std::string> to_history_result(
    std::expected<std::vector<MetricSeries>, std::string> local,
    std::vector<MetricSeries> bridge_series, std::vector<std::string> bridge_errors) {
  MetricHistory h;
  // Only neighbouring repeats are dropped: series of contexts a, a, b, a give a, b, a. The loop
  // has to run before bridge_series is moved from below.
  for (const auto& s : bridge_series)
    if (h.cluster_contexts.empty() || h.cluster_contexts.back() != s.context)
      h.cluster_contexts.push_back(s.context);
  h.errors = std::move(bridge_errors);
  if (!local) {
    if (bridge_series.empty()) return std::unexpected(local.error());
    h.series = std::move(bridge_series);
    // The bridge's series stand, but a broken local store is still told.
    h.errors.push_back(local_failure_line(local.error()));
  } else {
    h.series = history::merge_series(std::move(*local), std::move(bridge_series));
  }
  h.generated_at = k8s_time::now_rfc3339(k8s_time::Offset::Zero);
  return h;
}

std::expected<PodStateBands, std::string> merge_pod_states(
    std::expected<PodStateBands, std::string> local,
    std::vector<BridgeOutcome<PodStateBands>> outcomes) {
  // An answer without rows does not count here, so a failed local read beside nothing but empty
  // answers still returns the local failure.
  const bool any_answer = std::any_of(outcomes.begin(), outcomes.end(), [](const auto& o) {
    return o.answer && o.answer->has_value() && !(*o.answer)->rows.empty();
  });
  if (!local && !any_answer) return std::unexpected(local.error());
  PodStateBands out;
  if (local) {
    out = std::move(*local);
  } else {
    // Good answers of the bridge are kept when only the local store failed.
    out.generated_at = k8s_time::now_rfc3339(k8s_time::Offset::Zero);
    out.errors.push_back(local_failure_line(local.error()));
  }
  for (auto& o : outcomes) {
    if (!o.answer) continue;
    if (!o.answer->has_value()) {
      out.errors.push_back(o.context + ": " + o.answer->error());
      continue;
    }
    // The first star opens the optional and the second the expected; both were checked above. The
    // reference lets the rows be moved out of the outcome.
    PodStateBands& a = **o.answer;
    prefix_errors(o.context, a.errors, out.errors);
    // The errors are taken before this check, so an empty answer still reports them, while its
    // flags and times leave the result untouched.
    if (a.rows.empty()) continue;
    out.rows = history::append_rows(std::move(out.rows), std::move(a.rows), o.context);
    out.collecting = out.collecting || a.collecting;
    out.truncated = out.truncated || a.truncated;
    // A missing time never replaces a known one.
    if (a.earliest_observation_at &&
        (!out.earliest_observation_at || *a.earliest_observation_at < *out.earliest_observation_at))
      out.earliest_observation_at = a.earliest_observation_at;
    // Zero counts as not set: with 0 locally, then answers of 0 and 30000, the result is 30000,
    // and later answers no longer change it.
    if (out.sample_interval_ms == 0) out.sample_interval_ms = a.sample_interval_ms;
  }
  return out;
}

std::expected<HistoryTimeline, std::string> merge_timeline(
    std::expected<std::vector<StoredTimelineEntry>, std::string> local,
    std::vector<BridgeOutcome<HistoryTimeline>> outcomes) {
  // Unlike in merge_pod_states, an answer without entries is enough to keep the result from
  // failing.
  const bool any_answer = std::any_of(outcomes.begin(), outcomes.end(),
                                      [](const auto& o) { return o.answer && o.answer->has_value(); });
  if (!local && !any_answer) return std::unexpected(local.error());
  HistoryTimeline out;
  if (local) out.entries = std::move(*local);
  for (auto& o : outcomes) {
    if (!o.answer) continue;
    if (!o.answer->has_value()) {
      out.errors.push_back(o.context + ": " + o.answer->error());
      continue;
    }
    HistoryTimeline& a = **o.answer;
    prefix_errors(o.context, a.errors, out.errors);
    out.entries = history::merge_timeline(std::move(out.entries), std::move(a.entries), o.context,
                                          kTimelineLimit);
  }
  out.generated_at = k8s_time::now_rfc3339(k8s_time::Offset::Zero);
  return out;
}

void timeline_entry_keys(std::set<std::string>& keys,
                         std::span<const BridgeOutcome<HistoryTimeline>> answers) {
  for (const auto& o : answers)
    if (o.answer && o.answer->has_value())
      for (const auto& e : (*o.answer)->entries) keys.insert(diag_logic::entry_key(e));
}

std::vector<std::pair<std::string, std::string>> pairs_for_names(
    std::span<const std::pair<std::string, std::string>> pairs, std::span<const std::string> names) {
  // Order and duplicates follow pairs, not names, and a name without a pair adds nothing.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : pairs)
    if (std::find(names.begin(), names.end(), p.first) != names.end()) out.push_back(p);
  return out;
}

}  // namespace quillfen::diag_data
