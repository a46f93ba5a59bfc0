#pragma once
// The records of the local history store and the history answers that the
// in-cluster history bridge and the local store both produce.
//
// Store records carry times as whole seconds since the Unix epoch (UTC).
// Answers carry times as RFC 3339 texts, kept as received; readers parse
// them when they use them. Field names are the snake_case forms of the
// answers' camelCase JSON keys (generatedAt -> generated_at).
//
// `MetricSample`, `UsagePoint`, `Observation`, `PodStateSample`, `PodStateSpan`, `PruneReport`,
// `CollectionStatus` and the history answers (`HistoryTimeline`, `MetricHistory`,
// `PodStateBands`, ...), in namespace `quillfen`; answer fields are the snake_case forms of
// their JSON keys.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen {

// ---- Vocabulary words (stored and read back as text, never checked) ----

enum class PodState { Ready, NotReady, Pending, Waiting, Succeeded, Failed };
enum class Severity { Info, Warning, Critical };

// "Ready", "NotReady", "Pending", "Waiting", "Succeeded", "Failed".
std::string_view pod_state_word(PodState s);
// "info", "warning", "critical".
std::string_view severity_word(Severity s);

// ---- Store records ----

// One usage reading of one object; the first four fields name its series.
struct MetricSample {
  std::string context;
  std::string namespace_;
  std::string kind;
  std::string name;
  double cpu_millicores = 0;
  double memory_bytes = 0;
  std::int64_t sampled_at = 0;
  std::optional<double> net_rx_bps;  // absent: not measured (never zero)
  std::optional<double> net_tx_bps;
  bool operator==(const MetricSample&) const = default;
};

// One deduplicated timeline observation.
struct Observation {
  std::string dedup_key;
  std::string context;
  std::string namespace_;
  std::int64_t at = 0;
  std::string lane;      // "pod" marks observations of one pod ("Pod/<name>")
  std::string severity;  // a Severity word
  std::string object;
  std::string title;
  std::string detail;
  std::int64_t count = 0;
  bool operator==(const Observation&) const = default;
};

// One reading of one pod's state, folded into spans by the store.
struct PodStateSample {
  std::string context;
  std::string namespace_;
  std::string pod;
  std::string state;   // a PodState word
  std::string reason;  // the Kubernetes reason word, may be empty
  std::int64_t at = 0;
  bool operator==(const PodStateSample&) const = default;
};

// One stored run of one state of one pod.
struct PodStateSpan {
  std::string context;
  std::string namespace_;
  std::string pod;
  std::string state;
  std::string reason;
  std::int64_t started_at = 0;
  std::int64_t ended_at = 0;  // the newest reading of the run
  bool operator==(const PodStateSpan&) const = default;
};

// What one prune removed.
struct PruneReport {
  std::int64_t samples_removed = 0;
  std::int64_t observations_removed = 0;
  std::int64_t series_removed = 0;
  bool size_cap_hit = false;
  bool operator==(const PruneReport&) const = default;
};

// The in-app collector's status as the pod-state read needs it.
struct CollectionStatus {
  std::int64_t sample_interval_ms = 30000;
  bool running = false;
  bool enabled = true;
};

// ---- History answers ----

struct StoredTimelineEntry {
  std::string context;
  std::string namespace_;
  std::string at;
  std::string lane;
  std::string severity;
  std::string object;
  std::string title;
  std::string detail;
  std::int64_t count = 0;
  bool operator==(const StoredTimelineEntry&) const = default;
};

struct HistoryTimeline {
  std::vector<StoredTimelineEntry> entries;
  std::string generated_at;
  std::vector<std::string> errors;
  bool operator==(const HistoryTimeline&) const = default;
};

struct MetricPoint {
  std::string at;
  double cpu_millicores = 0;
  double memory_bytes = 0;
  std::optional<double> net_rx_bytes_per_second;
  std::optional<double> net_tx_bytes_per_second;
  bool operator==(const MetricPoint&) const = default;
};

// One usage reading as the charts and bands use it: its time in epoch
// milliseconds and the two amounts.
struct UsagePoint {
  std::int64_t at_ms = 0;
  double cpu_millicores = 0;
  double memory_bytes = 0;
  bool operator==(const UsagePoint&) const = default;
};

struct MetricSeries {
  std::string context;
  std::string namespace_;
  std::string kind;
  std::string name;
  std::vector<MetricPoint> points;  // oldest first
  bool operator==(const MetricSeries&) const = default;
};

struct MetricHistory {
  std::vector<MetricSeries> series;
  std::string generated_at;
  std::vector<std::string> errors;
  std::vector<std::string> cluster_contexts;
  bool operator==(const MetricHistory&) const = default;
};

struct PodStateSegment {
  std::string state;
  std::string reason;
  std::string from;
  std::string to;
  std::int64_t seconds = 0;
  bool operator==(const PodStateSegment&) const = default;
};

struct PodStateRow {
  std::string context;
  std::string namespace_;
  std::string pod;
  std::vector<PodStateSegment> segments;  // ascending start
  bool operator==(const PodStateRow&) const = default;
};

struct PodStateBands {
  std::vector<PodStateRow> rows;
  std::optional<std::string> earliest_observation_at;
  std::uint64_t sample_interval_ms = 0;
  bool collecting = false;
  bool truncated = false;
  std::string generated_at;
  std::vector<std::string> errors;
  bool operator==(const PodStateBands&) const = default;
};

struct LogLine {
  std::string at;
  std::string container;
  std::string level;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

struct LogHistory {
  std::vector<LogLine> lines;  // oldest first
  bool truncated = false;
  std::string generated_at;
  std::vector<std::string> errors;
  bool operator==(const LogHistory&) const = default;
};

struct PodSizing {
  std::string context;
  std::string namespace_;
  std::string pod;
  double cpu_max_millicores = 0;
  double cpu_p95_millicores = 0;
  double memory_max_bytes = 0;
  double memory_p95_bytes = 0;
  std::int64_t samples = 0;
  std::string first_at;
  std::string last_at;
  bool operator==(const PodSizing&) const = default;
};

struct SizingHistory {
  std::vector<PodSizing> pods;
  std::string resolution;
  bool truncated = false;
  std::string generated_at;
  std::vector<std::string> errors;
  bool operator==(const SizingHistory&) const = default;
};

struct WeekUsage {
  double cpu_mean_millicores = 0;
  double cpu_p95_millicores = 0;
  double memory_mean_bytes = 0;
  double memory_p95_bytes = 0;
  std::int64_t samples = 0;
  bool operator==(const WeekUsage&) const = default;
};

struct DayUsage {
  std::int32_t days_ago = 0;
  double cpu_p95_millicores = 0;
  double memory_p95_bytes = 0;
  bool operator==(const DayUsage&) const = default;
};

struct UsageTrend {
  std::string context;
  std::string kind;
  std::string namespace_;
  std::string name;
  std::int64_t replicas = 0;
  std::optional<WeekUsage> this_week;
  std::optional<WeekUsage> previous_week;
  std::vector<DayUsage> days;
  std::optional<double> allocatable_cpu_millicores;
  std::optional<double> allocatable_memory_bytes;
  std::string first_at;
  std::string last_at;
  bool operator==(const UsageTrend&) const = default;
};

struct TrendsHistory {
  std::vector<UsageTrend> trends;
  std::string resolution;
  bool truncated = false;
  std::string generated_at;
  std::vector<std::string> errors;
  bool operator==(const TrendsHistory&) const = default;
};

struct ScanBucket {
  std::string start;
  std::int64_t cycles = 0;
  std::int64_t observed = 0;
  bool operator==(const ScanBucket&) const = default;
};

struct RuleBucket {
  std::string start;
  std::int64_t failed_cycles = 0;
  std::int64_t violations = 0;
  bool operator==(const RuleBucket&) const = default;
};

struct FailingObject {
  std::string object_type;
  std::string namespace_;
  std::string name;
  std::int64_t failures = 0;
  std::string last_failure_at;
  std::string since_at;
  bool since_exact = false;
  bool current = false;
  std::string message;
  bool operator==(const FailingObject&) const = default;
};

struct RuleHistory {
  std::string name;
  std::string description;
  std::int32_t level = 0;
  std::string object_type;
  std::int64_t failed_cycles = 0;
  std::int64_t violations = 0;
  std::vector<RuleBucket> buckets;
  std::vector<FailingObject> objects;
  bool operator==(const RuleHistory&) const = default;
};

struct ScanHistory {
  std::string context;
  std::vector<RuleHistory> rules;
  std::vector<ScanBucket> buckets;
  std::int64_t bucket_seconds = 0;
  std::int64_t cycles = 0;
  std::optional<std::string> observed_since;
  std::optional<std::string> latest_cycle_at;
  bool truncated = false;
  std::string generated_at;
  std::vector<std::string> errors;
  bool operator==(const ScanHistory&) const = default;
};

}  // namespace quillfen
