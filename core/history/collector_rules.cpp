/*
 * Turns parsed pods, events and workloads, and a usage reading, into flat rows for the history:
 * pod states, observations and metric samples. The small readers at the top treat a member that is
 * missing or of the wrong type as absent, so malformed input mostly leads to a skipped row or a
 * default text. Each observation carries a key built from what identifies the happening, so
 * reading the same happening again can give the same key. Times are whole Unix seconds, taken from
 * the object where it has one and otherwise from the caller's `at` or `pass_at`. The functions
 * share no state and can be called in any order.
 */
#include "core/history/collector_rules.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/k8s/time.hpp"
#include "core/object_summary.hpp"
#include "core/resources/summary.hpp"
#include "core/usage/types.hpp"

namespace quillfen::collector {

namespace {

// Checks for an object first, so callers may pass array items of any type. The pointer refers into
// `o` and is good only as long as `o` is unchanged.
const json* member(const json& o, std::string_view key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

const json* object_member(const json& o, std::string_view key) {
  const json* m = member(o, key);
  return m && m->is_object() ? m : nullptr;
}

std::optional<std::string> text(const json& o, std::string_view key) {
  const json* m = member(o, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::string text_or_empty(const json& o, std::string_view key) {
  return text(o, key).value_or(std::string());
}

// A number written with a fraction, such as 1.0, is not an integer here and reads as absent.
std::optional<std::int64_t> integer(const json& o, std::string_view key) {
  const json* m = member(o, key);
  if (!m || !m->is_number_integer()) return std::nullopt;
  return m->get<std::int64_t>();
}

std::string meta_text(const json& o, std::string_view key) {
  const json* meta = object_member(o, "metadata");
  return meta ? text_or_empty(*meta, key) : std::string();
}

// Whole Unix seconds of an RFC 3339 text.
std::optional<std::int64_t> seconds_of(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  auto instant = k8s_time::parse_rfc3339(*t);
  if (!instant) return std::nullopt;
  return k8s_time::epoch_seconds(*instant);
}

// The container statuses of a pod's status, regular ones first.
template <class Fn>
void each_container_status(const json& status, Fn&& fn) {
  // The order of the two lists matters: pod_state_of takes the first reason found, so a regular
  // container's reason goes before an init container's.
  for (const char* list : {"containerStatuses", "initContainerStatuses"}) {
    const json* l = member(status, list);
    if (!l || !l->is_array()) continue;
    for (const auto& cs : *l)
      if (cs.is_object()) fn(cs);
  }
}

bool listed_waiting_reason(std::string_view reason) {
  return std::find(std::begin(kWaitingReasons), std::end(kWaitingReasons), reason) !=
         std::end(kWaitingReasons);
}

std::string_view moment_severity(const PodMoment& m) {
  switch (m.kind) {
    case PodMomentKind::Unschedulable:
    case PodMomentKind::NotReady:
      return "warning";
    case PodMomentKind::ContainerExited:
      // An exit without a known code counts as "info", the same as exit code 0; only a code that
      // is present and not 0 is "critical".
      return m.exit_code && *m.exit_code != 0 ? "critical" : "info";
    default:
      return "info";
  }
}

}  // namespace

bool pod_is_ready(const json& pod) {
  const json* status = object_member(pod, "status");
  const json* conditions = status ? member(*status, "conditions") : nullptr;
  if (!conditions || !conditions->is_array()) return false;
  // A condition that is not an object reads as having no type and no status, so it is passed over.
  // Status must be the text "True"; a JSON true does not match.
  for (const auto& c : *conditions)
    if (text(c, "type") == std::optional<std::string>("Ready") &&
        text(c, "status") == std::optional<std::string>("True"))
      return true;
  return false;
}

// Gives one reason per waiting container, in status order and with repeats kept. A waiting
// container without a text reason adds nothing.
std::vector<std::string> waiting_reasons(const json& pod) {
  std::vector<std::string> out;
  const json* status = object_member(pod, "status");
  if (!status) return out;
  each_container_status(*status, [&](const json& cs) {
    const json* state = object_member(cs, "state");
    const json* waiting = state ? object_member(*state, "waiting") : nullptr;
    if (auto reason = waiting ? text(*waiting, "reason") : std::nullopt) out.push_back(*reason);
  });
  return out;
}

// Reduces a pod to one state and a reason by taking the first rule that applies: no name gives no
// sample, no status gives NotReady, then a listed waiting reason, then the phase. The order is
// what lets a waiting container show through a phase that looks healthy.
std::optional<PodStateSample> pod_state_of(std::string_view context, std::int64_t at,
                                           const json& pod) {
  const std::string name = meta_text(pod, "name");
  if (name.empty()) return std::nullopt;
  PodStateSample s{std::string(context), meta_text(pod, "namespace"), name, "", "", at};
  const json* status = object_member(pod, "status");
  if (!status) {
    s.state = "NotReady";
    s.reason = "Unknown";
    return s;
  }
  // All reasons are searched, not just the first, and a hit outranks the phase. If the first
  // container waits for an unlisted reason and the second for a listed one, the state is Waiting
  // with the second's reason, even when the phase is Running.
  const auto reasons = waiting_reasons(pod);
  if (auto it = std::find_if(reasons.begin(), reasons.end(), listed_waiting_reason);
      it != reasons.end()) {
    s.state = "Waiting";
    s.reason = *it;
    return s;
  }
  // Past the search above, no reason is a listed one, so this can only be an unlisted reason or
  // empty. It explains a Pending pod or a Running one that is not ready.
  const std::string first_waiting = reasons.empty() ? std::string() : reasons.front();
  const std::string phase = text(*status, "phase").value_or("Unknown");
  if (phase == "Failed") {
    s.state = "Failed";
    s.reason = text_or_empty(*status, "reason");
  } else if (phase == "Succeeded") {
    s.state = "Succeeded";
  } else if (phase == "Pending") {
    s.state = "Pending";
    s.reason = first_waiting;
  } else if (phase == "Running") {
    const bool ready = pod_is_ready(pod);
    s.state = ready ? "Ready" : "NotReady";
    // A ready pod keeps an empty reason even if some container is waiting.
    if (!ready) s.reason = first_waiting;
  } else {
    s.state = "NotReady";
    s.reason = phase;  // empty for an empty phase text
  }
  return s;
}

std::vector<PodStateSample> pod_state_samples(std::string_view context,
                                              const std::vector<json>& pods, std::int64_t at) {
  std::vector<PodStateSample> out;
  out.reserve(pods.size());
  for (const auto& p : pods)
    if (auto s = pod_state_of(context, at, p)) out.push_back(std::move(*s));
  return out;
}

// Derives restarts from each container's last termination, the only one its status holds. Restarts
// that happen between two readings therefore yield just the latest of them. Regular and init
// containers are both covered.
std::vector<Observation> restart_observations(std::string_view context,
                                              const std::vector<json>& pods) {
  std::vector<Observation> out;
  for (const auto& pod : pods) {
    const json* status = object_member(pod, "status");
    if (!status) continue;
    const std::string ns = meta_text(pod, "namespace");
    const std::string name = meta_text(pod, "name");
    each_container_status(*status, [&](const json& cs) {
      const json* last = object_member(cs, "lastState");
      const json* terminated = last ? object_member(*last, "terminated") : nullptr;
      if (!terminated) return;
      auto finished = seconds_of(text(*terminated, "finishedAt"));
      // The finish time is part of the key and is the row's time, so a termination without a
      // readable one is left out. 1970-01-01T00:00:00Z reads as 0 and is treated as no time at
      // all.
      if (!finished || *finished == 0) return;
      const std::string container = text_or_empty(cs, "name");
      const std::string reason = text(*terminated, "reason").value_or("Unknown");
      // A missing exit code becomes 0, which makes the row "info" and appears as 0 in its detail
      // text.
      const std::int64_t exit_code = integer(*terminated, "exitCode").value_or(0);
      // Container "app" of pod "web" in "shop" that finished at 1700000000 gets
      // "restart|ctx|shop|web|app|1700000000" in context "ctx". A second pass over the same status
      // builds the same key, while the next termination brings a new finish time and so a new key.
      out.push_back(Observation{
          fmt::format("restart|{}|{}|{}|{}|{}", context, ns, name, container, *finished),
          std::string(context), ns, *finished, "restart", exit_code != 0 ? "critical" : "info",
          "Pod/" + name, fmt::format("{} restarted ({})", container, reason),
          fmt::format("Container '{}' terminated with reason {} and exit code {}", container,
                      reason, exit_code),
          1});
    });
  }
  return out;
}

// Both the overload for parsed values and event_observations come through here, so an event gives
// the same row either way. Events that are not warnings, or that have no usable time, give none.
std::optional<Observation> warning_event_observation(const diag_records::EventRecord& event,
                                                     std::string_view context) {
  if (!event.warning()) return std::nullopt;
  auto seconds = [](const std::optional<k8s_time::Instant>& t) -> std::optional<std::int64_t> {
    if (!t) return std::nullopt;
    return k8s_time::epoch_seconds(*t);
  };
  const auto first = seconds(event.first_timestamp);
  const auto at = seconds(event.instant());
  if (!at) return std::nullopt;
  const std::string object =
      fmt::format("{}/{}", event.involved_kind.value_or("Unknown"), event.involved_name);
  const std::string& ns = event.namespace_;
  const std::string reason = event.reason.value_or(std::string());
  // With a uid the key stays the same while the event's count and time move on. Without one, the
  // first time stamp stands in, since it too stays put when the event repeats; if that is also
  // missing, the event's own time is used, and a repeat at a later time gets a different key.
  std::string key = event.uid.empty() ? fmt::format("event|{}|{}|{}|{}|{}", context, ns, object,
                                                    reason, first.value_or(*at))
                                      : fmt::format("event|{}|{}", context, event.uid);
  return Observation{std::move(key),
                     std::string(context),
                     ns,
                     *at,
                     "event",
                     "warning",
                     object,
                     reason,
                     event.message.value_or(std::string()),
                     event.count.value_or(1)};
}

std::optional<Observation> warning_event_observation(const json& event, std::string_view context) {
  return warning_event_observation(diag_records::event_record(event), context);
}

std::vector<Observation> event_observations(std::string_view context,
                                            const diag_records::EventRecords& events) {
  std::vector<Observation> out;
  for (const auto& e : events)
    if (auto o = warning_event_observation(e, context)) out.push_back(std::move(*o));
  return out;
}

// Makes one row for each dated moment in a pod's life, as worked out from its creation and
// deletion texts and its status. Kind, container and second are all in the key, so two containers
// that start in the same second keep separate rows.
std::vector<Observation> pod_moment_observations(std::string_view context,
                                                 const std::vector<json>& pods) {
  std::vector<Observation> out;
  for (const auto& pod : pods) {
    const std::string name = meta_text(pod, "name");
    const json* status = object_member(pod, "status");
    // The name goes into the key and the object text, so a pod without one is skipped rather than
    // sharing a key with other nameless pods.
    if (name.empty() || !status) continue;
    const std::string ns = meta_text(pod, "namespace");
    const json* meta = object_member(pod, "metadata");
    std::optional<std::string> created = meta ? text(*meta, "creationTimestamp") : std::nullopt;
    std::optional<std::string> deleted = meta ? text(*meta, "deletionTimestamp") : std::nullopt;
    for (const auto& m : resources::pod_container_statuses(created, deleted, *status)) {
      auto instant = k8s_time::parse_rfc3339(m.at);
      // A moment whose time text does not parse is dropped alone; the pod's other moments are
      // still recorded.
      if (!instant) continue;
      const std::int64_t at = k8s_time::epoch_seconds(*instant);
      const std::string_view kind = pod_moment_kind_name(m.kind);
      std::string detail;
      m.write_json(detail);
      out.push_back(Observation{fmt::format("pod|{}|{}|{}|{}|{}|{}", context, ns, name, kind,
                                            m.container.value_or(""), at),
                                std::string(context), ns, at, "pod",
                                std::string(moment_severity(m)), "Pod/" + name, std::string(kind),
                                std::move(detail), 1});
    }
  }
  return out;
}

// Collects the `image` texts of the template's `spec.containers`, in order and with repeats kept.
// Init containers are not read, and a container without a text image is skipped.
std::vector<std::string> present_names(const json& pod_template) {
  std::vector<std::string> out;
  const json* spec = object_member(pod_template, "spec");
  const json* containers = spec ? member(*spec, "containers") : nullptr;
  if (!containers || !containers->is_array()) return out;
  for (const auto& c : *containers)
    if (auto image = text(c, "image")) out.push_back(*image);
  return out;
}

// Images "web:1" and "proxy:2" give "web:1, proxy:2"; a template without images gives an empty
// text, which rollout_observation turns into an empty detail.
std::string image_list(const json& pod_template) {
  return fmt::format("{}", fmt::join(present_names(pod_template), ", "));
}

std::optional<Observation> rollout_observation(std::string_view context, std::string_view kind,
                                               std::string_view namespace_, std::string_view name,
                                               const std::optional<std::string>& revision,
                                               std::string_view images, std::int64_t at) {
  // Without a revision or a name there is nothing to tell one rollout from another, so no row is
  // made.
  if (!revision || name.empty()) return std::nullopt;
  // The key holds the revision but not `at`, so seeing the same revision in a later pass builds
  // the same key even though the time differs.
  return Observation{
      fmt::format("rollout|{}|{}|{}/{}|{}", context, namespace_, kind, name, *revision),
      std::string(context),
      std::string(namespace_),
      at,
      "rollout",
      "info",
      fmt::format("{}/{}", kind, name),
      fmt::format("Rolled out revision {}", *revision),
      images.empty() ? std::string() : fmt::format("Images: {}", images),
      1};
}

// Makes at most one row per workload, for the revision it is at now; earlier revisions are not
// reconstructed. All three kinds pass through the same `add`, which leaves out workloads without a
// name or a revision.
std::vector<Observation> workload_revisions(std::string_view context, std::vector<json> deployments,
                                            std::vector<json> statefulsets,
                                            std::vector<json> daemonsets, std::int64_t at) {
  std::vector<Observation> out;
  auto generation = [](const json& o) -> std::optional<std::string> {
    const json* meta = object_member(o, "metadata");
    auto g = meta ? integer(*meta, "generation") : std::nullopt;
    if (!g) return std::nullopt;
    return std::to_string(*g);
  };
  auto images = [](const json& o) {
    const json* spec = object_member(o, "spec");
    const json* tmpl = spec ? object_member(*spec, "template") : nullptr;
    return tmpl ? image_list(*tmpl) : std::string();
  };
  auto add = [&](std::string_view kind, const json& o, const std::optional<std::string>& revision,
                 std::int64_t time) {
    if (auto row = rollout_observation(context, kind, meta_text(o, "namespace"),
                                       meta_text(o, "name"), revision, images(o), time))
      out.push_back(std::move(*row));
  };
  for (const auto& d : deployments) {
    std::optional<std::string> revision;
    const json* meta = object_member(d, "metadata");
    const json* annotations = meta ? object_member(*meta, "annotations") : nullptr;
    if (annotations) revision = text(*annotations, "deployment.kubernetes.io/revision");
    // The generation is a fallback for a Deployment that has no text revision annotation. It is a
    // different counter, so the revision in the key can change when the annotation appears.
    if (!revision) revision = generation(d);
    // The newest condition time, each condition by its update time, else
    // its transition time: one stable time per revision.
    std::optional<std::int64_t> newest;
    const json* status = object_member(d, "status");
    const json* conditions = status ? member(*status, "conditions") : nullptr;
    if (conditions && conditions->is_array())
      for (const auto& c : *conditions) {
        auto t = seconds_of(text(c, "lastUpdateTime"));
        // The transition time is read only if the update time is missing or unreadable, not if it
        // is merely older. Conditions updated at 100 and 250 give 250; one with just a transition
        // time of 300 would raise that to 300.
        if (!t) t = seconds_of(text(c, "lastTransitionTime"));
        if (t && (!newest || *t > *newest)) newest = t;
      }
    // The pass time is used only when no condition has a readable time.
    add("Deployment", d, revision, newest.value_or(at));
  }
  // StatefulSets and DaemonSets take the pass time, so their rows for one generation share a key
  // but carry the time of the pass that made them.
  for (const auto& s : statefulsets) add("StatefulSet", s, generation(s), at);
  for (const auto& s : daemonsets) add("DaemonSet", s, generation(s), at);
  return out;
}

// An empty `namespaces` lets every pod through. The filter applies to pods only: node samples are
// added whatever the namespaces, with an empty namespace text.
std::vector<MetricSample> metric_samples(std::string_view context,
                                         const std::vector<std::string>& namespaces,
                                         const usage::ClusterUsage& usage, std::int64_t pass_at) {
  std::vector<MetricSample> out;
  for (const auto& [key, pod] : usage.pods) {
    const auto& [ns, name] = key;
    if (!namespaces.empty() && std::find(namespaces.begin(), namespaces.end(), ns) == namespaces.end())
      continue;
    // Both figures must be present. A pod with only one of them is left out instead of being
    // recorded with a 0 that would look like a measurement.
    if (!pod.cpu_millicores || !pod.memory_bytes) continue;
    MetricSample s{std::string(context), ns, "Pod", name, *pod.cpu_millicores, *pod.memory_bytes,
                   pass_at, std::nullopt, std::nullopt};
    // Network rates are optional: without them the pod still gets its sample, and the two fields
    // stay absent rather than 0. Node samples leave them absent too.
    if (pod.network) {
      s.net_rx_bps = pod.network->rx_bytes_per_second;
      s.net_tx_bps = pod.network->tx_bytes_per_second;
    }
    out.push_back(std::move(s));
  }
  for (const auto& [name, node] : usage.nodes) {
    if (!node.cpu_millicores || !node.memory_bytes) continue;
    out.push_back(MetricSample{std::string(context), "", "Node", name, *node.cpu_millicores,
                               *node.memory_bytes, pass_at, std::nullopt, std::nullopt});
  }
  return out;
}

}  // namespace quillfen::collector
