// The about screen's events: an Event object read as a `LiveEvent`, the
// selections of a list, the screen's queue and the map's candidates; apart
// from the feed's network code (live_feed.cpp) so that the fuzz target
// reaches the reader.
#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/about_feed/live_feed.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::about_feed {

namespace {

using nlohmann::json;

// A JSON null counts as absent here, so callers can fall through to another field without a check
// of their own. The pointer looks into `j` and is good only while `j` lives unchanged.
const json* member(const json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

// A value of another type reads as absent instead of throwing, while an empty string counts as
// present; callers that need text must test for that themselves.
std::optional<std::string> text_of(const json& j, std::string_view key) {
  const json* m = member(j, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// A value past int64's range (read as unsigned) is held at int64's most,
// not wrapped to a negative one.
std::optional<std::int64_t> integer_of(const json& j, std::string_view key) {
  // A number with a fraction or exponent is held as floating point and counts as absent, like a
  // string of digits.
  const json* m = member(j, key);
  if (!m || !m->is_number_integer()) return std::nullopt;
  if (m->is_number_unsigned())
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(m->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
  return m->get<std::int64_t>();
}

// The result lies between 1 and 2147483647: a count of 0 or -4 becomes 1, and one past int32 stays
// at the top.
std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, 1, std::numeric_limits<std::int32_t>::max()));
}

// Stable order by time; events whose time does not parse are left out.
std::vector<std::pair<std::int64_t, const LiveEvent*>> timed(const std::vector<LiveEvent>& events) {
  // The pairs keep the input's order, and sorting is left to the callers. Each pointer refers into
  // `events`, so the vector must outlive the result and not grow meanwhile.
  std::vector<std::pair<std::int64_t, const LiveEvent*>> out;
  for (const auto& e : events)
    if (auto t = event_seconds(e)) out.emplace_back(*t, &e);
  return out;
}

// The kinds an event's kind is matched against, in the map's spelling.
constexpr std::string_view kKindTable[] = {
    "Pod",       "Deployment", "ReplicaSet",       "StatefulSet",
    "DaemonSet", "Job",        "CronJob",          "Service",
    "Ingress",   "ConfigMap",  "Secret",           "PersistentVolumeClaim",
    "Node",      "Namespace",  "PersistentVolume", "Endpoints"};

// Folds only the ASCII letters, so the result doesn't depend on the locale.
bool equal_nocase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return low(x) == low(y);
  });
}

}  // namespace

// Time, count, message and warning are left out of the comparison, so a later occurrence of the
// same trouble matches the one already held.
bool same_event(const LiveEvent& a, const LiveEvent& b) {
  return a.reason == b.reason && a.kind == b.kind && a.name == b.name &&
         a.namespace_ == b.namespace_;
}

// Gives nothing without an involved object that has both kind and name, or without any time. The
// time is the first present of lastTimestamp, eventTime, the series' lastObservedTime,
// firstTimestamp and the creation time: writers of the newer events API leave lastTimestamp null,
// and the creation time may be far older than the last occurrence.
std::optional<LiveEvent> to_live_event(const json& event) {
  const json* involved = member(event, "involvedObject");
  if (!involved) return std::nullopt;
  LiveEvent out;
  out.kind = text_of(*involved, "kind").value_or("");
  out.name = text_of(*involved, "name").value_or("");
  if (out.kind.empty() || out.name.empty()) return std::nullopt;
  std::optional<std::string> time = text_of(event, "lastTimestamp");
  if (!time) time = text_of(event, "eventTime");
  const json* series = member(event, "series");
  if (!time && series) time = text_of(*series, "lastObservedTime");
  if (!time) time = text_of(event, "firstTimestamp");
  if (const json* meta = member(event, "metadata"); !time && meta)
    time = text_of(*meta, "creationTimestamp");
  if (!time) return std::nullopt;
  // Written again as UTC text, cut to the second before (also before 1970),
  // when it reads; kept as it came otherwise (it then takes part in no
  // selection).
  if (auto t = k8s_time::parse_rfc3339(*time))
    out.time = k8s_time::format_rfc3339(std::chrono::floor<std::chrono::seconds>(*t));
  else
    out.time = *time;
  out.warning = text_of(event, "type") == std::optional<std::string>("Warning");
  out.reason = text_of(event, "reason").value_or("");
  out.message = text_of(event, "message").value_or("");
  // An empty namespace is left unset, so it compares equal to a missing one in `same_event`.
  if (auto ns = text_of(*involved, "namespace"); ns && !ns->empty()) out.namespace_ = std::move(ns);
  // The event's own count wins, and the series is asked only when there is none. A series count of
  // 1 or less leaves the field's default.
  if (auto c = integer_of(event, "count")) {
    out.count = clamp32(*c);
  } else if (series) {
    if (auto sc = integer_of(*series, "count"); sc && *sc > 1) out.count = clamp32(*sc);
  }
  return out;
}

std::optional<std::int64_t> event_seconds(const LiveEvent& event) {
  auto t = k8s_time::parse_rfc3339(event.time);
  if (!t) return std::nullopt;
  return k8s_time::epoch_seconds(*t);
}

// Picks the three newest events of the window and returns them oldest first: times 100, 400, 200
// and 300, all inside it, give 200, 300, 400.
std::vector<LiveEvent> first_selection(const std::vector<LiveEvent>& events, std::int64_t now) {
  auto list = timed(events);
  // With `now` at 10000 the window is 9100 to 10060, both ends included; the minute ahead allows
  // for a cluster clock that runs fast.
  std::erase_if(list, [&](const auto& p) { return p.first < now - 900 || p.first > now + 60; });
  std::ranges::stable_sort(list, std::greater<>(),
                           &std::pair<std::int64_t, const LiveEvent*>::first);
  if (list.size() > 3) list.resize(3);
  std::vector<LiveEvent> out;
  for (auto it = list.rbegin(); it != list.rend(); ++it) out.push_back(*it->second);
  return out;
}

// Takes what is strictly later than `last_seen`, oldest first, so the event that set the mark
// isn't chosen twice. Equal times keep their list order.
std::vector<LiveEvent> relist_selection(const std::vector<LiveEvent>& events,
                                        std::int64_t last_seen) {
  auto list = timed(events);
  std::erase_if(list, [&](const auto& p) { return p.first <= last_seen; });
  std::ranges::stable_sort(list, std::less<>(), &std::pair<std::int64_t, const LiveEvent*>::first);
  std::vector<LiveEvent> out;
  for (const auto& p : list) out.push_back(*p.second);
  return out;
}

// An event equal to the current or a waiting one replaces it in place, so it gets the newer text
// and count without losing its turn. `now` is in seconds, on the same clock as the times in
// `recent`.
void LiveEventQueue::push(LiveEvent event, double now) {
  if (current && same_event(*current, event)) {
    *current = std::move(event);
    return;
  }
  for (auto& p : pending)
    if (same_event(p, event)) {
      p = std::move(event);
      return;
    }
  // Expired entries go first, so an event seen 120 seconds ago may be queued again, while one seen
  // 119 seconds ago is dropped below.
  std::erase_if(recent, [&](const auto& r) { return now - r.second >= 120; });
  for (const auto& r : recent)
    if (same_event(r.first, event)) return;
  pending.push_back(std::move(event));
  if (pending.size() > 8) {
    // The ninth entry pushes out the oldest one that is no warning, which is the new event itself
    // when the eight before it are warnings. Only a queue full of warnings loses its front.
    auto it = std::ranges::find_if(pending, [](const LiveEvent& e) { return !e.warning; });
    pending.erase(it == pending.end() ? pending.begin() : it);
  }
}

// The object itself comes first, then the owner its name suggests. The owner is a guess from the
// name's shape alone, so a candidate need not exist.
std::vector<NodeCandidate> node_candidates(const LiveEvent& event) {
  std::string kind = event.kind;
  for (auto k : kKindTable)
    if (equal_nocase(k, event.kind)) kind = std::string(k);
  const bool cluster_wide = kind == "Namespace" || kind == "Node";
  const std::optional<std::string> ns = cluster_wide ? std::nullopt : event.namespace_;
  std::vector<NodeCandidate> out{{kind, event.name, ns}};
  const auto dash = event.name.rfind('-');
  // A leading dash would leave an empty owner name.
  if (dash == std::string::npos || dash == 0) return out;
  const std::string_view stem = std::string_view(event.name).substr(0, dash);
  const std::string_view tail = std::string_view(event.name).substr(dash + 1);
  auto all = [&](auto pred) { return std::ranges::all_of(tail, pred); };
  if (event.kind == "Job") {
    // Job "backup-28571230" has a tail of eight digits and adds CronJob "backup"; "backup-42" adds
    // nothing.
    if (tail.size() > 7 && all([](char c) { return c >= '0' && c <= '9'; }))
      out.push_back({"CronJob", std::string(stem), ns});
  } else if (event.kind == "ReplicaSet") {
    // ReplicaSet "web-7d9f8c6b5d" has a tail of ten and adds Deployment "web". The length test
    // also turns away an empty tail, for which `all` is true.
    if (tail.size() >= 5 && tail.size() <= 10 &&
        all([](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
      out.push_back({"Deployment", std::string(stem), ns});
  }
  return out;
}

}  // namespace quillfen::about_feed
