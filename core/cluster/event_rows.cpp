/*
 * Turns one Event object into a display row, tests whether an event concerns a Deployment, and
 * finds an event's uid. Every field is read through small lookups that give a null pointer for a
 * missing, null or wrongly typed value, so odd input ends in a default or a "no" instead of a JSON
 * type error. Nothing is kept between calls.
 */
#include "core/cluster/event_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "core/time_stamps.hpp"

namespace quillfen::k8s_events {

namespace {

using nlohmann::json;

// The result points into `o`, so it is valid only while `o` lives unchanged.
const json* member(const json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

const json* text_member(const json& o, const char* key) {
  const json* v = member(o, key);
  return v && v->is_string() ? v : nullptr;
}

// Seconds-precision UTC text, so that every row compares in one form; a
// stamp that does not parse is kept as written.
std::string time_text(const std::string& raw) {
  auto t = k8s_time::parse_rfc3339(raw);
  if (!t) return raw;
  return k8s_time::format_rfc3339(std::chrono::floor<std::chrono::seconds>(*t));
}

// Flooring twice splits the time into whole seconds and a remainder that is never negative. A
// stamp ending in 10:00:00.5Z leaves 500000 microseconds; the 'Z' is popped and the text becomes
// 10:00:00.500000Z.
std::string time_text_micro(const std::string& raw) {
  auto t = k8s_time::parse_rfc3339(raw);
  if (!t) return raw;
  auto us = std::chrono::floor<std::chrono::microseconds>(*t);
  auto secs = std::chrono::floor<std::chrono::seconds>(us);
  auto text = k8s_time::format_rfc3339(secs);  // ...SSZ
  text.pop_back();
  return fmt::format("{}.{:06}Z", text, (us - secs).count());
}

// The order of `keys` is the order of preference; an empty text counts as missing, so the next key
// is tried.
std::optional<std::string> first_time(const json& e, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    if (const json* v = text_member(e, k); v && !v->get_ref<const std::string&>().empty())
      return v->get<std::string>();
  }
  return std::nullopt;
}

std::string take_text(const json& e, const char* key, const char* fallback) {
  const json* v = text_member(e, key);
  return v ? v->get<std::string>() : std::string(fallback);
}

}  // namespace

EventSummary event_summary(const json& event) {
  EventSummary s;
  auto last = first_time(event, {"lastTimestamp", "eventTime", "firstTimestamp"});
  s.last_seen = last ? time_text(*last) : "Unknown";
  if (auto first = first_time(event, {"firstTimestamp", "eventTime", "lastTimestamp"}))
    s.first_seen = time_text_micro(*first);
  s.type = take_text(event, "type", "Normal");
  s.reason = take_text(event, "reason", "Unknown");
  s.message = take_text(event, "message", "No message");
  // A count past int64's range reads as unsigned: as an int64 it would wrap
  // to a negative count.
  if (const json* c = member(event, "count"); c && c->is_number_unsigned()) {
    // This test must come first, because is_number_integer() is also true for unsigned numbers. A
    // count of 3000000000 becomes 2147483647; a count that is no integer leaves the default of 1.
    s.count =
        static_cast<std::int32_t>(std::min<std::uint64_t>(c->get<std::uint64_t>(), INT32_MAX));
  } else if (c && c->is_number_integer()) {
    auto n = c->get<std::int64_t>();
    s.count = static_cast<std::int32_t>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX));
  }
  return s;
}

EventSummary event_summary(json&& event) {
  return event_summary(static_cast<const json&>(event));
}

// Both tests compare plain text: for "web", a message containing "web" matches, and so does a
// ReplicaSet named "web-7d9f".
bool is_related_event(const json& event, const std::string& deployment) {
  if (const json* m = text_member(event, "message");
      m && m->get_ref<const std::string&>().find(deployment) != std::string::npos)
    return true;
  const json* io = member(event, "involvedObject");
  if (!io) return false;
  const json* kind = text_member(*io, "kind");
  const json* name = text_member(*io, "name");
  return kind && name && kind->get_ref<const std::string&>() == "ReplicaSet" &&
         name->get_ref<const std::string&>().starts_with(deployment);
}

// Points into `event`: copy the text before the event is moved from or dropped.
const std::string* event_uid(const json& event) {
  const json* meta = member(event, "metadata");
  const json* uid = meta ? text_member(*meta, "uid") : nullptr;
  return uid ? &uid->get_ref<const std::string&>() : nullptr;
}

}  // namespace quillfen::k8s_events
