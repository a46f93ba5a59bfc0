#pragma once
// A parsed list text (simdjson's DOM) as a node of the reading rules written
// over a node type (core/resources/summary_rules.hpp describes the
// interface). Includes simdjson: only for the few sources that read list
// texts, never a widely included header.
#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/resources/summary.hpp"

namespace quillfen::resources::rules {

class TextNode {
  using element_type = simdjson::dom::element_type;

 public:
  TextNode() = default;
  explicit TextNode(simdjson::dom::element e) : e_(e), present_(true) {}

  explicit operator bool() const { return present_; }
  // The last member of that name, as a parsed value keeps it.
  TextNode operator[](std::string_view key) const {
    TextNode found;
    if (!is_object()) return found;
    for (auto field : simdjson::dom::object(e_))
      if (field.key == key) found = TextNode(field.value);
    return found;
  }
  bool is_string() const { return present_ && e_.type() == element_type::STRING; }
  std::string_view str() const { return e_.get_string().value_unsafe(); }
  bool is_array() const { return present_ && e_.type() == element_type::ARRAY; }
  bool is_object() const { return present_ && e_.type() == element_type::OBJECT; }
  bool is_bool() const { return present_ && e_.type() == element_type::BOOL; }
  bool boolean() const { return e_.get_bool().value_unsafe(); }
  bool is_integer() const {
    return present_ && (e_.type() == element_type::INT64 || e_.type() == element_type::UINT64);
  }
  // simdjson keeps integers up to INT64_MAX as signed: its unsigned ones
  // are all beyond the signed range.
  std::optional<std::int64_t> int64() const {
    if (present_ && e_.type() == element_type::INT64) return e_.get_int64().value_unsafe();
    return std::nullopt;
  }
  std::size_t size() const {
    if (is_array()) return simdjson::dom::array(e_).size();
    std::vector<std::string_view> keys;
    for (auto field : simdjson::dom::object(e_)) keys.push_back(field.key);
    std::sort(keys.begin(), keys.end());
    return static_cast<std::size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
  }
  template <class F>
  void for_each(F&& f) const {
    for (simdjson::dom::element e : simdjson::dom::array(e_)) f(TextNode(e));
  }
  template <class F>
  void for_each_member(F&& f) const {
    for (auto field : simdjson::dom::object(e_)) f(field.key, TextNode(field.value));
  }
  simdjson::dom::element element() const { return e_; }

 private:
  simdjson::dom::element e_;
  bool present_ = false;
};

}  // namespace quillfen::resources::rules

namespace quillfen::resources {

// A list text once parsed: its items as text nodes, or as parsed values
// for text simdjson refuses (a byte order mark, an integer beyond 64 bits).
struct ListText::Impl {
  std::string body;
  simdjson::dom::parser parser;
  simdjson::dom::element items;  // an array, or null for no items
  std::optional<std::vector<nlohmann::json>> values;
};

// Each item of the list, once: `on_text(rules::TextNode)` for the items of a
// text simdjson read, `on_value(nlohmann::json&&)` for those of one it
// refused. The text is released after.
template <class OnText, class OnValue>
void for_each_item(ListText& list, OnText&& on_text, OnValue&& on_value) {
  std::unique_ptr<ListText::Impl> impl = list.release();
  if (!impl) return;
  if (impl->values) {
    for (auto& v : *impl->values) on_value(std::move(v));
  } else if (const rules::TextNode items(impl->items); items.is_array()) {
    items.for_each(on_text);
  }
}

}  // namespace quillfen::resources
