// The object list's computed pieces: usage cells and their sort key, the
// filter strip's problem rules and the name column's width.
#include "app/objects/objects_list.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace quillfen;
using namespace quillfen::objects_list;

namespace {

// Builds table rows and usage readings in memory and compares the texts, levels, sort keys, counts
// and widths derived from them with fixed values. The row helpers put their rows in context "c",
// and the readings and failures are keyed by the same string, which is how a cell finds its
// figures. UsageResults holds the addresses of those maps, so a test changes a reading and calls
// usage_cells again to see the next state. The steps of the two tests that do so build on one
// another and depend on their order.
constexpr double kMi = 1048576.0;
const auto En = i18n::Language::En;

// The name and the fixed namespace "ns" form the key under which the tests store the pod's
// reading. The default node "n1" links the row to a failure recorded for that node.
ObjectRow pod_row(std::string name, ResourceBounds bounds = {}, std::string node = "n1") {
  ObjectRow r;
  r.summary.kind = "Pod";
  r.summary.name = std::move(name);
  r.summary.namespace_ = "ns";
  r.summary.context = "c";
  PodDetails d;
  d.node_name = std::move(node);
  d.bounds = bounds;
  r.summary.pod_details = d;
  return r;
}

// A node's reading is looked up by name alone, so the row carries no namespace.
ObjectRow node_row(std::string name) {
  ObjectRow r;
  r.summary.kind = "Node";
  r.summary.name = std::move(name);
  r.summary.context = "c";
  return r;
}

}  // namespace

TEST(ObjectsListUsage, TextsOfAmountsAndRates) {
  const auto u = usage_unit_labels(En);
  EXPECT_EQ(usage_cpu_text(u, 250), "250m");
  EXPECT_EQ(usage_cpu_text(u, 1500), "1.5 vCPU");
  // 1999 millicores are 1.999 vCPU, which rounds to 2.0 at one decimal and drops the trailing
  // zero.
  EXPECT_EQ(usage_cpu_text(u, 1999), "2 vCPU");
  EXPECT_EQ(usage_pair_text(u, 512 * kMi, 768 * kMi), "512 / 768 Mi");
  // Both amounts share one unit: once the second reaches 1024 Mi the pair changes to Gi, and 512
  // Mi becomes 0.5.
  EXPECT_EQ(usage_pair_text(u, 512 * kMi, 1024 * kMi), "0.5 / 1 Gi");
  EXPECT_EQ(usage_bytes_text(u, 3 * 1024 * kMi), "3 Gi");
  EXPECT_EQ(net_rate_text(1023), "1023 B/s");
  EXPECT_EQ(net_rate_text(1536), "1.5 KiB/s");
  // 150000 / 1024 is about 146.5 and is shown without a decimal, while 1536 / 1024 above keeps its
  // 1.5.
  EXPECT_EQ(net_rate_text(150000), "146 KiB/s");
}

TEST(ObjectsListUsage, PodCellsAgainstLimitsAndRequests) {
  const auto u = usage_unit_labels(En);
  std::map<std::string, usage::ClusterUsage> readings;
  std::map<std::string, std::string> failures;
  const UsageResults results{&readings, &failures};
  // The bounds are positional: the fourth acts as the memory limit and the first, in the CPU row,
  // as the request in millicores.
  auto mem_row =
      pod_row("mem", ResourceBounds{std::nullopt, std::nullopt, std::nullopt, 768 * kMi});
  auto cpu_row = pod_row("cpu", ResourceBounds{500, std::nullopt, std::nullopt, std::nullopt});

  // Nothing read yet for the context.
  auto waiting = usage_cells(En, u, mem_row, ColumnId::Memory, results);
  EXPECT_EQ(waiting.text, "-");
  EXPECT_EQ(waiting.tooltip, "Reading usage\xe2\x80\xa6");

  // Indexing creates the context's entry, which ends the waiting state. The reference stays valid
  // through later insertions because map elements do not move.
  auto& c = readings["c"];
  c.metrics_api_answered = true;
  c.pods[{"ns", "mem"}] = {100, 512 * kMi, std::nullopt, std::nullopt,
                           usage::UsageSource::MetricsServer};
  c.pods[{"ns", "cpu"}] = {250, 1, std::nullopt, std::nullopt, usage::UsageSource::Kubelet};
  auto mem = usage_cells(En, u, mem_row, ColumnId::Memory, results);
  EXPECT_EQ(mem.text, "512 / 768 Mi");
  EXPECT_TRUE(mem.has_bar);
  EXPECT_NEAR(mem.bar_fraction, 2.0 / 3.0, 1e-6);
  EXPECT_EQ(mem.level, UsageLevel::Normal);

  // 740 of 768 Mi is about 96 percent, enough for Critical. Only the stored reading changes; the
  // row is the same.
  c.pods[{"ns", "mem"}].memory_bytes = 740 * kMi;
  mem = usage_cells(En, u, mem_row, ColumnId::Memory, results);
  EXPECT_EQ(mem.level, UsageLevel::Critical);
  EXPECT_TRUE(mem.tooltip.ends_with(std::string(i18n::tr(En, "usageNearMemoryLimit")) + "\n" +
                                    std::string(i18n::tr(En, "usageSourceMetricsServer"))))
      << mem.tooltip;

  // 250 of 500 millicores is measured against a request, not a limit, so there is a pair text but
  // no bar.
  auto cpu = usage_cells(En, u, cpu_row, ColumnId::Cpu, results);
  EXPECT_EQ(cpu.text, "250m / 500m");
  EXPECT_FALSE(cpu.has_bar);
  EXPECT_NE(cpu.tooltip.find(i18n::tr(En, "usageAgainstRequest")), std::string::npos);
  EXPECT_NE(cpu.tooltip.find(i18n::tr(En, "usageSourceKubelet")), std::string::npos);

  // No reading for a pod whose node failed: unknown, with the node's reason.
  c.node_failures["n1"] = {usage::KubeletFailure::Kind::TimedOut, {}};
  // This pod has no entry in the readings; its default node "n1" is what leads to the recorded
  // failure.
  auto gone = usage_cells(En, u, pod_row("other"), ColumnId::Cpu, results);
  EXPECT_EQ(gone.text, "unknown");
  EXPECT_TRUE(
      gone.tooltip.starts_with("Unknown: the kubelet on n1 did not answer (no answer within 5 s)."))
      << gone.tooltip;

  // A failed read wins over an older reading.
  failures["c"] = "no client";
  auto failed = usage_cells(En, u, mem_row, ColumnId::Memory, results);
  EXPECT_EQ(failed.text, "unknown");
  EXPECT_EQ(failed.tooltip, "Usage could not be read on c: no client");
  // The older 740 Mi reading is still in the map, yet a failed context gives no sort key, in line
  // with the "unknown" text.
  EXPECT_FALSE(usage_sort_key(mem_row, ColumnId::Memory, results));
}

TEST(ObjectsListUsage, NetworkNodeAndUnavailableCells) {
  const auto u = usage_unit_labels(En);
  std::map<std::string, usage::ClusterUsage> readings;
  // The failures pointer may be null, which stands for no failed contexts.
  const UsageResults results{&readings, nullptr};
  auto& c = readings["c"];
  c.metrics_api_answered = true;
  usage::PodNetworkUsage net;
  // Errors are counted but no rate is set, so the cell joins "-" with the error count and is
  // raised to Warning.
  net.rx_errors = 3;
  c.pods[{"ns", "p"}] = {1, 1, std::nullopt, net, usage::UsageSource::MetricsServer};
  auto rx = usage_cells(En, u, pod_row("p"), ColumnId::NetIn, results);
  EXPECT_EQ(rx.text, "- \xc2\xb7 3 err");
  EXPECT_EQ(rx.level, UsageLevel::Warning);
  EXPECT_FALSE(rx.muted);
  c.pods[{"ns", "p"}].network.reset();
  EXPECT_EQ(usage_cells(En, u, pod_row("p"), ColumnId::NetOut, results).tooltip,
            i18n::tr(En, "netNoFigures"));
  EXPECT_EQ(usage_cells(En, u, pod_row("p"), ColumnId::Disk, results).text, "-");

  auto& n = c.nodes["n1"];
  // 60 of 64 Gi is 93.75 percent, a Warning for node memory, whereas disk is already Critical at
  // 90 percent below.
  n.memory_bytes = 60 * 1024 * kMi;
  n.capacity.memory_bytes = 64 * 1024 * kMi;
  n.fs_used_bytes = 85;
  n.fs_capacity_bytes = 100;
  EXPECT_EQ(usage_cells(En, u, node_row("n1"), ColumnId::Memory, results).level,
            UsageLevel::Warning);
  auto disk = usage_cells(En, u, node_row("n1"), ColumnId::Disk, results);
  EXPECT_EQ(disk.level, UsageLevel::Warning);
  EXPECT_TRUE(disk.tooltip.ends_with(i18n::tr(En, "usageDiskSource")));
  n.fs_used_bytes = 90;
  EXPECT_EQ(usage_cells(En, u, node_row("n1"), ColumnId::Disk, results).level,
            UsageLevel::Critical);
  // No CPU figure was set, so this cell is unknown although the same node has memory and disk
  // readings.
  auto cpu = usage_cells(En, u, node_row("n1"), ColumnId::Cpu, results);
  EXPECT_EQ(cpu.text, "unknown");
  EXPECT_EQ(cpu.tooltip, i18n::tr(En, "usageNodeNoReading"));

  // Sorting: rows with a figure first in both directions is the list's job;
  // here only what has a figure.
  EXPECT_EQ(usage_sort_key(node_row("n1"), ColumnId::Disk, results), 90.0);
  EXPECT_FALSE(usage_sort_key(node_row("n1"), ColumnId::NetIn, results));

  // Metrics-server missing and the kubelets forbidden: unknown everywhere.
  c.metrics_api_answered = false;
  c.kubelet = {usage::KubeletSourceStatus::Kind::Forbidden, "no"};
  // The node's disk figures are still stored; the two cluster-wide statuses outweigh them.
  auto hidden = usage_cells(En, u, node_row("n1"), ColumnId::Disk, results);
  EXPECT_EQ(hidden.text, "unknown");
  EXPECT_EQ(
      hidden.tooltip,
      "Usage unknown on c: metrics-server is missing and node stats need get on nodes/proxy.");
  // The metrics API refused the account: it is not said to be missing.
  c.metrics_api_forbidden = true;
  EXPECT_EQ(usage_cells(En, u, node_row("n1"), ColumnId::Disk, results).tooltip,
            "Usage unknown on c: this account may not read the metrics API (metrics.k8s.io), and "
            "node stats need get on nodes/proxy.");
  // Only the second half of the sentence follows the kubelet status, and here the status detail is
  // quoted in brackets.
  c.kubelet = {usage::KubeletSourceStatus::Kind::Unreachable, "timed out"};
  EXPECT_EQ(usage_cells(En, u, node_row("n1"), ColumnId::Disk, results).tooltip,
            "Usage unknown on c: this account may not read the metrics API (metrics.k8s.io), and "
            "no kubelet answered (timed out).");
}

TEST(ObjectsListStrip, ProblemsOnlyRulesAndNameWidth) {
  std::vector<ObjectRow> rows(40);
  for (auto& r : rows) r.health = HealthClass::Good;
  // Two Bad rows and one Progressing row make the three problems counted below.
  rows[0].health = rows[1].health = HealthClass::Bad;
  rows[2].health = HealthClass::Progressing;
  const auto counts = health_counts(rows);
  EXPECT_EQ(counts.problems, 3u);
  EXPECT_TRUE(counts.health_shown);
  EXPECT_FALSE(health_counts(std::vector<ObjectRow>(3)).health_shown);  // all Neutral

  // With the first flag set, a stored choice decides, and without one the problems turn the filter
  // on. With it clear, the stored choice is not followed: the filter stays on while problems
  // remain, goes off when there are none, and is not turned on by itself.
  EXPECT_TRUE(problems_only_after_rows(true, false, counts, std::nullopt));
  EXPECT_FALSE(problems_only_after_rows(true, true, counts, false));
  const HealthCounts healthy{40, 0, true};
  EXPECT_FALSE(problems_only_after_rows(false, true, healthy, true));
  EXPECT_TRUE(problems_only_after_rows(false, true, counts, false));
  EXPECT_FALSE(problems_only_after_rows(false, false, counts, true));

  // The result is held between 130 and 420: the first case has room to spare, while 300 less 196
  // leaves 104, under the lower bound.
  EXPECT_EQ(auto_name_width(1000, 128 + 68, true), 420.0f);
  EXPECT_EQ(auto_name_width(600, 196, true), 158.0f);
  EXPECT_EQ(auto_name_width(300, 196, false), 130.0f);
  // The widest name shown, when the room is less, within the same bounds.
  EXPECT_EQ(auto_name_width(300, 196, false, 175), 175.0f);
  // A widest name of 100 does not shrink the column below the 158 the room allows.
  EXPECT_EQ(auto_name_width(600, 196, true, 100), 158.0f);
  EXPECT_EQ(auto_name_width(300, 196, false, 900), 420.0f);
}
