// The controller's StatefulSet part: pods named after the set and their
// ordinal, a claim for each volume claim template and pod (bound at once,
// with the capacity it asked for, as a cluster with a default storage class
// gives it), and the set's status counted from its pods.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "tests/fakecluster/cluster.hpp"

namespace quillfen::fakecluster {

// kind ("Pod", "StatefulSet"), type, reason, message, reporting component.
using EventWriter = std::function<void(const json& object, const std::string& kind, const std::string& type,
                                       const std::string& reason, const std::string& message,
                                       const std::string& component)>;

// Brings each set of `keys` ("ns/name") to its replicas; the names of the
// pods it made go into `made_pods` ("ns/name").
void sync_statefulsets(FakeCluster::Impl& cluster, const std::set<std::string>& keys,
                       std::set<std::string>& made_pods, const EventWriter& event);

}  // namespace quillfen::fakecluster
