// The checks view of the diagnostics tab: the rule engine's failures over
// the checks window, asked of every chosen context's collector, one rule
// after the other with a row per object that fails or failed it.
#include <imgui.h>

#include <algorithm>
#include <chrono>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_model/view_inputs.hpp"
#include "app/diag_views/check_slots.hpp"
#include "app/diag_views/checks_rows.hpp"
#include "app/settings/settings_state.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "app/diag_views/time_axis.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::diag_views {

namespace {

std::string object_text(i18n::Language language, const FailingObject& o) {
  if (o.name.empty()) return std::string(i18n::tr(language, "checksTheCluster"));
  return o.namespace_.empty() ? o.name : o.namespace_ + "/" + o.name;
}

// The rule's colour: by its level while objects fail it now, else green.
ImU32 rule_colour(const RuleHistory& rule) {
  const auto& p = palette::current_palette();
  const bool failing_now =
      std::any_of(rule.objects.begin(), rule.objects.end(), [](const FailingObject& o) { return o.current; });
  if (!failing_now) return p.green.u32();
  return rule.level >= 2 ? p.red.u32() : rule.level == 1 ? p.amber.u32() : p.muted.u32();
}

struct SlotWindow {
  std::int64_t start_ms = 0, end_ms = 0;
  const checks::StripGrid* grid = nullptr;
  const checks::BucketValues* rule_values = nullptr;  // by the rule's place in the history
};

// A history's bucket starts read once per answer, not once per frame: a
// month of minutes is 43,200 times to read for the scans and again for each
// rule. UI thread only; an answer is known by its place, its time and its
// counts.
struct ParsedHistory {
  const ScanHistory* history = nullptr;
  std::string generated_at;
  std::size_t buckets = 0, rules = 0;
  checks::BucketValues scans;
  std::vector<checks::BucketValues> rule_values;
};

const ParsedHistory& parsed(const ScanHistory& h) {
  static std::vector<ParsedHistory> cache;
  for (const auto& c : cache)
    if (c.history == &h && c.generated_at == h.generated_at && c.buckets == h.buckets.size() &&
        c.rules == h.rules.size())
      return c;
  if (cache.size() >= 8) cache.erase(cache.begin());
  ParsedHistory c{&h, h.generated_at, h.buckets.size(), h.rules.size(), checks::scan_values(h.buckets), {}};
  for (const auto& r : h.rules) c.rule_values.push_back(checks::rule_values(r.buckets));
  cache.push_back(std::move(c));
  return cache.back();
}

void rule_rows(i18n::Language language, const RuleHistory& rule, std::int64_t cycles, std::int64_t now_ms,
               const SlotWindow& slots) {
  const auto& p = palette::current_palette();
  ImGui::PushID(&rule);
  const ImU32 colour = rule_colour(rule);
  const std::size_t failing_now = checks::failing_now_count(rule);
  // The rule's bar: 4 × 10 points in a 6 × 14 cell.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(6, 14));
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(at.x + 1, at.y + 2), ImVec2(at.x + 5, at.y + 12), colour, 1.0f);
  ImGui::SameLine(0, 6);
  widgets::text(rule.name, fonts::strong(), p.text.u32(), false);
  ImGui::SameLine(0, 8);
  if (rule.failed_cycles != 0)
    widgets::text(i18n::tr_args(language, "checksRuleFailed",
                                {{"failed", std::to_string(rule.failed_cycles)},
                                 {"cycles", std::to_string(std::max(rule.failed_cycles, cycles))}}),
                  fonts::small(), failing_now > 0 ? colour : p.muted.u32(), false);
  else
    widgets::text(i18n::tr(language, "checksRulePassed"), fonts::small(), p.green.u32(), false);
  if (failing_now > 0) {
    ImGui::SameLine(0, 8);
    widgets::text(i18n::tr_args(language, "checksFailingNowCount", {{"count", std::to_string(failing_now)}}),
                  fonts::strong(), colour, false);
  }
  if (!rule.description.empty()) widgets::small_muted_label(rule.description);
  checks::slot_strip(language, *slots.grid, *slots.rule_values, colour);
  ImGui::Indent(12);
  for (const auto& o : rule.objects) {
    ImGui::PushID(&o);
    const std::string kind = o.object_type.empty() ? rule.object_type : o.object_type;
    checks::check_message_row(kind.empty() ? std::nullopt : std::optional<std::string>(kind),
                              object_text(language, o), o, checks::status_text(language, o, now_ms),
                              o.current ? p.red.u32() : p.muted.u32(), language);
    ImGui::PopID();
  }
  ImGui::Unindent(12);
  ImGui::PopID();
}

}  // namespace

void checks_view(const ViewInputs& in) {
  if (!in.state) return;
  auto& state = *in.state;
  const auto& p = palette::current_palette();
  const auto request = app_diagnostics::load_request(
      state, in.scope ? in.scope->current_context : std::optional<std::string>());
  if (!request) {
    widgets::small_muted_label(i18n::tr(in.language, "checksNeedsCollector"));
    return;
  }
  app_diagnostics::ensure_scans_load(
      state, diag_data::HistoryLoadRequest{request->contexts, request->namespaces, state.checks_window_seconds});
  const auto& slot = state.data.scans;
  const std::string window = diag_text::window_text(in.language, state.checks_window_seconds);
  widgets::small_muted_label(i18n::tr(in.language, "checksHint"));
  if (!slot.answer) {
    widgets::text(i18n::tr_args(in.language, "checksLoading", {{"window", window}}), fonts::body(),
                  p.muted.u32());
    return;
  }
  const auto& load = *slot.answer;
  for (const auto& c : load.without_collector)
    widgets::text(i18n::tr_args(in.language, "checksNoCollectorIn", {{"context", c}}), fonts::body(),
                  p.muted.u32());
  for (const auto& c : load.outdated)
    widgets::text(i18n::tr_args(in.language, "checksOutdated", {{"context", c}}), fonts::body(),
                  p.amber.u32());
  // Errors of a context with a history are shown in its block.
  for (const auto& e : load.errors)
    if (std::none_of(load.histories.begin(), load.histories.end(),
                     [&](const ScanHistory& h) { return e.starts_with(h.context + ": "); }))
      widgets::text(e, fonts::body(), p.red.u32());
  if (load.histories.empty()) {
    ImGui::Dummy(ImVec2(0, 6));
    widgets::text(i18n::tr(in.language, "checksNeedsCollector"), fonts::body(), p.text.u32());
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PushFont(fonts::small());
    if (widgets::button(i18n::tr(in.language, "sizingHistoryOpenCollector"), "checks-open-collector").clicked) {
      settings::request_open_collector();
      ui::request_repaint("open the collector settings");
    }
    ImGui::PopFont();
    return;
  }
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  bool any_rule = false;
  for (const auto& h : load.histories) {
    if (load.histories.size() > 1) widgets::text(h.context, fonts::heading(), p.text.u32(), false);
    const auto ordered = checks::rule_order(h.rules);
    const auto failing = std::count_if(h.rules.begin(), h.rules.end(),
                                       [](const RuleHistory& r) { return checks::failing_now_count(r) > 0; });
    widgets::small_muted_label(i18n::tr_args(in.language, "checksStatus",
                                             {{"rules", std::to_string(h.rules.size())},
                                              {"failing", std::to_string(failing)},
                                              {"cycles", std::to_string(h.cycles)},
                                              {"window", window}}));
    for (const auto& e : h.errors) widgets::text(e, fonts::body(), p.red.u32());
    // The window ends now, or at the last check when that was under a
    // minute ago.
    std::int64_t end_ms = now_ms;
    const auto latest = h.latest_cycle_at ? k8s_time::parse_epoch_ms(*h.latest_cycle_at) : std::nullopt;
    if (latest) end_ms = std::max(*latest, now_ms - 60'000);
    if (latest && now_ms - *latest > 300'000)
      widgets::text(i18n::tr_args(in.language, "checksStale",
                                  {{"age", diag_text::duration_text(in.language, (now_ms - *latest) / 1000.0)}}),
                    fonts::body(), p.amber.u32());
    if (h.truncated) widgets::text(i18n::tr(in.language, "checksTruncated"), fonts::body(), p.amber.u32());
    if (!h.rules.empty() && std::all_of(h.rules.begin(), h.rules.end(),
                                        [](const RuleHistory& r) { return r.failed_cycles == 0; }))
      widgets::text(i18n::tr_args(in.language, "checksAllPassed", {{"window", window}}), fonts::body(),
                    p.green.u32());
    const ParsedHistory& values = parsed(h);
    const std::int64_t start_ms = end_ms - state.checks_window_seconds * 1000;
    const auto [area_left, area_width] = checks::strip_area_at_cursor();
    const checks::StripGrid grid =
        checks::strip_grid(start_ms, end_ms, h.bucket_seconds, values.scans, area_left, area_width);
    for (const RuleHistory* rule : ordered) {
      any_rule = true;
      const auto place = static_cast<std::size_t>(rule - h.rules.data());
      rule_rows(in.language, *rule, h.cycles, now_ms, SlotWindow{start_ms, end_ms, &grid, &values.rule_values[place]});
      ImGui::Dummy(ImVec2(0, 6));
    }
    const SlotWindow slots{start_ms, end_ms, nullptr, nullptr};
    if (!h.rules.empty()) {
      // Under the last strip, on the strips' own mapping of time to x.
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const float width = std::max(ImGui::GetContentRegionAvail().x, checks::kSlotMinWidth);
      ImGui::Dummy(ImVec2(width, checks::kSlotAxisHeight));
      // The base line on the strips' lower edge, the labels below it.
      time_axis(in.language, ImVec2(at.x + checks::kSlotInset, at.y), ImVec2(at.x + width, at.y), slots.start_ms,
                slots.end_ms, true);
      ImGui::Dummy(ImVec2(0, 6));
      if (h.observed_since)
        if (auto since = k8s_time::parse_epoch_ms(*h.observed_since); since && *since > slots.start_ms + 3'600'000)
          widgets::small_muted_label(
              i18n::tr_args(in.language, "checksPassesSince", {{"date", diag_text::datetime_label(*since)}}));
    }
  }
  if (!any_rule) widgets::small_muted_label(i18n::tr(in.language, "checksNoRuleYet"));
  widgets::small_muted_label(i18n::tr(in.language, "checksNeverFailedNote"));
}

}  // namespace quillfen::diag_views
