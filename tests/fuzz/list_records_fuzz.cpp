// The record readers of the maps and the diagnostics on list answers' text,
// beside the general decoder: a reader takes a text exactly when the decoder
// does (with the decoder's error when it does not), and reads the same
// records from the text as from the decoded items, one by one. The maps'
// reader of a list across the cluster sends each item to its namespace:
// each namespace gets the records of the decoded items that name it.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/diag/event_records.hpp"
#include "core/diag/pod_records.hpp"
#include "core/graph/namespace_objects.hpp"
#include "core/graph/records.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using namespace quillfen;
using nlohmann::json;
using Decoded = kube::Result<kube::ObjectList>;

// The two overloads let same() take readers that fail with a plain string as well as those that
// fail with a kube::Error; both are compared as text with what the decoder's error prints.
std::string error_text(const std::string& e) {
  return e;
}
std::string error_text(const kube::Error& e) {
  return e.to_string();
}

// `got` from the text against `want`, the same records from the items.
template <class Got, class Want>
void same(const Got& got, const Decoded& decoded, Want&& want) {
  // This check has to come first: once both sides agree, testing got alone also tells whether
  // decoded holds items or an error.
  QUILLFEN_FUZZ_CHECK(got.has_value() == decoded.has_value());
  if (!got) {
    QUILLFEN_FUZZ_CHECK(error_text(got.error()) == decoded.error().to_string());
    return;
  }
  // want gets the whole item vector, not one item, so it may give fewer records than items or a
  // map; its result only has to compare with what the reader returned.
  QUILLFEN_FUZZ_CHECK(*got == want(decoded->items));
}

// A reader of one record per item.
template <class Read>
auto each(Read read) {
  // Turns a reader of one item into the whole-list form that same() expects. Order and duplicates
  // are kept, and items that are not objects are passed to read as well. items.front() stands only
  // inside decltype, which is never evaluated, so an empty list is fine.
  return [read](const std::vector<json>& items) {
    std::vector<decltype(read(items.front()))> out;
    for (const auto& item : items) out.push_back(read(item));
    return out;
  };
}

// A page's records and its token.
template <class Got, class Read>
void same_page(const Got& got, const Decoded& decoded, Read read) {
  QUILLFEN_FUZZ_CHECK(got.has_value() == decoded.has_value());
  if (!got) {
    QUILLFEN_FUZZ_CHECK(got.error().to_string() == decoded.error().to_string());
    return;
  }
  QUILLFEN_FUZZ_CHECK(got->continue_token == decoded->continue_token);
  // The records must match in number and order too, since each() yields exactly one per decoded
  // item.
  QUILLFEN_FUZZ_CHECK(got->records == each(read)(decoded->items));
}

// An item's own namespace as the decoder read it ("" when it names none).
std::string namespace_of(const json& item) {
  // Each step falls back to "" instead of throwing, so {"metadata":{"namespace":5}} lands in the
  // same group as an item without metadata or one whose namespace is "".
  if (!item.is_object()) return "";
  auto md = item.find("metadata");
  if (md == item.end() || !md->is_object()) return "";
  auto ns = md->find("namespace");
  return ns != md->end() && ns->is_string() ? ns->get<std::string>() : "";
}

// The objects one list's items make, read from the decoded items.
core_graph::NamespaceObjects objects_of(core_graph::ObjectList list,
                                        const std::vector<json>& items) {
  namespace graph = core_graph;
  using graph::ObjectList;
  using graph::WorkloadKind;
  // Just the member that belongs to `list` is filled and the others stay empty, so comparing the
  // whole struct also catches a reader that stores records under the wrong member.
  graph::NamespaceObjects out;
  // Collects into a set, so a name that occurs twice counts once; items without a string name are
  // skipped.
  const auto names = [&](std::unordered_set<std::string>& into) {
    for (const auto& item : items)
      if (item.is_object())
        if (auto md = item.find("metadata"); md != item.end() && md->is_object())
          if (auto n = md->find("name"); n != md->end() && n->is_string())
            into.insert(n->get<std::string>());
  };
  // There is no default case: a list kind without its own case yields empty objects, and the
  // comparison then fails as soon as the reader stores something for it.
  switch (list) {
    case ObjectList::Pods:
      out.pods = each(graph::pod_record)(items);
      break;
    case ObjectList::Services:
      out.services = each(graph::service_record)(items);
      break;
    case ObjectList::Ingresses:
      out.ingresses = each(graph::ingress_record)(items);
      break;
    case ObjectList::Deployments:
      out.deployments = each(graph::deployment_record)(items);
      break;
    case ObjectList::StatefulSets:
      out.stateful_sets = each(graph::stateful_set_record)(items);
      break;
    case ObjectList::DaemonSets:
      out.daemon_sets = each(graph::daemon_set_record)(items);
      break;
    case ObjectList::ReplicaSets:
      out.replica_sets = each(graph::replica_set_record)(items);
      break;
    case ObjectList::CronJobs:
      out.cron_jobs = each(graph::cron_job_record)(items);
      break;
    case ObjectList::Jobs:
      out.jobs = each(graph::job_record)(items);
      break;
    case ObjectList::Claims:
      out.persistent_volume_claims = each(graph::claim_record)(items);
      break;
    // Warnings and pod metrics are built from the whole vector in one call, unlike the kinds above
    // that map item by item.
    case ObjectList::Warnings:
      out.events = graph::warning_records(items);
      break;
    case ObjectList::ConfigMapNames:
      names(out.config_map_names);
      break;
    case ObjectList::SecretNames:
      names(out.secret_names);
      break;
    case ObjectList::PodMetrics:
      out.pod_metrics = graph::pod_metrics_map(items);
      break;
  }
  return out;
}

// Compares member by member, so a member added to NamespaceObjects must be added here too, or
// differences in it go unnoticed.
bool same_objects(const core_graph::NamespaceObjects& a, const core_graph::NamespaceObjects& b) {
  return a.pods == b.pods && a.services == b.services && a.ingresses == b.ingresses &&
         a.deployments == b.deployments && a.stateful_sets == b.stateful_sets &&
         a.daemon_sets == b.daemon_sets && a.replica_sets == b.replica_sets &&
         a.cron_jobs == b.cron_jobs && a.jobs == b.jobs &&
         a.persistent_volume_claims == b.persistent_volume_claims && a.events == b.events &&
         a.pod_metrics == b.pod_metrics && a.config_map_names == b.config_map_names &&
         a.secret_names == b.secret_names;
}

// Every list read across the cluster: each namespace gets the objects of
// the decoded items that name it, and the list's continue token comes back.
void same_by_namespace(const std::string& text, const Decoded& decoded) {
  using namespace core_graph;
  // Gives no destination for any namespace. The reader must still accept or refuse the text as the
  // decoder does, even though nothing is to be stored.
  const auto into_none = [](std::string_view) -> NamespaceObjects* { return nullptr; };
  auto none = add_list_items(text, ObjectList::Pods, into_none);
  QUILLFEN_FUZZ_CHECK(none.has_value() == decoded.has_value());
  if (!decoded) {
    QUILLFEN_FUZZ_CHECK(none.error() == decoded.error().to_string());
    return;
  }
  // Groups the items by namespace and keeps their order within each: a1, b1, a2 become a: [a1, a2]
  // and b: [b1]. The records are compared in that order.
  std::map<std::string, std::vector<json>> items;
  for (const auto& item : decoded->items) items[namespace_of(item)].push_back(item);
  // The cast relies on the values of ObjectList running from 0 to kObjectLists - 1 without gaps.
  for (std::size_t k = 0; k < kObjectLists; ++k) {
    const auto list = static_cast<ObjectList>(k);
    // Fresh for each list, so records of one kind cannot leak into the next comparison. The
    // callback hands out pointers into this map; std::map keeps its elements in place when others
    // are inserted, so earlier pointers stay valid while new namespaces appear.
    std::map<std::string, NamespaceObjects> got;
    auto added =
        add_list_items(text, list, [&](std::string_view ns) { return &got[std::string(ns)]; });
    QUILLFEN_FUZZ_CHECK(added.has_value() && *added == decoded->continue_token);
    // got[ns] creates empty objects for a namespace the reader never asked for, so leaving one out
    // passes only if its items make no objects of this kind.
    for (const auto& [ns, of_ns] : items)
      QUILLFEN_FUZZ_CHECK(same_objects(got[ns], objects_of(list, of_ns)));
  }
}

}  // namespace

QUILLFEN_FUZZ_TARGET(list_records) {
  namespace graph = core_graph;
  namespace diag = diag_records;
  // The readers below all work on this one text, and decode_list gets a copy of its own, so
  // whatever it does to its argument cannot change what they see. The single decoded result is the
  // reference for every comparison.
  const std::string text(fuzz::text_of(data, size));
  std::string copy = text;
  const Decoded decoded = kube::decode_list(copy);

  using graph::WorkloadKind;
  // One text reader serves the three workload kinds, so each kind is paired with the item reader
  // that builds its records.
  same(graph::workload_records_from_text(text, WorkloadKind::Deployment), decoded,
       each(graph::deployment_record));
  same(graph::workload_records_from_text(text, WorkloadKind::StatefulSet), decoded,
       each(graph::stateful_set_record));
  same(graph::workload_records_from_text(text, WorkloadKind::DaemonSet), decoded,
       each(graph::daemon_set_record));
  same(graph::replica_set_records_from_text(text), decoded, each(graph::replica_set_record));
  same(graph::cron_job_records_from_text(text), decoded, each(graph::cron_job_record));
  same(graph::job_records_from_text(text), decoded, each(graph::job_record));
  same(graph::claim_records_from_text(text), decoded, each(graph::claim_record));
  same(graph::pod_records_from_text(text), decoded, each(graph::pod_record));
  same(graph::service_records_from_text(text), decoded, each(graph::service_record));
  same(graph::ingress_records_from_text(text), decoded, each(graph::ingress_record));
  // Passed without each(), because warning_records takes the whole item vector itself.
  same(graph::warning_records_from_text(text), decoded, graph::warning_records);
  // Unlike the name sets in objects_of, this list keeps order and repeats: items named x, y, x
  // give three entries. Items without a string name add none.
  same(graph::names_from_text(text), decoded, [](const std::vector<json>& items) {
    std::vector<std::string> names;
    for (const auto& item : items)
      if (item.is_object())
        if (auto md = item.find("metadata"); md != item.end() && md->is_object())
          if (auto n = md->find("name"); n != md->end() && n->is_string())
            names.push_back(n->get<std::string>());
    return names;
  });
  same(graph::pod_metrics_from_text(text), decoded, graph::pod_metrics_map);
  same_by_namespace(text, decoded);

  // These readers are compared on records alone; the page readers after them must also return the
  // decoder's continue token.
  same(diag::pod_records_from_text(text), decoded, diag::pod_records);
  same(diag::event_records_from_text(text), decoded, diag::event_records);
  // each() calls its reader with the item alone, and the lambda pins pod_record to that
  // one-argument call.
  same_page(diag::pod_page_from_text(text), decoded,
            [](const json& pod) { return diag::pod_record(pod); });
  same_page(diag::pod_load_page_from_text(text), decoded, diag::pod_load_record);
  same_page(diag::event_page_from_text(text), decoded,
            [](const json& event) { return diag::event_record(event); });
  return 0;
}
