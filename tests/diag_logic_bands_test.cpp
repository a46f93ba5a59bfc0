// Usage samples from stored series, peak-keeping thinning, the sampling
// interval, node saturation worst first, and pod state bands in a window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/diag_model/saturation.hpp"
#include "app/ui/diag_text.hpp"
#include "core/time_stamps.hpp"

using namespace quillfen;
using namespace quillfen::diag_logic;

namespace {

constexpr std::int64_t kStart = 1704110400000;  // 2024-01-01T12:00:00Z

std::string at(std::int64_t seconds) {
  return k8s_time::format_epoch_seconds(kStart / 1000 + seconds);
}

PodStateSegment seg(std::string state, std::int64_t from_s, std::int64_t to_s) {
  return PodStateSegment{std::move(state), "", at(from_s), at(to_s), to_s - from_s};
}

}  // namespace

TEST(DiagLogicBands, SamplesAndThinning) {
  MetricSeries a{"c", "", "Node", "n1", {{at(20), 1, 10, {}, {}}, {"bad", 9, 9, {}, {}}}};
  MetricSeries b{"c", "", "Node", "n1", {{at(10), 2, 20, {}, {}}, {at(20), 3, 30, {}, {}}}};
  const std::vector<MetricSeries> series = {a, b};
  auto samples = metric_samples(series);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].at_ms, kStart + 10000);
  EXPECT_EQ(samples[1].cpu_millicores, 1);  // equal times keep their order
  EXPECT_EQ(samples[2].cpu_millicores, 3);

  std::vector<UsageSample> many;
  for (int i = 0; i < 3000; ++i)
    many.push_back({kStart + i * 1000LL, static_cast<double>(i % 7), static_cast<double>((i * 5) % 11)});
  auto thin = downsample_peaks(many, 1500);
  EXPECT_GE(thin.size(), 750u);
  EXPECT_LE(thin.size(), 1500u);
  EXPECT_TRUE(std::is_sorted(thin.begin(), thin.end(),
                             [](const UsageSample& x, const UsageSample& y) { return x.at_ms < y.at_ms; }));
  // Each chunk of four keeps its peaks.
  for (std::size_t c = 0; c < 750; ++c) {
    double cpu = 0, mem = 0;
    for (std::size_t i = c * 4; i < c * 4 + 4; ++i) {
      cpu = std::max(cpu, many[i].cpu_millicores);
      mem = std::max(mem, many[i].memory_bytes);
    }
    bool has_cpu = false, has_mem = false;
    for (const auto& s : thin)
      if (s.at_ms >= many[c * 4].at_ms && s.at_ms <= many[c * 4 + 3].at_ms) {
        has_cpu |= s.cpu_millicores == cpu;
        has_mem |= s.memory_bytes == mem;
      }
    ASSERT_TRUE(has_cpu && has_mem) << c;
  }
  EXPECT_EQ(downsample_peaks(many, 1), many);
  EXPECT_EQ(downsample_peaks(many, 5000), many);
  // One sample peaks in both: it comes once.
  std::vector<UsageSample> one_peak = {{1, 1, 1}, {2, 5, 5}, {3, 0, 0}, {4, 0, 0}};
  EXPECT_EQ(downsample_peaks(one_peak, 2), (std::vector<UsageSample>{{2, 5, 5}}));
  // NaN readings do not stop the thinning.
  std::vector<UsageSample> odd = {{1, std::nan(""), 1}, {2, 1, std::nan("")}, {3, 0, 0}};
  EXPECT_LE(downsample_peaks(odd, 2).size(), 2u);

  EXPECT_EQ(median_sample_interval(many, 7), 1.0);
  EXPECT_EQ(median_sample_interval(std::vector<UsageSample>{{5, 0, 0}, {5, 0, 0}}, 7), 7.0);
  EXPECT_EQ(median_sample_interval(std::vector<UsageSample>{{0, 0, 0}, {1000, 0, 0}, {4000, 0, 0}}, 7), 3.0);
}

TEST(DiagLogicBands, NodeSaturation) {
  NodeUsageHistory h{"c", "n1", {{kStart, 500, 1e9}, {kStart + 30000, 899.6, 2e9}, {kStart + 60000, 950, 1e9}}};
  auto cpu = saturation_series(
      h, 0, 1000, [](const UsageSample& s) { return s.cpu_millicores; }, 250,
      &diag_text::cpu_pair_text);
  ASSERT_TRUE(cpu);
  EXPECT_EQ(cpu->points[1].second, 90.0);  // shown rounded ...
  EXPECT_EQ(cpu->seconds_at_or_above_90, 30.0);  // ... counted unrounded
  EXPECT_EQ(cpu->peak_percent, 95.0);
  EXPECT_EQ(cpu->peak_text, "0.9 / 1.0 vCPU");
  EXPECT_EQ(cpu->requested_text, "0.2 / 1.0 vCPU");
  EXPECT_EQ(cpu->requested_percent, 25.0);
  EXPECT_FALSE(saturation_series(
      h, 0, 0, [](const UsageSample& s) { return s.cpu_millicores; }, 0,
      &diag_text::cpu_pair_text));

  auto node = [](std::string name, double cpu_alloc, double mem_alloc) {
    diagnostics::DiagNodeRow n;
    n.context = "c";
    n.name = std::move(name);
    n.allocatable_cpu_millicores = cpu_alloc;
    n.allocatable_memory_bytes = mem_alloc;
    return n;
  };
  const std::vector<diagnostics::DiagNodeRow> nodes = {node("n0", 1000, 4e9), node("n1", 1000, 4e9),
                                                       node("n2", 0, 0), node("n3", 4000, 2e9)};
  const std::vector<NodeUsageHistory> histories = {
      h, {"c", "n2", {{kStart, 1, 1}}}, {"c", "n3", {{kStart, 100, 1.9e9}}}, {"c", "n0", {}}};
  auto bars = capacity_bars(nodes, histories);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].node, "n1");  // 95 % CPU
  EXPECT_EQ(bars[0].series.size(), 2u);
  EXPECT_EQ(bars[0].series[0].resource, 0);
  EXPECT_EQ(bars[1].node, "n3");  // 95 % memory: equal peaks keep node order
  EXPECT_EQ(bars[1].peak_percent, 95.0);
}

TEST(DiagLogicBands, StateBands) {
  const std::int64_t start = kStart, end = kStart + 600000;  // ten minutes
  PodStateBands bands;
  bands.sample_interval_ms = 2000;  // margin 15 s
  bands.rows = {
      {"c", "ns", "steady", {seg("Ready", -100, 100), seg("Ready", 110, 300), seg("Failed", 320, 700)}},
      {"c", "ns", "absent", {seg("Failed", 700, 800)}},
      {"c", "ns", "alpha", {seg("Pending", 0, 100), seg("bogus", 100, 600)}},
      {"c", "ns", "broken", {{"Ready", "", "x", at(10), 0}, seg("Failed", 0, 600)}},
  };
  auto rows = state_band_rows(bands, start, end);
  ASSERT_EQ(rows.size(), 4u);
  // Both rank 3: more bad time first.
  EXPECT_EQ(rows[0].pod, "broken");
  EXPECT_EQ(rows[0].bad_seconds, 600.0);
  EXPECT_EQ(rows[0].changes, 0u);
  EXPECT_EQ(rows[1].pod, "steady");
  const auto& s = rows[1].segments;
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], (StateBandSegment{"Ready", "", start, start + 100000}));  // cut at the start
  EXPECT_EQ(s[1], (StateBandSegment{"Ready", "", start + 100000, start + 300000}));  // 10 s hole closed
  EXPECT_EQ(s[2], (StateBandSegment{"unknown", "", start + 300000, start + 320000}));  // 20 s hole
  EXPECT_EQ(s[3], (StateBandSegment{"Failed", "", start + 320000, end}));  // cut at the end
  EXPECT_EQ(rows[1].changes, 1u);
  EXPECT_EQ(rows[1].bad_seconds, 280.0);
  EXPECT_EQ(rows[2].pod, "alpha");
  EXPECT_EQ(rows[2].worst_rank, 2);
  // Nothing in the window: one unknown band; the later Failed does not count.
  EXPECT_EQ(rows[3].pod, "absent");
  EXPECT_EQ(rows[3].worst_rank, 1);
  EXPECT_EQ(rows[3].segments, (std::vector<StateBandSegment>{{"unknown", "", start, end}}));
  EXPECT_EQ(pod_state_rank("Waiting"), 3);
  EXPECT_EQ(pod_state_rank("Succeeded"), 0);
  // A huge interval is held, not overflowed.
  bands.sample_interval_ms = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(state_band_rows(bands, start, end).size(), 4u);
}

// One row against a window, as the state bands draw it.
TEST(DiagLogicBands, OneRow) {
  const std::int64_t w0 = kStart, w1 = kStart + 600000, gap = 15000;
  auto row = [](std::vector<PodStateSegment> segments) {
    return PodStateRow{"c", "ns", "p", std::move(segments)};
  };
  auto one = state_band_row(row({seg("Running", 100, 200)}), w0, w1, gap);
  EXPECT_EQ(one.segments, (std::vector<StateBandSegment>{{"unknown", "", w0, w0 + 100000},
                                                         {"Running", "", w0 + 100000, w0 + 200000},
                                                         {"unknown", "", w0 + 200000, w1}}));
  EXPECT_EQ(one.changes, 0u);
  EXPECT_EQ(one.bad_seconds, 0.0);
  EXPECT_EQ(one.worst_rank, 1);
  // A 10 s hole is closed by stretching the later run back.
  auto two = state_band_row(row({seg("Pending", 0, 10), seg("Running", 20, 600)}), w0, w1, gap);
  EXPECT_EQ(two.segments, (std::vector<StateBandSegment>{{"Pending", "", w0, w0 + 10000},
                                                         {"Running", "", w0 + 10000, w1}}));
  EXPECT_EQ(two.changes, 1u);
  EXPECT_EQ(two.bad_seconds, 10.0);
  EXPECT_EQ(two.worst_rank, 2);
  // An inverted run is not drawn but still counts as a change.
  auto inverted = state_band_row(row({seg("Running", 0, 100), seg("Failed", 300, 200)}), w0, w1, gap);
  for (const auto& s : inverted.segments) EXPECT_LT(s.start_ms, s.end_ms);
  EXPECT_EQ(inverted.changes, 1u);
  // No runs: one filler, or none when the window is no longer than the gap.
  EXPECT_EQ(state_band_row(row({}), w0, w1, gap).segments,
            (std::vector<StateBandSegment>{{"unknown", "", w0, w1}}));
  auto short_window = state_band_row(row({}), w0, w0 + gap, gap);
  EXPECT_TRUE(short_window.segments.empty());
  EXPECT_EQ(short_window.worst_rank, 0);
}
