#pragma once
// The history behind the saturation and state views: stored metric series
// as time-ordered usage samples, thinned without losing their peaks; the
// typical sampling interval; each node's use of its allocatable CPU and
// memory over the window, worst first; and the pods' state bands inside the
// visible window, gaps filled and the worst rows first. Pure; no ImGui.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diag/types.hpp"
#include "core/history_types/types.hpp"

namespace quillfen::diag_logic {

// A node's usage reading: the history's one usage point record.
using UsageSample = UsagePoint;

struct NodeUsageHistory {
  std::string context;
  std::string node;
  std::vector<UsageSample> samples;  // time ascending
  bool operator==(const NodeUsageHistory&) const = default;
};

struct SaturationSeries {
  std::vector<std::pair<std::int64_t, double>> points;  // (ms, percent to a tenth)
  std::vector<double> values;
  std::string peak_text;
  std::string requested_text;
  double peak_percent = 0;
  double requested_percent = 0;
  double seconds_at_or_above_90 = 0;
  std::uint8_t resource = 0;  // 0 CPU, 1 memory
};

struct NodeSaturation {
  std::string context;
  std::string node;
  std::vector<SaturationSeries> series;  // CPU before memory
  double peak_percent = 0;
};

struct StateBandSegment {
  std::string state;
  std::string reason;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const StateBandSegment&) const = default;
};

struct StateBandRow {
  std::string context;
  std::string namespace_;
  std::string pod;
  std::vector<StateBandSegment> segments;
  double bad_seconds = 0;
  std::uint32_t changes = 0;
  std::uint8_t worst_rank = 0;
};

std::vector<UsageSample> metric_samples(std::span<const MetricSeries> series);
// At most about `max` samples: per chunk the CPU peak and the memory peak.
std::vector<UsageSample> downsample_peaks(std::vector<UsageSample> samples, std::uint64_t max);
std::vector<double> sample_gaps(std::span<const UsageSample> samples);
double median_sample_interval(std::span<const UsageSample> samples, double fallback_seconds);

using SampleValue = double (*)(const UsageSample&);
using PairText = std::string (*)(double used, double total);
std::optional<SaturationSeries> saturation_series(const NodeUsageHistory& history,
                                                  std::uint8_t resource, double capacity,
                                                  SampleValue value_of, double requested,
                                                  PairText pair_text);
std::vector<NodeSaturation> capacity_bars(std::span<const diagnostics::DiagNodeRow> nodes,
                                          std::span<const NodeUsageHistory> histories);

// "Failed"/"Waiting" 3, "NotReady"/"Pending" 2, "unknown" 1, else 0.
std::uint8_t pod_state_rank(std::string_view state);
// One pod's recorded runs as the bands drawn for the window: clipped to it,
// a gap longer than `gap_ms` filled with "unknown", a shorter one closed by
// stretching the later run back; with its state changes, its seconds in a
// state of rank 2 or more, and its worst rank.
StateBandRow state_band_row(const PodStateRow& row, std::int64_t start_ms, std::int64_t end_ms,
                            std::int64_t gap_ms);
// Every row of the answer (gap: 3 sampling intervals, at least 15 s), worst
// first, then more bad time, more changes, and by pod name.
std::vector<StateBandRow> state_band_rows(const PodStateBands& bands, std::int64_t start_ms,
                                          std::int64_t end_ms);

}  // namespace quillfen::diag_logic
