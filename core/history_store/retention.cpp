#include "core/history_store/retention.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/history_store/store.hpp"
#include "core/log.hpp"

namespace quillfen::store {
namespace {

// Runs one delete with an optional integer parameter; returns the rows deleted.
std::expected<std::int64_t, std::string> delete_rows(Connection& conn, std::string_view sql,
                                                     std::optional<std::int64_t> param) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (param) {
    if (auto b = stmt->bind(1, *param); !b) return std::unexpected(b.error());
  }
  if (auto r = stmt->run(); !r) return std::unexpected(r.error());
  return conn.changes();
}

std::unexpected<std::string> prefixed(std::string_view what, const std::string& err) {
  return std::unexpected(fmt::format("{}: {}", what, err));
}

// Deletes the observations (or spans) older than `cutoff` a scope at a
// time, along the index of the scope's times, so only the rows that go are
// visited (one statement over the table walked every row it holds); in one
// transaction, so the table's delete is whole or not at all, as that one
// statement's was. The scopes are found before it begins: a transaction
// whose first statement writes waits for another process's write instead
// of failing on a read it made before. Returns the rows deleted.
std::expected<std::int64_t, std::string> delete_older(Connection& conn, Table table,
                                                      std::int64_t cutoff) {
  auto each = scopes(conn, table, {}, {});
  if (!each) return std::unexpected(each.error());
  auto tx = sqlite_db::Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  auto stmt = conn.prepare(older_rows_sql(table));
  if (!stmt) return std::unexpected(stmt.error());
  std::int64_t deleted = 0;
  for (const auto& scope : *each) {
    if (auto b = stmt->bind_all(scope.context, scope.namespace_, cutoff); !b)
      return std::unexpected(b.error());
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    deleted += conn.changes();
    stmt->reset();
  }
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return deleted;
}

}  // namespace

std::expected<std::int64_t, std::string> history_db_size(Connection& conn) {
  auto pages = conn.query_int64("PRAGMA page_count");
  if (!pages) return pages;
  auto size = conn.query_int64("PRAGMA page_size");
  if (!size) return size;
  return *pages * *size;
}

std::expected<PruneReport, std::string> history_db_prune(Connection& conn, std::int64_t cutoff,
                                                         std::int64_t cap_bytes) {
  PruneReport report;
  auto samples = delete_rows(conn, "DELETE FROM metric_samples WHERE sampled_at < ?1", cutoff);
  if (!samples) return prefixed("Failed to prune samples", samples.error());
  report.samples_removed = *samples;

  auto observations = delete_older(conn, Table::Observations, cutoff);
  if (!observations) return prefixed("Failed to prune observations", observations.error());
  report.observations_removed = *observations;

  auto spans = delete_older(conn, Table::PodStateSpans, cutoff);
  if (!spans) return prefixed("Failed to prune pod states", spans.error());

  std::optional<std::int64_t> samples_left;
  for (int pass = 1; pass <= kMaxCapPasses; ++pass) {
    auto size = history_db_size(conn);
    if (!size) return std::unexpected(size.error());
    if (*size <= cap_bytes) break;

    // Counted once: counting walks a whole index, and this connection holds
    // the store's lock, so later passes know the count from what they deleted.
    if (!samples_left) {
      auto count = count_rows(conn, Table::MetricSamples);
      if (!count) return std::unexpected(count.error());
      samples_left = *count;
    }
    const std::int64_t offset = std::clamp<std::int64_t>(*samples_left / 10, 1, kMaxPassOffset);

    auto stmt = conn.prepare(
        "SELECT sampled_at FROM metric_samples ORDER BY sampled_at ASC LIMIT 1 OFFSET ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind(1, offset); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    std::expected<std::int64_t, std::string> dropped;
    if (*row) {
      auto at = stmt->get_int64(0);
      if (!at) return std::unexpected(at.error());
      stmt->reset();  // finish the offset query before deleting
      dropped = delete_rows(conn, "DELETE FROM metric_samples WHERE sampled_at <= ?1", *at);
    } else {
      dropped = delete_rows(conn, "DELETE FROM metric_samples", std::nullopt);
    }
    if (!dropped) return prefixed("Failed to trim samples", dropped.error());

    (void)conn.execute_batch("PRAGMA incremental_vacuum;");
    log::warn(kLogTarget,
              "History database is {} bytes, over the {} byte cap: dropped {} of the oldest "
              "metric samples (pass {})",
              *size, cap_bytes, *dropped, pass);
    report.size_cap_hit = true;
    if (*dropped == 0) break;
    report.samples_removed += *dropped;
    *samples_left = std::max<std::int64_t>(0, *samples_left - *dropped);
  }

  auto series = delete_rows(
      conn,
      "DELETE FROM series WHERE NOT EXISTS (SELECT 1 FROM metric_samples m WHERE m.series_id = "
      "series.id)",
      std::nullopt);
  if (!series) return prefixed("Failed to prune series", series.error());
  report.series_removed = *series;

  if (report.samples_removed > 0 || report.observations_removed > 0)
    (void)conn.execute_batch("PRAGMA incremental_vacuum;");
  return report;
}

}  // namespace quillfen::store
