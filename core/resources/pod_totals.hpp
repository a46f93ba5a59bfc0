#pragma once
// How much CPU and memory one pod asks for and may use at most, from its
// spec: long-running containers (sidecars and app containers) are summed,
// plain init containers count by their largest value, and the pod overhead
// is added.
//
// The rule is written once over a JSON node type (the interface of
// core/resources/summary_rules.hpp), so that parsed values and list texts
// read straight from the wire give the same totals.
//
// `pod_totals`: `sum_pod_resources`: a pod's CPU/memory requests and limits from its spec
// (long-running containers summed, the largest plain init container, the overhead; a limit only
// when every long-running container sets one; an overflowing sum is unknown); the rule is a
// template over the node type (`sum_pod_resources_of`), so parsed values and list texts read
// through core/resources' node types give the same totals.
#include <algorithm>
#include <cmath>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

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

// The strict quantity parsers of core/quantity.hpp.
QuantityParser strict_cpu_parser();
QuantityParser strict_memory_parser();

// ---- the rule over a node type ------------------------------------------

template <class N>
std::optional<double> quantity_of(N holder, std::string_view key, QuantityParser parse) {
  const N v = holder[key];
  if (!v.is_string()) return std::nullopt;
  return parse(v.str());
}

template <class N>
struct ContainerGroupsOf {
  std::vector<N> running;  // sidecars, then app containers
  std::vector<N> init;     // plain init containers
  N overhead;
};

template <class N>
std::optional<double> total_of(const ContainerGroupsOf<N>& groups, std::string_view section,
                               std::string_view resource, QuantityParser parse,
                               bool every_required) {
  if (groups.running.empty()) return std::nullopt;
  double sum = 0;
  bool any = false;
  for (const N& c : groups.running) {
    auto v = quantity_of(c["resources"][section], resource, parse);
    if (!v) {
      if (every_required) return std::nullopt;
      continue;
    }
    sum += *v;
    any = true;
  }
  if (!any) return std::nullopt;
  double init = 0;
  for (const N& c : groups.init)
    if (auto v = quantity_of(c["resources"][section], resource, parse)) init = std::max(init, *v);
  const double extra = quantity_of(groups.overhead, resource, parse).value_or(0.0);
  // Each quantity is finite, but their sum can overflow: an infinite amount
  // would read as a real figure, so it counts as unknown.
  const double total = std::max(sum, init) + extra;
  if (!std::isfinite(total)) return std::nullopt;
  return total;
}

template <class N>
ContainerGroupsOf<N> container_groups(N spec) {
  ContainerGroupsOf<N> g;
  if (const N inits = spec["initContainers"]; inits.is_array()) {
    inits.for_each([&](N c) {
      const N policy = c["restartPolicy"];
      if (policy.is_string() && policy.str() == "Always")
        g.running.push_back(c);
      else
        g.init.push_back(c);
    });
  }
  if (const N containers = spec["containers"]; containers.is_array())
    containers.for_each([&](N c) { g.running.push_back(c); });
  g.overhead = spec["overhead"];
  return g;
}

template <class N>
ResourceBounds sum_pod_resources_of(N spec, QuantityParser cpu = nullptr,
                                    QuantityParser memory = nullptr) {
  if (!cpu) cpu = strict_cpu_parser();
  if (!memory) memory = strict_memory_parser();
  const ContainerGroupsOf<N> groups = container_groups(spec);
  ResourceBounds b;
  b.cpu_request_millicores = total_of(groups, "requests", "cpu", cpu, false);
  b.cpu_limit_millicores = total_of(groups, "limits", "cpu", cpu, true);
  b.memory_request_bytes = total_of(groups, "requests", "memory", memory, false);
  b.memory_limit_bytes = total_of(groups, "limits", "memory", memory, true);
  return b;
}

}  // namespace quillfen::pod_totals
