#pragma once
// Sizing advice: whether a pod's CPU and memory requests and its memory
// limit fit what it used over a window of stored history, the requests and
// limit it should have instead (never a CPU limit), what that gives back,
// and the YAML block to paste. Pure functions over data already loaded.
//
// `usage` (sizing): sizing advice of one pod against its stored peak and 95th percentile
// (`pod_sizing_advice`: six verdicts in order, the rounded recommendation, freed amounts), rows
// by pod key, the sort of the sizing table, the YAML block, records made from stored samples
// (`sizing_from_series`).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diag/types.hpp"
#include "core/history_types/types.hpp"

namespace quillfen::usage {

using diagnostics::DiagPodRow;

// In this order; it is also the Verdict column's sort order.
enum class SizingVerdict : std::uint8_t { NearLimit, Under, NoLimit, Over, Fine, NotEnough };

struct SizingSuggestion {
  double cpu_request_millicores = 0;
  double memory_request_bytes = 0;
  double memory_limit_bytes = 0;
  bool operator==(const SizingSuggestion&) const = default;
};

struct SizingRow {
  std::optional<SizingSuggestion> suggestion;  // absent exactly for NotEnough
  const DiagPodRow* pod = nullptr;
  const PodSizing* history = nullptr;
  double cpu_freed_millicores = 0;
  double memory_freed_bytes = 0;
  SizingVerdict verdict = SizingVerdict::NotEnough;
};

// Less than a day of history is too little to judge.
inline constexpr std::uint64_t kMinCoverageSeconds = 86'400;

// The recommendation of a record: requests 1.2 times the 95th percentile,
// memory limit 1.3 times the peak, rounded up to steps that grow with the
// amount (10/50/100 m; 16/64/128 MiB), never below 10 m and 16 MiB, and the
// limit never below the memory request.
SizingSuggestion recommend(const PodSizing& history);

// The advice of one pod against its record.
SizingRow pod_sizing_advice(const DiagPodRow& pod, const PodSizing& history);

// The rows of the live pods that have a record (by context, namespace and
// name; the later of two equal records wins), in the pods' order; pods in
// phase "Failed" or "Succeeded" are left out.
std::vector<SizingRow> index_rows_by_key(std::span<const DiagPodRow* const> pods,
                                         std::span<const PodSizing> history);

// A memory amount as a quantity: whole MiB, or Gi when a whole number of GiB.
std::string memory_quantity(double bytes);

// The resources block; each line of `note` becomes a "# " comment above it.
std::string sizing_yaml(const SizingSuggestion& suggestion,
                        std::optional<std::string_view> note = std::nullopt);

enum class SizingResource : std::uint8_t { Cpu, Memory };

// Sort columns: 0 pod, 1 CPU p95, 2 CPU request, 3 memory p95, 4 memory
// request, 5 verdict, 6 freed amount of `resource`. A stable sort; rows with
// equal keys go by (namespace, name) ascending in both directions.
void sort_sizing_rows(std::vector<SizingRow>& rows, int column, bool descending,
                      SizingResource resource);

// A record made from stored usage samples of one pod: the peak and the
// 95th percentile (nearest rank) of each resource, the sample count and
// the times of the first and last sample. Nothing for a series without
// points.
std::optional<PodSizing> sizing_from_series(const MetricSeries& series);

}  // namespace quillfen::usage
