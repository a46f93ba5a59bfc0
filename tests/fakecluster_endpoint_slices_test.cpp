// The endpoint-slice controller: Services with a selector get slices that
// follow their pods' addresses, readiness, deletion, nodes and zones; ports
// resolve named target ports; slices hold at most 100 endpoints, are not
// rewritten when nothing changed, and go with their Service.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/fakecluster/endpoint_slices.hpp"
#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/fakecluster/testing/eventually.hpp"
#include "tests/fakecluster/testing/https_client.hpp"

namespace quillfen::fakecluster::slices_test {
namespace {

using json = nlohmann::json;
using testing::Client;
using testing::Credentials;
using testing::eventually;

// Returns null on failure, after recording the error, because ASSERT macros cannot be used in a
// function that returns a value. Each test therefore checks the pointer before using it. The 20 ms
// interval is what the fixed sleeps below are measured against.
std::unique_ptr<FakeCluster> start() {
  Options o;
  o.controller_interval = std::chrono::milliseconds(20);
  auto started = FakeCluster::start(o);
  EXPECT_TRUE(started) << started.error();
  return started ? std::move(*started) : nullptr;
}

// A null selector leaves the key out altogether, which makes a Service whose slices are managed by
// hand. The team label is there to show that a Service's labels are carried over to its slice.
json service(const std::string& name, json selector, json ports) {
  json s = {{"apiVersion", "v1"},
            {"kind", "Service"},
            {"metadata", {{"name", name}, {"namespace", "default"}, {"labels", {{"team", "a"}}}}},
            {"spec", {{"ports", std::move(ports)}}}};
  if (!selector.is_null()) s["spec"]["selector"] = std::move(selector);
  return s;
}

// A pod as the kubelet reports it running, Ready or not.
json running_pod(const std::string& name, const std::string& app, const std::string& ip,
                 bool ready) {
  // Each pod names the node "zoned", though just one test creates that node. Putting a pod again
  // under the same name replaces it, which is how the tests change readiness, labels or address.
  // The port name "http" is what a named target port resolves against.
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", "default"}, {"labels", {{"app", app}}}}},
          {"spec",
           {{"nodeName", "zoned"},
            {"containers",
             {{{"name", "main"},
               {"image", "web:1"},
               {"ports", {{{"name", "http"}, {"containerPort", 8080}, {"protocol", "TCP"}}}}}}}}},
          {"status",
           {{"phase", "Running"},
            {"podIP", ip},
            {"podIPs", {{{"ip", ip}}}},
            {"conditions", {{{"type", "Ready"}, {"status", ready ? "True" : "False"}}}}}}};
}

// Matches on the service-name label rather than on owner or name, so slices written by hand are
// found as well as the controller's own.
std::vector<json> slices_of(FakeCluster& c, const std::string& svc) {
  std::vector<json> out;
  for (auto& s : c.list_objects("discovery.k8s.io/v1", "EndpointSlice", "default"))
    if (s["metadata"].value("labels", json::object()).value(kServiceNameLabel, "") == svc)
      out.push_back(std::move(s));
  return out;
}

// The endpoints of the Service's slices by pod name.
std::map<std::string, json> endpoints_of(FakeCluster& c, const std::string& svc) {
  // A pod listed in two slices collapses into one entry here, so this map cannot show duplicates.
  // A slice without endpoints holds null instead of an array and is skipped.
  std::map<std::string, json> out;
  for (const auto& s : slices_of(c, svc))
    if (s["endpoints"].is_array())
      for (const auto& e : s["endpoints"]) out[e["targetRef"].value("name", "")] = e;
  return out;
}

// A ready pod is true, true, false; one that is terminating but still answers is false, true,
// true.
json conditions(bool ready, bool serving, bool terminating) {
  return {{"ready", ready}, {"serving", serving}, {"terminating", terminating}};
}

// Calls endpoint_ports directly with a Service and a pod, so no cluster or waiting is involved.
TEST(FakeClusterEndpointSlices, PortsResolveAgainstThePodsContainers) {
  // The two init containers differ in restartPolicy: "proxy" has Always, which makes it a sidecar
  // whose ports count, while "setup" runs to completion and its ports do not. The "http" port
  // gives no protocol and so stands for TCP.
  const json pod = {
      {"spec",
       {{"containers",
         {{{"name", "app"},
           {"ports",
            {{{"name", "http"}, {"containerPort", 8080}},
             {{"name", "dns"}, {"containerPort", 5353}, {"protocol", "UDP"}}}}}}},
        {"initContainers",
         {{{"name", "proxy"},
           {"restartPolicy", "Always"},
           {"ports", {{{"name", "admin"}, {"containerPort", 15000}}}}},
          {{"name", "setup"}, {"ports", {{{"name", "setup"}, {"containerPort", 1}}}}}}}}}};
  // A numeric target is taken as it is, even though no container declares 8081, and a missing one
  // falls back to the Service port. A name must match in protocol too: "dns" is declared as UDP,
  // so a Service port that defaults to TCP finds nothing.
  struct Case {
    const char* what;
    json service_port;
    json want;  // null: left out
  } cases[] = {
      {"a number",
       {{"name", "web"}, {"port", 80}, {"targetPort", 8081}},
       {{"name", "web"}, {"port", 8081}, {"protocol", "TCP"}}},
      {"no target port", {{"port", 80}}, {{"name", ""}, {"port", 80}, {"protocol", "TCP"}}},
      {"a container's port name",
       {{"name", "web"}, {"port", 80}, {"targetPort", "http"}},
       {{"name", "web"}, {"port", 8080}, {"protocol", "TCP"}}},
      {"a name of another protocol", {{"port", 53}, {"targetPort", "dns"}}, nullptr},
      {"a name and its protocol",
       {{"name", "dns"}, {"port", 53}, {"targetPort", "dns"}, {"protocol", "UDP"}},
       {{"name", "dns"}, {"port", 5353}, {"protocol", "UDP"}}},
      {"a sidecar's port name",
       {{"port", 15000}, {"targetPort", "admin"}},
       {{"name", ""}, {"port", 15000}, {"protocol", "TCP"}}},
      {"an init container's port name", {{"port", 1}, {"targetPort", "setup"}}, nullptr},
      {"an unknown name", {{"port", 80}, {"targetPort", "nope"}}, nullptr},
      {"an app protocol",
       {{"port", 80}, {"targetPort", 8080}, {"appProtocol", "http"}},
       {{"name", ""}, {"port", 8080}, {"protocol", "TCP"}, {"appProtocol", "http"}}},
  };
  for (const auto& c : cases) {
    const json svc = {{"spec", {{"ports", json::array({c.service_port})}}}};
    // A port that does not resolve is dropped from the list, so a null want becomes an empty
    // array. For a port without a name, the result still carries an empty name.
    const json want = c.want.is_null() ? json::array() : json::array({c.want});
    EXPECT_EQ(endpoint_ports(svc, pod), want) << c.what;
  }
}

TEST(FakeClusterEndpointSlices, SlicesFollowTheSelectedPods) {
  auto cluster = start();
  ASSERT_TRUE(cluster);
  auto& c = *cluster;
  // The zone in an endpoint comes from this node's label, as the pods give just a node name. The
  // node is put first so that the zone is known when the slice is built.
  ASSERT_TRUE(c.put_object(
      {{"apiVersion", "v1"},
       {"kind", "Node"},
       {"metadata",
        {{"name", "zoned"}, {"labels", {{"topology.kubernetes.io/zone", "eu-west-1a"}}}}}}));
  ASSERT_TRUE(c.put_object(running_pod("web-1", "web", "10.244.0.11", true)));
  // An unready pod is still listed, with its conditions false, while the "db" pod put next has an
  // address and is Ready but is not selected.
  ASSERT_TRUE(c.put_object(running_pod("web-2", "web", "10.244.0.12", false)));
  ASSERT_TRUE(c.put_object(running_pod("other", "db", "10.244.0.13", true)));
  auto svc = c.put_object(
      service("web", {{"app", "web"}}, {{{"name", "http"}, {"port", 80}, {"targetPort", "http"}}}));
  ASSERT_TRUE(svc);

  ASSERT_TRUE(eventually([&] { return endpoints_of(c, "web").size() == 2; }));
  auto slices = slices_of(c, "web");
  ASSERT_EQ(slices.size(), 1u);
  // Both slice and owner refer into slices, which is assigned anew further down, so they may be
  // used only before that point.
  const json& slice = slices[0];
  EXPECT_EQ(slice["addressType"], "IPv4");
  // Just the prefix is checked, because the rest of the name is generated.
  EXPECT_TRUE(slice["metadata"].value("name", "").starts_with("web-"));
  // The whole label map is compared: the Service's own label plus the two that tie the slice to
  // its Service and its manager.
  EXPECT_EQ(slice["metadata"]["labels"],
            (json{{"team", "a"},
                  {kServiceNameLabel, "web"},
                  {kManagedByLabel, "endpointslice-controller.k8s.io"}}));
  ASSERT_EQ(slice["metadata"]["ownerReferences"].size(), 1u);
  const json& owner = slice["metadata"]["ownerReferences"][0];
  EXPECT_EQ(owner["kind"], "Service");
  EXPECT_EQ(owner["name"], "web");
  EXPECT_EQ(owner["uid"], (*svc)["metadata"]["uid"]);
  EXPECT_EQ(owner["controller"], true);
  // The Service listens on 80, but the slice gives 8080, the container port that the name "http"
  // stands for.
  EXPECT_EQ(slice["ports"], json::parse(R"([{"name":"http","port":8080,"protocol":"TCP"}])"));
  auto eps = endpoints_of(c, "web");
  // running_pod sets no uid, so the stored pod is read back for the one the cluster gave it.
  const auto pod = c.get_object("v1", "Pod", "default", "web-1");
  ASSERT_TRUE(pod);
  // The endpoint is compared as a whole, so a field too many fails as surely as one missing.
  EXPECT_EQ(eps["web-1"], (json{{"addresses", {"10.244.0.11"}},
                                {"conditions", conditions(true, true, false)},
                                {"nodeName", "zoned"},
                                {"zone", "eu-west-1a"},
                                {"targetRef",
                                 {{"kind", "Pod"},
                                  {"namespace", "default"},
                                  {"name", "web-1"},
                                  {"uid", (*pod)["metadata"]["uid"]}}}}));
  // Serving follows the Ready condition as well, so a pod that is unready and not terminating has
  // all three false.
  EXPECT_EQ(eps["web-2"]["conditions"], conditions(false, false, false));

  // Readiness changes are seen; a pod that is gone, or no longer selected, leaves.
  ASSERT_TRUE(c.put_object(running_pod("web-2", "web", "10.244.0.12", true)));
  // Each try reads a fresh map. If web-2 is absent at that moment, indexing yields null
  // conditions, which compare unequal, and the wait goes on.
  EXPECT_TRUE(eventually([&] {
    return endpoints_of(c, "web")["web-2"]["conditions"] == conditions(true, true, false);
  }));
  // Name, address and readiness stay as they were; the changed app label alone takes the pod out
  // of the slice.
  ASSERT_TRUE(c.put_object(running_pod("web-2", "db", "10.244.0.12", true)));
  EXPECT_TRUE(eventually([&] { return !endpoints_of(c, "web").contains("web-2"); }));
  ASSERT_TRUE(c.delete_object("v1", "Pod", "default", "web-1"));
  EXPECT_TRUE(eventually([&] { return endpoints_of(c, "web").empty(); }));
  // The emptied slice stays, empty, as the Service's one slice.
  slices = slices_of(c, "web");
  ASSERT_EQ(slices.size(), 1u);
  // An empty slice holds null for endpoints and ports, not empty arrays, which is why the helpers
  // test for an array before looping.
  EXPECT_TRUE(slices[0]["endpoints"].is_null());
  EXPECT_TRUE(slices[0]["ports"].is_null());

  // A terminating pod stays until it is gone, ready no more, serving while
  // its Ready condition says so. Its grace period is short: the watch
  // history tells what the slice said meanwhile.
  Client admin(c, Credentials::admin(c));
  json lingering = running_pod("web-3", "web", "10.244.0.14", true);
  lingering["spec"]["terminationGracePeriodSeconds"] = 30;
  ASSERT_TRUE(c.put_object(lingering));
  // The slice must list the pod before the delete, or there would be no endpoint to turn
  // terminating.
  ASSERT_TRUE(eventually([&] { return endpoints_of(c, "web").contains("web-3"); }));
  // Taken before the delete, so a watch from this version replays what happened since. Polling
  // could miss the terminating state, which lasts only until the pod is gone.
  const auto before_delete = c.resource_version();
  ASSERT_EQ(admin.request("DELETE", "/api/v1/namespaces/default/pods/web-3").status, 200);
  ASSERT_TRUE(eventually([&] { return endpoints_of(c, "web").empty(); }));
  // With timeoutSeconds=1 the server ends the stream after a second, and the request returns with
  // the events gathered so far.
  auto watch = admin.request(
      "GET", fmt::format("/apis/discovery.k8s.io/v1/namespaces/default/endpointslices?watch=1"
                         "&timeoutSeconds=1&resourceVersion={}",
                         before_delete));
  ASSERT_EQ(watch.status, 200);
  bool terminating_seen = false;
  // The last update may carry null endpoints. The default covers just a missing key, but looping
  // over a null value runs zero times, so such events pass without harm.
  for (const auto& line : watch.lines())
    for (const auto& e : line["object"].value("endpoints", json::array()))
      terminating_seen = terminating_seen || e["conditions"] == conditions(false, true, true);
  EXPECT_TRUE(terminating_seen) << watch.body;

  // The Service's slices go with it.
  ASSERT_TRUE(c.delete_object("v1", "Service", "default", "web"));
  EXPECT_TRUE(eventually([&] { return slices_of(c, "web").empty(); }));
}

TEST(FakeClusterEndpointSlices, WhatGetsNoManagedSlice) {
  auto cluster = start();
  ASSERT_TRUE(cluster);
  auto& c = *cluster;
  // With no selector, the controller has no pods to choose from and must leave this Service's
  // slices alone.
  ASSERT_TRUE(c.put_object(service("manual", nullptr, {{{"port", 80}}})));
  ASSERT_TRUE(c.put_object(service("idle", {{"app", "none"}}, {{{"port", 80}}})));
  // This pod has an address, so its finished phase is what keeps it out. Being unready would not,
  // as unready pods are listed.
  json done = running_pod("done", "none", "10.244.0.20", false);
  done["status"]["phase"] = "Succeeded";
  ASSERT_TRUE(c.put_object(done));
  // The opposite case: the phase is Running, and the lack of an address keeps the pod out. Both
  // address fields go, so neither can supply one.
  json unaddressed = running_pod("unaddressed", "none", "", false);
  unaddressed["status"].erase("podIP");
  unaddressed["status"].erase("podIPs");
  ASSERT_TRUE(c.put_object(unaddressed));
  // It carries the service-name label, so slices_of finds it, but no managed-by label that would
  // mark it as the controller's.
  json hand_written = {{"apiVersion", "discovery.k8s.io/v1"},
                       {"kind", "EndpointSlice"},
                       {"metadata",
                        {{"name", "manual-1"},
                         {"namespace", "default"},
                         {"labels", {{kServiceNameLabel, "manual"}}}}},
                       {"addressType", "IPv4"},
                       {"endpoints", {{{"addresses", {"192.0.2.1"}}}}},
                       {"ports", {{{"port", 80}}}}};
  ASSERT_TRUE(c.put_object(hand_written));

  // A Service that selects only finished or unaddressed pods has one empty slice.
  ASSERT_TRUE(eventually([&] { return slices_of(c, "idle").size() == 1; }));
  // The wait above can end at the first slice. Another 200 ms, about ten intervals, lets a second
  // slice, a late endpoint or a change to the hand-written slice show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto idle = slices_of(c, "idle");
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_TRUE(idle[0]["endpoints"].is_null());
  // The slice of a Service without a selector is its writer's.
  const auto manual = slices_of(c, "manual");
  // Exactly one means that the controller neither added a slice of its own nor removed this one.
  ASSERT_EQ(manual.size(), 1u);
  EXPECT_EQ(manual[0]["metadata"]["name"], "manual-1");
  EXPECT_EQ(manual[0]["endpoints"], hand_written["endpoints"]);
}

TEST(FakeClusterEndpointSlices, HundredEndpointsASliceAndNoNeedlessWrites) {
  auto cluster = start();
  ASSERT_TRUE(cluster);
  auto& c = *cluster;
  ASSERT_TRUE(
      c.put_object(service("many", {{"app", "many"}}, {{{"port", 80}, {"targetPort", 8080}}})));
  // At 100 endpoints a slice, 230 pods fill two slices and put 30 in a third, which leaves room
  // for the refill below.
  constexpr int kPods = 230;
  for (int i = 0; i < kPods; ++i)
    ASSERT_TRUE(c.put_object(running_pod(fmt::format("many-{:03d}", i), "many",
                                         fmt::format("10.244.{}.{}", i / 200, i % 200 + 2), true)));
  // A multiset keeps duplicates, so a pod listed in two slices shows up as a count of two. An
  // oversized slice, or one with no endpoints yet, also gives false, and the wait tries again. It
  // checks how many names there are, not which ones.
  auto every_pod_once = [&](std::size_t want) {
    std::multiset<std::string> seen;
    for (const auto& s : slices_of(c, "many")) {
      if (!s["endpoints"].is_array() || s["endpoints"].size() > kMaxEndpointsPerSlice) return false;
      for (const auto& e : s["endpoints"]) seen.insert(e["targetRef"].value("name", ""));
    }
    if (seen.size() != want) return false;
    for (const auto& name : seen)
      if (seen.count(name) != 1) return false;
    return true;
  };
  ASSERT_TRUE(eventually([&] { return every_pod_once(kPods); }));
  EXPECT_EQ(slices_of(c, "many").size(), 3u);

  // A pod that changes nothing the slices say writes no slice.
  auto versions = [&] {
    // Each write gives an object a new resourceVersion, so equal maps mean that no slice was
    // written, added or removed in between.
    std::map<std::string, std::string> out;
    for (const auto& s : slices_of(c, "many"))
      out[s["metadata"]["name"]] = s["metadata"]["resourceVersion"];
    return out;
  };
  const auto before = versions();
  // The address is the one the loop gave pod 7: 7 / 200 is 0 and 7 % 200 + 2 is 9. Since the pod
  // is Ready as before, the extra label is the sole difference.
  json relabelled = running_pod("many-007", "many", "10.244.0.9", true);
  relabelled["metadata"]["labels"]["extra"] = "yes";
  ASSERT_TRUE(c.put_object(relabelled));
  ASSERT_TRUE(c.put_object(running_pod("unrelated", "other", "10.244.9.9", true)));
  // An unwanted write cannot be waited for, so the test gives the controller about fifteen
  // intervals to make one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(versions(), before);

  // Pods that go leave the others where they are: one slice changes.
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(c.delete_object("v1", "Pod", "default", fmt::format("many-{:03d}", i)));
  ASSERT_TRUE(eventually([&] { return every_pod_once(kPods - 10); }));
  const auto after = versions();
  // Equal sizes are asserted first because at() throws for a slice name that was not there before.
  ASSERT_EQ(after.size(), before.size());
  int changed = 0;
  // Each comparison adds 0 or 1. The ten deleted pods, many-000 to many-009, are expected to share
  // a slice, so the other two slices must keep their versions.
  for (const auto& [name, rv] : after) changed += before.at(name) != rv;
  EXPECT_EQ(changed, 1);
  // And new ones fill the room they left before a new slice is made.
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(c.put_object(running_pod(fmt::format("new-{:03d}", i), "many",
                                         fmt::format("10.244.5.{}", i + 2), true)));
  ASSERT_TRUE(eventually([&] { return every_pod_once(kPods); }));
  // The ten new pods bring 220 back to 230. A slice made for them, with room left in the others,
  // would raise the count to four.
  EXPECT_EQ(slices_of(c, "many").size(), 3u);
}

TEST(FakeClusterEndpointSlices, WatchersSeeTheSliceChange) {
  auto cluster = start();
  ASSERT_TRUE(cluster);
  auto& c = *cluster;
  ASSERT_TRUE(c.put_object(running_pod("web-1", "web", "10.244.0.11", true)));
  ASSERT_TRUE(c.put_object(service("web", {{"app", "web"}}, {{{"port", 80}}})));
  ASSERT_TRUE(eventually([&] { return endpoints_of(c, "web").size() == 1; }));
  // Read while the endpoint is still ready, so the watch starts just after that state and the
  // change to unready falls within it.
  const std::string from = slices_of(c, "web")[0]["metadata"]["resourceVersion"];
  // No wait follows: the watch replays the change if the slice is already written, and otherwise
  // receives it during its open second.
  ASSERT_TRUE(c.put_object(running_pod("web-1", "web", "10.244.0.11", false)));
  Client admin(c, Credentials::admin(c));
  auto watch = admin.request(
      "GET",
      "/apis/discovery.k8s.io/v1/namespaces/default/endpointslices?watch=1&timeoutSeconds=1"
      "&resourceVersion=" +
          from);
  ASSERT_EQ(watch.status, 200);
  bool unready = false;
  // Counting just MODIFIED events shows that the existing slice was updated in place, not deleted
  // and made again.
  for (const auto& line : watch.lines())
    if (line.value("type", "") == "MODIFIED")
      for (const auto& e : line["object"]["endpoints"])
        unready = unready || e["conditions"]["ready"] == false;
  EXPECT_TRUE(unready) << watch.body;
}

}  // namespace
}  // namespace quillfen::fakecluster::slices_test
