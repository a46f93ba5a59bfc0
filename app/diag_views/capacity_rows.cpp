/*
 * Works out how full a node is and draws it as a header and two bars. node_row wraps
 * reserved_used_bars in a hoverable row and passes the response on to open_or_menu. Inside,
 * cpu_line and memory_line turn the node's numbers into ready texts and percentages before
 * anything is drawn, because the shared label column needs both label widths.
 * resource_capacity_row then lays out one line, and percent_bar draws its bar from
 * percent_bar_geometry. Separately, by_pressure orders nodes by capacity_pressure.
 */
#include "app/diag_views/capacity_rows.hpp"

#include <algorithm>
#include <cmath>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/problem_filters.hpp"
#include "app/diag_views/problem_rows.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

namespace {

using palette::P;

// 3000 of 4000 gives 75 and 5000 of 4000 stops at 100; an allocatable amount of 0 gives 0 instead
// of a division by zero.
double percent_of(double amount, double allocatable) {
  return allocatable > 0 ? std::min(amount / allocatable * 100, 100.0) : 0;
}

// CPU and memory differ just in the label key, the numbers and the two formatting functions, so
// both share this body. Amounts and allocatable must be in the same unit, the one the formatters
// expect.
ResourceLine line_of(i18n::Language language, std::string_view label_key, double requests,
                     double limits, double allocatable, std::optional<double> usage,
                     std::string (*pair_text)(double, double),
                     std::string (*amount_text)(std::optional<double>)) {
  ResourceLine line;
  line.label = i18n::tr_owned(language, label_key);
  line.reserved_text = i18n::tr_args(language, "diagReserved", {{"value", pair_text(requests, allocatable)}});
  if (usage) {
    line.used_text = i18n::tr_args(language, "diagUsed", {{"value", amount_text(usage)}});
    line.used_percent = percent_of(*usage, allocatable);
  }
  // Strictly above: limits equal to the allocatable amount leave the text empty.
  // resource_capacity_row reads the presence of this text as the overcommit flag that turns the
  // bar red.
  if (limits > allocatable)
    line.limits_text = i18n::tr_args(language, "diagLimitsValue", {{"value", pair_text(limits, allocatable)}});
  line.reserved_percent = percent_of(requests, allocatable);
  return line;
}

// Not capped at 1, unlike percent_of, so a node at 1.2 still ranks above one at 1.0. The NaN check
// matters to by_pressure: a NaN key would break the ordering its sort depends on.
double share(std::optional<double> amount, double allocatable) {
  if (!amount || !(allocatable > 0) || std::isnan(*amount)) return 0;
  return *amount / allocatable;
}

float clamped_fraction(double percent) {
  if (!(percent > 0)) return 0;  // NaN and below 0
  return static_cast<float>(std::min(percent / 100, 1.0));
}

}  // namespace

ResourceLine cpu_line(const DiagNodeRow& n, i18n::Language language) {
  return line_of(language, "diagCpu", n.requested_cpu_millicores, n.cpu_limits_millicores,
                 n.allocatable_cpu_millicores, n.cpu_used_millicores, &diag_text::cpu_pair_text,
                 &diag_text::cpu_text);
}

ResourceLine memory_line(const DiagNodeRow& n, i18n::Language language) {
  return line_of(language, "diagMemory", n.requested_memory_bytes, n.memory_limits_bytes,
                 n.allocatable_memory_bytes, n.memory_used_bytes, &diag_text::bytes_pair_text,
                 &diag_text::bytes_text);
}

// With 500 used and 1000 requested of 4000 millicores, and 2 used and 7 requested of 8 memory
// units, the shares are 0.125, 0.25, 0.25 and 0.875, so the result is 0.875.
double capacity_pressure(const DiagNodeRow& n) {
  // Reserved memory counts as well as reserved CPU: a node whose memory is
  // all requested takes no more pods, however idle its CPU is.
  return std::max({share(n.cpu_used_millicores, n.allocatable_cpu_millicores),
                   share(n.memory_used_bytes, n.allocatable_memory_bytes),
                   share(n.requested_cpu_millicores, n.allocatable_cpu_millicores),
                   share(n.requested_memory_bytes, n.allocatable_memory_bytes)});
}

// The result points into `nodes`, so the caller must keep that storage alive and unmoved while
// using it. Pressure is computed once per node up front, not again in each comparison.
std::vector<const DiagNodeRow*> by_pressure(std::span<const DiagNodeRow> nodes) {
  std::vector<std::pair<double, const DiagNodeRow*>> keyed;
  keyed.reserve(nodes.size());
  for (const auto& n : nodes) keyed.emplace_back(capacity_pressure(n), &n);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<const DiagNodeRow*> out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(k.second);
  return out;
}

// With left 10 and width 128, 50 percent ends the fill at 74 and a marker at 100 percent sits at
// 138. Without a marker value, marker_x stays empty and no marker is drawn.
BarGeometry percent_bar_geometry(float left, float width, double percent,
                                 std::optional<double> marker) {
  BarGeometry g;
  g.fill_right = left + clamped_fraction(percent) * width;
  if (marker) g.marker_x = left + clamped_fraction(*marker) * width;
  return g;
}

void percent_bar(double reserved_percent, std::optional<double> used_percent, bool overcommitted) {
  const ImVec2 a = ImGui::GetCursorScreenPos();
  constexpr float kW = 128, kH = 6;
  // Takes the bar's space in the layout; the shapes below go straight to the draw list and move no
  // cursor. The start corner has to be read before this call, which advances it.
  ImGui::Dummy(ImVec2(kW, kH));
  const ImVec2 b(a.x + kW, a.y + kH);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, P().bg2.u32(), 1);
  dl->AddRect(a, b, P().border.u32(), 1);
  const auto g = percent_bar_geometry(a.x, kW, reserved_percent, used_percent);
  // Skips the fill at 0 percent. The marker is 2 wide and reaches 2 above and below the bar,
  // outside the space reserved here.
  if (g.fill_right > a.x)
    dl->AddRectFilled(a, {g.fill_right, b.y}, (overcommitted ? P().red : P().muted).u32(), 1);
  if (g.marker_x)
    dl->AddRectFilled({*g.marker_x - 1, a.y - 2}, {*g.marker_x + 1, b.y + 2}, P().text.u32());
}

void node_capacity_header(const DiagNodeRow& n, i18n::Language language) {
  widgets::WrapRow row;
  auto label = [&](std::string_view t, ImFont* font, ImU32 colour) {
    // Measures with the same font the text is drawn in, and passes both ends because a string_view
    // need not be null-terminated.
    row.place(font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, t.data(), t.data() + t.size()).x);
    widgets::text(t, font, colour, false);
  };
  row.place(14);
  kind_icon("Node", 14);
  label(n.name, fonts::body(), P().text.u32());
  label(n.context, fonts::small(), P().muted.u32());
  label(i18n::tr_args(language, "diagKubeletVersion", {{"version", n.kubelet_version}}), fonts::small(),
        P().muted.u32());
  // Red starts at equality: 110 pods of 110 is already full.
  label(i18n::tr_args(language, "diagPodsOfCapacity",
                      {{"count", std::to_string(n.pods)}, {"capacity", std::to_string(n.pods_allocatable)}}),
        fonts::small(), (n.pods >= n.pods_allocatable ? P().red : P().muted).u32());
}

// Widths 40 and 70 give 78, the wider label plus its gap of 8; widths up to 56 leave the column at
// 64.
float label_column_width(std::initializer_list<float> label_widths) {
  float width = 64;
  for (float w : label_widths) width = std::max(width, w + 8);
  return width;
}

void resource_capacity_row(const ResourceLine& line, std::optional<std::string_view> note_key,
                           i18n::Language language, float label_width) {
  // The label centred in a box of the column's width and 16 high, so that
  // every row's bar starts at the same x.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(label_width, 16));
  ImFont* small = fonts::small();
  const ImVec2 size = small->CalcTextSizeA(small->FontSize, FLT_MAX, 0, line.label.c_str());
  // Drawn through the draw list, so the cursor stays where the Dummy left it and SameLine
  // continues from the column's full width.
  ImGui::GetWindowDrawList()->AddText(small, small->FontSize,
                                      {at.x + (label_width - size.x) / 2, at.y + (16 - size.y) / 2},
                                      P().muted.u32(), line.label.c_str());
  ImGui::SameLine();
  // A bar 6 high is centred in the 16 of the row by an offset of 5. The marker then spans 3 to 13
  // and stays inside the row.
  const float bar_y = at.y + 5;
  ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, bar_y});
  percent_bar(line.reserved_percent, line.used_percent, line.limits_text.has_value());
  ImGui::SameLine();
  // Goes back up to the row's top after the lowered bar while keeping the x that SameLine gave;
  // otherwise the texts would hang 5 lower than the label's box.
  ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, at.y});
  widgets::text(line.reserved_text, fonts::body(), P().text.u32(), false);
  ImGui::SameLine();
  // The note takes the place of a missing usage reading and is not shown beside one. SameLine has
  // already put the cursor on this line, so each branch calls widgets::text, if need be with an
  // empty string.
  if (line.used_text)
    widgets::text(*line.used_text, fonts::body(), P().muted.u32(), false);
  else if (note_key)
    widgets::text(i18n::tr(language, *note_key), fonts::small(), P().muted.u32(), false);
  else
    widgets::text("", fonts::small(), P().muted.u32(), false);
  if (line.limits_text) {
    ImGui::SameLine();
    widgets::text(*line.limits_text + ", " + i18n::tr_owned(language, "diagOvercommit"), fonts::body(),
                  P().red.u32(), false);
  }
}

void reserved_used_bars(const DiagNodeRow& node, i18n::Language language,
                        std::optional<std::string_view> note_key) {
  node_capacity_header(node, language);
  const ResourceLine cpu = cpu_line(node, language);
  const ResourceLine memory = memory_line(node, language);
  ImFont* small = fonts::small();
  // Must measure in the small font, the one resource_capacity_row draws labels with, or the column
  // could come out too narrow.
  const auto width_of = [&](const std::string& label) {
    return small->CalcTextSizeA(small->FontSize, FLT_MAX, 0, label.c_str()).x;
  };
  const float label_width = label_column_width({width_of(cpu.label), width_of(memory.label)});
  resource_capacity_row(cpu, note_key, language, label_width);
  resource_capacity_row(memory, note_key, language, label_width);
}

void node_row(i18n::Language language, app_diagnostics::DiagnosticsState& state, const DiagNodeRow& node,
              std::optional<std::string_view> note_key) {
  // Nodes belong to no namespace, hence nullopt. The row id includes the context, so nodes of the
  // same name in two contexts stay separate rows.
  const DiagObjectKey key{node.context, "Node", node.name, std::nullopt};
  const std::string id = node.context + "/" + node.name;
  const RowResponse r = hover_row(id, [&] { reserved_used_bars(node, language, note_key); });
  open_or_menu(r, language, state, key);
}

}  // namespace quillfen::diag_views
