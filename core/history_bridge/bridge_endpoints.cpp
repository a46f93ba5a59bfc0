// The endpoint requests of the history bridge: one GET and one strict
// decode under a time limit, the asking context written into the rows, and
// the bookkeeping after every outcome.
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>

#include "core/history_bridge/answers.hpp"
#include "core/history_bridge/bridge.hpp"
#include "core/history_store/merge.hpp"
#include "core/redact/redact.hpp"

namespace asio = boost::asio;

namespace quillfen::bridge_client {

namespace {

// An answer's body, with the token it was asked with: a text made from the
// body leaves without it.
struct Answer {
  std::string body;
  std::string token;
};
using Exchange = std::expected<std::optional<Answer>, BridgeError>;

// Three outcomes: a failure, an empty optional when no bridge is installed (no GET is sent then),
// or the body with its token. It does no bookkeeping; `finish` and `get_body` do that once the
// outcome is known, so a request cut off by the limit is counted as well.
asio::awaitable<Exchange> exchange(std::string context, std::string path) {
  auto found_op = find_bridge(context);
  auto found = co_await std::move(found_op);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (!*found) co_return std::optional<Answer>();
  // Copied before the bridge is moved away: `finish` needs it to clean a decode error that may
  // quote the body.
  std::string token = (*found)->token;
  auto get_op = bridge_get(context, std::move(**found), std::move(path));
  auto body = co_await std::move(get_op);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return std::optional<Answer>(Answer{std::move(*body), std::move(token)});
}

// Discovery and the exchange, abandoned when the limit runs out first.
asio::awaitable<Exchange> exchange_within(std::string context, std::string path,
                                          std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  // One timer spans the discovery and the GET together, so a slow Secret read leaves less of the
  // limit for the answer itself.
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto raced = co_await (exchange(std::move(context), std::move(path)) ||
                         timer.async_wait(asio::use_awaitable));
  // Index 1 means the timer won and the exchange was cancelled. The text shows whole seconds,
  // rounded down: 1500 ms reads as 1 s.
  if (raced.index() == 1)
    co_return std::unexpected(BridgeError{
        fmt::format("The history bridge did not answer within {} s",
                    std::chrono::duration_cast<std::chrono::seconds>(limit).count()),
        false});
  co_return std::move(std::get<0>(raced));
}

// The strict decoder of each answer type.
template <class T>
std::expected<T, std::string> decode(std::string_view body) {
  namespace a = history_answers;
  // Picked at compile time. A type without a branch would leave the function without a return, so
  // a new answer type needs a branch here and an instantiation of `get_json` below.
  if constexpr (std::is_same_v<T, MetricHistory>) return a::decode_metrics(body);
  if constexpr (std::is_same_v<T, PodStateBands>) return a::decode_pod_states(body);
  if constexpr (std::is_same_v<T, HistoryTimeline>) return a::decode_timeline(body);
  if constexpr (std::is_same_v<T, LogHistory>) return a::decode_logs(body);
  if constexpr (std::is_same_v<T, SizingHistory>) return a::decode_sizing(body);
  if constexpr (std::is_same_v<T, ScanHistory>) return a::decode_scans(body);
  if constexpr (std::is_same_v<T, TrendsHistory>) return a::decode_trends(body);
}

// Turns an exchange into the endpoint's outcome and does the bookkeeping once, whichever way it
// went. An answer that does not decode counts as a failure, so it too drops the cached entry; an
// absent bridge counts as success and keeps its cached "none".
template <class T>
Outcome<T> finish(std::string_view context, Exchange exchanged) {
  std::optional<BridgeError> failure;
  Outcome<T> out;
  if (!exchanged) {
    failure = std::move(exchanged.error());
  } else if (!*exchanged) {
    out = std::optional<T>();
  } else {
    // The body is freed right after this, so the decoded value must own its data and not point
    // into the body.
    auto decoded = decode<T>((*exchanged)->body);
    // The body goes as soon as it is read, answer or not.
    std::string().swap((*exchanged)->body);
    if (decoded)
      out = std::optional<T>(std::move(*decoded));
    else
      failure = BridgeError{
          redact::without_secret(
              fmt::format("The history bridge's answer is not the expected JSON: {}",
                          decoded.error()),
              (*exchanged)->token),
          false};
  }
  // Comes before the next line, which moves the message out of the failure this call is given.
  after_bridge_operation(context, failure ? &*failure : nullptr);
  if (failure) out = std::unexpected(std::move(failure->message));
  return out;
}

// Overwrites whatever context the decoder left in a row with the name the caller asked under.
template <class Row>
void stamp(std::vector<Row>& rows, const std::string& context) {
  for (auto& r : rows) r.context = context;
}

}  // namespace

// Bypasses `finish` and so does its own bookkeeping. The body is returned undecoded: text that is
// not JSON is still a success here and does not drop the cached bridge.
asio::awaitable<Outcome<std::string>> get_body(std::string context, std::string path,
                                               std::chrono::milliseconds limit) {
  auto op = exchange_within(context, std::move(path), limit);
  auto exchanged = co_await std::move(op);
  after_bridge_operation(context, exchanged ? nullptr : &exchanged.error());
  if (!exchanged) co_return std::unexpected(std::move(exchanged.error().message));
  if (!*exchanged) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::move((*exchanged)->body));
}

template <class T>
asio::awaitable<Outcome<T>> get_json(std::string context, std::string path,
                                     std::chrono::milliseconds limit) {
  auto op = exchange_within(context, std::move(path), limit);
  auto exchanged = co_await std::move(op);
  co_return finish<T>(context, std::move(exchanged));
}

// The header only declares the template and its body is in this .cpp, so each answer type used
// from another source file needs its line here, or the link fails.
template asio::awaitable<Outcome<MetricHistory>> get_json(std::string, std::string,
                                                          std::chrono::milliseconds);
template asio::awaitable<Outcome<PodStateBands>> get_json(std::string, std::string,
                                                          std::chrono::milliseconds);
template asio::awaitable<Outcome<HistoryTimeline>> get_json(std::string, std::string,
                                                            std::chrono::milliseconds);
template asio::awaitable<Outcome<LogHistory>> get_json(std::string, std::string,
                                                       std::chrono::milliseconds);
template asio::awaitable<Outcome<SizingHistory>> get_json(std::string, std::string,
                                                          std::chrono::milliseconds);
template asio::awaitable<Outcome<ScanHistory>> get_json(std::string, std::string,
                                                        std::chrono::milliseconds);
template asio::awaitable<Outcome<TrendsHistory>> get_json(std::string, std::string,
                                                          std::chrono::milliseconds);

// Does not go through `fetch`, because the type changes on the way: a `MetricHistory` is decoded
// and a `BridgeMetrics` returned. `get_json` has already done the bookkeeping, so a failure is
// only passed on here.
asio::awaitable<Outcome<BridgeMetrics>> fetch_metrics(std::string context,
                                                      history_query::HistoryRequest request) {
  auto op = get_json<MetricHistory>(context, "/v1/metrics?" + history_query::metrics_query(request),
                                    kShortLimit);
  auto got = co_await std::move(op);
  if (!got) co_return std::unexpected(std::move(got.error()));
  if (!*got) co_return std::optional<BridgeMetrics>();
  // The errors travel with the series: a partial answer must say so.
  co_return std::optional<BridgeMetrics>(
      BridgeMetrics{history::stamp_context(std::move((*got)->series), context),
                    std::move((*got)->errors)});
}

namespace {

// One endpoint: its path under its limit, then the asking context written
// into the rows the answer holds.
template <class T, class Stamp>
asio::awaitable<Outcome<T>> fetch(std::string context, std::string path,
                                  std::chrono::seconds limit, Stamp stamp) {
  auto op = get_json<T>(context, std::move(path), limit);
  auto got = co_await std::move(op);
  // Runs only when there is an answer; a failure and "no collector" pass through untouched.
  if (got && *got) stamp(**got, context);
  co_return got;
}

}  // namespace

// Not a coroutine: the query is built at the call, before anything is awaited, and the returned
// awaitable owns its path and context. The request may therefore end with this function. The other
// endpoints built on `fetch` work the same way.
asio::awaitable<Outcome<PodStateBands>> fetch_pod_states(std::string context,
                                                         history_query::WindowRequest request) {
  return fetch<PodStateBands>(std::move(context),
                              "/v1/pod-states?" + history_query::scope_query(request), kShortLimit,
                              [](PodStateBands& a, const std::string& c) { stamp(a.rows, c); });
}

asio::awaitable<Outcome<HistoryTimeline>> fetch_timeline(std::string context,
                                                         history_query::WindowRequest request) {
  return fetch<HistoryTimeline>(
      std::move(context), "/v1/timeline?" + history_query::scope_query(request), kShortLimit,
      [](HistoryTimeline& a, const std::string& c) { stamp(a.entries, c); });
}

asio::awaitable<Outcome<LogHistory>> fetch_logs(std::string context,
                                                history_query::LogsRequest request) {
  // Log lines carry no context.
  return fetch<LogHistory>(std::move(context), "/v1/logs?" + history_query::logs_query(request),
                           kShortLimit, [](LogHistory&, const std::string&) {});
}

asio::awaitable<Outcome<SizingHistory>> fetch_sizing(std::string context,
                                                     history_query::ScopeRequest request) {
  // Sizing, scans and trends run under the 30 s limit, the other four endpoints under 8 s.
  return fetch<SizingHistory>(std::move(context),
                              "/v1/sizing?" + history_query::sizing_query(request), kLongLimit,
                              [](SizingHistory& a, const std::string& c) { stamp(a.pods, c); });
}

asio::awaitable<Outcome<ScanHistory>> fetch_scans(std::string context, std::int64_t since_seconds) {
  // Here the context is set once on the answer itself, not row by row.
  return fetch<ScanHistory>(std::move(context),
                            "/v1/scans?" + history_query::scans_query(since_seconds), kLongLimit,
                            [](ScanHistory& a, const std::string& c) { a.context = c; });
}

asio::awaitable<Outcome<TrendsHistory>> fetch_trends(std::string context,
                                                     history_query::TrendsRequest request) {
  return fetch<TrendsHistory>(std::move(context),
                              "/v1/trends?" + history_query::trends_query(request), kLongLimit,
                              [](TrendsHistory& a, const std::string& c) { stamp(a.trends, c); });
}

}  // namespace quillfen::bridge_client

namespace quillfen::history_query {

namespace {

// Asks the contexts side by side and waits for all of them, so the total is nearer to the slowest
// request than to the sum. A context that fails puts its error in its own pair and leaves the
// others alone. One listed twice is asked twice and appears twice.
template <class T, class Fetch>
asio::awaitable<ContextOutcomes<T>> join_contexts(std::vector<std::string> contexts, Fetch fetch) {
  ContextOutcomes<T> out;
  if (contexts.empty()) co_return out;
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, fetch(contexts[0]), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(contexts.size());
  // A deferred spawn starts nothing yet; the group below launches them together.
  for (const auto& c : contexts) ops.push_back(asio::co_spawn(ex, fetch(c), asio::deferred));
  // `order` lists who finished first, while `failures` and `results` follow the order of launch.
  // With contexts a and b where b finishes first, `order` is {1, 0}, but index 0 of the other two
  // is still a.
  auto [order, failures, results] =
      co_await asio::experimental::make_parallel_group(std::move(ops))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    // Set when the coroutine threw. An ordinary failure is no exception: it arrives in
    // `results[i]` with its own error text.
    if (failures[i])
      out.emplace_back(contexts[i], std::unexpected(std::string("History request failed")));
    else
      out.emplace_back(contexts[i], std::move(results[i]));
  }
  co_return out;
}

}  // namespace

asio::awaitable<ContextOutcomes<PodStateBands>> join_pod_states(std::vector<std::string> contexts,
                                                                std::vector<std::string> namespaces,
                                                                std::int64_t since_seconds) {
  // Built once, so each context is asked for the same window and namespaces; the closure keeps a
  // copy to hand to each call.
  auto request = window_request(since_seconds, std::move(namespaces));
  auto op = join_contexts<PodStateBands>(std::move(contexts), [request](const std::string& c) {
    return bridge_client::fetch_pod_states(c, request);
  });
  co_return co_await std::move(op);
}

asio::awaitable<ContextOutcomes<HistoryTimeline>> join_timeline(
    std::vector<std::string> contexts, std::vector<std::string> namespaces,
    std::int64_t since_seconds) {
  auto request = window_request(since_seconds, std::move(namespaces));
  // The lambda is no coroutine and `fetch_timeline` takes its arguments by value, so the awaitable
  // refers neither to `c` nor to the closure.
  auto op = join_contexts<HistoryTimeline>(std::move(contexts), [request](const std::string& c) {
    return bridge_client::fetch_timeline(c, request);
  });
  co_return co_await std::move(op);
}

MetricsFetcher bridge_metrics_fetcher() {
  // Captures nothing, so one fetcher can serve many requests; each call gives a new awaitable.
  return [](std::string context, HistoryRequest request) {
    return bridge_client::fetch_metrics(std::move(context), std::move(request));
  };
}

}  // namespace quillfen::history_query
