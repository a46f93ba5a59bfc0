// The events view's derived lists and their cache.
#include "app/diag_views/events_model.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "app/ui/diag_text.hpp"

namespace quillfen::diag_views {

namespace {

// Works out which events the log shows, in what order and under which day separators, and keeps
// the result between calls. EventsCache::get parses times and days, narrows the events to the
// window, sorts them, filters them and lays out the rows; a stage whose key still matches is
// skipped. The free functions offer the same steps without a cache and share the comparison and
// separator code with it. The lists hold pointers into the caller's events, not copies, so that
// buffer must stay alive and in place while they are used. The selection is looked up in the
// matches of the latest get.
constexpr std::int64_t kDayMs = 86'400'000;

// Rounds down where plain division rounds toward zero. For -1 ms the quotient is 0 with a
// remainder and opposite signs, so the result is day -1; otherwise the days on both sides of the
// epoch would merge into day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// -1, 0 or 1 by the column's key alone.
int primary(EventSortColumn column, const DiagEventRow& a, std::optional<std::int64_t> ta,
            const DiagEventRow& b, std::optional<std::int64_t> tb) {
  switch (column) {
    case EventSortColumn::Time:
      // Two missing times are equal as well. Past this line at most one is missing, and it ranks
      // lowest.
      if (ta == tb) return 0;
      if (!ta) return -1;
      if (!tb) return 1;
      return *ta < *tb ? -1 : 1;
    case EventSortColumn::Reason: {
      const int c = a.reason.compare(b.reason);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case EventSortColumn::Object: {
      const int c = a.object.compare(b.object);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case EventSortColumn::Count:
      return a.count < b.count ? -1 : (a.count > b.count ? 1 : 0);
  }
  return 0;
}

bool before(EventSortColumn column, bool descending, const DiagEventRow& a, std::optional<std::int64_t> ta,
            const DiagEventRow& b, std::optional<std::int64_t> tb) {
  const int c = primary(column, a, ta, b, tb);
  // Only the column's order turns with the direction. The tie rule below ignores it, and answers
  // false for two equal or two missing times, as the strict ordering of a sort requires.
  if (c != 0) return descending ? c > 0 : c < 0;
  if (ta && tb) return *ta > *tb;
  return ta.has_value() && !tb.has_value();
}

struct Timed {
  const DiagEventRow* event;
  std::optional<std::int64_t> time;
};

// Stability matters: events equal in both key and time keep the order they came in, so rows do not
// swap between builds.
void sort_timed(std::vector<Timed>& items, EventSortColumn column, bool descending) {
  std::stable_sort(items.begin(), items.end(), [&](const Timed& a, const Timed& b) {
    return before(column, descending, *a.event, a.time, *b.event, b.time);
  });
}

std::string field_of(const DiagEventRow& e, EventField field) {
  switch (field) {
    case EventField::Reason:
      return e.reason;
    case EventField::Namespace:
      return e.namespace_;
    case EventField::Kind:
      return event_kind(e);
    case EventField::Type:
      return e.type;
  }
  return {};
}

template <class DayOf>
std::vector<EventRow> separated(std::span<const DiagEventRow* const> sorted, DayOf day_of) {
  std::vector<EventRow> rows;
  rows.reserve(sorted.size() + 8);
  std::optional<std::int64_t> first_day;
  bool several = false;
  // This pass stops at the second distinct day. If it finds none, the rows are the events alone.
  for (const DiagEventRow* e : sorted) {
    const auto d = day_of(e);
    if (!d) continue;
    if (!first_day) first_day = d;
    else if (*d != *first_day) {
      several = true;
      break;
    }
  }
  std::optional<std::int64_t> last;
  for (const DiagEventRow* e : sorted) {
    if (several) {
      const auto d = day_of(e);
      // Days 5, 5, none, 5, 4 get a separator before the first event and before the last. A day
      // that returned after another one would get a second separator, so the input has to be in
      // time order.
      if (d && d != last) {
        rows.push_back(EventRow{nullptr, *d});
        last = d;
      }
    }
    rows.push_back(EventRow{e, 0});
  }
  return rows;
}

}  // namespace

// Both the view state and the cache key compare filters through this. A filter field left out here
// could change without the lists being rebuilt.
bool same_filter(const diag_logic::EventFilter& a, const diag_logic::EventFilter& b) {
  return a.text == b.text && a.reasons == b.reasons && a.namespaces == b.namespaces && a.kinds == b.kinds &&
         a.types == b.types;
}

bool EventsViewState::operator==(const EventsViewState& o) const {
  return same_filter(filter, o.filter) && selected == o.selected && mode == o.mode && ascending == o.ascending &&
         sort_column == o.sort_column;
}

// The generation tells apart two collections that reuse one buffer with the same size. The current
// time is not in the key; get checks it separately through the cutoff.
bool EventsCache::Key::operator==(const Key& o) const {
  return generation == o.generation && data == o.data && size == o.size && window_seconds == o.window_seconds &&
         same_filter(filter, o.filter) && column == o.column && ascending == o.ascending;
}

EventKey event_key(const DiagEventRow& e) {
  return EventKey{e.context, e.namespace_, e.object, e.reason, e.first_seen ? e.first_seen : e.last_seen};
}

std::optional<std::int64_t> event_time_ms(const DiagEventRow& e) {
  // Goes by presence: first_seen is consulted only when last_seen is absent.
  const auto& text = e.last_seen ? e.last_seen : e.first_seen;
  if (!text) return std::nullopt;
  return diag_text::stamp_ms(*text);
}

std::string event_kind(const DiagEventRow& e) {
  const auto slash = e.object.find('/');
  if (slash == std::string::npos || slash == 0) return "Pod";
  return e.object.substr(0, slash);
}

std::optional<std::int64_t> local_day_of(std::int64_t ms) {
  const std::int64_t offset = diag_text::local_offset_ms(ms);
  // Checked before the addition, since signed overflow is undefined. With an offset of two hours
  // (7,200,000), 82,800,000 ms becomes 90,000,000 and falls on day 1, while in UTC it is still day
  // 0.
  if ((offset > 0 && ms > std::numeric_limits<std::int64_t>::max() - offset) ||
      (offset < 0 && ms < std::numeric_limits<std::int64_t>::min() - offset))
    return std::nullopt;
  return floor_div(ms + offset, kDayMs);
}

std::optional<std::int64_t> event_local_day(const DiagEventRow& e) {
  const auto t = event_time_ms(e);
  if (!t) return std::nullopt;
  return local_day_of(*t);
}

std::vector<const DiagEventRow*> events_in_window(std::span<const DiagEventRow> events,
                                                  std::int64_t window_seconds, std::int64_t now_ms) {
  std::vector<const DiagEventRow*> out;
  for (const auto& e : events)
    if (diag_logic::seen_since(e, window_seconds, now_ms)) out.push_back(&e);
  return out;
}

// One value per event, repeats included, in the order of the input; facet_values gives each value
// once.
std::vector<std::string> event_field_values(std::span<const DiagEventRow* const> events, EventField field) {
  std::vector<std::string> out;
  out.reserve(events.size());
  for (const DiagEventRow* e : events) out.push_back(field_of(*e, field));
  return out;
}

std::vector<std::string> facet_values(std::span<const DiagEventRow* const> events, EventField field) {
  // Distinct first: a window of 100,000 events has a few dozen reasons.
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const DiagEventRow* e : events) {
    // A kind is computed rather than stored, so it is handled first; the reference below then
    // binds to a field of the event.
    if (field == EventField::Kind) {
      seen.insert(event_kind(*e));
      continue;
    }
    const std::string& v = field == EventField::Reason      ? e->reason
                           : field == EventField::Namespace ? e->namespace_
                                                            : e->type;
    if (!seen.contains(v)) seen.insert(v);
  }
  out.assign(seen.begin(), seen.end());
  return out;
}

std::vector<const DiagEventRow*> matching_events(std::span<const DiagEventRow* const> window,
                                                 const EventsViewState& state) {
  std::vector<const DiagEventRow*> out;
  for (const DiagEventRow* e : window)
    if (diag_logic::event_matches_filter(*e, state.filter)) out.push_back(e);
  return out;
}

bool cmp_event_rows(EventSortColumn column, bool descending, const DiagEventRow& a, const DiagEventRow& b) {
  return before(column, descending, a, event_time_ms(a), b, event_time_ms(b));
}

// Reads each event's time once up front, where cmp_event_rows would read two at every comparison.
void sort_event_rows(std::vector<const DiagEventRow*>& rows, EventSortColumn column, bool descending) {
  std::vector<Timed> items;
  items.reserve(rows.size());
  for (const DiagEventRow* e : rows) items.push_back(Timed{e, event_time_ms(*e)});
  sort_timed(items, column, descending);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = items[i].event;
}

std::vector<EventRow> day_separated_rows(std::span<const DiagEventRow* const> sorted) {
  return separated(sorted, [](const DiagEventRow* e) { return event_local_day(*e); });
}

const EventsDerived& EventsCache::get(std::span<const DiagEventRow> events, std::uint64_t generation,
                                      std::int64_t window_seconds, std::int64_t now_ms,
                                      const EventsViewState& state) {
  Key key{generation, events.data(), events.size(), window_seconds, state.filter, state.sort_column,
          state.ascending};
  // Saturating: absurd windows or clocks keep every event in.
  const __int128 wide = static_cast<__int128>(now_ms) - static_cast<__int128>(window_seconds) * 1000;
  const std::int64_t cutoff = wide < std::numeric_limits<std::int64_t>::min()
                                  ? std::numeric_limits<std::int64_t>::min()
                                  : static_cast<std::int64_t>(wide);
  // Events only leave the window as time goes on, and the first to leave is
  // the oldest one kept: until the cutoff passes it, the lists hold.
  const bool window_holds = cutoff >= cutoff_ms_ && cutoff <= expires_ms_;
  // With a 3600 s window and now at 10,000,000 the cutoff is 6,400,000. If the oldest kept event
  // is at 7,000,000, the lists hold until now reaches 10,600,000 and are rebuilt one millisecond
  // later. A clock that went back also forces a rebuild, as dropped events may belong in the
  // window again.
  if (key_ && *key_ == key && window_holds) return derived_;

  // Window, filter and sort are fixed here, so only a new generation, buffer or size causes times
  // to be parsed again.
  Key times_key{generation, events.data(), events.size(), 0, {}, EventSortColumn::Time, false};
  if (!times_key_ || !(*times_key_ == times_key)) {
    times_.assign(events.size(), std::nullopt);
    days_.assign(events.size(), std::nullopt);
    for (std::size_t i = 0; i < events.size(); ++i) {
      times_[i] = event_time_ms(events[i]);
      if (times_[i]) days_[i] = local_day_of(*times_[i]);
    }
    times_key_ = times_key;
  }
  const auto index = [&](const DiagEventRow* e) { return static_cast<std::size_t>(e - events.data()); };
  ++builds_;

  // Three steps, each redone only when its own inputs changed: the window
  // and its facets; the window sorted; the matches. A stable sort and a
  // filter commute, so a filter change is one pass over the sorted window.
  Key window_key = times_key;
  window_key.window_seconds = window_seconds;
  // The cutoff is not in the key, so an expired window needs its own test. The facets come from
  // the window, not the matches, so choosing a filter does not shrink the menus.
  if (!window_key_ || !(*window_key_ == window_key) || !window_holds) {
    derived_.window.clear();
    std::int64_t expires = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < events.size(); ++i) {
      const auto& t = times_[i];
      // An event without a time stays in every window and does not affect the expiry.
      if (t && *t < cutoff) continue;
      if (t) expires = std::min(expires, *t);
      derived_.window.push_back(&events[i]);
    }
    derived_.types = facet_values(derived_.window, EventField::Type);
    derived_.reasons = facet_values(derived_.window, EventField::Reason);
    derived_.namespaces = facet_values(derived_.window, EventField::Namespace);
    derived_.kinds = facet_values(derived_.window, EventField::Kind);
    window_key_ = window_key;
    cutoff_ms_ = cutoff;
    expires_ms_ = expires;
    // The sorted key would still match when only the cutoff moved, and sorted_ would keep events
    // that have left the window.
    sorted_key_.reset();
  }
  // The filter in this key stays empty, so typing a query does not sort again.
  Key sorted_key = window_key;
  sorted_key.column = state.sort_column;
  sorted_key.ascending = state.ascending;
  if (!sorted_key_ || !(*sorted_key_ == sorted_key)) {
    std::vector<Timed> items;
    items.reserve(derived_.window.size());
    for (const DiagEventRow* e : derived_.window) items.push_back(Timed{e, times_[index(e)]});
    sort_timed(items, state.sort_column, !state.ascending);
    sorted_.clear();
    sorted_.reserve(items.size());
    for (const auto& it : items) sorted_.push_back(it.event);
    sorted_key_ = sorted_key;
  }

  derived_.matches.clear();
  for (const DiagEventRow* e : sorted_)
    if (diag_logic::event_matches_filter(*e, state.filter)) derived_.matches.push_back(e);
  // Only in time order do the events of one day stand together, so the other sorts get no
  // separators.
  if (state.sort_column == EventSortColumn::Time)
    derived_.rows = separated(derived_.matches, [&](const DiagEventRow* e) { return days_[index(e)]; });
  else {
    derived_.rows.clear();
    derived_.rows.reserve(derived_.matches.size());
    for (const DiagEventRow* e : derived_.matches) derived_.rows.push_back(EventRow{e, 0});
  }
  key_ = std::move(key);
  // The matches were refilled, so the remembered selection may be gone or point into an old
  // buffer.
  selected_valid_ = false;
  return derived_;
}

const std::vector<diag_logic::EventGroup>& EventsCache::groups(std::span<const DiagEventRow> events,
                                                              std::uint64_t generation) {
  // No window, filter or sort enters this key: the groups cover exactly the events handed in.
  Key key{generation, events.data(), events.size(), 0, {}, EventSortColumn::Time, false};
  if (!groups_key_ || !(*groups_key_ == key)) {
    groups_ = diag_logic::group_window_events(events);
    groups_key_ = key;
  }
  return groups_;
}

// Searches in display order and remembers a miss too, so a selection hidden by the filter is not
// searched for again until something changes. The time must fall back just as in event_key, or an
// event with no first_seen would not be found.
const DiagEventRow* EventsCache::selected(const std::optional<EventKey>& key) {
  if (selected_valid_ && selected_key_ == key) return selected_;
  selected_ = nullptr;
  if (key)
    for (const DiagEventRow* e : derived_.matches)
      if (e->context == key->context && e->namespace_ == key->namespace_ && e->object == key->object &&
          e->reason == key->reason && (e->first_seen ? e->first_seen : e->last_seen) == key->time) {
        selected_ = e;
        break;
      }
  selected_key_ = key;
  selected_valid_ = true;
  return selected_;
}

}  // namespace quillfen::diag_views
