// The checks view of the diagnostics tab: the rule engine's failures over
// the checks window, asked of every chosen context's collector, one rule
// after the other with its slot strip and a row per object that fails or
// failed it.
#include "app/diag_views/checks_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/check_slots.hpp"
#include "app/diag_views/checks_rows.hpp"
#include "app/diag_views/problem_rows.hpp"
#include "app/diag_views/time_axis.hpp"
#include "app/diag_views/timeline_row.hpp"
#include "app/settings/settings_state.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/widgets.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::checks {

namespace {

using app_diagnostics::DiagnosticsState;
using diag_data::HistoryLoadRequest;
using diag_data::ScanLoad;

// Both limits hold per rule, so one rule adds at most 15 object rows, plus a line for each list
// that was cut with the number left out.
constexpr std::size_t kFailingShown = 12;
constexpr std::size_t kRecoveredShown = 3;

ImFont* small_strong() { return fonts::get(fonts::Face::Bold, fonts::kSmall); }

void warning_line(std::string_view text) {
  widgets::text(text, fonts::small(), palette::current_palette().amber.u32());
}

// Errors are drawn muted; amber is kept for warning_line, which tells of stale, truncated or
// outdated answers.
void error_line(std::string_view text) {
  widgets::text(text, fonts::small(), palette::current_palette().muted.u32());
}

// A label placed in a wrapping row as one piece.
void row_text(widgets::WrapRow& row, std::string_view text, ImFont* font, ImU32 colour) {
  diag_views::row_label(row, text, font, colour);
}

// The row is told of the 12 points before the spinner of that width is drawn. The capture state
// marks the frame as one whose data is still being refreshed.
void row_spinner(widgets::WrapRow& row, bool refreshing) {
  if (!refreshing) return;
  row.place(12);
  widgets::spinner(12);
  capture::state(capture::here, "refreshing");
}

// `failing` is a number of rules, not of objects, and history_block counts it over every
// namespace.
void status_line(i18n::Language language, const ScanHistory& h, std::size_t failing, std::string_view window,
                 bool refreshing) {
  widgets::WrapRow row;
  row_spinner(row, refreshing);
  row_text(row,
           i18n::tr_args(language, "checksStatus",
                         {{"rules", std::to_string(h.rules.size())},
                          {"failing", std::to_string(failing)},
                          {"cycles", std::to_string(h.cycles)},
                          {"window", std::string(window)}}),
           fonts::small(), palette::current_palette().muted.u32());
}

// SameLine is called only after a spinner. Without one it would pull the text up beside whatever
// item was drawn before this row.
void needs_collector_row(i18n::Language language, bool refreshing) {
  widgets::WrapRow row;
  if (refreshing) {
    row_spinner(row, true);
    ImGui::SameLine();
  }
  widgets::text(i18n::tr(language, "checksNeedsCollector"), fonts::body(), palette::current_palette().text.u32());
}

// Mixes two scopes: the failed checks are the rule's total over the window, while `failing_here`
// and `colour` follow the chosen namespaces. A rule that failed earlier or elsewhere therefore
// shows its failed count in the muted colour.
void rule_header(i18n::Language language, const RuleHistory& rule, std::int64_t cycles, ImU32 colour,
                 std::size_t failing_here) {
  const auto& p = palette::current_palette();
  widgets::WrapRow row;
  // The rule's bar: 4 × 10 points in a 6 × 14 cell.
  row.place(6);
  // The position is read before Dummy, which moves the cursor on. The draw list paints at screen
  // positions and takes up no layout space, so the Dummy is what keeps the next label off the bar.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(6, 14));
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(at.x + 1, at.y + 2), ImVec2(at.x + 5, at.y + 12), colour, 1.0f);
  row_text(row, rule.name, fonts::strong(), p.text.u32());
  if (!rule.description.empty()) row_text(row, rule.description, fonts::small(), p.muted.u32());
  // The total is raised to the failed count when it is lower, so the text never claims more
  // failures than checks: 5 failed with 3 cycles reads as 5 of 5.
  if (rule.failed_cycles != 0)
    row_text(row,
             i18n::tr_args(language, "checksRuleFailed",
                           {{"failed", std::to_string(rule.failed_cycles)},
                            {"cycles", std::to_string(std::max(rule.failed_cycles, cycles))}}),
             fonts::small(), failing_here > 0 ? colour : p.muted.u32());
  else
    row_text(row, i18n::tr(language, "checksRulePassed"), fonts::small(), p.green.u32());
  if (failing_here > 0)
    row_text(row, i18n::tr_args(language, "checksFailingNowCount", {{"count", std::to_string(failing_here)}}),
             small_strong(), colour);
}

// Used for a row with nothing to open: only an 8 point inset and the text, with no hover and no
// actions.
void plain_object_row(const std::optional<std::string>& kind, std::string_view name, const FailingObject& o,
                      std::string_view status, ImU32 colour, i18n::Language language) {
  ImGui::Dummy(ImVec2(8, 0));
  ImGui::SameLine(0, 0);
  // The group makes its own left edge the line start, so the message line below the status keeps
  // the 8 point inset instead of falling back to the outer indent.
  ImGui::BeginGroup();
  check_message_row(kind, name, o, status, colour, language);
  ImGui::EndGroup();
}

// Draws recovered objects as well as failing ones; o.current decides the colour here and the
// wording in status_text.
void failing_object_row(i18n::Language language, DiagnosticsState& state, const std::string& context,
                        const RuleHistory& rule, const FailingObject& o, std::int64_t now_ms) {
  const auto kind = kind_of_object_type(rule.object_type);
  const std::optional<std::string> kind_text = kind ? std::optional<std::string>(*kind) : std::nullopt;
  const std::string name = object_display_name(language, o);
  const std::string status = status_text(language, o, now_ms);
  const ImU32 colour = tone_colour(o.current ? level_tone(rule.level) : CheckTone::Muted);
  const auto key = object_key(context, rule, o);
  // No key means the cluster as a whole or an object word without a known kind.
  if (!key) {
    plain_object_row(kind_text, name, o, status, colour, language);
    return;
  }
  // Namespace and name tell the rows of one rule apart. The context and the rule are already on
  // the ID stack from rule_objects, so the same object under two rules gets two identities.
  const auto response = diag_views::hover_row(o.namespace_ + "/" + o.name, [&] {
    check_message_row(kind_text, name, o, status, colour, language);
  });
  // Runs after the row is drawn, since it acts on that row's response. The status shown in the row
  // is handed over too, so the action text matches what the reader saw.
  diag_views::object_row_actions(response, language, state, *key, problem_text(rule, status));
}

// Lists failing objects before recovered ones, both filtered by the chosen namespaces and both cut
// to their limit. Nothing may return between the pushes and the pops, or the ID stack and the
// indent would leak into the rules drawn after it.
void rule_objects(i18n::Language language, DiagnosticsState& state, const std::string& context,
                  const RuleHistory& rule, const std::vector<std::string>& namespaces, std::int64_t now_ms) {
  // Stable across frames: made of the context and the rule, not of places.
  ImGui::PushID("checks-objects");
  ImGui::PushID(context.c_str());
  ImGui::PushID(rule.name.c_str());
  ImGui::Indent(12);
  const auto failing = failing_now_objects(rule, namespaces);
  for (std::size_t i = 0; i < failing.size() && i < kFailingShown; ++i)
    failing_object_row(language, state, context, rule, *failing[i], now_ms);
  // The count is of the rows left out, not of the whole list: 15 failing objects give 12 rows and
  // a line with 3.
  if (failing.size() > kFailingShown)
    widgets::small_muted_label(
        i18n::tr_args(language, "checksFailingMore", {{"count", std::to_string(failing.size() - kFailingShown)}}));
  const auto recovered = recovered_objects(rule, namespaces);
  for (std::size_t i = 0; i < recovered.size() && i < kRecoveredShown; ++i)
    failing_object_row(language, state, context, rule, *recovered[i], now_ms);
  if (recovered.size() > kRecoveredShown)
    widgets::small_muted_label(i18n::tr_args(
        language, "checksRecoveredMore", {{"count", std::to_string(recovered.size() - kRecoveredShown)}}));
  // Taking the indent back matters beyond looks: the next rule's strip must start at the same x as
  // the shared grid, or slot_strip cannot use that grid.
  ImGui::Unindent(12);
  ImGui::PopID();
  ImGui::PopID();
  ImGui::PopID();
}

// A history's bucket starts read once per answer, not once per frame: a
// month of minutes is 43,200 times to read for the scans and again for each
// rule. UI thread only; an answer is known by its place, its time and its
// counts.
struct ParsedHistory {
  // Only compared with the address of the history asked for, never followed, so an entry may
  // outlast the answer it was read from.
  const ScanHistory* history = nullptr;
  std::string generated_at;
  std::size_t buckets = 0, rules = 0;
  BucketValues scans;
  // One entry per rule, in the order of the history's `rules` and not in the sorted order of the
  // view.
  std::vector<BucketValues> rule_values;
};

// Returns the parsed values of `h`, reading them on a miss. The reference points into the cache,
// and a later miss may erase or move entries, so do not hold it across another call; history_block
// calls this once and is done with the result when it returns.
const ParsedHistory& parsed(const ScanHistory& h) {
  static std::vector<ParsedHistory> cache;
  // The address alone is not enough, as a newer answer can be placed where an old one was. The
  // generation time and the two counts tell them apart.
  for (const auto& c : cache)
    if (c.history == &h && c.generated_at == h.generated_at && c.buckets == h.buckets.size() &&
        c.rules == h.rules.size())
      return c;
  // At most eight histories are kept, so entries of replaced answers cannot pile up. The one added
  // first goes first, however recently it was used.
  if (cache.size() >= 8) cache.erase(cache.begin());
  ParsedHistory c{&h, h.generated_at, h.buckets.size(), h.rules.size(), scan_values(h.buckets), {}};
  // A rule without buckets gets an entry too, an empty one; skipping it would shift the index of
  // each rule after it.
  for (const auto& r : h.rules) c.rule_values.push_back(checks::rule_values(r.buckets));
  cache.push_back(std::move(c));
  return cache.back();
}

// Draws one context's answer from top to bottom: status and warnings, then each rule with its
// strip and objects, then the shared time axis and the notes. The context goes on the ID stack, so
// equal rules of two contexts do not collide. The heading with the context's name is drawn only
// when `headed` is set.
void history_block(i18n::Language language, DiagnosticsState& state, const ScanHistory& h, bool headed,
                   const std::vector<std::string>& namespaces, std::string_view window, std::int64_t window_seconds,
                   bool refreshing, std::int64_t now_ms) {
  const auto& p = palette::current_palette();
  ImGui::PushID(h.context.c_str());
  if (headed) {
    ImGui::Dummy(ImVec2(0, 4));
    widgets::text(h.context, fonts::strong(), ImGui::GetColorU32(ImGuiCol_Text), false);
  }
  const std::optional<std::int64_t> latest =
      h.latest_cycle_at ? k8s_time::parse_epoch_ms(*h.latest_cycle_at) : std::nullopt;
  // A missing or unreadable stamp counts as now, which makes the age below zero and so raises no
  // stale warning.
  const std::int64_t latest_ms = latest.value_or(now_ms);
  const auto [start_ms, end_ms] = history_window(h, now_ms, window_seconds);
  const auto ordered = rule_order(h.rules);
  // Counted over every namespace, the same way failing_counts counts rules, so the status line and
  // the summary agree on what a failing rule is.
  const auto failing = static_cast<std::size_t>(
      std::count_if(h.rules.begin(), h.rules.end(), [](const RuleHistory& r) { return failing_now_count(r) > 0; }));
  status_line(language, h, failing, window, refreshing);
  for (const auto& e : h.errors) error_line(e);
  // Warns once the last check is more than five minutes old; exactly 300,000 ms does not warn. A
  // check 7 minutes ago passes 420 seconds to the text, and a stamp ahead of now gives a negative
  // age and no warning.
  if (now_ms - latest_ms > 300'000)
    warning_line(i18n::tr_args(language, "checksStale",
                               {{"age", diag_text::duration_text(language, (now_ms - latest_ms) / 1000.0)}}));
  if (h.truncated) warning_line(i18n::tr(language, "checksTruncated"));
  if (!h.rules.empty()) {
    // all_of is true for an empty list, so the test above for rules is what stops a history
    // without rules from claiming that all passed.
    if (std::all_of(h.rules.begin(), h.rules.end(), [](const RuleHistory& r) { return r.failed_cycles == 0; }))
      widgets::text(i18n::tr_args(language, "checksAllPassed", {{"window", std::string(window)}}), fonts::body(),
                    p.green.u32());
    ImGui::Dummy(ImVec2(0, 4));
    const ParsedHistory& values = parsed(h);
    // Measured at the cursor where the first strip's rule begins, at the same indent as the
    // strips, since the grid serves only strips laid at this left edge and width.
    const auto [area_left, area_width] = strip_area_at_cursor();
    // Laid once per history and shared by its rules, so the scan buckets are not walked again for
    // each strip. It is built from `values.scans`, so `values` has to outlive the loop.
    const StripGrid grid = strip_grid(start_ms, end_ms, h.bucket_seconds, values.scans, area_left, area_width);
    for (const RuleHistory* rule : ordered) {
      const ImU32 colour = tone_colour(rule_tone(*rule, namespaces));
      rule_header(language, *rule, h.cycles, colour, failing_now_objects(*rule, namespaces).size());
      // The loop runs in sorted order but the parsed values lie in the history's order. The
      // distance from the first rule gives the index back: a pointer to h.rules[3] takes
      // rule_values[3], wherever the rule is listed.
      slot_strip(language, grid, values.rule_values[static_cast<std::size_t>(rule - h.rules.data())], colour);
      rule_objects(language, state, h.context, *rule, namespaces, now_ms);
      ImGui::Dummy(ImVec2(0, 6));
    }
    // Under the last strip, on the strips' own mapping of time to x: the
    // base line on the strips' lower edge, the labels below it.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The same width rule as slot_strip, at least 200 points; with another width the axis labels
    // would drift away from the slots above.
    const float width = std::max(ImGui::GetContentRegionAvail().x, kSlotMinWidth);
    ImGui::Dummy(ImVec2(width, kSlotAxisHeight));
    diag_views::time_axis(language, ImVec2(at.x + kSlotInset, at.y), ImVec2(at.x + width, at.y), start_ms, end_ms,
                          true);
    ImGui::Dummy(ImVec2(0, 6));
    // Tells from when passes were recorded, and only if that is more than an hour after the
    // window's start. In a day's window, recording that began 30 minutes in says nothing, while 3
    // hours in shows the date.
    if (h.observed_since)
      if (auto since = k8s_time::parse_epoch_ms(*h.observed_since); since && *since > start_ms + 3'600'000)
        widgets::small_muted_label(
            i18n::tr_args(language, "checksPassesSince", {{"date", diag_text::datetime_label(*since)}}));
    widgets::small_muted_label(i18n::tr(language, "checksNeverFailedNote"));
  } else if (h.errors.empty()) {
    // Said only when there are no errors either: those were listed above and may be why no rule
    // came back.
    widgets::muted_label(i18n::tr(language, "checksNoRuleYet"));
  }
  ImGui::PopID();
}

}  // namespace

// The window ends at the last check, but never more than a minute before now. A check 20 seconds
// ago ends it there; one 10 minutes ago ends it at now minus 60 seconds, so the gap shows as empty
// slots at the right. Without a readable stamp it ends at now.
ChecksWindow history_window(const ScanHistory& h, std::int64_t now_ms, std::int64_t window_seconds) {
  const std::optional<std::int64_t> latest =
      h.latest_cycle_at ? k8s_time::parse_epoch_ms(*h.latest_cycle_at) : std::nullopt;
  const std::int64_t end_ms = latest ? std::max(*latest, now_ms - 60'000) : now_ms;
  return {end_ms - window_seconds * 1000, end_ms};
}

// An override replaces the current context even when its list is empty. With neither of them the
// contexts stay empty.
ChecksScope checks_scope(const DiagnosticsState& state, const diag_views::DiagScope& scope) {
  ChecksScope out;
  if (state.contexts_override) out.contexts = *state.contexts_override;
  else if (scope.current_context) out.contexts = {*scope.current_context};
  out.namespaces = state.namespaces;
  return out;
}

bool start_checks_load(DiagnosticsState& state, const HistoryLoadRequest& key,
                       std::chrono::steady_clock::time_point now) {
  return app_diagnostics::ensure_scans_load(state, key, now);
}

void window_choices(DiagnosticsState& state, i18n::Language language) {
  widgets::WrapRow row;
  for (std::int64_t length : kChecksWindows) {
    // The id is made of the length in seconds, not of the label, so it stays the same when the
    // language changes.
    const std::string id = "checks-window-" + std::to_string(length);
    if (diag_views::row_small_button(row, diag_text::window_text(language, length),
                                     length == state.checks_window_seconds, id))
      state.checks_window_seconds = length;
  }
  diag_views::row_small_muted(row, i18n::tr(language, "checksHint"));
}

void loading_row(i18n::Language language, std::string_view window_label) {
  widgets::spinner(12);
  ImGui::SameLine(0, 6);
  widgets::text(i18n::tr_args(language, "checksLoading", {{"window", std::string(window_label)}}), fonts::body(),
                palette::current_palette().muted.u32());
  // The capture waits for the answer rather than shooting this row.
  capture::hold();
}

// Shows an answer in one of two shapes: with no history at all, a hint and a button to the
// collector settings; otherwise warnings, a block per history, and last the errors no block has
// shown. An error belongs to a block when it starts with the context and ": ", so "prod: timeout"
// is left out here if there is a history for "prod".
void checks_section(i18n::Language language, DiagnosticsState& state, const ScanLoad& result,
                    const ChecksScope& scope, std::string_view window_label, std::int64_t window_seconds,
                    bool refreshing, std::int64_t now_ms) {
  if (result.histories.empty()) {
    ImGui::Dummy(ImVec2(0, 6));
    needs_collector_row(language, refreshing);
    for (const auto& c : result.outdated)
      warning_line(i18n::tr_args(language, "checksOutdated", {{"context", c}}));
    for (const auto& e : result.errors) error_line(e);
    ImGui::Dummy(ImVec2(0, 4));
    // The small font applies to the button alone and must be popped before the return below, or it
    // would stay on for whatever is drawn next.
    ImGui::PushFont(fonts::small());
    if (widgets::button(i18n::tr(language, "sizingHistoryOpenCollector"), "checks-open-collector").clicked) {
      settings::request_open_collector();
      ui::request_repaint("open the collector settings");
    }
    ImGui::PopFont();
    return;
  }
  for (const auto& c : result.outdated) warning_line(i18n::tr_args(language, "checksOutdated", {{"context", c}}));
  for (const auto& c : result.without_collector)
    widgets::small_muted_label(i18n::tr_args(language, "checksNoCollectorIn", {{"context", c}}));
  for (const auto& h : result.histories)
    history_block(language, state, h, result.histories.size() > 1, scope.namespaces, window_label, window_seconds,
                  refreshing, now_ms);
  // Errors of a context with a history were shown in its block.
  for (const auto& e : result.errors)
    if (std::none_of(result.histories.begin(), result.histories.end(),
                     [&](const ScanHistory& h) { return e.starts_with(h.context + ": "); }))
      error_line(e);
}

// Asks for the load first, then draws the window buttons, then the answer if it fits what is
// chosen now.
void checks_tab_body(i18n::Language language, DiagnosticsState& state, const ChecksScope& scope,
                     std::chrono::steady_clock::time_point now) {
  // The namespaces are left empty in the request: they only filter what is drawn, so choosing
  // others needs no new load.
  const HistoryLoadRequest key{scope.contexts, {}, state.checks_window_seconds};
  start_checks_load(state, key, now);
  const std::string window = diag_text::window_text(language, state.checks_window_seconds);
  window_choices(state, language);
  ImGui::Dummy(ImVec2(0, 4));
  const auto& slot = state.data.scans;
  // A click on a window button changed the window this frame: the slot
  // still holds the old key, so the loading row shows until the next
  // frame starts the new load.
  const HistoryLoadRequest shown{scope.contexts, {}, state.checks_window_seconds};
  // An answer is drawn only if its request has the same contexts and window, so old data never
  // appears under a new window's label. While the same request is being reloaded the old answer
  // stays up, and `loading` merely adds the spinner.
  if (slot.request && *slot.request == shown && slot.answer)
    checks_section(language, state, *slot.answer, scope, window, state.checks_window_seconds, slot.loading,
                   diag_views::now_ms());
  else
    loading_row(language, window);
}

// Reads what was loaded and starts no load itself, so it reports idle until an answer for this
// scope and window is there.
std::string checks_summary_text(i18n::Language language, const DiagnosticsState& state, const ChecksScope& scope) {
  const auto& slot = state.data.scans;
  if (!slot.request || !slot.answer || slot.request->window_seconds != state.checks_window_seconds ||
      slot.request->contexts != scope.contexts || !slot.request->namespaces.empty())
    return i18n::tr_owned(language, "checksSummaryIdle");
  // No collector answered: no rule was checked, so none can be said to pass.
  if (slot.answer->histories.empty())
    return i18n::tr_owned(language, "checksSummaryNeedsCollector");
  const FailingCounts counts = failing_counts(slot.answer->histories, scope.namespaces);
  // Rules are counted over every namespace, so calm means that nothing fails anywhere, not just in
  // the chosen ones. Otherwise the plural form follows the number of rules, and the number of
  // objects may be 0.
  if (counts.rules == 0) return i18n::tr_owned(language, "checksSummaryCalm");
  return i18n::tr_plural(language, "checksSummary", static_cast<std::int64_t>(counts.rules),
                         {{"objects", std::to_string(counts.objects)}});
}

}  // namespace quillfen::checks

namespace quillfen::diag_views {

void checks_view(const ViewInputs& in) {
  // Both pointers are followed below, so without either one nothing is drawn and no load is
  // started.
  if (!in.state || !in.scope) return;
  checks::checks_tab_body(in.language, *in.state, checks::checks_scope(*in.state, *in.scope));
}

}  // namespace quillfen::diag_views
