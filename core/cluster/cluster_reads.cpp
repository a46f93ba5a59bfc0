/*
 * Reads what clusters offer: the contexts of the kubeconfig, the API resources a server announces,
 * and the namespaces. Each cluster read first gets its client from the per-context cache, then
 * sends its requests through it. Reads over several contexts start one task per context, join
 * them, and merge the results in input order, logging a context that fails and leaving it out. The
 * single-context reads hand their error to the caller instead. Discovery adds a second level of
 * concurrency, with a bounded set of readers sharing one list of paths.
 */
#include "core/cluster/cluster_reads.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_map>

#include "core/cluster/client.hpp"
#include "core/cluster/join.hpp"
#include "core/log.hpp"

namespace quillfen::resources {
namespace {

constexpr const char* kTarget = "quillfen_core::resources";

// ["a", "b"]
std::string debug_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += nlohmann::json(names[i]).dump();
  }
  return out + "]";
}

// Each level is checked for presence and type, so an odd object from a server gives no name rather
// than an exception.
std::optional<std::string> name_of(const nlohmann::json& object) {
  auto md = object.find("metadata");
  if (md == object.end() || !md->is_object()) return std::nullopt;
  auto name = md->find("name");
  if (name == md->end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

// The client of a context and the Namespace objects it lists (one request,
// no parameters). Errors: the client cache's sentence or the client's text.
struct ClientNamespaces {
  // The client travels with the items it listed.
  kube::Client client;
  std::vector<nlohmann::json> items;
};
kube::Task<std::expected<ClientNamespaces, std::string>> client_namespaces(std::string context) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto list_op = client->list(kube::resources::namespaces(), std::nullopt, {});
  auto list = co_await std::move(list_op);
  if (!list) co_return std::unexpected(list.error().to_string());
  co_return ClientNamespaces{std::move(*client), std::move(list->items)};
}

kube::Task<std::expected<std::vector<ContextNamespace>, std::string>> namespaces_of(
    std::string context) {
  auto read_op = client_namespaces(context);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(std::move(read.error()));
  auto& items = read->items;
  // Building the list of names costs a pass over all items, so it is done only when the line will
  // be logged. It must come before the loop below, which moves the objects away.
  if (log::enabled(log::Level::Info, kTarget)) {
    std::string names = "[";
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) names += ", ";
      auto n = name_of(items[i]);
      names += n ? fmt::format("Some({})", nlohmann::json(*n).dump()) : "None";
    }
    names += "]";
    log::info(kTarget, "Found {} namespaces for context {}: {}", items.size(), context, names);
  }
  std::vector<ContextNamespace> out;
  out.reserve(items.size());
  for (auto& item : items) out.push_back({std::move(item), context});
  co_return out;
}

}  // namespace

std::vector<KubeContextInfo> contexts_of(const kube::Kubeconfig& config) {
  // Servers by cluster name, so each context finds its own with one lookup. When a cluster name
  // occurs twice, the later entry with a server wins.
  std::unordered_map<std::string, std::string> servers;
  for (const auto& c : config.clusters) {
    if (c.entry && !c.entry->server.empty()) servers.insert_or_assign(c.name, c.entry->server);
  }
  std::vector<KubeContextInfo> out;
  out.reserve(config.contexts.size());
  for (const auto& c : config.contexts) {
    auto& info = out.emplace_back();
    info.name = c.name;
    // A context without an entry is still listed, with just its name and whether it is current.
    // One that names an unknown cluster keeps that cluster name but gets no server from the map.
    if (c.entry) {
      info.cluster = c.entry->cluster;
      if (!c.entry->user.empty()) info.user = c.entry->user;
      if (!c.entry->namespace_.empty()) info.namespace_ = c.entry->namespace_;
      if (auto it = servers.find(c.entry->cluster); it != servers.end()) info.server = it->second;
    }
    // An empty current_context means none is chosen, so it must not match a context whose name is
    // empty too.
    info.current = !config.current_context.empty() && config.current_context == c.name;
  }
  return out;
}

// The contexts are read for every MCP call and every map refresh: at debug
// level, or the log fills with two lines a call.
kube::Task<std::expected<std::vector<KubeContextInfo>, std::string>> list_contexts() {
  log::debug(kTarget, "Fetching Kubernetes contexts");
  auto config_op = k8s_client::read_kubeconfig();
  auto config = co_await std::move(config_op);
  if (!config) co_return std::unexpected(std::move(config.error()));
  auto out = contexts_of(*config);
  log::debug(kTarget, "Found {} contexts", out.size());
  co_return out;
}

namespace {

// Resource lists read at once in one discovery: a server that takes seconds
// for each of dozens of group versions made a sequential read take minutes.
constexpr std::size_t kDiscoveryReads = 8;

using ResourceRefs = std::expected<std::vector<ApiResourceRef>, std::string>;

// The state the readers of one discovery share. Paths must stay declared before results, since
// members are initialised in that order and results takes its size from paths. With one slot per
// path from the start, the vector never reallocates while readers write to it.
struct ListReads {
  explicit ListReads(std::vector<std::string> p) : paths(std::move(p)), results(paths.size()) {}
  const std::vector<std::string> paths;
  std::vector<ResourceRefs> results;  // each written by the one reader that took its index
  std::atomic<std::size_t> next{0};
};

// One of the readers: takes the next path until none is left.
kube::Task<int> read_lists(kube::Client client, std::shared_ptr<ListReads> reads) {
  for (;;) {
    // The atomic step gives every index to exactly one reader, so the slots need no lock. The
    // counter runs past the end by one for each reader: with 10 paths and 8 readers it stops at
    // 18.
    const std::size_t i = reads->next.fetch_add(1);
    if (i >= reads->paths.size()) co_return 0;
    auto doc_op = client.get_json(reads->paths[i]);
    auto doc = co_await std::move(doc_op);
    // A failed request fills its own slot with the error and the reader goes on, so one bad path
    // does not cost the others their answer.
    reads->results[i] =
        doc ? parse_api_resource_list(*doc) : ResourceRefs(std::unexpected(doc.error().to_string()));
  }
}

// The resource lists at `paths`, at most kDiscoveryReads requests at a time,
// in the order of `paths`.
kube::Task<std::vector<ResourceRefs>> read_resource_lists(kube::Client client,
                                                          std::vector<std::string> paths) {
  auto reads = std::make_shared<ListReads>(std::move(paths));
  std::vector<kube::Task<int>> readers;
  // No more readers than paths: 3 paths start 3 readers, and an empty list starts none.
  for (std::size_t i = 0; i < std::min(kDiscoveryReads, reads->paths.size()); ++i)
    readers.push_back(read_lists(client, reads));
  auto joined_op = k8s_join::join_all(std::move(readers));
  // All readers must have finished before the results are moved out below, as they write into that
  // vector.
  co_await std::move(joined_op);
  co_return std::move(reads->results);
}

// "/apis/<group>/<version>" of a groupVersion "group/version": each part is
// one path segment.
std::string group_version_path(std::string_view text) {
  // "apps/v1" gives "/apis/apps/v1". The parts are escaped one by one, because the slash between
  // them has to remain a separator in the path.
  std::string path = "/apis";
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    path += "/" + kube::escape_segment(text.substr(start, slash - start));
    start = slash + 1;
  }
  return path;
}

}  // namespace

// Asks /api for the core versions and /apis for the groups, then reads the resource list of every
// version found. Failing to get either of these two answers, or a core version's list, ends the
// discovery with an error; a failing group version is only skipped, so one broken extension API
// does not hide the rest.
kube::Task<std::expected<std::vector<ApiResourceInfoWithContexts>, std::string>>
discover_api_resources(std::string context) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  DiscoveryRecords records(context);

  auto core_op = client->get_json("/api");
  auto core = co_await std::move(core_op);
  if (!core) co_return std::unexpected(core.error().to_string());
  auto versions = parse_api_versions(*core);
  if (!versions) co_return std::unexpected(std::move(versions.error()));

  auto apis_op = client->get_json("/apis");
  auto apis = co_await std::move(apis_op);
  if (!apis) co_return std::unexpected(apis.error().to_string());
  auto groups = parse_api_group_list(*apis);
  if (!groups) co_return std::unexpected(std::move(groups.error()));

  // Every resource list at once (bounded): the core versions', then each
  // group version's, read back in that order.
  std::vector<std::string> paths;
  // The order of these two loops is a contract with the loops that read the lists back: results
  // are matched to versions by position alone.
  for (const auto& v : *versions) paths.push_back("/api/" + kube::escape_segment(v));
  for (const auto& g : *groups)
    for (const auto& gv : g.versions) paths.push_back(group_version_path(gv.group_version));
  auto lists_op = read_resource_lists(*client, std::move(paths));
  auto lists = co_await std::move(lists_op);

  // Walks the lists in step with the paths. With core version v1 and groups apps and batch of one
  // version each, 0 is the core list, 1 is apps and 2 is batch. The index moves on before the
  // error check, so a skipped group version does not shift those after it.
  std::size_t at = 0;
  for (const auto& v : *versions) {
    auto& list = lists[at++];
    if (!list) co_return std::unexpected(std::move(list.error()));
    // The core API has no group name, hence the empty string.
    for (const auto& r : *list) records.add("", v, r);
  }
  for (const auto& g : *groups) {
    for (const auto& gv : g.versions) {
      auto& list = lists[at++];
      if (!list) {
        log::warn(kTarget, "Skipping API group {} in context {}: {}", gv.group_version, context,
                  list.error());
        continue;
      }
      for (const auto& r : *list) records.add(g.name, gv.version, r);
    }
  }
  co_return records.take();
}

kube::Task<std::vector<ApiResourceInfoWithContexts>> list_api_resources(
    std::vector<std::string> contexts) {
  // Logged before the loop below moves the names out of the vector.
  log::info(kTarget, "Fetching API resources for contexts: {}", debug_list(contexts));
  std::vector<kube::Task<std::expected<std::vector<ApiResourceInfoWithContexts>, std::string>>>
      discoveries;
  discoveries.reserve(contexts.size());
  for (auto& c : contexts) discoveries.push_back(discover_api_resources(std::move(c)));
  auto results_op = k8s_join::join_all(std::move(discoveries));
  auto results = co_await std::move(results_op);
  CatalogueMerge merge;
  for (const auto& r : results) {
    // The caller gets no error for a context that failed, only a log line, so a result may cover
    // fewer contexts than were asked for, or be empty.
    if (!r) {
      log::error(kTarget, "Error fetching API resources for a context: {}", r.error());
      continue;
    }
    merge.add(*r);
  }
  auto out = merge.take();
  log::info(kTarget, "Found {} unique API resources", out.size());
  co_return out;
}

kube::Task<std::pair<std::string, std::vector<ApiResourceInfoWithContexts>>> context_catalogue_task(
    std::string context) {
  // Copied into the list, not moved, because the name is returned beside the resources.
  std::vector<std::string> contexts{context};
  auto resources_op = list_api_resources(std::move(contexts));
  auto resources = co_await std::move(resources_op);
  co_return std::pair{std::move(context), std::move(resources)};
}

// Reads the namespaces of all contexts at once. Each entry keeps the context it came from, so
// namespaces of the same name in two clusters stay apart.
kube::Task<std::vector<ContextNamespace>> list_namespaces(std::vector<std::string> contexts) {
  log::info(kTarget, "Fetching namespaces for {} contexts", contexts.size());
  std::vector<kube::Task<std::expected<std::vector<ContextNamespace>, std::string>>> reads;
  reads.reserve(contexts.size());
  for (auto& c : contexts) reads.push_back(namespaces_of(std::move(c)));
  auto results_op = k8s_join::join_all(std::move(reads));
  auto results = co_await std::move(results_op);
  std::vector<ContextNamespace> out;
  for (auto& r : results) {
    if (!r) {
      log::error(kTarget, "Error fetching namespaces: {}", r.error());
      continue;
    }
    // Moves the JSON objects rather than copying them; the entries stay grouped by context, in the
    // order the contexts were given.
    std::move(r->begin(), r->end(), std::back_inserter(out));
  }
  log::info(kTarget, "Total namespaces found: {}", out.size());
  co_return out;
}

// Unlike the overload for several contexts, this one passes a failure up, so an empty list here
// means the server listed no namespaces. The context name is dropped from each entry, as the
// caller already knows it.
kube::Task<std::expected<std::vector<nlohmann::json>, std::string>> list_namespaces(
    std::string context) {
  auto read_op = namespaces_of(std::move(context));
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(std::move(read.error()));
  std::vector<nlohmann::json> out;
  out.reserve(read->size());
  for (auto& n : *read) out.push_back(std::move(n.object));
  co_return out;
}

// Falls back to a single namespace when the account may not list them, which is common for users
// limited to their own.
kube::Task<std::expected<ReadableNamespaces, std::string>> readable_namespace_names(
    std::string context) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto list_op = client->list(kube::resources::namespaces(), std::nullopt, {});
  auto list = co_await std::move(list_op);
  ReadableNamespaces out;
  if (!list) {
    const kube::Error& e = list.error();
    // Either sign of a refusal is enough: code 403 with another reason still falls back, while a
    // 500 with another reason is returned as an error.
    if (e.code() != 403 && e.reason() != "Forbidden") co_return std::unexpected(e.to_string());
    const std::string& own = client->default_namespace();
    // The fallback is the client's default namespace, or "default" when it has none, so names
    // holds exactly one entry here and front() below is valid.
    out.names.push_back(own.empty() ? std::string("default") : own);
    log::warn(kTarget, "Namespaces of context {} cannot be listed ({}): reading namespace {} only",
              context, e.to_string(), out.names.front());
    co_return out;
  }
  // Set only after a successful list, so callers can tell a full list from the fallback. Items
  // without a readable name are left out of names but do not clear it.
  out.every = true;
  out.names.reserve(list->items.size());
  for (const auto& item : list->items)
    if (auto name = name_of(item)) out.names.push_back(std::move(*name));
  co_return out;
}

}  // namespace quillfen::resources
