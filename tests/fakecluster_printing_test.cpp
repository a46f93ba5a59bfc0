// The fake's tables print what an API server prints: the status, ready
// containers and restarts of pods in every state kubectl tells apart, and
// the columns of claims, jobs, cron jobs, config, storage, ingresses and
// daemon sets; the controller runs init containers before the app ones.
#include <gtest/gtest.h>

#include <thread>

#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/fakecluster/testing/https_client.hpp"
#include "tests/pod_state_cases.hpp"

namespace quillfen::fakecluster {
namespace {

using testing::Client;
using testing::Credentials;
using json = nlohmann::json;

// Stores objects in a fake cluster, reads them back through an admin client as server-printed
// tables and compares single cells by column name. With the controller off, the status a test
// stores is the status that gets printed, so the expected strings follow from the literals in the
// test. The last test turns the controller on, posts pods without a status and polls the store
// until they have moved on. Each test starts its own cluster and declares it before the client
// that talks to it, so the client is destroyed first.
std::unique_ptr<FakeCluster> printing_cluster(bool controller) {
  Options o;
  o.controller = controller;
  o.controller_interval = std::chrono::milliseconds(50);
  auto c = FakeCluster::start(std::move(o));
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return std::move(*c);
}

using Cells = std::map<std::string, std::string>;

// Each row's cells by column name, by the row's name.
std::map<std::string, Cells> printed_rows(Client& client, const std::string& list) {
  // The Accept value asks for the table form; the code below relies on its `columnDefinitions` and
  // `rows` members.
  auto r = client.request("GET", list, "", "application/json", testing::kTableAccept);
  EXPECT_EQ(r.status, 200) << r.body;
  json t = r.json_body();
  std::map<std::string, Cells> rows;
  // An answer without rows gives an empty map, so a missing object shows up later as empty cells
  // and a failed comparison, not as an exception.
  for (const auto& row : t.value("rows", json::array())) {
    // The first cell is taken as the row's name. Two rows of the same name would share one entry,
    // the later overwriting the earlier, so a list should hold each name once.
    Cells& cells = rows[row["cells"][0].get<std::string>()];
    // Both lengths bound the index, so a row shorter or longer than the column definitions is read
    // only as far as the two match.
    for (std::size_t i = 0; i < t["columnDefinitions"].size() && i < row["cells"].size(); ++i) {
      const json& v = row["cells"][i];
      // Strings are taken raw because dump() would add quotes. Other values are dumped, so the
      // number 3 becomes "3" and every cell can be compared as text.
      cells[t["columnDefinitions"][i]["name"].get<std::string>()] =
          v.is_string() ? v.get<std::string>() : v.dump();
    }
  }
  return rows;
}

// The named row's cells by column name.
Cells printed_row(Client& client, const std::string& list, const std::string& name) {
  // Each call sends a new request. A name that is not in the table gives an empty set of cells,
  // since operator[] inserts one; the result is copied out before the temporary map goes away.
  return printed_rows(client, list)[name];
}

// The status entry of a container that failed before and now waits for `reason`. The past
// termination is there even with zero restarts, and its finish time is what an age next to the
// restart count can be measured from.
json waiting_container(const std::string& name, const std::string& reason, long restarts = 0) {
  return {{"name", name},
          {"ready", false},
          {"restartCount", restarts},
          {"state", {{"waiting", {{"reason", reason}}}}},
          {"lastState",
           {{"terminated", {{"exitCode", 1}, {"finishedAt", "2026-01-01T00:00:00Z"}}}}}};
}

// One init container and one app container, so the expected counts below are out of one: "0/1"
// ready, or "Init:0/1". The caller supplies the whole status; nothing in it is derived from the
// spec here.
json pod_with_init(const std::string& name, json status) {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", "default"}}},
          {"spec",
           {{"nodeName", "node-1"},
            {"initContainers", {{{"name", "migrate"}, {"image", "m:1"}}}},
            {"containers", {{{"name", "app"}, {"image", "a:1"}}}}}},
          {"status", std::move(status)}};
}

// Three pods share one spec and differ only in status: an init container that crashes, one that
// still runs and one that has finished.
TEST(FakeClusterPrinting, PodsWithInitContainersShowTheInitStatusAndItsRestarts) {
  auto c = printing_cluster(false);
  json not_initialized = {{"type", "Initialized"}, {"status", "False"}};
  // The init container has 3 restarts and the app container 0, so the cells show which of the two
  // was read: the status takes the init container's reason behind "Init:", and the restarts are 3.
  ASSERT_TRUE(c->put_object(pod_with_init(
      "looping", {{"phase", "Pending"},
                  {"conditions", {not_initialized}},
                  {"initContainerStatuses", {waiting_container("migrate", "CrashLoopBackOff", 3)}},
                  {"containerStatuses", {waiting_container("app", "PodInitializing")}}})));
  json init_running = {{"name", "migrate"},
                       {"ready", false},
                       {"restartCount", 0},
                       {"state", {{"running", json::object()}}}};
  // A running init container has no reason to print, so the status falls back to progress: none of
  // one init container is done, hence "Init:0/1".
  ASSERT_TRUE(c->put_object(pod_with_init(
      "initializing", {{"phase", "Pending"},
                       {"conditions", {not_initialized}},
                       {"initContainerStatuses", {init_running}},
                       {"containerStatuses", {waiting_container("app", "PodInitializing")}}})));
  // The 2 restarts are there on purpose: the pod built from this must print "0", which shows that
  // they are left out once the pod is initialized.
  json init_done = {{"name", "migrate"},
                    {"ready", true},
                    {"restartCount", 2},
                    {"state", {{"terminated", {{"exitCode", 0}, {"reason", "Completed"}}}}}};
  json app_running = {{"name", "app"},
                      {"ready", true},
                      {"restartCount", 0},
                      {"state", {{"running", json::object()}}}};
  ASSERT_TRUE(c->put_object(pod_with_init(
      "started", {{"phase", "Running"},
                  {"conditions", {{{"type", "Initialized"}, {"status", "True"}}}},
                  {"initContainerStatuses", {init_done}},
                  {"containerStatuses", {app_running}}})));
  Client admin(*c, Credentials::admin(*c));
  const std::string pods = "/api/v1/namespaces/default/pods";

  auto looping = printed_row(admin, pods, "looping");
  EXPECT_EQ(looping["Status"], "Init:CrashLoopBackOff");
  EXPECT_EQ(looping["Ready"], "0/1");
  // Only the beginning is compared, because the brackets hold the age of the last restart, which
  // grows with the clock.
  EXPECT_TRUE(looping["Restarts"].starts_with("3 (")) << looping["Restarts"];

  EXPECT_EQ(printed_row(admin, pods, "initializing")["Status"], "Init:0/1");

  // Once initialized, the app containers speak, and only their restarts count.
  auto started = printed_row(admin, pods, "started");
  EXPECT_EQ(started["Status"], "Running");
  EXPECT_EQ(started["Ready"], "1/1");
  EXPECT_EQ(started["Restarts"], "0");
}

// Every pod state of the table prints as kubectl's printer prints it.
TEST(FakeClusterPrinting, PodsPrintTheirStateAsKubectlDoes) {
  auto c = printing_cluster(false);
  const auto cases = pod_state_cases::cases();
  for (const auto& pc : cases) ASSERT_TRUE(c->put_object(pc.pod)) << pc.name;
  Client admin(*c, Credentials::admin(*c));
  // One request serves all cases. Rows are found by name, so each case's name must be its pod's
  // name in the default namespace.
  auto rows = printed_rows(admin, "/api/v1/namespaces/default/pods");
  for (const auto& pc : cases) {
    SCOPED_TRACE(pc.name);
    // A pod missing from the table gives empty cells here, so its case fails in the comparisons
    // while the other cases still run.
    Cells& cells = rows[pc.name];
    EXPECT_EQ(cells["Status"], pc.status);
    EXPECT_EQ(cells["Ready"], pc.ready);
    const std::string& restarts = cells["Restarts"];
    // Cuts off a possible age: in "3 (5m ago)" the first space is at index 1, which leaves "3".
    // Without a space find() gives npos and substr() keeps the whole text.
    EXPECT_EQ(restarts.substr(0, restarts.find(' ')), std::to_string(pc.restarts));
  }
}

TEST(FakeClusterPrinting, ClaimsJobsAndCronJobsHaveTheirOwnColumns) {
  auto c = printing_cluster(false);
  // Spec and status disagree on purpose: 1Gi requested against 2Gi of capacity, one access mode
  // against two. The expected "2Gi" and "RWO,ROX" can only come from the status.
  ASSERT_TRUE(c->put_object(
      {{"apiVersion", "v1"},
       {"kind", "PersistentVolumeClaim"},
       {"metadata", {{"name", "data"}, {"namespace", "default"}}},
       {"spec",
        {{"volumeName", "pv-1"},
         {"storageClassName", "standard"},
         {"volumeMode", "Filesystem"},
         {"accessModes", {"ReadWriteOnce"}},
         {"resources", {{"requests", {{"storage", "1Gi"}}}}}}},
       {"status",
        {{"phase", "Bound"}, {"capacity", {{"storage", "2Gi"}}}, {"accessModes", {"ReadWriteOnce", "ReadOnlyMany"}}}}}));
  // Shared by the Job and the CronJob; its image is what the Job's Images cell must show.
  json pod_template = {{"spec", {{"containers", {{{"name", "run"}, {"image", "r:1"}}}}}}};
  ASSERT_TRUE(c->put_object({{"apiVersion", "batch/v1"},
                             {"kind", "Job"},
                             {"metadata", {{"name", "once"}, {"namespace", "default"}}},
                             {"spec", {{"completions", 3}, {"template", pod_template}}},
                             {"status",
                              {{"succeeded", 3},
                               {"startTime", "2026-01-01T00:00:00Z"},
                               {"completionTime", "2026-01-01T00:01:30Z"},
                               {"conditions", {{{"type", "Complete"}, {"status", "True"}}}}}}}));
  ASSERT_TRUE(c->put_object(
      {{"apiVersion", "batch/v1"},
       {"kind", "CronJob"},
       {"metadata", {{"name", "nightly"}, {"namespace", "default"}}},
       {"spec",
        {{"schedule", "0 3 * * *"},
         {"suspend", true},
         {"jobTemplate", {{"spec", {{"template", pod_template}}}}}}},
       {"status", json::object()}}));
  Client admin(*c, Credentials::admin(*c));

  auto claim = printed_row(admin, "/api/v1/namespaces/default/persistentvolumeclaims", "data");
  EXPECT_EQ(claim["Status"], "Bound");
  EXPECT_EQ(claim["Volume"], "pv-1");
  EXPECT_EQ(claim["Capacity"], "2Gi");
  EXPECT_EQ(claim["Access Modes"], "RWO,ROX");
  EXPECT_EQ(claim["StorageClass"], "standard");
  EXPECT_EQ(claim["VolumeMode"], "Filesystem");

  auto job = printed_row(admin, "/apis/batch/v1/namespaces/default/jobs", "once");
  EXPECT_EQ(job["Status"], "Complete");
  EXPECT_EQ(job["Completions"], "3/3");
  // 00:00:00 to 00:01:30 is 90 seconds, which kubectl's format keeps in seconds below two minutes.
  // Both times are stored, so the cell does not depend on the clock.
  EXPECT_EQ(job["Duration"], "90s");
  EXPECT_EQ(job["Images"], "r:1");

  auto cron = printed_row(admin, "/apis/batch/v1/namespaces/default/cronjobs", "nightly");
  EXPECT_EQ(cron["Schedule"], "0 3 * * *");
  EXPECT_EQ(cron["Suspend"], "True");
  EXPECT_EQ(cron["Active"], "0");
  EXPECT_EQ(cron["Last Schedule"], "<none>");
}

TEST(FakeClusterPrinting, ConfigStorageIngressAndDaemonSetsHaveTheirOwnColumns) {
  auto c = printing_cluster(false);
  // For namespaced kinds only; the PersistentVolume below is cluster-scoped and writes its
  // metadata without a namespace.
  auto meta = [](const char* name) { return json{{"name", name}, {"namespace", "default"}}; };
  // Two keys in `data` and one in `binaryData`: the Data cell must count both maps and give 3.
  ASSERT_TRUE(c->put_object({{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", meta("conf")},
                             {"data", {{"a", "1"}, {"b", "2"}}}, {"binaryData", {{"c", "AA=="}}}}));
  ASSERT_TRUE(c->put_object({{"apiVersion", "v1"}, {"kind", "Secret"}, {"metadata", meta("creds")},
                             {"type", "kubernetes.io/tls"}, {"data", {{"tls.crt", "AA=="}, {"tls.key", "AA=="}}}}));
  ASSERT_TRUE(c->put_object({{"apiVersion", "v1"}, {"kind", "ServiceAccount"}, {"metadata", meta("robot")}}));
  // The second of the four rules has no host and must print as "*". Three hosts are shown and the
  // fourth is only counted, which gives "a.example,*,b.example + 1 more...". The `tls` entry is
  // what adds 443 to the ports.
  ASSERT_TRUE(c->put_object(
      {{"apiVersion", "networking.k8s.io/v1"}, {"kind", "Ingress"}, {"metadata", meta("web")},
       {"spec", {{"ingressClassName", "nginx"}, {"tls", {{{"hosts", {"a.example"}}}}},
                 {"rules", {{{"host", "a.example"}}, json::object(), {{"host", "b.example"}}, {{"host", "c.example"}}}}}},
       {"status", {{"loadBalancer", {{"ingress", {{{"ip", "203.0.113.7"}}, {{"hostname", "lb.example"}}}}}}}}}));
  ASSERT_TRUE(c->put_object(
      {{"apiVersion", "v1"}, {"kind", "PersistentVolume"}, {"metadata", {{"name", "pv-1"}}},
       {"spec", {{"capacity", {{"storage", "5Gi"}}}, {"accessModes", {"ReadWriteOnce", "ReadWriteOncePod"}},
                 {"persistentVolumeReclaimPolicy", "Retain"}, {"storageClassName", "fast"},
                 {"claimRef", {{"namespace", "default"}, {"name", "data"}}}}},
       {"status", {{"phase", "Bound"}}}}));
  // The updated count, 1, differs from all the other counters, so the Up-to-date cell cannot pass
  // by reading a neighbouring field.
  ASSERT_TRUE(c->put_object(
      {{"apiVersion", "apps/v1"}, {"kind", "DaemonSet"}, {"metadata", meta("agent")},
       {"spec", {{"selector", {{"matchLabels", {{"app", "agent"}}}}},
                 {"template", {{"spec", {{"nodeSelector", {{"disk", "ssd"}}},
                                         {"containers", {{{"name", "agent"}, {"image", "agent:2"}}}}}}}}}},
       {"status", {{"desiredNumberScheduled", 3}, {"currentNumberScheduled", 3}, {"numberReady", 2},
                   {"updatedNumberScheduled", 1}, {"numberAvailable", 2}}}}));
  Client admin(*c, Credentials::admin(*c));

  EXPECT_EQ(printed_row(admin, "/api/v1/namespaces/default/configmaps", "conf")["Data"], "3");
  auto secret = printed_row(admin, "/api/v1/namespaces/default/secrets", "creds");
  EXPECT_EQ(secret["Type"], "kubernetes.io/tls");
  EXPECT_EQ(secret["Data"], "2");
  EXPECT_EQ(printed_row(admin, "/api/v1/namespaces/default/serviceaccounts", "robot")["Secrets"], "0");

  auto ingress = printed_row(admin, "/apis/networking.k8s.io/v1/namespaces/default/ingresses", "web");
  EXPECT_EQ(ingress["Class"], "nginx");
  EXPECT_EQ(ingress["Hosts"], "a.example,*,b.example + 1 more...");
  EXPECT_EQ(ingress["Address"], "203.0.113.7,lb.example");
  EXPECT_EQ(ingress["Ports"], "80, 443");

  auto pv = printed_row(admin, "/api/v1/persistentvolumes", "pv-1");
  EXPECT_EQ(pv["Capacity"], "5Gi");
  EXPECT_EQ(pv["Access Modes"], "RWO,RWOP");
  EXPECT_EQ(pv["Reclaim Policy"], "Retain");
  EXPECT_EQ(pv["Status"], "Bound");
  EXPECT_EQ(pv["Claim"], "default/data");
  EXPECT_EQ(pv["StorageClass"], "fast");
  EXPECT_EQ(pv["VolumeAttributesClass"], "<unset>");

  auto ds = printed_row(admin, "/apis/apps/v1/namespaces/default/daemonsets", "agent");
  EXPECT_EQ(ds["Desired"], "3");
  EXPECT_EQ(ds["Ready"], "2");
  EXPECT_EQ(ds["Up-to-date"], "1");
  EXPECT_EQ(ds["Available"], "2");
  EXPECT_EQ(ds["Node Selector"], "disk=ssd");
  EXPECT_EQ(ds["Images"], "agent:2");
  EXPECT_EQ(ds["Selector"], "app=agent");
}

// Polls the pod until `check` holds on it; false after 30 s.
template <typename F>
bool printed_pod_becomes(FakeCluster& c, const std::string& name, F check) {
  // The steady clock keeps the deadline independent of changes to the wall clock.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    auto p = c.get_object("v1", "Pod", "default", name);
    // A pod that is not stored yet counts as not ready and is tried again; `check` only sees an
    // existing object.
    if (p && check(*p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Without status and node name the pod is as a user would submit it, so whatever the tests later
// find there was filled in by the cluster. An empty `behaviour` adds no annotation and leaves the
// pod to run normally.
json unscheduled_init_pod(const std::string& name, const std::string& behaviour) {
  json p = pod_with_init(name, json::object());
  p.erase("status");
  p["spec"].erase("nodeName");
  if (!behaviour.empty())
    p["metadata"]["annotations"] = {{"fakecluster.quillfen/behaviour", behaviour}};
  return p;
}

TEST(FakeClusterPrinting, InitContainersRunFirstAndACrashingOneHoldsTheAppContainers) {
  auto c = printing_cluster(true);
  Client admin(*c, Credentials::admin(*c));
  const std::string pods = "/api/v1/namespaces/default/pods";
  ASSERT_EQ(admin.post(pods, unscheduled_init_pod("plain", "")).status, 201);
  ASSERT_EQ(admin.post(pods, unscheduled_init_pod("stuck", "InitCrashLoopBackOff")).status, 201);

  // The status may still be absent in early polls, so each step reads with a default instead of
  // indexing a const object at a missing key.
  ASSERT_TRUE(printed_pod_becomes(*c, "plain", [](const json& p) {
    return p.value("status", json::object()).value("phase", "") == "Running";
  }));
  auto plain = *c->get_object("v1", "Pod", "default", "plain");
  EXPECT_EQ(plain["status"]["initContainerStatuses"][0]["state"]["terminated"]["reason"],
            "Completed");
  EXPECT_EQ(printed_row(admin, pods, "plain")["Status"], "Running");

  // Waiting for the first restart, not just for the waiting state, makes sure there is a restart
  // count to print.
  ASSERT_TRUE(printed_pod_becomes(*c, "stuck", [](const json& p) {
    const json inits = p.value("status", json::object()).value("initContainerStatuses", json::array());
    // The emptiness test must come first: indexing a const array past its end is undefined.
    return !inits.empty() && inits[0].value("restartCount", 0) >= 1;
  }));
  auto stuck = *c->get_object("v1", "Pod", "default", "stuck");
  // The crashing init container keeps the whole pod Pending, and the app container below still
  // waits with "PodInitializing", so it was never started.
  EXPECT_EQ(stuck["status"]["phase"], "Pending");
  EXPECT_EQ(stuck["status"]["initContainerStatuses"][0]["state"]["waiting"]["reason"],
            "CrashLoopBackOff");
  EXPECT_EQ(stuck["status"]["containerStatuses"][0]["state"]["waiting"]["reason"],
            "PodInitializing");
  auto row = printed_row(admin, pods, "stuck");
  EXPECT_EQ(row["Status"], "Init:CrashLoopBackOff");
  EXPECT_TRUE(row["Restarts"].starts_with("1 (")) << row["Restarts"];
}

}  // namespace
}  // namespace quillfen::fakecluster
