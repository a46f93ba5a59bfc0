#pragma once
// The one road of the cluster's list reads: one kind in one context page by
// page, straight from the answer's text into rows; a job read across the
// cluster or namespace by namespace (a few at a time); the fallback to
// namespace lists when a cluster-wide list is refused; the namespaces of a
// context; whether an object is gone; and the per-kind reads of whole
// objects for the engines that need more than rows. Every view and worker
// that lists objects comes here.
//
// Asio: include from .cpp files only (core/cluster/read_jobs.hpp has the records).
//
// `k8s_read`: the one road of list reads: `Job`, `ListResult` (rows, failed reads,
// `RefusedRead`s), `namespace_scope`, `refused` (Status code 403 or reason Forbidden, never the
// message), `result_fingerprint` and `jobs_key` (jobs.hpp, no Asio); `list_rows` (pages of 500,
// text straight to rows; the next page is asked for as soon as a page's leading metadata gives
// its token, `resources::leading_continue_token`, and the page is read meanwhile on two threads of
// its own, "quillfen-pages", so that the next page's answer is unpacked on the caller's runtime
// at the same time; at most that one page is asked for ahead; the page's own reading decides, and
// an answer asked for with another token is not used), `list_in_namespaces` (4 in flight),
// `list_job` (the plan and the fallback when a cluster-wide list is refused: chosen namespaces,
// else known ones, else the kubeconfig's namespace), `run_jobs` (with a `PageMemory` of the load's
// last pass: each cluster-wide list's pages hashed by their items, `resources::page_digest`; while
// they answer as before they are held unread, as the bytes the server packed them in when it did
// (`kube::ListAnswer`; a page of 500 pods packs to a twentieth of its text), and a pass whose every
// list did so makes no rows and says `as_before`; `PageMemory::held_bytes` tells what the last pass
// held), `list_every_namespace` (the Namespace list, refused: the kubeconfig's namespace),
// `list_namespaces`, `object_is_gone`; `list_kind<Kind>` of whole objects (the twelve kinds in
// `k8s_read::kinds`).
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/cluster/read_jobs.hpp"
#include "core/resources/types.hpp"

namespace quillfen::k8s_read {

// ---- rows ---------------------------------------------------------------

// Every page of one kind (500 per page) in a namespace or across the
// cluster. A kind the server does not serve (404 on the first page) gives no
// rows and no error; a failure on a later page keeps the rows read so far
// and reports the lost page.
kube::Task<ListResult> list_rows(std::string context, std::optional<std::string> ns,
                                 std::string group, std::string version, std::string kind,
                                 std::string plural);

// The kind in each namespace given, at most 4 lists in flight, rows in
// namespace order. Each failed namespace gives one error "ns: error" and
// the Warn line "Error fetching {plural} in ns {ns}: {error}".
kube::Task<ListResult> list_in_namespaces(std::string context, ApiResourceInfoWithContexts api,
                                          std::vector<std::string> namespaces);

// One job by its plan: nothing for an empty choice, the chosen namespaces one
// by one (up to 6), else one list across the cluster (kept to the chosen
// namespaces when there are more than 6). When the API refuses the cluster
// list of a namespaced kind, the chosen namespaces are read instead, else the
// context's known namespaces, else its own namespace from the kubeconfig; the
// result then names the refused list. Errors read "{context} {kind}: ...".
kube::Task<ListResult> list_job(Job job);

// Every job at once; rows and errors in job order.
kube::Task<ListResult> run_jobs(std::vector<Job> jobs);

// The same pass, remembering in `memory` the pages of each job read as one
// list across the cluster. While a list's pages answer the items `memory`
// holds for it from the last pass, their texts are kept unread; when every
// job of the pass did so throughout, no row is made and the result says
// `as_before`. Otherwise the kept texts are read into rows in their places,
// and the result is run_jobs' own. The same requests are sent either way.
kube::Task<ListResult> run_jobs(std::vector<Job> jobs, std::shared_ptr<PageMemory> memory);

// The kind in every namespace of the context: the Namespace list, then each
// namespace (as list_in_namespaces). When the Namespace list is refused, the
// context's own namespace from the kubeconfig is read (with a Warn line).
// Error: the client's or the Namespace list's text.
kube::Task<std::expected<ListResult, std::string>> list_every_namespace(
    std::string context, ApiResourceInfoWithContexts api);

// The namespaces of a context (name and phase, sorted), or the error text.
kube::Task<std::pair<std::string, std::expected<std::vector<NamespaceEntry>, std::string>>>
list_namespaces(std::string context);

// True only when the API answers 404 for the object.
kube::Task<bool> object_is_gone(ObjectTarget target);

// ---- whole objects ------------------------------------------------------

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

// One list of the kind in one namespace (with the given list parameters:
// a field selector, say); the client's answer unchanged.
kube::Task<kube::Result<kube::ObjectList>> list_kind_in_namespace(kube::Client client,
                                                                  kube::Resource resource,
                                                                  std::string ns,
                                                                  kube::ListParams params);
inline kube::Task<kube::Result<kube::ObjectList>> list_kind_in_namespace(kube::Client client,
                                                                         kube::Resource resource,
                                                                         std::string ns) {
  return list_kind_in_namespace(std::move(client), std::move(resource), std::move(ns),
                                kube::ListParams{});
}

// Every object of `resource`: one request across the cluster when
// `namespaces` is empty, else one request per namespace (a name given twice
// is read once, at most 4 in flight), the objects in namespace order.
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
