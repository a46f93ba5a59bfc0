// The checks view: the load of a key and its refresh, the namespace filter
// of the rules and rows, the objects a row opens, the summary line, and the
// section's texts drawn into a headless frame for each state of an answer.
#include <gtest/gtest.h>
#include <imgui.h>

#include <thread>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/checks_rows.hpp"
#include "app/diag_views/checks_view.hpp"
#include "app/ui/diag_text.hpp"
#include "core/time_stamps.hpp"
#include "tests/diag_views_frame.hpp"

namespace quillfen::checks {
namespace {

using namespace std::chrono_literals;
using diag_data::HistoryLoadRequest;
using diag_data::ScanLoad;
using Strings = std::vector<std::string>;
constexpr auto en = i18n::Language::En;

// Now, as the section's tests see it.
const std::int64_t kNow = *k8s_time::parse_epoch_ms("2026-03-10T12:00:00Z");

std::string stamp(std::int64_t ms) {
  return k8s_time::format_rfc3339(k8s_time::Instant(std::chrono::milliseconds(ms)));
}

// Failing for two hours, last failed one hour ago, three failures: the texts expected below, such
// as "failing for 2h" and "last failed 1h ago (3 failures)", follow from these values. since_exact
// is true, so the start is given as known and not as "since before".
FailingObject object(std::string ns, std::string name, bool current) {
  FailingObject o;
  o.namespace_ = std::move(ns);
  o.name = std::move(name);
  o.current = current;
  o.failures = 3;
  o.since_at = stamp(kNow - 7'200'000);
  o.since_exact = true;
  o.last_failure_at = stamp(kNow - 3'600'000);
  return o;
}

// The description is built from the name, hence "the ready rule" in the expected lines. failed is
// a count of cycles, set apart from which objects fail now; the default type "pods" lets named
// objects open as Pods.
RuleHistory rule(std::string name, std::int32_t level, std::int64_t failed, std::vector<FailingObject> objects,
                 std::string type = "pods") {
  RuleHistory r;
  r.name = std::move(name);
  r.description = "the " + r.name + " rule";
  r.level = level;
  r.object_type = std::move(type);
  r.failed_cycles = failed;
  r.objects = std::move(objects);
  return r;
}

// 1440 cycles of 60 s make one day, which fits the "1440 checks over 24 h" texts. latest_cycle_at
// and observed_since stay at their defaults; the cases that test them set them on a copy.
ScanHistory history(std::string context, std::vector<RuleHistory> rules) {
  ScanHistory h;
  h.context = std::move(context);
  h.rules = std::move(rules);
  h.cycles = 1440;
  h.bucket_seconds = 60;
  return h;
}

TEST(DiagViewsChecks, ObjectsByNamespaceKindAndName) {
  const RuleHistory r = rule("ready", 2, 5,
                             {object("shop", "web", true), object("", "node-1", true), object("batch", "job", true),
                              object("shop", "old", false), object("batch", "older", false)});
  auto names = [](const std::vector<const FailingObject*>& objects) {
    Strings out;
    for (const auto* o : objects) out.push_back(o->name);
    return out;
  };
  // An object without a namespace passes whatever is chosen.
  EXPECT_EQ(names(failing_now_objects(r, {})), (Strings{"web", "node-1", "job"}));
  EXPECT_EQ(names(failing_now_objects(r, {"shop"})), (Strings{"web", "node-1"}));
  EXPECT_EQ(names(recovered_objects(r, {"shop"})), (Strings{"old"}));
  EXPECT_EQ(names(recovered_objects(r, {"web"})), Strings{});

  // Object types are matched as exact lower-case words: "Pods" and the singular "pod" find
  // nothing. "cluster" has no kind either, which is why its row cannot open an object.
  for (auto [word, kind] : std::vector<std::pair<std::string, std::optional<std::string_view>>>{
           {"pods", "Pod"}, {"hpa", "HorizontalPodAutoscaler"}, {"pvcs", "PersistentVolumeClaim"},
           {"persistentvolumes", "PersistentVolume"}, {"cronjobs", "CronJob"}, {"Pods", std::nullopt},
           {"pod", std::nullopt}, {"", std::nullopt}, {"cluster", std::nullopt}})
    EXPECT_EQ(kind_of_object_type(word), kind) << word;

  // A row opens its object when it has a name and a kind.
  const auto key = object_key("prod", r, r.objects[0]);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, (diag_views::DiagObjectKey{"prod", "Pod", "web", std::string("shop")}));
  // For an object without a namespace the key's namespace is absent, not an empty string, and the
  // display name further down leaves out the slash.
  EXPECT_EQ(object_key("prod", r, r.objects[1])->namespace_, std::nullopt);
  EXPECT_EQ(object_key("prod", r, object("shop", "", true)), std::nullopt);
  EXPECT_EQ(object_key("prod", rule("x", 1, 1, {}, "widgets"), r.objects[0]), std::nullopt);

  EXPECT_EQ(object_display_name(en, r.objects[0]), "shop/web");
  EXPECT_EQ(object_display_name(en, r.objects[1]), "node-1");
  EXPECT_EQ(object_display_name(en, object("shop", "", true)), "the cluster");
  EXPECT_EQ(problem_text(r, "failing since before x"), "ready: the ready rule (failing since before x)");
}

TEST(DiagViewsChecks, RuleColoursFollowWhatFailsInTheChosenNamespaces) {
  struct Case {
    std::int32_t level;
    Strings namespaces;
    CheckTone tone;
  };
  // web is failing in shop, old has recovered in batch. The level picks the colour only when a
  // failing object passes the namespace filter: 2 and 7 give red, 1 amber, 0 and -1 muted. With
  // "batch" or "web" chosen none passes, so the rule is green.
  const std::vector<FailingObject> objects{object("shop", "web", true), object("batch", "old", false)};
  for (const auto& c : std::vector<Case>{
           {2, {}, CheckTone::Red},          {7, {}, CheckTone::Red},
           {1, {}, CheckTone::Amber},        {0, {}, CheckTone::Muted},
           {-1, {"shop"}, CheckTone::Muted}, {2, {"batch"}, CheckTone::Green},  // only recovered there
           {2, {"web"}, CheckTone::Green},
       })
    EXPECT_EQ(rule_tone(rule("r", c.level, 3, objects), c.namespaces), c.tone) << c.level;
  // Three failed cycles but no object: the colour follows what fails now, not the count of the
  // past.
  EXPECT_EQ(rule_tone(rule("r", 2, 3, {}), {}), CheckTone::Green);

  // The summary counts rules in every namespace and objects in the chosen.
  const std::vector<ScanHistory> histories{
      history("a", {rule("one", 2, 1, {object("shop", "web", true), object("", "n", true)}),
                    rule("two", 1, 1, {object("batch", "b", true), object("shop", "x", false)})}),
      history("b", {rule("three", 1, 0, {object("shop", "y", false)})})};
  EXPECT_EQ(failing_counts(histories, {}), (FailingCounts{2, 3}));
  // With "shop" chosen, web and the namespace-less n count and b drops out, giving 2 objects. Rule
  // two still counts as failing although its failing object is in batch; three does not, as its
  // object has recovered.
  EXPECT_EQ(failing_counts(histories, {"shop"}), (FailingCounts{2, 2}));
  EXPECT_EQ(failing_counts(histories, {"other"}), (FailingCounts{2, 1}));
}

TEST(DiagViewsChecks, StatusTextsOfUnreadableAndFutureTimes) {
  FailingObject o = object("shop", "web", true);
  o.since_at = "yesterday";
  EXPECT_EQ(status_text(en, o, kNow), "");
  // A start one minute ahead would make a negative age, so it is held at 0s; the date in the
  // "since before" text is not held back.
  o.since_at = stamp(kNow + 60'000);  // a clock ahead of ours
  EXPECT_TRUE(status_text(en, o, kNow).starts_with("failing for 0s, since ")) << status_text(en, o, kNow);
  o.since_exact = false;
  EXPECT_EQ(status_text(en, o, kNow), "failing since before " + diag_text::datetime_label(kNow + 60'000));
  o.current = false;
  o.last_failure_at = "";
  EXPECT_EQ(status_text(en, o, kNow), "recovered, last failed  ago (3 failures)");
  o.last_failure_at = stamp(kNow + 5'000);
  EXPECT_EQ(status_text(en, o, kNow), "recovered, last failed 0s ago (3 failures)");
}

// The tab's checks load: one at a time per key, refreshed a minute after
// its last start with the answer kept on show; the namespaces are no part
// of the key.
TEST(DiagViewsChecks, TheLoadOfAKeyAndItsRefresh) {
  auto state = app_diagnostics::diag_env_settings([] {});
  const auto t0 = std::chrono::steady_clock::now();
  // A reference into state, so it follows what start_checks_load changes. Times are passed in as
  // t0 plus an offset, so the one-minute rule is tested without waiting.
  auto& slot = state.data.scans;
  const HistoryLoadRequest key{{"prod"}, {}, 86'400};
  ASSERT_TRUE(start_checks_load(state, key, t0));
  EXPECT_FALSE(start_checks_load(state, key, t0 + 59s));
  // Still running a minute later, or ten: no second load.
  EXPECT_FALSE(start_checks_load(state, key, t0 + 60s));
  // The load has not been answered, and that alone refuses a new one for this key; the age of the
  // start counts only once an answer is in.
  EXPECT_FALSE(start_checks_load(state, key, t0 + 600s));
  ScanLoad answer;
  answer.errors = {"prod: x"};
  ASSERT_TRUE(diag_data::slot_receive(slot, key, answer));
  EXPECT_FALSE(slot.loading);
  EXPECT_FALSE(start_checks_load(state, key, t0 + 59s));
  // The same key a minute after the last start: refreshed, the answer stays.
  ASSERT_TRUE(start_checks_load(state, key, t0 + 60s));
  EXPECT_TRUE(slot.loading);
  EXPECT_TRUE(slot.answer.has_value());
  // An answer for another key is dropped; a new key drops the old answer.
  const HistoryLoadRequest week{{"prod"}, {}, 604'800};
  EXPECT_FALSE(diag_data::slot_receive(slot, week, answer));
  // A new key waits for neither the minute nor the running load: the refresh began at t0 + 60s,
  // one second earlier, and is still unanswered. The old answer is cleared at once, since it would
  // show a day's checks under a week's window.
  ASSERT_TRUE(start_checks_load(state, week, t0 + 61s));
  EXPECT_FALSE(slot.answer.has_value());
}

// No context chosen: the load answers at once with nothing, and the tab
// shows what the collector would give.
TEST(DiagViewsChecks, NoContextLoadsAnEmptyAnswer) {
  quillfen::testing::HeadlessGui gui;
  auto state = app_diagnostics::diag_env_settings([] {});
  const ChecksScope none{{}, {}};
  std::string text;
  // Waits 10 ms a round, 200 rounds at most, so after about two seconds the ASSERT below fails
  // instead of the test hanging. load_body comes first in a round and the tab's body after it, so
  // a load begun by drawing can be picked up in the next round.
  for (int i = 0; i < 200 && !state.data.scans.answer; ++i) {
    app_diagnostics::load_body(state);
    text = quillfen::testing::logged_frame([&] { checks_tab_body(en, state, none); });
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(state.data.scans.answer.has_value());
  EXPECT_EQ(*state.data.scans.answer, ScanLoad{});
  // Drawn again, so that the text surely comes from a frame that began with the answer in place;
  // the last one of the loop may have begun without it.
  text = quillfen::testing::logged_frame([&] { checks_tab_body(en, state, none); });
  EXPECT_NE(text.find("Checks over time need the in-cluster collector"), std::string::npos) << text;
  EXPECT_NE(text.find("Settings › Collector"), std::string::npos) << text;
}

struct ChecksFrame : quillfen::testing::DiagViewFrame {
  ChecksFrame() { state = app_diagnostics::diag_env_settings([] {}); }
  ChecksScope checks{{"prod"}, {}};
  // The tab's body; its load answered at once with `load` when given.
  std::string body(std::optional<ScanLoad> load = std::nullopt) {
    state.contexts_override = checks.contexts;
    state.namespaces = checks.namespaces;
    std::string text = quillfen::testing::logged_frame([&] { checks_tab_body(en, state, checks); });
    if (!load) return text;
    // Relies on the frame above: drawing the tab starts the load and thereby sets scans.request,
    // which is read here without a check. Answering under that same key makes slot_receive accept
    // it, and the second frame shows it.
    diag_data::slot_receive(state.data.scans, *state.data.scans.request, *load);
    return quillfen::testing::logged_frame([&] { checks_tab_body(en, state, checks); });
  }
  std::string section(const ScanLoad& load, bool refreshing = false, std::int64_t window = 86'400) {
    // kNow is passed instead of the real time, so ages such as "2h" and the limit for a stale
    // check do not depend on when the test runs.
    return quillfen::testing::logged_frame(
        [&] { checks_section(en, state, load, checks, "24 h", window, refreshing, kNow); });
  }
};

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(DiagViewsChecks, TheTabLoadsThenShowsItsAnswer) {
  ChecksFrame f;
  // A new tab: the window buttons, the hint and the loading row of a day.
  const std::string first = f.body();
  for (const char* text : {"1 h", "6 h", "24 h", "7d", "30d", "vrox evaluates the cluster-health rules",
                           "Reading 24 h of checks from the in-cluster collector"})
    EXPECT_TRUE(has(first, text)) << text << "\n" << first;
  EXPECT_EQ(checks_summary_text(en, f.state, f.checks), "vrox's rules, failing and passing, over time");

  ScanLoad load;
  load.histories = {history("prod", {rule("ready", 2, 30, {object("shop", "web", true)}),
                                     rule("quiet", 1, 0, {object("shop", "old", false)})})};
  const std::string shown = f.body(load);
  EXPECT_TRUE(has(shown, "2 rules · 1 failing now · 1440 checks over 24 h")) << shown;
  EXPECT_FALSE(has(shown, "Reading 24 h"));
  EXPECT_EQ(checks_summary_text(en, f.state, f.checks), "1 rule failing now, 1 objects");

  // Another namespace: no new load, the lists and counts change at once.
  const auto started = f.state.data.scans.started;
  f.checks.namespaces = {"batch"};
  const std::string narrowed = f.body();
  EXPECT_EQ(f.state.data.scans.started, started);
  EXPECT_TRUE(has(narrowed, "2 rules · 1 failing now")) << narrowed;
  EXPECT_FALSE(has(narrowed, "shop/web"));
  // The newline matters: the headline also says "1 failing now", but with more text after it,
  // while a rule's own count ends its line.
  EXPECT_FALSE(has(narrowed, "1 failing now\n")) << "no failing-now count beside the rule";
  EXPECT_EQ(checks_summary_text(en, f.state, f.checks), "1 rule failing now, 0 objects");

  // Two rules failing now, both outside the chosen namespace; then rules
  // of which none fails now.
  ScanLoad two;
  two.histories = {history("prod", {rule("a", 2, 3, {object("shop", "x", true)}),
                                    rule("b", 1, 3, {object("shop", "y", true), object("batch", "z", false)})})};
  diag_data::slot_receive(f.state.data.scans, *f.state.data.scans.request, two);
  EXPECT_EQ(checks_summary_text(en, f.state, f.checks), "2 rules failing now, 0 objects");
  ScanLoad calm;
  calm.histories = {history("prod", {rule("a", 2, 3, {object("shop", "x", false)})})};
  diag_data::slot_receive(f.state.data.scans, *f.state.data.scans.request, calm);
  EXPECT_EQ(checks_summary_text(en, f.state, f.checks), "No rule failing now");
  // No collector in any chosen context: nothing was checked, nothing passed.
  ScanLoad none;
  none.without_collector = {"prod"};
  diag_data::slot_receive(f.state.data.scans, *f.state.data.scans.request, none);
  EXPECT_EQ(checks_summary_text(en, f.state, f.checks), "Checks need the in-cluster collector");

  // Another window: the loading row until its answer.
  f.state.checks_window_seconds = 604'800;
  const std::string week = f.body();
  EXPECT_TRUE(has(week, "Reading 7d of checks")) << week;
  EXPECT_EQ(checks_summary_text(en, f.state, f.checks), "vrox's rules, failing and passing, over time");
  // Another context too.
  f.checks.contexts = {"prod", "dev"};
  EXPECT_TRUE(has(f.body(), "Reading 7d of checks"));
  EXPECT_EQ(f.state.data.scans.request->contexts, (Strings{"prod", "dev"}));
  // The scope still has "batch" chosen, yet the request carries no namespaces. That is what lets a
  // change of namespace go without a load.
  EXPECT_TRUE(f.state.data.scans.request->namespaces.empty());
}

// `failing` objects failing now, then `recovered` ones.
std::vector<FailingObject> many(std::size_t failing, std::size_t recovered) {
  std::vector<FailingObject> out;
  // Recovered objects are numbered from 0 again: many(13, 4) gives failing pod-0 to pod-12, then
  // recovered pod-0 to pod-3. Names repeat between the groups, so the expected texts include the
  // status word.
  for (std::size_t i = 0; i < failing + recovered; ++i)
    out.push_back(object("shop", "pod-" + std::to_string(i < failing ? i : i - failing), i < failing));
  return out;
}

// The section for one answer each: the texts it must draw and those it
// must not.
TEST(DiagViewsChecks, TheSectionOfEachAnswer) {
  struct Case {
    std::string what;
    ScanLoad load;
    Strings namespaces, want, refuse;
  };
  auto load_of = [](std::vector<ScanHistory> histories) {
    ScanLoad l;
    l.histories = std::move(histories);
    return l;
  };
  // h comes by value, so a case changes its own copy and the shared prod stays as it was for the
  // others.
  auto with = [](ScanHistory h, auto change) {
    change(h);
    return h;
  };
  const ScanHistory prod = history("prod", {rule("ready", 2, 30, {object("shop", "web", true)})});
  // The limits come in pairs, one case on either side. Lists show 12 failing and 3 recovered
  // objects: with 13 and 4, failing pod-12 and recovered pod-3 give way to "1 more" lines. A
  // latest check 300'000 ms old is current and one of 300'001 ms is stale. Passes known from
  // 3'600'000 ms after the window's start need no note, one millisecond later they do.
  std::vector<Case> cases{
      {"one context: no heading",
       load_of({prod}),
       {},
       {"1 rules · 1 failing now · 1440 checks over 24 h", "ready the ready rule failed in 30 of 1440 checks 1 failing now",
        "shop/web failing for 2h, since", "Rules that never failed since vrox was installed"},
       {"\nprod\n", "Every check passed", "vrox has recorded no failure"}},
      {"two contexts: a heading each",
       load_of({prod, history("dev", {rule("ready", 1, 2, {})})}),
       {},
       {"\nprod\n", "\ndev\n"},
       {}},
      {"failing only outside the chosen namespaces",
       load_of({prod}),
       {"batch"},
       {"1 rules · 1 failing now", "ready the ready rule failed in 30 of 1440 checks\n"},
       {"shop/web", "1 failing now\n"}},
      {"twelve failing objects, three recovered: no more lines",
       load_of({history("prod", {rule("r", 2, 9, many(12, 3))})}),
       {},
       {"12 failing now", "shop/pod-11 failing for"},
       {"more failing", "more recovered"}},
      {"thirteen failing, four recovered",
       load_of({history("prod", {rule("r", 2, 9, many(13, 4))})}),
       {},
       {"13 failing now", "1 more failing", "1 more recovered", "shop/pod-11 failing for", "shop/pod-2 recovered"},
       {"shop/pod-12 failing for", "shop/pod-3 recovered"}},
      {"the latest check five minutes ago: not stale",
       load_of({with(prod, [](ScanHistory& h) { h.latest_cycle_at = stamp(kNow - 300'000); })}),
       {},
       {},
       {"last check ran"}},
      {"a millisecond more: stale",
       load_of({with(prod, [](ScanHistory& h) { h.latest_cycle_at = stamp(kNow - 300'001); })}),
       {},
       {"vrox's last check ran 5min ago: its scanner may have stopped"},
       {}},
      {"passes known from an hour after the window's start: no note",
       load_of({with(prod, [](ScanHistory& h) { h.observed_since = stamp(kNow - 86'400'000 + 3'600'000); })}),
       {},
       {},
       {"Passes are known from"}},
      {"a millisecond later: the note",
       load_of({with(prod, [](ScanHistory& h) { h.observed_since = stamp(kNow - 86'400'000 + 3'600'001); })}),
       {},
       {"Passes are known from " + diag_text::datetime_label(kNow - 86'400'000 + 3'600'001)},
       {}},
      {"no rule but errors",
       [&] {
         // The same error arrives twice, from the history and, with "prod: " before it, from the
         // load. Only the plain form may be drawn; the dev error belongs to no history here and
         // keeps its prefix.
         auto l = load_of({with(history("prod", {}), [](ScanHistory& h) { h.errors = {"the rule store is gone"}; })});
         l.errors = {"prod: the rule store is gone", "dev: The history bridge did not answer within 30 s"};
         return l;
       }(),
       {},
       {"the rule store is gone", "dev: The history bridge did not answer within 30 s"},
       {"vrox has recorded no failure", "prod: the rule store is gone", "Rules that never failed"}},
      {"no rule yet",
       load_of({history("prod", {})}),
       {},
       {"vrox has recorded no failure since it was installed"},
       {"Rules that never failed", "Every check passed"}},
      {"every rule passed, the answer cut, contexts without checks",
       [&] {
         auto l = load_of({with(history("prod", {rule("a", 2, 0, {object("shop", "x", false)}), rule("b", 0, 0, {})}),
                                [](ScanHistory& h) { h.truncated = true; })});
         l.outdated = {"old"};
         l.without_collector = {"bare"};
         return l;
       }(),
       {},
       {"Every check passed over 24 h.", "The answer was cut at 2,000 failing objects",
        "The collector in old is too old to serve checks", "bare: no collector, no checks recorded.",
        "a the a rule passed every check", "shop/x recovered, last failed 1h ago (3 failures)"},
       {"failing now\n"}},
      {"the cluster as a whole, and a kind the view does not know",
       load_of({history("prod", {rule("nodes", 1, 4, {object("", "", true)}, "cluster"),
                                 rule("odd", 1, 4, {object("shop", "thing", true)}, "widgets")})}),
       {},
       {"the cluster failing for 2h", "shop/thing failing for 2h"},
       {}},
      {"no history: what the collector gives",
       [&] {
         ScanLoad l;
         l.outdated = {"old"};
         l.errors = {"prod: The history bridge answered 500: boom"};
         return l;
       }(),
       {},
       {"Checks over time need the in-cluster collector", "The collector in old is too old to serve checks",
        "prod: The history bridge answered 500: boom", "Settings › Collector"},
       {"rules ·"}},
  };
  ChecksFrame f;
  for (const auto& c : cases) {
    f.checks.namespaces = c.namespaces;
    // Headings are looked for as "\nprod\n"; the newline in front lets one match even on the very
    // first line of the text.
    const std::string text = "\n" + f.section(c.load);
    for (const auto& w : c.want) EXPECT_TRUE(has(text, w)) << c.what << ": wants " << w << "\n" << text;
    for (const auto& r : c.refuse) EXPECT_FALSE(has(text, r)) << c.what << ": refuses " << r << "\n" << text;
  }
}

// Clicks down the section: the row of an object with a name and a kind
// opens it; the cluster's row and a row of a kind the view does not know
// open nothing.
TEST(DiagViewsChecks, AClickOnARowOpensItsObject) {
  ChecksFrame f;
  ScanLoad load;
  load.histories = {history("prod", {rule("ready", 2, 3, {object("shop", "web", true), object("", "", true)}),
                                     rule("odd", 1, 3, {object("shop", "thing", true)}, "widgets")})};
  auto& io = ImGui::GetIO();
  auto frame = [&](bool down) {
    io.MouseDown[0] = down;
    quillfen::testing::HeadlessGui::frame(
        ImVec2(900, 900), [&] { checks_section(en, f.state, load, f.checks, "24 h", 86'400, false, kNow); });
  };
  std::vector<diag_views::DiagAction> opened;
  for (float y = 0; y < 600; y += 6) {
    io.MousePos = ImVec2(120, y);
    // A frame with the button up puts the pointer on its new spot before the press. Press and
    // release then need a frame apiece, since Dear ImGui works out clicks from the change of the
    // button between frames.
    frame(false);
    frame(true);
    frame(false);
    // Takes the actions and leaves the list empty, so one click's action is not counted again at
    // the next height.
    for (auto& a : std::exchange(f.state.pending_actions, {})) opened.push_back(a);
  }
  // The loop below would pass on an empty list, so at least one click must have opened something.
  // web is the only object here with both a name and a known kind, so any other key means a wrong
  // row opened.
  ASSERT_FALSE(opened.empty());
  for (const auto& a : opened) {
    EXPECT_EQ(a.kind, diag_views::DiagActionKind::Open);
    EXPECT_EQ(a.object, (diag_views::DiagObjectKey{"prod", "Pod", "web", std::string("shop")}));
  }
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

TEST(DiagViewsChecks, TheWindowEndsAtTheLatestCheckWhenItIsRecent) {
  ScanHistory h;
  EXPECT_EQ(history_window(h, kNow, 3'600), (ChecksWindow{kNow - 3'600'000, kNow}));
  h.latest_cycle_at = stamp(kNow - 30'000);
  // The window ends at the latest check, 30 s ago, and its start moves back with it, so the length
  // stays 3'600 s.
  EXPECT_EQ(history_window(h, kNow, 3'600), (ChecksWindow{kNow - 30'000 - 3'600'000, kNow - 30'000}));
  h.latest_cycle_at = stamp(kNow - 600'000);
  // The latest check is ten minutes old, yet the end moves back by just one minute. Following it
  // all the way would hide the time without checks by leaving it outside the window.
  EXPECT_EQ(history_window(h, kNow, 86'400), (ChecksWindow{kNow - 60'000 - 86'400'000, kNow - 60'000}));
  h.latest_cycle_at = "soon";
  EXPECT_EQ(history_window(h, kNow, 3'600).end_ms, kNow);
}

}  // namespace
}  // namespace quillfen::checks
