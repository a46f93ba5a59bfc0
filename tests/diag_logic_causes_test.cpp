// The problem list: pod classes and their branch priority, exit codes and
// Kubernetes messages, services and their near misses, claims, nodes, jobs,
// rollouts, change causes and the final order; hand-made rows and a
// recorded pod read by the engine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/diag_model/causes.hpp"
#include "core/diag/causes.hpp"
#include "core/diag/sections.hpp"
#include "tests/k8s_fixture.hpp"

using namespace quillfen;
using namespace quillfen::diag_logic;
using diag_causes::ConfigChange;
using diag_causes::ProbeHttp;
using i18n::Language;

namespace {

// Checks how pod, node, event, claim, service, job and rollout data turn into problem entries,
// first one step at a time and then as one sorted list. The builders put their objects in context
// c and namespace ns, so the inputs find each other by name; Scene owns them, and analyse() takes
// one pod row through classification and then the cause analysis. Expected texts are compared word
// for word in English, so a changed wording fails here even if the logic holds. The last two tests
// start from a recorded pod's JSON and let the engine derive both the row and the cause data from
// it.
constexpr auto En = Language::En;
// Milliseconds, while the ages compared below are seconds: a claim created at 11:00:00Z comes out
// 3600 seconds old. Moving this value shifts the expected ages and the rollout threshold, since
// the timestamps in the scenes are fixed text.
constexpr std::int64_t kNow = 1704110400000;  // 2024-01-01T12:00:00Z

// The row starts out as a problem: 0 of 1 containers is ready, so even a Running pod is classed as
// not ready. A test that needs a healthy row must raise ready_containers itself, as the end of
// ChangeCauses does. The age is a plain 120 seconds and is not worked out from kNow.
DiagPodRow pod_row(std::string name, std::string phase, std::string status) {
  DiagPodRow r;
  r.context = "c";
  r.namespace_ = "ns";
  r.name = std::move(name);
  r.phase = std::move(phase);
  r.status = std::move(status);
  r.containers = 1;
  r.ready_containers = 0;
  r.age_seconds = 120;
  return r;
}

// Phase Running matters for the service tests, where Failed and Succeeded pods are left out of
// selector matching. Owner, creation time, labels, claims and containers stay unset, so a test
// links the pod to other objects by filling them in.
PodCauseData pod_data(std::string name) {
  PodCauseData p;
  p.context = "c";
  p.namespace_ = "ns";
  p.name = std::move(name);
  p.phase = "Running";
  return p;
}

// The image name turns up word for word in the image texts expected by ImageAndConfigBranches. The
// container has no restarts, state or termination until a test sets them.
ContainerCauseData container(std::string name) {
  ContainerCauseData c;
  c.name = std::move(name);
  c.image = "registry/app:2";
  return c;
}

// The object is written as Kind/name, and that string ties the event to its pod or claim. Only
// last_seen is taken here; first_seen stays unset, and ChangeCauses sets it by hand where an
// event's first time must differ from its last.
DiagEventRow event(std::string object, std::string reason, std::string message,
                   std::optional<std::string> last_seen, std::int32_t count = 1,
                   std::string type = "Warning") {
  DiagEventRow e;
  e.context = "c";
  e.namespace_ = "ns";
  e.object = std::move(object);
  e.reason = std::move(reason);
  e.message = std::move(message);
  e.last_seen = std::move(last_seen);
  e.count = count;
  e.type = std::move(type);
  return e;
}

// class_state stays unset, which says nothing about the storage class. Setting it to 0 is what
// produces the text that the class does not exist.
ClaimCauseData claim_of(std::string name, std::string phase) {
  ClaimCauseData c;
  c.context = "c";
  c.namespace_ = "ns";
  c.name = std::move(name);
  c.phase = std::move(phase);
  return c;
}

// The rollout has no replica sets yet. Tests add them newest first, and pods are tied to it
// through the replica set's name in owner_name, not through the rollout's own name.
RolloutSummary rollout_of(std::string name) {
  RolloutSummary r;
  r.context = "c";
  r.namespace_ = "ns";
  r.name = std::move(name);
  return r;
}

// One run's inputs with owned storage.
struct Scene {
  std::vector<DiagPodRow> pods;
  std::vector<DiagNodeRow> nodes;
  std::vector<DiagEventRow> events;
  CauseData data;
  // Keyed by context, namespace and pod name. The lines stored here come back as the quote under a
  // crash or a failed job.
  LastLogs logs;
  // The result holds pointers to data and logs, so the Scene must outlive it. Tests that build a
  // CauseContext keep the result in a named local beside it; a temporary passed straight to
  // object_causes lives until that call ends.
  CauseInputs inputs() const { return {pods, nodes, events, &data, &logs, kNow}; }
};

// The classes come from the row alone, and the analysis then picks one branch from them. A null
// pod stands for cause data that was not read: the text must then be made from the row's own
// fields, without container names, limits or Kubernetes messages.
PodCause analyse(const Scene& run, const DiagPodRow& row, const PodCauseData* pod) {
  const auto in = run.inputs();
  const CauseContext ctx(in, En);
  const auto classes = container_problem_kind(row);
  return pod_cause_analysis(ctx, row, pod, classes);
}

}  // namespace

TEST(DiagLogicCauses, ProblemClassesOfARow) {
  using C = ProblemClass;
  struct Case {
    std::string phase, status;
    std::optional<std::string> last_reason;
    std::int64_t restarts;
    std::uint32_t ready, total;
    std::optional<std::string> sched;
    // Compared as a whole vector, so the order counts too: an OOM-killed crash loop must give
    // Crashloop before Oomkilled.
    std::vector<C> want;
  };
  // Restarts decide how an Error status is read: with 1 restart it is a crash loop, with 0 the pod
  // is just not ready. Completed with 2 restarts stays not ready as well. An empty scheduling
  // message does not make a pod unschedulable. Seven restarts with 2 of 2 ready are no problem, a
  // Succeeded pod may have 0 of 1 ready, but a running pod with 0 of 0 containers counts as not
  // ready.
  const std::vector<Case> cases = {
      {"Running", "CrashLoopBackOff", std::nullopt, 4, 0, 1, {}, {C::Crashloop}},
      {"Running", "Error", std::nullopt, 1, 0, 1, {}, {C::Crashloop}},
      {"Running", "Error", std::nullopt, 0, 0, 1, {}, {C::Notready}},
      {"Running", "ExitCode:3", std::nullopt, 2, 0, 1, {}, {C::Crashloop}},
      {"Running", "Signal:9", std::nullopt, 2, 0, 1, {}, {C::Crashloop}},
      {"Pending", "Completed", std::nullopt, 2, 0, 1, {}, {C::Notready}},
      {"Pending", "ImagePullBackOff", std::nullopt, 0, 0, 1, {}, {C::Imagepull}},
      {"Pending", "ErrImageNeverPull", std::nullopt, 0, 0, 1, {}, {C::Imagepull}},
      {"Running", "CrashLoopBackOff", "OOMKilled", 3, 0, 1, {}, {C::Crashloop, C::Oomkilled}},
      {"Pending", "CreateContainerConfigError", std::nullopt, 0, 0, 1, {}, {C::Config}},
      {"Pending", "Pending", std::nullopt, 0, 0, 1, "0/3 nodes are available", {C::Unschedulable}},
      {"Pending", "Pending", std::nullopt, 0, 0, 1, "", {C::Notready}},
      {"Running", "Running", std::nullopt, 7, 2, 2, {}, {}},
      {"Succeeded", "Completed", std::nullopt, 0, 0, 1, {}, {}},
      {"Running", "Running", std::nullopt, 0, 0, 0, {}, {C::Notready}},
  };
  for (const auto& c : cases) {
    auto row = pod_row("p", c.phase, c.status);
    row.last_terminated_reason = c.last_reason;
    row.restarts = c.restarts;
    row.ready_containers = c.ready;
    row.containers = c.total;
    row.scheduling_message = c.sched;
    EXPECT_EQ(container_problem_kind(row), c.want) << c.phase << " " << c.status;
  }
  EXPECT_EQ(problem_class_key(ProblemClass::Crashloop), "diagClassCrashloop");
  EXPECT_EQ(problem_class_key(ProblemClass::Nodes), "diagClassNodes");
}

TEST(DiagLogicCauses, ExitCodesWaitingReasonsAndMissingNames) {
  // The reason beats the code only when spelled exactly OOMKilled; "oomkilled" with 137 falls back
  // to the text for the code. Codes above 128 are 128 plus the signal number, so 137 is signal 9
  // and 143 is signal 15. A missing code gives no text at all, while 0 does, and codes without a
  // text of their own, such as 3 or -1, are printed as numbers.
  const std::vector<std::tuple<std::optional<std::int32_t>, std::optional<std::string>,
                               std::optional<std::string>>>
      exits = {{std::nullopt, std::nullopt, std::nullopt},
               {0, std::nullopt, "normal exit (0)"},
               {1, std::nullopt, "application error (1)"},
               {137, "OOMKilled", "OOMKilled — memory limit exceeded (137)"},
               {137, "oomkilled", "forced stop SIGKILL (137)"},
               {137, std::nullopt, "forced stop SIGKILL (137)"},
               {139, std::nullopt, "segmentation fault SIGSEGV (139)"},
               {143, std::nullopt, "stop requested SIGTERM (143)"},
               {3, std::nullopt, "exit code 3"},
               {-1, std::nullopt, "exit code -1"}};
  for (const auto& [code, reason, want] : exits) EXPECT_EQ(exit_code_text(En, code, reason), want);

  // A status that is no known waiting reason, such as Running, gives no text, so a caller needs a
  // fallback of its own.
  const std::vector<std::pair<std::string, std::optional<std::string>>> waits = {
      {"ErrImagePull", "image not found or registry unreachable"},
      {"InvalidImageName", "invalid image name"},
      {"CreateContainerError", "the container could not be created"},
      {"Evicted", "pod evicted by the kubelet, node out of resources"},
      {"Error", "the container exited with an error"},
      {"Running", std::nullopt}};
  for (const auto& [status, want] : waits) EXPECT_EQ(waiting_reason_text(En, status), want) << status;

  // The prefix ends with the opening quote, so the object's name starts right behind it.
  const std::string cm = "configmap \"";
  // The prefix and "not found" are matched without regard to case, but the name comes back as
  // written: App-Config keeps its capitals. Without a closing quote, or when something other than
  // "not found" follows, there is no name, so a forbidden object is not reported as missing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> names = {
      {"configmap \"App-Config\" not found", "App-Config"},
      {"ConfigMap \"app-config\" NOT FOUND here", "app-config"},
      {"configmap \"app-config\" is forbidden", std::nullopt},
      {"configmap \"app-config", std::nullopt},
      {"secret \"db\" not found", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [message, want] : names) EXPECT_EQ(missing_object_name(message, cm), want) << message;
}

TEST(DiagLogicCauses, OomAndCrashBranches) {
  Scene run;
  auto row = pod_row("web-1", "Running", "CrashLoopBackOff");
  row.restarts = 3;
  // CrashLoopBackOff alone gives the crash class; this reason adds the OOM class, so the row
  // carries both.
  row.last_terminated_reason = "OOMKilled";
  row.last_exit_code = 137;
  auto pod = pod_data("web-1");
  auto app = container("app");
  app.restart_count = 3;
  // The reason comes first and the exit code last. The reason must be spelled exactly like this
  // for the container to count as OOM-killed.
  app.last_termination = TerminationInfo{"OOMKilled", std::nullopt, 137};
  app.memory_limit = "256Mi";
  pod.containers = {app};

  // Both classes: the OOM branch decides.
  auto oom = analyse(run, row, &pod);
  // The restart count comes from the row, not from the container: further down row.restarts drops
  // to 1 while the container still says 3, and the headline follows the row.
  EXPECT_EQ(oom.headline, "3 restarts");
  EXPECT_EQ(oom.detail, "container app exceeded its memory limit of 256Mi and was killed (OOMKilled)");
  // warning splits the list in two: false is the red level, which sorts ahead of the amber
  // entries, as the order in JobsCronJobsAndRollouts shows.
  EXPECT_FALSE(oom.warning);
  row.restarts = 1;
  EXPECT_EQ(analyse(run, row, &pod).headline, "1 restart");

  // A lower-case reason still gives the class, but not the exact-reason text.
  row.last_terminated_reason = "oomkilled";
  // With neither an exit code nor pod data there is no limit, container or signal to name, so a
  // bare "forced stop" is left. Putting 137 back brings the code's own text.
  row.last_exit_code = std::nullopt;
  EXPECT_EQ(analyse(run, row, nullptr).detail, "forced stop");
  row.last_exit_code = 137;
  EXPECT_EQ(analyse(run, row, nullptr).detail, "forced stop SIGKILL (137)");

  // Crash loop: a container killed with 137 and no reason.
  auto crash = pod_row("web-2", "Running", "CrashLoopBackOff");
  crash.restarts = 5;
  auto p2 = pod_data("web-2");
  // The sidecar comes first in the list but was OOM-killed, so the crash branch passes over it.
  // The app container has the same code 137 without a reason and is the one named.
  auto oomed = container("sidecar");
  oomed.restart_count = 2;
  oomed.last_termination = TerminationInfo{"OOMKilled", std::nullopt, 137};
  auto killed = container("app");
  killed.restart_count = 5;
  killed.last_termination = TerminationInfo{std::nullopt, std::nullopt, 137};
  p2.containers = {oomed, killed};
  // The key must match the row's context, namespace and name; these two lines then appear
  // unchanged as the quote.
  run.logs[{"c", "ns", "web-2"}] = {"panic: boom", "exit"};
  auto c = analyse(run, crash, &p2);
  EXPECT_EQ(c.detail, "container app keeps exiting: forced stop SIGKILL (137)");
  ASSERT_TRUE(c.quote);
  EXPECT_EQ(c.quote->label, "last lines before the exit:");
  EXPECT_EQ(c.quote->lines, (std::vector<std::string>{"panic: boom", "exit"}));
  // Only the OOM-killed container left: the pod's exit text, then the fallback.
  p2.containers = {oomed};
  crash.last_exit_code = 1;
  EXPECT_EQ(analyse(run, crash, &p2).detail, "application error (1)");
  crash.last_exit_code = std::nullopt;
  EXPECT_EQ(analyse(run, crash, &p2).detail, "restart loop, no exit cause reported");
}

TEST(DiagLogicCauses, ImageAndConfigBranches) {
  Scene run;
  auto row = pod_row("img", "Pending", "ImagePullBackOff");
  auto pod = pod_data("img");
  struct Case {
    std::string reason, message, want;
  };
  // The first message mentions both a missing repository and a login, so it proves neither and the
  // general text is used. "manifest unknown" does mean a missing image, and 401 means refused
  // access. InvalidImageName decides before the message is looked at, but only in its exact
  // spelling: in lower case the "not found" in the message decides instead.
  const std::vector<Case> images = {
      {"ErrImagePull", "pull access denied, repository does not exist or may require login: not found",
       "image registry/app:2 cannot be pulled: not found or registry unreachable"},
      {"ImagePullBackOff", "manifest unknown", "image registry/app:2 does not exist in its registry"},
      {"ErrImagePull", "401 Unauthorized", "the registry refuses access to image registry/app:2"},
      {"InvalidImageName", "not found", "image name registry/app:2 is not valid"},
      {"invalidimagename", "not found", "image registry/app:2 does not exist in its registry"},
      {"ErrImagePull", "timeout", "image registry/app:2 cannot be pulled: not found or registry unreachable"},
  };
  for (const auto& c : images) {
    auto ctr = container("app");
    ctr.waiting_reason = c.reason;
    ctr.waiting_message = c.message;
    // Replaced in each round, not appended to, so a container from an earlier case cannot decide
    // this one.
    pod.containers = {ctr};
    auto got = analyse(run, row, &pod);
    EXPECT_EQ(got.detail, c.want) << c.reason << ": " << c.message;
    // The headline is the row's status, which stays ImagePullBackOff even where the container's
    // waiting reason is ErrImagePull.
    EXPECT_EQ(got.headline, "ImagePullBackOff");
  }
  // Without pod data no image can be named, so the text for the row's status stands alone.
  EXPECT_EQ(analyse(run, row, nullptr).detail, "image not found or registry unreachable");

  auto cfg_row = pod_row("cfg", "Pending", "CreateContainerConfigError");
  auto cfg = pod_data("cfg");
  // Two forms of message are understood: a missing object and a missing key. For a key, the
  // namespace in front of the slash is dropped, so default/db-settings becomes db-settings, and
  // extra spaces around the key and the object's name are trimmed.
  const std::vector<std::pair<std::string, std::string>> configs = {
      {"configmap \"app-config\" not found",
       "ConfigMap app-config, read by container web, does not exist"},
      {"secret \"db-pass\" not found", "Secret db-pass, read by container web, does not exist"},
      {"couldn't find key dsn in Secret default/db-settings",
       "Secret db-settings has no key dsn, read by container web"},
      {"couldn't find key  url  in ConfigMap   settings", "ConfigMap settings has no key url, read by container web"},
  };
  for (const auto& [message, want] : configs) {
    auto ctr = container("web");
    ctr.waiting_reason = "CreateContainerConfigError";
    ctr.waiting_message = message;
    cfg.containers = {ctr};
    auto got = analyse(run, cfg_row, &cfg);
    EXPECT_EQ(got.detail, want) << message;
    EXPECT_EQ(got.headline, "cannot start");
    // Once the message is understood, the detail already names the object and the container, so
    // the raw message is not quoted as well.
    EXPECT_FALSE(got.quote);
  }
  // Unknown forms: the general text with the message quoted.
  for (std::string message : {"configmap \"app-config\" is forbidden",
                              "couldn't find key dsn in Volume x", "something else"}) {
    auto ctr = container("web");
    ctr.waiting_reason = "CreateContainerConfigError";
    ctr.waiting_message = message;
    cfg.containers = {ctr};
    auto got = analyse(run, cfg_row, &cfg);
    // A forbidden ConfigMap may well exist, and a Volume is neither of the two known kinds, so no
    // object is named as missing. The original message goes into the quote, where the reader can
    // still see it.
    EXPECT_EQ(got.detail, "configuration refused: a referenced ConfigMap or Secret is missing");
    ASSERT_TRUE(got.quote) << message;
    EXPECT_EQ(got.quote->label, "Kubernetes says:");
    EXPECT_EQ(got.quote->lines, std::vector<std::string>{message});
  }
  // The quoted message comes from a container's waiting state, so without pod data there is
  // nothing to quote.
  EXPECT_FALSE(analyse(run, cfg_row, nullptr).quote);
}

TEST(DiagLogicCauses, SchedulerMessages) {
  Scene run;
  auto data_claim = claim_of("data", "Pending");
  ClaimCauseData logs_claim = data_claim;
  logs_claim.name = "logs";
  // Marks the storage class as absent from the cluster. Only then does the text blame class fast;
  // the data claim, which leaves this unset, is described as not bound yet.
  logs_claim.class_state = 0;
  logs_claim.storage_class = "fast";
  ClaimCauseData bound = data_claim;
  bound.name = "bound";
  bound.phase = "Bound";
  run.data.claims = {data_claim, logs_claim, bound};
  auto pod = pod_data("pend");
  // The pod lists a bound claim between two pending ones. Only the pending two may show up in the
  // scheduler text.
  pod.claims = {"data", "bound", "logs"};

  struct Case {
    std::optional<std::string> message;
    bool with_pod;
    std::string want;
    // True when the detail is the scheduler's own message, trimmed but otherwise unchanged,
    // because no known reason was found in it.
    bool raw;
  };
  // Known reasons come out in a fixed order, not the message's: memory comes before taints in both
  // of the 0/5 cases. The count of nodes is shown only if the message starts with one, so a bare
  // "4 Insufficient cpu" gives just "4 lack CPU". A plus sign in front of a number is accepted. An
  // unbound claim is named only when the pod's claims are known; without the pod the text stays
  // general.
  const std::vector<Case> cases = {
      {"0/3 nodes are available: 3 Insufficient cpu.", false,
       "no node out of 3 can take this pod : 3 lack CPU", false},
      {"0/5 nodes are available: 2 Insufficient memory, 3 node(s) had untolerated taint.", false,
       "no node out of 5 can take this pod : 2 lack memory, 3 carry an untolerated taint", false},
      {"0/5 nodes are available: 3 node(s) had untolerated taint, 2 Insufficient memory.", false,
       "no node out of 5 can take this pod : 2 lack memory, 3 carry an untolerated taint", false},
      {"  the cluster is Busy  ", false, "the cluster is Busy", true},
      {std::nullopt, false, "no reason given by the scheduler", false},
      {"   ", false, "no reason given by the scheduler", false},
      // The first occurrence has no number in front; the later one does.
      {"x insufficient cpu, 4 Insufficient cpu", false, "4 lack CPU", false},
      // Too large for 32 bits: not a count.
      {"4294967296 Insufficient cpu", false, "4294967296 Insufficient cpu", true},
      {"0/+2 node is available: +1 Insufficient nvidia.com/gpu", false,
       "no node out of 2 can take this pod : 1 lack GPU", false},
      {"0/2 nodes are available: pod has unbound immediate PersistentVolumeClaims.", true,
       "no node out of 2 can take this pod : claim data is not bound yet, "
       "claim logs is pending: storage class fast does not exist",
       false},
      {"pod has unbound immediate PersistentVolumeClaims", false,
       "a PersistentVolumeClaim is not bound yet", false},
  };
  for (const auto& c : cases) {
    auto row = pod_row("pend", "Pending", "Pending");
    row.scheduling_message = c.message.value_or("x");
    if (!c.message) row.scheduling_message = std::nullopt;
    row.age_seconds = 300;
    // Without a message the row is not unschedulable; drive the branch directly.
    const std::vector<ProblemClass> classes = {ProblemClass::Unschedulable};
    const auto in = run.inputs();
    const CauseContext ctx(in, En);
    auto got = pod_cause_analysis(ctx, row, c.with_pod ? &pod : nullptr, classes);
    EXPECT_EQ(got.detail, c.want) << c.message.value_or("(none)");
    EXPECT_EQ(got.raw_detail, c.raw) << c.message.value_or("(none)");
    // The headline comes from the row's age: 300 seconds are shown as 5min.
    EXPECT_EQ(got.headline, "waiting for 5min");
    EXPECT_TRUE(got.warning);
  }

  // The affinity row names the node selector when the pod has one.
  auto row = pod_row("pend", "Pending", "Pending");
  row.scheduling_message = "0/4 nodes are available: 4 node(s) didn't match Pod's node affinity/selector.";
  // Filled in after the table, whose cases pass this pod without a selector. The message itself
  // does not say whether the selector or the affinity failed, so the wording depends on what the
  // pod declares.
  pod.node_selector = {"disk=ssd", "zone=a"};
  EXPECT_EQ(analyse(run, row, &pod).detail,
            "no node out of 4 can take this pod : 4 lack the label disk=ssd, zone=a required by nodeSelector");
  // With both a selector and a node affinity, either may be what rules out the 4 nodes, so the
  // text has to name both possibilities.
  pod.has_node_affinity = true;
  EXPECT_EQ(analyse(run, row, &pod).detail,
            "no node out of 4 can take this pod : 4 lack the nodeSelector label disk=ssd, zone=a or do "
            "not match the node affinity");
  EXPECT_EQ(analyse(run, row, nullptr).detail,
            "no node out of 4 can take this pod : 4 do not match the requested affinity");
}

TEST(DiagLogicCauses, ReadinessBranch) {
  Scene run;
  auto row = pod_row("web", "Running", "Running");
  auto pod = pod_data("web");
  auto app = container("app");
  app.running = true;
  // The path and port are repeated in the detail, so a reader sees which endpoint was probed.
  app.readiness_probe = ProbeHttp{"/healthz", "8080"};
  pod.containers = {app};
  // Failures are summed over the readiness events of this pod: a count of 0 still stands for one
  // failure, so 1 + 1 + 4 makes 6. The liveness event and the other pod's event are left out. The
  // quote comes from the newest dated event, here 11:30, and the undated one cannot win. Its
  // prefix is removed even where it is repeated, and the rest is trimmed.
  run.events = {event("Pod/web", "Unhealthy", "Readiness probe failed: timeout", "2024-01-01T11:00:00Z", 0),
                event("Pod/web", "Unhealthy",
                      "Readiness probe failed:Readiness probe failed:  connection refused ",
                      "2024-01-01T11:30:00Z", 1),
                event("Pod/web", "Unhealthy", "Liveness probe failed: x", "2024-01-01T11:59:00Z", 9),
                event("Pod/other", "Unhealthy", "Readiness probe failed: y", "2024-01-01T11:59:00Z", 9),
                event("Pod/web", "Unhealthy", "Readiness probe failed: old", std::nullopt, 4)};
  auto got = analyse(run, row, &pod);
  EXPECT_EQ(got.headline, "0 / 1 containers ready");
  EXPECT_EQ(got.detail,
            "container app runs but its readiness probe (HTTP GET /healthz on port 8080) fails: 6 failures");
  ASSERT_TRUE(got.quote);
  EXPECT_EQ(got.quote->lines, std::vector<std::string>{"connection refused"});
  EXPECT_TRUE(got.warning);

  // One failure: the singular form.
  run.events.resize(1);
  EXPECT_EQ(analyse(run, row, &pod).detail,
            "container app runs but its readiness probe (HTTP GET /healthz on port 8080) fails: 1 failure");
  // Two unready probed containers: the first, as not passed yet.
  auto second = app;
  second.name = "side";
  // The event names the pod and not a container, so with two unready probed containers the failure
  // cannot be put down to either. The text drops the count and the failure and says only that the
  // first probe has not passed yet.
  second.readiness_probe = diag_causes::ProbeTcp{"9000"};
  pod.containers = {app, second};
  EXPECT_EQ(analyse(run, row, &pod).detail,
            "container app runs but its readiness probe (HTTP GET /healthz on port 8080) has not passed yet");
  // No pod data, no restarts: phase and state.
  got = analyse(run, row, nullptr);
  // With no container data the row's phase and status are all there is to report.
  EXPECT_EQ(got.detail, "phase Running, state Running");
  EXPECT_TRUE(got.warning);
  // The status is still Running, so restarts do not make this a crash loop. They do replace the
  // phase text, since a restart count with an exit code says more.
  row.restarts = 2;
  row.last_exit_code = 1;
  EXPECT_EQ(analyse(run, row, nullptr).detail, "2 restarts — application error (1)");
}

TEST(DiagLogicCauses, ServicesAndNearMisses) {
  auto labelled = [](std::string name, std::map<std::string, std::string> labels,
                     std::string phase = "Running") {
    auto p = pod_data(std::move(name));
    p.labels = std::move(labels);
    p.phase = std::move(phase);
    return p;
  };
  ServiceCauseData svc;
  svc.context = "c";
  svc.namespace_ = "ns";
  svc.name = "web";
  svc.selector = {{"app", "web"}};
  struct Case {
    std::vector<PodCauseData> pods;
    // An ingress name and its host. The text shows the host, or the ingress name where the host is
    // empty.
    std::vector<diag_causes::IngressRoute> routes;
    std::string want;
    bool warning;
  };
  // A finished pod cannot serve traffic, so Failed and Succeeded pods are neither matches nor near
  // misses. With several near misses the label shared by most pods is shown: three pods carry
  // app=webb, one carries app=wex, so the text says 3 pods and names the first two, a and c.
  // Routes that repeat a host are merged, and a service with routes turns red because outside
  // traffic is lost.
  const std::vector<Case> cases = {
      {{labelled("w1", {{"app", "web"}})}, {}, "selector app=web matches 1 pod, not ready", true},
      {{labelled("w1", {{"app", "webb"}})}, {},
       "selector app=web matches no pod; pod w1 almost matches with app=webb", true},
      {{labelled("w1", {{"apps", "web"}})}, {},
       "selector app=web matches no pod; pod w1 almost matches with apps=web", true},
      // A two-letter key is never similar: nothing but equality is close enough.
      {{labelled("w1", {{"ap", "web"}})}, {}, "selector app=web matches no pod", true},
      {{labelled("w1", {{"app", "wb"}})}, {}, "selector app=web matches no pod", true},
      {{labelled("w1", {{"app", "webb"}}, "Failed"), labelled("w2", {{"app", "web"}}, "Succeeded")},
       {}, "selector app=web matches no pod", true},
      {{labelled("a", {{"app", "webb"}}), labelled("b", {{"app", "wex"}}),
        labelled("c", {{"app", "webb"}}), labelled("d", {{"app", "webb"}})},
       {},
       "selector app=web matches no pod; 3 pods almost match with app=webb, such as a, c",
       true},
      {{labelled("w1", {{"app", "web"}})},
       {{"main", "shop.example"}, {"main", "shop.example"}, {"api", ""}},
       "traffic to shop.example, api reaches no pod: selector app=web matches 1 pod, not ready",
       false},
  };
  for (const auto& c : cases) {
    Scene run;
    run.data.pod_causes = c.pods;
    auto s = svc;
    s.routes = c.routes;
    const auto in = run.inputs();
    const CauseContext ctx(in, En);
    auto e = selector_causes(ctx, s);
    // Stops the test here if there is no entry, since the checks below read through it.
    ASSERT_TRUE(e) << c.want;
    EXPECT_EQ(e->detail, c.want);
    EXPECT_EQ(e->warning, c.warning) << c.want;
    EXPECT_EQ(e->headline, "no ready endpoint");
    EXPECT_EQ(e->target, CauseTarget(object_key("c", "ns", "Service", "web")));
  }
  // Two pairs that each nearly match on one pod: not a near miss.
  Scene run;
  // Each label is one letter away from the selector. Only one differing pair is allowed for a near
  // miss, so the pod is not suggested.
  run.data.pod_causes = {labelled("w1", {{"app", "webb"}, {"tier", "fronte"}})};
  auto two = svc;
  two.selector = {{"app", "web"}, {"tier", "front"}};
  {
    const auto in = run.inputs();
    const CauseContext ctx(in, En);
    EXPECT_EQ(selector_causes(ctx, two)->detail, "selector app=web,tier=front matches no pod");
    auto ready = svc;
    // One ready endpoint is enough for the service to work, so there is no entry even though no
    // pod matches the selector.
    ready.ready_endpoints = 1;
    EXPECT_FALSE(selector_causes(ctx, ready));
  }

  // Equal strings are not a near miss, as they would be a plain match. One added or changed letter
  // passes, and so do two swapped letters in a long word, but three missing or changed letters do
  // not. The two-letter and the empty strings match nothing, because at that length one edit would
  // make unrelated names look alike.
  const std::vector<std::tuple<std::string, std::string, bool>> similar = {
      {"web", "web", false}, {"web", "webb", true}, {"wb", "wa", false}, {"api", "apo", true},
      {"frontend", "frontned", true}, {"frontend", "front", false}, {"abcdef", "abcxyz", false},
      {"über", "uber", true}, {"", "a", false}};
  for (const auto& [a, b, want] : similar) EXPECT_EQ(nearly_equal(a, b), want) << a << " " << b;
}

TEST(DiagLogicCauses, ClaimsAndNodes) {
  Scene run;
  // The newest dated event supplies the quote, whatever its type: the Normal event at 11:00 beats
  // the Warning at 10:00. The event without a time loses to both.
  run.events = {event("PersistentVolumeClaim/data", "ProvisioningFailed", "older", "2024-01-01T10:00:00Z"),
                event("PersistentVolumeClaim/data", "ProvisioningFailed", "newest", "2024-01-01T11:00:00Z",
                      1, "Normal"),
                event("PersistentVolumeClaim/data", "ProvisioningFailed", "unset", std::nullopt)};
  auto claim = claim_of("data", "Pending");
  claim.created = "2024-01-01T11:00:00Z";
  claim.storage_class = "fast";
  // Taken after the events are filled in. The claim variants below are separate copies handed to
  // the call, so the Scene itself stays unchanged.
  const auto in = run.inputs();
  const CauseContext ctx(in, En);
  auto e = claim_causes(ctx, claim);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->detail, "claim data is pending: provisioning failed");
  ASSERT_TRUE(e->quote);
  EXPECT_EQ(e->quote->lines, std::vector<std::string>{"newest"});
  // From creation at 11:00 to kNow at 12:00.
  EXPECT_EQ(e->age_seconds, 3600);
  EXPECT_TRUE(e->warning);
  auto missing = claim;
  // The missing class is named instead of the provisioning events, although those events are still
  // in the scene: it is the cause, and they are only its effect.
  missing.class_state = 0;
  EXPECT_EQ(claim_causes(ctx, missing)->detail, "claim data is pending: storage class fast does not exist");
  auto waits = claim;
  // Such a claim stays pending by design until a pod uses it, so being pending is no problem here.
  waits.waits_for_first_consumer = true;
  EXPECT_FALSE(claim_causes(ctx, waits));
  auto bound = claim;
  bound.phase = "Bound";
  EXPECT_FALSE(claim_causes(ctx, bound));
  {
    Scene mounted;
    auto p = pod_data("user");
    // A claim that a pod uses gets no entry of its own. An unschedulable pod names its pending
    // claims in its own text, so the same trouble is not listed twice.
    p.claims = {"data"};
    mounted.data.pod_causes = {p};
    const auto min = mounted.inputs();
    EXPECT_FALSE(claim_causes(CauseContext(min, En), claim));
  }

  DiagNodeRow node;
  node.context = "c";
  node.name = "n1";
  // Not ready and cordoned at once: both reasons are joined in one detail, and the worse one sets
  // the headline and the red level.
  node.ready = false;
  node.cordoned = true;
  auto n = node_causes(En, node);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->headline, "node NotReady");
  EXPECT_EQ(n->detail,
            "the kubelet stopped answering, pods will be evicted; node cordoned: no pod can be placed on it any more");
  EXPECT_FALSE(n->warning);
  // Nodes belong to no namespace, so the field must stay unset, not empty.
  EXPECT_FALSE(n->namespace_);
  EXPECT_EQ(n->target, CauseTarget(NodeTarget{"c", "n1"}));
  node.ready = true;
  node.cordoned = false;
  // A known condition gets its own wording; an unknown one is still reported, under its own name,
  // so nothing is dropped silently.
  node.pressure = {"DiskPressure", "KernelDeadlock"};
  n = node_causes(En, node);
  EXPECT_EQ(n->headline, "node under pressure");
  EXPECT_EQ(n->detail, "node disk nearly full; condition KernelDeadlock active");
  EXPECT_TRUE(n->warning);
  node.pressure.clear();
  EXPECT_FALSE(node_causes(En, node));
}

namespace {

// Images are written as container=image, which lets a change be tied to one container: app=img:2
// against app=img:3 reads as a change of app, while an equal side image is not mentioned.
ReplicaSetSummary rs(std::string name, std::int64_t revision, std::optional<std::string> created,
                     std::vector<std::string> images, std::map<std::string, std::string> labels = {}) {
  ReplicaSetSummary r;
  r.name = std::move(name);
  r.revision = revision;
  r.created = std::move(created);
  r.images = std::move(images);
  r.template_labels = std::move(labels);
  return r;
}

}  // namespace

TEST(DiagLogicCauses, ChangeCauses) {
  // The pod's first Warning came at 11:30; its ReplicaSet is revision 3.
  auto make = [](std::optional<std::string> rs_created, std::int64_t revision = 3) {
    Scene run;
    auto row = pod_row("web-abc", "Running", "CrashLoopBackOff");
    row.restarts = 2;
    run.pods = {row};
    auto pod = pod_data("web-abc");
    // This is the link from pod to rollout: the name matches replica set web-3, and web-3 belongs
    // to rollout web.
    pod.owner_name = "web-3";
    pod.created = "2024-01-01T11:00:00Z";
    // These tie the pod to the config_changes entries of the same kind and name added further
    // down.
    pod.config_refs = {{"ConfigMap", "settings"}, {"Secret", "token"}};
    run.data.pod_causes = {pod};
    auto r = rollout_of("web");
    // Compared with web-2, the app image and the app label changed and team=a is new, and those
    // three make up the expected text. The label old=x exists only in web-2, and its removal is
    // not mentioned.
    r.replica_sets = {rs("web-3", revision, rs_created, {"app=img:3", "side=s:1"}, {{"app", "green"}, {"team", "a"}}),
                      rs("web-2", 2, "2024-01-01T09:00:00Z", {"app=img:2", "side=s:1"}, {{"app", "blue"}, {"old", "x"}})};
    run.data.rollouts = {r};
    // The start of the trouble is the earliest Warning time, first_seen included: 11:30 from the
    // second event beats its own last_seen of 11:40 and the 11:50 of the first event. The Normal
    // event at 10:00 is earlier still but does not count.
    run.events = {event("Pod/web-abc", "BackOff", "later", "2024-01-01T11:50:00Z"),
                  event("Pod/web-abc", "BackOff", "first", "2024-01-01T11:40:00Z"),
                  event("Pod/web-abc", "Pulled", "normal", "2024-01-01T10:00:00Z", 1, "Normal")};
    run.events[1].first_seen = "2024-01-01T11:30:00Z";
    return run;
  };
  auto change_of = [](const Scene& run) {
    const auto in = run.inputs();
    const CauseContext ctx(in, En);
    return change_causes(ctx, run.pods.front());
  };
  const std::string diff = ", which changed the image of app to img:3 (was img:2), label app to green (was blue), "
                           "added label team=a";
  {
    auto e = change_of(make("2024-01-01T11:20:00Z"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->change, "started 10min after the rollout of web to revision 3" + diff);
    EXPECT_EQ(e->target, pod_target("c", "ns", "web-abc"));
    EXPECT_EQ(e->age_seconds, 120);
  }
  // Exactly 30 minutes before the first Warning still counts as a possible cause; the next check,
  // at 31 minutes, does not.
  EXPECT_EQ(change_of(make("2024-01-01T11:00:00Z"))->change,
            "started 30min after the rollout of web to revision 3" + diff);
  EXPECT_FALSE(change_of(make("2024-01-01T10:59:00Z"))->change);  // 31 minutes
  EXPECT_FALSE(change_of(make("2024-01-01T11:35:00Z"))->change);  // after T
  // Revision 1 has no earlier version to differ from, so its creation is not a change.
  EXPECT_FALSE(change_of(make("2024-01-01T11:20:00Z", 1))->change);
  // Without a creation time the rollout cannot be placed before the trouble, so it is not blamed.
  EXPECT_FALSE(change_of(make(std::nullopt))->change);

  // A configuration change wins when it is more recent than the rollout.
  auto run = make("2024-01-01T11:10:00Z");
  // The trouble starts at 11:30 and the rollout dates from 11:10. Secret token was modified after
  // that, so it is blamed instead; of its two entries the one at 11:28 supplies the 2 minutes.
  run.data.config_changes = {ConfigChange{"c", "ns", "ConfigMap", "settings", "2024-01-01T11:05:00Z"},
                             ConfigChange{"c", "ns", "Secret", "token", "2024-01-01T11:28:00Z"},
                             ConfigChange{"c", "ns", "Secret", "token", "2024-01-01T11:29:00Z"}};
  EXPECT_EQ(change_of(run)->change, "started 2min after Secret token was modified");
  // Leaves only the ConfigMap change of 11:05. That is older than the rollout at 11:10, so the
  // rollout is blamed again, 20 minutes before the trouble.
  run.data.config_changes.erase(run.data.config_changes.begin() + 1, run.data.config_changes.end());
  EXPECT_EQ(change_of(run)->change, "started 20min after the rollout of web to revision 3" + diff);

  // No Warning event: the creation time is the reference; without it, no line.
  run = make("2024-01-01T10:50:00Z");
  run.events.clear();
  // The pod was created at 11:00 and the rollout at 10:50, hence 10 minutes.
  EXPECT_EQ(change_of(run)->change, "started 10min after the rollout of web to revision 3" + diff);
  run.data.pod_causes.front().created.reset();
  auto e = change_of(run);
  ASSERT_TRUE(e);
  // Only the line about the change is missing; the entry and its headline stand, since the pod
  // still has a problem.
  EXPECT_FALSE(e->change);
  EXPECT_EQ(e->headline, "2 restarts");

  // A healthy row: no entry at all.
  run.pods.front().status = "Running";
  // The two restarts are still in the row, but a running pod with its container ready is no
  // problem.
  run.pods.front().ready_containers = 1;
  EXPECT_FALSE(change_of(run));
}

TEST(DiagLogicCauses, JobsCronJobsAndRollouts) {
  // An empty cron marks a standalone job. Otherwise the runs that share a cron name are judged
  // together, by their newest finished run.
  auto job = [](std::string name, std::optional<std::string> cron, std::string created, bool failed,
                bool complete) {
    JobSummary j;
    j.context = "c";
    j.namespace_ = "ns";
    j.name = std::move(name);
    j.cron_job = std::move(cron);
    j.created = std::move(created);
    j.failed = failed;
    j.complete = complete;
    return j;
  };
  // job_name ties the pod to its run. The termination is filled in whatever the phase, so a
  // Running pod carries one too and must not be counted as a failed attempt.
  auto job_pod = [](std::string name, std::string job_name, std::string created, std::string phase,
                    std::int32_t exit) {
    auto p = pod_data(std::move(name));
    p.job_name = std::move(job_name);
    p.created = std::move(created);
    p.phase = std::move(phase);
    auto c = container("main");
    c.last_termination = TerminationInfo{"Error", std::nullopt, exit};
    p.containers = {c};
    return p;
  };
  Scene run;
  // A standalone job that hit its backoff limit, two of three pods failed.
  auto batch = job("batch", std::nullopt, "2024-01-01T11:00:00Z", true, false);
  batch.failed_reason = "BackoffLimitExceeded";
  // The entry's age counts from this time, not from creation: 10 minutes, not an hour.
  batch.failed_at = "2024-01-01T11:50:00Z";
  // nightly: newest finished run failed, a newer one still runs.
  auto n1 = job("nightly-3", "nightly", "2024-01-01T11:40:00Z", false, false);
  auto n2 = job("nightly-2", "nightly", "2024-01-01T10:00:00Z", true, false);
  // No failure time is set here, so the 2h in the text comes from the creation at 10:00.
  n2.failed_reason = "DeadlineExceeded";
  // hourly: newest finished run succeeded, an older one failed.
  auto h1 = job("hourly-2", "hourly", "2024-01-01T11:00:00Z", false, true);
  auto h2 = job("hourly-1", "hourly", "2024-01-01T10:00:00Z", true, false);
  // Deliberately not in time order, so the newest finished run has to be found by its creation
  // time and not by its place in the list.
  run.data.jobs = {h2, batch, n1, n2, h1};
  // The batch pods are out of order too. The entry lists them newest first: batch-c at 11:20,
  // batch-b at 11:10, batch-a at 11:00.
  run.data.pod_causes = {job_pod("batch-a", "batch", "2024-01-01T11:00:00Z", "Failed", 2),
                         job_pod("batch-c", "batch", "2024-01-01T11:20:00Z", "Failed", 1),
                         job_pod("batch-b", "batch", "2024-01-01T11:10:00Z", "Running", 0),
                         job_pod("hourly-1-x", "hourly-1", "2024-01-01T10:00:00Z", "Failed", 1),
                         job_pod("nightly-2-x", "nightly-2", "2024-01-01T10:00:00Z", "Failed", 137)};
  for (const auto& p : run.data.pod_causes) {
    // Each of these rows would be a pod problem by itself. While their jobs are in the list the
    // job entries stand for them, and hourly-1-x is left out as well although its CronJob, whose
    // newest finished run succeeded, has no entry.
    auto row = pod_row(p.name, "Failed", "Error");
    run.pods.push_back(row);
  }
  run.logs[{"c", "ns", "batch-c"}] = {"last words"};

  const auto reported = failed_jobs(run.data.jobs);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0]->name, "batch");
  EXPECT_EQ(reported[1]->name, "nightly-2");

  // A stuck rollout: revision 5 has 1 of 3 ready after 20 minutes, the old one
  // still serves 2; its pod web-5-a is covered.
  auto r = rollout_of("web");
  r.desired = 3;
  auto newest = rs("web-5", 5, "2024-01-01T11:40:00Z", {"app=img:5"});
  newest.replicas = 3;
  newest.ready = 1;
  auto old = rs("web-4", 4, "2024-01-01T09:00:00Z", {"app=img:4"});
  old.replicas = 2;
  old.ready = 2;
  r.replica_sets = {newest, old};
  run.data.rollouts = {r};
  auto wp = pod_data("web-5-a");
  // Puts the pod under the newest replica set, so it appears as a row of the rollout entry and not
  // as a separate problem.
  wp.owner_name = "web-5";
  run.data.pod_causes.push_back(wp);
  auto wrow = pod_row("web-5-a", "Pending", "ImagePullBackOff");
  run.pods.push_back(wrow);
  // Has no cause data and no owner, so it stays an entry of its own, built from the row alone.
  auto stray = pod_row("stray", "Running", "CrashLoopBackOff");
  stray.age_seconds = 10;
  stray.restarts = 1;
  run.pods.push_back(stray);
  DiagNodeRow node;
  node.context = "c";
  node.name = "n1";
  node.ready = true;
  // Ready but cordoned: enough for an entry, but only an amber one.
  node.cordoned = true;
  run.nodes = {node};

  const auto list = object_causes(En, run.inputs());
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.name);
  // Red first (stray 10 s, batch 10 min, nightly 2 h), then amber (node 0 s, web 20 min).
  EXPECT_EQ(names, (std::vector<std::string>{"stray", "batch", "nightly", "n1", "web"}));

  const auto& b = list[1];
  EXPECT_EQ(b.headline, "job failed");
  // Batch-b is still running and not counted, which leaves two failed attempts. The last attempt
  // is the newest pod, batch-c, with exit code 1.
  EXPECT_EQ(b.detail, "backoff limit reached after 2 failed attempts; last attempt: application error (1)");
  ASSERT_EQ(b.rows.size(), 3u);
  EXPECT_EQ(b.rows[0].label, "batch-c");
  EXPECT_EQ(b.rows[0].detail, "exited: application error (1)");
  EXPECT_EQ(b.rows[2].label, "batch-a");
  ASSERT_TRUE(b.quote);
  EXPECT_EQ(b.quote->lines, std::vector<std::string>{"last words"});
  EXPECT_EQ(b.age_seconds, 600);
  EXPECT_EQ(b.target, CauseTarget(object_key("c", "ns", "Job", "batch")));

  const auto& n = list[2];
  EXPECT_EQ(n.headline, "last run failed");
  EXPECT_EQ(n.detail,
            "run nightly-2 2h ago; stopped by its deadline (activeDeadlineSeconds); last attempt: forced stop "
            "SIGKILL (137)");
  // The entry points to the CronJob, while the row points to the run that failed, so both can be
  // opened.
  EXPECT_EQ(n.rows.front().target, CauseTarget(object_key("c", "ns", "Job", "nightly-2")));
  EXPECT_EQ(n.target, CauseTarget(object_key("c", "ns", "CronJob", "nightly")));

  const auto& w = list[4];
  EXPECT_EQ(w.headline, "rollout stuck");
  // Both counts are set against the 3 desired pods, not against each replica set's own size: the
  // old set has 2 of its 2 ready and still reads 2/3.
  EXPECT_EQ(w.detail,
            "rollout of web to revision 5 not finished after 20min: new version 1/3 ready, previous "
            "version still serving 2/3");
  EXPECT_EQ(w.change, "revision 5 started 20min ago and changed the image of app to img:5 (was img:4)");
  ASSERT_EQ(w.rows.size(), 1u);
  EXPECT_EQ(w.rows[0].detail, "image not found or registry unreachable");
  // Amber because the previous version still serves. Once its ready count drops to 0 below, the
  // same rollout turns red.
  EXPECT_TRUE(w.warning);

  // Other job reasons and the rollout's thresholds.
  auto other = batch;
  // A failure reason with no text of its own is shown as it stands.
  other.failed_reason = "Evicted";
  run.data.jobs = {other};
  // One second short of ten minutes, so the rollout is not yet stuck; at 600 seconds below it is.
  run.data.rollouts.front().replica_sets.front().created = "2024-01-01T11:50:01Z";  // 599 s
  auto again = object_causes(En, run.inputs());
  auto batch_entry =
      std::find_if(again.begin(), again.end(), [](const CauseEntry& e) { return e.name == "batch"; });
  ASSERT_NE(batch_entry, again.end());
  EXPECT_EQ(batch_entry->detail, "failed: Evicted; last attempt: application error (1)");
  // Without their jobs in the list, the old runs' pods stand as pod problems.
  EXPECT_TRUE(std::any_of(again.begin(), again.end(),
                          [](const CauseEntry& e) { return e.name == "nightly-2-x"; }));
  for (const auto& e : again) EXPECT_NE(e.name, "web");
  run.data.rollouts.front().replica_sets.front().created = "2024-01-01T11:50:00Z";  // 600 s
  run.data.rollouts.front().replica_sets.back().ready = 0;
  // Assigning to again makes batch_entry invalid, so the checks that use it have to come before
  // this line.
  again = object_causes(En, run.inputs());
  auto it = std::find_if(again.begin(), again.end(), [](const CauseEntry& e) { return e.name == "web"; });
  ASSERT_NE(it, again.end());
  EXPECT_FALSE(it->warning);
  // A paused rollout has stopped on purpose, so it is not reported as stuck even though it is old
  // enough and nothing is ready.
  run.data.rollouts.front().paused = true;
  again = object_causes(En, run.inputs());
  EXPECT_TRUE(std::none_of(again.begin(), again.end(), [](const CauseEntry& e) { return e.name == "web"; }));
}

TEST(DiagLogicCauses, RecordedPodThroughTheEngine) {
  // A recorded pod, turned into a crash loop as the kubelet reports one.
  auto pod = k8s_fixture("po.json");
  // A reference into the JSON, so the edits below change the pod that is passed to the engine
  // afterwards.
  auto& status = pod["status"]["containerStatuses"][0];
  status["ready"] = false;
  status["restartCount"] = 4;
  status["state"] = {{"waiting", {{"reason", "CrashLoopBackOff"}, {"message", "back-off"}}}};
  status["lastState"] = {{"terminated", {{"exitCode", 137}, {"reason", "OOMKilled"}}}};
  // Picked by position, so this relies on the order of conditions in the recorded file.
  pod["status"]["conditions"][1]["status"] = "False";
  const std::string ctx = "rec";
  Scene run;
  run.pods = diagnostics::pod_rows(ctx, {pod}, {}, 1565330000);
  // The row and the cause data must come from the same JSON and the same context name; that is how
  // the analysis brings the two together.
  run.data.pod_causes = {diag_causes::pod_cause_data(ctx, pod)};
  const auto list = object_causes(En, run.inputs());
  ASSERT_EQ(list.size(), 1u);
  const auto& e = list.front();
  EXPECT_EQ(e.classes, (std::vector<ProblemClass>{ProblemClass::Crashloop, ProblemClass::Oomkilled}));
  EXPECT_EQ(e.headline, "4 restarts");
  // The container name and the limit come from the recorded file. The class list starts with
  // Crashloop, yet the OOM branch supplies the detail.
  EXPECT_EQ(e.detail, "container nginx exceeded its memory limit of 170Mi and was killed (OOMKilled)");
  EXPECT_EQ(e.target, pod_target(ctx, pod["metadata"]["namespace"].get<std::string>(),
                                 pod["metadata"]["name"].get<std::string>()));
}

TEST(DiagLogicCauses, CrashLoopingInitContainer) {
  // As the kubelet reports it: the init container restarts, the app
  // container waits with no restart of its own, the pod is not initialized.
  auto pod = k8s_fixture("po.json");
  pod["spec"]["initContainers"] = json::array({{{"name", "migrate"}, {"image", "registry/migrate:1"}}});
  pod["status"]["phase"] = "Pending";
  // Every condition except PodScheduled is turned off: the pod has a node, but is neither
  // initialized nor ready.
  for (auto& c : pod["status"]["conditions"])
    if (c["type"] != "PodScheduled") c["status"] = "False";
  pod["status"]["initContainerStatuses"] = json::array(
      {{{"name", "migrate"},
        {"ready", false},
        {"restartCount", 5},
        {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}, {"message", "back-off"}}}}},
        {"lastState",
         {{"terminated",
           {{"exitCode", 1}, {"reason", "Error"}, {"finishedAt", "2019-08-09T05:50:00Z"}}}}}}});
  auto& status = pod["status"]["containerStatuses"][0];
  status["ready"] = false;
  // With 0 restarts here and 5 on the init container, the row's 5 can only come from the init
  // container.
  status["restartCount"] = 0;
  status["state"] = {{"waiting", {{"reason", "PodInitializing"}}}};
  // Removes the app container's earlier termination, so the reason Error and exit code 1 checked
  // below can only come from migrate.
  status.erase("lastState");
  const std::string ctx = "rec";
  Scene run;
  run.pods = diagnostics::pod_rows(ctx, {pod}, {}, 1565330000);
  ASSERT_EQ(run.pods.size(), 1u);
  // The prefix marks an init container's state. It must not hide the crash loop: the list still
  // has one entry, headed by the restarts.
  EXPECT_EQ(run.pods[0].status, "Init:CrashLoopBackOff");
  EXPECT_EQ(run.pods[0].restarts, 5);
  EXPECT_EQ(run.pods[0].last_terminated_reason, "Error");
  EXPECT_EQ(run.pods[0].last_exit_code, 1);
  run.data.pod_causes = {diag_causes::pod_cause_data(ctx, pod)};
  const auto list = object_causes(En, run.inputs());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].headline, "5 restarts");
  // Only the container's name is looked for, not the whole sentence: what matters is that the init
  // container is blamed and not the app container waiting behind it.
  EXPECT_NE(list[0].detail.find("migrate"), std::string::npos) << list[0].detail;
}
