#pragma once
// A pod's moments as the local history stored them (the pod timeline of the
// object details), read on the history store's blocking pool.
//
// `history_query`: `local_pod_moments`: a pod's stored moments read back from the local history.
#include <string>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/history_types/types.hpp"
#include "core/object_summary.hpp"

namespace quillfen::history_query {

// The `detail` texts of stored observations read as moments, in the store's
// order; texts that are not one moment (nothing but white space after it)
// are skipped.
std::vector<PodMoment> moments_of(const std::vector<Observation>& observations);

// The stored moments of one pod, oldest first. A store that cannot be read
// gives an empty list (logged at Warn).
kube::Task<std::vector<PodMoment>> local_pod_moments(std::string context, std::string namespace_,
                                                     std::string pod);

}  // namespace quillfen::history_query
