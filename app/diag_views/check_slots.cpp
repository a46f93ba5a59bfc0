/*
 * Turns time buckets of check counts into a strip of coloured columns and draws it with a hover
 * text. scan_values and rule_values first make lists sorted by start without duplicates; the
 * forward walks and binary searches later on depend on that. strip_grid lays out the scan side for
 * a range and place, and rule_columns adds one rule's failures to a copy, so one grid can serve
 * several rules. Where slots are a pixel wide or more, rule_columns goes through time_slots and
 * slot_columns instead. slot_strip ties these together, and because a grid keeps a pointer to its
 * scans, they must outlive it.
 */
#include "app/diag_views/check_slots.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/ui/capture.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::checks {

namespace {

// A bucket whose start does not parse is dropped. Starts 60000, 0, 60000 with values 2, 1, 5 come
// out as (0, 1), (60000, 5).
template <typename Bucket, typename Value>
BucketValues values_of(const std::vector<Bucket>& buckets, Value value) {
  BucketValues out;
  out.reserve(buckets.size());
  for (const auto& b : buckets)
    if (auto ms = k8s_time::parse_epoch_ms(b.start)) out.emplace_back(*ms, value(b));
  // Buckets come in time order; only an answer out of order pays the sort.
  // Stable, so that of two equal starts the later one stays last.
  if (!std::is_sorted(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; }))
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of a run of equal starts, the last one wins.
  std::size_t kept = 0;
  // Compacts in place: `kept` is the write position and never passes `i`, so no unread entry is
  // overwritten.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (kept > 0 && out[kept - 1].first == out[i].first)
      out[kept - 1] = out[i];
    else
      out[kept++] = out[i];
  }
  out.resize(kept);
  return out;
}

// C++ division rounds toward zero, which would put a time before the epoch into the slot after it.
// floor_div(-30000, 60000) is -1, where plain division gives 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The value at exactly `start`, moving `at` forward over smaller starts.
std::int64_t value_at(const BucketValues& values, std::size_t& at, std::int64_t start) {
  while (at < values.size() && values[at].first < start) ++at;
  // Just an exact start counts, and a missing one reads 0. With slots at 0 and 60000, a bucket at
  // 30000 is passed over. `at` moves forward alone, so callers must ask for ascending starts.
  return at < values.size() && values[at].first == start ? values[at].second : 0;
}

// Rounds to nearest before clamping: 255 * 0.45 is 114.75 and becomes 115.
std::uint8_t scaled(unsigned channel, double factor) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(channel * factor), 0L, 255L));
}

ImU32 scale_colour(ImU32 colour, double factor) {
  const unsigned r = (colour >> IM_COL32_R_SHIFT) & 0xFF, g = (colour >> IM_COL32_G_SHIFT) & 0xFF,
                 b = (colour >> IM_COL32_B_SHIFT) & 0xFF, a = (colour >> IM_COL32_A_SHIFT) & 0xFF;
  return IM_COL32(scaled(r, factor), scaled(g, factor), scaled(b, factor), scaled(a, factor));
}

}  // namespace

// Buckets shorter than a minute get minute slots: 30 gives 60000 ms, 300 gives 300000. The floor
// also keeps the width above zero, since it is used as a divisor and a loop step.
std::int64_t slot_width_ms(std::int64_t bucket_seconds) {
  return std::max<std::int64_t>(bucket_seconds, 60) * 1000;
}

BucketValues scan_values(const std::vector<ScanBucket>& buckets) {
  return values_of(buckets, [](const ScanBucket& b) { return b.cycles; });
}

BucketValues rule_values(const std::vector<RuleBucket>& buckets) {
  return values_of(buckets, [](const RuleBucket& b) { return b.failed_cycles; });
}

// Slots sit on multiples of the width counted from the epoch, so the first may begin before
// start_ms and the last end after end_ms. With 60 s buckets, 90000 to 200000 gives slots at 60000,
// 120000 and 180000.
std::vector<CheckSlot> time_slots(std::int64_t start_ms, std::int64_t end_ms, std::int64_t bucket_seconds,
                                  const BucketValues& scans, const BucketValues& rules) {
  std::vector<CheckSlot> out;
  const std::int64_t width = slot_width_ms(bucket_seconds);
  if (end_ms <= start_ms) return out;
  out.reserve(static_cast<std::size_t>((end_ms - start_ms) / width + 2));
  std::size_t scan_at = 0, rule_at = 0;
  for (std::int64_t s = floor_div(start_ms, width) * width; s < end_ms; s += width) {
    CheckSlot slot{s};
    const std::int64_t failed = value_at(rules, rule_at, s);
    const std::int64_t cycles = value_at(scans, scan_at, s);
    if (failed >= 1) {
      slot.state = SlotState::Fail;
      slot.failed = failed;
      // The two counts come from separate lists, so the checks are raised to at least the
      // failures: 3 failed with 2 recorded cycles reads as 3 of 3.
      slot.cycles = std::max(cycles, failed);
    } else if (cycles >= 1) {
      slot.state = SlotState::Pass;
      slot.cycles = cycles;
    }
    out.push_back(slot);
  }
  return out;
}

std::vector<CheckSlot> time_slots(std::int64_t start_ms, std::int64_t end_ms, std::int64_t bucket_seconds,
                                  const std::vector<ScanBucket>& scans, const std::vector<RuleBucket>& rules) {
  return time_slots(start_ms, end_ms, bucket_seconds, scan_values(scans), rule_values(rules));
}

// Maps slots to x positions, cutting them to the time range, and joins those too narrow to be seen
// alone. `slots` must be in time order, as a slot is compared just with the last column made.
std::vector<SlotColumn> slot_columns(const std::vector<CheckSlot>& slots, std::int64_t start_ms,
                                     std::int64_t end_ms, std::int64_t slot_ms, float left, float width) {
  // A lower bound of 1 on the span and the width avoids a division by zero and a strip without
  // extent.
  const double span = static_cast<double>(std::max<std::int64_t>(end_ms - start_ms, 1));
  const double w = std::max(width, 1.0f);
  auto x_of = [&](std::int64_t t) {
    const double f = t < start_ms ? 0.0 : static_cast<double>(std::min(t, end_ms) - start_ms) / span;
    return static_cast<float>(left + w * std::clamp(f, 0.0, 1.0));
  };
  std::vector<SlotColumn> out;
  out.reserve(std::min<std::size_t>(slots.size(), static_cast<std::size_t>(w) + 2));
  for (const auto& slot : slots) {
    const float x0 = x_of(slot.start_ms), x1 = x_of(slot.start_ms + slot_ms);
    // After clamping, a slot wholly outside the range has both edges on the same x and is dropped
    // here.
    if (!(x1 > x0)) continue;
    // A slot under a pixel wide joins the column of the pixel it starts in.
    if (!out.empty() && x1 - x0 < 1.0f && std::floor(x0) == std::floor(out.back().x0)) {
      auto& c = out.back();
      c.x1 = x1;
      c.to_ms = slot.start_ms + slot_ms;
      c.failed += slot.failed;
      c.cycles += slot.cycles;
      // The larger SlotState value wins, so this depends on the order in which the enumerators are
      // declared.
      c.state = std::max(c.state, slot.state);
      continue;
    }
    out.push_back({x0, x1, slot.start_ms, slot.start_ms + slot_ms, slot.state, slot.failed, slot.cycles});
  }
  // Half a pixel off each side leaves a gap of one between wide neighbours: 10 to 16 becomes 10.5
  // to 15.5. Narrow columns stay touching, as the gap would eat much of them. This runs last
  // because the joining above compares untrimmed edges.
  for (auto& c : out)
    if (c.x1 - c.x0 > 4.0f) {
      c.x0 += 0.5f;
      c.x1 -= 0.5f;
    }
  return out;
}

// Finds the first column that starts right of x and steps back one, so the columns must be ordered
// by x0. The right edge is exclusive, and an x in a gap between trimmed columns gives nothing.
std::optional<std::size_t> hovered_column(const std::vector<SlotColumn>& columns, float x) {
  auto it = std::upper_bound(columns.begin(), columns.end(), x,
                             [](float v, const SlotColumn& c) { return v < c.x0; });
  if (it == columns.begin()) return std::nullopt;
  --it;
  if (x >= it->x0 && x < it->x1) return static_cast<std::size_t>(it - columns.begin());
  return std::nullopt;
}

std::string slot_hover_text(i18n::Language language, const SlotColumn& column) {
  const std::string from = diag_text::datetime_label(column.from_ms);
  const std::string to = diag_text::clock_label(column.to_ms);
  switch (column.state) {
    case SlotState::Fail:
      return i18n::tr_args(language, "checksSlotFail",
                           {{"from", from},
                            {"to", to},
                            {"failed", std::to_string(column.failed)},
                            {"cycles", std::to_string(column.cycles)}});
    case SlotState::Pass:
      return i18n::tr_args(language, "checksSlotPass",
                           {{"from", from}, {"to", to}, {"cycles", std::to_string(column.cycles)}});
    case SlotState::None:
      break;
  }
  // A column without checks breaks out of the switch and gets this text, which still names its
  // time span.
  return i18n::tr_args(language, "checksSlotNone", {{"from", from}, {"to", to}});
}

std::optional<ImU32> column_fill(const SlotColumn& column, ImU32 green, ImU32 rule_colour) {
  switch (column.state) {
    case SlotState::None:
      return std::nullopt;
    case SlotState::Pass:
      return scale_colour(green, 0.45);
    case SlotState::Fail: {
      // 2 failed of 4 gives 0.45 + 0.55 * 0.5 = 0.725, and all failed gives full strength. Without
      // any cycles the share counts as 1, which also avoids dividing by zero.
      const double share = column.cycles > 0 ? std::min(static_cast<double>(column.failed) / column.cycles, 1.0) : 1.0;
      return scale_colour(rule_colour, 0.45 + 0.55 * share);
    }
  }
  return std::nullopt;
}

namespace {

// Lives at namespace scope because strip_grid stores the address of the list it is given.
const BucketValues kNoBuckets;

// Same mapping as the one inside slot_columns, and the two must agree for joined and separate
// slots to line up. For 0 to 100000 with left 10 and w 200, t = 25000 lands at 60. It never
// decreases as t grows, which the search in strip_grid needs.
struct TimeToX {
  std::int64_t start_ms, end_ms;
  float left;
  double span, w;
  float operator()(std::int64_t t) const {
    const double f = t < start_ms ? 0.0 : static_cast<double>(std::min(t, end_ms) - start_ms) / span;
    return static_cast<float>(left + w * std::clamp(f, 0.0, 1.0));
  }
};

TimeToX time_to_x(std::int64_t start_ms, std::int64_t end_ms, float left, float width) {
  return {start_ms, end_ms, left, static_cast<double>(std::max<std::int64_t>(end_ms - start_ms, 1)),
          static_cast<double>(std::max(width, 1.0f))};
}

}  // namespace

// Same strengths as column_fill, but for straight alpha blending: red, green and blue stay as they
// are, and an opaque base at factor 0.45 gets alpha 115.
std::optional<ImU32> drawn_fill(const SlotColumn& column, ImU32 green, ImU32 rule_colour) {
  double factor = 0.45;
  ImU32 base = green;
  switch (column.state) {
    case SlotState::None:
      return std::nullopt;
    case SlotState::Pass:
      break;
    case SlotState::Fail:
      base = rule_colour;
      factor += 0.55 * (column.cycles > 0 ? std::min(static_cast<double>(column.failed) / column.cycles, 1.0) : 1.0);
      break;
  }
  // A colour scaled in all four channels as a premultiplied one is, in the
  // straight colours the toolkit blends, that colour at the scaled share of
  // its opacity: only the alpha is worked out.
  const unsigned alpha = (base >> IM_COL32_A_SHIFT) & 0xFF;
  return (base & ~IM_COL32_A_MASK) | (static_cast<ImU32>(scaled(alpha, factor)) << IM_COL32_A_SHIFT);
}

// Keeps the address of `scans`, so the list must outlive the grid. Columns are laid here just when
// slots are narrower than a pixel; otherwise rule_columns derives them from the stored range and
// place.
StripGrid strip_grid(std::int64_t start_ms, std::int64_t end_ms, std::int64_t bucket_seconds,
                     const BucketValues& scans, float left, float width) {
  StripGrid g;
  g.start_ms = start_ms;
  g.end_ms = end_ms;
  g.slot_ms = slot_width_ms(bucket_seconds);
  g.left = left;
  g.width = width;
  g.scans = &scans;
  if (end_ms <= start_ms) return g;
  const std::int64_t w = g.slot_ms;
  const std::int64_t first = floor_div(start_ms, w) * w;
  // Rounds up so that a partial last slot counts: first 60000, end 200000 and width 60000 give 3.
  const std::int64_t n = (end_ms - first + w - 1) / w;
  const TimeToX x_of = time_to_x(start_ms, end_ms, left, width);
  // Pixels per slot: a day of one-minute slots on 700 pixels gives about 0.49, so slots are
  // joined.
  g.merged = x_of.w * static_cast<double>(w) / x_of.span < 1.0;
  if (!g.merged) return g;
  // Keeps scans that start exactly on a slot of the grid, matching the exact lookup of value_at on
  // the other path.
  for (const auto& [at, cycles] : scans)
    if (at >= first && at < first + n * w && (at - first) % w == 0) {
      g.scan_starts.push_back(at);
      g.scan_cycles.push_back(cycles);
    }
  // Running sums, so that a column's checks are one difference.
  std::vector<std::int64_t> sums(g.scan_cycles.size() + 1, 0);
  // Counts 2, 0, 5 give sums 0, 2, 2, 7; the last two entries together are then 7 - 2 = 5.
  for (std::size_t i = 0; i < g.scan_cycles.size(); ++i) sums[i + 1] = sums[i] + g.scan_cycles[i];
  auto column_of = [&](std::int64_t i) { return std::floor(x_of(first + i * w)); };
  // Each round makes one pixel's column: a binary search finds the last slot whose left edge falls
  // in the same pixel as slot i, and the next round starts after it. The work grows with the
  // number of columns times a logarithm of the slots, not with the slots themselves.
  for (std::int64_t i = 0; i < n;) {
    const float k = column_of(i);
    std::int64_t lo = i, hi = n;  // column_of(lo) == k; hi: past the column or the end
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      (column_of(mid) == k ? lo : hi) = mid;
    }
    SlotColumn c;
    c.from_ms = first + i * w;
    c.to_ms = first + (lo + 1) * w;
    c.x0 = x_of(c.from_ms);
    c.x1 = x_of(c.to_ms);
    // Both bounds use lower_bound, so a scan starting exactly at to_ms belongs to the next column
    // and is not counted twice.
    const auto a = std::lower_bound(g.scan_starts.begin(), g.scan_starts.end(), c.from_ms) - g.scan_starts.begin();
    const auto b = std::lower_bound(g.scan_starts.begin(), g.scan_starts.end(), c.to_ms) - g.scan_starts.begin();
    c.cycles = sums[b] - sums[a];
    c.state = c.cycles >= 1 ? SlotState::Pass : SlotState::None;
    g.columns.push_back(c);
    i = lo + 1;
  }
  return g;
}

// `rules` must be sorted by start without duplicates, as rule_values returns it.
std::vector<SlotColumn> rule_columns(const StripGrid& g, const BucketValues& rules) {
  if (!g.merged)
    return slot_columns(time_slots(g.start_ms, g.end_ms, g.slot_ms / 1000, g.scans ? *g.scans : kNoBuckets, rules),
                        g.start_ms, g.end_ms, g.slot_ms, g.left, g.width);
  // A copy, so that the grid keeps just the scan counts and can be used again for another rule.
  std::vector<SlotColumn> cols = g.columns;
  if (cols.empty()) return cols;
  const std::int64_t first = cols.front().from_ms, last = cols.back().to_ms;
  // Both lists are in time order: one forward walk over each.
  std::size_t at = 0, scan = 0;
  for (const auto& [start, failed] : rules) {
    // Skips buckets without failures, outside the laid columns or off the slot grid; `at` and
    // `scan` therefore move just for buckets that count.
    if (failed < 1 || start < first || start >= last || (start - first) % g.slot_ms != 0) continue;
    while (at + 1 < cols.size() && cols[at].to_ms <= start) ++at;
    while (scan < g.scan_starts.size() && g.scan_starts[scan] < start) ++scan;
    const std::int64_t checks =
        scan < g.scan_starts.size() && g.scan_starts[scan] == start ? g.scan_cycles[scan] : 0;
    auto& c = cols[at];
    c.failed += failed;
    // The column already includes this slot's checks, so just the shortfall is added: 2 checks and
    // 3 failures add 1. This is the same rule as the maximum in time_slots.
    c.cycles += std::max(checks, failed) - checks;
    c.state = SlotState::Fail;
  }
  return cols;
}

// The inset is taken off the left side alone, so the right edge stays at cursor plus width. Laying
// a grid with these values lets slot_strip use it as it is.
std::pair<float, float> strip_area_at_cursor() {
  const float left = ImGui::GetCursorScreenPos().x;
  const float width = std::max(ImGui::GetContentRegionAvail().x, kSlotMinWidth);
  return {left + kSlotInset, width - kSlotInset};
}

void slot_strip(i18n::Language language, const StripGrid& grid, const BucketValues& rules, ImU32 rule_colour) {
  const auto& p = palette::current_palette();
  // The area and the corner are read before ItemSize, which moves the cursor on.
  const auto [area_left, area_width] = strip_area_at_cursor();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 size(area_width + kSlotInset, kSlotStripHeight);
  const ImRect rect(min, ImVec2(min.x + size.x, min.y + size.y));
  ImGui::ItemSize(size);
  const ImGuiID id = ImGui::GetID("check-slot-strip");
  // ItemAdd is false for a clipped strip, so one scrolled out of view skips the column work. The
  // hover test below refers to the item added here.
  if (!ImGui::ItemAdd(rect, id)) return;
  const bool hovered = ImGui::IsItemHovered();

  const ImVec2 area_min(area_left, rect.Min.y);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(area_min, rect.Max, p.bg2.u32(), 1.0f);
  // A grid laid for another place (the caller's guess of the width was
  // off) is laid again here.
  std::optional<StripGrid> own;
  // An exact comparison: a grid laid with strip_area_at_cursor at this same cursor and width
  // passes unchanged. Both arms of the choice below name existing lists, so no temporary is made
  // whose address the new grid would keep.
  if (grid.left != area_left || grid.width != area_width)
    own = strip_grid(grid.start_ms, grid.end_ms, grid.slot_ms / 1000, grid.scans ? *grid.scans : kNoBuckets,
                     area_left, area_width);
  const auto columns = rule_columns(own ? *own : grid, rules);
  const ImU32 green = p.green.u32();
  bool failed = false, passed = false;
  for (const auto& c : columns)
    if (auto fill = drawn_fill(c, green, rule_colour)) {
      draw->AddRectFilled(ImVec2(c.x0, rect.Min.y), ImVec2(c.x1, rect.Max.y), *fill);
      (c.state == SlotState::Fail ? failed : passed) = true;
    }
  if (failed) capture::state(capture::here, "slots-failed");
  if (passed) capture::state(capture::here, "slots-passed");
  draw->AddRect(area_min, rect.Max, p.border.u32(), 1.0f);
  if (!hovered || !ImGui::IsMousePosValid()) return;
  // Columns without a fill are in the list too, so empty stretches also get the outline and the
  // hover text. The outline is drawn last to lie over the fills and the border.
  if (auto at = hovered_column(columns, ImGui::GetIO().MousePos.x)) {
    const auto& c = columns[*at];
    draw->AddRect(ImVec2(c.x0 - 1, rect.Min.y - 1), ImVec2(c.x1 + 1, rect.Max.y + 1), p.text.u32());
    widgets::tooltip(slot_hover_text(language, c));
  }
}

}  // namespace quillfen::checks
