// The sizing view and its chart: which pods become points and list rows,
// the chart's ranges, mapping, visibility and labels, the selection rule,
// and real frames of a headless toolkit for clicks, drags and Escape.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/sizing_chart.hpp"
#include "app/diag_views/sizing_view.hpp"
#include "app/ui/input.hpp"
#include "app/ui/memory.hpp"

namespace quillfen::diag_views {
namespace {

using diagnostics::DiagPodRow;
// Stands for a quantity that was present but could not be read. It differs from an absent value: a
// pod with a NaN request is not listed as having none.
constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMiB = 1'048'576.0;

// Context and namespace are fixed, so the name alone tells these pods apart unless a test changes
// them. Memory figures and limits stay unset, and tests add them where they matter.
DiagPodRow pod(std::string name, std::optional<double> cpu_use, std::optional<double> cpu_req,
               std::string phase = "Running") {
  DiagPodRow p;
  p.context = "ctx";
  p.namespace_ = "shop";
  p.name = std::move(name);
  p.phase = std::move(phase);
  p.cpu_used_millicores = cpu_use;
  p.bounds.cpu_request_millicores = cpu_req;
  return p;
}

// The result points into the caller's vector, so that vector must outlive it and must not be
// resized meanwhile. Passing a temporary would compile and leave dangling pointers.
std::vector<const DiagPodRow*> refs(const std::vector<DiagPodRow>& pods) {
  std::vector<const DiagPodRow*> out;
  for (const auto& p : pods) out.push_back(&p);
  return out;
}

TEST(DiagViewsSizing, ChartPointsAndFullRange) {
  std::vector<DiagPodRow> pods{pod("a", 100, 200), pod("zero-use", 0, 200), pod("no-req", 100, std::nullopt),
                               pod("nan", kQuietNaN, 100), pod("b", 1, 1)};
  pods[0].memory_used_bytes = 1;
  pods[0].bounds.memory_request_bytes = 256 * kMiB;
  pods[1].memory_used_bytes = 0;
  pods[1].bounds.memory_request_bytes = 256 * kMiB;
  // A point needs use and request both readable and above zero, since the axes are logarithmic and
  // zero has no place on them. That drops "zero-use", "no-req" and "nan"; the two left keep their
  // input order.
  const auto cpu = sizing_chart_points(refs(pods), false);
  ASSERT_EQ(cpu.size(), 2u);
  EXPECT_EQ(cpu[0].pod->name, "a");
  EXPECT_EQ(cpu[1].pod->name, "b");
  const auto memory = sizing_chart_points(refs(pods), true);
  ASSERT_EQ(memory.size(), 1u) << "1 byte of use makes a point, 0 does not";

  struct Case {
    std::vector<SizingPoint> points;
    double lo_value, hi_value;
  };
  const Case cases[] = {
      {{{nullptr, 0.5, 0.5}}, 1, 10},               // the floor of 1 unit
      {{{nullptr, 100, 400}}, 50, 800},             // half the least, twice the most
      {{{nullptr, 100, 120}}, 50, 500},             // at least a decade
  };
  // One range serves both axes. For 100 and 400, half the least is 50 and twice the most 800. For
  // 100 and 120 the top would be 240, less than ten times 50, so it is raised to 500. The lone 0.5
  // has its lower end lifted from 0.25 to 1, and its top then becomes 10. Windows work in natural
  // logarithms of these values.
  for (const auto& c : cases) {
    const FullRange r = full_range(c.points);
    EXPECT_DOUBLE_EQ(r.lo_value, c.lo_value);
    EXPECT_DOUBLE_EQ(r.hi_value, c.hi_value);
    EXPECT_DOUBLE_EQ(r.lo, std::log(c.lo_value));
  }
}

TEST(DiagViewsSizing, MappingKeepsPointsBelowTheBoundOnTheEdge) {
  const std::vector<SizingPoint> points{
      {nullptr, 1, 1}, {nullptr, 0.5, 5}, {nullptr, 1e-12, 1e-9}, {nullptr, 10, 10}};
  // The least value halved is far below 1, so the floor applies, and twice the most gives 20: the
  // plot covers 1 to 20 on both axes.
  const FullRange r = full_range(points);
  const ImVec2 pmin(100, 50), pmax(500, 350);
  const auto pos = to_log_screen_points(points, pmin, pmax, r.window(), r.lo_value);
  EXPECT_FLOAT_EQ(pos[0].x, 100);
  // Screen y grows downwards, so the lower bound lies at the bottom edge, 350, and not at 50.
  EXPECT_FLOAT_EQ(pos[0].y, 350);
  EXPECT_FLOAT_EQ(pos[1].x, 100) << "half a unit sits on the left edge, not off the plot";
  EXPECT_FLOAT_EQ(pos[2].x, pos[0].x);
  EXPECT_FLOAT_EQ(pos[2].y, pos[0].y);
  // Counts the points with a value under the bound, the second and third. The first sits exactly
  // on it and is not counted.
  EXPECT_EQ(points_below_bound(points, r.lo_value), 2u);
  EXPECT_EQ(visible_point_indices(pmin, pmax, pos, 0, pos.size()).size(), 4u) << "none lost";

  // Zoomed in on the upper half, a point below the window stays outside.
  LogWindow zoom{std::log(3.0), r.hi, std::log(3.0), r.hi};
  const auto zoomed = to_log_screen_points(points, pmin, pmax, zoom, r.lo_value);
  EXPECT_LT(zoomed[0].x, 96);
}

TEST(DiagViewsSizing, VisibilityAndHover) {
  const ImVec2 pmin(100, 100), pmax(200, 200);
  const std::vector<ImVec2> pos{{96, 150}, {95.99f, 150}, {150, 204}, {kQuietNaN, 150}, {150, 150}, {156, 150}};
  // Points up to 4 outside the plot still count as visible, so a dot on the edge is not lost: 96
  // is in and 95.99 is out. The NaN position is left out as well.
  EXPECT_EQ(visible_point_indices(pmin, pmax, pos, 0, pos.size()), (std::vector<std::size_t>{0, 2, 4, 5}));
  EXPECT_EQ(visible_point_indices(pmin, pmax, pos, 4, 99), (std::vector<std::size_t>{4, 5}))
      << "an end past the positions stops at the last one";
  const std::vector<std::size_t> visible{0, 2, 4, 5};
  // The mouse at 153 is 3 away from both 150 and 156. The tie goes to the lower index, which keeps
  // the hovered dot from depending on chance. The reach is 8, with the limit itself included.
  EXPECT_EQ(hovered_point(pos, visible, ImVec2(153, 150)), 4u) << "equal distance: the lower index";
  EXPECT_EQ(hovered_point(pos, visible, ImVec2(158, 150)), 5u);
  EXPECT_EQ(hovered_point(pos, visible, ImVec2(164, 150)), 5u) << "exactly 8 points away";
  EXPECT_FALSE(hovered_point(pos, visible, ImVec2(164.01f, 150)));
}

TEST(DiagViewsSizing, LabelLayoutAndOverlap) {
  // The label starts 13 to the right of its dot and is centred on it vertically: 100 - 10 / 2 =
  // 95. For the dot at 290 it would run from 303 to 353, past the limit of 300, so it is mirrored
  // and ends at 290 - 13 = 277.
  const LabelBox right = sizing_label_layout(ImVec2(100, 100), ImVec2(50, 10), 300);
  EXPECT_FLOAT_EQ(right.min.x, 113);
  EXPECT_FLOAT_EQ(right.min.y, 95);
  const LabelBox left = sizing_label_layout(ImVec2(290, 100), ImVec2(50, 10), 300);
  EXPECT_FLOAT_EQ(left.max.x, 277) << "10 points from the right edge: the label goes left";

  // Labels are placed in order, and an earlier one wins. The fourth box overlaps the second, but
  // the second was itself dropped, so it blocks nothing. In the result, true marks a label that
  // stays.
  const std::vector<LabelBox> boxes{{{0, 0}, {10, 10}},
                                    {{5, 5}, {15, 15}},    // overlaps the first
                                    {{11, 0}, {20, 10}},   // touches the first's grown box
                                    {{12, 12}, {20, 20}},  // clear of every placed box
                                    {{21, 0}, {30, 10}}};  // overlaps the third's grown box
  EXPECT_EQ(drop_overlapping_labels(boxes), (std::vector<bool>{true, false, true, true, true}));

  // The fill behind a label is the panel's own colour, a little see-through,
  // in every theme: in the light one it must not come out grey.
  for (std::uint8_t theme : {0, 1, 2}) {
    const auto& p = palette::palette_for(theme);
    const auto fill = label_background(p);
    // Putting the original alpha back must give the panel colour exactly, so the colour channels
    // are left unscaled and only the alpha is lowered.
    EXPECT_EQ(fill.with_alpha(p.bg1.a), p.bg1) << int(theme);
    // Rounded to the nearest step: an alpha of 255 gives 216.75 and so 217.
    EXPECT_EQ(fill.a, static_cast<std::uint8_t>(std::floor(p.bg1.a * 0.85f + 0.5f))) << int(theme);
  }
}

TEST(DiagViewsSizing, ZoomStoreAndClamp) {
  ui::Memory mem;
  const LogWindow full{0, 5, 0, 5};
  store_chart_zoom(mem, "z", LogWindow{1, 2, 1, 2}, full);
  EXPECT_TRUE(mem.contains("z"));
  // Storing a window equal to the full one removes the entry. A stored zoom thus means that the
  // user is zoomed in, and the full view can follow the data when its range changes.
  store_chart_zoom(mem, "z", full, full);
  EXPECT_FALSE(mem.contains("z")) << "back to the full view: nothing stored";
  FullRange r;
  r.lo = 0;
  r.hi = 5;
  // Each axis is treated on its own. The first is 12 wide, more than the range, and becomes the
  // whole of 0 to 5. The second, 4 to 6, fits and is shifted to 3 to 5, keeping its width so that
  // panning against the edge does not change the zoom.
  EXPECT_EQ(clamp_window(LogWindow{-3, 9, 4, 6}, r), (LogWindow{0, 5, 3, 5}));
  // CPU and memory have ids of their own, since a window over millicores means nothing on a chart
  // of bytes.
  EXPECT_NE(sizing_zoom_id("diag-sizing-zoom", true), sizing_zoom_id("diag-sizing-zoom", false));
}

TEST(DiagViewsSizing, SelectionTwiceOpensAndEscapeClears) {
  ui::Memory mem;
  std::vector<DiagAction> pending;
  const DiagPodRow a = pod("web-1", 1, 1), b = pod("web-2", 1, 1);
  // Escape with nothing selected must be harmless and must not create an entry.
  clear_selection_on_escape(mem, kSizingSelectedId, true);
  EXPECT_FALSE(mem.contains(kSizingSelectedId));
  sizing_selection(mem, pending, a);
  EXPECT_EQ(stored_row_key(mem, kSizingSelectedId), (RowKey{"ctx", "shop", "web-1"}));
  EXPECT_TRUE(pending.empty());
  // The first call selected the pod, so each further call on it queues one Open. Opening does not
  // clear the selection, which is why a third click queues another.
  sizing_selection(mem, pending, a);
  sizing_selection(mem, pending, a);
  ASSERT_EQ(pending.size(), 2u) << "one Open per click on the selected pod";
  EXPECT_EQ(pending[0], (DiagAction{DiagActionKind::Open, DiagObjectKey{"ctx", "Pod", "web-1", "shop"}}));
  EXPECT_EQ(stored_row_key(mem, kSizingSelectedId), sizing_item_key(a)) << "the selection stays";
  // Another pod moves the selection without opening anything; it takes a second click on that pod
  // to open it.
  sizing_selection(mem, pending, b);
  EXPECT_EQ(pending.size(), 2u);
  EXPECT_EQ(stored_row_key(mem, kSizingSelectedId), sizing_item_key(b));
  clear_selection_on_escape(mem, kSizingSelectedId, false);
  EXPECT_TRUE(mem.contains(kSizingSelectedId));
  clear_selection_on_escape(mem, kSizingSelectedId, true);
  EXPECT_FALSE(mem.contains(kSizingSelectedId));
}

TEST(DiagViewsSizing, PodLists) {
  std::vector<DiagPodRow> pods{pod("zero-and-absent", 1, 0), pod("memory-one", 1, 0),
                               pod("done", 1, std::nullopt, "Succeeded"), pod("done-lower", 1, std::nullopt, "succeeded"),
                               pod("unread", 1, kQuietNaN)};
  pods[1].bounds.memory_request_bytes = 1;
  // A request of 0 counts as none, but a single byte of memory request is enough to leave the
  // list. The NaN request is unreadable and not missing, so "unread" is left out too.
  const auto r = pods_without_requests(refs(pods));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]->name, "zero-and-absent");
  EXPECT_EQ(r[1]->name, "done-lower") << "only the exact phase word leaves a pod out";
  // No pod here has a limit, so all are listed except the one in the exact phase "Succeeded".
  const auto l = pods_without_limits(refs(pods));
  EXPECT_EQ(l.size(), 4u);
}

TEST(DiagViewsSizing, Geometry) {
  struct Case {
    bool alone;
    float w, h;
    SizingLayout layout;
    float chart_w, chart_h;
  };
  const Case cases[] = {
      {true, 1100, 600, SizingLayout::Wide, 708, 592},
      {true, 1099.9f, 400, SizingLayout::Narrow, 1099.9f, 280},
      {true, 800, 1000, SizingLayout::Narrow, 800, 620},
      {false, 1000, 900, SizingLayout::Section, 720, 280},
      {false, 200, 900, SizingLayout::Section, 280, 280},
  };
  // 1100 is the first width that counts as wide. In the narrow layout the chart takes the full
  // width and 62 percent of the height, 620 of 1000; for 400 that would be 248, so 280 is used
  // instead. A section keeps the height of 280 whatever the space, and its width does not fall
  // under 280 even when just 200 is available.
  for (const auto& c : cases) {
    const auto g = sizing_geometry(c.alone, c.w, c.h);
    EXPECT_EQ(g.layout, c.layout) << c.w;
    EXPECT_FLOAT_EQ(g.chart_width, c.chart_w) << c.w;
    EXPECT_FLOAT_EQ(g.chart_height, c.chart_h) << c.w;
  }
}

TEST(DiagViewsSizing, UsageNotes) {
  std::vector<DiagPodRow> pods{pod("a", std::nullopt, 1), pod("b", std::nullopt, 1), pod("c", 5, 1),
                               pod("d", std::nullopt, 1), pod("e", std::nullopt, 1)};
  pods[1].context = "denied";
  pods[2].context = "kubelet";
  pods[3].context = "read-but-kubelet";
  pods[4].context = "down";
  // Listed in another order than the pods, since a state belongs to a pod by its context's name
  // and not by position. The first pod's context has no state at all, which is what yields
  // NoSource.
  std::vector<diagnostics::DiagUsageState> states(4);
  states[0].context = "denied";
  states[0].failure = {diagnostics::UsageFailureKind::Access, "forbidden"};
  states[1].context = "kubelet";
  states[1].pod_source = usage::UsageSource::Kubelet;
  states[2].context = "down";
  states[2].failure = {diagnostics::UsageFailureKind::Unreachable, "timed out"};
  states[3].context = "read-but-kubelet";
  states[3].pod_source = usage::UsageSource::Kubelet;
  const auto notes = sizing_usage_notes(refs(pods), states);
  EXPECT_TRUE(notes.kubelet_readings);
  // An access failure leaves its detail empty, while an unreachable source keeps its message.
  // "read-but-kubelet" has no reading either, but its source answered, so it is no gap.
  EXPECT_EQ(notes.gaps, (std::vector<UsageGap>{{"ctx", GapReason::NoSource, ""},
                                                {"denied", GapReason::Access, ""},
                                                {"down", GapReason::Unreachable, "timed out"}}));
  // Memory is enough, though the pod's CPU use is still absent: the gap is per context, and any
  // reading proves that the source works. "denied" and "down" remain.
  pods[0].memory_used_bytes = 10;  // one reading on any pod of the context
  EXPECT_EQ(sizing_usage_notes(refs(pods), states).gaps.size(), 2u);
}

TEST(DiagViewsSizing, UnreadableQuantitiesReadAbsent) {
  EXPECT_EQ(sizing_value_text(kQuietNaN, false), "—");
  EXPECT_EQ(sizing_value_text(kQuietNaN, true), "—");
  EXPECT_EQ(sizing_value_text(std::nullopt, false), "—");
  EXPECT_EQ(sizing_value_text(250, false), "250m");
}

// Real frames: a click on a dot selects its pod, a second click opens it, a
// press that drags and is released on a dot selects nothing, Escape clears.
class SizingFrames : public ::testing::Test {
 protected:
  // The order matters: the context must exist before its IO is touched, and the first frame needs
  // a display size, a positive time step and a built font atlas. Asking for the texture data
  // builds the atlas although nothing is uploaded. Without an ini file name no window settings
  // carry over between runs.
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {1280, 800};
    io.IniFilename = nullptr;
    io.DeltaTime = 1.0f / 60;
    io.KeyMap[ImGuiKey_Escape] = 27;  // as a platform back end maps it
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // This memory is shared by the whole process, so a selection or zoom from an earlier test
    // would otherwise show up here.
    ui::memory().clear();
    pods = {pod("web-1", 50, 400), pod("web-2", 400, 100), pod("tiny", 0.3, 2), pod("bare", 5, std::nullopt)};
    report.pods = pods;
    // The rows point into pods and the points refer to the rows, so pods must be filled first and
    // not resized afterwards. "bare" has no request and gives a row but no point.
    rows = refs(pods);
    points = sizing_chart_points(rows, false);
    in.kind = DiagViewKind::Sizing;
    in.state = &state;
    in.report = &report;
    in.alone = true;
    in.pod_rows = rows;
    state.sizing_mode = app_diagnostics::SizingMode::Now;
  }
  void TearDown() override {
    ImGui::DestroyContext();
    ui::memory().clear();
  }
  // One undecorated window fills the display, so screen positions can be worked out in advance. It
  // must not be movable, or a drag meant for the chart could move the window.
  template <class F>
  void frame(F draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({1280, 800});
    ImGui::Begin("sizing", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    draw();
    ImGui::End();
    ImGui::Render();
  }
  // The chart alone at a known place, with the click rule of the view.
  void chart_frame(ImVec2 mouse, bool down) {
    // Input goes in before the frame starts, because ImGui takes it over in NewFrame; set any
    // later, it would count for the next frame.
    ImGui::GetIO().MousePos = mouse;
    ImGui::GetIO().MouseDown[0] = down;
    frame([&] {
      ImGui::SetCursorScreenPos(kOrigin);
      SizingChartArgs args;
      args.points = points;
      args.format_value = [](double v) { return std::to_string(v); };
      args.width = 600;
      args.height = 400;
      args.zoom_id = "zoom";
      // The chart returns the index of a clicked point, which holds for this same points list. The
      // selection rule then decides between selecting the pod and queueing an Open.
      if (auto c = sizing_chart(args)) sizing_selection(ui::memory(), state.pending_actions, *points[*c].pod);
    });
  }
  ImVec2 dot_of(std::size_t i) const {
    const FullRange r = full_range(points);
    // These insets repeat the chart's own margins around its plot and must change with them, or
    // the clicks would miss the dots. The plot runs from (116, 70) to (624, 406). With the full
    // range of 1 to 800, "web-1" at 50 and 400 lies near (413, 105). The result holds while the
    // chart is not zoomed or panned.
    const ImVec2 pmin(kOrigin.x + 76, kOrigin.y + 30), pmax(kOrigin.x + 600 - 16, kOrigin.y + 400 - 34);
    return to_log_screen_points(points, pmin, pmax, r.window(), r.lo_value)[i];
  }
  void view_frame() {
    frame([&] { sizing_view(in); });
  }

  const ImVec2 kOrigin{40, 40};
  std::vector<DiagPodRow> pods;
  std::vector<const DiagPodRow*> rows;
  std::vector<SizingPoint> points;
  diagnostics::DiagnosticsReport report;
  app_diagnostics::DiagnosticsState state;
  ViewInputs in;
};

TEST_F(SizingFrames, ClickSelectsSecondClickOpensDragDoesNeither) {
  ASSERT_EQ(points.size(), 3u);
  const ImVec2 dot = dot_of(0);
  // The mouse rests on the dot for one frame before the press, as the window has to exist before
  // it can be hovered. The selection is made on release, so each click takes a frame with the
  // button down and one with it up.
  chart_frame(dot, false);
  chart_frame(dot, true);
  chart_frame(dot, false);
  EXPECT_EQ(stored_row_key(ui::memory(), kSizingSelectedId), (RowKey{"ctx", "shop", "web-1"}));
  EXPECT_TRUE(state.pending_actions.empty());
  chart_frame(dot, true);
  chart_frame(dot, false);
  ASSERT_EQ(state.pending_actions.size(), 1u) << "the second click opens the pod";
  EXPECT_EQ(state.pending_actions[0].object.name, "web-1");

  // A press on the other dot that drags away and comes back to be released
  // there is a pan: it neither selects nor opens, and the view moved.
  const ImVec2 other = dot_of(1);
  chart_frame(other, true);
  // The mouse moves about 36 points away and then returns. Judging by the place of release alone
  // would take this for a click, so how far it moved in between has to count.
  chart_frame(ImVec2(other.x + 30, other.y + 20), true);
  chart_frame(other, true);
  chart_frame(other, false);
  EXPECT_EQ(stored_row_key(ui::memory(), kSizingSelectedId), (RowKey{"ctx", "shop", "web-1"}));
  EXPECT_EQ(state.pending_actions.size(), 1u);

  // A click on empty plot space clears the selection.
  const ImVec2 empty(kOrigin.x + 300, kOrigin.y + 40);
  chart_frame(empty, true);
  chart_frame(empty, false);
  EXPECT_FALSE(ui::memory().contains(kSizingSelectedId));
}

TEST_F(SizingFrames, PointsBelowTheBoundAreCountedUnderTheChart) {
  // "tiny" uses 0.3 m: on the lower edge, in view, and its dot hovers.
  const ImVec2 dot = dot_of(2);
  EXPECT_FLOAT_EQ(dot.x, kOrigin.x + 76);
  chart_frame(dot, false);  // the window exists from the second frame on
  chart_frame(dot, false);
  // The hand cursor shows that the dot is hovered. A dot placed at its true value of 0.3 would lie
  // left of the plot and could not be reached.
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
}

TEST_F(SizingFrames, ATerminalHoldingTheKeyboardKeepsItsEscape) {
  ui::memory().insert(kSizingSelectedId, RowKey{"ctx", "shop", "web-2"});
  // The claim is made in a frame before the key goes down, so the view must still honour it in the
  // following frame. It is released before the test ends, because it outlives the frame that made
  // it.
  frame([] { ui::claim_keyboard_for_terminal(); });  // the terminal's frame
  ImGui::GetIO().KeysDown[ImGui::GetKeyIndex(ImGuiKey_Escape)] = true;
  view_frame();
  ImGui::GetIO().KeysDown[ImGui::GetKeyIndex(ImGuiKey_Escape)] = false;
  ui::release_keyboard();
  EXPECT_TRUE(ui::memory().contains(kSizingSelectedId));
}

TEST_F(SizingFrames, EscapeClearsAndEveryLayoutDraws) {
  ui::memory().insert(kSizingSelectedId, RowKey{"ctx", "shop", "web-2"});
  // A frame without the key comes first, to show that drawing the view leaves the selection alone.
  // The loss in the next frame can then be put down to Escape.
  view_frame();
  EXPECT_TRUE(ui::memory().contains(kSizingSelectedId));
  ImGui::GetIO().KeysDown[ImGui::GetKeyIndex(ImGuiKey_Escape)] = true;
  view_frame();
  ImGui::GetIO().KeysDown[ImGui::GetKeyIndex(ImGuiKey_Escape)] = false;
  EXPECT_FALSE(ui::memory().contains(kSizingSelectedId));
  // The key is up again by now, so these four frames draw the view alone and as a section, each
  // for CPU and for memory. They have no checks of their own and pass if nothing crashes or
  // asserts.
  for (bool alone : {true, false})
    for (bool memory : {false, true}) {
      in.alone = alone;
      state.sizing_show_memory = memory;
      view_frame();
    }
  // With no pods the view must still draw, and no hovered list row may remain in the memory, since
  // there is no row left for it to refer to.
  std::vector<const DiagPodRow*> none;
  in.pod_rows = none;
  view_frame();
  EXPECT_FALSE(ui::memory().contains(kSizingListHoverId));
}

}  // namespace
}  // namespace quillfen::diag_views
