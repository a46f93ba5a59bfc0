#pragma once
// The questions put to the history bridge: request records with bounded
// windows and the query strings written from them (parameter order fixed,
// texts percent-encoded), plus the time span of a sizing row.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/history_store/query.hpp"
#include "core/history_types/types.hpp"

namespace quillfen::history_query {

// The kind of object whose usage is asked ("Pod" or "Node" in a query).
using UsageKind = HistoryKind;
std::string_view usage_kind_word(UsageKind kind);

// Pod states and timeline: the namespaces in the caller's order.
struct WindowRequest {
  std::vector<std::string> namespaces;
  std::int64_t since_seconds = 0;
  bool operator==(const WindowRequest&) const = default;
};
// Sizing of one namespace (empty: every namespace).
struct ScopeRequest {
  std::string namespace_;
  std::int64_t since_seconds = 0;
  bool operator==(const ScopeRequest&) const = default;
};
struct TrendsRequest {
  std::string namespace_;  // always empty for nodes
  std::int64_t since_seconds = 0;
  UsageKind kind = UsageKind::Pod;
  bool operator==(const TrendsRequest&) const = default;
};
// Stored log lines of one pod; the window and the limit are the caller's.
struct LogsRequest {
  std::string namespace_;
  std::string pod;
  std::string container;  // empty: every container
  std::int64_t since_seconds = 0;
  std::int64_t limit = 0;
  bool operator==(const LogsRequest&) const = default;
};

// Window bounds: a window below 1 means as far back as allowed.
inline constexpr std::int64_t kMaxUsageWindow = 63'072'000;   // 730 days
inline constexpr std::int64_t kMaxWindow = 2'592'000;         // 30 days
inline constexpr std::int64_t kMinTrendsWindow = 1'209'600;   // 14 days
inline constexpr std::int64_t kMaxTrendsWindow = 7'776'000;   // 90 days

WindowRequest window_request(std::int64_t since_seconds, std::vector<std::string> namespaces);
ScopeRequest scope_request(std::int64_t since_seconds, std::string_view namespace_);
// For nodes the namespace is dropped; the window is held in 14..90 days.
TrendsRequest trends_request(std::int64_t since_seconds, UsageKind kind,
                             std::string_view namespace_);
// The window of a rule-scan request, bounded as a WindowRequest's.
std::int64_t scans_window(std::int64_t since_seconds);

// Query texts, without the leading '?'.
std::string metrics_query(const HistoryRequest& r);
std::string scope_query(const WindowRequest& r);
std::string sizing_query(const ScopeRequest& r);
std::string scans_query(std::int64_t since_seconds);
std::string trends_query(const TrendsRequest& r);
std::string logs_query(const LogsRequest& r);

// Every byte but ASCII letters, digits and - . _ ~ as "%XX" (upper case).
std::string percent_encode(std::string_view text);

// Whole seconds from firstAt to lastAt; 0 when either does not parse or
// the span is not positive.
std::uint64_t span_seconds(const PodSizing& row);

}  // namespace quillfen::history_query
