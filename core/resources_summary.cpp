/*
 * Turns Kubernetes objects, already parsed as JSON, into the flat rows that list views show. A
 * batch goes through summarize_objects, which builds each row with object_status_summary: first
 * the fields common to all kinds, then one branch chosen by kind that fills its own details and,
 * for some kinds, the status text. The branches read fields already set on the row, such as age
 * and labels, so the common part must run first. Reads go through small helpers that turn a
 * missing or wrongly typed member into an absent value or a default instead of an exception. For
 * pods, the times scattered over the status are also gathered into one sorted timeline.
 */
#include "core/resources_summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/json_member.hpp"
#include "core/k8s_time.hpp"
#include "core/pod_totals.hpp"

namespace quillfen::resources {
namespace {

using nlohmann::json;

// --- reading rules -------------------------------------------------------

using json_member::member;

// Follows the keys one level per recursion and yields the last member, or null once a level is
// missing. A null found midway is passed on to the next member call, not tested here, so this
// relies on member accepting a null object. Callers lean on the same rule when they pass a spec
// that may be null.
template <class... Keys>
const json* at_path(const json* obj, std::string_view first, Keys... rest) {
  const json* v = member(obj, first);
  if constexpr (sizeof...(rest) == 0) {
    return v;
  } else {
    return at_path(v, rest...);
  }
}

// Present only when the member is a JSON string (the empty string included).
std::optional<std::string> text(const json* v) {
  // The type is tested before get because nlohmann's get throws on a mismatched type; a number
  // where a string belongs reads as absent.
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Present only for a non-empty JSON string.
std::optional<std::string> nonempty_text(const json* v) {
  // get_ref looks at the stored string without copying it; the copy is made only once the value is
  // known to be wanted.
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

// Compares without a copy. A null pointer or a non-string never matches, whatever the expected
// text.
bool text_is(const json* v, std::string_view expected) {
  return v && v->is_string() && v->get_ref<const std::string&>() == expected;
}

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> integer_value(const json* v) {
  if (!v) return std::nullopt;
  // The unsigned test has to come first: nlohmann stores parsed non-negative integers as unsigned,
  // and is_number_integer is true for those too. Without it, 9223372036854775808 would reach the
  // signed get below and wrap to a negative number; here it gives nullopt.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  // Signed values land here, which for parsed text means the negative ones. Floats fail both
  // tests, so 3.0 is not taken as 3.
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// Folds absent, wrongly typed and out-of-range values into 0, so callers can't tell them from a
// real 0. Use integer_value where that difference matters.
std::int64_t integer(const json* v) {
  return integer_value(v).value_or(0);
}
// 32-bit fields keep the low 32 bits.
std::int32_t integer32(const json* v) {
  // Going through uint32_t makes the cut explicit: 4294967297 (2^32 + 1) becomes 1, and 4294967295
  // becomes -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(v)));
}
// Only a JSON true counts; the string "true" or the number 1 reads as false.
bool flag(const json* v) {
  return v && v->is_boolean() && v->get<bool>();
}

// Members of an object (a ConfigMap's or Secret's `data`).
std::int32_t object_size(const json* v) {
  return v && v->is_object() ? static_cast<std::int32_t>(v->size()) : 0;
}
// Elements of an array (a CronJob's `status.active`).
std::int32_t array_size(const json* v) {
  return v && v->is_array() ? static_cast<std::int32_t>(v->size()) : 0;
}

// Shortens the four known modes to kubectl's abbreviations and passes any other string through
// unchanged, so a new mode still shows. Order and duplicates are kept: ["ReadWriteOnce", "Custom"]
// gives ["RWO", "Custom"]. Entries that are not strings are dropped.
std::vector<std::string> access_modes(const json* modes) {
  std::vector<std::string> out;
  if (!modes || !modes->is_array()) return out;
  for (const auto& m : *modes) {
    if (!m.is_string()) continue;
    const auto& s = m.get_ref<const std::string&>();
    if (s == "ReadWriteOnce") {
      out.emplace_back("RWO");
    } else if (s == "ReadOnlyMany") {
      out.emplace_back("ROX");
    } else if (s == "ReadWriteMany") {
      out.emplace_back("RWX");
    } else if (s == "ReadWriteOncePod") {
      out.emplace_back("RWOP");
    } else {
      out.push_back(s);
    }
  }
  return out;
}

// --- pods ----------------------------------------------------------------

void pod_branch(const json& object, ObjectSummary& row) {
  const json* status = member(&object, "status");
  const json* spec = member(&object, "spec");
  // Without a status there are no pod details at all, only the "Unknown" text; the deletion check
  // at the end still applies to both cases.
  if (status) {
    PodDetails p;
    p.phase = text(member(status, "phase")).value_or("Unknown");
    // Starts as the phase and is overwritten by each waiting or terminated container in list
    // order, so the last such container decides. With phase "Running", a first container waiting
    // on "CrashLoopBackOff" and a second one running, the row shows "CrashLoopBackOff", since a
    // running container leaves the text alone.
    std::string status_text = p.phase;
    p.pod_ip = text(member(status, "podIP"));
    p.node_name = text(at_path(spec, "nodeName"));
    if (const json* statuses = member(status, "containerStatuses");
        statuses && statuses->is_array()) {
      p.containers.reserve(statuses->size());
      for (const auto& cs : *statuses) {
        ContainerSummary c;
        c.name = text(member(&cs, "name")).value_or("unknown");
        c.ready = flag(member(&cs, "ready"));
        c.restart_count = integer(member(&cs, "restartCount"));
        const json* state = member(&cs, "state");
        // The states are tried in the order waiting, terminated, running, and the first one
        // present wins. A state object with none of them counts as "Unknown", like a missing one.
        if (!state) {
          c.state = "Unknown";
        } else if (const json* waiting = member(state, "waiting")) {
          c.state = "Waiting";
          // The fallback guarantees that state_reason has a value here, which the dereference on
          // the next line depends on.
          c.state_reason = text(member(waiting, "reason")).value_or("Waiting");
          status_text = *c.state_reason;
        } else if (const json* terminated = member(state, "terminated")) {
          c.state = "Terminated";
          c.state_reason = text(member(terminated, "reason")).value_or("Terminated");
          status_text = *c.state_reason;
        } else if (member(state, "running")) {
          c.state = "Running";
        } else {
          c.state = "Unknown";
        }
        p.containers.push_back(std::move(c));
      }
    }
    if (const json* conditions = member(status, "conditions");
        conditions && conditions->is_array()) {
      for (const auto& cond : *conditions) {
        const json* type = member(&cond, "type");
        // Only conditions that currently hold are listed; those with status "False" or "Unknown"
        // are left out.
        if (text_is(member(&cond, "status"), "True") && type && type->is_string()) {
          p.conditions.push_back(type->get<std::string>());
        }
      }
    }
    std::optional<std::string> created;
    // The row's age holds the normalised creation time, or an empty string when there was none.
    // Empty must become an absent value here, or the timeline would gain a Created moment with no
    // time. The caller therefore has to set age before this branch runs.
    if (!row.age.empty()) created = row.age;
    // Must read the status before the row takes over the details, since the timeline is stored in
    // p and p is moved away below.
    p.timeline = pod_timeline(created, metadata_time(object, "deletionTimestamp"), *status);
    if (spec) p.bounds = diag_causes::sum_pod_resources(*spec);
    row.status = std::move(status_text);
    row.pod_details = std::move(p);
  } else {
    row.status = "Unknown";
  }
  // Runs last so that deletion overrides both the phase and any container reason. A
  // deletionTimestamp that does not parse as a time leaves the status as it was.
  if (metadata_time(object, "deletionTimestamp")) {
    row.status = "Terminating";
  }
}

// --- nodes, services, ingresses, volumes ---------------------------------

void node_branch(const json& object, ObjectSummary& row) {
  const json* status = member(&object, "status");
  if (!status) {
    row.status = "Unknown";
    return;
  }
  NodeDetails n;
  static constexpr std::string_view kRolePrefix = "node-role.kubernetes.io/";
  for (const auto& [key, value] : row.labels) {
    // The role is the part of the label key after the prefix, and the label's value is ignored:
    // "node-role.kubernetes.io/control-plane" gives "control-plane". The size test skips a key
    // that is just the prefix, which would give an empty role name.
    if (key.size() > kRolePrefix.size() && key.starts_with(kRolePrefix)) {
      n.roles.push_back(key.substr(kRolePrefix.size()));
    }
  }
  // A node with no role label is listed as "worker", so roles is never empty once details exist.
  if (n.roles.empty()) n.roles.emplace_back("worker");
  const json* info = member(status, "nodeInfo");
  n.version = text(member(info, "kubeletVersion")).value_or("Unknown");
  if (const json* addresses = member(status, "addresses"); addresses && addresses->is_array()) {
    for (const auto& a : *addresses) {
      const json* type = member(&a, "type");
      auto address = text(member(&a, "address"));
      if (!type || !type->is_string() || !address) continue;
      const auto& t = type->get_ref<const std::string&>();
      // A later address of the same type replaces an earlier one, so with several InternalIP
      // entries the last is kept. Other types, such as Hostname, are ignored.
      if (t == "InternalIP") {
        n.internal_ip = std::move(address);
      } else if (t == "ExternalIP") {
        n.external_ip = std::move(address);
      }
    }
  }
  n.os_image = text(member(info, "osImage")).value_or("Unknown");
  n.kernel_version = text(member(info, "kernelVersion")).value_or("Unknown");
  n.container_runtime = text(member(info, "containerRuntimeVersion")).value_or("Unknown");
  std::optional<std::string> ready;
  if (const json* conditions = member(status, "conditions"); conditions && conditions->is_array()) {
    for (const auto& c : *conditions) {
      const json* type = member(&c, "type");
      const json* cond_status = member(&c, "status");
      if (text_is(cond_status, "True") && type && type->is_string()) {
        n.conditions.push_back(type->get<std::string>());
      }
      // The first Ready condition with a string status settles the row's status; !ready keeps
      // later ones from changing it. Unlike the list above, this also reads a "False" status,
      // which becomes "NotReady", and any other text becomes "Unknown".
      if (!ready && text_is(type, "Ready") && cond_status && cond_status->is_string()) {
        const auto& s = cond_status->get_ref<const std::string&>();
        ready = s == "True" ? "Ready" : s == "False" ? "NotReady" : "Unknown";
      }
    }
  }
  // Still empty when no usable Ready condition was found, which shows as "Unknown" too.
  row.status = ready.value_or("Unknown");
  row.node_details = std::move(n);
}

void service_branch(const json& object, ObjectSummary& row) {
  ServiceDetails s;
  const json* spec = member(&object, "spec");
  // A missing spec gives type "Unknown", while a spec without a type falls back to "ClusterIP",
  // the API's own default.
  if (!spec) {
    s.service_type = "Unknown";
    row.service_details = std::move(s);
    return;
  }
  s.service_type = text(member(spec, "type")).value_or("ClusterIP");
  s.cluster_ip = text(member(spec, "clusterIP"));
  // A load balancer's addresses come first, then the declared external IPs,
  // as kubectl shows them.
  std::vector<std::string> external;
  // Tracks whether external_ip gets a value at all, apart from whether the list has entries. An
  // ingress list yielding no address leaves it absent, but an externalIPs array sets it even when
  // empty, giving an empty string.
  bool have_external = false;
  if (s.service_type == "LoadBalancer") {
    const json* ingress = at_path(&object, "status", "loadBalancer", "ingress");
    if (ingress && ingress->is_array()) {
      for (const auto& e : *ingress) {
        // One entry contributes one address: the ip if there is one, otherwise the hostname.
        if (auto ip = text(member(&e, "ip"))) {
          external.push_back(std::move(*ip));
        } else if (auto host = text(member(&e, "hostname"))) {
          external.push_back(std::move(*host));
        }
      }
      have_external = !external.empty();
    }
  }
  if (const json* ips = member(spec, "externalIPs"); ips && ips->is_array()) {
    have_external = true;
    for (const auto& ip : *ips) {
      if (ip.is_string()) external.push_back(ip.get<std::string>());
    }
  }
  if (have_external) s.external_ip = fmt::format("{}", fmt::join(external, ", "));
  if (const json* ports = member(spec, "ports"); ports && ports->is_array()) {
    s.ports.reserve(ports->size());
    for (const auto& p : *ports) {
      const std::int64_t port = integer(member(&p, "port"));
      std::string target;
      const json* tp = member(&p, "targetPort");
      // targetPort may be a port name or a number, and defaults to the service port when absent.
      // Port 80 with target "http" gives "80:http/TCP", with target 8080 "80:8080/TCP", and with
      // none "80:80/TCP".
      if (tp && tp->is_string()) {
        target = tp->get<std::string>();
      } else if (auto n = integer_value(tp)) {
        target = fmt::format("{}", *n);
      } else {
        target = fmt::format("{}", port);
      }
      s.ports.push_back(
          fmt::format("{}:{}/{}", port, target, text(member(&p, "protocol")).value_or("TCP")));
    }
  }
  if (const json* selector = member(spec, "selector"); selector && selector->is_object()) {
    for (const auto& [k, v] : selector->items()) {
      if (v.is_string()) s.selector.emplace(k, v.get<std::string>());
    }
  }
  row.service_details = std::move(s);
}

// Details are set even when the ingress has no spec: the lists of hosts and addresses are then
// empty and port 80 is still shown. Rules without a host add nothing, and a host named by two
// rules appears twice.
void ingress_branch(const json& object, ObjectSummary& row) {
  IngressDetails d;
  const json* spec = member(&object, "spec");
  d.ingress_class = text(member(spec, "ingressClassName"));
  if (const json* rules = member(spec, "rules"); rules && rules->is_array()) {
    for (const auto& r : *rules) {
      if (auto host = text(member(&r, "host"))) d.hosts.push_back(std::move(*host));
    }
  }
  const json* ingress = at_path(&object, "status", "loadBalancer", "ingress");
  if (ingress && ingress->is_array()) {
    for (const auto& e : *ingress) {
      if (auto ip = text(member(&e, "ip"))) {
        d.addresses.push_back(std::move(*ip));
      } else if (auto host = text(member(&e, "hostname"))) {
        d.addresses.push_back(std::move(*host));
      }
    }
  }
  // kubectl shows 443 only when the ingress terminates TLS.
  d.ports.emplace_back("80");
  const json* tls = member(spec, "tls");
  // An empty tls array does not count; at least one entry is needed for 443.
  if (tls && tls->is_array() && !tls->empty()) d.ports.emplace_back("443");
  row.ingress_details = std::move(d);
}

void pv_branch(const json& object, ObjectSummary& row) {
  // Set before the spec check, so a volume without a spec still shows its phase but gets no
  // details.
  row.status = text(at_path(&object, "status", "phase"));
  const json* spec = member(&object, "spec");
  if (!spec) return;
  PvDetails d;
  d.capacity = text(at_path(spec, "capacity", "storage"));
  d.access_modes = access_modes(member(spec, "accessModes"));
  d.reclaim_policy = text(member(spec, "persistentVolumeReclaimPolicy"));
  d.storage_class = text(member(spec, "storageClassName"));
  auto ns = nonempty_text(at_path(spec, "claimRef", "namespace"));
  auto name = nonempty_text(at_path(spec, "claimRef", "name"));
  // The claim is written as "namespace/name" and only when both parts are non-empty, so a
  // half-filled claimRef never shows as "/name" or "namespace/".
  if (ns && name) d.claim_ref = *ns + "/" + *name;
  row.pv_details = std::move(d);
}

void pvc_branch(const json& object, ObjectSummary& row) {
  row.status = text(at_path(&object, "status", "phase"));
  const json* spec = member(&object, "spec");
  PvcDetails d;
  d.volume_name = text(member(spec, "volumeName"));
  // Capacity comes from the status, which holds the size actually provided, and not from the
  // storage request in the spec. A claim not yet bound therefore usually has none.
  d.capacity = text(at_path(&object, "status", "capacity", "storage"));
  d.access_modes = access_modes(member(spec, "accessModes"));
  d.storage_class = text(member(spec, "storageClassName"));
  row.pvc_details = std::move(d);
}

// --- moments -------------------------------------------------------------

PodMoment pod_moment(std::string at, PodMomentKind kind) {
  PodMoment m;
  m.at = std::move(at);
  m.kind = kind;
  return m;
}

// Sorts small keys instead of the moments themselves, so each time text is parsed once rather than
// in every comparison. The comparator reads the moments through their indexes, so they must stay
// in place until the sort is done; only then is each moved, once, to its final position.
void sort_moments(std::vector<PodMoment>& moments) {
  struct Keyed {
    std::optional<k8s_time::Instant> when;
    size_t index;
  };
  std::vector<Keyed> keys;
  keys.reserve(moments.size());
  for (size_t i = 0; i < moments.size(); ++i) {
    keys.push_back({k8s_time::parse_rfc3339(moments[i].at), i});
  }
  // Times compare as instants; a text that is no time stamp sorts after every
  // time stamp, by its bytes.
  std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
    const auto& ma = moments[a.index];
    const auto& mb = moments[b.index];
    // Timed and untimed entries have to be separated before anything else is compared. If a mixed
    // pair fell through to the later rules, the order would not be consistent, which
    // std::stable_sort requires.
    if (a.when.has_value() != b.when.has_value()) return a.when.has_value();
    // Equal instants fall through to the tie rules even when their texts differ, such as "Z"
    // against "+00:00".
    if (a.when && *a.when != *b.when) return *a.when < *b.when;
    if (!a.when && ma.at != mb.at) return ma.at < mb.at;
    // Ties follow the numeric order of the PodMomentKind enumerators, so reordering that enum
    // changes how moments of the same second are listed.
    if (ma.kind != mb.kind) return ma.kind < mb.kind;
    // Within one kind, the previous run's moment precedes the current one's. Full ties return
    // false both ways and keep the order in which they were added.
    return ma.previous && !mb.previous;
  });
  std::vector<PodMoment> sorted;
  sorted.reserve(moments.size());
  for (const auto& k : keys) sorted.push_back(std::move(moments[k.index]));
  moments = std::move(sorted);
}

}  // namespace

// Reads a time from the object's metadata and returns it in one uniform text form, or nothing if
// it is missing or not a valid RFC 3339 time. Parsing comes before the shortcut below, so a
// 20-character text that is no time is still rejected.
std::optional<std::string> metadata_time(const json& object, std::string_view key) {
  const json* v = at_path(&object, "metadata", key);
  if (!v || !v->is_string()) return std::nullopt;
  const auto& text = v->get_ref<const std::string&>();
  auto t = k8s_time::parse_rfc3339(text);
  if (!t) return std::nullopt;
  // The API server's usual form (whole seconds, UTC) is already the rows' form.
  if (text.size() == 20 && text.back() == 'Z' && text[10] == 'T') return text;
  return k8s_time::format_rfc3339(*t);
}

// Appends up to two moments for one container state: a start, and an exit if it has terminated. A
// waiting state adds none. The caller says whether this is the current or the previous state and
// whether it is an init container, because the state object itself doesn't tell.
void container_state_moments(const json* state, bool previous,
                             const std::optional<std::string>& container, bool init,
                             std::vector<PodMoment>& out) {
  if (!state) return;
  const json* terminated = member(state, "terminated");
  auto started = nonempty_text(at_path(state, "running", "startedAt"));
  // A terminated state carries its own startedAt, so a finished run still yields its start as well
  // as its exit.
  if (!started) started = nonempty_text(member(terminated, "startedAt"));
  if (started) {
    PodMoment m = pod_moment(std::move(*started), PodMomentKind::ContainerStarted);
    m.container = container;
    m.init = init;
    m.previous = previous;
    out.push_back(std::move(m));
  }
  if (terminated) {
    // Without a finishedAt there is no place on the timeline, so the exit code and reason are
    // dropped along with the exit.
    if (auto finished = nonempty_text(member(terminated, "finishedAt"))) {
      PodMoment m = pod_moment(std::move(*finished), PodMomentKind::ContainerExited);
      m.container = container;
      m.init = init;
      m.previous = previous;
      const json* code = member(terminated, "exitCode");
      // Left absent when there is no usable code, so a missing code is not mistaken for exit code
      // 0.
      if (code && code->is_number_integer()) m.exit_code = integer_value(code);
      m.reason = nonempty_text(member(terminated, "reason"));
      m.message = nonempty_text(member(terminated, "message"));
      out.push_back(std::move(m));
    }
  }
}

// Collects moments from the pod's own times, its conditions and its containers' states, then sorts
// them once at the end. The sources can be read in any order, except that full ties keep the order
// of insertion.
std::vector<PodMoment> pod_timeline(const std::optional<std::string>& created,
                                    const std::optional<std::string>& deleted, const json& status) {
  std::vector<PodMoment> out;
  if (created) out.push_back(pod_moment(*created, PodMomentKind::Created));
  if (deleted) out.push_back(pod_moment(*deleted, PodMomentKind::Deleting));
  const json* init_statuses = member(&status, "initContainerStatuses");
  const bool has_init = init_statuses && init_statuses->is_array() && !init_statuses->empty();
  if (const json* conditions = member(&status, "conditions");
      conditions && conditions->is_array()) {
    for (const auto& c : *conditions) {
      auto type = nonempty_text(member(&c, "type"));
      auto cond_status = nonempty_text(member(&c, "status"));
      auto when = nonempty_text(member(&c, "lastTransitionTime"));
      // All three are needed: a condition without a transition time can't be placed.
      if (!type || !cond_status || !when) continue;
      std::optional<PodMomentKind> kind;
      if (*type == "PodScheduled") {
        if (*cond_status == "True") kind = PodMomentKind::Scheduled;
        if (*cond_status == "False") kind = PodMomentKind::Unschedulable;
      } else if (*type == "Initialized") {
        // Kubernetes reports Initialized as True for pods without init containers too, so the
        // moment is kept only when there were some to finish.
        if (*cond_status == "True" && has_init) kind = PodMomentKind::Initialized;
      } else if (*type == "Ready") {
        if (*cond_status == "True") kind = PodMomentKind::Ready;
        if (*cond_status == "False") kind = PodMomentKind::NotReady;
      }
      // Other condition types, and a status such as "Unknown", map to no kind and are skipped.
      if (!kind) continue;
      PodMoment m = pod_moment(std::move(*when), *kind);
      m.reason = nonempty_text(member(&c, "reason"));
      m.message = nonempty_text(member(&c, "message"));
      out.push_back(std::move(m));
    }
  }
  auto containers = [&](const json* list, bool init) {
    if (!list || !list->is_array()) return;
    for (const auto& cs : *list) {
      const auto name = nonempty_text(member(&cs, "name"));
      // lastState holds the run before the latest restart. The status keeps just that one, so a
      // container with five restarts still shows at most two runs.
      container_state_moments(member(&cs, "lastState"), true, name, init, out);
      container_state_moments(member(&cs, "state"), false, name, init, out);
    }
  };
  containers(init_statuses, true);
  containers(member(&status, "containerStatuses"), false);
  sort_moments(out);
  return out;
}

// The active count is the length of the status list of running jobs. The last schedule time is
// passed on as the server wrote it, without the normalising that metadata_time does.
CronJobDetails cronjob_summary(const json& object) {
  CronJobDetails d;
  d.schedule = text(at_path(&object, "spec", "schedule")).value_or("");
  d.suspend = flag(at_path(&object, "spec", "suspend"));
  d.active = array_size(at_path(&object, "status", "active"));
  d.last_schedule = text(at_path(&object, "status", "lastScheduleTime"));
  return d;
}

ObjectSummary object_status_summary(const json& object, std::string_view context,
                                    std::string_view kind, std::string_view group,
                                    std::string_view version, std::string_view plural) {
  ObjectSummary row;
  const json* metadata = member(&object, "metadata");
  row.name = text(member(metadata, "name")).value_or("");
  row.namespace_ = text(member(metadata, "namespace"));
  row.kind = kind;
  row.context = context;
  row.api_group = group;
  row.api_version = version;
  row.resource_plural = plural;
  // Despite its name this holds the creation time, not a duration; empty means unknown. It and the
  // labels below must be set before the branches, because the pod branch reads the age and the
  // node branch the labels.
  row.age = metadata_time(object, "creationTimestamp").value_or("");
  if (const json* labels = member(metadata, "labels"); labels && labels->is_object()) {
    for (const auto& [k, v] : labels->items()) {
      if (v.is_string()) row.labels.emplace(k, v.get<std::string>());
    }
  }

  // Kinds match exactly, by case, and the group is not consulted. A kind with no branch here keeps
  // just the common fields.
  if (kind == "Pod") {
    pod_branch(object, row);
  } else if (kind == "Node") {
    node_branch(object, row);
  } else if (kind == "Deployment") {
    DeploymentDetails d;
    d.desired_replicas = integer32(at_path(&object, "spec", "replicas"));
    d.ready_replicas = integer32(at_path(&object, "status", "readyReplicas"));
    d.updated_replicas = integer32(at_path(&object, "status", "updatedReplicas"));
    d.available_replicas = integer32(at_path(&object, "status", "availableReplicas"));
    d.strategy = text(at_path(&object, "spec", "strategy", "type"));
    // Missing counts read as 0, so a Deployment with 3 desired replicas and no readyReplicas yet
    // shows "0/3".
    row.status = fmt::format("{}/{}", d.ready_replicas, d.desired_replicas);
    row.deployment_details = std::move(d);
  } else if (kind == "StatefulSet") {
    StatefulSetDetails d;
    d.desired_replicas = integer32(at_path(&object, "spec", "replicas"));
    d.ready_replicas = integer32(at_path(&object, "status", "readyReplicas"));
    d.update_strategy = text(at_path(&object, "spec", "updateStrategy", "type"));
    row.statefulset_details = std::move(d);
  } else if (kind == "Service") {
    service_branch(object, row);
  } else if (kind == "Ingress") {
    ingress_branch(object, row);
  } else if (kind == "PersistentVolume") {
    pv_branch(object, row);
  } else if (kind == "PersistentVolumeClaim") {
    pvc_branch(object, row);
  } else if (kind == "CronJob") {
    row.cronjob_details = cronjob_summary(object);
  } else if (kind == "ConfigMap") {
    // Counts the keys under data alone; entries under binaryData are not included.
    row.configmap_details = ConfigMapDetails{object_size(member(&object, "data"))};
  } else if (kind == "Secret") {
    SecretDetails d;
    d.secret_type = text(member(&object, "type")).value_or("Opaque");
    d.data_count = object_size(member(&object, "data"));
    row.secret_details = std::move(d);
  }
  return row;
}

std::vector<ObjectSummary> summarize_objects(std::vector<json>&& items, std::string_view context,
                                             std::string_view kind, std::string_view group,
                                             std::string_view version, std::string_view plural) {
  // Moving into a local takes the JSON over from the caller, whose vector is left empty.
  std::vector<json> objects = std::move(items);
  std::vector<ObjectSummary> rows;
  rows.reserve(objects.size());
  for (auto& object : objects) {
    // The row must hold copies and never point into the object, which is destroyed on the next
    // line. Freeing objects one by one keeps the whole list's JSON and all its rows from being in
    // memory together. Rows keep the order of the items.
    rows.push_back(object_status_summary(object, context, kind, group, version, plural));
    object = json();  // release the object as soon as its row exists
  }
  return rows;
}

}  // namespace quillfen::resources
