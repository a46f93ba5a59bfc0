// The cause material from hand-made and recorded objects: rollouts with
// their ReplicaSets, services with endpoints and routes, claims with their
// StorageClass, configuration changes, jobs, and the per-pod extract.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/diag/causes.hpp"
#include "tests/k8s_fixture.hpp"

using namespace quillfen;
using namespace quillfen::diag_causes;
using nlohmann::json;

namespace {

json meta(const char* ns, const char* name) { return {{"namespace", ns}, {"name", name}}; }

// The revision is a json value so that null can mean no annotation at all, which is a different
// case from an annotation with empty text.
json replica_set(const char* ns, const char* name, const char* owner, json revision) {
  json rs = {{"metadata", meta(ns, name)}};
  // The extra pair of braces matters: nlohmann reads a list of key and value pairs as an object,
  // and the level around it makes an array with that one owner.
  rs["metadata"]["ownerReferences"] = {{{"kind", "Deployment"}, {"name", owner}}};
  if (!revision.is_null())
    rs["metadata"]["annotations"] = {{"deployment.kubernetes.io/revision", revision}};
  return rs;
}

}  // namespace

TEST(DiagCauses, OwnerRevision) {
  // The whole text must be a signed 64-bit number, with an optional plus sign. Anything else gives
  // 0: a word, a lone sign, a trailing space, or no annotation. One above the largest value also
  // gives 0 and isn't clamped, while the smallest value is still accepted. So 0 can't tell a
  // missing revision from an unreadable one.
  const std::vector<std::pair<json, std::int64_t>> cases = {
      {"3", 3},   {"+10", 10}, {"-4", -4},
      {"web", 0}, {"", 0},     {"+", 0},
      {"1 ", 0},  {"9223372036854775807", 9223372036854775807LL},
      {"9223372036854775808", 0}, {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {nullptr, 0}};
  for (const auto& [text, want] : cases)
    EXPECT_EQ(owner_revision(replica_set("ns", "rs", "d", text)), want) << text.dump();
}

TEST(DiagCauses, RolloutFindings) {
  // The Available condition stands first and is False too, so the deadline must be found by
  // condition type and not by position.
  json d = {{"metadata", meta("shop", "web")},
            {"spec", {{"replicas", 3}, {"paused", true}}},
            {"status",
             {{"conditions",
               {{{"type", "Available"}, {"status", "False"}},
                {{"type", "Progressing"}, {"status", "False"}, {"reason", "ProgressDeadlineExceeded"}}}}}}};
  json bare = {{"metadata", meta("shop", "bare")}};
  // Progressing is False here as well, but for another reason, so the status alone must not count
  // as an exceeded deadline.
  json other_reason = {{"metadata", meta("shop", "other")},
                       {"status",
                        {{"conditions",
                          {{{"type", "Progressing"}, {"status", "False"}, {"reason", "Whatever"}}}}}}};
  auto r3 = replica_set("shop", "web-3", "web", "3");
  // The second container has no image, which must give an entry with nothing after the equals sign
  // and not drop the container.
  r3["spec"]["template"] = {
      {"metadata", {{"labels", {{"app", "web"}, {"pod-template-hash", "abc"}}}}},
      {"spec", {{"containers", {{{"name", "c"}, {"image", "web:3"}}, {{"name", "side"}}}}}}};
  r3["status"] = {{"replicas", 2}, {"readyReplicas", 1}};
  r3["metadata"]["creationTimestamp"] = "2025-01-01T00:00:00Z";
  // Revisions 3, +10 and an unreadable word, in that order, test the sorting. The set at revision
  // 99 has an owner of the same name in another namespace; matched by owner name alone, it would
  // come first in the list.
  std::vector<json> sets = {r3, replica_set("shop", "web-10", "web", "+10"),
                            replica_set("shop", "web-x", "web", "word"),
                            replica_set("other", "web-elsewhere", "web", "99"),
                            replica_set("other", "bare-1", "bare", "1")};
  // Each Deployment gets a summary, in input order, even one that has no ReplicaSets or no status.
  auto out = rollout_findings("ctx", {d, bare, other_reason}, sets);
  ASSERT_EQ(out.size(), 3u);
  const RolloutSummary& web = out[0];
  EXPECT_EQ(web.context, "ctx");
  EXPECT_EQ(web.desired, 3);
  EXPECT_TRUE(web.paused);
  EXPECT_TRUE(web.deadline_exceeded);
  std::vector<std::string> names;
  for (const auto& s : web.replica_sets) names.push_back(s.name);
  // Newest first by number: 10, 3, then 0 for the word. Compared as text, 3 would come before 10.
  EXPECT_EQ(names, (std::vector<std::string>{"web-10", "web-3", "web-x"}));
  const ReplicaSetSummary& s3 = web.replica_sets[1];
  EXPECT_EQ(s3.images, (std::vector<std::string>{"c=web:3", "side="}));
  // The pod-template-hash label is dropped. Kubernetes gives each ReplicaSet its own hash, so
  // keeping it would make any two templates look different.
  EXPECT_EQ(s3.template_labels, (std::map<std::string, std::string>{{"app", "web"}}));
  EXPECT_EQ(s3.replicas, 2);
  EXPECT_EQ(s3.ready, 1);
  EXPECT_EQ(s3.created, "2025-01-01T00:00:00Z");
  EXPECT_TRUE(web.replica_sets[0].images.empty());

  // No spec: one desired replica, not paused; the same name in another
  // namespace owns nothing here.
  EXPECT_EQ(out[1].desired, 1);
  EXPECT_FALSE(out[1].paused);
  EXPECT_TRUE(out[1].replica_sets.empty());
  EXPECT_FALSE(out[2].deadline_exceeded);

  // The recorded Deployment and its recorded ReplicaSet.
  auto recorded = rollout_findings("c", {k8s_fixture("dp.json")}, {k8s_fixture("rs.json")});
  ASSERT_EQ(recorded.size(), 1u);
  ASSERT_EQ(recorded[0].replica_sets.size(), 1u);
  // Since 0 stands for a missing or unreadable revision, a value above it shows that the recorded
  // annotation was really parsed.
  EXPECT_GT(recorded[0].replica_sets[0].revision, 0);
}

TEST(DiagCauses, ServiceEndpointFindings) {
  auto service = [](const char* name, json spec) {
    return json{{"metadata", meta("ns", name)}, {"spec", std::move(spec)}};
  };
  // Just the first two should come back. An ExternalName service is skipped even with a selector,
  // and so are an empty selector and a missing spec, since none of these picks pods whose
  // endpoints could be counted.
  std::vector<json> services = {
      service("web", {{"selector", {{"app", "web"}}}}),
      service("lonely", {{"selector", {{"app", "lonely"}}}}),
      service("ext", {{"type", "ExternalName"}, {"selector", {{"app", "x"}}}}),
      service("noselector", {{"selector", json::object()}}),
      {{"metadata", meta("ns", "nospec")}}};
  // The slice belongs to the service through its service-name label; its own name, web-a, isn't
  // the service's. Of its three endpoints one is ready, one doesn't say and one is not ready.
  json slice = {{"metadata",
                 {{"namespace", "ns"}, {"name", "web-a"}, {"labels", {{"kubernetes.io/service-name", "web"}}}}},
                {"endpoints",
                 {{{"conditions", {{"ready", true}}}},
                  {{"conditions", json::object()}},
                  {{"conditions", {{"ready", false}}}}}}};
  // The same label in another namespace must not count: with this slice included, web would have 4
  // ready endpoints and not 2.
  json other_ns = slice;
  other_ns["metadata"]["namespace"] = "elsewhere";
  // Four backends point at web: the default one, two rules with the same host, and a rule without
  // a host.
  json ingress = {{"metadata", meta("ns", "ing")},
                  {"spec",
                   {{"defaultBackend", {{"service", {{"name", "web"}}}}},
                    {"rules",
                     {{{"host", "shop.example"},
                       {"http", {{"paths", {{{"backend", {{"service", {{"name", "web"}}}}}}}}}}},
                      {{"host", "shop.example"},
                       {"http", {{"paths", {{{"backend", {{"service", {{"name", "web"}}}}}}}}}}},
                      {{"http", {{"paths", {{{"backend", {{"service", {{"name", "web"}}}}}}}}}}}}}}}};
  auto out = service_endpoint_findings("ctx", services, {slice, other_ns}, {ingress});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "web");
  // An endpoint that doesn't state its readiness counts as ready, as the EndpointSlice API defines
  // it, so 1 stated + 1 unstated = 2.
  EXPECT_EQ(out[0].ready_endpoints, 2);
  // The four backends shrink to two routes. The default backend and the rule without a host both
  // give an empty host, the repeated host is listed once, and the empty host sorts first.
  EXPECT_EQ(out[0].routes, (std::vector<IngressRoute>{{"ing", ""}, {"ing", "shop.example"}}));
  EXPECT_EQ(out[0].selector, (std::map<std::string, std::string>{{"app", "web"}}));
  EXPECT_EQ(out[1].name, "lonely");
  // A service without any slice stays in the result with zero, so a selector that matches nothing
  // remains visible.
  EXPECT_EQ(out[1].ready_endpoints, 0);
  EXPECT_TRUE(out[1].routes.empty());

  auto recorded = service_endpoint_findings("c", {k8s_fixture("svc.json")}, {k8s_fixture("eps.json")},
                                            {k8s_fixture("ing.json")});
  EXPECT_LE(recorded.size(), 1u);
}

TEST(DiagCauses, ClaimFindings) {
  // A null class name leaves the field out, while an empty string sets it. Kubernetes tells these
  // apart: a missing name asks for the default class, an empty one for no class.
  auto claim = [](json class_name) {
    json c = {{"metadata", meta("ns", "data")}, {"spec", json::object()}, {"status", {{"phase", "Pending"}}}};
    if (!class_name.is_null()) c["spec"]["storageClassName"] = class_name;
    return c;
  };
  auto storage_class = [](const char* name, json is_default, const char* mode) {
    json c = {{"metadata", {{"name", name}}}, {"provisioner", std::string("p/") + name}};
    if (!is_default.is_null())
      c["metadata"]["annotations"] = {{"storageclass.kubernetes.io/is-default-class", is_default}};
    if (mode) c["volumeBindingMode"] = mode;
    return c;
  };
  // The first class carries the default annotation with the value yes. Only the text true counts,
  // so slow is the default even though fast comes first.
  const std::vector<json> classes = {storage_class("fast", "yes", nullptr),
                                     storage_class("slow", "true", "WaitForFirstConsumer")};
  struct Case {
    const char* name;
    json class_name;
    // No value means the classes could not be read, which is not the same as having read a list
    // without a match.
    std::optional<std::vector<json>> classes;
    std::optional<std::string> provisioner;
    // The two codes run in opposite senses. For class_state 1 is found and 0 is missing; for
    // default_state 0 is found and 1 is missing. In both, 2 means the question doesn't arise or
    // can't be answered.
    std::uint8_t class_state, default_state;
    bool waits;
  };
  // A named class is never replaced by the default: gone is missing and gets no provisioner,
  // although slow is available. With unreadable classes both codes are 2, so a failed read isn't
  // reported as a missing class.
  const std::vector<Case> cases = {
      {"named and found", "fast", classes, "p/fast", 1, 2, false},
      {"named and missing", "gone", classes, std::nullopt, 0, 2, false},
      {"empty name", "", classes, std::nullopt, 2, 2, false},
      {"no name: the annotated default", nullptr, classes, "p/slow", 2, 0, true},
      {"no name, no default", nullptr, std::vector<json>{classes[0]}, std::nullopt, 2, 1, false},
      {"classes unreadable", nullptr, std::nullopt, std::nullopt, 2, 2, false},
      {"named, classes unreadable", "fast", std::nullopt, std::nullopt, 2, 2, false},
  };
  for (const auto& c : cases) {
    auto out = claim_findings("ctx", {claim(c.class_name)}, c.classes);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].provisioner, c.provisioner) << c.name;
    EXPECT_EQ(out[0].class_state, c.class_state) << c.name;
    EXPECT_EQ(out[0].default_state, c.default_state) << c.name;
    EXPECT_EQ(out[0].waits_for_first_consumer, c.waits) << c.name;
    EXPECT_EQ(out[0].phase, "Pending");
  }
  auto recorded = claim_findings("c", {k8s_fixture("pvc.json")}, std::vector<json>{k8s_fixture("sc.json")});
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].name, "www-nginx-sts-0");
}

TEST(DiagCauses, ConfigChanges) {
  auto object = [](const char* name, std::vector<const char*> times) {
    json m = {{"namespace", "ns"}, {"name", name}, {"creationTimestamp", "2025-01-01T00:00:00Z"}};
    json fields = json::array();
    // A null time produces an entry that has a manager but no time, which the search for the
    // newest time has to pass over.
    for (const char* t : times) fields.push_back(t ? json{{"time", t}} : json{{"manager", "x"}});
    m["managedFields"] = fields;
    return json{{"metadata", m}};
  };
  // An object is listed by the gap between its creation and its newest managed field: 1.9 seconds
  // is left out, 2 seconds is in. The newest time counts wherever it stands, here first, before an
  // entry without a time and an older one. Without any time, or without a creation time, there is
  // no gap to measure and the object is left out.
  std::vector<json> items = {
      object("same", {"2025-01-01T00:00:00Z"}),
      object("one-second", {"2025-01-01T00:00:01.900Z"}),
      object("two-seconds", {"2025-01-01T00:00:02Z"}),
      object("newest-wins", {"2025-01-01T01:00:00Z", nullptr, "2025-01-01T00:30:00Z"}),
      object("offset", {"2025-01-01T03:00:00+02:00"}),
      object("no-times", {nullptr}),
      {{"metadata", {{"name", "uncreated"}, {"managedFields", {{{"time", "2025-01-02T00:00:00Z"}}}}}}}};
  auto out = config_changes("ctx", "ConfigMap", items);
  std::vector<std::string> names, times;
  for (const auto& c : out) {
    names.push_back(c.name);
    times.push_back(c.changed_at);
    EXPECT_EQ(c.kind, "ConfigMap");
    EXPECT_EQ(c.context, "ctx");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"two-seconds", "newest-wins", "offset"}));
  // Times come back in UTC: 03:00 at offset +02:00 is 01:00Z, so the last two entries are equal.
  EXPECT_EQ(times, (std::vector<std::string>{"2025-01-01T00:00:02Z", "2025-01-01T01:00:00Z",
                                             "2025-01-01T01:00:00Z"}));
  // A metadata list's items are the metadata themselves.
  json bare = items[2]["metadata"];
  EXPECT_EQ(config_changes("c", "Secret", {bare}).size(), 1u);
}

TEST(DiagCauses, JobSummary) {
  // Each list holds near matches around the right entry: an owner of another kind before two
  // CronJobs, and a lower-case failed before two Failed conditions.
  json job = {{"metadata",
               {{"namespace", "batch"},
                {"name", "report"},
                {"ownerReferences",
                 {{{"kind", "ReplicaSet"}, {"name", "rs"}},
                  {{"kind", "CronJob"}, {"name", "nightly"}},
                  {{"kind", "CronJob"}, {"name", "weekly"}}}}}},
              {"status",
               {{"failed", 4},
                {"conditions",
                 {{{"type", "failed"}, {"status", "True"}, {"reason", "lower"}},
                  {{"type", "Failed"}, {"status", "True"}, {"reason", "BackoffLimitExceeded"},
                   {"message", "Job has reached the specified backoff limit"},
                   {"lastTransitionTime", "2025-01-01T00:00:00Z"}},
                  {{"type", "Failed"}, {"status", "True"}, {"reason", "Second"}},
                  {{"type", "Complete"}, {"status", "True"}}}}}}};
  JobSummary s = job_summary("ctx", job);
  // The first owner of kind CronJob wins; the ReplicaSet before it is passed over and weekly after
  // it is ignored.
  EXPECT_EQ(s.cron_job, "nightly");
  EXPECT_TRUE(s.failed);
  // Failed and complete are read independently, so a job with both conditions sets both flags.
  EXPECT_TRUE(s.complete);
  // Condition types are compared with case, and the first match supplies the reason, message and
  // time. Neither lower nor Second may show up here.
  EXPECT_EQ(s.failed_reason, "BackoffLimitExceeded");
  EXPECT_EQ(s.failed_message, "Job has reached the specified backoff limit");
  EXPECT_EQ(s.failed_at, "2025-01-01T00:00:00Z");
  EXPECT_EQ(s.failed_pods, 4);

  // An empty object must not throw: texts become empty, counts zero, and the optional facts stay
  // unset.
  JobSummary bare = job_summary("ctx", json::object());
  EXPECT_EQ(bare.namespace_, "");
  EXPECT_EQ(bare.name, "");
  EXPECT_FALSE(bare.failed || bare.complete || bare.failed_reason || bare.cron_job);
  EXPECT_EQ(bare.failed_pods, 0);

  JobSummary recorded = job_summary("c", k8s_fixture("job.json"));
  EXPECT_EQ(recorded.name, "hello-1567179180");
  EXPECT_TRUE(recorded.created);
}

TEST(DiagCauses, ProbeSpecs) {
  struct Case {
    json probe;
    std::optional<ProbeSpec> want;
  };
  // When a probe has several handlers, exec comes before httpGet. The command's words are joined
  // with spaces, and exec without a command still counts as an exec probe. A missing HTTP path
  // becomes a slash, and ports become text whether given as a name or a number. Settings such as
  // periodSeconds alone make no probe.
  const std::vector<Case> cases = {
      {{{"exec", {{"command", {"cat", "/tmp/ready"}}}}, {"httpGet", {{"port", 80}}}},
       ProbeExec{"cat /tmp/ready"}},
      {{{"exec", json::object()}}, ProbeExec{""}},
      {{{"httpGet", {{"port", "http"}}}}, ProbeHttp{"/", "http"}},
      {{{"httpGet", {{"path", "/healthz"}, {"port", 8080}}}}, ProbeHttp{"/healthz", "8080"}},
      {{{"tcpSocket", {{"port", 5432}}}}, ProbeTcp{"5432"}},
      {{{"grpc", {{"port", 9090}}}}, ProbeGrpc{"9090"}},
      {{{"periodSeconds", 5}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_spec(&c.probe), c.want) << c.probe.dump();
  // A null pointer stands for a container without that probe and gives no value.
  EXPECT_FALSE(probe_spec(nullptr));
}

TEST(DiagCauses, PodCauseData) {
  // The same config map is used three times, by envFrom, by a single variable and by a volume, and
  // two volumes share one claim. This shows which lists drop repeats and which keep them.
  json pod = {
      {"metadata",
       {{"namespace", "shop"},
        {"name", "web-1"},
        {"creationTimestamp", "2025-01-01T00:00:00Z"},
        {"labels", {{"app", "web"}}},
        {"ownerReferences", {{{"kind", "Job"}, {"name", "j"}}, {{"kind", "ReplicaSet"}, {"name", "rs"}}}}}},
      {"spec",
       {{"nodeSelector", {{"zone", "a"}, {"disk", "ssd"}}},
        {"affinity", {{"nodeAffinity", json::object()}}},
        {"containers",
         {{{"name", "app"},
           {"image", "web:1"},
           {"resources", {{"limits", {{"memory", "512Mi"}}}}},
           {"envFrom", {{{"configMapRef", {{"name", "cfg"}}}}}},
           {"env", {{{"name", "X"}, {"valueFrom", {{"configMapKeyRef", {{"name", "cfg"}, {"key", "k"}}}}}}}}},
          {{"name", "unlisted"}, {"image", "side:1"}}}},
        {"initContainers",
         {{{"name", "init"}, {"env", {{{"name", "P"}, {"valueFrom", {{"secretKeyRef", {{"name", "pw"}}}}}}}}}}},
        {"volumes",
         {{{"name", "v1"}, {"configMap", {{"name", "cfg"}}}},
          {{"name", "v2"}, {"persistentVolumeClaim", {{"claimName", "data"}}}},
          {{"name", "v3"}, {"persistentVolumeClaim", {{"claimName", "data"}}}},
          {{"name", "v4"}, {"secret", {{"secretName", "a-secret"}}}},
          {{"name", "v5"}, {"projected", {{"sources", {{{"secret", {{"name", "hidden"}}}}}}}}}}}}},
      {"status",
       {{"phase", "Running"},
        {"containerStatuses",
         {{{"name", "app"},
           {"restartCount", 4},
           {"ready", false},
           {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}, {"message", "back-off"}}}}},
           {"lastState",
            {{"terminated",
              {{"exitCode", 137}, {"reason", ""}, {"finishedAt", "2025-01-01T00:10:00Z"}}}}}}}}}}};
  PodCauseData d = pod_cause_data("ctx", pod);
  EXPECT_EQ(d.phase, "Running");
  // Owners are picked by kind, not by position: the Job stands first, yet the ReplicaSet gives
  // owner_name and the Job gives job_name.
  EXPECT_EQ(d.owner_name, "rs");
  EXPECT_EQ(d.job_name, "j");
  // Written zone first, but nlohmann's default object keeps its keys sorted, so disk leads.
  EXPECT_EQ(d.node_selector, (std::vector<std::string>{"disk=ssd", "zone=a"}));
  // The nodeAffinity object is empty; its presence alone sets the flag.
  EXPECT_TRUE(d.has_node_affinity);
  // Claims keep one entry per volume, so the shared claim appears twice.
  EXPECT_EQ(d.claims, (std::vector<std::string>{"data", "data"}));
  // References are listed once each and sorted by kind, then name. The three uses of cfg become
  // one entry, and pw comes from an init container's variable. The secret inside the projected
  // volume is not listed.
  EXPECT_EQ(d.config_refs, (std::vector<ConfigRef>{{"ConfigMap", "cfg"}, {"Secret", "a-secret"}, {"Secret", "pw"}}));
  EXPECT_EQ(d.created, "2025-01-01T00:00:00Z");
  ASSERT_EQ(d.containers.size(), 3u);  // the init container last
  EXPECT_EQ(d.containers[2].name, "init");
  const ContainerCauseData& app = d.containers[0];
  EXPECT_EQ(app.waiting_reason, "CrashLoopBackOff");
  EXPECT_EQ(app.waiting_message, "back-off");
  EXPECT_EQ(app.memory_limit, "512Mi");
  EXPECT_EQ(app.restart_count, 4);
  ASSERT_TRUE(app.last_termination);
  EXPECT_FALSE(app.last_termination->reason);  // empty reads as absent
  EXPECT_EQ(app.last_termination->exit_code, 137);
  EXPECT_EQ(app.last_termination->finished_at, "2025-01-01T00:10:00Z");
  // The state holds a waiting entry and no running one, so the container isn't running even though
  // the pod's phase is.
  EXPECT_FALSE(app.running);
  // A container without a status gets no status facts.
  const ContainerCauseData& side = d.containers[1];
  EXPECT_EQ(side.restart_count, 0);
  EXPECT_FALSE(side.ready || side.running || side.waiting_reason || side.termination);

  // With neither spec nor status the extract still succeeds: the phase is an empty text and the
  // lists are empty.
  json no_spec = {{"metadata", {{"name", "x"}}}};
  PodCauseData bare = pod_cause_data("ctx", no_spec);
  EXPECT_EQ(bare.name, "x");
  EXPECT_EQ(bare.phase, "");
  EXPECT_TRUE(bare.containers.empty() && bare.config_refs.empty() && bare.claims.empty());
  EXPECT_FALSE(bare.has_node_affinity);

  PodCauseData recorded = pod_cause_data("c", k8s_fixture("po.json"));
  EXPECT_EQ(recorded.name, "nginx");
  EXPECT_FALSE(recorded.containers.empty());
}

TEST(DiagCauses, MergeAppendsListByList) {
  CauseData a, b;
  a.jobs.emplace_back().name = "a";
  b.jobs.emplace_back().name = "b";
  b.claims.emplace_back().name = "c";
  // The entries of b go after those already in a, list by list, so the order of merging decides
  // the final order. After the move b must not be read again.
  merge(a, std::move(b));
  ASSERT_EQ(a.jobs.size(), 2u);
  EXPECT_EQ(a.jobs[1].name, "b");
  // This list was empty in a, so a list filled on one side only must be carried over too.
  EXPECT_EQ(a.claims.size(), 1u);
}
