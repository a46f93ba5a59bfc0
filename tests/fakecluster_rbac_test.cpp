// The fake's authorisation from stored RBAC objects, its access reviews, its
// StatefulSets and the switches of its API (no NetworkPolicy, Secrets
// forbidden): what a real API server would answer.
#include <gtest/gtest.h>

#include <thread>

#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/fakecluster/testing/https_client.hpp"

namespace quillfen::fakecluster {
namespace {

using testing::Client;
using testing::Credentials;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Changes the RBAC objects or options of a fake cluster and checks what a caller may then do.
// Rights are probed in two ways that must agree: real requests, answered with 200 or 403, and
// access reviews, whose `allowed` field is read. Objects go into the store directly while the
// viewer's or admin's client asks over the API, so each expectation depends on the puts and
// deletions before it. The last test leaves rights aside and waits for the controller to bring up
// a StatefulSet.
std::unique_ptr<FakeCluster> start_rbac_cluster(Options o = {}) {
  auto c = FakeCluster::start(std::move(o));
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return std::move(*c);
}

// An empty `ns` leaves the namespace key out altogether, as cluster-scoped kinds such as Namespace
// and ClusterRole need.
json rbac_object(const char* api_version, const char* kind, const std::string& name, const std::string& ns = "") {
  json meta = {{"name", name}};
  if (!ns.empty()) meta["namespace"] = ns;
  return {{"apiVersion", api_version}, {"kind", kind}, {"metadata", meta}};
}

// The narrowest useful rule: one verb on one named Secret. The empty API group is the core group,
// where Secrets live. Tests rely on each limit, so widening the rule would break the expected
// refusals.
json rbac_reader_role() {
  json role = rbac_object("rbac.authorization.k8s.io/v1", "Role", "reader", "quillfen");
  role["rules"] = json::array({{{"apiGroups", {""}},
                                {"resources", {"secrets"}},
                                {"resourceNames", {"quillfen-bridge"}},
                                {"verbs", {"get"}}}});
  return role;
}

// `role_kind` is separate from `kind` because a RoleBinding may point at a ClusterRole too. The
// role is referred to by name only and need not exist when the binding is stored.
json rbac_binding(const char* kind, const std::string& name, json subject, const char* role_kind, const char* role,
                const std::string& ns = "") {
  json b = rbac_object("rbac.authorization.k8s.io/v1", kind, name, ns);
  // The explicit array keeps a single subject inside a list.
  b["subjects"] = json::array({std::move(subject)});
  b["roleRef"] = {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", role_kind}, {"name", role}};
  return b;
}

// Asks about whoever sends it, so it names no user. The namespace is fixed to the one the reader
// Role lives in.
json rbac_self_review(const std::string& verb, const std::string& resource, const std::string& name) {
  return {{"apiVersion", "authorization.k8s.io/v1"},
          {"kind", "SelfSubjectAccessReview"},
          {"spec",
           {{"resourceAttributes", {{"verb", verb}, {"resource", resource}, {"name", name}, {"namespace", "quillfen"}}}}}};
}

TEST(FakeClusterRbac, StoredBindingsGiveTheirRulesAndTakeThemBack) {
  auto cluster = start_rbac_cluster();
  ASSERT_TRUE(cluster->put_object(rbac_object("v1", "Namespace", "quillfen")));
  // Both Secrets exist, so a refusal below is about rights and not about a missing object.
  for (const char* s : {"quillfen-bridge", "other"}) ASSERT_TRUE(cluster->put_object(rbac_object("v1", "Secret", s, "quillfen")));
  ASSERT_TRUE(cluster->put_object(rbac_reader_role()));
  Client viewer(*cluster, Credentials::bearer("viewer-token"));
  const std::string bridge = "/api/v1/namespaces/quillfen/secrets/quillfen-bridge";
  const std::string other = "/api/v1/namespaces/quillfen/secrets/other";
  // Asks the same question as a real request, but through a review. Posting one creates an object,
  // hence 201 even when the answer is no; a missing `allowed` counts as no.
  auto can = [&](const std::string& verb, const std::string& name) {
    auto r = viewer.post("/apis/authorization.k8s.io/v1/selfsubjectaccessreviews", rbac_self_review(verb, "secrets", name));
    EXPECT_EQ(r.status, 201);
    return r.json_body()["status"].value("allowed", false);
  };

  // The starting point: without these refusals the later successes would not show that the binding
  // gave the right.
  EXPECT_EQ(viewer.get(bridge).status, 403);
  EXPECT_FALSE(can("get", "quillfen-bridge"));

  // A binding of the user: the named Secret only, get only, that namespace only.
  const json by_user = rbac_binding("RoleBinding", "by-user", {{"kind", "User"}, {"name", "viewer"}}, "Role", "reader", "quillfen");
  ASSERT_TRUE(cluster->put_object(by_user));
  EXPECT_EQ(viewer.get(bridge).status, 200);
  EXPECT_TRUE(can("get", "quillfen-bridge"));
  EXPECT_EQ(viewer.get(other).status, 403);
  EXPECT_FALSE(can("get", "other"));
  EXPECT_EQ(viewer.get("/api/v1/namespaces/quillfen/secrets").status, 403);  // a list names no object
  EXPECT_FALSE(can("delete", "quillfen-bridge"));
  // Deleting the binding alone must end the right at the next request; the Role itself stays
  // stored.
  ASSERT_TRUE(cluster->delete_object("rbac.authorization.k8s.io/v1", "RoleBinding", "quillfen", "by-user"));
  EXPECT_EQ(viewer.get(bridge).status, 403);
  EXPECT_FALSE(can("get", "quillfen-bridge"));

  // By the user's group; a binding pointing at a role that is not there gives nothing.
  ASSERT_TRUE(cluster->put_object(
      rbac_binding("RoleBinding", "by-group", {{"kind", "Group"}, {"name", "viewers"}}, "Role", "reader", "quillfen")));
  EXPECT_EQ(viewer.get(bridge).status, 200);
  ASSERT_TRUE(cluster->put_object(
      rbac_binding("RoleBinding", "by-group", {{"kind", "Group"}, {"name", "viewers"}}, "Role", "gone", "quillfen")));
  // The second put has the same name and so replaces the first binding. The reader Role still
  // exists, but nothing points at it any more.
  EXPECT_EQ(viewer.get(bridge).status, 403);

  // A ClusterRole bound cluster-wide reaches every namespace; bound by a
  // RoleBinding only the binding's own.
  ASSERT_TRUE(cluster->put_object(rbac_object("v1", "Namespace", "tools")));
  EXPECT_EQ(viewer.get("/api/v1/namespaces/tools/secrets").status, 403);
  // Unlike the reader Role this one has no `resourceNames`, so it covers every Secret, and it
  // allows list, which a rule limited to names did not give above.
  json nodes = rbac_object("rbac.authorization.k8s.io/v1", "ClusterRole", "secret-reader");
  nodes["rules"] = json::array({{{"apiGroups", {""}}, {"resources", {"secrets"}}, {"verbs", {"get", "list"}}}});
  ASSERT_TRUE(cluster->put_object(nodes));
  ASSERT_TRUE(cluster->put_object(
      rbac_binding("RoleBinding", "local", {{"kind", "User"}, {"name", "viewer"}}, "ClusterRole", "secret-reader", "tools")));
  // The RoleBinding lives in `tools`, so the same ClusterRole gives nothing in `quillfen` until
  // the ClusterRoleBinding below is stored.
  EXPECT_EQ(viewer.get(bridge).status, 403);
  EXPECT_EQ(viewer.get("/api/v1/namespaces/tools/secrets").status, 200);
  ASSERT_TRUE(cluster->put_object(
      rbac_binding("ClusterRoleBinding", "everywhere", {{"kind", "User"}, {"name", "viewer"}}, "ClusterRole", "secret-reader")));
  EXPECT_EQ(viewer.get(bridge).status, 200);
  EXPECT_EQ(viewer.get("/api/v1/namespaces/quillfen/secrets").status, 200);
}

TEST(FakeClusterRbac, SubjectAccessReviewsAskAboutSomeoneElse) {
  auto cluster = start_rbac_cluster();
  ASSERT_TRUE(cluster->put_object(rbac_object("v1", "Namespace", "quillfen")));
  ASSERT_TRUE(cluster->put_object(rbac_reader_role()));
  // The account lives in `tools` while the binding is in `quillfen`: the subject's namespace says
  // who is meant, the binding's own says where the right holds.
  ASSERT_TRUE(cluster->put_object(rbac_binding("RoleBinding", "robot", {{"kind", "ServiceAccount"}, {"name", "ci"}, {"namespace", "tools"}},
                                             "Role", "reader", "quillfen")));
  Client admin(*cluster, Credentials::admin(*cluster));
  // Callers give only who is asked about; the question itself is always whether that user may get
  // the one Secret the reader Role names.
  auto review = [&](json spec) {
    spec["resourceAttributes"] = {{"verb", "get"}, {"resource", "secrets"}, {"name", "quillfen-bridge"}, {"namespace", "quillfen"}};
    auto r = admin.post("/apis/authorization.k8s.io/v1/subjectaccessreviews",
                        {{"apiVersion", "authorization.k8s.io/v1"}, {"kind", "SubjectAccessReview"}, {"spec", spec}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json_body()["status"].value("allowed", false);
  };
  // A service account's user name is made of its namespace and name, so this one matches the bound
  // subject, while the same name in another namespace below does not.
  EXPECT_TRUE(review({{"user", "system:serviceaccount:tools:ci"}}));
  EXPECT_FALSE(review({{"user", "system:serviceaccount:other:ci"}}));
  EXPECT_FALSE(review({{"user", "viewer"}}));
  EXPECT_TRUE(review({{"user", "tester"}}));  // a known user keeps its own rules
  ASSERT_TRUE(cluster->put_object(
      rbac_binding("RoleBinding", "team", {{"kind", "Group"}, {"name", "team"}}, "Role", "reader", "quillfen")));
  // No binding names this user, so the yes can only come from the group listed in the review.
  EXPECT_TRUE(review({{"user", "someone"}, {"groups", {"team"}}}));
  // Asking about others is not for everyone.
  Client viewer(*cluster, Credentials::bearer("viewer-token"));
  // The viewer asks about itself here and is still refused: the 403 is for posting this kind of
  // review at all, not an `allowed` of false.
  EXPECT_EQ(viewer.post("/apis/authorization.k8s.io/v1/subjectaccessreviews",
                        {{"apiVersion", "authorization.k8s.io/v1"},
                         {"kind", "SubjectAccessReview"},
                         {"spec", {{"user", "viewer"}, {"resourceAttributes", {{"verb", "get"}, {"resource", "pods"}}}}}})
                .status,
            403);
}

TEST(FakeClusterRbac, SwitchesOfTheApi) {
  Options o;
  o.network_policy_api = false;
  o.secrets_forbidden = true;
  auto cluster = start_rbac_cluster(o);
  Client admin(*cluster, Credentials::admin(*cluster));
  auto list = admin.get("/apis/networking.k8s.io/v1").json_body();
  // Without this check an answer lacking the list would make the loop below run zero times and
  // pass.
  ASSERT_TRUE(list.contains("resources"));
  for (const auto& r : list["resources"]) EXPECT_NE(r.value("name", ""), "networkpolicies");
  EXPECT_EQ(admin.get("/apis/networking.k8s.io/v1/namespaces/default/networkpolicies").status, 404);
  // Another kind of the same API group is still served, so the switch removes one resource and not
  // the group.
  EXPECT_EQ(admin.get("/apis/networking.k8s.io/v1/namespaces/default/ingresses").status, 200);

  ASSERT_TRUE(cluster->put_object(rbac_object("v1", "Namespace", "quillfen")));
  ASSERT_TRUE(cluster->put_object(rbac_object("v1", "Secret", "quillfen-bridge", "quillfen")));
  // Even the admin is refused, so the switch outranks the caller's own rights; the list in another
  // namespace below still works.
  EXPECT_EQ(admin.get("/api/v1/namespaces/quillfen/secrets/quillfen-bridge").status, 403);
  EXPECT_EQ(admin.get("/api/v1/namespaces/default/secrets").status, 200);
  auto r = admin.post("/apis/authorization.k8s.io/v1/selfsubjectaccessreviews", rbac_self_review("get", "secrets", "quillfen-bridge"));
  // The default is true here, so an answer without the field fails the test instead of passing as
  // a refusal.
  EXPECT_FALSE(r.json_body()["status"].value("allowed", true));
}

TEST(FakeClusterRbac, AStatefulSetGetsItsPodsAndBoundClaims) {
  Options o;
  o.controller_interval = 50ms;
  auto cluster = start_rbac_cluster(o);
  ASSERT_TRUE(cluster->put_object(rbac_object("v1", "Namespace", "db")));
  json sts = rbac_object("apps/v1", "StatefulSet", "pg", "db");
  sts["spec"] = {
      {"replicas", 2},
      {"selector", {{"matchLabels", {{"app", "pg"}}}}},
      {"template",
       {{"metadata", {{"labels", {{"app", "pg"}}}}},
        {"spec", {{"containers", json::array({{{"name", "pg"}, {"image", "postgres:16"}}})}}}}},
      {"volumeClaimTemplates",
       json::array({{{"metadata", {{"name", "data"}}},
                     {"spec", {{"accessModes", {"ReadWriteOnce"}}, {"resources", {{"requests", {{"storage", "3Gi"}}}}}}}}})}};
  ASSERT_TRUE(cluster->put_object(sts));
  std::optional<json> status;
  // Polls until both replicas are ready or 20 seconds have passed. On a timeout `status` stays
  // empty, which the check after the loop reports.
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    auto got = cluster->get_object("apps/v1", "StatefulSet", "db", "pg");
    if (got && got->value("status", json::object()).value("readyReplicas", 0) == 2) {
      status = (*got)["status"];
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(status) << "the set never became ready";
  EXPECT_EQ(status->value("replicas", 0), 2);
  for (const char* ordinal : {"0", "1"}) {
    auto pod = cluster->get_object("v1", "Pod", "db", std::string("pg-") + ordinal);
    ASSERT_TRUE(pod) << ordinal;
    EXPECT_EQ((*pod)["metadata"]["ownerReferences"][0]["kind"], "StatefulSet");
    // Claims are named after the template, the set and the ordinal: template "data" and set "pg"
    // give "data-pg-0" and "data-pg-1".
    auto claim = cluster->get_object("v1", "PersistentVolumeClaim", "db", std::string("data-pg-") + ordinal);
    ASSERT_TRUE(claim) << ordinal;
    EXPECT_EQ((*claim)["status"]["phase"], "Bound");
    // The capacity of the bound claim is the 3Gi its template requested.
    EXPECT_EQ((*claim)["status"]["capacity"]["storage"], "3Gi");
  }
  // Ordinals start at 0, so two replicas end at "pg-1" and this pod would be one too many.
  EXPECT_FALSE(cluster->get_object("v1", "Pod", "db", "pg-2"));
}

}  // namespace
}  // namespace quillfen::fakecluster
