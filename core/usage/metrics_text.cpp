// The PodMetrics list read from its text with simdjson: at 50,000 pods the
// list as JSON values took more memory than the rows of the object list.
#include <simdjson.h>

#include "core/bounded_json.hpp"
#include "core/kube/client.hpp"
#include "core/usage/live.hpp"
#include "core/usage/quantity.hpp"

namespace quillfen::usage {

namespace {

namespace dom = simdjson::dom;

std::optional<std::string_view> text_of(dom::element e, std::string_view key) {
  std::string_view out;
  if (e[key].get_string().get(out) != simdjson::SUCCESS) return std::nullopt;
  return out;
}

double amount(dom::object usage, std::string_view key, bool cpu) {
  std::string_view text;
  if (usage[key].get_string().get(text) != simdjson::SUCCESS) return 0.0;
  auto v = cpu ? parse_cpu_quantity(text) : parse_memory_quantity(text);
  return v.value_or(0.0);
}

}  // namespace

std::optional<std::map<PodKey, std::pair<double, double>>> pod_metrics_rows_of_text(
    std::string body) {
  const std::size_t size = body.size();
  body.reserve(size + simdjson::SIMDJSON_PADDING);
  dom::parser parser;
  dom::element doc;
  if (parser.allocate(size, bounded_json::kMaxDepth) != simdjson::SUCCESS ||
      parser.parse(body.data(), size, false).get(doc) != simdjson::SUCCESS) {
    // Text simdjson refuses (a byte order mark, say) is read as values.
    auto list = kube::decode_list(body);
    if (!list) return std::nullopt;
    return pod_metrics_rows(list->items);
  }
  dom::object root;
  if (doc.get_object().get(root) != simdjson::SUCCESS) return std::nullopt;
  dom::element items;
  if (root["items"].get(items) != simdjson::SUCCESS) return std::nullopt;
  std::map<PodKey, std::pair<double, double>> out;
  if (items.is_null()) return out;
  dom::array array;
  if (items.get_array().get(array) != simdjson::SUCCESS) return std::nullopt;
  for (dom::element item : array) {
    dom::element metadata;
    if (!item.is_object() || item["metadata"].get(metadata) != simdjson::SUCCESS ||
        !metadata.is_object())
      continue;
    auto name = text_of(metadata, "name");
    dom::array containers;
    if (!name || item["containers"].get_array().get(containers) != simdjson::SUCCESS) continue;
    std::pair<double, double> sum{0.0, 0.0};
    for (dom::element c : containers) {
      dom::object usage;
      if (!c.is_object() || c["usage"].get_object().get(usage) != simdjson::SUCCESS) continue;
      sum.first += amount(usage, "cpu", true);
      sum.second += amount(usage, "memory", false);
    }
    out[{std::string(text_of(metadata, "namespace").value_or("")), std::string(*name)}] = sum;
  }
  return out;
}

}  // namespace quillfen::usage
