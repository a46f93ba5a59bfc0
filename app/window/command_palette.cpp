/*
 * The palette runs as an immediate-mode step: a call to command_palette reads the keys, filters
 * the entries, draws the modal and returns at most one chosen entry. Selection, query and the open
 * flag live in CommandPaletteState between frames, and the selection is a position in the filtered
 * list, not in the caller's. Filtering works on lower-cased code points, so accented Latin, Greek
 * and Cyrillic titles match as well. A choice is handed back as a copy and nothing is executed
 * here. The last part builds entries that open dock tabs.
 */
#include "app/window/command_palette.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "app/ui/fonts.hpp"
#include "app/ui/input.hpp"
#include "app/ui/modal.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/text.hpp"

namespace quillfen::window {
namespace {

// Folds one code point by range arithmetic, without locale or tables, and always to exactly one
// code point. Anything outside the listed ranges comes back unchanged.
unsigned lower_cp(unsigned c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0x80) return c;
  // Latin-1 capitals sit 32 below their small letters; 0xd7 is the multiplication sign, which has
  // no case.
  if ((c >= 0xc0 && c <= 0xde && c != 0xd7)) return c + 32;
  if (c >= 0x100 && c <= 0x17f && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x17f) {
    // Latin Extended-A pairs: even upper, odd lower (with a shifted run).
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e)) return (c % 2 == 1) ? c + 1 : c;
    // Even is upper here: 0x100 becomes 0x101, and 0x101 stays. In the shifted runs above odd is
    // upper, so 0x139 becomes 0x13a.
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3a9 && c != 0x3a2) return c + 32;
  if (c >= 0x410 && c <= 0x42f) return c + 32;
  if (c >= 0x400 && c <= 0x40f) return c + 80;
  return c;
}

// The title cut to fit a width, ending in "…".
std::string fit(std::string_view text, float width) {
  // Measured with an explicit end, because a string_view need not be null-terminated.
  if (ImGui::CalcTextSize(text.data(), text.data() + text.size()).x <= width)
    return std::string(text);
  // Cutting whole code points keeps a multi-byte UTF-8 character from being split. Each round
  // drops one more, rebuilds the text with the ellipsis and measures it again.
  auto cps = fonts::code_points(text);
  std::string out;
  while (!cps.empty()) {
    cps.pop_back();
    out.clear();
    for (unsigned cp : cps) fonts::append_utf8(out, cp);
    out += "\xe2\x80\xa6";
    if (ImGui::CalcTextSize(out.c_str()).x <= width) return out;
  }
  // Reached when even the bare ellipsis is too wide, or when there was nothing to cut; the result
  // may then exceed the width.
  return "\xe2\x80\xa6";
}

}  // namespace

std::string lower_text(std::string_view text) {
  std::string out;
  for (unsigned cp : fonts::code_points(text)) fonts::append_utf8(out, lower_cp(cp));
  return out;
}

bool entry_matches(std::string_view query, const PaletteItem& item) {
  const auto needle = fonts::code_points(lower_text(query));
  if (needle.empty()) return true;
  const auto hay = fonts::code_points(lower_text(item.title + " " + item.group));
  std::size_t at = 0;
  // Taking the earliest possible match for each character is enough, since it leaves the longest
  // remainder for the rest. "rl" finds "Reset layout" with r at 0 and l at 6. A space inside the
  // query must be matched too.
  for (unsigned c : needle) {
    while (at < hay.size() && hay[at] != c) ++at;
    if (at == hay.size()) return false;
    ++at;
  }
  return true;
}

bool title_starts_with(std::string_view query, const PaletteItem& item) {
  return lower_text(item.title).starts_with(lower_text(query));
}

std::vector<std::size_t> matching_entries(const std::vector<PaletteItem>& items,
                                          std::string_view query, std::size_t limit) {
  // The titles that start with the query first ("sett" is Settings, not
  // Reset layout, which Enter would carry out), each part in the shell's order.
  std::vector<std::size_t> starts, others;
  // The scan stops only when `starts` alone fills the limit, because a later title that starts
  // with the query still displaces an entry in `others`. An empty query puts every entry in
  // `starts`, so the caller's order is kept.
  for (std::size_t i = 0; i < items.size() && starts.size() < limit; ++i) {
    if (!entry_matches(query, items[i])) continue;
    if (title_starts_with(query, items[i]))
      starts.push_back(i);
    else if (starts.size() + others.size() < limit)
      others.push_back(i);
  }
  // Trims what later prefix matches pushed out: with limit 3, two others and two starts leave one
  // other. The subtraction cannot wrap, as the loop keeps `starts` within the limit.
  others.resize(std::min(others.size(), limit - starts.size()));
  starts.insert(starts.end(), others.begin(), others.end());
  return starts;
}

void open_with_query(CommandPaletteState& state, std::string_view text) {
  state.open = true;
  state.query = std::string(text);
  // Keeping both equal means the next frame sees no edit; the selection is reset here instead.
  state.last_query = state.query;
  state.selected = 0;
}

void toggle_palette(CommandPaletteState& state) {
  if (state.open) {
    state.open = false;
    return;
  }
  open_with_query(state, "");
}

std::optional<PaletteItem> command_palette(CommandPaletteState& state,
                                           const std::vector<PaletteItem>& items,
                                           const PaletteTexts& texts) {
  if (!state.open) return std::nullopt;
  const bool escape = ui::no_modifiers() && ui::consume_key(ImGuiKey_Escape);
  const bool up = ui::no_modifiers() && ui::consume_key(ImGuiKey_UpArrow);
  const bool down = ui::no_modifiers() && ui::consume_key(ImGuiKey_DownArrow);
  const bool enter = ui::no_modifiers() &&
                     (ui::consume_key(ImGuiKey_Enter) || ui::consume_key(ImGuiKey_KeyPadEnter));
  if (escape) {
    state.open = false;
    return std::nullopt;
  }
  // Matches come from the query as it stood before the field is drawn below, so a typed character
  // filters the list from the next frame on.
  const auto matches = matching_entries(items, text::trim(state.query), kPaletteLimit);
  const std::size_t n = matches.size();
  if (state.query != state.last_query) {
    state.last_query = state.query;
    state.selected = 0;
  }
  // The list can shrink between frames even with the same query, so a stale position falls back to
  // the first row.
  if (state.selected >= n) state.selected = 0;
  bool keyboard_scroll = false;
  if (up) {
    // Adding n before subtracting keeps the unsigned value from wrapping: with 5 rows, 0 goes to
    // 4.
    state.selected = n == 0 ? 0 : (state.selected + n - 1) % n;
    keyboard_scroll = true;
  } else if (down) {
    keyboard_scroll = true;
  }
  if (down) state.selected = n == 0 ? 0 : (state.selected + 1) % n;
  // An index into `items`, not a row number. Enter uses the selection after this frame's arrow
  // move, and a click on a row replaces it.
  std::optional<std::size_t> chosen;
  if (enter && state.selected < n) chosen = matches[state.selected];

  const auto& p = palette::current_palette();
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  const float width = std::min(screen.x * 0.9f, 640.0f);
  bool close = false;
  ui::ModalStyle style;
  style.padding = ImVec2(0, 0);
  style.width = width;
  ui::begin_modal("command-palette", style, &close);
  // With no item spacing, heights come only from the rows, texts and explicit gaps, which the list
  // height computed below relies on.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));

  // Query field.
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::SetCursorPosX(14);
  ImGui::PushItemWidth(width - 28);
  ImGui::PushFont(fonts::get(fonts::Face::Regular, 15));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 6));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, p.bg0.vec4());
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, p.bg0.vec4());
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, p.bg0.vec4());
  // A query set from outside (opening, presets) replaces what the field holds.
  static std::string shown_query;
  // Must be computed in the same window and ID scope as the InputText call, or the two IDs would
  // differ.
  const ImGuiID field = ImGui::GetID("##palette-query");
  // While active, InputText edits its own buffer and ignores outside changes to the string.
  // Releasing it makes it load `state.query` again, and the next line gives the focus back.
  if ((state.query != shown_query || ImGui::IsWindowAppearing()) && ImGui::GetActiveID() == field)
    ImGui::ClearActiveID();
  if (ImGui::GetActiveID() != field) ImGui::SetKeyboardFocusHere();
  ImGui::InputTextWithHint("##palette-query", texts.placeholder.c_str(), &state.query);
  shown_query = state.query;
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar();
  ImGui::PopFont();
  ImGui::PopItemWidth();
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::Separator();

  // Results.
  float content = n == 0 ? 24.0f + fonts::body()->FontSize : 6.0f;
  for (std::size_t r = 0; r < n; ++r) {
    // Adds up what the loop below draws, so both must change together. Three rows in two groups
    // with a 12 px small font give 6 + 2 * 20 + 3 * 26 = 124.
    if (r == 0 || items[matches[r]].group != items[matches[r - 1]].group)
      content += 8.0f + fonts::small()->FontSize;
    content += 26.0f;
  }
  const float list_height = std::min(screen.y * 0.46f, content);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 0));
  // A child without a border ignores the window padding unless this flag is set.
  ImGui::BeginChild("palette-results", ImVec2(width, list_height), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding);
  if (n == 0) {
    ImGui::Dummy(ImVec2(0, 12));
    ImGui::SetCursorPosX(24);
    widgets::text(texts.no_result, fonts::body(), p.muted.u32(), false);
    ImGui::Dummy(ImVec2(0, 12));
  }
  const std::string* previous_group = nullptr;
  for (std::size_t r = 0; r < n; ++r) {
    const PaletteItem& item = items[matches[r]];
    // A heading starts each run of equal groups. Since prefix matches come first, one group can
    // appear under two headings.
    if (!previous_group || *previous_group != item.group) {
      ImGui::Dummy(ImVec2(0, 6));
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 10);
      widgets::text(item.group, fonts::small(), p.muted.u32(), false);
      ImGui::Dummy(ImVec2(0, 2));
    }
    previous_group = &item.group;
    // The row.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float row_w = ImGui::GetContentRegionAvail().x;
    // The button label is the same in every row, so the row number keeps the IDs distinct.
    ImGui::PushID(static_cast<int>(r));
    const bool clicked = ImGui::InvisibleButton("row", ImVec2(row_w, 26));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    // In a frame with an arrow key the hovered row does not take the selection.
    if (hovered && !keyboard_scroll) state.selected = r;
    if (keyboard_scroll && r == state.selected) ImGui::SetScrollHereY(0.5f);
    if (clicked) chosen = matches[r];
    auto* dl = ImGui::GetWindowDrawList();
    const float cy = pos.y + 13;
    if (r == state.selected)
      dl->AddRectFilled(pos, ImVec2(pos.x + row_w, pos.y + 26), p.bg2.u32(), 4);
    if (item.current) {
      const ImVec2 pts[3] = {ImVec2(pos.x + 6, cy), ImVec2(pos.x + 9, cy + 3.5f),
                             ImVec2(pos.x + 15, cy - 4)};
      dl->AddPolyline(pts, 3, p.accent.u32(), 0, 1.8f);
    }
    float reserve = 0;
    if (item.hint) {
      ImFont* hf = fonts::get(fonts::Face::Regular, 12);
      const ImVec2 hs = hf->CalcTextSizeA(hf->FontSize, FLT_MAX, 0, item.hint->c_str());
      dl->AddText(hf, hf->FontSize, ImVec2(pos.x + row_w - 10 - hs.x, cy - hs.y * 0.5f),
                  p.muted.u32(), item.hint->c_str());
      reserve = hs.x + 16;
    }
    ImGui::PushFont(fonts::body());
    // Leaves 24 px on the left for the check mark, 10 px on the right and the hint with a 16 px
    // gap. A 628 px row with a 40 px hint leaves 628 - 34 - 56 = 538 for the title.
    const std::string title = fit(item.title, std::max(row_w - 24 - 10 - reserve, 20.0f));
    const ImVec2 ts = ImGui::CalcTextSize(title.c_str());
    dl->AddText(ImVec2(pos.x + 24, cy - ts.y * 0.5f), p.text.u32(), title.c_str());
    ImGui::PopFont();
  }
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::Separator();

  // Footer.
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::SetCursorPosX(12);
  widgets::text(texts.footer, fonts::small(), p.muted.u32(), false);
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::PopStyleVar();
  ui::end_modal();

  if (close) state.open = false;
  if (!chosen) return std::nullopt;
  PaletteItem out = items[*chosen];
  // `keep_open` only skips this closing; a close reported by the modal in the same frame still
  // holds.
  if (!out.keep_open) state.open = false;
  return out;
}

}  // namespace quillfen::window

namespace quillfen::palette {

void panel_entries(const std::vector<std::pair<std::string, dock_tab::TabKind>>& panels,
                   std::span<const dock_tab::DiagViewKind> diag_views,
                   std::span<const dock_tab::PodToolKind> pod_tools, const std::string& group,
                   i18n::Language language, std::vector<window::PaletteItem>& out) {
  auto add = [&](std::string id, const dock_tab::DockTab& tab) {
    // A panel kind with a title of its own elsewhere (a canvas, a numbered
    // map) is listed by its kind's title here.
    std::string_view key = dock_tab::tab_title_key(tab);
    if (key.empty()) key = "panelObjectList";
    // No hint, not current and not kept open, so choosing such an entry closes the palette.
    out.push_back({std::move(id), group, std::string(i18n::tr(language, key)), std::nullopt, false, false});
  };
  for (const auto& [id, kind] : panels) add(id, dock_tab::DockTab{kind, 0});
  for (auto k : diag_views) {
    const auto tab = dock_tab::DockTab::diag_view(k);
    add(dock_tab::tab_id(tab).value_or(""), tab);
  }
  for (auto k : pod_tools) {
    const auto tab = dock_tab::DockTab::pod_tool(k);
    add(dock_tab::tab_id(tab).value_or(""), tab);
  }
}

}  // namespace quillfen::palette
