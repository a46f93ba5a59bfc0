#pragma once
// Reading the fields of Kubernetes objects as the API returns them, where
// any field may be missing or of another type: a missing field is absent
// or its default, never an exception. Times are parsed once into instants;
// what does not parse counts as absent.
#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_member.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::diag_read {

using nlohmann::json;

inline const json* at(const json* j, std::string_view key) { return json_member::member(j, key); }

template <class... Keys>
const json* at(const json* j, std::string_view key, Keys... more) {
  return at(at(j, key), more...);
}

inline const std::string* string_ptr(const json* j) {
  return j && j->is_string() ? &j->get_ref<const std::string&>() : nullptr;
}

// The string, or "" when absent or not a string.
inline std::string text(const json* j) {
  const std::string* s = string_ptr(j);
  return s ? *s : std::string();
}

inline std::optional<std::string> opt_text(const json* j) {
  const std::string* s = string_ptr(j);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

inline bool is_text(const json* j, std::string_view value) {
  const std::string* s = string_ptr(j);
  return s && *s == value;
}

inline bool flag(const json* j) { return j && j->is_boolean() && j->get<bool>(); }

// The array, or an empty one when absent or not an array.
const json& items(const json* j);

// A whole number (integers only; a float or a text is absent).
std::optional<std::int64_t> integer(const json* j);
// The same held inside the 32-bit range.
std::optional<std::int32_t> integer32(const json* j);

// A map of strings to strings (other values skipped); empty when absent.
std::map<std::string, std::string> string_map(const json* j);

// An RFC 3339 field read as an instant.
std::optional<k8s_time::Instant> instant(const json* j);
inline std::int64_t unix_seconds(k8s_time::Instant t) { return k8s_time::epoch_seconds(t); }
// The time text of an RFC 3339 field: UTC, "T", seconds, the fraction only
// when it is not zero (without trailing zeros), "Z".
std::optional<std::string> time_text(const json* j);
std::string time_text(k8s_time::Instant t);

// The Normal events kept beside every Warning: "Pulled", "Created",
// "Started", "Killing", "Scheduled", "SuccessfulCreate", "ScalingReplicaSet".
bool routine_event_reason(const std::string* reason);

// Moves every element of `from` to the end of `to`. The capacity grows
// geometrically: a list read a page at a time appends twenty times, and a
// capacity of exactly the new size each time moved every record read so
// far on every page.
template <class T>
void append_moved(std::vector<T>& to, std::vector<T>& from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  if (to.capacity() - to.size() < from.size())
    to.reserve(std::max(to.size() + from.size(), 2 * to.capacity()));
  for (auto& v : from) to.push_back(std::move(v));
  from.clear();
}

// Name and namespace of an object's metadata ("" when absent).
inline std::string name_of(const json& o) { return text(at(&o, "metadata", "name")); }
inline std::string namespace_of(const json& o) { return text(at(&o, "metadata", "namespace")); }

}  // namespace quillfen::diag_read
