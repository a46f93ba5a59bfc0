#pragma once
// Reading generic Kubernetes objects by member: a missing member, or a step
// into something that is not an object, is simply absent.
#include <nlohmann/json.hpp>
#include <string_view>

namespace quillfen::json_member {

inline const nlohmann::json* member(const nlohmann::json* obj, std::string_view key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

}  // namespace quillfen::json_member
