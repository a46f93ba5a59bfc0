// The one-line summaries of the diagnostics sections: whether a view's data
// is there, and its counts, readable without opening the section.
#include <algorithm>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/checks_view.hpp"
#include "app/diag_views/view_tab.hpp"
#include "app/ui/diag_text.hpp"

namespace quillfen::diag_views {

using diag_data::DiagPanelData;

namespace {

std::string n(std::size_t v) { return std::to_string(v); }

// A missing value and a zero count alike as not set, so a request of 0 is treated as no request.
bool positive(const std::optional<double>& v) { return v && *v > 0; }

// The early returns run from the least known to the most: no usage history, no node in the report,
// no bar for the window. Only after them is there a total to count against, so the counted texts
// never speak of 0 nodes out of 0.
std::string saturation_summary(i18n::Language language, const DiagPanelData& data,
                               const std::string& window) {
  const auto& usage = data.history.node_usage;
  if (!usage) return i18n::tr_owned(language, "diagHistoryStoreError");
  if (data.report.nodes.empty()) return i18n::tr_owned(language, "diagNoNodeReported");
  const auto bars = diag_logic::capacity_bars(data.report.nodes, *usage);
  if (bars.empty()) return i18n::tr_args(language, "diagSaturationEmptySummary", {{"window", window}});
  // The limit is inclusive: peaks of 90.0 and 97 count, 89.9 does not. The "90" passed to both
  // texts below is written separately, so the two must change together.
  const auto above = static_cast<std::size_t>(std::count_if(
      bars.begin(), bars.end(), [](const auto& b) { return b.peak_percent >= 90.0; }));
  if (above == 0)
    return i18n::tr_args(language, "diagSaturationCalm", {{"window", window}, {"threshold", "90"}});
  return i18n::tr_args(language, "diagSaturationSummary",
                       {{"window", window}, {"count", n(above)}, {"total", n(bars.size())}, {"threshold", "90"}});
}

std::string timeline_summary(i18n::Language language, const DiagPanelData& data,
                             const std::string& window) {
  const auto& t = data.history.timeline;
  // Errors with no entry at all: nothing answered, so "nothing happened"
  // would be a claim the data cannot make.
  if (t.entries.empty() && !t.errors.empty())
    return i18n::tr_owned(language, "diagTimelineUnavailableShort");
  // Entries that came with errors still get a normal summary here, and so does an empty list
  // without errors.
  return diag_logic::timeline_summary(language, t.entries, window);
}

std::string bands_summary(i18n::Language language, const DiagPanelData& data, std::int64_t now_ms) {
  const auto& states = data.history.pod_states;
  if (!states) return i18n::tr_owned(language, "diagBandsUnavailableShort");
  // The window ends at the report's own time, so the counts do not drift while the same data stays
  // on screen. The caller's clock is used only when that stamp gives no value.
  const std::int64_t end = diag_text::stamp_ms(data.report.generated_at).value_or(now_ms);
  // Seconds become milliseconds here: a window of 3600 starts 3,600,000 ms before the end.
  const std::int64_t start = end - data.window_seconds * 1000;
  const auto rows = diag_logic::state_band_rows(*states, start, end);
  const std::string window = diag_text::window_text(language, data.window_seconds);
  if (rows.empty()) return i18n::tr_args(language, "diagBandsEmptySummary", {{"window", window}});
  // The two counts are independent, so one row may add to both. Three changes or more make a row
  // flapping.
  std::size_t flapping = 0, stuck = 0;
  for (const auto& r : rows) {
    if (r.changes >= 3) ++flapping;
    // A single Ready or unknown segment anywhere in the window keeps a row out of this count.
    if (std::none_of(r.segments.begin(), r.segments.end(),
                     [](const auto& s) { return s.state == "Ready" || s.state == "unknown"; }))
      ++stuck;
  }
  return i18n::tr_args(language, "diagBandsSummary",
                       {{"window", window}, {"pods", n(rows.size())}, {"flapping", n(flapping)}, {"stuck", n(stuck)}});
}

std::string sizing_summary(i18n::Language language, const app_diagnostics::DiagnosticsState& state,
                           std::span<const diagnostics::DiagPodRow* const> rows) {
  std::size_t measured = 0, no_requests = 0, no_limits = 0;
  for (const auto* r : rows) {
    const auto& b = r->bounds;
    // The memory or CPU choice in the state decides which pair is tested, and both usage and
    // request must be above zero. A pod using 200 millicores with no CPU request is therefore not
    // measured.
    const bool measured_row = state.sizing_show_memory
                                  ? positive(r->memory_used_bytes) && positive(b.memory_request_bytes)
                                  : positive(r->cpu_used_millicores) && positive(b.cpu_request_millicores);
    if (measured_row) ++measured;
    // The skip comes after the measured count, so a finished pod can still be measured but never
    // adds to the missing requests or limits.
    if (r->phase == "Succeeded") continue;
    // A pod counts only when both resources lack the setting: a CPU request of 100 with no memory
    // request leaves the count unchanged.
    if (!positive(b.cpu_request_millicores) && !positive(b.memory_request_bytes)) ++no_requests;
    if (!positive(b.cpu_limit_millicores) && !positive(b.memory_limit_bytes)) ++no_limits;
  }
  return i18n::tr_args(language, "diagSizingSummary",
                       {{"measured", n(measured)}, {"noRequests", n(no_requests)}, {"noLimits", n(no_limits)}});
}

std::string events_summary(i18n::Language language, const DiagPanelData& data) {
  const auto groups = diag_logic::group_window_events(data.report.events);
  if (groups.empty()) return i18n::tr_owned(language, "diagNoWarningInWindow");
  // Two groups with event counts 2 and 1 and totals 10 and 5 read as 3 distinct events, 15
  // occurrences and 2 reasons.
  std::int64_t distinct = 0, occurrences = 0;
  for (const auto& g : groups) {
    distinct += g.event_count;
    occurrences += g.total;
  }
  return i18n::tr_args(language, "diagEventsSummary",
                       {{"distinct", std::to_string(distinct)},
                        {"occurrences", std::to_string(occurrences)},
                        {"reasons", n(groups.size())}});
}

}  // namespace

// The window text made here comes from the state's chosen length and serves Saturation and
// Timeline; State builds its own from the length held in the data. The pod rows matter only to
// Sizing and the clock only to State.
std::string section_summary(i18n::Language language, const app_diagnostics::DiagnosticsState& state,
                            const DiagScope& scope, const DiagPanelData& data, DiagViewKind kind,
                            std::span<const diagnostics::DiagPodRow* const> pod_rows, std::int64_t now_ms) {
  const std::string window = diag_text::window_text(language, state.window_seconds);
  switch (kind) {
    case DiagViewKind::Saturation:
      return saturation_summary(language, data, window);
    case DiagViewKind::Timeline:
      return timeline_summary(language, data, window);
    case DiagViewKind::State:
      return bands_summary(language, data, now_ms);
    case DiagViewKind::Sizing:
      return sizing_summary(language, state, pod_rows);
    case DiagViewKind::Events:
      return events_summary(language, data);
    case DiagViewKind::Checks:
      return checks::checks_summary_text(language, state, checks::checks_scope(state, scope));
  }
  // Reached only by a value outside the listed kinds. The switch has no default label, so a
  // compiler that checks enum switches can point out a kind added later.
  return {};
}

}  // namespace quillfen::diag_views
