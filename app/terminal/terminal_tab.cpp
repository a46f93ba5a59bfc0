/*
 * Draws the terminal tab for one frame and applies that frame's input to the TerminalState it is
 * given. terminal_tab_ui ensures a session, draws the header, acts on what was picked there, then
 * shows an end or failure text or calls terminal_area. That function fits an AreaGrid to the free
 * space, resizes the session to it, settles who has the keyboard, and routes the pointer to mouse
 * reports or to local selection and scrolling. The grid is drawn last, so it shows the result of
 * the same frame's input. Selection, scroll offset, focus and held button outlive the frame in
 * TerminalState.
 */
#include "app/terminal/terminal_tab.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/input.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/widgets.hpp"
#include "core/terminal/input_bytes.hpp"

namespace quillfen::terminal {

namespace {

using palette::Color;

constexpr float kPad = 4;
constexpr float kFontSize = 13;

using palette::P;

// Returns an owning string because callers pass c_str() to the toolkit, and a string_view need not
// end in a null byte.
std::string tx(i18n::Language l, std::string_view key) {
  return std::string(i18n::tr(l, key));
}

void label(std::string_view text, float size, bool strong, Color colour) {
  widgets::text(text, fonts::get(strong ? fonts::Face::Bold : fonts::Face::Regular, size),
                colour.u32(), false);
}

// Scales alpha along with the colour channels: at 0.55 an alpha of 255 becomes 140, so faded text
// also lets its background through. The cap at 255 keeps the cast in range for factors above 1.
Color scaled(Color c, float f) {
  auto s = [f](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::min(255.0f, std::round(v * f)));
  };
  return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

// Callers must deal with the Default kind first: here it would fall through to the r, g and b
// fields like a direct colour.
Color color_of(const TermColor& c) {
  if (c.kind == TermColor::Kind::Indexed) return indexed_color(c.index);
  return {c.r, c.g, c.b, 255};
}

// The area's geometry for this frame.
struct AreaGrid {
  ImVec2 min, max, origin;
  float cw = 8, ch = 16;
  int rows = 24, cols = 80;
  // Half-open on the right and bottom: a point exactly on max is outside.
  bool inside(ImVec2 p) const { return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y; }
  // Points outside the grid give the nearest edge cell, which lets a drag that leaves the area
  // keep extending. With origin.x 104 and cw 8, x = 130 gives 26 / 8 = 3.25, so column 3, and x =
  // 90 gives column 0. rows and cols must be at least 1, or the clamp bounds cross.
  std::pair<std::uint16_t, std::uint16_t> cell(ImVec2 p) const {  // row, column
    const int c = std::clamp(static_cast<int>(std::floor((p.x - origin.x) / cw)), 0, cols - 1);
    const int r = std::clamp(static_cast<int>(std::floor((p.y - origin.y) / ch)), 0, rows - 1);
    return {static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(c)};
  }
};

Modifiers modifiers() {
  const ImGuiIO& io = ImGui::GetIO();
  return {io.KeyShift, io.KeyAlt, io.KeyCtrl};
}

// Native key codes of the window (GLFW's).
struct KeyCode {
  int code;
  TermKey key;
};
constexpr KeyCode kKeys[] = {
    {265, TermKey::Up},          {264, TermKey::Down},     {262, TermKey::Right},
    {263, TermKey::Left},        {268, TermKey::Home},     {269, TermKey::End},
    {257, TermKey::Enter},       {335, TermKey::Enter},    {259, TermKey::Backspace},
    {258, TermKey::Tab},         {256, TermKey::Escape},   {260, TermKey::Insert},
    {261, TermKey::Delete},      {266, TermKey::PageUp},   {267, TermKey::PageDown},
    {290, TermKey::F1},          {291, TermKey::F2},       {292, TermKey::F3},
    {293, TermKey::F4},          {294, TermKey::F5},       {295, TermKey::F6},
    {296, TermKey::F7},          {297, TermKey::F8},       {298, TermKey::F9},
    {299, TermKey::F10},         {300, TermKey::F11},      {301, TermKey::F12},
    {32, TermKey::Space},        {92, TermKey::Backslash}, {91, TermKey::OpenBracket},
    {93, TermKey::CloseBracket},
};
// Letter codes are contiguous and equal to ASCII, so kKeyA + i walks A to Z in keyboard_rules.
constexpr int kKeyA = 65, kKeyC = 67, kKeyV = 86;

// Appends one character as UTF-8. 0xE9 takes the two-byte branch and gives C3 A9; 0x20AC takes the
// three-byte one and gives E2 82 AC.
void put_utf8(unsigned c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string copy_text(TerminalState& state) {
  if (state.selection) return selection_text(state.screen, *state.selection);
  return state.screen.plain_text();
}

// Turns the frame's keys into byte chunks, gathered first and sent together at the end. Key chunks
// go before typed text, since the character queue is read after the key tables. Call it only while
// the terminal owns the keyboard, because it empties the toolkit's character queue.
void keyboard_rules(TerminalState& state) {
  ImGuiIO& io = ImGui::GetIO();
  const Modifiers mods = modifiers();
  std::vector<std::string> chunks;
  // The true asks for key repeat, so a held arrow or Backspace keeps sending.
  auto pressed = [](int code) { return ImGui::IsKeyPressed(code, true); };
  if (mods.ctrl && mods.shift && pressed(kKeyC)) {
    ImGui::SetClipboardText(copy_text(state).c_str());  // copies, sends nothing
  } else if (mods.ctrl && !mods.alt && pressed(kKeyV)) {
    // The clipboard can be null when it holds no text. Shift is not tested in this branch, so
    // Ctrl+Shift+V pastes too, while Ctrl+Alt+V goes on to the key tables.
    if (const char* clip = ImGui::GetClipboardText())
      chunks.push_back(paste_bytes(clip, state.screen.bracketed_paste()));
  } else {
    for (const auto& k : kKeys)
      if (pressed(k.code)) {
        // Application cursor mode is read from the screen at each press, because the running
        // program can switch it at any time. An empty result means the key has no bytes here and
        // adds no chunk.
        auto bytes = key_bytes(k.key, 0, mods, state.screen.application_cursor());
        if (!bytes.empty()) chunks.push_back(std::move(bytes));
      }
    for (int i = 0; i < 26; ++i)
      if (pressed(kKeyA + i)) {
        auto bytes = key_bytes(TermKey::Letter, static_cast<char>('A' + i), mods, false);
        if (!bytes.empty()) chunks.push_back(std::move(bytes));
      }
  }
  if (!io.InputQueueCharacters.empty()) {
    std::string text;
    for (ImWchar c : io.InputQueueCharacters) put_utf8(c, text);
    io.InputQueueCharacters.resize(0);  // no other widget types them
    if (!text.empty()) chunks.push_back(std::move(text));
  }
  // A copy leaves chunks empty and returns here, which keeps the selection and the scroll
  // position. Real input goes on to jump back to the live screen and drop the selection.
  if (chunks.empty()) return;
  for (auto& c : chunks) send_input(state, std::move(c));
  state.screen.set_view_offset(0);
  state.selection.reset();
}

// Sends pointer events to the running program. Movement is handled before buttons, so a move and a
// release in one frame go out as a drag followed by the release. state.mouse_button holds a report
// code, not a toolkit button number.
void mouse_reporting_rules(TerminalState& state, const AreaGrid& g, bool hovered) {
  const ImGuiIO& io = ImGui::GetIO();
  const Modifiers mods = modifiers();
  std::vector<std::string> chunks;
  auto report = [&](MouseReportKind kind, std::uint8_t button, ImVec2 p) {
    const auto cell = g.cell(p);
    // Remembered even when mouse_report yields nothing, so the movement test below compares with
    // the last cell handled, not the last one sent.
    state.mouse_cell = cell;
    if (auto bytes = mouse_report(state.screen.mouse_mode(), state.screen.mouse_encoding(), kind,
                                  button, cell.first, cell.second, mods))
      chunks.push_back(std::move(*bytes));
  };
  const ImVec2 p = io.MousePos;
  if (io.MouseDelta.x != 0 || io.MouseDelta.y != 0) {
    // Movement counts once per cell, not per pixel. With no button held it must also be inside the
    // area, but a drag goes on outside it, with its cell clamped to the edge. The test is for an
    // empty optional: the left button's code is 0 and still counts as held.
    const bool ignore = (!state.mouse_button && !g.inside(p)) ||
                        (state.mouse_cell && *state.mouse_cell == g.cell(p));
    if (!ignore)
      report(state.mouse_button ? MouseReportKind::Drag : MouseReportKind::Motion,
             state.mouse_button.value_or(0), p);
  }
  // The toolkit's buttons: 0 left, 1 right, 2 middle; the reports' codes:
  // left 0, middle 1, right 2.
  constexpr std::uint8_t kCode[] = {0, 2, 1};
  for (int b = 0; b < 3; ++b) {
    // A press must start inside the area, while a release is reported wherever the pointer is,
    // provided that button is the one held. The program thus gets the end of a drag that left the
    // area.
    if (ImGui::IsMouseClicked(b) && g.inside(p)) {
      state.mouse_button = kCode[b];
      report(MouseReportKind::Press, kCode[b], p);
    }
    // Only the most recently pressed button is tracked: if a second one is pressed during a hold,
    // the release of the first is not reported.
    if (ImGui::IsMouseReleased(b) && state.mouse_button == kCode[b]) {
      state.mouse_button.reset();
      report(MouseReportKind::Release, kCode[b], p);
    }
  }
  if (hovered && io.MouseWheel != 0) {
    // Without a valid pointer position the wheel is reported at the middle of the area.
    const ImVec2 at =
        ImGui::IsMousePosValid(&p) ? p : ImVec2((g.min.x + g.max.x) / 2, (g.min.y + g.max.y) / 2);
    report(io.MouseWheel > 0 ? MouseReportKind::WheelUp : MouseReportKind::WheelDown, 0, at);
  }
  for (auto& c : chunks) send_input(state, std::move(c));
}

// Turns a visible row into one that stays with the text when the view scrolls: row 0 is the top of
// the live screen and history is negative. Scrolled back by 5, visible row 2 becomes -3. Both
// sides are cast to signed because an unsigned subtraction would wrap. draw_grid applies the same
// shift when it tests the selection.
CellPos absolute(const TerminalState& state, std::pair<std::uint16_t, std::uint16_t> cell) {
  return {
      static_cast<std::int64_t>(cell.first) - static_cast<std::int64_t>(state.screen.view_offset()),
      cell.second};
}

// Reads the toolkit's last item, so it must run after the area's invisible button and before
// another widget is submitted.
void local_selection_rules(TerminalState& state, const AreaGrid& g) {
  const ImGuiIO& io = ImGui::GetIO();
  const bool active = ImGui::IsItemActive();
  if (!ImGui::IsMouseDown(0)) state.dragging = false;
  // 1. A drag of the area starts.
  if (active && !state.dragging && ImGui::IsMouseDragging(0)) {
    state.dragging = true;
    // Anchors at the point of the press, not at the current pointer: the toolkit reports a drag
    // only after some movement, by which time the pointer may be over another cell.
    const CellPos at = absolute(state, g.cell(io.MouseClickedPos[0]));
    state.selection = expand_selection(state.screen, at, at, SelectionKind::Char);
  }
  // 2. Dragging, scrolling a line a frame while the pointer is outside.
  if (state.dragging && ImGui::IsMouseDown(0) && state.selection) {
    const ImVec2 p = io.MousePos;
    const std::size_t offset = state.screen.view_offset();
    if (p.y < g.min.y) {
      state.screen.set_view_offset(offset + 1);
      // A still pointer outside the area produces no events, so the next scroll step needs a frame
      // asked for here.
      ui::request_repaint("terminal selection scroll");
    } else if (p.y >= g.max.y && offset > 0) {
      state.screen.set_view_offset(offset - 1);
      ui::request_repaint("terminal selection scroll");
    }
    // Runs after the scroll step, so absolute() uses the new offset and the selection grows by the
    // line just revealed. The anchor and kind are kept from the start of the drag.
    state.selection = expand_selection(state.screen, state.selection->anchor,
                                       absolute(state, g.cell(p)), state.selection->kind);
  }
  // 3. Clicks: one clears, two select the word, three the line.
  if (ImGui::IsItemClicked(0)) {
    const double now = ImGui::GetTime();
    // A negative last_click_time stands for no earlier click, so the first one starts a new count.
    const bool run =
        state.last_click_time >= 0 && now - state.last_click_time < io.MouseDoubleClickTime;
    // Quick clicks count 1, 2, 3 and then 1 again, so a fourth one clears the selection.
    state.clicks = run ? state.clicks % 3 + 1 : 1;
    state.last_click_time = now;
    const CellPos at = absolute(state, g.cell(io.MouseClickedPos[0]));
    if (state.clicks == 3)
      state.selection = expand_selection(state.screen, at, at, SelectionKind::Line);
    else if (state.clicks == 2)
      state.selection = expand_selection(state.screen, at, at, SelectionKind::Word);
    else
      state.selection.reset();
  }
}

void terminal_context_menu(i18n::Language l, TerminalState& state, bool is_connected) {
  const char* copy_key = state.selection ? "terminalCopySelection" : "terminalCopyScreen";
  if (ImGui::MenuItem(tx(l, copy_key).c_str(), "Ctrl+Shift+C")) {
    ImGui::SetClipboardText(copy_text(state).c_str());
    ImGui::CloseCurrentPopup();
  }
  if (ImGui::MenuItem(tx(l, "terminalPaste").c_str(), "Ctrl+V", false, is_connected)) {
    // Takes the keyboard along with the paste, so that typing can continue in the shell.
    state.focused = true;
    if (const char* clip = ImGui::GetClipboardText())
      send_input(state, paste_bytes(clip, state.screen.bracketed_paste()));
    ImGui::CloseCurrentPopup();
  }
}

// Paints back to front: area background, cell fill, selection, text, then the cursor and the focus
// border. Changes no selection or scroll state, so both must be settled before the call.
void draw_grid(TerminalState& state, const AreaGrid& g, bool is_connected) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const auto& p = P();
  ImFont* font = fonts::get(fonts::Face::Mono, kFontSize);
  dl->PushClipRect(g.min, g.max, true);
  dl->AddRectFilled(g.min, g.max, p.bg2.u32(), 4);
  const Color selection = palette::selection_fill(p);
  const Screen& s = state.screen;
  const auto offset = static_cast<std::int64_t>(s.view_offset());
  // Runs of plain ASCII cells in one colour are drawn as one text: the font
  // is monospace, so they land on the same columns.
  std::string run;
  ImVec2 run_at;
  ImU32 run_colour = 0;
  auto flush = [&] {
    if (!run.empty())
      dl->AddText(font, kFontSize, run_at, run_colour, run.data(), run.data() + run.size());
    run.clear();
  };
  for (int r = 0; r < s.rows(); ++r) {
    const float y = g.origin.y + r * g.ch;
    for (int c = 0; c < s.cols();) {
      auto cell = s.cell(static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(c));
      if (!cell) break;
      // A wide cell covers two columns; its fill, selection and underline span both, and the loop
      // steps over the second.
      const int width = cell->wide ? 2 : 1;
      const ImVec2 a(g.origin.x + c * g.cw, y), b(a.x + width * g.cw, y + g.ch);
      const CellPaint paint = cell_paint(*cell, p, is_connected);
      if (paint.fill) dl->AddRectFilled(a, b, paint.fill->u32());
      if (state.selection && state.selection->contains(r - offset, static_cast<std::uint16_t>(c)))
        dl->AddRectFilled(a, b, selection.u32());
      const std::string_view text = cell->view();
      const bool blank = text.empty() || text == " ";
      const ImU32 colour = paint.text.u32();
      if (!blank) {
        // One byte of UTF-8 is ASCII by definition.
        const bool ascii = text.size() == 1;
        // Blank cells do not flush, but they leave a gap: after "ab" at column 0, a letter in
        // column 3 fails the position test and starts a new run. The float comparison is exact; a
        // rounding difference merely splits a run, and the text still lands in place.
        if (ascii && !run.empty() && colour == run_colour && run_at.x + run.size() * g.cw == a.x &&
            run_at.y == a.y) {
          run += text;
        } else {
          flush();
          if (ascii) {
            run = text;
            run_at = a;
            run_colour = colour;
          } else {
            fonts::want_glyphs(font, text);
            dl->AddText(font, kFontSize, a, colour, text.data(), text.data() + text.size());
          }
        }
      }
      if (cell->underline) dl->AddLine(ImVec2(a.x, b.y - 1), ImVec2(b.x, b.y - 1), colour);
      c += width;
    }
    // Without this the last run of the bottom row would not be drawn, and a run must be out before
    // the cursor is painted over its cell.
    flush();
  }
  // The cursor's row belongs to the live screen, so it is hidden while the view is scrolled back.
  if (is_connected && !s.cursor_hidden() && s.view_offset() == 0) {
    const ImVec2 a(g.origin.x + s.cursor_col() * g.cw, g.origin.y + s.cursor_row() * g.ch);
    const ImVec2 b(a.x + g.cw, a.y + g.ch);
    if (state.focused) {
      dl->AddRectFilled(a, b, scaled(p.text, 0.7f).u32());
      // The block covers the character drawn earlier, so that character is drawn again in the
      // background colour.
      if (auto cell = s.cell(s.cursor_row(), s.cursor_col()); cell && cell->text_len)
        dl->AddText(font, kFontSize, a, p.bg2.u32(), cell->text, cell->text + cell->text_len);
    } else {
      dl->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f), p.muted.u32());
    }
  }
  if (state.focused)
    dl->AddRect(ImVec2(g.min.x + 0.5f, g.min.y + 0.5f), ImVec2(g.max.x - 0.5f, g.max.y - 0.5f),
                p.border.u32(), 4);
  dl->PopClipRect();
}

// Order matters here: size, then focus and keys, then pointer, then drawing. Gestures map through
// the grid built at the top, and draw_grid must come last to show their effect without a frame's
// delay.
void terminal_area(i18n::Language l, TerminalState& state) {
  const ImGuiIO& io = ImGui::GetIO();
  const bool is_connected = connected(state);
  ImFont* font = fonts::get(fonts::Face::Mono, kFontSize);
  AreaGrid g;
  g.cw = font->CalcTextSizeA(kFontSize, 1e9f, 0, "M").x;
  g.ch = kFontSize;  // the font's row height at this size
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  g.min = ImGui::GetCursorScreenPos();
  // The toolkit asserts that an invisible button has a nonzero size, hence the floor of one point
  // in a collapsed panel.
  const ImVec2 size(std::max(1.0f, avail.x), std::max(1.0f, avail.y));
  g.max = ImVec2(g.min.x + size.x, g.min.y + size.y);
  g.origin = ImVec2(g.min.x + kPad, g.min.y + kPad);
  ImGui::InvisibleButton("##terminal-area", size,
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  // Kept in a variable because the popup below submits items of its own before the wheel code
  // needs the answer.
  const bool hovered = ImGui::IsItemHovered();

  // The grid that fits.
  const TermSize fits{
      static_cast<std::uint16_t>(
          std::clamp(static_cast<int>((size.x - 2 * kPad) / g.cw), 20, 1000)),
      static_cast<std::uint16_t>(std::clamp(static_cast<int>((size.y - 2 * kPad) / g.ch), 4, 500))};
  set_size(state, fits);
  // Read back from the screen, not from fits, so pointer mapping and drawing use the size the
  // screen really has.
  g.rows = state.screen.rows();
  g.cols = state.screen.cols();

  // Focus: a click on the area, or a fresh connection; a click elsewhere takes it.
  if (ImGui::IsItemClicked(0) || (state.focus_pending && is_connected)) {
    if (state.focus_pending) ImGui::SetWindowFocus();  // keys come to this window
    state.focused = true;
    state.focus_pending = false;
  } else if ((ImGui::IsMouseClicked(0) || ImGui::IsMouseClicked(1)) && !hovered &&
             !ImGui::IsPopupOpen("terminal-menu")) {
    // Reached by a left or right click off the area. A click on the area's own context menu is
    // exempt, so choosing an entry does not cost the terminal its focus.
    state.focused = false;
  }
  // While it has the keyboard, every key goes to the shell (the copy and
  // paste pair aside): no shortcut, no other view sees one. A window over
  // it (the palette, a dialog) has the keys instead, the Escape that
  // closes it included.
  if (state.focused && is_connected &&
      ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) {
    ui::claim_keyboard_for_terminal();
    keyboard_rules(state);
  } else {
    ui::release_keyboard();
  }

  // Holding Shift suspends reporting, which gives local selection, the context menu and wheel
  // scrolling even while a program has asked for the mouse.
  const bool mouse_mode =
      state.screen.mouse_mode() != MouseMode::None && is_connected && !io.KeyShift;
  if (mouse_mode) {
    mouse_reporting_rules(state, g, hovered);
  } else {
    // Forgets a button held when reporting stopped; otherwise later movement would be reported as
    // its drag.
    state.mouse_button.reset();
    local_selection_rules(state, g);
  }
  if (!mouse_mode && hovered && ImGui::IsMouseReleased(1)) ImGui::OpenPopup("terminal-menu");
  if (ImGui::BeginPopup("terminal-menu")) {
    terminal_context_menu(l, state, is_connected);
    ImGui::EndPopup();
  }
  if (!mouse_mode && hovered && io.MouseWheel != 0) {
    // One notch of the wheel is three lines.
    const long lines = std::lround(io.MouseWheel * 3);
    const long next = static_cast<long>(state.screen.view_offset()) + lines;
    // Negative results stop at 0 before the cast: from offset 2, one notch down gives -1, which
    // would wrap to a huge unsigned offset.
    state.screen.set_view_offset(static_cast<std::size_t>(std::max(0L, next)));
  }
  draw_grid(state, g, is_connected);
}

}  // namespace

void container_entries(const std::vector<std::string>& containers, std::string_view current,
                       std::optional<std::string>& chosen) {
  widgets::choice_entries(containers, containers, current, chosen, false);
}

// Indices 0 to 15 come from the table, 16 to 231 form a 6 x 6 x 6 colour cube, and the rest are
// greys. Index 208 is cube entry 192, with levels 5, 2 and 0, giving (255, 135, 0). The greys run
// from 8 at 232 to 238 at 255, so the cast cannot overflow.
palette::Color indexed_color(std::uint8_t index) {
  static constexpr Color kBase[16] = {
      {0, 0, 0},       {205, 49, 49},   {13, 188, 121}, {229, 229, 16},
      {36, 114, 200},  {188, 63, 188},  {17, 168, 205}, {229, 229, 229},
      {102, 102, 102}, {241, 76, 76},   {35, 209, 139}, {245, 245, 67},
      {59, 142, 234},  {214, 112, 214}, {41, 184, 219}, {229, 229, 229},
  };
  if (index < 16) return kBase[index];
  if (index < 232) {
    const int i = index - 16;
    auto level = [](int v) { return static_cast<std::uint8_t>(v == 0 ? 0 : 55 + 40 * v); };
    return {level(i / 36), level((i / 6) % 6), level(i % 6), 255};
  }
  const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
  return {grey, grey, grey, 255};
}

CellPaint cell_paint(const ScreenCell& cell, const palette::Palette& p, bool is_connected) {
  const Color fg = cell.fg.kind == TermColor::Kind::Default ? p.text : color_of(cell.fg);
  const bool default_bg = cell.bg.kind == TermColor::Kind::Default;
  const Color bg = default_bg ? p.bg2 : color_of(cell.bg);
  CellPaint out;
  if (cell.inverse) {
    out.fill = fg;
    out.text = bg;
  } else {
    // A default background gets no fill, which leaves the area's own background showing.
    if (!default_bg) out.fill = bg;
    out.text = fg;
  }
  // Brightening applies to the first eight indexed colours; direct colours and higher indices keep
  // theirs. Bold index 1 (205, 49, 49) becomes index 9 (241, 76, 76).
  if (cell.bold && cell.fg.kind == TermColor::Kind::Indexed && cell.fg.index < 8)
    out.text = indexed_color(static_cast<std::uint8_t>(8 + cell.fg.index));
  // Fading follows brightening so that both take effect: bold and dim index 1 ends with channels
  // 133, 42, 42. A lost connection fades the text the same way, once, even if the cell is already
  // dim. Fills are not faded.
  if (cell.dim || !is_connected) out.text = scaled(out.text, 0.55f);
  return out;
}

// Draws the header from a const state and reports what the user chose; terminal_tab_ui applies it.
// Without a target there is just the title, and the outcome stays empty.
PanelOutcome terminal_panel_body(i18n::Language l, const TerminalState& state) {
  PanelOutcome out;
  const auto& p = P();
  label(tx(l, "terminal"), 15, true, p.text);
  if (!state.target) return out;
  ImGui::SameLine();
  label(state.target->pod, 13, false, p.text);
  ImGui::SameLine();
  label(state.target->ns, 11, false, p.muted);
  ImGui::SameLine();
  label(state.target->context, 11, false, p.muted);
  if (state.containers.size() >= 2) {
    ImGui::SameLine();
    const std::string current = state.container.value_or("");
    ImGui::SetNextItemWidth(180);
    if (ImGui::BeginCombo("##terminal-container", current.c_str())) {
      container_entries(state.containers, current, out.picked_container);
      ImGui::EndCombo();
    }
  } else if (state.container) {
    ImGui::SameLine();
    label(*state.container, 11, false, p.muted);
  }
  ImGui::SameLine();
  if (std::holds_alternative<Connecting>(state.connection)) {
    label(tx(l, "podToolsConnecting"), 11, false, p.muted);
  } else if (std::holds_alternative<Connected>(state.connection)) {
    label(tx(l, "podToolsConnected"), 11, false, p.green);
  } else if (std::holds_alternative<Ended>(state.connection) ||
             std::holds_alternative<Failed>(state.connection)) {
    if (widgets::button(tx(l, "podToolsReconnect"), "terminal-reconnect").clicked)
      out.reconnect = true;
  } else {
    // Ends the line left open by the SameLine above, since no status is drawn in this case;
    // otherwise the next widget would land on the header row.
    ImGui::NewLine();
  }
  return out;
}

void terminal_tab_ui(i18n::Language l, TerminalState& state) {
  ensure_session(state, std::nullopt);
  const auto& p = P();
  // A capture's shell is opened and given its input, and an ended one's
  // reason is in, before the shot (a shot of the opening itself is taken
  // with QUILLFEN_CAPTURE_HOLD=off).
  const auto* ended = std::get_if<Ended>(&state.connection);
  if (state.capture_pod || state.pending_input || std::holds_alternative<Connecting>(state.connection) ||
      (ended && ended->end_reason))
    capture::hold();
  if (capture::recording()) {
    // Indexed by the variant's index, so the words must follow the order of its alternatives. The
    // assertion below checks their number, not their order.
    static constexpr std::string_view kWords[] = {"idle", "connecting", "connected", "ended",
                                                  "failed"};
    static_assert(std::size(kWords) == std::variant_size_v<TerminalConnection>);
    capture::state("terminal", state.target ? kWords[state.connection.index()] : "empty");
  }
  if (!state.target) {
    ImGui::Dummy(ImVec2(0, 24));
    label(tx(l, "terminal"), 15, true, p.text);
    label(tx(l, "podToolsPickPod"), 13, false, p.muted);
    return;
  }
  const PanelOutcome header = terminal_panel_body(l, state);
  // Stored before start_session, which is given only the state and so can learn of the pick only
  // from there.
  if (header.picked_container) state.container = header.picked_container;
  if (header.picked_container || header.reconnect) start_session(state);

  // Looked up again instead of reusing the pointer from above: start_session may have changed the
  // connection, and a pointer into a variant does not survive a change of alternative.
  if (const auto* e = std::get_if<Ended>(&state.connection)) {
    if (e->reason)
      label(i18n::tr_args(l, "podToolsShellEndedWith", {{"reason", *e->reason}}), 13, false, p.red);
    else
      label(tx(l, "podToolsShellEnded"), 13, false, p.muted);
    return;
  }
  if (const auto* f = std::get_if<Failed>(&state.connection)) {
    ImGui::Dummy(ImVec2(0, 8));
    label(tx(l, "terminalUnavailable"), 13, true, p.red);
    widgets::text(f->error, fonts::get(fonts::Face::Regular, 11), p.muted.u32(), true);
    return;
  }
  terminal_area(l, state);
}

}  // namespace quillfen::terminal
