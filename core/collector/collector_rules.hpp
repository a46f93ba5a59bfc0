#pragma once
// The rules by which the in-app history collector turns the live objects of
// one context into stored rows: one pod state reading per pod, and the
// observations of container restarts, Warning events, pod moments and
// workload rollouts. Pure functions: no I/O, no state between passes; an
// object that fits no rule yields no row. A fact seen again yields the same
// dedup key (or the same state and reason), which the store merges.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diag/event_records.hpp"
#include "core/diag/pod_records.hpp"
#include "core/history_types/types.hpp"

namespace quillfen::usage {
struct ClusterUsage;
}

namespace quillfen::collector {

using nlohmann::json;

// A status condition of type "Ready" with status "True" (both exact): the
// pod record's rule, for a parsed pod.
bool pod_is_ready(const json& pod);

// The waiting reasons that make a pod "Waiting" whatever its phase.
inline constexpr std::string_view kWaitingReasons[] = {
    "ErrImagePull",      "CrashLoopBackOff",     "ImagePullBackOff",          "InvalidImageName",
    "RunContainerError", "CreateContainerError", "CreateContainerConfigError"};

// A pod's state: a listed waiting reason of its containers (regular ones
// first) makes it "Waiting" whatever its phase; else by its phase.
std::optional<PodStateSample> pod_state_of(std::string_view context, std::int64_t at,
                                           const diag_records::PodRecord& pod);
std::vector<PodStateSample> pod_state_samples(std::string_view context, diag_records::PodView pods,
                                              std::int64_t at);

// Lane "restart": one row per container whose last run terminated.
std::vector<Observation> restart_observations(std::string_view context, diag_records::PodView pods);
// Lane "event": the Warning events that carry a time.
std::optional<Observation> warning_event_observation(const diag_records::EventRecord& event,
                                                     std::string_view context);
std::optional<Observation> warning_event_observation(const json& event, std::string_view context);
std::vector<Observation> event_observations(std::string_view context,
                                            const diag_records::EventRecords& events);
// Lane "pod": the moments each pod's status records.
std::vector<Observation> pod_moment_observations(std::string_view context,
                                                 diag_records::PodView pods);

// The images of a pod template's containers that have one, in order.
std::vector<std::string> present_names(const json& pod_template);
std::optional<Observation> rollout_observation(std::string_view context, std::string_view kind,
                                               std::string_view namespace_, std::string_view name,
                                               const std::optional<std::string>& revision,
                                               std::string_view images, std::int64_t at);
// What a rollout row takes of a Deployment, StatefulSet or DaemonSet, each
// field as the object holds it (of a member named twice, the last).
struct Workload {
  std::string namespace_;  // metadata's texts, else empty
  std::string name;
  std::optional<std::int64_t> generation;  // metadata.generation, an integer
  std::optional<std::string> revision;     // the deployment.kubernetes.io/revision annotation
  std::vector<std::string> images;         // spec.template's containers' that are texts
  // Each of status.conditions: its lastUpdateTime and lastTransitionTime texts.
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> condition_times;
};
// A whole object's (core/collector/workload_reads.hpp reads list texts).
Workload workload_of(const json& object);
// Lane "rollout": Deployments, then StatefulSets, then DaemonSets.
std::vector<Observation> workload_revisions(std::string_view context,
                                            const std::vector<Workload>& deployments,
                                            const std::vector<Workload>& statefulsets,
                                            const std::vector<Workload>& daemonsets,
                                            std::int64_t at);

// The usage samples of one reading: pods in the namespaces (all when the
// list is empty) that have both figures, then every node that has both.
std::vector<MetricSample> metric_samples(std::string_view context,
                                         const std::vector<std::string>& namespaces,
                                         const usage::ClusterUsage& usage, std::int64_t pass_at);
// The same samples in their order, handed to `sink` `run` at a time (the
// last run may be shorter): a large reading's samples need not all be held.
void metric_sample_runs(std::string_view context, const std::vector<std::string>& namespaces,
                        const usage::ClusterUsage& usage, std::int64_t pass_at, std::size_t run,
                        const std::function<void(std::vector<MetricSample>&&)>& sink);

}  // namespace quillfen::collector
