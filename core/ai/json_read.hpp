#pragma once
// Reading members of outside JSON (provider events, cluster objects): a
// missing member, or a step into something that is not an object, is
// simply absent. Internal to core/ai.
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::ai::json_read {

inline const nlohmann::json* member(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Pointers into a temporary would dangle once the statement ends.
const nlohmann::json* member(const nlohmann::json&& obj, std::string_view key) = delete;

inline const nlohmann::json* at(const nlohmann::json& obj,
                                std::initializer_list<std::string_view> keys) {
  const nlohmann::json* node = &obj;
  for (auto key : keys) {
    node = member(*node, key);
    if (!node) return nullptr;
  }
  return node;
}

const nlohmann::json* at(const nlohmann::json&& obj, std::initializer_list<std::string_view> keys) = delete;

inline std::optional<std::string> text_of(const nlohmann::json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

inline std::optional<std::string> text_at(const nlohmann::json& obj,
                                          std::initializer_list<std::string_view> keys) {
  return text_of(at(obj, keys));
}

// A whole number, or nothing for any other value.
inline std::optional<std::int64_t> whole_at(const nlohmann::json& obj,
                                            std::initializer_list<std::string_view> keys) {
  const nlohmann::json* v = at(obj, keys);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) return static_cast<std::int64_t>(v->get<std::uint64_t>());
  return std::nullopt;
}

inline bool flag_at(const nlohmann::json& obj, std::initializer_list<std::string_view> keys) {
  const nlohmann::json* v = at(obj, keys);
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace quillfen::ai::json_read
