// The map toolbar drawn headless: the context drop-down's entries, the
// order of the drawing buttons and the 3D button without its pipelines,
// and the time the shown data was read, as a capture's record holds them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "app/map_panel/map_panel.hpp"
#include "app/map_panel/map_toolbar.hpp"
#include "app/map3d/map3d_renderer.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/textures.hpp"
#include "tests/details_headless.hpp"
#include "tests/graph_map_nodes.hpp"
#include "tests/ui_context.hpp"

using namespace quillfen;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using MapToolbarHeadless = details_testing::Headless;

TEST_F(MapToolbarHeadless, ContextEntryWritesEvenTheCurrentContext) {
  std::optional<std::string> slot;
  click_at(first_item_y(), [&] { graph::context_entries({"a", "b"}, "a", slot); });
  EXPECT_EQ(slot, "a");
}

const ImVec2 kToolbarSize(1400, 200);

class MapToolbar : public ::testing::Test {
 protected:
  MapToolbar() {
    panel_ = graph::graph_panel_new(0, std::nullopt, false);
    graph::GraphUpdate u;
    u.contexts = {"fake"};
    u.context = "fake";
    core_graph::ClusterGraph g;
    g.nodes.push_back(map_test::node("Pod", "web", "shop"));
    u.outcome = graph_model::from_cluster_graph(std::move(g));
    u.received_at = graph::Clock::now();
    u.read_at = std::chrono::system_clock::time_point(std::chrono::seconds(1'766'000'000));
    u.auto_refresh = true;
    panel_->update = std::move(u);
    panel_->shared->busy.store(false);
    // A window's first frame is laid out unseen.
    frame();
    frame();
  }
  ~MapToolbar() override {
    ui::set_gpu_available(true);
    graph::leave_3d(*panel_);
  }
  void frame(ImVec2 mouse = ImVec2(-100, -100), bool down = false) {
    auto& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    quillfen::testing::HeadlessGui::frame(
        kToolbarSize, [&] { graph::graph_tab_ui(*panel_, i18n::Language::En); });
  }
  void click(ImVec2 at) {
    frame(at);
    frame(at, true);
    frame(at, false);
  }
  // The lines one frame drew, as a capture's record holds them.
  std::vector<std::string> drawn(ImVec2 mouse = ImVec2(-100, -100)) {
    ImGui::GetIO().MousePos = mouse;
    quillfen::testing::HeadlessGui::frame(kToolbarSize, [&] {
      capture::begin_frame();
      graph::graph_tab_ui(*panel_, i18n::Language::En);
    });
    std::vector<std::string> out;
    const auto record = nlohmann::json::parse(capture::finish_frame());
    for (const auto& [view, drawn] : record["views"].items())
      for (const auto& line : drawn["lines"]) out.push_back(line.get<std::string>());
    return out;
  }
  std::string all_drawn(ImVec2 mouse = ImVec2(-100, -100)) {
    std::string out;
    for (const auto& line : drawn(mouse)) out += line + "\n";
    return out;
  }
  // Where the button labelled `label` is, found by hovering.
  std::optional<ImVec2> find(const char* label) {
    ImGuiID id = 0;
    quillfen::testing::HeadlessGui::frame(kToolbarSize, [&] { id = ImGui::GetID(label); });
    return quillfen::testing::HeadlessGui::find_hovered(id, ImVec2(kToolbarSize.x, 60), ImVec2(5, 4),
                                                        [&](ImVec2 at) { frame(at); });
  }

  quillfen::testing::HeadlessGui gui_{kToolbarSize};
  std::unique_ptr<graph::GraphPanel> panel_;
};

// 2D, 3D, then Bubbles; with a GPU, 3D takes the view and brings its
// options along in the same frame.
TEST_F(MapToolbar, TheDrawingButtonsCome2d3dBubbles) {
  ui::set_gpu_available(true);
  const std::string row = all_drawn();
  EXPECT_THAT(row, HasSubstr("2D 3D Bubbles Sweep")) << row;
  EXPECT_THAT(row, Not(HasSubstr("City")));
  const auto at = find("3D");
  ASSERT_TRUE(at);
  click(*at);
  EXPECT_TRUE(panel_->show_3d);
  EXPECT_THAT(all_drawn(),
              HasSubstr("2D 3D Bubbles Sweep City Rotate Size Kind CPU Memory Network"));
}

// Without the 3D pipelines (here no GL context to build them on) the 3D
// button is drawn but does nothing, says why when pointed at, and the 3D
// options never appear, whatever was offered before.
TEST_F(MapToolbar, WithoutThe3dPipelinesThe3dButtonIsDisabledAndSaysWhy) {
  ui::set_gpu_available(true);
  const auto at = find("3D");
  ASSERT_TRUE(at);
  EXPECT_FALSE(graph_gpu3d::create_graph3d_pipelines());
  click(*at);
  EXPECT_FALSE(panel_->show_3d);
  frame(*at);
  const std::string hovered = all_drawn(*at);
  EXPECT_THAT(hovered,
              HasSubstr("No GPU adapter is available for the 3D view: the 2D map is shown."));
  EXPECT_THAT(hovered, HasSubstr("2D 3D Bubbles Sweep"));
  // Asked for by a preset all the same: still no options, and 3D is not
  // shown as chosen.
  graph::take_3d(*panel_);
  EXPECT_THAT(all_drawn(), Not(HasSubstr("City")));
}

// The label names the time of day the shown data was read: it stays true
// while a map left alone draws no frame for a minute.
TEST_F(MapToolbar, TheLabelNamesTheTimeOfTheRead) {
  const std::time_t t = std::chrono::system_clock::to_time_t(panel_->update->read_at);
  std::tm local{};
  localtime_r(&t, &local);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  const std::string row = all_drawn();
  EXPECT_THAT(row, HasSubstr(std::string("Read at ") + clock)) << row;
  EXPECT_THAT(row, Not(HasSubstr("s ago")));
  // The tooltip: the same time, and the refresh period.
  EXPECT_EQ(graph::age_tooltip(i18n::Language::En, *panel_->update),
            std::string("Last update: ") + clock + " (auto-refresh every 5 seconds)");
}

}  // namespace
