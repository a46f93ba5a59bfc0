/*
 * Walks the StatefulSets named by the keys and creates what they lack: one pod for each missing
 * ordinal, and for each pod the claims its volume claim templates call for. Each set is handled
 * from one listing of its pods, which serves both to find the gaps and to count the status written
 * at the end. Owner references tie pods to their set, while claims are found by name alone. Names
 * of created pods go back to the caller through `made_pods`, and creations are announced through
 * the event callback.
 */
#include "tests/fakecluster/statefulsets.hpp"

#include <fmt/format.h>

#include "tests/fakecluster/controller.hpp"
#include "tests/fakecluster/defaults.hpp"
#include "tests/fakecluster/metrics_server.hpp"
#include "tests/fakecluster/revisions.hpp"

namespace quillfen::fakecluster {

namespace {

// Matches by uid, not by name, so pods of a deleted set are not taken for those of a new set with
// the same name. The object must have `metadata`, because a const json lookup does not add a
// missing key.
bool sts_owned(const json& o, const std::string& uid) {
  for (const auto& r : o["metadata"].value("ownerReferences", json::array()))
    if (r.value("uid", "") == uid) return true;
  return false;
}

// The first "Ready" condition decides; a pod with no status or no such condition counts as not
// ready.
bool sts_pod_ready(const json& pod) {
  for (const auto& c : pod.value("status", json::object()).value("conditions", json::array()))
    if (c.value("type", "") == "Ready") return c.value("status", "") == "True";
  return false;
}

// The claim a template makes for one pod: bound, with what it asked for.
json claim_for(const json& tmpl, const std::string& name, const std::string& ns, const json& labels) {
  json spec = tmpl.value("spec", json::object());
  json capacity = spec.value("resources", json::object()).value("requests", json::object());
  // The default access mode reaches only the claim's status; the spec keeps just what the template
  // said.
  json modes = spec.value("accessModes", json::array({"ReadWriteOnce"}));
  if (!spec.contains("storageClassName")) spec["storageClassName"] = "standard";
  spec["volumeMode"] = spec.value("volumeMode", "Filesystem");
  // The volume name is hashed from namespace and claim name together, so equal claim names in two
  // namespaces give different input.
  spec["volumeName"] = "pvc-" + pod_template_hash(json(ns + "/" + name));
  return {{"apiVersion", "v1"},
          {"kind", "PersistentVolumeClaim"},
          {"metadata", {{"name", name}, {"namespace", ns}, {"labels", labels}}},
          {"spec", spec},
          {"status", {{"phase", "Bound"}, {"accessModes", modes}, {"capacity", capacity}}}};
}

}  // namespace

// A failed create is not fatal: the loop goes on to the next claim or ordinal without an event.
void sync_statefulsets(FakeCluster::Impl& c, const std::set<std::string>& keys, std::set<std::string>& made_pods,
                       const EventWriter& event) {
  auto sts_t = c.find_type("apps", "v1", "statefulsets");
  auto pod_t = c.find_type("", "v1", "pods");
  auto pvc_t = c.find_type("", "v1", "persistentvolumeclaims");
  if (!sts_t || !pod_t || !pvc_t) return;
  auto& store = c.store;
  for (const auto& key : keys) {
    const auto slash = key.find('/');
    // Keys must hold a slash: "shop/db" splits into namespace "shop" and set "db".
    const std::string ns = key.substr(0, slash);
    auto set = store.get(*sts_t, ns, key.substr(slash + 1));
    if (!set || (*set)["metadata"].contains("deletionTimestamp")) continue;
    // A workload the fake presents keeps its hand-made status.
    if ((*set)["metadata"].value("annotations", json::object()).value(kStaticAnnotation, "") == "true") continue;
    const std::string name = (*set)["metadata"].value("name", "");
    const std::string uid = (*set)["metadata"].value("uid", "");
    const json spec = set->value("spec", json::object());
    // A set that names no count gets one pod; a count of 0 creates none.
    const long replicas = spec.value("replicas", 1L);
    const json tmpl = spec.value("template", json::object());
    const json selector_labels = spec.value("selector", json::object()).value("matchLabels", json::object());
    std::vector<json> mine;
    for (const auto& p : store.list(*pod_t, ns))
      if (sts_owned(p, uid)) mine.push_back(p);
    for (long i = 0; i < replicas; ++i) {
      const std::string pod_name = fmt::format("{}-{}", name, i);
      bool have = false;
      for (const auto& p : mine) have |= p["metadata"].value("name", "") == pod_name;
      // A pod that is being deleted still holds its ordinal here, so its replacement is made only
      // in a pass that no longer lists it.
      if (have) continue;
      json meta = tmpl.value("metadata", json::object());
      meta["name"] = pod_name;
      meta["namespace"] = ns;
      meta["labels"]["statefulset.kubernetes.io/pod-name"] = pod_name;
      meta["labels"]["apps.kubernetes.io/pod-index"] = std::to_string(i);
      meta["labels"]["controller-revision-hash"] = set_revision_name(*set);
      // This reference is what sts_owned looks for when a later pass gathers the set's pods.
      meta["ownerReferences"] = json::array({owner_ref("apps/v1", "StatefulSet", *set)});
      json pod_spec = tmpl.value("spec", json::object());
      pod_spec["hostname"] = pod_name;
      pod_spec["subdomain"] = spec.value("serviceName", "");
      for (const auto& ct : spec.value("volumeClaimTemplates", json::array())) {
        const std::string tmpl_name = ct.value("metadata", json::object()).value("name", "");
        // With set "db" and template "data", ordinal 1 gives pod "db-1" and claim "data-db-1". The
        // volume keeps the plain name "data", which is what the containers' mounts refer to.
        const std::string claim = fmt::format("{}-{}", tmpl_name, pod_name);
        pod_spec["volumes"].push_back({{"name", tmpl_name}, {"persistentVolumeClaim", {{"claimName", claim}}}});
        // An existing claim is used again, so a recreated pod gets back the claim of its ordinal.
        // The volume has to be added before this check, or such a pod would lack it.
        if (store.get(*pvc_t, ns, claim)) continue;
        json pvc = claim_for(ct, claim, ns, selector_labels);
        apply_defaults(*pvc_t, pvc);
        if (auto made = store.create(*pvc_t, pvc)) {
          c.after_change(*pvc_t, *made, false);
          event(*set, "StatefulSet", "Normal", "SuccessfulCreate",
                fmt::format("create Claim {} Pod {} in StatefulSet {} success", claim, pod_name, name),
                "statefulset-controller");
        }
      }
      json pod = {{"apiVersion", "v1"},
                  {"kind", "Pod"},
                  {"metadata", meta},
                  {"spec", pod_spec},
                  {"status", {{"phase", "Pending"}, {"qosClass", "Burstable"}}}};
      apply_defaults(*pod_t, pod);
      if (auto made = store.create(*pod_t, pod)) {
        made_pods.insert(ns + "/" + pod_name);
        event(*set, "StatefulSet", "Normal", "SuccessfulCreate",
              fmt::format("create Pod {} in StatefulSet {} successful", pod_name, name), "statefulset-controller");
      }
    }
    // The counts come from the listing made before the creations, so pods made in this pass are
    // not in them. With "db-0" ready, "db-1" unready and "db-2" just made, the status says 2
    // replicas and 1 ready.
    long ready = 0, have = 0;
    for (const auto& p : mine) {
      if (p["metadata"].contains("deletionTimestamp")) continue;
      ++have;
      ready += sts_pod_ready(p) ? 1 : 0;
    }
    (void)store.modify(
        *sts_t, ns, name,
        [&](json o) -> Result<> {
          json st = {{"observedGeneration", o["metadata"].value("generation", 1)},
                     {"replicas", have},
                     {"currentReplicas", have},
                     {"updatedReplicas", have},
                     {"availableReplicas", ready},
                     {"currentRevision", set_revision_name(*set)},
                     {"updateRevision", set_revision_name(*set)},
                     {"collisionCount", 0}};
          // The status is built anew, so a `readyReplicas` from an earlier pass disappears once no
          // pod is ready, while `availableReplicas` stays as 0.
          if (ready > 0) st["readyReplicas"] = ready;
          o["status"] = st;
          o["metadata"].erase("resourceVersion");
          return o;
        },
        true);
  }
}

}  // namespace quillfen::fakecluster
