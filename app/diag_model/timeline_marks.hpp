#pragma once
// The logic under the timeline and events views: the live timeline merged
// with the stored one (one entry per occurrence, with where it came from),
// the entries of a lane in a window, marks that share a slot, the lead entry
// of a mark, the summary line, the Warning events grouped by reason, and the
// events view's filter and object matching. Pure; no ImGui.
//
// `diag_logic` (timeline, bands): `merge_timelines` (live and stored entries by `entry_key`:
// lane, context, namespace, object and the parsed instant, so the live "Z" and stored "+00:00"
// texts of one occurrence are one entry, live winning; a stored termination a live restart
// count holds stands at its own time and leaves the live entry's count, a stored event a live
// event count already holds is left out, and so is a recorded rollout that a live ReplicaSet
// or ControllerRevision is, one made before the window (not shown) included; the restarts a
// live entry still counts besides its last termination, which no record places, kept in
// `unrecorded` with their pod's creation, the earliest they can have happened, and told for a
// mark by `unrecorded_span`; `EntrySource` Live/Local/Cluster), lanes
// in a window, `timeline_marks` (14-point slots), lead entries by severity then instant
// (`mark_entry` gives none for an empty mark), `same_object` with `is_generated_child_name`,
// `timeline_summary` (each container once), `group_window_events`, `seen_since`,
// `event_matches_filter`; `metric_samples`, `downsample_peaks` (per chunk the CPU and the memory
// peak), `median_sample_interval`, `saturation_series`/`capacity_bars` (`NodeUsageHistory` →
// `NodeSaturation`, worst first), `state_band_rows` (gaps past max(3 × interval, 15 s) filled as
// "unknown", worst rows first). The problem list's `CauseContext` indexes pods, rows, events and
// owners by views into the report, so one problem pod costs the same in a cluster of any size;
// `cached_causes` keeps the list per language and data generation (bench/diag_logic_bench.cpp).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/i18n.hpp"
#include "core/diag/types.hpp"
#include "core/history_types/types.hpp"

namespace quillfen::diag_logic {

using diagnostics::DiagEventRow;
using timeline::TimelineEntry;
using timeline::TimelineReport;

enum class EntrySource : std::uint8_t { Live = 0, Local = 1, Cluster = 2 };
// "diagSourceLive", "diagSourceLocal", "diagSourceCluster".
std::string_view entry_source_key(EntrySource s);

// The restarts a live restart entry counts besides its last termination
// that no record places: how many, and the earliest time they can have
// happened, its pod's creation (RFC 3339). They are drawn with the entry,
// at the last termination, but happened anywhere between the two.
struct UnrecordedRestarts {
  std::int64_t count = 0;
  std::string since;
  bool operator==(const UnrecordedRestarts&) const = default;
};

struct MergedTimeline {
  std::vector<TimelineEntry> entries;  // newest first
  std::string generated_at;
  std::vector<std::string> errors;
  std::int64_t window_seconds = 0;
  std::map<std::string, EntrySource> sources;  // only the entries not read live
  // By the entry key of a live restart entry whose pod's creation is known.
  std::map<std::string, UnrecordedRestarts> unrecorded;
  bool operator==(const MergedTimeline&) const = default;
};

// lane|context|namespace|object|instant, and for an event its reason and
// count (an event's occurrence, with the instant in whole seconds). The
// instant is the parsed time, so the live "...Z" text and the stored
// "+00:00" text of one occurrence give one key; a time that does not parse
// keeps its text.
std::string entry_key(std::string_view lane, std::string_view context, std::string_view ns,
                      std::string_view object, std::string_view at, std::string_view title,
                      std::int64_t count);
std::string entry_key(const TimelineEntry& e);
std::string entry_key(const StoredTimelineEntry& e);
// An event entry of a Warning event (live ones are "critical", stored ones
// "warning"); the routine Normal events the timeline keeps are "info".
bool is_warning_entry(const TimelineEntry& e);

// Live entries all stand. A recorded termination a container's live restart
// count holds stands at its own time, and the live entry (its last
// termination) keeps only the count no record holds: the totals stay the
// RESTARTS column, and each termination a pass saw is at its time. Another
// stored entry stands unless a live one counts it already: a recorded event
// the live event has counted since, the revision
// a workload was recorded at first after a live ReplicaSet or
// ControllerRevision of it was made, or after the last one the API made
// before the window (`live.earlier`). The stored copies of one occurrence
// are one entry.
MergedTimeline merge_timelines(const TimelineReport& live, const HistoryTimeline* history,
                               const std::set<std::string>& cluster_keys);
// The container a restart entry tells of, from the recorded title or the
// live detail; empty when neither names one.
std::string_view restart_container(std::string_view title, std::string_view detail);
EntrySource entry_source(const MergedTimeline& timeline, const TimelineEntry& entry);
// What a mark's entries hold of restarts no record places: their number,
// the earliest time they can have happened and the latest (the newest of
// those entries' terminations); none when they hold none.
struct UnrecordedSpan {
  std::int64_t count = 0;
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  bool operator==(const UnrecordedSpan&) const = default;
};
std::optional<UnrecordedSpan> unrecorded_span(const MergedTimeline& timeline,
                                              std::span<const TimelineEntry* const> entries);

// Whether the entry is in the lane and the window; the "event" lane holds
// only Warning events.
bool entry_in_window(const TimelineEntry& e, std::string_view lane, std::int64_t start_ms,
                     std::int64_t end_ms);
std::vector<const TimelineEntry*> entries_in_window(std::span<const TimelineEntry> entries,
                                                    std::string_view lane, std::int64_t start_ms,
                                                    std::int64_t end_ms);

struct TimelineMark {
  std::vector<const TimelineEntry*> entries;  // input order; never empty when made here
  std::int64_t total = 0;                     // sum of max(count, 1)
  float x = 0;
};
// Entries that fall into the same 14-point slot share a mark; left to right.
std::vector<TimelineMark> timeline_marks(std::span<const TimelineEntry* const> entries,
                                         std::int64_t start_ms, std::int64_t end_ms, float width);

// Negative, zero or positive: "critical" before "warning" before the rest,
// then the later entry first (by parsed instant).
int cmp_severity_then_time(const TimelineEntry& a, const TimelineEntry& b);
// The most severe, then newest entry of a mark; none for an empty mark.
const TimelineEntry* mark_entry(const TimelineMark& mark);
const TimelineEntry* mark_entry(const TimelineMark&& mark) = delete;

struct ObjectRef {
  std::string context;
  std::string namespace_;
  std::string object;  // kind/name
  bool operator==(const ObjectRef&) const = default;
};
bool mark_leads_to_object(const ObjectRef& selection, const TimelineMark& mark);
// Order of the lead entries' times (earlier first).
int cmp_marks_by_time(const TimelineMark& a, const TimelineMark& b);
// From `first` on, the selected object's mark with the latest lead entry
// (the last one among equal times); `first` when no later one qualifies.
std::size_t latest_mark_of_object(std::span<const TimelineMark> marks, std::size_t first,
                                  const ObjectRef& selection);
// Same object, or owner and generated child in either direction.
bool same_object(const ObjectRef& a, const ObjectRef& b);
bool same_object_entry(const ObjectRef& key, const TimelineEntry& entry);  // copies nothing

// "last 24 h: 2 rollouts, ..." or "nothing in the last 24 h".
std::string timeline_summary(i18n::Language language, std::span<const TimelineEntry> entries,
                             std::string_view window_text);

struct EventGroup {
  std::string reason;
  std::vector<const DiagEventRow*> events;  // newest first
  std::optional<std::string> latest_seen;
  std::int64_t total = 0;
  std::int64_t event_count = 0;
};
// The Warning events by reason; the most recent group first.
std::vector<EventGroup> group_window_events(std::span<const DiagEventRow> events);
// Whether the event was seen in the window; an event without a readable
// time counts as inside.
bool seen_since(const DiagEventRow& event, std::int64_t window_seconds, std::int64_t now_ms);

// The events table's filter bar: facets (empty = all) and a free query.
struct EventFilter {
  std::string text;
  std::set<std::string> reasons, namespaces, kinds, types;
};
bool event_matches_filter(const DiagEventRow& row, const EventFilter& filter);
// "Kind/name" at the first "/"; no "/" gives an empty kind and the whole name.
std::pair<std::string, std::string> split_object_ref(std::string_view object);
// A pod of a ReplicaSet, a ReplicaSet of a Deployment, a Job of a CronJob ...
bool is_generated_child_name(std::string_view owner_kind, std::string_view owner_name,
                             std::string_view candidate);

}  // namespace quillfen::diag_logic
