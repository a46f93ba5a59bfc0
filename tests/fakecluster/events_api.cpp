/*
 * Converts events between their core form and the events.k8s.io/v1 view, and rewrites field
 * selectors from the second naming to the first. Both conversions build a new object from the same
 * two tables, reading the rename table forwards or backwards, so a field added there is carried in
 * both directions. Fields in neither table, apart from type, are dropped, apiVersion and kind
 * among them.
 */
#include "tests/fakecluster/events_api.hpp"

#include <array>
#include <utility>

namespace quillfen::fakecluster {
namespace {

// core name, events.k8s.io/v1 name
constexpr std::array<std::pair<const char*, const char*>, 8> kRenamed = {{
    {"message", "note"},
    {"involvedObject", "regarding"},
    {"source", "deprecatedSource"},
    {"firstTimestamp", "deprecatedFirstTimestamp"},
    {"lastTimestamp", "deprecatedLastTimestamp"},
    {"count", "deprecatedCount"},
    {"reportingComponent", "reportingController"},
    {"reportingInstance", "reportingInstance"},
}};
constexpr std::array<const char*, 6> kSame = {"metadata", "eventTime", "series",
                                              "related",  "action",    "reason"};

// Copies, despite the name, and leaves out a null as if the field were absent. That is why the
// callers fill in their required fields afterwards.
void move_field(const json& from, const char* from_name, json& to, const char* to_name) {
  auto it = from.find(from_name);
  if (it != from.end() && !it->is_null()) to[to_name] = *it;
}

}  // namespace

json event_to_events_v1(const json& core) {
  json out = json::object();
  for (const char* f : kSame) move_field(core, f, out, f);
  move_field(core, "type", out, "type");
  for (const auto& [c, v] : kRenamed) move_field(core, c, out, v);
  // The real server writes these even when empty.
  if (!out.contains("eventTime")) out["eventTime"] = nullptr;
  if (!out.contains("reportingController")) out["reportingController"] = "";
  if (!out.contains("reportingInstance")) out["reportingInstance"] = "";
  // A count of zero is not shown.
  if (out.value("deprecatedCount", 0) == 0) out.erase("deprecatedCount");
  return out;
}

// A null eventTime is not carried back, so the core event then has no such field.
json event_from_events_v1(const json& v1) {
  json out = json::object();
  for (const char* f : kSame) move_field(v1, f, out, f);
  move_field(v1, "type", out, "type");
  for (const auto& [c, v] : kRenamed) move_field(v1, v, out, c);
  if (!out.contains("reportingComponent")) out["reportingComponent"] = "";
  if (!out.contains("reportingInstance")) out["reportingInstance"] = "";
  return out;
}

// Renames the start of each comma-separated term and leaves operator and value alone:
// "regarding.name=web,type=Warning" becomes "involvedObject.name=web,type=Warning".
std::string events_v1_field_selector(const std::string& text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kNames = {{
      {"regarding.", "involvedObject."},
      {"reportingController", "reportingComponent"},
      {"deprecatedSource", "source"},
  }};
  std::string out;
  std::size_t start = 0;
  // The bound includes the end of the text, so a trailing comma yields one last empty term and is
  // kept in the result.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string term = text.substr(start, comma == std::string::npos ? comma : comma - start);
    for (const auto& [v1, core] : kNames)
      if (term.starts_with(v1)) {
        term = std::string(core) + term.substr(v1.size());
        break;
      }
    out += term;
    if (comma == std::string::npos) break;
    out += ',';
    start = comma + 1;
  }
  return out;
}

}  // namespace quillfen::fakecluster
