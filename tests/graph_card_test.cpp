// The maps' object cards without a window: the action entries by kind, the
// action queue the shell empties, and the usage figures and lines a card
// shows (never a zero for a missing figure).
#include <gtest/gtest.h>

#include "app/map_panel/map_card.hpp"
#include "app/ui/memory.hpp"
#include "tests/graph_map_nodes.hpp"

using namespace quillfen;
using graph::GraphAction;
using graph::GraphObjectRef;

namespace {

std::vector<std::string> keys(const std::vector<graph_card::GraphMenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.key);
  return out;
}

}  // namespace

TEST(GraphCard, MenuEntriesFollowTheKindExactly) {
  const std::vector<std::string> common = {"graphOpen", "yaml", "viewEvents", "graphDiagnose"};
  struct Case {
    std::string kind;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"Pod", {"viewLogs", "terminal"}},
      {"Deployment", {"scale"}},
      {"StatefulSet", {}},
      {"Service", {}},
      {"Node", {}},
      {"pod", {}},
  };
  for (const auto& c : cases) {
    GraphObjectRef ref{"ctx", c.kind, "x", c.kind == "Node" ? std::nullopt
                                                             : std::optional<std::string>("ns")};
    auto entries = graph_card::node_context_menu(ref);
    auto want = common;
    want.insert(want.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(keys(entries), want) << c.kind;
    for (const auto& e : entries) EXPECT_EQ(e.object, ref) << c.kind << " " << e.key;
  }
  auto pod = graph_card::node_context_menu({"ctx", "Pod", "web-1", "shop"});
  EXPECT_EQ(pod[4].action, GraphAction::Logs);
  EXPECT_EQ(pod[5].action, GraphAction::Terminal);
  EXPECT_FALSE(pod[0].icon.has_value());  // Open is a plain text button
}

TEST(GraphCard, QueueKeepsEveryActionInOrderUntilTaken) {
  ui::memory().remove(graph::kGraphActionsId);
  const GraphObjectRef a{"ctx", "Pod", "a", "ns"}, b{"ctx", "Deployment", "b", "ns"};
  graph::post_map_action(graph::map_action(GraphAction::Events, a));
  graph::post_map_action(graph::map_action(GraphAction::Scale, b));
  graph::post_map_action(graph::map_action(GraphAction::Terminal, a));
  auto taken = graph::take_map_actions();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0], graph::map_action(GraphAction::Events, a));
  EXPECT_EQ(taken[1], graph::map_action(GraphAction::Scale, b));
  EXPECT_EQ(taken[2], graph::map_action(GraphAction::Terminal, a));
  EXPECT_TRUE(graph::take_map_actions().empty());
}

TEST(GraphCard, PinnedCardStaysInsideTheView) {
  using graph_card::CardSpot;
  // The view is 0..400 x 0..300; the card 100 x 80 with gaps 20 / 12.
  struct Case {
    float ax, ay;
    CardSpot want;
  } cases[] = {
      {50, 50, {70, 62}},     // room right of and below the anchor
      {350, 50, {230, 62}},   // no room on the right: left of the anchor
      {50, 280, {70, 188}},   // no room below: above the anchor
      {350, 280, {230, 188}}, // the corner: both flipped
      {10, 290, {30, 198}},   // above as well when the anchor is near the bottom left
  };
  for (const auto& c : cases)
    EXPECT_EQ(graph_card::pinned_card_spot(c.ax, c.ay, 20, 12, 100, 80, 0, 0, 400, 300), c.want)
        << c.ax << "," << c.ay;
  // Neither side fits (a card wider than half the view): kept against the edge.
  EXPECT_EQ(graph_card::pinned_card_spot(200, 150, 20, 12, 300, 80, 0, 0, 400, 300),
            (CardSpot{100, 162}));
  // Larger than the view: its top left corner stays inside.
  EXPECT_EQ(graph_card::pinned_card_spot(200, 150, 20, 12, 500, 400, 0, 0, 400, 300),
            (CardSpot{0, 0}));
}

TEST(GraphCard, UsageRatioIsTheTighterOfTheLimitsThatExist) {
  struct Case {
    std::optional<double> cpu, cpu_limit, mem, mem_limit;
    std::optional<double> ratio;
  };
  const Case cases[] = {
      {450, 500, 100, 1000, 0.9},               // CPU tighter
      {100, 1000, 800, 1000, 0.8},              // memory tighter
      {650, 500, std::nullopt, std::nullopt, 1.3},  // over the limit stays as it is
      {250, 0, std::nullopt, std::nullopt, std::nullopt},  // a zero limit is no limit
      {250, std::nullopt, 10, std::nullopt, std::nullopt},
      {std::nullopt, 500, std::nullopt, 1000, std::nullopt},
  };
  for (const auto& c : cases) {
    auto n = map_test::node("Pod", "p", "ns");
    n.cpu_millicores = c.cpu;
    n.cpu_limit_millicores = c.cpu_limit;
    n.memory_bytes = c.mem;
    n.memory_limit_bytes = c.mem_limit;
    auto r = graph_card::usage_ratio(n);
    ASSERT_EQ(r.has_value(), c.ratio.has_value());
    if (r) EXPECT_NEAR(*r, *c.ratio, 1e-9);
  }
}

TEST(GraphCard, UsageLinesShowOnlyFiguresThatExist) {
  const auto en = i18n::Language::En;
  auto n = map_test::node("Pod", "p", "ns");
  EXPECT_TRUE(graph_card::usage_lines(en, n).empty());
  EXPECT_TRUE(graph_card::says_no_metrics(en, n));

  // CPU without a limit: a line, and so no "no metrics" text above it.
  n.cpu_millicores = 250;
  auto lines = graph_card::usage_lines(en, n);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "CPU 250m");
  EXPECT_FALSE(graph_card::says_no_metrics(en, n));

  n.cpu_limit_millicores = 2000;
  n.net_tx_bps = 2048;
  n.net_errors = 0;
  lines = graph_card::usage_lines(en, n);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "CPU 250m / 2.00 cores");
  EXPECT_EQ(lines[1].text.rfind("Network in - · out ", 0), 0u) << lines[1].text;
  EXPECT_NE(lines[1].text.find("/s"), std::string::npos);

  n.net_errors = 3;
  lines = graph_card::usage_lines(en, n);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].text, "3 network errors since the pod started");
  EXPECT_TRUE(lines[2].amber);
}
