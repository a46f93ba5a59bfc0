#include "core/mcp/exec.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/cluster/cluster_reads.hpp"
#include "core/mcp/exec_tools.hpp"
#include "core/redact/redact.hpp"
#include "core/workloads/patches.hpp"

namespace quillfen::mcp_exec {

using nlohmann::json;

namespace {

std::string joined_or_none(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The `context` argument of any variant (list_contexts has none).
std::optional<std::string> requested_context(const mcp_tools::ToolCall& call) {
  return std::visit(
      [](const auto& args) -> std::optional<std::string> {
        if constexpr (requires { args.context; })
          return args.context;
        else
          return std::nullopt;
      },
      call);
}

kube::Task<ToolOutcome> run_tool(mcp_tools::ToolCall call, std::string context,
                                 const McpToolSettings& settings) {
  using namespace mcp_tools;
  switch (call.index()) {
    case 1:
      return list_namespaces(std::move(context), settings);
    case 2:
      return list_api_resources(std::get<ListApiResources>(std::move(call)), std::move(context));
    case 3:
      return list_objects(std::get<ListObjects>(std::move(call)), std::move(context), settings);
    case 4:
      return get_object(std::get<GetObject>(std::move(call)), std::move(context), settings);
    case 5:
      return get_events(std::get<GetEvents>(std::move(call)), std::move(context), settings);
    case 6:
      return get_pod_logs(std::get<GetPodLogs>(std::move(call)), std::move(context), settings);
    case 7:
      return get_pod_metrics(std::get<GetPodMetrics>(std::move(call)), std::move(context),
                             settings);
    case 8:
      return get_cluster_diagnostics(std::get<GetClusterDiagnostics>(std::move(call)),
                                     std::move(context), settings);
    case 9:
      return get_timeline(std::get<GetTimeline>(std::move(call)), std::move(context), settings);
    case 10:
      return get_topology(std::get<GetTopology>(std::move(call)), std::move(context), settings);
    case 11:
      return get_history(std::get<GetHistory>(std::move(call)), std::move(context), settings);
    case 12:
      return delete_object(std::get<DeleteObject>(std::move(call)), std::move(context));
    case 13:
      return scale_deployment(std::get<ScaleDeployment>(std::move(call)), std::move(context));
    default:
      return restart_workload(std::get<RestartWorkload>(std::move(call)), std::move(context));
  }
}

// The tool of the call, after the context check (list_contexts checks its own).
kube::Task<ToolOutcome> run_in_context(mcp_tools::ToolCall call, McpToolSettings settings) {
  if (std::holds_alternative<mcp_tools::ListContexts>(call)) {
    auto op = list_contexts(settings);
    co_return co_await std::move(op);
  }
  auto context_op = exposed_context(settings, requested_context(call));
  auto context = co_await std::move(context_op);
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto op = run_tool(std::move(call), std::move(*context), settings);
  co_return co_await std::move(op);
}

}  // namespace

std::vector<std::string> exposed_context_names(const std::vector<KubeContextInfo>& contexts,
                                               const std::vector<std::string>& exposed) {
  std::vector<std::string> out;
  for (const auto& c : contexts)
    if (exposed.empty() || std::find(exposed.begin(), exposed.end(), c.name) != exposed.end())
      out.push_back(c.name);
  return out;
}

std::expected<std::string, std::string> check_context_exposed(
    const std::optional<std::string>& requested, const std::vector<KubeContextInfo>& contexts,
    const std::vector<std::string>& exposed) {
  const auto available = exposed_context_names(contexts, exposed);
  auto is_exposed_name = [&](const std::string& n) {
    return std::find(available.begin(), available.end(), n) != available.end();
  };
  if (requested) {
    const bool known = std::any_of(contexts.begin(), contexts.end(),
                                   [&](const KubeContextInfo& c) { return c.name == *requested; });
    if (!known)
      return std::unexpected(fmt::format("No context named '{}' in the kubeconfig. Available: {}.",
                                         *requested, joined_or_none(available)));
    if (!is_exposed_name(*requested))
      return std::unexpected(
          fmt::format("Context '{}' is not exposed by the Quillfen settings. Available: {}.",
                      *requested, joined_or_none(available)));
    return *requested;
  }
  for (const auto& c : contexts)
    if (c.current && is_exposed_name(c.name)) return c.name;
  if (!available.empty()) return available.front();
  return std::unexpected(std::string(
      "No kube context is available: the kubeconfig has none, or the Quillfen settings expose "
      "none."));
}

kube::Task<std::expected<std::string, std::string>> exposed_context(
    McpToolSettings settings, std::optional<std::string> requested) {
  auto op = resources::list_contexts();
  auto contexts = co_await std::move(op);
  if (!contexts) co_return std::unexpected(std::move(contexts.error()));
  co_return check_context_exposed(requested, *contexts, settings.contexts);
}

std::expected<std::string, std::string> encode_answer(const json& value, bool scrub) {
  try {
    if (!scrub) return value.dump();
    json scrubbed = value;
    redact::scrub_strings(scrubbed);
    return scrubbed.dump();
  } catch (const json::exception& e) {
    return std::unexpected(fmt::format("cannot encode the answer: {}", e.what()));
  }
}

void strip_nulls(json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      if (it->is_null()) {
        it = value.erase(it);
      } else {
        strip_nulls(*it);
        ++it;
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) strip_nulls(element);
  }
}

std::size_t chars(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

DynamicApi dynamic_api(const mcp_resolve::KindInfo& kind, std::optional<std::string> ns) {
  DynamicApi api{kube::Resource{kind.group, kind.version, kind.plural, kind.kind, kind.namespaced},
                 std::nullopt};
  if (kind.namespaced) api.namespace_ = std::move(ns);
  return api;
}

std::expected<std::string, std::string> fit_rows(
    json answer, const std::string& key, std::vector<json> rows,
    const std::function<void(json&, std::size_t)>& on_cut, std::size_t max_chars, bool scrub) {
  const std::size_t total = rows.size();
  // Scrubbed once, before anything is measured, and not again at each
  // encoding below: the cut's notes are this program's own words.
  if (scrub) redact::scrub_strings(answer);
  // The length each row adds (its text and a comma), measured once, each
  // row scrubbed first. Only as far as rows can be shown: once the rows
  // measured run past the whole answer's room, the whole does not fit and
  // no later row can be shown, so the rest are neither scrubbed nor measured.
  std::vector<std::size_t> lengths;
  lengths.reserve(total);
  std::size_t sum = 0;
  for (auto& row : rows) {
    if (sum > max_chars + 1) break;
    if (scrub) redact::scrub_strings(row);
    auto text = encode_answer(row, false);
    if (!text) return std::unexpected(std::move(text.error()));
    lengths.push_back(chars(*text) + 1);
    sum += lengths.back();
  }
  auto encode_with = [&](std::size_t shown) {
    json out = answer;
    json kept = json::array();
    for (std::size_t i = 0; i < shown; ++i) kept.push_back(rows[i]);
    out[key] = std::move(kept);
    if (shown < total) on_cut(out, shown);
    return encode_answer(out, false);
  };
  if (lengths.size() == total) {
    auto whole = encode_with(total);
    if (!whole) return whole;
    if (chars(*whole) <= max_chars) return whole;
  }
  // The rows that fit beside the rest of the answer (with its note), then
  // fewer while the encoded text still runs over.
  auto base = encode_with(0);
  if (!base) return base;
  const std::size_t room = max_chars > chars(*base) ? max_chars - chars(*base) : 0;
  std::size_t shown = 0;
  for (std::size_t used = 0; shown < lengths.size() && used + lengths[shown] <= room; ++shown)
    used += lengths[shown];
  for (;;) {
    auto text = encode_with(shown);
    if (!text || chars(*text) <= max_chars || shown == 0) return text;
    --shown;
  }
}

kube::Task<ToolOutcome> execute_tool(mcp_tools::ToolCall call, McpToolSettings settings) {
  auto op = run_in_context(std::move(call), settings);
  auto outcome = co_await std::move(op);
  // A refusal of the server may quote what it refused (a value that failed
  // validation, a webhook's reason).
  if (!outcome && !settings.expose_secret_values) redact::scrub_in_place(outcome.error());
  co_return outcome;
}

}  // namespace quillfen::mcp_exec
