#pragma once
// A pod's STATUS, READY and RESTARTS as `kubectl get pods` prints them: the
// one reading of a pod's state that the object list, the MCP tools and the
// diagnostics all show. The rule is written once over the node types of
// the reading rules (core/resources/summary_rules.hpp, `rules::pod_state`),
// so a pod read from a list text and from a parsed value gives the same
// state.
//
// Where the status text departs from kubectl's printer, on purpose:
//   - an init container that runs is passed over, as one that finished is:
//     the next one that waits or failed, or else the app containers, name
//     the state (kubectl prints "Init:0/1" while it runs);
//   - a pod with a deletion time stamp is "Terminating", whatever else
//     holds (kubectl prints "Unknown" for a pod deleted while its node was
//     lost, and keeps the last state of a pod that had ended);
//   - a container that completed beside one that runs ready gives the
//     phase (kubectl prints "NotReady" when the pod's Ready condition is
//     not True);
//   - a pod held by scheduling gates shows its phase, Pending (kubectl
//     prints "SchedulingGated").
// The counts follow kubectl exactly.
//
// Light header: no JSON library.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace quillfen::resources {

struct PodState {
  std::string status;
  // READY: the ready containers of the pod's containers, which are the app
  // containers of its spec and its native sidecars (init containers that
  // restart Always); a sidecar is counted ready only once it has started.
  std::int32_t ready = 0;
  std::int32_t containers = 0;
  // RESTARTS: while the pod is initialising, the init containers' restarts
  // up to the one it waits for; after, the sidecars' and the app
  // containers'. Held at the top of the signed range.
  std::int64_t restarts = 0;
  // An init container that is no started sidecar has not finished, and the
  // pod's Initialized condition is not True: the counts are the init
  // containers'.
  bool initializing = false;

  bool operator==(const PodState&) const = default;
};

// The state of a pod object (its metadata, spec and status).
PodState pod_state(const nlohmann::json& pod);

}  // namespace quillfen::resources
