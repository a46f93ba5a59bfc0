#pragma once
// Health, status texts and figures of single objects: pods, Jobs, and the
// age of anything with a creation time stamp. Pure functions; the rules
// themselves (core/graph/object_rules.hpp) read parsed values and list
// texts alike, and these read parsed values.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/time_stamps.hpp"

namespace quillfen::core_graph {

struct PodHealth {
  std::string_view health;
  std::string detail;  // the waiting reason behind a failure, else the phase
  std::int32_t restarts = 0;
  std::int32_t ready = 0;
  std::int32_t containers = 0;
  bool operator==(const PodHealth&) const = default;
};
PodHealth pod_health(const nlohmann::json& pod);

struct JobHealth {
  std::string_view health;
  std::string summary;
  bool operator==(const JobHealth&) const = default;
};
// `status` is the Job's status member, null when it has none.
JobHealth job_health(const nlohmann::json* status);

// Sums over the spec's containers; a figure is absent until a value reads.
struct PodResourceFigures {
  std::optional<double> cpu_limit;
  std::optional<double> memory_limit;
  std::optional<double> cpu_request;
  std::optional<double> memory_request;
  bool operator==(const PodResourceFigures&) const = default;
};
PodResourceFigures pod_resource_figures(const nlohmann::json& pod);

// Time since the creation in its largest whole unit ("3d", "5h", "12m",
// "40s"); "0s" for a time in the future; absent without a creation time.
std::optional<std::string> age_text(std::optional<k8s_time::Instant> created,
                                    std::chrono::system_clock::time_point now);
std::optional<std::string> age_text(std::optional<k8s_time::Instant> created);
// The same from the creation time stamp's member (absent when it does not
// read).
std::optional<std::string> age_text(const nlohmann::json* creation_timestamp,
                                    std::chrono::system_clock::time_point now);
std::optional<std::string> age_text(const nlohmann::json* creation_timestamp);

}  // namespace quillfen::core_graph
