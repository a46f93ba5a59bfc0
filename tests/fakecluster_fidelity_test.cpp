// Where a client can tell the fake from a real API server: tables with
// whole objects (kubectl --sort-by), events.k8s.io beside core events,
// defaulted fields, merged repeated events, the crash-loop back-off, usage
// only of running containers, the page counts and a demo whose objects
// agree with each other.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/build_paths.hpp"
#include "tests/fakecluster/controller.hpp"
#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/fakecluster/metrics_server.hpp"
#include "tests/fakecluster/status.hpp"
#include "tests/fakecluster/testing/https_client.hpp"

namespace quillfen::fakecluster {
namespace {

using testing::Client;
using testing::Credentials;
using json = nlohmann::json;

// Polls until `check` holds; false after `limit`.
template <typename F>
bool eventually_within(F check, std::chrono::seconds limit = std::chrono::seconds(30)) {
  // The steady clock keeps the limit right even if the system clock is set while a test waits.
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last call after the limit, so a condition that came true during the final 50 ms sleep
  // still counts. It also means `check` runs at least once when the limit is zero.
  return check();
}

// Takes the options by value and moves them on. Default options leave the controller running,
// which the crash-loop and demo tests need; the other tests pass `without_controller()`.
std::unique_ptr<FakeCluster> start_cluster(Options o = {}) {
  auto c = FakeCluster::start(std::move(o));
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return std::move(*c);
}

// For tests that put pods with hand-written statuses, or count objects, and need them to stay as
// they were put. Nothing schedules, starts or restarts a pod behind the test's back.
Options without_controller() {
  Options o;
  o.controller = false;
  return o;
}

// Builds a pod in `default` that is already bound to `node-1`. `containers` must be an array,
// hence the extra braces at the call sites: one object in its own braces is a list of one
// container. Callers that want an unplaced or freshly submitted pod erase `nodeName` or `status`
// afterwards.
json pod(const std::string& name, json containers, json status = json::object()) {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", "default"}}},
          {"spec", {{"nodeName", "node-1"}, {"containers", std::move(containers)}}},
          {"status", std::move(status)}};
}

// Goes through the three answers `includeObject` can give for a table row: the whole object, its
// metadata when the parameter is left out, and no object at all.
TEST(FakeClusterFidelity, TablesCarryWhatIncludeObjectAsksFor) {
  auto c = start_cluster(without_controller());
  ASSERT_TRUE(c->put_object(pod("b", {{{"name", "c"}, {"image", "x:1"}}})));
  ASSERT_TRUE(c->put_object(pod("a", {{{"name", "c"}, {"image", "x:1"}}})));
  Client admin(*c, Credentials::admin(*c));
  auto table = [&](const std::string& target) {
    // The table form is chosen by the Accept header alone; the query parameter only decides what
    // goes into the rows.
    auto r = admin.request("GET", target, "", "application/json", testing::kTableAccept);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json_body();
  };
  // kubectl --sort-by asks for whole objects to read the field path from.
  for (const auto& target :
       {std::string("/api/v1/namespaces/default/pods?includeObject=Object"),
        std::string("/api/v1/namespaces/default/pods/a?includeObject=Object")}) {
    json t = table(target);
    EXPECT_EQ(t["kind"], "Table");
    EXPECT_FALSE(t["columnDefinitions"].empty());
    // Stops the test here on an empty table, since the loop over the rows below would then pass
    // without checking a thing.
    ASSERT_FALSE(t["rows"].empty());
    for (const auto& row : t["rows"]) {
      // Items of an ordinary list leave out `kind` and `apiVersion` because the list states them.
      // An object in a row stands by itself, so it has to carry both.
      EXPECT_EQ(row["object"]["kind"], "Pod");
      EXPECT_EQ(row["object"]["apiVersion"], "v1");
      EXPECT_EQ(row["object"]["spec"]["nodeName"], "node-1") << target;
    }
  }
  // Without the parameter the server behaves as for `includeObject=Metadata`: enough to name the
  // row's object, but no spec.
  json meta = table("/api/v1/namespaces/default/pods");
  EXPECT_EQ(meta["rows"][0]["object"]["kind"], "PartialObjectMetadata");
  EXPECT_FALSE(meta["rows"][0]["object"].contains("spec"));
  json none = table("/api/v1/namespaces/default/pods?includeObject=None");
  EXPECT_FALSE(none["rows"][0].contains("object"));
  EXPECT_FALSE(none["columnDefinitions"].empty());  // headers stay
}

// A metadata client (kubectl get -o name, informers of metadata) asks for
// PartialObjectMetadata; the first media range the server can give wins.
TEST(FakeClusterFidelity, AcceptAsksForMetadataOnlyOrIsRefused) {
  auto c = start_cluster(without_controller());
  ASSERT_TRUE(c->put_object(pod("a", {{{"name", "c"}, {"image", "x:1"}}})));
  ASSERT_TRUE(c->put_object(pod("b", {{{"name", "c"}, {"image", "x:1"}}})));
  Client admin(*c, Credentials::admin(*c));
  const std::string list = "/api/v1/namespaces/default/pods", one = list + "/a";
  const std::string meta_list = "application/json;as=PartialObjectMetadataList;g=meta.k8s.io;v=v1";
  const std::string meta_one = "application/json;as=PartialObjectMetadata;g=meta.k8s.io;v=v1";
  // One request and what must come back. `kind` tells the forms apart: a metadata list, a plain
  // `PodList`, a single object, or the `Status` of a refusal.
  struct Case {
    std::string target, accept;
    int status;
    std::string kind;  // of the answer
  };
  // The ranges are tried from left to right. With `as=Unknown` first, that range is passed over
  // and the metadata list behind it answers; with plain `application/json` first, the `PodList`
  // wins although the metadata form follows. On a single pod the list form does not fit, so the
  // request falls through to `application/json` and gets a `Pod`. When no range fits, the answer
  // is 406. An empty header accepts the plain form.
  const Case cases[] = {
      {list, meta_list, 200, "PartialObjectMetadataList"},
      {list, meta_list + ",application/json", 200, "PartialObjectMetadataList"},
      {list, "application/json;as=Unknown;g=meta.k8s.io;v=v1," + meta_list, 200,
       "PartialObjectMetadataList"},
      {list, "application/json," + meta_list, 200, "PodList"},
      {list, meta_one, 406, "Status"},  // the one-object form for a list
      {list, "application/json;as=PartialObjectMetadataList;g=apps;v=v1", 406, "Status"},
      {list, "text/html", 406, "Status"},
      {list, "", 200, "PodList"},
      {one, meta_one, 200, "PartialObjectMetadata"},
      {one, meta_list + ",application/json", 200, "Pod"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target + " " + k.accept);
    auto r = admin.request("GET", k.target, "", "application/json", k.accept);
    // A wrong status ends the test, because the body checks below assume the expected form.
    ASSERT_EQ(r.status, k.status) << r.body;
    json body = r.json_body();
    EXPECT_EQ(body["kind"], k.kind);
    if (k.status == 406) {
      EXPECT_EQ(body["reason"], "NotAcceptable");
    }
    if (k.kind == "PartialObjectMetadataList") {
      EXPECT_EQ(body["apiVersion"], "meta.k8s.io/v1");
      // A metadata informer starts its watch from the list's resource version, so the reduced list
      // must still have one.
      EXPECT_TRUE(body["metadata"].contains("resourceVersion"));
      // Must hold before `items[0]` is read; indexing past the end of a JSON array is not checked.
      ASSERT_EQ(body["items"].size(), 2u);
      EXPECT_EQ(body["items"][0]["metadata"]["name"], "a");
      for (const auto& item : body["items"]) {
        EXPECT_EQ(item["kind"], "PartialObjectMetadata");
        EXPECT_EQ(item["apiVersion"], "meta.k8s.io/v1");
        // Spec and status have to be gone, not just empty, or the client would be sent what it
        // asked to be spared.
        EXPECT_FALSE(item.contains("spec"));
        EXPECT_FALSE(item.contains("status"));
      }
    }
    if (k.kind == "PartialObjectMetadata") {
      EXPECT_EQ(body["metadata"]["name"], "a");
      EXPECT_FALSE(body.contains("spec"));
    }
  }
  // Pages of metadata go on from their continue token as object pages do.
  auto first = admin.request("GET", list + "?limit=1", "", "application/json", meta_list);
  ASSERT_EQ(first.status, 200) << first.body;
  std::string token;
  // The token goes back inside a query string, where characters such as `=` or `+` have a meaning
  // of their own. Letters and digits are kept and other characters become `%XX`, so `=` is sent as
  // `%3D`. `get` returns a copy, so the loop does not depend on the temporary body.
  for (char ch : first.json_body()["metadata"]["continue"].get<std::string>())
    token += std::isalnum(static_cast<unsigned char>(ch)) ? std::string(1, ch)
                                                          : fmt::format("%{:02X}", int(ch));
  // The second request repeats the limit and the Accept header; the token only says where to go
  // on. With one pod per page, `a` was the first page and `b` must be the second.
  auto second = admin.request("GET", list + "?limit=1&continue=" + token, "", "application/json",
                              meta_list);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json_body()["items"][0]["metadata"]["name"], "b");
}

// Sends objects with little more than the required fields and checks what the server adds. The
// `[]` used on these non-const JSON values yields null for a missing key, so a default that was
// not filled in fails its comparison.
TEST(FakeClusterFidelity, CreatedObjectsGetTheDefaultsARealServerFillsIn) {
  auto c = start_cluster(without_controller());
  Client admin(*c, Credentials::admin(*c));
  json d = {{"apiVersion", "apps/v1"},
            {"kind", "Deployment"},
            {"metadata", {{"name", "web"}}},
            {"spec",
             {{"selector", {{"matchLabels", {{"app", "web"}}}}},
              {"template",
               {{"metadata", {{"labels", {{"app", "web"}}}}},
                {"spec", {{"containers", {{{"name", "web"}, {"image", "web:1.2"}}}}}}}}}}};
  auto made = admin.post("/apis/apps/v1/namespaces/default/deployments", d);
  ASSERT_EQ(made.status, 201) << made.body;
  json spec = made.json_body()["spec"];
  EXPECT_EQ(spec["replicas"], 1);
  // Compared as a whole object, so a missing part or an extra key in the strategy fails too.
  EXPECT_EQ(spec["strategy"], json::parse(R"({"type":"RollingUpdate",
      "rollingUpdate":{"maxSurge":"25%","maxUnavailable":"25%"}})"));
  EXPECT_EQ(spec["revisionHistoryLimit"], 10);
  EXPECT_EQ(spec["progressDeadlineSeconds"], 600);
  json tmpl = spec["template"]["spec"];
  EXPECT_EQ(tmpl["restartPolicy"], "Always");
  EXPECT_EQ(tmpl["dnsPolicy"], "ClusterFirst");
  EXPECT_EQ(tmpl["terminationGracePeriodSeconds"], 30);
  EXPECT_EQ(tmpl["schedulerName"], "default-scheduler");
  // An empty object must be present here. If the field were left out it would read as null, which
  // is not equal to `{}`.
  EXPECT_EQ(tmpl["securityContext"], json::object());
  EXPECT_EQ(tmpl["containers"][0]["terminationMessagePath"], "/dev/termination-log");
  EXPECT_EQ(tmpl["containers"][0]["terminationMessagePolicy"], "File");
  // `web:1.2` has a tag other than `latest`, so a copy already on the node is good enough.
  EXPECT_EQ(tmpl["containers"][0]["imagePullPolicy"], "IfNotPresent");
  // The stored object says the same as the answer.
  EXPECT_EQ((*c->get_object("apps/v1", "Deployment", "default", "web"))["spec"], spec);

  // Pods: the pull policy follows the tag; what the object says is kept.
  json p = pod("p", {{{"name", "a"}, {"image", "nginx"}},
                     {{"name", "b"}, {"image", "nginx:latest"}},
                     {{"name", "c"}, {"image", "registry.local:5000/nginx:1.27"}},
                     {{"name", "d"}, {"image", "nginx:1.27"}, {"imagePullPolicy", "Never"}}});
  // Set to something other than the default `Always`, to show that defaulting leaves a given value
  // alone.
  p["spec"]["restartPolicy"] = "OnFailure";
  // A client creating a pod sends no status, so the empty one from the helper is dropped.
  p.erase("status");
  auto pm = admin.post("/api/v1/namespaces/default/pods", p);
  ASSERT_EQ(pm.status, 201) << pm.body;
  json ps = pm.json_body()["spec"];
  EXPECT_EQ(ps["restartPolicy"], "OnFailure");
  EXPECT_EQ(ps["dnsPolicy"], "ClusterFirst");
  EXPECT_EQ(ps["serviceAccountName"], "default");
  EXPECT_EQ(ps["enableServiceLinks"], true);
  // A real cluster adds two tolerations to a pod that names none, for nodes that are not ready and
  // nodes that are unreachable.
  EXPECT_EQ(ps["tolerations"].size(), 2u);
  // In container order. `nginx` has no tag and counts as `latest`, so both it and `nginx:latest`
  // are pulled at each start. In `registry.local:5000/nginx:1.27` the first colon belongs to the
  // registry's port; the tag is `1.27`, which gives `IfNotPresent`. The last container states
  // `Never` and keeps it.
  const char* policies[] = {"Always", "Always", "IfNotPresent", "Never"};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(ps["containers"][i]["imagePullPolicy"], policies[i]) << i;

  // A replace that leaves a defaulted field out gets it back.
  json replaced = made.json_body();
  // Starts from the answer to the create, so the replace differs from the stored deployment in
  // just this one field.
  replaced["spec"].erase("revisionHistoryLimit");
  auto put =
      admin.request("PUT", "/apis/apps/v1/namespaces/default/deployments/web", replaced.dump());
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.json_body()["spec"]["revisionHistoryLimit"], 10);

  // A job's pods must say how they restart: that is not filled in.
  json job = {
      {"apiVersion", "batch/v1"},
      {"kind", "Job"},
      {"metadata", {{"name", "j"}}},
      {"spec", {{"template", {{"spec", {{"containers", {{{"name", "j"}, {"image", "j:1"}}}}}}}}}}};
  auto jm = admin.post("/apis/batch/v1/namespaces/default/jobs", job);
  ASSERT_EQ(jm.status, 201) << jm.body;
  EXPECT_EQ(jm.json_body()["spec"]["backoffLimit"], 6);
  // A job accepts `OnFailure` or `Never` but not the usual default `Always`, so filling it in
  // would make the template wrong. The field has to stay absent.
  EXPECT_FALSE(jm.json_body()["spec"]["template"]["spec"].contains("restartPolicy"));

  // Gives a port number and a selector only; type, address, protocol and target port are left to
  // the server.
  json svc = {{"apiVersion", "v1"},
              {"kind", "Service"},
              {"metadata", {{"name", "s"}}},
              {"spec", {{"selector", {{"app", "web"}}}, {"ports", {{{"port", 80}}}}}}};
  auto sm = admin.post("/api/v1/namespaces/default/services", svc);
  ASSERT_EQ(sm.status, 201) << sm.body;
  json ss = sm.json_body()["spec"];
  EXPECT_EQ(ss["type"], "ClusterIP");
  // Only the start of the address is checked, so the test does not depend on which one is handed
  // out.
  EXPECT_TRUE(ss["clusterIP"].get<std::string>().starts_with("10.96.")) << ss;
  EXPECT_EQ(ss["ports"][0]["protocol"], "TCP");
  // A missing `targetPort` takes the value of `port`, as a number and not as the string `"80"`.
  EXPECT_EQ(ss["ports"][0]["targetPort"], 80);
}

// Both API groups show the same stored events. The test reads a core event in the newer form,
// writes one in the newer form and reads it back as a core event, then follows a patch through a
// watch.
TEST(FakeClusterFidelity, EventsK8sIoServesTheCoreEventsInItsOwnForm) {
  auto c = start_cluster(without_controller());
  json core = {{"apiVersion", "v1"},
               {"kind", "Event"},
               {"metadata", {{"name", "web.1"}, {"namespace", "default"}}},
               {"involvedObject", {{"kind", "Pod"}, {"name", "web"}, {"namespace", "default"}}},
               {"reason", "BackOff"},
               {"message", "Back-off restarting failed container"},
               {"type", "Warning"},
               {"count", 3},
               {"firstTimestamp", "2026-12-01T10:00:00Z"},
               {"lastTimestamp", "2026-12-01T10:05:00Z"},
               {"source", {{"component", "kubelet"}, {"host", "node-1"}}},
               {"reportingComponent", "kubelet"},
               {"reportingInstance", "node-1"}};
  ASSERT_TRUE(c->put_object(core));
  Client admin(*c, Credentials::admin(*c));

  auto res = admin.get("/apis/events.k8s.io/v1").json_body();
  bool listed = false;
  // Clients find a resource through discovery first, so `events` must be listed there and not
  // merely answer when asked directly.
  for (const auto& r : res["resources"]) listed = listed || r["name"] == "events";
  EXPECT_TRUE(listed) << res;

  auto list = admin.get("/apis/events.k8s.io/v1/namespaces/default/events");
  ASSERT_EQ(list.status, 200) << list.body;
  json l = list.json_body();
  EXPECT_EQ(l["kind"], "EventList");
  EXPECT_EQ(l["apiVersion"], "events.k8s.io/v1");
  ASSERT_EQ(l["items"].size(), 1u);
  json e = l["items"][0];
  // The fields change names on the way: `message` becomes `note`, `involvedObject` becomes
  // `regarding` and `reportingComponent` becomes `reportingController`. Count, timestamps and
  // source move to names starting with `deprecated`.
  EXPECT_EQ(e["note"], "Back-off restarting failed container");
  EXPECT_EQ(e["regarding"]["name"], "web");
  EXPECT_EQ(e["reportingController"], "kubelet");
  EXPECT_EQ(e["reportingInstance"], "node-1");
  EXPECT_EQ(e["deprecatedCount"], 3);
  EXPECT_EQ(e["deprecatedFirstTimestamp"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(e["deprecatedLastTimestamp"], "2026-12-01T10:05:00Z");
  EXPECT_EQ(e["deprecatedSource"]["host"], "node-1");
  // The core event has no `eventTime`, yet the key must be there with a null value. `contains` has
  // to come first: `[]` on a missing key would insert a null and hide that it was absent.
  EXPECT_TRUE(e.contains("eventTime") && e["eventTime"].is_null());
  for (const char* core_only : {"message", "involvedObject", "count", "source", "firstTimestamp"})
    EXPECT_FALSE(e.contains(core_only)) << core_only;

  auto one = admin.get("/apis/events.k8s.io/v1/namespaces/default/events/web.1").json_body();
  EXPECT_EQ(one["kind"], "Event");
  EXPECT_EQ(one["apiVersion"], "events.k8s.io/v1");
  EXPECT_EQ(one["note"], e["note"]);
  // The selector uses the field name of this group, `regarding.name`, and not the core name
  // `involvedObject.name`. `%3D` is an encoded `=`.
  auto selected =
      admin.get("/apis/events.k8s.io/v1/events?fieldSelector=regarding.name%3Dweb").json_body();
  EXPECT_EQ(selected["items"].size(), 1u);
  // Shows that the selector filters at all; if it were ignored, the one stored event would come
  // back here.
  auto other =
      admin.get("/apis/events.k8s.io/v1/events?fieldSelector=regarding.name%3Dnope").json_body();
  EXPECT_TRUE(other["items"].empty());

  // Written through events.k8s.io, read through the core API.
  json v1 = {{"apiVersion", "events.k8s.io/v1"},
             {"kind", "Event"},
             {"metadata", {{"name", "sched.1"}}},
             {"eventTime", "2026-12-01T10:00:00.000000Z"},
             {"regarding", {{"kind", "Pod"}, {"name", "web"}, {"namespace", "default"}}},
             {"reason", "Scheduled"},
             {"note", "Successfully assigned default/web to node-1"},
             {"type", "Normal"},
             {"action", "Binding"},
             {"reportingController", "default-scheduler"},
             {"reportingInstance", "default-scheduler-node-1"}};
  // The event names no namespace in its metadata and takes it from the path, which is why the read
  // below finds it in `default`.
  auto made = admin.post("/apis/events.k8s.io/v1/namespaces/default/events", v1);
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.json_body()["note"], v1["note"]);
  auto back = admin.get("/api/v1/namespaces/default/events/sched.1").json_body();
  EXPECT_EQ(back["message"], v1["note"]);
  EXPECT_EQ(back["involvedObject"]["name"], "web");
  EXPECT_EQ(back["reportingComponent"], "default-scheduler");
  // The six decimals must survive: this field has microseconds, unlike the whole seconds of the
  // older timestamps.
  EXPECT_EQ(back["eventTime"], "2026-12-01T10:00:00.000000Z");
  EXPECT_EQ(back["action"], "Binding");

  // A watch of either group sees changes in its own form.
  std::string from = std::to_string(c->resource_version());
  testing::Reply watched;
  // The watch blocks its caller until the server ends it after `timeoutSeconds=2`, so it runs on a
  // thread with a client of its own.
  std::thread watcher([&] {
    Client w(*c, Credentials::admin(*c));
    watched = w.get(
        "/apis/events.k8s.io/v1/namespaces/default/events?watch=true&timeoutSeconds=2"
        "&resourceVersion=" +
        from);
  });
  // Gives the watch time to open, so the change normally arrives on an open stream. The result
  // does not hang on it, thanks to the resource version above.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(admin
                .patch("/apis/events.k8s.io/v1/namespaces/default/events/web.1",
                       "application/merge-patch+json", R"({"note":"changed"})")
                .status,
            200);
  // `watched` is written by the other thread, so it may be read only after the join. That takes up
  // to the two seconds of the watch.
  watcher.join();
  auto lines = watched.lines();
  // Exactly one line: the patch. More would mean that older events were replayed.
  ASSERT_EQ(lines.size(), 1u) << watched.body;
  EXPECT_EQ(lines[0]["type"], "MODIFIED");
  EXPECT_EQ(lines[0]["object"]["apiVersion"], "events.k8s.io/v1");
  EXPECT_EQ(lines[0]["object"]["note"], "changed");
  // The patch named `note`, but what is stored changed under its core name `message`.
  EXPECT_EQ((*c->get_object("v1", "Event", "default", "web.1"))["message"], "changed");
}

// Two pods in phase `Running` differ only in their container states, to show that usage goes by
// the state of the container and not by the phase of the pod.
TEST(FakeClusterFidelity, UsageOnlyForRunningContainers) {
  auto c = start_cluster(without_controller());
  json running = {{"name", "app"}, {"ready", true}, {"state", {{"running", json::object()}}}};
  json waiting = {{"name", "side"},
                  {"ready", false},
                  {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}}}}}};
  json containers = {{{"name", "app"}, {"image", "a:1"}}, {{"name", "side"}, {"image", "s:1"}}};
  // One container runs and one waits in its back-off: the pod is reported, with `app` as its only
  // container.
  ASSERT_TRUE(c->put_object(
      pod("half", containers, {{"phase", "Running"}, {"containerStatuses", {running, waiting}}})));
  // The waiting status is reused under the name `app`, so neither container of the second pod
  // runs.
  json waiting_app = waiting;
  waiting_app["name"] = "app";
  ASSERT_TRUE(c->put_object(pod(
      "none", containers, {{"phase", "Running"}, {"containerStatuses", {waiting_app, waiting}}})));
  Client admin(*c, Credentials::admin(*c));

  auto half = admin.get("/apis/metrics.k8s.io/v1beta1/namespaces/default/pods/half").json_body();
  ASSERT_EQ(half["containers"].size(), 1u) << half;
  EXPECT_EQ(half["containers"][0]["name"], "app");
  // A pod with no running container has no usage at all. Asked for directly it is not found, and
  // the list leaves it out instead of showing it with empty containers.
  EXPECT_EQ(admin.get("/apis/metrics.k8s.io/v1beta1/namespaces/default/pods/none").status, 404);
  auto list = admin.get("/apis/metrics.k8s.io/v1beta1/namespaces/default/pods").json_body();
  ASSERT_EQ(list["items"].size(), 1u);
  EXPECT_EQ(list["items"][0]["metadata"]["name"], "half");

  // The kubelet's summary is a second source of the same figures and must follow the same rule, or
  // the two would contradict each other.
  auto summary = admin.get("/api/v1/nodes/node-1/proxy/stats/summary").json_body();
  ASSERT_EQ(summary["pods"].size(), 1u) << summary;
  EXPECT_EQ(summary["pods"][0]["podRef"]["name"], "half");
  ASSERT_EQ(summary["pods"][0]["containers"].size(), 1u);
  EXPECT_EQ(summary["pods"][0]["containers"][0]["name"], "app");
}

// A usage list longer than the slices it is made in: every pod with usage
// once, in key order, the selector and the namespace kept across slices.
TEST(FakeClusterFidelity, LongUsageListsKeepEveryPodOnce) {
  auto c = start_cluster(without_controller());
  json running = {{"name", "app"}, {"ready", true}, {"state", {{"running", json::object()}}}};
  const json containers = {{{"name", "app"}, {"image", "a:1"}}};
  // The four-digit numbers make text order equal number order, and `one` sorts before `two`, so
  // the pods are made in the order of their keys. The namespace changes at 1200.
  for (int i = 0; i < 2300; ++i) {
    json p = pod(fmt::format("p-{:04}", i), containers,
                 {{"phase", "Running"}, {"containerStatuses", {running}}});
    p["metadata"]["namespace"] = i < 1200 ? "one" : "two";
    // Multiples of three from 0 to 2298 are `back`: 2298 / 3 + 1 = 767 pods, spread over both
    // namespaces.
    p["metadata"]["labels"] = {{"tier", i % 3 == 0 ? "back" : "front"}};
    ASSERT_TRUE(c->put_object(p));
  }
  Client admin(*c, Credentials::admin(*c));
  // A request with the number of pods it must find and the keys at both ends. Namespace `two`
  // holds 2300 - 1200 = 1100 pods, from `p-1200` on.
  struct Case {
    std::string target;
    std::size_t count;
    std::string first, last;
  } cases[] = {
      {"/apis/metrics.k8s.io/v1beta1/pods", 2300, "one/p-0000", "two/p-2299"},
      {"/apis/metrics.k8s.io/v1beta1/pods?labelSelector=tier%3Dback", 767, "one/p-0000",
       "two/p-2298"},
      {"/apis/metrics.k8s.io/v1beta1/namespaces/two/pods", 1100, "two/p-1200", "two/p-2299"},
  };
  for (const auto& k : cases) {
    auto r = admin.get(k.target);
    ASSERT_EQ(r.status, 200) << k.target;
    const json list = r.json_body();
    EXPECT_EQ(list["kind"], "PodMetricsList");
    const auto& items = list["items"];
    // Also guards `front()` and `back()` below, which need a list that is not empty.
    ASSERT_EQ(items.size(), k.count) << k.target;
    std::vector<std::string> keys;
    for (const auto& m : items)
      keys.push_back(m["metadata"]["namespace"].get<std::string>() + "/" +
                     m["metadata"]["name"].get<std::string>());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << k.target;
    // In a sorted list equal keys stand next to each other, so finding no equal neighbours means
    // no pod came twice. Together with the exact count, none was lost either.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << k.target;
    EXPECT_EQ(keys.front(), k.first) << k.target;
    EXPECT_EQ(keys.back(), k.last) << k.target;
  }
}

// A kubelet reports the pods bound to its node, followed through binding,
// moving and deletion.
TEST(FakeClusterFidelity, KubeletSummaryHoldsThePodsOfItsNodeOnly) {
  auto c = start_cluster(without_controller());
  // A second node to move pods to; the helper binds its pods to `node-1`.
  ASSERT_TRUE(c->put_object({{"apiVersion", "v1"},
                             {"kind", "Node"},
                             {"metadata", {{"name", "node-2"}}},
                             {"status", {{"capacity", {{"cpu", "4"}, {"memory", "8Gi"}}}}}}));
  json running = {{"name", "app"}, {"ready", true}, {"state", {{"running", json::object()}}}};
  json containers = {{{"name", "app"}, {"image", "a:1"}}};
  const json status = {{"phase", "Running"}, {"containerStatuses", {running}}};
  ASSERT_TRUE(c->put_object(pod("first", containers, status)));
  json second = pod("second", containers, status);
  second["spec"]["nodeName"] = "node-2";
  ASSERT_TRUE(c->put_object(second));
  json unbound = pod("unbound", containers, status);
  // Its status still says that it runs, but without a node no kubelet may report it.
  unbound["spec"].erase("nodeName");
  ASSERT_TRUE(c->put_object(unbound));
  Client admin(*c, Credentials::admin(*c));
  // Asks the kubelet's summary anew on each call, so it shows the binding as it is at that moment.
  // The set makes the order of the pods irrelevant.
  auto names_on = [&](const std::string& node) {
    std::set<std::string> names;
    auto summary = admin.get("/api/v1/nodes/" + node + "/proxy/stats/summary").json_body();
    for (const auto& p : summary["pods"]) names.insert(p["podRef"]["name"].get<std::string>());
    return names;
  };
  EXPECT_EQ(names_on("node-1"), std::set<std::string>{"first"});
  EXPECT_EQ(names_on("node-2"), std::set<std::string>{"second"});

  // Puts a pod of the same name again with another node. It must leave the summary of the old node
  // as well as appear in that of the new one.
  json moved = pod("first", containers, status);
  moved["spec"]["nodeName"] = "node-2";
  ASSERT_TRUE(c->put_object(moved));
  EXPECT_TRUE(names_on("node-1").empty());
  EXPECT_EQ(names_on("node-2"), (std::set<std::string>{"first", "second"}));

  // With a grace period of zero the pod is removed at once instead of staying on as terminating.
  EXPECT_EQ(admin.request("DELETE", "/api/v1/namespaces/default/pods/second?gracePeriodSeconds=0")
                .status,
            200);
  EXPECT_EQ(names_on("node-2"), std::set<std::string>{"first"});
}

// "3920m", "4", "128Mi", "15331416Ki" in thousandths of a core or KiB.
long long node_figure(const std::string& q) {
  // `stoll` reads the leading digits and stops at the suffix: `3920m` gives 3920 and `128Mi` gives
  // 128, which becomes 131072 KiB below.
  const long long n = std::stoll(q);
  if (q.ends_with("m")) return n;
  if (q.ends_with("Ki")) return n;
  if (q.ends_with("Mi")) return n * 1024;
  if (q.ends_with("Gi")) return n * 1024 * 1024;
  // No suffix means whole units: `4` cores become 4000. A plain count is scaled as well, so the
  // caller divides the pod limit by 1000 again. Memory therefore has to come with one of the
  // suffixes above, or be zero.
  return n * 1000;
}

// A scheduler would have placed every generated pod where it is.
TEST(FakeClusterFidelity, GeneratedNodesHoldThePodsPutOnThem) {
  Options o = without_controller();
  // The checks below rely on the first two figures: 2 nodes and 600 pods, so 300 pods on each
  // node.
  o.generate = GenerateOptions{2, 600, 6, 2, 0};
  auto c = start_cluster(o);
  std::map<std::string, std::array<long long, 3>> asked;  // pods, cpu, memory
  for (const auto& p : c->list_objects("v1", "Pod", "")) {
    // A new entry starts with three zeros. A pod without a node would be added up under the empty
    // name, and the 300 expected per node would then fall short.
    auto& a = asked[p["spec"].value("nodeName", "")];
    ++a[0];
    for (const auto& ct : p["spec"]["containers"]) {
      // Containers that state no resources or no requests count as asking for zero, as they do for
      // a scheduler.
      const json requests = ct.value("resources", json::object()).value("requests", json::object());
      a[1] += node_figure(requests.value("cpu", "0"));
      a[2] += node_figure(requests.value("memory", "0"));
    }
  }
  const auto nodes = c->list_objects("v1", "Node", "");
  ASSERT_EQ(nodes.size(), 2u);
  for (const auto& n : nodes) {
    const std::string name = n["metadata"]["name"];
    const json& free = n["status"]["allocatable"];
    const auto& a = asked[name];
    EXPECT_EQ(a[0], 300) << name;
    // `node_figure` turns a pod limit such as `110` into 110000, hence the division.
    EXPECT_LE(a[0], node_figure(free["pods"].get<std::string>()) / 1000) << name;
    EXPECT_LE(a[1], node_figure(free["cpu"].get<std::string>())) << name;
    EXPECT_LE(a[2], node_figure(free["memory"].get<std::string>())) << name;
    // What a node offers to pods is its capacity less what the system keeps, so it cannot be more
    // than the capacity.
    EXPECT_GE(node_figure(n["status"]["capacity"]["cpu"].get<std::string>()),
              node_figure(free["cpu"].get<std::string>()));
  }
}

// Without the APIService v1beta1.metrics.k8s.io the API server neither
// lists the group nor serves it; with it, unavailable, it lists the group
// and answers 503.
TEST(FakeClusterFidelity, TheMetricsGroupIsListedWhileItsApiServiceExists) {
  auto c = start_cluster(without_controller());
  Client admin(*c, Credentials::admin(*c));
  // Reads `/apis` anew each time, so it reflects the state set just before.
  auto listed = [&] {
    const json groups = admin.get("/apis").json_body();
    for (const auto& g : groups["groups"])
      if (g["name"] == "metrics.k8s.io") return true;
    return false;
  };
  const std::string pods = "/apis/metrics.k8s.io/v1beta1/namespaces/default/pods";
  ASSERT_TRUE(listed());
  EXPECT_EQ(admin.get(pods).status, 200);

  // With the service gone, both the group's own discovery and its resources answer 404, as for a
  // group that was never there.
  ASSERT_TRUE(present_metrics_server(*c, MetricsServerState::Missing));
  EXPECT_FALSE(listed());
  EXPECT_EQ(admin.get("/apis/metrics.k8s.io/v1beta1").status, 404);
  EXPECT_EQ(admin.get(pods).status, 404);

  // Follows directly on the missing state, so the service has to be put back before it can be
  // reported as down. A 503 tells a client that the group exists but cannot answer now; a 404
  // would say there is no such API.
  ASSERT_TRUE(present_metrics_server(*c, MetricsServerState::ApiServiceDown));
  EXPECT_TRUE(listed());
  EXPECT_EQ(admin.get(pods).status, 503);
}

// Walks a list page by page, over the whole cluster and in one namespace, and compares the
// server's count of what is left with a count kept by the test.
TEST(FakeClusterFidelity, EveryPageCountsWhatRemainsAfterIt) {
  Options o = without_controller();
  o.generate = GenerateOptions{3, 40, 4, 2, 0};
  auto c = start_cluster(o);
  Client admin(*c, Credentials::admin(*c));
  for (const std::string& path :
       {std::string("/api/v1/pods"), std::string("/api/v1/namespaces/team-001/pods")}) {
    // The total comes from the store and not from the paged API that is being tested.
    std::size_t total =
        c->list_objects("v1", "Pod", path == "/api/v1/pods" ? "" : "team-001").size();
    // With more than seven pods there are at least two pages, so both the page with a token and
    // the last one without are checked.
    ASSERT_GT(total, 7u);
    std::size_t seen = 0;
    std::string token;
    do {
      std::string target = path + "?limit=7" + (token.empty() ? "" : "&continue=" + token);
      json page = admin.get(target).json_body();
      seen += page["items"].size();
      // The last page has no token, which reads as an empty string and ends the loop.
      token = page["metadata"].value("continue", "");
      // With 40 pods the first page of 7 must announce 33 and the second 26. The last page leaves
      // the field out instead of saying zero.
      if (!token.empty())
        EXPECT_EQ(page["metadata"]["remainingItemCount"], total - seen) << target;
      else
        EXPECT_FALSE(page["metadata"].contains("remainingItemCount"));
    } while (!token.empty());
    // Catches pods skipped or repeated between pages, which the single counts might not show.
    EXPECT_EQ(seen, total) << path;
  }
}

TEST(FakeClusterFidelity, CrashLoopBackOffDoublesUpToFiveMinutes) {
  // The wait is 10 s doubled for each restart after the first: the fifth gives 10 * 16 = 160. The
  // sixth would give 320 and is cut to 300. No restart yet counts like the first, and 40 shows
  // that the limit also holds where the doubled value would be enormous.
  const std::pair<long, long> steps[] = {{0, 10},  {1, 10},  {2, 20},  {3, 40},  {4, 80},
                                         {5, 160}, {6, 300}, {7, 300}, {40, 300}};
  for (const auto& [restarts, seconds] : steps)
    EXPECT_EQ(crash_back_off(restarts).count(), seconds) << restarts;
}

// A pod as a client would submit it: no status and no node, both left to the controller. The
// annotation makes its container crash.
json crashing_pod() {
  json p = pod("crash", {{{"name", "app"}, {"image", "crash:1"}}});
  p.erase("status");
  p["spec"].erase("nodeName");
  p["metadata"]["annotations"] = {{"fakecluster.quillfen/behaviour", "CrashLoopBackOff"}};
  return p;
}

TEST(FakeClusterFidelity, ACrashLoopRestartsAfterItsBackOffAndItsEventsMerge) {
  Options o;
  // A short interval, so the time the test takes comes from the back-off and not from waiting for
  // the controller's next round.
  o.controller_interval = std::chrono::milliseconds(50);
  auto c = start_cluster(o);
  Client admin(*c, Credentials::admin(*c));
  ASSERT_EQ(admin.post("/api/v1/namespaces/default/pods", crashing_pod()).status, 201);
  // Gives an empty array while the pod or its status does not exist yet, so the polling below can
  // ask from the start.
  auto status = [&] {
    auto p = c->get_object("v1", "Pod", "default", "crash");
    return p ? p->value("status", json::object()).value("containerStatuses", json::array())
             : json::array();
  };
  // `lastState` appears once the container has ended for the first time, which marks the first
  // crash as recorded.
  ASSERT_TRUE(eventually_within([&] { return !status().empty() && status()[0].contains("lastState"); }));
  // A copy, kept for comparing with the state after the second crash.
  json first = status()[0];
  EXPECT_EQ(first["restartCount"], 1);
  EXPECT_EQ(first["state"]["waiting"]["reason"], "CrashLoopBackOff");
  EXPECT_TRUE(first["state"]["waiting"]["message"].get<std::string>().starts_with(
      "back-off 10s restarting failed container=app pod=crash_default"))
      << first;

  // Ten seconds on, started again, failed again: now it waits twice as long.
  ASSERT_TRUE(eventually_within([&] { return status()[0].value("restartCount", 0) == 2; },
                         std::chrono::seconds(40)));
  // The second restart gives 20 s, the same step as in the table of the back-off test.
  EXPECT_TRUE(
      status()[0]["state"]["waiting"]["message"].get<std::string>().starts_with("back-off 20s "))
      << status()[0];
  auto finished = [](const json& cs) {
    return cs["lastState"]["terminated"]["finishedAt"].get<std::string>();
  };
  // Both times have the same format, so comparing them as text compares them as times. A later end
  // shows that the container really ran again and that not just the counter moved.
  EXPECT_GT(finished(status()[0]), finished(first));

  // One BackOff event, counted twice, not two events.
  auto events =
      admin.get("/api/v1/namespaces/default/events?fieldSelector=reason%3DBackOff").json_body();
  // The name of the event is not known beforehand, so it is looked up by its reason.
  ASSERT_EQ(events["items"].size(), 1u) << events;
  json e = events["items"][0];
  EXPECT_EQ(e["count"], 2);
  // A merged event keeps the time it was first seen and moves only the last one forward.
  EXPECT_GT(e["lastTimestamp"].get<std::string>(), e["firstTimestamp"].get<std::string>());
  EXPECT_EQ(e["source"]["host"], e["reportingInstance"]);
  auto v1 = admin
                .get("/apis/events.k8s.io/v1/namespaces/default/events/" +
                     e["metadata"]["name"].get<std::string>())
                .json_body();
  // In the newer form a repeated event carries its count twice: in the deprecated field for older
  // readers and in `series`, with the time it was last observed.
  EXPECT_EQ(v1["deprecatedCount"], 2);
  EXPECT_EQ(v1["series"]["count"], 2);
  EXPECT_TRUE(v1["series"].contains("lastObservedTime"));
}

// Gives an empty string if the file cannot be opened. The search for node names in the README then
// fails with the name it missed.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Loads the recorded demo and checks that its parts fit together: names against the README, times
// against each other, and pods against their nodes once the controller has run them.
TEST(FakeClusterFidelity, TheDemoClusterAgreesWithItselfAndTheReadme) {
  Options o;
  o.scenario = std::string(quillfen::build_paths::scenarios_dir()) + "/demo";
  o.controller_interval = std::chrono::milliseconds(50);
  auto c = start_cluster(o);
  std::map<std::string, json> nodes;
  // Keyed by name, for looking up the node of a pod further down.
  for (const auto& n : c->list_objects("v1", "Node")) nodes[n["metadata"]["name"]] = n;
  std::set<std::string> names;
  for (const auto& [name, n] : nodes) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"demo-control-plane", "demo-worker-1", "demo-worker-2"}));
  const std::string readme =
      read_text(std::string(quillfen::build_paths::source_dir()) + "/README.md");
  std::set<std::string> ranges;
  for (const auto& [name, n] : nodes) {
    // The backticks are part of the search: the README has to name the node exactly, as code.
    EXPECT_NE(readme.find("`" + name + "`"), std::string::npos) << name;
    ranges.insert(n["spec"].value("podCIDR", ""));
  }
  // A set drops duplicates, so two nodes sharing a range would make it smaller than the number of
  // nodes.
  EXPECT_EQ(ranges.size(), nodes.size()) << "every node has a pod range of its own";
  // Its recorded jobs ended after they started, and no cron job ran before
  // it was made.
  for (const auto& j : c->list_objects("batch/v1", "Job")) {
    // `value` returns a copy; binding it to a const reference keeps that copy alive for the rest
    // of the round.
    const json& st = j.value("status", json::object());
    if (st.contains("completionTime")) {
      // Timestamps of the same UTC format sort as text in order of time, so no parsing is needed.
      EXPECT_GE(st["completionTime"].get<std::string>(), st.value("startTime", "")) << j["metadata"];
    }
  }
  for (const auto& j : c->list_objects("batch/v1", "CronJob")) {
    const json& st = j.value("status", json::object());
    if (st.contains("lastScheduleTime")) {
      EXPECT_GE(st["lastScheduleTime"].get<std::string>(),
                j["metadata"]["creationTimestamp"].get<std::string>());
    }
  }
  // A recorded pod was scheduled, started and became ready after it was
  // made, and none of that lies in the future (its times moved with it).
  const auto now = std::chrono::system_clock::now() + std::chrono::seconds(1);
  std::size_t recorded_times = 0;
  for (const auto& p : c->list_objects("v1", "Pod")) {
    const auto made = parse_rfc3339(p["metadata"].value("creationTimestamp", ""));
    ASSERT_TRUE(made) << p["metadata"];
    const json& st = p.value("status", json::object());
    // Gathers the times from the conditions and from the present and previous state of both kinds
    // of containers, so that one loop can hold them to the same rule.
    std::vector<std::string> times;
    for (const auto& cond : st.value("conditions", json::array()))
      times.push_back(cond.value("lastTransitionTime", ""));
    for (const char* list : {"containerStatuses", "initContainerStatuses"})
      for (const auto& cs : st.value(list, json::array()))
        for (const char* which : {"state", "lastState"}) {
          // A named copy is needed here, because `items()` refers to the object it is called on
          // and would outlive a temporary. The keys are the state names, such as `running` or
          // `terminated`; a waiting state has neither of the two times.
          const json states = cs.value(which, json::object());
          for (const auto& [phase, state] : states.items())
            for (const char* key : {"startedAt", "finishedAt"})
              if (state.contains(key)) times.push_back(state[key]);
        }
    for (const auto& text : times) {
      const auto t = parse_rfc3339(text);
      if (!t) continue;  // a condition without a time
      EXPECT_TRUE(*t >= *made) << p["metadata"]["name"] << ": " << text << " before "
                               << p["metadata"]["creationTimestamp"];
      // `now` has a second to spare, since the controller is running and may still be writing
      // times while the pods are read.
      EXPECT_TRUE(*t <= now) << p["metadata"]["name"] << ": " << text << " in the future";
      ++recorded_times;
    }
  }
  // Without this the checks above would also pass if the demo held no times at all.
  EXPECT_GT(recorded_times, 0u);

  // Once the controller has started the demo's pods, each sits on a demo
  // node, with that node's address and an address from its pod range.
  ASSERT_TRUE(eventually_within([&] {
    // A running `frontend-` pod in `shop` shows that the controller has got as far as starting the
    // demo's own workloads.
    for (const auto& p : c->list_objects("v1", "Pod", "shop"))
      if (p["metadata"]["name"].get<std::string>().starts_with("frontend-") &&
          p.value("status", json::object()).value("phase", "") == "Running")
        return true;
    return false;
  }));
  std::size_t checked = 0;
  for (const auto& p : c->list_objects("v1", "Pod")) {
    const json& st = p.value("status", json::object());
    std::string node = p.value("spec", json::object()).value("nodeName", "");
    // Pods still waiting for a node or an address have nothing to compare yet.
    if (node.empty() || !st.contains("podIP")) continue;
    // Checked before the lookups below, as `nodes[node]` would add an empty entry for an unknown
    // name.
    ASSERT_TRUE(nodes.contains(node)) << p["metadata"]["name"] << " on " << node;
    std::string internal;
    for (const auto& a : nodes[node]["status"]["addresses"])
      if (a["type"] == "InternalIP") internal = a["address"];
    EXPECT_EQ(st.value("hostIP", ""), internal) << p["metadata"]["name"];
    std::string cidr = nodes[node]["spec"]["podCIDR"];
    EXPECT_TRUE(st["podIP"].get<std::string>().starts_with(cidr.substr(0, cidr.rfind('.') + 1)))
        << p["metadata"]["name"] << " " << st["podIP"] << " not in " << cidr;
    for (const auto& cs : st.value("containerStatuses", json::array())) {
      // The runtime's names: a registry in front, a digest of 64 hex digits.
      std::string image = cs.value("image", ""), id = cs.value("imageID", "");
      EXPECT_NE(image.find('/'), std::string::npos) << image;
      if (id.empty()) continue;  // never pulled
      auto at = id.find("@sha256:");
      ASSERT_NE(at, std::string::npos) << id;
      // `@sha256:` is 8 characters long, so what remains after it is the digest.
      EXPECT_EQ(id.size() - at - 8, 64u) << id;
      // The part before the `@` is the repository. The image is the same repository followed by
      // its tag, so it has to start with it.
      EXPECT_TRUE(image.starts_with(id.substr(0, at))) << image << " vs " << id;
    }
    ++checked;
  }
  // Pods without a node or an address were passed over, so this makes sure that at least six were
  // really compared.
  EXPECT_GT(checked, 5u);
}

}  // namespace
}  // namespace quillfen::fakecluster
