// Writes and reads of the local history store, and the loaders that turn
// its records into history answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <span>
#include <sstream>
#include <tuple>

#include "core/history_store/query.hpp"
#include "core/history_store/retention.hpp"
#include "core/history_store/store.hpp"
#include "core/time_stamps.hpp"
#include "tests/history_test_support.hpp"

namespace quillfen {
namespace {

using history_test::file_rows;
using history_test::observation;
using history_test::reading;
using history_test::sample;
using history_test::StoreFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Strings = std::vector<std::string>;

struct HistoryWrites : StoreFixture {
  std::int64_t rows(store::Table t) { return *store::count_rows(conn, t); }
  std::vector<PodStateSpan> spans() { return *store::query_pod_state_spans(conn, {}, {}, 0, 1000); }
};

TEST_F(HistoryWrites, EmptyListsTouchNothing) {
  // A connection inside a transaction would make BEGIN fail: prove no
  // transaction is begun by holding one open ourselves.
  ASSERT_TRUE(conn.execute_batch("BEGIN"));
  EXPECT_EQ(*store::record_metric_samples(conn, {}), 0);
  EXPECT_EQ(*store::record_observations(conn, {}), 0);
  EXPECT_EQ(*store::record_pod_state(conn, {}, 90), 0);
  ASSERT_TRUE(conn.execute_batch("COMMIT"));
}

TEST_F(HistoryWrites, SamplesCreateSeriesOnceAndUpsertBySecond) {
  const std::vector<MetricSample> batch = {
      sample("p", 100, 1, 10, 5.0, 6.0), sample("p", 160, 2, 20),
      sample("p", 100, 3, 30),  // same second: replaces, traffic becomes NULL
      sample("q", 100, 4, 40)};
  EXPECT_EQ(*store::record_metric_samples(conn, batch), 4);
  EXPECT_EQ(rows(store::Table::Series), 2);
  EXPECT_EQ(rows(store::Table::MetricSamples), 3);

  auto p = *store::query_metric_samples(conn, {}, {}, "Pod", "p", 0);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], sample("p", 100, 3, 30));
  EXPECT_FALSE(p[0].net_rx_bps.has_value());
  EXPECT_EQ(p[1], sample("p", 160, 2, 20));
}

TEST_F(HistoryWrites, ObservationUpsertKeepsIdentityAndMaxCount) {
  EXPECT_EQ(*store::record_observations(conn, std::vector{observation("k", 100, 5)}), 1);
  Observation again = observation("k", 200, 2);
  again.detail = "new detail";
  again.severity = "critical";
  again.title = "other title";
  EXPECT_EQ(*store::record_observations(conn, std::vector{again}), 0);

  auto got = *store::query_observations(conn, {}, {}, 0, 10);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at, 100);
  EXPECT_EQ(got[0].count, 5);
  EXPECT_EQ(got[0].detail, "new detail");
  EXPECT_EQ(got[0].severity, "critical");
  EXPECT_EQ(got[0].title, "title");
}

// Each write counts the rows it added: a key met twice in one list adds
// one, a key stored before none (its row takes the larger count).
TEST_F(HistoryWrites, NewObservationsAreTheRowsAdded) {
  ASSERT_EQ(*store::record_observations(conn, std::vector{observation("a", 100)}), 1);
  EXPECT_EQ(*store::record_observations(conn, std::vector{observation("a", 100), observation("b", 100),
                                                          observation("b", 100, 3),
                                                          observation("c", 100)}),
            2);
  auto pass = store::record_pass(conn, {}, std::vector{observation("c", 100), observation("d", 100)},
                                 {}, 90);
  ASSERT_TRUE(pass.has_value()) << pass.error();
  EXPECT_EQ(pass->new_observations, 1);
  EXPECT_EQ(rows(store::Table::Observations), 4);
  EXPECT_EQ(*conn.query_int64("SELECT count FROM observations WHERE dedup_key = 'b'"), 3);
}

// Each case: readings folded one after another (max_gap 90), the counts the
// calls return, and the spans stored afterwards.
struct SpanCase {
  const char* name;
  std::vector<std::vector<PodStateSample>> calls;
  std::vector<std::int64_t> counts;
  std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t>> spans;
};

TEST_F(HistoryWrites, PodStateFolding) {
  const std::vector<SpanCase> cases = {
      {"steady Ready extends one span",
       {{reading("a", "Ready", 1000)},
        {reading("a", "Ready", 1030)},
        {reading("a", "Ready", 1060)}},
       {1, 0, 0},
       {{"Ready", "", 1000, 1060}}},
      {"reading at the span's end is skipped",
       {{reading("a", "Ready", 1000)}, {reading("a", "NotReady", 1000)}},
       {1, 0},
       {{"Ready", "", 1000, 1000}}},
      {"state change starts the next second",
       {{reading("a", "Ready", 1000)}, {reading("a", "NotReady", 1030)}},
       {1, 1},
       {{"Ready", "", 1000, 1000}, {"NotReady", "", 1001, 1030}}},
      {"reason change alone starts a span",
       {{reading("a", "Waiting", 1000, "ContainerCreating"),
         reading("a", "Waiting", 1030, "CrashLoopBackOff")}},
       {2},
       {{"Waiting", "ContainerCreating", 1000, 1000}, {"Waiting", "CrashLoopBackOff", 1001, 1030}}},
      {"silence longer than the gap leaves a hole",
       {{reading("a", "Ready", 1000)}, {reading("a", "Ready", 1091)}},
       {1, 1},
       {{"Ready", "", 1000, 1000}, {"Ready", "", 1091, 1091}}},
      {"change one second later starts at the reading",
       {{reading("a", "Ready", 1000), reading("a", "Failed", 1001)}},
       {2},
       {{"Ready", "", 1000, 1000}, {"Failed", "", 1001, 1001}}},
      {"span a change made is extended by the next reading",
       {{reading("a", "Ready", 1000)}, {reading("a", "NotReady", 1030)},
        {reading("a", "NotReady", 1060)}},
       {1, 1, 0},
       {{"Ready", "", 1000, 1000}, {"NotReady", "", 1001, 1060}}},
      {"span after a silence is extended by the next reading",
       {{reading("a", "Ready", 1000), reading("a", "Ready", 1091)}, {reading("a", "Ready", 1120)}},
       {2, 0},
       {{"Ready", "", 1000, 1000}, {"Ready", "", 1091, 1120}}},
      {"word outside the vocabulary is kept",
       {{reading("a", "Evicted", 5)}},
       {1},
       {{"Evicted", "", 5, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(conn.execute_batch("DELETE FROM pod_state_spans"));
    std::vector<std::int64_t> counts;
    for (const auto& call : c.calls) counts.push_back(*store::record_pod_state(conn, call, 90));
    EXPECT_EQ(counts, c.counts);
    std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t>> got;
    for (auto& s : spans()) got.emplace_back(s.state, s.reason, s.started_at, s.ended_at);
    EXPECT_EQ(got, c.spans);
  }
}

TEST_F(HistoryWrites, FailingStatementRollsBackTheWholeListAndLeavesNoTransaction) {
  // A trigger that refuses one row makes a statement fail in the middle.
  ASSERT_TRUE(conn.execute_batch(
      "CREATE TRIGGER refuse BEFORE INSERT ON metric_samples WHEN NEW.sampled_at = 666 "
      "BEGIN SELECT RAISE(ABORT, 'refused sample'); END;"
      "CREATE TRIGGER refuse_obs BEFORE INSERT ON observations WHEN NEW.at = 666 "
      "BEGIN SELECT RAISE(ABORT, 'refused observation'); END;"
      "CREATE TRIGGER refuse_span BEFORE INSERT ON pod_state_spans WHEN NEW.started_at = 666 "
      "BEGIN SELECT RAISE(ABORT, 'refused span'); END;"));

  auto s = store::record_metric_samples(
      conn, std::vector{sample("p", 1), sample("new", 2), sample("p", 666), sample("p", 3)});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "refused sample");
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(rows(store::Table::MetricSamples), 0);
  EXPECT_EQ(rows(store::Table::Series), 0);

  auto o =
      store::record_observations(conn, std::vector{observation("a", 1), observation("b", 666)});
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error(), "refused observation");
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(rows(store::Table::Observations), 0);

  auto p = store::record_pod_state(
      conn, std::vector{reading("a", "Ready", 1), reading("b", "Ready", 666)}, 90);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error(), "refused span");
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(rows(store::Table::PodStateSpans), 0);

  // The connection is usable afterwards: the next write commits.
  EXPECT_EQ(*store::record_metric_samples(conn, std::vector{sample("p", 1)}), 1);
}

// A pass is stored whole or not at all: a failure in any of its three lists
// leaves none of the others behind.
TEST_F(HistoryWrites, PassIsAllOrNothing) {
  ASSERT_TRUE(conn.execute_batch(
      "CREATE TRIGGER refuse_obs BEFORE INSERT ON observations WHEN NEW.at = 666 "
      "BEGIN SELECT RAISE(ABORT, 'refused observation'); END;"
      "CREATE TRIGGER refuse_span BEFORE INSERT ON pod_state_spans WHEN NEW.started_at = 666 "
      "BEGIN SELECT RAISE(ABORT, 'refused span'); END;"));
  const std::vector samples{sample("p", 1), sample("q", 1)};
  const std::vector observations{observation("a", 1), observation("b", 1)};
  struct Case {
    std::vector<Observation> observations;
    std::vector<PodStateSample> readings;
    std::string error;
  } cases[] = {
      {{observation("a", 1), observation("x", 666)},
       {reading("p", "Ready", 1)},
       "refused observation"},
      {observations, {reading("p", "Ready", 1), reading("q", "Ready", 666)}, "refused span"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = store::record_pass(conn, samples, c.observations, c.readings, 90);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(conn.is_autocommit());
    EXPECT_EQ(rows(store::Table::MetricSamples), 0);
    EXPECT_EQ(rows(store::Table::Series), 0);
    EXPECT_EQ(rows(store::Table::Observations), 0);
    EXPECT_EQ(rows(store::Table::PodStateSpans), 0);
  }

  auto whole =
      store::record_pass(conn, samples, observations,
                         std::vector{reading("p", "Ready", 1), reading("p", "Ready", 2)}, 90);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(*whole, (store::PassCounts{2, 2, 1}));
  // Written again: the observations are no longer new, the span is extended.
  auto again =
      store::record_pass(conn, samples, observations, std::vector{reading("p", "Ready", 3)}, 90);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, (store::PassCounts{2, 0, 0}));
  EXPECT_EQ(rows(store::Table::MetricSamples), 2);
  EXPECT_EQ(spans().at(0).ended_at, 3);

  // Nothing to write: no transaction is begun (one held open would make it fail).
  ASSERT_TRUE(conn.execute_batch("BEGIN"));
  EXPECT_EQ(*store::record_pass(conn, {}, {}, {}, 90), store::PassCounts{});
  ASSERT_TRUE(conn.execute_batch("COMMIT"));
}

// Samples go to the database many rows to a statement: rows of one series
// and second keep the later one's values whether the two meet inside one
// statement or in two, and absent traffic is stored as NULL in either.
TEST_F(HistoryWrites, LaterSampleOfASecondWinsInLargeBatches) {
  std::vector<MetricSample> batch;
  for (int i = 0; i < 40; ++i) batch.push_back(sample(fmt::format("p{}", i), 1, i, i, 1.0, 2.0));
  // Sorted by series, p3's two rows sit in the first statement and p31's
  // two rows straddle the first and the second.
  batch.push_back(sample("p3", 1, 33));
  batch.push_back(sample("p31", 1, 99));
  batch.push_back(sample("p0", 2, 7, 7, 3.0, 4.0));
  EXPECT_EQ(*store::record_metric_samples(conn, batch), 43);
  EXPECT_EQ(rows(store::Table::Series), 40);
  EXPECT_EQ(rows(store::Table::MetricSamples), 41);
  EXPECT_THAT(*store::query_metric_samples(conn, {}, {}, "Pod", "p3", 0),
              ElementsAre(sample("p3", 1, 33)));
  EXPECT_THAT(*store::query_metric_samples(conn, {}, {}, "Pod", "p31", 0),
              ElementsAre(sample("p31", 1, 99)));
  EXPECT_THAT(*store::query_metric_samples(conn, {}, {}, "Pod", "p0", 0),
              ElementsAre(sample("p0", 1, 0, 0, 1.0, 2.0), sample("p0", 2, 7, 7, 3.0, 4.0)));
  EXPECT_THAT(*store::query_metric_samples(conn, {}, {}, "Pod", "p39", 0),
              ElementsAre(sample("p39", 1, 39, 39, 1.0, 2.0)));
}

// The writes remember the series they met from one call to the next; what
// they remember must never outlive the series rows themselves. After each
// of these, the next samples of the same objects still land in series
// that exist, so a read finds them.
TEST_F(HistoryWrites, KeptSeriesIdsFollowTheSeriesRows) {
  const auto delete_all = [](store::Connection& c) {
    ASSERT_TRUE(c.execute_batch("DELETE FROM metric_samples; DELETE FROM series;"));
  };
  struct Case {
    const char* what;
    std::function<void(HistoryWrites&)> between;
  } cases[] = {
      {"a statement of someone else's on this connection",
       [&](HistoryWrites& t) { delete_all(t.conn); }},
      {"a commit by another connection",
       [&](HistoryWrites& t) {
         auto other = t.open();
         delete_all(other);
       }},
      {"the prune, which drops series without samples",
       [](HistoryWrites& t) {
         ASSERT_TRUE(store::history_db_prune(t.conn, 1000, store::kHistoryCapBytes));
         ASSERT_EQ(t.rows(store::Table::Series), 0);
       }},
      {"a write that failed after making a new series",
       [](HistoryWrites& t) {
         ASSERT_TRUE(t.conn.execute_batch("DELETE FROM metric_samples; DELETE FROM series;"));
         // Made again here, then rolled back with the whole list.
         ASSERT_TRUE(t.conn.execute_batch(
             "CREATE TRIGGER refuse BEFORE INSERT ON metric_samples WHEN NEW.sampled_at = 666 "
             "BEGIN SELECT RAISE(ABORT, 'refused sample'); END;"));
         ASSERT_FALSE(store::record_metric_samples(
             t.conn, std::vector{sample("p", 10), sample("q", 10), sample("p", 666)}));
         ASSERT_TRUE(t.conn.execute_batch("DROP TRIGGER refuse"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(conn.execute_batch("DELETE FROM metric_samples; DELETE FROM series;"));
    ASSERT_TRUE(store::record_metric_samples(conn, std::vector{sample("p", 1), sample("q", 1)}));
    ASSERT_TRUE(store::record_metric_samples(conn, std::vector{sample("p", 2), sample("q", 2)}));
    c.between(*this);
    ASSERT_TRUE(
        store::record_metric_samples(conn, std::vector{sample("q", 1000), sample("p", 1000)}));
    EXPECT_THAT(*store::query_metric_samples(conn, {}, {}, "Pod", "p", 1000),
                ElementsAre(sample("p", 1000)));
    EXPECT_THAT(*store::query_metric_samples(conn, {}, {}, "Pod", "q", 1000),
                ElementsAre(sample("q", 1000)));
    EXPECT_EQ(*conn.query_int64("SELECT count(*) FROM metric_samples WHERE series_id NOT IN "
                                "(SELECT id FROM series)"),
              0);
  }
}

TEST_F(HistoryWrites, APassExtendsManySpansAtOnce) {
  // 150 pods: more than one statement's worth of extends, with a change
  // between them and a pod read twice.
  std::vector<PodStateSample> first, second;
  for (int i = 0; i < 150; ++i) first.push_back(reading(fmt::format("p{:03}", i), "Ready", 1000));
  ASSERT_EQ(*store::record_pod_state(conn, first, 90), 150);
  for (int i = 0; i < 150; ++i)
    second.push_back(reading(fmt::format("p{:03}", i), i == 70 ? "NotReady" : "Ready", 1030));
  second.push_back(reading("p010", "Ready", 1060));
  ASSERT_EQ(*store::record_pod_state(conn, second, 90), 1);
  std::map<std::string, std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>> by_pod;
  for (auto& s : spans()) by_pod[s.pod].emplace_back(s.state, s.started_at, s.ended_at);
  ASSERT_EQ(by_pod.size(), 150u);
  for (const auto& [pod, got] : by_pod) {
    SCOPED_TRACE(pod);
    if (pod == "p070")
      EXPECT_THAT(got, ElementsAre(std::tuple{"Ready", 1000, 1000}, std::tuple{"NotReady", 1001, 1030}));
    else
      EXPECT_THAT(got, ElementsAre(std::tuple{"Ready", 1000, pod == "p010" ? 1060 : 1030}));
  }
}

TEST_F(HistoryWrites, KeptNewestSpansFollowTheSpanRows) {
  const auto delete_all = [](store::Connection& c) {
    ASSERT_TRUE(c.execute_batch("DELETE FROM pod_state_spans"));
  };
  using Span = std::tuple<std::string, std::int64_t, std::int64_t>;
  struct Case {
    const char* what;
    std::function<void(HistoryWrites&)> between;
    std::vector<Span> after;  // once pod a reads Ready at 1050
  } cases[] = {
      {"a statement of someone else's on this connection",
       [&](HistoryWrites& t) { delete_all(t.conn); }, {{"Ready", 1050, 1050}}},
      {"a commit by another connection",
       [&](HistoryWrites& t) {
         auto other = t.open();
         delete_all(other);
       },
       {{"Ready", 1050, 1050}}},
      {"the prune",
       [](HistoryWrites& t) {
         ASSERT_TRUE(store::history_db_prune(t.conn, 2000, store::kHistoryCapBytes));
         ASSERT_EQ(t.rows(store::Table::PodStateSpans), 0);
       },
       {{"Ready", 1050, 1050}}},
      {"a write that failed after extending the span",
       [](HistoryWrites& t) {
         ASSERT_TRUE(t.conn.execute_batch(
             "CREATE TRIGGER refuse BEFORE INSERT ON pod_state_spans WHEN NEW.pod = 'b' "
             "BEGIN SELECT RAISE(ABORT, 'refused span'); END;"));
         ASSERT_FALSE(store::record_pod_state(
             t.conn, std::vector{reading("a", "Ready", 1060), reading("b", "Ready", 1060)}, 90));
         ASSERT_TRUE(t.conn.execute_batch("DROP TRIGGER refuse"));
       },
       {{"Ready", 1000, 1050}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    delete_all(conn);
    ASSERT_TRUE(store::record_pod_state(conn, std::vector{reading("a", "Ready", 1000)}, 90));
    ASSERT_TRUE(store::record_pod_state(conn, std::vector{reading("a", "Ready", 1030)}, 90));
    c.between(*this);
    ASSERT_TRUE(store::record_pod_state(conn, std::vector{reading("a", "Ready", 1050)}, 90));
    std::vector<Span> got;
    for (auto& s : spans()) got.emplace_back(s.state, s.started_at, s.ended_at);
    EXPECT_EQ(got, c.after);
  }
}

// A span no write of the store makes (it ends before it starts) holds the
// start the next span of pod a would take: that insert only widens it, and
// the pod's next reading finds it as the newest span instead of extending
// a span the insert did not make.
TEST_F(HistoryWrites, AnInsertThatMetASpanOfItsStartLeavesThePodToBeReadAgain) {
  ASSERT_TRUE(store::record_pod_state(conn, std::vector{reading("a", "Ready", 1000)}, 90));
  ASSERT_TRUE(store::record_pod_state(conn, std::vector{reading("a", "Ready", 1030)}, 90));
  ASSERT_TRUE(conn.execute_batch(
      "INSERT INTO pod_state_spans (context, namespace, pod, state, reason, started_at, ended_at) "
      "VALUES ('c1', 'ns', 'a', 'Failed', '', 1031, 900)"));
  EXPECT_EQ(*store::record_pod_state(
                conn, std::vector{reading("a", "NotReady", 1060), reading("a", "NotReady", 1090)},
                90),
            2);
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> got;
  for (auto& s : spans()) got.emplace_back(s.state, s.started_at, s.ended_at);
  EXPECT_THAT(got, ElementsAre(std::tuple{"Ready", 1000, 1030}, std::tuple{"Failed", 1031, 1060},
                               std::tuple{"NotReady", 1061, 1090}));
}

// A pass staged in pieces (in any order, a dropped piece among them) and
// written from the staging leaves the file as one write of the same rows in
// order does, row ids included, over runs of rows read back in several
// goes: a series and second twice, a key twice, a pod read twice.
TEST_F(HistoryWrites, AStagedPassStoresWhatOneWriteOfItsRowsStores) {
  auto staged_conn = *store::history_db_open(dir.file("staged.sqlite"));
  const auto pass = [](std::int64_t at) {
    std::vector<MetricSample> samples;
    std::vector<Observation> observations;
    std::vector<PodStateSample> readings;
    for (int i = 0; i < 2500; ++i) {
      samples.push_back(sample(fmt::format("p{}", i % 1200), at, i, 2 * i,
                               i % 3 ? std::optional<double>(i) : std::nullopt));
      Observation o = observation(fmt::format("k{}", i % 1400), at + i % 50, i % 7);
      o.detail = fmt::format("seen {}", i);
      observations.push_back(std::move(o));
      const bool again = i >= 1200;
      readings.push_back(reading(fmt::format("p{}", i % 1200),
                                 again && i % 5 == 0 ? "NotReady" : "Ready", at + (again ? 30 : 0),
                                 again && i % 10 == 0 ? "CrashLoopBackOff" : ""));
    }
    samples.push_back(sample("node-1", at, 5, 6, std::nullopt, std::nullopt, "c1", "", "Node"));
    return std::tuple(samples, observations, readings);
  };
  for (std::int64_t at : {1000, 1060}) {
    SCOPED_TRACE(at);
    const auto [samples, observations, readings] = pass(at);
    auto whole = store::record_pass(conn, samples, observations, readings, 90);
    ASSERT_TRUE(whole) << whole.error();

    // Pieces of 700 rows at places 10, 20, ... staged last to first, and
    // a piece of rows that then goes again.
    const auto staged_pieces = [&](const auto& rows, auto stage) {
      using Row = typename std::decay_t<decltype(rows)>::value_type;
      std::vector<std::pair<std::int64_t, std::span<const Row>>> pieces;
      for (std::size_t i = 0; i < rows.size(); i += 700)
        pieces.emplace_back(
            10 * static_cast<std::int64_t>(pieces.size() + 1),
            std::span<const Row>(rows).subspan(i, std::min<std::size_t>(700, rows.size() - i)));
      for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
        ASSERT_TRUE(stage(staged_conn, it->first, it->second));
      ASSERT_TRUE(stage(staged_conn, 15, std::span<const Row>(rows).first(3)));
    };
    staged_pieces(samples, store::stage_samples);
    staged_pieces(observations, store::stage_observations);
    staged_pieces(readings, store::stage_pod_states);
    ASSERT_TRUE(store::unstage(staged_conn, 15));
    std::vector<std::string> handed;
    auto staged = store::record_staged_pass(staged_conn, 90, [&](std::span<const Observation> run) {
      for (const auto& o : run) handed.push_back(o.dedup_key + "|" + o.detail);
    });
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(*staged, *whole);
    EXPECT_EQ(file_rows(staged_conn), file_rows(conn));
    std::vector<std::string> listed;
    for (const auto& o : observations) listed.push_back(o.dedup_key + "|" + o.detail);
    EXPECT_EQ(handed, listed);
    EXPECT_EQ(*store::staged_counts(staged_conn), (std::array<std::int64_t, 3>{0, 0, 0}));
  }
  EXPECT_EQ(*store::record_staged_pass(staged_conn, 90), store::PassCounts{});

  // A staged pass that fails stores none of it, and its staging is empty.
  const auto before = file_rows(staged_conn);
  ASSERT_TRUE(staged_conn.execute_batch(
      "CREATE TRIGGER refuse_span BEFORE INSERT ON pod_state_spans WHEN NEW.pod = 'late' "
      "BEGIN SELECT RAISE(ABORT, 'refused span'); END;"));
  ASSERT_TRUE(store::stage_samples(staged_conn, 1, std::vector{sample("late", 5000)}));
  ASSERT_TRUE(store::stage_pod_states(staged_conn, 1, std::vector{reading("late", "Ready", 5000)}));
  auto refused = store::record_staged_pass(staged_conn, 90);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refused span");
  EXPECT_TRUE(staged_conn.is_autocommit());
  EXPECT_EQ(file_rows(staged_conn), before);
  EXPECT_EQ(*store::staged_counts(staged_conn), (std::array<std::int64_t, 3>{0, 0, 0}));
  // So does one whose staged piece no longer holds whole rows.
  ASSERT_TRUE(store::stage_samples(staged_conn, 1, std::vector{sample("cut", 5000)}));
  ASSERT_TRUE(
      staged_conn.execute_batch("UPDATE temp.staged_pieces SET rows = x'0400000063757400'"));
  auto cut = store::record_staged_pass(staged_conn, 90);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "A staged piece of the pass is cut short");
  EXPECT_EQ(file_rows(staged_conn), before);
  EXPECT_EQ(*store::staged_counts(staged_conn), (std::array<std::int64_t, 3>{0, 0, 0}));
}

// The shortcuts a write takes (no lookups in tables that held nothing,
// spans of consecutive ids extended as a range) leave the file as writing
// row by row does, row ids included: over a first pass staged into an empty
// store (a series twice, a pod read three times, a pod back after a gap),
// a pass extending long runs of spans broken by changes, a pod gone and new
// ones, spans written into a store that holds series but no spans, and a
// pass on a connection that knows nothing kept.
TEST_F(HistoryWrites, WriteShortcutsLeaveWhatRowByRowWritesLeave) {
  auto plain = *store::history_db_open(dir.file("plain.sqlite"));
  struct Restore {
    ~Restore() { store::set_write_shortcuts(true); }
  } restore;
  // Runs `write` on the fixture's store with the shortcuts and on `plain`
  // without, and compares what each returned and left.
  const auto both = [&](auto write) {
    store::set_write_shortcuts(true);
    auto with = write(conn);
    store::set_write_shortcuts(false);
    auto without = write(plain);
    store::set_write_shortcuts(true);
    ASSERT_TRUE(with && without);
    EXPECT_EQ(*with, *without);
    EXPECT_EQ(file_rows(conn), file_rows(plain));
    EXPECT_EQ(*conn.query_int64("SELECT count(*) FROM pragma_integrity_check WHERE "
                                "integrity_check != 'ok'"),
              0);
  };
  const auto pods = [](int n, std::int64_t at, auto state_of) {
    std::vector<PodStateSample> out;
    for (int i = 0; i < n; ++i)
      out.push_back(reading(fmt::format("p{:03}", i), state_of(i), at, "", "c1",
                            fmt::format("ns{}", i / 40)));
    return out;
  };
  const auto samples_of = [](const std::vector<PodStateSample>& readings) {
    std::vector<MetricSample> out;
    for (const auto& r : readings)
      out.push_back(sample(r.pod, r.at, 1, 2, std::nullopt, std::nullopt, r.context, r.namespace_));
    return out;
  };

  SCOPED_TRACE("a first pass, staged");
  auto first = pods(200, 1000, [](int) { return "Running"; });
  first.push_back(reading("p007", "Running", 1000, "", "c1", "ns0"));      // again, as it was
  first.push_back(reading("p009", "Failed", 1030, "Error", "c1", "ns0"));  // changed
  first.push_back(reading("p011", "Running", 1500, "", "c1", "ns0"));      // after a silence
  auto first_samples = samples_of(first);
  first_samples.push_back(first_samples[3]);
  first_samples.back().cpu_millicores = 9;
  both([&](store::Connection& c) {
    EXPECT_TRUE(store::stage_samples(c, 1, first_samples));
    EXPECT_TRUE(store::stage_observations(c, 1, std::vector{observation("k1", 990)}));
    EXPECT_TRUE(store::stage_pod_states(c, 1, std::span(first).first(120)));
    EXPECT_TRUE(store::stage_pod_states(c, 2, std::span(first).subspan(120)));
    return store::record_staged_pass(c, 90);
  });

  SCOPED_TRACE("a later pass: runs of spans, changes between them, a pod gone, new pods");
  auto later = pods(230, 1060, [](int i) { return i % 37 == 5 ? "NotReady" : "Running"; });
  later.erase(later.begin() + 100);
  both([&](store::Connection& c) {
    return store::record_pass(c, samples_of(later), {}, later, 90);
  });

  SCOPED_TRACE("spans into a store that holds series but no spans");
  both([&](store::Connection& c) {
    EXPECT_TRUE(c.execute_batch("DELETE FROM pod_state_spans"));
    return store::record_pod_state(c, pods(60, 1090, [](int) { return "Running"; }), 90);
  });

  SCOPED_TRACE("a fresh connection");
  conn = open();
  plain = *store::history_db_open(dir.file("plain.sqlite"));
  both([&](store::Connection& c) {
    return store::record_pass(c, samples_of(later), {},
                              pods(60, 1120, [](int) { return "Running"; }), 90);
  });
}

TEST_F(HistoryWrites, BeginFailureIsReported) {
  ASSERT_TRUE(conn.execute_batch("BEGIN"));
  auto r = store::record_metric_samples(conn, std::vector{sample("p", 1)});
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), StartsWith("Failed to begin transaction: "));
  ASSERT_TRUE(conn.execute_batch("ROLLBACK"));
}

TEST_F(HistoryWrites, CountRowsNamesOnlyKnownTables) {
  EXPECT_EQ(store::table_name(store::Table::Series), "series");
  EXPECT_EQ(store::table_name(store::Table::MetricSamples), "metric_samples");
  EXPECT_EQ(store::table_name(store::Table::Observations), "observations");
  EXPECT_EQ(store::table_name(store::Table::PodStateSpans), "pod_state_spans");
  EXPECT_EQ(*store::count_rows(conn, store::Table::PodStateSpans), 0);
}

// ---- Reads ----

using HistoryReads = HistoryWrites;

TEST_F(HistoryReads, ScopeFilterNumbersPlaceholdersAfterTheFirstParameters) {
  store::ParamList params(3);
  std::string sql = "X";
  store::push_in_filter(sql, params, "s.context", Strings{"a", "b"});
  store::push_in_filter(sql, params, "s.namespace", Strings{"n"});
  store::push_in_filter(sql, params, "s.kind", Strings{});
  EXPECT_EQ(sql, "X AND s.context IN (?4,?5) AND s.namespace IN (?6)");
  ASSERT_EQ(params.size(), 6u);
  EXPECT_EQ(params[3].text, "a");
  EXPECT_EQ(params[5].text, "n");

  store::ParamList two(2);
  EXPECT_THAT(store::series_sql(Strings{"c"}, Strings{"n", "m"}, two),
              ::testing::EndsWith("WHERE kind = ?1 AND name = ?2 AND context IN (?3) AND "
                                  "namespace IN (?4,?5)"));
}

// A series read finds its series from the series index alone and reads
// each one's samples along the sample table's key, already in time order:
// it never walks the samples in time order nor sorts them.
TEST_F(HistoryReads, SeriesReadGoesThroughTheSeriesIndex) {
  auto plan_of = [&](const std::string& sql, std::size_t params) {
    auto plan = conn.prepare("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(plan.has_value()) << plan.error();
    std::string steps;
    if (!plan) return steps;
    for (std::size_t i = 1; i <= params; ++i)
      EXPECT_TRUE(plan->bind(static_cast<int>(i), std::string_view("x")));
    while (*plan->step()) {
      steps += plan->column_text(3);
      steps += '\n';
    }
    return steps;
  };
  const Strings none, one{"a"}, two{"a", "b"};
  for (const auto* scope : {&none, &one, &two}) {
    store::ParamList params(2);
    const std::string sql = store::series_sql(*scope, *scope, params);
    const std::string steps = plan_of(sql, params.size());
    SCOPED_TRACE(steps);
    EXPECT_THAT(steps, HasSubstr("SEARCH series USING COVERING INDEX"));
  }
  const std::string steps = plan_of(std::string(store::series_samples_sql()), 0);
  SCOPED_TRACE(steps);
  EXPECT_THAT(steps, HasSubstr("SEARCH metric_samples USING PRIMARY KEY (series_id=? AND "
                               "sampled_at>?)"));
  EXPECT_THAT(steps, Not(HasSubstr("TEMP B-TREE")));
  EXPECT_THAT(steps, Not(HasSubstr("idx_metric_samples_time")));
}

// What SQLite itself plans for each statement the reads and the age deletes
// run for one scope: each goes along an index holding just that scope's
// rows (the time-ordered ones in their order), none walks a table or index
// (the span read by pod walks only the pods it found, one step each, with
// their spans in the window as the inner loop, in the order of its index),
// and none sorts what it found.
TEST_F(HistoryReads, EachScopeIsReadAlongAnIndexOfItsOwnRows) {
  using store::Table;
  struct Case {
    std::string sql;
    std::string search;
  };
  const Case cases[] = {
      {std::string(store::observations_sql(false)),
       "SEARCH observations USING INDEX idx_observations_timeline_context (context=? AND at>?)"},
      {std::string(store::observations_sql(true)),
       "SEARCH observations USING INDEX idx_observations_timeline_scope (context=? AND "
       "namespace=? AND at>?)"},
      {std::string(store::earliest_observation_sql(false)),
       "idx_observations_timeline_context (context=?)"},
      {std::string(store::earliest_observation_sql(true)),
       "idx_observations_timeline_scope (context=? AND namespace=?)"},
      {std::string(store::pod_observations_sql()),
       "SEARCH observations USING INDEX idx_observations_pod_moments (context=? AND namespace=? "
       "AND object=?)"},
      {std::string(store::earliest_span_sql()),
       "SEARCH pod_state_spans USING COVERING INDEX idx_pod_state_spans_scope_start (context=? "
       "AND namespace=?)"},
      {std::string(store::window_span_count_sql()),
       "SEARCH pod_state_spans USING COVERING INDEX idx_pod_state_spans_scope_time (context=? AND "
       "namespace=? AND ended_at>?)\n"
       "SCAN in_window\n"},
      {std::string(store::window_spans_sql()),
       "SEARCH pod_state_spans USING INDEX idx_pod_state_spans_scope_time (context=? AND "
       "namespace=? AND ended_at>?)"},
      {std::string(store::pod_state_spans_sql()),
       "SEARCH pod_state_spans USING COVERING INDEX idx_pod_state_spans_pod (context=? AND "
       "namespace=?)\n"
       "RECURSIVE STEP\n"
       "SCAN pods\n"
       "CORRELATED SCALAR SUBQUERY 2\n"
       "SEARCH pod_state_spans USING COVERING INDEX idx_pod_state_spans_pod (context=? AND "
       "namespace=? AND pod>?)\n"
       "SCAN pods\n"
       "SEARCH spans USING INDEX idx_pod_state_spans_pod (context=? AND namespace=? AND pod=? AND "
       "ended_at>?)\n"},
      {store::older_rows_sql(Table::Observations),
       "SEARCH observations USING INDEX idx_observations_scope_time (context=? AND namespace=? AND "
       "at<?)"},
      {store::older_rows_sql(Table::PodStateSpans),
       "SEARCH pod_state_spans USING INDEX idx_pod_state_spans_scope_time (context=? AND "
       "namespace=? AND ended_at<?)"},
      {store::next_scope_sql(Table::Observations, false, false), "SEARCH observations USING "},
      {store::next_scope_sql(Table::Observations, false, true), "(context>?)"},
      {store::next_scope_sql(Table::Observations, true, false), "(context=?)"},
      {store::next_scope_sql(Table::Observations, true, true), "(context=? AND namespace>?)"},
      {store::next_scope_sql(Table::PodStateSpans, false, false), "SEARCH pod_state_spans USING "},
      {store::next_scope_sql(Table::PodStateSpans, false, true), "(context>?)"},
      {store::next_scope_sql(Table::PodStateSpans, true, false), "(context=?)"},
      {store::next_scope_sql(Table::PodStateSpans, true, true), "(context=? AND namespace>?)"},
  };
  for (const auto& c : cases) {
    auto plan = conn.prepare("EXPLAIN QUERY PLAN " + c.sql);
    ASSERT_TRUE(plan.has_value()) << c.sql << ": " << plan.error();
    std::string steps;
    while (*plan->step()) {
      steps += plan->column_text(3);
      steps += '\n';
    }
    SCOPED_TRACE(c.sql + "\n" + steps);
    EXPECT_THAT(steps, HasSubstr(c.search));
    // Only what a search found is scanned: the pods, the spans counted.
    std::istringstream lines(steps);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("SCAN "))
        EXPECT_THAT(line, ::testing::AnyOf("SCAN pods", "SCAN in_window"));
    EXPECT_THAT(steps, Not(HasSubstr("TEMP B-TREE")));
  }
}

// The reads give what the statements they replace give, as SQLite answers
// those over the whole table (NOT INDEXED), for every shape of scope list:
// several contexts and namespaces (listed in any order, twice, or missing
// from the store), the empty namespace, rows of one second across scopes,
// the pods' own lane, windows and limits; and the age deletes leave what
// one delete over the table leaves. Of observations of one second, the
// later written comes first.
TEST_F(HistoryReads, ScopeReadsGiveWhatOneReadOfTheWholeTableGives) {
  std::vector<Observation> observations;
  std::vector<PodStateSample> readings;
  const char* lanes[] = {"event", "pod", "restart", "rollout", "pod"};
  int k = 0;
  for (const char* context : {"c1", "c2", "c"})
    for (const char* ns : {"n1", "n2", ""})
      for (int i = 0; i < 12; ++i, ++k) {
        // Times repeat within a scope and across scopes.
        const std::int64_t at = 100 + (k * 37) % 11 * 10;
        Observation o =
            history_test::observation(fmt::format("k{:03}", k), at, 1, lanes[k % 5], context, ns);
        o.object = fmt::format("Pod/p{}", i % 3);
        observations.push_back(std::move(o));
        readings.push_back(reading(fmt::format("p{}", i % 4), i % 3 ? "Ready" : "Waiting",
                                   100 + (k * 53) % 13 * 10, "", context, ns));
      }
  // Written in pieces, as passes are: later keys get larger row ids.
  for (std::size_t i = 0; i < observations.size(); i += 25) {
    const auto end = std::min(observations.size(), i + 25);
    ASSERT_TRUE(store::record_observations(conn, std::span(observations).subspan(i, end - i)));
  }
  std::sort(readings.begin(), readings.end(),
            [](const auto& a, const auto& b) { return a.at < b.at; });
  ASSERT_TRUE(store::record_pod_state(conn, readings, 15));
  // Spans the store's writes never make, one over the others and one inside
  // it: in end order they are not in start order. The first pod of the
  // first scope, so that the limits cut among them.
  ASSERT_TRUE(conn.execute_batch(
      "INSERT INTO pod_state_spans (context, namespace, pod, state, reason, started_at, ended_at) "
      "VALUES ('c', '', 'p0', 'Pending', '', 55, 400), ('c', '', 'p0', 'Ready', '', 97, 98)"));

  auto in_list = [](std::string_view column, const Strings& values) {
    if (values.empty()) return std::string();
    std::vector<std::string> quoted;
    for (const auto& v : values) quoted.push_back(fmt::format("'{}'", v));
    return fmt::format(" AND {} IN ({})", column, fmt::join(quoted, ","));
  };
  // What SQLite gives for `sql`, each row turned by `map`.
  auto rows_of = [&](const std::string& sql, auto map) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    std::vector<std::remove_cvref_t<decltype(*map(*stmt))>> out;
    while (*stmt->step()) out.push_back(*map(*stmt));
    return out;
  };
  auto reference_observations = [&](const std::string& filters, std::int64_t since,
                                    std::int64_t limit) {
    return rows_of(fmt::format("SELECT dedup_key, context, namespace, at, lane, severity, object, "
                               "title, detail, count FROM observations NOT INDEXED WHERE at >= {} "
                               "AND lane != 'pod'{} ORDER BY at DESC, id DESC LIMIT {}",
                               since, filters, limit),
                   store::observation_from_row);
  };
  auto reference_spans = [&](const std::string& filters, std::int64_t since, std::int64_t limit) {
    return rows_of(fmt::format("SELECT context, namespace, pod, state, reason, started_at, "
                               "ended_at FROM pod_state_spans NOT INDEXED WHERE ended_at >= {}{} "
                               "ORDER BY context, namespace, pod, started_at ASC LIMIT {}",
                               since, filters, limit),
                   store::pod_state_span_from_row);
  };
  auto reference_min = [&](const std::string& sql) -> std::optional<std::int64_t> {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(*stmt->step());
    return *stmt->get_optional_int64(0);
  };

  const Strings context_lists[] = {{}, {"c1"}, {"c2", "c1", "c2"}, {"c", "nowhere"}, {"nowhere"}};
  const Strings namespace_lists[] = {{}, {"n1"}, {"n2", "", "n2"}, {"elsewhere"}};
  std::size_t answered = 0;
  for (const auto& contexts : context_lists)
    for (const auto& namespaces : namespace_lists) {
      const std::string filters = in_list("context", contexts) + in_list("namespace", namespaces);
      SCOPED_TRACE(filters);
      for (std::int64_t since : {0, 150})
        for (std::int64_t limit : {0, 1, 4, 1000}) {
          SCOPED_TRACE(fmt::format("since {}, limit {}", since, limit));
          auto got = store::query_observations(conn, contexts, namespaces, since, limit);
          ASSERT_TRUE(got.has_value()) << got.error();
          EXPECT_EQ(*got, reference_observations(filters, since, limit));
          auto spans = store::query_pod_state_spans(conn, contexts, namespaces, since, limit);
          ASSERT_TRUE(spans.has_value()) << spans.error();
          EXPECT_EQ(*spans, reference_spans(filters, since, limit));
          answered += got->size() + spans->size();
        }
      EXPECT_EQ(*store::earliest_observation_at(conn, contexts, namespaces),
                reference_min("SELECT min(at) FROM observations NOT INDEXED WHERE lane != 'pod'" +
                              filters));
      EXPECT_EQ(
          *store::earliest_span_start(conn, contexts, namespaces),
          reference_min("SELECT min(started_at) FROM pod_state_spans NOT INDEXED WHERE 1 = 1" +
                        filters));
    }
  EXPECT_GT(answered, 1000u);  // the table is not a table of empty answers

  for (const char* context : {"c1", "c"})
    for (const char* ns : {"n2", ""})
      for (const char* pod : {"p0", "p2"}) {
        const auto expected = rows_of(
            fmt::format("SELECT dedup_key, context, namespace, at, lane, severity, object, title, "
                        "detail, count FROM observations NOT INDEXED WHERE context = '{}' AND "
                        "namespace = '{}' AND lane = 'pod' AND object = 'Pod/{}' ORDER BY at ASC, "
                        "id ASC",
                        context, ns, pod),
            store::observation_from_row);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(*store::query_pod_observations(conn, context, ns, pod), expected);
      }

  // The age deletes, beside one delete over the table on a copy.
  ASSERT_TRUE(conn.execute_batch(
      "CREATE TEMP TABLE kept_observations AS SELECT id FROM observations NOT INDEXED "
      "WHERE at >= 150;"
      "CREATE TEMP TABLE kept_spans AS SELECT id FROM pod_state_spans NOT INDEXED "
      "WHERE ended_at >= 150;"));
  const std::int64_t observations_before = rows(store::Table::Observations);
  auto report = store::history_db_prune(conn, 150, store::kHistoryCapBytes);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->observations_removed,
            observations_before - *conn.query_int64("SELECT count(*) FROM kept_observations"));
  EXPECT_GT(report->observations_removed, 0);
  for (
      const char* left :
      {"SELECT count(*) FROM (SELECT id FROM observations EXCEPT SELECT id FROM kept_observations)",
       "SELECT count(*) FROM (SELECT id FROM kept_observations EXCEPT SELECT id FROM observations)",
       "SELECT count(*) FROM (SELECT id FROM pod_state_spans EXCEPT SELECT id FROM kept_spans)",
       "SELECT count(*) FROM (SELECT id FROM kept_spans EXCEPT SELECT id FROM pod_state_spans)"})
    EXPECT_EQ(*conn.query_int64(left), 0) << left;
  EXPECT_LT(rows(store::Table::PodStateSpans),
            static_cast<std::int64_t>(readings.size()));  // some went
}

TEST_F(HistoryReads, RowLimitsAreClamped) {
  ASSERT_TRUE(store::record_pod_state(
      conn, std::vector{reading("p", "Ready", 1), reading("q", "Ready", 1, "", "c1", "other")},
      90));
  EXPECT_TRUE(store::query_pod_state_spans(conn, {}, {}, 0, -1)->empty());
  EXPECT_EQ(store::query_pod_state_spans(conn, {}, {}, 0, std::int64_t{1} << 62)->size(), 2u);
  ASSERT_TRUE(store::record_observations(conn, std::vector{observation("a", 1)}));
  EXPECT_TRUE(store::query_observations(conn, {}, {}, 0, -5)->empty());
  EXPECT_EQ(store::query_observations(conn, {}, {}, 0, std::int64_t{1} << 62)->size(), 1u);
}

TEST_F(HistoryReads, MetricSeriesGroupByObjectInOrderOfFirstSample) {
  ASSERT_TRUE(store::record_metric_samples(
      conn,
      std::vector{sample("p", 100, 1, 1, 0.0, 0.0, "c2"), sample("p", 110, 2, 2, 7.0, 8.0, "c1"),
                  sample("p", 120, 3, 3, std::nullopt, std::nullopt, "c2"),
                  sample("p", 130, 4, 4, std::nullopt, std::nullopt, "c3"), sample("other", 105),
                  sample("p", 50, 9, 9, std::nullopt, std::nullopt, "c1")}));
  auto series =
      *history_query::load_local_metrics(conn, Strings{"c1", "c2"}, Strings{"ns"}, "Pod", "p", 60);
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(series[0].context, "c2");
  EXPECT_THAT(
      series[0].points,
      ElementsAre(MetricPoint{"1970-01-01T00:01:40+00:00", 1, 1, 0.0, 0.0},
                  MetricPoint{"1970-01-01T00:02:00+00:00", 3, 3, std::nullopt, std::nullopt}));
  EXPECT_EQ(series[1].context, "c1");
  EXPECT_THAT(series[1].points,
              ElementsAre(MetricPoint{"1970-01-01T00:01:50+00:00", 2, 2, 7.0, 8.0}));
  // A series whose samples all lie before the window is not an answer.
  auto later =
      *history_query::load_local_metrics(conn, Strings{"c1", "c2"}, Strings{"ns"}, "Pod", "p", 115);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].context, "c2");
  EXPECT_THAT(later[0].points, ElementsAre(MetricPoint{"1970-01-01T00:02:00+00:00", 3, 3,
                                                       std::nullopt, std::nullopt}));
  EXPECT_TRUE(history_query::load_local_metrics(conn, {}, {}, "Node", "p", 0)->empty());
}

TEST_F(HistoryReads, ObservationsExcludePodLaneAndComeNewestFirst) {
  ASSERT_TRUE(store::record_observations(
      conn, std::vector{observation("a", 100), observation("b", 300), observation("c", 200),
                        observation("old", 10), observation("pod1", 150, 1, "pod"),
                        observation("x", 250, 1, "event", "c9")}));
  auto entries = *history_query::load_recent_observations(conn, Strings{"c1"}, {}, 50);
  std::vector<std::string> ats;
  for (auto& e : entries) ats.push_back(e.at);
  EXPECT_THAT(ats, ElementsAre("1970-01-01T00:05:00+00:00", "1970-01-01T00:03:20+00:00",
                               "1970-01-01T00:01:40+00:00"));
  EXPECT_EQ(entries[0].count, 1);
  EXPECT_EQ(entries[0].object, "Pod/p");
}

TEST_F(HistoryReads, PodObservationsOldestFirstTiesByInsertion) {
  auto pod_obs = [](std::string key, std::int64_t at, std::string object) {
    Observation o = observation(std::move(key), at, 1, "pod");
    o.object = std::move(object);
    return o;
  };
  ASSERT_TRUE(store::record_observations(
      conn, std::vector{pod_obs("z", 200, "Pod/web"), pod_obs("y", 100, "Pod/web"),
                        pod_obs("x", 100, "Pod/web"), pod_obs("w", 50, "Pod/other"),
                        observation("v", 10)}));
  // Updating an existing key keeps its place.
  ASSERT_TRUE(store::record_observations(conn, std::vector{pod_obs("y", 100, "Pod/web")}));
  auto got = *store::query_pod_observations(conn, "c1", "ns", "web");
  std::vector<std::string> keys;
  for (auto& o : got) keys.push_back(o.dedup_key);
  EXPECT_THAT(keys, ElementsAre("y", "x", "z"));
}

TEST_F(HistoryReads, PodStateBandsCutAtTheWindowAndReportEarliestStart) {
  ASSERT_TRUE(
      store::record_pod_state(conn,
                              std::vector{reading("a", "Ready", 100), reading("a", "Ready", 160),
                                          reading("a", "NotReady", 7200), reading("b", "Ready", 50),
                                          reading("c", "Evicted", 7300)},
                              90));
  // a: [100,160] ends before the window; [7200,7200]; b: [50,50] too old; c: [7300,7300].
  ASSERT_TRUE(store::record_pod_state(conn, std::vector{reading("a", "NotReady", 7260)}, 90));
  CollectionStatus status;  // starting values: not running, enabled
  auto bands = *history_query::load_local_pod_states(conn, {}, {}, 7230, status);
  ASSERT_EQ(bands.rows.size(), 2u);
  EXPECT_EQ(bands.rows[0].pod, "a");
  EXPECT_THAT(bands.rows[0].segments,
              ElementsAre(PodStateSegment{"NotReady", "", "1970-01-01T02:00:30+00:00",
                                          "1970-01-01T02:01:00+00:00", 30}));
  EXPECT_THAT(bands.rows[1].segments,
              ElementsAre(PodStateSegment{"Evicted", "", "1970-01-01T02:01:40+00:00",
                                          "1970-01-01T02:01:40+00:00", 0}));
  EXPECT_EQ(bands.earliest_observation_at, "1970-01-01T00:00:50+00:00");
  EXPECT_FALSE(bands.collecting);
  EXPECT_FALSE(bands.truncated);
  EXPECT_EQ(bands.sample_interval_ms, 30000u);
  EXPECT_TRUE(bands.errors.empty());
  EXPECT_TRUE(k8s_time::parse_rfc3339(bands.generated_at).has_value());

  status.running = true;
  EXPECT_TRUE(history_query::load_local_pod_states(conn, {}, {}, 0, status)->collecting);
  auto none = *history_query::load_local_pod_states(conn, Strings{"nowhere"}, {}, 0, status);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_FALSE(none.earliest_observation_at.has_value());
}

TEST_F(HistoryReads, TruncatedOnlyWhenMoreSpansExistThanReturned) {
  std::vector<PodStateSample> batch;
  for (int i = 0; i < 20000; ++i) batch.push_back(reading(fmt::format("p{:05}", i), "Ready", 10));
  ASSERT_EQ(*store::record_pod_state(conn, batch, 90), 20000);
  auto exact = *history_query::load_local_pod_states(conn, {}, {}, 0, {});
  EXPECT_EQ(exact.rows.size(), 20000u);
  EXPECT_FALSE(exact.truncated);

  ASSERT_EQ(*store::record_pod_state(conn, std::vector{reading("p99999", "Ready", 10)}, 90), 1);
  auto over = *history_query::load_local_pod_states(conn, {}, {}, 0, {});
  EXPECT_EQ(over.rows.size(), 20000u);
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.rows.back().pod, "p19999");  // the first 20000 in pod order
}

TEST_F(HistoryReads, StoredValueOfTheWrongKindFailsTheWholeRead) {
  ASSERT_TRUE(
      store::record_observations(conn, std::vector{observation("a", 1), observation("b", 2)}));
  ASSERT_TRUE(conn.execute_batch("UPDATE observations SET count = 'many' WHERE dedup_key = 'a'"));
  auto r = store::query_observations(conn, {}, {}, 0, 10);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), HasSubstr("Invalid column type Text at index: 9, name: count"));

  ASSERT_TRUE(conn.execute_batch(
      "UPDATE observations SET count = 1, title = CAST(x'ff' AS TEXT) WHERE dedup_key = 'a'"));
  EXPECT_FALSE(store::query_observations(conn, {}, {}, 0, 10).has_value());
  // A REAL stored where an integer time is due fails; an INTEGER where a float is due is fine.
  ASSERT_TRUE(store::record_metric_samples(conn, std::vector{sample("p", 1)}));
  ASSERT_TRUE(conn.execute_batch("UPDATE metric_samples SET cpu_millicores = 3"));
  EXPECT_EQ(store::query_metric_samples(conn, {}, {}, "Pod", "p", 0)->at(0).cpu_millicores, 3.0);
  ASSERT_TRUE(conn.execute_batch("UPDATE metric_samples SET sampled_at = 1.5"));
  EXPECT_FALSE(store::query_metric_samples(conn, {}, {}, "Pod", "p", 0).has_value());
}

TEST_F(HistoryReads, FarFutureTimeGivesEmptyTimeText) {
  ASSERT_TRUE(store::record_metric_samples(conn, std::vector{sample("p", std::int64_t{1} << 62)}));
  auto series = *history_query::load_local_metrics(conn, {}, {}, "Pod", "p", 0);
  EXPECT_EQ(series.at(0).points.at(0).at, "");
}

}  // namespace
}  // namespace quillfen
