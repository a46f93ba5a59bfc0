#pragma once
// The catalogue of one context as the MCP tools use it, kept for five
// minutes per context so that a burst of tool calls costs one discovery.
//
// `mcp_catalogue`: `cached_api_resources` (per-context catalogue kept 300 s), `McpApiResource`,
// `resource_from_info`.
#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/resources/discovery.hpp"

namespace quillfen::mcp_catalogue {

struct McpApiResource {
  std::string kind;
  std::string plural;  // may hold a slash for a sub-resource
  std::string group;   // empty for the core group
  std::string version;
  std::vector<std::string> short_names;  // from discovery ("deploy")
  bool namespaced = false;

  bool operator==(const McpApiResource&) const = default;
};

McpApiResource resource_from_info(const ApiResourceInfoWithContexts& info);

inline constexpr std::chrono::seconds kCatalogueFreshFor{300};

// The context's resources from the cache while fresh, else from discovery.
// An empty catalogue is "Could not list the API resources of context {}:
// the cluster may be unreachable." and is not stored.
kube::Task<std::expected<std::vector<McpApiResource>, std::string>> cached_api_resources(
    std::string context);

namespace testing {
// Moves the stored instant of a context's entry back by `age` (to test
// freshness without waiting); false when there is no entry.
bool age_entry(const std::string& context, std::chrono::steady_clock::duration age);
}  // namespace testing

}  // namespace quillfen::mcp_catalogue
