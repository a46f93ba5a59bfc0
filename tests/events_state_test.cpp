// The events tab's load rule, answer matching and the overdue read.
#include "app/events/events_state.hpp"

#include <gtest/gtest.h>

using namespace quillfen;
using namespace quillfen::objects_events;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

ObjectTarget target(const std::string& name, const std::string& kind = "Pod") {
  return {"ctx", "default", kind, name, "", "v1", "pods"};
}

// A loader whose reads the test answers by hand.
struct ManualLoader {
  std::vector<std::pair<ObjectTarget, std::shared_ptr<bg::Sender<EventsResult>>>> sent;
  EventsLoader loader() {
    return [this](const ObjectTarget& t) {
      auto [tx, rx] = bg::channel<EventsResult>();
      sent.emplace_back(t, std::make_shared<bg::Sender<EventsResult>>(std::move(tx)));
      return rx;
    };
  }
  void answer(std::size_t i, EventsResult r) { sent.at(i).second->send(std::move(r)); }
};

std::vector<EventRow> one_row(const std::string& reason) {
  return {{"2024-01-01T00:00:00Z", {}, "Normal", reason, "m", 1}};
}

TEST(EventsLoadRuleTest, FirstLoadThenPeriodOfAtLeastOneSecond) {
  ManualLoader m;
  EventsTabState s;
  std::uint64_t counter = 0;
  auto t0 = Clock::now();
  auto period = events_period(true, 200);
  ASSERT_EQ(period, 1000ms);
  EXPECT_EQ(run_load_rule(s, m.loader(), counter, period, t0), std::nullopt);  // no target
  set_events_target(s, target("a"));
  run_load_rule(s, m.loader(), counter, period, t0);
  EXPECT_EQ(m.sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<EventsLoading>(s.load));
  m.answer(0, one_row("First"));
  poll_events(s, t0 + 10ms);
  ASSERT_TRUE(std::holds_alternative<EventsLoaded>(s.load));

  EXPECT_EQ(run_load_rule(s, m.loader(), counter, period, t0 + 500ms), 500ms);
  EXPECT_EQ(m.sent.size(), 1u);
  run_load_rule(s, m.loader(), counter, period, t0 + 1000ms);
  EXPECT_EQ(m.sent.size(), 2u);
  // A reload keeps the rows on screen.
  EXPECT_TRUE(std::holds_alternative<EventsLoaded>(s.load));
  EXPECT_EQ(s.request, 2u);

  // Without automatic refresh a loaded tab never reloads by itself.
  m.answer(1, one_row("Second"));
  poll_events(s, t0 + 1100ms);
  run_load_rule(s, m.loader(), counter, events_period(false, 200), t0 + 100s);
  EXPECT_EQ(m.sent.size(), 2u);
}

TEST(EventsLoadRuleTest, StaleAnswersAreIgnored) {
  ManualLoader m;
  EventsTabState s;
  std::uint64_t counter = 0;
  auto t0 = Clock::now();
  set_events_target(s, target("a"));
  run_load_rule(s, m.loader(), counter, std::nullopt, t0);
  set_events_target(s, target("b"));
  run_load_rule(s, m.loader(), counter, std::nullopt, t0);
  ASSERT_EQ(m.sent.size(), 2u);
  m.answer(0, one_row("ForA"));
  poll_events(s, t0);
  EXPECT_TRUE(std::holds_alternative<EventsLoading>(s.load));

  // Direct answers: only the current number and target apply.
  apply_events_answer(s, 1, target("a"), one_row("Old"));
  apply_events_answer(s, 2, target("a"), one_row("OtherTarget"));
  EXPECT_TRUE(std::holds_alternative<EventsLoading>(s.load));
  m.answer(1, one_row("ForB"));
  poll_events(s, t0);
  ASSERT_TRUE(std::holds_alternative<EventsLoaded>(s.load));
  EXPECT_EQ(std::get<EventsLoaded>(s.load).rows[0].reason, "ForB");

  // An error replaces rows that were shown.
  start_events_load(s, m.loader(), ++counter, t0);
  m.answer(2, std::unexpected(std::string("Failed to list events: boom")));
  poll_events(s, t0);
  ASSERT_TRUE(std::holds_alternative<EventsFailed>(s.load));
  EXPECT_EQ(std::get<EventsFailed>(s.load).message, "Failed to list events: boom");
}

TEST(EventsLoadRuleTest, OverdueOrLostReadFailsSoRefreshWorks) {
  ManualLoader m;
  EventsTabState s;
  s.answer_timeout = 5s;
  std::uint64_t counter = 0;
  auto t0 = Clock::now();
  set_events_target(s, target("a"));
  run_load_rule(s, m.loader(), counter, std::nullopt, t0);
  poll_events(s, t0 + 4s);
  EXPECT_TRUE(std::holds_alternative<EventsLoading>(s.load));
  poll_events(s, t0 + 5s);
  ASSERT_TRUE(std::holds_alternative<EventsFailed>(s.load));
  EXPECT_EQ(std::get<EventsFailed>(s.load).message, "No answer from the cluster within 5 seconds");
  // The late answer changes nothing.
  m.answer(0, one_row("Late"));
  poll_events(s, t0 + 6s);
  EXPECT_TRUE(std::holds_alternative<EventsFailed>(s.load));

  // A read whose job died without a value fails at once.
  start_events_load(s, m.loader(), ++counter, t0 + 7s);
  m.sent.back().second->close();
  poll_events(s, t0 + 7s);
  EXPECT_TRUE(std::holds_alternative<EventsFailed>(s.load));
}

TEST(EventsLoadRuleTest, TargetChangeResetsTheTab) {
  ManualLoader m;
  EventsTabState s;
  set_events_target(s, {"ctx", std::string(), "Node", "n1", "", "v1", "nodes"});
  EXPECT_FALSE(s.target->namespace_.has_value());
  s.filter = "x";
  s.request = 9;
  set_events_target(s, target("a"));
  EXPECT_TRUE(s.filter.empty());
  EXPECT_EQ(s.request, 9u);
  EXPECT_FALSE(s.last_request);
  EXPECT_TRUE(std::holds_alternative<EventsIdle>(s.load));
}

}  // namespace
