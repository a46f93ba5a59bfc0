#include "app/diag_model/timeline_marks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "app/diag_model/causes.hpp"
#include "app/ui/diag_text.hpp"
#include "core/diag/timeline.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::diag_logic {

namespace {

using timeline::EarlierRevision;

std::optional<std::int64_t> at_ns(std::string_view at) {
  auto t = k8s_time::parse_rfc3339(at);
  if (!t) return std::nullopt;
  return t->time_since_epoch().count();
}

// The order of two entry times: by instant when both parse, else by text.
// A live "...07.5Z" and a stored "...07.500+00:00" are the same moment.
int cmp_at(std::string_view a, std::string_view b) {
  const auto ta = at_ns(a);
  const auto tb = at_ns(b);
  if (ta && tb) return *ta < *tb ? -1 : *ta > *tb ? 1 : 0;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

int severity_rank(std::string_view s) {
  if (s == "critical") return 0;
  if (s == "warning") return 1;
  return 2;
}

std::int64_t at_least_one(std::int64_t v) { return v < 1 ? 1 : v; }

std::int64_t whole_seconds(std::int64_t ns) {
  return ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
}

std::int64_t count_of(std::uint64_t count) {
  return at_least_one(static_cast<std::int64_t>(std::min<std::uint64_t>(count, INT64_MAX)));
}

// Adds a count of at least one to a total, which stops at the largest.
void add_count(std::int64_t& total, std::int64_t n) {
  total = total > INT64_MAX - n ? INT64_MAX : total + n;
}

// Context, namespace, object and the container of a restart (empty where the
// entry does not tell it), or the reason of an event.
using OccurrenceKey =
    std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>;

// A container's restart entry read from the API: its last termination and
// its restart count, which counts every earlier termination of it as well.
struct LiveRestart {
  std::size_t index;  // in the live entries
  std::int64_t last_ns;
  std::int64_t left;  // earlier terminations the count holds that no record was matched to yet
};
// An event read from the API: its last time and its count so far.
struct LiveEvent {
  std::int64_t last_s;
  std::int64_t count;
  bool warning;
};

// The workload a rollout entry tells of, "Kind/name", for the entries that
// name it: the API's ReplicaSet of a Deployment (its title is the
// Deployment), its ControllerRevision of a StatefulSet or DaemonSet (its
// object is the set), and a recorded "Rolled out revision" row of one of
// the three. Any other stored rollout is of a form the API's entries do
// not tell of.
std::optional<std::string> rollout_workload(std::string_view object, std::string_view title,
                                            bool recorded) {
  const auto slash = object.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view kind = object.substr(0, slash);
  if (recorded) {
    if (!title.starts_with("Rolled out revision ")) return std::nullopt;
    if (kind != "Deployment" && kind != "StatefulSet" && kind != "DaemonSet") return std::nullopt;
    return std::string(object);
  }
  if (kind == "ReplicaSet")
    return title.empty() ? std::nullopt : std::optional(fmt::format("Deployment/{}", title));
  if (kind == "StatefulSet" || kind == "DaemonSet") return std::string(object);
  return std::nullopt;
}

// A pass is stamped when it starts, before it has read the workloads, and
// the controller makes a set's revision a moment after the change that
// pass may have read: a rollout's row can come this much before the
// revision the API made of it.
constexpr std::int64_t kRolloutLeadNs = 30'000'000'000;

using Workload = std::tuple<std::string_view, std::string_view, std::string>;

// Of the revisions the API made before the window, the last one of each
// workload is what it ran as the window began; a pass inside the window
// that first saw the workload recorded that as a rollout at the pass's own
// time (or at a condition the Deployment changed since). It holds that row
// as a revision made inside the window would: when it was made is added to
// the workload's times.
void add_earlier_revisions(std::span<const EarlierRevision> earlier,
                           std::map<Workload, std::vector<std::int64_t>>& made) {
  struct Last {
    const EarlierRevision* newest;
    std::int64_t newest_ns;
    std::int64_t highest;
  };
  std::map<Workload, Last> last;
  for (const auto& r : earlier) {
    const auto ns = at_ns(r.made);
    if (!ns) continue;
    auto [it, fresh] = last.try_emplace(Workload{r.context, r.namespace_, r.workload},
                                        Last{&r, *ns, r.revision});
    if (fresh) continue;
    Last& l = it->second;
    if (*ns > l.newest_ns || (*ns == l.newest_ns && r.revision > l.newest->revision)) {
      l.newest = &r;
      l.newest_ns = *ns;
    }
    l.highest = std::max(l.highest, r.revision);
  }
  for (const auto& [workload, l] : last) {
    // An older revision numbered above it is one the workload was rolled
    // back to, at a time the API does not keep: perhaps inside the window,
    // where that rollout's row must stand.
    if (l.newest->revision < l.highest) continue;
    made[workload].push_back(l.newest_ns);
  }
}

// The API's rollouts are its ReplicaSets and ControllerRevisions, at their
// creation; the store records the workload's revision the first pass that
// saw it, at the Deployment's newest condition time or the pass's own, and
// under the workload's name. The two never share an entry key, so each
// rollout was counted twice. A revision the API made is what the workload
// ran from its creation until the next one: the first row recorded of the
// workload in that time stands for it, with the copies of that row another
// store holds. The other rows stay, as the API tells of nothing they hold:
// a rollout to a revision the API no longer keeps, or of a workload gone.
void hold_recorded_rollouts(std::span<const TimelineEntry> live,
                            std::span<const EarlierRevision> earlier,
                            std::span<const StoredTimelineEntry> stored, std::vector<bool>& held) {
  std::map<Workload, std::vector<std::int64_t>> made;
  for (const auto& e : live) {
    if (e.lane != "rollout") continue;
    const auto ns = at_ns(e.at);
    auto workload = rollout_workload(e.object, e.title, false);
    if (ns && workload)
      made[Workload{e.context, e.namespace_, std::move(*workload)}].push_back(*ns);
  }
  add_earlier_revisions(earlier, made);
  if (made.empty()) return;
  std::map<Workload, std::vector<std::pair<std::int64_t, std::size_t>>> recorded;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto& s = stored[i];
    if (s.lane != "rollout") continue;
    const auto ns = at_ns(s.at);
    auto workload = rollout_workload(s.object, s.title, true);
    if (ns && workload)
      recorded[Workload{s.context, s.namespace_, std::move(*workload)}].emplace_back(*ns, i);
  }
  for (auto& [workload, times] : made) {
    const auto rows = recorded.find(workload);
    if (rows == recorded.end()) continue;
    std::sort(times.begin(), times.end());
    std::stable_sort(rows->second.begin(), rows->second.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto t = times.begin(); t != times.end(); ++t) {
      const std::int64_t from = *t > INT64_MIN + kRolloutLeadNs ? *t - kRolloutLeadNs : INT64_MIN;
      const auto next = std::upper_bound(t, times.end(), *t);
      const std::int64_t until = next == times.end() ? INT64_MAX : *next;
      const auto in_run = [&](const auto& row) {
        return !held[row.second] && row.first >= from && row.first < until;
      };
      const auto first = std::find_if(rows->second.begin(), rows->second.end(), in_run);
      if (first == rows->second.end()) continue;
      const std::string_view title = stored[first->second].title;
      for (const auto& row : rows->second)
        if (in_run(row) && stored[row.second].title == title) held[row.second] = true;
    }
  }
}

// What the stored entries are beside the live ones.
struct Held {
  // A stored entry the merge leaves out: the record of a live entry's last
  // termination, an event a live count holds, a rollout a live revision is.
  std::vector<bool> stored;
  // Per live entry, the earlier terminations its restart count holds that
  // stand as stored entries at their own times.
  std::vector<std::int64_t> counted;
};

// Which stored entries tell of what a live entry already counts. The store
// keeps a row per termination at its own time, while the live entry is the
// container's last termination with its whole restart count; and it keeps
// an event at the time it first saw it, with the count it saw last, while
// the live entry has the event's last time and its count now. Counted beside
// the live entries, both were counted twice once the program had watched a
// while.
Held held_by_live(std::span<const TimelineEntry> live, std::span<const EarlierRevision> earlier,
                  std::span<const StoredTimelineEntry> stored) {
  // Entries that do not name their container share a key: each counts.
  std::map<OccurrenceKey, std::vector<LiveRestart>> restarts;
  std::map<OccurrenceKey, std::vector<LiveEvent>> events;
  for (std::size_t j = 0; j < live.size(); ++j) {
    const auto& e = live[j];
    const auto ns = at_ns(e.at);
    if (!ns) continue;
    if (e.lane == "restart") {
      const std::string_view container =
          restart_container(e.title, e.detail ? std::string_view(*e.detail) : std::string_view());
      restarts[OccurrenceKey{e.context, e.namespace_, e.object, container}].push_back(
          LiveRestart{j, *ns, count_of(e.count) - 1});
    } else if (e.lane == "event") {
      events[OccurrenceKey{e.context, e.namespace_, e.object, e.title}].push_back(
          LiveEvent{whole_seconds(*ns), count_of(e.count), e.severity != "info"});
    }
  }
  Held out{std::vector<bool>(stored.size(), false), std::vector<std::int64_t>(live.size(), 0)};
  std::vector<bool>& held = out.stored;
  std::vector<std::pair<std::int64_t, std::size_t>> terminations;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto& s = stored[i];
    const auto ns = at_ns(s.at);
    if (!ns) continue;
    if (s.lane == "restart") {
      terminations.emplace_back(*ns, i);
      continue;
    }
    if (s.lane != "event") continue;
    const auto it = events.find(OccurrenceKey{s.context, s.namespace_, s.object, s.title});
    if (it == events.end()) continue;
    // The same event read later has a time and a count no smaller, and one
    // that occurred once has one time. One made again after the first
    // expired counts anew from 1, so the record of the first stays beside
    // it until the new one has counted as many.
    const std::int64_t at = whole_seconds(*ns), n = at_least_one(s.count);
    const bool warning = s.severity != "info";
    held[i] = std::any_of(it->second.begin(), it->second.end(), [&](const LiveEvent& l) {
      return l.warning == warning && l.count >= n &&
             (l.last_s == at || (l.last_s > at && l.count > 1));
    });
  }
  // The record of a live entry's last termination (the store keeps whole
  // seconds) is a copy of it: the live entry stands for it. The earlier
  // terminations its count holds, newest first and as many as it counts
  // besides the last, stand at their own times, and the live entry counts
  // only those no record holds; older ones (a pod of the same name before
  // this one) are not in its count. A termination recorded both here and in
  // the cluster is one.
  std::stable_sort(terminations.begin(), terminations.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::set<std::pair<OccurrenceKey, std::int64_t>> copies, counted;
  for (const auto& [ns, i] : terminations) {
    const auto& s = stored[i];
    const OccurrenceKey key{s.context, s.namespace_, s.object,
                            restart_container(s.title, s.detail)};
    const auto it = restarts.find(key);
    if (it == restarts.end()) continue;
    if (copies.contains({key, ns})) {
      held[i] = true;
      continue;
    }
    if (counted.contains({key, ns})) continue;
    const auto copy = std::find_if(it->second.begin(), it->second.end(), [&](const LiveRestart& l) {
      return ns <= l.last_ns && whole_seconds(ns) == whole_seconds(l.last_ns);
    });
    if (copy != it->second.end()) {
      copies.insert({key, ns});
      held[i] = true;
      continue;
    }
    const auto holder = std::find_if(it->second.begin(), it->second.end(), [&](const LiveRestart& l) {
      return ns < l.last_ns && l.left > 0;
    });
    if (holder == it->second.end()) continue;
    --holder->left;
    ++out.counted[holder->index];
    counted.insert({key, ns});
  }
  hold_recorded_rollouts(live, earlier, stored, held);
  return out;
}

// A live restart entry counts its container's every termination since its
// pod was made, and keeps, after the merge, those no record holds: besides
// its last one, restarts no pass saw (the program was closed, or they came
// between two passes). They are drawn with it at its last termination, but
// happened anywhere after the pod was made.
void note_unrecorded(MergedTimeline& out, const TimelineReport& live) {
  using PodKey = std::tuple<std::string_view, std::string_view, std::string_view>;
  std::map<PodKey, std::string_view> created;
  for (const auto& p : live.restarted_pods)
    created.emplace(PodKey{p.context, p.namespace_, p.object}, p.created);
  for (std::size_t j = 0; j < live.entries.size(); ++j) {
    const TimelineEntry& e = out.entries[j];
    const std::int64_t unplaced = count_of(e.count) - 1;
    if (e.lane != "restart" || unplaced < 1) continue;
    const auto made = created.find(PodKey{e.context, e.namespace_, e.object});
    if (made == created.end()) continue;
    // Two containers of a pod that ended in one instant share a key.
    auto [it, fresh] =
        out.unrecorded.try_emplace(entry_key(e), UnrecordedRestarts{0, std::string(made->second)});
    add_count(it->second.count, unplaced);
  }
}

}  // namespace

std::optional<UnrecordedSpan> unrecorded_span(const MergedTimeline& timeline,
                                              std::span<const TimelineEntry* const> entries) {
  if (timeline.unrecorded.empty()) return std::nullopt;
  UnrecordedSpan out{0, INT64_MAX, INT64_MIN};
  std::set<std::string> keys;
  for (const TimelineEntry* e : entries) {
    std::string key = entry_key(*e);
    const auto it = timeline.unrecorded.find(key);
    if (it == timeline.unrecorded.end() || !keys.insert(std::move(key)).second) continue;
    const auto from = at_ns(it->second.since);
    const auto to = at_ns(e->at);
    if (!from || !to) continue;
    add_count(out.count, it->second.count);
    out.from_ms = std::min(out.from_ms, *from / 1'000'000);
    out.to_ms = std::max(out.to_ms, *to / 1'000'000);
  }
  if (out.count == 0) return std::nullopt;
  return out;
}

std::string_view restart_container(std::string_view title, std::string_view detail) {
  // Recorded: "{container} restarted ({reason})"; read live: the pod's name
  // as the title and "{container}: ..." as the detail. Container names hold
  // no spaces and no colons, pod names no spaces.
  constexpr std::string_view kRecorded = " restarted (";
  if (const auto at = title.find(kRecorded); at != std::string_view::npos && at > 0)
    return title.substr(0, at);
  if (const auto colon = detail.find(": "); colon != std::string_view::npos && colon > 0) {
    const std::string_view name = detail.substr(0, colon);
    if (name.find(' ') == std::string_view::npos) return name;
  }
  return {};
}

std::string_view entry_source_key(EntrySource s) {
  switch (s) {
    case EntrySource::Local: return "diagSourceLocal";
    case EntrySource::Cluster: return "diagSourceCluster";
    default: return "diagSourceLive";
  }
}

std::string entry_key(std::string_view lane, std::string_view context, std::string_view ns,
                      std::string_view object, std::string_view at, std::string_view title,
                      std::int64_t count) {
  if (lane == "event") {
    // An event's occurrence is its reason and its count at its last time:
    // two events of one object in one second are two occurrences, and the
    // live and the stored copy of one occurrence agree on all three (the
    // store keeps whole seconds).
    const std::int64_t n = at_least_one(count);
    if (auto t = at_ns(at)) {
      return fmt::format("{}|{}|{}|{}|{}|{}|{}", lane, context, ns, object, whole_seconds(*t),
                         title, n);
    }
    return fmt::format("{}|{}|{}|{}|{}|{}|{}", lane, context, ns, object, at, title, n);
  }
  if (auto t = at_ns(at)) return fmt::format("{}|{}|{}|{}|{}", lane, context, ns, object, *t);
  return fmt::format("{}|{}|{}|{}|{}", lane, context, ns, object, at);
}

std::string entry_key(const TimelineEntry& e) {
  return entry_key(e.lane, e.context, e.namespace_, e.object, e.at, e.title,
                   static_cast<std::int64_t>(std::min<std::uint64_t>(e.count, INT64_MAX)));
}

std::string entry_key(const StoredTimelineEntry& e) {
  return entry_key(e.lane, e.context, e.namespace_, e.object, e.at, e.title, e.count);
}

bool is_warning_entry(const TimelineEntry& e) { return e.lane == "event" && e.severity != "info"; }

MergedTimeline merge_timelines(const TimelineReport& live, const HistoryTimeline* history,
                               const std::set<std::string>& cluster_keys) {
  MergedTimeline out;
  out.generated_at = live.generated_at;
  out.window_seconds = live.window_seconds;
  out.errors = live.errors;
  if (history == nullptr) {
    out.entries = live.entries;
    note_unrecorded(out, live);
    return out;
  }
  // Every live entry stands: each was made from one object of the cluster,
  // so two of them are never one occurrence. A stored entry stands where no
  // live entry and no earlier stored one holds its occurrence.
  std::set<std::string> seen;
  for (const auto& e : live.entries) seen.insert(entry_key(e));
  const Held held = held_by_live(live.entries, live.earlier, history->entries);
  std::map<std::string, std::pair<TimelineEntry, EntrySource>> stored;
  for (std::size_t i = 0; i < history->entries.size(); ++i) {
    const auto& h = history->entries[i];
    if (held.stored[i]) continue;
    std::string key = entry_key(h);
    if (seen.contains(key)) continue;
    TimelineEntry e{h.context, h.namespace_, h.at,    h.lane,
                    h.severity, h.object,    h.title, std::nullopt,
                    h.count < 0 ? 0u : static_cast<std::uint64_t>(h.count)};
    if (!h.detail.empty()) e.detail = h.detail;
    const EntrySource source = cluster_keys.contains(key) ? EntrySource::Cluster : EntrySource::Local;
    stored.insert_or_assign(std::move(key), std::pair{std::move(e), source});
  }
  out.entries.reserve(live.entries.size() + stored.size());
  out.entries = live.entries;
  // A live restart entry keeps the terminations that stand nowhere else:
  // its last one, and the earlier ones no record in the window holds.
  for (std::size_t j = 0; j < out.entries.size(); ++j)
    if (held.counted[j] > 0)
      out.entries[j].count =
          static_cast<std::uint64_t>(count_of(out.entries[j].count) - held.counted[j]);
  note_unrecorded(out, live);
  for (auto& [key, item] : stored) {
    out.sources.emplace(key, item.second);
    out.entries.push_back(std::move(item.first));
  }
  // Newest first by instant; a stored "+00:00" time sorts with the live "Z" ones.
  timeline::sort_entries(out.entries);
  out.errors.insert(out.errors.end(), history->errors.begin(), history->errors.end());
  return out;
}

EntrySource entry_source(const MergedTimeline& timeline, const TimelineEntry& entry) {
  auto it = timeline.sources.find(entry_key(entry));
  return it == timeline.sources.end() ? EntrySource::Live : it->second;
}

bool entry_in_window(const TimelineEntry& e, std::string_view lane, std::int64_t start,
                     std::int64_t end) {
  if (e.lane != lane) return false;
  // The event lane is the Warnings lane: the routine Normal events stay out.
  if (lane == "event" && !is_warning_entry(e)) return false;
  auto t = diag_text::stamp_ms(e.at);
  return t && *t >= start && *t <= end;
}

std::vector<const TimelineEntry*> entries_in_window(std::span<const TimelineEntry> entries,
                                                    std::string_view lane, std::int64_t start,
                                                    std::int64_t end) {
  std::vector<const TimelineEntry*> out;
  for (const auto& e : entries)
    if (entry_in_window(e, lane, start, end)) out.push_back(&e);
  return out;
}

std::vector<TimelineMark> timeline_marks(std::span<const TimelineEntry* const> entries,
                                         std::int64_t start, std::int64_t end, float width) {
  struct Slot {
    std::int64_t first_ns;  // the instant of the mark's first entry
    TimelineMark mark;
  };
  std::vector<Slot> slots;
  // Slot of a bucket: buckets lie in [0, round(width / 14)], so a small
  // table finds a bucket's mark without a search (20,000 entries a frame).
  std::vector<std::int32_t> slot_of;
  double span = static_cast<double>(end) - static_cast<double>(start);
  if (span < 2) span = 1;
  const float w = std::max(width, 1.0f);
  for (const TimelineEntry* e : entries) {
    if (e == nullptr) continue;
    const auto ns = at_ns(e->at);
    if (!ns) continue;
    const auto t = static_cast<double>(*ns / 1'000'000 - (*ns % 1'000'000 < 0 ? 1 : 0));
    const double fraction = std::clamp((t - static_cast<double>(start)) / span, 0.0, 1.0);
    const float x = static_cast<float>(fraction) * w;
    const auto bucket = static_cast<std::size_t>(std::round(static_cast<double>(x) / 14.0));
    const std::int64_t n = count_of(e->count);
    if (bucket >= slot_of.size()) slot_of.resize(bucket + 1, -1);
    if (slot_of[bucket] < 0) {
      slot_of[bucket] = static_cast<std::int32_t>(slots.size());
      slots.push_back({*ns, TimelineMark{{e}, n, x}});
      continue;
    }
    Slot& slot = slots[static_cast<std::size_t>(slot_of[bucket])];
    if (*ns > slot.first_ns) slot.mark.x = std::max(slot.mark.x, x);
    slot.mark.entries.push_back(e);
    add_count(slot.mark.total, n);
  }
  std::vector<TimelineMark> out;
  out.reserve(slots.size());
  for (auto& s : slots) out.push_back(std::move(s.mark));
  std::stable_sort(out.begin(), out.end(), [](const TimelineMark& a, const TimelineMark& b) {
    return std::strong_order(a.x, b.x) < 0;
  });
  return out;
}

int cmp_severity_then_time(const TimelineEntry& a, const TimelineEntry& b) {
  const int ra = severity_rank(a.severity), rb = severity_rank(b.severity);
  if (ra != rb) return ra < rb ? -1 : 1;
  return -cmp_at(a.at, b.at);
}

const TimelineEntry* mark_entry(const TimelineMark& mark) {
  // An empty mark has no lead; callers skip it instead of stopping. The
  // order is cmp_severity_then_time's, with the lead's instant read once.
  const TimelineEntry* lead = nullptr;
  int lead_rank = 0;
  std::optional<std::int64_t> lead_ns;
  for (const TimelineEntry* e : mark.entries) {
    if (e == nullptr) continue;
    const int rank = severity_rank(e->severity);
    if (lead != nullptr && rank > lead_rank) continue;
    if (lead != nullptr && rank == lead_rank) {
      const auto ns = at_ns(e->at);
      const bool later = ns && lead_ns ? *ns > *lead_ns : e->at > lead->at;
      if (!later) continue;
      lead = e;
      lead_ns = ns;
      continue;
    }
    lead = e;
    lead_rank = rank;
    lead_ns = at_ns(e->at);
  }
  return lead;
}

bool mark_leads_to_object(const ObjectRef& selection, const TimelineMark& mark) {
  const TimelineEntry* lead = mark_entry(mark);
  return lead != nullptr && lead->context == selection.context &&
         lead->namespace_ == selection.namespace_ && lead->object == selection.object;
}

int cmp_marks_by_time(const TimelineMark& a, const TimelineMark& b) {
  const TimelineEntry* la = mark_entry(a);
  const TimelineEntry* lb = mark_entry(b);
  if (la == nullptr || lb == nullptr) return (la != nullptr) - (lb != nullptr);
  return cmp_at(la->at, lb->at);
}

std::size_t latest_mark_of_object(std::span<const TimelineMark> marks, std::size_t first,
                                  const ObjectRef& selection) {
  if (first >= marks.size()) return first;
  std::size_t best = first;
  for (std::size_t i = first + 1; i < marks.size(); ++i)
    if (mark_leads_to_object(selection, marks[i]) && cmp_marks_by_time(marks[i], marks[best]) >= 0)
      best = i;
  return best;
}

namespace {
std::pair<std::string_view, std::string_view> split_view(std::string_view object) {
  const auto slash = object.find('/');
  if (slash == std::string_view::npos) return {std::string_view(), object};
  return {object.substr(0, slash), object.substr(slash + 1)};
}

bool same_object(std::string_view context_a, std::string_view ns_a, std::string_view object_a,
                 std::string_view context_b, std::string_view ns_b, std::string_view object_b) {
  if (context_a != context_b || ns_a != ns_b) return false;
  if (object_a == object_b) return true;
  const auto [ka, na] = split_view(object_a);
  const auto [kb, nb] = split_view(object_b);
  return is_generated_child_name(ka, na, nb) || is_generated_child_name(kb, nb, na);
}
}  // namespace

bool same_object(const ObjectRef& a, const ObjectRef& b) {
  return same_object(a.context, a.namespace_, a.object, b.context, b.namespace_, b.object);
}

bool same_object_entry(const ObjectRef& key, const TimelineEntry& e) {
  return same_object(key.context, key.namespace_, key.object, e.context, e.namespace_, e.object);
}

std::string timeline_summary(i18n::Language l, std::span<const TimelineEntry> entries,
                             std::string_view window_text) {
  if (entries.empty())
    return i18n::tr_args(l, "diagTimelineEmptySummary", {{"window", window_text}});
  std::int64_t rollouts = 0, restart_n = 0, warnings = 0, warning_n = 0;
  auto add = [](std::int64_t& sum, std::uint64_t count) { add_count(sum, count_of(count)); };
  // Several entries can tell of one container (each termination recorded of
  // a pod that is gone now): it is one container restarting.
  std::set<OccurrenceKey> containers;
  for (const auto& e : entries) {
    if (e.lane == "rollout") {
      ++rollouts;
    } else if (e.lane == "restart") {
      containers.emplace(
          e.context, e.namespace_, e.object,
          restart_container(e.title, e.detail ? std::string_view(*e.detail) : std::string_view()));
      add(restart_n, e.count);
    } else if (is_warning_entry(e)) {
      ++warnings;
      add(warning_n, e.count);
    }
  }
  using detail::decimal;
  return i18n::tr_args(l, "diagTimelineSummary",
                       {{"window", window_text},
                        {"rollouts", decimal(rollouts)},
                        {"restarts", decimal(static_cast<std::int64_t>(containers.size()))},
                        {"restartOccurrences", decimal(restart_n)},
                        {"warnings", decimal(warnings)},
                        {"warningOccurrences", decimal(warning_n)}});
}

std::vector<EventGroup> group_window_events(std::span<const DiagEventRow> events) {
  std::vector<EventGroup> groups;
  std::map<std::string_view, std::size_t> by_reason;
  for (const auto& e : events) {
    if (e.type != "Warning") continue;
    auto [it, fresh] = by_reason.try_emplace(e.reason, groups.size());
    if (fresh) groups.push_back(EventGroup{e.reason, {}, std::nullopt, 0, 0});
    EventGroup& g = groups[it->second];
    g.events.push_back(&e);
    add_count(g.total, at_least_one(e.count));
    ++g.event_count;
    if (e.last_seen && (!g.latest_seen || *e.last_seen > *g.latest_seen)) g.latest_seen = e.last_seen;
  }
  // Newest first, undated after the dated ones.
  auto newer = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a && b) return *a > *b;
    return a.has_value() && !b.has_value();
  };
  for (auto& g : groups)
    std::stable_sort(g.events.begin(), g.events.end(), [&](const DiagEventRow* a, const DiagEventRow* b) {
      return newer(a->last_seen, b->last_seen);
    });
  std::stable_sort(groups.begin(), groups.end(), [&](const EventGroup& a, const EventGroup& b) {
    if (a.latest_seen != b.latest_seen) return newer(a.latest_seen, b.latest_seen);
    return a.total > b.total;
  });
  return groups;
}

bool seen_since(const DiagEventRow& event, std::int64_t window_seconds, std::int64_t now_ms) {
  const auto& text = event.last_seen ? event.last_seen : event.first_seen;
  if (!text) return true;
  auto t = diag_text::stamp_ms(*text);
  if (!t) return true;
  const __int128 from = static_cast<__int128>(now_ms) - static_cast<__int128>(window_seconds) * 1000;
  return *t >= from;
}

bool event_matches_filter(const DiagEventRow& row, const EventFilter& f) {
  if (!f.reasons.empty() && !f.reasons.contains(row.reason)) return false;
  if (!f.namespaces.empty() && !f.namespaces.contains(row.namespace_)) return false;
  const auto slash = row.object.find('/');
  const std::string kind = slash != std::string::npos && slash > 0 ? row.object.substr(0, slash) : "Pod";
  if (!f.kinds.empty() && !f.kinds.contains(kind)) return false;
  if (!f.types.empty() && !f.types.contains(row.type)) return false;
  const std::string q = detail::lower(detail::trim(f.text));
  if (q.empty()) return true;
  for (const std::string* s : {&row.object, &row.reason, &row.message})
    if (detail::lower(*s).find(q) != std::string::npos) return true;
  return false;
}

std::pair<std::string, std::string> split_object_ref(std::string_view object) {
  const auto slash = object.find('/');
  if (slash == std::string_view::npos) return {std::string(), std::string(object)};
  return {std::string(object.substr(0, slash)), std::string(object.substr(slash + 1))};
}

bool is_generated_child_name(std::string_view kind, std::string_view owner, std::string_view name) {
  static constexpr std::string_view kKinds[] = {"Job",        "CronJob",     "DaemonSet",
                                                "ReplicaSet", "StatefulSet", "Deployment"};
  if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds)) return false;
  if (name.size() <= owner.size() || name.substr(0, owner.size()) != owner ||
      name[owner.size()] != '-')
    return false;
  std::string_view rest = name.substr(owner.size() + 1);
  static constexpr std::string_view kAlphabet = "bcdfghjklmnpqrstvwxz2456789";
  int pieces = 0;
  while (true) {
    const auto dash = rest.find('-');
    const std::string_view piece = rest.substr(0, dash);
    if (++pieces > 2 || piece.empty()) return false;
    const bool digits = std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool generated = std::all_of(piece.begin(), piece.end(), [](char c) {
      return kAlphabet.find(c) != std::string_view::npos;
    });
    if (!digits && !generated) return false;
    if (dash == std::string_view::npos) return true;
    rest = rest.substr(dash + 1);
  }
}

}  // namespace quillfen::diag_logic
