/*
 * Turns the marks of three lanes into rectangles to paint and larger ones to hit, then answers
 * which item the pointer, a highlight or a selection means. Items hold pointers to the marks and
 * their entries, so the spans given to timeline_items must stay in place while the items are used.
 * Bars come before rollouts in its result, and the lookups work with indexes into that list.
 */
#include "app/diag_views/timeline_items.hpp"

#include <algorithm>
#include <cmath>

namespace quillfen::diag_views {

namespace {

int decimal_digits(std::int64_t n) {
  int d = 1;
  for (std::int64_t v = n < 0 ? 0 : n; v >= 10; v /= 10) ++d;
  return d;
}

void add_bars(std::vector<TimelineItem>& out, std::span<const diag_logic::TimelineMark> marks,
              TimelineLane lane, float baseline, float plot_x) {
  // Heights are relative to the lane's own largest mark; starting at 1 keeps the scale valid for
  // an empty lane or totals of zero.
  std::int64_t largest = 1;
  for (const auto& m : marks) largest = std::max(largest, m.total);
  const bool crowded = marks.size() > kCompactLane;
  for (const auto& m : marks) {
    const float x = plot_x + m.x;
    const float h = bar_height(m.total, largest);
    const float hw = bar_half_width(m.total, crowded);
    TimelineItem item;
    item.mark = &m;
    item.lead = diag_logic::mark_entry(m);
    item.min = ImVec2(x - hw, baseline - h);
    item.max = ImVec2(x + hw, baseline);
    item.hit_min = ImVec2(item.min.x - 2, item.min.y - 2);
    item.hit_max = ImVec2(item.max.x + 2, item.max.y + 2);
    item.lane = lane;
    item.flag = !crowded;
    out.push_back(item);
  }
}

}  // namespace

TimelineKey timeline_key(const diag_logic::TimelineEntry& e) {
  return {e.context, e.namespace_, e.object};
}

float bar_height(std::int64_t occurrences, std::int64_t largest) {
  const double m = static_cast<double>(std::max<std::int64_t>(largest, 1));
  if (m < 2) return kBarMaxHeight;
  const double n = static_cast<double>(std::max<std::int64_t>(occurrences, 1));
  // The logarithm keeps small counts visible beside large ones: with a largest of 100, 10
  // occurrences give about 0.52 and 19.7 points, while 1 gives 0.15, raised to 0.18 and 6.8
  // points.
  const double f = std::min(1.0, std::max(0.18, std::log1p(n) / std::log1p(m)));
  return static_cast<float>(kBarMaxHeight * f);
}

float bar_half_width(std::int64_t occurrences, bool crowded) {
  if (crowded || occurrences < 2) return 3;
  // Seven points a digit plus 4, at least 14 in all, then halved: 5 occurrences give 7, 120 give
  // 12.5.
  return std::max(static_cast<float>(decimal_digits(occurrences)) * 7 + 4, 14.0f) * 0.5f;
}

std::vector<TimelineItem> timeline_items(std::span<const diag_logic::TimelineMark> restarts,
                                         std::span<const diag_logic::TimelineMark> warnings,
                                         std::span<const diag_logic::TimelineMark> rollouts,
                                         ImVec2 chart_min, float plot_left, float plot_width) {
  std::vector<TimelineItem> out;
  out.reserve(restarts.size() + warnings.size() + rollouts.size());
  add_bars(out, restarts, TimelineLane::Restarts, chart_min.y + kRestartBaseline, plot_left);
  add_bars(out, warnings, TimelineLane::Warnings, chart_min.y + kWarningBaseline, plot_left);
  const float line = chart_min.y + kRolloutLine;
  for (std::size_t i = 0; i < rollouts.size(); ++i) {
    const auto& m = rollouts[i];
    const float x = plot_left + m.x;
    // Distance to the next rollout, or to the plot's right edge for the last one; this needs the
    // marks in order of x.
    const float gap = (i + 1 < rollouts.size() ? rollouts[i + 1].x : plot_width) - m.x;
    const float half = std::min(gap, 160.0f) * 0.5f;
    TimelineItem item;
    item.mark = &m;
    item.lead = diag_logic::mark_entry(m);
    item.min = ImVec2(x - 4, line - 4);
    item.max = ImVec2(x + 4, line + 4);
    item.hit_min = ImVec2(x - 6, line - 8);
    // The hit area runs right over the label: a gap of 100 reaches x + 96, one above 160 stops at
    // x + 156, and a gap under 10 still keeps x + 6.
    item.hit_max = ImVec2(std::max(x + 6, x - 4 + 2 * half), line + 8);
    item.lane = TimelineLane::Rollouts;
    item.flag = gap >= 56;
    out.push_back(item);
  }
  return out;
}

bool hit(const TimelineItem& item, ImVec2 p) {
  return item.hit_min.x <= p.x && p.x <= item.hit_max.x && item.hit_min.y <= p.y &&
         p.y <= item.hit_max.y;
}

std::size_t item_under_pointer(std::span<const TimelineItem> items, std::size_t first, ImVec2 p) {
  if (first >= items.size() || items[first].lane != TimelineLane::Rollouts) return first;
  for (std::size_t i = first + 1; i < items.size(); ++i)
    if (items[i].lane != TimelineLane::Rollouts && hit(items[i], p)) return i;
  return first;
}

std::optional<std::size_t> hovered_item(std::span<const TimelineItem> items, ImVec2 p) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (hit(items[i], p)) return item_under_pointer(items, i, p);
  return std::nullopt;
}

bool item_highlighted(const TimelineItem& item, const TimelineKey& key) {
  if (item.mark == nullptr) return false;
  return std::any_of(item.mark->entries.begin(), item.mark->entries.end(), [&](const auto* e) {
    return e != nullptr && diag_logic::same_object_entry(key, *e);
  });
}

std::optional<std::size_t> described_item(std::span<const TimelineItem> items,
                                          std::optional<std::size_t> hovered,
                                          const std::optional<TimelineKey>& selection) {
  if (hovered) return hovered;
  if (!selection) return std::nullopt;
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Only the lead is compared, and exactly; item_highlighted looks at all entries of a mark, so
    // an item can be lit without being a candidate here.
    const diag_logic::TimelineEntry* lead = items[i].lead;
    if (lead == nullptr || lead->context != selection->context ||
        lead->namespace_ != selection->namespace_ || lead->object != selection->object)
      continue;
    // Walking forward with >= lets a later item replace an equal one.
    if (!best || diag_logic::cmp_marks_by_time(*items[i].mark, *items[*best].mark) >= 0) best = i;
  }
  return best;
}

}  // namespace quillfen::diag_views
