#pragma once
// The live timeline from lists already read: container restarts from
// Pods, rollouts from ReplicaSets and ControllerRevisions, and events
// (every Warning and a few routine ones), each with its instant as the
// sort key; one context's entries ordered and capped; the whole report
// ordered; and the stored entries' conversions beside it. Pure.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/diag/event_records.hpp"
#include "core/diag/pod_records.hpp"
#include "core/diag/types.hpp"
#include "core/history_types/types.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::timeline {

inline constexpr std::int64_t kDefaultWindowSeconds = 3600;
inline constexpr std::int64_t kLongestWindowSeconds = 604800;
inline constexpr std::size_t kEntriesPerContext = 2000;

struct KeyedEntry {
  k8s_time::Instant key;  // the instant the entry's `at` writes
  TimelineEntry entry;
};
using Keyed = std::vector<KeyedEntry>;
using Objects = std::vector<nlohmann::json>;

// A window of 0 or less is an hour; longer than 7 days is 7 days.
std::int64_t clamp_window(std::int64_t window_seconds);

Keyed restart_entries(const std::string& context, diag_records::PodView pods, std::int64_t since);
Keyed restart_entries(const std::string& context, const Objects& pods, std::int64_t since);
Keyed replicaset_rollouts(const std::string& context, const Objects& replica_sets,
                          std::int64_t since);
Keyed revision_rollouts(const std::string& context, const Objects& revisions, std::int64_t since);
// The ReplicaSets of Deployments and the ControllerRevisions of sets that
// the two builders above leave out as made before `since`, in list order.
std::vector<EarlierRevision> earlier_revisions(const std::string& context,
                                               const Objects& replica_sets,
                                               const Objects& revisions, std::int64_t since);
Keyed event_entries(const std::string& context, const diag_records::EventRecords& events,
                    std::int64_t since);
std::optional<KeyedEntry> classify_event(const diag_records::EventRecord& event,
                                         const std::string& context, std::int64_t since);
// The instant an event takes its place in the timeline at: nothing for an
// event classify_event leaves out.
std::optional<k8s_time::Instant> event_key(const diag_records::EventRecord& event,
                                           std::int64_t since);
// The same of one event's parsed value.
std::optional<KeyedEntry> classify_event(const nlohmann::json& event, const std::string& context,
                                         std::int64_t since);

using Listed = std::expected<Objects, std::string>;

// One context's entries, newest first, at most kEntriesPerContext, and its
// warnings ("{context}: ReplicaSets unavailable (...)", ..., truncation).
// The pod list must have been read.
struct ContextTimeline {
  std::vector<TimelineEntry> entries;
  std::vector<std::string> warnings;
  std::vector<EarlierRevision> earlier;
  // The pods of its restart entries that carry a creation time.
  std::vector<RestartedPod> restarted_pods;
};
ContextTimeline context_timeline(const std::string& context, diag_records::PodView pods,
                                 const Listed& replica_sets, const Listed& revisions,
                                 const diag_records::ListedEvents& events, std::int64_t since);
ContextTimeline context_timeline(const std::string& context, const Objects& pods,
                                 const Listed& replica_sets, const Listed& revisions,
                                 const diag_records::ListedEvents& events, std::int64_t since);

// Newest first by the parsed instant of `at` (text that does not parse
// last), then by object; equal entries keep their order.
void sort_entries(std::vector<TimelineEntry>& entries);

// Whether a live entry and a stored one tell of the same occurrence: same
// context, namespace, lane, object and title at the same instant (parsed:
// the live text ends in "Z", the stored one in "+00:00"). Severity takes no
// part: a Warning event is "critical" live and "warning" when stored.
bool same_occurrence(const TimelineEntry& live, const StoredTimelineEntry& stored);

// The entries a newer answer for `context` from `cutoff` on does not
// replace: other contexts' entries, and this context's entries whose `at`
// parses to an instant before the cutoff.
std::vector<StoredTimelineEntry> retain_before_cutoff(
    std::vector<StoredTimelineEntry> entries, const std::string& context,
    k8s_time::Instant cutoff);

}  // namespace quillfen::timeline
