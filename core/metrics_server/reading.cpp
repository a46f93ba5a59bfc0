/*
 * Collects what a cluster says about metrics-server and condenses it into a status. The central
 * reading makes its requests one after another, each deciding whether and where the next one
 * looks; one wrapper races it against a timer, and a loop above that repeats it until the result
 * is final or time runs short. Each function that talks to the cluster makes its own client from
 * the context name, so calls share no state. Failures travel as error values, and the wrapper
 * turns them into Unknown.
 */
#include "core/metrics_server/reading.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/cluster/client.hpp"
#include "core/cluster/read.hpp"
#include "core/log.hpp"
#include "core/metrics_server/diagnosis.hpp"

namespace quillfen::metrics_server {

using nlohmann::json;

namespace {

constexpr std::string_view kLogTarget = "quillfen_core::metrics_server";

// Missing metadata, a missing name or a name that is no string gives an empty string. The
// conditional yields a temporary, which the const reference keeps alive until the return.
std::string name_of(const json& o) {
  const auto& meta = o.contains("metadata") ? o["metadata"] : json::object();
  return meta.is_object() && meta.contains("name") && meta["name"].is_string()
             ? meta["name"].get<std::string>()
             : std::string();
}

// Both checks have to come first: operator[] on a const json must not be given an absent key, and
// value() throws on anything but an object.
std::string namespace_of(const json& o) {
  if (!o.contains("metadata") || !o["metadata"].is_object()) return {};
  return o["metadata"].value("namespace", std::string());
}

kube::ListParams selected(std::string label_selector, std::string field_selector) {
  kube::ListParams p;
  p.label_selector = std::move(label_selector);
  p.field_selector = std::move(field_selector);
  return p;
}

// Suspends the coroutine instead of blocking its thread. The timer lives in the coroutine frame,
// so it outlasts the wait.
kube::Task<void> sleep_for(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  auto op = timer.async_wait(boost::asio::use_awaitable);
  co_await std::move(op);
}

// The logs and warning events of each pod, in pod order. Failed reads are
// simply missing.
kube::Task<void> read_messages(kube::Client client, std::string ns, MetricsServerFacts& facts) {
  // facts belongs to the awaiting caller and has to stay alive until this ends. Only
  // facts.messages grows inside the loop, so the iteration over facts.pods stays valid.
  for (const auto& pod : facts.pods) {
    if (pod.name.empty()) continue;
    kube::LogParams lp;
    lp.tail_lines = kLogTailLines;
    auto log_op = client.logs(ns, pod.name, lp);
    auto log = co_await std::move(log_op);
    if (log) facts.messages.push_back(std::move(*log));
    auto ev_op = client.list(kube::resources::events(), ns,
                             selected("", fmt::format("involvedObject.name={}", pod.name)));
    auto events = co_await std::move(ev_op);
    if (events)
      for (auto& m : warning_messages(events->items)) facts.messages.push_back(std::move(m));
  }
}

}  // namespace

// APIServices are cluster-wide objects, which is why the reading below asks for one without a
// namespace.
kube::Resource apiservice_resource() {
  return kube::Resource{"apiregistration.k8s.io", "v1", "apiservices", "APIService", false};
}

// Gives an error only while nothing useful is known: no client, an APIService read that failed for
// a reason other than NotFound, or unreadable deployments with no APIService either. Later
// failures return the facts gathered so far.
kube::Task<std::expected<MetricsServerFacts, std::string>> metrics_server_status(std::string context) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(client.error());

  MetricsServerFacts facts;
  auto api_op = client->get(apiservice_resource(), std::nullopt, std::string(kApiServiceName));
  auto api = co_await std::move(api_op);
  if (api)
    facts.api_service = apiservice_facts(*api);
  else if (api.error().reason() != "NotFound")
    co_return std::unexpected(read_error("APIServices", api.error()));

  // The APIService decides where to look and for which name. If it points to service "ms" in
  // "monitoring", those two are used; without a service the default namespace is searched and no
  // name is wanted.
  std::string ns(kDefaultNamespace);
  std::optional<std::string> wanted;
  if (facts.api_service && facts.api_service->service) {
    ns = facts.api_service->service->first;
    wanted = facts.api_service->service->second;
  }
  auto list_op = k8s_read::list_kind_in_namespace(*client, kube::resources::deployments(), ns);
  auto deployments = co_await std::move(list_op);
  if (!deployments) {
    // With an APIService in hand a refused list still leaves something to explain, so it is only
    // logged. Without one there is no fact at all, and the error is the answer.
    if (!facts.api_service)
      co_return std::unexpected(read_error(fmt::format("deployments in {}", ns), deployments.error()));
    log::warn(kLogTarget, "metrics-server deployment unreadable in '{}': {}", context,
              deployments.error().to_string());
    co_return facts;
  }
  const json* chosen = nullptr;
  for (const auto& d : deployments->items)
    if (is_metrics_server_deployment(d, wanted)) {
      chosen = &d;
      break;
    }
  // Not where the APIService points (or in kube-system): a metrics-server
  // installed in a namespace of its own still counts, so that nobody is
  // offered a second install over it.
  std::optional<kube::ObjectList> everywhere;
  // The second search drops the wanted name, since that name belonged to the first place. If this
  // list fails too, the facts simply carry no deployment.
  if (!chosen) {
    auto all_op = client->list(kube::resources::deployments(), std::nullopt);
    auto all = co_await std::move(all_op);
    if (all) {
      // The list moves to the outer variable before a pointer into it is taken, because chosen is
      // still read after this block has ended.
      everywhere = std::move(*all);
      for (const auto& d : everywhere->items)
        if (is_metrics_server_deployment(d, std::nullopt)) {
          chosen = &d;
          // The pods and events below must be read where the Deployment was found, not where the
          // search began.
          ns = namespace_of(d);
          break;
        }
    }
  }
  if (!chosen) co_return facts;
  facts.deployment = deployment_facts(*chosen, ns);
  const std::string selector = deployment_selector(*chosen);
  // Without a selector the pod list could not be narrowed to this Deployment, so the pods stay
  // unread.
  if (selector.empty()) co_return facts;

  auto pods_op = client->list(kube::resources::pods(), ns, selected(selector, ""));
  auto pods = co_await std::move(pods_op);
  if (!pods) co_return facts;
  for (const auto& p : pods->items) facts.pods.push_back(pod_facts(p));

  // Logs and events cost two requests per named pod, so they are read only when the facts so far
  // do not already mean Ready. With two such pods the usual three requests become seven.
  if (std::holds_alternative<Ready>(explain_status(facts))) co_return facts;
  auto msg_op = read_messages(*client, ns, facts);
  co_await std::move(msg_op);
  co_return facts;
}

kube::Task<MetricsServerStatus> status_within(std::string context, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  // Whichever side finishes first cancels the other. A reading that ends with an error value has
  // finished too, so it wins the race and its own message is kept.
  auto op = metrics_server_status(context) || timer.async_wait(boost::asio::use_awaitable);
  auto raced = co_await std::move(op);
  // Index 1 is the timer. The cast cuts to whole seconds: a limit of 1500 ms is reported as 1 s.
  if (raced.index() == 1)
    co_return Unknown{fmt::format("no answer from the cluster within {} s",
                                  std::chrono::duration_cast<std::chrono::seconds>(limit).count())};
  auto& facts = std::get<0>(raced);
  if (!facts) co_return Unknown{facts.error()};
  co_return explain_status(*facts);
}

kube::Task<MetricsServerStatus> status_with_timeout(std::string context) {
  return status_within(std::move(context), kStatusLimit);
}

kube::Task<std::expected<std::optional<std::pair<std::string, std::string>>, std::string>>
find_existing_deployment(std::string context) {
  using Found = std::optional<std::pair<std::string, std::string>>;
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(client.error());
  // Copies namespace and name out of the list, so the result does not depend on it. Inside this
  // function Found is the optional pair and hides the record of that name in types.hpp.
  auto first_match = [](const kube::ObjectList& list) -> Found {
    for (const auto& d : list.items)
      if (is_metrics_server_deployment(d, std::nullopt))
        return std::pair{namespace_of(d), name_of(d)};
    return std::nullopt;
  };
  auto all_op = client->list(kube::resources::deployments(), std::nullopt);
  auto all = co_await std::move(all_op);
  // A readable cluster-wide list is final even without a match; the narrower read is made only
  // when this one failed.
  if (all) co_return first_match(*all);
  // An account that may not list across the cluster still sees the
  // namespace the install would use.
  auto ns_op = k8s_read::list_kind_in_namespace(*client, kube::resources::deployments(),
                                                std::string(kDefaultNamespace));
  auto in_ns = co_await std::move(ns_op);
  if (in_ns) co_return first_match(*in_ns);
  co_return std::unexpected(
      read_error(fmt::format("deployments in {}", kDefaultNamespace), in_ns.error()));
}

kube::Task<std::expected<void, std::string>> add_insecure_tls(std::string context, std::string ns,
                                                              std::string name) {
  log::info(kLogTarget, "Adding {} to {}/{} in context '{}'", kInsecureFlag, ns, name, context);
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(client.error());
  auto get_op = client->get(kube::resources::deployments(), ns, name);
  auto deployment = co_await std::move(get_op);
  if (!deployment) co_return std::unexpected(read_error("the deployment", deployment.error()));
  // Points into *deployment, which therefore has to stay alive until the patch body is built.
  const json* container = metrics_server_container(*deployment);
  if (!container) co_return std::unexpected(std::string("the deployment has no container"));
  // A strategic merge patch replaces a container's args as a whole, so the present ones are
  // collected first and carried along.
  std::vector<std::string> args;
  if (container->contains("args") && (*container)["args"].is_array())
    for (const auto& a : (*container)["args"])
      if (a.is_string()) args.push_back(a.get<std::string>());
  auto next = with_insecure_flag(args);
  // No new list means no change is needed: the call succeeds without sending a patch.
  if (!next) co_return std::expected<void, std::string>{};
  // Taken from the same object as the args, so the version vouches for exactly the list that was
  // extended.
  const std::string version = (*deployment)["metadata"].value("resourceVersion", std::string());
  auto body = insecure_patch_body(container->value("name", std::string()), std::move(*next), version);
  auto patch_op = client->patch(kube::resources::deployments(), ns, name,
                                kube::PatchType::StrategicMerge, std::move(body));
  auto patched = co_await std::move(patch_op);
  if (!patched) co_return std::unexpected(write_error("the deployment", patched.error()));
  co_return std::expected<void, std::string>{};
}

kube::Task<MetricsServerStatus> wait_until_ready_within(std::string context,
                                                        std::chrono::milliseconds limit,
                                                        std::chrono::milliseconds interval,
                                                        std::chrono::milliseconds read_limit) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto op = status_within(context, read_limit);
    MetricsServerStatus status = co_await std::move(op);
    // Missing and Unknown do not end the wait; a failed read is simply tried again after the
    // interval.
    if (std::holds_alternative<Ready>(status) || is_kubelet_certificate(status)) co_return status;
    // Stops when another nap would pass the limit. With a limit of 60 s and an interval of 5 s, a
    // read ending at 54 s is followed by another, one ending at 56 s is returned. At least one
    // read is made, and the last may run past the limit by up to read_limit.
    if (std::chrono::steady_clock::now() - start + interval > limit) co_return status;
    auto nap = sleep_for(interval);
    co_await std::move(nap);
  }
}

kube::Task<MetricsServerStatus> wait_until_ready(std::string context,
                                                 std::chrono::milliseconds limit,
                                                 std::chrono::milliseconds interval) {
  return wait_until_ready_within(std::move(context), limit, interval, kStatusLimit);
}

}  // namespace quillfen::metrics_server
