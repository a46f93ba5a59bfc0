#include "tests/fakecluster/rbac.hpp"

#include <algorithm>

namespace quillfen::fakecluster {

namespace {

std::vector<std::string> rbac_strings(const json& o, const char* key) {
  std::vector<std::string> out;
  if (o.is_object() && o.contains(key) && o[key].is_array())
    for (const auto& v : o[key])
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

bool binds(const json& binding, const std::string& name, const std::vector<std::string>& groups) {
  for (const auto& s : binding.value("subjects", json::array())) {
    const std::string kind = s.value("kind", "");
    const std::string who = s.value("name", "");
    if (kind == "User" && who == name) return true;
    if (kind == "Group" && std::find(groups.begin(), groups.end(), who) != groups.end()) return true;
    if (kind == "ServiceAccount" && name == "system:serviceaccount:" + s.value("namespace", "") + ":" + who)
      return true;
  }
  return false;
}

// The rules of the role a binding points at, held to `ns` when not empty.
void add_role_rules(const FakeCluster::Impl& c, const json& binding, const std::string& ns, std::vector<Rule>& out) {
  const json ref = binding.value("roleRef", json::object());
  if (ref.value("apiGroup", "") != "rbac.authorization.k8s.io") return;
  const std::string kind = ref.value("kind", "");
  std::optional<json> role;
  if (kind == "Role" && !ns.empty()) {
    if (auto t = c.find_type("rbac.authorization.k8s.io", "v1", "roles")) role = c.store.get(*t, ns, ref.value("name", ""));
  } else if (kind == "ClusterRole") {
    if (auto t = c.find_type("rbac.authorization.k8s.io", "v1", "clusterroles"))
      role = c.store.get(*t, "", ref.value("name", ""));
  }
  if (!role) return;
  for (const auto& r : role->value("rules", json::array())) {
    Rule rule{rbac_strings(r, "verbs"), rbac_strings(r, "apiGroups"), rbac_strings(r, "resources"), {},
              rbac_strings(r, "resourceNames")};
    if (rule.resources.empty()) continue;  // a rule of non-resource URLs
    if (!ns.empty()) rule.namespaces = {ns};
    out.push_back(std::move(rule));
  }
}

}  // namespace

std::vector<Rule> stored_rules(const FakeCluster::Impl& c, const std::string& name, std::vector<std::string> groups) {
  groups.push_back("system:authenticated");
  std::vector<Rule> out;
  if (auto t = c.find_type("rbac.authorization.k8s.io", "v1", "clusterrolebindings"))
    for (const auto& b : c.store.list(*t, ""))
      if (binds(b, name, groups)) add_role_rules(c, b, "", out);
  if (auto t = c.find_type("rbac.authorization.k8s.io", "v1", "rolebindings"))
    for (const auto& b : c.store.list(*t, ""))
      if (binds(b, name, groups)) add_role_rules(c, b, b["metadata"].value("namespace", ""), out);
  return out;
}

bool FakeCluster::Impl::permits(const User& user, const Attributes& a) const {
  // The switch of a user who may not read the collector's Secrets.
  if (options.secrets_forbidden && a.group.empty() && a.resource == "secrets" && a.ns == "quillfen") return false;
  if (allowed(user, a)) return true;
  return allowed(with_stored_rules(*this, user), a);
}

User with_stored_rules(const FakeCluster::Impl& c, User user) {
  auto more = stored_rules(c, user.name, user.groups);
  user.rules.insert(user.rules.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return user;
}

User review_subject(const FakeCluster::Impl& c, const json& review) {
  const json spec = review.value("spec", json::object());
  User subject;
  subject.name = spec.value("user", "");
  if (const User* known = c.user_by_name(subject.name)) subject.rules = known->rules;
  subject.groups = rbac_strings(spec, "groups");
  return with_stored_rules(c, std::move(subject));
}

}  // namespace quillfen::fakecluster
