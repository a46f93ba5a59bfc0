// The state bands: segment colours and hatching, legend words, segment
// extents, select-then-open clicks, presets, the detail line, and whole
// frames drawn headless (row limit, partial errors, hover memory).
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/state_bands.hpp"
#include "app/diag_views/timeline_row.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/memory.hpp"
#include "tests/diag_views_frame.hpp"
#include "tests/scoped_env.hpp"

using namespace quillfen;
using namespace quillfen::diag_views;

namespace {

// Context and namespace are fixed, so rows differ by pod alone and the RowKeys expected further
// down can spell out "kind-demo" and "shop".
BandRow row(std::string pod, std::vector<BandSegment> segments = {}) {
  BandRow r;
  r.context = "kind-demo";
  r.namespace_ = "shop";
  r.pod = std::move(pod);
  r.segments = std::move(segments);
  return r;
}

}  // namespace

TEST(BandPainters, StateColours) {
  quillfen::testing::HeadlessGui gui;
  const palette::Palette& p = palette::current_palette();
  // Matching is by exact case: "Ready" is a plain green fill, while "ready" gets the same hatched
  // background as "Unknown". Pending and Succeeded are faded with scaled(), so they are compared
  // with the scaled colour and not with the theme's own.
  struct Case {
    const char* state;
    palette::Color fill;
    bool hatched;
  } cases[] = {
      {"Ready", p.green, false},
      {"Failed", p.red, false},
      {"Waiting", p.red, false},
      {"NotReady", p.amber, false},
      {"Pending", scaled(p.amber, 0.5f), false},
      {"Succeeded", scaled(p.muted, 0.4f), false},
      {"ready", p.bg2, true},
      {"Unknown", p.bg2, true},
      {"unknown", p.bg2, true},
  };
  for (const auto& c : cases) {
    bool hatched = false;
    EXPECT_EQ(state_fill(c.state, hatched), c.fill) << c.state;
    EXPECT_EQ(hatched, c.hatched) << c.state;
  }
  // Pending halves every channel, alpha included.
  EXPECT_EQ(scaled(palette::Color{200, 101, 0, 255}, 0.5f), (palette::Color{100, 51, 0, 128}));
  // Those channels are premultiplied: drawn, a fainter colour is the colour
  // itself at that much of its opacity, in the light theme as in the others.
  for (std::uint8_t theme : {0, 1, 2}) {
    const palette::Palette& t = palette::palette_for(theme);
    for (const palette::Color c : {t.amber, t.muted, t.bg0, t.red})
      for (float f : {0.22f, 0.45f, 0.5f, 0.65f}) {
        const ImU32 drawn = straight(scaled(c, f));
        // The alpha wanted is 255 * f rounded to nearest: 0.22 gives 56, 0.5 gives 128. The colour
        // channels get a tolerance of 1 / f, since undoing the premultiplication magnifies a
        // rounding step by that much, about 4.5 at 0.22 and 2 at 0.5.
        const ImU32 expected = c.with_alpha(static_cast<std::uint8_t>(std::floor(255 * f + 0.5f))).u32();
        // Within one step of the premultiplied bytes' rounding.
        for (int shift : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT, IM_COL32_A_SHIFT})
          EXPECT_NEAR(static_cast<double>((drawn >> shift) & 0xFF),
                      static_cast<double>((expected >> shift) & 0xFF),
                      shift == IM_COL32_A_SHIFT ? 1.0 : 1.0 / f)
              << int(theme) << " " << f << " channel at " << shift;
      }
  }
  EXPECT_EQ(straight(palette::Color{0, 0, 0, 0}), 0u);
}

TEST(BandPainters, HatchingIsCutAtTheSegment) {
  quillfen::testing::HeadlessGui gui;
  quillfen::testing::HeadlessGui::frame(ImVec2(400, 200), [] {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Commands from this index on were added by the painter: Dear ImGui opens a new one when the
    // clip rectangle changes after something was drawn under the old one.
    const int before = draw->CmdBuffer.Size;
    // Narrower than tall: the lines still start H to the left.
    paint_state_segment(draw, ImVec2(100, 50), ImVec2(104, 62), "unknown");
    // The strokes were drawn under a clip of the segment's own rectangle.
    bool clipped = false;
    for (int i = before; i < draw->CmdBuffer.Size; ++i) {
      const ImVec4 r = draw->CmdBuffer[i].ClipRect;
      clipped = clipped || (r.x == 100 && r.z == 104 && r.y == 50 && r.w == 62);
    }
    EXPECT_TRUE(clipped);
  });
}

TEST(BandLogic, LegendWordsAndExtents) {
  const std::vector<BandRow> rows{row("a", {{"Ready", "", 0, 10}, {"unknown", "", 10, 20}}),
                                  row("b", {{"Failed", "OOMKilled", 0, 5}, {"Ready", "", 5, 20}})};
  const auto words = band_state_words(rows);
  EXPECT_EQ(words, (std::vector<std::string_view>{"Ready", "unknown", "Failed", "Ready"}));
  EXPECT_EQ(legend_words(rows), (std::vector<std::string_view>{"Failed", "Ready", "unknown"}));
  EXPECT_TRUE(legend_words({}).empty());

  // With the band starting at x 100 and 100 wide, the 1000 ms shown map to 0.1 a millisecond: 1250
  // lies 250 ms in and lands at 125. Ends outside the range are cut to 100 or 200, while a segment
  // wholly outside has no extent.
  const TimeRange shown{1000, 2000};
  struct Case {
    BandSegment s;
    std::optional<std::pair<float, float>> want;
  } cases[] = {
      {{"Ready", "", 1250, 1500}, std::pair{125.0f, 150.0f}},
      {{"Ready", "", 1500, 1500}, std::pair{150.0f, 150.4f}},  // zero length: 0.4 % of 100
      {{"Ready", "", 500, 1200}, std::pair{100.0f, 120.0f}},   // straddles the start
      {{"Ready", "", 1900, 9000}, std::pair{190.0f, 200.0f}},
      {{"Ready", "", 100, 999}, std::nullopt},  // ended before the shown start
      {{"Ready", "", 2001, 3000}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = segment_extent(c.s, shown, 100, 100);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.s.start_ms;
    if (got) {
      EXPECT_FLOAT_EQ(got->first, c.want->first);
      EXPECT_FLOAT_EQ(got->second, c.want->second);
    }
  }
}

TEST(BandLogic, SelectThenOpenAndPresetsOnce) {
  const quillfen::testing::CaptureMode capture_mode;  // presets act only in capture mode
  // The selection lives in ui::memory(), beyond this test's own variables; one left over for web-1
  // would turn the first click into an open.
  ui::memory().remove("diag-state-selected");
  const BandRow web = row("web-1");
  std::vector<DiagAction> actions;
  band_row_click(web, actions);
  EXPECT_EQ(band_selection(), (RowKey{"kind-demo", "shop", "web-1"}));
  EXPECT_TRUE(actions.empty());
  // The row is selected by now, so this click and the next push one Open apiece, two in all, and
  // neither clears the selection.
  band_row_click(web, actions);
  band_row_click(web, actions);
  ASSERT_EQ(actions.size(), 2u);
  // The object key runs context, kind, name, namespace, whereas RowKey runs context, namespace,
  // pod.
  EXPECT_EQ(actions[1], (DiagAction{DiagActionKind::Open, {"kind-demo", "Pod", "web-1", "shop"}}));
  EXPECT_EQ(band_selection(), (RowKey{"kind-demo", "shop", "web-1"}));

  // The select preset takes the worst-ranked match, also beyond the 20 drawn.
  std::vector<BandRow> rows;
  // api-gateway comes in at index 25, behind the 20 rows that get drawn, and is the sole pod whose
  // name contains "gateway".
  for (int i = 0; i < 25; ++i) rows.push_back(row("pod-" + std::to_string(i)));
  rows.push_back(row("api-gateway"));
  const std::string id = zoom_id("diag-state-zoom", 3600);
  // Starts without a zoom, so that the check after the presets shows "nope" stored none. The id's
  // 3600 s match the hour from 0 to 3'600'000 ms passed to apply_band_presets.
  store_zoom(id, std::nullopt);
  quillfen::testing::ScopedEnv select_preset("QUILLFEN_DIAG_SELECT", "gateway");
  quillfen::testing::ScopedEnv zoom_preset("QUILLFEN_DIAG_ZOOM", "nope");
  apply_band_presets(rows, id, 0, 3'600'000);
  EXPECT_EQ(band_selection(), (RowKey{"kind-demo", "shop", "api-gateway"}));
  EXPECT_FALSE(stored_zoom(id));
  // Both variables are still set, yet a second call must not select again; otherwise a preset
  // applied on later frames would override what the user picks.
  ui::memory().remove("diag-state-selected");
  apply_band_presets(rows, id, 0, 3'600'000);
  EXPECT_FALSE(band_selection());
}

TEST(BandLogic, DetailLine) {
  // An optional, so that the variable can be given back before the last tzset() makes the C
  // library read it again. Left to the end of the scope, it would go after that call. The checks
  // here are EXPECTs, which let a failing test reach that cleanup.
  std::optional<quillfen::testing::ScopedEnv> zone;
  zone.emplace("TZ", "UTC");
  tzset();
  quillfen::testing::HeadlessGui gui;
  const std::int64_t noon = *diag_text::stamp_ms("2026-12-17T12:00:00Z");
  const BandRow r = row("web-1");
  std::string text = quillfen::testing::logged_frame([&] {
    segment_details(i18n::Language::En, r,
                    BandSegment{"Waiting", "CrashLoopBackOff", noon, noon + 90'000}, 15);
  });
  EXPECT_NE(text.find("web-1"), std::string::npos) << text;
  EXPECT_NE(text.find("blocked"), std::string::npos) << text;
  EXPECT_NE(text.find("CrashLoopBackOff"), std::string::npos) << text;
  EXPECT_NE(text.find("12:00, for "), std::string::npos) << text;
  EXPECT_NE(text.find("give or take 15 s"), std::string::npos) << text;
  // No reason: straight from the state's name to the time.
  text = quillfen::testing::logged_frame([&] {
    // Covers a zero-length segment and a fractional interval: 14.6 is rounded to 15 s for display.
    // Lower-case "ready" reads "not observed", in line with its hatched fill.
    segment_details(i18n::Language::En, r, BandSegment{"ready", "", noon, noon}, 14.6);
  });
  EXPECT_NE(text.find("not observed"), std::string::npos) << text;
  EXPECT_NE(text.find("give or take 15 s"), std::string::npos) << text;
  zone.reset();
  tzset();
}

namespace {

struct BandsFrame : quillfen::testing::DiagViewFrame {
  std::string draw(bool alone = true) { return DiagViewFrame::draw(DiagViewKind::State, alone); }
  // Turns a failed answer into an empty one before handing out a reference. A test that wants the
  // error must therefore draw without calling this again, as it would replace the message.
  PodStateBands& bands() {
    if (!data.history.pod_states) data.history.pod_states = PodStateBands{};
    return *data.history.pod_states;
  }
};

// The one segment spans 11:00 to 12:00, 3600 s, which fills the hour of a report generated at noon
// with window_seconds of 3600.
PodStateRow pod_row(std::string pod, std::string state) {
  return PodStateRow{"kind-demo",
                     "shop",
                     std::move(pod),
                     {PodStateSegment{std::move(state), "", "2026-12-17T11:00:00Z",
                                      "2026-12-17T12:00:00Z", 3600}}};
}

}  // namespace

TEST(BandFrames, ErrorsShowAlsoWithoutRows) {
  BandsFrame f;
  f.data.window_seconds = 3600;
  f.data.report.generated_at = "2026-12-17T12:00:00+00:00";
  f.bands().collecting = true;
  f.bands().sample_interval_ms = 15000;
  f.bands().errors = {"kind-demo: pod states unavailable (timeout)"};
  std::string text = f.draw(false);
  const auto error = text.find("Partial collection: kind-demo: pod states unavailable (timeout)");
  const auto empty = text.find("No pod state recorded for the last 1 h");
  ASSERT_NE(error, std::string::npos) << text;
  ASSERT_NE(empty, std::string::npos) << text;
  EXPECT_LT(error, empty);
  EXPECT_NE(text.find("same window as the timeline above"), std::string::npos);
  f.bands().collecting = false;
  EXPECT_NE(f.draw().find("History collection is off"), std::string::npos);
  // No answer at all: the store's note with its message, nothing else.
  f.data.history.pod_states = std::unexpected(std::string("database is locked"));
  text = f.draw();
  EXPECT_NE(text.find("The local history store did not answer."), std::string::npos) << text;
  EXPECT_NE(text.find("database is locked"), std::string::npos);
  EXPECT_EQ(text.find("hatched"), std::string::npos);
}

TEST(BandFrames, RowLimitAndHoverMemory) {
  struct Case {
    // 20 rows are drawn: 25 leave 5 over, 21 leave 1 with the singular wording, and 20 leave no
    // line.
    int rows;
    const char* more;  // none: no line
  } cases[] = {{25, "5 more pods not shown"}, {21, "1 more pod not shown"}, {20, nullptr}};
  for (const auto& c : cases) {
    BandsFrame f;
    f.data.window_seconds = 3600;
    f.data.report.generated_at = "2026-12-17T12:00:00+00:00";
    f.bands().sample_interval_ms = 15000;
    f.bands().truncated = true;
    for (int i = 0; i < c.rows; ++i)
      f.bands().rows.push_back(pod_row("pod-" + std::to_string(i), "Ready"));
    // A hover key from an earlier frame goes when no row is hovered.
    ui::memory().insert("diag-state-hovered", RowKey{"kind-demo", "shop", "pod-3"});
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    const std::string text = f.draw();
    EXPECT_FALSE(band_hovered());
    EXPECT_NE(text.find("Ready"), std::string::npos) << text;  // the legend
    EXPECT_NE(text.find("Older state was dropped"), std::string::npos);
    if (c.more)
      EXPECT_NE(text.find(c.more), std::string::npos) << c.rows << text;
    else
      EXPECT_EQ(text.find("not shown"), std::string::npos) << text;
  }
}

TEST(BandFrames, PointerOverARowRemembersIt) {
  BandsFrame f;
  f.data.window_seconds = 3600;
  f.data.report.generated_at = "2026-12-17T12:00:00+00:00";
  f.bands().sample_interval_ms = 15000;
  f.bands().rows = {pod_row("web-1", "Failed")};
  // The loop below runs only while nothing is hovered, so a leftover key would end it before the
  // first frame.
  ui::memory().remove("diag-state-hovered");
  // Walk the pointer down the band column until it finds the row.
  for (float y = 0; y < 400 && !band_hovered(); y += 4) {
    // x stays at 500, inside the band column, and y moves 4 a step, so the loop stops on the first
    // hit near the row's top edge.
    ImGui::GetIO().MousePos = ImVec2(500, y);
    f.draw();
  }
  EXPECT_EQ(band_hovered(), (RowKey{"kind-demo", "shop", "web-1"}));
  // Into the band (the row's first points are its inset): the segment's detail.
  ImGui::GetIO().MousePos.y += 6;
  const std::string text = f.draw();
  EXPECT_NE(text.find("failed"), std::string::npos) << text;
  EXPECT_NE(text.find("give or take 15 s"), std::string::npos) << text;
  // Takes the pointer away and draws once more, as the key is dropped while drawing and not when
  // the mouse moves.
  ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  f.draw();
  EXPECT_FALSE(band_hovered());
}
