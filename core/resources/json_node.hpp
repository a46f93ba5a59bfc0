#pragma once
// Parsed JSON values as nodes of the reading rules written over a node type
// (core/resources/summary_rules.hpp describes the interface): the object
// rows and the diagnostics records read parsed values and list texts alike.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/json_member.hpp"

namespace quillfen::resources::rules {

// Parsed values as nodes of the reading rules.
class JsonNode {
 public:
  JsonNode() = default;
  explicit JsonNode(const nlohmann::json* v) : v_(v) {}

  explicit operator bool() const { return v_ != nullptr; }
  JsonNode operator[](std::string_view key) const { return JsonNode(json_member::member(v_, key)); }
  bool is_string() const { return v_ && v_->is_string(); }
  std::string_view str() const { return v_->get_ref<const std::string&>(); }
  bool is_array() const { return v_ && v_->is_array(); }
  bool is_object() const { return v_ && v_->is_object(); }
  bool is_bool() const { return v_ && v_->is_boolean(); }
  bool boolean() const { return v_->get<bool>(); }
  bool is_integer() const { return v_ && v_->is_number_integer(); }
  std::optional<std::int64_t> int64() const {
    if (!v_) return std::nullopt;
    if (v_->is_number_unsigned()) {
      const auto u = v_->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    if (v_->is_number_integer()) return v_->get<std::int64_t>();
    return std::nullopt;
  }
  std::size_t size() const { return v_->size(); }
  template <class F>
  void for_each(F&& f) const {
    for (const auto& e : *v_) f(JsonNode(&e));
  }
  template <class F>
  void for_each_member(F&& f) const {
    for (const auto& [k, v] : v_->items()) f(std::string_view(k), JsonNode(&v));
  }
  const nlohmann::json& value() const { return *v_; }

 private:
  const nlohmann::json* v_ = nullptr;
};

}  // namespace quillfen::resources::rules
