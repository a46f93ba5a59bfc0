/*
 * Turns one Kubernetes object, seen through a node type N, into the row a list shows for it.
 * Control enters at object_status_summary, which fills the common fields and then hands the row to
 * the rules of the object's kind. Those branches rely on the row's age and labels being set
 * already: the pod timeline takes its creation time from the one, a node's roles come from the
 * other. Lookups on an absent node give an absent node, so the rules chain members without
 * checking each step and choose a default only at the end. Pods take the longest path, where one
 * walk over the container statuses feeds both the pod's state and its container lines.
 */
#pragma once
// The reading rules of the object rows, written once over a JSON node type
// so that parsed values and list texts read straight from the wire give the
// same rows. Included only by the summary's own sources.
//
// A node type N is a cheap value with:
//   explicit operator bool      the member exists (whatever its value)
//   N operator[](key)           a member; absent when missing or not an object
//   is_string, str              a string member and its text
//   is_array, is_object, is_bool, boolean
//   is_integer                  a JSON integer (signed or unsigned)
//   int64                       an integer within the signed 64-bit range
//   size                        elements of an array, distinct members of an object
//   for_each(f)                 f(N) per array element
//   for_each_member(f)          f(std::string_view key, N value) per member;
//                               a repeated key's last value wins
// and a free function pod_bounds(N spec) -> ResourceBounds found by lookup.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/object_summary.hpp"
#include "core/resources/pod_state.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::resources::rules {

// Walks one key per call. A member missing at any depth makes every later lookup absent too, so
// callers test only the final result.
template <class N, class... Keys>
N at_path(N node, std::string_view first, Keys... rest) {
  N v = node[first];
  // The choice has to be made at compile time: with no keys left, the recursive call would match
  // no overload and the template would not compile.
  if constexpr (sizeof...(rest) == 0) {
    return v;
  } else {
    return at_path(v, rest...);
  }
}

// Present only when the member is a JSON string (the empty string included).
template <class N>
std::optional<std::string> text(N v) {
  // An empty string counts as present, so a caller's value_or default applies only when the member
  // is missing or is not a string.
  if (!v || !v.is_string()) return std::nullopt;
  return std::string(v.str());
}

// Present only for a non-empty JSON string.
template <class N>
std::optional<std::string> nonempty_text(N v) {
  if (!v || !v.is_string() || v.str().empty()) return std::nullopt;
  return std::string(v.str());
}

// A missing member or one of another type compares unequal, even to an empty `expected`.
template <class N>
bool text_is(N v, std::string_view expected) {
  return v && v.is_string() && v.str() == expected;
}

// Missing, not an integer, or outside the signed 64-bit range all read as 0. whole() differs on
// the last case: it holds such a value at the top of the range.
template <class N>
std::int64_t integer(N v) {
  return v ? v.int64().value_or(0) : 0;
}
// 32-bit fields keep the low 32 bits.
template <class N>
std::int32_t integer32(N v) {
  // The step through unsigned drops the high bits and keeps the sign pattern: 4294967297 becomes
  // 1, and -1 stays -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(v)));
}
// Only a JSON true counts; the string "true" or the number 1 reads as false.
template <class N>
bool flag(N v) {
  return v && v.is_bool() && v.boolean();
}

// Members of an object (a ConfigMap's or Secret's `data`).
template <class N>
std::int32_t object_size(N v) {
  return v && v.is_object() ? static_cast<std::int32_t>(v.size()) : 0;
}
// Elements of an array (a CronJob's `status.active`).
template <class N>
std::int32_t array_size(N v) {
  return v && v.is_array() ? static_cast<std::int32_t>(v.size()) : 0;
}

// String members of an object into a map.
template <class N>
void string_members(N v, LabelMap& out) {
  // `out` is added to, not cleared, and a member that is not an object leaves it as it was.
  if (!v || !v.is_object()) return;
  v.for_each_member([&](std::string_view k, N value) {
    // Values that are not strings are passed over rather than turned into text.
    if (value.is_string()) out.insert_or_assign(std::string(k), std::string(value.str()));
  });
}

// Shortens the four modes Kubernetes defines to kubectl's abbreviations. An unknown mode is kept
// as written, so a new one still shows; order and repeats are kept, and entries that are not
// strings are dropped.
template <class N>
std::vector<std::string> access_modes(N modes) {
  std::vector<std::string> out;
  if (!modes || !modes.is_array()) return out;
  modes.for_each([&](N m) {
    if (!m.is_string()) return;
    const std::string_view s = m.str();
    if (s == "ReadWriteOnce") {
      out.emplace_back("RWO");
    } else if (s == "ReadOnlyMany") {
      out.emplace_back("ROX");
    } else if (s == "ReadWriteMany") {
      out.emplace_back("RWX");
    } else if (s == "ReadWriteOncePod") {
      out.emplace_back("RWOP");
    } else {
      out.emplace_back(s);
    }
  });
  return out;
}

// --- time stamps and moments ----------------------------------------------

// A metadata time stamp in the rows' form (RFC 3339, UTC, suffix Z), or
// nothing when the member is missing or not a time stamp.
template <class N>
std::optional<std::string> metadata_time(N object, std::string_view key) {
  N v = at_path(object, "metadata", key);
  if (!v || !v.is_string()) return std::nullopt;
  const std::string_view text = v.str();
  // Parsing comes before the shortcut below, so a text that merely has the right length and
  // letters, but is no time, is still refused.
  auto t = k8s_time::parse_rfc3339(text);
  if (!t) return std::nullopt;
  // The API server's usual form (whole seconds, UTC) is already the rows' form.
  if (text.size() == 20 && text.back() == 'Z' && text[10] == 'T') return std::string(text);
  // Stamps with an offset or fractional seconds come here: 12:00:00+02:00 is the moment 10:00:00Z.
  return k8s_time::format_rfc3339(*t);
}

// Sets only the time and the kind; the other fields keep their defaults until the caller fills
// them.
inline PodMoment pod_moment(std::string at, PodMomentKind kind) {
  PodMoment m;
  m.at = std::move(at);
  m.kind = kind;
  return m;
}

void sort_moments(std::vector<PodMoment>& moments);

// Adds up to two moments from one state object, a start and an exit. A state that only waits holds
// no time and adds none. `previous` marks moments taken from the container's last state instead of
// its current one.
template <class N>
void container_state_moments(N state, bool previous, const std::optional<std::string>& container,
                             bool init, std::vector<PodMoment>& out) {
  if (!state) return;
  const N terminated = state["terminated"];
  // A running state holds its own start; an ended one keeps the start under `terminated`, so a
  // container that has already exited still shows when it began.
  auto started = nonempty_text(at_path(state, "running", "startedAt"));
  if (!started) started = nonempty_text(terminated["startedAt"]);
  if (started) {
    PodMoment m = pod_moment(std::move(*started), PodMomentKind::ContainerStarted);
    m.container = container;
    m.init = init;
    m.previous = previous;
    out.push_back(std::move(m));
  }
  if (terminated) {
    // Without a finish time the exit has no place on the timeline, so its code and reason are left
    // out with it.
    if (auto finished = nonempty_text(terminated["finishedAt"])) {
      PodMoment m = pod_moment(std::move(*finished), PodMomentKind::ContainerExited);
      m.container = container;
      m.init = init;
      m.previous = previous;
      const N code = terminated["exitCode"];
      // The code is set only from an integer. A missing one must not become 0, which would read as
      // a successful exit.
      if (code && code.is_integer()) m.exit_code = code.int64();
      m.reason = nonempty_text(terminated["reason"]);
      m.message = nonempty_text(terminated["message"]);
      out.push_back(std::move(m));
    }
  }
}

// Gathers moments from three places (the metadata times, the conditions, the container states) and
// sorts them once at the end, so the order in which the blocks below append is not the order
// shown.
template <class N>
std::vector<PodMoment> pod_timeline(const std::optional<std::string>& created,
                                    const std::optional<std::string>& deleted, N status) {
  std::vector<PodMoment> out;
  if (created) out.push_back(pod_moment(*created, PodMomentKind::Created));
  if (deleted) out.push_back(pod_moment(*deleted, PodMomentKind::Deleting));
  const N init_statuses = status["initContainerStatuses"];
  // The Initialized condition is also True on pods without init containers, where it tells
  // nothing; this keeps it out of their timeline.
  const bool has_init = init_statuses && init_statuses.is_array() && init_statuses.size() > 0;
  if (const N conditions = status["conditions"]; conditions && conditions.is_array()) {
    conditions.for_each([&](N c) {
      auto type = nonempty_text(c["type"]);
      auto cond_status = nonempty_text(c["status"]);
      auto when = nonempty_text(c["lastTransitionTime"]);
      // A condition needs its type, status and time to become a moment; this return skips just
      // this one, not the rest of the list.
      if (!type || !cond_status || !when) return;
      std::optional<PodMomentKind> kind;
      if (*type == "PodScheduled") {
        if (*cond_status == "True") kind = PodMomentKind::Scheduled;
        if (*cond_status == "False") kind = PodMomentKind::Unschedulable;
      } else if (*type == "Initialized") {
        if (*cond_status == "True" && has_init) kind = PodMomentKind::Initialized;
      } else if (*type == "Ready") {
        if (*cond_status == "True") kind = PodMomentKind::Ready;
        if (*cond_status == "False") kind = PodMomentKind::NotReady;
      }
      // Other condition types, and a status such as "Unknown", have no moment of their own and end
      // here.
      if (!kind) return;
      PodMoment m = pod_moment(std::move(*when), *kind);
      m.reason = nonempty_text(c["reason"]);
      m.message = nonempty_text(c["message"]);
      out.push_back(std::move(m));
    });
  }
  // Each container gives its last state and then its current one, so a restarted container can add
  // up to four moments: the old start and exit, and the new ones.
  auto containers = [&](N list, bool init) {
    if (!list || !list.is_array()) return;
    list.for_each([&](N cs) {
      const auto name = nonempty_text(cs["name"]);
      container_state_moments(cs["lastState"], true, name, init, out);
      container_state_moments(cs["state"], false, name, init, out);
    });
  };
  containers(init_statuses, true);
  containers(status["containerStatuses"], false);
  sort_moments(out);
  return out;
}

// --- a pod's state (core/resources/pod_state.hpp) -----------------------------

// A count or code: a JSON integer, 0 otherwise; one beyond the signed 64-bit
// range is held at its top.
template <class N>
std::int64_t whole(N v) {
  // The type is checked first because int64() is also empty for a value that is no integer;
  // without the check, a string would read as the largest number.
  if (!v || !v.is_integer()) return 0;
  return v.int64().value_or(std::numeric_limits<std::int64_t>::max());
}

// Adds without wrapping. Two numbers overflow only when they have the same sign, so the sign of
// `b` tells which end to hold at: the maximum plus 1 stays the maximum.
inline std::int64_t held_sum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b < 0 ? std::numeric_limits<std::int64_t>::min()
               : std::numeric_limits<std::int64_t>::max();
}

// A terminated container's word after `prefix`: its reason, else its signal,
// else its exit code.
template <class N>
std::string ended_text(N terminated, std::string_view prefix) {
  // With the prefix "Init:", a reason of Error gives "Init:Error", signal 9 without a reason gives
  // "Init:Signal:9", and exit code 2 alone gives "Init:ExitCode:2". An empty reason counts as
  // none.
  if (auto reason = nonempty_text(terminated["reason"])) return std::string(prefix) + *reason;
  if (const std::int64_t signal = whole(terminated["signal"]); signal != 0)
    return fmt::format("{}Signal:{}", prefix, signal);
  return fmt::format("{}ExitCode:{}", prefix, whole(terminated["exitCode"]));
}

// True when an entry of this type has the status "True". A missing list, or one without the type,
// gives false.
template <class N>
bool condition_true(N conditions, std::string_view type) {
  bool found = false;
  if (conditions.is_array())
    conditions.for_each([&](N c) {
      if (!found && text_is(c["type"], type)) found = text_is(c["status"], "True");
    });
  return found;
}

// The names of a pod's native sidecars: the init containers of its spec
// that restart Always (a nameless one as the empty name).
template <class N>
std::vector<std::string_view> sidecar_names(N spec) {
  // The names are views into the text behind the nodes, so the list must not outlive the document
  // it was read from.
  std::vector<std::string_view> names;
  if (const N inits = spec["initContainers"]; inits.is_array())
    inits.for_each([&](N c) {
      if (!text_is(c["restartPolicy"], "Always")) return;
      const N name = c["name"];
      names.push_back(name.is_string() ? name.str() : std::string_view());
    });
  return names;
}

// The container status is a sidecar's, by its name.
template <class N>
bool names_sidecar(const std::vector<std::string_view>& sidecars, N status) {
  const N name = status["name"];
  const std::string_view n = name.is_string() ? name.str() : std::string_view();
  return std::find(sidecars.begin(), sidecars.end(), n) != sidecars.end();
}

// One container status's members, looked up once for each rule that reads
// them: a list of thousands of pods spends its time finding members.
template <class N>
struct StatusNodes {
  // Any of these may be absent. Lookups on an absent state give absent members, so the rules can
  // test `waiting`, `terminated` and `running` without testing `state` first.
  N status;  // the element of the list
  N state, waiting, terminated, running;
  N restart_count;
  bool ready = false;
};

template <class N>
StatusNodes<N> status_nodes(N cs) {
  StatusNodes<N> n;
  n.status = cs;
  n.state = cs["state"];
  n.waiting = n.state["waiting"];
  n.terminated = n.state["terminated"];
  n.running = n.state["running"];
  n.restart_count = cs["restartCount"];
  n.ready = flag(cs["ready"]);
  return n;
}

// kubectl's STATUS, READY and RESTARTS of a pod, with the departures
// core/resources/pod_state.hpp names. Two walks share the init containers:
// the status text's (which passes over a running one) and the counts'
// (kubectl's, which stops at it). `each_app(const StatusNodes<N>&)` is
// given each app container's status as it is read.
template <class N, class EachApp>
PodState pod_state_of(N spec, N status, bool deleting, EachApp&& each_app) {
  PodState s;
  const std::vector<std::string_view> sidecars = sidecar_names(spec);
  const N app = spec["containers"];
  // The total comes from the spec, not from the statuses, so a pod whose containers have not been
  // reported yet still shows how many it expects. Ordinary init containers are not counted: two
  // app containers, one sidecar and one plain init container make 3.
  const std::size_t total = (app.is_array() ? app.size() : 0) + sidecars.size();
  s.containers = static_cast<std::int32_t>(
      std::min<std::size_t>(total, std::numeric_limits<std::int32_t>::max()));
  // Nothing is walked without a status object, so `each_app` is not called and only the container
  // total is known.
  if (!status.is_object()) {
    s.status = deleting ? "Terminating" : "Unknown";
    return s;
  }

  // Filled by the first init container that failed or waits, and not replaced by later ones. A
  // finished or running one leaves it empty, so the walk goes on looking.
  std::optional<std::string> init_text;
  bool counting = true;
  std::int64_t init_restarts = 0, sidecar_restarts = 0;
  if (const N init = status["initContainerStatuses"]; init.is_array()) {
    const std::size_t n = init.size();
    std::size_t i = 0;
    init.for_each([&](N cs) {
      // Taken before any early return, so it stays the container's position in the list even after
      // others were passed over.
      const std::size_t index = i++;
      const StatusNodes<N> c = status_nodes(cs);
      if (!init_text) {
        if (c.terminated) {
          if (whole(c.terminated["exitCode"]) != 0) init_text = ended_text(c.terminated, "Init:");
        } else if (c.waiting) {
          auto reason = nonempty_text(c.waiting["reason"]);
          // PodInitializing says nothing about what is awaited, so the position is shown instead:
          // the second of three init containers gives "Init:1/3", which is also the number that
          // came before it.
          init_text = reason && *reason != "PodInitializing" ? "Init:" + *reason
                                                             : fmt::format("Init:{}/{}", index, n);
        }
      }
      // Counting stops at the first init container that holds the pod back, while the status text
      // above still looks at the later ones.
      if (!counting) return;
      const std::int64_t restarts = whole(c.restart_count);
      // Added before the container is judged, so the restarts of the one that holds the pod back
      // are included.
      init_restarts = held_sum(init_restarts, restarts);
      const bool is_sidecar = names_sidecar(sidecars, cs);
      if (is_sidecar) sidecar_restarts = held_sum(sidecar_restarts, restarts);
      if (c.terminated && whole(c.terminated["exitCode"]) == 0) return;
      // A started sidecar keeps running beside the app containers, so it does not hold the pod
      // back: it adds to the ready count and the next init container is looked at.
      if (is_sidecar && flag(cs["started"])) {
        s.ready += c.ready;
        return;
      }
      // What reaches this line still blocks the pod: a plain init container that runs, waits or
      // failed, or a sidecar that has not started.
      counting = false;
      s.initializing = true;
    });
  }
  // The pod's own Initialized condition has the last word. Once it is True, an init container that
  // is not done, such as a sidecar starting again, no longer hides the app containers' counts.
  if (s.initializing) s.initializing = !condition_true(status["conditions"], "Initialized");

  std::optional<std::string> app_text;
  bool ready_runs = false;
  std::int32_t ready = 0;
  std::int64_t restarts = 0;
  if (const N statuses = status["containerStatuses"]; statuses.is_array())
    statuses.for_each([&](N cs) {
      const StatusNodes<N> c = status_nodes(cs);
      // Called for each app container, in list order and before any of the rules below, so the
      // caller sees those that do not affect the status too.
      each_app(c);
      restarts = held_sum(restarts, whole(c.restart_count));
      // The first container's state wins.
      if (c.waiting) {
        auto reason = nonempty_text(c.waiting["reason"]);
        if (!app_text && reason) app_text = std::move(reason);
        // Moving from `reason` above takes its text but leaves the optional engaged, so `!reason`
        // still means that no reason was given.
        if (!reason && !c.terminated && c.running && c.ready) ++ready;
      } else if (c.terminated) {
        if (!app_text) app_text = ended_text(c.terminated, "");
      } else if (c.running && c.ready) {
        // Remembered because a container that runs and is ready keeps a finished neighbour from
        // showing the pod as Completed.
        ready_runs = true;
        ++ready;
      }
    });
  // While initializing, the app containers' counts are left out. With 3 restarts of a plain init
  // container, 1 of a sidecar and 2 of an app container, all of them counted, the pod shows 4
  // while initializing and 3 afterwards.
  if (s.initializing) {
    s.restarts = init_restarts;
  } else {
    s.ready += ready;
    s.restarts = held_sum(sidecar_restarts, restarts);
  }

  // The init text comes first, then the first app container's text, then the status's own reason,
  // then the phase.
  if (init_text) {
    s.status = std::move(*init_text);
  } else {
    const auto phase = [&] { return text(status["phase"]).value_or("Unknown"); };
    // With one container Completed and another running and ready, the text is set aside and the
    // phase, usually Running, is shown.
    if (app_text && !(*app_text == "Completed" && ready_runs))
      s.status = std::move(*app_text);
    else if (auto reason = nonempty_text(status["reason"]); reason && !app_text)
      s.status = *reason == "Completed" && ready_runs ? phase() : std::move(*reason);
    else
      s.status = phase();
  }
  // Comes last so that it replaces whatever was found above; the counts stay as they are.
  if (deleting) s.status = "Terminating";
  return s;
}

// The state alone, for callers that need no container lines. Deletion is judged by the presence of
// the time stamp, not by its value.
template <class N>
PodState pod_state(N pod) {
  return pod_state_of(pod["spec"], pod["status"],
                      static_cast<bool>(at_path(pod, "metadata", "deletionTimestamp")),
                      [](const StatusNodes<N>&) {});
}

// --- kinds -------------------------------------------------------------------

// An app container's line of the pod's row.
template <class N>
ContainerSummary container_summary(const StatusNodes<N>& cs) {
  // Checks the states in the order pod_state_of does, waiting before terminated before running. A
  // missing reason falls back to the state's own name.
  ContainerSummary c;
  c.name = text(cs.status["name"]).value_or("unknown");
  c.ready = cs.ready;
  c.restart_count = integer(cs.restart_count);
  if (!cs.state) {
    c.state = "Unknown";
  } else if (cs.waiting) {
    c.state = "Waiting";
    c.state_reason = text(cs.waiting["reason"]).value_or("Waiting");
  } else if (cs.terminated) {
    c.state = "Terminated";
    c.state_reason = text(cs.terminated["reason"]).value_or("Terminated");
  } else if (cs.running) {
    c.state = "Running";
  } else {
    c.state = "Unknown";
  }
  return c;
}

template <class N>
void pod_branch(N object, ObjectSummary& row) {
  const N status = object["status"];
  const N spec = object["spec"];
  const N deletion = at_path(object, "metadata", "deletionTimestamp");
  PodDetails p;
  // The callback fills the container lines during the same walk that works out the state, so the
  // statuses are read once and the lines keep their order.
  PodState state = pod_state_of(
      spec, status, static_cast<bool>(deletion),
      [&](const StatusNodes<N>& cs) { p.containers.push_back(container_summary(cs)); });
  row.status = std::move(state.status);
  // A pod without a status keeps the text just set, "Unknown" or "Terminating", but gets no
  // details.
  if (!status) return;
  p.phase = text(status["phase"]).value_or("Unknown");
  p.ready_containers = state.ready;
  p.total_containers = state.containers;
  p.restarts = state.restarts;
  p.pod_ip = text(status["podIP"]);
  p.node_name = text(spec["nodeName"]);
  if (const N conditions = status["conditions"]; conditions && conditions.is_array()) {
    conditions.for_each([&](N cond) {
      const N type = cond["type"];
      if (text_is(cond["status"], "True") && type && type.is_string()) {
        p.conditions.emplace_back(type.str());
      }
    });
  }
  std::optional<std::string> created;
  // The age is the creation time already checked and normalised; an empty one means there was no
  // valid stamp, and the timeline then has no Created entry.
  if (!row.age.empty()) created = row.age;
  std::optional<std::string> deleted;
  // A deletion stamp that cannot be parsed still makes the pod Terminating, but gives no moment.
  if (deletion) deleted = metadata_time(object, "deletionTimestamp");
  p.timeline = pod_timeline(created, deleted, status);
  // The call depends on N, so it is resolved when the template is instantiated: a new node type
  // needs its own pod_bounds where lookup through its namespace finds it.
  if (spec) p.bounds = pod_bounds(spec);
  row.pod_details = std::move(p);
}

template <class N>
void node_branch(N object, ObjectSummary& row) {
  const N status = object["status"];
  if (!status) {
    row.status = "Unknown";
    return;
  }
  NodeDetails n;
  static constexpr std::string_view kRolePrefix = "node-role.kubernetes.io/";
  for (const auto& [key, value] : row.labels) {
    // The label must be longer than the prefix, so that a bare prefix does not give an empty role.
    // "node-role.kubernetes.io/control-plane" gives "control-plane"; the label's value is not
    // read.
    if (key.size() > kRolePrefix.size() && key.starts_with(kRolePrefix)) {
      n.roles.push_back(key.substr(kRolePrefix.size()));
    }
  }
  if (n.roles.empty()) n.roles.emplace_back("worker");
  const N info = status["nodeInfo"];
  n.version = text(info["kubeletVersion"]).value_or("Unknown");
  if (const N addresses = status["addresses"]; addresses && addresses.is_array()) {
    addresses.for_each([&](N a) {
      const N type = a["type"];
      auto address = text(a["address"]);
      // Entries without a string type and address are skipped. Of several addresses of one type,
      // the last in the list is kept.
      if (!type || !type.is_string() || !address) return;
      const std::string_view t = type.str();
      if (t == "InternalIP") {
        n.internal_ip = std::move(address);
      } else if (t == "ExternalIP") {
        n.external_ip = std::move(address);
      }
    });
  }
  n.os_image = text(info["osImage"]).value_or("Unknown");
  n.kernel_version = text(info["kernelVersion"]).value_or("Unknown");
  n.container_runtime = text(info["containerRuntimeVersion"]).value_or("Unknown");
  std::optional<std::string> ready;
  if (const N conditions = status["conditions"]; conditions && conditions.is_array()) {
    conditions.for_each([&](N c) {
      const N type = c["type"];
      const N cond_status = c["status"];
      if (text_is(cond_status, "True") && type && type.is_string()) {
        n.conditions.emplace_back(type.str());
      }
      // The first Ready condition with a string status decides. A status other than "True" or
      // "False" gives "Unknown", as does having no such condition.
      if (!ready && text_is(type, "Ready") && cond_status && cond_status.is_string()) {
        const std::string_view s = cond_status.str();
        ready = s == "True" ? "Ready" : s == "False" ? "NotReady" : "Unknown";
      }
    });
  }
  row.status = ready.value_or("Unknown");
  row.node_details = std::move(n);
}

// A load balancer's ingress points: the address, else the host name.
template <class N>
void ingress_points(N object, std::vector<std::string>& out) {
  const N ingress = at_path(object, "status", "loadBalancer", "ingress");
  if (!ingress || !ingress.is_array()) return;
  ingress.for_each([&](N e) {
    if (auto ip = text(e["ip"])) {
      out.push_back(std::move(*ip));
    } else if (auto host = text(e["hostname"])) {
      out.push_back(std::move(*host));
    }
  });
}

template <class N>
void service_branch(N object, ObjectSummary& row) {
  ServiceDetails s;
  const N spec = object["spec"];
  // Without a spec the type is not known; with a spec that names no type, the line below takes
  // ClusterIP, the Kubernetes default.
  if (!spec) {
    s.service_type = "Unknown";
    row.service_details = std::move(s);
    return;
  }
  s.service_type = text(spec["type"]).value_or("ClusterIP");
  s.cluster_ip = text(spec["clusterIP"]);
  // A load balancer's addresses come first, then the declared external IPs,
  // as kubectl shows them.
  std::vector<std::string> external;
  // Tells a service with no external addresses to show, whose field stays unset, from one that
  // declares a list, even an empty one.
  bool have_external = false;
  if (s.service_type == "LoadBalancer") {
    const N ingress = at_path(object, "status", "loadBalancer", "ingress");
    if (ingress && ingress.is_array()) {
      ingress_points(object, external);
      have_external = !external.empty();
    }
  }
  if (const N ips = spec["externalIPs"]; ips && ips.is_array()) {
    have_external = true;
    ips.for_each([&](N ip) {
      if (ip.is_string()) external.emplace_back(ip.str());
    });
  }
  if (have_external) s.external_ip = fmt::format("{}", fmt::join(external, ", "));
  if (const N ports = spec["ports"]; ports && ports.is_array()) {
    s.ports.reserve(ports.size());
    ports.for_each([&](N p) {
      const std::int64_t port = integer(p["port"]);
      std::string target;
      const N tp = p["targetPort"];
      // A target may be a port's name or its number; without either it is the service port itself.
      // Port 80 with target 8080 gives "80:8080/TCP", and port 80 alone gives "80:80/TCP".
      if (tp && tp.is_string()) {
        target = std::string(tp.str());
      } else if (auto n = tp ? tp.int64() : std::nullopt) {
        target = fmt::format("{}", *n);
      } else {
        target = fmt::format("{}", port);
      }
      s.ports.push_back(fmt::format("{}:{}/{}", port, target, text(p["protocol"]).value_or("TCP")));
    });
  }
  string_members(spec["selector"], s.selector);
  row.service_details = std::move(s);
}

template <class N>
void ingress_branch(N object, ObjectSummary& row) {
  IngressDetails d;
  const N spec = object["spec"];
  d.ingress_class = text(spec["ingressClassName"]);
  if (const N rules = spec["rules"]; rules && rules.is_array()) {
    rules.for_each([&](N r) {
      // A rule without a host applies to all hosts and adds nothing here.
      if (auto host = text(r["host"])) d.hosts.push_back(std::move(*host));
    });
  }
  ingress_points(object, d.addresses);
  // kubectl shows 443 only when the ingress terminates TLS.
  d.ports.emplace_back("80");
  const N tls = spec["tls"];
  if (tls && tls.is_array() && tls.size() > 0) d.ports.emplace_back("443");
  row.ingress_details = std::move(d);
}

template <class N>
void pv_branch(N object, ObjectSummary& row) {
  // Set before the spec is checked, so a volume without a spec still shows its phase.
  row.status = text(at_path(object, "status", "phase"));
  const N spec = object["spec"];
  if (!spec) return;
  PvDetails d;
  d.capacity = text(at_path(spec, "capacity", "storage"));
  d.access_modes = access_modes(spec["accessModes"]);
  d.reclaim_policy = text(spec["persistentVolumeReclaimPolicy"]);
  d.storage_class = text(spec["storageClassName"]);
  auto ns = nonempty_text(at_path(spec, "claimRef", "namespace"));
  auto name = nonempty_text(at_path(spec, "claimRef", "name"));
  // The claim is named only when both parts are there; half a reference would read as a different
  // name.
  if (ns && name) d.claim_ref = *ns + "/" + *name;
  row.pv_details = std::move(d);
}

template <class N>
void pvc_branch(N object, ObjectSummary& row) {
  row.status = text(at_path(object, "status", "phase"));
  const N spec = object["spec"];
  // Needs no check for a missing spec: its fields then just stay unset, and the capacity below
  // comes from the status, what the claim was given rather than what it asked for.
  PvcDetails d;
  d.volume_name = text(spec["volumeName"]);
  d.capacity = text(at_path(object, "status", "capacity", "storage"));
  d.access_modes = access_modes(spec["accessModes"]);
  d.storage_class = text(spec["storageClassName"]);
  row.pvc_details = std::move(d);
}

template <class N>
CronJobDetails cronjob_summary(N object) {
  CronJobDetails d;
  d.schedule = text(at_path(object, "spec", "schedule")).value_or("");
  d.suspend = flag(at_path(object, "spec", "suspend"));
  d.active = array_size(at_path(object, "status", "active"));
  // Kept exactly as the server wrote it, without the parsing that metadata_time does.
  d.last_schedule = text(at_path(object, "status", "lastScheduleTime"));
  return d;
}

template <class N>
ObjectSummary object_status_summary(N object, std::string_view context, std::string_view kind,
                                    std::string_view group, std::string_view version,
                                    std::string_view plural) {
  ObjectSummary row;
  const N metadata = object["metadata"];
  row.name = text(metadata["name"]).value_or("");
  row.namespace_ = text(metadata["namespace"]);
  // The kind, group, version and plural come from the caller, because API servers usually leave
  // the kind and version out of a list's items.
  row.kind = kind;
  row.context = context;
  row.api_group = group;
  row.api_version = version;
  row.resource_plural = plural;
  // This and the labels must be filled before the branches below, which read them from the row.
  row.age = metadata_time(object, "creationTimestamp").value_or("");
  string_members(metadata["labels"], row.labels);

  // A kind with no branch here keeps just the common fields, and its row has no details.
  if (kind == "Pod") {
    pod_branch(object, row);
  } else if (kind == "Node") {
    node_branch(object, row);
  } else if (kind == "Deployment") {
    DeploymentDetails d;
    // A missing count reads as 0, so a deployment that reports no ready replicas out of 3 shows
    // "0/3".
    d.desired_replicas = integer32(at_path(object, "spec", "replicas"));
    d.ready_replicas = integer32(at_path(object, "status", "readyReplicas"));
    d.updated_replicas = integer32(at_path(object, "status", "updatedReplicas"));
    d.available_replicas = integer32(at_path(object, "status", "availableReplicas"));
    d.strategy = text(at_path(object, "spec", "strategy", "type"));
    row.status = fmt::format("{}/{}", d.ready_replicas, d.desired_replicas);
    row.deployment_details = std::move(d);
  } else if (kind == "StatefulSet") {
    StatefulSetDetails d;
    d.desired_replicas = integer32(at_path(object, "spec", "replicas"));
    d.ready_replicas = integer32(at_path(object, "status", "readyReplicas"));
    d.update_strategy = text(at_path(object, "spec", "updateStrategy", "type"));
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
    row.configmap_details = ConfigMapDetails{object_size(object["data"])};
  } else if (kind == "Secret") {
    SecretDetails d;
    // Opaque is the type Kubernetes gives a secret that names none. Only the number of entries
    // goes into the row, not their keys or values.
    d.secret_type = text(object["type"]).value_or("Opaque");
    d.data_count = object_size(object["data"]);
    row.secret_details = std::move(d);
  }
  return row;
}

}  // namespace quillfen::resources::rules
