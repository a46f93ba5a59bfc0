#include "core/history_store/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/unordered/unordered_flat_map.hpp>
#include <concepts>
#include <cstring>
#include <type_traits>

#include "core/siphash.hpp"

namespace quillfen::store {
namespace {

using sqlite_db::InPlace;
using sqlite_db::Statement;
using sqlite_db::Transaction;

constexpr std::string_view kSeriesLookup =
    "SELECT id FROM series WHERE context = ?1 AND namespace = ?2 AND kind = ?3 AND name = ?4";
constexpr std::string_view kSeriesInsert =
    "INSERT INTO series (context, namespace, kind, name) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kObservationUpsert =
    "INSERT INTO observations (dedup_key, context, namespace, at, lane, severity, object, title, "
    "detail, count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
    "ON CONFLICT(dedup_key) DO UPDATE SET count = max(observations.count, excluded.count), "
    "detail = excluded.detail, severity = excluded.severity";
constexpr std::string_view kNewestSpan =
    "SELECT id, state, reason, ended_at FROM pod_state_spans WHERE context = ?1 AND "
    "namespace = ?2 AND pod = ?3 ORDER BY ended_at DESC LIMIT 1";
constexpr std::string_view kSpanExtend = "UPDATE pod_state_spans SET ended_at = ?1 WHERE id = ?2";
// Spans extended to one time go this many to a statement.
constexpr std::size_t kExtendsPerStatement = 64;
// A run of spans with consecutive ids, all extended to one time, goes as
// one range: the spans a pass made one after the other (a list's pods in
// order) are extended by walking the table instead of seeking each id.
constexpr std::string_view kSpanRangeExtend =
    "UPDATE pod_state_spans SET ended_at = ?1 WHERE id BETWEEN ?2 AND ?3";
// Shorter runs go with the others, by id.
constexpr std::size_t kShortestRange = 8;
constexpr std::string_view kSpanInsert =
    "INSERT INTO pod_state_spans (context, namespace, pod, state, reason, started_at, ended_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(context, namespace, pod, started_at) "
    "DO UPDATE SET ended_at = max(pod_state_spans.ended_at, excluded.ended_at)";

constexpr std::string_view kPodObservationsSql =
    "SELECT dedup_key, context, namespace, at, lane, severity,\n"
    "                        object, title, detail, count\n"
    "                 FROM observations\n"
    "                 WHERE context = ?1 AND namespace = ?2 AND lane = 'pod' AND object = ?3\n"
    "                 ORDER BY at ASC, id ASC";

// Propagates the error of an expected<void> or expected<T> expression.
#define QF_TRY(expr)                                               \
  do {                                                             \
    if (auto _r = (expr); !_r) return std::unexpected(_r.error()); \
  } while (0)

// A text of the store's (a series' or a pod's key, a state with its reason)
// as 128 bits: two SipHash-1-3 digests under keys drawn at random once per
// process. Two different texts share one with a chance of 2^-128, and the
// names a cluster gives cannot be chosen to make them meet. What the store
// keeps with the connection holds these instead of the texts: at 100,000
// pods the texts, each in an allocation of its own, were most of what the
// store kept between passes.
using TextHash = siphash::Digest128;
struct TextHashOf {
  std::size_t operator()(const TextHash& h) const noexcept { return h.a; }
};
using TextHasher = siphash::KeyedHash128;

TextHash text_hash(std::string_view text) {
  TextHasher h;
  h.add(text);
  return h.finish();
}

// A state with its reason (the state words hold no zero byte).
TextHash state_hash(std::string_view state, std::string_view reason) {
  TextHasher h;
  h.add(state);
  h.add_byte(0);
  h.add(reason);
  return h.finish();
}

// A pod's newest span as the store holds it.
struct NewestSpan {
  std::int64_t id;
  TextHash state;  // with its reason
  std::int64_t ended_at;
};

// Pods a transaction may have made a span for: a bit for each of two
// places a pod's digest picks among 2^20 (128 KiB). A pod never marked has
// no span of the transaction's; one marked may have (at 100,000 pods a pod
// of none reads as marked once in thirty), and is looked up.
class MarkedPods {
 public:
  // Marks the pod; whether it was marked before.
  bool mark(const TextHash& pod) {
    if (bits_.empty()) bits_.resize(kWords);
    const bool a = set(pod.a), b = set(pod.b);
    return a && b;
  }

 private:
  static constexpr std::size_t kBits = std::size_t{1} << 20, kWords = kBits / 64;
  bool set(std::uint64_t h) {
    const std::size_t bit = h & (kBits - 1);
    std::uint64_t& word = bits_[bit / 64];
    const std::uint64_t m = std::uint64_t{1} << (bit % 64);
    const bool was = (word & m) != 0;
    word |= m;
    return was;
  }
  std::vector<std::uint64_t> bits_;
};

// Whether writes may take the shortcuts below (tests compare the file each
// way leaves).
std::atomic<bool> shortcuts{true};

// What one transaction learns of the tables it writes, at its first write
// to each, so that a first pass into an empty store spends no lookup on
// rows that cannot be there.
struct TransactionTables {
  // Whether the series table held no series then: every series is one the
  // transaction made, kept with its id, and one not kept is new.
  std::optional<bool> no_series;
  // Whether the span table held no spans then: a pod has a span only when
  // the transaction made it, which marks the pod.
  std::optional<bool> no_spans;
  MarkedPods pods_with_spans;
  std::int64_t spans_made = 0;
};

// The series ids a connection has looked up or made, and each pod's newest
// span as it last read or wrote it, kept from one write to the next so that
// a pass over objects seen before costs no lookup. They are only trusted
// while nothing but the store's own writes has changed the file: any other
// change through this connection (the prune deleting series or spans, a
// statement of someone else's), a commit by another connection, or a write
// that failed (its new rows were rolled back) forgets them all.
struct SeriesIds final : sqlite_db::Attachment {
  boost::unordered_flat_map<TextHash, std::int64_t, TextHashOf> ids;  // by series_key
  boost::unordered_flat_map<TextHash, NewestSpan, TextHashOf> spans;  // by pod_key
  std::int64_t changes = -1;       // the connection's change count after the last store write
  std::int64_t data_version = -1;  // "PRAGMA data_version" when the ids were last checked
  TransactionTables tables;        // of the store write under way

  void forget() {
    ids.clear();
    spans.clear();
    changes = -1;
    data_version = -1;
  }
};

SeriesIds& series_ids(Connection& conn) {
  if (auto* known = dynamic_cast<SeriesIds*>(conn.attachment())) return *known;
  conn.set_attachment(std::make_unique<SeriesIds>());
  return static_cast<SeriesIds&>(*conn.attachment());
}

std::expected<void, std::string> keep_made_spans(Connection& conn, SeriesIds& known);

#define QF_FIELD(var, expr) \
  auto var = (expr);        \
  if (!var) return std::unexpected(var.error());

// Runs `body` inside one transaction: begin, body, commit. Any failure
// leaves the connection outside a transaction (the guard rolls back).
// The kept series ids survive it only when it commits and nothing else
// wrote through the connection since the last store write.
template <typename Body>
std::expected<std::int64_t, std::string> in_transaction(Connection& conn,
                                                        std::string_view commit_text, Body body) {
  SeriesIds& known = series_ids(conn);
  if (known.changes != conn.total_changes()) known.forget();
  auto n = [&]() -> std::expected<std::int64_t, std::string> {
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(fmt::format("Failed to begin transaction: {}", tx.error()));
    known.tables = {};
    auto done = body();
    if (done && known.tables.no_spans.value_or(false) && known.tables.spans_made > 0)
      if (auto kept = keep_made_spans(conn, known); !kept) done = std::unexpected(kept.error());
    known.tables = {};
    if (!done) return done;
    if (auto c = tx->commit(); !c)
      return std::unexpected(fmt::format(fmt::runtime(commit_text), c.error()));
    return done;
  }();
  if (n)
    known.changes = conn.total_changes();
  else
    known.forget();
  return n;
}

std::int64_t clamp_limit(std::int64_t limit) {
  return std::clamp<std::int64_t>(limit, 0, kMaxReadLimit);
}

std::expected<void, std::string> bind_params(Statement& stmt, const ParamList& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int idx = static_cast<int>(i + 1);
    auto r = params[i].is_text ? stmt.bind(idx, std::string_view(params[i].text))
                               : stmt.bind(idx, params[i].integer);
    if (!r) return r;
  }
  return {};
}

SqlParam text_param(std::string_view v) {
  return SqlParam{true, 0, std::string(v)};
}

// Every row the statement gives, turned by `map`, after what `out` holds.
template <typename Record, typename Map>
std::expected<void, std::string> collect_into(Statement& stmt, Map map, std::vector<Record>& out) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto rec = map(stmt);
    if (!rec) return std::unexpected(rec.error());
    out.push_back(std::move(*rec));
  }
}

template <typename Record, typename Map>
std::expected<std::vector<Record>, std::string> collect(Statement& stmt, Map map) {
  std::vector<Record> out;
  QF_TRY(collect_into(stmt, map, out));
  return out;
}

}  // namespace

void set_write_shortcuts(bool on) {
  shortcuts = on;
}

std::string_view table_name(Table t) {
  switch (t) {
    case Table::Series:
      return "series";
    case Table::MetricSamples:
      return "metric_samples";
    case Table::Observations:
      return "observations";
    case Table::PodStateSpans:
      return "pod_state_spans";
  }
  return "series";
}

std::expected<std::int64_t, std::string> count_rows(Connection& conn, Table table) {
  return conn.query_int64(fmt::format("SELECT count(*) FROM {}", table_name(table)));
}

// ---- Writes ----

namespace {

using Count = std::expected<std::int64_t, std::string>;

// A sample and a state reading read back from the staging in place: their
// texts lie in the staged piece's bytes instead of strings of their own.
// The writes below take these or the records themselves (the same members).
struct SampleInPlace {
  std::string_view context, namespace_, kind, name;
  double cpu_millicores = 0, memory_bytes = 0;
  std::int64_t sampled_at = 0;
  std::optional<double> net_rx_bps, net_tx_bps;
};
struct ReadingInPlace {
  std::string_view context, namespace_, pod, state, reason;
  std::int64_t at = 0;
};
template <typename Row>
concept SampleRow = std::same_as<Row, MetricSample> || std::same_as<Row, SampleInPlace>;
template <typename Row>
concept ReadingRow = std::same_as<Row, PodStateSample> || std::same_as<Row, ReadingInPlace>;

// Each part with its length: no two different keys of the same parts meet.
void length_key(std::string& key, std::initializer_list<std::string_view> parts) {
  key.clear();
  for (std::string_view part : parts) {
    const auto size = static_cast<std::uint32_t>(part.size());
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key += part;
  }
}

template <SampleRow Sample>
void series_key(std::string& key, const Sample& s) {
  length_key(key, {s.context, s.namespace_, s.kind, s.name});
}

// Finds the series of a sample, inserting it when it is new (`is_new`: it
// is known to be, and is not looked up).
template <SampleRow Sample>
Count series_id_of(Connection& conn, Statement& lookup, Statement& insert, const Sample& s,
                   bool is_new) {
  if (!is_new) {
    QF_TRY(lookup.bind_all(InPlace{s.context}, InPlace{s.namespace_}, InPlace{s.kind},
                           InPlace{s.name}));
    auto found = lookup.step();
    if (!found) return std::unexpected(found.error());
    if (*found) {
      auto id = lookup.get_int64(0);
      lookup.reset();
      return id;
    }
    lookup.reset();
  }
  QF_TRY(
      insert.bind_all(InPlace{s.context}, InPlace{s.namespace_}, InPlace{s.kind}, InPlace{s.name}));
  QF_TRY(insert.run());
  return conn.last_insert_rowid();
}

// Samples go in statements of this many rows: one statement per row spends
// more time starting and resetting the statement than writing the row.
constexpr std::size_t kSamplesPerStatement = 32;

std::string sample_upsert_sql(std::size_t rows) {
  std::string sql =
      "INSERT INTO metric_samples (series_id, sampled_at, cpu_millicores, memory_bytes, "
      "net_rx_bps, net_tx_bps) VALUES ";
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t p = r * 6;
    if (r > 0) sql += ", ";
    sql += fmt::format("(?{}, ?{}, ?{}, ?{}, ?{}, ?{})", p + 1, p + 2, p + 3, p + 4, p + 5, p + 6);
  }
  sql +=
      " ON CONFLICT(series_id, sampled_at) DO UPDATE SET cpu_millicores = "
      "excluded.cpu_millicores, memory_bytes = excluded.memory_bytes, net_rx_bps = "
      "excluded.net_rx_bps, net_tx_bps = excluded.net_tx_bps";
  return sql;
}

const std::string& many_samples_upsert() {
  static const std::string sql = sample_upsert_sql(kSamplesPerStatement);
  return sql;
}
const std::string& one_sample_upsert() {
  static const std::string sql = sample_upsert_sql(1);
  return sql;
}

struct Keyed {
  std::int64_t series;
  std::int64_t at;
  std::size_t index;
};

template <SampleRow Sample>
std::expected<void, std::string> bind_sample(Statement& stmt, int first, const Keyed& k,
                                             const Sample& s) {
  QF_TRY(stmt.bind(first, k.series));
  QF_TRY(stmt.bind(first + 1, s.sampled_at));
  QF_TRY(stmt.bind(first + 2, s.cpu_millicores));
  QF_TRY(stmt.bind(first + 3, s.memory_bytes));
  QF_TRY(stmt.bind(first + 4, s.net_rx_bps));
  return stmt.bind(first + 5, s.net_tx_bps);
}

// Whether `table` holds no rows.
std::expected<bool, std::string> holds_none(Connection& conn, Table table) {
  auto any = conn.query_int64(fmt::format("SELECT EXISTS (SELECT 1 FROM {})", table_name(table)));
  if (!any) return std::unexpected(any.error());
  return *any == 0;
}

// What the connection knows of the file, forgotten when another connection
// has committed since it was last checked.
std::expected<SeriesIds*, std::string> known_writes(Connection& conn) {
  SeriesIds& known = series_ids(conn);
  auto version = conn.query_int64("PRAGMA data_version");
  if (!version) return std::unexpected(version.error());
  if (*version != known.data_version) {
    known.ids.clear();
    known.spans.clear();
    known.data_version = *version;
  }
  return &known;
}

// Each sample's series id: from the ids kept with the connection, else
// looked up or made (and then kept).
template <SampleRow Sample>
std::expected<std::vector<Keyed>, std::string> keyed_samples(Connection& conn,
                                                             std::span<const Sample> samples) {
  auto checked = known_writes(conn);
  if (!checked) return std::unexpected(checked.error());
  SeriesIds& known = **checked;
  if (!known.tables.no_series) {
    auto none = shortcuts ? holds_none(conn, Table::Series) : false;
    if (!none) return std::unexpected(none.error());
    known.tables.no_series = *none;
    if (*none) known.ids.clear();  // nothing they could name
  }
  const bool only_new = *known.tables.no_series;
  auto lookup = conn.prepare_cached(kSeriesLookup);
  if (!lookup) return std::unexpected(lookup.error());
  auto insert = conn.prepare_cached(kSeriesInsert);
  if (!insert) return std::unexpected(insert.error());
  std::vector<Keyed> keyed;
  keyed.reserve(samples.size());
  std::string key;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& s = samples[i];
    series_key(key, s);
    const TextHash hashed = text_hash(key);
    auto found = known.ids.find(hashed);
    if (found == known.ids.end()) {
      auto id = series_id_of(conn, *lookup, *insert, s, only_new);
      if (!id) return std::unexpected(id.error());
      found = known.ids.emplace(hashed, *id).first;
    }
    keyed.push_back(Keyed{found->second, s.sampled_at, i});
  }
  return keyed;
}

template <SampleRow Sample>
Count write_samples(Connection& conn, std::span<const Sample> samples) {
  auto keyed = keyed_samples(conn, samples);
  if (!keyed) return std::unexpected(keyed.error());
  // The samples in key order: the sample table is ordered by series and
  // time, so writing in that order touches each page of it once instead of
  // jumping across the tree for every sample of a pass. Stable: of two
  // samples of one series and time the later one still wins, also within
  // one statement (its rows are upserted in order).
  std::stable_sort(keyed->begin(), keyed->end(), [](const Keyed& a, const Keyed& b) {
    return a.series != b.series ? a.series < b.series : a.at < b.at;
  });
  std::size_t done = 0;
  if (keyed->size() >= kSamplesPerStatement) {
    auto many = conn.prepare_cached(many_samples_upsert());
    if (!many) return std::unexpected(many.error());
    for (; keyed->size() - done >= kSamplesPerStatement; done += kSamplesPerStatement) {
      for (std::size_t r = 0; r < kSamplesPerStatement; ++r) {
        const Keyed& k = (*keyed)[done + r];
        QF_TRY(bind_sample(*many, static_cast<int>(r * 6 + 1), k, samples[k.index]));
      }
      QF_TRY(many->run());
    }
  }
  if (done < keyed->size()) {
    auto one = conn.prepare_cached(one_sample_upsert());
    if (!one) return std::unexpected(one.error());
    for (; done < keyed->size(); ++done) {
      const Keyed& k = (*keyed)[done];
      QF_TRY(bind_sample(*one, 1, k, samples[k.index]));
      QF_TRY(one->run());
    }
  }
  return static_cast<std::int64_t>(samples.size());
}

Count write_observations(Connection& conn, std::span<const Observation> observations) {
  auto upsert = conn.prepare_cached(kObservationUpsert);
  if (!upsert) return std::unexpected(upsert.error());
  for (const auto& o : observations) {
    QF_TRY(upsert->bind_all(InPlace{o.dedup_key}, InPlace{o.context}, InPlace{o.namespace_}, o.at,
                            InPlace{o.lane}, InPlace{o.severity}, InPlace{o.object},
                            InPlace{o.title}, InPlace{o.detail}, o.count));
    QF_TRY(upsert->run());
  }
  return 0;
}

// As series_key: no two pods share a key.
template <ReadingRow Reading>
void pod_key(std::string& key, const Reading& r) {
  length_key(key, {r.context, r.namespace_, r.pod});
}

template <ReadingRow Reading>
std::expected<std::optional<NewestSpan>, std::string> newest_span(Statement& stmt,
                                                                  const Reading& r) {
  QF_TRY(stmt.bind_all(InPlace{r.context}, InPlace{r.namespace_}, InPlace{r.pod}));
  auto found = stmt.step();
  if (!found) return std::unexpected(found.error());
  std::optional<NewestSpan> out;
  if (*found) {
    auto id = stmt.get_int64(0);
    auto state = stmt.get_text(1);
    auto reason = stmt.get_text(2);
    auto ended = stmt.get_int64(3);
    stmt.reset();
    if (!id) return std::unexpected(id.error());
    if (!state) return std::unexpected(state.error());
    if (!reason) return std::unexpected(reason.error());
    if (!ended) return std::unexpected(ended.error());
    out = NewestSpan{*id, state_hash(*state, *reason), *ended};
  }
  stmt.reset();
  return out;
}

template <ReadingRow Reading>
Count write_pod_states(Connection& conn, std::span<const Reading> readings, std::int64_t max_gap) {
  auto newest = conn.prepare_cached(kNewestSpan);
  if (!newest) return std::unexpected(newest.error());
  auto extend = conn.prepare_cached(kSpanExtend);
  if (!extend) return std::unexpected(extend.error());
  static const std::string extend_many = [] {
    std::string sql = "UPDATE pod_state_spans SET ended_at = ?1 WHERE id IN (";
    for (std::size_t i = 0; i < kExtendsPerStatement; ++i)
      sql += fmt::format("{}?{}", i > 0 ? ", " : "", i + 2);
    return sql + ")";
  }();
  auto extend_batch = conn.prepare_cached(extend_many);
  if (!extend_batch) return std::unexpected(extend_batch.error());
  auto extend_range = conn.prepare_cached(kSpanRangeExtend);
  if (!extend_range) return std::unexpected(extend_range.error());
  // A pass extends nearly every pod's span to the pass's time: those wait
  // here and go a statement to many spans, before an insert, an extend to
  // another time, and at the end. Each span waits once (its pod's next
  // reading in the pass is not newer than the time it waits for), so in id
  // order the waiting spans fall into runs of consecutive ids, which the
  // table holds side by side and nothing else between.
  std::vector<std::int64_t> extended, scattered;
  std::int64_t extended_to = 0;
  auto flush = [&]() -> std::expected<void, std::string> {
    std::sort(extended.begin(), extended.end());
    scattered.clear();
    for (std::size_t first = 0; first < extended.size();) {
      std::size_t end = first + 1;
      while (end < extended.size() && extended[end] == extended[end - 1] + 1) ++end;
      if (end - first >= kShortestRange && shortcuts) {
        QF_TRY(extend_range->bind_all(extended_to, extended[first], extended[end - 1]));
        QF_TRY(extend_range->run());
      } else {
        scattered.insert(scattered.end(), extended.begin() + static_cast<std::ptrdiff_t>(first),
                         extended.begin() + static_cast<std::ptrdiff_t>(end));
      }
      first = end;
    }
    std::size_t done = 0;
    for (; scattered.size() - done >= kExtendsPerStatement; done += kExtendsPerStatement) {
      QF_TRY(extend_batch->bind(1, extended_to));
      for (std::size_t i = 0; i < kExtendsPerStatement; ++i)
        QF_TRY(extend_batch->bind(static_cast<int>(i + 2), scattered[done + i]));
      QF_TRY(extend_batch->run());
    }
    for (; done < scattered.size(); ++done) {
      QF_TRY(extend->bind_all(extended_to, scattered[done]));
      QF_TRY(extend->run());
    }
    extended.clear();
    return {};
  };
  auto checked = known_writes(conn);
  if (!checked) return std::unexpected(checked.error());
  auto& known = (*checked)->spans;
  TransactionTables& tables = (*checked)->tables;
  if (!tables.no_spans) {
    auto none = shortcuts ? holds_none(conn, Table::PodStateSpans) : false;
    if (!none) return std::unexpected(none.error());
    tables.no_spans = *none;
    if (*none) known.clear();  // nothing they could name
  }
  std::string key;

  auto insert = conn.prepare_cached(kSpanInsert);
  if (!insert) return std::unexpected(insert.error());
  // The span an insert makes is the pod's newest (it starts after every
  // other span of the pod ends): a pod kept already keeps it in place of
  // the span it followed, and its next reading needs no lookup. An insert
  // that met a span of that start instead (the ON CONFLICT branch, which
  // leaves the last inserted row id as it was) keeps nothing: the pod's
  // spans are read again. A pod met for the first time is not added here:
  // in a first pass that would make a long-lived entry for every pod in
  // the middle of the pass's short-lived rows, where such small
  // allocations keep the heap pages the rows leave from going back; its
  // next reading looks it up and keeps it then.
  TextHash pod;  // the reading's pod_key
  auto insert_span = [&](const Reading& r,
                         std::int64_t started) -> std::expected<void, std::string> {
    const std::int64_t last = conn.last_insert_rowid();
    QF_TRY(insert->bind_all(InPlace{r.context}, InPlace{r.namespace_}, InPlace{r.pod},
                            InPlace{r.state}, InPlace{r.reason}, started, r.at));
    QF_TRY(insert->run());
    auto kept = known.find(pod);
    if (kept == known.end()) return {};
    if (const std::int64_t id = conn.last_insert_rowid(); id != last)
      kept->second = NewestSpan{id, state_hash(r.state, r.reason), r.at};
    else
      known.erase(kept);
    return {};
  };

  std::int64_t inserted = 0;
  for (const auto& r : readings) {
    pod_key(key, r);
    pod = text_hash(key);
    // A pass over pods seen before extends their newest spans: the span a
    // pod's last reading extended is its newest still (it ends later than
    // every other), so it needs no lookup.
    auto kept = known.find(pod);
    if (kept == known.end()) {
      // In a store that held no spans, a pod the transaction made none for has none.
      if (*tables.no_spans && !tables.pods_with_spans.mark(pod)) {
        QF_TRY(insert_span(r, r.at));
        ++inserted;
        continue;
      }
      // The extends waiting are of other pods' spans: this lookup does not see them.
      auto span = newest_span(*newest, r);
      if (!span) return std::unexpected(span.error());
      if (!*span) {
        QF_TRY(insert_span(r, r.at));
        ++inserted;
        continue;
      }
      kept = known.emplace(pod, **span).first;
    }
    NewestSpan& span = kept->second;
    const std::int64_t prev_end = span.ended_at;
    // Widened so that extreme stored times cannot overflow the gap test.
    const __int128 gap = static_cast<__int128>(r.at) - prev_end;
    if (gap <= 0) continue;  // not newer than what the span already covers
    if (gap > max_gap) {
      QF_TRY(flush());
      QF_TRY(insert_span(r, r.at));  // after a silence: a new run, leaving a hole
      ++inserted;
    } else if (state_hash(r.state, r.reason) == span.state) {
      if (!extended.empty() && extended_to != r.at) QF_TRY(flush());
      extended_to = r.at;
      extended.push_back(span.id);
      span.ended_at = r.at;
    } else {
      QF_TRY(flush());
      QF_TRY(insert_span(r, prev_end + 1 < r.at ? prev_end + 1 : r.at));
      ++inserted;
    }
  }
  QF_TRY(flush());
  tables.spans_made += inserted;
  return inserted;
}

// Every span the store holds was made by the transaction (it held none
// before): each pod's newest one, read in one walk of the table instead of
// a lookup a pod in the next pass, is kept as that lookup would keep it.
// Kept at the end of the transaction, when the pass's rows are gone, in
// one allocation sized for them all.
std::expected<void, std::string> keep_made_spans(Connection& conn, SeriesIds& known) {
  auto stmt = conn.prepare(
      "SELECT id, context, namespace, pod, state, reason, ended_at FROM pod_state_spans");
  if (!stmt) return std::unexpected(stmt.error());
  known.spans.clear();
  known.spans.reserve(static_cast<std::size_t>(known.tables.spans_made));
  std::string key;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    const std::int64_t id = stmt->column_int64(0), ended = stmt->column_int64(6);
    length_key(key, {stmt->column_text(1), stmt->column_text(2), stmt->column_text(3)});
    const NewestSpan span{id, state_hash(stmt->column_text(4), stmt->column_text(5)), ended};
    // The newest: the latest end, of two that end together the later row
    // (the lookup's order).
    auto [kept, made] = known.spans.try_emplace(text_hash(key), span);
    if (!made &&
        (ended > kept->second.ended_at || (ended == kept->second.ended_at && id > kept->second.id)))
      kept->second = span;
  }
}

}  // namespace

Count record_metric_samples(Connection& conn, std::span<const MetricSample> samples) {
  if (samples.empty()) return 0;
  return in_transaction(conn, "Failed to commit samples: {}",
                        [&] { return write_samples(conn, samples); });
}

Count record_observations(Connection& conn, std::span<const Observation> observations) {
  if (observations.empty()) return 0;
  auto before = count_rows(conn, Table::Observations);
  if (!before) return before;
  auto done = in_transaction(conn, "Failed to commit observations: {}",
                             [&] { return write_observations(conn, observations); });
  if (!done) return done;
  auto after = count_rows(conn, Table::Observations);
  if (!after) return after;
  return std::max<std::int64_t>(0, *after - *before);
}

Count record_pod_state(Connection& conn, std::span<const PodStateSample> readings,
                       std::int64_t max_gap) {
  if (readings.empty()) return 0;
  return in_transaction(conn, "Failed to commit pod states: {}",
                        [&] { return write_pod_states(conn, readings, max_gap); });
}

std::expected<PassCounts, std::string> record_pass(Connection& conn,
                                                   std::span<const MetricSample> samples,
                                                   std::span<const Observation> observations,
                                                   std::span<const PodStateSample> readings,
                                                   std::int64_t max_gap) {
  PassCounts counts;
  if (samples.empty() && observations.empty() && readings.empty()) return counts;
  std::int64_t observations_before = 0;
  if (!observations.empty()) {
    auto before = count_rows(conn, Table::Observations);
    if (!before) return std::unexpected(before.error());
    observations_before = *before;
  }
  auto done = in_transaction(conn, "Failed to commit history pass: {}", [&]() -> Count {
    if (!samples.empty()) {
      auto written = write_samples(conn, samples);
      if (!written) return written;
      counts.samples_written = *written;
    }
    if (!observations.empty()) QF_TRY(write_observations(conn, observations));
    if (!readings.empty()) {
      auto inserted = write_pod_states(conn, readings, max_gap);
      if (!inserted) return inserted;
      counts.spans_inserted = *inserted;
    }
    return 0;
  });
  if (!done) return std::unexpected(done.error());
  if (!observations.empty()) {
    auto after = count_rows(conn, Table::Observations);
    if (!after) return std::unexpected(after.error());
    counts.new_observations = std::max<std::int64_t>(0, *after - observations_before);
  }
  return counts;
}

// ---- A large pass, staged piece by piece ----

namespace {

// The staging: one row a piece in a TEMP table, so in the connection's
// temporary database (a file of the library's own, never the history file):
// its kind, its place, and its rows packed into one value. A piece costs one
// insert, not one per row, and the write reads it back as one value and
// unpacks its rows a piece at a time.
constexpr const char* kStagingTable =
    "CREATE TEMP TABLE IF NOT EXISTS staged_pieces (piece INTEGER PRIMARY KEY, kind INTEGER NOT "
    "NULL, place INTEGER NOT NULL, rows BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS temp.staged_pieces_order ON staged_pieces (kind, place);";
constexpr std::string_view kStagePiece =
    "INSERT INTO temp.staged_pieces (kind, place, rows) VALUES (?1, ?2, ?3)";
// Walks the index: a kind's pieces in the order of their places, and of
// their staging within a place.
constexpr std::string_view kStagedPieces =
    "SELECT rows FROM temp.staged_pieces WHERE kind = ?1 ORDER BY place, piece";

enum class StagedKind : std::int64_t { Samples = 1, Observations = 2, PodStates = 3 };

// The rows of a piece as one value: each field in order, a text as its
// length (4 bytes) and its bytes, a number as its 8 bytes, an optional number
// as a byte (1 when present) and, when present, its 8 bytes.
class Packer {
 public:
  void text(std::string_view v) {
    const auto n = static_cast<std::uint32_t>(v.size());
    raw(&n, sizeof n);
    out_.append(v);
  }
  void number(std::int64_t v) { raw(&v, sizeof v); }
  void number(double v) { raw(&v, sizeof v); }
  void number(const std::optional<double>& v) {
    out_.push_back(v ? 1 : 0);
    if (v) number(*v);
  }
  std::string_view value() const { return out_; }

 private:
  void raw(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }
  std::string out_;
};

// Unpacks what Packer packed; any shortfall reads as a failure.
class Unpacker {
 public:
  explicit Unpacker(std::string_view in) : in_(in) {}
  bool done() const { return at_ == in_.size(); }
  bool text(std::string& v) {
    std::string_view in_place;
    if (!text(in_place)) return false;
    v.assign(in_place);
    return true;
  }
  bool text(std::string_view& v) {
    std::uint32_t n = 0;
    if (!raw(&n, sizeof n) || in_.size() - at_ < n) return false;
    v = in_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool number(std::int64_t& v) { return raw(&v, sizeof v); }
  bool number(double& v) { return raw(&v, sizeof v); }
  bool number(std::optional<double>& v) {
    if (at_ >= in_.size()) return false;
    const bool present = in_[at_++] != 0;
    v.reset();
    if (!present) return true;
    double d = 0;
    if (!number(d)) return false;
    v = d;
    return true;
  }

 private:
  bool raw(void* p, std::size_t n) {
    if (in_.size() - at_ < n) return false;
    std::memcpy(p, in_.data() + at_, n);
    at_ += n;
    return true;
  }
  std::string_view in_;
  std::size_t at_ = 0;
};

// Each record's fields in the order they are packed.
template <typename Row, typename Visit>
requires SampleRow<std::remove_const_t<Row>>
bool fields(Row& s, Visit&& visit) {
  return visit(s.context) && visit(s.namespace_) && visit(s.kind) && visit(s.name) &&
         visit(s.cpu_millicores) && visit(s.memory_bytes) && visit(s.sampled_at) &&
         visit(s.net_rx_bps) && visit(s.net_tx_bps);
}
template <typename Row, typename Visit>
requires std::same_as<std::remove_const_t<Row>, Observation>
bool fields(Row& o, Visit&& visit) {
  return visit(o.dedup_key) && visit(o.context) && visit(o.namespace_) && visit(o.at) &&
         visit(o.lane) && visit(o.severity) && visit(o.object) && visit(o.title) &&
         visit(o.detail) && visit(o.count);
}
template <typename Row, typename Visit>
requires ReadingRow<std::remove_const_t<Row>>
bool fields(Row& r, Visit&& visit) {
  return visit(r.context) && visit(r.namespace_) && visit(r.pod) && visit(r.state) &&
         visit(r.reason) && visit(r.at);
}

template <typename Row>
std::string pack(std::span<const Row> rows) {
  Packer p;
  for (const Row& row : rows)
    fields(row, [&](const auto& field) {
      if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::string>)
        p.text(field);
      else
        p.number(field);
      return true;
    });
  return std::string(p.value());
}

template <typename Row>
std::expected<std::vector<Row>, std::string> unpack(std::string_view packed) {
  Unpacker u(packed);
  std::vector<Row> rows;
  while (!u.done()) {
    Row row{};
    const bool whole = fields(row, [&](auto& field) {
      using Field = std::decay_t<decltype(field)>;
      if constexpr (std::is_same_v<Field, std::string> || std::is_same_v<Field, std::string_view>)
        return u.text(field);
      else
        return u.number(field);
    });
    if (!whole) return std::unexpected(std::string("A staged piece of the pass is cut short"));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Runs `body` as a write of the store's own: when the kept ids and spans
// were trusted before it, they stay so after it (it touches only the
// staging, which they do not describe).
template <typename Body>
auto as_own_writes(Connection& conn, Body body) {
  SeriesIds& known = series_ids(conn);
  const bool trusted = known.changes == conn.total_changes();
  auto done = body();
  if (trusted) known.changes = conn.total_changes();
  return done;
}

template <typename Row>
std::expected<void, std::string> stage(Connection& conn, StagedKind kind, StagePlace place,
                                       std::span<const Row> rows) {
  if (rows.empty()) return {};
  const std::string packed = pack(rows);
  return as_own_writes(conn, [&]() -> std::expected<void, std::string> {
    QF_TRY(conn.execute_batch(kStagingTable));
    auto insert = conn.prepare_cached(kStagePiece);
    if (!insert) return std::unexpected(insert.error());
    QF_TRY(insert->bind(1, static_cast<std::int64_t>(kind)));
    QF_TRY(insert->bind(2, place));
    QF_TRY(insert->bind_blob(3, packed));
    return insert->run();
  });
}

// Hands each staged piece of `kind`, unpacked, to `write`, in the order of
// their places. Rows of texts in place point into the piece's bytes, which
// last until the next piece is read: `write` binds them and is done with
// them before it returns.
template <typename Row, typename Write>
std::expected<void, std::string> read_staged(Connection& conn, StagedKind kind, Write write) {
  auto stmt = conn.prepare(kStagedPieces);
  if (!stmt) return std::unexpected(stmt.error());
  QF_TRY(stmt->bind(1, static_cast<std::int64_t>(kind)));
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto rows = unpack<Row>(stmt->column_blob(0));
    if (!rows) return std::unexpected(rows.error());
    QF_TRY(write(std::span<const Row>(*rows)));
  }
}

}  // namespace

std::expected<void, std::string> stage_samples(Connection& conn, StagePlace place,
                                               std::span<const MetricSample> samples) {
  return stage(conn, StagedKind::Samples, place, samples);
}

std::expected<void, std::string> stage_observations(Connection& conn, StagePlace place,
                                                    std::span<const Observation> observations) {
  return stage(conn, StagedKind::Observations, place, observations);
}

std::expected<void, std::string> stage_pod_states(Connection& conn, StagePlace place,
                                                  std::span<const PodStateSample> readings) {
  return stage(conn, StagedKind::PodStates, place, readings);
}

std::expected<void, std::string> unstage(Connection& conn, StagePlace place) {
  return as_own_writes(conn, [&]() -> std::expected<void, std::string> {
    QF_TRY(conn.execute_batch(kStagingTable));
    auto stmt = conn.prepare("DELETE FROM temp.staged_pieces WHERE place = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    QF_TRY(stmt->bind(1, place));
    return stmt->run();
  });
}

std::expected<void, std::string> clear_staged(Connection& conn) {
  return as_own_writes(conn, [&]() -> std::expected<void, std::string> {
    QF_TRY(conn.execute_batch(kStagingTable));
    return conn.execute_batch("DELETE FROM temp.staged_pieces;");
  });
}

std::expected<std::array<std::int64_t, 3>, std::string> staged_counts(Connection& conn) {
  QF_TRY(as_own_writes(conn, [&] { return conn.execute_batch(kStagingTable); }));
  std::array<std::int64_t, 3> out{};
  std::size_t i = 0;
  for (StagedKind kind : {StagedKind::Samples, StagedKind::Observations, StagedKind::PodStates}) {
    auto n = conn.query_int64(fmt::format("SELECT count(*) FROM temp.staged_pieces WHERE kind = {}",
                                          static_cast<std::int64_t>(kind)));
    if (!n) return std::unexpected(n.error());
    out[i++] = *n;
  }
  return out;
}

std::expected<PassCounts, std::string> record_staged_pass(Connection& conn, std::int64_t max_gap,
                                                          const WrittenObservations& written) {
  auto staged = staged_counts(conn);
  if (!staged) return std::unexpected(staged.error());
  auto counted = [&]() -> std::expected<PassCounts, std::string> {
    PassCounts counts;
    const auto [samples, observations, readings] = *staged;
    if (samples == 0 && observations == 0 && readings == 0) return counts;
    std::int64_t observations_before = 0;
    if (observations > 0) {
      auto before = count_rows(conn, Table::Observations);
      if (!before) return std::unexpected(before.error());
      observations_before = *before;
    }
    auto done = in_transaction(conn, "Failed to commit history pass: {}", [&]() -> Count {
      QF_TRY(read_staged<SampleInPlace>(
          conn, StagedKind::Samples,
          [&](std::span<const SampleInPlace> run) -> std::expected<void, std::string> {
            auto n = write_samples(conn, run);
            if (!n) return std::unexpected(n.error());
            counts.samples_written += *n;
            return {};
          }));
      QF_TRY(read_staged<Observation>(
          conn, StagedKind::Observations,
          [&](std::span<const Observation> run) -> std::expected<void, std::string> {
            QF_TRY(write_observations(conn, run));
            if (written) written(run);
            return {};
          }));
      QF_TRY(read_staged<ReadingInPlace>(
          conn, StagedKind::PodStates,
          [&](std::span<const ReadingInPlace> run) -> std::expected<void, std::string> {
            auto n = write_pod_states(conn, run, max_gap);
            if (!n) return std::unexpected(n.error());
            counts.spans_inserted += *n;
            return {};
          }));
      return 0;
    });
    if (!done) return std::unexpected(done.error());
    if (observations > 0) {
      auto after = count_rows(conn, Table::Observations);
      if (!after) return std::unexpected(after.error());
      counts.new_observations = std::max<std::int64_t>(0, *after - observations_before);
    }
    return counts;
  }();
  // Emptied whatever happened: the rows are stored now, or given up.
  auto cleared = clear_staged(conn);
  if (counted && !cleared) return std::unexpected(cleared.error());
  return counted;
}

// ---- Reads ----

void push_in_filter(std::string& sql, ParamList& params, std::string_view column,
                    std::span<const std::string> values) {
  if (values.empty()) return;
  sql += " AND ";
  sql += column;
  sql += " IN (";
  for (std::size_t i = 0; i < values.size(); ++i) {
    params.push_back(text_param(values[i]));
    if (i > 0) sql += ',';
    sql += fmt::format("?{}", params.size());
  }
  sql += ')';
}

std::string series_sql(std::span<const std::string> contexts,
                       std::span<const std::string> namespaces, ParamList& params) {
  std::string sql =
      "SELECT id, context, namespace, kind, name FROM series WHERE kind = ?1 AND name = ?2";
  push_in_filter(sql, params, "context", contexts);
  push_in_filter(sql, params, "namespace", namespaces);
  return sql;
}

std::string_view series_samples_sql() {
  return "SELECT cpu_millicores, memory_bytes, sampled_at, net_rx_bps, net_tx_bps "
         "FROM metric_samples WHERE series_id = ?1 AND sampled_at >= ?2 ORDER BY sampled_at DESC "
         "LIMIT ?3";
}

std::string_view window_span_count_sql() {
  return "SELECT count(*) FROM (SELECT 1 FROM pod_state_spans WHERE context = ?1 AND "
         "namespace = ?2 AND ended_at >= ?3 LIMIT ?4) AS in_window";
}

std::string_view window_spans_sql() {
  return "SELECT context, namespace, pod, state, reason, started_at, ended_at FROM pod_state_spans "
         "WHERE context = ?1 AND namespace = ?2 AND ended_at >= ?3";
}

std::string_view pod_state_spans_sql() {
  // The pods of the scope are found one after the other, each by one step
  // along the index that leads with the scope and the pod (the least pod
  // after the last one found); each pod's spans are then read along the same
  // index from ?3 on. CROSS JOIN keeps the pods the outer loop, so the rows
  // come pod by pod in byte order and each pod's in the order of their ends.
  return "WITH RECURSIVE pods(pod) AS ("
         "SELECT min(pod) FROM pod_state_spans WHERE context = ?1 AND namespace = ?2 "
         "UNION ALL "
         "SELECT (SELECT min(pod) FROM pod_state_spans WHERE context = ?1 AND namespace = ?2 "
         "AND pod > pods.pod) FROM pods WHERE pods.pod IS NOT NULL) "
         "SELECT spans.context, spans.namespace, spans.pod, spans.state, spans.reason, "
         "spans.started_at, spans.ended_at FROM pods CROSS JOIN pod_state_spans AS spans "
         "WHERE spans.context = ?1 AND spans.namespace = ?2 AND spans.pod = pods.pod "
         "AND spans.ended_at >= ?3";
}

std::string_view earliest_span_sql() {
  return "SELECT min(started_at) FROM pod_state_spans WHERE context = ?1 AND namespace = ?2";
}

std::string_view observations_sql(bool by_namespace) {
  return by_namespace
             ? "SELECT dedup_key, context, namespace, at, lane, severity, object, title, detail, "
               "count, id FROM observations WHERE context = ?1 AND namespace = ?2 AND at >= ?3 "
               "AND lane != 'pod' ORDER BY at DESC, id DESC LIMIT ?4"
             : "SELECT dedup_key, context, namespace, at, lane, severity, object, title, detail, "
               "count, id FROM observations WHERE context = ?1 AND at >= ?2 AND lane != 'pod' "
               "ORDER BY at DESC, id DESC LIMIT ?3";
}

std::string_view earliest_observation_sql(bool by_namespace) {
  return by_namespace ? "SELECT min(at) FROM observations WHERE context = ?1 AND namespace = ?2 "
                        "AND lane != 'pod'"
                      : "SELECT min(at) FROM observations WHERE context = ?1 AND lane != 'pod'";
}

std::string_view pod_observations_sql() {
  return kPodObservationsSql;
}

std::string older_rows_sql(Table table) {
  const std::string_view time = table == Table::PodStateSpans ? "ended_at" : "at";
  return fmt::format("DELETE FROM {} WHERE context = ?1 AND namespace = ?2 AND {} < ?3",
                     table_name(table), time);
}

std::string next_scope_sql(Table table, bool within_context, bool after) {
  const std::string_view column = within_context ? "namespace" : "context";
  std::string sql = fmt::format("SELECT min({}) FROM {}", column, table_name(table));
  if (within_context) sql += " WHERE context = ?1";
  if (after)
    sql += fmt::format(" {} {} > ?{}", within_context ? "AND" : "WHERE", column,
                       within_context ? 2 : 1);
  return sql;
}

namespace {

std::expected<StoredSeries, std::string> series_from_row(const Statement& row, std::int64_t& id) {
  QF_FIELD(series_id, row.get_int64(0));
  QF_FIELD(context, row.get_text(1));
  QF_FIELD(ns, row.get_text(2));
  QF_FIELD(kind, row.get_text(3));
  QF_FIELD(name, row.get_text(4));
  id = *series_id;
  return StoredSeries{std::move(*context), std::move(*ns), std::move(*kind), std::move(*name), {}};
}

// The series' samples at or after `since`, oldest first: the newest
// kMaxSeriesSamples of them, read newest first along the key and turned.
std::expected<void, std::string> read_series_points(Connection& conn, std::int64_t series_id,
                                                    std::int64_t since,
                                                    std::vector<SeriesPoint>& out) {
  auto stmt = conn.prepare_cached(series_samples_sql());
  if (!stmt) return std::unexpected(stmt.error());
  QF_TRY(stmt->bind_all(series_id, since, kMaxSeriesSamples));
  const std::size_t first = out.size();
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) {
      std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
      return {};
    }
    QF_FIELD(cpu, stmt->get_double(0));
    QF_FIELD(mem, stmt->get_double(1));
    QF_FIELD(at, stmt->get_int64(2));
    QF_FIELD(rx, stmt->get_optional_double(3));
    QF_FIELD(tx, stmt->get_optional_double(4));
    out.push_back(SeriesPoint{*at, *cpu, *mem, *rx, *tx});
  }
}

}  // namespace

// In two steps: the series of that kind and name in the scope, then each
// one's samples in the sample table's own order (series, time), so no row
// is sorted and no row carries texts of its own.
std::expected<std::vector<StoredSeries>, std::string> query_metric_series(
    Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces, std::string_view kind, std::string_view name,
    std::int64_t since) {
  ParamList params{text_param(kind), text_param(name)};
  const std::string sql = series_sql(contexts, namespaces, params);
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  QF_TRY(bind_params(*stmt, params));
  std::vector<std::pair<std::int64_t, StoredSeries>> found;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::int64_t id = 0;
    auto series = series_from_row(*stmt, id);
    if (!series) return std::unexpected(series.error());
    found.emplace_back(id, std::move(*series));
  }
  std::vector<StoredSeries> out;
  out.reserve(found.size());
  for (auto& [id, series] : found) {
    QF_TRY(read_series_points(conn, id, since, series.points));
    if (!series.points.empty()) out.push_back(std::move(series));
  }
  return out;
}

std::expected<std::vector<MetricSample>, std::string> query_metric_samples(
    Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces, std::string_view kind, std::string_view name,
    std::int64_t since) {
  auto series = query_metric_series(conn, contexts, namespaces, kind, name, since);
  if (!series) return std::unexpected(series.error());
  std::vector<MetricSample> out;
  for (const auto& s : *series)
    for (const auto& p : s.points)
      out.push_back(MetricSample{s.context, s.namespace_, s.kind, s.name, p.cpu_millicores,
                                 p.memory_bytes, p.sampled_at, p.net_rx_bps, p.net_tx_bps});
  // Several series (one name in several scopes): one list in time order.
  if (series->size() > 1)
    std::stable_sort(out.begin(), out.end(), [](const MetricSample& a, const MetricSample& b) {
      return a.sampled_at < b.sampled_at;
    });
  return out;
}

namespace {

// The listed values in byte order (SQLite's own for text), each once.
std::vector<std::string> sorted_once(std::span<const std::string> values) {
  std::vector<std::string> out(values.begin(), values.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Each distinct context of `table` (or each namespace of `context` in it),
// in byte order: one lookup of the next value along the index that leads
// with the table's scope, never a walk of its rows.
std::expected<std::vector<std::string>, std::string> distinct_scope_values(
    Connection& conn, Table table, const std::string* context) {
  const bool within = context != nullptr;
  auto first = conn.prepare(next_scope_sql(table, within, false));
  if (!first) return std::unexpected(first.error());
  auto next = conn.prepare(next_scope_sql(table, within, true));
  if (!next) return std::unexpected(next.error());
  std::vector<std::string> out;
  for (Statement* stmt = &*first;; stmt = &*next) {
    if (within) QF_TRY(stmt->bind(1, std::string_view(*context)));
    if (!out.empty()) QF_TRY(stmt->bind(within ? 2 : 1, std::string_view(out.back())));
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || stmt->column_type(0) == sqlite_db::ValueType::Null) return out;
    QF_FIELD(value, stmt->get_text(0));
    stmt->reset();
    out.push_back(std::move(*value));
  }
}

}  // namespace

std::expected<std::vector<std::string>, std::string> scope_contexts(
    Connection& conn, Table table, std::span<const std::string> contexts) {
  if (!contexts.empty()) return sorted_once(contexts);
  return distinct_scope_values(conn, table, nullptr);
}

std::expected<std::vector<Scope>, std::string> scopes(Connection& conn, Table table,
                                                      std::span<const std::string> contexts,
                                                      std::span<const std::string> namespaces) {
  auto in_contexts = scope_contexts(conn, table, contexts);
  if (!in_contexts) return std::unexpected(in_contexts.error());
  const std::vector<std::string> listed = sorted_once(namespaces);
  std::vector<Scope> out;
  for (auto& context : *in_contexts) {
    auto found = listed.empty() ? distinct_scope_values(conn, table, &context)
                                : std::expected<std::vector<std::string>, std::string>(listed);
    if (!found) return std::unexpected(found.error());
    for (auto& ns : *found) out.push_back(Scope{context, std::move(ns)});
  }
  return out;
}

namespace {

// The least of one aggregate over each scope's rows (`sql`: ?1 the
// context, then ?2 the namespace when `by_namespace`); none when every
// scope's is NULL.
std::expected<std::optional<std::int64_t>, std::string> least_of(Connection& conn,
                                                                 std::string_view sql,
                                                                 std::span<const Scope> each,
                                                                 bool by_namespace) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  std::optional<std::int64_t> least;
  for (const auto& scope : each) {
    if (by_namespace)
      QF_TRY(stmt->bind_all(scope.context, scope.namespace_));
    else
      QF_TRY(stmt->bind(1, scope.context));
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string("Query returned no rows"));
    QF_FIELD(value, stmt->get_optional_int64(0));
    stmt->reset();
    if (*value && (!least || **value < *least)) least = *value;
  }
  return least;
}

// The contexts of the scope lists (or of the table) as scopes of their own,
// or every (context, namespace) scope when namespaces are listed.
std::expected<std::vector<Scope>, std::string> read_scopes(
    Connection& conn, Table table, std::span<const std::string> contexts,
    std::span<const std::string> namespaces) {
  if (!namespaces.empty()) return scopes(conn, table, contexts, namespaces);
  auto found = scope_contexts(conn, table, contexts);
  if (!found) return std::unexpected(found.error());
  std::vector<Scope> out;
  out.reserve(found->size());
  for (auto& context : *found) out.push_back(Scope{std::move(context), {}});
  return out;
}

}  // namespace

namespace {

bool by_start(const PodStateSpan& a, const PodStateSpan& b) {
  return a.started_at < b.started_at;
}

bool by_pod_and_start(const PodStateSpan& a, const PodStateSpan& b) {
  return a.pod != b.pod ? a.pod < b.pod : a.started_at < b.started_at;
}

}  // namespace

// Each scope's spans in the window in turn, the scopes in byte order, in
// the order of (context, namespace, pod, start) that one read of the whole
// scope sorts them by; nothing beyond what is returned is read or sorted.
// A scope whose window holds no more spans than are still wanted (counted
// along the index of its end times, without reading a span) gives them
// all: they are read along that index and put in order here. A scope whose
// window holds more is read pod by pod in byte order, each pod's spans in
// the window along the index of the pods' end times, and the read stops at
// the end of the pod that reaches the limit, however many spans the window
// holds. The store writes each of a pod's spans after the one before ends,
// so in end order a pod's spans are in start order too; only spans that
// overlap (written by other means) are put in start order here, a pod at a
// time.
std::expected<std::vector<PodStateSpan>, std::string> query_pod_state_spans(
    Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces, std::int64_t since, std::int64_t limit) {
  const auto most = static_cast<std::size_t>(clamp_limit(limit));
  std::vector<PodStateSpan> out;
  if (most == 0) return out;
  // One read transaction for the whole read, unless one is open already:
  // the count and the read of a scope, and the scopes, see one state of the
  // store, and no statement takes and gives back the file's read lock of
  // its own.
  std::optional<Transaction> reading;
  if (conn.is_autocommit()) {
    auto begun = Transaction::begin(conn);
    if (!begun) return std::unexpected(begun.error());
    reading.emplace(std::move(*begun));
  }
  auto each = scopes(conn, Table::PodStateSpans, contexts, namespaces);
  if (!each) return std::unexpected(each.error());
  auto count = conn.prepare(window_span_count_sql());
  if (!count) return std::unexpected(count.error());
  auto window = conn.prepare(window_spans_sql());
  if (!window) return std::unexpected(window.error());
  auto by_pod = conn.prepare(pod_state_spans_sql());
  if (!by_pod) return std::unexpected(by_pod.error());
  for (const auto& scope : *each) {
    const auto left = static_cast<std::int64_t>(most - out.size());
    QF_TRY(count->bind_all(InPlace{scope.context}, InPlace{scope.namespace_}, since, left + 1));
    auto in_window = count->step();
    if (!in_window) return std::unexpected(in_window.error());
    const std::int64_t spans = *in_window ? count->column_int64(0) : 0;
    count->reset();
    const auto first = static_cast<std::ptrdiff_t>(out.size());
    if (spans <= left) {
      QF_TRY(window->bind_all(InPlace{scope.context}, InPlace{scope.namespace_}, since));
      QF_TRY(collect_into(*window, pod_state_span_from_row, out));
      window->reset();
      std::sort(out.begin() + first, out.end(), by_pod_and_start);
      if (out.size() >= most) return out;
      continue;
    }
    QF_TRY(by_pod->bind_all(InPlace{scope.context}, InPlace{scope.namespace_}, since));
    std::size_t pod_first = out.size();  // where the pod being read starts in `out`
    // Ends the pod being read: its spans in start order; true when the
    // read has reached its limit.
    auto pod_done = [&] {
      const auto pod = out.begin() + static_cast<std::ptrdiff_t>(pod_first);
      if (!std::is_sorted(pod, out.end(), by_start)) std::sort(pod, out.end(), by_start);
      pod_first = out.size();
      return out.size() >= most;
    };
    for (;;) {
      auto row = by_pod->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto span = pod_state_span_from_row(*by_pod);
      if (!span) return std::unexpected(span.error());
      if (out.size() > pod_first && out.back().pod != span->pod && pod_done()) break;
      out.push_back(std::move(*span));
    }
    by_pod->reset();
    // The window held more than was left: the limit is reached in it.
    pod_done();
    if (out.size() >= most) {
      out.resize(most);
      return out;
    }
  }
  return out;
}

std::expected<std::optional<std::int64_t>, std::string> earliest_span_start(
    Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces) {
  auto each = scopes(conn, Table::PodStateSpans, contexts, namespaces);
  if (!each) return std::unexpected(each.error());
  return least_of(conn, earliest_span_sql(), *each, true);
}

std::expected<std::optional<std::int64_t>, std::string> earliest_observation_at(
    Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces) {
  auto each = read_scopes(conn, Table::Observations, contexts, namespaces);
  if (!each) return std::unexpected(each.error());
  return least_of(conn, earliest_observation_sql(!namespaces.empty()), *each, !namespaces.empty());
}

namespace {

// One scope's observations, newest first, as the merge takes them: the
// head row's time and id, the row itself turned only when it is taken.
struct ObservationRun {
  Statement stmt;
  bool has_row = false;
  std::int64_t at = 0;
  std::int64_t id = 0;

  std::expected<void, std::string> advance() {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    has_row = *row;
    if (!has_row) return {};
    QF_FIELD(time, stmt.get_int64(3));
    QF_FIELD(row_id, stmt.get_int64(10));
    at = *time;
    id = *row_id;
    return {};
  }
};

}  // namespace

// Each context (or each context and namespace) is read newest first along
// an index of its own rows of the timeline's lanes, at most `limit` each,
// and the reads are merged as they go: only about `limit` rows are read,
// whatever the store holds. Of two rows of one second the later written
// comes first.
std::expected<std::vector<Observation>, std::string> query_observations(
    Connection& conn, std::span<const std::string> contexts,
    std::span<const std::string> namespaces, std::int64_t since, std::int64_t limit) {
  const std::int64_t most = clamp_limit(limit);
  std::vector<Observation> out;
  if (most == 0) return out;
  const bool by_namespace = !namespaces.empty();
  auto each = read_scopes(conn, Table::Observations, contexts, namespaces);
  if (!each) return std::unexpected(each.error());
  std::vector<ObservationRun> runs;
  runs.reserve(each->size());
  for (const auto& scope : *each) {
    auto stmt = conn.prepare(observations_sql(by_namespace));
    if (!stmt) return std::unexpected(stmt.error());
    if (by_namespace)
      QF_TRY(stmt->bind_all(scope.context, scope.namespace_, since, most));
    else
      QF_TRY(stmt->bind_all(scope.context, since, most));
    ObservationRun& run = runs.emplace_back(ObservationRun{std::move(*stmt)});
    QF_TRY(run.advance());
  }
  while (static_cast<std::int64_t>(out.size()) < most) {
    ObservationRun* newest = nullptr;
    for (auto& run : runs)
      if (run.has_row && (!newest || std::tie(run.at, run.id) > std::tie(newest->at, newest->id)))
        newest = &run;
    if (!newest) break;
    auto row = observation_from_row(newest->stmt);
    if (!row) return std::unexpected(row.error());
    out.push_back(std::move(*row));
    QF_TRY(newest->advance());
  }
  return out;
}

std::expected<std::vector<Observation>, std::string> query_pod_observations(
    Connection& conn, std::string_view context, std::string_view namespace_, std::string_view pod) {
  auto stmt = conn.prepare_cached(kPodObservationsSql);
  if (!stmt) return std::unexpected(stmt.error());
  QF_TRY(stmt->bind_all(context, namespace_, fmt::format("Pod/{}", pod)));
  return collect<Observation>(*stmt, observation_from_row);
}

std::expected<Observation, std::string> observation_from_row(const Statement& row) {
  QF_FIELD(key, row.get_text(0));
  QF_FIELD(context, row.get_text(1));
  QF_FIELD(ns, row.get_text(2));
  QF_FIELD(at, row.get_int64(3));
  QF_FIELD(lane, row.get_text(4));
  QF_FIELD(severity, row.get_text(5));
  QF_FIELD(object, row.get_text(6));
  QF_FIELD(title, row.get_text(7));
  QF_FIELD(detail, row.get_text(8));
  QF_FIELD(count, row.get_int64(9));
  return Observation{std::move(*key),    std::move(*context),
                     std::move(*ns),     *at,
                     std::move(*lane),   std::move(*severity),
                     std::move(*object), std::move(*title),
                     std::move(*detail), *count};
}

std::expected<PodStateSpan, std::string> pod_state_span_from_row(const Statement& row) {
  QF_FIELD(context, row.get_text(0));
  QF_FIELD(ns, row.get_text(1));
  QF_FIELD(pod, row.get_text(2));
  QF_FIELD(state, row.get_text(3));
  QF_FIELD(reason, row.get_text(4));
  QF_FIELD(started, row.get_int64(5));
  QF_FIELD(ended, row.get_int64(6));
  return PodStateSpan{std::move(*context), std::move(*ns), std::move(*pod), std::move(*state),
                      std::move(*reason),  *started,       *ended};
}

}  // namespace quillfen::store
