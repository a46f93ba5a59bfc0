// List answers read with simdjson straight into rows: the largest cost of
// showing a long object list was building JSON values only to read a few
// members of each. Text simdjson refuses (a byte order mark, an integer
// beyond 64 bits) goes the way of parsed values, so every text reads as it
// always did.
#include <simdjson.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/api_client/client.hpp"
#include "core/bounded_json.hpp"
#include "core/resources/pod_totals.hpp"
#include "core/resources/summary.hpp"
#include "core/resources/summary_rules.hpp"
#include "core/resources/text_node.hpp"
#include "core/siphash.hpp"

namespace quillfen::resources {
namespace rules {

namespace dom = simdjson::dom;
using simdjson::dom::element_type;

nlohmann::json to_value(dom::element e) {
  switch (e.type()) {
    case element_type::OBJECT: {
      nlohmann::json o = nlohmann::json::object();
      for (auto field : dom::object(e)) o[std::string(field.key)] = to_value(field.value);
      return o;
    }
    case element_type::ARRAY: {
      nlohmann::json a = nlohmann::json::array();
      for (dom::element v : dom::array(e)) a.push_back(to_value(v));
      return a;
    }
    case element_type::STRING:
      return std::string(e.get_string().value_unsafe());
    case element_type::INT64: {
      const std::int64_t v = e.get_int64().value_unsafe();
      if (v >= 0) return static_cast<std::uint64_t>(v);
      return v;
    }
    case element_type::UINT64:
      return e.get_uint64().value_unsafe();
    case element_type::DOUBLE:
      return e.get_double().value_unsafe();
    case element_type::BOOL:
      return e.get_bool().value_unsafe();
    case element_type::NULL_VALUE:
      break;
  }
  return nullptr;
}

// The pod totals read parsed values: hand them the few members they read
// (each container's resources and restart policy, the overhead).
ResourceBounds pod_bounds(TextNode spec) {
  nlohmann::json reduced = nlohmann::json::object();
  for (const char* list : {"containers", "initContainers"}) {
    const TextNode containers = spec[list];
    if (!containers.is_array()) continue;
    nlohmann::json& out = reduced[list] = nlohmann::json::array();
    containers.for_each([&](TextNode c) {
      nlohmann::json& one = out.emplace_back();
      if (!c.is_object()) return;
      one = nlohmann::json::object();
      for (const char* key : {"resources", "restartPolicy"})
        if (const TextNode v = c[key]) one[key] = to_value(v.element());
    });
  }
  if (const TextNode overhead = spec["overhead"])
    reduced["overhead"] = to_value(overhead.element());
  return pod_totals::sum_pod_resources(reduced);
}

}  // namespace rules

ListText::ListText(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ListText::ListText(ListText&&) noexcept = default;
ListText& ListText::operator=(ListText&&) noexcept = default;
ListText::~ListText() = default;
std::unique_ptr<ListText::Impl> ListText::release() {
  return std::move(impl_);
}

std::expected<ListText, kube::Error> ListText::parse(std::string body) {
  using rules::TextNode;
  auto impl = std::make_unique<Impl>();
  impl->body = std::move(body);
  std::string& text = impl->body;
  const std::size_t size = text.size();
  text.reserve(size + simdjson::SIMDJSON_PADDING);
  simdjson::dom::element doc;
  // Nesting past the value road's limit is refused there, with its error.
  if (impl->parser.allocate(size, bounded_json::kMaxDepth) != simdjson::SUCCESS ||
      impl->parser.parse(text.data(), size, false).get(doc) != simdjson::SUCCESS) {
    auto list = kube::decode_list(text);
    if (!list) return std::unexpected(std::move(list.error()));
    ListText out(std::move(impl));
    out.resource_version = std::move(list->resource_version);
    out.continue_token = std::move(list->continue_token);
    out.remaining_item_count = list->remaining_item_count;
    out.impl_->values = std::move(list->items);
    return out;
  }
  const TextNode root(doc);
  if (!root.is_object())
    return std::unexpected(kube::Error::decode("the answer is not a JSON object"));
  const TextNode items = root["items"];
  if (!items) return std::unexpected(kube::Error::decode("the answer is not a list: no items"));
  if (!items.is_array() && items.element().type() != simdjson::dom::element_type::NULL_VALUE)
    return std::unexpected(kube::Error::decode("the list's items are not an array"));
  impl->items = items.element();
  std::string().swap(impl->body);  // the parsed form keeps its own copy of the strings
  ListText out(std::move(impl));
  if (const TextNode md = root["metadata"]; md.is_object()) {
    if (const TextNode v = md["resourceVersion"]; v.is_string())
      out.resource_version = std::string(v.str());
    if (const TextNode v = md["continue"]; v.is_string()) out.continue_token = std::string(v.str());
    if (const TextNode v = md["remainingItemCount"]; v.is_integer())
      out.remaining_item_count =
          v.int64().value_or(static_cast<std::int64_t>(v.element().get_uint64().value_unsafe()));
  }
  return out;
}

std::optional<PageDigest> page_digest(std::string& body) {
  namespace od = simdjson::ondemand;
  // Only the items' span is hashed: the list's own fields (its resource
  // version, the continue token) change with every read of an unchanged list.
  const std::size_t size = body.size();
  body.reserve(size + simdjson::SIMDJSON_PADDING);
  thread_local od::parser parser;
  od::document doc;
  if (parser.iterate(simdjson::padded_string_view(body.data(), size, body.capacity())).get(doc))
    return std::nullopt;
  // Text after the list is refused by the row road: here too.
  std::string_view whole;
  od::object root;
  if (doc.get_object().get(root) || root.raw_json().get(whole)) return std::nullopt;
  const std::size_t end = static_cast<std::size_t>(whole.data() + whole.size() - body.data());
  if (body.find_first_not_of(" \t\r\n", end) != std::string::npos) return std::nullopt;
  doc.rewind();
  if (doc.get_object().get(root)) return std::nullopt;
  PageDigest out;
  std::optional<std::string_view> items;
  bool metadata = false, token = false;
  for (auto field : root) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return std::nullopt;
    od::value value;
    if (field.value().get(value)) return std::nullopt;
    // A name given twice is left to the row road, which reads the last one.
    if (key == "items") {
      od::array array;
      std::string_view raw;
      if (items || value.get_array().get(array) || array.raw_json().get(raw)) return std::nullopt;
      items = raw;
    } else if (key == "metadata") {
      od::object md;
      if (metadata || value.get_object().get(md)) return std::nullopt;
      metadata = true;
      for (auto member : md) {
        std::string_view name;
        if (member.unescaped_key().get(name)) return std::nullopt;
        if (name != "continue") continue;
        std::string_view text;
        if (token || member.value().get_string().get(text)) return std::nullopt;
        token = true;
        out.continue_token = std::string(text);
      }
    }
  }
  if (!items) return std::nullopt;
  siphash::SipHash13 h;
  h.add(*items);
  h.add_byte(out.continue_token.empty() ? 0 : 1);
  out.items_hash = h.finish();
  return out;
}

std::optional<std::string> leading_continue_token(std::string_view text) {
  std::size_t i = 0;
  const auto at = [&](char c) {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
      ++i;
    return i < text.size() && text[i] == c;
  };
  // A string without escapes or control characters, or nothing.
  const auto plain_string = [&]() -> std::optional<std::string_view> {
    if (!at('"')) return std::nullopt;
    std::size_t end = i + 1;
    while (end < text.size() && text[end] != '"') {
      const auto c = static_cast<unsigned char>(text[end]);
      if (c == '\\' || c < 0x20) return std::nullopt;
      ++end;
    }
    if (end == text.size()) return std::nullopt;
    const std::string_view s = text.substr(i + 1, end - i - 1);
    i = end + 1;
    return s;
  };
  // A number, true, false or null: up to the next separator.
  const auto scalar = [&] {
    at(' ');
    const std::size_t start = i;
    while (i < text.size() &&
           std::string_view(",}] \t\r\n").find(text[i]) == std::string_view::npos)
      ++i;
    return i > start && std::string_view("{[\"").find(text[start]) == std::string_view::npos;
  };
  if (!at('{')) return std::nullopt;
  ++i;
  for (;;) {
    const auto key = plain_string();
    if (!key || !at(':')) return std::nullopt;
    ++i;
    if (*key == "items") return std::nullopt;  // items first: the page must be read
    if (*key != "metadata") {
      if (!plain_string() && !scalar()) return std::nullopt;
      if (!at(',')) return std::nullopt;
      ++i;
      continue;
    }
    if (!at('{')) return std::nullopt;
    ++i;
    std::optional<std::string_view> token;
    if (at('}')) return std::string();
    for (;;) {
      const auto name = plain_string();
      if (!name || !at(':')) return std::nullopt;
      ++i;
      if (at('"')) {
        const auto value = plain_string();
        if (!value) return std::nullopt;
        if (*name == "continue") {
          if (token) return std::nullopt;
          token = value;
        }
      } else if (*name == "continue" || !scalar()) {
        return std::nullopt;
      }
      if (at(',')) {
        ++i;
        continue;
      }
      if (!at('}')) return std::nullopt;
      return std::string(token.value_or(std::string_view()));
    }
  }
}

std::vector<ObjectSummary> ListText::rows(std::string_view context, std::string_view kind,
                                          std::string_view group, std::string_view version,
                                          std::string_view plural) {
  std::vector<ObjectSummary> out;
  if (!impl_) return out;
  if (impl_->values) {
    out = summarize_objects(std::move(*impl_->values), context, kind, group, version, plural);
  } else if (const rules::TextNode items(impl_->items); items.is_array()) {
    out.reserve(items.size());
    items.for_each([&](rules::TextNode item) {
      out.push_back(rules::object_status_summary(item, context, kind, group, version, plural));
    });
  }
  impl_.reset();  // the text and its parsed form are no longer needed
  return out;
}

std::expected<ListPage, kube::Error> summarize_list_text(std::string body, std::string_view context,
                                                         std::string_view kind,
                                                         std::string_view group,
                                                         std::string_view version,
                                                         std::string_view plural) {
  auto text = ListText::parse(std::move(body));
  if (!text) return std::unexpected(std::move(text.error()));
  ListPage page;
  page.rows = text->rows(context, kind, group, version, plural);
  page.resource_version = std::move(text->resource_version);
  page.continue_token = std::move(text->continue_token);
  page.remaining_item_count = text->remaining_item_count;
  return page;
}

}  // namespace quillfen::resources
