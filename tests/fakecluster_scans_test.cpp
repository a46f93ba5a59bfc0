// The fake collector's rule checks: what a rule engine checking every
// minute would have kept of a scenario's rules (buckets on the epoch's
// grid, passes only since they were kept, objects failing since they were
// made, recovered episodes, the object cap), read back by the program's own
// strict decoder, and the demo's rules over its live objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <span>
#include <sstream>

#include "core/history_bridge/answers.hpp"
#include "core/time_stamps.hpp"
#include "tests/build_paths.hpp"
#include "tests/fakecluster/collector_scans.hpp"
#include "tests/fakecluster/patch.hpp"

namespace quillfen::fakecluster {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

Clock::time_point at(const char* stamp) { return *k8s_time::parse_rfc3339(stamp); }

ScanHistory decoded(const json& answer) {
  auto h = history_answers::decode_scans(answer.dump());
  EXPECT_TRUE(h.has_value()) << (h ? "" : h.error());
  return h ? *h : ScanHistory{};
}

const RuleHistory* rule_named(const ScanHistory& h, std::string_view name) {
  for (const auto& r : h.rules)
    if (r.name == name) return &r;
  return nullptr;
}

// Now is 12:00:30; checks ran at :30 of every minute since 11 days ago, the
// passes kept for a day.
const Clock::time_point kNow = at("2026-03-10T12:00:30Z");

json config() {
  return json::parse(R"({
    "installed_days": 11, "observed_days": 1,
    "rules": [
      {"name": "ready", "description": "Pods are ready", "level": 2, "object_type": "pods",
       "message": "ready EQUAL true but got false",
       "failing": [{"namespace": "shop", "name_prefix": "pay-"}],
       "episodes": [{"ago_hours": 2, "minutes": 10, "share": 0.5,
                     "objects": [{"namespace": "shop", "name": "cart-1"}, {"namespace": "shop", "name": "pay-1"}]}]},
      {"name": "never", "level": 1, "object_type": "pods", "failing": [{"namespace": "none"}]},
      {"name": "nodes", "level": 0, "object_type": "cluster",
       "episodes": [{"ago_hours": 50, "minutes": 30, "objects": [{}]}]}
    ]})");
}

ScanObjects live() {
  return [](const std::string& type) -> std::vector<ScanObject> {
    if (type != "pods") return {};
    return {{"shop", "pay-1", at("2026-03-10T11:50:00Z")},  // failing since 11:50:30
            {"shop", "pay-old", at("2026-01-01T00:00:00Z")},  // before the install
            {"shop", "pay-new", at("2026-03-10T12:00:40Z")},  // not checked yet
            {"shop", "cart-1", at("2026-03-01T00:00:00Z")}};
  };
}

TEST(FakeclusterScans, ADaysWindowOfMinutes) {
  const ScanHistory h = decoded(scans_answer(config(), live(), kNow, 86'400, {}));
  EXPECT_EQ(h.bucket_seconds, 60);
  EXPECT_EQ(h.latest_cycle_at, std::optional<std::string>("2026-03-10T12:00:30Z"));
  EXPECT_EQ(h.observed_since, std::optional<std::string>("2026-03-09T12:00:30Z"));
  // A bucket a minute, each on the minute with its one check: the day's
  // 1,440 after the window's start.
  ASSERT_EQ(h.buckets.size(), 1440u);
  EXPECT_EQ(h.buckets.front().start, "2026-03-09T12:01:00Z");
  EXPECT_EQ(h.buckets.back().start, "2026-03-10T12:00:00Z");
  for (const auto& b : h.buckets) {
    ASSERT_EQ(*k8s_time::parse_epoch_ms(b.start) % 60'000, 0) << b.start;
    EXPECT_EQ(b.cycles, 1) << b.start;
  }
  EXPECT_EQ(h.cycles, static_cast<std::int64_t>(h.buckets.size()));

  // A rule that never failed is not listed; one of the past is, passed over
  // this window.
  ASSERT_EQ(h.rules.size(), 2u);
  EXPECT_EQ(rule_named(h, "never"), nullptr);
  const RuleHistory* nodes = rule_named(h, "nodes");
  ASSERT_NE(nodes, nullptr);
  EXPECT_EQ(nodes->failed_cycles, 0);
  EXPECT_TRUE(nodes->objects.empty()) << "its failure lies before the window";

  const RuleHistory* ready = rule_named(h, "ready");
  ASSERT_NE(ready, nullptr);
  struct Want {
    std::string name;
    bool current, exact;
    std::string since;
    std::int64_t failures;
  };
  const std::vector<Want> want{
      {"pay-1", true, true, "2026-03-10T11:50:30Z", 11},
      {"pay-old", true, false, "2026-02-27T12:00:30Z", 11 * 1440 + 1},
      {"cart-1", false, true, "2026-03-10T09:50:30Z", 6},  // 11 checks, half of them failed
  };
  ASSERT_EQ(ready->objects.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& o = ready->objects[i];
    EXPECT_EQ(o.name, want[i].name);
    EXPECT_EQ(o.current, want[i].current) << o.name;
    EXPECT_EQ(o.since_exact, want[i].exact) << o.name;
    EXPECT_EQ(o.since_at, want[i].since) << o.name;
    EXPECT_EQ(o.failures, want[i].failures) << o.name;
    EXPECT_EQ(o.message, "ready EQUAL true but got false");
  }
  EXPECT_EQ(ready->objects[2].last_failure_at, "2026-03-10T10:00:30Z");
  // Failing in every check of the window: one of the objects is older.
  EXPECT_EQ(ready->failed_cycles, h.cycles);
}

TEST(FakeclusterScans, LongerWindowsWiderBucketsAndOnlyFailuresBeforeTheyWereKept) {
  const ScanHistory week = decoded(scans_answer(config(), live(), kNow, 604'800, {}));
  EXPECT_EQ(week.bucket_seconds, 300);
  // Passes are known for the last day; before it, a bucket holds only its
  // failed checks (every check failed the old pod's rule there).
  // The first bucket starts before the window and holds 4 of its checks.
  const std::int64_t observed = *k8s_time::parse_epoch_ms(*week.observed_since);
  ASSERT_EQ(week.buckets.front().cycles, 4);
  for (const auto& b : std::span(week.buckets).subspan(1)) {
    const std::int64_t start = *k8s_time::parse_epoch_ms(b.start);
    EXPECT_EQ(start % 300'000, 0) << b.start;
    if (start + 300'000 <= observed) EXPECT_EQ(b.cycles, 5) << b.start;
  }
  const ScanHistory month = decoded(scans_answer(config(), live(), kNow, 0, {}));
  EXPECT_EQ(month.bucket_seconds, 900);
  // The old episode of the cluster rule counts in it.
  const RuleHistory* nodes = rule_named(month, "nodes");
  ASSERT_NE(nodes, nullptr);
  EXPECT_EQ(nodes->failed_cycles, 31);
  ASSERT_EQ(nodes->objects.size(), 1u);
  EXPECT_EQ(nodes->objects[0].name, "");
  EXPECT_FALSE(nodes->objects[0].current);
  // Nothing before the install: 11 days of buckets in a 30-day window.
  EXPECT_EQ(month.buckets.front().start, "2026-02-27T12:00:00Z");
}

TEST(FakeclusterScans, TheBridgesShapeCapsObjectsAndMovesTheGrid) {
  const ScanHistory cut = decoded(scans_answer(config(), live(), kNow, 86'400, ScanShape{2, 0s}));
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(rule_named(cut, "ready")->objects.size(), 2u);
  EXPECT_EQ(rule_named(cut, "ready")->failed_cycles, cut.cycles) << "the counts stay whole";
  EXPECT_FALSE(decoded(scans_answer(config(), live(), kNow, 86'400, ScanShape{3, 0s})).truncated);

  const ScanHistory off = decoded(scans_answer(config(), live(), kNow, 3'600, ScanShape{2000, 30s}));
  ASSERT_FALSE(off.buckets.empty());
  for (const auto& b : off.buckets) EXPECT_EQ(*k8s_time::parse_epoch_ms(b.start) % 60'000, 30'000) << b.start;

  // No rules at all: an engine that recorded no failure.
  const ScanHistory none = decoded(scans_answer(nullptr, live(), kNow, 3'600, {}));
  EXPECT_TRUE(none.rules.empty());
  EXPECT_EQ(none.cycles, 60);
}

// An object seen failing that is gone (or passes) at a later answer is told
// as recovered, its last failure the last check it failed.
TEST(FakeclusterScans, AnObjectThatFailedAndWentIsRecovered) {
  ScanMemory memory;
  (void)scans_answer(config(), live(), kNow, 3'600, {}, &memory);
  const ScanObjects without_pay_1 = [](const std::string& type) {
    auto all = live()(type);
    std::erase_if(all, [](const ScanObject& o) { return o.name == "pay-1"; });
    return all;
  };
  const ScanHistory later = decoded(scans_answer(config(), without_pay_1, kNow + 120s, 3'600, {}, &memory));
  const RuleHistory* ready = rule_named(later, "ready");
  ASSERT_NE(ready, nullptr);
  const auto gone = std::find_if(ready->objects.begin(), ready->objects.end(),
                                 [](const FailingObject& o) { return o.name == "pay-1"; });
  ASSERT_NE(gone, ready->objects.end());
  EXPECT_FALSE(gone->current);
  EXPECT_EQ(gone->last_failure_at, "2026-03-10T12:00:30Z");
  EXPECT_EQ(gone->failures, 11);
  EXPECT_EQ(std::count_if(ready->objects.begin(), ready->objects.end(),
                          [](const FailingObject& o) { return o.name == "pay-1"; }),
            1);
  // Without a memory it is forgotten.
  const ScanHistory forgotten = decoded(scans_answer(config(), without_pay_1, kNow + 120s, 3'600, {}));
  for (const auto& o : rule_named(forgotten, "ready")->objects) EXPECT_NE(o.name, "pay-1");
}

// The demo's rules over objects named as the demo makes them: every rule
// reads back, those failing now name the live objects.
TEST(FakeclusterScans, TheDemosRulesReadBack) {
  std::ifstream in(std::string(build_paths::scenarios_dir()) + "/demo/scenario.yaml");
  std::stringstream text;
  text << in.rdbuf();
  auto docs = parse_yaml_documents(text.str());
  ASSERT_TRUE(docs && !docs->empty());
  const json scans = (*docs)[0]["collector"]["scans"];
  ASSERT_TRUE(scans.is_object());
  const ScanObjects objects = [](const std::string& type) -> std::vector<ScanObject> {
    const auto made = kNow - 20s;
    if (type == "pods")
      return {{"shop", "payments-abc-1", made}, {"shop", "legacy-admin-abc-1", made},
              {"shop", "recommender-abc-1", made}, {"batch", "crunch-numbers", kNow - 66h}};
    if (type == "deployments") return {{"shop", "payments", made}, {"shop", "legacy-admin", made}};
    return {};
  };
  for (long long window : {3'600LL, 86'400LL, 604'800LL, 2'592'000LL}) {
    const ScanHistory h = decoded(scans_answer(scans, objects, kNow, window, {}));
    std::size_t current = 0;
    for (const auto& r : h.rules)
      for (const auto& o : r.objects) current += o.current ? 1 : 0;
    EXPECT_EQ(current, 6u) << window;
    EXPECT_EQ(rule_named(h, "nodes-ready") != nullptr, true) << window;
  }
}

}  // namespace
}  // namespace quillfen::fakecluster
