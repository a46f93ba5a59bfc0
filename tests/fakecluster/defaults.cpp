/*
 * Fills in the fields a client left out of an object, changing the JSON in place. The group and
 * kind pick a branch, which sets that kind's own fields and then hands any pod template down to
 * the same pod spec and container steps that a bare Pod goes through. Values already present win,
 * so a second pass over the same object adds nothing. Later steps read what earlier ones filled
 * in, which makes the order within a branch matter.
 */
#include "tests/fakecluster/defaults.hpp"

#include <fmt/format.h>

#include <functional>

namespace quillfen::fakecluster {
namespace {

// An explicit null counts as missing, while false, 0 and an empty string are kept. A nested object
// that is present is kept whole: its own missing keys are not merged in from the default.
void fill(json& o, const char* key, const json& value) {
  if (!o.contains(key) || o[key].is_null()) o[key] = value;
}

// Anything at the key that is not an object, null included, is replaced by an empty one. The
// result refers into the parent, so writes through it change the object being defaulted.
json& object_at(json& o, const char* key) {
  if (!o.contains(key) || !o[key].is_object()) o[key] = json::object();
  return o[key];
}

// An image without a tag, or tagged latest, is pulled every time.
std::string pull_policy_for(const std::string& image) {
  // A digest has a colon of its own, so it must be ruled out before the search for a tag.
  if (image.find('@') != std::string::npos) return "IfNotPresent";
  auto slash = image.rfind('/');
  auto colon = image.rfind(':');
  // A colon before the last slash belongs to a registry port. In registry:5000/app the colon is at
  // 8 and the slash at 13, so the image counts as untagged and gets Always.
  bool tagged = colon != std::string::npos && (slash == std::string::npos || colon > slash);
  if (!tagged || image.substr(colon + 1) == "latest") return "Always";
  return "IfNotPresent";
}

void default_ports(json& ports) {
  if (!ports.is_array()) return;
  for (auto& p : ports)
    if (p.is_object()) fill(p, "protocol", "TCP");
}

// A missing or non-array list is left as it is, so no empty initContainers appears on a pod
// without any.
void default_containers(json& spec, const char* key) {
  if (!spec.contains(key) || !spec[key].is_array()) return;
  for (auto& c : spec[key]) {
    if (!c.is_object()) continue;
    fill(c, "terminationMessagePath", "/dev/termination-log");
    fill(c, "terminationMessagePolicy", "File");
    fill(c, "imagePullPolicy", pull_policy_for(c.value("image", "")));
    fill(c, "resources", json::object());
    if (c.contains("ports")) default_ports(c["ports"]);
  }
}

// A job's pods must say how they restart: that one is not filled in.
void default_pod_spec(json& spec, bool restart_policy = true) {
  if (restart_policy) fill(spec, "restartPolicy", "Always");
  fill(spec, "dnsPolicy", "ClusterFirst");
  fill(spec, "terminationGracePeriodSeconds", 30);
  fill(spec, "schedulerName", "default-scheduler");
  fill(spec, "securityContext", json::object());
  default_containers(spec, "initContainers");
  default_containers(spec, "containers");
}

// Creates the template and its spec when absent. Templates get the pod spec defaults only; service
// account, priority and tolerations are added to Pods themselves.
void default_template(json& spec, bool restart_policy = true) {
  json& tmpl = object_at(spec, "template");
  default_pod_spec(object_at(tmpl, "spec"), restart_policy);
}

// A pod as the scheme and the admission chain leave it: the service
// account, priority and the tolerations for unready and unreachable nodes.
void default_pod(json& pod) {
  json& spec = object_at(pod, "spec");
  default_pod_spec(spec);
  fill(spec, "enableServiceLinks", true);
  // The two names mirror each other: the first line copies serviceAccount, or takes default, and
  // the next copies the result back. If both are given, neither changes.
  fill(spec, "serviceAccountName", spec.value("serviceAccount", "default"));
  fill(spec, "serviceAccount", spec["serviceAccountName"]);
  fill(spec, "priority", 0);
  fill(spec, "preemptionPolicy", "PreemptLowerPriority");
  if (!spec.contains("tolerations") || !spec["tolerations"].is_array())
    spec["tolerations"] = json::array();
  for (const char* key : {"node.kubernetes.io/not-ready", "node.kubernetes.io/unreachable"}) {
    bool present = false;
    for (const auto& t : spec["tolerations"])
      if (t.is_object() && t.value("key", "") == key && t.value("effect", "") == "NoExecute")
        present = true;
    // A pod that already has a NoExecute toleration for this key keeps it with its own
    // tolerationSeconds; only a missing one is added.
    if (!present)
      spec["tolerations"].push_back({{"key", key},
                                     {"operator", "Exists"},
                                     {"effect", "NoExecute"},
                                     {"tolerationSeconds", 300}});
  }
}

// Cluster addresses from the service's name, in the usual 10.96.0.0/12.
std::string cluster_ip_for(const json& service) {
  std::size_t h = std::hash<std::string>{}(service["metadata"].value("namespace", "") + "/" +
                                           service["metadata"].value("name", ""));
  // The last number stays within 2 to 254. For a hash of 1000, 1000 % 256 is 232 and (1000 >> 8) %
  // 253 + 2 is 5, giving 10.96.232.5.
  return fmt::format("10.96.{}.{}", h % 256, (h >> 8) % 253 + 2);
}

void default_service(json& service) {
  json& spec = object_at(service, "spec");
  fill(spec, "type", "ClusterIP");
  fill(spec, "sessionAffinity", "None");
  if (spec["type"] != "ExternalName") {
    // An empty string counts as unset here, which fill alone would keep. A headless service's None
    // stays and is copied into clusterIPs, so this must come before that line.
    if (!spec.contains("clusterIP") || spec["clusterIP"] == "")
      spec["clusterIP"] = cluster_ip_for(service);
    fill(spec, "clusterIPs", json::array({spec["clusterIP"]}));
    fill(spec, "ipFamilies", json::array({"IPv4"}));
    fill(spec, "ipFamilyPolicy", "SingleStack");
    fill(spec, "internalTrafficPolicy", "Cluster");
  }
  if (spec.contains("ports") && spec["ports"].is_array())
    for (auto& p : spec["ports"]) {
      if (!p.is_object()) continue;
      fill(p, "protocol", "TCP");
      // An unset targetPort takes the port's number: port 80 alone also targets 80.
      if (p.contains("port")) fill(p, "targetPort", p["port"]);
    }
  fill(service, "status", {{"loadBalancer", json::object()}});
}

}  // namespace

// Objects that are not JSON objects, and core kinds without a branch, come back unchanged.
void apply_defaults(const ResourceType& type, json& object) {
  if (!object.is_object()) return;
  const std::string& k = type.kind;
  if (type.group.empty()) {
    if (k == "Pod") default_pod(object);
    if (k == "Service") default_service(object);
    if (k == "ReplicationController") {
      json& spec = object_at(object, "spec");
      fill(spec, "replicas", 1);
      default_template(spec);
    }
    if (k == "Namespace") {
      json& labels = object_at(object_at(object, "metadata"), "labels");
      // The label repeats the namespace's name so that selectors can match on it; one already set
      // is kept.
      fill(labels, "kubernetes.io/metadata.name", object["metadata"].value("name", ""));
      fill(object_at(object, "spec"), "finalizers", json::array({"kubernetes"}));
      fill(object_at(object, "status"), "phase", "Active");
    }
    return;
  }
  if (type.group == "apps") {
    json& spec = object_at(object, "spec");
    if (k == "Deployment") {
      fill(spec, "replicas", 1);
      fill(spec, "strategy", {{"type", "RollingUpdate"}});
      // Runs after the strategy is filled, so a deployment that named none also gets the rolling
      // limits, while Recreate gets none.
      if (spec["strategy"].value("type", "") == "RollingUpdate")
        fill(spec["strategy"], "rollingUpdate", {{"maxSurge", "25%"}, {"maxUnavailable", "25%"}});
      fill(spec, "revisionHistoryLimit", 10);
      fill(spec, "progressDeadlineSeconds", 600);
      default_template(spec);
    } else if (k == "ReplicaSet") {
      fill(spec, "replicas", 1);
      default_template(spec);
    } else if (k == "StatefulSet") {
      fill(spec, "replicas", 1);
      fill(spec, "podManagementPolicy", "OrderedReady");
      fill(spec, "updateStrategy", {{"type", "RollingUpdate"}});
      if (spec["updateStrategy"].value("type", "") == "RollingUpdate")
        fill(spec["updateStrategy"], "rollingUpdate", {{"partition", 0}});
      fill(spec, "revisionHistoryLimit", 10);
      fill(spec, "persistentVolumeClaimRetentionPolicy",
           {{"whenDeleted", "Retain"}, {"whenScaled", "Retain"}});
      default_template(spec);
    } else if (k == "DaemonSet") {
      // No replicas here: a daemon set's size follows from the nodes it runs on.
      fill(spec, "updateStrategy", {{"type", "RollingUpdate"}});
      if (spec["updateStrategy"].value("type", "") == "RollingUpdate")
        fill(spec["updateStrategy"], "rollingUpdate", {{"maxSurge", 0}, {"maxUnavailable", 1}});
      fill(spec, "revisionHistoryLimit", 10);
      default_template(spec);
    }
    return;
  }
  if (type.group == "batch") {
    json& spec = object_at(object, "spec");
    // Shared by a Job's spec and the job spec nested in a CronJob, so both get the same values.
    auto default_job = [](json& job_spec) {
      fill(job_spec, "parallelism", 1);
      fill(job_spec, "completions", 1);
      fill(job_spec, "backoffLimit", 6);
      fill(job_spec, "completionMode", "NonIndexed");
      fill(job_spec, "suspend", false);
      fill(job_spec, "podReplacementPolicy", "TerminatingOrFailed");
      // Passing false leaves an absent restartPolicy absent, where other templates would get
      // Always, a value Jobs do not allow.
      default_template(job_spec, false);
    };
    if (k == "Job") default_job(spec);
    if (k == "CronJob") {
      fill(spec, "concurrencyPolicy", "Allow");
      fill(spec, "suspend", false);
      fill(spec, "successfulJobsHistoryLimit", 3);
      fill(spec, "failedJobsHistoryLimit", 1);
      // Creates jobTemplate and its spec if needed. The suspend set inside it is the job's own,
      // apart from the CronJob's above.
      default_job(object_at(object_at(spec, "jobTemplate"), "spec"));
    }
  }
}

}  // namespace quillfen::fakecluster
