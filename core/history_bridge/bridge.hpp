#pragma once
// The client of the in-cluster history bridge: finding a context's bridge
// (its token Secret and a Ready collector pod, cached per context), one GET
// over a fresh port-forward with the bearer token, and the endpoint
// requests that read its JSON answers under a time limit and keep the
// denial marks and the cache in step with every outcome.
//
// The bearer token travels only inside the connection to the Kubernetes
// API: no error text or log line ever holds it.
//
// `bridge_client`, `collector_install` (Secret read): the history bridge client: discovery
// (`find_bridge`: Secret `quillfen-bridge` in namespace quillfen through
// `collector_install::read_secret`, first Ready pod of `app=quillfen-collector`; a per-context
// cache, 300 s for a bridge, 60 s for none), `bridge_get` (one GET over a fresh port-forward to
// port 8787: our own small HTTP/1.1 reader in bridge_http, no Beast instantiated again; 8 MiB
// body limit; a failed answer's text cut at 512 bytes; the bearer token never in a text or log
// line), `get_json` and the seven `fetch_*` endpoints under 8 s / 30 s with the bookkeeping
// (denial mark, forgotten bridge), `timed_request`; the request records and query strings
// (`history_query::WindowRequest`, `ScopeRequest`, `TrendsRequest`, `LogsRequest`,
// `percent_encode`, `span_seconds`), `join_pod_states`/`join_timeline` and
// `bridge_metrics_fetcher` (a metrics answer's `errors` travel with its series).
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/history_bridge/bridge_query.hpp"
#include "core/history_types/types.hpp"

namespace quillfen::kube {
class Client;
}

namespace quillfen::bridge_client {

inline constexpr std::string_view kNamespace = "quillfen";
inline constexpr std::string_view kSecretName = "quillfen-bridge";
inline constexpr std::string_view kTokenKey = "token";
inline constexpr std::string_view kPodSelector = "app=quillfen-collector";
inline constexpr std::uint16_t kBridgePort = 8787;

// The limits of the endpoint requests and the presence probe.
inline constexpr std::chrono::seconds kShortLimit{8};
inline constexpr std::chrono::seconds kLongLimit{30};

struct Bridge {
  std::string token;  // never empty; never shown
  std::string pod;
  bool operator==(const Bridge&) const = default;
};

struct BridgeError {
  std::string message;
  bool denied = false;  // the cluster refused with HTTP 403
  bool operator==(const BridgeError&) const = default;
};

// A discovery: the bridge, none (no collector installed) or the failure.
using Discovery = std::expected<std::optional<Bridge>, BridgeError>;

// ---- Per-context cache: a bridge for 300 s, "none" for 60 s ----
std::optional<std::optional<Bridge>> cached_bridge(std::string_view context);
void remember_bridge(std::string_view context, std::optional<Bridge> bridge);
void forget_bridge(std::string_view context);

namespace detail {
using Clock = std::chrono::steady_clock;
std::optional<std::optional<Bridge>> cached_bridge_at(std::string_view context,
                                                      Clock::time_point now);
void remember_bridge_at(std::string_view context, std::optional<Bridge> bridge,
                        Clock::time_point now);
}  // namespace detail

// ---- Pods ----
// The first pod in the API's order that is Ready (a condition "Ready" with
// status "True", the rule collector::pod_is_ready shares).
const nlohmann::json* first_ready_pod(const std::vector<nlohmann::json>& pods);
const nlohmann::json* first_ready_pod(const std::vector<nlohmann::json>&& pods) = delete;

// ---- Exchange ----
boost::asio::awaitable<Discovery> find_bridge(std::string context);
// One GET of `target`; the body of a 2xx answer, else the failure.
boost::asio::awaitable<std::expected<std::string, BridgeError>> bridge_get(std::string context,
                                                                           Bridge bridge,
                                                                           std::string target);
// The presence probe: true (a bridge), false (no collector) or the failure
// text, within 8 s, with the bookkeeping done.
boost::asio::awaitable<std::expected<bool, std::string>> timed_request(std::string context);

// The bookkeeping after every bridge operation: the denial mark follows the
// outcome, and a failure forgets the cached bridge.
void after_bridge_operation(std::string_view context, const BridgeError* failure);

// An endpoint's outcome: the answer, nothing (no collector) or the error.
template <class T>
using Outcome = std::expected<std::optional<T>, std::string>;

// The series of a metrics answer with the bridge's own `errors`, so that a
// partial answer is never taken for a complete one.
using history_query::BridgeMetrics;

boost::asio::awaitable<Outcome<BridgeMetrics>> fetch_metrics(std::string context,
                                                             history_query::HistoryRequest request);
boost::asio::awaitable<Outcome<PodStateBands>> fetch_pod_states(
    std::string context, history_query::WindowRequest request);
boost::asio::awaitable<Outcome<HistoryTimeline>> fetch_timeline(
    std::string context, history_query::WindowRequest request);
boost::asio::awaitable<Outcome<LogHistory>> fetch_logs(std::string context,
                                                       history_query::LogsRequest request);
boost::asio::awaitable<Outcome<SizingHistory>> fetch_sizing(std::string context,
                                                            history_query::ScopeRequest request);
boost::asio::awaitable<Outcome<ScanHistory>> fetch_scans(std::string context,
                                                         std::int64_t since_seconds);
boost::asio::awaitable<Outcome<TrendsHistory>> fetch_trends(std::string context,
                                                            history_query::TrendsRequest request);

// The raw form every endpoint goes through: discovery, one GET and the
// decode of `path` under `limit`, then the bookkeeping. Exposed so that a
// caller (and the tests) can choose the limit.
enum class AnswerKind { Metrics, PodStates, Timeline, Logs, Sizing, Scans, Trends };
boost::asio::awaitable<Outcome<std::string>> get_body(std::string context, std::string path,
                                                      std::chrono::milliseconds limit);
// `get_body` plus the strict decode of one answer type.
template <class T>
boost::asio::awaitable<Outcome<T>> get_json(std::string context, std::string path,
                                            std::chrono::milliseconds limit);

}  // namespace quillfen::bridge_client

namespace quillfen::history_query {

// One (context, outcome) per context, in the order of the contexts.
template <class T>
using ContextOutcomes = std::vector<std::pair<std::string, bridge_client::Outcome<T>>>;

boost::asio::awaitable<ContextOutcomes<PodStateBands>> join_pod_states(
    std::vector<std::string> contexts, std::vector<std::string> namespaces,
    std::int64_t since_seconds);
boost::asio::awaitable<ContextOutcomes<HistoryTimeline>> join_timeline(
    std::vector<std::string> contexts, std::vector<std::string> namespaces,
    std::int64_t since_seconds);

// The fetcher of history_query::bridge_usage_series that asks the bridge.
MetricsFetcher bridge_metrics_fetcher();

}  // namespace quillfen::history_query
