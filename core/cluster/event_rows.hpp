#pragma once
// One Event object of the API server as a row of an object's events, and
// whether a namespace event belongs to a Deployment: the readers of what the
// server sends, apart from the reads (core/cluster/events.hpp) so that the
// fuzz target reaches them.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace quillfen::k8s_events {

// One Kubernetes event as a row.
struct EventSummary {
  std::string last_seen;                  // RFC 3339 UTC; "Unknown" without any time
  std::optional<std::string> first_seen;  // with microseconds; absent without any time
  std::string type;                       // "Normal" when missing
  std::string reason;                     // "Unknown" when missing
  std::string message;                    // "No message" when missing
  std::int32_t count = 1;

  bool operator==(const EventSummary&) const = default;
};

// One core/v1 Event to a row (the rvalue form for an event the caller is done with).
EventSummary event_summary(nlohmann::json&& event);
EventSummary event_summary(const nlohmann::json& event);

// Whether a namespace event belongs to Deployment `deployment`: its message
// names it, or it is about a ReplicaSet whose name starts with it.
bool is_related_event(const nlohmann::json& event, const std::string& deployment);

// The event's metadata.uid when it is a text; none otherwise.
const std::string* event_uid(const nlohmann::json& event);

}  // namespace quillfen::k8s_events
