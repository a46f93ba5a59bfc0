// The timeline of a cluster the program has watched: every pass the
// collector recorded what the API said then into a store, and the timeline
// merges what the API says now with what the store holds. Its summary and
// its lanes' marks must count what kubectl counts now: the containers with
// restarts and the sum of the RESTARTS column (`kubectl get pods -A`), the
// Warning events and the sum of their COUNT column (`kubectl get events -A
// --field-selector type=Warning`), and the revisions `kubectl rollout
// history` lists of each Deployment, StatefulSet and DaemonSet, made inside
// the window. And each restart must stand at the time it happened, so that
// the lane zoomed to a span counts the restarts that happened in it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "app/diag_model/timeline_marks.hpp"
#include "app/ui/diag_text.hpp"
#include "core/collector/collector_rules.hpp"
#include "core/diag/timeline.hpp"
#include "core/history_store/query.hpp"
#include "core/history_store/store.hpp"
#include "tests/history_test_support.hpp"
#include "tests/restart_places.hpp"

namespace quillfen::watched_timeline_test {
namespace {

using nlohmann::json;

constexpr std::int64_t kBase = 1735689600;  // 2025-01-01T00:00:00Z
constexpr std::int64_t kWindow = 3600;

std::string at(std::int64_t offset) {
  return k8s_time::format_rfc3339(k8s_time::Instant(std::chrono::seconds(kBase + offset)));
}

// One container and the moments its runs ended (seconds after the base);
// its pod is there from `from` until `gone` (never gone when absent).
struct Container {
  std::string pod;
  std::string name;
  std::vector<std::int64_t> terminations;
  std::string reason;
  int exit_code;
  std::int64_t from;
  std::optional<std::int64_t> gone;
};

Container failing(std::string pod, std::string name, std::vector<std::int64_t> terminations) {
  return {std::move(pod), std::move(name), std::move(terminations), "Error", 1, 0, std::nullopt};
}

Container oom_killed(std::string pod, std::string name, std::vector<std::int64_t> terminations) {
  return {std::move(pod), std::move(name), std::move(terminations), "OOMKilled", 137, 0,
          std::nullopt};
}

Container living(Container c, std::int64_t from, std::optional<std::int64_t> gone) {
  c.from = from;
  c.gone = gone;
  return c;
}

// One BackOff Event object of a pod and the moments it occurred; the API
// holds it from its first occurrence until `gone`.
struct Event {
  std::string uid;
  std::string pod;
  std::vector<std::int64_t> occurrences;
  std::optional<std::int64_t> gone;
};

Event back_off_event(std::string uid, std::string pod, std::vector<std::int64_t> occurrences,
                     std::optional<std::int64_t> gone = std::nullopt) {
  return {std::move(uid), std::move(pod), std::move(occurrences), gone};
}

// A Deployment, StatefulSet or DaemonSet and the moments its pod template
// changed (the first is its creation); the API holds it until `gone`.
struct Workload {
  std::string kind;
  std::string name;
  std::vector<std::int64_t> rollouts;
  std::optional<std::int64_t> gone = std::nullopt;
  // The template each rollout put in place, by number (none: a new one
  // each time); one put back is a `kubectl rollout undo`.
  std::vector<std::size_t> templates = {};
  // When a Deployment's pods stopped being available: its Available
  // condition changed then.
  std::optional<std::int64_t> unavailable = std::nullopt;
};

std::size_t template_of(const Workload& w, std::size_t rollout) {
  return w.templates.empty() ? rollout : w.templates[rollout];
}

bool there(std::int64_t now, std::int64_t from, const std::optional<std::int64_t>& gone) {
  return now >= from && (!gone || now < *gone);
}

// The pods as the API gives them at `now`: a container's restart count is
// the number of its runs that ended by then, its last state the latest one.
std::vector<json> pods_at(std::span<const Container> containers, std::int64_t now) {
  std::map<std::string, json> pods;
  for (const auto& c : containers) {
    if (!there(now, c.from, c.gone)) continue;
    json& pod = pods[c.pod];
    if (pod.is_null())
      pod = {{"metadata",
              {{"namespace", "shop"},
               {"name", c.pod},
               {"uid", c.pod + "-" + std::to_string(c.from)},
               {"creationTimestamp", at(c.from)}}},
             {"status", {{"phase", "Running"}, {"containerStatuses", json::array()}}}};
    json status = {{"name", c.name},
                   {"ready", true},
                   {"restartCount", 0},
                   {"state", {{"running", json::object()}}}};
    std::int64_t restarts = 0, last = 0;
    for (std::int64_t t : c.terminations)
      if (t <= now) ++restarts, last = t;
    if (restarts > 0) {
      status["restartCount"] = restarts;
      status["ready"] = false;
      status["state"] = {{"waiting", {{"reason", "CrashLoopBackOff"}}}};
      status["lastState"] = {{"terminated",
                              {{"exitCode", c.exit_code},
                               {"reason", c.reason},
                               {"startedAt", at(last)},
                               {"finishedAt", at(last)}}}};
    }
    pod["status"]["containerStatuses"].push_back(std::move(status));
  }
  std::vector<json> out;
  for (auto& [name, pod] : pods) out.push_back(std::move(pod));
  return out;
}

// The Warning events as the API gives them at `now`: the count so far, the
// first and the last time.
std::vector<json> events_at(std::span<const Event> events, std::int64_t now) {
  std::vector<json> out;
  for (const auto& e : events) {
    if (e.occurrences.empty() || !there(now, e.occurrences.front(), e.gone)) continue;
    std::int64_t count = 0, last = 0;
    for (std::int64_t t : e.occurrences)
      if (t <= now) ++count, last = t;
    out.push_back(
        {{"metadata", {{"namespace", "shop"}, {"name", e.pod + "." + e.uid}, {"uid", e.uid}}},
         {"involvedObject", {{"kind", "Pod"}, {"namespace", "shop"}, {"name", e.pod}}},
         {"reason", "BackOff"},
         {"message", "Back-off restarting failed container"},
         {"type", "Warning"},
         {"count", count},
         {"firstTimestamp", at(e.occurrences.front())},
         {"lastTimestamp", at(last)}});
  }
  return out;
}

// The workloads as the API gives them at `now`, of one kind: a rollout
// is a new template, so a new generation; a Deployment carries its
// revision and its Progressing condition, updated again once the new
// ReplicaSet is available, 20 s after.
std::vector<json> workloads_at(std::span<const Workload> workloads, std::string_view kind,
                               std::int64_t now) {
  std::vector<json> out;
  for (const auto& w : workloads) {
    if (w.kind != kind || !there(now, w.rollouts.front(), w.gone)) continue;
    std::int64_t revision = 0, last = 0;
    std::size_t current = 0;
    for (std::size_t i = 0; i < w.rollouts.size(); ++i)
      if (w.rollouts[i] <= now) ++revision, last = w.rollouts[i], current = template_of(w, i);
    json o = {
        {"metadata", {{"namespace", "shop"}, {"name", w.name}, {"generation", revision}}},
        {"spec",
         {{"template",
           {{"spec",
             {{"containers",
               {{{"name", w.name},
                 {"image",
                  fmt::format("registry.demo/shop/{}:1.{}", w.name, current + 1)}}}}}}}}}}};
    if (kind == "Deployment") {
      o["metadata"]["annotations"] = {
          {"deployment.kubernetes.io/revision", std::to_string(revision)}};
      o["status"] = {{"conditions",
                      {{{"type", "Progressing"},
                        {"status", "True"},
                        {"lastUpdateTime", at(now >= last + 20 ? last + 20 : last)},
                        {"lastTransitionTime", at(w.rollouts.front())}}}}};
      if (w.unavailable && now >= *w.unavailable)
        o["status"]["conditions"].push_back({{"type", "Available"},
                                             {"status", "False"},
                                             {"lastUpdateTime", at(*w.unavailable)},
                                             {"lastTransitionTime", at(*w.unavailable)}});
    }
    out.push_back(std::move(o));
  }
  return out;
}

// What `kubectl rollout history` reads at `now`: a Deployment's
// ReplicaSets with their revision annotation, made at the rollout, and a
// set's ControllerRevisions with their revision, which its controller
// makes a second after the change. One of each per template, made when it
// first came; a rollback gives the old one the next number.
std::vector<json> revisions_at(std::span<const Workload> workloads, bool replica_sets,
                               std::int64_t now) {
  std::vector<json> out;
  for (const auto& w : workloads) {
    if ((w.kind == "Deployment") != replica_sets || !there(now, w.rollouts.front(), w.gone))
      continue;
    std::map<std::size_t, std::pair<std::int64_t, std::int64_t>> made;  // first came, number
    for (std::size_t i = 0; i < w.rollouts.size() && w.rollouts[i] <= now; ++i)
      made.try_emplace(template_of(w, i), w.rollouts[i], 0).first->second.second =
          static_cast<std::int64_t>(i + 1);
    for (const auto& [tmpl, when] : made) {
      const auto [first, revision] = when;
      json owner = {
          {"apiVersion", "apps/v1"}, {"kind", w.kind}, {"name", w.name}, {"controller", true}};
      json meta = {{"namespace", "shop"},
                   {"name", fmt::format("{}-5d8f7c9b{}", w.name, tmpl + 1)},
                   {"creationTimestamp", at(first + (replica_sets ? 0 : 1))},
                   {"ownerReferences", json::array({owner})}};
      if (replica_sets) {
        meta["annotations"] = {{"deployment.kubernetes.io/revision", std::to_string(revision)}};
        out.push_back({{"metadata", meta},
                       {"spec", {{"template", {{"spec", {{"containers", json::array()}}}}}}}});
      } else {
        out.push_back({{"metadata", meta}, {"revision", revision}});
      }
    }
  }
  return out;
}

std::vector<collector::Workload> read_workloads(std::span<const json> objects) {
  std::vector<collector::Workload> out;
  for (const auto& o : objects) out.push_back(collector::workload_of(o));
  return out;
}

// The summary's figures: containers restarting, their restarts, distinct
// warnings and their occurrences, rollouts.
struct Counts {
  std::int64_t restarting, restarts, warnings, occurrences;
  std::int64_t rollouts = 0;
};

// A span the timeline is zoomed to (seconds after the base, both ends
// included) and the restarts that happened in it.
struct Zoom {
  std::int64_t from, to;
  std::int64_t restarts;
};

struct Case {
  std::string name;
  std::vector<Container> containers;
  std::vector<Event> events;
  std::int64_t watched;  // passes every 30 s from 0 to this
  // kubectl's figures at the end, with what was recorded of what it no
  // longer lists.
  Counts counted;
  std::vector<Workload> workloads = {};
  std::vector<Zoom> zooms = {};
};

// A case of workloads alone: kubectl's revisions made inside the window.
Case rolling(std::string name, std::int64_t watched, std::int64_t rollouts,
             std::vector<Workload> workloads) {
  return {std::move(name), {}, {}, watched, {0, 0, 0, 0, rollouts}, std::move(workloads)};
}

// 10 s after the first failure, then twice as long each time up to 300 s:
// how a kubelet restarts a container that keeps failing.
std::vector<std::int64_t> back_off(std::int64_t first, std::int64_t until) {
  std::vector<std::int64_t> out;
  for (std::int64_t t = first, wait = 10; t <= until;
       t += wait, wait = std::min<std::int64_t>(wait * 2, 300))
    out.push_back(t);
  return out;
}

std::vector<std::int64_t> every(std::int64_t first, std::int64_t step, std::int64_t until) {
  std::vector<std::int64_t> out;
  for (std::int64_t t = first; t <= until; t += step) out.push_back(t);
  return out;
}

struct WatchedTimeline : history_test::StoreFixture {
  // The store after a pass every 30 s over [0, watched], then the timeline
  // a load at `watched` + 5 merges.
  diag_logic::MergedTimeline watch(const Case& c) {
    for (std::int64_t pass = 0; pass <= c.watched; pass += 30) {
      const auto pods = diag_records::pod_records(pods_at(c.containers, pass));
      auto rows = collector::restart_observations("demo", pods);
      for (auto& o : collector::event_observations(
               "demo", diag_records::event_records(events_at(c.events, pass))))
        rows.push_back(std::move(o));
      for (auto& o : collector::workload_revisions(
               "demo", read_workloads(workloads_at(c.workloads, "Deployment", pass)),
               read_workloads(workloads_at(c.workloads, "StatefulSet", pass)),
               read_workloads(workloads_at(c.workloads, "DaemonSet", pass)), kBase + pass))
        rows.push_back(std::move(o));
      EXPECT_TRUE(store::record_observations(conn, rows));
    }
    const std::int64_t now = c.watched + 5;
    const std::int64_t since = kBase + now - kWindow;
    auto live = timeline::context_timeline(
        "demo", pods_at(c.containers, now), revisions_at(c.workloads, true, now),
        revisions_at(c.workloads, false, now),
        diag_records::event_records(events_at(c.events, now)), since);
    timeline::TimelineReport report{std::move(live.entries),  at(now), {}, kWindow,
                                    std::move(live.earlier), std::move(live.restarted_pods)};
    const std::vector<std::string> contexts = {"demo"};
    auto stored = history_query::load_recent_observations(conn, contexts, {}, since);
    EXPECT_TRUE(stored);
    HistoryTimeline history{
        stored ? std::move(*stored) : std::vector<StoredTimelineEntry>{}, at(now), {}};
    return diag_logic::merge_timelines(report, &history, {});
  }
};

// What a lane's marks add up to over a span (seconds after the base).
std::int64_t span_total(const diag_logic::MergedTimeline& t, std::string_view lane,
                        std::int64_t from, std::int64_t to) {
  const std::int64_t start = (kBase + from) * 1000, end = (kBase + to) * 1000;
  const auto in = diag_logic::entries_in_window(t.entries, lane, start, end);
  std::int64_t total = 0;
  for (const auto& m : diag_logic::timeline_marks(in, start, end, 1000)) total += m.total;
  return total;
}

// What a lane's marks add up to over the window the load at `now` shows.
std::int64_t lane_total(const diag_logic::MergedTimeline& t, std::string_view lane,
                        std::int64_t now) {
  return span_total(t, lane, now - kWindow, now);
}

// Restarts by pod, container and moment (seconds after the base).
using Placed = timeline_test::RestartPlaces;

// Where the restarts of the case belong on the timeline: each termination a
// pass saw (the container's last state from it until the next one) at its
// own time, once. One that ended between two passes, before the next one
// ended, no pass saw: the API's restart count alone holds it, so while the
// pod is there it is at the container's last termination, and once the pod
// is gone it is not known.
Placed where_restarts_belong(const Case& c) {
  const std::int64_t now = c.watched + 5;
  Placed out;
  for (const auto& k : c.containers) {
    if (k.terminations.empty()) continue;
    const bool live = there(now, k.from, k.gone);
    std::int64_t unseen = 0;
    for (std::size_t i = 0; i < k.terminations.size(); ++i) {
      const std::int64_t t = k.terminations[i];
      const bool last = i + 1 == k.terminations.size();
      const std::int64_t next = last ? INT64_MAX : k.terminations[i + 1];
      bool seen = false;
      for (std::int64_t pass = 0; pass <= c.watched; pass += 30)
        seen = seen || (pass >= t && pass < next && there(pass, k.from, k.gone));
      // The API shows the last one, seen by a pass or not.
      if (seen || (last && live)) out[{k.pod, k.name, t}] += 1;
      else if (!last) ++unseen;
    }
    if (live) out[{k.pod, k.name, k.terminations.back()}] += unseen;
  }
  return out;
}

// The restarts of each container the pod shows that no pass saw, and when
// its pod was made: they happened between that and its last termination.
using Unseen = std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::int64_t>>;
Unseen unseen_restarts(const Case& c) {
  const std::int64_t now = c.watched + 5;
  Unseen out;
  for (const auto& k : c.containers) {
    if (k.terminations.empty() || !there(now, k.from, k.gone)) continue;
    std::int64_t unseen = 0;
    for (std::size_t i = 0; i + 1 < k.terminations.size(); ++i) {
      bool seen = false;
      for (std::int64_t pass = 0; pass <= c.watched; pass += 30)
        seen = seen || (pass >= k.terminations[i] && pass < k.terminations[i + 1] &&
                        there(pass, k.from, k.gone));
      unseen += !seen;
    }
    if (unseen > 0) out[{k.pod, k.name}] = {unseen, k.from};
  }
  return out;
}

// What the merged timeline's restart entries say of restarts no record
// places, in the same terms.
Unseen unseen_told(const diag_logic::MergedTimeline& t) {
  Unseen out;
  for (const auto& e : t.entries) {
    if (e.lane != "restart") continue;
    const diag_logic::TimelineEntry* one[] = {&e};
    const auto span = diag_logic::unrecorded_span(t, one);
    if (!span) continue;
    EXPECT_EQ(span->to_ms, *diag_text::stamp_ms(e.at)) << e.at;
    const std::string container(diag_logic::restart_container(
        e.title, e.detail ? std::string_view(*e.detail) : std::string_view()));
    out[{e.object.substr(e.object.find('/') + 1), container}] = {span->count,
                                                                 span->from_ms / 1000 - kBase};
  }
  return out;
}

// The restart lane's entries of a merged timeline, in the same terms.
Placed restarts_placed(const diag_logic::MergedTimeline& t) {
  return timeline_test::restarts_placed(t, [](std::int64_t at) { return at - kBase; });
}

TEST_F(WatchedTimeline, CountsWhatKubectlCounts) {
  const std::vector<Case> cases = {
      // RESTARTS 6.
      {"one container failing for ten minutes",
       {failing("payments-a", "payments", back_off(5, 600))},
       {},
       600,
       {1, 6, 0, 0},
       {},
       {{30, 300, 3}}},
      // Two pods of one Deployment failing in step and one killed for its
      // memory, each with its BackOff event: RESTARTS 6, 6 and 6; COUNT 31
      // each.
      {"the demo's three crash loops",
       {failing("payments-a", "payments", back_off(5, 600)),
        failing("payments-b", "payments", back_off(5, 600)),
        oom_killed("recommender-a", "recommender", back_off(5, 600))},
       {back_off_event("e1", "payments-a", every(6, 20, 606)),
        back_off_event("e2", "payments-b", every(6, 20, 606)),
        back_off_event("e3", "recommender-a", every(6, 20, 606))},
       610,
       {3, 18, 3, 93},
       {},
       {{30, 300, 9}}},
      // The same watched half an hour, each container restarted every five
      // minutes from the sixth on: RESTARTS 10, 10 and 10. Zoomed to the
      // quarter hour before the newest restarts, the three at 615, 915 and
      // 1215 of each.
      {"the demo's three crash loops watched half an hour",
       {failing("payments-a", "payments", back_off(5, 1800)),
        failing("payments-b", "payments", back_off(5, 1800)),
        oom_killed("recommender-a", "recommender", back_off(5, 1800))},
       {},
       1800,
       {3, 30, 0, 0},
       {},
       {{600, 1500, 9}, {30, 600, 12}, {1200, 1220, 3}}},
      // Its sidecar never restarted: one container restarting, RESTARTS 5.
      {"a pod of two containers, one restarting",
       {failing("cart-a", "cart", back_off(40, 200)), failing("cart-a", "proxy", {})},
       {},
       300,
       {1, 5, 0, 0},
       {},
       {{60, 180, 2}}},
      // COUNT 46, seen from its first occurrence on.
      {"one event recurring while watched",
       {},
       {back_off_event("e1", "payments-a", every(0, 20, 900))},
       900,
       {0, 0, 1, 46}},
      // kubectl no longer lists the pod; its three recorded terminations,
      // the last one seen in four passes, are one container's.
      {"a pod that is gone",
       {living(failing("batch-a", "worker", {10, 50, 90}), 0, 200)},
       {},
       300,
       {1, 3, 0, 0},
       {},
       {{0, 60, 2}}},
      // The pod made again under its name restarted once (RESTARTS 1); the
      // two terminations recorded of the one before it are not in that
      // count.
      {"a pod made again under its name",
       {living(failing("web-0", "web", {10, 40}), 0, 70),
        living(failing("web-0", "web", {200}), 90, {})},
       {},
       300,
       {1, 3, 0, 0},
       {},
       {{0, 100, 2}}},
      // The same, the one made again restarting after the last pass: the
      // API's RESTARTS 1 is that restart, not one recorded before it.
      {"a pod made again under its name, restarted after the last pass",
       {living(failing("web-0", "web", {10, 40}), 0, 70),
        living(failing("web-0", "web", {302}), 90, {})},
       {},
       300,
       {1, 3, 0, 0},
       {},
       {{0, 100, 2}, {300, 305, 1}}},
      // The event made again after the first one expired counts from 1
      // (COUNT 2); the first one's six occurrences were recorded.
      {"an event made again after the first expired",
       {},
       {back_off_event("e1", "payments-a", every(0, 20, 100), 150),
        back_off_event("e2", "payments-a", {400, 420})},
       450,
       {0, 0, 2, 8}},
      // The Deployments' ReplicaSets and the sets' ControllerRevisions were
      // made as the cluster started, before the program's first pass:
      // REVISION 1 of each of the five.
      rolling("the demo's workloads, made as the program started", 600, 5,
              {Workload{"Deployment", "frontend", {-25}}, Workload{"Deployment", "cart", {-25}},
               Workload{"Deployment", "payments", {-25}}, Workload{"StatefulSet", "web", {-25}},
               Workload{"DaemonSet", "agent", {-25}}}),
      // REVISION 1, 2 and 3.
      rolling("a deployment rolled out twice while watched", 900, 3,
              {Workload{"Deployment", "web", {-25, 300, 620}}}),
      // REVISION 1 and 2 of each; the daemon set changed as a pass began,
      // a second before its controller made the revision.
      rolling("sets rolled out while watched", 600, 4,
              {Workload{"StatefulSet", "db", {-25, 400}},
               Workload{"DaemonSet", "agent", {-25, 120}}}),
      // REVISION 1, 2 and 3, of which the passes saw 1 and 3.
      rolling("two rollouts between two passes", 300, 3,
              {Workload{"Deployment", "web", {-25, 100, 110}}}),
      // kubectl no longer lists it; its two revisions were recorded.
      rolling("a deployment that is gone", 600, 2,
              {Workload{"Deployment", "old", {-25, 200}, 400}}),
      // The one made again lists REVISION 1; the two of the one before it
      // were recorded.
      rolling("a deployment made again under its name", 600, 3,
              {Workload{"Deployment", "web", {-25, 150}, 250},
               Workload{"Deployment", "web", {300}}}),
      // Their last revisions were made before the window: none inside it,
      // though the first pass recorded each set's generation then.
      rolling("sets last rolled out before the window, first seen by a pass inside it", 600, 0,
              {Workload{"StatefulSet", "db", {-5000}},
               Workload{"DaemonSet", "agent", {-5000, -4000}}}),
      // REVISION 2, made inside the window.
      rolling("a set rolled out before the window and again inside it", 600, 1,
              {Workload{"StatefulSet", "db", {-5000, 300}}}),
      // REVISION 1, made before the window; the pods failing inside it
      // stamped the Deployment's newest condition, and so the first pass's
      // row, inside it.
      rolling("a deployment rolled out before the window, unavailable inside it", 600, 0,
              {Workload{"Deployment", "web", {-5000}, std::nullopt, {}, -100}}),
      // Watched since before the window, which holds the undo alone: kubectl
      // lists REVISION 2 and 3, the first template made before the window
      // and numbered 3 inside it.
      rolling("a set rolled back inside the window to a revision made before it", 4000, 1,
              {Workload{"StatefulSet", "db", {-5000, -4000, 3800}, std::nullopt, {0, 1, 0}}}),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(conn.execute_batch("DELETE FROM observations"));
    const auto timeline = watch(c);
    const Counts& n = c.counted;
    EXPECT_EQ(diag_logic::timeline_summary(i18n::Language::En, timeline.entries, "1 h"),
              n.rollouts + n.restarting + n.warnings == 0
                  ? "nothing in the last 1 h"
                  : fmt::format("last 1 h: {} rollouts, {} containers restarting ({} restarts), "
                                "{} distinct warnings ({} occurrences)",
                                n.rollouts, n.restarting, n.restarts, n.warnings, n.occurrences));
    EXPECT_EQ(lane_total(timeline, "restart", c.watched + 5), c.counted.restarts);
    EXPECT_EQ(lane_total(timeline, "event", c.watched + 5), c.counted.occurrences);
    EXPECT_EQ(lane_total(timeline, "rollout", c.watched + 5), c.counted.rollouts);
    // Each restart stands once, at the time it happened where a pass saw it.
    EXPECT_EQ(restarts_placed(timeline), where_restarts_belong(c));
    // Those placed at the last termination for want of a record say so.
    EXPECT_EQ(unseen_told(timeline), unseen_restarts(c));
    for (const auto& z : c.zooms)
      EXPECT_EQ(span_total(timeline, "restart", z.from, z.to), z.restarts)
          << "zoomed to " << z.from << " .. " << z.to;
  }
}

}  // namespace
}  // namespace quillfen::watched_timeline_test
