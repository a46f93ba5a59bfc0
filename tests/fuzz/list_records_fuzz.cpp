// The record readers of the maps and the diagnostics on list answers' text,
// beside the general decoder: a reader takes a text exactly when the decoder
// does (with the decoder's error when it does not), and reads the same
// records from the text as from the decoded items, one by one. The maps'
// reader of a list across the cluster sends each item to its namespace:
// each namespace gets the records of the decoded items that name it.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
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

std::string error_text(const std::string& e) {
  return e;
}
std::string error_text(const kube::Error& e) {
  return e.to_string();
}

// `got` from the text against `want`, the same records from the items.
template <class Got, class Want>
void same(const Got& got, const Decoded& decoded, Want&& want) {
  QUILLFEN_FUZZ_CHECK(got.has_value() == decoded.has_value());
  if (!got) {
    QUILLFEN_FUZZ_CHECK(error_text(got.error()) == decoded.error().to_string());
    return;
  }
  QUILLFEN_FUZZ_CHECK(*got == want(decoded->items));
}

// A reader of one record per item.
template <class Read>
auto each(Read read) {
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
  QUILLFEN_FUZZ_CHECK(got->records == each(read)(decoded->items));
}

// An item's own namespace as the decoder read it ("" when it names none).
std::string namespace_of(const json& item) {
  if (!item.is_object()) return "";
  auto md = item.find("metadata");
  if (md == item.end() || !md->is_object()) return "";
  auto ns = md->find("namespace");
  return ns != md->end() && ns->is_string() ? ns->get<std::string>() : "";
}

// Every list read across the cluster: the objects of each namespace as the
// one-namespace readers make them from that namespace's items.
void same_by_namespace(const std::string& text, const Decoded& decoded) {
  using namespace core_graph;
  for (std::size_t k = 0; k < kObjectLists; ++k) {
    const auto list = static_cast<ObjectList>(k);
    std::map<std::string, NamespaceObjects> got;
    auto added =
        add_list_items(text, list, [&](std::string_view ns) { return &got[std::string(ns)]; });
    QUILLFEN_FUZZ_CHECK(added.has_value() == decoded.has_value());
    if (!added) {
      QUILLFEN_FUZZ_CHECK(added.error() == decoded.error().to_string());
      continue;
    }
    QUILLFEN_FUZZ_CHECK(*added == decoded->continue_token);
    std::map<std::string, std::vector<json>> items;
    for (const auto& item : decoded->items) items[namespace_of(item)].push_back(item);
    for (auto& [ns, of_ns] : items) {
      NamespaceObjects want;
      // The same items as a list of their own, read by the one-namespace road.
      json one = {{"kind", "List"}, {"metadata", json::object()}, {"items", of_ns}};
      auto read = add_list_items(one.dump(), list, [&](std::string_view) { return &want; });
      QUILLFEN_FUZZ_CHECK(read.has_value());
      NamespaceObjects& mine = got[ns];
      QUILLFEN_FUZZ_CHECK(
          mine.pods == want.pods && mine.services == want.services &&
          mine.ingresses == want.ingresses && mine.deployments == want.deployments &&
          mine.stateful_sets == want.stateful_sets && mine.daemon_sets == want.daemon_sets &&
          mine.replica_sets == want.replica_sets && mine.cron_jobs == want.cron_jobs &&
          mine.jobs == want.jobs &&
          mine.persistent_volume_claims == want.persistent_volume_claims &&
          mine.events == want.events && mine.pod_metrics == want.pod_metrics &&
          mine.config_map_names == want.config_map_names && mine.secret_names == want.secret_names);
    }
    // Items left out of every namespace: the text still reads.
    auto none =
        add_list_items(text, list, [](std::string_view) -> NamespaceObjects* { return nullptr; });
    QUILLFEN_FUZZ_CHECK(none.has_value());
  }
}

}  // namespace

QUILLFEN_FUZZ_TARGET(list_records) {
  namespace graph = core_graph;
  namespace diag = diag_records;
  const std::string text(fuzz::text_of(data, size));
  std::string copy = text;
  const Decoded decoded = kube::decode_list(copy);

  using graph::WorkloadKind;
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
  same(graph::warning_records_from_text(text), decoded, graph::warning_records);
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

  same(diag::pod_records_from_text(text), decoded, diag::pod_records);
  same(diag::event_records_from_text(text), decoded, diag::event_records);
  same_page(diag::pod_page_from_text(text), decoded,
            [](const json& pod) { return diag::pod_record(pod); });
  same_page(diag::pod_load_page_from_text(text), decoded, diag::pod_load_record);
  same_page(diag::event_page_from_text(text), decoded,
            [](const json& event) { return diag::event_record(event); });
  return 0;
}
