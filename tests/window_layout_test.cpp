// Dock layout model: tab ids, presets, lanes to tree, default dock, layout files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/window/layout.hpp"

namespace fs = std::filesystem;
using namespace quillfen;
using dock_tab::DockTab;
using layout::LayoutPreset;

namespace {

// Maps a letter to a canvas tab by its distance from 'A', so T('A') is canvas 0 and T('C') is
// canvas 2. describe() turns the number back into the letter, so the two must change together. Use
// capitals only: a character below 'A' gives a negative distance that wraps to a huge number.
DockTab T(char c) {
  return DockTab::canvas(static_cast<std::uint64_t>(c - 'A'));
}

// Tabs in letter order, so tabs_of(3) is A, B, C. Zero gives an empty list, which the preset cases
// use for "none".
std::vector<DockTab> tabs_of(int n) {
  std::vector<DockTab> out;
  for (int i = 0; i < n; ++i) out.push_back(T(static_cast<char>('A' + i)));
  return out;
}

// Rounds to two decimals so that float error from multiplied split fractions can't break a string
// comparison. Trailing zeros are not printed: a half is "0.5", a whole "1", and two thirds "0.67".
std::string num(float v) {
  std::ostringstream s;
  float r = std::round(v * 100.0f) / 100.0f;
  s << r;
  return s.str();
}

// Leaves in node order, each as its tabs (shown tab first in brackets) and its
// share of a unit area: "AB@x,y,w,h".
void describe(const dock::Surface& s, int i, float x, float y, float w, float h,
              std::vector<std::string>& out) {
  // The rectangle passed in belongs to this node. Each split cuts it in two and hands the parts
  // down, so a leaf arrives with its final share.
  const dock::Node& n = s.nodes[i];
  if (n.kind == dock::NodeKind::Leaf) {
    std::string tabs;
    // The letter comes from the tab's number alone, not its kind, so these strings are only
    // meaningful for docks built from T().
    for (const auto& t : n.tabs) tabs += static_cast<char>('A' + t.n);
    // The index of the shown tab is written only when it isn't the first: "ABC*1" means that B is
    // shown, plain "ABC" that A is.
    if (n.active != 0) tabs += "*" + std::to_string(n.active);
    out.push_back(tabs + "@" + num(x) + "," + num(y) + "," + num(w) + "," + num(h));
    return;
  }
  // fraction is the first child's share of the node. With 0.66 at the root, the first child gets x
  // 0 and width 0.66, the second x 0.66 and width 0.34. Any node that is neither a leaf nor
  // horizontal is cut top to bottom in the same way.
  if (n.kind == dock::NodeKind::Horizontal) {
    describe(s, n.first, x, y, w * n.fraction, h, out);
    describe(s, n.second, x + w * n.fraction, y, w * (1 - n.fraction), h, out);
  } else {
    describe(s, n.first, x, y, w, h * n.fraction, out);
    describe(s, n.second, x, y + h * n.fraction, w, h * (1 - n.fraction), out);
  }
}

// Joins the leaves of the first surface with spaces, and gives "none" where there is no dock. A
// plain DockState can be passed too, as it converts to the optional.
std::string describe(const std::optional<dock::DockState>& d) {
  if (!d) return "none";
  const auto& s = d->surfaces()[0];
  std::vector<std::string> parts;
  describe(s, s.root, 0, 0, 1, 1, parts);
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// One row of the preset table: the preset, how many tabs from tabs_of() go in, and the describe()
// string that must come out.
struct PresetCase {
  LayoutPreset preset;
  int tabs;
  std::string expected;
};

}  // namespace

TEST(DockTabIds, RoundTripAndEdgeCases) {
  // The last canvas number is the largest that 64 bits hold, so ids must be written and read as
  // unsigned without loss.
  for (const auto& tab : {DockTab::object_list(), DockTab::diagnostics(), DockTab::graph(0),
                          DockTab::graph(3), DockTab::settings(), DockTab::logs(), DockTab::yaml(),
                          DockTab::diag_view(dock_tab::DiagViewKind::Checks),
                          DockTab::pod_tool(dock_tab::PodToolKind::PodStartup), DockTab::canvas(0),
                          DockTab::canvas(18446744073709551615ull)}) {
    auto id = dock_tab::tab_id(tab);
    // An assert rather than an expect, because the next line dereferences the id.
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(dock_tab::parse_tab_id(*id), tab) << *id;
  }
  // Events and AI tabs work one way only: their words are parsed, but no id is given out for them.
  // That is why a saved layout leaves them out.
  EXPECT_EQ(dock_tab::tab_id(DockTab::events()), std::nullopt);
  EXPECT_EQ(dock_tab::tab_id(DockTab::ai()), std::nullopt);
  EXPECT_EQ(dock_tab::parse_tab_id("tab-events"), DockTab::events());
  EXPECT_EQ(dock_tab::parse_tab_id("tab-ai"), DockTab::ai());
  EXPECT_EQ(dock_tab::tab_id(DockTab::graph(2)), "tab-graph-2");
  // A plus sign before the number is accepted, so two different strings can name the same tab.
  EXPECT_EQ(dock_tab::parse_tab_id("tab-graph-+2"), DockTab::graph(2));
  EXPECT_EQ(dock_tab::parse_tab_id("tab-canvas-0"), DockTab::canvas(0));
  EXPECT_NE(DockTab::canvas(0), DockTab::object_list());
  // Graph numbers stop at 3, and 18446744073709551616 is one more than 64 bits hold, so it must be
  // refused rather than wrap to canvas 0. Signs other than plus, inner or trailing spaces,
  // trailing letters, a missing number and other letter case are refused as well.
  for (const char* bad :
       {"tab-graph-4", "tab-graph--1", "tab-graph-2a", "tab-graph-", "TAB-GRAPH", "tab-canvas-",
        "tab-canvas-18446744073709551616", "tab-canvas- 1", "tab-pods ", ""})
    EXPECT_EQ(dock_tab::parse_tab_id(bad), std::nullopt) << bad;
  // Both tabs carry the number 1, so the kind has to be part of the GUI id or the two would
  // collide.
  EXPECT_NE(dock_tab::tab_gui_id(DockTab::graph(1)), dock_tab::tab_gui_id(DockTab::canvas(1)));
}

TEST(LayoutPresets, WordsParseExactly) {
  EXPECT_EQ(layout::parse_layout_preset("2-cols"), LayoutPreset::TwoCols);
  EXPECT_EQ(layout::parse_layout_preset("main-side"), LayoutPreset::MainSide);
  // Any word that isn't an exact match falls back to Single, including a wrong capital ("Tabs")
  // and the beginning of a real word ("grid").
  for (const char* w : {"single", "", "Tabs", "grid", "bogus"})
    EXPECT_EQ(layout::parse_layout_preset(w), LayoutPreset::Single) << w;
  // The selector shows Single as Horizontal, while the other preset tried here stays as it is.
  EXPECT_EQ(layout::selector_preset("single"), LayoutPreset::Horizontal);
  EXPECT_EQ(layout::selector_preset("tabs"), LayoutPreset::Tabs);
  for (auto p : layout::kSelectablePresets)
    EXPECT_EQ(layout::parse_layout_preset(layout::preset_word(p)), p);
}

// Every preset with 0 to 6 tabs: the leaves in node order with their tabs and
// their share of the area.
TEST(LayoutPresets, EachPresetWithZeroToSixTabs) {
  // The expected strings follow from rounding up. TwoCols with 5 tabs puts 3 in the first column
  // and 2 in the second. ThreeCols with 4 takes 2 per column and so fills only two columns.
  // Grid2x2 with 5 takes 2 tabs per leaf, giving AB, CD and E, stacked two leaves to a column.
  // MainSide keeps 0.66 for the first tab and divides the other 0.34 evenly by height.
  const std::vector<PresetCase> cases = {
      {LayoutPreset::Single, 0, "none"},
      {LayoutPreset::Single, 1, "A@0,0,1,1"},
      {LayoutPreset::Single, 3, "ABC@0,0,1,1"},
      {LayoutPreset::Single, 6, "ABCDEF@0,0,1,1"},
      {LayoutPreset::Tabs, 0, "none"},
      {LayoutPreset::Tabs, 1, "A@0,0,1,1"},
      {LayoutPreset::Tabs, 2, "AB@0,0,1,1"},
      {LayoutPreset::Tabs, 6, "ABCDEF@0,0,1,1"},
      {LayoutPreset::Horizontal, 0, "none"},
      {LayoutPreset::Horizontal, 1, "A@0,0,1,1"},
      {LayoutPreset::Horizontal, 2, "A@0,0,0.5,1 B@0.5,0,0.5,1"},
      {LayoutPreset::Horizontal, 3, "A@0,0,0.33,1 B@0.33,0,0.33,1 C@0.67,0,0.33,1"},
      {LayoutPreset::Horizontal, 4, "A@0,0,0.25,1 B@0.25,0,0.25,1 C@0.5,0,0.25,1 D@0.75,0,0.25,1"},
      {LayoutPreset::Horizontal, 5,
       "A@0,0,0.2,1 B@0.2,0,0.2,1 C@0.4,0,0.2,1 D@0.6,0,0.2,1 E@0.8,0,0.2,1"},
      {LayoutPreset::Horizontal, 6,
       "A@0,0,0.17,1 B@0.17,0,0.17,1 C@0.33,0,0.17,1 D@0.5,0,0.17,1 E@0.67,0,0.17,1 "
       "F@0.83,0,0.17,1"},
      {LayoutPreset::Vertical, 0, "none"},
      {LayoutPreset::Vertical, 1, "A@0,0,1,1"},
      {LayoutPreset::Vertical, 2, "A@0,0,1,0.5 B@0,0.5,1,0.5"},
      {LayoutPreset::Vertical, 3, "A@0,0,1,0.33 B@0,0.33,1,0.33 C@0,0.67,1,0.33"},
      {LayoutPreset::Vertical, 6,
       "A@0,0,1,0.17 B@0,0.17,1,0.17 C@0,0.33,1,0.17 D@0,0.5,1,0.17 E@0,0.67,1,0.17 "
       "F@0,0.83,1,0.17"},
      {LayoutPreset::TwoCols, 0, "none"},
      {LayoutPreset::TwoCols, 1, "A@0,0,1,1"},
      {LayoutPreset::TwoCols, 2, "A@0,0,0.5,1 B@0.5,0,0.5,1"},
      {LayoutPreset::TwoCols, 3, "A@0,0,0.5,0.5 B@0,0.5,0.5,0.5 C@0.5,0,0.5,1"},
      {LayoutPreset::TwoCols, 4, "A@0,0,0.5,0.5 B@0,0.5,0.5,0.5 C@0.5,0,0.5,0.5 D@0.5,0.5,0.5,0.5"},
      {LayoutPreset::TwoCols, 5,
       "A@0,0,0.5,0.33 B@0,0.33,0.5,0.33 C@0,0.67,0.5,0.33 D@0.5,0,0.5,0.5 "
       "E@0.5,0.5,0.5,0.5"},
      {LayoutPreset::TwoCols, 6,
       "A@0,0,0.5,0.33 B@0,0.33,0.5,0.33 C@0,0.67,0.5,0.33 D@0.5,0,0.5,0.33 "
       "E@0.5,0.33,0.5,0.33 F@0.5,0.67,0.5,0.33"},
      {LayoutPreset::ThreeCols, 0, "none"},
      {LayoutPreset::ThreeCols, 1, "A@0,0,1,1"},
      {LayoutPreset::ThreeCols, 2, "A@0,0,0.5,1 B@0.5,0,0.5,1"},
      {LayoutPreset::ThreeCols, 3, "A@0,0,0.33,1 B@0.33,0,0.33,1 C@0.67,0,0.33,1"},
      {LayoutPreset::ThreeCols, 4,
       "A@0,0,0.5,0.5 B@0,0.5,0.5,0.5 C@0.5,0,0.5,0.5 D@0.5,0.5,0.5,0.5"},
      {LayoutPreset::ThreeCols, 5,
       "A@0,0,0.33,0.5 B@0,0.5,0.33,0.5 C@0.33,0,0.33,0.5 D@0.33,0.5,0.33,0.5 "
       "E@0.67,0,0.33,1"},
      {LayoutPreset::ThreeCols, 6,
       "A@0,0,0.33,0.5 B@0,0.5,0.33,0.5 C@0.33,0,0.33,0.5 D@0.33,0.5,0.33,0.5 "
       "E@0.67,0,0.33,0.5 F@0.67,0.5,0.33,0.5"},
      {LayoutPreset::TwoRows, 0, "none"},
      {LayoutPreset::TwoRows, 1, "A@0,0,1,1"},
      {LayoutPreset::TwoRows, 2, "A@0,0,1,0.5 B@0,0.5,1,0.5"},
      {LayoutPreset::TwoRows, 3, "A@0,0,0.5,0.5 B@0.5,0,0.5,0.5 C@0,0.5,1,0.5"},
      {LayoutPreset::TwoRows, 4, "A@0,0,0.5,0.5 B@0.5,0,0.5,0.5 C@0,0.5,0.5,0.5 D@0.5,0.5,0.5,0.5"},
      {LayoutPreset::TwoRows, 6,
       "A@0,0,0.33,0.5 B@0.33,0,0.33,0.5 C@0.67,0,0.33,0.5 D@0,0.5,0.33,0.5 "
       "E@0.33,0.5,0.33,0.5 F@0.67,0.5,0.33,0.5"},
      {LayoutPreset::Grid2x2, 0, "none"},
      {LayoutPreset::Grid2x2, 1, "A@0,0,1,1"},
      {LayoutPreset::Grid2x2, 2, "A@0,0,1,0.5 B@0,0.5,1,0.5"},
      {LayoutPreset::Grid2x2, 3, "A@0,0,0.5,0.5 B@0,0.5,0.5,0.5 C@0.5,0,0.5,1"},
      {LayoutPreset::Grid2x2, 4, "A@0,0,0.5,0.5 B@0,0.5,0.5,0.5 C@0.5,0,0.5,0.5 D@0.5,0.5,0.5,0.5"},
      {LayoutPreset::Grid2x2, 5, "AB@0,0,0.5,0.5 CD@0,0.5,0.5,0.5 E@0.5,0,0.5,1"},
      {LayoutPreset::Grid2x2, 6, "AB@0,0,0.5,0.5 CD@0,0.5,0.5,0.5 EF@0.5,0,0.5,1"},
      {LayoutPreset::MainSide, 0, "none"},
      {LayoutPreset::MainSide, 1, "A@0,0,1,1"},
      {LayoutPreset::MainSide, 2, "A@0,0,0.66,1 B@0.66,0,0.34,1"},
      {LayoutPreset::MainSide, 3, "A@0,0,0.66,1 B@0.66,0,0.34,0.5 C@0.66,0.5,0.34,0.5"},
      {LayoutPreset::MainSide, 6,
       "A@0,0,0.66,1 B@0.66,0,0.34,0.2 C@0.66,0.2,0.34,0.2 D@0.66,0.4,0.34,0.2 "
       "E@0.66,0.6,0.34,0.2 F@0.66,0.8,0.34,0.2"},
  };
  for (const auto& c : cases) {
    auto tree = layout::lanes_to_dock_tree(layout::preset_lanes(c.preset, tabs_of(c.tabs)));
    EXPECT_EQ(describe(tree), c.expected)
        << layout::preset_word(c.preset) << " with " << c.tabs << " tabs";
    // Splitting must neither lose nor reorder tabs. With zero tabs there is no tree to look into.
    if (tree) {
      EXPECT_EQ(layout::all_dock_tabs(*tree), tabs_of(c.tabs));
    }
  }
}

TEST(LayoutPresets, EmptyLeavesAndLanesAreDroppedBeforeSplitting) {
  layout::DockLanes lanes;
  // Only A and B are left once the empty parts are gone, so each gets half the width. Counting the
  // empty lanes would have made them narrower, and A would have shared its height with an empty
  // leaf.
  lanes.lanes = {{{}}, {{T('A')}, {}}, {}, {{T('B')}}};
  EXPECT_EQ(describe(layout::lanes_to_dock_tree(lanes)), "A@0,0,0.5,1 B@0.5,0,0.5,1");
  EXPECT_TRUE(layout::chunk_tabs({}, 3).empty());
  // A chunk size of 0 acts like 1: three tabs give three chunks, with no endless loop or division
  // by zero.
  EXPECT_EQ(layout::chunk_tabs(tabs_of(3), 0).size(), 3u);
}

TEST(DockState, OpenTabAddsOnceAndShowsIt) {
  auto d = *layout::lanes_to_dock_tree(layout::preset_lanes(LayoutPreset::Tabs, tabs_of(3)));
  // B is already in the dock, so the tab list stays ABC and only the shown index moves to 1.
  layout::open_tab(d, T('B'));
  EXPECT_EQ(describe(d), "ABC*1@0,0,1,1");
  layout::open_tab(d, DockTab::settings());
  EXPECT_EQ(d.all_tabs().size(), 4u);
  layout::open_tab(d, DockTab::settings());
  EXPECT_EQ(d.all_tabs().size(), 4u);
  // Into the focused leaf, without moving the focus.
  auto h = *layout::lanes_to_dock_tree(layout::preset_lanes(LayoutPreset::Horizontal, tabs_of(2)));
  // The focus is put on B's leaf, so E must land there beside B and become the shown tab.
  h.set_focused_leaf(h.leaves()[1]);
  layout::open_tab(h, T('E'));
  EXPECT_EQ(describe(h), "A@0,0,0.5,1 BE*1@0.5,0,0.5,1");
  EXPECT_EQ(h.focused_leaf(), h.leaves()[1]);
}

TEST(DockState, RemovingAndMovingTabsKeepsTheTreeSound) {
  // Starts as A on the left with B above C on the right.
  auto d = *layout::lanes_to_dock_tree(layout::preset_lanes(LayoutPreset::MainSide, tabs_of(3)));
  // Move C onto A's leaf, then B to the left edge of A's leaf.
  d.move_tab(*d.find_tab(T('C')), d.leaves()[0], std::nullopt);
  // C's old leaf became empty and was removed, so B now has the full height of the side column.
  EXPECT_EQ(describe(d), "AC*1@0,0,0.66,1 B@0.66,0,0.34,1");
  // Taking B away empties the side column and leaves A and C with the whole area. The new split
  // then divides that in half, which is why 0.66 is gone.
  d.move_tab(*d.find_tab(T('B')), d.leaves()[0], dock::Split::Left);
  EXPECT_EQ(describe(d), "B@0,0,0.5,1 AC*1@0.5,0,0.5,1");
  EXPECT_EQ(d.remove_tab(*d.find_tab(T('B'))), T('B'));
  EXPECT_EQ(describe(d), "AC*1@0,0,1,1");
  d.remove_tab(*d.find_tab(T('C')));
  d.remove_tab(*d.find_tab(T('A')));
  EXPECT_FALSE(d.has_tabs());
  // A dock without any tabs must still accept one, in a leaf that fills the area.
  layout::open_tab(d, T('D'));
  EXPECT_EQ(describe(d), "D@0,0,1,1");
  // Splitting a leaf with its only tab is a no-op in effect.
  d.move_tab(*d.find_tab(T('D')), d.leaves()[0], dock::Split::Below);
  EXPECT_EQ(describe(d), "D@0,0,1,1");
}

TEST(InitialDock, FromSettings) {
  std::vector<settings::StartupCanvas> five;
  // Titles run from C0 to C4, so a test can tell which startup canvases were taken.
  for (int i = 0; i < 5; ++i) five.push_back({"C" + std::to_string(i), {"Pod"}});
  auto [d, seeds] = layout::initial_dock("2-cols", five);
  EXPECT_EQ(seeds.size(), 2u);
  // The object list takes the first place and canvas numbers start at 1, so a canvas tab's number
  // is also its index in the seeds.
  EXPECT_EQ(d.all_tabs(), (std::vector<DockTab>{DockTab::object_list(), DockTab::canvas(1)}));
  auto [h, hs] = layout::initial_dock("horizontal", five);
  EXPECT_EQ(hs.size(), 5u);
  EXPECT_EQ(h.leaves().size(), 5u);
  // An unknown word means Single, which has room for one canvas, so only C0 is used.
  auto [s, ss] = layout::initial_dock("unknown", five);
  EXPECT_EQ(ss.size(), 1u);
  EXPECT_EQ(ss[0].title, "C0");
  std::vector<settings::StartupCanvas> blank{{"   ", {}}};
  auto [g, gs] = layout::initial_dock("grid-2x2", blank);
  // The grid has four places, so one configured canvas is filled up to four seeds. A title of
  // spaces alone counts as no title.
  EXPECT_EQ(gs.size(), 4u);
  EXPECT_EQ(gs[0].title, std::nullopt);
  EXPECT_EQ(g.leaves().size(), 4u);
  // The text keeps the title as it was configured, spaces included, although the seed above has
  // none.
  EXPECT_EQ(layout::startup_canvases_text(std::vector<settings::StartupCanvas>(blank)),
            R"([{"title":"   ","selected_object_types":[]}])");
  EXPECT_EQ(layout::startup_canvases_text(std::vector<settings::StartupCanvas>{}), "[]");
}

TEST(SavedDockRepair, CanvasNumbersBeyondTheSeedsAreRenumbered) {
  auto d = dock::DockState::from_tabs({DockTab::object_list(), DockTab::canvas(5),
                                       DockTab::canvas(18446744073709551615ull), DockTab::canvas(1),
                                       DockTab::canvas(5)});
  // With two seeds, canvases 0 and 1 are valid. Canvas 5 becomes 2, the largest number becomes 3,
  // canvas 1 stays, and the second canvas 5 doesn't survive. The result is true because something
  // changed.
  EXPECT_TRUE(layout::repair_saved_dock(d, 2));
  EXPECT_EQ(d.all_tabs(), (std::vector<DockTab>{DockTab::object_list(), DockTab::canvas(2),
                                                DockTab::canvas(3), DockTab::canvas(1)}));
  std::vector<layout::CanvasSeed> seeds(2);
  // Seeds are added until the highest canvas number, 3, has one, which makes four. Repair has to
  // come first: an unrepaired 18446744073709551615 would call for more seeds than can be counted.
  layout::cover_canvas_tabs(seeds, d);
  EXPECT_EQ(seeds.size(), 4u);
  auto fine = dock::DockState::from_tabs({DockTab::object_list(), DockTab::canvas(1)});
  EXPECT_FALSE(layout::repair_saved_dock(fine, 2));
}

// Gives each test an empty folder of its own, named by process and test so that parallel runs
// don't share files, and deletes it afterwards.
class LayoutFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quillfen-layout-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process number may have left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A missing file reads as an empty string, so tests that care about the difference ask
  // fs::exists.
  std::string read(std::string_view name) {
    std::ifstream in(dir_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before the next call reads it.
  void write(std::string_view name, std::string_view text) { std::ofstream(dir_ / name) << text; }
  fs::path dir_;
};

TEST_F(LayoutFiles, SavedAndRestored) {
  auto d = *layout::lanes_to_dock_tree(layout::preset_lanes(LayoutPreset::MainSide, tabs_of(3)));
  d.set_active({0, d.leaves()[0].node, 0});
  layout::LayoutPersistence p;
  // Copied up front, as the saves below work on p; all later times are counted from this fixed
  // start.
  auto t0 = p.last_check;
  layout::save_layout_if_changed(p, d, "[]", dir_, t0 + std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(dir_ / layout::kLayoutFile)) << "checked at most every two seconds";
  // Exactly two seconds is enough. It also shows that the refused call at one second did not
  // restart the wait.
  layout::save_layout_if_changed(p, d, "[]", dir_, t0 + std::chrono::seconds(2));
  const std::string text = read(layout::kLayoutFile);
  EXPECT_EQ(read(layout::kCanvasesFile), "[]");
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.find("null"), std::string::npos) << "never-drawn rectangles are written as 0.0";
  EXPECT_NE(text.find("\"tab-canvas-0\""), std::string::npos);
  // Sorted member names.
  EXPECT_LT(text.find("\"area\""), text.find("\"tree\""));

  // The canvases text must be the one saved with the layout, otherwise the files would be
  // discarded.
  auto back = layout::load_saved_layout("[]", dir_);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(describe(back), describe(d));

  // The same layout again: no second write.
  fs::remove(dir_ / layout::kLayoutFile);
  // Enough time has passed, so only the unchanged layout holds the write back. The comparison is
  // with what p remembers, not with the disk, where the file is now gone.
  layout::save_layout_if_changed(p, d, "[]", dir_, t0 + std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(dir_ / layout::kLayoutFile));
  // A moved tab is written at the next check.
  d.move_tab(*d.find_tab(T('C')), d.leaves()[0], std::nullopt);
  layout::save_layout_if_changed(p, d, "[]", dir_, t0 + std::chrono::seconds(8));
  EXPECT_EQ(describe(layout::load_saved_layout("[]", dir_)), "AC*1@0,0,0.66,1 B@0.66,0,0.34,1");
}

TEST_F(LayoutFiles, TabsWithoutIdsAreLeftOut) {
  layout::LayoutPersistence p;
  auto only_unsaved = dock::DockState::from_tabs({DockTab::events(), DockTab::ai()});
  // A marker text, to show that a dock with nothing to save leaves the earlier file alone instead
  // of emptying it.
  write(layout::kLayoutFile, "previous");
  layout::save_layout_if_changed(p, only_unsaved, "[]", dir_, p.last_check + std::chrono::hours(1));
  EXPECT_EQ(read(layout::kLayoutFile), "previous");
  auto mixed = dock::DockState::from_tabs({DockTab::events(), DockTab::logs(), DockTab::ai()});
  // Shows the logs tab, at index 1. With events left out in front of it, that index would no
  // longer fit the single tab that is saved.
  mixed.set_active({0, 0, 1});
  layout::save_layout_if_changed(p, mixed, "[]", dir_, p.last_check + std::chrono::hours(2));
  auto back = layout::load_saved_layout("[]", dir_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->all_tabs(), std::vector<DockTab>{DockTab::logs()});
}

TEST_F(LayoutFiles, StartupChecks) {
  auto d = dock::DockState::from_tabs({DockTab::logs(), DockTab::yaml()});
  layout::LayoutPersistence p;
  // Writes both files, with ["a"] as the canvases text that later starts are compared with.
  layout::save_layout_if_changed(p, d, "[\"a\"]", dir_, p.last_check + std::chrono::seconds(3));
  // Missing canvases file: the layout is restored.
  fs::remove(dir_ / layout::kCanvasesFile);
  EXPECT_TRUE(layout::load_saved_layout("[\"b\"]", dir_).has_value());
  // Canvases changed between runs: both files go, the settings' dock is used.
  write(layout::kCanvasesFile, "[\"a\"]");
  EXPECT_FALSE(layout::load_saved_layout("[\"b\"]", dir_).has_value());
  EXPECT_FALSE(fs::exists(dir_ / layout::kLayoutFile));
  EXPECT_FALSE(fs::exists(dir_ / layout::kCanvasesFile));
  // Damaged or foreign files are not restored and stay.
  for (const char* bad : {"{not json", "{\"surfaces\":[]}", "[1,2]",
                          R"({"surfaces":[{"tree":{"split":"diagonal"}}]})",
                          R"({"surfaces":[{"tree":{"tabs":["tab-nope"]}}]})"}) {
    // The canvases file was deleted just above, so it is the layout text itself that gets these
    // refused.
    write(layout::kLayoutFile, bad);
    EXPECT_FALSE(layout::load_saved_layout("[]", dir_).has_value()) << bad;
    EXPECT_TRUE(fs::exists(dir_ / layout::kLayoutFile));
  }
  // No folder: nothing read, nothing written.
  EXPECT_FALSE(layout::load_saved_layout("[]", std::nullopt).has_value());
  layout::LayoutPersistence off;
  off.enabled = false;
  fs::remove(dir_ / layout::kLayoutFile);
  // An hour is far past the two seconds, so only the enabled flag can be what stops this write.
  layout::save_layout_if_changed(off, d, "[]", dir_, off.last_check + std::chrono::hours(1));
  EXPECT_FALSE(fs::exists(dir_ / layout::kLayoutFile));
  layout::remove_layout_files(dir_);  // missing files are fine
}
