// The PodMetrics list read from its text with simdjson: at 50,000 pods the
// list as JSON values took more memory than the rows of the object list,
// and the whole list as one simdjson document (its tape and a copy of every
// string) still took three times the text, every usage read.
#include <simdjson.h>

#include <limits>

#include "core/api_client/client.hpp"
#include "core/bounded_json.hpp"
#include "core/quantity.hpp"
#include "core/usage/live.hpp"

namespace quillfen::usage {

namespace {

namespace dom = simdjson::dom;
namespace od = simdjson::ondemand;

std::optional<std::string_view> text_of(dom::element e, std::string_view key) {
  std::string_view out;
  if (e[key].get_string().get(out) != simdjson::SUCCESS) return std::nullopt;
  return out;
}

// As the values road reads it: 0 without the member, NaN when it does not read.
double amount(dom::object usage, std::string_view key, bool cpu) {
  dom::element member;
  if (usage[key].get(member) != simdjson::SUCCESS) return 0.0;
  std::string_view text;
  if (member.get_string().get(text) != simdjson::SUCCESS)
    return std::numeric_limits<double>::quiet_NaN();
  auto v = cpu ? parse_cpu_quantity(text) : parse_memory_quantity(text);
  return v.value_or(std::numeric_limits<double>::quiet_NaN());
}

using Rows = std::map<PodKey, std::pair<double, double>>;

// One PodMetrics item's row, when it has one.
void add_item(dom::element item, Rows& out) {
  dom::element metadata;
  if (!item.is_object() || item["metadata"].get(metadata) != simdjson::SUCCESS ||
      !metadata.is_object())
    return;
  auto name = text_of(metadata, "name");
  dom::array containers;
  if (!name || item["containers"].get_array().get(containers) != simdjson::SUCCESS) return;
  std::pair<double, double> sum{0.0, 0.0};
  for (dom::element c : containers) {
    dom::object usage;
    if (!c.is_object() || c["usage"].get_object().get(usage) != simdjson::SUCCESS) continue;
    sum.first += amount(usage, "cpu", true);
    sum.second += amount(usage, "memory", false);
  }
  out[{std::string(text_of(metadata, "namespace").value_or("")), std::string(*name)}] = sum;
}

// The list read as one document.
std::optional<Rows> rows_of_document(std::string& body, std::size_t size) {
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
  Rows out;
  if (items.is_null()) return out;
  dom::array array;
  if (items.get_array().get(array) != simdjson::SUCCESS) return std::nullopt;
  for (dom::element item : array) add_item(item, out);
  return out;
}

// The text of a value, where it stands in the document.
simdjson::simdjson_result<std::string_view> raw_text(od::value value) {
  od::json_type type;
  if (auto e = value.type().get(type)) return e;
  if (type == od::json_type::object) {
    od::object object;
    if (auto e = value.get_object().get(object)) return e;
    return object.raw_json();
  }
  if (type == od::json_type::array) {
    od::array array;
    if (auto e = value.get_array().get(array)) return e;
    return array.raw_json();
  }
  return value.raw_json_token();
}

// The list of the usual shape (an object whose items are an array) read an
// item at a time: each item, and each other member of the list, is read as
// a document of its own, by the same rules and limits as the whole list
// (nesting counted from the list), so exactly the texts the whole-list read
// takes are taken here, with the same rows. Nothing when the text is of
// another shape, or refused anywhere: the whole-list read then decides.
std::optional<Rows> rows_by_item(std::string& body, std::size_t size) {
  // A byte order mark is refused by the whole-list read: its road decides.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  od::parser parser;
  od::document doc;
  if (parser.allocate(size, bounded_json::kMaxDepth) != simdjson::SUCCESS ||
      parser.iterate(simdjson::padded_string_view(body.data(), size, body.capacity())).get(doc))
    return std::nullopt;
  od::object root;
  std::string_view whole;
  if (doc.get_object().get(root) || root.raw_json().get(whole)) return std::nullopt;
  // Text after the list.
  const auto end = static_cast<std::size_t>(whole.data() + whole.size() - body.data());
  if (body.find_first_not_of(" \t\r\n", end) != std::string::npos) return std::nullopt;
  doc.rewind();
  if (doc.get_object().get(root)) return std::nullopt;
  // An item stands two levels deep in the list, its other members one.
  dom::parser item_parser, member_parser;
  if (item_parser.allocate(4096, bounded_json::kMaxDepth - 2) != simdjson::SUCCESS ||
      member_parser.allocate(4096, bounded_json::kMaxDepth - 1) != simdjson::SUCCESS)
    return std::nullopt;
  // The documents are views into the list's text, which is padded.
  const auto read = [](dom::parser& parser, std::string_view text) -> std::optional<dom::element> {
    dom::element e;
    if (parser.parse(text.data(), text.size(), false).get(e) != simdjson::SUCCESS)
      return std::nullopt;
    return e;
  };
  Rows out;
  bool items_read = false;
  for (auto field : root) {
    // Unescaped, as the whole-list read compares names (and checks them).
    std::string_view key;
    od::value value;
    if (field.unescaped_key().get(key) || field.value().get(value)) return std::nullopt;
    // The list's first "items" is the one read (a name given twice).
    if (!items_read && key == "items") {
      items_read = true;
      od::array array;
      if (value.get_array().get(array)) return std::nullopt;
      for (auto element : array) {
        od::value item;
        std::string_view text;
        if (element.get(item) || raw_text(item).get(text)) return std::nullopt;
        auto e = read(item_parser, text);
        if (!e) return std::nullopt;
        add_item(*e, out);
      }
      continue;
    }
    std::string_view text;
    if (raw_text(value).get(text) || !read(member_parser, text)) return std::nullopt;
  }
  if (!items_read) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Rows> pod_metrics_rows_of_text(std::string body) {
  const std::size_t size = body.size();
  body.reserve(size + simdjson::SIMDJSON_PADDING);
  if (auto rows = rows_by_item(body, size)) return rows;
  return rows_of_document(body, size);
}

}  // namespace quillfen::usage
