/*
 * Turns one context's pods, ReplicaSets, ControllerRevisions and events into a single newest-first
 * timeline. The entry builders drop what lies before `since`, given in unix seconds, and pair each
 * entry with the instant it is ordered by; earlier_revisions collects the workload revisions that
 * fall before it. context_timeline joins those results, sorts small index records instead of whole
 * entries, and applies the cap. A ReplicaSet, revision or event list that could not be read
 * becomes a warning while the rest still goes in. The last three functions work on finished
 * entries, whose instants they parse back from the text of `at`.
 */
#include "core/diag/timeline.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>

#include "core/diag/object_read.hpp"

namespace quillfen::timeline {

using namespace diag_read;

namespace {

// Strictly less: an instant in the very second of `since` still belongs to the window.
bool before_window(k8s_time::Instant t, std::int64_t since) { return unix_seconds(t) < since; }

// The first owner of one of the kinds given.
const json* first_owner(const json& o, std::initializer_list<std::string_view> kinds) {
  for (const json& ref : items(at(&o, "metadata", "ownerReferences"))) {
    const std::string* kind = string_ptr(at(&ref, "kind"));
    // The first match in the object's own reference order wins; the order of `kinds` has no
    // effect. The result points into `o`, so it must not outlive it.
    if (kind && std::find(kinds.begin(), kinds.end(), *kind) != kinds.end()) return &ref;
  }
  return nullptr;
}

}  // namespace

// Takes a length in seconds, not the `since` instant the other functions take: 7200 stays 7200,
// 1000000 becomes 604800.
std::int64_t clamp_window(std::int64_t w) {
  if (w <= 0) return kDefaultWindowSeconds;
  return std::min(w, kLongestWindowSeconds);
}

// Gives at most one entry per container status, because a record holds just the last termination;
// earlier restarts show through the count alone. The result follows pod order and is sorted later
// by context_timeline.
Keyed restart_entries(const std::string& context, diag_records::PodView pods, std::int64_t since) {
  Keyed out;
  for (const auto& pod : pods) {
    for (const auto* list : {&pod.statuses, &pod.init_statuses})
      for (const auto& cs : *list) {
        if (!cs.last_terminated) continue;
        const auto& term = *cs.last_terminated;
        const auto& finished = term.finished_at;
        // Second 0 stands for "no finish time". It needs its own test, since a `since` of 0 or
        // less would let it pass the window check.
        if (!finished || unix_seconds(*finished) == 0 || before_window(*finished, since)) continue;
        const std::int64_t exit_code = term.exit_code;
        const std::string reason = term.reason.value_or(std::string());
        const std::string name = cs.name.value_or(std::string());
        TimelineEntry e;
        e.context = context;
        e.namespace_ = pod.namespace_;
        e.at = time_text(*finished);
        e.lane = "restart";
        // OOMKilled is critical even with exit code 0; any other end with code 0 is a warning.
        e.severity = exit_code != 0 || reason == "OOMKilled" ? "critical" : "warning";
        e.object = "Pod/" + pod.name;
        // Must stay the bare pod name: context_timeline matches it against the pod list to find
        // the restarted pods.
        e.title = pod.name;
        // Gives "app: OOMKilled (exit code 137)", or "app: exit code 1" without a reason. The
        // container's name appears nowhere else in the entry.
        e.detail = reason.empty() ? fmt::format("{}: exit code {}", name, exit_code)
                                  : fmt::format("{}: {} (exit code {})", name, reason, exit_code);
        // Anything below 2 becomes 1, which also keeps a negative number from being cast to a huge
        // unsigned one; 7 stays 7.
        e.count = cs.restart_count >= 2 ? static_cast<std::uint64_t>(cs.restart_count) : 1;
        out.push_back({*finished, std::move(e)});
      }
  }
  return out;
}

Keyed restart_entries(const std::string& context, const Objects& pods, std::int64_t since) {
  return restart_entries(context, diag_records::pod_records(pods), since);
}

// A ReplicaSet's creation time stands for the rollout's time. A rollback that scales an existing
// ReplicaSet up again creates no new one, so it adds no entry here.
Keyed replicaset_rollouts(const std::string& context, const Objects& replica_sets,
                          std::int64_t since) {
  Keyed out;
  for (const json& rs : replica_sets) {
    // Without a creation time the object counts as created at the epoch,
    // which lies before any window.
    const auto created =
        instant(at(&rs, "metadata", "creationTimestamp")).value_or(k8s_time::Instant{});
    if (before_window(created, since)) continue;
    const json* owner = first_owner(rs, {"Deployment"});
    if (!owner) continue;
    std::string images;
    if (const json* pod_spec = at(&rs, "spec", "template", "spec")) {
      for (const json& c : items(at(pod_spec, "containers"))) {
        const std::string* image = string_ptr(at(&c, "image"));
        if (!image) continue;
        if (!images.empty()) images += ", ";
        images += *image;
      }
    }
    TimelineEntry e;
    e.context = context;
    e.namespace_ = namespace_of(rs);
    e.at = time_text(created);
    e.lane = "rollout";
    e.severity = "info";
    e.object = "ReplicaSet/" + name_of(rs);
    e.title = text(at(owner, "name"));
    if (!images.empty()) e.detail = std::move(images);
    out.push_back({created, std::move(e)});
  }
  return out;
}

// The entry names the owning set, not the ControllerRevision, so several revisions of one set
// share object and title and differ in time and detail.
Keyed revision_rollouts(const std::string& context, const Objects& revisions, std::int64_t since) {
  Keyed out;
  for (const json& cr : revisions) {
    const auto created =
        instant(at(&cr, "metadata", "creationTimestamp")).value_or(k8s_time::Instant{});
    if (before_window(created, since)) continue;
    const json* owner = first_owner(cr, {"DaemonSet", "StatefulSet"});
    if (!owner) continue;
    TimelineEntry e;
    e.context = context;
    e.namespace_ = namespace_of(cr);
    e.at = time_text(created);
    e.lane = "rollout";
    e.severity = "info";
    e.title = text(at(owner, "name"));
    // Reads the title assigned just above, so the two statements must keep this order.
    e.object = text(at(owner, "kind")) + "/" + e.title;
    e.detail = fmt::format("revision {}", integer(at(&cr, "revision")).value_or(0));
    out.push_back({created, std::move(e)});
  }
  return out;
}

// Uses the rollout builders' owner kinds with their window test turned around. Given the same
// `since`, an owned object with a creation time lands either here or among the rollouts, never in
// both.
std::vector<EarlierRevision> earlier_revisions(const std::string& context,
                                               const Objects& replica_sets,
                                               const Objects& revisions, std::int64_t since) {
  std::vector<EarlierRevision> out;
  auto add = [&](const json& o, std::string workload, std::int64_t revision) {
    const auto created = instant(at(&o, "metadata", "creationTimestamp"));
    // Without a creation time nothing tells when it ran.
    if (!created || !before_window(*created, since)) return;
    out.push_back({context, namespace_of(o), std::move(workload), time_text(*created), revision});
  };
  for (const json& rs : replica_sets) {
    const json* owner = first_owner(rs, {"Deployment"});
    if (!owner) continue;
    // The deployment controller numbers its ReplicaSets in this annotation.
    std::int64_t revision = 0;
    if (const std::string* n =
            string_ptr(at(&rs, "metadata", "annotations", "deployment.kubernetes.io/revision"))) {
      // The end check rejects trailing text: "12" gives 12, while "12x" parses as 12 but stops
      // early and is reset to 0.
      const auto [end, ec] = std::from_chars(n->data(), n->data() + n->size(), revision);
      if (ec != std::errc() || end != n->data() + n->size()) revision = 0;
    }
    add(rs, "Deployment/" + text(at(owner, "name")), revision);
  }
  for (const json& cr : revisions) {
    const json* owner = first_owner(cr, {"DaemonSet", "StatefulSet"});
    if (!owner) continue;
    add(cr, text(at(owner, "kind")) + "/" + text(at(owner, "name")),
        integer(at(&cr, "revision")).value_or(0));
  }
  return out;
}

// The single filter for events. context_timeline calls it first to order them, and classify_event
// calls it again, so both must agree on which events pass.
std::optional<k8s_time::Instant> event_key(const diag_records::EventRecord& event,
                                           std::int64_t since) {
  if (!event.warning() && !routine_event_reason(event.reason ? &*event.reason : nullptr))
    return std::nullopt;
  auto t = event.instant();
  if (!t || unix_seconds(*t) == 0 || before_window(*t, since)) return std::nullopt;
  return t;
}

std::optional<KeyedEntry> classify_event(const diag_records::EventRecord& event,
                                         const std::string& context, std::int64_t since) {
  const auto t = event_key(event, since);
  if (!t) return std::nullopt;
  const bool warning = event.warning();
  TimelineEntry e;
  e.context = context;
  e.namespace_ = event.namespace_;
  e.at = time_text(*t);
  e.lane = "event";
  e.severity = warning ? "critical" : "info";
  e.object = event.involved_kind.value_or("Unknown") + "/" + event.involved_name;
  e.title = event.reason.value_or(std::string());
  e.detail = event.message;
  const std::int64_t count = event.count.value_or(1);
  // A missing, zero or negative count becomes 1; 37 stays 37.
  e.count = count > 1 ? static_cast<std::uint64_t>(count) : 1;
  return KeyedEntry{*t, std::move(e)};
}

std::optional<KeyedEntry> classify_event(const json& event, const std::string& context,
                                         std::int64_t since) {
  return classify_event(diag_records::event_record(event), context, since);
}

// Builds an entry for every event that passes, without order or cap. context_timeline does not use
// it, as it orders events before making their entries.
Keyed event_entries(const std::string& context, const diag_records::EventRecords& events,
                    std::int64_t since) {
  Keyed out;
  for (const auto& e : events)
    if (auto entry = classify_event(e, context, since)) out.push_back(std::move(*entry));
  return out;
}

ContextTimeline context_timeline(const std::string& context, const Objects& pods,
                                 const Listed& replica_sets, const Listed& revisions,
                                 const diag_records::ListedEvents& events, std::int64_t since) {
  return context_timeline(context, diag_records::pod_records(pods), replica_sets, revisions, events,
                          since);
}

ContextTimeline context_timeline(const std::string& context, diag_records::PodView pods,
                                 const Listed& replica_sets, const Listed& revisions,
                                 const diag_records::ListedEvents& events, std::int64_t since) {
  ContextTimeline out;
  Keyed all = restart_entries(context, pods, since);
  // These views point into strings held by `all`, which at this point holds restart entries alone.
  // They must be used up before `add` grows `all`, because reallocation can move the characters of
  // short strings and leave the views dangling.
  std::set<std::pair<std::string_view, std::string_view>> restarted;
  for (const auto& r : all) restarted.emplace(r.entry.namespace_, r.entry.title);
  // Lists a pod once however many of its containers restarted. This happens before the cap, so a
  // pod can appear here though its restart entries are cut later.
  for (const auto& pod : pods)
    if (pod.created && restarted.contains({pod.namespace_, pod.name}))
      out.restarted_pods.push_back(
          {context, pod.namespace_, "Pod/" + pod.name, time_text(*pod.created)});
  auto add = [&](Keyed more) {
    all.reserve(all.size() + more.size());
    std::move(more.begin(), more.end(), std::back_inserter(all));
  };
  // A named empty list lets both arms of the conditionals below be references, so no list is
  // copied.
  static const Objects kNone;
  out.earlier = earlier_revisions(context, replica_sets ? *replica_sets : kNone,
                                  revisions ? *revisions : kNone, since);
  if (replica_sets)
    add(replicaset_rollouts(context, *replica_sets, since));
  else
    out.warnings.push_back(
        fmt::format("{}: ReplicaSets unavailable ({})", context, replica_sets.error()));
  if (revisions)
    add(revision_rollouts(context, *revisions, since));
  else
    out.warnings.push_back(
        fmt::format("{}: ControllerRevisions unavailable ({})", context, revisions.error()));
  // Events are many (100,000 in a large cluster) and most fall past the
  // cap: only their instants take part in the order, and entries are made
  // for the ones kept.
  struct Candidate {
    k8s_time::Instant key;
    std::size_t index;
    // Tells which list `index` counts in: `*events` when true, `all` when false. Neither list may
    // change size or order once candidates exist.
    bool event;
  };
  std::vector<Candidate> order;
  order.reserve(all.size() + (events ? events->size() : 0));
  for (std::size_t i = 0; i < all.size(); ++i) order.push_back({all[i].key, i, false});
  if (events) {
    for (std::size_t i = 0; i < events->size(); ++i)
      if (auto t = event_key((*events)[i], since)) order.push_back({*t, i, true});
  } else {
    out.warnings.push_back(fmt::format("{}: Events unavailable ({})", context, events.error()));
  }
  // Being stable, the sort keeps the insertion order for equal instants: restarts, ReplicaSets,
  // revisions, then events. That order also decides which of them fall past the cap.
  std::stable_sort(order.begin(), order.end(),
                   [](const Candidate& a, const Candidate& b) { return a.key > b.key; });
  if (order.size() > kEntriesPerContext) {
    // The message must be built before the resize, while the full size is known: 2300 candidates
    // report 300 dropped.
    out.warnings.push_back(fmt::format(
        "{}: timeline truncated to {} entries, {} older entrie(s) dropped; narrow the window or "
        "the namespaces to see them",
        context, kEntriesPerContext, order.size() - kEntriesPerContext));
    order.resize(kEntriesPerContext);
  }
  out.entries.reserve(order.size());
  for (const Candidate& c : order) {
    // The result is dereferenced unchecked because event_key already accepted this event with the
    // same `since`. Event candidates exist only when `events` holds a list.
    if (c.event)
      out.entries.push_back(std::move(classify_event((*events)[c.index], context, since)->entry));
    else
      out.entries.push_back(std::move(all[c.index].entry));
  }
  return out;
}

void sort_entries(std::vector<TimelineEntry>& entries) {
  // Compared as instants: as text, "...:07.5Z" would sort before "...:07Z".
  struct Item {
    std::optional<k8s_time::Instant> at;
    std::size_t index;
  };
  std::vector<Item> items;
  items.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    items.push_back({k8s_time::parse_rfc3339(entries[i].at), i});
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    // Two unparsed times compare equal and fall through to the object; when just one is missing,
    // the parsed one goes first. This keeps the ordering consistent, as std::stable_sort requires.
    if (a.at != b.at) {
      if (!a.at || !b.at) return a.at.has_value();
      return *a.at > *b.at;
    }
    return entries[a.index].object < entries[b.index].object;
  });
  std::vector<TimelineEntry> sorted;
  sorted.reserve(entries.size());
  // Moving has to wait until the sort is done, since the comparison reads `object` from `entries`.
  // Each index occurs once, so no entry is moved twice.
  for (const Item& it : items) sorted.push_back(std::move(entries[it.index]));
  entries = std::move(sorted);
}

// Detail and count are not compared, so entries that differ just there still match.
bool same_occurrence(const TimelineEntry& live, const StoredTimelineEntry& stored) {
  if (live.context != stored.context || live.namespace_ != stored.namespace_ ||
      live.lane != stored.lane || live.object != stored.object || live.title != stored.title)
    return false;
  // Stored times hold whole seconds.
  auto a = k8s_time::parse_rfc3339(live.at);
  auto b = k8s_time::parse_rfc3339(stored.at);
  // Both times must parse: two unreadable texts never match, even when identical.
  return a && b && unix_seconds(*a) == unix_seconds(*b);
}

std::vector<StoredTimelineEntry> retain_before_cutoff(std::vector<StoredTimelineEntry> entries,
                                                      const std::string& context,
                                                      k8s_time::Instant cutoff) {
  std::erase_if(entries, [&](const StoredTimelineEntry& e) {
    if (e.context != context) return false;
    auto t = k8s_time::parse_rfc3339(e.at);
    // An entry exactly at the cutoff goes, as the newer answer covers that instant. So does one of
    // this context with unreadable time, while other contexts' entries stay without being parsed.
    return !t || *t >= cutoff;
  });
  return entries;
}

}  // namespace quillfen::timeline
