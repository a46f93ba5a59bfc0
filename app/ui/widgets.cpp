/*
 * Draws the small controls the views are built from, and holds the text and layout helpers they
 * share. Most controls push their font and colours, submit an ImGui item, read its state into a
 * Response and pop what they pushed, so each push needs its pop on every path. Queries about the
 * last item must come before another item is submitted. WrapRow and RightToLeft only move the
 * cursor: call place() with the width first, then draw the item. Animated parts ask for another
 * repaint, as they advance only when a frame is drawn.
 */
#include "app/ui/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/repaint.hpp"

namespace quillfen::widgets {
namespace {

using palette::P;

// The Unicode white space characters, with the no-break spaces among them. The zero width space
// U+200B does not count.
bool is_space(unsigned cp) {
  return cp == ' ' || (cp >= 0x09 && cp <= 0x0d) || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
         cp == 0x205f || cp == 0x3000;
}

// Call it right after the item, before anything else is submitted. A click counts when the mouse
// goes down, unlike ImGui::Button, which reports it on release.
Response response_of_last_item() {
  return {ImGui::IsItemClicked(ImGuiMouseButton_Left), ImGui::IsItemHovered(), false};
}

}  // namespace

// A null font keeps the one already in use. A wrap position of 0 means the right edge of the
// window's content area.
void text(std::string_view t, ImFont* font, ImU32 colour, bool wrap) {
  if (font) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  if (wrap) ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(t.data(), t.data() + t.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (font) ImGui::PopFont();
}

void one_line_text(std::string_view text, ImFont* font, ImU32 colour, bool truncate) {
  ImGui::PushFont(font);
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  const float avail = ImGui::GetContentRegionAvail().x;
  if (!truncate || size.x <= avail) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    return;
  }
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 max(pos.x + std::max(avail, 0.0f), pos.y + size.y);
  // Only moves the layout on and registers no item, so IsItemHovered() would answer for the item
  // before. That is why the hover test below compares the mouse with the rectangle.
  ImGui::ItemSize(ImVec2(std::max(avail, 0.0f), size.y));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), pos, max, max.x, max.x, text.data(),
                            text.data() + text.size(), &size);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  // The window test keeps the tooltip away while another window covers the text. The font is
  // popped by now, so the tooltip uses the caller's font.
  if (ImGui::IsMouseHoveringRect(pos, max) && ImGui::IsWindowHovered())
    tooltip(text);
}

void tooltip(std::string_view text) {
  ImGui::BeginTooltip();
  // The wrap width follows the font: at size 13, lines break at 455.
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}


// Works on code points so that a multi-byte space at the end is removed whole. Only the end is
// trimmed: " Name : " becomes " Name".
std::string trim_label(std::string_view t) {
  auto cps = fonts::code_points(t);
  while (!cps.empty() && (is_space(cps.back()) || cps.back() == ':')) cps.pop_back();
  std::string out;
  for (unsigned cp : cps) fonts::append_utf8(out, cp);
  return out;
}

void strong_label(std::string_view t) {
  text(trim_label(t), fonts::strong(), ImGui::GetColorU32(ImGuiCol_Text));
}
void muted_label(std::string_view t) {
  text(t, fonts::body(), P().muted.u32());
}
void small_muted_label(std::string_view t) {
  text(t, fonts::small(), P().muted.u32());
}
void section_heading(std::string_view t) {
  text(t, fonts::heading(), ImGui::GetColorU32(ImGuiCol_Text));
  ImGui::Dummy(ImVec2(0, 6));
}

Response button(std::string_view t, std::string_view id, float width) {
  std::string label(t);
  // ImGui hides what follows "##" but includes it in the id, so buttons with the same text can be
  // told apart.
  if (!id.empty()) label += "##" + std::string(id);
  bool clicked = ImGui::Button(label.c_str(), ImVec2(width, 0));
  return {clicked, ImGui::IsItemHovered(), false};
}

Response toggle_button(bool active, std::string_view t) {
  const auto& p = P();
  // At an alpha of 1 the disabled state does not fade the button, and the colours chosen below
  // show as given.
  ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
  // Both branches push four colours and one font, which the shared pops at the end rely on.
  if (active) {
    ImGui::PushStyleColor(ImGuiCol_Button, p.accent.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.accent.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, p.accent.vec4());
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
    ImGui::PushFont(fonts::strong());
  } else {
    ImGui::PushStyleColor(ImGuiCol_Button, p.bg2.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.bg2.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, p.bg2.vec4());
    ImGui::PushStyleColor(ImGuiCol_Text, p.muted.vec4());
    ImGui::PushFont(fonts::body());
  }
  ImGui::BeginDisabled(!active);
  bool clicked = ImGui::Button(std::string(t).c_str());
  ImGui::EndDisabled();
  Response r{clicked && active, ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled), false};
  ImGui::PopFont();
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar();
  return r;
}

Response danger_button(bool enabled, std::string_view t) {
  ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 0.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, P().red.vec4());
  ImGui::BeginDisabled(!enabled);
  bool clicked = ImGui::Button(std::string(t).c_str());
  ImGui::EndDisabled();
  // Hover is reported for a disabled button too, so a caller can still react to the pointer there.
  Response r{clicked && enabled, ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled), false};
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  return r;
}

Response selectable_button(bool selected, std::string_view t) {
  const auto& p = P();
  ImGui::PushFont(fonts::body());
  ImGui::PushStyleColor(ImGuiCol_Button, selected ? p.bg2.vec4() : ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Border, selected ? p.accent.vec4() : ImVec4(0, 0, 0, 0));
  // The border is drawn inside the button's frame and takes no layout space, so selecting a button
  // does not shift its neighbours.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, selected ? 1.0f : 0.0f);
  bool clicked = ImGui::Button(std::string(t).c_str());
  Response r{clicked, ImGui::IsItemHovered(), false};
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  ImGui::PopFont();
  return r;
}

Response badge(std::string_view t, palette::Color colour) {
  ImFont* font = fonts::small();
  ImGui::PushFont(font);
  const ImVec2 ts = ImGui::CalcTextSize(t.data(), t.data() + t.size());
  const ImVec2 pad(6, 1);
  const ImVec2 size(ts.x + pad.x * 2, ts.y + pad.y * 2);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The Dummy reserves the area and is the item the Response describes; the draw list calls after
  // it submit none. A text of 30 by 11 gives a badge of 42 by 13.
  ImGui::Dummy(size);
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), colour.u32(), 4, 0, 1);
  dl->AddText(ImVec2(pos.x + pad.x, pos.y + pad.y), colour.u32(), t.data(), t.data() + t.size());
  ImGui::PopFont();
  return response_of_last_item();
}

Response setting_row(bool& value, std::string_view label, std::string_view description) {
  const auto& p = P();
  Response r;
  // The label separates the switches, which all use the id "switch". Two rows with the same label
  // in one id scope would share their state.
  ImGui::PushID(label.data(), label.data() + label.size());
  const ImVec2 size(32, 18);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("switch", size);
  // Taken now, because the label drawn below becomes the last item.
  const ImGuiID id = ImGui::GetItemID();
  bool flip = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  r.hovered = ImGui::IsItemHovered();
  const bool focused = ImGui::IsItemFocused();
  // Key repeat is off, so holding Space flips the value once.
  if (focused && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false))) flip = true;
  ImGui::SameLine(0, 8);
  ImGui::PushFont(fonts::strong());
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label.data(), label.data() + label.size());
  // The label belongs to the control: pressing it flips the value just as the switch does.
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) flip = true;
  ImGui::PopFont();
  if (flip) {
    value = !value;
    r.changed = r.clicked = true;
  }

  // The knob eases out towards the value over the toolkit's animation time.
  ImGuiStorage* st = ImGui::GetStateStorage();
  const float target = value ? 1.0f : 0.0f;
  float t = st->GetFloat(id, target);
  if (t != target) {
    const float step = ImGui::GetIO().DeltaTime / 0.1f;
    t = target > t ? std::min(target, t + step) : std::max(target, t - step);
    st->SetFloat(id, t);
    ui::request_repaint("switch animation");
  }
  const float eased = 1 - std::pow(1 - (value ? t : 1 - t), 3.0f);
  const float on = value ? eased : 1 - eased;
  if (ImGui::IsRectVisible(pos, ImVec2(pos.x + size.x, pos.y + size.y))) {
    auto* dl = ImGui::GetWindowDrawList();
    const float rr = size.y / 2;
    const ImVec2 max(pos.x + size.x, pos.y + size.y);
    dl->AddRectFilled(pos, max, value ? p.accent.u32() : p.bg2.u32(), std::round(rr));
    dl->AddRect(ImVec2(pos.x + 0.5f, pos.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                p.border.u32(), std::round(rr), 0, 1);
    // Blends between the two end positions: for a switch at x 100 the knob's centre lies at 109
    // when off and at 123 when on.
    const float cx = (1 - on) * (pos.x + rr) + on * (max.x - rr);
    dl->AddCircleFilled(ImVec2(cx, pos.y + rr), rr - 3, p.text.u32(), 24);
    if (focused)
      dl->AddRect(ImVec2(pos.x - 2, pos.y - 2), ImVec2(max.x + 2, max.y + 2), p.accent.u32(),
                  std::round(rr + 2), 0, 1);
  }
  ImGui::PopID();
  if (!description.empty()) muted_label(description);
  ImGui::Dummy(ImVec2(0, 10 - ImGui::GetStyle().ItemSpacing.y));
  return r;
}

void spinner(float size) {
  const auto& p = P();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  // The stroke is 2 wide and reaches 1 beyond the radius, so this keeps the arc inside its square:
  // size 14 gives a radius of 5.5.
  const float r = size * 0.5f - 1.5f;
  const ImVec2 c(pos.x + size * 0.5f, pos.y + size * 0.5f);
  // The angle comes from the clock and not from a frame count, so the speed does not depend on the
  // frame rate. At 6 radians a second one turn takes a little over a second.
  const float start = static_cast<float>(ImGui::GetTime() * 6.0);
  auto* dl = ImGui::GetWindowDrawList();
  dl->PathClear();
  dl->PathArcTo(c, r, start, start + 3.14159f * 1.5f, 24);
  dl->PathStroke(p.muted.u32(), 0, 2.0f);
  capture::state(capture::here, "spinner");
  // Asked for on every draw, so the arc keeps turning for as long as it is shown.
  ui::request_repaint("spinner");
}

void wrapped_hint(std::string_view t) {
  spinner(14);
  ImGui::SameLine(0, 6);
  text(t, fonts::body(), P().muted.u32(), false);
}

// Removes the first match only, so a value listed twice is still present after one call. A value
// added back goes to the end, not to its former place.
void toggle_string(std::vector<std::string>& list, std::string_view value) {
  auto it = std::find(list.begin(), list.end(), value);
  if (it != list.end())
    list.erase(it);
  else
    list.emplace_back(value);
}

std::string ellipsize(std::string_view t, std::size_t max_chars) {
  std::vector<unsigned> out;
  bool pending_space = false;
  for (unsigned cp : fonts::code_points(t)) {
    if (is_space(cp)) {
      // A run of white space is only remembered, and one space is written when the next visible
      // character arrives. Leading and trailing space thus disappears: "  a \n b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(cp);
  }
  if (out.size() > max_chars) {
    // The ellipsis counts towards the limit: "abcdefgh" with a limit of 5 becomes "abcd" plus the
    // ellipsis. The test for 0 keeps the unsigned subtraction from wrapping around.
    out.resize(max_chars > 0 ? max_chars - 1 : 0);
    out.push_back(0x2026);
  }
  std::string s;
  for (unsigned cp : out) fonts::append_utf8(s, cp);
  return s;
}

std::string fit_text(std::string_view t, float width) {
  // Measures in the current font, so the caller must have pushed the font it will draw with.
  if (ImGui::CalcTextSize(t.data(), t.data() + t.size()).x <= width) return std::string(t);
  const char* ellipsis = "\xe2\x80\xa6";
  const float room = width - ImGui::CalcTextSize(ellipsis).x;
  // The starts end on code points; the widest that fits is kept (widths
  // grow with the start, so it is looked for by halves).
  std::vector<std::size_t> ends;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so no cut is allowed before them. For a
  // two-byte character after "a", position 1 is a possible end and position 2 is not.
  for (std::size_t end = 1; end < t.size(); ++end)
    if ((static_cast<unsigned char>(t[end]) & 0xC0) != 0x80) ends.push_back(end);
  const auto fits = std::partition_point(ends.begin(), ends.end(), [&](std::size_t end) {
    return ImGui::CalcTextSize(t.data(), t.data() + end).x <= room;
  });
  // When not even the first character fits, or room is negative, nothing is kept and the ellipsis
  // stands alone.
  const std::size_t keep = fits == ends.begin() ? 0 : *(fits - 1);
  return std::string(t.substr(0, keep)) + ellipsis;
}

// The edges are read once here, so create the row where its first item will start.
WrapRow::WrapRow()
    : start_x_(ImGui::GetCursorPosX()),
      right_(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x) {}

void WrapRow::place(float width) {
  if (!first_) {
    // SameLine() shows where the item would begin, and the line is broken only if it would end
    // past the edge. With the edge at 200, an item 50 wide at x 158 would end at 208 and moves
    // down. The first item never wraps, however wide it is.
    ImGui::SameLine();
    if (ImGui::GetCursorPosX() + width > right_) {
      ImGui::NewLine();
      ImGui::SetCursorPosX(start_x_);
    }
  }
  first_ = false;
}

RightToLeft::RightToLeft(float spacing)
    : right_(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x),
      y_(ImGui::GetCursorPosY()),
      spacing_(spacing) {}

void RightToLeft::place(float width) {
  // The first item placed is the rightmost. From an edge at 300 with a spacing of 8, a width of 50
  // starts at 250, and a following width of 40 starts at 242 - 40 = 202.
  right_ -= width;
  ImGui::SetCursorPos(ImVec2(right_, y_));
  right_ -= spacing_;
}

std::optional<std::size_t> choice_entries(const std::vector<std::string>& labels,
                                          const std::vector<std::string>& values,
                                          std::string_view current,
                                          std::optional<std::string>& slot,
                                          bool keep_current_click) {
  std::optional<std::size_t> clicked;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The index serves as id, so entries with equal labels stay separate.
    ImGui::PushID(static_cast<int>(i));
    const bool is_current = values[i] == current;
    // A list of labels shorter than the values is allowed; the value itself is then shown.
    const std::string& label = i < labels.size() ? labels[i] : values[i];
    if (ImGui::Selectable(label.c_str(), is_current)) {
      clicked = i;
      // Clicking the current entry leaves slot alone unless keep_current_click is set, but the
      // index is returned either way, so the caller can still notice the click.
      if (keep_current_click || !is_current) slot = values[i];
    }
    ImGui::PopID();
  }
  return clicked;
}

}  // namespace quillfen::widgets
