// Finding a context's history bridge and one GET over a fresh port-forward.
#include "core/history_bridge/bridge.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/api_client/client.hpp"
#include "core/cluster/client.hpp"
#include "core/diag/pod_records.hpp"
#include "core/history_bridge/bridge_http.hpp"
#include "core/history_bridge/secret_read.hpp"
#include "core/history_store/merge.hpp"
#include "core/redact/redact.hpp"

namespace asio = boost::asio;
using nlohmann::json;

namespace quillfen::bridge_client {

namespace {

struct CacheEntry {
  detail::Clock::time_point stored;
  // Empty means the context is known to have no bridge, which is not the same as having no entry.
  std::optional<Bridge> bridge;
};

// Never destroyed: a bridge read finishing on a process-wide runtime (the
// logs' or the network's, whose threads run until the process ends) may
// still look here while the statics are torn down at exit.
std::mutex& cache_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
// Shared across the process, so the functions below lock `cache_mutex` before touching it. The
// transparent `std::less<>` lets `find` take a `string_view` without building a string.
std::map<std::string, CacheEntry, std::less<>>& cache() {
  static auto* c = new std::map<std::string, CacheEntry, std::less<>>;
  return *c;
}

constexpr std::chrono::seconds kBridgeFresh{300};
// A stored "none" can hide a newly installed bridge, so it expires sooner than a found one.
constexpr std::chrono::seconds kNoneFresh{60};

// Only 403 counts as a denial; a 401 or a broken connection is an ordinary failure.
bool refused(const kube::Error& e) { return e.code() == 403; }

}  // namespace

namespace detail {

// The outer optional says whether the cache knows anything, the inner one what it knows: outer
// empty means ask the cluster, inner empty means no bridge is installed. An expired entry stays in
// the map until it is replaced or forgotten.
std::optional<std::optional<Bridge>> cached_bridge_at(std::string_view context,
                                                      Clock::time_point now) {
  std::lock_guard lock(cache_mutex());
  auto it = cache().find(context);
  if (it == cache().end()) return std::nullopt;
  // Whole seconds, rounded down: a bridge stored 299.9 s ago counts as 299 and is still fresh, one
  // stored 300 s ago is not.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.stored);
  if (age < (it->second.bridge ? kBridgeFresh : kNoneFresh)) return it->second.bridge;
  return std::nullopt;
}

void remember_bridge_at(std::string_view context, std::optional<Bridge> bridge,
                        Clock::time_point now) {
  std::lock_guard lock(cache_mutex());
  cache().insert_or_assign(std::string(context), CacheEntry{now, std::move(bridge)});
}

}  // namespace detail

std::optional<std::optional<Bridge>> cached_bridge(std::string_view context) {
  return detail::cached_bridge_at(context, detail::Clock::now());
}

void remember_bridge(std::string_view context, std::optional<Bridge> bridge) {
  detail::remember_bridge_at(context, std::move(bridge), detail::Clock::now());
}

void forget_bridge(std::string_view context) {
  std::lock_guard lock(cache_mutex());
  if (auto it = cache().find(context); it != cache().end()) cache().erase(it);
}

// The pointer refers into `pods`, so it holds only while that vector lives unchanged; null means
// no pod is ready.
const json* first_ready_pod(const std::vector<json>& pods) {
  for (const auto& p : pods)
    if (diag_records::pod_record(p).ready) return &p;
  return nullptr;
}

// Success, and a failure that is no denial, pass false for the mark. Dropping the entry on failure
// matters when a cached pod has gone: one request fails, and the next looks for a pod again
// instead of repeating the dead name.
void after_bridge_operation(std::string_view context, const BridgeError* failure) {
  history::mark_bridge_unreachable(context, failure != nullptr && failure->denied);
  if (failure) forget_bridge(context);
}

// Answers from the cache if it can, a fresh "none" included; otherwise reads the Secret, then the
// pods. Only a missing Secret and a complete bridge are remembered, so after a failure or a pod
// that is not ready the next call asks again. No lock is held across a `co_await`: two callers
// that both miss may both run the discovery, and the later result stays.
asio::awaitable<Discovery> find_bridge(std::string context) {
  if (auto hit = cached_bridge(context)) co_return *hit;
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(BridgeError{client.error(), false});

  auto secret_op = collector_install::read_secret(*client, std::string(kSecretName));
  auto secret = co_await std::move(secret_op);
  if (!secret)
    co_return std::unexpected(BridgeError{secret.error().message, secret.error().forbidden});
  if (!*secret) {
    remember_bridge(context, std::nullopt);
    co_return std::optional<Bridge>();
  }
  // A Secret without the key is a failure, not "none", so the caller is told to install again and
  // nothing is cached.
  auto token = (*secret)->find(std::string(kTokenKey));
  if (token == (*secret)->end())
    co_return std::unexpected(BridgeError{
        fmt::format("The Secret {}/{} exists but has no usable '{}'. Install again to draw a new "
                    "one.",
                    kNamespace, kSecretName, kTokenKey),
        false});

  kube::ListParams params;
  params.label_selector = std::string(kPodSelector);
  auto list_op = client->list(kube::resources::pods(), std::string(kNamespace), params);
  auto pods = co_await std::move(list_op);
  if (!pods)
    co_return std::unexpected(BridgeError{
        fmt::format("Could not list the bridge's pods: {}", pods.error().to_string()),
        refused(pods.error())});
  const json* pod = first_ready_pod(pods->items);
  // Each level is checked before it is read, so a ready pod without a usable name ends in the same
  // failure as no ready pod.
  std::string name;
  if (pod)
    if (auto meta = pod->find("metadata"); meta != pod->end() && meta->is_object())
      if (auto n = meta->find("name"); n != meta->end() && n->is_string()) name = *n;
  if (name.empty())
    co_return std::unexpected(BridgeError{"The history bridge is installed but not ready yet", false});

  Bridge bridge{std::move(token->second), std::move(name)};
  remember_bridge(context, bridge);
  co_return std::optional<Bridge>(std::move(bridge));
}

namespace {

// Opens its own port-forward, sends one request and reads the answer. Its error texts may still
// hold the token; `bridge_get` removes it.
asio::awaitable<std::expected<std::string, BridgeError>> get_once(std::string context,
                                                                  Bridge bridge,
                                                                  std::string target) {
  using Fail = std::unexpected<BridgeError>;
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return Fail(BridgeError{client.error(), false});

  auto pf_op = client->port_forward(std::string(kNamespace), bridge.pod, kBridgePort);
  auto pf = co_await std::move(pf_op);
  if (!pf)
    co_return Fail(BridgeError{
        fmt::format("Could not open a port-forward to the history bridge: {}",
                    pf.error().to_string()),
        refused(pf.error())});

  auto request = request_text(target, bridge.token);
  if (!request)
    co_return Fail(BridgeError{fmt::format("Could not build the request: {}", request.error()),
                               false});
  auto write_op = pf->write(std::move(*request));
  auto written = co_await std::move(write_op);
  if (!written)
    co_return Fail(BridgeError{
        fmt::format("The history bridge did not answer: {}", written.error().to_string()), false});

  ResponseReader reader;
  std::string buffer(64 * 1024, '\0');
  // Ends as soon as the reader has a whole answer or a failure, so a known length or a last chunk
  // needs no wait for the other side to close.
  while (!reader.done() && !reader.failure()) {
    auto read_op = pf->read_some(std::span<char>(buffer.data(), buffer.size()));
    auto n = co_await std::move(read_op);
    if (!n) {
      // Until the head is complete nothing counts as an answer, hence the two wordings; the
      // reader's own failures are split the same way below.
      const std::string what = n.error().to_string();
      co_return Fail(BridgeError{
          reader.head_done()
              ? fmt::format("The history bridge's answer could not be read: {}", what)
              : fmt::format("The history bridge did not answer: {}", what),
          false});
    }
    // Zero bytes mark the end of the stream. Whether that completes the answer or cuts it short
    // depends on the framing, so `finish` decides.
    if (*n == 0) {
      reader.finish();
      break;
    }
    reader.feed(std::string_view(buffer.data(), *n));
  }
  pf->close();
  if (const auto& f = reader.failure())
    co_return Fail(BridgeError{
        f->stage == ResponseReader::Stage::Head
            ? fmt::format("The history bridge did not answer: {}", f->text)
            : fmt::format("The history bridge's answer could not be read: {}", f->text),
        false});
  if (reader.status() >= 200 && reader.status() <= 299) co_return std::move(reader.body());
  // A 401 or 403 of the bridge itself is no refusal by the cluster.
  co_return Fail(BridgeError{answered_text(reader.status(), reader.body()), false});
}

}  // namespace

asio::awaitable<std::expected<std::string, BridgeError>> bridge_get(std::string context,
                                                                    Bridge bridge,
                                                                    std::string target) {
  // Copied first, because `bridge` is moved into the request and the token is still needed for the
  // error text.
  std::string token = bridge.token;
  auto op = get_once(std::move(context), std::move(bridge), std::move(target));
  auto got = co_await std::move(op);
  // A server or a proxy may echo the request, and the token with it: no
  // failure text leaves with it, nor with any Authorization value.
  if (!got) got.error().message = redact::without_secret(got.error().message, token);
  co_return got;
}

asio::awaitable<std::expected<bool, std::string>> timed_request(std::string context) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, kShortLimit);
  // The first to succeed cancels the other: index 0 is the discovery, index 1 the timer.
  auto raced = co_await (find_bridge(context) || timer.async_wait(asio::use_awaitable));
  std::expected<bool, std::string> out;
  if (raced.index() == 1) {
    BridgeError late{fmt::format("The history bridge did not answer within {} s",
                                 kShortLimit.count()),
                     false};
    after_bridge_operation(context, &late);
    out = std::unexpected(std::move(late.message));
  } else {
    auto& found = std::get<0>(raced);
    if (!found) {
      after_bridge_operation(context, &found.error());
      out = std::unexpected(std::move(found.error().message));
    } else {
      after_bridge_operation(context, nullptr);
      // The probe ends at discovery and sends no GET: true means a token and a ready pod were
      // found, perhaps earlier and taken from the cache.
      out = found->has_value();
    }
  }
  co_return out;
}

}  // namespace quillfen::bridge_client
