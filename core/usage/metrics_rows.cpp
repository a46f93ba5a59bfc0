// The metrics objects and the Node objects as rows: what the live usage read
// takes of them once they are parsed (the PodMetrics list's text road is
// core/usage/metrics_text.cpp). No network code: the fuzz build reads it too.
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/quantity.hpp"
#include "core/usage/live.hpp"

namespace quillfen::usage {

namespace {

// Absent covers four cases alike: list is no object, the key is missing, the value is no string (a
// bare JSON number too), or the text does not parse. Callers that must tell a missing key from a
// bad one have to look first, as figure does.
std::optional<double> quantity(const nlohmann::json& list, const char* key, bool cpu) {
  if (!list.is_object()) return std::nullopt;
  auto it = list.find(key);
  if (it == list.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  return cpu ? parse_cpu_quantity(text) : parse_memory_quantity(text);
}

// The pointer leads into j and lasts only as long as j is unchanged. A member that is present but
// null gives a non-null pointer.
const nlohmann::json* member(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> text_at(const nlohmann::json& j, const char* a, const char* b) {
  const auto* x = member(j, a);
  const auto* y = x ? member(*x, b) : nullptr;
  if (!y || !y->is_string()) return std::nullopt;
  return y->get<std::string>();
}

// A metrics row's figure: 0 when the list has no such member, NaN when it
// has one that does not read (the figure is then unknown, never 0).
double figure(const nlohmann::json& list, const char* key, bool cpu) {
  // Checked before quantity, which would give the same empty answer for a missing key as for an
  // unreadable one.
  if (!list.is_object() || !list.contains(key)) return 0.0;
  return quantity(list, key, cpu).value_or(std::numeric_limits<double>::quiet_NaN());
}

}  // namespace

std::vector<std::string> node_names_of(const std::vector<nlohmann::json>& nodes) {
  std::vector<std::string> names;
  // Nodes without a name are left out, so positions in the result need not match those in nodes.
  for (const auto& n : nodes)
    if (auto name = text_at(n, "metadata", "name")) names.push_back(std::move(*name));
  return names;
}

std::optional<double> read_figure(double figure) {
  if (std::isnan(figure)) return std::nullopt;
  return figure;
}

std::pair<double, double> resource_list_amounts(const nlohmann::json& list) {
  return {figure(list, "cpu", true), figure(list, "memory", false)};
}

// Unlike in a metrics row, a missing amount stays absent here instead of counting as 0. The pod
// count goes through the memory parser because the CPU one yields millicores.
ResourceAmounts resource_amounts(const nlohmann::json& list) {
  ResourceAmounts a;
  a.cpu_millicores = quantity(list, "cpu", true);
  a.memory_bytes = quantity(list, "memory", false);
  a.ephemeral_storage_bytes = quantity(list, "ephemeral-storage", false);
  a.pods = quantity(list, "pods", false);
  return a;
}

std::map<std::string, std::pair<double, double>> node_metrics_rows(
    const std::vector<nlohmann::json>& items) {
  std::map<std::string, std::pair<double, double>> out;
  for (const auto& item : items) {
    auto name = text_at(item, "metadata", "name");
    const auto* usage = member(item, "usage");
    if (!name || !usage) continue;
    // A usage that is no object still makes a row, of two zeros. When a name comes twice, the
    // later item wins.
    out[*name] = resource_list_amounts(*usage);
  }
  return out;
}

// Also the fallback for list texts that simdjson refuses, so its rules for skipping, summing and
// keys must stay in step with the text readers in core/usage/metrics_text.cpp.
std::map<PodKey, std::pair<double, double>> pod_metrics_rows(
    const std::vector<nlohmann::json>& items) {
  std::map<PodKey, std::pair<double, double>> out;
  for (const auto& item : items) {
    auto name = text_at(item, "metadata", "name");
    const auto* containers = member(item, "containers");
    if (!name || !containers || !containers->is_array()) continue;
    std::pair<double, double> sum{0.0, 0.0};
    for (const auto& c : *containers) {
      if (const auto* u = member(c, "usage")) {
        auto [cpu, mem] = resource_list_amounts(*u);
        // NaN carries through the sum: containers of 100 and NaN millicores give NaN, while the
        // pod's memory sum, kept apart, stays known. An empty containers array leaves 0 and 0.
        sum.first += cpu;
        sum.second += mem;
      }
    }
    out[{text_at(item, "metadata", "namespace").value_or(""), *name}] = sum;
  }
  return out;
}

void add_pod_metrics(ClusterUsage& usage, std::map<PodKey, std::pair<double, double>> rows) {
  // In the rows' order: each joins at the end, without a search.
  while (!rows.empty()) {
    // A map's keys are const in place; the extracted node gives a key that can be moved from, and
    // its memory is freed at the end of each pass.
    auto row = rows.extract(rows.begin());
    PodUsage p;
    p.cpu_millicores = read_figure(row.mapped().first);
    p.memory_bytes = read_figure(row.mapped().second);
    // The end hint affects only speed: a pod that sorts earlier still lands in its right place,
    // and one already present is replaced.
    usage.pods.insert_or_assign(usage.pods.end(), std::move(row.key()), p);
  }
}

std::map<std::string, NodeUsage> node_amounts(const std::vector<nlohmann::json>& nodes) {
  std::map<std::string, NodeUsage> out;
  for (const auto& n : nodes) {
    auto name = text_at(n, "metadata", "name");
    if (!name) continue;
    NodeUsage entry;
    if (const auto* status = member(n, "status")) {
      if (const auto* c = member(*status, "capacity")) entry.capacity = resource_amounts(*c);
      if (const auto* a = member(*status, "allocatable")) entry.allocatable = resource_amounts(*a);
    }
    // A named node without a status still gets an entry, with its amounts left at their defaults.
    out[*name] = std::move(entry);
  }
  return out;
}

}  // namespace quillfen::usage
