/*
 * Connects parsed JSON values to the pod total templates by wrapping them in JsonNode, and
 * supplies the strict parsers those templates fall back on.
 */
#include "core/resources/pod_totals.hpp"

#include <nlohmann/json.hpp>

#include "core/quantity.hpp"
#include "core/resources/json_node.hpp"

namespace quillfen::pod_totals {

using resources::rules::JsonNode;

QuantityParser strict_cpu_parser() {
  return &usage::parse_cpu_quantity;
}
QuantityParser strict_memory_parser() {
  return &usage::parse_memory_quantity;
}

// There is no default parser here, unlike in sum_pod_resources: parse is called as given and must
// not be null. The nodes only borrow the containers, which must stay alive during the call.
std::optional<double> pod_resource_total(const PodContainerGroups& groups, std::string_view section,
                                         std::string_view resource, QuantityParser parse,
                                         bool every_required) {
  ContainerGroupsOf<JsonNode> g;
  for (const nlohmann::json* c : groups.running) g.running.emplace_back(c);
  for (const nlohmann::json* c : groups.init) g.init.emplace_back(c);
  g.overhead = JsonNode(groups.overhead);
  return total_of(g, section, resource, parse, every_required);
}

ResourceBounds sum_pod_resources(const nlohmann::json& spec, QuantityParser cpu,
                                 QuantityParser memory) {
  return sum_pod_resources_of(JsonNode(&spec), cpu, memory);
}

}  // namespace quillfen::pod_totals
