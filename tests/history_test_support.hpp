/*
 * Gives each test its own SQLite file in a throwaway directory, plus the means to fill it and read
 * it back. StoreFixture derives the file path from its TempDir and opens a connection on it;
 * calling open() again gives a further connection to the same file. file_rows flattens the tables
 * into strings, so two states of a file compare with plain vector equality. Setup failures are
 * thrown as exceptions instead of being recorded as expectations.
 */
#pragma once
// Shared pieces of the history store suites: a temporary folder, a store
// opened in it, record builders and a log sink that keeps the lines.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/history_store/db.hpp"
#include "core/history_types/types.hpp"
#include "core/log.hpp"

namespace quillfen::history_test {

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string; path_ is taken from it only after the call.
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "quillfen-history-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload reports a failed removal through ec, which is dropped, so no
    // filesystem_error leaves the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Keeps every record that reaches it.
class CaptureSink : public log::Sink {
 public:
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(const log::Record& r) override {
    std::lock_guard lock(mutex_);
    // Target and message are copied into owned strings, so a line stays readable after the record
    // is gone.
    lines_.push_back({r.level, std::string(r.target), std::string(r.message)});
  }
  void flush() override {}
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };
  // Returns a copy made under the lock, so a test can walk it while other threads still log.
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Takes no lock itself: lines() does, and locking the non-recursive mutex twice on one thread
  // would deadlock.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& l : lines()) out.push_back(l.message);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// Name and time come first here, while MetricSample starts with context, namespace and kind.
inline MetricSample sample(std::string name, std::int64_t at, double cpu = 1, double mem = 2,
                           std::optional<double> rx = std::nullopt,
                           std::optional<double> tx = std::nullopt, std::string ctx = "c1",
                           std::string ns = "ns", std::string kind = "Pod") {
  return MetricSample{
      std::move(ctx), std::move(ns), std::move(kind), std::move(name), cpu, mem, at, rx, tx};
}

inline Observation observation(std::string key, std::int64_t at, std::int64_t count = 1,
                               std::string lane = "event", std::string ctx = "c1",
                               std::string ns = "ns") {
  return Observation{std::move(key), std::move(ctx), std::move(ns), at,       std::move(lane),
                     "warning",      "Pod/p",        "title",       "detail", count};
}

inline PodStateSample reading(std::string pod, std::string state, std::int64_t at,
                              std::string reason = "", std::string ctx = "c1",
                              std::string ns = "ns") {
  return PodStateSample{std::move(ctx),   std::move(ns),     std::move(pod),
                        std::move(state), std::move(reason), at};
}

// Every table's rows, row ids included, in key order: what the file holds.
inline std::vector<std::string> file_rows(store::Connection& c) {
  std::vector<std::string> out;
  // The ORDER BY clauses make the result repeatable, and quote() writes an absent rate as NULL.
  for (const char* query :
       {"SELECT id, context, namespace, kind, name FROM series ORDER BY id",
        "SELECT series_id, sampled_at, cpu_millicores, memory_bytes, quote(net_rx_bps), "
        "quote(net_tx_bps) FROM metric_samples ORDER BY series_id, sampled_at",
        "SELECT id, dedup_key, context, namespace, at, lane, severity, object, title, detail, "
        "count FROM observations ORDER BY id",
        "SELECT id, context, namespace, pod, state, reason, started_at, ended_at FROM "
        "pod_state_spans ORDER BY id"}) {
    auto st = c.prepare(query);
    if (!st) throw std::runtime_error(st.error());
    while (*st->step()) {
      // The query text leads the row, so equal values from two tables stay distinct.
      std::string row = query;
      for (int i = 0; i < st->column_count(); ++i) row += fmt::format("|{}", st->column_text(i));
      out.push_back(std::move(row));
    }
  }
  return out;
}

// Opens (and migrates) a store in a fresh folder.
struct StoreFixture : ::testing::Test {
  // Members are built in this order and destroyed in reverse: open() needs path, path needs dir,
  // and the connection closes before the folder is deleted.
  TempDir dir;
  std::string path = dir.file("history.sqlite");
  store::Connection conn = open();

  store::Connection open() {
    auto c = store::history_db_open(path);
    if (!c) throw std::runtime_error(c.error());
    return std::move(*c);
  }
};

}  // namespace quillfen::history_test
