// The timeline view: restarts, warnings and rollouts of the scope in three
// lanes over the diagnostics window, marks that share a 14-point slot, hover
// detail, select-then-open clicks, and zoom and pan in time.
//
// Between frames the view keeps its zoom (per window length) and its
// selection in the per-id memory, and the marks of what it last showed: they
// are bucketed again only when the data, the visible range, the plot or the
// language change, and their highlight only when its object does, so a
// steady frame over 20,000 entries parses no instant and copies no text.
#include "app/diag_views/timeline_view.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <cfloat>
#include <limits>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/actions.hpp"
#include "app/diag_views/collector_notice.hpp"
#include "app/diag_views/presets.hpp"
#include "app/diag_views/time_axis.hpp"
#include "app/diag_views/timeline_items.hpp"
#include "app/diag_views/timeline_row.hpp"
#include "app/diag_views/view_state.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/input.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

namespace {

using diag_logic::TimelineEntry;
using diag_logic::TimelineMark;

constexpr std::string_view kTimelineSelectedId = "diag-timeline-selected";

// The marks and items of one chart as last drawn, with what they were made
// from. Entries are compared by where they are and how many, with the data's
// version: a load, and every later part of one, gives the data a new version
// (unversioned data, version 0, is bucketed every frame).
struct TimelineLayout {
  ImGuiID chart = 0;
  std::uint64_t used = 0;  // the frame that last drew it
  std::uint64_t version = 0;
  const TimelineEntry* entries = nullptr;
  std::size_t count = 0;
  TimeRange shown;
  float plot_width = -1;
  i18n::Language language = i18n::Language::En;
  std::vector<TimelineMark> restarts, warnings, rollouts;
  // The label of each rollout mark of several entries ("3 rollouts").
  std::vector<std::string> rollout_groups;
  std::int64_t from_cluster = 0;
  // Items depend on where the chart is on screen as well.
  ImVec2 chart_min{-FLT_MAX, -FLT_MAX};
  float plot_left = 0;
  std::vector<TimelineItem> items;
  // Which items show the highlight key's object.
  std::optional<TimelineKey> lit_key;
  std::vector<std::uint8_t> lit;
};

bool key_of(const TimelineKey& key, const TimelineEntry& e) {
  return key.context == e.context && key.namespace_ == e.namespace_ && key.object == e.object;
}

// The layout of the chart `chart`, made again where its inputs changed. Two
// charts (the panel's section and the view's own tab) keep one each.
TimelineLayout& chart_layout(ImGuiID chart, const diag_data::DiagPanelData& data,
                             const TimeRange& shown, float plot_width, i18n::Language language) {
  thread_local TimelineLayout layouts[2];
  thread_local std::uint64_t frame = 0;
  ++frame;
  TimelineLayout* l = &layouts[0];
  for (auto& candidate : layouts)
    if (candidate.chart == chart) {
      l = &candidate;
      break;
    } else if (candidate.used < l->used) {
      l = &candidate;
    }
  const auto& timeline = data.history.timeline;
  const bool same_data = l->chart == chart && data.version != 0 && l->version == data.version &&
                         l->entries == timeline.entries.data() &&
                         l->count == timeline.entries.size();
  l->used = frame;
  if (same_data && l->shown == shown && l->plot_width == plot_width && l->language == language)
    return *l;
  l->chart = chart;
  if (!same_data) {
    // The source map holds one value per entry that was not read live (the
    // merged entries are unique by key), so its Cluster values are the count.
    l->from_cluster = 0;
    for (const auto& [key, source] : timeline.sources)
      if (source == diag_logic::EntrySource::Cluster) ++l->from_cluster;
  }
  l->version = data.version;
  l->entries = timeline.entries.data();
  l->count = timeline.entries.size();
  l->shown = shown;
  l->plot_width = plot_width;
  l->language = language;
  const std::span<const TimelineEntry> entries(timeline.entries);
  auto marks = [&](std::string_view lane) {
    const auto in_window = diag_logic::entries_in_window(entries, lane, shown.start_ms, shown.end_ms);
    return diag_logic::timeline_marks(in_window, shown.start_ms, shown.end_ms, plot_width);
  };
  l->restarts = marks("restart");
  l->warnings = marks("event");
  l->rollouts = marks("rollout");
  l->rollout_groups.assign(l->rollouts.size(), std::string());
  for (std::size_t i = 0; i < l->rollouts.size(); ++i)
    if (const std::size_t n = l->rollouts[i].entries.size(); n > 1)
      l->rollout_groups[i] =
          i18n::tr_args(language, "diagTimelineRolloutGroup", {{"count", fmt::format("{}", n)}});
  l->chart_min = ImVec2(-FLT_MAX, -FLT_MAX);  // the items point into the old marks
  return *l;
}

// The items of the layout's marks at this place on screen.
void place_items(TimelineLayout& l, ImVec2 chart_min, float plot_left) {
  if (l.chart_min.x == chart_min.x && l.chart_min.y == chart_min.y && l.plot_left == plot_left)
    return;
  l.items = timeline_items(l.restarts, l.warnings, l.rollouts, chart_min, plot_left, l.plot_width);
  l.chart_min = chart_min;
  l.plot_left = plot_left;
  l.lit_key.reset();
  l.lit.clear();
}

// Marks the items that show the hovered lead entry's object, or without one
// the selection's; weighed again only when that object changes.
void light_items(TimelineLayout& l, const TimelineEntry* lead,
                 const std::optional<TimelineKey>& selection) {
  if (lead == nullptr && !selection) {
    l.lit_key.reset();
    return;
  }
  if (l.lit_key && (lead != nullptr ? key_of(*l.lit_key, *lead) : *l.lit_key == *selection)) return;
  l.lit_key = lead != nullptr ? timeline_key(*lead) : *selection;
  l.lit.resize(l.items.size());
  for (std::size_t i = 0; i < l.items.size(); ++i) l.lit[i] = item_highlighted(l.items[i], *l.lit_key);
}

void timeline_label(std::string_view text, ImFont* font, palette::Color colour) {
  widgets::text(text, font, colour.u32());
}

ImU32 maybe_dim(palette::Color c, bool dim) {
  return straight(dim ? scaled(c, 0.22f) : c);
}

void paint_items(ImDrawList* draw, const TimelineLayout& layout, ImVec2 chart_min,
                 ImVec2 chart_max, float plot_left, float plot_width, i18n::Language language) {
  const palette::Palette& p = palette::current_palette();
  const float top = chart_min.y;
  const float line = top + kRolloutLine;
  const std::vector<TimelineItem>& items = layout.items;
  const bool highlight = layout.lit_key.has_value();
  auto lit_at = [&](std::size_t i) { return highlight && layout.lit[i] != 0; };
  // Rollout rules across every lane.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TimelineItem& it = items[i];
    if (it.lane != TimelineLane::Rollouts) continue;
    const float x = it.centre().x;
    draw->AddLine(ImVec2(x, top), ImVec2(x, line),
                  maybe_dim(scaled(p.muted, 0.7f), highlight && !lit_at(i)), 1);
  }
  ImFont* small = fonts::small();
  const float small_size = small->FontSize;
  auto lane_label = [&](std::string_view key, float y_centre) {
    const std::string_view text = i18n::tr(language, key);
    draw->AddText(small, small_size, ImVec2(chart_min.x, y_centre - small_size / 2), p.muted.u32(),
                  text.data(), text.data() + text.size());
  };
  lane_label("diagTimelineLaneRestarts", top + 22);
  lane_label("diagTimelineLaneWarnings", top + 66);
  for (float base : {kRestartBaseline, kWarningBaseline})
    draw->AddLine(ImVec2(plot_left, top + base), ImVec2(plot_left + plot_width, top + base),
                  p.border.u32(), 1);
  lane_label("diagTimelineLaneRollouts", line);

  ImFont* mono = fonts::get(fonts::Face::Mono, fonts::kSmall);
  const float mono_size = mono->FontSize;
  char count[24];
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TimelineItem& it = items[i];
    const bool on = lit_at(i);
    const bool dim = highlight && !on;
    if (it.lane != TimelineLane::Rollouts) {
      const palette::Color c = it.lane == TimelineLane::Restarts ? p.red : p.amber;
      draw->AddRectFilled(it.min, it.max, maybe_dim(c, dim), 2, ImDrawFlags_RoundCornersTop);
      if (on)
        draw->AddRect(ImVec2(it.min.x - 1.5f, it.min.y - 1.5f),
                      ImVec2(it.max.x + 1.5f, it.max.y + 1.5f), p.text.u32(), 2,
                      ImDrawFlags_RoundCornersAll, 1);
      if (it.flag && it.mark->total > 1) {
        const auto end = fmt::format_to_n(count, sizeof count, "{}", it.mark->total).out;
        const float w = small->CalcTextSizeA(small_size, 1e9f, 0, count, end).x;
        draw->AddText(small, small_size, ImVec2(it.centre().x - w / 2, it.min.y + 1), p.bg0.u32(),
                      count, end);
      }
      continue;
    }
    const ImVec2 c = it.centre();
    draw->AddCircleFilled(c, 4, maybe_dim(p.muted, dim));
    if (on) draw->AddCircle(c, 6.5f, p.text.u32(), 0, 1);
    if (!it.flag) continue;
    // Rollout items come last, in the order of the rollout marks.
    const std::size_t r = i - (items.size() - layout.rollouts.size());
    const std::string_view text = it.mark->entries.size() == 1
                                      ? std::string_view(it.mark->entries.front()->title)
                                      : std::string_view(layout.rollout_groups[r]);
    // The next rollout item (rollouts come last and in order).
    const float right =
        i + 1 < items.size() ? items[i + 1].centre().x - 5 : plot_left + plot_width - 5;
    draw->PushClipRect(ImVec2(c.x + 7, line - 8), ImVec2(std::min(right, chart_max.x), line + 8),
                       true);
    draw->AddText(mono, mono_size, ImVec2(c.x + 7, line - mono_size / 2),
                  on ? p.text.u32() : maybe_dim(p.muted, dim), text.data(),
                  text.data() + text.size());
    draw->PopClipRect();
  }
}

void mark_detail(const ViewInputs& in, const diag_logic::MergedTimeline& timeline,
            const TimelineItem& item, const std::optional<TimelineKey>& selection,
            std::int64_t visible_end) {
  const TimelineEntry* lead = item.lead;
  if (lead == nullptr) return;
  const auto l = in.language;
  const std::int64_t t = diag_text::stamp_ms(lead->at).value_or(visible_end);
  widgets::WrapRow row;
  row_label(row, lead->object, fonts::body(), ImGui::GetColorU32(ImGuiCol_Text));
  row_small_muted(row, lead->namespace_);
  row_small_muted(
      row, diag_text::time_label(t, 1000) + ", " + diag_text::relative_age(l, lead->at, now_ms()));
  row_small_muted(row, i18n::tr_plural(l, "diagOccurrenceCount", item.mark->total));
  row_small_muted(
      row, i18n::tr(l, diag_logic::entry_source_key(diag_logic::entry_source(timeline, *lead))));
  if (item.mark->entries.size() >= 2)
    row_small_muted(row, i18n::tr_args(l, "diagTimelineCollapsed",
                                       {{"count", fmt::format("{}", item.mark->entries.size())}}));
  if (selection && *selection == timeline_key(*lead))
    row_small_muted(row, i18n::tr(l, "diagClickAgainToOpen"));
  timeline_label(lead->detail ? *lead->detail : lead->title, fonts::get(fonts::Face::Mono, fonts::kSmall),
        palette::current_palette().muted);
  // A block of restarts no record places stands at its last one: say that
  // their times are not known, so no quiet span is read before it.
  if (auto span = diag_logic::unrecorded_span(timeline, item.mark->entries))
    timeline_label(diag_text::unrecorded_restarts_text(l, span->count, span->from_ms, span->to_ms),
                   fonts::small(), palette::current_palette().amber);
}

}  // namespace

TimelineWindow timeline_window(const diag_logic::MergedTimeline& timeline,
                               std::int64_t window_seconds, std::int64_t now) {
  const std::int64_t end = diag_text::stamp_ms(timeline.generated_at).value_or(now);
  return {window_start(end, window_seconds), end};
}

void apply_timeline_presets(const diag_logic::MergedTimeline& timeline, std::string_view zoom,
                            std::int64_t start, std::int64_t end) {
  if (auto z = env_once(ui::memory(), "QUILLFEN_DIAG_ZOOM", "timeline")) {
    preset_zoom(zoom, *z, start, end);
  }
  if (auto want = env_once(ui::memory(), "QUILLFEN_DIAG_SELECT", "timeline")) {
    for (const auto& e : timeline.entries)
      if (e.object.find(*want) != std::string::npos) {
        ui::memory().insert(kTimelineSelectedId, timeline_key(e));
        break;
      }
  }
}

void timeline_click(std::span<const TimelineItem> items, std::optional<std::size_t> hovered,
                    std::vector<DiagAction>& actions) {
  if (!hovered || *hovered >= items.size() || items[*hovered].mark == nullptr) {
    ui::memory().remove(kTimelineSelectedId);
    return;
  }
  const TimelineEntry* lead = items[*hovered].lead;
  if (lead == nullptr) return;
  TimelineKey key = timeline_key(*lead);
  if (ui::memory().get<TimelineKey>(kTimelineSelectedId) == key) {
    // The second click on the selected object opens it; it stays selected.
    if (auto object = parse_object_ref(lead->context, lead->namespace_, lead->object))
      actions.push_back(open_action(*object));
    return;
  }
  ui::memory().insert(kTimelineSelectedId, std::move(key));
}

std::optional<TimelineKey> timeline_selection() {
  return ui::memory().get<TimelineKey>(kTimelineSelectedId);
}

void timeline_view(const ViewInputs& in) {
  const auto l = in.language;
  const diag_logic::MergedTimeline& timeline = in.data->history.timeline;
  const std::int64_t window_seconds = in.data->window_seconds;
  const auto [start, end] = timeline_window(timeline, window_seconds, now_ms());
  // The zoom id of the window length, made once per length.
  thread_local std::int64_t zoom_window_seconds = -1;
  thread_local std::string zoom;
  if (zoom_window_seconds != window_seconds) {
    zoom = zoom_id("diag-timeline-zoom", window_seconds);
    zoom_window_seconds = window_seconds;
  }
  const palette::Palette& p = palette::current_palette();

  zoom_bar_row(l, in.state->window_seconds, i18n::tr(l, "diagTimelineHint"),
               ZoomContext{zoom, start, end});

  // Partial errors come before the empty check: a context that failed is
  // named even when no other one has anything to show.
  for (const auto& error : timeline.errors)
    timeline_label(i18n::tr_args(l, "diagPartialCollection", {{"error", error}}), fonts::small(), p.red);
  if (timeline.entries.empty()) {
    timeline_label(i18n::tr_args(l, "diagTimelineEmpty",
                                 {{"window", diag_text::window_text(l, window_seconds)}}),
                   fonts::body(), p.muted);
    return;
  }
  collector_notice(l, *in.state, in.data->contexts);
  apply_timeline_presets(timeline, zoom, start, end);

  std::optional<TimelineKey> selection = ui::memory().get<TimelineKey>(kTimelineSelectedId);
  if (selection && ui::key_pressed(ImGuiKey_Escape)) {
    ui::memory().remove(kTimelineSelectedId);
    selection.reset();
  }
  const TimeRange shown = visible_range(start, end, stored_zoom(zoom));

  const ImGuiID chart_id = ImGui::GetID("diag-timeline-chart");
  const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 240.0f), kTimelineHeight);
  const float plot_width = std::max(size.x - kTimelineLabelWidth - 4, 60.0f);
  TimelineLayout& layout = chart_layout(chart_id, *in.data, shown, plot_width, l);
  if (layout.from_cluster > 0)
    widgets::small_muted_label(i18n::tr_plural(l, "diagTimelineFromCluster", layout.from_cluster));

  const ImVec2 chart_min = ImGui::GetCursorScreenPos();
  const bool released = ImGui::InvisibleButton("diag-timeline-chart", size);
  const ChartInput response = chart_response();
  const ImVec2 chart_max(chart_min.x + size.x, chart_min.y + size.y);
  const float plot_left = chart_min.x + kTimelineLabelWidth;

  // The hover is found on this frame's items, the highlight follows it.
  place_items(layout, chart_min, plot_left);
  // The Warnings lane's marks are drawn as shapes: capture mode tells their
  // lead entries.
  if (capture::recording())
    for (const auto& mark : layout.warnings)
      if (const TimelineEntry* e = diag_logic::mark_entry(mark))
        capture::text("diag-timeline", "warning mark: " + e->title + " " + e->object);
  const std::vector<TimelineItem>& items = layout.items;
  std::optional<std::size_t> hovered;
  if (response.hovered) hovered = hovered_item(items, ImGui::GetIO().MousePos);
  light_items(layout, hovered ? items[*hovered].lead : nullptr, selection);

  ImDrawList* draw = ImGui::GetWindowDrawList();
  paint_items(draw, layout, chart_min, chart_max, plot_left, plot_width, l);
  time_axis(l, ImVec2(plot_left, chart_min.y), ImVec2(plot_left + plot_width, chart_max.y - 18),
            shown.start_ms, shown.end_ms, shown.end_ms == end);

  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // A click, not the end of a drag.
  const float drag = ImGui::GetIO().MouseDragThreshold;
  if (released && ImGui::GetIO().MouseDragMaxDistanceSqr[0] < drag * drag)
    timeline_click(items, hovered, in.state->pending_actions);
  time_chart(response, plot_left, plot_width, zoom, start, end);
  selection = timeline_selection();

  ImGui::Separator();
  if (auto d = described_item(items, hovered, selection))
    mark_detail(in, timeline, items[*d], selection, shown.end_ms);
  else
    widgets::small_muted_label(i18n::tr(l, "diagTimelineHoverSelectHint"));
}

}  // namespace quillfen::diag_views
