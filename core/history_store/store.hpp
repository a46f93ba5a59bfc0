#pragma once
// Writes and reads of the local history store on an open connection.
// Each write is one transaction for its whole list: it stores all or nothing;
// a collection pass is one transaction for its three lists.
//
// `store`: the local history database `history.sqlite`: open + migrations (`user_version` 3),
// writes (samples, observations, pod state spans; sample writes keep the series ids they met,
// and pod state writes each pod's newest span, with the connection, a `sqlite_db::Attachment`,
// by keyed 128-bit hashes of their names, forgotten on any change that is not the store's own
// write: another statement through the connection, a commit by another one (`PRAGMA
// data_version`) or a failed write; samples go 32 rows to a statement, with the statement
// journal in memory; a large pass staged piece by piece in the connection's temporary tables
// and written from there, `stage_*` and `record_staged_pass`), reads (a series: its series from the
// series index, then each one's samples along the primary key; `query_metric_series` keeps them
// series by series without the names on every sample, which `history_query::load_local_metrics`
// turns into answers; observations and spans a scope at a time, a context or a context and
// namespace, each along an index of its own rows in time order made at open outside the schema
// versions, the scopes of an empty list found along the scope index, the newest observations of
// several scopes merged as they are read, a scope's spans counted first and, when its window
// holds more than is wanted, read pod by pod along the pods' index), retention and the 512 MiB
// cap (the age deletes of
// observations and spans a scope at a time too), the process-wide path and connection
// (`with_history_db`) and the blocking store tasks of its own operations (record a pass, prune, a
// pod's observations, recent observations); it never includes `history_query`.
#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/history_store/db.hpp"
#include "core/history_types/types.hpp"

namespace quillfen::store {

// The tables of the store. Statements name tables only through this set.
enum class Table { Series, MetricSamples, Observations, PodStateSpans };
std::string_view table_name(Table t);

// ---- Writes ----

// Stores every sample (series looked up or created); returns the count.
std::expected<std::int64_t, std::string> record_metric_samples(
    Connection& conn, std::span<const MetricSample> samples);
// Upserts by dedup key; returns how many observations were new.
std::expected<std::int64_t, std::string> record_observations(
    Connection& conn, std::span<const Observation> observations);
// Folds each reading into the pod's spans; returns the spans inserted.
std::expected<std::int64_t, std::string> record_pod_state(Connection& conn,
                                                          std::span<const PodStateSample> readings,
                                                          std::int64_t max_gap);
std::expected<std::int64_t, std::string> count_rows(Connection& conn, Table table);

// What one collection pass stored.
struct PassCounts {
  std::int64_t samples_written = 0;
  std::int64_t new_observations = 0;
  std::int64_t spans_inserted = 0;
  bool operator==(const PassCounts&) const = default;
};
// The three writes of one collection pass (samples, observations, pod
// states, in that order) in one transaction: a pass is stored whole or not
// at all, so a kill or a failing write never leaves samples without their
// observations. Empty lists touch nothing.
std::expected<PassCounts, std::string> record_pass(Connection& conn,
                                                   std::span<const MetricSample> samples,
                                                   std::span<const Observation> observations,
                                                   std::span<const PodStateSample> readings,
                                                   std::int64_t max_gap);

// ---- A large pass, staged piece by piece ----
// A pass too large to hold until its one write sets its rows aside a piece
// at a time in the connection's own temporary tables (never in the history
// file), each piece one row (its rows packed) under its place in the pass's
// lists. The pass's write (record_staged_pass) reads them back in the order
// of their places, a piece at a time, each piece's rows in their order, and
// writes them as record_pass writes lists holding the same rows in that
// order, in one transaction: the file ends as it would have. Staging writes are the store's own:
// the series ids and spans kept with the connection stay trusted over them.
using StagePlace = std::int64_t;
std::expected<void, std::string> stage_samples(Connection& conn, StagePlace place,
                                               std::span<const MetricSample> samples);
std::expected<void, std::string> stage_observations(Connection& conn, StagePlace place,
                                                    std::span<const Observation> observations);
std::expected<void, std::string> stage_pod_states(Connection& conn, StagePlace place,
                                                  std::span<const PodStateSample> readings);
// Drops the staged pieces at `place`, of each kind.
std::expected<void, std::string> unstage(Connection& conn, StagePlace place);
// Writes every staged row in one transaction (samples, observations, pod
// states, as record_pass) and empties the staging, whatever the outcome.
// `written` is handed the observations a run at a time as they are written
// (before the commit: a failure after it means none of them is stored).
using WrittenObservations = std::function<void(std::span<const Observation>)>;
std::expected<PassCounts, std::string> record_staged_pass(Connection& conn, std::int64_t max_gap,
                                                          const WrittenObservations& written = {});
// Empties the staging (a pass given up).
std::expected<void, std::string> clear_staged(Connection& conn);
// For tests: whether writes into a store that held no series or spans skip
// the lookups that cannot find one, and spans of consecutive ids are
// extended as a range (on by default; off writes as the store did before,
// row by row).
void set_write_shortcuts(bool on);
// Staged pieces of each kind (samples, observations, pod states), for tests.
std::expected<std::array<std::int64_t, 3>, std::string> staged_counts(Connection& conn);

// ---- Reads ----

// A bound parameter of an assembled statement.
struct SqlParam {
  bool is_text = false;
  std::int64_t integer = 0;
  std::string text;
};
using ParamList = std::vector<SqlParam>;

// The largest row limit a read accepts; larger and negative limits are cut to it.
inline constexpr std::int64_t kMaxReadLimit = 1'000'000;
// The most samples one series read gives (its newest): 35 days of a sample
// every 15 s, past what retention keeps.
inline constexpr std::int64_t kMaxSeriesSamples = 200'000;

// For reads that say whether they were cut: ask for one row beyond the
// limit, then keep at most `limit` rows; true when rows were dropped.
inline std::int64_t one_beyond(std::int64_t limit) {
  return std::clamp<std::int64_t>(limit, 0, kMaxReadLimit - 1) + 1;
}
template <typename Row>
bool keep_first(std::vector<Row>& rows, std::int64_t limit) {
  const auto keep = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, kMaxReadLimit - 1));
  if (rows.size() <= keep) return false;
  rows.resize(keep);
  return true;
}

// Appends " AND <column> IN (?k,...)" continuing the parameter numbering;
// nothing when `values` is empty.
void push_in_filter(std::string& sql, ParamList& params, std::string_view column,
                    std::span<const std::string> values);

// The samples of the series of that kind and name within the scope lists,
// from `since` on, oldest first.
std::expected<std::vector<MetricSample>, std::string> query_metric_samples(
    Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces, std::string_view kind, std::string_view name,
    std::int64_t since);

// One stored sample without the names of its series.
struct SeriesPoint {
  std::int64_t sampled_at = 0;
  double cpu_millicores = 0;
  double memory_bytes = 0;
  std::optional<double> net_rx_bps;
  std::optional<double> net_tx_bps;
  bool operator==(const SeriesPoint&) const = default;
};
// One series of a read (its four naming fields) with its samples, oldest
// first.
struct StoredSeries {
  std::string context;
  std::string namespace_;
  std::string kind;
  std::string name;
  std::vector<SeriesPoint> points;
  bool operator==(const StoredSeries&) const = default;
};

// The same samples as query_metric_samples, series by series: each series
// of that kind and name in the scope that has samples from `since` on, in
// the order query_metric_samples breaks ties of one second by, its samples
// oldest first.
std::expected<std::vector<StoredSeries>, std::string> query_metric_series(
    Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces, std::string_view kind, std::string_view name,
    std::int64_t since);

// Spans of the scope ending at or after `since`, by context, namespace, pod
// and start, at most `limit` (clamped to 0..kMaxReadLimit).
std::expected<std::vector<PodStateSpan>, std::string> query_pod_state_spans(
    Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces, std::int64_t since, std::int64_t limit);

std::expected<std::optional<std::int64_t>, std::string> earliest_span_start(
    Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces);
// The earliest instant of an observation other than lane "pod" in the scope.
std::expected<std::optional<std::int64_t>, std::string> earliest_observation_at(
    Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces);

// Observations other than lane "pod", newest first (of one second, the
// later written first), at most `limit` (clamped to 0..kMaxReadLimit).
std::expected<std::vector<Observation>, std::string> query_observations(
    Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces, std::int64_t since, std::int64_t limit);

// Lane "pod" observations of object "Pod/<pod>", oldest first, ties by row id.
std::expected<std::vector<Observation>, std::string> query_pod_observations(
    Connection& conn, std::string_view context, std::string_view namespace_, std::string_view pod);

// ---- Scopes ----
// The reads and the age deletes of observations and spans go a scope at a
// time (a context, or a context and a namespace), each along an index that
// holds that scope's rows in time order: one walk of a time index over the
// whole store, or a sort of it, would grow with the store. A scope list
// that is empty stands for every value the table holds, found along the
// index leading with its scope, one lookup a value.

struct Scope {
  std::string context;
  std::string namespace_;
  bool operator==(const Scope&) const = default;
};
// The listed contexts, or else every context of `table` (Observations or
// PodStateSpans), in byte order (SQLite's own for text), each once.
std::expected<std::vector<std::string>, std::string> scope_contexts(
    Connection& conn, Table table, std::span<const std::string> contexts);
// Every pair of such a context and a listed namespace (or else each
// namespace the table holds for that context), in byte order, each once.
std::expected<std::vector<Scope>, std::string> scopes(Connection& conn, Table table,
                                                      std::span<const std::string> contexts,
                                                      std::span<const std::string> namespaces);

// The statement texts the reads and deletes run for one scope (exposed for
// tests of their plans). ?1 is the context, ?2 the namespace where there is
// one, then the time and the row limit: every value is a bound parameter.
// A series read is two statements: the series of one kind and name in the
// scope (?1 kind, ?2 name, then the scope lists), then each one's samples
// (?1 series id, ?2 since, ?3 the most samples, read newest first).
std::string series_sql(std::span<const std::string> contexts,
                       std::span<const std::string> namespaces, ParamList& params);
std::string_view series_samples_sql();
// One scope's (?1 context, ?2 namespace) spans ending at or after ?3: how
// many, up to ?4; all of them; and all of them pod by pod in byte order,
// each pod's by their end.
std::string_view window_span_count_sql();
std::string_view window_spans_sql();
std::string_view pod_state_spans_sql();
std::string_view earliest_span_sql();
// One context's (or context and namespace's) observations other than lane
// "pod", newest first, and their earliest time.
std::string_view observations_sql(bool by_namespace);
std::string_view earliest_observation_sql(bool by_namespace);
std::string_view pod_observations_sql();
// Deletes one scope's observations (or spans) older than ?3 (a span by its end).
std::string older_rows_sql(Table table);
// The least context of `table` (or namespace of context ?1), after the value
// of the last parameter when `after`.
std::string next_scope_sql(Table table, bool within_context, bool after);

std::expected<Observation, std::string> observation_from_row(const sqlite_db::Statement& row);
std::expected<PodStateSpan, std::string> pod_state_span_from_row(const sqlite_db::Statement& row);

}  // namespace quillfen::store
