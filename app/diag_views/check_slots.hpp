#pragma once
// The slot strip under each rule of the checks view: the window cut into
// slots of the history's bucket width (a minute at least), each slot empty
// (no check recorded), passed or failed; drawn as one thin bar, the failed
// slots in the rule colour, stronger the larger the failed share, passed
// ones in a faint green. Where slots are narrower than a pixel, the slots
// of one pixel column are drawn as one: its counts are their sums and its
// hover text runs from its first slot's start to its last slot's end.
//
// `checks` (slots): `CheckSlot`, `time_slots`, `slot_columns`, `slot_hover_text`,
// `hovered_column`, `slot_strip`; the view draws `diag_views::time_axis` under a
// context's last strip with `kSlotInset` on its left.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/i18n.hpp"
#include "core/history_types/types.hpp"

namespace quillfen::checks {

enum class SlotState : std::uint8_t { None, Pass, Fail };

struct CheckSlot {
  std::int64_t start_ms = 0;  // a multiple of the slot width
  SlotState state = SlotState::None;
  std::int64_t failed = 0;  // Fail: the rule's failed checks in the slot
  std::int64_t cycles = 0;  // checks run in the slot (Fail: at least `failed`)
  bool operator==(const CheckSlot&) const = default;
};

inline constexpr float kSlotStripHeight = 12;
inline constexpr float kSlotAxisHeight = 16;
inline constexpr float kSlotMinWidth = 200;
inline constexpr float kSlotInset = 10;

// The slot width: `bucket_seconds`, a minute at least, in milliseconds.
std::int64_t slot_width_ms(std::int64_t bucket_seconds);

// Bucket starts in epoch milliseconds with their values, by start; a start
// that does not parse is left out, and of two equal starts the later one in
// the list counts.
using BucketValues = std::vector<std::pair<std::int64_t, std::int64_t>>;
BucketValues scan_values(const std::vector<ScanBucket>& buckets);
BucketValues rule_values(const std::vector<RuleBucket>& buckets);

// The slots from the one holding `start_ms` (on the grid counted from the
// epoch) while they start before `end_ms`, in time order. A bucket off the
// grid falls in no slot.
std::vector<CheckSlot> time_slots(std::int64_t start_ms, std::int64_t end_ms, std::int64_t bucket_seconds,
                                  const BucketValues& scans, const BucketValues& rules);
std::vector<CheckSlot> time_slots(std::int64_t start_ms, std::int64_t end_ms, std::int64_t bucket_seconds,
                                  const std::vector<ScanBucket>& scans, const std::vector<RuleBucket>& rules);

// A slot as drawn, or the slots that share one pixel column.
struct SlotColumn {
  float x0 = 0, x1 = 0;
  std::int64_t from_ms = 0, to_ms = 0;
  SlotState state = SlotState::None;
  std::int64_t failed = 0, cycles = 0;
};
// The columns of `slots` over an area from `left`, `width` points wide,
// showing `start_ms`..`end_ms`: slots clipped at both ends, a slot of no
// width left out, and slots wider than 4 points drawn with half a point of
// gap on either side.
std::vector<SlotColumn> slot_columns(const std::vector<CheckSlot>& slots, std::int64_t start_ms,
                                     std::int64_t end_ms, std::int64_t slot_ms, float left, float width);
// The column under `x` (its left edge in, its right edge out); none in a
// gap or the inset.
std::optional<std::size_t> hovered_column(const std::vector<SlotColumn>& columns, float x);
// "2024-05-01 10:00 – 10:01: failed in 1 of 4 checks" and its two siblings.
std::string slot_hover_text(i18n::Language language, const SlotColumn& column);
// The fill of a column: none, the green at 0.45, or the rule colour at
// 0.45 + 0.55 × the failed share; every channel scaled, alpha too.
std::optional<ImU32> column_fill(const SlotColumn& column, ImU32 green, ImU32 rule_colour);
// The same fill as the toolkit draws it: it blends straight colours, so the
// scaled colour is drawn at that share of its opacity rather than darkened
// twice.
std::optional<ImU32> drawn_fill(const SlotColumn& column, ImU32 green, ImU32 rule_colour);

// One history's slots laid over one strip width, with each pixel column's
// checks counted once for all of its rules: where slots are narrower than
// a pixel (a month of minutes), a rule then costs its own buckets only.
struct StripGrid {
  std::int64_t start_ms = 0, end_ms = 0, slot_ms = 0;
  float left = 0, width = 0;
  bool merged = false;                   // slots narrower than a pixel
  std::vector<SlotColumn> columns;       // merged: the checks alone, no failure
  std::vector<std::int64_t> scan_starts;  // merged: the on-grid scan buckets
  std::vector<std::int64_t> scan_cycles;
  const BucketValues* scans = nullptr;
};
StripGrid strip_grid(std::int64_t start_ms, std::int64_t end_ms, std::int64_t bucket_seconds,
                     const BucketValues& scans, float left, float width);
// The same columns as slot_columns over time_slots, for one rule.
std::vector<SlotColumn> rule_columns(const StripGrid& grid, const BucketValues& rules);

// Draws one strip at the cursor, max(available width, 200) wide; `grid`
// is used when it was laid for that very place.
void slot_strip(i18n::Language language, const StripGrid& grid, const BucketValues& rules, ImU32 rule_colour);
// The strip's place at the cursor: the slot area's left edge and width.
std::pair<float, float> strip_area_at_cursor();

}  // namespace quillfen::checks
