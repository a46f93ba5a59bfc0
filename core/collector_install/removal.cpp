// The collector's removal and its preview.
#include "core/collector_install/removal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <nlohmann/json.hpp>

#include "core/api_client/client.hpp"
#include "core/cluster/client.hpp"
#include "core/collector_install/manifest.hpp"
#include "core/collector_install/manifest_objects.hpp"
#include "core/collector_install/readers.hpp"
#include "core/collector_install/resource_map.hpp"
#include "core/history_bridge/bridge.hpp"
#include "core/log.hpp"

namespace quillfen::collector_install {

namespace {

using nlohmann::json;

constexpr const char* kRemovalTarget = "quillfen_core::collector_install";

// The empty group is the core API group, whose apiVersion is plain "v1".
kube::Resource claim_resource() { return {"", "v1", "persistentvolumeclaims", "PersistentVolumeClaim", true}; }

bool is_not_found(const kube::Error& e) { return e.reason() == "NotFound" || e.code() == 404; }

// The kinds a user may have left in the namespace, with their resources.
const std::vector<kube::Resource>& namespace_kinds() {
  // Only these kinds are looked at when deciding whether the namespace may go, so a kind that
  // should hold it back must stand in this list. The order is also the order in which the objects
  // found are reported.
  static const std::vector<kube::Resource> kinds = {
      {"", "v1", "secrets", "Secret", true},
      {"", "v1", "configmaps", "ConfigMap", true},
      {"", "v1", "serviceaccounts", "ServiceAccount", true},
      {"rbac.authorization.k8s.io", "v1", "roles", "Role", true},
      {"rbac.authorization.k8s.io", "v1", "rolebindings", "RoleBinding", true},
      {"", "v1", "services", "Service", true},
      {"", "v1", "persistentvolumeclaims", "PersistentVolumeClaim", true},
      {"", "v1", "pods", "Pod", true},
      {"apps", "v1", "deployments", "Deployment", true},
      {"apps", "v1", "statefulsets", "StatefulSet", true},
      {"apps", "v1", "daemonsets", "DaemonSet", true},
      {"apps", "v1", "replicasets", "ReplicaSet", true},
      {"batch", "v1", "jobs", "Job", true},
      {"batch", "v1", "cronjobs", "CronJob", true},
  };
  return kinds;
}

// The contains check has to come first: operator[] on a const json must not be used with a key
// that is absent. A value that is not text reads as empty.
std::string meta_text(const json& o, const char* key) {
  return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}

using KindName = std::pair<std::string, std::string>;

bool is_ours_by_label(const json& meta) {
  // value() falls back to the default only when the key is absent. A stored null comes back as
  // null, which is why the result is still checked to be an object.
  const json labels = meta.value("labels", json::object());
  return labels.is_object() && meta_text(labels, std::string(kPartOfLabel).c_str()) == "quillfen";
}

// Whether one of the object's owners is in `ours`. An owner reference by
// itself says nothing of whose the object is: a user's operator, Deployment
// or ReplicationController owns what it made just as the collector does.
bool owned_by(const json& meta, const std::set<KindName>& ours) {
  // Owners are matched by kind and name, the pair that `ours` holds. A reference lacking either
  // reads as an empty text there.
  if (!meta.contains("ownerReferences") || !meta["ownerReferences"].is_array()) return false;
  for (const auto& ref : meta["ownerReferences"])
    if (ours.contains({meta_text(ref, "kind"), meta_text(ref, "name")})) return true;
  return false;
}

// Whether an object of the namespace is one the removal may leave to the
// namespace's deletion: not the user's. A pod counts for nothing only when
// it carries the collector's label, whoever owns it: deleting the namespace
// would delete it with everything it runs.
bool counts_for_nothing(const std::string& kind, const json& meta, const std::set<KindName>& ours) {
  // The order of the checks matters. The label comes first, so a labelled pod passes; the pod
  // check comes next, so no later rule, ownership included, can excuse a pod without the label.
  const std::string name = meta_text(meta, "name");
  if (is_ours_by_label(meta)) return true;
  if (kind == "Pod") return false;
  const json annotations = meta.value("annotations", json::object());
  if (owned_by(meta, ours)) return true;
  // An object with a deletionTimestamp is already on its way out, so it is no reason to keep the
  // namespace.
  if (meta.contains("deletionTimestamp") && !meta["deletionTimestamp"].is_null()) return true;
  // Kubernetes itself puts this ConfigMap and the "default" service account into each namespace.
  // Counting them as the user's would mean the namespace could never be deleted.
  if (kind == "ConfigMap" && name == "kube-root-ca.crt") return true;
  if (kind == "ServiceAccount" && name == "default") return true;
  if (kind == "Secret" && annotations.is_object() &&
      meta_text(annotations, "kubernetes.io/service-account.name") == "default")
    return true;
  // The history volume is recognised by name because the preview and the removal handle it by
  // itself and do not add it to the `removed` list.
  if (kind == "PersistentVolumeClaim" && name == kHistoryVolume) return true;
  return ours.contains({kind, name});
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : ", ") + l;
  return out;
}

std::string subject_names(const history_access::ReaderBinding& b) {
  std::string out;
  for (const auto& s : b.subjects) out += (out.empty() ? "" : ", ") + s.name;
  return out;
}

// The capacity is taken from the status, that is, what was provided and not what was requested. A
// claim without one yet gives an empty text.
std::string claim_capacity(const json& claim) {
  const json status = claim.value("status", json::object());
  if (!status.is_object()) return {};
  const json capacity = status.value("capacity", json::object());
  return capacity.is_object() ? meta_text(capacity, "storage") : std::string();
}

// A cluster-wide object is addressed without a namespace, so the same loop can handle both sorts.
std::optional<std::string> namespaced(const kube::Resource& r) {
  return r.namespaced ? std::optional<std::string>(std::string(kNamespace)) : std::nullopt;
}

}  // namespace

// Renders the manifest, reads it back as objects and pairs each with the API resource that the
// cluster has for it. The preview and the removal both work from this list, so they look for the
// same objects.
boost::asio::awaitable<std::expected<std::vector<ManifestObjectApi>, std::string>> manifest_object_apis(
    kube::Client client) {
  auto objects = manifest_objects(manifest_preview(std::nullopt, CollectorOptions{std::nullopt, true}));
  if (!objects) co_return std::unexpected(std::move(objects.error()));
  auto map_op = read_resource_map(client, *objects);
  auto map = co_await std::move(map_op);
  if (!map) co_return std::unexpected(std::move(map.error()));
  std::vector<ManifestObjectApi> out;
  // Walks the manifest from its end, so the removal deletes in the reverse of the order in which
  // the objects are written there. The Namespace is left out: whether it goes is decided last,
  // after a look at what is in it.
  for (auto it = objects->rbegin(); it != objects->rend(); ++it) {
    if (!has_type(*it) || (*it)["kind"] == "Namespace") continue;
    auto resource = map->find(*it);
    const std::string name = it->value("metadata", json::object()).value("name", "");
    // An object whose kind the map cannot place has no resource to address and is passed over, as
    // is one without a name.
    if (!resource || name.empty()) continue;
    out.push_back({std::move(*resource), (*it)["kind"].get<std::string>(), name});
  }
  co_return out;
}

// Works in three steps: list the objects of the namespace, work out which of them belong to the
// collector, and return the rest. An empty result is what allows the namespace to be deleted, so
// whatever is in doubt has to end up in it.
boost::asio::awaitable<std::vector<ForeignObject>> namespace_holds_foreign_objects(
    kube::Client client, std::vector<std::pair<std::string, std::string>> removed) {
  struct Listed {
    std::string kind;
    json meta;
  };
  std::vector<Listed> listed_objects;
  std::vector<ForeignObject> unlisted;
  for (const auto& kind : namespace_kinds()) {
    kube::ListParams params;
    // Labels, owners, annotations and names are all that the checks below read, so metadata is
    // enough.
    params.accept = std::string(kube::kMetadataListAccept);
    auto list_op = client.list(kind, std::string(kNamespace), params);
    auto listed = co_await std::move(list_op);
    if (!listed) {
      if (listed.error().code() == 404) continue;  // no such namespace (or kind): nothing there
      // A kind that could not be listed becomes an entry of its own, with the error text and no
      // object name. The result is then not empty and the namespace is kept, because nobody knows
      // what it holds.
      unlisted.push_back({kind.kind, "", false, listed.error().shown_text()});
      continue;
    }
    for (auto& item : listed->items) listed_objects.push_back({kind.kind, item.value("metadata", json::object())});
  }

  // The collector's own: what the removal deletes, what carries its label,
  // and what those own in turn (a Deployment's ReplicaSets, a CronJob's
  // Jobs), followed down the chain until nothing new joins.
  std::set<KindName> ours(removed.begin(), removed.end());
  for (const auto& o : listed_objects)
    if (is_ours_by_label(o.meta)) ours.insert({o.kind, meta_text(o.meta, "name")});
  // Repeats until a full pass adds nothing. With a labelled CronJob, its Job joins in the first
  // pass; a Secret owned by that Job was passed before the Job joined, so it joins in the second,
  // and the third ends the loop. insert() reports true only for a new pair, so owners that refer
  // to each other cannot keep it going. Pods do not join here, so what an unlabelled pod owns is
  // not taken for the collector's.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& o : listed_objects)
      if (o.kind != "Pod" && owned_by(o.meta, ours) && ours.insert({o.kind, meta_text(o.meta, "name")}).second)
        grew = true;
  }

  std::vector<ForeignObject> out;
  // `unlisted` was filled in the order of namespace_kinds, so one index moving forward is enough
  // to merge it back into place.
  std::size_t next_unlisted = 0;
  for (const auto& kind : namespace_kinds()) {
    // In the order of the kinds, a kind that could not be listed in its place.
    if (next_unlisted < unlisted.size() && unlisted[next_unlisted].kind == kind.kind) {
      out.push_back(unlisted[next_unlisted++]);
      continue;
    }
    for (const auto& o : listed_objects)
      if (o.kind == kind.kind && !counts_for_nothing(o.kind, o.meta, ours))
        out.push_back({o.kind, meta_text(o.meta, "name"), true, ""});
  }
  co_return out;
}

namespace {

struct RemovalReach {
  kube::Client client;
  std::vector<ManifestObjectApi> apis;
};

// The context's client and the manifest's objects with their resources:
// where both the preview and the removal begin.
boost::asio::awaitable<std::expected<RemovalReach, std::string>> reach_manifest_objects(std::string context) {
  using Out = std::expected<RemovalReach, std::string>;
  auto client_op = k8s_client::client_for_context(std::move(context));
  auto client = co_await std::move(client_op);
  if (!client) co_return Out(std::unexpected(std::move(client.error())));
  auto apis_op = manifest_object_apis(*client);
  auto apis = co_await std::move(apis_op);
  if (!apis) co_return Out(std::unexpected(std::move(apis.error())));
  co_return Out(RemovalReach{std::move(*client), std::move(*apis)});
}

}  // namespace

// Goes through the same steps as remove_collector, in the same order, but only reads. An object
// that is not there is left out of the items; another read error ends the preview, since a partial
// list would promise less than the removal does.
boost::asio::awaitable<std::expected<RemovalPreview, std::string>> removal_preview(std::string context) {
  using Out = std::expected<RemovalPreview, std::string>;
  auto reach_op = reach_manifest_objects(std::move(context));
  auto reached = co_await std::move(reach_op);
  if (!reached) co_return Out(std::unexpected(std::move(reached.error())));
  auto& client = reached->client;
  auto& apis = reached->apis;

  RemovalPreview preview;
  std::vector<std::pair<std::string, std::string>> removed;
  for (const auto& entry : apis) {
    // Noted before the read and whether or not the object is found. Nothing has been deleted yet
    // during a preview, so without this list the collector's own objects could appear as foreign.
    removed.emplace_back(entry.kind, entry.name);
    // A claim is read whole for its capacity; everything else by its
    // metadata, so no Secret data crosses the wire for a preview.
    const bool claim = entry.kind == "PersistentVolumeClaim";
    auto get_op = claim ? client.get(entry.api, namespaced(entry.api), entry.name)
                        : client.get_metadata(entry.api, namespaced(entry.api), entry.name);
    auto got = co_await std::move(get_op);
    if (!got) {
      if (got.error().reason() == "NotFound") continue;
      co_return Out(std::unexpected(fmt::format("Could not read {} {}: {}", entry.kind, entry.name,
                                                got.error().shown_text())));
    }
    preview.items.push_back({entry.kind, entry.name, claim ? claim_capacity(*got) : std::string()});
  }

  // The reader bindings are created one by one as access is given, so they are looked up in the
  // cluster by their Role.
  auto readers_op = history_access::list_bindings(client);
  auto readers = co_await std::move(readers_op);
  if (!readers) co_return Out(std::unexpected(std::move(readers.error())));
  for (const auto& b : *readers) {
    removed.emplace_back("RoleBinding", b.binding);
    preview.items.push_back({"RoleBinding", b.binding, subject_names(b)});
  }

  auto volume_op = client.get(claim_resource(), std::string(kNamespace), std::string(kHistoryVolume));
  auto volume = co_await std::move(volume_op);
  if (volume)
    preview.items.push_back({"PersistentVolumeClaim", std::string(kHistoryVolume), claim_capacity(*volume)});
  else if (volume.error().reason() != "NotFound")
    co_return Out(std::unexpected(
        fmt::format("Could not read the history volume: {}", volume.error().shown_text())));

  auto ns_op = client.get_metadata(kube::resources::namespaces(), std::nullopt, std::string(kNamespace));
  auto ns = co_await std::move(ns_op);
  if (!ns) {
    // Without the namespace there is nothing to search and nothing to keep, so the preview ends
    // here without a Namespace item.
    if (ns.error().reason() == "NotFound") co_return Out(std::move(preview));
    co_return Out(
        std::unexpected(fmt::format("Could not read the namespace: {}", ns.error().shown_text())));
  }
  auto foreign_op = namespace_holds_foreign_objects(client, std::move(removed));
  preview.kept_by = co_await std::move(foreign_op);
  // The namespace is listed for deletion only if nothing holds it back. A kind that could not be
  // listed holds it back just as a user's object does.
  preview.namespace_kept = !preview.kept_by.empty();
  if (!preview.namespace_kept) preview.items.push_back({"Namespace", std::string(kNamespace), ""});
  co_return Out(std::move(preview));
}

// Deletes the manifest's objects, then the reader bindings, the history volume and last the
// namespace. The first error other than "not found" ends it, and what was deleted by then stays
// deleted. Running it again passes over what is gone and goes on from there.
boost::asio::awaitable<std::expected<RemovalReport, std::string>> remove_collector(std::string context) {
  using Out = std::expected<RemovalReport, std::string>;
  log::info(kRemovalTarget, "Removing the history collector from context '{}'", context);
  // The context is copied here, not moved as in the preview, because it is needed again at the
  // end.
  auto reach_op = reach_manifest_objects(context);
  auto reached = co_await std::move(reach_op);
  if (!reached) co_return Out(std::unexpected(std::move(reached.error())));
  auto& client = reached->client;
  auto& apis = reached->apis;

  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> removed;
  for (const auto& entry : apis) {
    // Noted whatever the delete returns. A deletion can take a while to finish in the cluster, and
    // an object that is still listed afterwards must not count as the user's.
    removed.emplace_back(entry.kind, entry.name);
    auto delete_op = client.delete_object(entry.api, namespaced(entry.api), entry.name);
    auto deleted = co_await std::move(delete_op);
    if (deleted) {
      // Only what this run deleted gets a line; an object that was not there is skipped silently.
      lines.push_back(fmt::format("{} {}", entry.kind, entry.name));
    } else if (!is_not_found(deleted.error())) {
      co_return Out(std::unexpected(fmt::format("Could not delete {} {}: {}", entry.kind,
                                                entry.name, deleted.error().shown_text())));
    }
  }

  // The bindings are found by their own roleRef, so this works even after the Role itself has been
  // deleted.
  auto readers_op = history_access::list_bindings(client);
  auto readers = co_await std::move(readers_op);
  if (!readers) co_return Out(std::unexpected(std::move(readers.error())));
  for (const auto& b : *readers) {
    removed.emplace_back("RoleBinding", b.binding);
    auto delete_op = history_access::delete_binding(client, b.binding);
    auto deleted = co_await std::move(delete_op);
    if (!deleted) co_return Out(std::unexpected(std::move(deleted.error())));
    lines.push_back(fmt::format("RoleBinding {}", b.binding));
  }

  // Deleting the claim gives up the stored history. It comes after the manifest's objects, so the
  // deletion of whatever uses the volume has been requested first.
  auto volume_op = client.delete_object(claim_resource(), std::string(kNamespace), std::string(kHistoryVolume));
  auto volume = co_await std::move(volume_op);
  if (volume)
    lines.push_back(fmt::format("PersistentVolumeClaim {}", kHistoryVolume));
  else if (!is_not_found(volume.error()))
    co_return Out(std::unexpected(
        fmt::format("Could not delete the history volume: {}", volume.error().shown_text())));

  // The namespace goes last, and only when nothing the user put there is left.
  auto foreign_op = namespace_holds_foreign_objects(client, std::move(removed));
  // The check runs against the cluster as it is now, not as a preview showed it, so an object
  // added in between still keeps the namespace.
  auto foreign = co_await std::move(foreign_op);
  if (foreign.empty()) {
    // Deleting a namespace deletes all that is in it, which is why a single entry in `foreign` is
    // enough to skip this.
    auto ns_op = client.delete_object(kube::resources::namespaces(), std::nullopt, std::string(kNamespace));
    auto ns = co_await std::move(ns_op);
    if (ns)
      lines.push_back(fmt::format("Namespace {}", kNamespace));
    else if (!is_not_found(ns.error()))
      co_return Out(std::unexpected(
          fmt::format("Could not delete the namespace: {}", ns.error().shown_text())));
  }
  // Reached only when each step before it succeeded, whether the namespace was deleted or kept. An
  // early return leaves the bridge as it was.
  bridge_client::forget_bridge(context);
  log::info(kRemovalTarget, "Collector removed: {} object(s)", lines.size());
  // The report joins the lines with ", ", and carries the foreign objects along so that the caller
  // can tell why the namespace is still there.
  co_return Out(RemovalReport{joined_lines(lines), std::move(foreign)});
}

}  // namespace quillfen::collector_install
