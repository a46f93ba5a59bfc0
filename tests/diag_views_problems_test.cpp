// The problem list's filters, chips, keys and usage notes, and the node
// capacity rows' texts, percentages and bar geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/capacity_rows.hpp"
#include "app/diag_views/problem_filters.hpp"
#include "app/ui/fonts.hpp"
#include "tests/ui_context.hpp"

namespace quillfen::diag_views {
namespace {

using diag_logic::ProblemClass;
using diagnostics::DiagnosticsReport;
using diagnostics::DiagUsageState;

DiagPodRow pod(std::string name, std::string status, std::string phase = "Running") {
  DiagPodRow r;
  r.context = "c";
  r.namespace_ = "ns";
  r.name = std::move(name);
  r.status = std::move(status);
  r.phase = std::move(phase);
  r.containers = 1;
  r.ready_containers = 1;
  return r;
}

DiagNodeRow node(std::string context, std::string name, bool ready = true) {
  DiagNodeRow n;
  n.context = std::move(context);
  n.name = std::move(name);
  n.ready = ready;
  n.allocatable_cpu_millicores = 4000;
  n.allocatable_memory_bytes = 8.0 * (1 << 30);
  return n;
}

CauseEntry cause(std::string name, std::vector<ProblemClass> classes) {
  CauseEntry e;
  e.name = std::move(name);
  e.classes = std::move(classes);
  e.target = diag_logic::PodTarget{"c", "ns", e.name};
  return e;
}

TEST(DiagViewsProblems, RowsInCauseCategoryKeepsRowsOfTheChosenClass) {
  auto oom = pod("both", "CrashLoopBackOff");
  oom.last_terminated_reason = "OOMKilled";
  const std::vector<DiagPodRow> rows{pod("fine", "Running"), oom, pod("pull", "ImagePullBackOff"),
                                     pod("loop", "CrashLoopBackOff")};
  struct Case {
    ProblemClass chosen;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {ProblemClass::Crashloop, {"both", "loop"}},
      {ProblemClass::Oomkilled, {"both"}},
      {ProblemClass::Imagepull, {"pull"}},
      // Classes of other objects never hold a pod row.
      {ProblemClass::Traffic, {}},
      {ProblemClass::Storage, {}},
      {ProblemClass::Nodes, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto* r : rows_in_cause_category(rows, c.chosen)) got.push_back(r->name);
    EXPECT_EQ(got, c.names) << static_cast<int>(c.chosen);
  }
  EXPECT_TRUE(rows_in_cause_category({}, ProblemClass::Crashloop).empty());
}

TEST(DiagViewsProblems, HealthyNodesAreReadyUncordonedAndWithoutPressure) {
  std::vector<DiagNodeRow> nodes{node("c", "ok"), node("c", "down", false), node("c", "cordoned"),
                                 node("c", "pressed"), node("c", "ok2")};
  nodes[2].cordoned = true;
  nodes[3].pressure = {"MemoryPressure"};
  std::vector<std::string> got;
  for (const auto* n : healthy_nodes(nodes)) got.push_back(n->name);
  EXPECT_EQ(got, (std::vector<std::string>{"ok", "ok2"}));
  // Exactly the complement of a node's own problem.
  for (const auto& n : nodes) {
    const bool healthy = std::find(got.begin(), got.end(), n.name) != got.end();
    EXPECT_EQ(healthy, !diag_logic::node_causes(i18n::Language::En, n).has_value()) << n.name;
  }
  EXPECT_TRUE(healthy_nodes({}).empty());
}

TEST(DiagViewsProblems, ChipsCountWhatEachFilterLists) {
  const std::vector<CauseEntry> causes{
      cause("a", {ProblemClass::Crashloop, ProblemClass::Oomkilled}),
      cause("b", {ProblemClass::Imagepull}),
      cause("c", {ProblemClass::Crashloop}),
  };
  const auto chips = class_chips(causes, std::nullopt);
  // OOMKilled comes before Image unavailable.
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[0].cls, ProblemClass::Crashloop);
  EXPECT_EQ(chips[1].cls, ProblemClass::Oomkilled);
  EXPECT_EQ(chips[2].cls, ProblemClass::Imagepull);
  // A chip's count and the rows listed under its filter are one figure.
  for (const auto& chip : chips) {
    EXPECT_FALSE(chip.selected);
    EXPECT_EQ(chip.count, causes_for_filter(causes, chip.cls).size());
  }
  EXPECT_EQ(chips[0].count, 2u);
  EXPECT_EQ(causes_for_filter(causes, std::nullopt).size(), 3u);

  // The chosen class keeps its chip at count 0.
  const auto kept = class_chips(causes, ProblemClass::Job);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept.back().cls, ProblemClass::Job);
  EXPECT_EQ(kept.back().count, 0u);
  EXPECT_TRUE(kept.back().selected);
  EXPECT_TRUE(causes_for_filter(causes, ProblemClass::Job).empty());
  EXPECT_TRUE(class_chips({}, std::nullopt).empty());
}

TEST(DiagViewsProblems, ChipClicksToggleOrMoveTheFilter) {
  EXPECT_EQ(chip_clicked(std::nullopt, ProblemClass::Job), ProblemClass::Job);
  EXPECT_EQ(chip_clicked(ProblemClass::Job, ProblemClass::Job), std::nullopt);
  EXPECT_EQ(chip_clicked(ProblemClass::Job, ProblemClass::Nodes), ProblemClass::Nodes);
}

TEST(DiagViewsProblems, FilterPresetWords) {
  EXPECT_EQ(problem_class_from_word("crashloop"), ProblemClass::Crashloop);
  EXPECT_EQ(problem_class_from_word("oomkilled"), ProblemClass::Oomkilled);
  EXPECT_EQ(problem_class_from_word("nodes"), ProblemClass::Nodes);
  EXPECT_EQ(problem_class_from_word("CrashLoop"), std::nullopt);
  EXPECT_EQ(problem_class_from_word(""), std::nullopt);
}

TEST(DiagViewsProblems, CauseObjectKeys) {
  EXPECT_EQ(cause_object_key(diag_logic::PodTarget{"c", "ns", "p"}),
            (DiagObjectKey{"c", "Pod", "p", "ns"}));
  EXPECT_EQ(cause_object_key(diag_logic::NodeTarget{"c", "n1"}),
            (DiagObjectKey{"c", "Node", "n1", std::nullopt}));
  EXPECT_EQ(cause_object_key(diag_logic::ObjectKey{"c", "ns", "Deployment", "web"}),
            (DiagObjectKey{"c", "Deployment", "web", "ns"}));
  EXPECT_EQ(cause_object_key(diag_logic::ObjectKey{"c", "", "PersistentVolume", "pv"}),
            (DiagObjectKey{"c", "PersistentVolume", "pv", std::nullopt}));
}

TEST(DiagViewsProblems, UsageNotesPerContextAndPerNode) {
  DiagnosticsReport report;
  // Context a: one node with a reading (from the kubelets), one without,
  // one whose kubelet did not answer. Context b: no reading at all, its
  // kubelets unreachable. Context c: no reading and no usage state.
  report.nodes = {node("a", "a1"), node("a", "a2"), node("a", "a3"), node("b", "b1"), node("c", "c1")};
  report.nodes[0].cpu_used_millicores = 100;
  DiagUsageState a;
  a.context = "a";
  a.node_source = usage::UsageSource::Kubelet;
  a.unanswered_nodes = {"a3"};
  DiagUsageState b;
  b.context = "b";
  b.failure = std::pair{usage::UsageFailureKind::Unreachable, std::string("dial tcp: refused")};
  report.usage_states = {a, b};

  const auto healthy = healthy_nodes(report.nodes);
  const UsageNotes notes = usage_notes(healthy, report);
  EXPECT_TRUE(notes.kubelet_readings);
  ASSERT_EQ(notes.gaps.size(), 2u);
  EXPECT_EQ(notes.gaps[0], (UsageGap{"b", GapReason::Unreachable, "dial tcp: refused"}));
  EXPECT_EQ(notes.gaps[1], (UsageGap{"c", GapReason::NoSource, ""}));

  struct Case {
    std::size_t node;
    std::optional<std::string_view> note;
  };
  const Case cases[] = {
      {0, std::nullopt},               // has a reading
      {1, "diagUsageNoReading"},       // not among the silent kubelets
      {2, "diagUsageKubeletSilent"},   // its kubelet did not answer
      {3, std::nullopt},               // its context's note covers it
      {4, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(node_note_key(report.nodes[c.node], report, notes.gaps), c.note) << c.node;
  // Without the gaps (the saturation view's capacity list) every node
  // without a reading carries its own note.
  EXPECT_EQ(node_note_key(report.nodes[4], report), std::optional<std::string_view>("diagUsageNoReading"));

  // Access refused, and metrics-server readings: no kubelet note.
  report.usage_states[0].node_source = usage::UsageSource::MetricsServer;
  report.usage_states[1].failure = std::pair{usage::UsageFailureKind::Access, std::string("forbidden")};
  const UsageNotes other = usage_notes(healthy, report);
  EXPECT_FALSE(other.kubelet_readings);
  EXPECT_EQ(other.gaps[0].reason, GapReason::Access);
}

TEST(DiagViewsCapacity, ResourceLinesOfReservedUsedAndLimits) {
  const auto en = i18n::Language::En;
  auto n = node("c", "n1");
  n.requested_cpu_millicores = 1000;
  n.cpu_limits_millicores = 4000;  // equal to allocatable: no overcommit
  n.cpu_used_millicores = 500;
  n.requested_memory_bytes = 10.0 * (1 << 30);  // above allocatable
  n.memory_limits_bytes = 8.0 * (1 << 30) + 1;  // one byte above
  auto cpu = cpu_line(n, en);
  EXPECT_EQ(cpu.label, "CPU");
  EXPECT_EQ(cpu.reserved_text, "1.0 / 4.0 vCPU reserved");
  EXPECT_EQ(cpu.used_text, "500m used");
  EXPECT_DOUBLE_EQ(cpu.reserved_percent, 25);
  EXPECT_EQ(cpu.used_percent, 12.5);
  EXPECT_FALSE(cpu.limits_text);

  auto mem = memory_line(n, en);
  EXPECT_DOUBLE_EQ(mem.reserved_percent, 100);  // capped, muted fill
  EXPECT_FALSE(mem.used_text);
  EXPECT_FALSE(mem.used_percent);
  ASSERT_TRUE(mem.limits_text);
  EXPECT_EQ(mem.limits_text->rfind("limits ", 0), 0u);

  // Allocatable 0: percentages 0, the amounts still shown.
  n.allocatable_cpu_millicores = 0;
  cpu = cpu_line(n, en);
  EXPECT_EQ(cpu.reserved_percent, 0);
  EXPECT_EQ(cpu.used_percent, 0);
  EXPECT_EQ(cpu.used_text, "500m used");
  EXPECT_TRUE(cpu.limits_text);  // any limit is above nothing
}

TEST(DiagViewsCapacity, PressureCountsReservedMemoryAsWellAsCpu) {
  std::vector<DiagNodeRow> nodes{node("c", "idle"), node("c", "cpu"), node("c", "memory"), node("c", "used")};
  nodes[1].requested_cpu_millicores = 2000;                 // 0.5
  nodes[2].requested_memory_bytes = 7.0 * (1 << 30);        // 0.875
  nodes[3].memory_used_bytes = 6.0 * (1 << 30);             // 0.75
  nodes[3].cpu_used_millicores = std::numeric_limits<double>::quiet_NaN();
  EXPECT_DOUBLE_EQ(capacity_pressure(nodes[2]), 0.875);
  EXPECT_DOUBLE_EQ(capacity_pressure(nodes[3]), 0.75);
  std::vector<std::string> order;
  for (const auto* n : by_pressure(nodes)) order.push_back(n->name);
  EXPECT_EQ(order, (std::vector<std::string>{"memory", "used", "cpu", "idle"}));
  // Without allocatable amounts every share counts 0 and the order stays.
  auto bare = nodes;
  for (auto& n : bare) n.allocatable_cpu_millicores = n.allocatable_memory_bytes = 0;
  order.clear();
  for (const auto* n : by_pressure(bare)) order.push_back(n->name);
  EXPECT_EQ(order, (std::vector<std::string>{"idle", "cpu", "memory", "used"}));
}

TEST(DiagViewsCapacity, PercentBarClampsFillAndMarker) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double percent;
    std::optional<double> marker;
    float fill_right;
    std::optional<float> marker_x;
  };
  const Case cases[] = {
      {50, 25, 74, 42},
      {-5, std::nullopt, 10, std::nullopt},  // below 0: no level
      {250, 100, 138, 138},                  // full width; a marker of 100 on the right edge
      {nan, nan, 10, 10},
      {0, -1, 10, 10},
  };
  for (const auto& c : cases) {
    const auto g = percent_bar_geometry(10, 128, c.percent, c.marker);
    EXPECT_FLOAT_EQ(g.fill_right, c.fill_right) << c.percent;
    EXPECT_EQ(g.marker_x.has_value(), c.marker_x.has_value());
    if (g.marker_x && c.marker_x) {
      EXPECT_FLOAT_EQ(*g.marker_x, *c.marker_x);
    }
  }
}

// The label column before a node's bars holds each language's labels with a
// gap ("Arbeitsspeicher" ran out of the 64 points it had), and stays 64
// where they are short.
TEST(CapacityRows, EveryLanguagesLabelsFitTheirColumn) {
  quillfen::testing::HeadlessGui gui;
  ImFont* small = fonts::small();
  const auto width_of = [&](std::string_view text) {
    return small->CalcTextSizeA(small->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
  };
  for (const auto language : i18n::kAllLanguages) {
    const float cpu = width_of(i18n::tr(language, "diagCpu"));
    const float memory = width_of(i18n::tr(language, "diagMemory"));
    const float column = label_column_width({cpu, memory});
    EXPECT_GE(column, cpu + 8) << i18n::language_code(language);
    EXPECT_GE(column, memory + 8) << i18n::language_code(language);
  }
  EXPECT_EQ(label_column_width({20, 30}), 64);
}

}  // namespace
}  // namespace quillfen::diag_views
