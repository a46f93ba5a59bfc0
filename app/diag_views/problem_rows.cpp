/*
 * Assembles the rows of the panel: a frame that handles hover and clicks, the text lines of a
 * problem and its members, and the header of a collapsible section. A row is drawn in three steps:
 * RowFrame opens an ID scope, a group and two draw channels, the body adds its items, and finish
 * closes all of them and reports the mouse. The response then goes to open_or_menu, which must run
 * before another item is submitted, since the menu hangs on the last item.
 */
#include "app/diag_views/problem_rows.hpp"

#include <imgui_internal.h>

#include <array>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/actions.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

namespace {

using palette::P;

// One unwrapped label placed in a wrapping row.
void problem_row_label(widgets::WrapRow& row, std::string_view t, ImFont* font, ImU32 colour) {
  row.place(text_width(font, t));
  widgets::text(t, font, colour, false);
}

}  // namespace

float text_width(ImFont* font, std::string_view t) {
  if (!font) font = ImGui::GetFont();
  // The end pointer is passed, so the view need not be null-terminated; FLT_MAX and a wrap width
  // of 0 keep the text from wrapping.
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
}

// Leaves an ID, a group and a channel split open; finish must be called exactly once, in the same
// window, to balance them.
RowFrame::RowFrame(std::string_view id) {
  ImGui::PushID(id.data(), id.data() + id.size());
  id_ = ImGui::GetID("##row");
  list_ = ImGui::GetWindowDrawList();
  // The fill goes to channel 0 once the row's size is known, under the
  // content drawn on channel 1.
  splitter_.Split(list_, 2);
  splitter_.SetCurrentChannel(list_, 1);
  ImGui::BeginGroup();
  // This full-width strip stretches the group, so even a short text gives a row that reacts across
  // the whole width.
  ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 2));
}

RowResponse RowFrame::finish() {
  ImGui::Dummy(ImVec2(0, 2));
  ImGui::EndGroup();
  const ImRect bb(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  RowResponse r;
  // ItemAdd goes without ItemSize because the group has already moved the cursor. It gives the row
  // an ID, which the group lacks and the context menu needs. For a clipped row it returns false
  // and both response flags stay false.
  if (ImGui::ItemAdd(bb, id_)) {
    bool held = false;
    r.clicked = ImGui::ButtonBehavior(bb, id_, &r.hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
    // A secondary click opens the menu; it counts as hovering too.
    r.hovered = r.hovered || ImGui::IsItemHovered();
  }
  splitter_.SetCurrentChannel(list_, 0);
  if (r.hovered) {
    list_->AddRectFilled(bb.Min, bb.Max, P().bg2.u32());
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  // Merge puts channel 0 before channel 1, so the fill, though drawn last, still lies beneath the
  // text.
  splitter_.Merge(list_);
  ImGui::PopID();
  return r;
}

void kind_icon(std::string_view kind, float size) {
  if (!widgets::draw_image(widgets::kind_icon(kind), ImVec2(size, size)))
    ImGui::Dummy(ImVec2(size, size));
}

void problem_headline(std::string_view kind, const diag_logic::CauseEntry& cause, ImU32 colour) {
  widgets::WrapRow row;
  row.place(14);
  kind_icon(kind, 14);
  problem_row_label(row, cause.name, fonts::strong(), P().text.u32());
  if (cause.namespace_) problem_row_label(row, *cause.namespace_, fonts::small(), P().muted.u32());
  problem_row_label(row, cause.context, fonts::small(), P().muted.u32());
  problem_row_label(row, cause.headline, fonts::body(), colour);
}

void cause_row_body(const diag_logic::CauseEntry& cause, ImU32 colour) {
  const auto kind = [&]() -> std::string_view {
    if (std::holds_alternative<diag_logic::PodTarget>(cause.target)) return "Pod";
    if (std::holds_alternative<diag_logic::NodeTarget>(cause.target)) return "Node";
    // std::get throws if the target holds yet another type, so a new alternative needs its own
    // branch above.
    return std::get<diag_logic::ObjectKey>(cause.target).kind;
  }();
  problem_headline(kind, cause, colour);
  if (!cause.detail.empty()) widgets::text(cause.detail, fonts::body(), P().muted.u32());
  if (cause.quote) {
    if (!cause.quote->label.empty()) widgets::small_muted_label(cause.quote->label);
    for (const auto& line : cause.quote->lines) widgets::text(line, fonts::small(), P().muted.u32());
  }
  if (cause.change) widgets::small_muted_label(*cause.change);
}

void member_row_body(std::string_view kind, const diag_logic::CauseRow& member) {
  widgets::WrapRow row;
  row.place(12);
  kind_icon(kind, 12);
  problem_row_label(row, member.label, fonts::get(fonts::Face::Mono, fonts::kSmall), P().text.u32());
  if (!member.detail.empty()) problem_row_label(row, member.detail, fonts::small(), P().muted.u32());
}

std::string_view section_title_key(DiagViewKind kind) {
  static constexpr std::array<std::string_view, 6> kKeys{
      "diagSaturation", "diagTimeline", "diagBands", "diagSizingTitle", "diagEvents", "checksTitle"};
  // The position in kKeys must follow the numeric value of DiagViewKind: 2 gives "diagBands". A
  // value of 6 or more falls back to "diagSaturation".
  const auto i = static_cast<std::size_t>(kind);
  return i < kKeys.size() ? kKeys[i] : kKeys[0];
}

void section_header_row(bool open, i18n::Language language, DiagViewKind kind,
                        std::string_view summary) {
  // The chevron: 10 x 10 points, a filled triangle in the muted colour.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(10, 10));
  const ImVec2 c(at.x + 5, at.y + 5);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (open)
    dl->AddTriangleFilled({c.x - 4, c.y - 2}, {c.x + 4, c.y - 2}, {c.x, c.y + 3}, P().muted.u32());
  else
    dl->AddTriangleFilled({c.x - 2, c.y - 4}, {c.x + 3, c.y}, {c.x - 2, c.y + 4}, P().muted.u32());
  ImGui::SameLine();
  widgets::text(i18n::tr(language, section_title_key(kind)), fonts::heading(), P().text.u32(), false);
  ImGui::SameLine();
  const float room = ImGui::GetContentRegionAvail().x;
  ImFont* font = fonts::body();
  if (text_width(font, summary) <= room) {
    widgets::text(summary, font, P().muted.u32(), false);
    return;
  }
  // Cut on a character boundary so that the text and "…" fit.
  std::string cut(summary);
  const std::string_view dots = "\xE2\x80\xA6";
  // The ellipsis is measured together with the text. For "né", pop_back drops the last byte of the
  // é, the byte left over is its lead byte, and the last test removes that too, leaving "n". If
  // nothing fits, only the ellipsis remains.
  while (!cut.empty() && text_width(font, cut + std::string(dots)) > room) {
    cut.pop_back();
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
    if (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0xC0) cut.pop_back();
  }
  cut += dots;
  widgets::text(cut, font, P().muted.u32(), false);
  if (ImGui::IsItemHovered()) widgets::tooltip(summary);
}

void open_or_menu(const RowResponse& row, i18n::Language language,
                  app_diagnostics::DiagnosticsState& state, const DiagObjectKey& key,
                  bool ask_ai) {
  if (row.clicked) state.pending_actions.push_back({DiagActionKind::Open, key});
  // The row's own item (the last one) carries the menu, so rows never share one.
  if (!ImGui::BeginPopupContextItem(nullptr)) return;
  problem_action_menu(language, state, key, ask_ai);
  ImGui::EndPopup();
}

void object_row_actions(const RowResponse& row, i18n::Language language, app_diagnostics::DiagnosticsState& state,
                        const DiagObjectKey& key, std::string_view problem) {
  open_or_menu(row, language, state, key, !problem.empty());
}

}  // namespace quillfen::diag_views
