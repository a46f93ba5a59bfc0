// How the objects of one context connect, shaped from the cluster graph:
// at most `limit` objects, the unhealthy first, links only between kept
// ones, and every object counted by its status before the cut.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "core/cluster/client.hpp"
#include "core/cluster/cluster_reads.hpp"
#include "core/cluster/join.hpp"
#include "core/graph/build.hpp"
#include "core/log.hpp"
#include "core/mcp/exec_tools.hpp"
#include "core/mcp_server/format.hpp"
#include "core/redact/redact.hpp"

namespace quillfen::mcp_exec {

using nlohmann::json;

namespace {

constexpr const char* kTopologyTarget = "quillfen_core::mcp_exec";

// The normalised status word of a graph node, when it has one.
const std::string* health_of(const core_graph::GraphNode& node) {
  return node.health.empty() ? nullptr : &node.health;
}

bool unhealthy(const core_graph::GraphNode& node) {
  const std::string* status = health_of(node);
  return status && *status != "Ready";
}

json topology_links(const std::vector<core_graph::GraphEdge>& edges,
                    const std::unordered_set<std::string_view>& kept) {
  json links = json::array();
  for (const auto& e : edges)
    if (kept.contains(e.from) && kept.contains(e.to))
      links.push_back(json::array({e.from, e.to, e.relation}));
  return links;
}

// Of the namespaces asked for, those the server says do not exist, each
// with the server's own text; the rest in their order. A namespace it will
// not show (no right to read it, a failure) stays: only its own answer can
// say that it is missing, and a read of its objects may still work.
struct NamespacesFound {
  std::vector<std::string> existing;
  std::vector<std::string> missing;  // the answers' texts
};

kube::Task<NamespacesFound> find_namespaces(kube::Client client, std::vector<std::string> names) {
  constexpr std::size_t kInFlight = 8;
  NamespacesFound out;
  std::unordered_set<std::string> seen;
  std::erase_if(names, [&](const std::string& n) { return !seen.insert(n).second; });
  for (std::size_t at = 0; at < names.size(); at += kInFlight) {
    std::vector<kube::Task<std::optional<std::string>>> reads;
    for (std::size_t i = at; i < std::min(names.size(), at + kInFlight); ++i)
      reads.push_back(
          [](kube::Client c, std::string name) -> kube::Task<std::optional<std::string>> {
            auto get_op = c.get(kube::resources::namespaces(), std::nullopt, std::move(name));
            auto got = co_await std::move(get_op);
            if (got || got.error().code() != 404) co_return std::nullopt;
            co_return mcp_format::error_text(got.error());
          }(client, names[i]));
    auto joined = k8s_join::join_all(std::move(reads));
    auto answers = co_await std::move(joined);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      if (answers[i])
        out.missing.push_back(std::move(*answers[i]));
      else
        out.existing.push_back(names[at + i]);
    }
  }
  co_return out;
}

}  // namespace

json topology_node_json(const core_graph::GraphNode& node) {
  json out{{"id", node.id}, {"kind", node.kind}, {"name", node.name}};
  if (node.namespace_) out["namespace"] = *node.namespace_;
  if (const std::string* status = health_of(node)) out["status"] = *status;
  if (node.status) out["detail"] = *node.status;
  if (node.restarts && *node.restarts > 0) out["restarts"] = *node.restarts;
  strip_nulls(out);
  return out;
}

std::expected<std::string, std::string> topology_answer(const core_graph::ClusterGraph& graph,
                                                        std::string_view context, std::size_t limit,
                                                        std::vector<std::string> errors,
                                                        bool scrub) {
  std::vector<const core_graph::GraphNode*> order;
  order.reserve(graph.nodes.size());
  for (const auto& n : graph.nodes) order.push_back(&n);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return unhealthy(*a) && !unhealthy(*b); });
  std::map<std::string_view, std::size_t> counts;
  for (const auto& n : graph.nodes) {
    const std::string* status = health_of(n);
    ++counts[status ? std::string_view(*status) : std::string_view("Unknown")];
  }
  json by_status = json::object();
  for (const auto& [status, count] : counts) by_status[std::string(status)] = count;

  const std::size_t objects = graph.nodes.size();
  json answer{{"by_status", std::move(by_status)},
              {"context", context},
              {"link_format", json::array({"source", "target", "relation"})},
              {"objects", objects}};
  if (!errors.empty()) answer["errors"] = std::move(errors);
  std::vector<json> node_objects;
  const std::size_t cap = std::min(limit, objects);
  node_objects.reserve(cap);
  for (std::size_t i = 0; i < cap; ++i) node_objects.push_back(topology_node_json(*order[i]));
  // Scrubbed once, not at each of the encodings that look for the fit (the
  // links of the objects kept are scrubbed as they are made).
  if (scrub) {
    redact::scrub_strings(answer);
    for (auto& node : node_objects) redact::scrub_strings(node);
  }

  auto build = [&](std::size_t shown) {
    json out = answer;
    std::unordered_set<std::string_view> kept;
    json nodes = json::array();
    for (std::size_t i = 0; i < shown; ++i) {
      kept.insert(order[i]->id);
      nodes.push_back(node_objects[i]);
    }
    out["nodes"] = std::move(nodes);
    out["links"] = topology_links(graph.edges, kept);
    if (scrub) redact::scrub_strings(out["links"]);
    if (shown < objects)
      out["truncated"] = fmt::format(
          "{} objects; {} are shown, unhealthy ones first. Restrict `namespaces` to see the rest.",
          objects, shown);
    return encode_answer(out, false);
  };
  auto fits = [](const std::expected<std::string, std::string>& t) {
    return !t || chars(*t) <= kAnswerChars;
  };
  auto whole = build(cap);
  if (fits(whole)) return whole;
  // Fewer objects from the tail (the healthy go first), their links with them.
  std::size_t lo = 0;
  std::size_t hi = cap;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    if (fits(build(mid)))
      lo = mid;
    else
      hi = mid - 1;
  }
  return build(lo);
}

kube::Task<ToolOutcome> get_topology(mcp_tools::GetTopology args, std::string context,
                                     McpToolSettings settings) {
  std::vector<std::string> errors;
  // A context without a client is skipped by the graph: the client says why.
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) errors.push_back(fmt::format("{}: {}", context, client.error()));

  std::vector<std::string> namespaces = std::move(args.namespaces);
  const bool chosen = !namespaces.empty();
  if (chosen && client) {
    // A namespace that does not exist is an error of the answer, not an
    // object of the graph.
    auto found_op = find_namespaces(*client, std::move(namespaces));
    auto found = co_await std::move(found_op);
    for (const auto& missing : found.missing)
      errors.push_back(fmt::format("{}: {}", context, missing));
    namespaces = std::move(found.existing);
  }
  if (!chosen && client) {
    auto list_op = resources::list_namespaces(context);
    auto listed = co_await std::move(list_op);
    if (listed) {
      for (const auto& ns : *listed)
        if (auto meta = ns.find("metadata"); meta != ns.end() && meta->is_object())
          if (auto name = meta->find("name"); name != meta->end() && name->is_string())
            namespaces.push_back(name->get<std::string>());
    } else {
      log::warn(kTopologyTarget, "Error fetching namespaces: {}", listed.error());
      errors.push_back(
          fmt::format("{}: the namespaces could not be listed: {}", context, listed.error()));
    }
  }
  std::vector<std::string> contexts{context};
  auto graph_op =
      core_graph::build_cluster_graph(std::move(contexts), std::move(namespaces), nullptr, true);
  auto graph = co_await std::move(graph_op);
  if (!graph) co_return std::unexpected(std::move(graph.error()));
  for (const auto& failed : graph->failed_namespaces)
    errors.push_back(fmt::format("{}: namespace {} was not read whole: {}", failed.context,
                                 failed.namespace_, failed.error));
  co_return topology_answer(*graph, context, args.limit, std::move(errors),
                            !settings.expose_secret_values);
}

}  // namespace quillfen::mcp_exec
