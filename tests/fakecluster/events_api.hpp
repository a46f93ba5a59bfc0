// events.k8s.io/v1 is another view of the core events: the same stored
// objects, with the fields renamed as the real server converts them.
#pragma once

#include <string>

#include "tests/fakecluster/status.hpp"

namespace quillfen::fakecluster {

inline constexpr const char* kEventsGroup = "events.k8s.io";

// A stored (core) event as events.k8s.io/v1 shows it, and back.
json event_to_events_v1(const json& core);
json event_from_events_v1(const json& v1);
// A field selector written against events.k8s.io/v1 names, in core names.
std::string events_v1_field_selector(const std::string& text);

}  // namespace quillfen::fakecluster
