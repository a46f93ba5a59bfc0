/*
 * Turns stored usage and pod state history into rows ready to draw, worst first. capacity_bars
 * finds each node's history and runs saturation_series on it for CPU and for memory, which uses
 * the median sample gap to turn a count of hot samples into seconds. state_band_rows derives one
 * gap margin for all pods, and state_band_row builds each pod's bands with it. Nothing is kept
 * between calls.
 */
#include "app/diag_model/saturation.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "app/ui/diag_text.hpp"
#include "core/history_store/rows.hpp"

namespace quillfen::diag_logic {

namespace {

constexpr double kLowest = std::numeric_limits<double>::lowest();

// Unlike plain <, this also orders NaN, so a sort that uses it keeps a valid order whatever the
// readings hold.
bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }

}  // namespace

std::vector<UsageSample> metric_samples(std::span<const MetricSeries> series) {
  return history::usage_points(series);
}

// With max 4, 10 samples make 2 chunks of 5 and at most 4 samples come out. A max of 0 or 1 has no
// room for a pair, so the input comes back whole.
std::vector<UsageSample> downsample_peaks(std::vector<UsageSample> samples, std::uint64_t max) {
  const std::uint64_t n = samples.size();
  if (n <= max || max <= 1) return samples;
  const std::uint64_t chunks = max / 2;
  const std::uint64_t chunk = (n + chunks - 1) / chunks;
  std::vector<UsageSample> out;
  out.reserve(2 * ((n + chunk - 1) / chunk));
  for (std::uint64_t from = 0; from < n; from += chunk) {
    const std::uint64_t to = std::min(n, from + chunk);
    std::uint64_t cpu = from, mem = from;
    for (std::uint64_t i = from + 1; i < to; ++i) {
      // The last of equal peaks wins.
      if (!total_less(samples[i].cpu_millicores, samples[cpu].cpu_millicores)) cpu = i;
      if (!total_less(samples[i].memory_bytes, samples[mem].memory_bytes)) mem = i;
    }
    const UsageSample& c = samples[cpu];
    const UsageSample& m = samples[mem];
    // The pair goes out in time order, as sample_gaps drops backward steps.
    if (c.at_ms == m.at_ms) {
      out.push_back(c);
    } else if (c.at_ms < m.at_ms) {
      out.push_back(c);
      out.push_back(m);
    } else {
      out.push_back(m);
      out.push_back(c);
    }
  }
  return out;
}

std::vector<double> sample_gaps(std::span<const UsageSample> samples) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double gap =
        (static_cast<double>(samples[i].at_ms) - static_cast<double>(samples[i - 1].at_ms)) / 1000.0;
    if (gap > 0) gaps.push_back(gap);
  }
  return gaps;
}

double median_sample_interval(std::span<const UsageSample> samples, double fallback) {
  auto gaps = sample_gaps(samples);
  if (gaps.empty()) return fallback;
  std::sort(gaps.begin(), gaps.end(), total_less);
  // The upper middle of an even count: 10, 20, 30, 40 give 30. One long outage hardly moves it,
  // unlike a mean.
  return gaps[gaps.size() / 2];
}

std::optional<SaturationSeries> saturation_series(const NodeUsageHistory& history,
                                                  std::uint8_t resource, double capacity,
                                                  SampleValue value_of, double requested,
                                                  PairText pair_text) {
  // The negated test also refuses a NaN capacity.
  if (!(capacity > 0)) return std::nullopt;
  SaturationSeries s;
  s.resource = resource;
  s.peak_percent = kLowest;
  double peak = kLowest;
  std::size_t hot = 0;
  s.values.reserve(history.samples.size());
  s.points.reserve(history.samples.size());
  for (const auto& sample : history.samples) {
    const double v = value_of(sample);
    const double percent = v / capacity * 100;
    s.values.push_back(v);
    // Only the drawn point is rounded: 89.96 is drawn as 90 but is not hot, as the exact percent
    // is compared below.
    s.points.emplace_back(sample.at_ms, std::round(percent * 10) / 10);
    // A NaN reading stays in values and points, which keeps both in step with the samples, but
    // must not reach the peaks. It is not hot either, since NaN >= 90 is false.
    if (!std::isnan(v)) {
      peak = std::max(peak, v);
      s.peak_percent = std::max(s.peak_percent, percent);
    }
    hot += percent >= 90;
  }
  const double interval = median_sample_interval(history.samples, 30.0);
  s.peak_text = pair_text(peak, capacity);
  s.requested_text = pair_text(requested, capacity);
  s.requested_percent = requested / capacity * 100;
  // An estimate in which each hot sample stands for one typical interval: 4 of them at 30 s make
  // 120 s.
  s.seconds_at_or_above_90 = interval * static_cast<double>(hot);
  return s;
}

std::vector<NodeSaturation> capacity_bars(std::span<const diagnostics::DiagNodeRow> nodes,
                                          std::span<const NodeUsageHistory> histories) {
  std::vector<NodeSaturation> out;
  for (const auto& row : nodes) {
    auto h = std::find_if(histories.begin(), histories.end(), [&](const NodeUsageHistory& x) {
      return x.context == row.context && x.node == row.name;
    });
    if (h == histories.end() || h->samples.empty()) continue;
    auto cpu = saturation_series(
        *h, 0, row.allocatable_cpu_millicores,
        [](const UsageSample& s) { return s.cpu_millicores; }, row.requested_cpu_millicores,
        &diag_text::cpu_pair_text);
    auto mem = saturation_series(
        *h, 1, row.allocatable_memory_bytes, [](const UsageSample& s) { return s.memory_bytes; },
        row.requested_memory_bytes, &diag_text::bytes_pair_text);
    if (!cpu && !mem) continue;
    NodeSaturation n{row.context, row.name, {}, kLowest};
    for (auto* s : {&cpu, &mem})
      if (*s) {
        n.peak_percent = total_less(n.peak_percent, (*s)->peak_percent) ? (*s)->peak_percent : n.peak_percent;
        n.series.push_back(std::move(**s));
      }
    out.push_back(std::move(n));
  }
  std::stable_sort(out.begin(), out.end(), [](const NodeSaturation& a, const NodeSaturation& b) {
    return total_less(b.peak_percent, a.peak_percent);
  });
  return out;
}

std::uint8_t pod_state_rank(std::string_view state) {
  if (state == "Failed" || state == "Waiting") return 3;
  if (state == "NotReady" || state == "Pending") return 2;
  if (state == "unknown") return 1;
  return 0;
}

StateBandRow state_band_row(const PodStateRow& row, std::int64_t start, std::int64_t end,
                            std::int64_t margin) {
  StateBandRow r{row.context, row.namespace_, row.pod, {}, 0, 0, 0};
  std::int64_t cursor = start;
  // The state of the last recorded run in the window. Filled-in "unknown" bands do not set it, so
  // Running, a gap, Running counts no change.
  const std::string* previous = nullptr;
  for (const auto& seg : row.segments) {
    const auto from = diag_text::stamp_ms(seg.from);
    const auto to = diag_text::stamp_ms(seg.to);
    if (!from || !to) continue;
    const std::int64_t seg_start = std::max(*from, start);
    const std::int64_t seg_end = std::min(*to, end);
    // Wholly before or wholly after the window: not in it, and no change.
    if (seg_end <= start || seg_start >= end) continue;
    // cursor is the latest end covered so far. After a run 0-10000, a run 20000-30000 is drawn
    // from 10000 when the margin is 15000; with a margin of 5000 an "unknown" band fills
    // 10000-20000 instead.
    std::int64_t begin = std::min(cursor, seg_start);
    if (static_cast<__int128>(seg_start) - cursor > margin) {
      r.segments.push_back({"unknown", "", cursor, seg_start});
      begin = seg_start;
    }
    // An inverted run is not drawn, but its state still counts.
    if (begin < seg_end) r.segments.push_back({seg.state, seg.reason, begin, seg_end});
    if (previous != nullptr && *previous != seg.state) ++r.changes;
    previous = &seg.state;
    // Measured from the recorded start, not from begin, so a gap closed by stretching adds no bad
    // time.
    if (pod_state_rank(seg.state) >= 2)
      r.bad_seconds += std::max(0.0, (static_cast<double>(seg_end) - static_cast<double>(seg_start)) / 1000.0);
    // A run nested in an earlier one must not pull the cursor back, or covered time would look
    // like a gap.
    cursor = std::max(cursor, seg_end);
  }
  // A short tail stays undrawn, as no later run can be stretched over it. A row without usable
  // runs becomes one "unknown" band if the window is longer than the margin.
  if (cursor < end && static_cast<__int128>(end) - cursor > margin)
    r.segments.push_back({"unknown", "", cursor, end});
  // Graded on the drawn bands, so a filled gap alone lifts a row from 0 to 1.
  for (const auto& s : r.segments) r.worst_rank = std::max(r.worst_rank, pod_state_rank(s.state));
  return r;
}

std::vector<StateBandRow> state_band_rows(const PodStateBands& bands, std::int64_t start,
                                          std::int64_t end) {
  // Capped so that tripling it cannot overflow.
  const std::int64_t interval =
      static_cast<std::int64_t>(std::min<std::uint64_t>(bands.sample_interval_ms, INT64_MAX / 4));
  // An interval of 30000 ms gives 90000; one of 2000 gives 6000, raised to 15000.
  const std::int64_t margin = std::max<std::int64_t>(3 * interval, 15000);
  std::vector<StateBandRow> out;
  out.reserve(bands.rows.size());
  for (const auto& row : bands.rows) out.push_back(state_band_row(row, start, end, margin));
  std::stable_sort(out.begin(), out.end(), [](const StateBandRow& a, const StateBandRow& b) {
    if (a.worst_rank != b.worst_rank) return a.worst_rank > b.worst_rank;
    if (auto c = std::strong_order(a.bad_seconds, b.bad_seconds); c != 0) return c > 0;
    if (a.changes != b.changes) return a.changes > b.changes;
    return a.pod < b.pod;
  });
  return out;
}

}  // namespace quillfen::diag_logic
