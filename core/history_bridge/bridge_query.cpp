/*
 * Turns a caller's window and scope into request records, and writes those records as query
 * strings for the history bridge. The record builders hold the window in range; the query writers
 * print whatever number they are given, so a record filled in by hand goes out unbounded. Empty
 * optional parameters are left out, and names pass through percent_encode, so an '&' or '=' inside
 * one cannot start a new parameter.
 */
#include "core/history_bridge/bridge_query.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/api_client/resource.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::history_query {

namespace {

// Zero and negative windows give the maximum, not an empty span: with kMaxWindow, 0 and 3'000'000
// both become 2'592'000, while 3'600 stays.
std::int64_t bounded(std::int64_t since_seconds, std::int64_t max) {
  return since_seconds <= 0 ? max : std::min(since_seconds, max);
}

}  // namespace

std::string_view usage_kind_word(UsageKind kind) {
  return kind == UsageKind::Node ? "Node" : "Pod";
}

WindowRequest window_request(std::int64_t since_seconds, std::vector<std::string> namespaces) {
  return WindowRequest{std::move(namespaces), bounded(since_seconds, kMaxWindow)};
}

ScopeRequest scope_request(std::int64_t since_seconds, std::string_view namespace_) {
  return ScopeRequest{std::string(namespace_), bounded(since_seconds, kMaxUsageWindow)};
}

TrendsRequest trends_request(std::int64_t since_seconds, UsageKind kind,
                             std::string_view namespace_) {
  // Unlike bounded, a window of 0 becomes the shortest one here: 0 gives 1'209'600 and 10'000'000
  // gives 7'776'000.
  const std::int64_t window = std::clamp(since_seconds, kMinTrendsWindow, kMaxTrendsWindow);
  return TrendsRequest{kind == UsageKind::Node ? std::string() : std::string(namespace_), window,
                       kind};
}

std::int64_t scans_window(std::int64_t since_seconds) { return bounded(since_seconds, kMaxWindow); }

// The API client's query escaping keeps exactly the unreserved bytes.
std::string percent_encode(std::string_view text) { return kube::escape_query(text); }

std::string metrics_query(const HistoryRequest& r) {
  std::string q = fmt::format("kind={}", usage_kind_word(r.kind));
  if (!r.namespace_.empty()) q += "&namespace=" + percent_encode(r.namespace_);
  q += fmt::format("&name={}&since_seconds={}", percent_encode(r.name), r.since_seconds);
  return q;
}

std::string scope_query(const WindowRequest& r) {
  std::string q = fmt::format("since_seconds={}", r.since_seconds);
  // Joined before encoding, so the separating commas are escaped too: "a" and "b" give
  // "&namespaces=a%2Cb".
  if (!r.namespaces.empty()) q += "&namespaces=" + percent_encode(fmt::format("{}", fmt::join(r.namespaces, ",")));
  return q;
}

std::string sizing_query(const ScopeRequest& r) {
  std::string q = fmt::format("since_seconds={}", r.since_seconds);
  if (!r.namespace_.empty()) q += "&namespace=" + percent_encode(r.namespace_);
  return q;
}

std::string scans_query(std::int64_t since_seconds) {
  return fmt::format("since_seconds={}", since_seconds);
}

std::string trends_query(const TrendsRequest& r) {
  std::string q = fmt::format("kind={}&since_seconds={}", usage_kind_word(r.kind), r.since_seconds);
  if (!r.namespace_.empty()) q += "&namespace=" + percent_encode(r.namespace_);
  return q;
}

std::string logs_query(const LogsRequest& r) {
  std::string q =
      fmt::format("namespace={}&pod={}", percent_encode(r.namespace_), percent_encode(r.pod));
  if (!r.container.empty()) q += "&container=" + percent_encode(r.container);
  q += fmt::format("&since_seconds={}&limit={}", r.since_seconds, r.limit);
  return q;
}

std::uint64_t span_seconds(const PodSizing& row) {
  auto first = k8s_time::parse_rfc3339(row.first_at);
  auto last = k8s_time::parse_rfc3339(row.last_at);
  if (!first || !last) return 0;
  // Whole seconds of the difference, the fraction cut toward zero.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*last - *first).count();
  // Times in reverse order give 0; without this test the cast would turn -1 into a huge unsigned
  // count.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace quillfen::history_query
