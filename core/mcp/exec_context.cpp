// The orientation tools: the contexts the client may read, one context's
// namespaces, and the resource types it serves.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/cluster/client.hpp"
#include "core/cluster/cluster_reads.hpp"
#include "core/mcp/exec_tools.hpp"
#include "core/mcp_server/format.hpp"
#include "core/text.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::mcp_exec {

using nlohmann::json;

namespace {

json optional_text(const std::optional<std::string>& v) {
  return v ? json(*v) : json(nullptr);
}

json context_row(const KubeContextInfo& c) {
  return json{{"cluster", optional_text(c.cluster)},
              {"current", c.current},
              {"name", c.name},
              {"namespace", optional_text(c.namespace_)},
              {"server", optional_text(c.server)}};
}

json namespace_row(const json& ns, std::chrono::system_clock::time_point now) {
  json row{{"age", nullptr}, {"name", nullptr}, {"phase", nullptr}};
  const json& metadata = ns.is_object() ? ns.value("metadata", json::object()) : json::object();
  if (auto name = metadata.find("name"); name != metadata.end() && name->is_string())
    row["name"] = *name;
  if (auto created = metadata.find("creationTimestamp");
      created != metadata.end() && created->is_string()) {
    if (auto t = k8s_time::parse_rfc3339(created->get_ref<const std::string&>())) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
          now - std::chrono::time_point_cast<std::chrono::system_clock::duration>(*t));
      row["age"] = mcp_format::duration_text(seconds.count());
    }
  }
  if (auto status = ns.find("status"); status != ns.end() && status->is_object())
    if (auto phase = status->find("phase"); phase != status->end() && phase->is_string())
      row["phase"] = *phase;
  return row;
}

}  // namespace

kube::Task<ToolOutcome> list_contexts(McpToolSettings settings) {
  auto op = resources::list_contexts();
  auto contexts = co_await std::move(op);
  if (!contexts) co_return std::unexpected(std::move(contexts.error()));
  std::vector<json> rows;
  for (const auto& c : *contexts) {
    const auto& exposed = settings.contexts;
    if (exposed.empty() || std::find(exposed.begin(), exposed.end(), c.name) != exposed.end())
      rows.push_back(context_row(c));
  }
  json answer = json::object();
  if (rows.size() < contexts->size())
    answer["note"] = fmt::format("{} other context(s) are hidden by the Quillfen settings.",
                                 contexts->size() - rows.size());
  const std::size_t total = rows.size();
  co_return fit_rows(
      std::move(answer), "contexts", std::move(rows),
      [total](json& a, std::size_t shown) {
        a["truncated"] = fmt::format("{} contexts; the first {} are listed.", total, shown);
      },
      kAnswerChars, !settings.expose_secret_values);
}

kube::Task<ToolOutcome> list_namespaces(std::string context, McpToolSettings settings) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto list_op = client->list(kube::resources::namespaces(), std::nullopt);
  auto list = co_await std::move(list_op);
  if (!list) co_return std::unexpected(mcp_format::error_text(list.error()));
  const auto now = std::chrono::system_clock::now();
  std::vector<json> rows;
  rows.reserve(list->items.size());
  for (const auto& ns : list->items) rows.push_back(namespace_row(ns, now));
  const std::size_t total = rows.size();
  co_return fit_rows(
      json{{"context", context}}, "namespaces", std::move(rows),
      [total](json& a, std::size_t shown) {
        a["truncated"] = fmt::format("{} namespaces; the first {} are listed.", total, shown);
      },
      kAnswerChars, !settings.expose_secret_values);
}

std::string api_resources_text(std::vector<mcp_resolve::KindInfo> kinds,
                               const std::optional<std::string>& search, std::string_view context) {
  std::erase_if(kinds, [&](const mcp_resolve::KindInfo& k) {
    if (k.plural.find('/') != std::string::npos) return true;
    if (!search) return false;
    return text::lower_case(k.kind).find(*search) == std::string::npos &&
           k.plural.find(*search) == std::string::npos &&
           k.group.find(*search) == std::string::npos;
  });
  std::stable_sort(kinds.begin(), kinds.end(),
                   [](const mcp_resolve::KindInfo& a, const mcp_resolve::KindInfo& b) {
                     return std::tie(a.group, a.kind, a.version) <
                            std::tie(b.group, b.kind, b.version);
                   });
  std::string out =
      fmt::format("{} resource types in context {} (kind, plural.group, apiVersion, scope):\n",
                  kinds.size(), context);
  // Lines stop at 500, or earlier where the answer would outgrow what a
  // client is sent, leaving room for the closing line.
  constexpr std::size_t kMaxLines = 500;
  constexpr std::size_t kClosingRoom = 100;
  std::size_t shown = 0;
  std::size_t length = chars(out);
  for (const auto& k : kinds) {
    if (shown == kMaxLines) break;
    std::string line = fmt::format("{}\t{}\t{}\t{}\n", k.kind,
                                   k.group.empty() ? k.plural : k.plural + "." + k.group,
                                   k.group.empty() ? k.version : k.group + "/" + k.version,
                                   k.namespaced ? "namespaced" : "cluster");
    const std::size_t line_chars = chars(line);
    if (length + line_chars + kClosingRoom > kAnswerChars) break;
    out += line;
    length += line_chars;
    ++shown;
  }
  if (shown < kinds.size())
    out += fmt::format("[Only the first {} are listed: pass `search` to narrow.]\n", shown);
  return out;
}

kube::Task<ToolOutcome> list_api_resources(mcp_tools::ListApiResources args, std::string context) {
  auto op = served_kinds(context);
  auto kinds = co_await std::move(op);
  if (!kinds) co_return std::unexpected(std::move(kinds.error()));
  co_return api_resources_text(std::move(*kinds), args.search, context);
}

}  // namespace quillfen::mcp_exec
