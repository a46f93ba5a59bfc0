#pragma once
// What the events view shows, computed from the collection's events: the
// events of the window, the facet values the filter menus offer, the events
// that pass the filters in display order, the day separators between local
// days, and the view's own state (mode, filters, sort, selection).
//
// The derived lists are kept in a cache and rebuilt only when the collection,
// the window, the filters or the sort change, or when an event leaves the
// window: a report holds up to 100,000 events and a frame must stay cheap.
// Pure; no ImGui.
//
// `diag_views` (events): the events arm `events_view`: `events_model.*` (pure:
// `EventKey`/`event_key`, `EventsViewState` under "diag-events-log" in `ui::memory()` (the
// filter is `diag_logic::EventFilter`), `events_in_window`, `facet_values`, `matching_events`,
// `cmp_event_rows`/`sort_event_rows` (equal keys: the later event first; timeless counts as
// earliest), `event_local_day`, `day_separated_rows`, and `EventsCache`: window, facets,
// matches, sort and day rows kept per (collection generation = `DiagPanelData::version`, events
// buffer, window, filter, sort) and until the oldest kept event leaves the window, in three
// steps (window and facets; the window sorted; the matches, one pass since a stable sort and a
// filter commute); the groups by reason once per generation; times parsed once per collection),
// `events_presets.cpp` (capture presets read once: `QUILLFEN_DIAG_EVENTS_MODE`, `_QUERY`,
// `_OPEN`; the selection one is `QUILLFEN_DIAG_SELECT`), `events_table.cpp` (`diag_table`: seven
// fixed columns, one row pitch, clipper), `events_groups.cpp` (by reason; members one line high
// so an open group of thousands is clipped), `events_controls.*` (window and mode buttons,
// filter bar and drop-downs, sort header cell, detail lines) (object references, the row menu,
// the action buttons and `env_once` are the tabs' frame's).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/diag_model/timeline_marks.hpp"
#include "core/diag/types.hpp"

namespace quillfen::diag_views {

using diagnostics::DiagEventRow;

enum class EventsMode : std::uint8_t { Log = 0, ByReason = 1 };
enum class EventSortColumn : std::uint8_t { Time = 0, Reason = 1, Object = 2, Count = 3 };

// The identity of an event for the selection: it survives new collections of
// the same event, whose count and last-seen time move on.
struct EventKey {
  std::string context;
  std::string namespace_;
  std::string object;
  std::string reason;
  std::optional<std::string> time;  // first seen, else last seen
  bool operator==(const EventKey&) const = default;
};
EventKey event_key(const DiagEventRow& event);

// Kept in the per-id memory under kEventsStateId; one for every events view.
struct EventsViewState {
  diag_logic::EventFilter filter;  // query text and the four chosen sets
  std::optional<EventKey> selected;
  EventsMode mode = EventsMode::Log;
  bool ascending = false;
  EventSortColumn sort_column = EventSortColumn::Time;
  bool operator==(const EventsViewState& o) const;
};
bool same_filter(const diag_logic::EventFilter& a, const diag_logic::EventFilter& b);
inline constexpr const char* kEventsStateId = "diag-events-log";

// The time of an event: last seen, else first seen; none when absent or not
// RFC 3339.
std::optional<std::int64_t> event_time_ms(const DiagEventRow& event);
// The text before the object's first "/"; "Pod" when empty or no "/".
std::string event_kind(const DiagEventRow& event);
// Days since 1970-01-01 in local time; none without a time.
std::optional<std::int64_t> event_local_day(const DiagEventRow& event);
std::optional<std::int64_t> local_day_of(std::int64_t ms);

std::vector<const DiagEventRow*> events_in_window(std::span<const DiagEventRow> events,
                                                  std::int64_t window_seconds, std::int64_t now_ms);

enum class EventField : std::uint8_t { Reason, Namespace, Kind, Type };
std::vector<std::string> event_field_values(std::span<const DiagEventRow* const> events, EventField field);
// The distinct values in byte order.
std::vector<std::string> facet_values(std::span<const DiagEventRow* const> events, EventField field);

std::vector<const DiagEventRow*> matching_events(std::span<const DiagEventRow* const> window,
                                                 const EventsViewState& state);

// Whether a sorts before b. Equal keys put the later event first, in either
// direction; an event without a time counts as earlier than any with one.
bool cmp_event_rows(EventSortColumn column, bool descending, const DiagEventRow& a, const DiagEventRow& b);
// The stable sort of the view (descending = not ascending).
void sort_event_rows(std::vector<const DiagEventRow*>& rows, EventSortColumn column, bool descending);

// A row of the log table: a day separator (event null) or an event.
struct EventRow {
  const DiagEventRow* event = nullptr;
  std::int64_t day = 0;
  bool separator() const { return event == nullptr; }
  bool operator==(const EventRow&) const = default;
};
// A separator before the first event of each local day, when the events span
// at least two days; undated events get none and leave the last day as it is.
std::vector<EventRow> day_separated_rows(std::span<const DiagEventRow* const> sorted);

// What the log shows for one collection, window, filter and sort.
struct EventsDerived {
  std::vector<const DiagEventRow*> window;
  std::vector<std::string> types, reasons, namespaces, kinds;
  std::vector<const DiagEventRow*> matches;  // display order
  std::vector<EventRow> rows;
};

class EventsCache {
 public:
  // The derived lists of `events` (collection `generation`) for the state's
  // filters and sort; rebuilt only when one of them changed or an event
  // left the window since the last build.
  const EventsDerived& get(std::span<const DiagEventRow> events, std::uint64_t generation,
                           std::int64_t window_seconds, std::int64_t now_ms, const EventsViewState& state);
  // The first match whose key equals the selection; kept until the matches
  // or the selection change.
  const DiagEventRow* selected(const std::optional<EventKey>& key);
  std::uint64_t builds() const { return builds_; }
  // The Warning events by reason, made once per collection.
  const std::vector<diag_logic::EventGroup>& groups(std::span<const DiagEventRow> events,
                                                    std::uint64_t generation);

 private:
  struct Key {
    std::uint64_t generation = 0;
    const DiagEventRow* data = nullptr;
    std::size_t size = 0;
    std::int64_t window_seconds = 0;
    diag_logic::EventFilter filter;
    EventSortColumn column = EventSortColumn::Time;
    bool ascending = false;
    bool operator==(const Key& o) const;
  };
  std::optional<Key> key_;
  // Parsed once per collection: each event's time and local day.
  std::optional<Key> times_key_;
  std::vector<std::optional<std::int64_t>> times_, days_;
  std::optional<Key> window_key_, sorted_key_;
  std::vector<const DiagEventRow*> sorted_;  // the window in display order
  std::int64_t cutoff_ms_ = 0;    // now - window when built
  std::int64_t expires_ms_ = 0;   // the cutoff may grow up to this
  EventsDerived derived_;
  std::uint64_t builds_ = 0;
  std::optional<Key> groups_key_;
  std::vector<diag_logic::EventGroup> groups_;
  std::optional<EventKey> selected_key_;
  const DiagEventRow* selected_ = nullptr;
  bool selected_valid_ = false;
};

}  // namespace quillfen::diag_views
