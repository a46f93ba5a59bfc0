// The 3D map's frame drawn headless: Escape with the pointer over the map
// clears the selection, unless a terminal holds the keyboard.
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>

#include "app/map3d/map3d_view.hpp"
#include "app/ui/input.hpp"
#include "graph_3d_fixture.hpp"
#include "tests/ui_context.hpp"

namespace {

using namespace quillfen::graph_view3d;
using quillfen::graph_layout::Point;
using quillfen::graph_model::GraphViewModel;

constexpr int kEscape = 256;  // the window's native code, as its back end maps it
const ImVec2 kSize(1280, 800);

class Graph3dView : public ::testing::Test {
 protected:
  Graph3dView() {
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = kEscape;
    f_.add("Pod", "a");
    f_.add("Deployment", "web", 3, Point{210, 0});
    f_.layout.model = std::make_shared<const GraphViewModel>(f_.model);
    selected_ = f_.model.nodes[0].id;
    in_.layout = &f_.layout;
    in_.selected_key = &selected_;
    in_.model_ready = true;
  }
  // One frame with the pointer over the map, Escape down or not; `before`
  // runs in the frame before the map is drawn.
  template <class Before>
  void frame(bool escape, Before before) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(300, 700);
    io.KeysDown[kEscape] = escape;
    quillfen::testing::HeadlessGui::frame(kSize, [&] {
      before();
      view3d_ui(state_, in_, ScreenRect{0, 0, kSize.x, kSize.y});
    });
  }
  void frame(bool escape) {
    frame(escape, [] {});
  }

  quillfen::testing::HeadlessGui gui_{kSize};
  graph_3d_fixture::Fixture f_;
  std::optional<std::string> selected_;
  View3dState state_;
  View3dInput in_;
};

TEST_F(Graph3dView, EscapeOverTheMapClearsTheSelection) {
  frame(false);
  frame(false);
  ASSERT_TRUE(selected_);
  frame(true);
  frame(false);
  EXPECT_FALSE(selected_);
}

TEST_F(Graph3dView, ATerminalHoldingTheKeyboardKeepsItsEscape) {
  frame(false);
  frame(false, [] { quillfen::ui::claim_keyboard_for_terminal(); });
  frame(true);
  frame(false);
  quillfen::ui::release_keyboard();
  EXPECT_TRUE(selected_);
}

}  // namespace
