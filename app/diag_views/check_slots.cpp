#include "app/diag_views/check_slots.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/ui/diag_text.hpp"
#include "app/ui/palette.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::checks {

namespace {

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
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (kept > 0 && out[kept - 1].first == out[i].first)
      out[kept - 1] = out[i];
    else
      out[kept++] = out[i];
  }
  out.resize(kept);
  return out;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The value at exactly `start`, moving `at` forward over smaller starts.
std::int64_t value_at(const BucketValues& values, std::size_t& at, std::int64_t start) {
  while (at < values.size() && values[at].first < start) ++at;
  return at < values.size() && values[at].first == start ? values[at].second : 0;
}

std::uint8_t scaled(unsigned channel, double factor) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(channel * factor), 0L, 255L));
}

ImU32 scale_colour(ImU32 colour, double factor) {
  const unsigned r = (colour >> IM_COL32_R_SHIFT) & 0xFF, g = (colour >> IM_COL32_G_SHIFT) & 0xFF,
                 b = (colour >> IM_COL32_B_SHIFT) & 0xFF, a = (colour >> IM_COL32_A_SHIFT) & 0xFF;
  return IM_COL32(scaled(r, factor), scaled(g, factor), scaled(b, factor), scaled(a, factor));
}

}  // namespace

std::int64_t slot_width_ms(std::int64_t bucket_seconds) {
  return std::max<std::int64_t>(bucket_seconds, 60) * 1000;
}

BucketValues scan_values(const std::vector<ScanBucket>& buckets) {
  return values_of(buckets, [](const ScanBucket& b) { return b.cycles; });
}

BucketValues rule_values(const std::vector<RuleBucket>& buckets) {
  return values_of(buckets, [](const RuleBucket& b) { return b.failed_cycles; });
}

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

std::vector<SlotColumn> slot_columns(const std::vector<CheckSlot>& slots, std::int64_t start_ms,
                                     std::int64_t end_ms, std::int64_t slot_ms, float left, float width) {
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
    if (!(x1 > x0)) continue;
    // A slot under a pixel wide joins the column of the pixel it starts in.
    if (!out.empty() && x1 - x0 < 1.0f && std::floor(x0) == std::floor(out.back().x0)) {
      auto& c = out.back();
      c.x1 = x1;
      c.to_ms = slot.start_ms + slot_ms;
      c.failed += slot.failed;
      c.cycles += slot.cycles;
      c.state = std::max(c.state, slot.state);
      continue;
    }
    out.push_back({x0, x1, slot.start_ms, slot.start_ms + slot_ms, slot.state, slot.failed, slot.cycles});
  }
  for (auto& c : out)
    if (c.x1 - c.x0 > 4.0f) {
      c.x0 += 0.5f;
      c.x1 -= 0.5f;
    }
  return out;
}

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
  return i18n::tr_args(language, "checksSlotNone", {{"from", from}, {"to", to}});
}

std::optional<ImU32> column_fill(const SlotColumn& column, ImU32 green, ImU32 rule_colour) {
  switch (column.state) {
    case SlotState::None:
      return std::nullopt;
    case SlotState::Pass:
      return scale_colour(green, 0.45);
    case SlotState::Fail: {
      const double share = column.cycles > 0 ? std::min(static_cast<double>(column.failed) / column.cycles, 1.0) : 1.0;
      return scale_colour(rule_colour, 0.45 + 0.55 * share);
    }
  }
  return std::nullopt;
}

void slot_strip(i18n::Language language, std::int64_t start_ms, std::int64_t end_ms,
                std::int64_t bucket_seconds, const BucketValues& scans, const std::vector<RuleBucket>& rule_buckets,
                ImU32 rule_colour) {
  const auto& p = palette::current_palette();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, kSlotMinWidth), kSlotStripHeight);
  const ImRect rect(min, ImVec2(min.x + size.x, min.y + size.y));
  ImGui::ItemSize(size);
  const ImGuiID id = ImGui::GetID("check-slot-strip");
  if (!ImGui::ItemAdd(rect, id)) return;
  const bool hovered = ImGui::IsItemHovered();

  const ImVec2 area_min(rect.Min.x + kSlotInset, rect.Min.y);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(area_min, rect.Max, p.bg2.u32(), 1.0f);
  const std::int64_t slot_ms = slot_width_ms(bucket_seconds);
  const auto columns = slot_columns(time_slots(start_ms, end_ms, bucket_seconds, scans, rule_values(rule_buckets)),
                                    start_ms, end_ms, slot_ms, area_min.x, rect.Max.x - area_min.x);
  const ImU32 green = p.green.u32();
  for (const auto& c : columns)
    if (auto fill = column_fill(c, green, rule_colour))
      draw->AddRectFilled(ImVec2(c.x0, rect.Min.y), ImVec2(c.x1, rect.Max.y), *fill);
  draw->AddRect(area_min, rect.Max, p.border.u32(), 1.0f);
  if (!hovered || !ImGui::IsMousePosValid()) return;
  if (auto at = hovered_column(columns, ImGui::GetIO().MousePos.x)) {
    const auto& c = columns[*at];
    draw->AddRect(ImVec2(c.x0 - 1, rect.Min.y - 1), ImVec2(c.x1 + 1, rect.Max.y + 1), p.text.u32());
    ImGui::SetTooltip("%s", slot_hover_text(language, c).c_str());
  }
}

}  // namespace quillfen::checks
