// The controller loop: deployments make replica sets and pods, scale and
// restarts change them, scale-down takes the newest pods first, deletions
// follow their propagation policy, and events are written for what happened.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/fakecluster/testing/eventually.hpp"
#include "tests/fakecluster/testing/https_client.hpp"

namespace quillfen::fakecluster {
namespace {

using testing::Client;
using testing::Credentials;
using testing::eventually;
using json = nlohmann::json;


// Counts the pods in "default" that carry the app label, are not marked for deletion and report
// phase Running. Labels and status are read with defaults, so a pod that has neither yet is left
// uncounted and a polling caller simply tries again.
std::size_t running_pods(FakeCluster& c, const std::string& app) {
  std::size_t n = 0;
  for (const auto& p : c.list_objects("v1", "Pod", "default"))
    if (p["metadata"].value("labels", json::object()).value("app", "") == app &&
        !p["metadata"].contains("deletionTimestamp") &&
        p.value("status", json::object()).value("phase", "") == "Running")
      ++n;
  return n;
}

// A deployment "api" in "default" whose pods end at once when deleted.
json api_deployment(int replicas) {
  // The selector and the template's labels must agree, and running_pods counts by the same app
  // label. The body names no namespace; the POST path supplies it.
  return {{"apiVersion", "apps/v1"},
          {"kind", "Deployment"},
          {"metadata", {{"name", "api"}}},
          {"spec",
           {{"replicas", replicas},
            {"selector", {{"matchLabels", {{"app", "api"}}}}},
            {"template",
             {{"metadata", {{"labels", {{"app", "api"}}}}},
              {"spec",
               {{"terminationGracePeriodSeconds", 0},
                {"containers", {{{"name", "api"}, {"image", "api:1"}}}}}}}}}}};
}

TEST(FakeClusterController, DeploymentsLiveScaleRestartAndGo) {
  Options o;
  // Passes 50 ms apart keep the waits short, and the fixed 300 ms sleep further down spans about
  // six of them.
  o.controller_interval = std::chrono::milliseconds(50);
  auto started = FakeCluster::start(o);
  ASSERT_TRUE(started);
  // The first dereference opens the result, the second the owning pointer. The cluster stays owned
  // by started, so c and the clients made from it must not outlive it.
  auto& c = **started;
  Client admin(c, Credentials::admin(c));
  ASSERT_EQ(admin.post("/apis/apps/v1/namespaces/default/deployments", api_deployment(2)).status,
            201);
  ASSERT_TRUE(eventually([&] { return running_pods(c, "api") == 2; }));
  auto d = c.get_object("apps/v1", "Deployment", "default", "api");
  // Running pods do not prove that the deployment's status has caught up, hence a second wait. The
  // lambda assigns d, so the checks below read the very object that passed.
  ASSERT_TRUE(eventually([&] {
    d = c.get_object("apps/v1", "Deployment", "default", "api");
    return d && (*d)["status"].value("readyReplicas", 0) == 2;
  }));
  // The spec has been written once so far, so the generation seen is 1.
  EXPECT_EQ((*d)["status"]["observedGeneration"], 1);

  // Pods are owned by the replica set, which the deployment owns.
  auto sets = c.list_objects("apps/v1", "ReplicaSet", "default");
  ASSERT_EQ(sets.size(), 1u);
  // Ownership is compared by uid, which tells apart two objects that have had the same name.
  EXPECT_EQ(sets[0]["metadata"]["ownerReferences"][0]["uid"], (*d)["metadata"]["uid"]);
  for (const auto& p : c.list_objects("v1", "Pod", "default"))
    EXPECT_EQ(p["metadata"]["ownerReferences"][0]["name"], sets[0]["metadata"]["name"]);

  // Scaling leaves the pod template alone, so the same replica set grows from 2 to 4. If it made a
  // set of its own, the count of two after the restart would be three.
  EXPECT_EQ(admin
                .patch("/apis/apps/v1/namespaces/default/deployments/api/scale",
                       "application/merge-patch+json", R"({"spec":{"replicas":4}})")
                .status,
            200);
  EXPECT_TRUE(eventually([&] { return running_pods(c, "api") == 4; }));

  // A restart annotation rolls the pods onto a new replica set.
  std::set<std::string> before;
  // These names are how the replaced pods are recognised after the restart.
  for (const auto& p : c.list_objects("v1", "Pod", "default")) before.insert(p["metadata"]["name"]);
  ASSERT_EQ(
      admin
          .patch(
              "/apis/apps/v1/namespaces/default/deployments/api",
              "application/strategic-merge-patch+json",
              R"({"spec":{"template":{"metadata":{"annotations":{"kubectl.kubernetes.io/restartedAt":"now"}}}}})")
          .status,
      200);
  // The count covers the whole namespace, terminating pods included, so extra pods of a rollout
  // under way hold the wait back. It ends with exactly four pods, all Running and none from
  // before.
  EXPECT_TRUE(eventually([&] {
    auto pods = c.list_objects("v1", "Pod", "default");
    if (pods.size() != 4) return false;
    for (const auto& p : pods)
      if (before.contains(p["metadata"]["name"]) || p["status"].value("phase", "") != "Running")
        return false;
    return true;
  }));
  EXPECT_EQ(c.list_objects("apps/v1", "ReplicaSet", "default").size(), 2u);

  // Events tell the story.
  auto events =
      admin.get("/api/v1/namespaces/default/events?fieldSelector=involvedObject.kind%3DDeployment")
          .json_body();
  bool scaled = false;
  // One matching event is enough, since a deployment may have events with other reasons too.
  for (const auto& e : events["items"]) scaled = scaled || e["reason"] == "ScalingReplicaSet";
  EXPECT_TRUE(scaled);
  // The %3D is an encoded equals sign, which keeps the whole selector inside one query value.
  auto pod_events =
      admin.get("/api/v1/namespaces/default/events?fieldSelector=reason%3DScheduled").json_body();
  EXPECT_FALSE(pod_events["items"].empty());

  // Orphaning keeps the replica sets and strips their owner.
  ASSERT_EQ(
      admin
          .request("DELETE",
                   "/apis/apps/v1/namespaces/default/deployments/api?propagationPolicy=Orphan")
          .status,
      200);
  // There is no change to wait for here: both sets would still be listed right after the request
  // even if they were about to be collected. The sleep gives the controller time to do so.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sets = c.list_objects("apps/v1", "ReplicaSet", "default");
  ASSERT_EQ(sets.size(), 2u);
  for (const auto& rs : sets)
    EXPECT_TRUE(rs["metadata"].value("ownerReferences", json::array()).empty());

  // Foreground: the replica set waits, marked, until its pods are gone.
  std::string rs_name;
  // The rollout left the older set at zero replicas. The foreground case needs the set that still
  // has pods to wait for.
  for (const auto& rs : sets)
    if (rs["spec"].value("replicas", 0) > 0) rs_name = rs["metadata"]["name"];
  // The policy travels in the request body here, where the orphaning delete put it in the query.
  auto fg = admin.request("DELETE", "/apis/apps/v1/namespaces/default/replicasets/" + rs_name,
                          R"({"propagationPolicy":"Foreground"})");
  ASSERT_EQ(fg.status, 200);
  json marked = fg.json_body();
  EXPECT_TRUE(marked["metadata"].contains("deletionTimestamp"));
  EXPECT_EQ(marked["metadata"]["finalizers"], json::array({"foregroundDeletion"}));
  EXPECT_TRUE(eventually([&] {
    return !c.get_object("apps/v1", "ReplicaSet", "default", rs_name) &&
           running_pods(c, "api") == 0;
  }));
}

// Lists pods of the namespace whatever their labels. Pods marked for deletion are left out in both
// modes; without running_only, pods that have not started count too.
std::set<std::string> pod_names(FakeCluster& c, bool running_only) {
  std::set<std::string> out;
  for (const auto& p : c.list_objects("v1", "Pod", "default"))
    if (!p["metadata"].contains("deletionTimestamp") &&
        (!running_only || p.value("status", json::object()).value("phase", "") == "Running"))
      out.insert(p["metadata"]["name"]);
  return out;
}

TEST(FakeClusterController, ScaleDownRemovesTheNewestPodsFirst) {
  Options o;
  o.controller_interval = std::chrono::milliseconds(50);
  auto started = FakeCluster::start(o);
  ASSERT_TRUE(started);
  auto& c = **started;
  Client admin(c, Credentials::admin(c));
  ASSERT_EQ(admin.post("/apis/apps/v1/namespaces/default/deployments", api_deployment(2)).status,
            201);
  ASSERT_TRUE(eventually([&] { return pod_names(c, true).size() == 2; }));
  std::set<std::string> old = pod_names(c, true);
  // Creation times have whole seconds: let the next ones be later.
  std::string newest;
  // UTC timestamps of this fixed form sort as text in the order of time, so a string maximum finds
  // the latest.
  for (const auto& p : c.list_objects("v1", "Pod", "default"))
    newest = std::max(newest, p["metadata"].value("creationTimestamp", ""));
  // Flooring drops the fraction, so both strings have the same form. If the last pod was made at
  // 12:00:05.9, newest ends in 05Z and the wait ends at 12:00:06. Without it, old and new pods
  // could tie on age.
  ASSERT_TRUE(eventually([&] {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return fmt::format("{:%FT%TZ}", now) > newest;
  }));
  // Doubled braces are fmt's escape for one brace: scale(4) sends {"spec":{"replicas":4}}.
  auto scale = [&](int n) {
    return admin
        .patch("/apis/apps/v1/namespaces/default/deployments/api/scale",
               "application/merge-patch+json", fmt::format(R"({{"spec":{{"replicas":{}}}}})", n))
        .status;
  };
  ASSERT_EQ(scale(4), 200);
  // All four must be Running before the scale-down, so that age is what sets them apart.
  ASSERT_TRUE(eventually([&] { return pod_names(c, true).size() == 4; }));
  ASSERT_EQ(scale(2), 200);
  // Pods that are not Running count here as well, so a replacement still starting up would keep
  // the size above two or show up in the comparison with old.
  ASSERT_TRUE(eventually([&] { return pod_names(c, false).size() == 2; }));
  EXPECT_EQ(pod_names(c, false), old);
}

}  // namespace
}  // namespace quillfen::fakecluster
