/*
 * Decodes history answers from JSON into typed records by means of constant field tables. Each
 * table ties the members of one record to their JSON keys, and a macro wraps each table in a
 * read_json overload. A decode function names only the outermost record type; strict_json then
 * picks the overloads for it and for the records nested inside it. Nothing here keeps state
 * between calls, so the behaviour is fixed by the tables and the reader.
 */
#include "core/history_bridge/answers.hpp"

#include <array>

namespace quillfen {
namespace {

namespace sj = strict_json;
using sj::Absent;
using sj::field;

// Every field of every answer type, in declaration order, with what holds
// when the answer leaves it out.

constexpr std::array kTimelineEntry = {
    field<&StoredTimelineEntry::context>("context"),
    field<&StoredTimelineEntry::namespace_>("namespace"),
    field<&StoredTimelineEntry::at>("at"),
    field<&StoredTimelineEntry::lane>("lane"),
    field<&StoredTimelineEntry::severity>("severity"),
    field<&StoredTimelineEntry::object>("object"),
    field<&StoredTimelineEntry::title>("title"),
    field<&StoredTimelineEntry::detail>("detail"),
    field<&StoredTimelineEntry::count>("count"),
};

// An entry without an Absent argument is required, so an answer must carry `errors` even when
// there is nothing to report. The array length is deduced, so a new entry needs no count to be
// changed.
constexpr std::array kTimeline = {
    field<&HistoryTimeline::entries>("entries"),
    field<&HistoryTimeline::generated_at>("generatedAt"),
    field<&HistoryTimeline::errors>("errors"),
};

// The two network rates may be left out, while CPU and memory may not. {"at":
// "2025-01-31T08:15:00Z", "cpuMillicores": 5, "memoryBytes": 1024} has all the keys a point needs.
constexpr std::array kMetricPoint = {
    field<&MetricPoint::at>("at"),
    field<&MetricPoint::cpu_millicores>("cpuMillicores"),
    field<&MetricPoint::memory_bytes>("memoryBytes"),
    field<&MetricPoint::net_rx_bytes_per_second>("netRxBytesPerSecond", Absent::Default),
    field<&MetricPoint::net_tx_bytes_per_second>("netTxBytesPerSecond", Absent::Default),
};

// Entry order matters as well as the key, because a record may arrive as an array. In ["c", "n",
// "k", "w", []] the second value is the namespace and the fourth the name. Swapping two entries
// here would leave object answers unchanged but put array values into the wrong members.
constexpr std::array kMetricSeries = {
    field<&MetricSeries::context>("context"), field<&MetricSeries::namespace_>("namespace"),
    field<&MetricSeries::kind>("kind"),       field<&MetricSeries::name>("name"),
    field<&MetricSeries::points>("points"),
};

// An object with only `series`, `generatedAt` and `errors` is accepted; `clusterContexts` then
// keeps its default.
constexpr std::array kMetricHistory = {
    field<&MetricHistory::series>("series"),
    field<&MetricHistory::generated_at>("generatedAt"),
    field<&MetricHistory::errors>("errors"),
    field<&MetricHistory::cluster_contexts>("clusterContexts", Absent::Default),
};

// `seconds` is read as its own key and is not worked out from `from` and `to`, so nothing here
// makes the three agree.
constexpr std::array kPodStateSegment = {
    field<&PodStateSegment::state>("state"),     field<&PodStateSegment::reason>("reason"),
    field<&PodStateSegment::from>("from"),       field<&PodStateSegment::to>("to"),
    field<&PodStateSegment::seconds>("seconds"),
};

// `context` is required here, as in timeline entries and metric series, unlike in the sizing,
// trend and scan records.
constexpr std::array kPodStateRow = {
    field<&PodStateRow::context>("context"),
    field<&PodStateRow::namespace_>("namespace"),
    field<&PodStateRow::pod>("pod"),
    field<&PodStateRow::segments>("segments"),
};

// `earliestObservationAt` is the one key that may be missing. It uses DefaultInObject, a different
// mode from the Default of the metric tables, so the two should not be swapped casually.
constexpr std::array kPodStateBands = {
    field<&PodStateBands::rows>("rows"),
    field<&PodStateBands::earliest_observation_at>("earliestObservationAt",
                                                   Absent::DefaultInObject),
    field<&PodStateBands::sample_interval_ms>("sampleIntervalMs"),
    field<&PodStateBands::collecting>("collecting"),
    field<&PodStateBands::truncated>("truncated"),
    field<&PodStateBands::generated_at>("generatedAt"),
    field<&PodStateBands::errors>("errors"),
};

// A single line without `level` rejects the whole log answer, not just that line.
constexpr std::array kLogLine = {
    field<&LogLine::at>("at"),
    field<&LogLine::container>("container"),
    field<&LogLine::level>("level"),
    field<&LogLine::message>("message"),
};

// `truncated` comes before `generatedAt`, so in array form it is the second value.
constexpr std::array kLogHistory = {
    field<&LogHistory::lines>("lines"),
    field<&LogHistory::truncated>("truncated"),
    field<&LogHistory::generated_at>("generatedAt"),
    field<&LogHistory::errors>("errors"),
};

// Only `context` may be missing. The units are part of the key names and the table has no place
// for a conversion, so a key and its member have to mean the same unit.
constexpr std::array kPodSizing = {
    field<&PodSizing::context>("context", Absent::Default),
    field<&PodSizing::namespace_>("namespace"),
    field<&PodSizing::pod>("pod"),
    field<&PodSizing::cpu_max_millicores>("cpuMaxMillicores"),
    field<&PodSizing::cpu_p95_millicores>("cpuP95Millicores"),
    field<&PodSizing::memory_max_bytes>("memoryMaxBytes"),
    field<&PodSizing::memory_p95_bytes>("memoryP95Bytes"),
    field<&PodSizing::samples>("samples"),
    field<&PodSizing::first_at>("firstAt"),
    field<&PodSizing::last_at>("lastAt"),
};

// After the first entry the layout is the same as in kTrendsHistory, but each table names the
// members of its own record and cannot be shared.
constexpr std::array kSizingHistory = {
    field<&SizingHistory::pods>("pods"),
    field<&SizingHistory::resolution>("resolution"),
    field<&SizingHistory::truncated>("truncated"),
    field<&SizingHistory::generated_at>("generatedAt"),
    field<&SizingHistory::errors>("errors"),
};

// No entry has a default, so a week is either complete or refused; a week without data has to be
// left out by the record that holds it.
constexpr std::array kWeekUsage = {
    field<&WeekUsage::cpu_mean_millicores>("cpuMeanMillicores"),
    field<&WeekUsage::cpu_p95_millicores>("cpuP95Millicores"),
    field<&WeekUsage::memory_mean_bytes>("memoryMeanBytes"),
    field<&WeekUsage::memory_p95_bytes>("memoryP95Bytes"),
    field<&WeekUsage::samples>("samples"),
};

// Unlike a week, a day carries no means and no sample count, so a reader of the record cannot tell
// from it how many samples lie behind a value.
constexpr std::array kDayUsage = {
    field<&DayUsage::days_ago>("daysAgo"),
    field<&DayUsage::cpu_p95_millicores>("cpuP95Millicores"),
    field<&DayUsage::memory_p95_bytes>("memoryP95Bytes"),
};

// Five keys may be missing: `context`, both weeks and both allocatable amounts. `days` stands
// between them but is required, so a trend lacking `thisWeek` and `previousWeek` still has to send
// it.
constexpr std::array kUsageTrend = {
    field<&UsageTrend::context>("context", Absent::Default),
    field<&UsageTrend::kind>("kind"),
    field<&UsageTrend::namespace_>("namespace"),
    field<&UsageTrend::name>("name"),
    field<&UsageTrend::replicas>("replicas"),
    field<&UsageTrend::this_week>("thisWeek", Absent::DefaultInObject),
    field<&UsageTrend::previous_week>("previousWeek", Absent::DefaultInObject),
    field<&UsageTrend::days>("days"),
    field<&UsageTrend::allocatable_cpu_millicores>("allocatableCpuMillicores",
                                                   Absent::DefaultInObject),
    field<&UsageTrend::allocatable_memory_bytes>("allocatableMemoryBytes", Absent::DefaultInObject),
    field<&UsageTrend::first_at>("firstAt"),
    field<&UsageTrend::last_at>("lastAt"),
};

constexpr std::array kTrendsHistory = {
    field<&TrendsHistory::trends>("trends"),
    field<&TrendsHistory::resolution>("resolution"),
    field<&TrendsHistory::truncated>("truncated"),
    field<&TrendsHistory::generated_at>("generatedAt"),
    field<&TrendsHistory::errors>("errors"),
};

// Scan and rule buckets both start with `start` but differ after it. The key `buckets` occurs in
// ScanHistory and in RuleHistory, and the type of the member, not the key, decides which reader is
// used.
constexpr std::array kScanBucket = {
    field<&ScanBucket::start>("start"),
    field<&ScanBucket::cycles>("cycles"),
    field<&ScanBucket::observed>("observed"),
};

constexpr std::array kRuleBucket = {
    field<&RuleBucket::start>("start"),
    field<&RuleBucket::failed_cycles>("failedCycles"),
    field<&RuleBucket::violations>("violations"),
};

// `sinceAt` and `sinceExact` are both required, so the time never arrives without the flag that
// goes with it.
constexpr std::array kFailingObject = {
    field<&FailingObject::object_type>("objectType"),
    field<&FailingObject::namespace_>("namespace"),
    field<&FailingObject::name>("name"),
    field<&FailingObject::failures>("failures"),
    field<&FailingObject::last_failure_at>("lastFailureAt"),
    field<&FailingObject::since_at>("sinceAt"),
    field<&FailingObject::since_exact>("sinceExact"),
    field<&FailingObject::current>("current"),
    field<&FailingObject::message>("message"),
};

// `failedCycles` and `violations` are read here for the rule and again in its buckets; no step
// compares the sums.
constexpr std::array kRuleHistory = {
    field<&RuleHistory::name>("name"),
    field<&RuleHistory::description>("description"),
    field<&RuleHistory::level>("level"),
    field<&RuleHistory::object_type>("objectType"),
    field<&RuleHistory::failed_cycles>("failedCycles"),
    field<&RuleHistory::violations>("violations"),
    field<&RuleHistory::buckets>("buckets"),
    field<&RuleHistory::objects>("objects"),
};

// Three of the ten keys may be missing: `context`, `observedSince` and `latestCycleAt`. The
// smallest object therefore has seven keys.
constexpr std::array kScanHistory = {
    field<&ScanHistory::context>("context", Absent::Default),
    field<&ScanHistory::rules>("rules"),
    field<&ScanHistory::buckets>("buckets"),
    field<&ScanHistory::bucket_seconds>("bucketSeconds"),
    field<&ScanHistory::cycles>("cycles"),
    field<&ScanHistory::observed_since>("observedSince", Absent::DefaultInObject),
    field<&ScanHistory::latest_cycle_at>("latestCycleAt", Absent::DefaultInObject),
    field<&ScanHistory::truncated>("truncated"),
    field<&ScanHistory::generated_at>("generatedAt"),
    field<&ScanHistory::errors>("errors"),
};

}  // namespace

// Expands to a whole function definition, which is why the uses below take no semicolon. #Type
// turns the type's name into the text handed to read_record, so renaming a record changes that
// text too.
#define QF_READ_RECORD(Type, fields)                                      \
  strict_json::Status read_json(const strict_json::Value& v, Type& out) { \
    return strict_json::read_record(v, #Type, fields, out);               \
  }

// These overloads stand outside the unnamed namespace because argument-dependent lookup has to
// find them in quillfen. The header declares them all, so their order here is free.
QF_READ_RECORD(StoredTimelineEntry, kTimelineEntry)
QF_READ_RECORD(HistoryTimeline, kTimeline)
QF_READ_RECORD(MetricPoint, kMetricPoint)
QF_READ_RECORD(MetricSeries, kMetricSeries)
QF_READ_RECORD(MetricHistory, kMetricHistory)
QF_READ_RECORD(PodStateSegment, kPodStateSegment)
QF_READ_RECORD(PodStateRow, kPodStateRow)
QF_READ_RECORD(PodStateBands, kPodStateBands)
QF_READ_RECORD(LogLine, kLogLine)
QF_READ_RECORD(LogHistory, kLogHistory)
QF_READ_RECORD(PodSizing, kPodSizing)
QF_READ_RECORD(SizingHistory, kSizingHistory)
QF_READ_RECORD(WeekUsage, kWeekUsage)
QF_READ_RECORD(DayUsage, kDayUsage)
QF_READ_RECORD(UsageTrend, kUsageTrend)
QF_READ_RECORD(TrendsHistory, kTrendsHistory)
QF_READ_RECORD(ScanBucket, kScanBucket)
QF_READ_RECORD(RuleBucket, kRuleBucket)
QF_READ_RECORD(FailingObject, kFailingObject)
QF_READ_RECORD(RuleHistory, kRuleHistory)
QF_READ_RECORD(ScanHistory, kScanHistory)

#undef QF_READ_RECORD

}  // namespace quillfen

namespace quillfen::history_answers {

// The template argument alone selects the reader. The error side carries the message, so callers
// must test the result before using the record.
std::expected<HistoryTimeline, std::string> decode_timeline(std::string_view body) {
  return strict_json::decode<HistoryTimeline>(body);
}
std::expected<MetricHistory, std::string> decode_metrics(std::string_view body) {
  return strict_json::decode<MetricHistory>(body);
}
std::expected<PodStateBands, std::string> decode_pod_states(std::string_view body) {
  return strict_json::decode<PodStateBands>(body);
}
std::expected<LogHistory, std::string> decode_logs(std::string_view body) {
  return strict_json::decode<LogHistory>(body);
}
std::expected<SizingHistory, std::string> decode_sizing(std::string_view body) {
  return strict_json::decode<SizingHistory>(body);
}
std::expected<TrendsHistory, std::string> decode_trends(std::string_view body) {
  return strict_json::decode<TrendsHistory>(body);
}
std::expected<ScanHistory, std::string> decode_scans(std::string_view body) {
  return strict_json::decode<ScanHistory>(body);
}

}  // namespace quillfen::history_answers
