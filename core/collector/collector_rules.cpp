/*
 * Turns one context's pods, events, workloads and usage figures into the rows the history store
 * keeps. Small JSON readers come first: a missing member or one of the wrong type gives null,
 * nullopt or an empty text, so the row rules can chain them without checking each step. The rules
 * themselves work from their arguments alone, and the caller passes in the time of the pass.
 * Observation keys are built from the context, the object's identity and a time, uid or revision
 * the object carries, so that a later pass reading the same fact arrives at the same key.
 */
#include "core/collector/collector_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/object_summary.hpp"
#include "core/time_stamps.hpp"
#include "core/usage/types.hpp"

namespace quillfen::collector {

namespace {

// The pointer leads into `o` and holds only while `o` lives unchanged. A member that is JSON null
// gives a pointer to that null, not nullptr, so callers still check the type.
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

// Takes whole JSON numbers only: 3 is read, while 3.0 and "3" give nullopt.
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
  // An absent text and one that does not parse give the same nullopt, which lets a caller fall
  // back to another time in either case.
  if (!t) return std::nullopt;
  auto instant = k8s_time::parse_rfc3339(*t);
  if (!instant) return std::nullopt;
  return k8s_time::epoch_seconds(*instant);
}

// The container statuses of a pod, regular ones first.
template <class Fn>
void each_container_status(const diag_records::PodRecord& pod, Fn&& fn) {
  // The order decides results: `pod_state_of` keeps the first reason it meets, so a regular
  // container's reason wins over an init container's.
  for (const auto* list : {&pod.statuses, &pod.init_statuses})
    for (const auto& cs : *list) fn(cs);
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
      // Only a known exit code other than 0 is critical: 137 is, while 0 or an exit with no code
      // recorded is info.
      return m.exit_code && *m.exit_code != 0 ? "critical" : "info";
    default:
      return "info";
  }
}

}  // namespace

bool pod_is_ready(const json& pod) {
  return diag_records::pod_record(pod).ready;
}

// The checks run from strongest to weakest: no name gives no row, no status gives NotReady, then a
// listed waiting reason, then the phase. A Running pod with one container waiting on
// CrashLoopBackOff becomes Waiting with that reason; a Pending pod waiting on ContainerCreating,
// which is not listed, stays Pending and carries it as its reason.
std::optional<PodStateSample> pod_state_of(std::string_view context, std::int64_t at,
                                           const diag_records::PodRecord& pod) {
  if (pod.name.empty()) return std::nullopt;
  PodStateSample s{std::string(context), pod.namespace_, pod.name, "", "", at};
  if (!pod.has_status) {
    s.state = "NotReady";
    s.reason = "Unknown";
    return s;
  }
  // Both point into the pod's own records, which outlive this call. `first_waiting` takes any
  // reason and only explains a phase below; `listed` takes one from `kWaitingReasons` and
  // overrides the phase.
  const std::string* first_waiting = nullptr;
  const std::string* listed = nullptr;
  each_container_status(pod, [&](const diag_records::ContainerStatusRecord& cs) {
    if (!cs.waiting_reason) return;
    if (!first_waiting) first_waiting = &*cs.waiting_reason;
    if (!listed && listed_waiting_reason(*cs.waiting_reason)) listed = &*cs.waiting_reason;
  });
  // Must come before the phase is looked at, because a pod whose container cannot start may still
  // report Pending or Running.
  if (listed) {
    s.state = "Waiting";
    s.reason = *listed;
    return s;
  }
  const std::string phase = pod.phase_or_unknown();
  if (phase == "Failed") {
    s.state = "Failed";
    s.reason = pod.reason.value_or(std::string());
  } else if (phase == "Succeeded") {
    s.state = "Succeeded";
  } else if (phase == "Pending") {
    s.state = "Pending";
    if (first_waiting) s.reason = *first_waiting;
  } else if (phase == "Running") {
    // A ready pod's row keeps an empty reason even if some container, such as an init one, reports
    // that it is waiting.
    s.state = pod.ready ? "Ready" : "NotReady";
    if (!pod.ready && first_waiting) s.reason = *first_waiting;
  } else {
    // Any other phase is kept as the reason, so the reading still shows what the pod reported.
    s.state = "NotReady";
    s.reason = phase;  // empty for an empty phase text
  }
  return s;
}

std::vector<PodStateSample> pod_state_samples(std::string_view context, diag_records::PodView pods,
                                              std::int64_t at) {
  std::vector<PodStateSample> out;
  out.reserve(pods.size());
  for (const auto& p : pods)
    if (auto s = pod_state_of(context, at, p)) out.push_back(std::move(*s));
  return out;
}

std::vector<Observation> restart_observations(std::string_view context,
                                              diag_records::PodView pods) {
  std::vector<Observation> out;
  for (const auto& pod : pods) {
    if (!pod.has_status) continue;
    each_container_status(pod, [&](const diag_records::ContainerStatusRecord& cs) {
      // The finish time is both the row's time and part of its key, so a termination without one
      // makes no row.
      if (!cs.last_terminated || !cs.last_terminated->finished_at) return;
      const auto& terminated = *cs.last_terminated;
      const std::int64_t finished = k8s_time::epoch_seconds(*terminated.finished_at);
      // A finish time at the Unix epoch counts as no time at all.
      if (finished == 0) return;
      const std::string container = cs.name.value_or(std::string());
      const std::string reason = terminated.reason.value_or("Unknown");
      const std::int64_t exit_code = terminated.exit_code;
      // The key ends in the finish time. Passes that see the same last termination give one key,
      // such as restart|ctx|ns|api-0|app|1700000000, and the container's next termination,
      // finishing at another second, gives a new one.
      out.push_back(
          Observation{fmt::format("restart|{}|{}|{}|{}|{}", context, pod.namespace_, pod.name,
                                  container, finished),
                      std::string(context), pod.namespace_, finished, "restart",
                      exit_code != 0 ? "critical" : "info", "Pod/" + pod.name,
                      fmt::format("{} restarted ({})", container, reason),
                      fmt::format("Container '{}' terminated with reason {} and exit code {}",
                                  container, reason, exit_code),
                      1});
    });
  }
  return out;
}

std::optional<Observation> warning_event_observation(const diag_records::EventRecord& event,
                                                     std::string_view context) {
  if (!event.warning()) return std::nullopt;
  auto seconds = [](const std::optional<k8s_time::Instant>& t) -> std::optional<std::int64_t> {
    if (!t) return std::nullopt;
    return k8s_time::epoch_seconds(*t);
  };
  const auto first = seconds(event.first_timestamp);
  // The row is placed at this time, and an event without it is dropped; `first` serves only the
  // key.
  const auto at = seconds(event.instant());
  if (!at) return std::nullopt;
  const std::string object =
      fmt::format("{}/{}", event.involved_kind.value_or("Unknown"), event.involved_name);
  const std::string& ns = event.namespace_;
  const std::string reason = event.reason.value_or(std::string());
  // A uid alone identifies the event, so a repeat with a higher count or a later time keeps its
  // key. Without a uid the object, reason and first timestamp stand in, and the row's own time is
  // used only when there is no first timestamp.
  std::string key = event.uid.empty() ? fmt::format("event|{}|{}|{}|{}|{}", context, ns, object,
                                                    reason, first.value_or(*at))
                                      : fmt::format("event|{}|{}", context, event.uid);
  // An event that gives no count is stored as seen once.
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

std::vector<Observation> pod_moment_observations(std::string_view context,
                                                 diag_records::PodView pods) {
  std::vector<Observation> out;
  // Sized once: a pod makes a few, and a pass holds them all until written.
  std::size_t moments = 0;
  for (const auto& pod : pods) moments += pod.moments.size();
  // An upper bound: pods without a name or status and moments whose time does not parse are
  // counted here but make no row.
  out.reserve(moments);
  for (const auto& pod : pods) {
    if (pod.name.empty() || !pod.has_status) continue;
    for (const auto& m : pod.moments) {
      auto instant = k8s_time::parse_rfc3339(m.at);
      if (!instant) continue;
      const std::int64_t at = k8s_time::epoch_seconds(*instant);
      const std::string_view kind = pod_moment_kind_name(m.kind);
      std::string detail;
      m.write_json(detail);
      // The container is part of the key because two containers of one pod may have a moment of
      // the same kind in the same second; it is left empty for a moment that names no container.
      out.push_back(Observation{fmt::format("pod|{}|{}|{}|{}|{}|{}", context, pod.namespace_,
                                            pod.name, kind, m.container.value_or(""), at),
                                std::string(context), pod.namespace_, at, "pod",
                                std::string(moment_severity(m)), "Pod/" + pod.name,
                                std::string(kind), std::move(detail), 1});
    }
  }
  return out;
}

// Returns image texts, not container names. Only `containers` is read, so init containers' images
// are left out, and an image used by two containers appears twice.
std::vector<std::string> present_names(const json& pod_template) {
  std::vector<std::string> out;
  const json* spec = object_member(pod_template, "spec");
  const json* containers = spec ? member(*spec, "containers") : nullptr;
  if (!containers || !containers->is_array()) return out;
  for (const auto& c : *containers)
    if (auto image = text(c, "image")) out.push_back(*image);
  return out;
}

std::optional<Observation> rollout_observation(std::string_view context, std::string_view kind,
                                               std::string_view namespace_, std::string_view name,
                                               const std::optional<std::string>& revision,
                                               std::string_view images, std::int64_t at) {
  // The revision is what tells one rollout from the next in the key, so without one there is no
  // row. The time is not in the key: the same revision read in two passes at different times still
  // gives one key.
  if (!revision || name.empty()) return std::nullopt;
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

// Each part is read on its own, so an object lacking its status or template still gives its name
// and generation, with the other fields left empty.
Workload workload_of(const json& object) {
  Workload w;
  w.namespace_ = meta_text(object, "namespace");
  w.name = meta_text(object, "name");
  if (const json* meta = object_member(object, "metadata")) {
    w.generation = integer(*meta, "generation");
    if (const json* annotations = object_member(*meta, "annotations"))
      w.revision = text(*annotations, "deployment.kubernetes.io/revision");
  }
  const json* spec = object_member(object, "spec");
  if (const json* tmpl = spec ? object_member(*spec, "template") : nullptr)
    w.images = present_names(*tmpl);
  const json* status = object_member(object, "status");
  const json* conditions = status ? member(*status, "conditions") : nullptr;
  // A condition is kept even when it has neither time, as a pair of nullopts; `workload_revisions`
  // passes over such pairs.
  if (conditions && conditions->is_array())
    for (const auto& c : *conditions)
      w.condition_times.emplace_back(text(c, "lastUpdateTime"), text(c, "lastTransitionTime"));
  return w;
}

std::vector<Observation> workload_revisions(std::string_view context,
                                            const std::vector<Workload>& deployments,
                                            const std::vector<Workload>& statefulsets,
                                            const std::vector<Workload>& daemonsets,
                                            std::int64_t at) {
  std::vector<Observation> out;
  // The generation as text, standing in for a revision where a workload has none of its own.
  auto generation = [](const Workload& w) -> std::optional<std::string> {
    if (!w.generation) return std::nullopt;
    return std::to_string(*w.generation);
  };
  auto add = [&](std::string_view kind, const Workload& w,
                 const std::optional<std::string>& revision, std::int64_t time) {
    if (auto row = rollout_observation(context, kind, w.namespace_, w.name, revision,
                                       fmt::format("{}", fmt::join(w.images, ", ")), time))
      out.push_back(std::move(*row));
  };
  for (const auto& d : deployments) {
    // The annotation is preferred because scaling a Deployment raises its generation but not its
    // revision.
    const std::optional<std::string> revision = d.revision ? d.revision : generation(d);
    // The newest condition time, each condition by its update time, else
    // its transition time: one stable time per revision.
    std::optional<std::int64_t> newest;
    for (const auto& [updated, moved] : d.condition_times) {
      auto t = seconds_of(updated);
      if (!t) t = seconds_of(moved);
      // With conditions at 100, 250 and 180 this ends at 250; conditions without a readable time
      // are ignored. If none has one, the row takes the time of the pass.
      if (t && (!newest || *t > *newest)) newest = t;
    }
    add("Deployment", d, revision, newest.value_or(at));
  }
  for (const auto& s : statefulsets) add("StatefulSet", s, generation(s), at);
  for (const auto& s : daemonsets) add("DaemonSet", s, generation(s), at);
  return out;
}

void metric_sample_runs(std::string_view context, const std::vector<std::string>& namespaces,
                        const usage::ClusterUsage& usage, std::int64_t pass_at, std::size_t run,
                        const std::function<void(std::vector<MetricSample>&&)>& sink) {
  // A run of 0 is treated as 1, so each sample is then handed over by itself.
  run = std::max<std::size_t>(run, 1);
  std::vector<MetricSample> out;
  const auto emit = [&](MetricSample&& s) {
    // Reserved anew for each run, since handing one over gives up its memory. The bound by pods
    // and nodes matters when `run` is huge, as `metric_samples` passes the largest size there is.
    if (out.empty())
      out.reserve(std::min<std::size_t>(run, usage.pods.size() + usage.nodes.size()));
    out.push_back(std::move(s));
    if (out.size() < run) return;
    sink(std::move(out));
    // Makes the list empty whatever the sink did with it: a sink that only read the rows would
    // otherwise leave them to be sent again with the next run.
    out = {};
  };
  for (const auto& [key, pod] : usage.pods) {
    const auto& [ns, name] = key;
    if (!namespaces.empty() && std::find(namespaces.begin(), namespaces.end(), ns) == namespaces.end())
      continue;
    // A pod with only one of the two figures is left out rather than stored with a zero.
    if (!pod.cpu_millicores || !pod.memory_bytes) continue;
    MetricSample s{std::string(context), ns, "Pod", name, *pod.cpu_millicores, *pod.memory_bytes,
                   pass_at, std::nullopt, std::nullopt};
    // Network rates are optional: without them the sample is still written, with both fields empty
    // rather than 0.
    if (pod.network) {
      s.net_rx_bps = pod.network->rx_bytes_per_second;
      s.net_tx_bps = pod.network->tx_bytes_per_second;
    }
    emit(std::move(s));
  }
  // Nodes belong to no namespace, so the namespace filter does not apply and their samples carry
  // an empty one.
  for (const auto& [name, node] : usage.nodes) {
    if (!node.cpu_millicores || !node.memory_bytes) continue;
    emit(MetricSample{std::string(context), "", "Node", name, *node.cpu_millicores,
                      *node.memory_bytes, pass_at, std::nullopt, std::nullopt});
  }
  // Hands over the remainder: 2,500 samples in runs of 1,000 arrive as 1,000, 1,000 and 500. When
  // the last run was full, or there were no samples, the sink is not called here.
  if (!out.empty()) sink(std::move(out));
}

std::vector<MetricSample> metric_samples(std::string_view context,
                                         const std::vector<std::string>& namespaces,
                                         const usage::ClusterUsage& usage, std::int64_t pass_at) {
  std::vector<MetricSample> out;
  // With the largest possible run the sink is called at most once, so the assignment cannot
  // overwrite an earlier run; with no samples it is not called and the result stays empty.
  metric_sample_runs(context, namespaces, usage, pass_at, std::numeric_limits<std::size_t>::max(),
                     [&](std::vector<MetricSample>&& all) { out = std::move(all); });
  return out;
}

}  // namespace quillfen::collector
