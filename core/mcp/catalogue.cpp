#include "core/mcp/catalogue.hpp"

#include <fmt/format.h>

#include <mutex>
#include <unordered_map>

#include "core/cluster/cluster_reads.hpp"

namespace quillfen::mcp_catalogue {

McpApiResource resource_from_info(const ApiResourceInfoWithContexts& info) {
  return McpApiResource{info.kind,    info.plural,      info.group,
                        info.version, info.short_names, info.namespaced};
}

namespace {

struct Entry {
  std::chrono::steady_clock::time_point stored_at;
  std::vector<McpApiResource> resources;
};

struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
};

Cache& cache() {
  static Cache* instance = new Cache();
  return *instance;
}

bool fresh(const Entry& e) {
  const auto age = std::chrono::steady_clock::now() - e.stored_at;
  return std::chrono::duration_cast<std::chrono::seconds>(age) < kCatalogueFreshFor;
}

}  // namespace

kube::Task<std::expected<std::vector<McpApiResource>, std::string>> cached_api_resources(
    std::string context) {
  {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    if (auto it = c.entries.find(context); it != c.entries.end() && fresh(it->second)) {
      co_return it->second.resources;
    }
  }
  // A named list: g++ 12 rejects a braced list as an argument inside a coroutine.
  std::vector<std::string> contexts{context};
  auto records_op = resources::list_api_resources(std::move(contexts));
  auto records = co_await std::move(records_op);
  std::vector<McpApiResource> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(resource_from_info(r));
  if (out.empty()) {
    std::string message = fmt::format(
        "Could not list the API resources of context {}: the cluster may be unreachable.", context);
    co_return std::unexpected(std::move(message));
  }
  {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.entries.insert_or_assign(context, Entry{std::chrono::steady_clock::now(), out});
  }
  co_return out;
}

namespace testing {
bool age_entry(const std::string& context, std::chrono::steady_clock::duration age) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = c.entries.find(context);
  if (it == c.entries.end()) return false;
  it->second.stored_at -= age;
  return true;
}
}  // namespace testing

}  // namespace quillfen::mcp_catalogue
