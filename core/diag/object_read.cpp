/*
 * Holds the field readers behind the diagnostics builders, which turn absent or mistyped JSON into
 * an empty value instead of throwing. Numbers are held inside their target range, and times pass
 * through an instant, so that equal times get equal text.
 */
#include "core/diag/object_read.hpp"

#include <chrono>
#include <limits>
#include <unordered_set>

namespace quillfen::diag_read {

// The fallback is static because a reference is returned. Callers can loop over the result without
// a null check.
const json& items(const json* j) {
  static const json empty = json::array();
  return j && j->is_array() ? *j : empty;
}

// A null reason is never routine.
bool routine_event_reason(const std::string* reason) {
  static const std::unordered_set<std::string_view> kept = {
      "Pulled", "Created", "Started", "Killing", "Scheduled", "SuccessfulCreate",
      "ScalingReplicaSet"};
  return reason && kept.contains(*reason);
}

std::optional<std::int64_t> integer(const json* j) {
  if (!j) return std::nullopt;
  // Must come before the signed test, which is also true for unsigned values. Converting a larger
  // unsigned value to signed would make it negative.
  if (j->is_number_unsigned()) {
    const auto v = j->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
  }
  if (j->is_number_integer()) return j->get<std::int64_t>();
  return std::nullopt;
}

// Clamps instead of wrapping: 3000000000 becomes 2147483647.
std::optional<std::int32_t> integer32(const json* j) {
  auto v = integer(j);
  if (!v) return std::nullopt;
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(*v < lo ? lo : (*v > hi ? hi : *v));
}

std::map<std::string, std::string> string_map(const json* j) {
  std::map<std::string, std::string> out;
  if (!j || !j->is_object()) return out;
  for (const auto& [k, v] : j->items())
    if (v.is_string()) out.emplace(k, v.get<std::string>());
  return out;
}

std::optional<k8s_time::Instant> instant(const json* j) {
  const std::string* s = string_ptr(j);
  if (!s) return std::nullopt;
  return k8s_time::parse_rfc3339(*s);
}

std::string time_text(k8s_time::Instant t) {
  std::string s = k8s_time::format_rfc3339(t, k8s_time::Offset::Z);
  // The writer pads a fraction to 3, 6 or 9 digits; the time text shows
  // only the digits that carry something.
  const auto dot = s.find('.');
  if (dot == std::string::npos) return s;
  std::size_t end = s.size() - 1;  // the 'Z'
  // `last` moves left over the zeros before the 'Z', and the erase spares the 'Z' itself:
  // "05.120Z" becomes "05.12Z".
  std::size_t last = end;
  while (last > dot + 1 && s[last - 1] == '0') --last;
  s.erase(last, end - last);
  return s;
}

std::optional<std::string> time_text(const json* j) {
  auto t = instant(j);
  if (!t) return std::nullopt;
  return time_text(*t);
}

}  // namespace quillfen::diag_read
