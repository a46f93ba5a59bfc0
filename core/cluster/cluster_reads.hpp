#pragma once
// The catalogue's reads against clusters: kubeconfig contexts, API
// discovery and the catalogue of kinds, and the Namespace objects of
// contexts. Lists of objects as rows are the read road's
// (core/cluster/read.hpp).
//
// `resources`: `list_contexts` (`KubeContextInfo`), `discover_api_resources`,
// `list_api_resources` (merged by `CatalogueMerge`, the one merge of catalogues, records in
// first-seen order), `list_namespaces` (Namespace objects); `ObjectTarget`.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/resources/discovery.hpp"
#include "core/resources/types.hpp"

namespace quillfen::resources {

// The kubeconfig's contexts in file order. Error: the kubeconfig read's text.
kube::Task<std::expected<std::vector<KubeContextInfo>, std::string>> list_contexts();
// The same from an already read kubeconfig.
std::vector<KubeContextInfo> contexts_of(const kube::Kubeconfig& config);

// Every resource type the context's API server lists ("/api", its versions,
// "/apis" and every group version), each tagged with `context`. A failing
// group version is skipped with a Warn line; a failing core read or group
// list fails the whole discovery.
kube::Task<std::expected<std::vector<ApiResourceInfoWithContexts>, std::string>>
discover_api_resources(std::string context);

// The discoveries of all contexts at once, merged: one record per group,
// version and kind. A failed context is logged and contributes nothing.
kube::Task<std::vector<ApiResourceInfoWithContexts>> list_api_resources(
    std::vector<std::string> contexts);

// The object browser's per-context catalogue job: never a failure (an
// unreachable context gives an empty list).
kube::Task<std::pair<std::string, std::vector<ApiResourceInfoWithContexts>>> context_catalogue_task(
    std::string context);

// A Namespace object with the context it was read from.
struct ContextNamespace {
  nlohmann::json object;
  std::string context;
};

// The namespaces of every context given (all at once), contexts in input
// order, each context's in the server's order. A context that cannot be
// read is logged and contributes nothing.
kube::Task<std::vector<ContextNamespace>> list_namespaces(std::vector<std::string> contexts);
// The same under the name the settings window uses.
inline kube::Task<std::vector<ContextNamespace>> list_namespaces_for_contexts(
    std::vector<std::string> contexts) {
  return list_namespaces(std::move(contexts));
}
// The Namespace objects of one context, or the error text (logs the
// "Found {} namespaces for context {}: {}" line).
kube::Task<std::expected<std::vector<nlohmann::json>, std::string>> list_namespaces(
    std::string context);

// The names of the namespaces to read of a context: every listed one or,
// when the user may not list namespaces (a 403), the context's own
// namespace ("default" when the kubeconfig names none), as the object list
// reads it; `every` tells the first case. Errors: the client cache's
// sentence or the client's text.
struct ReadableNamespaces {
  std::vector<std::string> names;
  bool every = false;
};
kube::Task<std::expected<ReadableNamespaces, std::string>> readable_namespace_names(
    std::string context);

}  // namespace quillfen::resources
