/*
 * Reads Kubernetes lists page by page, each request under its own time limit, and hands the text
 * of the pages to add_list_items, which turns them into records. read_list is the centre: it
 * compares each page's digest with the one from the last pass, sets matching pages aside, and
 * replays them through read_held as soon as something differs. The lists of one pass share the
 * atomic `changed` flag, so a difference in one stops the holding in the others. A failure travels
 * as text in ListPass::error, and note_list_failure then empties the member, which may hold pages
 * read before the failure.
 */
#include "core/graph/reads.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/cluster/join.hpp"
#include "core/cluster/read.hpp"
#include "core/graph/records.hpp"
#include "core/log.hpp"
#include "core/resources/summary.hpp"
#include "core/usage/live_read.hpp"

namespace quillfen::core_graph {

namespace {

namespace asio = boost::asio;
using nlohmann::json;

constexpr std::string_view kLogTarget = "quillfen_core::graph";

// Races the operation against a timer; nothing when the timer won (the
// operation is then cancelled, which abandons its request).
template <class T>
kube::Task<std::optional<T>> within(kube::Task<T> op, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // as_tuple delivers the timer's error code as a value, so a wait cancelled because the operation
  // finished first does not throw.
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // Each step a statement of its own: g++ 12 destroys the temporaries of a
  // co_await expression twice.
  auto race = std::move(op) || std::move(wait);
  auto outcome = co_await std::move(race);
  // The index follows the operand order of the race: 0 is the operation, 1 the timer.
  if (outcome.index() != 0) co_return std::nullopt;
  co_return std::optional<T>(std::move(std::get<0>(outcome)));
}

std::string seconds_text(std::chrono::milliseconds limit) {
  // The "g" format drops trailing zeros: 30000 ms reads as "30", 1500 ms as "1.5".
  return fmt::format("{:g}", std::chrono::duration<double>(limit).count());
}

kube::Resource resource(const char* group, const char* version, const char* plural,
                        const char* kind) {
  return kube::Resource{group, version, plural, kind, true};
}

kube::Resource pod_metrics_resource() {
  return resource("metrics.k8s.io", "v1beta1", "pods", "PodMetrics");
}

kube::ListParams warnings_only() {
  kube::ListParams params;
  params.field_selector = "type=Warning";
  return params;
}

// The names still arrive in such an answer: add_names looks only at metadata.name and
// metadata.namespace.
kube::ListParams metadata_only() {
  kube::ListParams params;
  params.accept = std::string(kube::kMetadataListAccept);
  return params;
}

struct ListSpec {
  kube::Resource resource;
  kube::ListParams params;
};

// The request of each list, in ObjectList order.
const ListSpec& spec_of(ObjectList list) {
  // Built once, on the first call, and alive until the program ends, so coroutines may keep a
  // reference to an entry across their suspensions. The enumerator's value is the index, so a new
  // list needs its row at the matching place, and PodMetrics has to stay last because
  // read_namespace_objects leaves it out by shortening the count.
  static const std::array<ListSpec, kObjectLists> specs = {{
      {resource("", "v1", "pods", "Pod"), {}},
      {resource("", "v1", "services", "Service"), {}},
      {resource("networking.k8s.io", "v1", "ingresses", "Ingress"), {}},
      {resource("apps", "v1", "deployments", "Deployment"), {}},
      {resource("apps", "v1", "statefulsets", "StatefulSet"), {}},
      {resource("apps", "v1", "daemonsets", "DaemonSet"), {}},
      {resource("apps", "v1", "replicasets", "ReplicaSet"), {}},
      {resource("batch", "v1", "cronjobs", "CronJob"), {}},
      {resource("batch", "v1", "jobs", "Job"), {}},
      {resource("", "v1", "persistentvolumeclaims", "PersistentVolumeClaim"), {}},
      // Only Warning events make a node's warnings: the others (most of a
      // busy namespace's events) are left on the server.
      {resource("", "v1", "events", "Event"), warnings_only()},
      // Of ConfigMaps and Secrets only the names are asked for: their data
      // (a Secret's above all) stays on the server.
      {resource("", "v1", "configmaps", "ConfigMap"), metadata_only()},
      {resource("", "v1", "secrets", "Secret"), metadata_only()},
      {pod_metrics_resource(), {}},
  }};
  return specs[static_cast<std::size_t>(list)];
}

struct PageFailure {
  std::string text;
  bool refused = false;  // the API refused the request (403)
};

// Asks for one page; an empty token asks for the first. `spec` is a reference held across a
// suspension, so it must outlive the task, which the static table of spec_of ensures.
kube::Task<std::expected<kube::ListAnswer, PageFailure>> list_page(kube::Client client,
                                                                   const ListSpec& spec,
                                                                   std::optional<std::string> ns,
                                                                   std::chrono::milliseconds limit,
                                                                   std::string token) {
  kube::ListParams params = spec.params;
  params.limit = kListPage;
  params.continue_token = std::move(token);
  // A copy, since the table entry is shared by all requests. Whether the request is namespaced
  // follows from `ns`, not from the table: without a namespace the same kind is listed across the
  // cluster.
  kube::Resource r = spec.resource;
  r.namespaced = ns.has_value();
  auto listing = client.list_answer(std::move(r), ns, std::move(params));
  auto limited = within(std::move(listing), limit);
  auto answer = co_await std::move(limited);
  // Two layers: the outer optional is empty when the time ran out, the inner expected holds the
  // client's error. A time-out leaves `refused` false.
  if (!answer)
    co_return std::unexpected(
        PageFailure{ns ? fmt::format("Listing {} in namespace {} took longer than {} s",
                                     spec.resource.plural, *ns, seconds_text(limit))
                       : fmt::format("Listing {} took longer than {} s", spec.resource.plural,
                                     seconds_text(limit))});
  if (!*answer) {
    const kube::Error& error = (*answer).error();
    co_return std::unexpected(PageFailure{error.to_string(), k8s_read::refused(error)});
  }
  co_return std::move(**answer);
}

// What a failed read is remembered by: its text, so that a read failing the
// same way again reads as before.
std::uint64_t failure_digest(std::string_view error) {
  // The same text gives the same digest in every pass, which is what lets read_list recognise a
  // repeated failure.
  return k8s_read::text_hash(error) ^ 0x9e3779b97f4a7c15ull;
}

std::optional<std::string> read_one_held(HeldPage page, ObjectList list,
                                         const NamespaceTarget& into, std::size_t max_bytes) {
  auto text = page.packed ? kube::unpack_answer(page.bytes, max_bytes)
                          : kube::Result<std::string>(std::move(page.bytes));
  // Swapping with a temporary gives the buffer back at once, so the packed bytes are not kept in
  // memory beside the unpacked text while that is parsed.
  std::string().swap(page.bytes);
  if (!text) return text.error().to_string();
  // The continue token in the result goes unused: read_list already followed it when it held the
  // page.
  auto added = add_list_items(std::move(*text), list, into);
  if (!added) return std::move(added.error());
  return std::nullopt;
}

}  // namespace

std::string_view list_plural(ObjectList list) {
  // The view points into the static table and so stays valid after the return.
  return spec_of(list).resource.plural;
}

kube::Task<std::expected<std::string, std::string>> list_text_in_namespace(
    kube::Client client, kube::Resource resource, std::string ns, std::chrono::milliseconds limit,
    kube::ListParams params) {
  // Copied before `resource` is moved into the request, because the time-out text still needs it.
  std::string plural = resource.plural;
  auto listing = client.list_text(std::move(resource), ns, std::move(params));
  auto limited = within(std::move(listing), limit);
  auto answer = co_await std::move(limited);
  if (!answer)
    co_return std::unexpected(fmt::format("Listing {} in namespace {} took longer than {} s",
                                          plural, ns, seconds_text(limit)));
  if (!*answer) co_return std::unexpected((*answer).error().to_string());
  co_return std::move(**answer);
}

// Empties `pass.held` before reading, so no page can be read twice. It stops at the first page
// that fails; records of the pages before it stay in `into`, and the pages after it are dropped.
std::optional<std::string> read_held(ListPass& pass, ObjectList list, const NamespaceTarget& into) {
  std::vector<HeldPage> held = std::move(pass.held);
  pass.held.clear();
  for (auto& page : held)
    if (auto failed = read_one_held(std::move(page), list, into, pass.max_bytes)) return failed;
  return std::nullopt;
}

// With `last` = {a, b, c} and pages answering a, b, x, pages 0 and 1 are held; page 2 differs, so
// `changed` is set, the two held pages are read, then page 2 and whatever follows. `last` and
// `changed` are used across suspensions and must outlive the task.
kube::Task<ListPass> read_list(kube::Client client, ObjectList list, std::optional<std::string> ns,
                               std::chrono::milliseconds limit,
                               const std::vector<std::uint64_t>* last, std::atomic<bool>& changed,
                               NamespaceTarget into) {
  const ListSpec& spec = spec_of(list);
  ListPass pass;
  pass.max_bytes = client.config().max_answer_bytes;
  bool holding = last && !last->empty() && !changed.load();
  // Replaces the page digests with the failure's single one. If the last pass failed with the same
  // text, both vectors are equal and `changed` stays as it is, so a lasting failure does not count
  // as a change.
  const auto fail = [&](std::string error) {
    pass.held.clear();
    pass.digests = {failure_digest(error)};
    pass.error = std::move(error);
    if (!last || *last != pass.digests) changed.store(true);
  };
  std::string token;
  for (std::size_t page = 0;; ++page) {
    // Moving from `token` is fine because each path that loops again assigns it first.
    auto op = list_page(client, spec, ns, limit, std::move(token));
    auto answer = co_await std::move(op);
    if (!answer) {
      pass.refused = answer.error().refused;
      fail(std::move(answer.error().text));
      co_return pass;
    }
    // Must come before the text is moved away, either into a held page or into the parser.
    auto digest = resources::page_digest(answer->text);
    if (digest)
      pass.digests.push_back(digest->items_hash);
    else
      pass.undigested = true;
    // Another list may have set the flag while this one was waiting for its page.
    if (holding && changed.load()) holding = false;
    // The size check makes a page beyond those of the last pass count as different, and keeps the
    // index in range.
    if (holding && digest && page < last->size() && (*last)[page] == digest->items_hash) {
      HeldPage held;
      held.packed = !answer->packed.empty();
      held.bytes = std::move(held.packed ? answer->packed : answer->text);
      // Held pages may stay in memory for long, so slack above an eighth is given back: 800 bytes
      // in a capacity of 1000 shrink (1000 > 900), in a capacity of 900 they do not.
      if (held.bytes.capacity() > held.bytes.size() + held.bytes.size() / 8)
        held.bytes.shrink_to_fit();
      pass.held.push_back(std::move(held));
      token = std::move(digest->continue_token);
      // The pass ends with its pages still held. If `changed` is set, here or later by another
      // list, they reach the records only through read_held.
      if (token.empty()) {
        // As many pages as the last pass had, or the list changed.
        if (pass.digests.size() != last->size()) changed.store(true);
        co_return pass;
      }
      continue;
    }
    // With digests to compare but `holding` already off, the flag was set earlier, so no store is
    // needed.
    if (holding || !last || last->empty()) changed.store(true);
    if (holding) holding = false;
    // The held pages come before the current one, so records keep the order of the list. read_held
    // empties them, so this happens at most once.
    if (!pass.held.empty()) {
      if (auto failed = read_held(pass, list, into)) {
        fail(std::move(*failed));
        co_return pass;
      }
    }
    std::string().swap(answer->packed);
    auto added = add_list_items(std::move(answer->text), list, into);
    if (!added) {
      fail(std::move(added.error()));
      co_return pass;
    }
    token = std::move(*added);
    if (token.empty()) co_return pass;
  }
}

void note_list_failure(NamespaceObjects& objects, ObjectList list, const std::string& ns,
                       const std::string& error) {
  // Pages read before the failure would otherwise pass for the complete list.
  clear_list(objects, list);
  if (list == ObjectList::PodMetrics) {
    log::info(kLogTarget, "No pod metrics available for namespace {}", ns);
    return;
  }
  log::info(kLogTarget, "Skipping a resource kind in namespace {}: {}", ns, error);
  // Only the first failure is kept. The flags below tell a list that failed from one that came
  // back empty.
  if (!objects.failure) objects.failure = error;
  if (list == ObjectList::Claims) objects.claims_listed = false;
  if (list == ObjectList::ConfigMapNames) objects.config_maps_listed = false;
  if (list == ObjectList::SecretNames) objects.secrets_listed = false;
}

kube::Task<PodMetricsMap> read_pod_metrics(kube::Client client, std::string ns,
                                           std::chrono::milliseconds limit) {
  NamespaceObjects objects;
  // With no last digests nothing is held, so each page goes straight into `objects`. On failure
  // the pages already read are discarded and the map comes back empty.
  std::atomic<bool> changed{true};
  auto reading = read_list(std::move(client), ObjectList::PodMetrics, ns, limit, nullptr, changed,
                           [&](std::string_view) { return &objects; });
  ListPass pass = co_await std::move(reading);
  if (pass.error) {
    log::info(kLogTarget, "No pod metrics available for namespace {}", ns);
    co_return PodMetricsMap{};
  }
  co_return std::move(objects.pod_metrics);
}

kube::Task<NamespaceObjects> read_namespace_objects(kube::Client client, std::string ns,
                                                    std::chrono::milliseconds limit,
                                                    bool with_pod_metrics) {
  const std::size_t count = with_pod_metrics ? kObjectLists : kObjectLists - 1;
  NamespaceObjects out;
  std::atomic<bool> changed{true};
  // The tasks all write to `out`, but each list fills a member of its own.
  const NamespaceTarget into = [&](std::string_view) { return &out; };
  std::vector<kube::Task<ListPass>> tasks;
  tasks.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    tasks.push_back(
        read_list(client, static_cast<ObjectList>(i), ns, limit, nullptr, changed, into));
  auto joined = k8s_join::join_all(std::move(tasks));
  auto passes = co_await std::move(joined);
  // The position in `passes` is taken as the ObjectList value, so the results have to come in the
  // order of the tasks.
  for (std::size_t i = 0; i < passes.size(); ++i)
    if (passes[i].error) note_list_failure(out, static_cast<ObjectList>(i), ns, *passes[i].error);
  co_return out;
}

kube::Task<NodesAndUsage> read_nodes_and_usage(kube::Client client, std::chrono::milliseconds limit,
                                               bool pod_network) {
  // The Node list first, then the usage with its names: the usage read would
  // otherwise list the Nodes a second time for the kubelets it may read.
  auto listing = k8s_read::list_kind(client, kube::resources::nodes(), {});
  auto nodes_op = within(std::move(listing), limit);
  auto nodes = co_await std::move(nodes_op);
  NodesAndUsage out;
  // A time-out is told apart from the client's own error, which is passed on below. The limit
  // applies to each of the two reads, so together they may take twice as long.
  if (!nodes)
    out.nodes =
        std::unexpected(fmt::format("Listing nodes took longer than {} s", seconds_text(limit)));
  else
    out.nodes = std::move(*nodes);
  usage::UsageOptions options;
  options.pods = true;
  // The traffic view and sizing by network need the pods' network rates,
  // which only the kubelets count: while such a view is shown they are read
  // even when the metrics API answers, so that two refreshes give rates.
  // Otherwise a cluster's kubelets (one request a node) are left alone.
  options.pod_kubelet = pod_network;
  // When the Node list failed the names stay unset and the usage is still asked for.
  if (out.nodes) options.node_names = usage::node_names_of(*out.nodes);
  auto usage_op = within(usage::fetch_usage(client, std::move(options)), limit);
  auto usage = co_await std::move(usage_op);
  // A usage read that ran out of time leaves the default value, with no error reported.
  if (usage) out.usage = std::move(*usage);
  co_return out;
}

}  // namespace quillfen::core_graph
