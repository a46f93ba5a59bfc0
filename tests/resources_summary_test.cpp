// Summary rows of recorded objects and of the edge cases of each kind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/resources/summary.hpp"
#include "tests/k8s_fixture.hpp"

using namespace quillfen;
using nlohmann::json;

namespace {

json fixture(const std::string& name) {
  return k8s_fixture(name);
}

// The kind passed here picks the rules that read the object. Group, version and plural are copied
// to the row, so most tests leave them at their defaults.
ObjectSummary row(const json& object, const char* kind, const char* group = "",
                  const char* version = "v1", const char* plural = "things") {
  return resources::object_status_summary(object, "ctx", kind, group, version, plural);
}

// update() replaces whole top-level members and does not merge them: an extra "metadata" drops the
// default name and namespace, while an extra "spec" or "status" sits beside them.
json with_meta(json extra = json::object()) {
  json o = {{"metadata", {{"name", "x"}, {"namespace", "ns"}}}};
  o.update(extra);
  return o;
}

}  // namespace

TEST(Summary, CommonFieldsAndOrder) {
  std::vector<json> items = {fixture("po.json"), fixture("dp.json"), with_meta()};
  auto rows = resources::summarize_objects(std::move(items), "prod", "Pod", "", "v1", "pods");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "nginx");
  EXPECT_EQ(rows[0].namespace_, "default");
  EXPECT_EQ(rows[0].kind, "Pod");  // the kind passed in, not the object's
  EXPECT_EQ(rows[1].kind, "Pod");
  EXPECT_EQ(rows[0].context, "prod");
  EXPECT_EQ(rows[0].resource_plural, "pods");
  EXPECT_EQ(rows[2].name, "x");
  // Without a creationTimestamp the age is an empty text.
  EXPECT_EQ(rows[2].age, "");

  json labelled = with_meta({{"metadata",
                              {{"name", "l"},
                               {"labels", {{"b", "2"}, {"a", "1"}, {"c", "3"}}},
                               {"creationTimestamp", "2024-05-01T12:00:00+02:00"}}}});
  // The labelled metadata replaced the default one, so there is no namespace. The age is the
  // creation time moved to UTC: 12:00 at +02:00 becomes 10:00Z. A kind without rules of its own
  // still gets these common fields, but no status.
  auto r = row(labelled, "Widget");
  EXPECT_FALSE(r.namespace_);
  EXPECT_EQ(r.age, "2024-05-01T10:00:00Z");
  EXPECT_EQ(r.labels.begin()->first, "a");
  EXPECT_FALSE(r.status);
}

TEST(Summary, KindMatchIsExact) {
  // A lower-case or plural kind matches no rules, so the row keeps its common fields and gets
  // neither status nor details, even though the object itself is a pod.
  auto r = row(fixture("po.json"), "pod");
  EXPECT_FALSE(r.status);
  EXPECT_FALSE(r.pod_details);
  EXPECT_EQ(r.name, "nginx");
  EXPECT_FALSE(row(fixture("dp.json"), "Deployments").deployment_details);
}

TEST(Summary, RecordedPods) {
  auto plain = row(fixture("po.json"), "Pod");
  EXPECT_EQ(plain.status, "Running");
  ASSERT_TRUE(plain.pod_details);
  const auto& p = *plain.pod_details;
  EXPECT_EQ(p.pod_ip, "172.17.0.6");
  EXPECT_EQ(p.node_name, "minikube");
  ASSERT_EQ(p.containers.size(), 1u);
  EXPECT_EQ(p.containers[0].state, "Running");
  EXPECT_FALSE(p.containers[0].state_reason);
  EXPECT_TRUE(p.containers[0].ready);
  EXPECT_EQ(p.conditions,
            (std::vector<std::string>{"Initialized", "Ready", "ContainersReady", "PodScheduled"}));
  // No init containers: the Initialized condition makes no moment.
  std::vector<PodMomentKind> kinds;
  for (const auto& m : p.timeline) kinds.push_back(m.kind);
  // ContainersReady is among the conditions above yet adds no moment of its own, which leaves
  // four.
  EXPECT_EQ(kinds,
            (std::vector<PodMomentKind>{PodMomentKind::Created, PodMomentKind::Scheduled,
                                        PodMomentKind::ContainerStarted, PodMomentKind::Ready}));
  EXPECT_DOUBLE_EQ(*p.bounds.cpu_request_millicores, 100);

  auto init = row(fixture("po_init.json"), "Pod");
  ASSERT_EQ(init.pod_details->containers.size(), 1u);  // init statuses are not listed
  int init_moments = 0;
  bool initialized = false;
  for (const auto& m : init.pod_details->timeline) {
    // A bool adds 0 or 1, so this counts the moments that belong to init containers.
    init_moments += m.init;
    initialized |= m.kind == PodMomentKind::Initialized;
  }
  EXPECT_EQ(init_moments, 1);
  EXPECT_TRUE(initialized);

  auto sidecar = row(fixture("po_sidecar.json"), "Pod");
  EXPECT_EQ(sidecar.status, "Running");
  const auto& tl = sidecar.pod_details->timeline;
  // The plain init container ran 01:54:35 to 01:54:37 with exit code 0.
  auto exited = std::find_if(tl.begin(), tl.end(), [](const PodMoment& m) {
    return m.kind == PodMomentKind::ContainerExited;
  });
  ASSERT_NE(exited, tl.end());
  EXPECT_EQ(exited->container, "init");
  EXPECT_TRUE(exited->init);
  EXPECT_EQ(exited->exit_code, 0);
  EXPECT_EQ(exited->reason, "Completed");
  // Comparing the times as text matches their order in time as long as the stamps share one
  // fixed-width UTC form.
  for (size_t i = 1; i < tl.size(); ++i) EXPECT_LE(tl[i - 1].at, tl[i].at);
  EXPECT_DOUBLE_EQ(*sidecar.pod_details->bounds.cpu_request_millicores, 333);
}

TEST(Summary, PodStatusText) {
  auto pod = fixture("po.json");
  // This refers to the array inside pod, so the edits below change what each later row() call
  // reads. The second status starts as a copy, since push_back may move the array's elements.
  auto& statuses = pod["status"]["containerStatuses"];
  json b = statuses[0];
  b["name"] = "b";
  b["state"] = {{"waiting", {{"reason", "CrashLoopBackOff"}}}};
  // 4294967296 is 2^32, which would turn into 0 if the count were cut to 32 bits.
  b["restartCount"] = 4294967296LL;
  statuses.push_back(b);
  auto r = row(pod, "Pod");
  EXPECT_EQ(r.status, "CrashLoopBackOff");
  // The container's reason replaces the pod's status text, but the phase in the details stays as
  // the API gave it.
  EXPECT_EQ(r.pod_details->phase, "Running");
  EXPECT_EQ(r.pod_details->containers[1].state, "Waiting");
  EXPECT_EQ(r.pod_details->containers[1].restart_count, 4294967296LL);

  // The first waiting or terminated container decides, as in kubectl's
  // STATUS; a container's own state keeps its word.
  const json running = statuses[0]["state"];
  statuses[0]["state"] = {{"waiting", {{"reason", "ImagePullBackOff"}}}};
  statuses[1]["state"] = {{"terminated", json::object()}};
  // A fractional count is not taken as an integer and reads as 0, and a status without a name is
  // listed as "unknown".
  statuses[1]["restartCount"] = 1.5;
  statuses[1].erase("name");
  r = row(pod, "Pod");
  EXPECT_EQ(r.status, "ImagePullBackOff");
  EXPECT_EQ(r.pod_details->containers[1].state_reason, "Terminated");
  EXPECT_EQ(r.pod_details->containers[1].name, "unknown");
  EXPECT_EQ(r.pod_details->containers[1].restart_count, 0);
  // Ended without a reason: its exit code.
  statuses[0]["state"] = running;
  // With the first container running again, the second one decides. Its terminated state is empty,
  // so the exit code counts as 0.
  EXPECT_EQ(row(pod, "Pod").status, "ExitCode:0");

  // Waiting without a reason says nothing of the pod: its phase.
  statuses[1]["state"] = {{"waiting", nullptr}};
  // A null waiting state still marks the container as waiting, so its own reason reads "Waiting"
  // while the pod falls back to its phase.
  r = row(pod, "Pod");
  EXPECT_EQ(r.status, "Running");
  EXPECT_EQ(r.pod_details->containers[1].state_reason, "Waiting");

  pod["metadata"]["deletionTimestamp"] = "2024-01-01T00:00:00Z";
  r = row(pod, "Pod");
  // A deletion time outranks the phase and the container states, and its moment closes the
  // timeline.
  EXPECT_EQ(r.status, "Terminating");
  EXPECT_EQ(r.pod_details->timeline.back().kind, PodMomentKind::Deleting);

  json bare = with_meta();
  // With no status at all there is nothing to build details from and the text is "Unknown"; the
  // deletion time sits in the metadata, so it still counts.
  EXPECT_EQ(row(bare, "Pod").status, "Unknown");
  EXPECT_FALSE(row(bare, "Pod").pod_details);
  bare["metadata"]["deletionTimestamp"] = "2024-01-01T00:00:00Z";
  EXPECT_EQ(row(bare, "Pod").status, "Terminating");

  // A status alone is enough for details. The bounds come from the spec, so without one they stay
  // unset instead of reading 0.
  json no_spec = with_meta({{"status", {{"phase", "Pending"}}}});
  auto ns = row(no_spec, "Pod");
  EXPECT_FALSE(ns.pod_details->bounds.cpu_request_millicores);
  EXPECT_FALSE(ns.pod_details->pod_ip);
}

TEST(Summary, PodTimelineOrdering) {
  // Three moments fall on 10:00:00 and two on 10:06:00, so this also checks the order of ties:
  // created, scheduled, then started, and a start before Ready. The Ready condition of status
  // Unknown adds nothing, nor does Initialized, which has an empty time and no init container to
  // go with it.
  json status = {
      {"conditions",
       {{{"type", "Ready"}, {"status", "True"}, {"lastTransitionTime", "2024-01-01T10:06:00Z"}},
        {{"type", "PodScheduled"},
         {"status", "True"},
         {"lastTransitionTime", "2024-01-01T10:00:00Z"}},
        {{"type", "Ready"}, {"status", "Unknown"}, {"lastTransitionTime", "2024-01-01T10:00:00Z"}},
        {{"type", "Initialized"}, {"status", "True"}, {"lastTransitionTime", ""}}}},
      {"containerStatuses",
       {{{"name", "app"},
         {"lastState",
          {{"terminated",
            {{"startedAt", "2024-01-01T10:00:00Z"},
             {"finishedAt", "2024-01-01T10:05:00Z"},
             {"exitCode", 137},
             {"reason", "OOMKilled"}}}}},
         {"state", {{"running", {{"startedAt", "2024-01-01T10:06:00Z"}}}}}}}}};
  auto tl = resources::pod_timeline(std::string("2024-01-01T10:00:00Z"), std::nullopt, status);
  ASSERT_EQ(tl.size(), 6u);
  EXPECT_EQ(tl[0].kind, PodMomentKind::Created);
  EXPECT_EQ(tl[1].kind, PodMomentKind::Scheduled);
  EXPECT_EQ(tl[2].kind, PodMomentKind::ContainerStarted);
  // This start comes from lastState, the container's earlier run, and previous tells it from the
  // start at 10:06:00.
  EXPECT_TRUE(tl[2].previous);
  EXPECT_EQ(tl[3].kind, PodMomentKind::ContainerExited);
  EXPECT_EQ(tl[3].exit_code, 137);
  EXPECT_EQ(tl[3].reason, "OOMKilled");
  EXPECT_EQ(tl[4].kind, PodMomentKind::ContainerStarted);
  EXPECT_FALSE(tl[4].previous);
  EXPECT_EQ(tl[5].kind, PodMomentKind::Ready);

  // Instants, not bytes: 10:30+02:00 is 08:30Z, before 09:00Z; and a
  // fraction does not reorder whole seconds.
  json offsets = {
      {"containerStatuses",
       {{{"name", "a"}, {"state", {{"running", {{"startedAt", "2024-01-01T10:30:00+02:00"}}}}}},
        {{"name", "b"}, {"state", {{"running", {{"startedAt", "2024-01-01T09:00:00Z"}}}}}},
        {{"name", "c"}, {"state", {{"running", {{"startedAt", "2024-01-01T09:00:00.5Z"}}}}}}}}};
  tl = resources::pod_timeline(std::nullopt, std::nullopt, offsets);
  ASSERT_EQ(tl.size(), 3u);
  // Sorted as text the order would be c, b, a, since "." sorts before "Z" and 09 before 10.
  EXPECT_EQ(tl[0].container, "a");
  EXPECT_EQ(tl[1].container, "b");
  EXPECT_EQ(tl[2].container, "c");

  // The first container has no name, and its running state has no start time; the second ended
  // with a negative exit code, which must be kept.
  json odd = {{"containerStatuses",
               {{{"state",
                  {{"running", json::object()},
                   {"terminated", {{"startedAt", "2024-01-01T09:00:00Z"}, {"exitCode", -1.5}}}}}},
                {{"name", "n"},
                 {"state",
                  {{"terminated",
                    {{"startedAt", "2024-01-01T09:00:00Z"},
                     {"finishedAt", "2024-01-01T09:01:00Z"},
                     {"exitCode", -2}}}}}}}}};
  tl = resources::pod_timeline(std::nullopt, std::nullopt, odd);
  ASSERT_EQ(tl.size(), 3u);  // falls back to terminated.startedAt; no finishedAt, no exit
  // The nameless container has no container name in its moment, where the details list would say
  // "unknown". It shares 09:00:00 with the second one's start and stays ahead of it, as in the
  // input.
  EXPECT_FALSE(tl[0].container);
  EXPECT_EQ(tl[2].exit_code, -2);

  EXPECT_TRUE(resources::pod_timeline(std::nullopt, std::nullopt, json::object()).empty());
}

TEST(Summary, Deployments) {
  auto r = row(fixture("dp.json"), "Deployment", "apps");
  // The status is ready over desired replicas. A count that is absent stands as 0, so a spec of 3
  // without a status gives "0/3" below.
  EXPECT_EQ(r.status, "1/1");
  EXPECT_EQ(r.deployment_details->strategy, "RollingUpdate");
  EXPECT_EQ(r.deployment_details->available_replicas, 1);

  auto no_status = row(with_meta({{"spec", {{"replicas", 3}}}}), "Deployment");
  EXPECT_EQ(no_status.status, "0/3");
  auto nothing = row(with_meta(), "Deployment");
  EXPECT_EQ(nothing.status, "0/0");
  // A count that is not an integer is not rounded or converted: 2.5 gives 0, not 2, and the text
  // "2" further down gives 0 as well.
  auto odd = row(with_meta({{"spec", {{"replicas", 3}}}, {"status", {{"readyReplicas", 2.5}}}}),
                 "Deployment");
  EXPECT_EQ(odd.deployment_details->ready_replicas, 0);
  auto text = row(with_meta({{"status", {{"readyReplicas", "2"}}}}), "Deployment");
  EXPECT_EQ(text.deployment_details->ready_replicas, 0);
  // 4294967298 is 2^32 + 2, so a 32-bit field is left with 2. Restart counts of pods are kept at
  // 64 bits instead.
  auto wide = row(with_meta({{"spec", {{"replicas", 4294967298LL}}}}), "Deployment");
  EXPECT_EQ(wide.deployment_details->desired_replicas, 2);  // low 32 bits
}

TEST(Summary, KindsWithoutStatus) {
  // These kinds carry their numbers in the details and leave the status unset, which is not the
  // same as an empty text.
  auto sts = row(fixture("sts.json"), "StatefulSet", "apps");
  EXPECT_FALSE(sts.status);
  EXPECT_EQ(sts.statefulset_details->ready_replicas, 4);
  EXPECT_EQ(sts.statefulset_details->desired_replicas, 4);

  auto cj = row(fixture("cj.json"), "CronJob", "batch");
  EXPECT_FALSE(cj.status);
  EXPECT_FALSE(cj.cronjob_details->schedule.empty());
  EXPECT_EQ(cj.cronjob_details->last_schedule, "2019-08-30T17:01:00Z");
  EXPECT_EQ(cj.cronjob_details->active, 0);
  // The number of active jobs is the length of the status.active list, here two entries. The
  // schedule is absent and reads as an empty text.
  auto active = resources::cronjob_summary(
      with_meta({{"status", {{"active", {json::object(), json::object()}}}}}));
  EXPECT_EQ(active.active, 2);
  EXPECT_EQ(active.schedule, "");

  auto cm = row(fixture("cm.json"), "ConfigMap");
  EXPECT_EQ(cm.configmap_details->data_count, 2);
  EXPECT_FALSE(cm.status);
  // Data that is not an object counts as 0, even though this array has two elements.
  EXPECT_EQ(
      row(with_meta({{"data", json::array({1, 2})}}), "ConfigMap").configmap_details->data_count,
      0);

  auto sec = row(fixture("sec.json"), "Secret");
  EXPECT_EQ(sec.secret_details->secret_type, "Opaque");
  EXPECT_EQ(sec.secret_details->data_count, 2);
  // An absent type reads as Opaque, but a type that is present and empty is kept as it is.
  EXPECT_EQ(row(with_meta(), "Secret").secret_details->secret_type, "Opaque");
  EXPECT_EQ(row(with_meta({{"type", ""}}), "Secret").secret_details->secret_type, "");
  // A Secret's values never reach the row.
  std::string text;
  sec.write_json(text);
  // The value is looked for as the object holds it, in the row's whole written text and not in the
  // details alone.
  EXPECT_EQ(text.find(fixture("sec.json")["data"]["password"].get<std::string>()),
            std::string::npos);
}

TEST(Summary, Nodes) {
  auto r = row(fixture("no.json"), "Node");
  EXPECT_EQ(r.status, "Ready");
  const auto& n = *r.node_details;
  EXPECT_EQ(n.roles, std::vector<std::string>{"master"});
  EXPECT_EQ(n.internal_ip, "192.168.64.107");
  EXPECT_FALSE(n.external_ip);
  EXPECT_NE(n.version, "Unknown");

  // Roles are the part of the label names after the slash, sorted. The label with nothing after
  // its slash gives no role, so three labels make two roles.
  json node = with_meta({{"metadata",
                          {{"name", "n"},
                           {"labels",
                            {{"node-role.kubernetes.io/master", ""},
                             {"node-role.kubernetes.io/control-plane", ""},
                             {"node-role.kubernetes.io/", ""}}}}},
                         {"status",
                          {{"addresses",
                            {{{"type", "InternalIP"}, {"address", "10.0.0.1"}},
                             {{"type", "InternalIP"}, {"address", "10.0.0.2"}}}},
                           {"conditions",
                            {{{"type", "MemoryPressure"}, {"status", "True"}},
                             {{"type", "Ready"}, {"status", "Unknown"}}}}}}});
  r = row(node, "Node");
  EXPECT_EQ(r.node_details->roles, (std::vector<std::string>{"control-plane", "master"}));
  // With two addresses of one type the later one wins.
  EXPECT_EQ(r.node_details->internal_ip, "10.0.0.2");
  // The Ready condition gives the status: anything it says other than True or False, such as
  // Unknown here, must not read as Ready. The conditions list names those that are True, so Ready
  // is left out of it.
  EXPECT_EQ(r.status, "Unknown");
  EXPECT_EQ(r.node_details->conditions, std::vector<std::string>{"MemoryPressure"});
  EXPECT_EQ(r.node_details->os_image, "Unknown");
  EXPECT_EQ(r.node_details->roles.size(), 2u);

  auto bare = row(with_meta(), "Node");
  EXPECT_EQ(bare.status, "Unknown");
  // No status means no details, while an empty status object gives details, with "worker" as the
  // role of a node that has no role label.
  EXPECT_FALSE(bare.node_details);
  EXPECT_EQ(row(with_meta({{"status", json::object()}}), "Node").node_details->roles,
            std::vector<std::string>{"worker"});
}

TEST(Summary, Services) {
  auto r = row(fixture("svc.json"), "Service");
  EXPECT_FALSE(r.status);
  EXPECT_EQ(r.service_details->service_type, "ClusterIP");
  EXPECT_EQ(r.service_details->cluster_ip, "10.47.248.116");
  EXPECT_EQ(r.service_details->ports, std::vector<std::string>{"4001:http/TCP"});
  EXPECT_EQ(r.service_details->selector.at("app"), "dictionary1");
  EXPECT_FALSE(r.service_details->external_ip);

  // Each port line reads port:target/protocol. The first port has no protocol and gets TCP; the
  // last has no targetPort and repeats its own number, giving 53:53/UDP.
  json svc = with_meta({{"spec",
                         {{"clusterIP", "None"},
                          {"externalIPs", {"A", "B"}},
                          {"selector", {{"app", "x"}, {"n", 1}}},
                          {"ports",
                           {{{"port", 80}, {"targetPort", 8080}},
                            {{"port", 8443}, {"targetPort", "web"}, {"protocol", "TCP"}},
                            {{"port", 53}, {"protocol", "UDP"}}}}}}});
  r = row(svc, "Service");
  EXPECT_EQ(r.service_details->ports,
            (std::vector<std::string>{"80:8080/TCP", "8443:web/TCP", "53:53/UDP"}));
  EXPECT_EQ(r.service_details->external_ip, "A, B");
  EXPECT_EQ(r.service_details->cluster_ip, "None");
  // The selector entry "n" is a number and not a text, so it is dropped and "app" remains.
  EXPECT_EQ(r.service_details->selector.size(), 1u);
  svc["spec"]["externalIPs"] = json::array();
  // An empty list still sets the field, to an empty text.
  EXPECT_EQ(row(svc, "Service").service_details->external_ip, "");

  // A load balancer shows the addresses it was given, then the declared ones.
  json lb = with_meta(
      {{"spec", {{"type", "LoadBalancer"}, {"externalIPs", {"1.1.1.1"}}}},
       {"status",
        {{"loadBalancer", {{"ingress", {{{"ip", "34.1.2.3"}}, {{"hostname", "lb.example"}}}}}}}}});
  // An ingress entry gives its ip, or its hostname when it has no ip; the declared externalIPs
  // follow.
  EXPECT_EQ(row(lb, "Service").service_details->external_ip, "34.1.2.3, lb.example, 1.1.1.1");
  lb["spec"].erase("externalIPs");
  EXPECT_EQ(row(lb, "Service").service_details->external_ip, "34.1.2.3, lb.example");

  auto none = row(with_meta(), "Service");
  // A service without a spec still gets its details, unlike a pod or node without a status, and
  // its type is "Unknown", not ClusterIP.
  EXPECT_EQ(none.service_details->service_type, "Unknown");
  EXPECT_TRUE(none.service_details->ports.empty());
}

TEST(Summary, Ingresses) {
  auto r = row(fixture("ing.json"), "Ingress", "networking.k8s.io");
  EXPECT_FALSE(r.status);
  EXPECT_EQ(r.ingress_details->ports, std::vector<std::string>{"80"});
  EXPECT_TRUE(r.ingress_details->hosts.empty());

  // The second rule has no host and adds none. The first address has both an ip and a hostname,
  // and the ip is taken.
  json ing = with_meta(
      {{"spec",
        {{"ingressClassName", "nginx"},
         {"rules", {{{"host", "a.example"}}, json::object()}},
         {"tls", {{{"hosts", {"a.example"}}}}}}},
       {"status",
        {{"loadBalancer",
          {{"ingress", {{{"ip", "1.2.3.4"}, {"hostname", "h"}}, {{"hostname", "lb"}}}}}}}}});
  r = row(ing, "Ingress");
  EXPECT_EQ(r.ingress_details->ingress_class, "nginx");
  EXPECT_EQ(r.ingress_details->hosts, std::vector<std::string>{"a.example"});
  EXPECT_EQ(r.ingress_details->addresses, (std::vector<std::string>{"1.2.3.4", "lb"}));
  // Port 80 is listed with or without tls; the tls section adds 443.
  EXPECT_EQ(r.ingress_details->ports, (std::vector<std::string>{"80", "443"}));
}

TEST(Summary, Volumes) {
  auto pv = row(fixture("pv.json"), "PersistentVolume");
  EXPECT_EQ(pv.status, "Bound");
  EXPECT_EQ(pv.pv_details->capacity, "1Gi");
  EXPECT_EQ(pv.pv_details->access_modes, std::vector<std::string>{"RWO"});
  // The claim is written as namespace/name. If either half is absent, as the namespace is in
  // claimless below, there is no claim at all and not half of one.
  EXPECT_EQ(pv.pv_details->claim_ref, "default/www-nginx-sts-1");
  EXPECT_FALSE(pv.namespace_);

  json claimless = with_meta(
      {{"spec", {{"claimRef", {{"name", "data-0"}}}}}, {"status", {{"phase", "Released"}}}});
  EXPECT_FALSE(row(claimless, "PersistentVolume").pv_details->claim_ref);
  // The details need the spec, but the status is the phase and survives without it.
  auto specless = row(with_meta({{"status", {{"phase", "Failed"}}}}), "PersistentVolume");
  EXPECT_FALSE(specless.pv_details);
  EXPECT_EQ(specless.status, "Failed");

  auto pvc = row(fixture("pvc.json"), "PersistentVolumeClaim");
  EXPECT_EQ(pvc.status, "Bound");
  EXPECT_EQ(pvc.pvc_details->capacity, "1Gi");  // bound capacity, not the request
  EXPECT_EQ(pvc.pvc_details->storage_class, "standard");
  // ReadWriteOnce is shortened to RWO, a mode with no short form such as "X" is kept as written,
  // and the number 3 is dropped. Without a phase the status stays unset, where a pod would say
  // "Unknown".
  auto bare = row(with_meta({{"spec", {{"accessModes", {"ReadWriteOnce", "X", 3}}}}}),
                  "PersistentVolumeClaim");
  EXPECT_FALSE(bare.status);
  EXPECT_EQ(bare.pvc_details->access_modes, (std::vector<std::string>{"RWO", "X"}));
}
