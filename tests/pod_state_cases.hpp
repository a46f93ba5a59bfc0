/*
 * Builds a table of Kubernetes Pod objects as JSON, each row carrying the cells expected for it.
 * Small builders each make one container status or condition, `pod()` puts them in a Pod with
 * metadata and a spec, and `cases()` lays out the rows, passing some through a local helper that
 * marks the pod as deleted. `our_status()` then picks the text a row expects from this program. No
 * state is shared between calls: the timestamps are fixed strings and the table is built afresh
 * each time, so the data depends neither on the clock nor on test order.
 */
#pragma once
// Pods in the states an operator meets, each with what `kubectl get pods`
// prints for it: the STATUS, READY and RESTARTS cells by the rules of
// kubectl's pod printer (the API server's table of a pod), and, where this
// program's status text departs from it on purpose, the text it shows
// instead. The fake's table printer is held to the kubectl cells, our pod
// state to the same cells and its own departures.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::pod_state_cases {

using nlohmann::json;

// Rows fill this aggregate by position, and `ours` may be left off because it is last and has a
// default. A new field belongs at the end with a default too, or the existing rows shift. The
// pointers own nothing, so they need string literals or other storage that outlives the row.
struct Case {
  const char* name;  // also the pod's name
  json pod;
  // The phase is the starting point and a more telling reason replaces it: "evicted" has phase
  // Failed but shows the pod's own reason, "oom-killed" has phase Running but shows its
  // container's. Trouble in an init container gets the prefix "Init:"; an init container that is
  // merely unfinished gives done/total, as in "Init:0/1".
  const char* status;          // kubectl's STATUS
  // The total comes from the spec, not from the statuses: "evicted" has no container statuses and
  // still reads 0/1. A native sidecar counts towards it (app plus proxy gives 2), a plain init
  // container does not.
  const char* ready;           // kubectl's READY
  // While initialization is unfinished this counts the init containers' restarts, so
  // "init-crashloop" has 3. Afterwards it is the app containers plus native sidecars: 2 + 1 = 3 in
  // "sidecar".
  long restarts;               // kubectl's RESTARTS (without the "(5m ago)")
  // Null means both texts agree. "node-lost" sets it: kubectl prints Unknown, we print
  // Terminating.
  const char* ours = nullptr;  // our STATUS where it departs from kubectl's
};

// `started` is true whatever `ready` says, so a sidecar that is still starting must have the flag
// overwritten afterwards. A restart count here adds no `lastState`, unlike in `waiting()`.
inline json running(const char* name, bool ready = true, long restarts = 0) {
  return {{"name", name},
          {"ready", ready},
          {"started", true},
          {"restartCount", restarts},
          {"state", {{"running", {{"startedAt", "2026-01-01T00:00:10Z"}}}}}};
}
// An empty `reason` still writes the key, with an empty string. "empty-waiting-reason" needs just
// that: the blank must not replace the phase, so STATUS stays Pending.
inline json waiting(const char* name, const char* reason, long restarts = 0) {
  json s = {{"name", name},
            {"ready", false},
            {"started", false},
            {"restartCount", restarts},
            {"state", {{"waiting", {{"reason", reason}}}}}};
  // A container that has restarted has an earlier run to report, so a count above zero brings a
  // failed one with exit code 1. With zero the key is absent, as for a container that has not run
  // before.
  if (restarts > 0)
    s["lastState"] = {{"terminated",
                       {{"exitCode", 1},
                        {"reason", "Error"},
                        {"startedAt", "2026-01-01T00:00:01Z"},
                        {"finishedAt", "2026-01-01T00:00:02Z"}}}};
  return s;
}
// `terminated` must be a JSON object holding the exit code and, if wanted, a reason or signal.
// Without a reason the status text is made from the signal, or else from the exit code: 137 with
// signal 9 gives "Signal:9", 137 alone gives "ExitCode:137".
inline json ended(const char* name, json terminated, long restarts = 0) {
  // The parameter is this function's own copy, so adding the times leaves the caller's object
  // alone.
  terminated["startedAt"] = "2026-01-01T00:00:01Z";
  terminated["finishedAt"] = "2026-01-01T00:00:05Z";
  return {{"name", name},
          {"ready", false},
          {"started", false},
          {"restartCount", restarts},
          {"state", {{"terminated", std::move(terminated)}}}};
}
inline json condition(const char* type, const char* status, const char* reason = nullptr) {
  json c = {{"type", type}, {"status", status}, {"lastTransitionTime", "2026-01-01T00:00:00Z"}};
  // The key is left out rather than set to null, since a JSON string cannot be built from a null
  // pointer.
  if (reason) c["reason"] = reason;
  return c;
}

// A pod of `containers` app containers and the init containers named in
// `init` ("+name" for a native sidecar, restartPolicy Always), in `status`.
inline json pod(const char* name, std::vector<const char*> containers,
                std::vector<const char*> init, json status) {
  // `containers` starts as an empty array so that the key exists even when no names are given.
  json spec = {{"nodeName", "node-1"}, {"containers", json::array()}};
  for (const char* c : containers) spec["containers"].push_back({{"name", c}, {"image", "app:1"}});
  // A pod without init containers gets no `initContainers` key at all, instead of an empty array.
  if (!init.empty()) {
    spec["initContainers"] = json::array();
    // Each name is copied into a string because the marker is cut off it below.
    for (std::string c : init) {
      json one = {{"image", "init:1"}};
      // "+proxy" becomes name "proxy" with restartPolicy Always. The marker must not stay in the
      // name, because the container statuses in the rows say plain "proxy".
      if (c.starts_with("+")) {
        c.erase(0, 1);
        one["restartPolicy"] = "Always";
      }
      one["name"] = c;
      spec["initContainers"].push_back(std::move(one));
    }
  }
  // `status` goes in as given and is not checked against the spec. A row has to use the same
  // container names in both, and list statuses in spec order.
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata",
           {{"name", name},
            {"namespace", "default"},
            {"uid", std::string("uid-") + name},
            {"creationTimestamp", "2026-01-01T00:00:00Z"}}},
          {"spec", std::move(spec)},
          {"status", std::move(status)}};
}

// Returns the rows by value, so a test can alter a pod without touching what the next call gives.
inline std::vector<Case> cases() {
  const json initialized = condition("Initialized", "True");
  const json not_initialized = condition("Initialized", "False");
  const json ready = condition("Ready", "True");
  const json not_ready = condition("Ready", "False");
  // Marks a finished pod object as deleted and returns the changed copy. The deletion time alone
  // makes a running pod Terminating; kubectl keeps Completed for one whose phase is already
  // Succeeded, which is why "deleted-after-it-ended" has a text of its own for us.
  auto deleted = [](json p, json status_patch = json::object()) {
    p["metadata"]["deletionTimestamp"] = "2026-01-01T00:01:00Z";
    // Merges at the top level of the status: "node-lost" gains `reason` and `message` and keeps
    // its phase, conditions and container statuses. The default patch is an empty object, not
    // null, because `update` throws on an argument that is not an object.
    p["status"].update(status_patch);
    return p;
  };
  // A row gives its name twice, once for the case and once to `pod()`, and the two must agree.
  // Order inside a status matters as well: in "crashloop-first-wins" both containers wait with a
  // reason, and the first one's, CrashLoopBackOff, is shown. A completed container beside a
  // running one does not decide the text; the Ready condition does, giving Running or, from
  // kubectl, NotReady.
  std::vector<Case> out = {
      {"runs",
       pod("runs", {"app"}, {},
           {{"phase", "Running"},
            {"conditions", {ready}},
            {"containerStatuses", {running("app")}}}),
       "Running", "1/1", 0},
      {"init-crashloop",
       pod("init-crashloop", {"app"}, {"migrate"},
           {{"phase", "Pending"},
            {"conditions", {not_initialized, not_ready}},
            {"initContainerStatuses", {waiting("migrate", "CrashLoopBackOff", 3)}},
            {"containerStatuses", {waiting("app", "PodInitializing")}}}),
       "Init:CrashLoopBackOff", "0/1", 3},
      {"init-error",
       pod("init-error", {"app"}, {"migrate"},
           {{"phase", "Pending"},
            {"conditions", {not_initialized}},
            {"initContainerStatuses",
             {ended("migrate", {{"exitCode", 1}, {"reason", "Error"}}, 2)}},
            {"containerStatuses", {waiting("app", "PodInitializing")}}}),
       "Init:Error", "0/1", 2},
      {"init-exit-2",
       pod("init-exit-2", {"app"}, {"migrate"},
           {{"phase", "Pending"},
            {"conditions", {not_initialized}},
            {"initContainerStatuses", {ended("migrate", {{"exitCode", 2}})}},
            {"containerStatuses", {waiting("app", "PodInitializing")}}}),
       "Init:ExitCode:2", "0/1", 0},
      {"init-signal",
       pod("init-signal", {"app"}, {"migrate"},
           {{"phase", "Pending"},
            {"conditions", {not_initialized}},
            {"initContainerStatuses", {ended("migrate", {{"exitCode", 137}, {"signal", 9}})}},
            {"containerStatuses", {waiting("app", "PodInitializing")}}}),
       "Init:Signal:9", "0/1", 0},
      {"init-second-pulls",
       pod("init-second-pulls", {"app"}, {"fetch", "migrate"},
           {{"phase", "Pending"},
            {"conditions", {not_initialized}},
            {"initContainerStatuses",
             {ended("fetch", {{"exitCode", 0}, {"reason", "Completed"}}),
              waiting("migrate", "ImagePullBackOff")}},
            {"containerStatuses", {waiting("app", "PodInitializing")}}}),
       "Init:ImagePullBackOff", "0/1", 0},
      {"init-waits",
       pod("init-waits", {"app"}, {"migrate"},
           {{"phase", "Pending"},
            {"conditions", {not_initialized}},
            {"initContainerStatuses", {waiting("migrate", "PodInitializing")}},
            {"containerStatuses", {waiting("app", "PodInitializing")}}}),
       "Init:0/1", "0/1", 0},
      // A plain init container at work: kubectl counts its place, we go on
      // to what the app containers wait for.
      {"init-runs",
       pod("init-runs", {"app"}, {"migrate"},
           {{"phase", "Pending"},
            {"conditions", {not_initialized}},
            {"initContainerStatuses", {running("migrate", false)}},
            {"containerStatuses", {waiting("app", "PodInitializing")}}}),
       "Init:0/1", "0/1", 0, "PodInitializing"},
      // Failed three times, then done: the pod runs, and its restarts are
      // its app containers' again.
      {"init-recovered",
       pod("init-recovered", {"app"}, {"migrate"},
           {{"phase", "Running"},
            {"conditions", {initialized, ready}},
            {"initContainerStatuses", {[&] {
               // `ended()` describes only the final, successful run. Its count of 3 must not reach
               // RESTARTS, which is 0 here because the app container has not restarted.
               json s = ended("migrate", {{"exitCode", 0}, {"reason", "Completed"}}, 3);
               // Borrows the failed earlier run from `waiting()`. The count passed must be above
               // zero, or that object has no `lastState` and a null would be stored here.
               s["lastState"] = waiting("migrate", "", 3)["lastState"];
               return s;
             }()}},
            {"containerStatuses", {running("app")}}}),
       "Running", "1/1", 0},
      // A native sidecar that has started is one of the pod's containers.
      {"sidecar",
       pod("sidecar", {"app"}, {"+proxy"},
           {{"phase", "Running"},
            {"conditions", {initialized, ready}},
            {"initContainerStatuses", {running("proxy", true, 1)}},
            {"containerStatuses", {running("app", true, 2)}}}),
       "Running", "2/2", 3},
      {"sidecar-starting",
       pod("sidecar-starting", {"app"}, {"+proxy"},
           {{"phase", "Pending"},
            {"conditions", {not_initialized}},
            {"initContainerStatuses", {[] {
               json s = running("proxy", false);
               // `running()` sets this to true, and a started sidecar would no longer hold up
               // initialization. With false the pod stays at "Init:0/1".
               s["started"] = false;
               return s;
             }()}},
            {"containerStatuses", {waiting("app", "PodInitializing")}}}),
       "Init:0/1", "0/2", 0, "PodInitializing"},
      {"sidecar-crashloop",
       pod("sidecar-crashloop", {"app"}, {"+proxy"},
           {{"phase", "Pending"},
            {"conditions", {not_initialized}},
            {"initContainerStatuses", {waiting("proxy", "CrashLoopBackOff", 4)}},
            {"containerStatuses", {waiting("app", "PodInitializing")}}}),
       "Init:CrashLoopBackOff", "0/2", 4},
      {"evicted",
       pod("evicted", {"app"}, {},
           {{"phase", "Failed"},
            {"reason", "Evicted"},
            {"message", "The node was low on resource: memory."}}),
       "Evicted", "0/1", 0},
      {"signal-9",
       pod("signal-9", {"app"}, {},
           {{"phase", "Failed"},
            {"containerStatuses", {ended("app", {{"exitCode", 137}, {"signal", 9}})}}}),
       "Signal:9", "0/1", 0},
      {"exit-137",
       pod("exit-137", {"app"}, {},
           {{"phase", "Failed"}, {"containerStatuses", {ended("app", {{"exitCode", 137}})}}}),
       "ExitCode:137", "0/1", 0},
      {"oom-killed",
       pod("oom-killed", {"app"}, {},
           {{"phase", "Running"},
            {"conditions", {not_ready}},
            {"containerStatuses",
             {ended("app", {{"exitCode", 137}, {"reason", "OOMKilled"}}, 5)}}}),
       "OOMKilled", "0/1", 5},
      // One container has done its work beside one that serves.
      {"one-completed",
       pod("one-completed", {"job", "web"}, {},
           {{"phase", "Running"},
            {"conditions", {ready}},
            {"containerStatuses",
             {ended("job", {{"exitCode", 0}, {"reason", "Completed"}}), running("web")}}}),
       "Running", "1/2", 0},
      {"one-completed-not-ready",
       pod("one-completed-not-ready", {"job", "web"}, {},
           {{"phase", "Running"},
            {"conditions", {not_ready}},
            {"containerStatuses",
             {ended("job", {{"exitCode", 0}, {"reason", "Completed"}}), running("web")}}}),
       "NotReady", "1/2", 0, "Running"},
      {"completed",
       pod("completed", {"job"}, {},
           {{"phase", "Succeeded"},
            {"containerStatuses", {ended("job", {{"exitCode", 0}, {"reason", "Completed"}})}}}),
       "Completed", "0/1", 0},
      {"crashloop-first-wins",
       pod("crashloop-first-wins", {"app", "sidecar"}, {},
           {{"phase", "Running"},
            {"conditions", {not_ready}},
            {"containerStatuses",
             {waiting("app", "CrashLoopBackOff", 5), waiting("sidecar", "ErrImagePull")}}}),
       "CrashLoopBackOff", "0/2", 5},
      {"empty-waiting-reason",
       pod("empty-waiting-reason", {"app"}, {},
           {{"phase", "Pending"}, {"containerStatuses", {waiting("app", "")}}}),
       "Pending", "0/1", 0},
      {"unschedulable",
       pod("unschedulable", {"app"}, {},
           {{"phase", "Pending"},
            {"conditions", {condition("PodScheduled", "False", "Unschedulable")}}}),
       "Pending", "0/1", 0},
      {"gated",
       pod("gated", {"app"}, {},
           {{"phase", "Pending"},
            {"conditions", {condition("PodScheduled", "False", "SchedulingGated")}}}),
       "SchedulingGated", "0/1", 0, "Pending"},
      {"terminating",
       deleted(pod("terminating", {"app"}, {},
                   {{"phase", "Running"},
                    {"conditions", {ready}},
                    {"containerStatuses", {running("app")}}})),
       "Terminating", "1/1", 0},
      {"node-lost",
       deleted(pod("node-lost", {"app"}, {},
                   {{"phase", "Running"},
                    {"conditions", {not_ready}},
                    {"containerStatuses", {running("app", false)}}}),
               {{"reason", "NodeLost"},
                {"message", "Node node-1 which was running pod node-lost is unresponsive"}}),
       "Unknown", "0/1", 0, "Terminating"},
      {"deleted-after-it-ended",
       deleted(pod(
           "deleted-after-it-ended", {"job"}, {},
           {{"phase", "Succeeded"},
            {"containerStatuses", {ended("job", {{"exitCode", 0}, {"reason", "Completed"}})}}})),
       "Completed", "0/1", 0, "Terminating"},
  };
  return out;
}

// Our STATUS of a case.
inline std::string our_status(const Case& c) {
  // Compares the pointer, not the text, so only a null `ours` falls back to kubectl's status.
  return c.ours ? c.ours : c.status;
}

}  // namespace quillfen::pod_state_cases
