// The 2D map's painter driven frame by frame in a toolkit context without a
// window: fitting and refitting, wheel zoom about the pointer, keys, clicks
// on nodes, bundles and empty canvas, double clicks, the showcase.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/map/map_canvas.hpp"
#include "tests/graph_view_fixture.hpp"
#include "tests/ui_context.hpp"

using namespace quillfen;
using namespace quillfen::graph_canvas;
using graph_view_fixture::all_visible;
using graph_view_fixture::GraphMaker;

namespace {

// These are the character codes of 'F', '=' and '-', used as indexes into the toolkit's KeysDown
// array.
constexpr int kKeyF = 70, kKeyEqual = 61, kKeyMinus = 45;

// Each test builds a graph, hands it to use(), then alternates between changing mouse_, rect_ or
// input_ and calling frame(). state_ lives across frames, so each assertion sees the sum of all
// frames painted so far in that test.
class GraphCanvas : public ::testing::Test {
 protected:
  // Must run before the first frame that is to draw a graph, since input_.layout is set nowhere
  // else. The model, the layout and the selection are members because input_ keeps pointers to
  // them.
  void use(GraphMaker& g, bool placement = false) {
    handles_ = g.make();
    auto visible = all_visible(*handles_.model);
    layout_ = graph_layout::assemble_layout(
        graph_layout::compute_layout(*handles_.model, visible, placement), handles_.model, false);
    input_.layout = &layout_;
    input_.selected_key = &selected_;
    input_.model_ready = true;
    input_.shown_count = handles_.model->size();
    input_.open_node = [this](NodeIndex i) { opened_.push_back(i); };
  }
  // Paints one frame with the input a test has put into ImGuiIO beforehand. The position is
  // written again each time from mouse_, so tests move the pointer through that member and not
  // through io.MousePos.
  void frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse_;
    // The window is larger than the default 900 by 600 canvas, which leaves room for a pointer
    // inside the window yet outside the canvas.
    quillfen::testing::HeadlessGui::frame(ImVec2(1000, 700), [&] {
      if (paint_) paint_graph(state_, input_, rect_);
    });
    // Wheel, keys and buttons last for one frame only. Without this a single wheel step would zoom
    // again on each later frame, and a button would never be seen going up.
    io.MouseWheel = 0;
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    std::fill(std::begin(io.MouseDown), std::end(io.MouseDown), false);
  }
  // The first frame sees the button down and clears it, the second sees it released. Two calls in
  // a row with the pointer at rest make a double click.
  void click(int button = 0) {
    ImGui::GetIO().MouseDown[button] = true;
    frame();
    frame();
  }
  void key(int code) {
    ImGui::GetIO().KeysDown[code] = true;
    frame();
    frame();
  }
  Point rect_centre() const {
    return {(rect_.min_x + rect_.max_x) / 2, (rect_.min_y + rect_.max_y) / 2};
  }
  // The result holds for the current view only, so call it after the frame that fits the graph. An
  // unknown id throws from at(), and the node must have a position, as the optional is
  // dereferenced unchecked.
  ImVec2 screen_of(const std::string& id) const {
    const Point p = to_screen(state_.view, rect_centre(),
                              *layout_.positions[handles_.model->index_by_id.at(id)]);
    return {p.x, p.y};
  }
  View fit() const { return fit_view(layout_.extent, rect_); }

  // Declared first, so the toolkit context is built before the other members and destroyed after
  // them.
  quillfen::testing::HeadlessGui gui_{ImVec2(1000, 700)};
  graph_model::ModelHandles handles_;
  graph_layout::GraphLayout layout_;
  CanvasState state_;
  CanvasInput input_;
  std::optional<std::string> selected_;
  std::vector<NodeIndex> opened_;
  Rect rect_{0, 0, 900, 600};
  // Off the canvas, so nothing is hovered until a test moves the pointer.
  ImVec2 mouse_{-100, -100};
  bool paint_ = true;
};

// The order of the add calls fixes the node indexes: shop 0, web 1, web-1 2, web-2 3. Tests below
// rely on web-1 being 2.
GraphMaker small_shop() {
  GraphMaker g;
  const auto ns = g.add("Namespace", "shop");
  const auto svc = g.add("Service", "web", "shop");
  const auto pod = g.add("Pod", "web-1", "shop", "Failed");
  g.add("Pod", "web-2", "shop");
  g.link(ns, svc, "contains");
  g.link(svc, pod, "routes");
  return g;
}

TEST_F(GraphCanvas, WithoutALayoutNothingHappens) {
  input_.selected_key = &selected_;
  paint_ = false;
  frame();
  // The vertices of a frame without the painter are the baseline; painting without a layout must
  // add none to it.
  const int host_only = ImGui::GetDrawData()->TotalVtxCount;
  paint_ = true;
  mouse_ = {300, 300};
  frame();
  EXPECT_TRUE(state_.fit_pending);
  EXPECT_FALSE(state_.hover);
  EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, host_only);
}

TEST_F(GraphCanvas, FitsFirstThenRefitsOnResizeUntilTheUserMoves) {
  auto g = small_shop();
  use(g);
  frame();
  EXPECT_FALSE(state_.fit_pending);
  EXPECT_EQ(state_.view, fit());
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);

  rect_ = {0, 0, 600, 400};
  frame();
  EXPECT_EQ(state_.view, fit());

  mouse_ = {300, 200};
  frame();
  ImGui::GetIO().MouseWheel = 1;
  frame();
  EXPECT_TRUE(state_.user_moved);
  const View moved = state_.view;
  rect_ = {0, 0, 700, 500};
  frame();
  EXPECT_EQ(state_.view, moved);

  key(kKeyF);  // F fits again and lets resizes refit
  EXPECT_EQ(state_.view, fit());
  EXPECT_FALSE(state_.user_moved);
}

TEST_F(GraphCanvas, WheelZoomsAboutThePointerWithinLimits) {
  auto g = small_shop();
  use(g);
  frame();
  mouse_ = screen_of("ctx/Pod/shop/web-1");
  frame();
  // The toolkit holds the pointer at whole points.
  const Point pointer{ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y};
  // The layout point under the pointer before the zoom. It must still be there afterwards, within
  // a small rounding tolerance.
  const Point under = to_world(state_.view, rect_centre(), pointer);
  ImGui::GetIO().MouseWheel = 2;
  frame();
  EXPECT_GT(state_.view.zoom, fit().zoom);
  const Point still = to_world(state_.view, rect_centre(), pointer);
  EXPECT_NEAR(still.x, under.x, 1e-2);
  EXPECT_NEAR(still.y, under.y, 1e-2);
  for (int i = 0; i < 100; ++i) {
    ImGui::GetIO().MouseWheel = 5;
    frame();
  }
  EXPECT_EQ(state_.view.zoom, kMaxZoom);
  for (int i = 0; i < 200; ++i) {
    ImGui::GetIO().MouseWheel = -5;
    frame();
  }
  EXPECT_EQ(state_.view.zoom, kMinZoom);
}

TEST_F(GraphCanvas, PlusAndMinusTogetherZoomInOnlyAndOnlyOverTheCanvas) {
  auto g = small_shop();
  use(g);
  frame();
  mouse_ = {450, 300};
  frame();
  const float z = state_.view.zoom;
  ImGui::GetIO().KeysDown[kKeyEqual] = true;
  ImGui::GetIO().KeysDown[kKeyMinus] = true;
  frame();
  frame();
  // One step of 1.25, although both keys were down and two frames ran: minus is ignored beside
  // plus, and the second frame has the keys up.
  EXPECT_FLOAT_EQ(state_.view.zoom, clamp_zoom(z * 1.25f));
  EXPECT_TRUE(state_.user_moved);
  mouse_ = {950, 650};  // outside the canvas
  frame();
  const float z2 = state_.view.zoom;
  key(kKeyMinus);
  EXPECT_EQ(state_.view.zoom, z2);
}

TEST_F(GraphCanvas, ClicksSelectClearAndDoubleClickOpensOnce) {
  auto g = small_shop();
  use(g);
  frame();
  mouse_ = screen_of("ctx/Pod/shop/web-1");
  frame();
  EXPECT_EQ(state_.hover, handles_.model->index_by_id.at("ctx/Pod/shop/web-1"));
  click();
  EXPECT_EQ(selected_, "ctx/Pod/shop/web-1");
  EXPECT_TRUE(opened_.empty());
  click();  // the second click of a double click
  EXPECT_EQ(opened_, std::vector<NodeIndex>{2});
  EXPECT_EQ(selected_, "ctx/Pod/shop/web-1");

  mouse_ = {20, 580};  // empty canvas
  frame();
  EXPECT_FALSE(state_.hover);
  click();
  EXPECT_FALSE(selected_);

  // While the graph is still being read a click selects nothing.
  input_.model_ready = false;
  mouse_ = screen_of("ctx/Pod/shop/web-2");
  frame();
  click();
  EXPECT_FALSE(selected_);
}

TEST_F(GraphCanvas, ClickOnABundleZoomsOntoIt) {
  GraphMaker g;
  const auto rs = g.add("ReplicaSet", "rs", "ns");
  // With the ReplicaSet this shows 131 nodes. bundle_mode holds for 121 nodes at zoom 0.37 but not
  // for 120, so 131 at the 0.05 set below is drawn as bundles.
  for (int i = 0; i < 130; ++i) {
    const auto p = g.add("Pod", "p" + std::to_string(i), "ns");
    g.link(rs, p, "owns");
  }
  use(g);
  frame();
  ASSERT_EQ(layout_.bundles.size(), 1u);
  // Panning to the bundle's centre puts it in the middle of the canvas, (450, 300) for the default
  // rectangle.
  state_.view = {layout_.bundles[0].centre, 0.05f};
  state_.user_moved = true;
  mouse_ = {450, 300};  // the bundle's centre
  frame();
  click();
  EXPECT_GE(state_.view.zoom, 0.6f);
  EXPECT_TRUE(state_.user_moved);
  EXPECT_FALSE(selected_);
}

TEST_F(GraphCanvas, SweepMovesTheViewAndAClickStopsIt) {
  auto g = small_shop();
  // A second namespace gives the tour a second column to visit.
  g.add("Pod", "other", "elsewhere");
  use(g);
  frame();
  // Starting the sweep now keeps the elapsed time near zero, where the blend is still 0, so the
  // view is exactly the fit of the first stop.
  state_.sweep_started = ImGui::GetTime();
  frame();
  EXPECT_TRUE(state_.user_moved);
  const auto tour = sweep_boxes(layout_.columns);
  ASSERT_EQ(tour.size(), 2u);
  EXPECT_EQ(state_.view, fit_view(layout_.columns[tour[0]].rect, rect_));
  mouse_ = {20, 580};
  frame();
  click();
  EXPECT_FALSE(state_.sweep_started);
}

TEST_F(GraphCanvas, ShowcaseTakesNoClicksOrKeys) {
  auto g = small_shop();
  use(g);
  input_.showcase = true;
  frame();
  mouse_ = screen_of("ctx/Pod/shop/web-1");
  frame();
  click();
  click();
  EXPECT_FALSE(selected_);
  EXPECT_TRUE(opened_.empty());
  const View v = state_.view;
  key(kKeyEqual);
  EXPECT_EQ(state_.view, v);
}

TEST_F(GraphCanvas, CaptureZoomWaitsForThePendingSelection) {
  auto g = small_shop();
  use(g);
  // The request is a factor on the fitted zoom, not an absolute one: 2.0 ends at twice fit().zoom,
  // clamped.
  state_.zoom_request = 2.0f;
  input_.pending_select = true;
  frame();
  EXPECT_TRUE(state_.zoom_request);
  input_.pending_select = false;
  selected_ = "ctx/Pod/shop/web-1";
  frame();
  EXPECT_FALSE(state_.zoom_request);
  EXPECT_EQ(state_.view.pan, *layout_.positions[2]);
  EXPECT_FLOAT_EQ(state_.view.zoom, clamp_zoom(2.0f * fit().zoom));
  EXPECT_TRUE(state_.user_moved);
}

}  // namespace

namespace {
// What a sample of an edge kind puts into a draw list: its vertices and colours.
std::vector<std::pair<ImVec2, ImU32>> sample_of(graph_model::EdgeKind kind) {
  // A draw list of its own, outside any window, so that it holds the sample's vertices and nothing
  // else.
  ImDrawList list(ImGui::GetDrawListSharedData());
  // The reset gives the list its first draw command, and the clip rectangle must be pushed before
  // anything is added.
  list._ResetForNewFrame();
  list.PushClipRectFullScreen();
  paint_edge_sample(&list, ImVec2(10, 10), ImVec2(36, 10), palette::current_palette(), kind);
  std::vector<std::pair<ImVec2, ImU32>> out;
  // Copied out because the list's buffer dies with it on return.
  for (const auto& v : list.VtxBuffer) out.emplace_back(v.pos, v.col);
  return out;
}
bool same(const std::vector<std::pair<ImVec2, ImU32>>& a,
          const std::vector<std::pair<ImVec2, ImU32>>& b) {
  // Comparing sizes first also keeps the index within b in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].first.x != b[i].first.x || a[i].first.y != b[i].first.y ||
        a[i].second != b[i].second)
      return false;
  return true;
}
}  // namespace

// The legend's four edge kinds are told apart as the map tells them apart:
// each sample is one straight line in its kind's stroke (a dashed mount),
// without a head, and no two look alike.
TEST_F(GraphCanvas, LegendSamplesDrawEachEdgeKindAsTheMapDoesAndApart) {
  using graph_model::EdgeKind;
  const EdgeKind kinds[] = {EdgeKind::Routes, EdgeKind::Owns, EdgeKind::Schedules,
                            EdgeKind::Mounts};
  // Starting j at i + 1 compares the six distinct pairs once and no kind with itself.
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = i + 1; j < 4; ++j)
      EXPECT_FALSE(same(sample_of(kinds[i]), sample_of(kinds[j]))) << i << " " << j;
  // A dashed line is several pieces; a solid one is one line, its head left
  // out, as wide as the schedules' line that never had one.
  EXPECT_GT(sample_of(EdgeKind::Mounts).size(), sample_of(EdgeKind::Owns).size());
  // Equal vertex counts show that no arrowhead was added, as one would bring vertices of its own.
  EXPECT_EQ(sample_of(EdgeKind::Owns).size(), sample_of(EdgeKind::Schedules).size());
  EXPECT_EQ(sample_of(EdgeKind::Routes).size(), sample_of(EdgeKind::Schedules).size());
  const auto& pal = palette::current_palette();
  const auto routes = sample_of(EdgeKind::Routes);
  // Must stop the test here, since front() on an empty vector is undefined.
  ASSERT_FALSE(routes.empty());
  EXPECT_EQ(routes.front().second,
            edge_stroke(pal, EdgeKind::Routes, EdgeEmphasis::Normal).colour.u32());
}
