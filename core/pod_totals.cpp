/*
 * Works out a pod's CPU and memory requests and limits from the JSON of its spec.
 * `sum_pod_resources` sorts the containers into those that run together and those that finish
 * first, then has `pod_resource_total` compute the four figures from the same groups. The groups
 * point into `spec`, which must stay alive and unchanged meanwhile. A figure that cannot be known
 * is nullopt, never zero.
 */
#include "core/pod_totals.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/json_member.hpp"
#include "core/usage/quantity.hpp"

namespace quillfen::pod_totals {
namespace {

using nlohmann::json;

using json_member::member;

std::optional<double> quantity(const json* holder, std::string_view key, QuantityParser parse) {
  const json* v = member(holder, key);
  if (!v || !v->is_string()) return std::nullopt;
  return parse(v->get_ref<const std::string&>());
}

std::optional<double> container_amount(const json* container, std::string_view section,
                                       std::string_view resource, QuantityParser parse) {
  return quantity(member(member(container, "resources"), section), resource, parse);
}

}  // namespace

// The larger of the running containers' sum and the biggest init amount, plus overhead: running
// 100 and 200, init 500 and overhead 50 give max(300, 500) + 50 = 550.
std::optional<double> pod_resource_total(const PodContainerGroups& groups, std::string_view section,
                                         std::string_view resource, QuantityParser parse,
                                         bool every_required) {
  if (groups.running.empty()) return std::nullopt;
  double sum = 0;
  bool any = false;
  for (const json* c : groups.running) {
    auto v = container_amount(c, section, resource, parse);
    if (!v) {
      // One container without a limit leaves the pod unbounded, so a partial sum would mislead; a
      // missing request is just skipped.
      if (every_required) return std::nullopt;
      continue;
    }
    sum += *v;
    any = true;
  }
  // Init or overhead amounts alone do not make a total.
  if (!any) return std::nullopt;
  // Init containers run one after another, so the largest counts, not their sum. One without an
  // amount is passed over, even when `every_required` is set.
  double init = 0;
  for (const json* c : groups.init) {
    if (auto v = container_amount(c, section, resource, parse)) init = std::max(init, *v);
  }
  const double extra = quantity(groups.overhead, resource, parse).value_or(0.0);
  // Each quantity is finite, but their sum can overflow: an infinite amount
  // would read as a real figure, so it counts as unknown.
  const double total = std::max(sum, init) + extra;
  if (!std::isfinite(total)) return std::nullopt;
  return total;
}

ResourceBounds sum_pod_resources(const json& spec, QuantityParser cpu, QuantityParser memory) {
  if (!cpu) cpu = &usage::parse_cpu_quantity;
  if (!memory) memory = &usage::parse_memory_quantity;
  std::vector<const json*> running;
  std::vector<const json*> init;
  const json* containers = member(&spec, "containers");
  const json* init_containers = member(&spec, "initContainers");
  if (init_containers && init_containers->is_array()) {
    for (const auto& c : *init_containers) {
      const json* policy = member(&c, "restartPolicy");
      // An init container that always restarts keeps running beside the main ones, so its amounts
      // join the sum.
      if (policy && policy->is_string() && policy->get_ref<const std::string&>() == "Always") {
        running.push_back(&c);
      } else {
        init.push_back(&c);
      }
    }
  }
  if (containers && containers->is_array()) {
    for (const auto& c : *containers) running.push_back(&c);
  }
  const PodContainerGroups groups{running, init, member(&spec, "overhead")};
  ResourceBounds b;
  b.cpu_request_millicores =
      pod_resource_total(groups, "requests", "cpu", cpu, false);
  b.cpu_limit_millicores =
      pod_resource_total(groups, "limits", "cpu", cpu, true);
  b.memory_request_bytes =
      pod_resource_total(groups, "requests", "memory", memory, false);
  b.memory_limit_bytes =
      pod_resource_total(groups, "limits", "memory", memory, true);
  return b;
}

}  // namespace quillfen::pod_totals
