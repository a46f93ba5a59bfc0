/*
 * Answers two questions about a kind from constant tables, with no cluster access and no shared
 * state. Both lookups scan a table from the top for an exact, case-sensitive match. They differ on
 * a miss: the plural falls back to a guess built from the lower-cased kind, while the group and
 * version come back as nothing, since they cannot be derived from a name.
 */
#include "core/resources/kind_tables.hpp"

#include <array>

namespace quillfen::resources {
namespace {

struct FixedPlural {
  std::string_view kind;
  std::string_view plural;
};

// Only Endpoints needs its row for a correct result, since the guess would give "endpointses"; for
// the other rows the guess gives the same text.
constexpr std::array<FixedPlural, 8> kFixedPlurals{{
    {"Ingress", "ingresses"},
    {"Endpoints", "endpoints"},
    {"IngressClass", "ingressclasses"},
    {"StorageClass", "storageclasses"},
    {"NetworkPolicy", "networkpolicies"},
    {"ResourceQuota", "resourcequotas"},
    {"PodDisruptionBudget", "poddisruptionbudgets"},
    {"CustomResourceDefinition", "customresourcedefinitions"},
}};

struct GroupVersion {
  std::string_view kind;
  std::string_view group;
  std::string_view version;
};

// The declared size must equal the number of rows: a smaller one does not compile, a larger one
// silently adds entries with an empty kind.
constexpr std::array<GroupVersion, 31> kGroupVersions{{
    {"Pod", "", "v1"},
    {"Node", "", "v1"},
    {"Event", "", "v1"},
    {"Secret", "", "v1"},
    {"Service", "", "v1"},
    {"Namespace", "", "v1"},
    {"ConfigMap", "", "v1"},
    {"Endpoints", "", "v1"},
    {"LimitRange", "", "v1"},
    {"ResourceQuota", "", "v1"},
    {"ServiceAccount", "", "v1"},
    {"PersistentVolume", "", "v1"},
    {"PersistentVolumeClaim", "", "v1"},
    {"ReplicationController", "", "v1"},
    {"Deployment", "apps", "v1"},
    {"ReplicaSet", "apps", "v1"},
    {"StatefulSet", "apps", "v1"},
    {"DaemonSet", "apps", "v1"},
    {"Job", "batch", "v1"},
    {"CronJob", "batch", "v1"},
    {"Ingress", "networking.k8s.io", "v1"},
    {"IngressClass", "networking.k8s.io", "v1"},
    {"NetworkPolicy", "networking.k8s.io", "v1"},
    {"StorageClass", "storage.k8s.io", "v1"},
    {"Role", "rbac.authorization.k8s.io", "v1"},
    {"RoleBinding", "rbac.authorization.k8s.io", "v1"},
    {"ClusterRole", "rbac.authorization.k8s.io", "v1"},
    {"ClusterRoleBinding", "rbac.authorization.k8s.io", "v1"},
    {"PodDisruptionBudget", "policy", "v1"},
    {"HorizontalPodAutoscaler", "autoscaling", "v2"},
    {"CustomResourceDefinition", "apiextensions.k8s.io", "v1"},
}};

// Lower-cases ASCII letters and the Latin-1 / Latin Extended-A capitals that
// kind names could plausibly carry; other bytes are kept as they are.
std::string lower(std::string_view kind) {
  std::string out;
  // The three spare bytes leave room for the suffix that kind_plural appends.
  out.reserve(kind.size() + 3);
  for (size_t i = 0; i < kind.size(); ++i) {
    const auto c = static_cast<unsigned char>(kind[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == 0xc3 && i + 1 < kind.size()) {
      // U+00C0..U+00DE (except U+00D7) -> +0x20
      auto next = static_cast<unsigned char>(kind[i + 1]);
      // 0x97 is the multiplication sign, which has no lower case. For example, the bytes c3 89
      // (U+00C9) become c3 a9 (U+00E9).
      if (next >= 0x80 && next <= 0x9e && next != 0x97) next += 0x20;
      out.push_back(static_cast<char>(c));
      out.push_back(static_cast<char>(next));
      // The second byte is already written, so the loop must step over it.
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

std::string kind_plural(std::string_view kind) {
  for (const auto& f : kFixedPlurals) {
    if (f.kind.size() == kind.size() && f.kind == kind) return std::string(f.plural);
  }
  std::string plural = lower(kind);
  // back() on an empty string is undefined, so the empty kind has to leave before the suffix
  // tests.
  if (plural.empty()) return "s";
  // The API server's guess from a kind to its resource.
  if (plural.back() == 's') {
    plural += "es";
  } else if (plural.back() == 'y') {
    plural.pop_back();
    plural += "ies";
  } else {
    plural += "s";
  }
  return plural;
}

std::optional<std::pair<std::string, std::string>> kind_group_version(std::string_view kind) {
  // 3 and 24 are the lengths of the table's shortest kinds (Pod, Job) and its longest
  // (CustomResourceDefinition). A new row outside this range is never found unless the bounds are
  // widened with it.
  if (kind.size() < 3 || kind.size() > 24) return std::nullopt;
  for (const auto& e : kGroupVersions) {
    if (e.kind.size() == kind.size() && e.kind == kind) {
      return std::pair<std::string, std::string>{std::string(e.group), std::string(e.version)};
    }
  }
  return std::nullopt;
}

}  // namespace quillfen::resources
