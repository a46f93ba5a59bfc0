// The in-app collector: its settings, interval and gap, the scope it
// samples, the start, and whole passes against the fake cluster written
// into a real store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "core/cluster/client.hpp"
#include "core/cluster/read.hpp"
#include "core/collector/collector.hpp"
#include "core/collector/collector_rules.hpp"
#include "core/collector/workload_reads.hpp"
#include "core/diag/reads.hpp"
#include "core/history_store/access.hpp"
#include "core/history_store/query.hpp"
#include "core/history_store/store.hpp"
#include "core/settings/settings.hpp"
#include "core/usage/live_read.hpp"
#include "tests/catalogue_cluster.hpp"
#include "tests/history_test_support.hpp"
#include "tests/k8s_fixture.hpp"
#include "tests/settings_env.hpp"

using namespace quillfen;
using nlohmann::json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

TEST(HistoryCollectorSettings, IntervalAndGap) {
  struct Case {
    std::uint64_t asked, interval;
    std::int64_t gap;
  };
  for (const auto& c : std::vector<Case>{{0, 5000, 15},
                                         {1000, 5000, 15},
                                         {5000, 5000, 15},
                                         {6000, 6000, 18},
                                         {30000, 30000, 90},
                                         {7'200'000, 3'600'000, 10'800}}) {
    EXPECT_EQ(collector::clamp_interval(c.asked), c.interval) << c.asked;
    EXPECT_EQ(collector::gap_seconds(collector::clamp_interval(c.asked)), c.gap) << c.asked;
  }
}

TEST(HistoryCollectorSettings, FromTheUserSettings) {
  settings::AppSettings s;
  s.default_contexts = {"prod", "stage"};
  s.default_namespaces = {"shop@@prod", "shop@@stage", "batch@@prod", "plain"};
  s.history_sample_interval_ms = 10000;
  s.history_retention_days = 3;
  s.history_collection_enabled = false;
  EXPECT_EQ(collector::settings_from(s),
            (collector::CollectorSettings{{"prod", "stage"}, {"shop", "batch", "plain"}, 10000, 3,
                                          false}));
  collector::testing::reset();
  EXPECT_EQ(collector::current_settings(), collector::CollectorSettings{});
  EXPECT_EQ(collector::CollectorSettings{}.sample_interval_ms, 30000u);
  EXPECT_EQ(collector::CollectorSettings{}.retention_days, 7u);
}

// Whether the pool runs out of work within a minute: a loop still waiting
// on its timer keeps it busy.
bool pool_runs_dry(boost::asio::thread_pool& pool) {
  std::promise<void> joined;
  auto done = joined.get_future();
  std::thread joiner([&] {
    pool.join();
    joined.set_value();
  });
  const bool dry = done.wait_for(60s) == std::future_status::ready;
  if (!dry) pool.stop();
  joiner.join();
  return dry;
}

TEST(HistoryCollectorSettings, OnlyTheFirstStartCounts) {
  collector::testing::reset();
  boost::asio::thread_pool pool(1);
  std::atomic<int> first_calls = 0, second_calls = 0;
  collector::start_collector(pool.get_executor(), [&] {
    ++first_calls;
    // Disabled, with an hour between passes: the loop prunes and sleeps.
    return collector::CollectorSettings{{}, {}, 7'200'000, 1, false};
  });
  collector::start_collector(pool.get_executor(), [&] {
    ++second_calls;
    return collector::CollectorSettings{};
  });
  EXPECT_EQ(second_calls, 0);
  EXPECT_GE(first_calls, 1);
  auto status = collector::collection_status();
  EXPECT_TRUE(status.started);
  EXPECT_FALSE(status.enabled);
  EXPECT_EQ(status.interval_ms, 3'600'000u);
  EXPECT_FALSE(collector::collection_enabled());
  EXPECT_FALSE(status.last_success_at.has_value());
  EXPECT_EQ(collector::current_settings().sample_interval_ms, 7'200'000u);
  // The callbacks hold this body's counters: after the stop the loop, still
  // on the pool, calls neither again. It ends once its prune is back from
  // the store's pool, which hands the answer to this pool: the pool must
  // outlive that.
  collector::stop_collector();
  EXPECT_TRUE(pool_runs_dry(pool));
}

TEST(HistoryCollectorSettings, AStoppedLoopCallsNoMoreAndEnds) {
  // Disabled, with an hour between passes: the loop reads, prunes and sleeps.
  const collector::CollectorSettings idle{{}, {}, 7'200'000, 1, false};
  struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    int now() {
      std::lock_guard lock(mutex);
      return count;
    }
  };
  auto provider = [idle](std::shared_ptr<Calls> calls) {
    return [idle, calls] {
      {
        std::lock_guard lock(calls->mutex);
        ++calls->count;
      }
      calls->changed.notify_all();
      return idle;
    };
  };
  {
    // Stopped before its first step: the loop never reads its settings.
    collector::testing::reset();
    boost::asio::thread_pool pool(1);
    std::promise<void> release;
    boost::asio::post(pool, [held = release.get_future()] { held.wait(); });
    auto calls = std::make_shared<Calls>();
    collector::start_collector(pool.get_executor(), provider(calls));
    collector::stop_collector();
    release.set_value();
    EXPECT_TRUE(pool_runs_dry(pool));
    EXPECT_EQ(calls->now(), 1) << "only the start's own read";
  }
  {
    // Stopped once it has read, pruned or slept: it wakes and ends.
    collector::testing::reset();
    boost::asio::thread_pool pool(1);
    auto calls = std::make_shared<Calls>();
    collector::start_collector(pool.get_executor(), provider(calls));
    {
      std::unique_lock lock(calls->mutex);
      ASSERT_TRUE(calls->changed.wait_for(lock, 60s, [&] { return calls->count >= 2; }));
    }
    collector::stop_collector();
    const int at_stop = calls->now();
    EXPECT_TRUE(pool_runs_dry(pool)) << "the stopped loop still sleeps on the pool";
    EXPECT_EQ(calls->now(), at_stop);
  }
}

kube::Task<int> pruned(std::uint32_t retention_days) {
  co_await collector::run_prune(retention_days);
  co_return 0;
}

class CollectorPassTest : public catalogue_test::ClusterTest {
 protected:
  fakecluster::Options options() override {
    fakecluster::Options o;
    o.controller = false;
    const fakecluster::Rule all{{"*"}, {"*"}, {"*"}, {}};
    // tester may read everything but Events; viewer everything but Pods.
    o.users = {
        fakecluster::User{"admin", {"system:masters"}, "", true, {all}},
        fakecluster::User{"tester", {}, "tester-token", false,
                          {fakecluster::Rule{{"get", "list"}, {"*"},
                                             {"pods", "deployments", "statefulsets", "daemonsets",
                                              "nodes", "nodes/proxy"},
                                             {}}}},
        fakecluster::User{"viewer", {}, "viewer-token", false,
                          {fakecluster::Rule{{"get", "list"}, {"*"},
                                             {"events", "deployments", "nodes"}, {}}}},
    };
    return o;
  }
  void SetUp() override {
    ClusterTest::SetUp();
    static history_test::TempDir dir;
    store::set_history_db_path(dir.file("history.sqlite"));
    collector::testing::reset();
    json pod = k8s_fixture("po.json");
    pod["metadata"] = {{"name", "web-0"},
                       {"namespace", "shop"},
                       {"creationTimestamp", "2025-01-01T00:00:00Z"}};
    ASSERT_TRUE(cluster_->put_object(
        {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "shop"}}}}));
    ASSERT_TRUE(cluster_->put_object(pod));
    ASSERT_TRUE(cluster_->put_object(warning_event()));
  }
  // web-0's BackOff event, seen `count` times when given.
  static json warning_event(std::optional<int> count = std::nullopt) {
    json event = {{"apiVersion", "v1"},
                  {"kind", "Event"},
                  {"metadata", {{"name", "web-0.1"}, {"namespace", "shop"}, {"uid", "ev-1"}}},
                  {"type", "Warning"},
                  {"reason", "BackOff"},
                  {"message", "Back-off restarting failed container"},
                  {"involvedObject", {{"kind", "Pod"}, {"name", "web-0"}, {"namespace", "shop"}}},
                  {"lastTimestamp", "2025-01-01T00:05:00Z"}};
    if (count) event["count"] = *count;
    return event;
  }
  std::int64_t rows(store::Table t) {
    auto n = store::with_history_db(
        [&](store::Connection& c) { return store::count_rows(c, t); });
    return n.value_or(-1);
  }
  std::int64_t event_rows(const std::string& context) {
    auto n = store::with_history_db([&](store::Connection& c) -> std::expected<std::int64_t, std::string> {
      auto all = store::query_observations(c, std::vector<std::string>{context}, {}, 0, 1000);
      if (!all) return std::unexpected(all.error());
      return std::count_if(all->begin(), all->end(), [](auto& o) { return o.lane == "event"; });
    });
    return n.value_or(-1);
  }
};

TEST_F(CollectorPassTest, AFailedContextCostsOnlyItsOwnRows) {
  auto report = run(collector::run_pass({"no-such-context", "fake"}, {}, 1'000'000, 30000));
  EXPECT_TRUE(report.wrote) << report.write_error.value_or("");
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_TRUE(report.errors[0].starts_with("no-such-context: ")) << report.errors[0];
  EXPECT_GT(rows(store::Table::PodStateSpans), 0);
  EXPECT_GT(rows(store::Table::MetricSamples), 0);
  EXPECT_EQ(event_rows("fake"), 1);
  auto status = collector::collection_status();
  EXPECT_EQ(status.last_success_at, 1'000'000);
  EXPECT_EQ(status.last_error, report.errors[0]);

  // The same facts again: no new observation, the samples of the same time replaced.
  const auto samples = rows(store::Table::MetricSamples);
  auto again = run(collector::run_pass({"fake"}, {}, 1'000'000, 30000));
  EXPECT_TRUE(again.wrote);
  EXPECT_EQ(again.new_observations, 0u);
  EXPECT_EQ(rows(store::Table::MetricSamples), samples);
  EXPECT_FALSE(collector::collection_status().last_error.has_value());

  // A context refused its pods fails each pass it is sampled in, and the
  // others are written; given the right, the next pass writes it too.
  const auto viewer_rows = [&] {
    return store::with_history_db([](store::Connection& c) {
             return c.query_int64("SELECT count(*) FROM series WHERE context = 'fake-viewer'");
           })
        .value_or(-1);
  };
  for (std::int64_t at : {1'000'030, 1'000'060}) {
    auto refused = run(collector::run_pass({"fake-viewer", "fake"}, {}, at, 30000));
    EXPECT_TRUE(refused.wrote);
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_TRUE(refused.errors[0].starts_with("fake-viewer: ")) << refused.errors[0];
    EXPECT_EQ(collector::collection_status().last_success_at, at);
    EXPECT_EQ(viewer_rows(), 0);
  }
  ASSERT_TRUE(cluster_->put_object(
      {{"apiVersion", "rbac.authorization.k8s.io/v1"},
       {"kind", "ClusterRole"},
       {"metadata", {{"name", "pod-reader"}}},
       {"rules", {{{"apiGroups", {""}}, {"resources", {"pods"}}, {"verbs", {"get", "list"}}}}}}));
  ASSERT_TRUE(cluster_->put_object({{"apiVersion", "rbac.authorization.k8s.io/v1"},
                                    {"kind", "ClusterRoleBinding"},
                                    {"metadata", {{"name", "viewer-reads-pods"}}},
                                    {"roleRef",
                                     {{"apiGroup", "rbac.authorization.k8s.io"},
                                      {"kind", "ClusterRole"},
                                      {"name", "pod-reader"}}},
                                    {"subjects", {{{"kind", "User"}, {"name", "viewer"}}}}}));
  auto given = run(collector::run_pass({"fake-viewer", "fake"}, {}, 1'000'090, 30000));
  EXPECT_TRUE(given.wrote);
  EXPECT_TRUE(given.errors.empty()) << given.errors.front();
  EXPECT_GT(viewer_rows(), 0);
}

TEST_F(CollectorPassTest, WhatTheStoreHoldsFollowsTheFactsPassByPass) {
  auto event_count = [&]() -> std::int64_t {
    auto all = store::with_history_db([&](store::Connection& c) {
      return store::query_observations(c, std::vector<std::string>{"fake"}, {}, 0, 1000);
    });
    if (!all) return -1;
    for (const auto& o : *all)
      if (o.lane == "event") return o.count;
    return 0;  // no event row
  };
  const std::int64_t event_at = 1'735'689'900;  // the event's last time
  ASSERT_TRUE(run(collector::run_pass({"fake"}, {}, event_at + 100, 30000)).wrote);
  ASSERT_EQ(event_count(), 1);
  // The same event seen again, more often: the row takes the new count.
  ASSERT_TRUE(cluster_->put_object(warning_event(7)));
  ASSERT_TRUE(run(collector::run_pass({"fake"}, {}, event_at + 130, 30000)).wrote);
  EXPECT_EQ(event_count(), 7);
  // The prune takes the event (its time is long past). Still listed, it is
  // left out by a pass to which it is older than the retention window,
  // instead of coming back until the next prune; a pass within the window
  // writes it.
  run(pruned(1));
  ASSERT_EQ(event_count(), 0);
  ASSERT_TRUE(run(collector::run_pass({"fake"}, {}, event_at + 2 * 86'400, 30000, 1)).wrote);
  EXPECT_EQ(event_count(), 0);
  ASSERT_TRUE(run(collector::run_pass({"fake"}, {}, event_at + 2 * 86'400, 30000, 3)).wrote);
  EXPECT_EQ(event_count(), 7);
}

TEST_F(CollectorPassTest, OnlyRowsTheUpsertWouldChangeAreWrittenAgain) {
  const auto changes = [] {
    return *store::with_history_db([](store::Connection& c) -> std::expected<std::int64_t, std::string> {
      return c.total_changes();
    });
  };
  const auto stored = [](const std::string& key) {
    auto all = store::with_history_db([](store::Connection& c) {
      return store::query_observations(c, std::vector<std::string>{"k"}, {}, 0, 1000);
    });
    for (const auto& o : *all)
      if (o.dedup_key == key) return o;
    return Observation{};
  };
  Observation rollout{"rollout|k|shop|Deployment/web|3", "k", "shop", 100, "rollout", "info",
                      "Deployment/web", "Rolled out revision 3", "Images: web:1", 1};
  Observation event{"event|k|ev-1", "k", "shop", 100, "event", "warning", "Pod/web-0",
                    "BackOff", "Back-off restarting", 2};
  ASSERT_TRUE(collector::write_pass({}, {rollout, event}, {}, 90));
  const auto first = changes();
  // The next pass: the rollout's time is that pass's own, nothing else moved.
  rollout.at = event.at = 130;
  ASSERT_TRUE(collector::write_pass({}, {rollout, event}, {}, 90));
  EXPECT_EQ(changes(), first) << "an unchanged pass writes nothing";
  struct Change {
    const char* what;
    std::function<void(Observation&)> edit;
  } edits[] = {{"a higher count", [](Observation& o) { o.count = 5; }},
               {"another detail", [](Observation& o) { o.detail = "Back-off pulling image"; }},
               {"another severity", [](Observation& o) { o.severity = "critical"; }}};
  for (const auto& c : edits) {
    SCOPED_TRACE(c.what);
    c.edit(event);
    const auto before = changes();
    ASSERT_TRUE(collector::write_pass({}, {rollout, event}, {}, 90));
    EXPECT_EQ(changes(), before + 1);
    const Observation got = stored(event.dedup_key);
    EXPECT_EQ(std::tie(got.count, got.detail, got.severity),
              std::tie(event.count, event.detail, event.severity));
    EXPECT_EQ(got.at, 100) << "the first time seen stays";
  }
}

TEST_F(CollectorPassTest, AKeyTwiceInAPassIsWrittenAgainNextTime) {
  const auto detail = [] {
    auto all = store::with_history_db([](store::Connection& c) {
      return store::query_observations(c, std::vector<std::string>{"twice"}, {}, 0, 1000);
    });
    return all && all->size() == 1 ? (*all)[0].detail : std::string("?");
  };
  const auto seen = [](const char* text) {
    return Observation{"event|twice|ev-9", "twice", "shop", 100, "event", "warning", "Pod/web-0",
                       "BackOff", text, 1};
  };
  ASSERT_TRUE(collector::write_pass({}, {seen("first")}, {}, 90));
  ASSERT_TRUE(collector::write_pass({}, {seen("first"), seen("second")}, {}, 90));
  EXPECT_EQ(detail(), "second") << "the last of a key wins";
  ASSERT_TRUE(collector::write_pass({}, {seen("first")}, {}, 90));
  EXPECT_EQ(detail(), "first");
}

TEST_F(CollectorPassTest, OfManyRowsOnlyTheChangedAndTheRepeatedAreWrittenAgain) {
  const auto changes = [] {
    return *store::with_history_db([](store::Connection& c) -> std::expected<std::int64_t, std::string> {
      return c.total_changes();
    });
  };
  std::vector<Observation> rows;
  for (int i = 0; i < 3000; ++i)
    rows.push_back(Observation{fmt::format("pod|many|shop|web-{}|Ready||{}", i, i), "many", "shop",
                               i, "pod", "info", fmt::format("Pod/web-{}", i), "Ready", "{}", 1});
  ASSERT_TRUE(collector::write_pass({}, rows, {}, 90));
  const auto before = changes();
  rows[1234].detail = R"({"reason":"changed"})";
  rows.push_back(rows[10]);  // one key twice, far apart: its second row is sent
  ASSERT_TRUE(collector::write_pass({}, rows, {}, 90));
  EXPECT_EQ(changes(), before + 2);
  // A key met twice is not remembered: it is sent the next time too.
  rows.pop_back();
  ASSERT_TRUE(collector::write_pass({}, rows, {}, 90));
  EXPECT_EQ(changes(), before + 3);
}

TEST_F(CollectorPassTest, APassOverUnchangedObjectsTouchesNoObservation) {
  const auto sql = [](const char* text) {
    return store::with_history_db([&](store::Connection& c) { return c.execute_batch(text); });
  };
  const auto touched = [] {
    return store::with_history_db([](store::Connection& c) {
      return c.query_int64("SELECT count(*) FROM touched");
    });
  };
  ASSERT_TRUE(run(collector::run_pass({"fake"}, {}, 7'000'000, 30000)).wrote);
  ASSERT_TRUE(sql("CREATE TEMP TABLE touched(key TEXT);"
                  "CREATE TEMP TRIGGER added AFTER INSERT ON observations "
                  "BEGIN INSERT INTO touched VALUES (NEW.dedup_key); END;"
                  "CREATE TEMP TRIGGER changed AFTER UPDATE ON observations "
                  "BEGIN INSERT INTO touched VALUES (NEW.dedup_key); END;"));
  const auto unchanged = run(collector::run_pass({"fake"}, {}, 7'000'030, 30000));
  ASSERT_TRUE(unchanged.wrote);
  EXPECT_EQ(unchanged.event_pages_skipped, 1u);
  EXPECT_EQ(touched(), 0);
  // The event seen more often: its page is read again, and only its row is
  // written.
  ASSERT_TRUE(cluster_->put_object(warning_event(3)));
  const auto changed = run(collector::run_pass({"fake"}, {}, 7'000'060, 30000));
  ASSERT_TRUE(changed.wrote);
  EXPECT_EQ(changed.event_pages_skipped, 0u);
  EXPECT_EQ(touched(), 1);
  EXPECT_EQ(store::with_history_db([](store::Connection& c) {
              return c.query_int64("SELECT count(*) FROM touched WHERE key = 'event|fake|ev-1'");
            }),
            1);
  ASSERT_TRUE(sql("DROP TRIGGER temp.added; DROP TRIGGER temp.changed; DROP TABLE temp.touched;"));
}

TEST_F(CollectorPassTest, EveryContextFailingWritesNothing) {
  ASSERT_TRUE(run(collector::run_pass({"fake"}, {}, 2'000'000, 30000)).wrote);
  const auto spans = rows(store::Table::PodStateSpans);
  auto report = run(collector::run_pass({"missing-a", "missing-b"}, {}, 3'000'000, 30000));
  EXPECT_FALSE(report.wrote);
  EXPECT_EQ(report.errors.size(), 2u);
  EXPECT_EQ(rows(store::Table::PodStateSpans), spans);
  auto status = collector::collection_status();
  EXPECT_EQ(status.last_success_at, 2'000'000);
  EXPECT_TRUE(status.last_error->starts_with("missing-a: ")) << *status.last_error;

  // Nothing to sample and nothing failed: the last error goes.
  auto empty = run(collector::run_pass({}, {}, 4'000'000, 30000));
  EXPECT_FALSE(empty.wrote);
  EXPECT_FALSE(collector::collection_status().last_error.has_value());
}

namespace {

// The bytes of a store this program made, closed: a few thousand series
// (several pages), at schema `version`, the page of its series table
// overwritten with 0xff when `damage_series`.
std::string made_store(const std::filesystem::path& folder, std::int64_t version,
                       bool damage_series = false) {
  const auto made = folder / "made.sqlite";
  std::int64_t page_size = 0, root = 0;
  {
    auto c = store::history_db_open(made.string());
    if (!c) throw std::runtime_error(c.error());
    auto filled = c->execute_batch(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO series(context, namespace, kind, name) "
        "SELECT 'old', 'ns', 'Pod', printf('pod-%06d-%s', i, hex(randomblob(32))) FROM n;");
    if (!filled) throw std::runtime_error(filled.error());
    page_size = *c->query_int64("PRAGMA page_size");
    root = *c->query_int64("SELECT rootpage FROM sqlite_schema WHERE name = 'series'");
    if (version != store::kSchemaVersion)
      (void)c->execute_batch(fmt::format("PRAGMA user_version = {}", version).c_str());
  }
  std::string bytes = quillfen::testing::read_file(made);
  std::filesystem::remove(made);
  if (damage_series)
    bytes.replace(static_cast<std::size_t>((root - 1) * page_size),
                  static_cast<std::size_t>(page_size), static_cast<std::size_t>(page_size), '\xff');
  return bytes;
}

}  // namespace

// What lies at the store's path decides what two passes do with it: a file
// the library finds not a database or malformed (at the open or at the
// write) is kept aside under a dated name, said once, and a new store
// records; one it cannot open or that a newer build wrote stays as it is,
// and the status says why nothing is recorded.
TEST_F(CollectorPassTest, AStoreTheLibraryCannotUseIsKeptAsideOrLeftAsItIs) {
  const std::filesystem::path path = *store::history_path_missing();
  const std::filesystem::path folder = path.parent_path();
  const std::string quoted = store::quoted_path(path.string());
  std::string random_bytes(64 * 1024, '\0');
  std::mt19937 random(66);
  for (char& c : random_bytes) c = static_cast<char>(random());
  const std::string healthy = made_store(folder, store::kSchemaVersion);
  enum class Then { KeptAside, Left, Recorded };
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: a directory
    Then then;
    std::string said;             // why the file was kept aside, or why nothing is recorded
    bool found_by_write = false;  // the first pass's write finds it, not the open
  };
  const Case cases[] = {
      {"random bytes", random_bytes, Then::KeptAside, "file is not a database"},
      {"a file cut in half", healthy.substr(0, healthy.size() / 2), Then::KeptAside,
       "database disk image is malformed"},
      {"a damaged page", made_store(folder, store::kSchemaVersion, true), Then::KeptAside,
       "database disk image is malformed", true},
      {"a directory", std::nullopt, Then::Left,
       "Failed to open history database at " + quoted + ": a folder is in the way at that path"},
      {"a newer schema", made_store(folder, 4), Then::Left,
       "History database schema_version 4 is newer than this build understands (3)"},
      {"a healthy store", healthy, Then::Recorded, ""},
  };
  const std::regex kept_name(R"(history\.refused-\d{8}_\d{6}\.sqlite)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store::testing::close_history_db();
    collector::testing::reset();
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      std::filesystem::remove_all(entry.path());
    if (c.bytes)
      quillfen::testing::write_file(path, *c.bytes);
    else
      std::filesystem::create_directory(path);
    history_test::CaptureSink sink;
    log::testing::ScopedSink scoped(&sink);

    auto first = run(collector::run_pass({"fake"}, {}, 1'000'000, 30000));
    auto second = run(collector::run_pass({"fake"}, {}, 1'000'030, 30000));
    const auto status = collector::collection_status();
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      entries.push_back(entry.path().filename().string());
    std::vector<std::string> kept;
    for (const auto& e : entries)
      if (std::regex_match(e, kept_name)) kept.push_back(e);
    const auto messages = sink.messages();
    const auto kept_lines = std::count_if(messages.begin(), messages.end(), [](const auto& m) {
      return m.starts_with("Kept the unreadable history database as ");
    });

    switch (c.then) {
      case Then::KeptAside: {
        if (kept.size() != 1) {
          ADD_FAILURE() << "no one file kept aside: "
                        << fmt::format("{}", fmt::join(entries, ", "));
          continue;
        }
        // The file as it was laid; one the library could open may carry its
        // change counters in the 100-byte header moved on.
        const std::string kept_bytes = quillfen::testing::read_file(folder / kept[0]);
        const std::size_t from = c.found_by_write ? 100 : 0;
        EXPECT_TRUE(kept_bytes.size() == c.bytes->size() &&
                    kept_bytes.compare(from, std::string::npos, *c.bytes, from) == 0)
            << "the kept file is not the one laid";
        EXPECT_EQ(store::last_kept_aside(),
                  (store::KeptAside{1, (folder / kept[0]).string(), c.said}));
        EXPECT_EQ(kept_lines, 1);
        // The first pass records into the new store, unless its own write
        // found the damage: then the second does.
        EXPECT_EQ(first.wrote, !c.found_by_write) << first.write_error.value_or("");
        if (c.found_by_write) {
          EXPECT_THAT(first.write_error.value_or(""), HasSubstr(c.said));
        }
        EXPECT_TRUE(second.wrote) << second.write_error.value_or("");
        EXPECT_GT(rows(store::Table::MetricSamples), 0);
        EXPECT_EQ(status.write_error, std::nullopt);
        EXPECT_EQ(status.last_success_at, 1'000'030);
        break;
      }
      case Then::Left:
        EXPECT_EQ(entries, std::vector<std::string>{"history.sqlite"});
        if (c.bytes) {
          EXPECT_TRUE(quillfen::testing::read_file(path) == *c.bytes)
              << "the newer build's file was changed";
        } else {
          EXPECT_TRUE(std::filesystem::is_directory(path) && std::filesystem::is_empty(path));
        }
        EXPECT_FALSE(first.wrote);
        EXPECT_FALSE(second.wrote);
        EXPECT_EQ(status.write_error, c.said);
        EXPECT_EQ(status.last_error, c.said);
        EXPECT_EQ(status.last_success_at, std::nullopt);
        EXPECT_EQ(store::last_kept_aside(), std::nullopt);
        EXPECT_EQ(kept_lines, 0);
        break;
      case Then::Recorded:
        EXPECT_TRUE(kept.empty());
        EXPECT_TRUE(first.wrote && second.wrote) << first.write_error.value_or("");
        EXPECT_GT(rows(store::Table::Series), 3000) << "the earlier rows are gone";
        EXPECT_EQ(status.write_error, std::nullopt);
        EXPECT_EQ(store::last_kept_aside(), std::nullopt);
        break;
    }
  }
}

TEST_F(CollectorPassTest, RefusedListsDecideWhatAContextYields) {
  // Events refused: everything else is still made, silently.
  auto tester = run(collector::sample_context("fake-token", {}, 5'000'000));
  ASSERT_TRUE(tester.second.has_value()) << tester.second.error();
  EXPECT_FALSE(tester.second->pod_states.empty());
  for (const auto& o : tester.second->observations) EXPECT_NE(o.lane, "event");
  // Pods refused: an error and no rows at all, not even the nodes' samples.
  auto viewer = run(collector::sample_context("fake-viewer", {}, 5'000'000));
  EXPECT_EQ(viewer.first, "fake-viewer");
  EXPECT_FALSE(viewer.second.has_value());
  // A namespace list keeps pods of other namespaces out of the samples.
  auto scoped = run(collector::sample_context("fake", {"kube-system"}, 5'000'000));
  ASSERT_TRUE(scoped.second.has_value());
  for (const auto& s : scoped.second->samples)
    EXPECT_TRUE(s.kind == "Node" || s.namespace_ == "kube-system") << s.namespace_;
  EXPECT_TRUE(scoped.second->pod_states.empty() ||
              scoped.second->pod_states.front().namespace_ == "kube-system");
}

TEST_F(CollectorPassTest, ALocalReadDecidesTheScope) {
  const collector::CollectorSettings defaults{{"a", "b"}, {"n"}, 30000, 7, true};
  collector::show_scope({"shown"}, {"web"});
  auto [contexts, namespaces] = collector::sampling_scope(defaults);
  // Until a local read remembers a scope (none has in a process of its own),
  // the settings' contexts are sampled, and without those (a fresh profile)
  // what the window shows.
  if (history_query::collection_scope().contexts.empty()) {
    EXPECT_THAT(contexts, ::testing::ElementsAre("a", "b"));
    std::tie(contexts, namespaces) = collector::sampling_scope({});
    EXPECT_THAT(contexts, ::testing::ElementsAre("shown"));
    EXPECT_THAT(namespaces, ::testing::ElementsAre("web"));
  }
  std::vector<std::string> x{"x"}, ns{"shop"}, none;
  history_query::owned_scope(x, ns);
  std::tie(contexts, namespaces) = collector::sampling_scope(defaults);
  EXPECT_THAT(contexts, ::testing::ElementsAre("x"));
  EXPECT_THAT(namespaces, ::testing::ElementsAre("shop"));
  history_query::owned_scope(none, none);  // an empty read leaves x in place
  EXPECT_THAT(collector::sampling_scope(defaults).first, ::testing::ElementsAre("x"));
  EXPECT_THAT(collector::collection_status().contexts, ::testing::ElementsAre("x"));

  // The window's scope changing records it, as a read does; the last of the
  // two wins. A read for another context, then the scope bar back on the
  // first: that one is sampled again.
  const auto sampled = [&] { return collector::sampling_scope(defaults); };
  std::vector<std::string> demo{"demo"}, viewer{"demo-viewer"}, all;
  collector::show_scope(demo, all);
  EXPECT_THAT(sampled().first, ::testing::ElementsAre("demo"));
  history_query::owned_scope(viewer, all);
  collector::show_scope(demo, all);  // unchanged: the read's scope stays
  EXPECT_THAT(sampled().first, ::testing::ElementsAre("demo-viewer"));
  collector::show_scope(viewer, all);
  collector::show_scope(demo, {"shop"});
  EXPECT_EQ(sampled(), std::pair(demo, std::vector<std::string>{"shop"}));
  collector::show_scope({}, {});  // nothing shown: what was recorded stays
  EXPECT_THAT(sampled().first, ::testing::ElementsAre("demo"));
}

// Passes over a cluster of three pages of pods (pages of 1,000): what a
// page read as the last pass read it made is not made again.
class CollectorPagesTest : public CollectorPassTest {
 protected:
  fakecluster::Options options() override {
    auto o = CollectorPassTest::options();
    o.generate = fakecluster::GenerateOptions{3, 2500, 4, 2, 40};
    return o;
  }
  void SetUp() override {
    CollectorPassTest::SetUp();
    ASSERT_TRUE(sql("DELETE FROM pod_state_spans; DELETE FROM observations;"
                    "DELETE FROM metric_samples; DELETE FROM series;"));
  }
  static std::expected<void, std::string> sql(const char* text) {
    return store::with_history_db([&](store::Connection& c) { return c.execute_batch(text); });
  }
  static std::int64_t count(const char* query) {
    return store::with_history_db([&](store::Connection& c) { return c.query_int64(query); })
        .value_or(-1);
  }
  collector::PassReport pass(std::int64_t at) {
    return run(collector::run_pass({"fake"}, {}, at, 30000));
  }
};

TEST_F(CollectorPagesTest, AnUnchangedPassStoresWhatAPassReadingEveryPageStores) {
  ASSERT_TRUE(pass(8'000'000).wrote);
  const auto skipping = pass(8'000'030);
  ASSERT_TRUE(skipping.wrote) << skipping.write_error.value_or("");
  EXPECT_EQ(skipping.pod_pages_skipped, 3u);
  EXPECT_EQ(skipping.event_pages_skipped, 1u);
  EXPECT_GE(count("SELECT count(*) FROM pod_state_spans WHERE ended_at = 8000030"), 2500)
      << "every pod's span is extended";
  ASSERT_TRUE(sql("CREATE TEMP TABLE skipped_spans AS SELECT context, namespace, pod, state, "
                  "reason, started_at, ended_at FROM pod_state_spans;"
                  "CREATE TEMP TABLE skipped_observations AS SELECT dedup_key, context, "
                  "namespace, at, lane, severity, object, title, detail, count FROM observations;"
                  "DELETE FROM pod_state_spans; DELETE FROM observations;"));
  // The same two passes, the second one reading every page.
  collector::testing::reset();
  ASSERT_TRUE(pass(8'000'000).wrote);
  collector::testing::reset();
  const auto reading = pass(8'000'030);
  ASSERT_TRUE(reading.wrote);
  EXPECT_EQ(reading.pod_pages_skipped, 0u);
  EXPECT_EQ(reading.event_pages_skipped, 0u);
  const auto differing = [](const char* a, const char* b) {
    return count(fmt::format("SELECT count(*) FROM (SELECT * FROM {} EXCEPT SELECT * FROM {})", a, b)
                     .c_str());
  };
  const char* spans = "(SELECT context, namespace, pod, state, reason, started_at, ended_at "
                      "FROM pod_state_spans)";
  const char* observations = "(SELECT dedup_key, context, namespace, at, lane, severity, object, "
                             "title, detail, count FROM observations)";
  EXPECT_GT(count("SELECT count(*) FROM observations"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM pod_state_spans"),
            count("SELECT count(*) FROM temp.skipped_spans"));
  EXPECT_EQ(count("SELECT count(*) FROM observations"),
            count("SELECT count(*) FROM temp.skipped_observations"));
  EXPECT_EQ(differing(spans, "temp.skipped_spans"), 0);
  EXPECT_EQ(differing("temp.skipped_spans", spans), 0);
  EXPECT_EQ(differing(observations, "temp.skipped_observations"), 0);
  EXPECT_EQ(differing("temp.skipped_observations", observations), 0);
  ASSERT_TRUE(sql("DROP TABLE temp.skipped_spans; DROP TABLE temp.skipped_observations;"));
}

// One pass's rows made the plain way: every list read whole, the rules run
// over it, the rows in the order a pass hands them over (samples; restarts,
// Warning events, pod moments, rollouts; pod states).
kube::Task<collector::ContextRows> whole_lists(std::string context, std::int64_t at) {
  namespace kinds = k8s_read::kinds;
  auto client = *co_await k8s_client::client_for_context(context);
  auto pods = *co_await diag_records::list_pods(client, {});
  auto events = *co_await diag_records::list_events(client, {}, "type=Warning");
  auto deployments =
      *co_await collector::read_workloads(client, k8s_read::resource_of<kinds::Deployment>(), {});
  auto statefulsets =
      *co_await collector::read_workloads(client, k8s_read::resource_of<kinds::StatefulSet>(), {});
  auto daemonsets =
      *co_await collector::read_workloads(client, k8s_read::resource_of<kinds::DaemonSet>(), {});
  usage::UsageOptions options;
  options.nodes = options.pods = options.pod_kubelet = true;
  auto usage = co_await usage::fetch_usage(client, options);
  collector::ContextRows rows;
  rows.samples = collector::metric_samples(context, {}, usage, at);
  for (auto&& part :
       {collector::restart_observations(context, pods),
        collector::event_observations(context, std::move(events)),
        collector::pod_moment_observations(context, pods),
        collector::workload_revisions(context, deployments, statefulsets, daemonsets, at)})
    rows.observations.insert(rows.observations.end(), part.begin(), part.end());
  rows.pod_states = collector::pod_state_samples(context, pods, at);
  co_return rows;
}

// A pass leaves the file as one write of its rows made the plain way does,
// row ids included, pass after pass (a context refused its pods after its
// events were read, pages known, a pod changed on one of them), whether it
// holds its rows until its write or stages them in the store as they come
// (here from the first piece on).
TEST_F(CollectorPagesTest, APassStoresWhatOneWriteOfItsWholeListsStores) {
  auto pods = cluster_->list_objects("v1", "Pod");
  ASSERT_GT(pods.size(), 2000u);
  const json before = pods[2000];
  json changed = before;
  changed["status"]["phase"] = "Failed";
  changed["status"]["reason"] = "Evicted";
  struct Way {
    const char* what;
    std::optional<std::size_t> hold;  // none: the whole lists, written as they are
  } ways[] = {{"one write of whole lists", std::nullopt},
              {"a pass holding its rows", std::numeric_limits<std::size_t>::max()},
              {"a pass staging its rows", 0}};
  std::vector<std::vector<std::string>> files;
  // The ways are read some seconds apart: the same usage figures for each.
  cluster_->hold_usage_figures(true);
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    collector::testing::reset();
    if (way.hold) collector::testing::hold_rows_up_to(*way.hold);
    ASSERT_TRUE(
        sql("DELETE FROM pod_state_spans; DELETE FROM observations;"
            "DELETE FROM metric_samples; DELETE FROM series;"));
    ASSERT_TRUE(cluster_->put_object(before));
    for (std::int64_t at : {11'000'000, 11'000'030, 11'000'060}) {
      if (at == 11'000'060) ASSERT_TRUE(cluster_->put_object(changed));
      if (!way.hold) {
        auto rows = run(whole_lists("fake", at));
        ASSERT_TRUE(store::task_record_pass(std::move(rows.samples), std::move(rows.observations),
                                            std::move(rows.pod_states), 90));
        continue;
      }
      const auto report = run(collector::run_pass({"fake-viewer", "fake"}, {}, at, 30000));
      ASSERT_TRUE(report.wrote) << report.write_error.value_or("");
      EXPECT_EQ(report.errors.size(), 1u);
      EXPECT_EQ(report.staged, way.hold == 0u);
      EXPECT_EQ(report.pod_pages_skipped, at == 11'000'000 ? 0u : at == 11'000'030 ? 3u : 2u);
    }
    // Traffic rates come from two kubelet readings a second apart or more,
    // which the process may not have made yet: not the pass's doing.
    ASSERT_TRUE(sql("UPDATE metric_samples SET net_rx_bps = NULL, net_tx_bps = NULL;"));
    files.push_back(*store::with_history_db(
        [](store::Connection& c) -> std::expected<std::vector<std::string>, std::string> {
          return history_test::file_rows(c);
        }));
    EXPECT_EQ(store::with_history_db([](store::Connection& c) { return store::staged_counts(c); }),
              (std::array<std::int64_t, 3>{0, 0, 0}));
  }
  cluster_->hold_usage_figures(false);
  EXPECT_GT(files[0].size(), 5000u);
  EXPECT_EQ(files[1], files[0]);
  EXPECT_EQ(files[2], files[0]);
}

TEST_F(CollectorPagesTest, AChangedPodOnAPageSkippedBeforeIsWritten) {
  ASSERT_TRUE(pass(9'000'000).wrote);
  ASSERT_EQ(pass(9'000'030).pod_pages_skipped, 3u);
  auto pods = cluster_->list_objects("v1", "Pod");
  std::sort(pods.begin(), pods.end(), [](const json& a, const json& b) {
    return std::pair(a["metadata"]["namespace"].get<std::string>(),
                     a["metadata"]["name"].get<std::string>()) <
           std::pair(b["metadata"]["namespace"].get<std::string>(),
                     b["metadata"]["name"].get<std::string>());
  });
  ASSERT_GT(pods.size(), 1500u);
  json pod = pods[1500];  // on the second page
  pod["status"]["phase"] = "Failed";
  pod["status"]["reason"] = "Evicted";
  ASSERT_TRUE(cluster_->put_object(pod));
  const auto changed = pass(9'000'060);
  ASSERT_TRUE(changed.wrote);
  EXPECT_EQ(changed.pod_pages_skipped, 2u);
  const std::string name = pod["metadata"]["name"];
  auto spans = *store::with_history_db([&](store::Connection& c) {
    const std::string ns = pod["metadata"]["namespace"];
    return store::query_pod_state_spans(c, std::vector<std::string>{"fake"},
                                        std::vector<std::string>{ns}, 0, 100000);
  });
  std::erase_if(spans, [&](const PodStateSpan& s) { return s.pod != name; });
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].ended_at, 9'000'030);
  EXPECT_EQ(std::tie(spans[1].state, spans[1].reason, spans[1].started_at, spans[1].ended_at),
            std::tuple("Failed", "Evicted", 9'000'031, 9'000'060));
  // Every other pod's span is extended.
  EXPECT_EQ(count("SELECT count(*) FROM pod_state_spans WHERE ended_at = 9000060"),
            count("SELECT count(DISTINCT namespace || '/' || pod) FROM pod_state_spans"));
  // The page read again is known again.
  EXPECT_EQ(pass(9'000'090).pod_pages_skipped, 3u);
}

TEST_F(CollectorPagesTest, KnownPagesAreForgottenWithWhatWasWritten) {
  std::int64_t at = 10'000'000;
  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"a prune", [&] { run(pruned(7)); }},
      {"rows written apart from a pass",
       [] {
         ASSERT_TRUE(collector::write_pass(
             {}, {Observation{"event|apart|ev-1", "apart", "shop", 1, "event", "warning",
                              "Pod/web-0", "BackOff", "x", 1}},
             {}, 90));
       }},
      {"a failed write",
       [&] {
         ASSERT_TRUE(sql("CREATE TEMP TRIGGER refused BEFORE UPDATE ON pod_state_spans "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
         EXPECT_TRUE(pass(at += 30).write_error.has_value());
         ASSERT_TRUE(sql("DROP TRIGGER temp.refused;"));
       }},
  };
  ASSERT_TRUE(pass(at).wrote);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(pass(at += 30).pod_pages_skipped, 3u);
    c.act();
    const auto after = pass(at += 30);
    ASSERT_TRUE(after.wrote);
    EXPECT_EQ(after.pod_pages_skipped, 0u);
    EXPECT_GE(count(fmt::format("SELECT count(*) FROM pod_state_spans WHERE ended_at = {}", at)
                        .c_str()),
              2500);
  }
  // Another scope: the pages of the parts of the last one stand for nothing.
  const auto ns = cluster_->list_objects("v1", "Pod").front()["metadata"]["namespace"];
  ASSERT_EQ(pass(at += 30).pod_pages_skipped, 3u);
  const auto scoped = run(collector::run_pass({"fake"}, {ns.get<std::string>()}, at += 30, 30000));
  ASSERT_TRUE(scoped.wrote);
  EXPECT_EQ(scoped.pod_pages_skipped, 0u);
}

}  // namespace
