/*
 * Turns the kind a caller typed into one API resource by running the same matcher over two
 * candidate lists. resolve_kind_for_context tries the built-in table first and awaits served_kinds
 * only when that pass ends in NotFound, so a common kind costs no discovery. In each pass
 * resolve_kind gathers pointers to the matching candidates, settles on one group, then picks the
 * highest version and returns it by value. An ambiguity ends the search at once, and its text
 * becomes the error of the expected result.
 */
#include "core/mcp/resolve.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/text.hpp"

namespace quillfen::mcp_resolve {

namespace {

struct BuiltinKind {
  const char* kind;
  const char* plural;
  // Empty for the core group; resolve_kind relies on this to let core win over named groups.
  const char* group;
  const char* version;
  bool namespaced;
  // An initializer_list does not own its elements. The backing arrays live as long as the objects
  // they initialize, which for kBuiltin is the whole program.
  std::initializer_list<const char*> short_names;
};

// The common kinds, resolved without asking the cluster.
const BuiltinKind kBuiltin[] = {
    {"Pod", "pods", "", "v1", true, {"po"}},
    {"Service", "services", "", "v1", true, {"svc"}},
    {"ConfigMap", "configmaps", "", "v1", true, {"cm"}},
    {"Secret", "secrets", "", "v1", true, {}},
    {"Namespace", "namespaces", "", "v1", false, {"ns"}},
    {"Node", "nodes", "", "v1", false, {"no"}},
    {"PersistentVolumeClaim", "persistentvolumeclaims", "", "v1", true, {"pvc"}},
    {"PersistentVolume", "persistentvolumes", "", "v1", false, {"pv"}},
    {"ServiceAccount", "serviceaccounts", "", "v1", true, {"sa"}},
    {"Event", "events", "", "v1", true, {"ev"}},
    {"Endpoints", "endpoints", "", "v1", true, {"ep"}},
    {"ResourceQuota", "resourcequotas", "", "v1", true, {"quota"}},
    {"LimitRange", "limitranges", "", "v1", true, {"limits"}},
    {"ReplicationController", "replicationcontrollers", "", "v1", true, {"rc"}},
    {"Deployment", "deployments", "apps", "v1", true, {"deploy"}},
    {"StatefulSet", "statefulsets", "apps", "v1", true, {"sts"}},
    {"DaemonSet", "daemonsets", "apps", "v1", true, {"ds"}},
    {"ReplicaSet", "replicasets", "apps", "v1", true, {"rs"}},
    {"Job", "jobs", "batch", "v1", true, {}},
    {"CronJob", "cronjobs", "batch", "v1", true, {"cj"}},
    {"Ingress", "ingresses", "networking.k8s.io", "v1", true, {"ing"}},
    {"IngressClass", "ingressclasses", "networking.k8s.io", "v1", false, {}},
    {"NetworkPolicy", "networkpolicies", "networking.k8s.io", "v1", true, {"netpol"}},
    {"HorizontalPodAutoscaler", "horizontalpodautoscalers", "autoscaling", "v2", true, {"hpa"}},
    {"StorageClass", "storageclasses", "storage.k8s.io", "v1", false, {"sc"}},
    {"Role", "roles", "rbac.authorization.k8s.io", "v1", true, {}},
    {"RoleBinding", "rolebindings", "rbac.authorization.k8s.io", "v1", true, {}},
    {"ClusterRole", "clusterroles", "rbac.authorization.k8s.io", "v1", false, {}},
    {"ClusterRoleBinding", "clusterrolebindings", "rbac.authorization.k8s.io", "v1", false, {}},
    {"CustomResourceDefinition",
     "customresourcedefinitions",
     "apiextensions.k8s.io",
     "v1",
     false,
     {"crd", "crds"}},
    {"PodDisruptionBudget", "poddisruptionbudgets", "policy", "v1", true, {"pdb"}},
    {"EndpointSlice", "endpointslices", "discovery.k8s.io", "v1", true, {}},
    {"PriorityClass", "priorityclasses", "scheduling.k8s.io", "v1", false, {"pc"}},
    {"Lease", "leases", "coordination.k8s.io", "v1", true, {}},
};

// Only A to Z change, whatever the locale; other bytes, UTF-8 parts included, compare as they are.
char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The size test must come first: std::equal gets no end for b and would read past it when b is
// shorter.
bool equal_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return fold(x) == fold(y); });
}

// An unsigned 32-bit decimal number, 0 when the text is none or too large.
std::uint32_t number_or_zero(std::string_view text) {
  // from_chars accepts no leading plus sign, so one is dropped here.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the parse to reach the end turns trailing text into 0 as well: "1x" gives 0, not 1.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// The pointers refer into candidates, so they hold only while that vector lives unchanged. A null
// group means no filter, while a pointer to an empty string keeps the core group alone.
std::vector<const KindInfo*> hits_in(const std::vector<KindInfo>& candidates, std::string_view name,
                                     const std::string* group) {
  std::vector<const KindInfo*> hits;
  for (const auto& c : candidates) {
    // A slash in the plural marks a subresource such as pods/log, which shares the kind match but
    // is no object of its own.
    if (c.plural.find('/') != std::string::npos) continue;
    if (group && !equal_folded(c.group, *group)) continue;
    if (kind_matches(c, name)) hits.push_back(&c);
  }
  return hits;
}

}  // namespace

std::vector<KindInfo> builtin_kinds() {
  std::vector<KindInfo> out;
  out.reserve(std::size(kBuiltin));
  for (const auto& b : kBuiltin) {
    KindInfo k{b.kind, b.plural, b.group, b.version, {}, b.namespaced};
    for (const char* s : b.short_names) k.short_names.emplace_back(s);
    out.push_back(std::move(k));
  }
  return out;
}

bool kind_matches(const KindInfo& candidate, std::string_view name) {
  if (equal_folded(candidate.kind, name) || equal_folded(candidate.plural, name)) return true;
  return std::any_of(candidate.short_names.begin(), candidate.short_names.end(),
                     [&](const std::string& s) { return equal_folded(s, name); });
}

// The tuple compares stage first, then major, then minor. "v1" gives {2, 1, 0}, "v2beta1" gives
// {1, 2, 1} and "v3alpha2" gives {0, 3, 2}, so v1 beats both despite its lower number. A missing
// minor, as in "v1beta", counts as 0.
VersionPriority version_priority(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < version.size() && version[digits] >= '0' && version[digits] <= '9') ++digits;
  const std::uint32_t major = number_or_zero(version.substr(0, digits));
  const std::string_view rest = version.substr(digits);
  if (rest.empty()) return {2, major, 0};
  if (rest.starts_with("beta")) return {1, major, number_or_zero(rest.substr(4))};
  if (rest.starts_with("alpha")) return {0, major, number_or_zero(rest.substr(5))};
  return {0, major, 0};
}

Resolution resolve_kind(const mcp_tools::KindSelector& selector,
                        const std::vector<KindInfo>& candidates) {
  const std::string_view kind = text::trim(selector.kind);
  std::vector<const KindInfo*> hits;
  if (selector.api_group) {
    hits = hits_in(candidates, kind, &*selector.api_group);
  } else {
    hits = hits_in(candidates, kind, nullptr);
    // The whole text is tried as a name before it is split at the first dot:
    // "certificates.cert-manager.io" becomes the name "certificates" and the group
    // "cert-manager.io". An explicit api_group skips the split.
    if (hits.empty()) {
      if (const auto dot = kind.find('.'); dot != std::string_view::npos) {
        const std::string group(kind.substr(dot + 1));
        hits = hits_in(candidates, kind.substr(0, dot), &group);
      }
    }
  }
  if (hits.empty()) return NotFound{};

  std::vector<std::string> groups;
  for (const KindInfo* h : hits) groups.push_back(h->group);
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  if (groups.size() > 1) {
    // The groups are sorted and the empty string sorts first, so looking at the front is enough to
    // find the core group.
    if (groups.front().empty()) {
      std::erase_if(hits, [](const KindInfo* h) { return !h->group.empty(); });
    } else {
      std::vector<std::string> names;
      // Plural and group are joined in the form the dot split above accepts, so the caller can
      // send one of these names back.
      for (const KindInfo* h : hits) names.push_back(h->plural + "." + h->group);
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
      std::string joined;
      for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
      return Ambiguous{fmt::format(
          "'{}' is served by several API groups: {}. Pass `api_group` or the qualified name.",
          selector.kind, joined)};
    }
  }
  // The highest version; among equal ones the last in candidate order.
  const KindInfo* chosen = hits.front();
  // By now the hits share one group. Not-less-than, rather than greater-than, is what lets a later
  // equal version replace an earlier one.
  for (std::size_t i = 1; i < hits.size(); ++i)
    if (!(version_priority(hits[i]->version) < version_priority(chosen->version))) chosen = hits[i];
  return *chosen;
}

}  // namespace quillfen::mcp_resolve

namespace quillfen::mcp_exec {

using mcp_resolve::KindInfo;

kube::Task<std::expected<std::vector<KindInfo>, std::string>> served_kinds(std::string context) {
  auto op = mcp_catalogue::cached_api_resources(std::move(context));
  auto listed = co_await std::move(op);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // Without short names a served custom resource can match only by kind or plural.
  for (auto& k : *listed) k.short_names.clear();
  co_return std::move(*listed);
}

kube::Task<std::expected<KindInfo, std::string>> resolve_kind_for_context(
    std::string context, mcp_tools::KindSelector selector) {
  // The table's group and version are returned without checking that the context serves them. A
  // group the table lacks for that kind, such as Event with "events.k8s.io", gives NotFound and
  // goes on to the served kinds.
  auto builtin = mcp_resolve::resolve_kind(selector, mcp_resolve::builtin_kinds());
  if (auto* found = std::get_if<KindInfo>(&builtin)) co_return std::move(*found);
  if (auto* ambiguous = std::get_if<mcp_resolve::Ambiguous>(&builtin))
    co_return std::unexpected(std::move(ambiguous->text));
  // Context is copied, not moved, because the message at the end still needs it.
  auto served_op = served_kinds(context);
  auto served = co_await std::move(served_op);
  if (!served) co_return std::unexpected(std::move(served.error()));
  auto resolved = mcp_resolve::resolve_kind(selector, *served);
  if (auto* found = std::get_if<KindInfo>(&resolved)) co_return std::move(*found);
  if (auto* ambiguous = std::get_if<mcp_resolve::Ambiguous>(&resolved))
    co_return std::unexpected(std::move(ambiguous->text));
  std::string message = fmt::format(
      "Context {} serves no resource named '{}'. list_api_resources lists the kinds it serves.",
      context, selector.kind);
  co_return std::unexpected(std::move(message));
}

}  // namespace quillfen::mcp_exec
