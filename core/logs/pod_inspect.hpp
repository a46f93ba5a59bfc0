#pragma once
// A pod's regular containers with their restart facts, and the container
// the pod tools take when the user has not chosen one.
//
// `pod_inspect`: a pod's regular containers with restarts, running flag and last exit reason,
// and the default container (`default_container`, `list_pod_containers`).
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/api_client/client.hpp"

namespace quillfen::pod_inspect {

struct PodContainerEntry {
  std::string name;
  std::optional<std::string> last_exit_reason;
  std::int32_t restart_count = 0;
  bool running = false;
  bool operator==(const PodContainerEntry&) const = default;
};

struct PodContainers {
  std::vector<PodContainerEntry> containers;
  std::optional<std::string> default_container;
  std::optional<std::string> created_at;  // RFC 3339, UTC, "Z"
  std::optional<std::string> phase;
};

// The names of a pod spec's containers, in order.
std::vector<std::string> container_names(const nlohmann::json& containers);
// Reads a Pod object (pure).
PodContainers default_container(const nlohmann::json& pod);
// GETs the pod from its context and reads it.
kube::Task<std::expected<PodContainers, std::string>> list_pod_containers(std::string context,
                                                                          std::string ns,
                                                                          std::string pod);

// Whether the pod is still there: false when the server answers not found,
// an error for any other failure.
kube::Task<std::expected<bool, std::string>> pod_exists(std::string context, std::string ns,
                                                        std::string pod);

}  // namespace quillfen::pod_inspect
