/*
 * Turns ready-made usage figures into translated texts with palette colours, and draws the trend
 * row and the notices from them. trend_cell() gives the short form for a table, while trend_row()
 * joins trend_figure() for CPU and memory with trend_growth_text(). Both forms share the same
 * colour rules: a rise of a quarter or more is amber, and memory growth is amber until fewer than
 * 14 days remain, then red. Nothing is kept between calls, so a change of language or theme shows
 * at the next one.
 */
#include "app/ui/trend_cells.hpp"

#include <imgui.h>

#include <cmath>

#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::widgets {
namespace {

// A rise of 25 % or more stands out.
bool notable_rise(double change) {
  return change > 0 && std::abs(change) >= 0.25;
}

// Only rises are marked: 0.30 is amber, while 0.10 and a fall of -0.40 keep the plain text colour.
// Without a change to compare, the text is muted.
palette::Color change_colour(std::optional<double> change) {
  const auto& p = palette::current_palette();
  if (!change) return p.muted;
  return notable_rise(*change) ? p.amber : p.text;
}

// Rounds to the nearest whole day, so 13.6 reads "14" and 0.4 reads "0".
std::string days_text(double days) {
  return std::to_string(static_cast<long long>(std::round(days)));
}

std::string rate_text(const TrendStats& f) {
  return diag_text::bytes_text(f.slope_bytes_per_day);
}

// Text drawn as one unbroken item of a wrapping row.
void row_item(WrapRow& row, const std::string& text, ImFont* font, palette::Color colour) {
  ImGui::PushFont(font);
  row.place(ImGui::CalcTextSize(text.c_str()).x);
  ImGui::PopFont();
  widgets::text(text, font, colour.u32(), false);
}

}  // namespace

std::pair<std::string, palette::Color> trend_cell(i18n::Language lang,
                                                  const std::optional<TrendStats>& figures,
                                                  bool memory) {
  const auto& p = palette::current_palette();
  // No figures at all gives a dash, which differs from figures that merely lack a previous week to
  // compare with, handled further down.
  if (!figures) return {"—", p.muted};
  // For memory, growth takes precedence over the week's percentage, so a growing workload shows
  // its rate even when the change is known.
  if (memory && figures->memory_growing()) {
    std::string text = i18n::tr_args(lang, "trendsCellGrowth", {{"rate", rate_text(*figures)}});
    palette::Color colour = p.amber;
    if (figures->reaches_reference()) {
      text += " · " +
              i18n::tr_args(lang, "trendsCellLimit", {{"days", days_text(figures->days_to_limit)}});
      // The unrounded value is compared, so 13.6 days is red although its text says 14.
      // days_to_limit is read only after reaches_reference() has said yes.
      if (figures->days_to_limit < 14) colour = p.red;
    }
    return {text, colour};
  }
  const auto change = memory ? figures->memory_change : figures->cpu_change;
  if (!change) return {i18n::tr_owned(lang, "trendsNoPrevious"), p.muted};
  return {diag_text::signed_percent_text(*change), change_colour(change)};
}

std::string trend_figure(i18n::Language lang, std::string_view label, std::optional<double> value,
                         std::optional<double> change, bool memory) {
  const std::string value_text = memory ? diag_text::bytes_text(value) : diag_text::cpu_text(value);
  const std::string change_text =
      change ? diag_text::signed_percent_text(*change) : i18n::tr_owned(lang, "trendsNoPrevious");
  return i18n::tr_args(lang, "trendsFigure",
                       {{"label", label}, {"value", value_text}, {"change", change_text}});
}

std::optional<std::pair<std::string, bool>> trend_growth_text(i18n::Language lang,
                                                              const TrendStats& f,
                                                              bool against_allocatable) {
  if (!f.memory_growing()) return std::nullopt;
  std::string text = i18n::tr_args(lang, "trendsGrowing",
                                   {{"rate", rate_text(f)}, {"days", std::to_string(f.day_count)}});
  bool red = false;
  if (f.reaches_reference()) {
    text += ", ";
    // Less than a day gets its own wording, since rounding could otherwise announce 0 days. This
    // case is also red, being below 14.
    if (f.days_to_limit < 1) {
      text += i18n::tr(lang, against_allocatable ? "trendsAtAllocatable" : "trendsAtLimit");
    } else {
      text += i18n::tr_args(lang,
                            against_allocatable ? "trendsReachesAllocatable" : "trendsReachesLimit",
                            {{"days", days_text(f.days_to_limit)}});
    }
    red = f.days_to_limit < 14;
  }
  return std::pair{std::move(text), red};
}

void trend_row(i18n::Language lang, const TrendStats& f, bool against_allocatable) {
  const auto& p = palette::current_palette();
  WrapRow row;
  // The heading sits in a fixed box so that rows of several objects line up.
  row.place(64);
  const ImVec2 box = ImGui::GetCursorPos();
  widgets::text(i18n::tr(lang, "trendsWeekOverWeek"), fonts::small(), p.muted.u32(), false);
  // The cursor returns to the start of the heading and a Dummy takes its place as the last item.
  // The next SameLine() therefore continues after 64 units, however long the translated heading
  // is.
  ImGui::SetCursorPos(box);
  ImGui::Dummy(ImVec2(64, 14));
  row_item(row, trend_figure(lang, i18n::tr(lang, "diagCpu"), f.this_cpu_p95, f.cpu_change, false),
           fonts::small(), change_colour(f.cpu_change));
  row_item(
      row,
      trend_figure(lang, i18n::tr(lang, "diagMemory"), f.this_memory_p95, f.memory_change, true),
      fonts::small(), change_colour(f.memory_change));
  // The growth part appears only when memory is growing; its flag picks red over amber.
  if (auto growth = trend_growth_text(lang, f, against_allocatable))
    row_item(row, growth->first, fonts::get(fonts::Face::Bold, fonts::kSmall),
             growth->second ? p.red : p.amber);
}

void trends_outdated_notice(i18n::Language lang, std::span<const std::string> outdated_contexts,
                            std::span<const std::string> errors) {
  const auto& p = palette::current_palette();
  for (const auto& context : outdated_contexts)
    widgets::text(i18n::tr_args(lang, "trendsOutdated", {{"context", context}}), fonts::small(),
                  p.amber.u32());
  for (const auto& message : errors) small_muted_label(message);
}

}  // namespace quillfen::widgets
