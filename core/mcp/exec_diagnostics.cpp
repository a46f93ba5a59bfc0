// One triaged snapshot of a context (nodes, the pods with problems, the
// most repeated Warning events), and the recent timeline of its changes.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/diag/reads.hpp"
#include "core/mcp/exec_tools.hpp"
#include "core/mcp_server/format.hpp"
#include "core/redact/redact.hpp"

namespace quillfen::mcp_exec {

using nlohmann::json;

namespace {

constexpr std::size_t kProblemPods = 100;
constexpr std::size_t kWarningEvents = 40;
constexpr std::size_t kDetailChars = 300;

json mib_or_null(std::optional<double> bytes) {
  if (!bytes) return nullptr;
  const double v = std::round(*bytes / 1'048'576.0 * 10.0) / 10.0;
  return std::isfinite(v) ? json(v) : json(nullptr);
}

json millicores_or_null(std::optional<double> m) {
  if (!m) return nullptr;
  const double v = std::round(*m);
  return std::isfinite(v) ? json(v) : json(nullptr);
}

json text_or_null(const std::optional<std::string>& v) {
  return v ? json(*v) : json(nullptr);
}

std::string cut_detail(std::string_view text, bool scrub) {
  if (!scrub) return std::string(mcp_format::first_chars(text, kDetailChars));
  return std::string(mcp_format::first_chars(redact::scrub_text(text), kDetailChars));
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return s.find(w) != std::string_view::npos; });
}

// The first `n` elements of `rows`, as a JSON array.
json first_rows(const std::vector<json>& rows, std::size_t n) {
  json out = json::array();
  for (std::size_t i = 0; i < n && i < rows.size(); ++i) out.push_back(rows[i]);
  return out;
}

// The largest n in [0, hi] for which fits(n) holds, fits(0) assumed.
template <class Fits>
std::size_t largest_fitting(std::size_t hi, Fits fits) {
  std::size_t lo = 0;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    if (fits(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

}  // namespace

std::optional<Severity> problem_severity(const diagnostics::DiagPodRow& pod) {
  const std::string& s = pod.status;
  if (contains_any(s, {"CrashLoopBackOff", "Error", "OOMKilled", "ImagePullBackOff", "ErrImagePull",
                       "CreateContainerConfigError", "CreateContainerError", "InvalidImageName",
                       "Failed", "Evicted"}))
    return Severity::Critical;
  if (s == "Completed" || s == "Succeeded") return std::nullopt;
  if (s == "Unknown") return Severity::Critical;
  if (s == "Running") {
    if (pod.ready_containers < pod.containers || pod.restarts != 0) return Severity::Warning;
    return std::nullopt;
  }
  return Severity::Warning;
}

std::vector<json> node_rows(const std::vector<diagnostics::DiagNodeRow>& nodes) {
  std::vector<json> rows;
  rows.reserve(nodes.size());
  for (const auto& n : nodes) {
    json pressure = nullptr;
    if (!n.pressure.empty()) pressure = n.pressure;
    rows.push_back(json{{"cpu_millicores",
                         {{"allocatable", millicores_or_null(n.allocatable_cpu_millicores)},
                          {"limits", millicores_or_null(n.cpu_limits_millicores)},
                          {"requested", millicores_or_null(n.requested_cpu_millicores)},
                          {"used", millicores_or_null(n.cpu_used_millicores)}}},
                        {"kubelet", n.kubelet_version},
                        {"memory_mib",
                         {{"allocatable", mib_or_null(n.allocatable_memory_bytes)},
                          {"limits", mib_or_null(n.memory_limits_bytes)},
                          {"requested", mib_or_null(n.requested_memory_bytes)},
                          {"used", mib_or_null(n.memory_used_bytes)}}},
                        {"name", n.name},
                        {"pods", fmt::format("{}/{}", n.pods, n.pods_allocatable)},
                        {"pressure", std::move(pressure)},
                        {"ready", n.ready},
                        {"unschedulable", n.cordoned ? json(true) : json(nullptr)}});
  }
  return rows;
}

std::vector<json> problem_pod_rows(
    const std::vector<std::pair<Severity, const diagnostics::DiagPodRow*>>& pods, std::size_t cap) {
  std::vector<json> rows;
  for (std::size_t i = 0; i < pods.size() && i < cap; ++i) {
    const auto& [severity, p] = pods[i];
    rows.push_back(json{
        {"age", p->age_seconds ? json(mcp_format::duration_text(*p->age_seconds)) : json(nullptr)},
        {"last_exit_code", p->last_exit_code ? json(*p->last_exit_code) : json(nullptr)},
        {"last_terminated_reason", text_or_null(p->last_terminated_reason)},
        {"memory_limit_mib", mib_or_null(p->bounds.memory_limit_bytes)},
        {"memory_usage_mib", mib_or_null(p->memory_used_bytes)},
        {"node", text_or_null(p->node)},
        {"owner", text_or_null(p->owner)},
        {"pod", p->namespace_ + "/" + p->name},
        {"ready", fmt::format("{}/{}", p->ready_containers, p->containers)},
        {"restarts", p->restarts},
        {"scheduling_message", text_or_null(p->scheduling_message)},
        {"severity", severity == Severity::Critical ? "critical" : "warning"},
        {"status", p->status}});
  }
  return rows;
}

std::vector<json> warning_event_rows(const std::vector<const diagnostics::DiagEventRow*>& events,
                                     std::size_t cap, bool scrub) {
  std::vector<json> rows;
  for (std::size_t i = 0; i < events.size() && i < cap; ++i) {
    const auto* e = events[i];
    rows.push_back(json{{"count", e->count},
                        {"last_seen", text_or_null(e->last_seen)},
                        {"message", cut_detail(e->message, scrub)},
                        {"object", e->object},
                        {"reason", e->reason}});
  }
  return rows;
}

std::expected<std::string, std::string> diagnostics_answer(
    const diagnostics::DiagnosticsReport& report, std::string_view context, bool scrub) {
  std::vector<std::pair<Severity, const diagnostics::DiagPodRow*>> problems;
  for (const auto& pod : report.pods)
    if (auto severity = problem_severity(pod)) problems.emplace_back(*severity, &pod);
  std::stable_sort(problems.begin(), problems.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first == Severity::Critical;
    return a.second->restarts > b.second->restarts;
  });
  std::vector<const diagnostics::DiagEventRow*> warnings;
  for (const auto& e : report.events)
    if (e.type == "Warning") warnings.push_back(&e);
  std::stable_sort(warnings.begin(), warnings.end(), [](const auto* a, const auto* b) {
    if (a->count != b->count) return a->count > b->count;
    if (a->last_seen.has_value() != b->last_seen.has_value()) return a->last_seen.has_value();
    return a->last_seen && *a->last_seen > *b->last_seen;
  });
  const std::size_t nodes_not_ready = static_cast<std::size_t>(std::count_if(
      report.nodes.begin(), report.nodes.end(), [](const auto& n) { return !n.ready; }));

  json answer{{"context", context},
              {"generated_at", report.generated_at},
              {"summary",
               {{"nodes", report.nodes.size()},
                {"nodes_not_ready", nodes_not_ready},
                {"pods", report.pods.size()},
                {"pods_with_problems", problems.size()},
                {"warning_events", warnings.size()}}}};
  if (!report.errors.empty()) answer["errors"] = report.errors;
  // A user refused the pods across the cluster had the namespaces it may read
  // read instead: the answer covers those alone, and says so.
  for (const auto& read : report.read_instead)
    if (read.context == context)
      answer["read_instead"] = {
          {"namespaces", read.namespaces},
          {"note", "Reading across the cluster was refused; only these namespaces were read."}};

  auto nodes = node_rows(report.nodes);
  auto pods = problem_pod_rows(problems, kProblemPods);
  auto events = warning_event_rows(warnings, kWarningEvents, scrub);
  // Scrubbed once, not at each of the encodings that look for the fit: the
  // cut's notes are this program's own words.
  if (scrub) {
    redact::scrub_strings(answer);
    for (auto* rows : {&nodes, &pods, &events})
      for (auto& row : *rows) redact::scrub_strings(row);
  }
  // The answer with the first n of each list, and the notes of what was cut.
  auto build = [&](std::size_t n_nodes, std::size_t n_events, std::size_t n_pods) {
    json out = answer;
    out["nodes"] = first_rows(nodes, n_nodes);
    out["problem_pods"] = first_rows(pods, n_pods);
    out["warning_events"] = first_rows(events, n_events);
    if (n_nodes < nodes.size())
      out["nodes_truncated"] =
          fmt::format("{} nodes; the first {} are listed.", nodes.size(), n_nodes);
    if (problems.size() > n_pods)
      out["problem_pods_truncated"] =
          fmt::format("{} pods have problems; the worst {} are listed.", problems.size(), n_pods);
    if (n_events < events.size())
      out["warning_events_truncated"] = fmt::format(
          "{} Warning events; the {} most repeated are listed.", warnings.size(), n_events);
    return encode_answer(out, false);
  };
  auto fits = [](const std::expected<std::string, std::string>& text) {
    return !text || chars(*text) <= kAnswerChars;
  };
  auto whole = build(nodes.size(), events.size(), pods.size());
  if (fits(whole)) return whole;
  // Too long: the nodes go from the tail first, then the Warning events,
  // then the problem pods, the worst of which stay longest.
  if (fits(build(0, events.size(), pods.size()))) {
    const auto n = largest_fitting(
        nodes.size(), [&](std::size_t k) { return fits(build(k, events.size(), pods.size())); });
    return build(n, events.size(), pods.size());
  }
  if (fits(build(0, 0, pods.size()))) {
    const auto n = largest_fitting(events.size(),
                                   [&](std::size_t k) { return fits(build(0, k, pods.size())); });
    return build(0, n, pods.size());
  }
  const auto n = largest_fitting(pods.size(), [&](std::size_t k) { return fits(build(0, 0, k)); });
  return build(0, 0, n);
}

kube::Task<ToolOutcome> get_cluster_diagnostics(mcp_tools::GetClusterDiagnostics args,
                                                std::string context, McpToolSettings settings) {
  std::vector<std::string> contexts{context};
  auto op = diagnostics::collect_diagnostics(std::move(contexts), std::move(args.namespaces));
  auto report = co_await std::move(op);
  co_return diagnostics_answer(report, context, !settings.expose_secret_values);
}

std::vector<json> timeline_rows(const std::vector<timeline::TimelineEntry>& entries,
                                std::size_t limit, bool scrub) {
  std::vector<json> rows;
  for (std::size_t i = 0; i < entries.size() && i < limit; ++i) {
    const auto& e = entries[i];
    rows.push_back(json{{"at", e.at},
                        {"count", e.count >= 2 ? json(e.count) : json(nullptr)},
                        {"detail", e.detail ? json(cut_detail(*e.detail, scrub)) : json(nullptr)},
                        {"lane", e.lane},
                        {"namespace", e.namespace_},
                        {"object", e.object},
                        {"severity", e.severity},
                        {"title", e.title}});
  }
  return rows;
}

kube::Task<ToolOutcome> get_timeline(mcp_tools::GetTimeline args, std::string context,
                                     McpToolSettings settings) {
  std::vector<std::string> contexts{context};
  const auto window = static_cast<std::int64_t>(args.since_minutes) * 60;
  auto op = timeline::build_timeline(std::move(contexts), std::move(args.namespaces), window);
  auto built = co_await std::move(op);
  std::stable_sort(built.entries.begin(), built.entries.end(),
                   [](const auto& a, const auto& b) { return a.at > b.at; });
  const std::size_t total = built.entries.size();
  auto rows = timeline_rows(built.entries, args.limit, !settings.expose_secret_values);
  json answer{{"context", context}, {"window_minutes", built.window_seconds / 60}};
  if (!built.errors.empty()) answer["errors"] = built.errors;
  auto note = [total](json& a, std::size_t shown) {
    a["count"] = shown;
    if (total > shown)
      a["truncated"] = fmt::format("{} entries; the newest {} are shown.", total, shown);
    else
      a.erase("truncated");
  };
  note(answer, rows.size());
  co_return fit_rows(std::move(answer), "entries", std::move(rows), note, kAnswerChars,
                     !settings.expose_secret_values);
}

}  // namespace quillfen::mcp_exec
