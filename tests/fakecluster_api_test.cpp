// The fake API server answers as a real one: authentication, denials,
// paging, selectors, watches, the verbs and patch kinds, and faults.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/fakecluster/testing/https_client.hpp"

namespace quillfen::fakecluster {
namespace {

using testing::Client;
using testing::Credentials;
using json = nlohmann::json;

// With the controller off, its rounds do not change objects behind a test's back. The short
// bookmark interval lets several bookmarks fit into a watch of one second. Both settings override
// what the caller put in `o`.
std::unique_ptr<FakeCluster> start(Options o = {}) {
  o.controller = false;
  o.bookmark_interval = std::chrono::milliseconds(200);
  auto c = FakeCluster::start(std::move(o));
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return std::move(*c);
}

// The name doubles as the value of `k`, so a test that patches `k` can tell the new state from the
// created one.
json config_map(const std::string& ns, const std::string& name, json labels = json::object()) {
  return {{"apiVersion", "v1"},
          {"kind", "ConfigMap"},
          {"metadata", {{"name", name}, {"namespace", ns}, {"labels", labels}}},
          {"data", {{"k", name}}}};
}

// Only the phase and the node follow the arguments' state: the container reads as ready and
// running even in a Pending or Succeeded pod, so select on the phase, not on the container.
json pod(const std::string& ns, const std::string& name, json labels, const std::string& phase,
         const std::string& node = "node-1") {
  return {
      {"apiVersion", "v1"},
      {"kind", "Pod"},
      {"metadata", {{"name", name}, {"namespace", ns}, {"labels", labels}}},
      {"spec", {{"nodeName", node}, {"containers", {{{"name", "main"}, {"image", "busybox"}}}}}},
      {"status",
       {{"phase", phase},
        {"containerStatuses",
         {{{"name", "main"},
           {"ready", true},
           {"restartCount", 0},
           {"state", {{"running", {{"startedAt", "2026-01-01T00:00:00Z"}}}}}}}}}}};
}

json namespace_object(const std::string& name) {
  return {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", name}}}};
}

TEST(FakeClusterAuth, CredentialsDecideWhoAsksAndTheRuleTableWhatTheyMay) {
  auto c = start();
  Client admin(*c, Credentials::admin(*c));
  Client nobody(*c, Credentials::none());
  Client wrong(*c, Credentials::bearer("not-a-token"));
  Client viewer(*c, Credentials::bearer(c->token("viewer")));

  auto v = admin.get("/version");
  EXPECT_EQ(v.status, 200);
  EXPECT_EQ(v.json_body()["major"], "1");

  // A missing credential and an unknown token must be told the same thing: 401, with a full Status
  // body. A 403 is kept for users the server knows.
  for (Client* anon : {&nobody, &wrong}) {
    auto r = anon->get("/api/v1/pods");
    EXPECT_EQ(r.status, 401);
    json s = r.json_body();
    EXPECT_EQ(s["kind"], "Status");
    EXPECT_EQ(s["apiVersion"], "v1");
    EXPECT_EQ(s["status"], "Failure");
    EXPECT_EQ(s["reason"], "Unauthorized");
    EXPECT_EQ(s["code"], 401);
  }

  // The viewer may list pods here, which shows that the first denial below is about the namespace
  // and not about pods as such.
  EXPECT_EQ(viewer.get("/api/v1/namespaces/default/pods").status, 200);
  // Each case pins one variation of the wording: a namespaced list, a list at the cluster scope, a
  // named object in a group, and a sub-resource. A named object puts its quoted name in front,
  // with the group added to the resource, as in `deployments.apps "web"`. For the log the front
  // says `pods` while the resource asked about is `pods/log`. A GET is the verb `list` on a
  // collection but `get` on a single object.
  struct Case {
    std::string method, target, message;
  } cases[] = {
      {"GET", "/api/v1/namespaces/kube-system/pods",
       "pods is forbidden: User \"viewer\" cannot list resource \"pods\" in API group \"\" in the "
       "namespace \"kube-system\""},
      {"GET", "/api/v1/nodes",
       "nodes is forbidden: User \"viewer\" cannot list resource \"nodes\" in API group \"\" at "
       "the cluster scope"},
      {"DELETE", "/apis/apps/v1/namespaces/default/deployments/web",
       "deployments.apps \"web\" is forbidden: User \"viewer\" cannot delete resource "
       "\"deployments\" in API group \"apps\" in the namespace \"default\""},
      {"GET", "/api/v1/namespaces/kube-system/pods/x/log",
       "pods \"x\" is forbidden: User \"viewer\" cannot get resource \"pods/log\" in API group "
       "\"\" "
       "in the namespace \"kube-system\""},
  };
  for (const auto& k : cases) {
    auto r = viewer.request(k.method, k.target);
    EXPECT_EQ(r.status, 403) << k.target;
    json s = r.json_body();
    EXPECT_EQ(s["reason"], "Forbidden");
    EXPECT_EQ(s["message"], k.message);
    EXPECT_EQ(s["code"], 403);
  }

  // Access reviews answer from the same table.
  json review = {{"apiVersion", "authorization.k8s.io/v1"},
                 {"kind", "SelfSubjectAccessReview"},
                 {"spec",
                  {{"resourceAttributes",
                    {{"verb", "delete"}, {"resource", "pods"}, {"namespace", "default"}}}}}};
  // A review is itself created, hence 201 even when the answer is no; the verdict is in
  // `status.allowed`.
  auto r = viewer.post("/apis/authorization.k8s.io/v1/selfsubjectaccessreviews", review);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.json_body()["status"]["allowed"], false);
  // Only the verb changes, from a denied one to the one that succeeded above, so a verdict that
  // ignored the verb would fail one of the two checks.
  review["spec"]["resourceAttributes"]["verb"] = "list";
  EXPECT_EQ(viewer.post("/apis/authorization.k8s.io/v1/selfsubjectaccessreviews", review)
                .json_body()["status"]["allowed"],
            true);
  auto rules = viewer.post("/apis/authorization.k8s.io/v1/selfsubjectrulesreviews",
                           {{"apiVersion", "authorization.k8s.io/v1"},
                            {"kind", "SelfSubjectRulesReview"},
                            {"spec", {{"namespace", "kube-system"}}}});
  // No rules in kube-system agrees with the two denials there above.
  EXPECT_EQ(rules.json_body()["status"]["resourceRules"].size(), 0u);

  // The request log says who asked what.
  auto log = c->requests();
  // The last entry is the rules review because no request follows it; a request added in between
  // would break the two checks below.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().user, "viewer");
  EXPECT_EQ(log.back().path, "/apis/authorization.k8s.io/v1/selfsubjectrulesreviews");
}

TEST(FakeClusterList, PagesWithOpaqueTokensUntilTheListEnds) {
  auto c = start();
  ASSERT_TRUE(c->put_object(namespace_object("paging")));
  // The padded numbers make alphabetical order the same as numeric order: without them `cm-10`
  // would sort before `cm-2`.
  for (int i = 0; i < 25; ++i)
    ASSERT_TRUE(c->put_object(config_map("paging", fmt::format("cm-{:02d}", i))));
  Client admin(*c, Credentials::admin(*c));

  std::vector<std::string> names;
  std::string cont;
  std::string first_rv;
  int pages = 0;
  // With 25 objects and a limit of 10 the pages hold 10, 10 and 5, and the first leaves 25 - 10 =
  // 15 to come. The third has no token, which ends the loop at three pages. The bound of 10 pages
  // stops the test if the server kept handing out tokens.
  do {
    std::string target = "/api/v1/namespaces/paging/configmaps?limit=10";
    if (!cont.empty()) target += "&continue=" + cont;
    auto r = admin.get(target);
    ASSERT_EQ(r.status, 200) << r.body;
    json l = r.json_body();
    EXPECT_EQ(l["kind"], "ConfigMapList");
    if (first_rv.empty()) first_rv = l["metadata"]["resourceVersion"];
    // Every page is at the version of the first one.
    EXPECT_EQ(l["metadata"]["resourceVersion"], first_rv);
    for (const auto& item : l["items"]) names.push_back(item["metadata"]["name"]);
    // An absent token reads as the empty string, which is what marks the last page.
    cont = l["metadata"].value("continue", "");
    if (pages == 0) {
      EXPECT_EQ(l["metadata"]["remainingItemCount"], 15);
    }
    ++pages;
  } while (!cont.empty() && pages < 10);
  EXPECT_EQ(pages, 3);
  ASSERT_EQ(names.size(), 25u);
  // Sorted names alone would let an object appear twice at a page boundary; together with 25
  // distinct names out of 25 this shows that none is repeated or left out.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 25u);

  // The token decodes to `!!`, which the server never handed out; that is a bad request, unlike
  // the expired token below.
  auto bad = admin.get("/api/v1/namespaces/paging/configmaps?limit=10&continue=%21%21");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json_body()["reason"], "BadRequest");

  // A token from before a compaction has expired.
  auto page = admin.get("/api/v1/namespaces/paging/configmaps?limit=10").json_body();
  // This write moves the cluster past the version in the token, so that the compaction can leave
  // that version behind.
  c->put_object(config_map("paging", "newer"));
  c->compact_history();
  auto expired = admin.get("/api/v1/namespaces/paging/configmaps?limit=10&continue=" +
                           page["metadata"]["continue"].get<std::string>());
  EXPECT_EQ(expired.status, 410);
  EXPECT_EQ(expired.json_body()["reason"], "Expired");
  // The error carries a new token, with which a client can go on instead of starting the list
  // over.
  EXPECT_TRUE(expired.json_body()["metadata"].contains("continue"));
}

TEST(FakeClusterList, LabelAndFieldSelectorsAsTheRealServerReadsThem) {
  auto c = start();
  ASSERT_TRUE(c->put_object(namespace_object("sel")));
  // The four pods differ so that each selector has something to leave out: `a` and `b` share `app`
  // but not `tier`, `c` has another `app` and no `tier`, and `d` has no labels at all.
  c->put_object(pod("sel", "a", {{"app", "web"}, {"tier", "front"}}, "Running"));
  c->put_object(pod("sel", "b", {{"app", "web"}, {"tier", "back"}}, "Pending", "node-2"));
  c->put_object(pod("sel", "c", {{"app", "db"}}, "Running"));
  c->put_object(pod("sel", "d", json::object(), "Succeeded"));
  Client admin(*c, Credentials::admin(*c));
  // Joins the one-letter names in the order the server lists them, so "ab" stands for pods `a` and
  // `b` and checks the order as well.
  auto names = [&](const std::string& query) {
    auto r = admin.get("/api/v1/namespaces/sel/pods?" + query);
    EXPECT_EQ(r.status, 200) << query << ": " << r.body;
    std::string out;
    json list = r.json_body();
    for (const auto& p : list["items"]) out += p["metadata"]["name"].get<std::string>();
    return out;
  };
  // The negative forms, `app!=web` and `app notin (web)`, also match a pod without the label,
  // which is why `d` is in "cd". A comma means that both terms must hold: `app=web,tier=back`
  // leaves only `b`. A bare key asks that the label exists, and `!` in front that it does not.
  // Field and label selectors given together narrow each other: Running gives `a` and `c`, and
  // `app=web` then drops `c`.
  struct Case {
    std::string query, want;
  } cases[] = {
      {"labelSelector=app%3Dweb", "ab"},
      {"labelSelector=app%3D%3Dweb", "ab"},
      {"labelSelector=app%21%3Dweb", "cd"},
      {"labelSelector=app%20in%20(web%2Cdb)", "abc"},
      {"labelSelector=app%20notin%20(web)", "cd"},
      {"labelSelector=tier", "ab"},
      {"labelSelector=%21tier", "cd"},
      {"labelSelector=app%3Dweb%2Ctier%3Dback", "b"},
      {"fieldSelector=metadata.name%3Dc", "c"},
      {"fieldSelector=status.phase%3DRunning", "ac"},
      {"fieldSelector=status.phase%21%3DRunning", "bd"},
      {"fieldSelector=spec.nodeName%3Dnode-2", "b"},
      {"fieldSelector=status.phase%3DRunning&labelSelector=app%3Dweb", "a"},
      {"labelSelector=app%3Dweb&limit=1", "a"},
  };
  for (const auto& k : cases) EXPECT_EQ(names(k.query), k.want) << k.query;

  auto bad = admin.get("/api/v1/namespaces/sel/pods?fieldSelector=spec.foo%3Dx");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json_body()["message"], "field label not supported: spec.foo");
  // `in` needs its values in parentheses; the query must be refused, not read as a selector that
  // matches nothing.
  EXPECT_EQ(admin.get("/api/v1/namespaces/sel/pods?labelSelector=app%20in%20web").status, 400);
}

TEST(FakeClusterWatch, EventsComeInOrderFromTheVersionAsked) {
  auto c = start();
  ASSERT_TRUE(c->put_object(namespace_object("w")));
  auto cm = c->put_object(config_map("w", "before"));
  // Watching from this version leaves out the creation of `before`, so only the three changes made
  // below are expected.
  std::string from = (*cm)["metadata"]["resourceVersion"];
  Client admin(*c, Credentials::admin(*c));
  testing::Reply watched;
  // The request returns only when the server ends the watch after its two seconds, so it needs a
  // thread of its own. Both threads may use `admin` because each request opens its own connection.
  // `watched` must not be read before the join.
  std::thread watcher([&] {
    watched = admin.get(
        "/api/v1/namespaces/w/configmaps?watch=true&timeoutSeconds=2&resourceVersion=" + from);
  });
  // Gives the watch time to open, so that the changes reach it as they happen and not from the
  // history.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto created = admin.post("/api/v1/namespaces/w/configmaps", config_map("w", "x"));
  ASSERT_EQ(created.status, 201);
  EXPECT_EQ(admin
                .patch("/api/v1/namespaces/w/configmaps/x", "application/merge-patch+json",
                       R"({"data":{"k":"changed"}})")
                .status,
            200);
  EXPECT_EQ(admin.request("DELETE", "/api/v1/namespaces/w/configmaps/x").status, 200);
  watcher.join();
  EXPECT_EQ(watched.status, 200);
  auto events = watched.lines();
  ASSERT_EQ(events.size(), 3u) << watched.body;
  const char* types[] = {"ADDED", "MODIFIED", "DELETED"};
  long last = std::stol(from);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["type"], types[i]);
    EXPECT_EQ(events[i]["object"]["kind"], "ConfigMap");
    // Versions are compared as numbers, since as strings "10" would sort before "9". The deletion
    // must have a higher version than the last change too, not repeat it.
    long rv = std::stol(events[i]["object"]["metadata"]["resourceVersion"].get<std::string>());
    EXPECT_GT(rv, last);
    last = rv;
  }
  EXPECT_EQ(events[1]["object"]["data"]["k"], "changed");

  // Without a version: the objects there are, as ADDED, then changes.
  auto initial = admin.get("/api/v1/namespaces/w/configmaps?watch=1&timeoutSeconds=1").lines();
  // `x` is deleted by now and nothing changes during the second the watch lasts, so `before` is
  // the single event.
  ASSERT_EQ(initial.size(), 1u);
  EXPECT_EQ(initial[0]["type"], "ADDED");
  EXPECT_EQ(initial[0]["object"]["metadata"]["name"], "before");

  // Bookmarks when asked for, carrying the current version.
  auto marks = admin
                   .get(
                       "/api/v1/namespaces/w/configmaps?watch=1&allowWatchBookmarks=true&"
                       "timeoutSeconds=1&resourceVersion=" +
                       std::to_string(c->resource_version()))
                   .lines();
  // The watch starts at the current version, so there is nothing to replay and the first event has
  // to be a bookmark. The interval set in start() makes one due well within the second.
  ASSERT_FALSE(marks.empty());
  EXPECT_EQ(marks[0]["type"], "BOOKMARK");
  EXPECT_EQ(marks[0]["object"]["kind"], "ConfigMap");
  EXPECT_EQ(marks[0]["object"]["metadata"]["resourceVersion"],
            std::to_string(c->resource_version()));

  // A version older than the history: 200, then an ERROR event with 410.
  c->compact_history();
  // No timeoutSeconds here: the server has to end the stream itself after the error, otherwise the
  // client's own timeout would make this call throw.
  auto gone = admin.get("/api/v1/namespaces/w/configmaps?watch=1&resourceVersion=" + from);
  EXPECT_EQ(gone.status, 200);
  auto g = gone.lines();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0]["type"], "ERROR");
  EXPECT_EQ(g[0]["object"]["code"], 410);
  EXPECT_EQ(g[0]["object"]["reason"], "Expired");
  // Only the start of the message is compared; what follows the version is left open.
  EXPECT_TRUE(g[0]["object"]["message"].get<std::string>().starts_with(
      "too old resource version: " + from));
}

TEST(FakeClusterVerbs, CreateUpdateDeleteAnswerAsTheRealServer) {
  auto c = start();
  Client admin(*c, Credentials::admin(*c));
  // Names no namespace, so the one in the reply has to come from the URL. The two containers
  // matter later, when a strategic patch names only one of them.
  json dep = {{"apiVersion", "apps/v1"},
              {"kind", "Deployment"},
              {"metadata", {{"name", "web"}}},
              {"spec",
               {{"replicas", 2},
                {"selector", {{"matchLabels", {{"app", "web"}}}}},
                {"template",
                 {{"metadata", {{"labels", {{"app", "web"}}}}},
                  {"spec",
                   {{"containers",
                     {{{"name", "web"}, {"image", "nginx:1"}},
                      {{"name", "side"}, {"image", "envoy:1"}}}}}}}}}}};
  auto created = admin.post("/apis/apps/v1/namespaces/default/deployments", dep);
  ASSERT_EQ(created.status, 201) << created.body;
  json o = created.json_body();
  EXPECT_EQ(o["metadata"]["generation"], 1);
  EXPECT_FALSE(o["metadata"]["uid"].get<std::string>().empty());
  EXPECT_FALSE(o["metadata"]["creationTimestamp"].get<std::string>().empty());
  EXPECT_EQ(o["metadata"]["namespace"], "default");

  auto again = admin.post("/apis/apps/v1/namespaces/default/deployments", dep);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json_body()["reason"], "AlreadyExists");
  EXPECT_EQ(again.json_body()["message"], "deployments.apps \"web\" already exists");
  // The whole object is compared, so an extra field would fail as well. Despite its name, `kind`
  // holds the plural resource here, not `Deployment`.
  EXPECT_EQ(again.json_body()["details"],
            json({{"name", "web"}, {"group", "apps"}, {"kind", "deployments"}}));

  // The object and the URL name the same namespace, so the 404 can only be about the namespace
  // itself.
  auto missing_ns = admin.post("/api/v1/namespaces/nowhere/configmaps", config_map("nowhere", "x"));
  EXPECT_EQ(missing_ns.status, 404);
  EXPECT_EQ(missing_ns.json_body()["message"], "namespaces \"nowhere\" not found");

  // Updates check the version they carry; spec changes bump the generation.
  json stale = o;
  // Any version other than the stored one makes the update a conflict.
  stale["metadata"]["resourceVersion"] = "1";
  auto conflict =
      admin.request("PUT", "/apis/apps/v1/namespaces/default/deployments/web", stale.dump());
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.json_body()["reason"], "Conflict");
  // Still carries the version from the creation, which is current because the refused update wrote
  // nothing. An update that succeeds in between would turn this one into a conflict.
  json fresh = o;
  fresh["spec"]["replicas"] = 3;
  auto updated =
      admin.request("PUT", "/apis/apps/v1/namespaces/default/deployments/web", fresh.dump());
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.json_body()["metadata"]["generation"], 2);

  // Patches, all four kinds.
  const std::string path = "/apis/apps/v1/namespaces/default/deployments/web";
  auto merged = admin.patch(path, "application/merge-patch+json",
                            R"({"metadata":{"labels":{"team":"a"}},"spec":{"paused":true}})");
  ASSERT_EQ(merged.status, 200);
  EXPECT_EQ(merged.json_body()["metadata"]["labels"]["team"], "a");
  // In a merge patch null removes the key instead of storing a null.
  auto unlabelled =
      admin.patch(path, "application/merge-patch+json", R"({"metadata":{"labels":{"team":null}}})");
  // The default covers a reply in which the whole `labels` map went away with its last entry.
  EXPECT_FALSE(unlabelled.json_body()["metadata"].value("labels", json::object()).contains("team"));

  // The patch lists only `web`. As a plain merge patch the same body would replace the array and
  // lose `side`.
  auto strategic = admin.patch(
      path, "application/strategic-merge-patch+json",
      R"({"spec":{"template":{"spec":{"containers":[{"name":"web","image":"nginx:2"}]}}}})");
  ASSERT_EQ(strategic.status, 200) << strategic.body;
  auto containers = strategic.json_body()["spec"]["template"]["spec"]["containers"];
  ASSERT_EQ(containers.size(), 2u);  // merged by name, the sidecar stays
  EXPECT_EQ(containers[0]["image"], "nginx:2");
  EXPECT_EQ(containers[1]["image"], "envoy:1");

  auto jp = admin.patch(path, "application/json-patch+json",
                        R"([{"op":"replace","path":"/spec/replicas","value":5}])");
  EXPECT_EQ(jp.json_body()["spec"]["replicas"], 5);
  // The value is 5 after the patch above, so testing for 9 fails, and a failed test refuses the
  // whole patch.
  auto failed_test = admin.patch(path, "application/json-patch+json",
                                 R"([{"op":"test","path":"/spec/replicas","value":9}])");
  EXPECT_EQ(failed_test.status, 422);

  // Apply records who owns which fields, so it is refused without a field manager. The same kind
  // of patch succeeds below once `fieldManager` is given.
  auto no_manager = admin.patch(path, "application/apply-patch+yaml", "spec:\n  replicas: 1\n");
  EXPECT_EQ(no_manager.status, 422);
  auto applied = admin.patch(
      path + "?fieldManager=tests", "application/apply-patch+yaml",
      "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: web\nspec:\n  replicas: 1\n");
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_EQ(applied.json_body()["spec"]["replicas"], 1);
  EXPECT_EQ(applied.json_body()["metadata"]["managedFields"].back()["manager"], "tests");
  // Apply creates what does not exist yet, and the status tells the two outcomes apart: 201 here,
  // 200 for the existing deployment above.
  auto apply_new =
      admin.patch("/api/v1/namespaces/default/configmaps/fresh?fieldManager=tests",
                  "application/apply-patch+yaml",
                  "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: fresh\ndata:\n  a: \"1\"\n");
  EXPECT_EQ(apply_new.status, 201);
  EXPECT_EQ(apply_new.json_body()["data"]["a"], "1");
  // The content type selects the kind of patch, so an unknown one is refused as such, whatever the
  // body holds.
  EXPECT_EQ(admin.patch(path, "text/plain", "x").status, 415);

  // The scale sub-resource.
  auto scale = admin.get(path + "/scale").json_body();
  EXPECT_EQ(scale["kind"], "Scale");
  EXPECT_EQ(scale["apiVersion"], "autoscaling/v1");
  // The scale object gives the selector as a string, built from the `matchLabels` map of the
  // deployment.
  EXPECT_EQ(scale["status"]["selector"], "app=web");
  auto scaled =
      admin.patch(path + "/scale", "application/merge-patch+json", R"({"spec":{"replicas":7}})");
  EXPECT_EQ(scaled.json_body()["spec"]["replicas"], 7);
  // Read back through the deployment, to show that the patch changed the stored object and not
  // just the scale reply.
  EXPECT_EQ(admin.get(path).json_body()["spec"]["replicas"], 7);
  EXPECT_EQ(
      admin.patch(path + "/scale", "application/merge-patch+json", R"({"spec":{"replicas":-1}})")
          .status,
      422);

  // Delete: a Status for deployments, 404 afterwards with the real wording.
  auto del = admin.request("DELETE", path, R"({"propagationPolicy":"Background"})");
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.json_body()["kind"], "Status");
  EXPECT_EQ(del.json_body()["status"], "Success");
  EXPECT_EQ(del.json_body()["details"]["name"], "web");
  auto gone = admin.get(path);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.json_body()["message"], "deployments.apps \"web\" not found");
  // The deployment is already gone, so the expected answer is about the missing object and not
  // about the odd policy.
  EXPECT_EQ(admin.request("DELETE", path + "?propagationPolicy=Sideways").status, 404);

  // A pod with a grace period lingers, marked, and comes back whole.
  c->put_object(pod("default", "p", json::object(), "Running"));
  auto pod_del = admin.request("DELETE", "/api/v1/namespaces/default/pods/p");
  // Unlike the deployment above, which is answered with a Status, the pod itself comes back.
  EXPECT_EQ(pod_del.json_body()["kind"], "Pod");
  EXPECT_TRUE(pod_del.json_body()["metadata"].contains("deletionTimestamp"));
}

TEST(FakeClusterFaults, InjectedFaultsReplaceTheAnswerForMatchingRequests) {
  auto c = start();
  Client admin(*c, Credentials::admin(*c));
  // Builds a rule that applies once by default. `set` runs last, so it can override that, as the
  // hanging rule below does. The pattern may match any part of the path: `/configmaps` is enough
  // for `/api/v1/configmaps`, while the first rule is anchored at both ends to spare the paths
  // below `/api/v1/namespaces`.
  auto fault = [](std::string path, auto set) {
    FaultRule f;
    f.path_regex = std::move(path);
    f.times = 1;
    set(f);
    return f;
  };
  c->add_fault(fault("^/api/v1/namespaces$", [](FaultRule& f) {
    f.method = "GET";
    f.status = 503;
  }));
  auto first = admin.get("/api/v1/namespaces");
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.json_body()["reason"], "ServiceUnavailable");
  EXPECT_EQ(admin.get("/api/v1/namespaces").status, 200);  // used up

  c->add_fault(fault("/configmaps", [](FaultRule& f) {
    f.status = 429;
    f.message = "slow down";
  }));
  auto limited = admin.get("/api/v1/configmaps");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.json_body()["message"], "slow down");
  EXPECT_EQ(limited.json_body()["reason"], "TooManyRequests");

  // The status stays 200 and only the body is broken, so a client finds out when it parses.
  // json_body() then gives a discarded value instead of throwing.
  c->add_fault(fault("/secrets", [](FaultRule& f) { f.malformed_body = true; }));
  auto bad = admin.get("/api/v1/secrets");
  EXPECT_EQ(bad.status, 200);
  EXPECT_TRUE(bad.json_body().is_discarded());

  c->add_fault(fault("/services", [](FaultRule& f) { f.drop_connection = true; }));
  EXPECT_THROW(admin.get("/api/v1/services"), boost::system::system_error);

  c->add_fault(fault("/endpoints", [](FaultRule& f) { f.delay = std::chrono::milliseconds(300); }));
  // A steady clock, so a change of the system time cannot spoil the measurement. Only the lower
  // bound is checked, as a busy machine may take longer.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(admin.get("/api/v1/endpoints").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));

  // A count of -1 keeps the rule in force until clear_faults(), so the 200 at the end shows that
  // clearing works and not that the rule was used up.
  c->add_fault(fault("/nodes", [](FaultRule& f) {
    f.hang = true;
    f.times = -1;
  }));
  // The server never answers; it is the client's watchdog that shuts the socket down after 300 ms,
  // which makes the blocked read throw.
  EXPECT_THROW(admin.request("GET", "/api/v1/nodes", "", "application/json", "application/json",
                             std::chrono::milliseconds(300)),
               boost::system::system_error);
  c->clear_faults();
  EXPECT_EQ(admin.get("/api/v1/nodes").status, 200);
}

TEST(FakeClusterDiscovery, ListsKindsSubResourcesAndCustomResources) {
  auto c = start();
  Client admin(*c, Credentials::admin(*c));
  auto core = admin.get("/api/v1").json_body();
  std::set<std::string> names;
  // Sub-resources are entries of their own, named with a slash, next to the resource they belong
  // to.
  for (const auto& r : core["resources"]) names.insert(r["name"]);
  for (const char* n :
       {"pods", "pods/log", "pods/exec", "pods/portforward", "pods/status", "nodes/proxy"})
    EXPECT_TRUE(names.contains(n)) << n;
  auto apps = admin.get("/apis/apps/v1").json_body();
  bool scale = false;
  for (const auto& r : apps["resources"])
    if (r["name"] == "deployments/scale")
      scale = r["kind"] == "Scale" && r["group"] == "autoscaling";
  EXPECT_TRUE(scale);

  // The name has to be the plural and the group joined by a dot, here `widgets` and `example.com`.
  json crd = {{"apiVersion", "apiextensions.k8s.io/v1"},
              {"kind", "CustomResourceDefinition"},
              {"metadata", {{"name", "widgets.example.com"}}},
              {"spec",
               {{"group", "example.com"},
                {"scope", "Namespaced"},
                {"names",
                 {{"plural", "widgets"},
                  {"singular", "widget"},
                  {"kind", "Widget"},
                  {"shortNames", {"wg"}}}},
                {"versions", {{{"name", "v1"}, {"served", true}, {"storage", true}}}}}}};
  // The requests below use the new group without waiting, so it has to be served as soon as this
  // returns.
  ASSERT_EQ(admin.post("/apis/apiextensions.k8s.io/v1/customresourcedefinitions", crd).status, 201);
  auto groups = admin.get("/apis").json_body();
  bool listed = false;
  for (const auto& g : groups["groups"]) listed = listed || g["name"] == "example.com";
  EXPECT_TRUE(listed);
  auto w = admin.post("/apis/example.com/v1/namespaces/default/widgets",
                      {{"apiVersion", "example.com/v1"},
                       {"kind", "Widget"},
                       {"metadata", {{"name", "w1"}}},
                       {"spec", {{"size", 3}}}});
  EXPECT_EQ(w.status, 201) << w.body;
  auto list = admin.get("/apis/example.com/v1/namespaces/default/widgets").json_body();
  ASSERT_EQ(list["items"].size(), 1u);
  EXPECT_EQ(list["items"][0]["kind"], "Widget");  // custom resources keep kind in lists

  // Metrics come and go with their APIService.
  EXPECT_EQ(admin.get("/apis/metrics.k8s.io/v1beta1/nodes").status, 200);
  // Unavailable metrics answer 503 because the group is still registered; the 404 further down is
  // for a group that is not. Clients can thus tell an outage from a cluster without metrics.
  c->set_metrics_available(false);
  EXPECT_EQ(admin.get("/apis/metrics.k8s.io/v1beta1/nodes").status, 503);
  c->set_metrics_available(true);
  auto summary = admin.get("/api/v1/nodes/node-1/proxy/stats/summary").json_body();
  EXPECT_EQ(summary["node"]["nodeName"], "node-1");
  EXPECT_TRUE(summary["node"]["cpu"].contains("usageNanoCores"));
  // Without the APIService the group is not registered at all.
  c->delete_object("apiregistration.k8s.io/v1", "APIService", "", "v1beta1.metrics.k8s.io");
  EXPECT_EQ(admin.get("/apis/metrics.k8s.io/v1beta1/nodes").status, 404);
}

}  // namespace
}  // namespace quillfen::fakecluster
