#pragma once
// The geometry of the timeline's marks for one frame: one item per mark with
// what is painted and where the pointer finds it, the hit test (bars win over
// rollout dots), the highlight by object, and the mark the detail line
// describes. Pure: no drawing, so it is tested without a window.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/diag_model/timeline_marks.hpp"

namespace quillfen::diag_views {

// The selected or hovered object of the timeline: context, namespace and
// object text of an entry.
using TimelineKey = diag_logic::ObjectRef;
TimelineKey timeline_key(const diag_logic::TimelineEntry& entry);

enum class TimelineLane : std::uint8_t { Restarts = 0, Warnings = 1, Rollouts = 2 };

struct TimelineItem {
  const diag_logic::TimelineMark* mark = nullptr;
  const diag_logic::TimelineEntry* lead = nullptr;  // the mark's lead entry
  ImVec2 min, max;                                  // painted
  ImVec2 hit_min, hit_max;                          // where the pointer finds it
  TimelineLane lane = TimelineLane::Restarts;
  // Bars: the lane holds at most 16 marks (room for count labels).
  // Rollouts: at least 56 points to the next rollout (room for a label).
  bool flag = false;
  ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};

// Chart geometry, in points from the chart's top-left corner.
inline constexpr float kTimelineHeight = 134;
inline constexpr float kTimelineLabelWidth = 96;
inline constexpr float kRestartBaseline = 44;
inline constexpr float kWarningBaseline = 88;
inline constexpr float kRolloutLine = 102;
inline constexpr float kBarMaxHeight = 38;
inline constexpr std::size_t kCompactLane = 16;

// 38 × min(1, max(0.18, ln(1 + n) / ln(1 + largest))); 38 when the lane's
// largest mark has fewer than 2 occurrences.
float bar_height(std::int64_t occurrences, std::int64_t largest);
// 3 in a crowded lane or for a single occurrence, else wide enough for the count.
float bar_half_width(std::int64_t occurrences, bool crowded);

// The items of the three lanes' marks (each ordered by x), restarts first,
// then warnings, then rollouts.
std::vector<TimelineItem> timeline_items(std::span<const diag_logic::TimelineMark> restarts,
                                         std::span<const diag_logic::TimelineMark> warnings,
                                         std::span<const diag_logic::TimelineMark> rollouts,
                                         ImVec2 chart_min, float plot_left, float plot_width);

bool hit(const TimelineItem& item, ImVec2 p);  // edges included
// From `first` (an item that contains the pointer), the item the pointer
// means: a later bar that also contains it replaces a rollout.
std::size_t item_under_pointer(std::span<const TimelineItem> items, std::size_t first, ImVec2 p);
std::optional<std::size_t> hovered_item(std::span<const TimelineItem> items, ImVec2 p);

// Whether any entry of the item's mark is the key's object (or its owner or
// generated child).
bool item_highlighted(const TimelineItem& item, const TimelineKey& key);

// The item the detail line describes: the hovered one; else, with a
// selection, the selected object's item whose lead entry is latest (a later
// item wins a tie); else none.
std::optional<std::size_t> described_item(std::span<const TimelineItem> items,
                                          std::optional<std::size_t> hovered,
                                          const std::optional<TimelineKey>& selection);

}  // namespace quillfen::diag_views
