#include "tests/fakecluster/resources.hpp"

#include <algorithm>
#include <set>

namespace quillfen::fakecluster {
namespace {

using json = nlohmann::json;
using Strings = std::vector<std::string>;

const Strings kAll = {"create", "delete", "deletecollection", "get",
                      "list",   "patch",  "update",           "watch"};
const Strings kReadOnly = {"get", "list"};

SubResource status_sub(const std::string& kind) {
  return {"status", kind, "", {"get", "patch", "update"}};
}
SubResource scale_sub() {
  return {"scale", "Scale", "autoscaling/v1", {"get", "patch", "update"}};
}

ResourceType make(std::string group, Strings versions, std::string kind, std::string plural,
                  bool namespaced, Strings short_names, Strings categories = {},
                  std::vector<SubResource> subs = {}, bool generation = false,
                  Strings verbs = kAll) {
  ResourceType t;
  t.group = std::move(group);
  t.versions = std::move(versions);
  t.kind = std::move(kind);
  t.plural = std::move(plural);
  t.singular = t.kind;
  std::transform(t.singular.begin(), t.singular.end(), t.singular.begin(), ::tolower);
  t.namespaced = namespaced;
  t.short_names = std::move(short_names);
  t.categories = std::move(categories);
  t.subresources = std::move(subs);
  t.has_generation = generation;
  t.verbs = std::move(verbs);
  t.has_status = std::any_of(t.subresources.begin(), t.subresources.end(),
                             [](const SubResource& s) { return s.name == "status"; });
  return t;
}

}  // namespace

void Resources::remove_builtin(const std::string& group, const std::string& plural) {
  std::erase_if(types_, [&](const ResourceType& t) { return !t.custom && t.group == group && t.plural == plural; });
}

const SubResource* ResourceType::sub(const std::string& name) const {
  for (const auto& s : subresources)
    if (s.name == name) return &s;
  return nullptr;
}

Resources::Resources() {
  const Strings all_cat = {"all"};
  types_ = {
      make("", {"v1"}, "Pod", "pods", true, {"po"}, all_cat,
           {{"attach", "PodAttachOptions", "", {"create", "get"}},
            {"binding", "Binding", "", {"create"}},
            {"ephemeralcontainers", "Pod", "", {"get", "patch", "update"}},
            {"eviction", "Eviction", "policy/v1", {"create"}},
            {"exec", "PodExecOptions", "", {"create", "get"}},
            {"log", "Pod", "", {"get"}},
            {"portforward", "PodPortForwardOptions", "", {"create", "get"}},
            {"proxy", "PodProxyOptions", "", {"create", "delete", "get", "patch", "update"}},
            status_sub("Pod")}),
      make("", {"v1"}, "Service", "services", true, {"svc"}, all_cat,
           {{"proxy", "ServiceProxyOptions", "", {"create", "delete", "get", "patch", "update"}},
            status_sub("Service")}),
      make("", {"v1"}, "Endpoints", "endpoints", true, {"ep"}),
      make("", {"v1"}, "ConfigMap", "configmaps", true, {"cm"}),
      make("", {"v1"}, "Secret", "secrets", true, {}),
      make("", {"v1"}, "ServiceAccount", "serviceaccounts", true, {"sa"}, {},
           {{"token", "TokenRequest", "authentication.k8s.io/v1", {"create"}}}),
      make("", {"v1"}, "PersistentVolumeClaim", "persistentvolumeclaims", true, {"pvc"}, {},
           {status_sub("PersistentVolumeClaim")}),
      make("", {"v1"}, "Event", "events", true, {"ev"}),
      make("", {"v1"}, "LimitRange", "limitranges", true, {"limits"}),
      make("", {"v1"}, "ResourceQuota", "resourcequotas", true, {"quota"}, {},
           {status_sub("ResourceQuota")}),
      make("", {"v1"}, "ReplicationController", "replicationcontrollers", true, {"rc"}, all_cat,
           {scale_sub(), status_sub("ReplicationController")}, true),
      make("", {"v1"}, "Namespace", "namespaces", false, {"ns"}, {},
           {{"finalize", "Namespace", "", {"update"}}, status_sub("Namespace")}),
      make("", {"v1"}, "Node", "nodes", false, {"no"}, {},
           {{"proxy", "NodeProxyOptions", "", {"create", "delete", "get", "patch", "update"}},
            status_sub("Node")}),
      make("", {"v1"}, "PersistentVolume", "persistentvolumes", false, {"pv"}, {},
           {status_sub("PersistentVolume")}),
      make("apps", {"v1"}, "Deployment", "deployments", true, {"deploy"}, all_cat,
           {scale_sub(), status_sub("Deployment")}, true),
      make("apps", {"v1"}, "ReplicaSet", "replicasets", true, {"rs"}, all_cat,
           {scale_sub(), status_sub("ReplicaSet")}, true),
      make("apps", {"v1"}, "StatefulSet", "statefulsets", true, {"sts"}, all_cat,
           {scale_sub(), status_sub("StatefulSet")}, true),
      make("apps", {"v1"}, "DaemonSet", "daemonsets", true, {"ds"}, all_cat,
           {status_sub("DaemonSet")}, true),
      make("apps", {"v1"}, "ControllerRevision", "controllerrevisions", true, {}),
      make("batch", {"v1"}, "Job", "jobs", true, {}, all_cat, {status_sub("Job")}, true),
      make("batch", {"v1"}, "CronJob", "cronjobs", true, {"cj"}, all_cat, {status_sub("CronJob")},
           true),
      make("autoscaling", {"v2", "v1"}, "HorizontalPodAutoscaler", "horizontalpodautoscalers", true,
           {"hpa"}, all_cat, {status_sub("HorizontalPodAutoscaler")}, true),
      make("networking.k8s.io", {"v1"}, "Ingress", "ingresses", true, {"ing"}, {},
           {status_sub("Ingress")}, true),
      make("networking.k8s.io", {"v1"}, "IngressClass", "ingressclasses", false, {}),
      make("networking.k8s.io", {"v1"}, "NetworkPolicy", "networkpolicies", true, {"netpol"}, {},
           {}, true),
      make("policy", {"v1"}, "PodDisruptionBudget", "poddisruptionbudgets", true, {"pdb"}, {},
           {status_sub("PodDisruptionBudget")}, true),
      make("rbac.authorization.k8s.io", {"v1"}, "Role", "roles", true, {}),
      make("rbac.authorization.k8s.io", {"v1"}, "RoleBinding", "rolebindings", true, {}),
      make("rbac.authorization.k8s.io", {"v1"}, "ClusterRole", "clusterroles", false, {}),
      make("rbac.authorization.k8s.io", {"v1"}, "ClusterRoleBinding", "clusterrolebindings", false,
           {}),
      make("storage.k8s.io", {"v1"}, "StorageClass", "storageclasses", false, {"sc"}),
      make("discovery.k8s.io", {"v1"}, "EndpointSlice", "endpointslices", true, {}),
      make("coordination.k8s.io", {"v1"}, "Lease", "leases", true, {}),
      make("events.k8s.io", {"v1"}, "Event", "events", true, {"ev"}),
      make("scheduling.k8s.io", {"v1"}, "PriorityClass", "priorityclasses", false, {"pc"}),
      make("apiextensions.k8s.io", {"v1"}, "CustomResourceDefinition", "customresourcedefinitions",
           false, {"crd", "crds"}, {}, {status_sub("CustomResourceDefinition")}, true),
      make("apiregistration.k8s.io", {"v1"}, "APIService", "apiservices", false, {}, {},
           {status_sub("APIService")}),
      make("authorization.k8s.io", {"v1"}, "SelfSubjectAccessReview", "selfsubjectaccessreviews",
           false, {}, {}, {}, false, {"create"}),
      make("authorization.k8s.io", {"v1"}, "SelfSubjectRulesReview", "selfsubjectrulesreviews",
           false, {}, {}, {}, false, {"create"}),
      make("authorization.k8s.io", {"v1"}, "SubjectAccessReview", "subjectaccessreviews", false, {},
           {}, {}, false, {"create"}),
      make("authentication.k8s.io", {"v1"}, "SelfSubjectReview", "selfsubjectreviews", false, {},
           {}, {}, false, {"create"}),
      make("metrics.k8s.io", {"v1beta1"}, "NodeMetrics", "nodes", false, {}, {}, {}, false,
           kReadOnly),
      make("metrics.k8s.io", {"v1beta1"}, "PodMetrics", "pods", true, {}, {}, {}, false, kReadOnly),
  };
  for (auto& t : types_)
    if (t.group == "events.k8s.io") t.stored_as = "/events";
}

bool Resources::add_crd(const json& crd) {
  const json& spec = crd.value("spec", json::object());
  std::string group = spec.value("group", "");
  const json& names = spec.value("names", json::object());
  std::string plural = names.value("plural", "");
  std::string kind = names.value("kind", "");
  if (group.empty() || plural.empty() || kind.empty()) return false;
  ResourceType t;
  t.group = group;
  t.kind = kind;
  t.plural = plural;
  t.singular = names.value("singular", "");
  if (t.singular.empty()) {
    t.singular = kind;
    std::transform(t.singular.begin(), t.singular.end(), t.singular.begin(), ::tolower);
  }
  t.namespaced = spec.value("scope", "Namespaced") == "Namespaced";
  t.short_names = names.value("shortNames", Strings{});
  t.categories = names.value("categories", Strings{});
  t.verbs = kAll;
  t.has_generation = true;
  t.custom = true;
  std::string storage;
  for (const auto& v : spec.value("versions", json::array())) {
    if (!v.value("served", true)) continue;
    std::string name = v.value("name", "");
    if (name.empty()) continue;
    if (v.value("storage", false))
      t.versions.insert(t.versions.begin(), name);
    else
      t.versions.push_back(name);
    const json& subs = v.value("subresources", json::object());
    if (subs.contains("status") && !t.sub("status")) t.subresources.push_back(status_sub(kind));
    if (subs.contains("scale") && !t.sub("scale")) t.subresources.push_back(scale_sub());
  }
  if (t.versions.empty() && spec.contains("version")) t.versions.push_back(spec["version"]);
  if (t.versions.empty()) return false;
  t.has_status = t.sub("status") != nullptr;
  remove_crd(crd);
  types_.push_back(std::move(t));
  return true;
}

void Resources::remove_crd(const json& crd) {
  const json& spec = crd.value("spec", json::object());
  std::string group = spec.value("group", "");
  std::string plural = spec.value("names", json::object()).value("plural", "");
  std::erase_if(types_, [&](const ResourceType& t) {
    return t.custom && t.group == group && t.plural == plural;
  });
}

const ResourceType* Resources::find(const std::string& group, const std::string& version,
                                    const std::string& plural) const {
  for (const auto& t : types_)
    if (t.group == group && t.plural == plural &&
        std::find(t.versions.begin(), t.versions.end(), version) != t.versions.end())
      return &t;
  return nullptr;
}

const ResourceType* Resources::find_kind(const std::string& api_version,
                                         const std::string& kind) const {
  auto slash = api_version.find('/');
  std::string group = slash == std::string::npos ? "" : api_version.substr(0, slash);
  std::string version = slash == std::string::npos ? api_version : api_version.substr(slash + 1);
  for (const auto& t : types_)
    if (t.group == group && t.kind == kind && t.group != "metrics.k8s.io") return &t;
  (void)version;
  return nullptr;
}

json Resources::api_versions(const std::string& server_address) const {
  return {{"kind", "APIVersions"},
          {"versions", {"v1"}},
          {"serverAddressByClientCIDRs",
           {{{"clientCIDR", "0.0.0.0/0"}, {"serverAddress", server_address}}}}};
}

json Resources::group_list(bool metrics) const {
  json groups = json::array();
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> versions;
  for (const auto& t : types_) {
    if (t.group.empty() || (!metrics && t.group == "metrics.k8s.io")) continue;
    if (!versions.contains(t.group)) order.push_back(t.group);
    auto& vs = versions[t.group];
    for (const auto& v : t.versions)
      if (std::find(vs.begin(), vs.end(), v) == vs.end()) vs.push_back(v);
  }
  for (const auto& g : order) {
    json vs = json::array();
    for (const auto& v : versions[g]) vs.push_back({{"groupVersion", g + "/" + v}, {"version", v}});
    groups.push_back({{"name", g}, {"versions", vs}, {"preferredVersion", vs[0]}});
  }
  return {{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", groups}};
}

std::optional<json> Resources::resource_list(const std::string& group, const std::string& version,
                                             bool metrics) const {
  if (!metrics && group == "metrics.k8s.io") return std::nullopt;
  json list = json::array();
  bool found = false;
  for (const auto& t : types_) {
    if (t.group != group ||
        std::find(t.versions.begin(), t.versions.end(), version) == t.versions.end())
      continue;
    found = true;
    json r = {{"name", t.plural},
              {"singularName", t.singular},
              {"namespaced", t.namespaced},
              {"kind", t.kind},
              {"verbs", t.verbs}};
    if (!t.short_names.empty()) r["shortNames"] = t.short_names;
    if (!t.categories.empty()) r["categories"] = t.categories;
    list.push_back(r);
    for (const auto& s : t.subresources) {
      json sr = {{"name", t.plural + "/" + s.name},
                 {"singularName", ""},
                 {"namespaced", t.namespaced},
                 {"kind", s.kind},
                 {"verbs", s.verbs}};
      if (!s.group_version.empty()) {
        auto slash = s.group_version.find('/');
        sr["group"] = s.group_version.substr(0, slash);
        sr["version"] = s.group_version.substr(slash + 1);
      }
      list.push_back(sr);
    }
  }
  if (!found) return std::nullopt;
  return json{{"kind", "APIResourceList"},
              {"apiVersion", "v1"},
              {"groupVersion", group.empty() ? version : group + "/" + version},
              {"resources", list}};
}

}  // namespace quillfen::fakecluster
