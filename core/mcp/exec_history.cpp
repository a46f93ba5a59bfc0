// The recorded past: restarts, rollouts and Warning events, the stretches
// pods spent outside Ready, and the usage samples of one pod or node; from
// the local history database when there is one, and from the in-cluster
// collector's bridge for usage.
#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <algorithm>
#include <filesystem>

#include "core/history_bridge/bridge.hpp"
#include "core/history_store/access.hpp"
#include "core/history_store/async.hpp"
#include "core/history_store/merge.hpp"
#include "core/history_store/rows.hpp"
#include "core/history_store/store.hpp"
#include "core/mcp/exec_tools.hpp"
#include "core/mcp_server/history_view.hpp"
#include "core/redact/redact.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::mcp_exec {

using nlohmann::json;

namespace {

constexpr std::string_view kNoHistory =
    "No history is recorded on this machine: the Quillfen app records restarts, events, pod "
    "states and metrics while it runs with history collection on.";

// A normal answer, not a tool error: the client learns why there is nothing to show. The errors
// key is present only when there are some.
json no_history(std::vector<std::string> errors) {
  json out{{"coverage", kNoHistory}};
  if (!errors.empty()) out["errors"] = std::move(errors);
  return out;
}

// The database path in force: the one the process set (the window sets it
// at start, from QUILLFEN_HISTORY_DB when given), else where it would lie.
std::expected<std::string, std::string> history_path() {
  if (auto set = store::history_path_missing()) return *set;
  if (auto path = store::default_history_db_path()) return *path;
  // Only this last resort can report a failure; the two lookups above simply fall through when
  // they have no path.
  auto dir = settings::app_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  return (*dir / "history.sqlite").string();
}

// The error_code overload turns a path that cannot be examined into "no record" instead of an
// exception. Only existence is tested, not whether the file is a readable database.
bool local_record(const std::string& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(st);
}

// Wall-clock time, because it is compared with recorded times such as sampled_at; a steady clock
// has no relation to those.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Everything but the exact text "Node" counts as a pod.
history_query::HistoryKind history_kind(const std::string& kind) {
  return kind == "Node" ? history_query::HistoryKind::Node : history_query::HistoryKind::Pod;
}

// For views sent whole: unlike fit_view, nothing here drops rows to stay within kAnswerChars.
std::expected<std::string, std::string> with_context(json view, const std::string& context,
                                                     bool scrub) {
  view["context"] = context;
  return encode_answer(view, scrub);
}

// A view whose rows under `key` may not all fit: the longest prefix that
// does, and `note(view, shown)` saying what was left out when rows went.
std::expected<std::string, std::string> fit_view(
    json view, const std::string& context, const std::string& key,
    const std::function<void(json&, std::size_t)>& note, bool scrub) {
  // Set before fit_rows gets the view, so that the context is part of what is measured.
  view["context"] = context;
  std::vector<json> rows;
  // The rows are moved out of the view and handed to fit_rows separately. A view without an array
  // under the key simply has no rows.
  if (auto it = view.find(key); it != view.end() && it->is_array()) {
    rows.reserve(it->size());
    for (auto& row : *it) rows.push_back(std::move(row));
  }
  // Taken before rows is moved away below; the callback compares against it to see whether
  // anything was dropped.
  const std::size_t listed = rows.size();
  return fit_rows(
      std::move(view), key, std::move(rows),
      [&](json& answer, std::size_t shown) {
        // The caller's note runs only when rows are missing, so a complete answer keeps what its
        // view said about itself.
        if (shown < listed) note(answer, shown);
      },
      kAnswerChars, scrub);
}

// Usage without a local record: only the bridge can answer, within 8 s.
kube::Task<ToolOutcome> bridge_metrics(mcp_tools::GetHistory args,
                                       mcp_tools::HistoryMetrics metrics, std::string context,
                                       bool scrub) {
  // Widened to 64 bits before multiplying; 24 hours become 86400 seconds.
  const auto window = static_cast<std::int64_t>(args.since_hours) * 3600;
  std::string ns;
  if (metrics.kind == "Pod") {
    // A pod is named by its namespace: with none, or several, nothing is asked.
    if (args.namespaces.size() != 1) co_return encode_answer(no_history({}), scrub);
    ns = args.namespaces.front();
  }
  auto request =
      history_query::history_request(history_kind(metrics.kind), ns, metrics.name, window);
  // The bridge's read keeps its marks: a refusal marks the context, any other
  // outcome (a time-out too) clears the mark; a failure forgets the bridge.
  auto op = bridge_client::fetch_metrics(context, request);
  auto fetched = co_await std::move(op);
  // A failed fetch still gives an answer, with the failure listed under errors beside the coverage
  // text. A fetch that succeeds with no value, tested next, gives the coverage text alone.
  if (!fetched)
    co_return encode_answer(no_history({fmt::format("{}: {}", context, fetched.error())}), scrub);
  if (!*fetched) co_return encode_answer(no_history({}), scrub);
  std::vector<std::string> errors;
  // The bridge can return samples and errors together; both are kept, each error marked with its
  // context.
  for (const auto& e : (*fetched)->errors) errors.push_back(fmt::format("{}: {}", context, e));
  // The rows must be sorted by time: the first one is taken below as the start of the record. The
  // empty check has to stay between the two, since front() of an empty list is undefined.
  auto samples =
      history::sorted_rows(history::stamp_context(std::move((*fetched)->series), context));
  if (samples.empty()) co_return encode_answer(no_history(std::move(errors)), scrub);
  const std::int64_t first = samples.front().sampled_at;
  json view = mcp_history_view::metrics_view(samples, metrics.kind, metrics.name, first,
                                             now_seconds() - window,
                                             static_cast<std::int64_t>(args.since_hours));
  if (!errors.empty()) view["errors"] = std::move(errors);
  co_return with_context(std::move(view), context, scrub);
}

kube::Task<ToolOutcome> local_events(mcp_tools::GetHistory args, std::string context,
                                     std::int64_t since, bool scrub) {
  std::vector<std::string> contexts{context};
  // The task holds copies of its inputs, so it does not depend on args or on this coroutine's
  // locals when the store runs it.
  auto task = [contexts, namespaces = args.namespaces, since, limit = args.limit] {
    return store::task_read_recent_observations(contexts, namespaces, since,
                                                static_cast<std::int64_t>(limit));
  };
  auto op = history::run_store_task(std::move(task));
  auto read = co_await std::move(op);
  if (!read) co_return std::unexpected(std::move(read.error()));
  // The detail text is scrubbed in the records themselves, before events_view builds its entries
  // from them.
  if (scrub)
    for (auto& o : read->observations) redact::scrub_in_place(o.detail);
  json view = mcp_history_view::events_view(read->observations, read->earliest_observation, since,
                                            static_cast<std::int64_t>(args.since_hours));
  // Counts the rows that were read, a read to which args.limit was already passed, so the text
  // below does not claim a total for the whole database.
  const std::size_t total = read->observations.size();
  co_return fit_view(
      std::move(view), context, "entries",
      [total](json& answer, std::size_t shown) {
        answer["count"] = shown;
        answer["truncated"] = fmt::format("{} entries; the newest {} are shown.", total, shown);
      },
      scrub);
}

kube::Task<ToolOutcome> local_pod_states(mcp_tools::GetHistory args,
                                         mcp_tools::HistoryPodStates states, std::string context,
                                         std::int64_t since, std::int64_t now, bool scrub) {
  std::vector<std::string> contexts{context};
  // Neither the pod name nor the limit is part of this read: spans of the whole scope are fetched,
  // and pod_states_view is given both.
  auto task = [contexts, namespaces = args.namespaces, since] {
    return history_query::task_read_spans_with_start(contexts, namespaces, since);
  };
  auto op = history::run_store_task(std::move(task));
  auto read = co_await std::move(op);
  if (!read) co_return std::unexpected(std::move(read.error()));
  std::vector<mcp_history_view::PodStateRunRow> runs;
  runs.reserve(read->spans.size());
  // The strings are moved out of the spans, which are not used again; earliest_span_start is a
  // separate field and still valid below.
  for (auto& s : read->spans)
    runs.push_back({std::move(s.context), std::move(s.namespace_), std::move(s.pod),
                    std::move(s.state), std::move(s.reason), s.started_at, s.ended_at});
  json view = mcp_history_view::pod_states_view(
      runs, states.pod, since, now, static_cast<std::size_t>(args.limit), read->earliest_span_start,
      static_cast<std::int64_t>(args.since_hours));
  // Read from the view before it is moved into fit_view. It can exceed the number of rows listed,
  // as the view was also given the limit. If the key is absent it is 0, and the max below keeps
  // the text from naming fewer pods than it shows.
  const std::size_t total = view.value("pods_not_always_ready", std::size_t{0});
  co_return fit_view(
      std::move(view), context, "pods",
      [total](json& answer, std::size_t shown) {
        answer["truncated"] = fmt::format("{} pods; the {} with the most time not ready are shown.",
                                          std::max(total, shown), shown);
      },
      scrub);
}

kube::Task<ToolOutcome> local_metrics(mcp_tools::GetHistory args, mcp_tools::HistoryMetrics metrics,
                                      std::string context, std::int64_t since, bool scrub) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::vector<std::string> contexts{context};
  // Nodes have no namespace, so a namespace filter sent along with a node is dropped instead of
  // narrowing the reads.
  std::vector<std::string> namespaces =
      metrics.kind == "Pod" ? args.namespaces : std::vector<std::string>{};
  // Asks how far back the local record goes, apart from the samples, so that coverage can be told
  // even when the window holds none. A failure here ends the call before the bridge is asked.
  auto earliest_task = [contexts, namespaces] {
    return store::task_earliest_span_start(contexts, namespaces);
  };
  auto earliest_op = history::run_store_task(std::move(earliest_task));
  auto earliest = co_await std::move(earliest_op);
  if (!earliest) co_return std::unexpected(std::move(earliest.error()));

  const auto window = static_cast<std::int64_t>(args.since_hours) * 3600;
  // The local read and the bridge's side by side. The local one is read as
  // it is, without making these the in-app collector's scope.
  auto local_task = [contexts, namespaces, kind = metrics.kind, name = metrics.name, since] {
    return history_query::task_read_metrics(contexts, namespaces, kind, name, since);
  };
  auto local_op = history::run_store_task(std::move(local_task));
  auto bridge_op =
      history_query::bridge_usage_series(history_query::bridge_metrics_fetcher(), contexts,
                                         namespaces, metrics.kind, metrics.name, window);
  // The && operator runs both and resumes when both are done. Failures here are returned as
  // values, not thrown, so a failed local read does not cancel the bridge's.
  auto both_op = std::move(local_op) && std::move(bridge_op);
  auto [local, bridge] = co_await std::move(both_op);
  std::vector<MetricSeries> series;
  // A good local read is merged with whatever the bridge gave, even nothing. If the local read
  // failed, the bridge's samples stand alone; only with neither is the local error returned.
  if (local)
    series = history::merge_series(std::move(*local), std::move(bridge.series));
  else if (!bridge.series.empty())
    series = std::move(bridge.series);
  else
    co_return std::unexpected(std::move(local.error()));
  auto samples = history::sorted_rows(series);
  // The record starts at the earlier of the local start and the oldest sample, as the bridge may
  // reach further back: a local start of 1000 and a first sample at 400 give 400. With no local
  // start the first sample decides, and with neither it stays empty.
  std::optional<std::int64_t> first = *earliest;
  if (!samples.empty())
    first = first ? std::min(*first, samples.front().sampled_at) : samples.front().sampled_at;
  json view = mcp_history_view::metrics_view(samples, metrics.kind, metrics.name, first, since,
                                             static_cast<std::int64_t>(args.since_hours));
  if (!bridge.errors.empty()) view["errors"] = std::move(bridge.errors);
  co_return with_context(std::move(view), context, scrub);
}

}  // namespace

// Chooses the source first, then the view. Without a local database only usage can still be
// answered, through the bridge; events and pod states get the coverage text.
kube::Task<ToolOutcome> get_history(mcp_tools::GetHistory args, std::string context,
                                    McpToolSettings settings) {
  const bool scrub = !settings.expose_secret_values;
  auto path = history_path();
  if (!path) co_return std::unexpected(std::move(path.error()));
  if (!local_record(*path)) {
    if (auto* metrics = std::get_if<mcp_tools::HistoryMetrics>(&args.view)) {
      // args is copied here, not moved: metrics points into args.view, and moving args in the same
      // call could empty what it points to.
      auto op = bridge_metrics(args, *metrics, std::move(context), scrub);
      co_return co_await std::move(op);
    }
    co_return encode_answer(no_history({}), scrub);
  }
  // Must come before the store tasks below, which are given no path of their own.
  store::set_history_db_path(*path);
  const std::int64_t now = now_seconds();
  // The start of the window in epoch seconds: with now at 1700000000 and 24 hours, since is
  // 1699913600. It is computed once and passed on, so that the read and the view use the same
  // window.
  const std::int64_t since = now - static_cast<std::int64_t>(args.since_hours) * 3600;
  if (std::holds_alternative<mcp_tools::HistoryEvents>(args.view)) {
    auto op = local_events(std::move(args), std::move(context), since, scrub);
    co_return co_await std::move(op);
  }
  if (auto* states = std::get_if<mcp_tools::HistoryPodStates>(&args.view)) {
    // Copied out before args is moved, because states points into args.view; the metrics branch
    // below copies for the same reason.
    auto pod_states = *states;
    auto op = local_pod_states(std::move(args), std::move(pod_states), std::move(context), since,
                               now, scrub);
    co_return co_await std::move(op);
  }
  // The two tests above leave only metrics. std::get throws on any other alternative, so a new
  // kind of view needs its own branch before this line.
  auto metrics = std::get<mcp_tools::HistoryMetrics>(args.view);
  auto op = local_metrics(std::move(args), std::move(metrics), std::move(context), since, scrub);
  co_return co_await std::move(op);
}

}  // namespace quillfen::mcp_exec
