#pragma once
// Reading fields of Kubernetes objects held as JSON: a missing member, or a
// step into something that is not an object, is simply absent.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_member.hpp"

namespace quillfen::core_graph::fields {

using nlohmann::json;

inline const json* at(const json* j) {
  return j;
}

template <class... Keys>
const json* at(const json* j, std::string_view key, Keys... rest) {
  return at(json_member::member(j, key), rest...);
}

template <class... Keys>
const json* at(const json& j, Keys... keys) {
  return at(&j, keys...);
}

// The text of a string member; absent for anything else.
inline std::optional<std::string_view> text(const json* j) {
  if (!j || !j->is_string()) return std::nullopt;
  return std::string_view(j->get_ref<const std::string&>());
}

inline std::string text_or(const json* j, std::string_view fallback) {
  return std::string(text(j).value_or(fallback));
}

// A whole number that fits a signed 32-bit count; absent otherwise.
inline std::optional<std::int32_t> count(const json* j) {
  if (!j || !j->is_number_integer()) return std::nullopt;
  auto v = j->get<std::int64_t>();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(v);
}

inline bool is_true(const json* j) {
  return j && j->is_boolean() && j->get<bool>();
}

inline bool non_empty_array(const json* j) {
  return j && j->is_array() && !j->empty();
}

}  // namespace quillfen::core_graph::fields
