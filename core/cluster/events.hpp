#pragma once
// The events recorded against one object or one node, as rows newest first.
//
// `k8s_events`: the events of one object (a Deployment's widened to its namespace's related
// events, each event once) or one node: `EventSummary` rows newest first (by time, rows without
// one last), `event_summary`, `is_related_event`; read in pages of 500 (a 410 lists again
// once), keeping only the newest rows an `EventQuery` asks for.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/cluster/event_rows.hpp"

namespace quillfen::k8s_events {

// Stable sort by the time of last_seen, newest first; rows whose last_seen
// is no time ("Unknown") come last.
void sort_newest_first(std::vector<EventSummary>& rows);

// What a read keeps: the newest `keep` rows of the events that pass the
// filter; `matched` counts every event that passed.
struct EventQuery {
  std::size_t keep = static_cast<std::size_t>(-1);
  bool warnings_only = false;
};
struct EventRows {
  std::vector<EventSummary> rows;  // newest first
  std::size_t matched = 0;
};

// Every event of `ns` (every namespace when absent) that the field selector
// picks, page by page (500 a page, as the API's limit and continue); a list
// whose continue token expired (410) is listed again from its start once,
// after `restart`. Each event is handed to `take` and then dropped.
kube::Task<std::expected<void, kube::Error>> list_events_paged(
    kube::Client client, std::optional<std::string> ns, std::string field_selector,
    std::function<void(nlohmann::json&&)> take, std::function<void()> restart);

// The events of one object (`kind` as the API names it, used verbatim);
// for a Deployment in a namespace, also the related events of that
// namespace that are not its own already. Errors: the client cache's
// sentence, "Failed to list events: {}", "Failed to list namespace events:
// {}"; a kind or name that would change the field selector is refused.
kube::Task<std::expected<EventRows, std::string>> read_object_events(std::string context,
                                                                     std::optional<std::string> ns,
                                                                     std::string kind,
                                                                     std::string name,
                                                                     EventQuery query);
kube::Task<std::expected<std::vector<EventSummary>, std::string>> fetch_object_events(
    std::string context, std::optional<std::string> ns, std::string kind, std::string name);

// The events recorded against the Node `node` in every namespace.
kube::Task<std::expected<EventRows, std::string>> read_node_events(std::string context,
                                                                   std::string node,
                                                                   EventQuery query);
kube::Task<std::expected<std::vector<EventSummary>, std::string>> node_events(std::string context,
                                                                              std::string node);

}  // namespace quillfen::k8s_events
