/*
 * Builds Kubernetes Table responses: make_table emits the column definitions and then one row per
 * object, optionally with the object or its metadata attached. For a given kind, columns_for and
 * cells_for are parallel lists tied only by position, so a column added, removed or moved in one
 * needs the same change in the other. cells_for handles the simpler kinds itself and hands the
 * rest to the per-kind cell builders, which share helpers for reading JSON paths, joining lists
 * and formatting ages. Objects must carry a "metadata" key, because it is read through the const
 * operator[], which does not tolerate a missing key.
 */
#include "tests/fakecluster/tables.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>

#include "tests/fakecluster/events_api.hpp"

namespace quillfen::fakecluster {
namespace {

// The char pointers refer to string literals in columns_for, so a Column owns nothing and is cheap
// to copy.
struct Column {
  const char* name;
  const char* type;
  // kubectl prints priority 0 columns by default and those above 0 only with "-o wide".
  int priority;
};

// A creation time that is missing or does not parse gives "<unknown>" instead of failing the whole
// table. Ages are measured against the current clock, so the same object prints differently from
// one call to the next.
std::string age(const json& o) {
  auto t = parse_rfc3339(o["metadata"].value("creationTimestamp", ""));
  if (!t) return "<unknown>";
  auto d = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - *t);
  return human_duration(d);
}

// For columns where an empty value should still print something visible; cells that may stay blank
// skip this.
std::string or_none(const std::string& s) {
  return s.empty() ? "<none>" : s;
}

// Walks the path one key at a time and gives "" as soon as a step is missing or is not an object.
// A null or an object at the end also gives "", whereas json::value throws when a key is present
// with the wrong type. Numbers come back as their JSON text.
std::string str(const json& o, std::initializer_list<const char*> path) {
  const json* cur = &o;
  for (const char* p : path) {
    // The contains test has to come before the indexing below: operator[] on a const json needs
    // the key to exist.
    if (!cur->is_object() || !cur->contains(p)) return "";
    cur = &(*cur)[p];
  }
  if (cur->is_string()) return cur->get<std::string>();
  if (cur->is_number()) return cur->dump();
  return "";
}

// The numeric twin of str: a missing step or a value that is not a number counts as 0, and a
// fraction is cut off by the conversion to long.
long num(const json& o, std::initializer_list<const char*> path) {
  const json* cur = &o;
  for (const char* p : path) {
    if (!cur->is_object() || !cur->contains(p)) return 0;
    cur = &(*cur)[p];
  }
  return cur->is_number() ? cur->get<long>() : 0;
}

// Only the status "True" counts. A condition that is absent, "False" or "Unknown" gives false, so
// callers cannot tell those apart.
bool has_condition(const json& st, const char* type) {
  for (const auto& c : st.value("conditions", json::array()))
    if (c.value("type", "") == type && c.value("status", "") == "True") return true;
  return false;
}

// A terminated container's word: its reason, else its signal or exit code.
std::string terminated_word(const json& t) {
  // A signal of 0 means no signal, the same as a missing one, so the exit code is used. Without a
  // reason, signal 9 gives "Signal:9", and exit code 1 with no signal gives "ExitCode:1".
  std::string reason = t.value("reason", "");
  if (!reason.empty()) return reason;
  return t.value("signal", 0) != 0 ? fmt::format("Signal:{}", t.value("signal", 0))
                                   : fmt::format("ExitCode:{}", t.value("exitCode", 0));
}

// The Ready, Status and Restarts cells of a pod as an API server prints
// them: a gated pod is "SchedulingGated"; an init container that has not
// finished names the status ("Init:CrashLoopBackOff", "Init:0/1") and
// counts the restarts, and the app containers are read only once the pod is
// initialized; a pod being deleted is "Terminating" unless it has ended, or
// "Unknown" when its node was lost.
struct PodRow {
  // total comes from the spec and ready from the statuses, so a pod whose containers have no
  // status yet still prints "0/2" and not "0/0".
  int ready = 0, total = 0;
  std::string reason;
  long restarts = 0;
  // Finish time of the most recent earlier run among the counted containers; empty when none has
  // been recorded.
  std::optional<std::chrono::system_clock::time_point> last_restart;
};

// Works in layers, each of which may overwrite the reason set before it: pod phase or reason,
// scheduling gate, init containers, app containers, and last the deletion mark. The order of the
// blocks is therefore their precedence, lowest first.
PodRow pod_row(const json& pod) {
  const json& st = pod.value("status", json::object());
  const json& spec = pod.value("spec", json::object());
  PodRow row;
  row.total = static_cast<int>(spec.value("containers", json::array()).size());
  // The pod's own reason is more telling than its phase: an evicted pod has phase "Failed" and
  // reason "Evicted", and prints "Evicted".
  row.reason = str(st, {"reason"});
  if (row.reason.empty()) row.reason = str(st, {"phase"});
  for (const auto& c : st.value("conditions", json::array()))
    if (c.value("type", "") == "PodScheduled" && c.value("reason", "") == "SchedulingGated")
      row.reason = "SchedulingGated";
  // Captures row by reference, so it keeps adding to whatever row holds at the time. That is what
  // lets the app container pass reset the totals and go on using it.
  const auto note_restart = [&](const json& cs) {
    row.restarts += cs.value("restartCount", 0L);
    // str gives "" for a container that has no earlier terminated run, so such a container leaves
    // last_restart alone.
    if (auto t = parse_rfc3339(str(cs, {"lastState", "terminated", "finishedAt"})))
      if (!row.last_restart || *row.last_restart < *t) row.last_restart = *t;
  };
  // Sidecars (init containers that restart Always) count among the pod's
  // containers and do not hold it up once started.
  std::set<std::string> sidecars;
  // Sidecars are recognised by the spec's restartPolicy, but the loop below walks statuses, so the
  // names collected here link the two.
  for (const auto& ic : spec.value("initContainers", json::array()))
    if (ic.value("restartPolicy", "") == "Always") sidecars.insert(ic.value("name", ""));
  row.total += static_cast<int>(sidecars.size());
  // A second tally for sidecars alone, of which only the two restart fields are used. It is kept
  // beside row because the restarts of ordinary init containers are dropped once the pod is
  // initialized, while those of sidecars are not.
  PodRow sidecar_restarts;
  const json inits = st.value("initContainerStatuses", json::array());
  // Taken from the spec and not from the statuses, so the denominator in "Init:0/2" is right even
  // before each init container has a status.
  const std::size_t init_count = spec.value("initContainers", json::array()).size();
  bool initializing = false;
  // Init containers run in order, so the first one that is neither finished nor a started sidecar
  // decides the status, and the walk stops there.
  for (std::size_t i = 0; i < inits.size(); ++i) {
    const json& cs = inits[i];
    // Comes before the checks that may continue or break, so the restarts of the blocking
    // container are counted too.
    note_restart(cs);
    const bool sidecar = sidecars.contains(cs.value("name", ""));
    if (sidecar) {
      sidecar_restarts.restarts += cs.value("restartCount", 0L);
      if (auto t = parse_rfc3339(str(cs, {"lastState", "terminated", "finishedAt"})))
        if (!sidecar_restarts.last_restart || *sidecar_restarts.last_restart < *t)
          sidecar_restarts.last_restart = *t;
    }
    const json& state = cs.value("state", json::object());
    // Exit code 0 means this init container is done and holds nothing up. The contains test guards
    // the const indexing after it.
    if (state.contains("terminated") && state["terminated"].value("exitCode", 0) == 0) continue;
    // A started sidecar lets the pod go on even while it is not ready; readiness only decides
    // whether it adds to the Ready count.
    if (sidecar && cs.value("started", false)) {
      if (cs.value("ready", false)) ++row.ready;
      continue;
    }
    // Reached only by the blocking container. A failed one gives for example "Init:Error", and one
    // waiting in a crash loop "Init:CrashLoopBackOff". "PodInitializing" says nothing specific, so
    // it falls through to the progress form: if the first of two has exited with 0 and the second
    // is at index 1, the result is "Init:1/2".
    initializing = true;
    const std::string waiting = str(state, {"waiting", "reason"});
    if (state.contains("terminated"))
      row.reason = "Init:" + terminated_word(state["terminated"]);
    else if (!waiting.empty() && waiting != "PodInitializing")
      row.reason = "Init:" + waiting;
    else
      row.reason = fmt::format("Init:{}/{}", i, init_count);
    break;
  }
  // The Initialized condition lets the app containers be read even if an init container now looks
  // unfinished, for instance a sidecar that is restarting after the pod came up.
  if (!initializing || has_condition(st, "Initialized")) {
    // Replaces the running totals, which drops the restarts of ordinary init containers. This must
    // happen before the loop below starts adding those of the app containers. row.ready is not
    // reset, so ready sidecars stay counted.
    row.restarts = sidecar_restarts.restarts;
    row.last_restart = sidecar_restarts.last_restart;
    bool running = false;
    const json statuses = st.value("containerStatuses", json::array());
    // Walks backwards and overwrites the reason as it goes, so the container listed first has the
    // last word. With the first in "CrashLoopBackOff" and the second "Completed", the pod shows
    // "CrashLoopBackOff".
    for (auto it = statuses.rbegin(); it != statuses.rend(); ++it) {
      const json& cs = *it;
      note_restart(cs);
      const json& state = cs.value("state", json::object());
      // A waiting reason wins over the terminated state. A container that is running leaves the
      // reason as it was, which for a healthy pod is the phase "Running".
      const std::string waiting = str(state, {"waiting", "reason"});
      if (!waiting.empty())
        row.reason = waiting;
      else if (state.contains("terminated"))
        row.reason = terminated_word(state["terminated"]);
      else if (cs.value("ready", false) && state.contains("running")) {
        // Set only for a container that is both ready and running; one that runs but is not ready
        // changes neither this flag nor the count.
        running = true;
        ++row.ready;
      }
    }
    // One container has finished while another still runs, so "Completed" would misdescribe the
    // pod. It becomes "Running" if the pod's Ready condition holds and "NotReady" if not.
    if (row.reason == "Completed" && running)
      row.reason = has_condition(st, "Ready") ? "Running" : "NotReady";
  }
  // Comes last so that deletion overrides whatever the containers reported. A pod that has already
  // succeeded or failed keeps its reason.
  if (pod["metadata"].contains("deletionTimestamp")) {
    // The phase is read again from the status, because by now row.reason may hold a container's
    // reason instead.
    const std::string phase = str(st, {"phase"});
    if (str(st, {"reason"}) == "NodeLost")
      row.reason = "Unknown";
    else if (phase != "Succeeded" && phase != "Failed")
      row.reason = "Terminating";
  }
  return row;
}

std::vector<std::string> pod_cells(const json& pod) {
  const json& st = pod.value("status", json::object());
  const PodRow row = pod_row(pod);
  std::string restart_text = std::to_string(row.restarts);
  // The time is added only when there were restarts and one of them has a known finish: 3
  // restarts, the last one 300 seconds ago, print "3 (5m ago)", and otherwise the bare number is
  // shown.
  if (row.restarts > 0 && row.last_restart)
    restart_text += fmt::format(
        " ({} ago)", human_duration(std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now() - *row.last_restart)));
  return {pod["metadata"].value("name", ""),
          fmt::format("{}/{}", row.ready, row.total),
          row.reason,
          restart_text,
          age(pod),
          or_none(st.value("podIP", "")),
          or_none(str(pod, {"spec", "nodeName"})),
          or_none(st.value("nominatedNodeName", "")),
          "<none>"};
}

// Entries that lack the field, or hold something other than a string there, are skipped, so the
// result may name fewer items than the list has. An empty list gives "".
std::string joined(const json& list, const char* field) {
  std::vector<std::string> parts;
  for (const auto& e : list)
    if (e.contains(field) && e[field].is_string()) parts.push_back(e[field]);
  return fmt::format("{}", fmt::join(parts, ","));
}

std::string match_labels(const json& o) {
  std::vector<std::string> parts;
  // Held in a named variable because items() refers to the object it walks and does not keep it
  // alive.
  const json match = o.value("spec", json::object())
                         .value("selector", json::object())
                         .value("matchLabels", json::object());
  for (const auto& [k, v] : match.items()) parts.push_back(k + "=" + v.get<std::string>());
  return or_none(fmt::format("{}", fmt::join(parts, ",")));
}

// At most three entries, then how many more, as kubectl's printers list
// a slice's ports and addresses; "<unset>" for none.
std::string first_three(const std::vector<std::string>& all) {
  // For five entries 80 to 84 this function gives "80,81,82 + 2 more...", while exactly three
  // print with no suffix.
  if (all.empty()) return "<unset>";
  // The min keeps the end iterator within the vector when there are fewer than three entries.
  std::vector<std::string> shown(all.begin(), all.begin() + std::min<std::size_t>(3, all.size()));
  std::string out = fmt::format("{}", fmt::join(shown, ","));
  if (all.size() > 3) out += fmt::format(" + {} more...", all.size() - 3);
  return out;
}

std::vector<std::string> endpoint_slice_cells(const json& o) {
  // Static so that the lambda below can return a reference to it; a local temporary would be gone
  // by the time the caller looped over it.
  static const json none = json::array();
  // A list that is missing, null or of another type reads as empty, and the cell then prints
  // "<unset>". Real lists are returned by reference without a copy.
  auto list = [](const json& parent, const char* key) -> const json& {
    auto it = parent.find(key);
    return it != parent.end() && it->is_array() ? *it : none;
  };
  std::vector<std::string> ports, addresses;
  for (const auto& port : list(o, "ports")) {
    // The number is preferred, then the name; a port entry with neither prints as "*".
    if (port.contains("port") && port["port"].is_number())
      ports.push_back(port["port"].dump());
    else if (port.contains("name") && port["name"].is_string())
      ports.push_back(port["name"]);
    else
      ports.push_back("*");
  }
  // Addresses from the separate endpoints are gathered into one flat list, so the limit of three
  // applies to the whole slice and not to each endpoint.
  for (const auto& e : list(o, "endpoints"))
    for (const auto& a : list(e, "addresses"))
      if (a.is_string()) addresses.push_back(a);
  return {o["metadata"].value("name", ""), o.value("addressType", ""), first_three(ports),
          first_three(addresses), age(o)};
}

std::string since(const std::string& stamp) {
  auto t = parse_rfc3339(stamp);
  if (!t) return "";
  return human_duration(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - *t));
}

// "RWO,RWX": the access modes as the printers abbreviate them.
std::string access_modes(const json& modes) {
  std::vector<std::string> out;
  for (const auto& m : modes) {
    // A mode that is not a string becomes "", matches none of the names below and is left out, as
    // is any unknown mode.
    const std::string v = m.is_string() ? m.get<std::string>() : "";
    if (v == "ReadWriteOnce") out.push_back("RWO");
    else if (v == "ReadOnlyMany") out.push_back("ROX");
    else if (v == "ReadWriteMany") out.push_back("RWX");
    else if (v == "ReadWriteOncePod") out.push_back("RWOP");
  }
  return fmt::format("{}", fmt::join(out, ","));
}

std::vector<std::string> pvc_cells(const json& o) {
  const json& spec = o.value("spec", json::object());
  const json& st = o.value("status", json::object());
  std::string phase = st.value("phase", "");
  // Deletion is not a phase in the stored status, so it is laid over whatever phase is recorded
  // there.
  if (o["metadata"].contains("deletionTimestamp")) phase = "Terminating";
  // Capacity and access modes are the bound volume's, so nothing before it binds.
  const bool bound = !spec.value("volumeName", "").empty();
  std::string storage_class = spec.value("storageClassName", "");
  // The storage class may be given by the older beta annotation instead of the spec field; the
  // field wins when both are set.
  if (storage_class.empty())
    storage_class = o["metadata"]
                        .value("annotations", json::object())
                        .value("volume.beta.kubernetes.io/storage-class", "");
  return {o["metadata"].value("name", ""),
          phase,
          spec.value("volumeName", ""),
          bound ? str(st, {"capacity", "storage"}) : "",
          bound ? access_modes(st.value("accessModes", json::array())) : "",
          storage_class,
          spec.contains("volumeAttributesClassName") ? spec.value("volumeAttributesClassName", "")
                                                     : "<unset>",
          age(o),
          spec.value("volumeMode", "")};
}

// Cells for a Job, in the order of its columns. An object without a status yet still gets a full
// row: "Running", nothing succeeded and a blank duration.
std::vector<std::string> job_cells(const json& o) {
  const json& spec = o.value("spec", json::object());
  const json& st = o.value("status", json::object());
  std::string status = "Running";
  // The first match wins, so the order matters: a job that has completed or failed keeps saying so
  // while it is being deleted, but deletion hides a suspension or a condition that only announces
  // the coming end.
  if (has_condition(st, "Complete")) status = "Complete";
  else if (has_condition(st, "Failed")) status = "Failed";
  else if (o["metadata"].contains("deletionTimestamp")) status = "Terminating";
  else if (has_condition(st, "Suspended")) status = "Suspended";
  else if (has_condition(st, "FailureTarget")) status = "FailureTarget";
  else if (has_condition(st, "SuccessCriteriaMet")) status = "SuccessCriteriaMet";
  const long succeeded = st.value("succeeded", 0L);
  std::string completions;
  // With completions 5 and 2 succeeded this gives "2/5". Without a completions count, one success
  // is the goal, and parallel workers are mentioned: 2 succeeded with parallelism 3 gives "2/1 of
  // 3".
  if (spec.contains("completions") && spec["completions"].is_number())
    completions = fmt::format("{}/{}", succeeded, spec["completions"].get<long>());
  else if (spec.value("parallelism", 1L) > 1)
    completions = fmt::format("{}/1 of {}", succeeded, spec.value("parallelism", 1L));
  else
    completions = fmt::format("{}/1", succeeded);
  std::string duration;
  const auto start = parse_rfc3339(st.value("startTime", ""));
  const auto done = parse_rfc3339(st.value("completionTime", ""));
  // Until there is a completionTime the duration runs up to the present and grows with each call.
  // A job that has not started has a blank cell.
  if (start)
    duration = human_duration(std::chrono::duration_cast<std::chrono::seconds>(
        (done ? *done : std::chrono::system_clock::now()) - *start));
  const json& cs = spec.value("template", json::object())
                       .value("spec", json::object())
                       .value("containers", json::array());
  return {o["metadata"].value("name", ""), status, completions, duration, age(o),
          joined(cs, "name"), joined(cs, "image"), match_labels(o)};
}

// Containers, images and selector come from the job template nested in the spec, so they describe
// the jobs to be created and not those now active.
std::vector<std::string> cron_job_cells(const json& o) {
  const json& spec = o.value("spec", json::object());
  const json& st = o.value("status", json::object());
  const json& job = spec.value("jobTemplate", json::object()).value("spec", json::object());
  const json& cs =
      job.value("template", json::object()).value("spec", json::object()).value("containers", json::array());
  const std::string last = since(st.value("lastScheduleTime", ""));
  std::vector<std::string> selector;
  // items() walks the object in place: it must outlive the loop.
  const json labels = job.value("selector", json::object()).value("matchLabels", json::object());
  for (const auto& [k, v] : labels.items())
    selector.push_back(k + "=" + v.get<std::string>());
  // The Active cell is the length of the status list of running jobs, which is 0 when the list is
  // absent.
  return {o["metadata"].value("name", ""),
          spec.value("schedule", ""),
          or_none(spec.value("timeZone", "")),
          spec.value("suspend", false) ? "True" : "False",
          std::to_string(st.value("active", json::array()).size()),
          last.empty() ? "<none>" : last,
          age(o),
          joined(cs, "name"),
          joined(cs, "image"),
          or_none(fmt::format("{}", fmt::join(selector, ",")))};
}

// Gives 0 for a key that is missing, null or holds a plain value. Without the type test, size()
// would count a string or a number as one member.
std::size_t members(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && (it->is_object() || it->is_array()) ? it->size() : 0;
}

std::string key_values(const json& map) {
  std::vector<std::string> parts;
  if (map.is_object())
    for (const auto& [k, v] : map.items()) parts.push_back(k + "=" + (v.is_string() ? v.get<std::string>() : v.dump()));
  return or_none(fmt::format("{}", fmt::join(parts, ",")));
}

std::vector<std::string> ingress_cells(const json& o) {
  const json& spec = o.value("spec", json::object());
  std::vector<std::string> hosts;
  for (const auto& rule : spec.value("rules", json::array())) {
    // A rule without a host applies to all hosts, hence "*". An ingress with no rules prints the
    // same, through the check on the empty list below.
    const std::string host = rule.value("host", "");
    hosts.push_back(host.empty() ? "*" : host);
  }
  std::vector<std::string> addresses;
  for (const auto& ing : o.value("status", json::object())
                             .value("loadBalancer", json::object())
                             .value("ingress", json::array())) {
    // The IP is preferred, with the hostname used when there is no ip key; an entry that offers
    // neither is left out.
    const std::string a = ing.value("ip", ing.value("hostname", ""));
    if (!a.empty()) addresses.push_back(a);
  }
  return {o["metadata"].value("name", ""),
          or_none(spec.value("ingressClassName", "")),
          hosts.empty() ? "*" : first_three(hosts),
          fmt::format("{}", fmt::join(addresses, ",")),
          spec.value("tls", json::array()).empty() ? "80" : "80, 443",
          age(o)};
}

std::vector<std::string> pv_cells(const json& o) {
  const json& spec = o.value("spec", json::object());
  const json& st = o.value("status", json::object());
  std::string phase = st.value("phase", "");
  if (o["metadata"].contains("deletionTimestamp")) phase = "Terminating";
  // Stays empty for a volume that nothing has claimed; otherwise it is "namespace/name".
  std::string claim;
  if (spec.contains("claimRef") && spec["claimRef"].is_object())
    claim = spec["claimRef"].value("namespace", "") + "/" + spec["claimRef"].value("name", "");
  std::string storage_class = spec.value("storageClassName", "");
  if (storage_class.empty())
    storage_class = o["metadata"]
                        .value("annotations", json::object())
                        .value("volume.beta.kubernetes.io/storage-class", "");
  return {o["metadata"].value("name", ""),
          str(spec, {"capacity", "storage"}),
          access_modes(spec.value("accessModes", json::array())),
          spec.value("persistentVolumeReclaimPolicy", ""),
          phase,
          claim,
          storage_class,
          spec.contains("volumeAttributesClassName") ? spec.value("volumeAttributesClassName", "")
                                                     : "<unset>",
          st.value("reason", ""),
          age(o),
          spec.contains("volumeMode") ? spec.value("volumeMode", "") : "<unset>"};
}

// The counts are read with num, so a daemon set that has no status yet prints zeros.
std::vector<std::string> daemon_set_cells(const json& o) {
  const json& spec = o.value("spec", json::object());
  const json& st = o.value("status", json::object());
  const json& pod = spec.value("template", json::object()).value("spec", json::object());
  const json& cs = pod.value("containers", json::array());
  return {o["metadata"].value("name", ""),
          std::to_string(num(st, {"desiredNumberScheduled"})),
          std::to_string(num(st, {"currentNumberScheduled"})),
          std::to_string(num(st, {"numberReady"})),
          std::to_string(num(st, {"updatedNumberScheduled"})),
          std::to_string(num(st, {"numberAvailable"})),
          key_values(pod.value("nodeSelector", json::object())),
          age(o),
          joined(cs, "name"),
          joined(cs, "image"),
          match_labels(o)};
}

// Returns the columns in display order. A kind without an entry gets the name and creation time
// pair at the end, which matches the last return of cells_for.
std::vector<Column> columns_for(const std::string& kind) {
  if (kind == "Pod")
    return {{"Name", "string", 0},
            {"Ready", "string", 0},
            {"Status", "string", 0},
            {"Restarts", "string", 0},
            {"Age", "string", 0},
            {"IP", "string", 1},
            {"Node", "string", 1},
            {"Nominated Node", "string", 1},
            {"Readiness Gates", "string", 1}};
  if (kind == "Deployment")
    return {{"Name", "string", 0},      {"Ready", "string", 0},   {"Up-to-date", "string", 0},
            {"Available", "string", 0}, {"Age", "string", 0},     {"Containers", "string", 1},
            {"Images", "string", 1},    {"Selector", "string", 1}};
  if (kind == "ReplicaSet" || kind == "StatefulSet")
    return {{"Name", "string", 0},   {"Desired", "integer", 0}, {"Current", "integer", 0},
            {"Ready", "integer", 0}, {"Age", "string", 0},      {"Containers", "string", 1},
            {"Images", "string", 1}, {"Selector", "string", 1}};
  if (kind == "Node")
    return {{"Name", "string", 0},           {"Status", "string", 0},
            {"Roles", "string", 0},          {"Age", "string", 0},
            {"Version", "string", 0},        {"Internal-IP", "string", 1},
            {"External-IP", "string", 1},    {"OS-Image", "string", 1},
            {"Kernel-Version", "string", 1}, {"Container-Runtime", "string", 1}};
  if (kind == "Namespace")
    return {{"Name", "string", 0}, {"Status", "string", 0}, {"Age", "string", 0}};
  if (kind == "Service")
    return {{"Name", "string", 0},        {"Type", "string", 0},    {"Cluster-IP", "string", 0},
            {"External-IP", "string", 0}, {"Port(s)", "string", 0}, {"Age", "string", 0},
            {"Selector", "string", 1}};
  if (kind == "EndpointSlice")
    return {{"Name", "string", 0},
            {"AddressType", "string", 0},
            {"Ports", "string", 0},
            {"Endpoints", "string", 0},
            {"Age", "string", 0}};
  if (kind == "PersistentVolumeClaim")
    return {{"Name", "string", 0},         {"Status", "string", 0},
            {"Volume", "string", 0},       {"Capacity", "string", 0},
            {"Access Modes", "string", 0}, {"StorageClass", "string", 0},
            {"VolumeAttributesClass", "string", 0}, {"Age", "string", 0},
            {"VolumeMode", "string", 1}};
  if (kind == "Job")
    return {{"Name", "string", 0},       {"Status", "string", 0},     {"Completions", "string", 0},
            {"Duration", "string", 0},   {"Age", "string", 0},        {"Containers", "string", 1},
            {"Images", "string", 1},     {"Selector", "string", 1}};
  if (kind == "CronJob")
    return {{"Name", "string", 0},          {"Schedule", "string", 0},
            {"Timezone", "string", 0},      {"Suspend", "boolean", 0},
            {"Active", "integer", 0},       {"Last Schedule", "string", 0},
            {"Age", "string", 0},           {"Containers", "string", 1},
            {"Images", "string", 1},        {"Selector", "string", 1}};
  if (kind == "ConfigMap")
    return {{"Name", "string", 0}, {"Data", "string", 0}, {"Age", "string", 0}};
  if (kind == "Secret")
    return {{"Name", "string", 0}, {"Type", "string", 0}, {"Data", "string", 0}, {"Age", "string", 0}};
  if (kind == "ServiceAccount")
    return {{"Name", "string", 0}, {"Secrets", "string", 0}, {"Age", "string", 0}};
  if (kind == "Ingress")
    return {{"Name", "string", 0},    {"Class", "string", 0}, {"Hosts", "string", 0},
            {"Address", "string", 0}, {"Ports", "string", 0}, {"Age", "string", 0}};
  if (kind == "PersistentVolume")
    return {{"Name", "string", 0},
            {"Capacity", "string", 0},
            {"Access Modes", "string", 0},
            {"Reclaim Policy", "string", 0},
            {"Status", "string", 0},
            {"Claim", "string", 0},
            {"StorageClass", "string", 0},
            {"VolumeAttributesClass", "string", 0},
            {"Reason", "string", 0},
            {"Age", "string", 0},
            {"VolumeMode", "string", 1}};
  if (kind == "DaemonSet")
    return {{"Name", "string", 0},          {"Desired", "integer", 0},   {"Current", "integer", 0},
            {"Ready", "integer", 0},        {"Up-to-date", "integer", 0}, {"Available", "integer", 0},
            {"Node Selector", "string", 0}, {"Age", "string", 0},        {"Containers", "string", 1},
            {"Images", "string", 1},        {"Selector", "string", 1}};
  if (kind == "ControllerRevision")
    return {{"Name", "string", 0},
            {"Controller", "string", 0},
            {"Revision", "number", 0},
            {"Age", "string", 0}};
  if (kind == "Event")
    return {{"Last Seen", "string", 0},
            {"Type", "string", 0},
            {"Reason", "string", 0},
            {"Object", "string", 0},
            {"Message", "string", 0}};
  return {{"Name", "string", 0}, {"Created At", "date", 0}};
}

// Returns the row as strings, numbers included, with one entry per column of columns_for(kind).
// Adding a kind means adding a branch to both functions; with a branch in only one, the cells no
// longer line up with the headers.
std::vector<std::string> cells_for(const std::string& kind, const json& o) {
  std::string name = o["metadata"].value("name", "");
  const json& spec = o.value("spec", json::object());
  const json& st = o.value("status", json::object());
  if (kind == "Pod") return pod_cells(o);
  if (kind == "Deployment") {
    // value() returns a copy here, and binding it to a const reference keeps that copy alive to
    // the end of the block.
    const json& cs = spec.value("template", json::object())
                         .value("spec", json::object())
                         .value("containers", json::array());
    return {name,
            fmt::format("{}/{}", st.value("readyReplicas", 0), spec.value("replicas", 1)),
            std::to_string(st.value("updatedReplicas", 0)),
            std::to_string(st.value("availableReplicas", 0)),
            age(o),
            joined(cs, "name"),
            joined(cs, "image"),
            match_labels(o)};
  }
  // A replica count missing from the spec reads as 1, the Kubernetes default, while counts missing
  // from the status read as 0.
  if (kind == "ReplicaSet" || kind == "StatefulSet") {
    const json& cs = spec.value("template", json::object())
                         .value("spec", json::object())
                         .value("containers", json::array());
    return {name,
            std::to_string(spec.value("replicas", 1)),
            std::to_string(st.value("replicas", 0)),
            std::to_string(st.value("readyReplicas", 0)),
            age(o),
            joined(cs, "name"),
            joined(cs, "image"),
            match_labels(o)};
  }
  if (kind == "Node") {
    // "Unknown" remains only when there is no Ready condition at all. A condition whose own status
    // is "Unknown" prints "NotReady".
    std::string ready = "Unknown";
    for (const auto& c : st.value("conditions", json::array()))
      if (c.value("type", "") == "Ready")
        ready = c.value("status", "") == "True" ? "Ready" : "NotReady";
    // Appended and not substituted, so a cordoned node can read "Ready,SchedulingDisabled".
    if (spec.value("unschedulable", false)) ready += ",SchedulingDisabled";
    std::vector<std::string> roles;
    const json labels = o["metadata"].value("labels", json::object());
    // The role is the part of the label key after the prefix, and 24 is that prefix's length,
    // slash included. The two must change together. The label's value plays no part.
    for (const auto& [k, v] : labels.items())
      if (k.starts_with("node-role.kubernetes.io/")) roles.push_back(k.substr(24));
    std::string internal, external;
    // If several addresses share a type, the last one listed is printed.
    for (const auto& a : st.value("addresses", json::array())) {
      if (a.value("type", "") == "InternalIP") internal = a.value("address", "");
      if (a.value("type", "") == "ExternalIP") external = a.value("address", "");
    }
    const json& info = st.value("nodeInfo", json::object());
    return {name,
            ready,
            or_none(fmt::format("{}", fmt::join(roles, ","))),
            age(o),
            info.value("kubeletVersion", ""),
            or_none(internal),
            or_none(external),
            info.value("osImage", ""),
            info.value("kernelVersion", ""),
            info.value("containerRuntimeVersion", "")};
  }
  if (kind == "Namespace") return {name, st.value("phase", "Active"), age(o)};
  if (kind == "Service") {
    std::vector<std::string> ports;
    for (const auto& p : spec.value("ports", json::array())) {
      // Port 80 with node port 30080 gives "80:30080/TCP"; without a node port it is "80/TCP". A
      // missing protocol counts as TCP.
      std::string s = std::to_string(p.value("port", 0));
      if (p.contains("nodePort")) s += ":" + std::to_string(p.value("nodePort", 0));
      ports.push_back(s + "/" + p.value("protocol", "TCP"));
    }
    std::string external = "<none>";
    auto ing = st.value("loadBalancer", json::object()).value("ingress", json::array());
    if (!ing.empty())
      external = ing[0].value("ip", ing[0].value("hostname", ""));
    else if (spec.value("type", "") == "LoadBalancer")
      external = "<pending>";
    std::vector<std::string> sel;
    const json selector = spec.value("selector", json::object());
    for (const auto& [k, v] : selector.items()) sel.push_back(k + "=" + v.get<std::string>());
    return {name,
            spec.value("type", "ClusterIP"),
            spec.value("clusterIP", "None"),
            external,
            or_none(fmt::format("{}", fmt::join(ports, ","))),
            age(o),
            or_none(fmt::format("{}", fmt::join(sel, ",")))};
  }
  if (kind == "ConfigMap")
    return {name, std::to_string(members(o, "data") + members(o, "binaryData")), age(o)};
  if (kind == "Secret")
    return {name, o.value("type", ""), std::to_string(members(o, "data")), age(o)};
  if (kind == "ServiceAccount") return {name, std::to_string(members(o, "secrets")), age(o)};
  if (kind == "Ingress") return ingress_cells(o);
  if (kind == "PersistentVolume") return pv_cells(o);
  if (kind == "DaemonSet") return daemon_set_cells(o);
  if (kind == "EndpointSlice") return endpoint_slice_cells(o);
  if (kind == "ControllerRevision") {
    // The controlling owner as kind.group/name, lower-cased kind and group.
    std::string controller = "<none>";
    for (const auto& r : o["metadata"].value("ownerReferences", json::array())) {
      // An object may have several owners, but only the one marked as controller is printed, and
      // the loop stops at the first such owner.
      if (!r.value("controller", false)) continue;
      const std::string api = r.value("apiVersion", "");
      const auto slash = api.find('/');
      std::string group_kind = r.value("kind", "");
      // The group is the part of apiVersion before the slash. Kind "DaemonSet" in "apps/v1" named
      // "web" gives "daemonset.apps/web"; a core kind in plain "v1" has no slash and so gets no
      // group suffix.
      if (slash != std::string::npos) group_kind += "." + api.substr(0, slash);
      std::transform(group_kind.begin(), group_kind.end(), group_kind.begin(), ::tolower);
      controller = group_kind + "/" + r.value("name", "");
      break;
    }
    return {name, controller, std::to_string(o.value("revision", 0L)), age(o)};
  }
  if (kind == "PersistentVolumeClaim") return pvc_cells(o);
  if (kind == "Job") return job_cells(o);
  if (kind == "CronJob") return cron_job_cells(o);
  if (kind == "Event") {
    std::string last = o.value("lastTimestamp", "");
    std::string seen = "<unknown>";
    // An event without a lastTimestamp falls back to its creation time, and "<unknown>" is left if
    // that does not parse either.
    if (auto t = parse_rfc3339(last.empty() ? o["metadata"].value("creationTimestamp", "") : last))
      seen = human_duration(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - *t));
    const json& io = o.value("involvedObject", json::object());
    std::string kind_lower = io.value("kind", "");
    std::transform(kind_lower.begin(), kind_lower.end(), kind_lower.begin(), ::tolower);
    return {seen, o.value("type", ""), o.value("reason", ""),
            kind_lower + "/" + io.value("name", ""), o.value("message", "")};
  }
  (void)num;
  return {name, o["metadata"].value("creationTimestamp", "")};
}

}  // namespace

// Prints fewer units as the span grows: a second unit appears only in the short part of each range
// and is dropped when it is zero. All divisions round down, so an age is never overstated.
std::string human_duration(std::chrono::seconds d) {
  long s = d.count();
  // A negative span arises when a timestamp lies in the future, for example when two clocks
  // disagree.
  if (s < 0) return "<invalid>";
  // Seconds run up to 119, so 119 gives "119s" and 120 gives "2m".
  if (s < 120) return fmt::format("{}s", s);
  long m = s / 60;
  // 125 seconds give "2m5s". From ten minutes on the seconds are dropped, so 605 gives "10m".
  if (m < 10) return s % 60 == 0 ? fmt::format("{}m", m) : fmt::format("{}m{}s", m, s % 60);
  if (m < 180) return fmt::format("{}m", m);
  long h = m / 60;
  // 200 minutes give "3h20m". Hours alone start at 180 minutes, so the minute form above ends at
  // "179m".
  if (h < 8) return m % 60 == 0 ? fmt::format("{}h", h) : fmt::format("{}h{}m", h, m % 60);
  if (h < 48) return fmt::format("{}h", h);
  long days = h / 24;
  // The limit of 192 hours is 8 days: 50 hours give "2d2h", while 195 hours give "8d".
  if (h < 192) return h % 24 == 0 ? fmt::format("{}d", days) : fmt::format("{}d{}h", days, h % 24);
  if (days < 365 * 2) return fmt::format("{}d", days);
  long years = days / 365;
  // Reached from 730 days on, counting every year as 365 days: 800 days give "2y70d".
  return days % 365 == 0 ? fmt::format("{}y", years) : fmt::format("{}y{}d", years, days % 365);
}

// The match is exact and case-sensitive. An empty or unrecognised value means Metadata, so this
// never fails.
TableObjects table_objects_of(const std::string& include_object) {
  if (include_object == "None") return TableObjects::None;
  if (include_object == "Object") return TableObjects::Object;
  return TableObjects::Metadata;
}

// The kind and api_version are applied to all rows, so the objects must be of one kind. Row order
// follows the input order.
json make_table(const std::string& kind, const std::vector<json>& objects, bool headers,
                TableObjects include, const std::string& api_version) {
  json table = {{"kind", "Table"}, {"apiVersion", "meta.k8s.io/v1"}, {"metadata", json::object()}};
  json cols = json::array();
  // Without headers, columnDefinitions is still present but empty; the rows keep their full set of
  // cells.
  if (headers)
    for (const auto& c : columns_for(kind))
      cols.push_back({{"name", c.name},
                      {"type", c.type},
                      {"format", c.name == std::string("Name") ? "name" : ""},
                      {"description", ""},
                      {"priority", c.priority}});
  table["columnDefinitions"] = cols;
  json rows = json::array();
  for (const auto& o : objects) {
    // The cells are read from the object as passed in, before any conversion to the events group.
    // The Event branch of cells_for depends on that, as it looks for involvedObject and
    // lastTimestamp.
    json row = {{"cells", cells_for(kind, o)}};
    if (include == TableObjects::Object) {
      // Works on a copy, so the caller's objects keep their own fields. The version and kind are
      // set after the conversion, so the embedded object states those asked for, whatever it held
      // before.
      json whole = api_version.starts_with(kEventsGroup) ? event_to_events_v1(o) : o;
      whole["apiVersion"] = api_version;
      whole["kind"] = kind;
      row["object"] = std::move(whole);
    } else if (include == TableObjects::Metadata) {
      // Also a copy: managedFields is removed from the row's metadata but stays in the source
      // object. With TableObjects::None neither branch runs, and the row has no "object" key.
      json meta = o.value("metadata", json::object());
      meta.erase("managedFields");
      row["object"] = {{"kind", "PartialObjectMetadata"},
                       {"apiVersion", "meta.k8s.io/v1"},
                       {"metadata", std::move(meta)}};
    }
    rows.push_back(std::move(row));
  }
  table["rows"] = rows;
  return table;
}

}  // namespace quillfen::fakecluster
