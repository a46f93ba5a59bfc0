// A writer killed with SIGKILL in the middle of a stream of writes: every
// committed batch is there after reopening, none is half there, and the file
// passes SQLite's integrity check.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "core/history_store/store.hpp"
#include "tests/history_test_support.hpp"

namespace quillfen {
namespace {

constexpr int kBatch = 400;

// The writer: pass after pass of samples, observations and pod states on
// its own connection; after each commit it reports the pass number.
[[noreturn]] void writer(const std::string& path, int report_fd, std::int64_t first_batch) {
  auto conn = store::history_db_open(path);
  if (!conn) _exit(3);
  for (std::int64_t b = first_batch;; ++b) {
    std::vector<MetricSample> samples;
    std::vector<Observation> observations;
    std::vector<PodStateSample> readings;
    for (int i = 0; i < kBatch; ++i) {
      samples.push_back(history_test::sample(fmt::format("pod-{}", i), b, b, i));
      observations.push_back(history_test::observation(fmt::format("{}-{}", b, i), b));
      readings.push_back(
          history_test::reading(fmt::format("pod-{}", i), b % 2 ? "Ready" : "NotReady", b));
    }
    if (!store::record_pass(*conn, samples, observations, readings, 90)) _exit(4);
    if (write(report_fd, &b, sizeof b) != sizeof b) _exit(7);
  }
}

TEST(HistoryCrash, KilledWriterLosesNoCommittedRowAndLeavesAHealthyFile) {
  history_test::TempDir dir;
  const std::string path = dir.file("history.sqlite");
  std::int64_t next_batch = 0;

  for (int acks_before_kill : {3, 11, 29}) {
    SCOPED_TRACE(acks_before_kill);
    const std::int64_t first_batch = next_batch;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      writer(path, fds[1], first_batch);
    }
    close(fds[1]);
    std::int64_t last_committed = -1;
    for (int seen = 0; seen < acks_before_kill; ++seen)
      ASSERT_EQ(read(fds[0], &last_committed, sizeof last_committed),
                static_cast<ssize_t>(sizeof last_committed));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended early with " << WEXITSTATUS(status);
    // Reports already in the pipe are commits too.
    std::int64_t b;
    while (read(fds[0], &b, sizeof b) == static_cast<ssize_t>(sizeof b)) last_committed = b;
    close(fds[0]);

    auto conn = store::history_db_open(path);
    ASSERT_TRUE(conn.has_value()) << conn.error();
    auto integrity = conn->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(integrity && *integrity->step());
    EXPECT_EQ(integrity->column_text(0), "ok");

    // Every reported batch is whole; any later batch is whole or absent.
    auto per_batch = conn->prepare(
        "SELECT sampled_at, count(*) FROM metric_samples GROUP BY sampled_at ORDER BY sampled_at");
    ASSERT_TRUE(per_batch.has_value());
    std::int64_t expected = 0;
    while (*per_batch->step()) {
      EXPECT_EQ(per_batch->column_int64(0), expected);
      EXPECT_EQ(per_batch->column_int64(1), kBatch);
      ++expected;
    }
    EXPECT_GT(expected, last_committed);
    // Each batch this writer reported has all its observations.
    const std::int64_t obs = *conn->query_int64(
        fmt::format("SELECT count(*) FROM observations WHERE at BETWEEN {} AND {}", first_batch,
                    last_committed));
    EXPECT_EQ(obs, (last_committed - first_batch + 1) * kBatch);
    // A pass is one transaction: the batches that reached the file have their
    // observations and pod states, whether reported before the kill or not.
    EXPECT_EQ(*conn->query_int64("SELECT count(*) FROM observations"), expected * kBatch);
    EXPECT_EQ(
        *conn->query_int64(fmt::format(
            "SELECT count(DISTINCT pod) FROM pod_state_spans WHERE ended_at = {}", expected - 1)),
        kBatch);
    EXPECT_EQ(*conn->query_int64(fmt::format(
                  "SELECT count(DISTINCT pod) FROM pod_state_spans WHERE ended_at >= {}",
                  last_committed)),
              kBatch);
    // The next writer goes on after the last batch that reached the file.
    next_batch = *conn->query_int64("SELECT max(sampled_at) FROM metric_samples") + 1;
  }
}

}  // namespace
}  // namespace quillfen
