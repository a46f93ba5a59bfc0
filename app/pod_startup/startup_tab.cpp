/*
 * Draws the start-up breakdown of the chosen pod afresh in each frame from PodStartupState.
 * startup_breakdown_tab first takes any result that has arrived, derives the stages for the
 * current time, and then leaves early for the states with no stages to show: no target, loading,
 * failed, or events that give no breakdown. Otherwise it draws one stage_row per stage on a shared
 * scale, with a failure_note under blocked ones. While the start-up is unfinished it asks for
 * another frame a second later, so the open durations keep growing.
 */
#include "app/pod_startup/startup_tab.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/pod_metrics/pod_metrics_state.hpp"
#include "app/ui/local_clock.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::pod_startup {

namespace {

using i18n::tr;

constexpr float kNameWidth = 140, kDurationWidth = 96, kTimeWidth = 110, kCellHeight = 18;
// The longest stage is picked out only when the whole start-up took at least this long; in a 3 s
// start no row is highlighted.
constexpr std::int64_t kHighlightFromMs = 5000;
constexpr palette::Color kLightGrey{184, 184, 184, 255};
constexpr palette::Color kDarkGrey{110, 110, 110, 255};

std::string count_text(i18n::Language lang, std::string_view key, std::int64_t n) {
  return i18n::tr_args(lang, key, {{"count", std::to_string(n)}});
}

// A label in a cell of fixed width, cut to fit, left or right aligned.
void fixed_cell(std::string_view text, float width, ImFont* font, ImU32 colour, bool right) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The Dummy reserves the full cell whatever the text's width, so the next SameLine starts at the
  // column's edge. The text itself goes straight to the draw list, which does not move the layout
  // cursor.
  ImGui::Dummy(ImVec2(width, kCellHeight));
  ImGui::PushFont(font);
  std::string shown(text);
  while (!shown.empty() && ImGui::CalcTextSize(shown.c_str()).x > width) {
    shown.pop_back();
    while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80)
      shown.pop_back();
  }
  const float w = ImGui::CalcTextSize(shown.c_str()).x;
  const float x = right ? at.x + width - w : at.x;
  ImGui::GetWindowDrawList()->AddText(ImVec2(x, at.y + (kCellHeight - font->FontSize) / 2), colour,
                                      shown.c_str());
  ImGui::PopFont();
}

// Draws a tinted box with a red left edge around an optional reason, the message and an optional
// last-seen line. The box must fit wrapped text whose height is known only after layout, so the
// text is laid out first and the fill is added beneath it.
void failure_note(std::optional<std::string_view> reason, std::string_view message,
                  std::optional<std::string> last_seen) {
  const auto& pal = palette::current_palette();
  auto scaled = [](std::uint8_t v) {
    // Takes 8% of a channel, rounded to the nearest whole: 255 gives 20.4 and so 20.
    return static_cast<std::uint8_t>(std::clamp(std::floor(v * 0.08 + 0.5), 0.0, 255.0));
  };
  const ImU32 fill =
      IM_COL32(scaled(pal.red.r), scaled(pal.red.g), scaled(pal.red.b), scaled(pal.red.a));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // Channel 1 takes the text and channel 0 the fill. Merging puts channel 0 first, so the fill
  // lies under text that was submitted before it.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + 8, start.y + 6));
  ImGui::BeginGroup();
  // The wrap position is 16 short of the full width: 8 for the left inset set above and 8 for the
  // same margin on the right.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 16);
  std::string text;
  if (reason) {
    widgets::text(*reason, fonts::small(), pal.red.u32(), false);
    ImGui::SameLine(0, 6);
  }
  widgets::text(message, fonts::small(), pal.text.u32());
  if (last_seen) widgets::text(*last_seen, fonts::small(), pal.muted.u32());
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // The group's lower edge gives the height of the wrapped text; the 6 matches the inset at the
  // top.
  const float bottom = ImGui::GetItemRectMax().y + 6;
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(start, ImVec2(start.x + width, bottom), fill);
  dl->ChannelsMerge();
  dl->AddLine(start, ImVec2(start.x, bottom), pal.red.u32(), 2);
  // Layout goes on from the bottom of the box, not of the text. The Dummy of no height records the
  // box's full width as used.
  ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
  ImGui::Dummy(ImVec2(width, 0));
}

// Draws the name, bar, duration and time of one stage on a single line. `largest` is the longest
// duration of all stages, so bar lengths can be compared between rows. The caller must push an ID
// for each row, since the bar's item ID is the same in all of them.
void stage_row(i18n::Language lang, const StartupBreakdown& b, std::size_t index,
               std::int64_t largest, std::string_view under) {
  const auto& pal = palette::current_palette();
  const StartupStage& s = b.stages[index];
  const bool highlighted = b.total_ms >= kHighlightFromMs && index == b.longest;
  if (s.event_name)
    fixed_cell(*s.event_name, kNameWidth, fonts::body(), pal.text.u32(), false);
  else
    fixed_cell(tr(lang, "startupNoEvent"), kNameWidth,
               fonts::get(fonts::Face::Italic, fonts::kBody), pal.muted.u32(), false);
  ImGui::SameLine(0, 0);

  // Status goes before length: a blocked or waiting stage keeps its red or amber even when it is
  // also the longest. Only the remaining stages can get the highlight colours.
  ImU32 bar = kDarkGrey.u32(), duration = pal.muted.u32();
  if (s.status == StageStatus::Blocked) {
    bar = duration = pal.red.u32();
  } else if (s.status == StageStatus::Waiting) {
    bar = duration = pal.amber.u32();
  } else if (highlighted) {
    bar = kLightGrey.u32();
    duration = pal.text.u32();
  }
  const float avail = ImGui::GetContentRegionAvail().x;
  // The bar gets what the two fixed columns and their two gaps of 8 leave over: 600 available
  // gives 600 - 96 - 110 - 16 = 378. In a narrow window it stays at 60 and the row runs past the
  // edge instead.
  const float bar_w = std::max(avail - kDurationWidth - kTimeWidth - 16, 60.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The bar is painted by hand, so this invisible item gives it its place in the layout and
  // something to hover over.
  ImGui::InvisibleButton("##bar", ImVec2(bar_w, kCellHeight));
  const float y = at.y + (kCellHeight - 8) / 2;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(at.x, y), ImVec2(at.x + bar_w, y + 8), pal.bg2.u32(), 2);
  // The share of the longest stage, never under 2% so that a very short stage still shows. With a
  // largest of 20000 ms, 5000 ms gives 0.25, while 100 ms gives 0.005 and is raised to 0.02.
  // Dividing by at least 1 covers the case where all durations are 0.
  const double fraction = std::max(
      static_cast<double>(s.duration_ms) / static_cast<double>(std::max<std::int64_t>(largest, 1)),
      0.02);
  dl->AddRectFilled(ImVec2(at.x, y),
                    ImVec2(at.x + bar_w * static_cast<float>(std::min(fraction, 1.0)), y + 8), bar,
                    2);
  // This still refers to the invisible button, because draw list calls are not items.
  if (ImGui::IsItemHovered()) {
    const std::string tip =
        s.end_ms ? i18n::tr_args(lang, "startupStageRange",
                                 {{"from", date_time(s.start_ms)}, {"to", date_time(*s.end_ms)}})
                 : i18n::tr_args(lang, "startupStageOpenSince", {{"from", date_time(s.start_ms)}});
    widgets::tooltip(tip);
  }
  ImGui::SameLine(0, 8);
  fixed_cell(duration_text(s.duration_ms, lang, under), kDurationWidth,
             highlighted ? fonts::strong() : fonts::body(), duration, true);
  ImGui::SameLine(0, 8);
  // A closed stage shows when it ended; an open one has no end and shows since when it has been
  // running.
  fixed_cell(s.end_ms ? clock_time(*s.end_ms)
                      : i18n::tr_args(lang, "startupSince", {{"time", clock_time(s.start_ms)}}),
             kTimeWidth, fonts::small(), pal.muted.u32(), true);
}

}  // namespace

std::string duration_text(std::int64_t ms, i18n::Language lang, std::string_view under) {
  // Negative durations also end up here and read as under one second.
  if (ms < 1000) return std::string(under);
  const double s = static_cast<double>(ms) / 1000;
  if (s < 10) return i18n::tr_args(lang, "diagAgeSeconds", {{"count", fmt::format("{:.1f}", s)}});
  if (s < 60) return count_text(lang, "diagAgeSeconds", std::llround(s));
  auto m = static_cast<std::int64_t>(std::floor(s / 60));
  // Seconds left after the whole minutes: 200 s gives m = 3 and r = 20. The carry below must come
  // before the hour test, since 3599.7 s gives 59 minutes and r = 60, which has to become one
  // hour.
  std::int64_t r = std::llround(s - 60.0 * static_cast<double>(m));
  // 119.6 s rounds to two whole minutes, not to "1min 60s".
  if (r == 60) ++m, r = 0;
  if (m >= 60) {
    std::string out = count_text(lang, "diagAgeHours", m / 60);
    if (m % 60 != 0) out += " " + count_text(lang, "diagAgeMinutes", m % 60);
    return out;
  }
  std::string out = count_text(lang, "diagAgeMinutes", m);
  if (r != 0) out += " " + count_text(lang, "diagAgeSeconds", r);
  return out;
}

std::string clock_time(std::int64_t ms) {
  return local_clock::text(ms, "%H:%M:%S");
}
std::string date_time(std::int64_t ms) {
  return local_clock::text(ms, "%Y-%m-%d %H:%M:%S");
}

void startup_breakdown_tab(i18n::Language lang, PodStartupState& state) {
  // Done before anything is derived, so a result that arrived since the last poll is drawn in this
  // frame.
  take_result(state);
  const auto& pal = palette::current_palette();
  if (!state.target) {
    ImGui::Dummy(ImVec2(0, 24));
    widgets::text(tr(lang, "startupBreakdown"), fonts::heading(), pal.text.u32(), false);
    widgets::text(tr(lang, "podToolsPickPod"), fonts::body(), pal.muted.u32());
    return;
  }
  const std::int64_t now_ms = pod_metrics::wall_clock_ms();
  // Empty unless the load has finished, and also when the loaded events give no stages. The two
  // cases are told apart further down by the state of the load.
  const std::optional<StartupBreakdown> b = derive_breakdown(state.load, now_ms);
  const std::string under(tr(lang, "startupUnderOneSecond"));

  widgets::text(tr(lang, "startupBreakdown"), fonts::heading(), pal.text.u32(), false);
  ImGui::SameLine(0, 8);
  widgets::text(state.target->pod, fonts::body(), pal.text.u32(), false);
  ImGui::SameLine(0, 8);
  widgets::text(state.target->namespace_, fonts::small(), pal.muted.u32(), false);
  ImGui::SameLine(0, 8);
  widgets::text(state.target->context, fonts::small(), pal.muted.u32(), false);
  if (b) {
    // While the start-up is unfinished the total is worded as the time so far and drawn in amber.
    const std::string total =
        i18n::tr_args(lang, b->finished ? "startupTotal" : "startupSoFar",
                      {{"duration", duration_text(b->total_ms, lang, under)}});
    ImGui::PushFont(fonts::heading());
    const float w = ImGui::CalcTextSize(total.c_str()).x;
    ImGui::PopFont();
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
    widgets::text(total, fonts::heading(), b->finished ? pal.text.u32() : pal.amber.u32(), false);
  }
  ImGui::Dummy(ImVec2(0, 8));

  // Idle is drawn like Loading, since a target is already set at this point.
  if (std::holds_alternative<Idle>(state.load) || std::holds_alternative<Loading>(state.load)) {
    widgets::spinner(14);
    ImGui::SameLine(0, 8);
    widgets::text(tr(lang, "startupLoading"), fonts::body(), pal.muted.u32(), false);
    return;
  }
  if (const auto* failed = std::get_if<LoadFailed>(&state.load)) {
    widgets::text(tr(lang, "error"), fonts::strong(), pal.red.u32(), false);
    widgets::text(failed->message, fonts::small(), pal.muted.u32());
    if (widgets::button(tr(lang, "podToolsRetry"), "startup-retry").clicked) {
      // start_load replaces both the target and the load, so the arguments come from a copy.
      // `failed` points into the old load and must not be used after the call.
      const StartupTarget t = *state.target;
      start_load(state, t.context, t.namespace_, t.pod);
    }
    return;
  }
  // Cannot throw: the three other alternatives of the variant have returned above.
  const auto& loaded = std::get<StartupLoaded>(state.load);
  if (!b) {
    widgets::text(tr(lang, "startupEventsExpired"), fonts::body(), pal.muted.u32());
    // Without stages, a failure among the remaining events is still worth showing, with its time
    // and count when the time is known.
    if (const EventSummary* f = latest_failure(loaded.events)) {
      ImGui::Dummy(ImVec2(0, 6));
      std::optional<std::string> seen;
      if (auto t = last_seen_ms(*f))
        seen = i18n::tr_args(lang, "startupLastSeen",
                             {{"time", clock_time(*t)}, {"count", std::to_string(f->count)}});
      failure_note(f->reason, f->message, seen);
    }
    ImGui::Dummy(ImVec2(0, 6));
    widgets::text(tr(lang, "startupEventsExpiredHint"), fonts::small(), pal.muted.u32());
    return;
  }
  if (b->restart) {
    widgets::text(tr(lang, "startupRestartNote"), fonts::small(), pal.muted.u32());
    ImGui::Dummy(ImVec2(0, 6));
  }
  // Found before the first row is drawn, because each bar is measured against it.
  std::int64_t largest = 0;
  for (const auto& s : b->stages) largest = std::max(largest, s.duration_ms);
  for (std::size_t i = 0; i < b->stages.size(); ++i) {
    const StartupStage& s = b->stages[i];
    ImGui::PushID(static_cast<int>(i));
    stage_row(lang, *b, i, largest, under);
    widgets::text(tr(lang, s.meaning_key), fonts::small(), pal.muted.u32());
    if (s.status == StageStatus::Blocked) {
      std::optional<std::string_view> reason;
      // The reason is left out when it equals the event name, which the row above already shows.
      if (s.failure_reason && s.failure_reason != s.event_name) reason = *s.failure_reason;
      failure_note(reason, s.failure_message.value_or(""), std::nullopt);
    }
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::PopID();
  }
  // The durations depend on now_ms, so an unfinished start-up needs a new frame each second. A
  // finished one no longer changes and asks for none.
  if (!b->finished) ui::request_repaint_after(std::chrono::seconds(1), "startup: open stage");
}

}  // namespace quillfen::pod_startup
