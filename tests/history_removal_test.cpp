// The collector's removal and its preview against the fake API server: the
// order, the history volume, the readers, what keeps the namespace, and how
// failures stop it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/collector/collector_lines.hpp"
#include "app/i18n.hpp"
#include "core/collector_install/install.hpp"
#include "core/collector_install/readers.hpp"
#include "core/collector_install/removal.hpp"
#include "core/history_bridge/bridge.hpp"
#include "tests/collector_cluster.hpp"

using namespace quillfen;
using namespace quillfen::collector_install;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Installs the collector into a fake cluster, then asks for a removal preview or a real removal
// and compares the answer with what the cluster still holds. The preview and the removal are held
// to one order: workloads first, then the readers' bindings, the history volume's claim, and the
// namespace last, if nothing foreign is in it. The tests share the inherited cluster and log sink,
// so faults and recorded requests have to be cleared between the steps of a test. Each test starts
// with install_with_reader, because the expected lists count on one reader and one bound claim.
class RemovalTest : public collector_test::CollectorClusterTest {
 protected:
  // Installed, with one reader, and the history volume bound.
  void install_with_reader() {
    // The ASSERT checks here return from this helper alone; the calling test goes on and then
    // fails at its own expectations.
    auto done = run(install_collector("fake", std::nullopt, {}));
    ASSERT_TRUE(done) << done.error();
    auto granted = run(history_access::grant_access("fake", {"viewer", "", history_access::SubjectKind::User}));
    ASSERT_TRUE(granted) << granted.error();
    // The claim may appear some time after the install has returned, so it is polled for. A test
    // that went on too early could find one object fewer in its preview.
    EXPECT_TRUE(eventually(
        [&] { return cluster_->get_object("v1", "PersistentVolumeClaim", "quillfen", "data-quillfen-postgres-0").has_value(); }))
        << "no history volume";
  }
  RemovalPreview preview() {
    // A helper that returns a value cannot use ASSERT, so a failed preview is recorded with EXPECT
    // and an empty one is returned. The error is read only when the check fails, as a result that
    // holds a value has none.
    auto got = run(removal_preview("fake"));
    EXPECT_TRUE(got) << got.error();
    return got.value_or(RemovalPreview{});
  }
  // Joins kind and name in the form the removal report uses, for example "Deployment
  // quillfen-collector, Namespace quillfen", so that a preview and a report can be compared as
  // text. The third field of an item is left out, and an empty list gives an empty string.
  static std::string named(const std::vector<RemovalItem>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i.kind + " " + i.name;
    return out;
  }
  // Takes its own copy of the object and sets the namespace in it, so callers leave the namespace
  // out and a case's object can be put again later.
  void put(json object) {
    object["metadata"]["namespace"] = "quillfen";
    auto r = cluster_->put_object(std::move(object));
    ASSERT_TRUE(r) << r.error();
  }
  // Cluster-wide kinds, such as Namespace and ClusterRole, are looked up with an empty namespace,
  // which has to be passed explicitly.
  bool has(const char* api_version, const char* kind, const char* name, const char* ns = "quillfen") {
    return cluster_->get_object(api_version, kind, ns, name).has_value();
  }
};

TEST_F(RemovalTest, ThePreviewNamesWhatTheRemovalDeletesInItsOrder) {
  install_with_reader();
  // The loop over the requests below is about the preview alone; without this, the requests of the
  // install would be checked as well.
  cluster_->clear_requests();
  const RemovalPreview seen = preview();
  EXPECT_FALSE(seen.namespace_kept);
  EXPECT_TRUE(seen.kept_by.empty());
  // Fatal, because the lines below index up to 22. On a mismatch the whole list is printed, which
  // shows the object that was added or lost.
  ASSERT_EQ(seen.items.size(), 23u) << named(seen.items);
  EXPECT_EQ(seen.items.front(), (RemovalItem{"Deployment", "quillfen-collector", ""}));
  EXPECT_EQ(seen.items[1], (RemovalItem{"Deployment", "quillfen-vrox", ""}));  // no log stream here
  // Places 19 to 22 pin the end of the order: the last listed Secret, the reader's binding, the
  // claim, the namespace. Deleting a namespace takes everything in it along, so it has to come
  // after all the others.
  EXPECT_EQ(seen.items[19], (RemovalItem{"Secret", "quillfen-postgres", ""}));
  // The third field depends on the kind: the reader's name for a binding, the size for the claim,
  // empty for the others checked here.
  EXPECT_EQ(seen.items[20], (RemovalItem{"RoleBinding", "quillfen-history-reader-viewer", "viewer"}));
  EXPECT_EQ(seen.items[21], (RemovalItem{"PersistentVolumeClaim", "data-quillfen-postgres-0", "10Gi"}));
  EXPECT_EQ(seen.items[22], (RemovalItem{"Namespace", "quillfen", ""}));
  // The preview reads the Secrets by their metadata only, and deletes nothing.
  for (const auto& r : cluster_->requests()) {
    EXPECT_NE(r.method, "DELETE") << r.path;
    // Only requests for one named Secret match, since the path of a list has no slash after
    // "secrets".
    if (r.path.find("/secrets/") != std::string::npos) EXPECT_THAT(r.accept, HasSubstr("as=PartialObjectMetadata"));
  }

  auto removed = run(remove_collector("fake"));
  ASSERT_TRUE(removed) << removed.error();
  // Ties the two operations together: what was deleted is exactly what the preview promised, in
  // the same order.
  EXPECT_EQ(removed->removed, named(seen.items));
  EXPECT_TRUE(removed->kept_by.empty());
  EXPECT_EQ(sink_.count("Removing the history collector from context 'fake'"), 1u);
  EXPECT_EQ(sink_.count("Collector removed: 23 object(s)"), 1u);
  EXPECT_FALSE(has("v1", "Namespace", "quillfen", ""));
  EXPECT_FALSE(has("rbac.authorization.k8s.io/v1", "ClusterRole", "quillfen-collector", ""));
  // The removal also drops the bridge kept for this context, which would otherwise point at a
  // service that is gone.
  EXPECT_FALSE(bridge_client::cached_bridge("fake").has_value());

  // Once more: nothing there, nothing to say, no failure.
  auto again = run(remove_collector("fake"));
  ASSERT_TRUE(again) << again.error();
  // Objects that are already absent are neither errors nor counted as removed, so the report
  // equals a default one.
  EXPECT_EQ(*again, RemovalReport{});
  EXPECT_TRUE(preview().items.empty());
}

TEST_F(RemovalTest, WhatTheUserPutThereKeepsTheNamespace) {
  install_with_reader();
  // Counts for nothing: ours, owned, the cluster's own, the default account and its token.
  put({{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", {{"name", "kube-root-ca.crt"}}}});
  put({{"apiVersion", "v1"}, {"kind", "ServiceAccount"}, {"metadata", {{"name", "default"}}}});
  put({{"apiVersion", "v1"},
       {"kind", "Secret"},
       {"metadata", {{"name", "default-token-x"}, {"annotations", {{"kubernetes.io/service-account.name", "default"}}}}}});
  put({{"apiVersion", "v1"},
       {"kind", "ConfigMap"},
       {"metadata", {{"name", "extra"}, {"labels", {{"app.kubernetes.io/part-of", "quillfen"}}}}}});
  // Counts: the user's pull Secret and a binding made by hand.
  put({{"apiVersion", "v1"}, {"kind", "Secret"}, {"metadata", {{"name", "regcred"}}}, {"type", "kubernetes.io/dockerconfigjson"}});
  put({{"apiVersion", "rbac.authorization.k8s.io/v1"},
       {"kind", "RoleBinding"},
       {"metadata", {{"name", "ops-edit"}}},
       {"roleRef", {{"apiGroup", "rbac.authorization.k8s.io"}, {"kind", "ClusterRole"}, {"name", "edit"}}},
       {"subjects", {{{"kind", "Group"}, {"name", "ops"}, {"apiGroup", "rbac.authorization.k8s.io"}}}}});
  // The fields are kind, name, whether the kind could be checked, and why not. The lists are
  // compared whole, so the order counts too: the Secret comes before the binding.
  const std::vector<ForeignObject> user_objects = {{"Secret", "regcred", true, ""}, {"RoleBinding", "ops-edit", true, ""}};

  RemovalPreview seen = preview();
  EXPECT_TRUE(seen.namespace_kept);
  EXPECT_EQ(seen.kept_by, user_objects);
  // The namespace would be the last item, so a different last kind shows that it was left out.
  EXPECT_NE(seen.items.back().kind, "Namespace");

  // A kind that cannot be listed keeps it too, and is named.
  fault("GET", "^/apis/batch/v1/namespaces/quillfen/cronjobs$", 403);
  // A refused list does not fail the preview here: nobody can tell whether CronJobs exist, so the
  // kind is reported as unchecked, with a reason, after the two objects that were found.
  seen = preview();
  ASSERT_EQ(seen.kept_by.size(), 3u);
  EXPECT_EQ(seen.kept_by[2].kind, "CronJob");
  EXPECT_FALSE(seen.kept_by[2].checked);
  EXPECT_FALSE(seen.kept_by[2].why.empty());
  cluster_->clear_faults();

  auto removed = run(remove_collector("fake"));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_THAT(removed->removed, Not(HasSubstr("Namespace quillfen")));
  // The claim is deleted by itself, so the history goes even when the namespace stays.
  EXPECT_THAT(removed->removed, HasSubstr("PersistentVolumeClaim data-quillfen-postgres-0"));
  EXPECT_EQ(removed->kept_by, user_objects);
  EXPECT_TRUE(has("v1", "Namespace", "quillfen", ""));
  EXPECT_TRUE(has("v1", "Secret", "regcred"));
  EXPECT_TRUE(has("rbac.authorization.k8s.io/v1", "RoleBinding", "ops-edit"));
  EXPECT_FALSE(has("v1", "Secret", "quillfen-bridge"));
}

// A pod keeps the namespace unless it carries the collector's label exactly,
// whoever owns it: deleting the namespace would delete the pod with it. Of
// the other kinds, an owned object counts for nothing only when its owner is
// the collector's.
TEST_F(RemovalTest, AnotherApplicationsPodKeepsTheNamespaceWhoeverOwnsIt) {
  install_with_reader();
  // Builds a list of one owner. The uid is made up from the name, and most of these owners are
  // never created in the cluster.
  const auto owner = [](const char* api_version, const char* kind, const char* name) {
    return json::array({{{"apiVersion", api_version}, {"kind", kind}, {"name", name}, {"uid", std::string("uid-") + name},
                         {"controller", true}}});
  };
  // Null owners leave the ownerReferences key out altogether, which is how the pod without an
  // owner is made.
  const auto pod = [](const char* name, json labels, json owners) {
    json meta = {{"name", name}, {"labels", std::move(labels)}};
    if (!owners.is_null()) meta["ownerReferences"] = std::move(owners);
    return json{{"apiVersion", "v1"},
                {"kind", "Pod"},
                {"metadata", std::move(meta)},
                {"spec", {{"containers", {{{"name", "main"}, {"image", "busybox"}}}}}}};
  };
  // Zero replicas ask for no pods, so the ReplicaSet itself is the only object in question.
  const auto replica_set = [](const char* name, json owners) {
    return json{{"apiVersion", "apps/v1"},
                {"kind", "ReplicaSet"},
                {"metadata", {{"name", name}, {"labels", {{"app", name}}}, {"ownerReferences", std::move(owners)}}},
                {"spec", {{"replicas", 0}, {"selector", {{"matchLabels", {{"app", name}}}}}}}};
  };
  struct Case {
    const char* what;
    json object;
    const char* kept_by;  // empty: the namespace goes
  };
  // The cases come in contrasting pairs. Owned by quillfen-collector, the unlabelled pod "stray"
  // still keeps the namespace, while a ReplicaSet with the same owner does not.
  const std::vector<Case> cases = {
      {"a pod an operator's custom resource owns",
       pod("user-operated-0", {{"app", "my-db"}}, owner("example.com/v1", "MyDatabase", "my-db")), "Pod user-operated-0"},
      {"a pod of the user's ReplicaSet",
       pod("my-app-7d9f-x2k4q", {{"app", "my-app"}}, owner("apps/v1", "ReplicaSet", "my-app-7d9f")),
       "Pod my-app-7d9f-x2k4q"},
      {"a pod owned by the collector's own Deployment but without its label",
       pod("stray", {{"app", "stray"}}, owner("apps/v1", "Deployment", "quillfen-collector")), "Pod stray"},
      {"a pod whose part-of differs in case",
       pod("lookalike", {{"app.kubernetes.io/part-of", "Quillfen"}}, nullptr), "Pod lookalike"},
      {"a ReplicaSet of the user's Deployment", replica_set("my-app-7d9f", owner("apps/v1", "Deployment", "my-app")),
       "ReplicaSet my-app-7d9f"},
      {"a ReplicaSet of the collector's Deployment",
       replica_set("quillfen-collector-5c4b", owner("apps/v1", "Deployment", "quillfen-collector")), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.object);
    const RemovalPreview seen = preview();
    const std::string name = c.object["metadata"]["name"];
    const std::string kind = c.object["kind"];
    // Looks at the first character: an empty string starts with the terminator, which counts as
    // false.
    if (*c.kept_by) {
      EXPECT_TRUE(seen.namespace_kept);
      ASSERT_EQ(seen.kept_by.size(), 1u);
      EXPECT_EQ(seen.kept_by[0].kind + " " + seen.kept_by[0].name, c.kept_by);
      EXPECT_THAT(named(seen.items), Not(HasSubstr("Namespace quillfen")));
      // The review names what keeps it.
      EXPECT_THAT(settings::namespace_kept_text(seen, i18n::Language::En), HasSubstr(std::string("(") + c.kept_by + ")"));
    } else {
      EXPECT_FALSE(seen.namespace_kept);
      EXPECT_EQ(seen.items.back(), (RemovalItem{"Namespace", "quillfen", ""}));
    }
    // Each object has to be gone before the next case, or the next preview would list two keepers
    // where exactly one is expected.
    ASSERT_TRUE(cluster_->delete_object(c.object["apiVersion"].get<std::string>(), kind, "quillfen", name)) << name;
  }

  // Removed for real with the operator's pod there: the namespace and the pod stay.
  put(cases[0].object);
  auto removed = run(remove_collector("fake"));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_THAT(removed->removed, Not(HasSubstr("Namespace quillfen")));
  // The removal's report names what kept it, as the review did.
  ASSERT_EQ(removed->kept_by.size(), 1u);
  EXPECT_EQ(removed->kept_by[0].kind + " " + removed->kept_by[0].name, cases[0].kept_by);
  EXPECT_TRUE(has("v1", "Namespace", "quillfen", ""));
  EXPECT_TRUE(has("v1", "Pod", "user-operated-0"));
  EXPECT_FALSE(has("apps/v1", "Deployment", "quillfen-collector"));
}

// The parts build on each other: the first leaves the cluster half removed, the second only
// previews and so changes nothing, and the last finishes the removal from where the first stopped.
TEST_F(RemovalTest, FailuresStopWhereTheyHappen) {
  install_with_reader();
  // Refused half-way: what comes before is gone, the rest stays.
  fault("DELETE", "/clusterrolebindings/quillfen-vrox$", 403);
  auto stopped = run(remove_collector("fake"));
  ASSERT_FALSE(stopped);
  // The run ends at the first refusal and returns an error naming the object, not a partial
  // report.
  EXPECT_THAT(stopped.error(), StartsWith("Could not delete ClusterRoleBinding quillfen-vrox: "));
  EXPECT_FALSE(has("rbac.authorization.k8s.io/v1", "Role", "quillfen-history-reader"));
  EXPECT_TRUE(has("rbac.authorization.k8s.io/v1", "ClusterRole", "quillfen-collector", ""));
  EXPECT_TRUE(has("rbac.authorization.k8s.io/v1", "RoleBinding", "quillfen-history-reader-viewer"));
  EXPECT_TRUE(has("v1", "PersistentVolumeClaim", "data-quillfen-postgres-0"));
  EXPECT_TRUE(has("v1", "Namespace", "quillfen", ""));
  cluster_->clear_faults();

  struct Case {
    const char* what;
    const char* method;
    const char* path;
    int status;
    const char* error;
  };
  // Each row breaks one read the preview depends on. Unlike the CronJob list, a refused list of
  // RoleBindings is an error, because without it the readers to remove are unknown.
  const std::vector<Case> cases = {
      {"an API list", "GET", "^/apis/rbac.authorization.k8s.io/v1$", 500, "Could not read the cluster's API list: "},
      {"an object", "GET", "/clusterrolebindings/quillfen-vrox$", 500, "Could not read ClusterRoleBinding quillfen-vrox: "},
      {"the readers", "GET", "/namespaces/quillfen/rolebindings$", 403, "Could not list the RoleBindings in quillfen: "},
      {"the volume", "GET", "/persistentvolumeclaims/data-quillfen-postgres-0$", 500, "Could not read the history volume: "},
  };
  for (const auto& c : cases) {
    fault(c.method, c.path, c.status);
    auto got = run(removal_preview("fake"));
    ASSERT_FALSE(got) << c.what;
    EXPECT_THAT(got.error(), StartsWith(c.error)) << c.what;
    // Cleared in each round, so that the next error comes from its own fault and not from an
    // earlier one.
    cluster_->clear_faults();
  }

  // Without NetworkPolicy served, its objects are passed over.
  fault("GET", "^/apis/networking.k8s.io/v1$", 404);
  auto rest = run(remove_collector("fake"));
  ASSERT_TRUE(rest) << rest.error();
  // The list starts with the very binding that was refused before: a repeated removal passes over
  // what is already gone and carries on.
  EXPECT_THAT(rest->removed, StartsWith("ClusterRoleBinding quillfen-vrox, ClusterRole quillfen-vrox"));
  EXPECT_THAT(rest->removed, HasSubstr("RoleBinding quillfen-history-reader-viewer, PersistentVolumeClaim data-quillfen-postgres-0, Namespace quillfen"));
  EXPECT_FALSE(has("v1", "Namespace", "quillfen", ""));
}

}  // namespace
