#pragma once
// Strict decoders of the history bridge's answers. Each takes the whole
// answer text and gives the record or the reader's message with its place
// ("missing field `errors` at line 1 column 42"). Any problem rejects the
// whole answer; unknown keys are skipped, duplicate keys refused, and a
// record may also come as an array of its values in declaration order.
//
// `history_answers`: strict decoders of the seven history bridge answers (on `strict_json`), and
// the `read_json` record readers of the answer types.
#include <expected>
#include <string>
#include <string_view>

#include "core/history_types/types.hpp"
#include "core/strict_json.hpp"

namespace quillfen {

// Record readers, found by strict_json through argument-dependent lookup.
strict_json::Status read_json(const strict_json::Value& v, StoredTimelineEntry& out);
strict_json::Status read_json(const strict_json::Value& v, HistoryTimeline& out);
strict_json::Status read_json(const strict_json::Value& v, MetricPoint& out);
strict_json::Status read_json(const strict_json::Value& v, MetricSeries& out);
strict_json::Status read_json(const strict_json::Value& v, MetricHistory& out);
strict_json::Status read_json(const strict_json::Value& v, PodStateSegment& out);
strict_json::Status read_json(const strict_json::Value& v, PodStateRow& out);
strict_json::Status read_json(const strict_json::Value& v, PodStateBands& out);
strict_json::Status read_json(const strict_json::Value& v, LogLine& out);
strict_json::Status read_json(const strict_json::Value& v, LogHistory& out);
strict_json::Status read_json(const strict_json::Value& v, PodSizing& out);
strict_json::Status read_json(const strict_json::Value& v, SizingHistory& out);
strict_json::Status read_json(const strict_json::Value& v, WeekUsage& out);
strict_json::Status read_json(const strict_json::Value& v, DayUsage& out);
strict_json::Status read_json(const strict_json::Value& v, UsageTrend& out);
strict_json::Status read_json(const strict_json::Value& v, TrendsHistory& out);
strict_json::Status read_json(const strict_json::Value& v, ScanBucket& out);
strict_json::Status read_json(const strict_json::Value& v, RuleBucket& out);
strict_json::Status read_json(const strict_json::Value& v, FailingObject& out);
strict_json::Status read_json(const strict_json::Value& v, RuleHistory& out);
strict_json::Status read_json(const strict_json::Value& v, ScanHistory& out);

}  // namespace quillfen

namespace quillfen::history_answers {

std::expected<HistoryTimeline, std::string> decode_timeline(std::string_view body);
std::expected<MetricHistory, std::string> decode_metrics(std::string_view body);
std::expected<PodStateBands, std::string> decode_pod_states(std::string_view body);
std::expected<LogHistory, std::string> decode_logs(std::string_view body);
std::expected<SizingHistory, std::string> decode_sizing(std::string_view body);
std::expected<TrendsHistory, std::string> decode_trends(std::string_view body);
std::expected<ScanHistory, std::string> decode_scans(std::string_view body);

}  // namespace quillfen::history_answers
