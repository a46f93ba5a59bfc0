/*
 * Turns Kubernetes objects into the graph's records, from parsed JSON values or from the text of a
 * list answer. Both forms pass through the same rules functions, which accept either node type, so
 * a record does not depend on how its object was read. The functions that take a text and return a
 * container gather one kind regardless of namespace, while add_list_items sorts each item into the
 * NamespaceObjects its target callback picks and returns the token of the next page. It appends,
 * so the pages of a list add up over several calls, and clear_list undoes that for one list.
 */
#include "core/graph/records.hpp"

#include "core/graph/namespace_objects.hpp"
#include "core/graph/object_rules.hpp"
#include "core/resources/json_node.hpp"
#include "core/resources/summary.hpp"
#include "core/resources/text_node.hpp"

namespace quillfen::core_graph {

namespace {

using nlohmann::json;
using resources::rules::JsonNode;
using resources::rules::TextNode;

// The node is made from the address of `value`, which therefore has to live as long as the node is
// used.
JsonNode node(const json& value) {
  return JsonNode(&value);
}

// Each item of a list text, once, through the same rule whether simdjson
// read the text or it went the way of parsed values.
template <class Read>
std::expected<void, std::string> read_items(std::string body, Read&& read) {
  // The text is consumed here. A text that does not parse gives the error before `read` has seen
  // an item, so the callers' containers are still untouched then.
  auto list = resources::ListText::parse(std::move(body));
  if (!list) return std::unexpected(list.error().to_string());
  // `read` is called with a TextNode or a JsonNode, so it has to be generic; the callers pass
  // lambdas with an `auto` parameter. A node refers to an item that belongs to this walk, so
  // `read` must copy what it wants to keep.
  resources::for_each_item(
      *list, [&](TextNode item) { read(item); }, [&](json&& item) { read(JsonNode(&item)); });
  return {};
}

// The same, keeping the list's continue token.
template <class Read>
std::expected<std::string, std::string> read_page_items(std::string body, Read&& read) {
  auto list = resources::ListText::parse(std::move(body));
  if (!list) return std::unexpected(list.error().to_string());
  // read_list takes an empty token as the end of the list and asks for another page otherwise.
  std::string token = std::move(list->continue_token);
  resources::for_each_item(
      *list, [&](TextNode item) { read(item); }, [&](json&& item) { read(JsonNode(&item)); });
  return token;
}

// Gives one record for each item, in list order. Rules that may turn an item down, or that write
// into a map, do not fit this shape and have loops of their own below.
template <class Record, class Rule>
std::expected<std::vector<Record>, std::string> records_from_text(std::string body, Rule&& rule) {
  std::vector<Record> out;
  auto done = read_items(std::move(body), [&](auto item) { out.push_back(rule(item)); });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

}  // namespace

ObjectMeta object_meta(const json& object) {
  return rules::object_meta(node(object));
}
// Deployments, StatefulSets and DaemonSets share one rule and one record type; the kind passed in
// is what tells them apart.
WorkloadRecord deployment_record(const json& object) {
  return rules::workload(node(object), WorkloadKind::Deployment);
}
WorkloadRecord stateful_set_record(const json& object) {
  return rules::workload(node(object), WorkloadKind::StatefulSet);
}
WorkloadRecord daemon_set_record(const json& object) {
  return rules::workload(node(object), WorkloadKind::DaemonSet);
}
ReplicaSetRecord replica_set_record(const json& object) {
  return rules::replica_set(node(object));
}
CronJobRecord cron_job_record(const json& object) {
  return rules::cron_job(node(object));
}
JobRecord job_record(const json& object) {
  return rules::job(node(object));
}
ClaimRecord claim_record(const json& object) {
  return rules::claim(node(object));
}
PodRecord pod_record(const json& object) {
  return rules::pod(node(object));
}
ServiceRecord service_record(const json& object) {
  return rules::service(node(object));
}
IngressRecord ingress_record(const json& object) {
  return rules::ingress(node(object));
}

// The rule may yield nothing for an event, which is then skipped, so the result can be shorter
// than the input and positions in the two do not correspond.
std::vector<WarningRecord> warning_records(const std::vector<json>& events) {
  std::vector<WarningRecord> out;
  for (const auto& e : events)
    if (auto r = rules::warning(node(e))) out.push_back(std::move(*r));
  return out;
}

Labels labels_of(const json* labels) {
  return rules::labels(JsonNode(labels));
}
Selector selector_of(const json* selector) {
  return rules::selector(JsonNode(selector));
}

PodMetricsMap pod_metrics_map(const std::vector<json>& items) {
  PodMetricsMap map;
  // Room for one entry an item, so that the map need not rehash while it fills.
  map.reserve(items.size());
  for (const auto& item : items) rules::add_pod_metrics(map, node(item));
  return map;
}

std::expected<std::vector<WorkloadRecord>, std::string> workload_records_from_text(
    std::string body, WorkloadKind kind) {
  // `kind` is captured by reference, which holds because the items are all read before the call
  // returns.
  return records_from_text<WorkloadRecord>(std::move(body),
                                           [&](auto item) { return rules::workload(item, kind); });
}
std::expected<std::vector<ReplicaSetRecord>, std::string> replica_set_records_from_text(
    std::string body) {
  return records_from_text<ReplicaSetRecord>(std::move(body),
                                             [](auto item) { return rules::replica_set(item); });
}
std::expected<std::vector<CronJobRecord>, std::string> cron_job_records_from_text(
    std::string body) {
  return records_from_text<CronJobRecord>(std::move(body),
                                          [](auto item) { return rules::cron_job(item); });
}
std::expected<std::vector<JobRecord>, std::string> job_records_from_text(std::string body) {
  return records_from_text<JobRecord>(std::move(body), [](auto item) { return rules::job(item); });
}
std::expected<std::vector<ClaimRecord>, std::string> claim_records_from_text(std::string body) {
  return records_from_text<ClaimRecord>(std::move(body),
                                        [](auto item) { return rules::claim(item); });
}
std::expected<std::vector<PodRecord>, std::string> pod_records_from_text(std::string body) {
  return records_from_text<PodRecord>(std::move(body), [](auto item) { return rules::pod(item); });
}
std::expected<std::vector<ServiceRecord>, std::string> service_records_from_text(std::string body) {
  return records_from_text<ServiceRecord>(std::move(body),
                                          [](auto item) { return rules::service(item); });
}
std::expected<std::vector<IngressRecord>, std::string> ingress_records_from_text(std::string body) {
  return records_from_text<IngressRecord>(std::move(body),
                                          [](auto item) { return rules::ingress(item); });
}

std::expected<std::vector<WarningRecord>, std::string> warning_records_from_text(std::string body) {
  std::vector<WarningRecord> out;
  // As in warning_records, an event the rule turns down leaves no gap in the result.
  auto done = read_items(std::move(body), [&](auto item) {
    if (auto r = rules::warning(item)) out.push_back(std::move(*r));
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

std::expected<std::vector<std::string>, std::string> names_from_text(std::string body) {
  std::vector<std::string> out;
  auto done = read_items(std::move(body), [&](auto item) {
    // An item without a name is skipped. The name is a view into the item, so it is copied into a
    // string before the list text goes away. Repeated names are kept here, unlike in add_names,
    // which fills a set.
    if (auto name = rules::text(item["metadata"]["name"])) out.emplace_back(*name);
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

std::expected<PodMetricsMap, std::string> pod_metrics_from_text(std::string body) {
  PodMetricsMap map;
  // The rule adds to the map itself instead of returning a record.
  auto done = read_items(std::move(body), [&](auto item) { rules::add_pod_metrics(map, item); });
  if (!done) return std::unexpected(std::move(done.error()));
  return map;
}

namespace {

// Asks the callback where an item belongs: a pod in namespace "shop" calls into("shop"), an item
// without a namespace calls it with an empty view. A null answer means the item is left out. The
// view is only lent for the call, so a callback that keeps the name has to copy it.
template <class N>
NamespaceObjects* target_of(N item, const NamespaceTarget& into) {
  return into(rules::text(item["metadata"]["namespace"]).value_or(std::string_view()));
}

// Each item's record appended to its namespace's member.
template <class Record, class Rule>
std::expected<std::string, std::string> add_records(std::string body, const NamespaceTarget& into,
                                                    std::vector<Record> NamespaceObjects::*member,
                                                    Rule&& rule) {
  // `member` says which vector of the chosen NamespaceObjects grows. The target is asked for
  // first, so no record is built for an item that nobody wants. With items of "a", "b", "a" and a
  // target that knows only "a", two records are added and the second item is passed over.
  return read_page_items(std::move(body), [&](auto item) {
    if (NamespaceObjects* objects = target_of(item, into)) (objects->*member).push_back(rule(item));
  });
}

std::expected<std::string, std::string> add_names(
    std::string body, const NamespaceTarget& into,
    std::unordered_set<std::string> NamespaceObjects::*member) {
  return read_page_items(std::move(body), [&](auto item) {
    // Checked before the target is looked up, so an item without a name never reaches the
    // callback. The set takes a repeated name once.
    auto name = rules::text(item["metadata"]["name"]);
    if (!name) return;
    if (NamespaceObjects* objects = target_of(item, into)) (objects->*member).emplace(*name);
  });
}

}  // namespace

// Reads one page of `list` and returns its continue token, or the error text. The existing content
// of the member is kept: two pages of 500 and 20 pods leave 520 records if each has a target.
// Which rule and which member belong together is decided here alone, for text that was held and
// text that has just arrived.
std::expected<std::string, std::string> add_list_items(std::string body, ObjectList list,
                                                       const NamespaceTarget& into) {
  using N = NamespaceObjects;
  // Moves `body` out through a reference, so it can be used once in a call; each case that needs
  // it returns its result directly.
  const auto workload = [&](std::vector<WorkloadRecord> N::*member, WorkloadKind kind) {
    return add_records(std::move(body), into, member,
                       [&](auto item) { return rules::workload(item, kind); });
  };
  switch (list) {
    case ObjectList::Pods:
      return add_records(std::move(body), into, &N::pods,
                         [](auto item) { return rules::pod(item); });
    case ObjectList::Services:
      return add_records(std::move(body), into, &N::services,
                         [](auto item) { return rules::service(item); });
    case ObjectList::Ingresses:
      return add_records(std::move(body), into, &N::ingresses,
                         [](auto item) { return rules::ingress(item); });
    case ObjectList::Deployments:
      return workload(&N::deployments, WorkloadKind::Deployment);
    case ObjectList::StatefulSets:
      return workload(&N::stateful_sets, WorkloadKind::StatefulSet);
    case ObjectList::DaemonSets:
      return workload(&N::daemon_sets, WorkloadKind::DaemonSet);
    case ObjectList::ReplicaSets:
      return add_records(std::move(body), into, &N::replica_sets,
                         [](auto item) { return rules::replica_set(item); });
    case ObjectList::CronJobs:
      return add_records(std::move(body), into, &N::cron_jobs,
                         [](auto item) { return rules::cron_job(item); });
    case ObjectList::Jobs:
      return add_records(std::move(body), into, &N::jobs,
                         [](auto item) { return rules::job(item); });
    case ObjectList::Claims:
      return add_records(std::move(body), into, &N::persistent_volume_claims,
                         [](auto item) { return rules::claim(item); });
    case ObjectList::Warnings:
      // Here the rule runs before the target lookup, because it may turn the event down; the
      // target callback is then not called for it.
      return read_page_items(std::move(body), [&](auto item) {
        auto record = rules::warning(item);
        if (!record) return;
        if (NamespaceObjects* objects = target_of(item, into))
          objects->events.push_back(std::move(*record));
      });
    case ObjectList::ConfigMapNames:
      return add_names(std::move(body), into, &N::config_map_names);
    case ObjectList::SecretNames:
      return add_names(std::move(body), into, &N::secret_names);
    case ObjectList::PodMetrics:
      // Metrics are merged into a map of the namespace, so this case hands the rule the map where
      // the others append a record.
      return read_page_items(std::move(body), [&](auto item) {
        if (NamespaceObjects* objects = target_of(item, into))
          rules::add_pod_metrics(objects->pod_metrics, item);
      });
  }
  // Reached only by a value outside the enumerators above. Leaving out a default label lets
  // compilers warn when a new enumerator has no case.
  return std::unexpected(std::string("Unknown object list"));
}

// Mirrors the switch of add_list_items: each case has to clear the member that the same case fills
// there, or a failed list would leave part of its records behind. It touches the records only; the
// failure text and the flags for unlisted kinds are set by note_list_failure.
void clear_list(NamespaceObjects& objects, ObjectList list) {
  switch (list) {
    case ObjectList::Pods:
      objects.pods.clear();
      break;
    case ObjectList::Services:
      objects.services.clear();
      break;
    case ObjectList::Ingresses:
      objects.ingresses.clear();
      break;
    case ObjectList::Deployments:
      objects.deployments.clear();
      break;
    case ObjectList::StatefulSets:
      objects.stateful_sets.clear();
      break;
    case ObjectList::DaemonSets:
      objects.daemon_sets.clear();
      break;
    case ObjectList::ReplicaSets:
      objects.replica_sets.clear();
      break;
    case ObjectList::CronJobs:
      objects.cron_jobs.clear();
      break;
    case ObjectList::Jobs:
      objects.jobs.clear();
      break;
    case ObjectList::Claims:
      objects.persistent_volume_claims.clear();
      break;
    // Warnings are stored in `events`, the one member here whose name differs in meaning from its
    // list.
    case ObjectList::Warnings:
      objects.events.clear();
      break;
    case ObjectList::ConfigMapNames:
      objects.config_map_names.clear();
      break;
    case ObjectList::SecretNames:
      objects.secret_names.clear();
      break;
    case ObjectList::PodMetrics:
      objects.pod_metrics.clear();
      break;
  }
}

}  // namespace quillfen::core_graph
