// The saturation view's colour steps, series header texts, axis, screen
// positions, line gaps and nearest point; and frames of the problem list and
// the saturation view drawn headless over a small cluster.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/problem_filters.hpp"
#include "app/diag_views/problem_list.hpp"
#include "app/diag_views/saturation_rows.hpp"
#include "tests/details_headless.hpp"
#include "tests/settings_env.hpp"

namespace quillfen::diag_views {
namespace {

using diag_logic::NodeSaturation;
using diag_logic::SaturationSeries;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(DiagViewsSaturation, UsageLevelsFollowTheLargerPercent) {
  struct Case {
    double percent;
    UsageLevel level;
  };
  const Case cases[] = {{89.9, UsageLevel::Muted}, {89.6, UsageLevel::Muted}, {90, UsageLevel::Amber},
                        {91, UsageLevel::Amber},   {100, UsageLevel::Amber},  {100.1, UsageLevel::Red},
                        {kNaN, UsageLevel::Muted}, {-3, UsageLevel::Muted}};
  for (const auto& c : cases) EXPECT_EQ(usage_level(c.percent), c.level) << c.percent;
  // A pair at 89 % and 91 % is drawn by the larger one.
  EXPECT_EQ(usage_level(std::max(89.0, 91.0)), UsageLevel::Amber);
}

TEST(DiagViewsSaturation, SeriesHeaderPeakText) {
  SaturationSeries s;
  s.peak_text = "3.6 / 4.0 vCPU";
  s.peak_percent = 89.6;
  // Written with no decimals, while the colour stays muted.
  EXPECT_EQ(saturation_peak_text(s, i18n::Language::En), "peak 3.6 / 4.0 vCPU (90%)");
  s.peak_percent = 120.4;
  EXPECT_EQ(saturation_peak_text(s, i18n::Language::En), "peak 3.6 / 4.0 vCPU (120%)");
  s.peak_percent = kNaN;
  EXPECT_EQ(saturation_peak_text(s, i18n::Language::En), "peak 3.6 / 4.0 vCPU (NaN%)");
}

TEST(DiagViewsSaturation, AxisTopAndGrid) {
  struct Case {
    double peak, top, step;
  };
  const Case cases[] = {{10, 150, 50},  {120, 150, 50},  {150, 150, 50}, {151, 200, 50},
                        {kNaN, 150, 50}, {kInf, 150, 50}, {std::numeric_limits<double>::lowest(), 150, 50},
                        // A reading far past allocatable keeps the grid to 20 lines.
                        {1e6, 1e6, 50000}};
  for (const auto& c : cases) {
    const double top = saturation_axis_max(c.peak);
    EXPECT_DOUBLE_EQ(top, c.top) << c.peak;
    EXPECT_DOUBLE_EQ(saturation_grid_step(top), c.step) << c.peak;
    EXPECT_LE(top / saturation_grid_step(top), 20.0);
  }
}

TEST(DiagViewsSaturation, ScreenPointsHeldInsideThePlot) {
  const std::vector<std::pair<std::int64_t, double>> points{
      {1000, 0}, {1500, 75}, {2000, 150}, {500, -10}, {3000, 400}, {1250, kNaN}};
  const auto pos = saturation_screen_points(points, {10, 20}, {110, 120}, 1000, 2000, 150);
  ASSERT_EQ(pos.size(), points.size());
  const std::vector<ImVec2> want{{10, 120}, {60, 70}, {110, 20}, {10, 120}, {110, 20}, {35, 120}};
  for (std::size_t i = 0; i < pos.size(); ++i) {
    EXPECT_FLOAT_EQ(pos[i].x, want[i].x) << i;
    EXPECT_FLOAT_EQ(pos[i].y, want[i].y) << i;
  }
  // A window shorter than 2 ms counts as 1 ms.
  const auto tight = saturation_screen_points(points, {0, 0}, {100, 100}, 1000, 1001, 150);
  EXPECT_FLOAT_EQ(tight[0].x, 0);
  EXPECT_FLOAT_EQ(tight[1].x, 100);
}

TEST(DiagViewsSaturation, GapThresholdBreaksLinesPastThreeMedianGaps) {
  using Points = std::vector<std::pair<std::int64_t, double>>;
  EXPECT_EQ(saturation_gap_ms(Points{}), 90'000);
  EXPECT_EQ(saturation_gap_ms(Points{{5, 1}}), 90'000);  // a single point: 3 x 30 s
  EXPECT_EQ(saturation_gap_ms(Points{{0, 1}, {0, 2}}), 90'000);
  // Gaps 10, 10, 100 s: the median is 10 s, so the 100 s gap breaks.
  EXPECT_EQ(saturation_gap_ms(Points{{0, 1}, {10'000, 1}, {20'000, 1}, {120'000, 1}}), 30'000);
}

TEST(DiagViewsSaturation, NearestPointTakesTheFirstOfEquals) {
  const std::vector<ImVec2> pos{{10, 0}, {20, 0}, {30, 0}};
  EXPECT_EQ(nearest_point(pos, 0), 0u);
  EXPECT_EQ(nearest_point(pos, 15), 0u);
  EXPECT_EQ(nearest_point(pos, 16), 1u);
  EXPECT_EQ(nearest_point(pos, 99), 2u);
  EXPECT_EQ(nearest_point({}, 5), std::nullopt);
}

TEST(DiagViewsSaturation, QuieterNodesLineNamesTheNinthPeak) {
  std::vector<NodeSaturation> nodes(12);
  for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].peak_percent = 100.0 - static_cast<double>(i);
  EXPECT_EQ(quieter_text(i18n::Language::En, nodes, 8), "4 quieter nodes not shown, none above 92%");
  nodes.resize(8);
  EXPECT_EQ(quieter_text(i18n::Language::En, nodes, 8), std::nullopt);
  EXPECT_EQ(display_number(150), "150");
  EXPECT_EQ(display_number(97.3), "97.3");
}

TEST(DiagViewsSaturation, UsageSourceTexts) {
  const auto en = i18n::Language::En;
  EXPECT_EQ(usage_source_text(en, {"prod", GapReason::Unreachable, "dial tcp (refused)"}),
            "Usage unknown on prod: metrics-server is missing and no kubelet answered (dial tcp (refused)).");
  EXPECT_NE(usage_source_text(en, {"prod", GapReason::Access, ""}).find("nodes/proxy"), std::string::npos);
  EXPECT_NE(usage_source_text(en, {"prod", GapReason::NoSource, ""}).find("could not be read"),
            std::string::npos);
}

// A small cluster: three nodes with samples, one faulty, pods with problems.
struct Cluster {
  // A profile of its own: the state starts the local history and its collector, which must not
  // write into the profile of whoever runs the tests (every test process on the machine shares it).
  quillfen::testing::TempProfile profile;
  app_diagnostics::DiagnosticsState state = app_diagnostics::diag_env_settings();
  diag_data::DiagPanelData data;
  DiagScope scope;

  Cluster() {
    auto& r = data.report;
    r.generated_at = "2026-01-01T12:00:00+00:00";
    for (int i = 0; i < 12; ++i) {
      diagnostics::DiagNodeRow n;
      n.context = "c";
      n.name = "node-" + std::to_string(i);
      n.ready = i != 3;
      n.allocatable_cpu_millicores = 4000;
      n.allocatable_memory_bytes = 8e9;
      n.requested_cpu_millicores = 100.0 * i;
      n.pods = 110;
      n.pods_allocatable = 110;
      if (i % 2 == 0) n.cpu_used_millicores = 300.0 * i;
      r.nodes.push_back(n);
      diag_logic::NodeUsageHistory h{"c", n.name, {}};
      for (int k = 0; k < 60; ++k)
        h.samples.push_back({1'767'268'800'000 - (60 - k) * 30'000, 40.0 * i * (k % 7), 1e8 * i});
      if (!data.history.node_usage) data.history.node_usage.emplace();
      data.history.node_usage->push_back(std::move(h));
    }
    diagnostics::DiagPodRow p;
    p.context = "c";
    p.namespace_ = "ns";
    p.name = "web-1";
    p.phase = "Running";
    p.status = "CrashLoopBackOff";
    p.restarts = 4;
    p.containers = 1;
    r.pods.push_back(p);
    data.window_seconds = 3600;
    data.version = 1;
  }
};

class DiagViewsFrames : public details_testing::Headless {};

TEST_F(DiagViewsFrames, ProblemListAndSaturationDrawAndKeepTheFilter) {
  Cluster c;
  c.state.problem_filter = diag_logic::ProblemClass::Job;  // not in the data
  for (int i = 0; i < 3; ++i)
    frame([&] { problem_list(i18n::Language::En, c.state, c.data, c.data.report, c.scope); });
  EXPECT_EQ(c.state.problem_filter, diag_logic::ProblemClass::Job);
  EXPECT_TRUE(c.state.pending_actions.empty());
  ASSERT_TRUE(c.state.causes.list);
  EXPECT_FALSE(c.state.causes.list->empty());

  for (bool alone : {true, false}) {
    ViewInputs in;
    in.kind = DiagViewKind::Saturation;
    in.state = &c.state;
    in.scope = &c.scope;
    in.data = &c.data;
    in.report = &c.data.report;
    in.alone = alone;
    frame([&] { diagnostics_tab_ui(in); }, {200, 300});
    // No samples: the empty text, and the capacity list when alone.
    auto empty = c.data;
    empty.history.node_usage.emplace();
    in.data = &empty;
    frame([&] { diagnostics_tab_ui(in); }, {200, 300});
    // No stored series at all, and a report without nodes.
    empty.history.node_usage.reset();
    frame([&] { diagnostics_tab_ui(in); });
    empty.report.nodes.clear();
    in.report = &empty.report;
    frame([&] { diagnostics_tab_ui(in); });
  }
  EXPECT_TRUE(c.state.pending_actions.empty());
}

TEST_F(DiagViewsFrames, AClickOnAProblemRowQueuesOneOpen) {
  Cluster c;
  auto draw = [&] { problem_list(i18n::Language::En, c.state, c.data, c.data.report, c.scope); };
  frame(draw);
  // Walk down the list clicking (press, then release on the next frame)
  // until a row answers: that one click queues exactly one action.
  for (float y = 20; y < 400 && c.state.pending_actions.empty(); y += 6) {
    const ImVec2 at{200, y};
    frame(draw, at, false);
    frame(draw, at, true);
    frame(draw, at, false);
    frame(draw, at, false);
  }
  ASSERT_EQ(c.state.pending_actions.size(), 1u);
  EXPECT_EQ(c.state.pending_actions[0].kind, DiagActionKind::Open);
  // The first row is the first problem of the list.
  EXPECT_EQ(c.state.pending_actions[0].object, cause_object_key(c.state.causes.list->front().target));
  // Another frame without a press queues nothing more.
  frame(draw);
  EXPECT_EQ(c.state.pending_actions.size(), 1u);
}

}  // namespace
}  // namespace quillfen::diag_views
