// The usage trend of a node beside its saturation chart: which trend is the
// node's, what its memory is held against, and when the row is drawn.
#include <gtest/gtest.h>

#include <cmath>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/saturation_rows.hpp"
#include "app/ui/diag_text.hpp"
#include "tests/diag_views_frame.hpp"

using namespace quillfen;
using namespace quillfen::diag_views;

namespace {

constexpr double kMi = 1024.0 * 1024.0, kGi = 1024.0 * kMi;

// Two weeks of daily memory p95 rising 100 MiB a day to 4 GiB + 1300 MiB
// today: 8 GiB is reached in about 28 days, 64 GiB not within a year.
UsageTrend node_trend_of(std::string kind, std::string context, std::string name,
                         std::optional<double> allocatable = std::nullopt) {
  UsageTrend t;
  t.kind = std::move(kind);
  t.context = std::move(context);
  t.name = std::move(name);
  for (int d = 0; d <= 13; ++d)
    t.days.push_back({d, 500, 4 * kGi + (13 - d) * 100 * kMi});
  t.this_week = WeekUsage{400, 500, 5 * kGi, 5 * kGi, 100};
  t.previous_week = WeekUsage{400, 400, 4 * kGi, 4 * kGi, 100};
  t.allocatable_memory_bytes = allocatable;
  return t;
}

diagnostics::DiagNodeRow node(double allocatable_memory) {
  diagnostics::DiagNodeRow n;
  n.context = "kind-demo";
  n.name = "worker-1";
  n.allocatable_memory_bytes = allocatable_memory;
  return n;
}

}  // namespace

TEST(NodeTrend, TheNodesOwnTrendAgainstItsReference) {
  // Neither a workload of the same name nor a node of another context is
  // the node's trend.
  const std::vector<UsageTrend> others = {node_trend_of("Pod", "kind-demo", "worker-1"),
                                          node_trend_of("Node", "kind-staging", "worker-1")};
  EXPECT_FALSE(node_trend(others, node(8 * kGi)));

  const struct {
    const char* what;
    double node_allocatable;
    std::optional<double> trend_allocatable;
    bool reaches;
  } cases[] = {
      {"the node's allocatable wins over the trend's", 8 * kGi, 64 * kGi, true},
      {"far off: growing, not reaching", 64 * kGi, 8 * kGi, false},
      {"a node reporting 0 borrows the trend's", 0, 8 * kGi, true},
      {"neither: growth without a reference", 0, std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::vector<UsageTrend> trends = others;
    trends.push_back(node_trend_of("Node", "kind-demo", "worker-1", c.trend_allocatable));
    const auto figures = node_trend(trends, node(c.node_allocatable));
    ASSERT_TRUE(figures) << c.what;
    EXPECT_TRUE(figures->memory_growing()) << c.what;
    EXPECT_EQ(figures->reaches_reference(), c.reaches) << c.what;
    if (c.reaches) EXPECT_NEAR(figures->days_to_limit, 28, 0.5) << c.what;
  }
}

TEST(NodeTrend, TheRowWaitsForTrendsAndNeedsTheNodes) {
  quillfen::testing::HeadlessGui gui;
  app_diagnostics::DiagnosticsState state;
  auto draw = [&] {
    return quillfen::testing::logged_frame(
        [&] { selected_node_details(i18n::Language::En, state, node(8 * kGi)); });
  };
  EXPECT_EQ(draw().find("Week / week"), std::string::npos);  // nothing arrived yet
  state.data.node_trends.answer.emplace();
  EXPECT_EQ(draw().find("Week / week"), std::string::npos);  // an empty answer
  state.data.node_trends.answer->trends = {node_trend_of("Pod", "kind-demo", "worker-1")};
  EXPECT_EQ(draw().find("Week / week"), std::string::npos);  // no trend of this node
  state.data.node_trends.answer->trends.push_back(node_trend_of("Node", "kind-demo", "worker-1"));
  const std::string text = draw();
  EXPECT_NE(text.find("Week / week"), std::string::npos) << text;
  EXPECT_NE(text.find("reaches allocatable in 28 days"), std::string::npos) << text;
}
