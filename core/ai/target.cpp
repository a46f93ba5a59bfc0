/*
 * Resolves a kind and a name to the group, version and plural that address the object in the
 * Kubernetes API. A fixed table is asked first. For a kind outside it, the coroutine starts from
 * the by-rule guess and overwrites that with what the context's cached discovery reports. Nothing
 * here changes shared state: the table is constexpr and a call builds its own target.
 */
#include "core/ai/target.hpp"

#include <array>

#include "core/mcp/catalogue.hpp"

namespace quillfen::ai {

namespace {

struct KindRow {
  std::string_view kind;
  std::string_view group;
  std::string_view version;
  // Needed where the rule goes wrong: NetworkPolicy would become "networkpolicys".
  std::string_view plural;  // empty: by rule
};

constexpr std::array<KindRow, 19> kKinds{{
    {"Job", "batch", "v1", ""},
    {"CronJob", "batch", "v1", ""},
    {"Role", "rbac.authorization.k8s.io", "v1", ""},
    {"RoleBinding", "rbac.authorization.k8s.io", "v1", ""},
    {"ClusterRole", "rbac.authorization.k8s.io", "v1", ""},
    {"ClusterRoleBinding", "rbac.authorization.k8s.io", "v1", ""},
    {"Ingress", "networking.k8s.io", "v1", "ingresses"},
    {"IngressClass", "networking.k8s.io", "v1", "ingressclasses"},
    {"NetworkPolicy", "networking.k8s.io", "v1", "networkpolicies"},
    {"DaemonSet", "apps", "v1", ""},
    {"Deployment", "apps", "v1", ""},
    {"ReplicaSet", "apps", "v1", ""},
    {"StatefulSet", "apps", "v1", ""},
    {"StorageClass", "storage.k8s.io", "v1", "storageclasses"},
    {"PodDisruptionBudget", "policy", "v1", "poddisruptionbudgets"},
    {"HorizontalPodAutoscaler", "autoscaling", "v2", ""},
    {"CustomResourceDefinition", "apiextensions.k8s.io", "v1", "customresourcedefinitions"},
    {"Endpoints", "", "v1", "endpoints"},
    {"ResourceQuota", "", "v1", "resourcequotas"},
}};

// The match is exact and case-sensitive. The pointer leads into the constexpr table, so it stays
// valid after the call.
const KindRow* table_row(std::string_view kind) {
  for (const auto& row : kKinds)
    if (row.kind == kind) return &row;
  return nullptr;
}

// Lowers ASCII letters without asking the locale: "CronJob" gives "cronjobs".
std::string by_rule(std::string_view kind) {
  std::string plural(kind);
  for (char& c : plural)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return plural + "s";
}

}  // namespace

bool is_table_kind(std::string_view kind) {
  return table_row(kind) != nullptr;
}

ObjectTarget kind_api_resource(std::string context, std::optional<std::string> ns, std::string kind,
                               std::string name) {
  ObjectTarget t;
  t.context = std::move(context);
  if (ns && !ns->empty()) t.namespace_ = std::move(ns);
  t.name = std::move(name);
  if (const KindRow* row = table_row(kind)) {
    t.group = std::string(row->group);
    t.version = std::string(row->version);
    t.plural = row->plural.empty() ? by_rule(kind) : std::string(row->plural);
  } else {
    t.version = "v1";
    t.plural = by_rule(kind);
  }
  // Moved last, because the table lookup and the rule above still read it.
  t.kind = std::move(kind);
  return t;
}

kube::Task<ObjectTarget> resolve_kind_api_resource(std::string context,
                                                   std::optional<std::string> ns, std::string kind,
                                                   std::string name) {
  // The context and the kind are copied, since both are read again below. The target is complete
  // from here on, so the early returns need no further work.
  ObjectTarget t = kind_api_resource(context, std::move(ns), kind, std::move(name));
  if (is_table_kind(kind)) co_return t;
  auto catalogue = co_await mcp_catalogue::cached_api_resources(context);
  // A failed discovery is no error for the caller, who gets the by-rule target.
  if (!catalogue) co_return t;
  const mcp_catalogue::McpApiResource* found = nullptr;
  for (const auto& r : *catalogue) {
    // A plural with a slash, such as "deployments/status", is a sub-resource and may carry its
    // parent's kind.
    if (r.kind != kind || r.plural.find('/') != std::string::npos) continue;
    // The first match stays unless a later one is in the core group and it is not: of the groups
    // "a", "" and "b", "" wins.
    if (!found || (r.group.empty() && !found->group.empty())) found = &r;
  }
  if (found) {
    t.group = found->group;
    t.version = found->version;
    t.plural = found->plural;
  }
  co_return t;
}

std::pair<std::string, std::string> split_api_version(std::string_view api_version) {
  const auto slash = api_version.find('/');
  if (slash == std::string_view::npos) return {std::string(), std::string(api_version)};
  return {std::string(api_version.substr(0, slash)), std::string(api_version.substr(slash + 1))};
}

}  // namespace quillfen::ai
