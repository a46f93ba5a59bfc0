// The about screen's live view: events read from the cluster into the
// queue's records, which of a list are sent, how the queue merges and
// bounds them, which map node an event turns to, the follower's timing and
// the camera's focus, the caption's texts; and the feed against the fake
// API server (the first list, a watched event, a context without a client).
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <climits>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/about/about_window.hpp"
#include "core/about_feed/live_feed.hpp"
#include "core/time_stamps.hpp"
#include "tests/catalogue_cluster.hpp"
#include "tests/ui_context.hpp"

namespace about = quillfen::about;
namespace about_feed = quillfen::about_feed;
namespace i18n = quillfen::i18n;
namespace k8s_time = quillfen::k8s_time;
using about_feed::LiveEvent;
using about_feed::LiveEventQueue;
using nlohmann::json;

namespace {

std::string at(std::int64_t epoch) { return k8s_time::format_epoch_seconds(epoch); }

LiveEvent ev(std::string name, std::int64_t t, bool warning = false, std::string reason = "Pulled") {
  LiveEvent e;
  e.time = at(t);
  e.reason = std::move(reason);
  e.kind = "Pod";
  e.name = std::move(name);
  e.namespace_ = "shop";
  e.warning = warning;
  return e;
}

std::vector<std::string> names(const std::vector<LiveEvent>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name);
  return out;
}
std::vector<std::string> names(const std::deque<LiveEvent>& list) {
  return names(std::vector<LiveEvent>(list.begin(), list.end()));
}

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TEST(AboutFeed, EventsBecomeLiveEvents) {
  const json involved = {{"kind", "Pod"}, {"name", "web-1"}, {"namespace", "shop"}};
  struct Case {
    const char* what;
    json event;
    std::optional<LiveEvent> want;
  };
  LiveEvent base;
  base.time = "2024-05-01T10:00:00Z";
  base.kind = "Pod";
  base.name = "web-1";
  base.namespace_ = "shop";
  auto with = [&](auto change) {
    LiveEvent e = base;
    change(e);
    return e;
  };
  const std::vector<Case> cases = {
      {"no kind", {{"involvedObject", {{"name", "x"}}}, {"lastTimestamp", "2024-05-01T10:00:00Z"}}, {}},
      {"empty name",
       {{"involvedObject", {{"kind", "Pod"}, {"name", ""}}}, {"lastTimestamp", "2024-05-01T10:00:00Z"}},
       {}},
      {"no time at all", {{"involvedObject", involved}}, {}},
      {"lastTimestamp first",
       {{"involvedObject", involved},
        {"lastTimestamp", "2024-05-01T12:00:00+02:00"},
        {"eventTime", "2024-01-01T00:00:00.000000Z"}},
       base},
      {"then eventTime", {{"involvedObject", involved}, {"eventTime", "2024-05-01T10:00:00.123456Z"}}, base},
      {"then the series",
       {{"involvedObject", involved},
        {"series", {{"lastObservedTime", "2024-05-01T10:00:00Z"}, {"count", 5}}},
        {"firstTimestamp", "2024-01-01T00:00:00Z"}},
       with([](LiveEvent& e) { e.count = 5; })},
      {"then firstTimestamp", {{"involvedObject", involved}, {"firstTimestamp", "2024-05-01T10:00:00Z"}}, base},
      {"then the creation",
       {{"involvedObject", involved}, {"metadata", {{"creationTimestamp", "2024-05-01T10:00:00Z"}}}},
       base},
      {"count 0 is 1",
       {{"involvedObject", involved}, {"lastTimestamp", "2024-05-01T10:00:00Z"}, {"count", 0}},
       base},
      {"count -4 is 1",
       {{"involvedObject", involved}, {"lastTimestamp", "2024-05-01T10:00:00Z"}, {"count", -4}},
       base},
      {"a count past the signed 64 bits is the most",
       {{"involvedObject", involved}, {"lastTimestamp", "2024-05-01T10:00:00Z"}, {"count", 18446744073709551615ULL}},
       with([](LiveEvent& e) { e.count = INT32_MAX; })},
      {"and a series count too",
       {{"involvedObject", involved},
        {"lastTimestamp", "2024-05-01T10:00:00Z"},
        {"series", {{"count", 9223372036854775808ULL}}}},
       with([](LiveEvent& e) { e.count = INT32_MAX; })},
      {"a time before 1970 is cut to its earlier second",
       {{"involvedObject", involved}, {"lastTimestamp", "1969-12-31T23:59:59.5Z"}},
       with([](LiveEvent& e) { e.time = "1969-12-31T23:59:59Z"; })},
      {"a series count of 1",
       {{"involvedObject", involved}, {"lastTimestamp", "2024-05-01T10:00:00Z"}, {"series", {{"count", 1}}}},
       base},
      {"Warning, reason and message",
       {{"involvedObject", involved},
        {"lastTimestamp", "2024-05-01T10:00:00Z"},
        {"type", "Warning"},
        {"reason", "BackOff"},
        {"message", "Back-off restarting"},
        {"count", 3}},
       with([](LiveEvent& e) {
         e.warning = true;
         e.reason = "BackOff";
         e.message = "Back-off restarting";
         e.count = 3;
       })},
      {"warning in lower case is not one",
       {{"involvedObject", involved}, {"lastTimestamp", "2024-05-01T10:00:00Z"}, {"type", "warning"}},
       base},
      {"an empty namespace is none",
       {{"involvedObject", {{"kind", "Node"}, {"name", "n1"}, {"namespace", ""}}},
        {"lastTimestamp", "2024-05-01T10:00:00Z"}},
       with([](LiveEvent& e) {
         e.kind = "Node";
         e.name = "n1";
         e.namespace_.reset();
       })},
  };
  for (const auto& c : cases) EXPECT_EQ(about_feed::to_live_event(c.event), c.want) << c.what;
}

TEST(AboutFeed, WhichEventsOfAListAreSent) {
  const std::int64_t now = 1'700'000'000;
  // The first list: the three newest of the last 15 minutes, oldest first.
  std::vector<LiveEvent> five = {ev("a", now - 50), ev("b", now - 10), ev("c", now - 40), ev("d", now - 20),
                                 ev("e", now - 30)};
  EXPECT_EQ(names(about_feed::first_selection(five, now)), (std::vector<std::string>{"e", "d", "b"}));
  EXPECT_TRUE(about_feed::first_selection({ev("old", now - 16 * 60), ev("older", now - 3600)}, now).empty());
  // Both ends of the window count; a second beyond them does not.
  EXPECT_EQ(names(about_feed::first_selection(
                {ev("future60", now + 60), ev("future61", now + 61), ev("old900", now - 900), ev("old901", now - 901)},
                now)),
            (std::vector<std::string>{"old900", "future60"}));
  LiveEvent unreadable = ev("bad", now);
  unreadable.time = "yesterday";
  EXPECT_TRUE(about_feed::first_selection({unreadable}, now).empty());
  // A relist: every event later than the last one seen, oldest first.
  std::vector<LiveEvent> relisted;
  for (int i = 0; i < 20; ++i) relisted.push_back(ev("n" + std::to_string(i), now - i));
  relisted.push_back(ev("seen", now - 30));
  const auto sent = about_feed::relist_selection(relisted, now - 20);
  ASSERT_EQ(sent.size(), 20u);
  EXPECT_EQ(sent.front().name, "n19");
  EXPECT_EQ(sent.back().name, "n0");
  EXPECT_TRUE(about_feed::relist_selection({ev("same", now)}, now).empty());
}

TEST(AboutFeed, TheQueueMergesRepeatsAndKeepsEight) {
  // A repeat of the current event takes its place without restarting it.
  LiveEventQueue q;
  q.current = ev("web", 0);
  q.shown_at = 5;
  LiveEvent again = ev("web", 0);
  again.count = 4;
  q.push(again, 7);
  EXPECT_EQ(q.current->count, 4);
  EXPECT_EQ(q.shown_at, 5);
  EXPECT_TRUE(q.pending.empty());
  // A repeat of a pending one replaces that entry in place.
  q.push(ev("a", 0), 7);
  q.push(ev("b", 0), 7);
  LiveEvent a2 = ev("a", 0);
  a2.message = "newer";
  q.push(a2, 8);
  EXPECT_EQ(names(q.pending), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(q.pending.front().message, "newer");
  // A reason of its own is another event.
  q.push(ev("a", 0, false, "Started"), 8);
  EXPECT_EQ(q.pending.size(), 3u);

  // Shown less than 120 s ago: discarded; at 120 s: queued again.
  LiveEventQueue r;
  r.recent.emplace_back(ev("done", 0), 100);
  r.push(ev("done", 0), 219);
  EXPECT_TRUE(r.pending.empty());
  r.push(ev("done", 0), 220);
  EXPECT_EQ(names(r.pending), (std::vector<std::string>{"done"}));
  EXPECT_TRUE(r.recent.empty());

  // Eight normal ones and a ninth: the oldest goes.
  LiveEventQueue n;
  for (int i = 0; i < 9; ++i) n.push(ev("p" + std::to_string(i), 0), 0);
  EXPECT_EQ(n.pending.size(), 8u);
  EXPECT_EQ(n.pending.front().name, "p1");
  // Eight warnings and a ninth: the oldest warning goes; then a normal one
  // is the one dropped at once.
  LiveEventQueue w;
  for (int i = 0; i < 9; ++i) w.push(ev("w" + std::to_string(i), 0, true), 0);
  EXPECT_EQ(w.pending.size(), 8u);
  EXPECT_EQ(w.pending.front().name, "w1");
  w.push(ev("normal", 0), 0);
  EXPECT_EQ(w.pending.size(), 8u);
  for (const auto& e : w.pending) EXPECT_TRUE(e.warning) << e.name;
}

TEST(AboutFeed, WhichMapObjectAnEventTurnsTo) {
  struct Case {
    std::string kind, name;
    std::optional<std::string> ns;
    std::vector<std::string> want;  // "Kind/name" or "Kind/ns/name"
  };
  const std::vector<Case> cases = {
      {"pod", "web-1", "shop", {"Pod/shop/web-1"}},
      {"Job", "backup-28371940", "ops", {"Job/ops/backup-28371940", "CronJob/ops/backup"}},
      {"Job", "backup-1234567", "ops", {"Job/ops/backup-1234567"}},  // seven digits
      {"job", "backup-28371940", "ops", {"Job/ops/backup-28371940"}},  // lower case: no CronJob
      {"ReplicaSet", "web-5d8c9f", "shop", {"ReplicaSet/shop/web-5d8c9f", "Deployment/shop/web"}},
      {"ReplicaSet", "web-5D8C9", "shop", {"ReplicaSet/shop/web-5D8C9"}},
      {"ReplicaSet", "web-abcd", "shop", {"ReplicaSet/shop/web-abcd"}},
      {"ReplicaSet", "-abcde", "shop", {"ReplicaSet/shop/-abcde"}},
      {"Node", "node-1", "default", {"Node/node-1"}},
      {"namespace", "shop", "shop", {"Namespace/shop"}},
      {"Widget", "w", "shop", {"Widget/shop/w"}},
  };
  for (const auto& c : cases) {
    LiveEvent e;
    e.kind = c.kind;
    e.name = c.name;
    e.namespace_ = c.ns;
    std::vector<std::string> got;
    for (const auto& cand : about_feed::node_candidates(e))
      got.push_back(cand.kind + "/" + (cand.namespace_ ? *cand.namespace_ + "/" : "") + cand.name);
    EXPECT_EQ(got, c.want) << c.kind << " " << c.name;
  }
}

TEST(AboutLive, FollowerTimingAndFocus) {
  LiveEventQueue q;
  q.push(ev("a", 0), 0);
  q.push(ev("b", 0), 0);
  int lookups = 0;
  auto find = [&](const about_feed::NodeCandidate& c) -> std::optional<std::string> {
    ++lookups;
    if (c.name == "a") return std::string("pod-a");
    return std::nullopt;
  };
  // Building: events only wait.
  about::follow(q, about::LiveMode::Building, 1, find);
  EXPECT_FALSE(q.current);
  // Live: the first starts at once (no event finished before).
  about::follow(q, about::LiveMode::Live, 2, find);
  ASSERT_TRUE(q.current);
  EXPECT_EQ(q.current->name, "a");
  EXPECT_EQ(q.current_node, std::optional<std::string>("pod-a"));
  // The focus: eased in over 1.8 s, full to 6.8 s, eased out to 8.6 s.
  struct Point {
    double d;
    float want;
  };
  for (auto [d, want] : {Point{0, 0}, Point{0.9, 0.5f}, Point{1.8, 1}, Point{5, 1}, Point{6.8, 1},
                         Point{7.7, 0.5f}, Point{8.6, 0}})
    EXPECT_NEAR(about::showcase_focus(q, 2 + d).focus, want, 1e-4) << d;
  EXPECT_EQ(about::showcase_focus(q, 3).automatic, 1);  // never paused
  // Finished at 8.6 s; the next waits 3 s.
  about::follow(q, about::LiveMode::Live, 10.5, find);
  EXPECT_TRUE(q.current);
  about::follow(q, about::LiveMode::Live, 10.6, find);
  EXPECT_FALSE(q.current);
  EXPECT_EQ(q.recent.size(), 1u);
  about::follow(q, about::LiveMode::Live, 13.5, find);
  EXPECT_FALSE(q.current);
  about::follow(q, about::LiveMode::Live, 13.6, find);
  ASSERT_TRUE(q.current);
  EXPECT_EQ(q.current->name, "b");
  EXPECT_FALSE(q.current_node);  // not on the map: no focus
  EXPECT_EQ(about::showcase_focus(q, 15).focus, 0);
  // A pause: no focus and no automatic camera; afterwards it eases back.
  q.current_node = "pod-b";
  q.pause_until = 20;
  const auto paused = about::showcase_focus(q, 15);
  EXPECT_TRUE(paused.paused);
  EXPECT_EQ(paused.focus, 0);
  EXPECT_EQ(paused.automatic, 0);
  EXPECT_EQ(paused.node, std::optional<std::string>("pod-b"));
  EXPECT_NEAR(about::showcase_focus(q, 21.25).automatic, 0.5f, 1e-4);
  EXPECT_NEAR(about::showcase_focus(q, 22.5).automatic, 1, 1e-4);
}

TEST(AboutLive, CaptionTextsAndWidths) {
  const auto lang = i18n::Language::En;
  const auto clock = [](std::string_view) -> std::optional<std::string> { return std::string("10:20:30"); };
  LiveEvent e = ev("web-1", 0, true, "BackOff");
  e.message = std::string(300, 'x');
  auto c = about::event_caption_text(lang, e, false, clock);
  EXPECT_EQ(c.line, "10:20:30 BackOff on Pod shop/web-1");
  EXPECT_EQ(c.detail, std::string(159, 'x') + "\u2026");
  EXPECT_EQ(c.note, std::optional<std::string>("This object is not on the map."));
  EXPECT_TRUE(c.warning);
  e.count = 3;
  e.namespace_.reset();
  e.kind = "Node";
  c = about::event_caption_text(lang, e, true, [](std::string_view) { return std::optional<std::string>(); });
  EXPECT_EQ(c.line, e.time + " BackOff on Node web-1 (3 times)");
  EXPECT_FALSE(c.note);
  for (auto [w, caption, card] : {std::tuple{1000.f, 640.f, 380.f}, {400.f, 368.f, 336.f}, {150.f, 200.f, 200.f}}) {
    EXPECT_EQ(about::caption_width(w), caption) << w;
    EXPECT_EQ(about::card_width(w), card) << w;
  }
}

// The about screen takes the one 3D renderer from whichever map holds it
// and gives it back at the close, unless another map took it meanwhile.
// Escape closes the screen, as its card says ("Esc closes."), the key
// mapped as the window's back end maps it; another key does not.
TEST(AboutLive, EscapeCloses) {
  quillfen::testing::HeadlessGui gui;
  constexpr int kEscape = 256, kSpace = 32;
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Escape] = kEscape;
  io.KeyMap[ImGuiKey_Space] = kSpace;
  about::AboutState state;
  state.open = true;
  const auto frame = [&](int key) {
    for (int k : {kEscape, kSpace}) io.KeysDown[k] = k == key;
    quillfen::testing::HeadlessGui::frame(
        ImVec2(800, 600), [&] { about::about_window(i18n::Language::En, state, std::nullopt); });
  };
  frame(-1);
  frame(kSpace);
  EXPECT_TRUE(state.open);
  frame(-1);
  frame(kEscape);
  EXPECT_FALSE(state.open);
  frame(-1);
  EXPECT_FALSE(state.live) << "the closed screen drops its map";
}

TEST(AboutLive, TheRendererIsTakenAndGivenBack) {
  constexpr std::uint8_t kAbout = 255, kTab = 0, kOtherTab = 1;
  struct Case {
    const char* what;
    std::uint8_t before;
    bool renderer;
    std::optional<std::uint8_t> taken_meanwhile;
    std::uint8_t while_open, after;
  };
  const Case cases[] = {
      {"held by a graph tab", kTab, true, std::nullopt, kAbout, kTab},
      {"held by no map", kAbout, true, std::nullopt, kAbout, kAbout},
      {"a tab takes it while About is open", kTab, true, kOtherTab, kAbout, kOtherTab},
      {"no renderer: nothing taken", kTab, false, std::nullopt, kTab, kTab},
  };
  for (const auto& c : cases) {
    std::atomic<std::uint8_t> owner{c.before};
    const auto claim = about::claim_renderer(owner, kAbout, c.renderer);
    EXPECT_EQ(claim.claims, c.renderer) << c.what;
    EXPECT_EQ(owner.load(), c.while_open) << c.what;
    if (c.taken_meanwhile) owner.store(*c.taken_meanwhile);
    about::release_renderer(owner, kAbout, claim);
    EXPECT_EQ(owner.load(), c.after) << c.what;
  }
}

class AboutFeedCluster : public catalogue_test::ClusterTest {
 protected:
  json event(const std::string& name, const std::string& object, std::int64_t t) {
    return {{"apiVersion", "v1"},
            {"kind", "Event"},
            {"metadata", {{"name", name}, {"namespace", "default"}}},
            {"involvedObject", {{"kind", "Pod"}, {"name", object}, {"namespace", "default"}}},
            {"type", "Normal"},
            {"reason", "Pulled"},
            {"lastTimestamp", at(t)},
            {"count", 1}};
  }
  // Messages until `n` arrived or 20 s passed.
  std::vector<about_feed::FeedMessage> wait_for(about_feed::LiveFeed& feed, std::size_t n,
                                                std::vector<about_feed::FeedMessage> got = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
      for (auto& m : feed.drain()) got.push_back(std::move(m));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
  }
  static std::vector<std::string> objects(const std::vector<about_feed::FeedMessage>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms)
      out.push_back(std::holds_alternative<LiveEvent>(m.body) ? std::get<LiveEvent>(m.body).name
                                                              : "unavailable: " + std::get<std::string>(m.body));
    return out;
  }
};

TEST_F(AboutFeedCluster, FirstListPagedThenWatched) {
  const std::int64_t now = now_s();
  // More events than a page: an old crowd and five recent ones spread over it.
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(cluster_->put_object(event("old-" + std::to_string(i), "old", now - 7200 - i)));
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(cluster_->put_object(event("new-" + std::to_string(i), "pod-" + std::to_string(i), now - 50 + i)));
  cluster_->clear_requests();
  auto feed = about_feed::start_feed("fake", [] {});
  auto got = wait_for(*feed, 3);
  EXPECT_EQ(objects(got), (std::vector<std::string>{"pod-2", "pod-3", "pod-4"}));
  const auto lists = requests("/api/v1/events");
  ASSERT_GE(lists.size(), 2u);
  EXPECT_NE(lists[0].query.find("limit=250"), std::string::npos) << lists[0].query;
  // A new event arrives through the watch.
  ASSERT_TRUE(cluster_->put_object(event("watched", "pod-w", now_s())));
  got = wait_for(*feed, 4, std::move(got));
  EXPECT_EQ(objects(got).back(), "pod-w");
}

TEST_F(AboutFeedCluster, AContextWithoutAClientSaysWhy) {
  auto feed = about_feed::start_feed("no-such-context", [] {});
  const auto got = wait_for(*feed, 1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<std::string>(got[0].body));
  EXPECT_NE(std::get<std::string>(got[0].body).find("no-such-context"), std::string::npos);
  // Dropping the handle during the 15 s wait ends the thread; nothing else is sent.
  feed.reset();
}
