// The terminal view's colours: the fixed 16, the cube, the greys, direct
// colours, inverse, bold brightening and fading.
#include <gtest/gtest.h>

#include "app/terminal/terminal_tab.hpp"
#include "tests/details_headless.hpp"
#include "tests/ui_context.hpp"

namespace quillfen::terminal {
namespace {

using palette::Color;

TEST(TerminalView, IndexedColours) {
  const struct {
    int index;
    Color colour;
  } cases[] = {
      {0, {0, 0, 0}},         {1, {205, 49, 49}}, {7, {229, 229, 229}},   {8, {102, 102, 102}},
      {15, {229, 229, 229}},  {16, {0, 0, 0}},    {17, {0, 0, 95}},       {196, {255, 0, 0}},
      {231, {255, 255, 255}}, {232, {8, 8, 8}},   {255, {238, 238, 238}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(indexed_color(static_cast<std::uint8_t>(c.index)), c.colour) << c.index;
}

TEST(TerminalView, CellPaint) {
  palette::Palette p{};
  p.text = {200, 200, 200};
  p.bg2 = {10, 20, 30};
  auto cell = [](TermColor fg, TermColor bg, bool inverse, bool bold) {
    ScreenCell c;
    c.fg = fg;
    c.bg = bg;
    c.inverse = inverse;
    c.bold = bold;
    return c;
  };
  const TermColor def, red{TermColor::Kind::Indexed, 1}, rgb{TermColor::Kind::Rgb, 0, 1, 2, 3};
  const struct {
    ScreenCell cell;
    bool connected;
    std::optional<Color> fill;
    Color text;
  } cases[] = {
      {cell(def, def, false, false), true, std::nullopt, {200, 200, 200}},
      {cell(rgb, red, false, false), true, Color{205, 49, 49}, {1, 2, 3}},
      // Inverse with the default background: the second background as text.
      {cell(def, def, true, false), true, Color{200, 200, 200}, {10, 20, 30}},
      {cell(red, rgb, true, false), true, Color{205, 49, 49}, {1, 2, 3}},
      // Bold brightens the first eight indexed colours, after inverse too.
      {cell(red, def, false, true), true, std::nullopt, {241, 76, 76}},
      {cell(red, def, true, true), true, Color{205, 49, 49}, {241, 76, 76}},
      {cell(rgb, def, false, true), true, std::nullopt, {1, 2, 3}},
      // Not connected: every text colour faded to 0.55, alpha included.
      {cell(def, def, false, false), false, std::nullopt, {110, 110, 110, 140}},
  };
  for (const auto& c : cases) {
    const CellPaint paint = cell_paint(c.cell, p, c.connected);
    EXPECT_EQ(paint.fill, c.fill);
    EXPECT_EQ(paint.text, c.text);
  }
}

// A connected tab in a headless window, with the shell's far ends held here.
class TerminalViewInput : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.opener = [this](exec::Sender<OpeningResult> tx, OpeningRequest, Repaint) {
      auto [in_tx, in_rx] = exec::make_channel<exec::Bytes>();
      auto [out_tx, out_rx] = exec::make_channel<exec::Bytes>();
      auto [rs_tx, rs_rx] = exec::make_channel<GridSize>();
      auto [er_tx, er_rx] = exec::make_channel<exec::EndReason>();
      input_ = std::move(in_rx);
      output_ = std::move(out_tx);
      tx.send(
          OpenedSession{{"app"},
                        "app",
                        {std::move(out_rx), std::move(in_tx), std::move(rs_tx), std::move(er_rx)}});
    };
    state_.repaint = [] {};
    set_target(state_, "ctx", "ns", "pod", std::nullopt);
    frame();
    frame();
    ASSERT_TRUE(connected(state_));
    ASSERT_TRUE(state_.focused);
    sent();  // nothing typed yet
  }

  void frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse_;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 700));
    ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration);
    terminal_tab_ui(i18n::Language::En, state_);
    ImGui::End();
    ImGui::Render();
    io.MouseWheel = 0;
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    std::fill(std::begin(io.MouseDown), std::end(io.MouseDown), false);
    io.KeyCtrl = io.KeyShift = io.KeyAlt = false;
  }
  // One key press with modifiers, then its release.
  void press(int code, bool ctrl = false, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[code] = true;
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    frame();
    frame();
  }
  void click() {
    ImGui::GetIO().MouseDown[0] = true;
    frame();
    frame();
  }
  std::string sent() {
    std::string all, chunk;
    while (input_.try_receive(chunk) == exec::TryReceive::Value) all += chunk;
    return all;
  }
  void output(std::string bytes) {
    output_.send(std::move(bytes));
    frame();
  }

  quillfen::testing::HeadlessGui gui_{ImVec2(1000, 700)};
  TerminalState state_ = new_terminal_state(false);
  exec::Receiver<exec::Bytes> input_;
  exec::Sender<exec::Bytes> output_;
  ImVec2 mouse_{500, 400};  // inside the terminal area
};

constexpr int kEnter = 257, kUp = 265, kC = 67, kV = 86;

TEST_F(TerminalViewInput, TypingKeysAndPaste) {
  ImGui::GetIO().AddInputCharacter('l');
  ImGui::GetIO().AddInputCharacter('s');
  frame();
  press(kEnter);
  EXPECT_EQ(sent(), "ls\r");
  output("\x1b[?1h");
  press(kUp);
  EXPECT_EQ(sent(), "\x1bOA");
  ImGui::SetClipboardText("a\r\nb\nc");
  press(kV, true);
  EXPECT_EQ(sent(), "a\rb\rc");
  output("\x1b[?2004h");
  ImGui::SetClipboardText("x\x1b[201~y");
  press(kV, true);
  EXPECT_EQ(sent(), "\x1b[200~xy\x1b[201~");
}

TEST_F(TerminalViewInput, CopyKeepsTheViewAndTypingReturnsToTheScreen) {
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + "\r\n";
  output(lines);
  state_.screen.set_view_offset(10);
  state_.selection = expand_selection(state_.screen, {-10, 0}, {-10, 7}, SelectionKind::Char);
  const auto selection = state_.selection;
  press(kC, true, true);  // Ctrl+Shift+C copies
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), selection_text(state_.screen, *selection));
  EXPECT_EQ(state_.selection, selection);
  EXPECT_EQ(state_.screen.view_offset(), 10u);
  press(kC, true);  // Ctrl+C interrupts even with a selection
  EXPECT_EQ(sent(), "\x03");
  EXPECT_FALSE(state_.selection);
  EXPECT_EQ(state_.screen.view_offset(), 0u);
}

TEST_F(TerminalViewInput, WheelScrollsWholeLinesOutsideMouseMode) {
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += std::to_string(i) + "\r\n";
  output(lines);
  ImGui::GetIO().MouseWheel = 1;
  frame();
  EXPECT_EQ(state_.screen.view_offset(), 3u);
  ImGui::GetIO().MouseWheel = -5;
  frame();
  EXPECT_EQ(state_.screen.view_offset(), 0u);  // never below the live screen
  EXPECT_EQ(sent(), "");
}

TEST_F(TerminalViewInput, MouseReportsInMouseMode) {
  output("\x1b[?1000h\x1b[?1006h");
  click();
  const std::string reports = sent();
  EXPECT_TRUE(reports.starts_with("\x1b[<0;")) << reports;
  EXPECT_NE(reports.find('M'), std::string::npos);
  EXPECT_TRUE(reports.ends_with("m")) << reports;  // the release
  EXPECT_FALSE(state_.selection);
  // A press outside the area is not reported.
  mouse_ = ImVec2(500, 5);
  frame();
  sent();
  click();
  EXPECT_EQ(sent(), "");
}

using ContainerEntriesHeadless = details_testing::Headless;

TEST_F(ContainerEntriesHeadless, ClickOnTheCurrentContainerWritesNothing) {
  std::optional<std::string> slot;
  click_at(first_item_y(), [&] { container_entries({"app", "sidecar"}, "app", slot); });
  EXPECT_FALSE(slot);
}

}  // namespace
}  // namespace quillfen::terminal
