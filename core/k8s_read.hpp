#pragma once
// The shared per-kind list read: every object of one kind that a context's
// client may see, across the cluster or in a list of namespaces.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/kube/client.hpp"

namespace quillfen::k8s_read {

// The twelve kinds the diagnostics engine and the history collector read.
namespace kinds {
#define QUILLFEN_K8S_KIND(Name, Group, Version, Plural)  \
  struct Name {                                          \
    static constexpr std::string_view kind = #Name;      \
    static constexpr std::string_view group = Group;     \
    static constexpr std::string_view version = Version; \
    static constexpr std::string_view plural = Plural;   \
  };
QUILLFEN_K8S_KIND(Ingress, "networking.k8s.io", "v1", "ingresses")
QUILLFEN_K8S_KIND(DaemonSet, "apps", "v1", "daemonsets")
QUILLFEN_K8S_KIND(Deployment, "apps", "v1", "deployments")
QUILLFEN_K8S_KIND(ReplicaSet, "apps", "v1", "replicasets")
QUILLFEN_K8S_KIND(StatefulSet, "apps", "v1", "statefulsets")
QUILLFEN_K8S_KIND(ControllerRevision, "apps", "v1", "controllerrevisions")
QUILLFEN_K8S_KIND(PersistentVolumeClaim, "", "v1", "persistentvolumeclaims")
QUILLFEN_K8S_KIND(Pod, "", "v1", "pods")
QUILLFEN_K8S_KIND(Event, "", "v1", "events")
QUILLFEN_K8S_KIND(Service, "", "v1", "services")
QUILLFEN_K8S_KIND(Job, "batch", "v1", "jobs")
QUILLFEN_K8S_KIND(EndpointSlice, "discovery.k8s.io", "v1", "endpointslices")
#undef QUILLFEN_K8S_KIND
}  // namespace kinds

template <class Kind>
kube::Resource resource_of() {
  return kube::Resource{std::string(Kind::group), std::string(Kind::version),
                        std::string(Kind::plural), std::string(Kind::kind), true};
}

// One list of the kind in one namespace, with no list parameters; the
// client's answer unchanged.
kube::Task<kube::Result<kube::ObjectList>> list_kind_in_namespace(kube::Client client,
                                                                  kube::Resource resource,
                                                                  std::string ns);

// Every object of `resource`: one request across the cluster when
// `namespaces` is empty, else one request per namespace (a name given twice
// is read once), all in flight together, the objects in namespace order.
// While one namespace answered, the others' failures are logged at Warn and
// the result holds what was read; when every one failed, the error text of
// the last namespace in the list.
kube::Task<std::expected<std::vector<nlohmann::json>, std::string>> list_kind(
    kube::Client client, kube::Resource resource, std::vector<std::string> namespaces);

template <class Kind>
kube::Task<std::expected<std::vector<nlohmann::json>, std::string>> list_kind(
    kube::Client client, std::vector<std::string> namespaces) {
  return list_kind(std::move(client), resource_of<Kind>(), std::move(namespaces));
}

}  // namespace quillfen::k8s_read
