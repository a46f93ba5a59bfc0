#pragma once
// How much CPU and memory one pod asks for and may use at most, from its
// spec: long-running containers (sidecars and app containers) are summed,
// plain init containers count by their largest value, and the pod overhead
// is added.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>

#include "core/object_summary.hpp"

namespace quillfen::pod_totals {

using QuantityParser = std::optional<double> (*)(std::string_view);

struct PodContainerGroups {
  std::span<const nlohmann::json* const> running;  // sidecars, then app containers
  std::span<const nlohmann::json* const> init;     // plain init containers
  const nlohmann::json* overhead = nullptr;
};

// With the strict parsers unless others are given (the pod metrics tab
// reads quantities leniently, as the metrics figures beside them are read).
ResourceBounds sum_pod_resources(const nlohmann::json& spec, QuantityParser cpu = nullptr,
                                 QuantityParser memory = nullptr);

// One amount: `section` is "requests" or "limits", `resource` "cpu" or
// "memory"; with `every_required` a running container without a value makes
// the amount absent.
std::optional<double> pod_resource_total(const PodContainerGroups& groups, std::string_view section,
                                         std::string_view resource, QuantityParser parse,
                                         bool every_required);

}  // namespace quillfen::pod_totals
