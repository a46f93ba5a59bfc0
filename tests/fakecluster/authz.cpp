/*
 * Decides whether a user's rules permit a request and builds the JSON answers that report it. A
 * request passes as soon as one rule matches it in full, and since no rule can deny, adding a rule
 * can widen access but not narrow it. Wording a refusal is separate from deciding it: `forbidden`
 * checks nothing itself, so it belongs after a failed decision. The access and rules reviews take
 * the caller's document by value and hand it back with `status` filled in. No state is kept here.
 */
#include "tests/fakecluster/authz.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quillfen::fakecluster {
namespace {

// "*" counts as a whole entry, not as a pattern: "po*" matches just the literal text "po*". An
// empty list matches nothing.
bool has(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), "*") != list.end() ||
         std::find(list.begin(), list.end(), v) != list.end();
}

bool rule_allows(const Rule& r, const Attributes& a) {
  // The core API group is the empty string, so a rule reaches pods by listing "" or "*".
  if (!has(r.verbs, a.verb) || !has(r.api_groups, a.group)) return false;
  // A subresource is a resource of its own: a rule for "pods" does not grant "pods/log".
  std::string res = a.subresource.empty() ? a.resource : a.resource + "/" + a.subresource;
  if (!has(r.resources, res)) {
    // "pods/*" covers every subresource of pods.
    if (a.subresource.empty() ||
        std::find(r.resources.begin(), r.resources.end(), a.resource + "/*") == r.resources.end())
      return false;
  }
  // A rule limited to names cannot match a request without one, such as a list. Names are compared
  // literally, so "*" is no wildcard here.
  if (!r.resource_names.empty() && (a.name.empty() || std::find(r.resource_names.begin(), r.resource_names.end(),
                                                                   a.name) == r.resource_names.end()))
    return false;
  // No namespaces means no limit, cluster scope included. Any non-empty list, even {"*"}, refuses
  // a request that has no namespace.
  if (r.namespaces.empty()) return true;
  return !a.ns.empty() && has(r.namespaces, a.ns);
}

}  // namespace

bool allowed(const User& user, const Attributes& a) {
  return std::any_of(user.rules.begin(), user.rules.end(),
                     [&](const Rule& r) { return rule_allows(r, a); });
}

ApiError forbidden(const User& user, const Attributes& a) {
  std::string res = a.subresource.empty() ? a.resource : a.resource + "/" + a.subresource;
  // The subject leaves out the subresource while `res` keeps it. Reading the log of pod web gives:
  // pods "web" is forbidden: User "viewer" cannot get resource "pods/log" in API group "" in the
  // namespace "default".
  std::string qualified = a.group.empty() ? a.resource : a.resource + "." + a.group;
  std::string subject = a.name.empty() ? qualified : fmt::format("{} \"{}\"", qualified, a.name);
  std::string scope =
      a.ns.empty() ? "at the cluster scope" : fmt::format("in the namespace \"{}\"", a.ns);
  json details = json::object();
  if (!a.name.empty()) details["name"] = a.name;
  if (!a.group.empty()) details["group"] = a.group;
  details["kind"] = a.resource;
  return {
      403, "Forbidden",
      fmt::format("{} is forbidden: User \"{}\" cannot {} resource \"{}\" in API group \"{}\" {}",
                  subject, user.name, a.verb, res, a.group, scope),
      details};
}

json access_review(const std::function<bool(const Attributes&)>& allow, json review) {
  const json& spec = review.value("spec", json::object());
  json status = json::object();
  // Questions about plain URLs are granted without asking `allow`.
  if (spec.contains("nonResourceAttributes")) {
    status["allowed"] = true;
  } else {
    const json& ra = spec.value("resourceAttributes", json::object());
    // The values fill Attributes by position, so their order must follow the struct's. A missing
    // field becomes "", which makes an absent namespace a question about cluster scope.
    Attributes a{ra.value("verb", ""),        ra.value("group", ""),     ra.value("resource", ""),
                 ra.value("subresource", ""), ra.value("namespace", ""), ra.value("name", "")};
    bool ok = allow(a);
    status["allowed"] = ok;
    if (ok) status["reason"] = "allowed by the fake cluster's rule table";
  }
  review["status"] = status;
  if (!review.contains("metadata")) review["metadata"] = json::object();
  review["metadata"]["creationTimestamp"] = nullptr;
  return review;
}

json rules_review(const User& user, json review) {
  std::string ns = review.value("spec", json::object()).value("namespace", "");
  json rules = json::array();
  for (const auto& r : user.rules) {
    // Unlike in rule_allows, an empty namespace still gets the rules that list "*".
    if (!r.namespaces.empty() &&
        std::find(r.namespaces.begin(), r.namespaces.end(), ns) == r.namespaces.end() &&
        std::find(r.namespaces.begin(), r.namespaces.end(), "*") == r.namespaces.end())
      continue;
    rules.push_back({{"verbs", r.verbs}, {"apiGroups", r.api_groups}, {"resources", r.resources}});
  }
  json non_resource =
      json::array({{{"verbs", {"get"}},
                    {"nonResourceURLs",
                     {"/api", "/api/*", "/apis", "/apis/*", "/healthz", "/livez", "/openapi",
                      "/openapi/*", "/readyz", "/version", "/version/"}}}});
  review["status"] = {
      {"resourceRules", rules}, {"nonResourceRules", non_resource}, {"incomplete", false}};
  if (!review.contains("metadata")) review["metadata"] = json::object();
  review["metadata"]["creationTimestamp"] = nullptr;
  return review;
}

json self_subject_review(const User& user) {
  std::vector<std::string> groups = user.groups;
  // Added to a copy, so the group shows in the answer but not in the user's own list.
  groups.push_back("system:authenticated");
  return {{"kind", "SelfSubjectReview"},
          {"apiVersion", "authentication.k8s.io/v1"},
          {"metadata", {{"creationTimestamp", now_rfc3339()}}},
          {"status", {{"userInfo", {{"username", user.name}, {"groups", groups}}}}}};
}

}  // namespace quillfen::fakecluster
