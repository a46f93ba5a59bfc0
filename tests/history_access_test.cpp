// The process-wide access to the history store: the set-once path, the one
// lazily opened connection, the store tasks and their awaitable fronts.
//
// The path can be set only once per process, so the first test walks the
// whole life of the access layer in order; later tests reuse its database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/history_store/access.hpp"
#include "core/history_store/async.hpp"
#include "core/history_store/store.hpp"
#include "core/settings/settings.hpp"
#include "tests/history_test_support.hpp"
#include "tests/scoped_env.hpp"

namespace quillfen {
namespace {

namespace asio = boost::asio;
using history_test::CaptureSink;
using history_test::observation;
using history_test::reading;
using history_test::sample;
using history_test::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the history store against a real SQLite file, and the query layer above it, partly with a
// fake bridge in place of a remote one. The store's path and connection belong to the whole
// process, so the tests share one folder, created at the first call, and keep their rows apart by
// context, pod name or dedup key. Rows go in mostly through task_record_pass and come back through
// the read tasks or, for awaitable calls, through run_async. The tests that use the store set the
// path again, which has no effect once it is set but lets them run alone.
TempDir& shared_dir() {
  static TempDir dir;
  return dir;
}
// The path leads through "blocker" on purpose. While that is a regular file, no folder can be made
// below it; once it is removed, the folders can be created.
std::string shared_path() {
  return shared_dir().file("blocker/sub/history.sqlite");
}

// Runs an awaitable to its end on a fresh io_context and returns its value.
template <typename T>
T run_async(asio::awaitable<T> op) {
  // run() returns when the coroutine has finished, so the future is ready and get() does not
  // block. An exception that leaves the coroutine is thrown again by get().
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(op), asio::use_future);
  io.run();
  return fut.get();
}

// The store logs this line when it opens the database, so the count shows how many times a
// connection was opened while the sink was listening.
std::size_t ready_lines(const CaptureSink& sink) {
  std::size_t n = 0;
  for (auto& m : sink.messages()) n += m.starts_with("History database ready at ");
  return n;
}

TEST(HistoryAccess, LifecycleFromNoPathToOneKeptConnection) {
  CaptureSink sink;
  log::testing::ScopedSink scoped(&sink);

  // No path yet.
  auto none = history_query::task_read_metrics({}, {}, "Pod", "p", 0);
  // Holds only while no path has been set in this process, so no test that sets one may run before
  // this one.
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "History database path has not been set");
  // Despite its name, the function returns the path once one is set, and this error until then.
  EXPECT_EQ(store::history_path_missing().error(), "History database path has not been set");
  auto none_async = run_async(history_query::local_observations({}, {}, 0));
  EXPECT_EQ(none_async.error(), "History database path has not been set");

  // A path whose folder cannot be made yet: each operation tries again.
  std::ofstream(shared_dir().file("blocker")) << "x";
  store::set_history_db_path(shared_path());
  store::set_history_db_path(shared_dir().file("other/history.sqlite"));  // ignored
  EXPECT_EQ(*store::history_path_missing(), shared_path());
  // Two rounds show that the failed attempt is not remembered: the folder is tried anew each time,
  // which is what lets the pass below succeed without any reset.
  for (int i = 0; i < 2; ++i) {
    auto r = history_query::task_read_observations({}, {}, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), StartsWith("Failed to create history directory: "));
  }

  // Once the folder can be made, the next operation opens and keeps the file.
  std::filesystem::remove(shared_dir().file("blocker"));
  auto pass = store::task_record_pass({sample("p", 100)}, {observation("k", 100)},
                                      {reading("web", "Ready", 100)}, 90);
  ASSERT_TRUE(pass.has_value()) << pass.error();
  EXPECT_EQ(*pass, (store::RecordPassResult{1, 1}));
  EXPECT_TRUE(std::filesystem::exists(shared_path()));
  // The second path was ignored completely: not even its folder was made.
  EXPECT_FALSE(std::filesystem::exists(shared_dir().file("other")));

  auto series = history_query::task_read_metrics({"c1"}, {"ns"}, "Pod", "p", 0);
  ASSERT_TRUE(series.has_value());
  EXPECT_EQ(series->size(), 1u);
  // The write and the read after it went through one connection, opened once.
  EXPECT_EQ(ready_lines(sink), 1u);

  // A task that throws: the caller gets the failure text, the connection stays.
  auto failed = run_async(history::run_store_task([] {
    // The lambda spells out its return type because it does nothing but throw, so there is no
    // return statement to deduce a type from.
    return store::with_history_db([](store::Connection&) -> std::expected<int, std::string> {
      throw std::runtime_error("boom");
    });
  }));
  EXPECT_EQ(failed.error(), "History task failed: boom");
  // A read after the exception still succeeds, and the count of ready lines below stays at one, so
  // the store was not reopened for it.
  EXPECT_TRUE(store::task_read_pod_observations("c1", "ns", "web").has_value());
  EXPECT_EQ(ready_lines(sink), 1u);
}

TEST(HistoryAccess, RecordPassStopsAtTheFirstFailingWrite) {
  store::set_history_db_path(shared_path());
  // The trigger rejects a sample taken at 666 and lets others through. It is stored in the shared
  // database and outlives this test, so no other test may write a sample with that time; IF NOT
  // EXISTS allows the test to be repeated.
  ASSERT_TRUE(store::with_history_db([](store::Connection& c) {
    return c.execute_batch(
        "CREATE TRIGGER IF NOT EXISTS refuse BEFORE INSERT ON metric_samples "
        "WHEN NEW.sampled_at = 666 BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }));
  auto r = store::task_record_pass({sample("p", 666)}, {observation("never", 1)},
                                   {reading("never", "Ready", 1)}, 90);
  ASSERT_FALSE(r.has_value());
  // The trigger's own message reaches the caller without a prefix.
  EXPECT_EQ(r.error(), "refused");
  EXPECT_TRUE(store::task_read_pod_observations("c1", "ns", "never")->empty());
  // Counts the rows directly by their key, so the check does not depend on how the read tasks
  // filter. The observation and the reading were given in the same pass as the refused sample, and
  // neither may leave a row.
  auto counts = store::with_history_db([](store::Connection& c) {
    return c.query_int64("SELECT count(*) FROM observations WHERE dedup_key = 'never'");
  });
  EXPECT_EQ(*counts, 0);
  auto spans = history_query::task_read_spans_with_start({"c1"}, {"ns"}, 0);
  for (auto& s : spans->spans) EXPECT_NE(s.pod, "never");
}

TEST(HistoryAccess, TasksFromManyThreadsNeverShareTheConnection) {
  store::set_history_db_path(shared_path());
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto work = [&](int t) {
    for (int i = 0; i < 50; ++i) {
      auto r = store::with_history_db([&](store::Connection& c) {
        // fetch_add returns the value before the addition, so anything but 0 means another thread
        // is inside its callback at this moment. The counter goes down after the write, so the
        // whole use of the connection is covered.
        if (inside.fetch_add(1) != 0) overlapped = true;
        auto w = store::record_metric_samples(c, std::vector{sample(fmt::format("t{}", t), i)});
        inside.fetch_sub(1);
        return w;
      });
      EXPECT_TRUE(r.has_value());
    }
  };
  std::thread a(work, 1), b(work, 2), c(work, 3);
  // All three threads must have ended before the flag and the row count are read.
  a.join();
  b.join();
  c.join();
  EXPECT_FALSE(overlapped);
  // Thread 2 wrote samples at times 0 to 49. Getting all 50 back also shows that the lower bound
  // of 0 is inclusive.
  EXPECT_EQ(history_query::task_read_metrics({}, {}, "Pod", "t2", 0)->at(0).points.size(), 50u);
}

TEST(HistoryAccess, AwaitableFrontsOfAViewRecordTheScopeAndReadTheWindow) {
  store::set_history_db_path(shared_path());
  // Times are set relative to the present because the calls below take a window that ends now;
  // fixed times would fall out of it.
  const std::int64_t now = store::now_seconds();
  ASSERT_TRUE(store::task_record_pass({sample("win", now - 7200), sample("win", now - 60)},
                                      {observation("recent", now - 30, 1, "event", "ctx-a")},
                                      {reading("band", "Pending", now - 100, "", "ctx-a")}, 90));

  // Reading the timeline also records its contexts and namespaces as the collection scope. ctx-b
  // is recorded too, although no row comes back for it.
  auto timeline = run_async(history_query::local_observations({"ctx-a", "ctx-b"}, {"ns"}, 3600));
  ASSERT_EQ(timeline->size(), 1u);
  EXPECT_EQ(timeline->at(0).context, "ctx-a");
  EXPECT_EQ(history_query::collection_scope().contexts, (std::vector<std::string>{"ctx-a", "ctx-b"}));
  EXPECT_EQ(history_query::collection_scope().namespaces, std::vector<std::string>{"ns"});

  // One pod's or one node's series leaves the view's scope as it was.
  auto hour = run_async(history_query::local_metric_series({"c1"}, {"ns"}, "Pod", "win", 3600));
  ASSERT_TRUE(hour.has_value());
  // Of the two samples, the one 60 seconds old lies within the 3600 second window and the one 7200
  // seconds old does not. A window of 0 has no lower limit, so the next read finds both.
  EXPECT_EQ(hour->at(0).points.size(), 1u);
  auto all = run_async(history_query::local_metric_series({"c1"}, {}, "Pod", "win", 0));
  EXPECT_EQ(all->at(0).points.size(), 2u);
  EXPECT_EQ(history_query::collection_scope().contexts, (std::vector<std::string>{"ctx-a", "ctx-b"}));
  EXPECT_EQ(history_query::collection_scope().namespaces, std::vector<std::string>{"ns"});

  // The status is passed along with the query, and its interval and collecting state come back in
  // the result beside the rows.
  CollectionStatus status{15000, true, true};
  auto bands = run_async(history_query::local_pod_states({"ctx-a"}, {}, 3600, status));
  ASSERT_TRUE(bands.has_value());
  EXPECT_TRUE(bands->collecting);
  EXPECT_EQ(bands->sample_interval_ms, 15000u);
  ASSERT_EQ(bands->rows.size(), 1u);
  EXPECT_EQ(bands->rows[0].pod, "band");

  // An empty context list leaves the scope as it was.
  (void)run_async(history_query::local_observations({}, {}, 0));
  // The scope went from two contexts to ctx-a through the pod state query above, so that read
  // records its scope as well. The empty list just passed did not clear it.
  EXPECT_EQ(history_query::collection_scope().contexts, std::vector<std::string>{"ctx-a"});
  auto pod = run_async(history_query::local_pod_observations("c1", "ns", "web"));
  // Checks that the read succeeds, not what it finds, so it does not depend on rows left by
  // another test.
  EXPECT_TRUE(pod.has_value());
}

TEST(HistoryAccess, LimitedReadsSayTruncatedOnlyWhenRowsWereLeftOut) {
  store::set_history_db_path(shared_path());
  // The context "lim" keeps these rows apart from those of the other tests, so the exact counts
  // below hold in the shared database.
  ASSERT_TRUE(store::task_record_pass(
      {},
      {observation("lim-1", 10, 1, "event", "lim"), observation("lim-2", 20, 1, "event", "lim"),
       observation("lim-3", 30, 1, "event", "lim")},
      {reading("p1", "Ready", 10, "", "lim"), reading("p2", "Ready", 10, "", "lim")}, 90));
  // Three rows match and two may be returned, so one is left out and the result says so.
  auto cut = *store::task_read_recent_observations({"lim"}, {}, 0, 2);
  EXPECT_EQ(cut.observations.size(), 2u);
  EXPECT_TRUE(cut.truncated);
  // The span start comes from the pod readings, not from the observations that the limit of 2
  // cuts.
  EXPECT_EQ(cut.earliest_span_start, 10);
  // A limit equal to the number of rows leaves nothing out, so reaching the limit alone must not
  // be reported as truncation.
  auto whole = *store::task_read_recent_observations({"lim"}, {}, 0, 3);
  EXPECT_EQ(whole.observations.size(), 3u);
  EXPECT_FALSE(whole.truncated);
  EXPECT_EQ(whole.earliest_observation, 10);
  // A negative limit gives no rows. In SQLite's own LIMIT clause a negative number would mean no
  // limit at all.
  auto none = *store::task_read_recent_observations({"lim"}, {}, 0, -1);
  EXPECT_TRUE(none.observations.empty());
  // The task holds any limit at 500 rows itself.
  std::vector<decltype(observation("", 0))> many;
  // 503 rows, three more than the cap, at the times 100 to 602.
  for (int i = 0; i < 503; ++i)
    many.push_back(observation("many-" + std::to_string(i), 100 + i, 1, "event", "many"));
  ASSERT_TRUE(store::task_record_pass({}, std::move(many), {}, 90));
  auto capped = *store::task_read_recent_observations({"many"}, {}, 0, 1'000'000);
  EXPECT_EQ(capped.observations.size(), 500u);
  EXPECT_TRUE(capped.truncated);
  // The time of many-0, the first of all 503 rows, even though three rows were left out of the
  // answer.
  EXPECT_EQ(capped.earliest_observation, 100);
  auto spans = *history_query::task_read_spans_with_start({"lim"}, {}, 0);
  EXPECT_EQ(spans.spans.size(), 2u);
  EXPECT_FALSE(spans.truncated);
  EXPECT_EQ(*store::task_earliest_span_start({"lim"}), 10);
}

// Closing the store writes its log into the file: a copy of
// history.sqlite alone, without its -wal, holds everything written, even
// while another connection (another process of the program, say the MCP
// server) keeps the file open, so that the library's own close, which only
// the last connection does, would leave the log as it is.
TEST(HistoryAccess, ClosingLeavesTheWholeRecordInTheFileAlone) {
  store::set_history_db_path(shared_path());
  // This first pass makes sure the file exists: the second connection below is opened without
  // SQLITE_OPEN_CREATE and would fail on a missing file.
  ASSERT_TRUE(
      store::task_record_pass({}, {observation("close-0", 10, 1, "event", "close")}, {}, 90));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(shared_path().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  // A read, so that it has the file open (an open alone does not touch it).
  ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM observations", nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::vector<decltype(observation("", 0))> more;
  for (int i = 1; i <= 300; ++i)
    more.push_back(observation(fmt::format("close-{}", i), 10 + i, 1, "event", "close"));
  // Written after the other connection has read, so that there is new content in the log when the
  // store closes.
  ASSERT_TRUE(
      store::task_record_pass({}, std::move(more), {reading("p", "Ready", 10, "", "close")}, 90));
  const std::string wal = shared_path() + "-wal";
  // Without this check the test could pass for nothing: with an empty log, the main file would be
  // complete before the close.
  ASSERT_GT(std::filesystem::file_size(wal), 0u);

  store::close_history_db();
  // The log has been emptied but still exists, because the other connection is open. file_size
  // would throw if the file were gone.
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  TempDir copy;
  // Copies the main file alone into a fresh folder, so SQLite finds no log next to it and can show
  // just what that file holds.
  std::filesystem::copy_file(shared_path(), copy.file("history.sqlite"));
  sqlite3* alone = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2(copy.file("history.sqlite").c_str(), &alone, SQLITE_OPEN_READWRITE, nullptr),
      SQLITE_OK);
  // Returns -1 when the statement cannot be prepared, for example if a table is missing from the
  // copy, so the comparison below fails too instead of using a null statement.
  auto count = [&](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(alone, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(alone);
      return std::int64_t{-1};
    }
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const std::int64_t n = sqlite3_column_int64(stmt, 0);
    // Has to come before sqlite3_close, which refuses to close a connection that still has open
    // statements.
    sqlite3_finalize(stmt);
    return n;
  };
  // close-0 from before the other connection opened, plus close-1 to close-300.
  EXPECT_EQ(count("SELECT count(*) FROM observations WHERE context = 'close'"), 301);
  EXPECT_EQ(count("SELECT count(*) FROM pod_state_spans WHERE context = 'close'"), 1);
  sqlite3_close(alone);
  sqlite3_close(other);

  // The next operation opens the store again.
  EXPECT_EQ(store::task_read_recent_observations({"close"}, {}, 0, 500)->observations.size(), 301u);
}

TEST(HistoryAccess, NowIsWholeSecondsAndWindowsMapToSince) {
  // Taken first, so it can never be later than the store's clock reading. The upper limit of one
  // more second covers a tick between the two calls.
  const std::int64_t before = std::time(nullptr);
  const std::int64_t now = store::now_seconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 1);
  // A window of zero or less means the whole record, expressed as a start at time 0.
  EXPECT_EQ(history_query::since_for_window(0), 0);
  EXPECT_EQ(history_query::since_for_window(-5), 0);
  // since_for_window reads the clock itself, perhaps a second after "now" was taken, hence the
  // tolerance of 1.
  EXPECT_NEAR(static_cast<double>(history_query::since_for_window(3600)),
              static_cast<double>(now - 3600), 1.0);
}

TEST(HistoryAccess, DefaultPathComesFromTheEnvironmentOrTheAppFolder) {
  TempDir home;
  quillfen::testing::ScopedEnvSet env;
  env.set("HOME", home.path().string());
  env.set("XDG_CONFIG_HOME", std::string(home.file("config")));
  env.set("XDG_DATA_HOME", std::string(home.file("data")));
  env.set("QUILLFEN_HISTORY_DB", std::nullopt);
  auto in_app_dir = store::default_history_db_path();
  ASSERT_TRUE(in_app_dir.has_value());
  EXPECT_EQ(*in_app_dir, (*settings::app_dir() / "history.sqlite").string());
  // Both XDG folders are set, and the file goes to the one for configuration, beside the settings,
  // not to the data folder.
  EXPECT_TRUE(in_app_dir->starts_with(home.file("config")));
  // A variable that is set but empty counts as not set; otherwise the path would be an empty
  // string.
  setenv("QUILLFEN_HISTORY_DB", "", 1);
  EXPECT_EQ(store::default_history_db_path(), in_app_dir);
  // The value is used as given. The folder does not have to exist, since asking for the default
  // path opens nothing.
  setenv("QUILLFEN_HISTORY_DB", "/elsewhere/h.sqlite", 1);
  EXPECT_EQ(store::default_history_db_path(), "/elsewhere/h.sqlite");
  unsetenv("QUILLFEN_HISTORY_DB");
}

// ---- The bridge side of a usage query ----

using history_query::MetricsFetchResult;

// The context and request are taken by value because a coroutine may run after its caller's
// arguments are gone; by value they live in its frame. The vector behind "asked" is not copied and
// must outlive the call.
asio::awaitable<MetricsFetchResult> fake_fetch(std::vector<std::string>* asked, std::string context,
                                               history_query::HistoryRequest request) {
  // Noted before any of the special cases, so contexts that fail or have no bridge count as asked
  // too.
  asked->push_back(
      fmt::format("{}:{}:{}:{}", context, request.namespace_, request.name, request.since_seconds));
  // An empty optional means there is no bridge in this context, which is a normal answer, unlike
  // the error that follows.
  if (context == "no-bridge") co_return std::optional<history_query::BridgeMetrics>();
  if (context == "broken")
    co_return std::unexpected(std::string("The history bridge answered 500"));
  MetricSeries s{context, request.namespace_, "Pod", request.name, {}};
  history_query::BridgeMetrics answer{{s}, {}};
  // A partial answer: the bridge says what it could not read.
  if (context == "partial") answer.errors = {"node-b: no samples"};
  co_return std::optional<history_query::BridgeMetrics>(answer);
}

TEST(HistoryBridgeUsage, CollectsSeriesAndErrorsInContextOrder) {
  std::vector<std::string> asked;
  // A plain function, not a coroutine: it passes on a pointer to the list, so no coroutine depends
  // on the lambda's captures staying alive.
  auto fetch = [&](std::string c, history_query::HistoryRequest r) {
    return fake_fetch(&asked, std::move(c), std::move(r));
  };
  auto out = run_async(history_query::bridge_usage_series(
      fetch, {"first", "no-bridge", "broken", "partial"}, {"ns"}, "Pod", "web", 0));
  // "no-bridge" adds neither a series nor an error, "broken" adds an error alone, and "partial"
  // adds both. Each error starts with its context, so a reader can tell where it came from.
  ASSERT_EQ(out.series.size(), 2u);
  EXPECT_EQ(out.series[0].context, "first");
  EXPECT_EQ(out.series[1].context, "partial");
  EXPECT_THAT(out.errors, ::testing::ElementsAre("broken: The history bridge answered 500",
                                                 "partial: node-b: no samples"));
  // The order in which the contexts are asked is left open here; what is fixed is the order of the
  // results. The window of 0 reaches the bridge as 63072000, the largest that a request may carry.
  EXPECT_THAT(asked, ::testing::UnorderedElementsAre(
                         "first:ns:web:63072000", "no-bridge:ns:web:63072000",
                         "broken:ns:web:63072000", "partial:ns:web:63072000"));

  asked.clear();
  auto node = run_async(
      history_query::bridge_usage_series(fetch, {"first"}, {"x", "y"}, "Node", "n1", 3600));
  // A node has no namespace, so the two given are dropped and one request goes out with that part
  // empty, rather than one per namespace.
  EXPECT_THAT(asked, ::testing::ElementsAre("first::n1:3600"));
  EXPECT_EQ(node.series.size(), 1u);

  asked.clear();
  // A pod query must name exactly one namespace: two or none ask nothing, and neither does a kind
  // such as Deployment. The result is simply empty, without an error.
  for (auto [kind, namespaces] :
       {std::pair<std::string, std::vector<std::string>>{"Pod", {"a", "b"}},
        {"Pod", {}},
        {"Deployment", {"a"}}}) {
    auto nothing =
        run_async(history_query::bridge_usage_series(fetch, {"first"}, namespaces, kind, "web", 0));
    EXPECT_TRUE(nothing.series.empty());
    EXPECT_TRUE(nothing.errors.empty());
  }
  // The list was cleared once before the loop, so this covers all three cases together.
  EXPECT_TRUE(asked.empty());
}

TEST(HistoryBridgeUsage, JoinAwaitsTheLocalAndTheBridgeSide) {
  store::set_history_db_path(shared_path());
  // The local row uses the context "first", which the fake bridge also answers, so each side has
  // one series to return.
  ASSERT_TRUE(store::task_record_pass(
      {sample("joined", 100, 1, 2, std::nullopt, std::nullopt, "first", "ns")}, {}, {}, 90));
  std::vector<std::string> asked;
  auto fetch = [&](std::string c, history_query::HistoryRequest r) {
    return fake_fetch(&asked, std::move(c), std::move(r));
  };
  auto joined = run_async(
      history_query::join_history(fetch, {"first", "broken"}, {"ns"}, "Pod", "joined", 0));
  // The failure of the "broken" bridge appears among the bridge's errors alone; the local result
  // stays valid and complete.
  ASSERT_TRUE(joined.local.has_value()) << joined.local.error();
  ASSERT_EQ(joined.local->size(), 1u);
  EXPECT_EQ(joined.local->at(0).context, "first");
  ASSERT_EQ(joined.bridge.series.size(), 1u);
  EXPECT_THAT(joined.bridge.errors,
              ::testing::ElementsAre("broken: The history bridge answered 500"));
}

// Windows from 1 to 63072000 pass unchanged, with both ends checked. Zero and negative values,
// which mean the whole record, become the upper limit, as a request always carries a positive
// number of seconds.
TEST(HistoryBridgeUsage, RequestWindowIsBounded) {
  using history_query::HistoryKind;
  EXPECT_EQ(history_query::history_request(HistoryKind::Pod, "n", "p", 1).since_seconds, 1);
  EXPECT_EQ(history_query::history_request(HistoryKind::Pod, "n", "p", 63071999).since_seconds,
            63071999);
  EXPECT_EQ(history_query::history_request(HistoryKind::Pod, "n", "p", 63072000).since_seconds,
            63072000);
  EXPECT_EQ(history_query::history_request(HistoryKind::Node, "", "p", 0).since_seconds, 63072000);
  EXPECT_EQ(history_query::history_request(HistoryKind::Node, "", "p", -3).since_seconds, 63072000);
}

}  // namespace
}  // namespace quillfen
