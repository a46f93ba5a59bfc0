/*
 * Keeps a mutex-guarded table of when each context was last refused, and folds freshly fetched
 * history into lists the caller already holds. The merges take their lists by value and move
 * elements through to the result, so the caller hands ownership in and goes on with the returned
 * list. merge_series pairs up series and leaves their points to merge_points, while merge_timeline
 * handles entries of several contexts at once. Apart from the refusal table, no state outlives a
 * call.
 */
#include "core/history_store/merge.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "core/time_stamps.hpp"

namespace quillfen::history {
namespace {

using k8s_time::Instant;
using k8s_time::parse_rfc3339;

// The comparison against this is strict: a context refused 299 seconds ago still counts, one
// refused exactly 300 seconds ago does not.
constexpr auto kRefusalMemory = std::chrono::seconds(300);

struct Memo {
  std::mutex mutex;
  // std::less<> lets find take a string_view without building a string. Marks that have aged out
  // stay here until a later outcome for the same context overwrites or erases them.
  std::map<std::string, detail::Clock::time_point, std::less<>> refused;
};
// Never destroyed: a bridge read finishing on a process-wide runtime, whose
// threads run until the process ends, may still mark a context at exit.
Memo& memo() {
  static auto* m = new Memo;
  return *m;
}

bool same_series(const MetricSeries& a, const MetricSeries& b) {
  return a.context == b.context && a.namespace_ == b.namespace_ && a.kind == b.kind &&
         a.name == b.name;
}

}  // namespace

namespace detail {

void mark_bridge_unreachable_at(std::string_view context, bool refused, Clock::time_point now) {
  Memo& m = memo();
  std::lock_guard lock(m.mutex);
  if (refused) {
    m.refused.insert_or_assign(std::string(context), now);
  } else if (auto it = m.refused.find(context); it != m.refused.end()) {
    m.refused.erase(it);
  }
}

bool bridge_recently_unreachable_at(std::string_view context, Clock::time_point now) {
  Memo& m = memo();
  std::lock_guard lock(m.mutex);
  auto it = m.refused.find(context);
  return it != m.refused.end() && now - it->second < kRefusalMemory;
}

}  // namespace detail

void mark_bridge_unreachable(std::string_view context, bool refused) {
  detail::mark_bridge_unreachable_at(context, refused, detail::Clock::now());
}

bool bridge_recently_unreachable(std::string_view context) {
  return detail::bridge_recently_unreachable_at(context, detail::Clock::now());
}

std::vector<MetricSeries> stamp_context(std::vector<MetricSeries> series,
                                        std::string_view context) {
  for (auto& s : series) s.context = std::string(context);
  return series;
}

std::vector<MetricPoint> merge_points(std::vector<MetricPoint> existing,
                                      std::vector<MetricPoint> fetched) {
  if (fetched.empty()) return existing;
  // Besides rejecting an unreadable end, this guarantees that timed holds at least one element,
  // which front() and back() below rely on.
  if (!parse_rfc3339(fetched.front().at) || !parse_rfc3339(fetched.back().at)) return existing;

  // Bound the replaced span by the earliest and latest fetched time, not by
  // the order the points came in.
  std::vector<std::pair<Instant, MetricPoint>> timed;
  timed.reserve(fetched.size());
  for (auto& p : fetched)
    if (auto t = parse_rfc3339(p.at)) timed.emplace_back(*t, std::move(p));
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const Instant first = timed.front().first;
  const Instant last = timed.back().first;

  // Both ends of the fetched span count as covered: with fetched points at 10:05 and 10:12,
  // existing points at 10:05 and 10:10 go, while 10:00 and 10:15 stay. leading doubles as the
  // result, so trailing is held apart until the fetched points are in.
  std::vector<MetricPoint> leading, trailing;
  for (auto& p : existing) {
    auto t = parse_rfc3339(p.at);
    if (!t) continue;
    if (*t < first)
      leading.push_back(std::move(p));
    else if (*t > last)
      trailing.push_back(std::move(p));
  }
  for (auto& [t, p] : timed) leading.push_back(std::move(p));
  for (auto& p : trailing) leading.push_back(std::move(p));
  return leading;
}

std::vector<MetricSeries> merge_series(std::vector<MetricSeries> existing,
                                       std::vector<MetricSeries> fetched) {
  for (auto& f : fetched) {
    // The search also covers series appended earlier in this loop, so two fetched series with the
    // same identity end up as one.
    auto it = std::find_if(existing.begin(), existing.end(),
                           [&](const MetricSeries& e) { return same_series(e, f); });
    if (it == existing.end()) {
      existing.push_back(std::move(f));
    } else {
      it->points = merge_points(std::move(it->points), std::move(f.points));
    }
  }
  return existing;
}

std::vector<PodStateRow> append_rows(std::vector<PodStateRow> existing,
                                     std::vector<PodStateRow> new_rows, std::string_view context) {
  if (new_rows.empty()) return existing;
  // Only existing rows are matched against context; new_rows go in as given, whatever context they
  // carry.
  std::erase_if(existing, [&](const PodStateRow& r) { return r.context == context; });
  for (auto& r : new_rows) existing.push_back(std::move(r));
  return existing;
}

std::vector<StoredTimelineEntry> merge_timeline(std::vector<StoredTimelineEntry> existing,
                                                std::vector<StoredTimelineEntry> fetched,
                                                std::string_view context, std::size_t limit) {
  std::optional<Instant> earliest;
  for (const auto& e : fetched)
    if (auto t = parse_rfc3339(e.at); t && (!earliest || *t < *earliest)) earliest = t;
  // Without one readable time there is no span to replace, so fetched is dropped whole, its
  // timeless entries included.
  if (!earliest) return existing;

  std::vector<std::pair<std::optional<Instant>, StoredTimelineEntry>> all;
  all.reserve(existing.size() + fetched.size());
  for (auto& e : existing) {
    auto t = parse_rfc3339(e.at);
    // With earliest at 10:00, an entry of this context at 09:59 stays and one at 10:00 goes, as
    // does one without a time. Entries of other contexts stay regardless.
    if (e.context == context && (!t || *t >= *earliest)) continue;
    all.emplace_back(t, std::move(e));
  }
  for (auto& e : fetched) {
    auto t = parse_rfc3339(e.at);
    all.emplace_back(t, std::move(e));
  }
  // Equal times keep insertion order, which puts existing entries ahead of fetched ones. Two
  // timeless entries compare as equal, which keeps this a valid ordering for the sort.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    if (a.first && b.first) return *a.first > *b.first;
    return a.first.has_value() && !b.first.has_value();
  });
  // Cutting after the sort means timeless entries are lost first, then the oldest ones.
  if (all.size() > limit) all.resize(limit);
  std::vector<StoredTimelineEntry> out;
  out.reserve(all.size());
  for (auto& [t, e] : all) out.push_back(std::move(e));
  return out;
}

}  // namespace quillfen::history
