#pragma once
// The events recorded against one object or one node, as rows newest first.
//
// `k8s_events`: the events of one object (a Deployment's widened to its namespace's related
// events) or one node: `EventSummary` rows newest first, `event_summary`, `is_related_event`.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/api_client/client.hpp"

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

// One core/v1 Event to a row (the event is consumed: its texts move over).
EventSummary event_summary(nlohmann::json&& event);
EventSummary event_summary(const nlohmann::json& event);

// Whether a namespace event belongs to Deployment `deployment`: its message
// names it, or it is about a ReplicaSet whose name starts with it.
bool is_related_event(const nlohmann::json& event, const std::string& deployment);

// Stable sort by last_seen, greatest text first.
void sort_newest_first(std::vector<EventSummary>& rows);

// The events of one object (`kind` as the API names it, used verbatim);
// for a Deployment in a namespace, also the related events of that
// namespace. Errors: the client cache's sentence, "Failed to list events:
// {}", "Failed to list namespace events: {}".
kube::Task<std::expected<std::vector<EventSummary>, std::string>> fetch_object_events(
    std::string context, std::optional<std::string> ns, std::string kind, std::string name);

// The events recorded against the Node `node` in every namespace.
kube::Task<std::expected<std::vector<EventSummary>, std::string>> node_events(std::string context,
                                                                              std::string node);

}  // namespace quillfen::k8s_events
