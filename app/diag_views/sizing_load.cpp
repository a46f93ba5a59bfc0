// The sizing history's load: the scope's pods by the read road and each
// context's sizing answer from its collector, merged in context order.
#include <algorithm>

#include "app/diag_model/history_loaders.hpp"
#include "app/diag_views/sizing_history_view.hpp"
#include "app/shell/bg_async.hpp"
#include "core/cluster/read.hpp"
#include "core/history_bridge/bridge.hpp"
#include "core/history_store/async.hpp"

namespace quillfen::sizing_history {

namespace {

namespace asio = boost::asio;

// Without pod details, phase, bounds and container count keep the row's defaults.
diagnostics::DiagPodRow pod_row(const ObjectSummary& o) {
  diagnostics::DiagPodRow row;
  row.context = o.context;
  row.namespace_ = o.namespace_.value_or("");
  row.name = o.name;
  if (o.pod_details) {
    row.phase = o.pod_details->phase;
    row.bounds = o.pod_details->bounds;
    // Clamped before the cast: a count of -1 would otherwise wrap to 4294967295.
    row.containers = static_cast<std::uint32_t>(std::max(o.pod_details->total_containers, 0));
  }
  return row;
}

// The local history of the context's listed pods, one series each (a read
// per pod on the store's pool), as far as the answer's cut.
asio::awaitable<std::vector<MetricSeries>> local_series(
    const std::string& context, std::vector<std::pair<std::string, std::string>> pods,
    std::int64_t window) {
  std::vector<MetricSeries> out;
  for (const auto& [ns, name] : pods) {
    auto op = history_query::local_metric_series({context}, {ns}, "Pod", name, window);
    auto got = co_await std::move(op);
    // The first failed read ends the loop: series already gathered are returned and the remaining
    // pods are not tried.
    if (!got) co_return out;  // no store: nothing recorded
    for (auto& s : *got) out.push_back(std::move(s));
  }
  co_return out;
}

asio::awaitable<SizingAnswer> load(SizingRequest request) {
  SizingAnswer out;
  // Capped while still unsigned, so a huge window cannot turn negative in the cast; 63'072'000
  // seconds are 730 days.
  const auto window =
      static_cast<std::int64_t>(std::min<std::uint64_t>(request.window, 63'072'000));
  for (const auto& context : request.contexts) {
    std::vector<std::optional<std::string>> scopes;
    for (const auto& ns : request.namespaces) scopes.emplace_back(ns);
    // No namespaces means the whole context: one listing without a namespace. Left empty, the loop
    // below would list no pods.
    if (scopes.empty()) scopes.emplace_back(std::nullopt);
    for (const auto& ns : scopes) {
      auto list_op = k8s_read::list_rows(context, ns, "", "v1", "Pod", "pods");
      k8s_read::ListResult listed = co_await std::move(list_op);
      for (const auto& o : listed.rows) out.pods.push_back(pod_row(o));
      for (const auto& e : listed.errors) out.errors.push_back(context + ": " + e);
    }
    history_query::ScopeRequest scope;
    // The collector's scope holds a single namespace. For two, say a and b, it stays unset, and
    // the filter further down drops the records of other namespaces.
    if (request.namespaces.size() == 1) scope.namespace_ = request.namespaces.front();
    scope.since_seconds = window;
    auto fetch_op = bridge_client::fetch_sizing(context, scope);
    auto outcome = co_await std::move(fetch_op);
    // An outer failure is an error; an outer value with nothing inside means there is no
    // collector. Either way the local history stands in, which needs this context's pods to be in
    // `out.pods` already.
    if (!outcome || !*outcome) {
      if (!outcome && diag_data::is_outdated_answer(outcome.error()))
        out.outdated.push_back(context);
      else if (!outcome)
        out.errors.push_back(context + ": " + outcome.error());
      auto local_op = local_series(context, local_pods(out, context), window);
      const auto series = co_await std::move(local_op);
      // On this path `outcome` has a value only when its inside is empty, so `has_value()` says
      // "no collector" here.
      add_local_records(out, context, series, outcome.has_value());
      continue;
    }
    SizingHistory& h = **outcome;
    for (auto& r : h.pods) {
      if (!request.namespaces.empty() &&
          std::find(request.namespaces.begin(), request.namespaces.end(), r.namespace_) ==
              request.namespaces.end())
        continue;
      r.context = context;
      out.records.push_back(std::move(r));
    }
    out.resolutions.emplace_back(context, h.resolution);
    for (const auto& e : h.errors) out.errors.push_back(context + ": " + e);
    out.truncated = out.truncated || h.truncated;
  }
  co_return out;
}

}  // namespace

// Counts this context's pods in answer order. With 2,300 of them, 2,000 are returned and the cut
// records 300 unread; exactly 2,000 leave no cut.
std::vector<std::pair<std::string, std::string>> local_pods(SizingAnswer& answer,
                                                            const std::string& context) {
  std::vector<std::pair<std::string, std::string>> read;
  LocalCut cut{context};
  for (const auto& pod : answer.pods) {
    if (pod.context != context) continue;
    if (read.size() < kLocalPods) {
      read.emplace_back(pod.namespace_, pod.name);
      continue;
    }
    ++cut.unread;
    cut.unread_running += pod.phase != "Failed" && pod.phase != "Succeeded";
  }
  cut.read = read.size();
  if (cut.unread > 0) answer.local_cut.push_back(std::move(cut));
  return read;
}

// Adds one "local" resolution per context, however many series gave a record. With no record and
// `no_collector` false nothing is added, as `load` has already listed the context under outdated
// or errors.
void add_local_records(SizingAnswer& answer, const std::string& context,
                       const std::vector<MetricSeries>& series, bool no_collector) {
  bool any = false;
  for (const auto& s : series)
    if (auto record = usage::sizing_from_series(s)) {
      record->context = context;
      answer.records.push_back(std::move(*record));
      any = true;
    }
  if (any)
    answer.resolutions.emplace_back(context, "local");
  else if (no_collector)
    answer.without_collector.push_back(context);
}

bg::Receiver<SizingAnswer> load_sizing(SizingRequest request) {
  // `load` takes the request by value, so the coroutine owns its copy and does not depend on this
  // lambda staying alive.
  return bg::spawn_background([request = std::move(request)]() { return load(request); });
}

}  // namespace quillfen::sizing_history
