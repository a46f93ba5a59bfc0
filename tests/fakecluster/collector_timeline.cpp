/*
 * Keeps the timeline of the fake's collector in an in-memory store that lives as long as its
 * connection. Each record_pass turns the cluster's live objects into observations, drops those
 * past retention and writes the rest; answer reads them back as the JSON body of a reply. open has
 * to succeed first, as it creates the tables both use. One mutex guards the connection, so passes
 * and answers may come from different threads.
 */
#include "tests/fakecluster/collector_timeline.hpp"

#include <algorithm>

#include "core/collector/collector.hpp"
#include "core/collector/collector_rules.hpp"
#include "core/diag/event_records.hpp"
#include "core/diag/pod_records.hpp"
#include "core/history_store/query.hpp"
#include "core/history_store/store.hpp"

namespace quillfen::fakecluster {

using nlohmann::json;

std::expected<RecordedTimeline, std::string> RecordedTimeline::open() {
  // The store's own schema, made here rather than by its open, which logs:
  // the fake runs inside the tests, whose log sinks read the program's lines.
  auto conn = store::Connection::open(":memory:");
  if (!conn) return std::unexpected(conn.error());
  // The scripts run in the order given, and the first that fails ends the opening with its error.
  for (const auto& m : store::history_migrations())
    if (auto made = conn->execute_batch(m.script); !made) return std::unexpected(made.error());
  return RecordedTimeline(std::move(*conn));
}

// The mutex sits behind a pointer because std::mutex cannot be moved, and open returns the
// timeline by value.
RecordedTimeline::RecordedTimeline(store::Connection conn)
    : mutex_(std::make_unique<std::mutex>()), conn_(std::move(conn)) {}

std::expected<void, std::string> RecordedTimeline::record_pass(const PassObjects& objects,
                                                               std::int64_t now) {
  const auto pods = diag_records::pod_records(objects.pods);
  std::vector<Observation> rows = collector::restart_observations(kContext, pods);
  const auto add = [&rows](std::vector<Observation> more) {
    std::move(more.begin(), more.end(), std::back_inserter(rows));
  };
  add(collector::event_observations(kContext, diag_records::event_records(objects.events)));
  add(collector::pod_moment_observations(kContext, pods));
  const auto workloads = [](const std::vector<json>& list) {
    std::vector<collector::Workload> out;
    out.reserve(list.size());
    for (const auto& o : list) out.push_back(collector::workload_of(o));
    return out;
  };
  add(collector::workload_revisions(kContext, workloads(objects.deployments),
                                    workloads(objects.statefulsets), workloads(objects.daemonsets),
                                    now));
  // What is older than the collector keeps it does not write again.
  const std::int64_t kept_since = collector::retention_cutoff(now, kRetentionDays);
  // A row exactly at the cutoff stays.
  std::erase_if(rows, [&](const Observation& o) { return o.at < kept_since; });
  // Taken only once the rows are built, so an answer waits for the write and not for the
  // conversion.
  std::lock_guard lock(*mutex_);
  auto written = store::record_observations(conn_, rows);
  if (!written) return std::unexpected(written.error());
  return {};
}

json RecordedTimeline::answer(std::int64_t since, const std::vector<std::string>& namespaces,
                              const std::string& generated_at) {
  // Must be the context record_pass writes under, or the query would not match its rows.
  const std::vector<std::string> contexts = {kContext};
  std::expected<std::vector<StoredTimelineEntry>, std::string> read;
  {
    // Held for the query alone; the JSON is built from `read` after the release.
    std::lock_guard lock(*mutex_);
    read = history_query::load_recent_observations(conn_, contexts, namespaces, since);
  }
  json entries = json::array();
  json errors = json::array();
  if (read) {
    for (const auto& e : *read)
      entries.push_back({{"context", e.context},
                         {"namespace", e.namespace_},
                         {"at", e.at},
                         {"lane", e.lane},
                         {"severity", e.severity},
                         {"object", e.object},
                         {"title", e.title},
                         {"detail", e.detail},
                         {"count", e.count}});
  } else {
    // A failed read still gives a whole body, with no entries and the message under `errors`.
    errors.push_back(read.error());
  }
  return {{"entries", entries}, {"generatedAt", generated_at}, {"errors", errors}};
}

}  // namespace quillfen::fakecluster
