// Posting the records, the country lookup, the start-up report's counts.
#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/api_client/resource.hpp"
#include "core/cluster/client.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/telemetry/telemetry.hpp"
#include "core/web/http_client.hpp"

namespace quillfen::telemetry {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kTelemetryLog = "quillfen_app::telemetry";
constexpr auto kWhole = std::chrono::seconds(10);
// For one context, covering its client and both of its lists.
constexpr auto kCountLimit = std::chrono::seconds(5);

// Serves as the deadline in a race and as the nap between two checks. The timer lives in the
// coroutine's frame, so it lasts as long as the wait.
kube::Task<void> pause_for(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Both limits equal the time allowed for the whole exchange, so neither is set shorter than the
// deadline in bounded().
web::HttpLimits limits() {
  web::HttpLimits l;
  l.head = kWhole;
  l.idle = kWhole;
  return l;
}

// `status` is present only when the service answered; without it `error` tells why. Callers test
// `status` before anything else.
struct Posted {
  std::optional<unsigned> status;
  std::string reason;
  std::string error;
  std::string body;
};

// Reports failures to build the client or to send in `error`, so that callers have one result to
// look at. The body is read only on request: post_event() judges by the status alone,
// fetch_country() needs the text.
kube::Task<Posted> exchange(web::Request request, bool read_body) {
  Posted out;
  auto client = web::HttpClient::build();
  if (!client) {
    out.error = client.error();
    co_return out;
  }
  auto op = client->send(std::move(request), limits());
  auto answer = co_await std::move(op);
  if (!answer) {
    out.error = web::error_chain_text(answer.error());
    co_return out;
  }
  out.status = answer->status();
  out.reason = answer->reason();
  if (read_body) {
    auto body = answer->read_body(64 * 1024);
    out.body = co_await std::move(body);
  }
  co_return out;
}

// The exchange within 10 s in all.
kube::Task<Posted> bounded(web::Request request, bool read_body) {
  // Copied first, because the request is moved into the exchange and the timeout message still
  // needs the address.
  const std::string url = request.url;
  auto op = exchange(std::move(request), read_body);
  auto limit = pause_for(kWhole);
  // Runs both at once; the first to succeed cancels the other. The index tells which one it was: 0
  // for the exchange, 1 for the timer.
  auto raced = co_await (std::move(op) || std::move(limit));
  if (raced.index() == 1) {
    Posted timed_out;
    timed_out.error = fmt::format("error sending request for url ({}): operation timed out", url);
    co_return timed_out;
  }
  co_return std::move(std::get<0>(raced));
}

// A line break would end the header and begin another, and a NUL is not allowed in a header's
// value.
bool header_safe(std::string_view v) {
  for (char c : v)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

}  // namespace

// Context and body are taken by value, so the coroutine owns them however long it is suspended.
// The outcome is a log line and a bool.
kube::Task<bool> post_event(TelemetryContext context, std::string body) {
  const std::string url = endpoint_url(context.base_url, config::app_config().api.telemetry_endpoint);
  // Tested before a request is built, so the key is not sent to an address that breaks the rule.
  if (auto ok = check_base_url(context.base_url); !ok) {
    log::warn(kTelemetryLog, "Failed to send telemetry: {}", ok.error());
    co_return false;
  }
  if (!header_safe(context.api_key)) {
    log::warn(kTelemetryLog, "Failed to send telemetry: the API key cannot travel in a header");
    co_return false;
  }
  web::Request request;
  request.method = web::Method::Post;
  request.url = url;
  request.headers = {{"X-API-Key", context.api_key}, {"Content-Type", "application/json"}};
  request.body = std::move(body);
  request.accept = "*/*";
  auto op = bounded(std::move(request), false);
  const Posted posted = co_await std::move(op);
  // No status means that no answer came: the client could not be built, the sending failed or the
  // time ran out.
  if (!posted.status) {
    log::warn(kTelemetryLog, "Failed to send telemetry: {}", posted.error);
    co_return false;
  }
  if (*posted.status < 200 || *posted.status > 299) {
    // The standard phrase for the number, not the text the service sent: 503 logs "Service
    // Unavailable".
    const auto reason = boost::beast::http::obsolete_reason(
        static_cast<boost::beast::http::status>(*posted.status));
    log::warn(kTelemetryLog, "Telemetry failed with status {} {}", *posted.status,
              std::string(reason.data(), reason.size()));
    co_return false;
  }
  log::debug(kTelemetryLog, "Telemetry event sent");
  co_return true;
}

// Each failure gives none without a log line, since the country is optional: the record then goes
// out without that member.
kube::Task<std::optional<std::string>> fetch_country(TelemetryContext context) {
  if (!check_base_url(context.base_url) || !header_safe(context.api_key)) co_return std::nullopt;
  web::Request request;
  request.method = web::Method::Get;
  request.url = endpoint_url(context.base_url, "/api/v1/geo");
  request.headers = {{"X-API-Key", context.api_key}};
  request.accept = "application/json";
  auto op = bounded(std::move(request), true);
  const Posted got = co_await std::move(op);
  if (!got.status) co_return std::nullopt;
  // With exceptions off, a text that is not JSON gives a discarded value, which is no object; an
  // empty or cut body therefore ends at the next test.
  const auto j = nlohmann::json::parse(got.body, nullptr, false);
  if (!j.is_object()) co_return std::nullopt;
  auto it = j.find("country_code");
  if (it == j.end() || !it->is_string()) co_return std::nullopt;
  co_return it->get<std::string>();
}

// The lookup must come first, as the country is part of the record. Each of the two exchanges has
// its own 10 s, so both together can take about 20 s.
kube::Task<void> send_error_event(TelemetryContext context, ErrorEvent event) {
  auto lookup = fetch_country(context);
  event.country = co_await std::move(lookup);
  auto post = post_event(context, error_json(context, event));
  co_await std::move(post);
}

kube::Task<std::pair<std::uint32_t, std::uint32_t>> count_cluster_objects(std::string context) {
  auto made = k8s_client::client_for_context(context);
  auto client = co_await std::move(made);
  // Without a client both counts are 0. Later, a list that fails sets only its own count to 0.
  if (!client) co_return std::pair<std::uint32_t, std::uint32_t>{0, 0};
  // The objects returned plus those the server says remain: 1 item and 41 remaining make 42. An
  // absent remainder counts as 0, a negative one too, and the sum stops at the largest 32-bit
  // value.
  const auto count = [](const kube::Result<kube::ObjectList>& list) -> std::uint32_t {
    if (!list) return 0;
    const std::int64_t n = static_cast<std::int64_t>(list->items.size()) +
                           std::max<std::int64_t>(0, list->remaining_item_count.value_or(0));
    return static_cast<std::uint32_t>(std::min<std::int64_t>(n, UINT32_MAX));
  };
  kube::ListParams one;
  one.limit = 1;
  auto ns_op = client->list(kube::resources::namespaces(), std::nullopt, one);
  auto namespaces = co_await std::move(ns_op);
  auto pod_op = client->list(kube::resources::pods(), std::nullopt, one);
  auto pods = co_await std::move(pod_op);
  co_return std::pair<std::uint32_t, std::uint32_t>{count(namespaces), count(pods)};
}

kube::Task<void> send_app_start(TelemetryContext context, StartupInputs inputs) {
  // The host's facts are read on a plain thread: the reads block.
  SystemInfo info;
  {
    std::thread reader([&info] { info = collect_system_info(); });
    reader.join();
  }
  // Wait for the program's own first read to make its clients, so the
  // counts reach only what the user already connected to.
  const auto until = std::chrono::steady_clock::now() + inputs.wait;
  // Checks every 200 ms until the clients are there or the time is up, then goes on in either
  // case. Without a `clients_ready` function there is no wait.
  while (inputs.clients_ready && !inputs.clients_ready() && std::chrono::steady_clock::now() < until) {
    auto nap = pause_for(std::chrono::milliseconds(200));
    co_await std::move(nap);
  }
  // Counts what the kubeconfig lists, connected or not; an unknown number becomes 0.
  std::uint32_t contexts = 0;
  if (inputs.kubeconfig_context_count) contexts = inputs.kubeconfig_context_count().value_or(0);
  // 64 bits wide, as the sum of several 32-bit counts may not fit in 32.
  std::uint64_t namespaces = 0, pods = 0;
  const std::vector<std::string> connected =
      inputs.contexts_with_clients ? inputs.contexts_with_clients() : std::vector<std::string>{};
  // One context after the other, each with its own 5 s: three that do not answer add up to 15 s.
  // One that runs out of time adds nothing, even if its namespaces were already counted.
  for (const auto& name : connected) {
    auto count = count_cluster_objects(name);
    auto limit = pause_for(kCountLimit);
    auto raced = co_await (std::move(count) || std::move(limit));
    if (raced.index() == 0) {
      namespaces += std::get<0>(raced).first;
      pods += std::get<0>(raced).second;
    }
  }
  auto lookup = fetch_country(context);
  auto country = co_await std::move(lookup);
  // The timestamp is taken here, after the wait, the counts and the lookup, so it is later than
  // the program's start.
  UsageEvent event = build_usage_event("app_start", std::move(country));
  apply_system_info(event, info);
  event.cluster_count = contexts;
  // Held at the largest 32-bit value instead of wrapping round. The size below is chosen from the
  // full sum.
  event.namespace_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(namespaces, UINT32_MAX));
  event.pod_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(pods, UINT32_MAX));
  event.cluster_size = cluster_size(pods);
  auto post = post_event(context, usage_json(context, event));
  co_await std::move(post);
}

}  // namespace quillfen::telemetry
