/*
 * Turns the API resource lists a cluster answers with into a lookup from an object's group,
 * version and kind to the resource that serves it. read_resource_map gathers the distinct group
 * versions of the objects, awaits one GET after another and hands each answer to
 * add_resource_list, which fills the map that find later consults. A kind missing from the map
 * therefore means not served, since a read that fails for another reason ends the call without a
 * map.
 */
#include "core/collector_install/resource_map.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/api_client/client.hpp"
#include "core/collector_install/manifest_objects.hpp"

namespace quillfen::collector_install {

using nlohmann::json;

std::optional<kube::Resource> ResourceMap::find(const json& object) const {
  // The type check has to come first: the lines below read apiVersion and kind as strings without
  // looking again.
  if (!has_type(object)) return std::nullopt;
  auto gv = group_version(object["apiVersion"].get<std::string>());
  if (!gv) return std::nullopt;
  auto it = served.find({gv->group, gv->version, object["kind"].get<std::string>()});
  if (it == served.end()) return std::nullopt;
  return it->second;
}

void add_resource_list(ResourceMap& map, const std::string& group, const std::string& version,
                       const json& list) {
  if (!list.is_object() || !list.contains("resources") || !list["resources"].is_array()) return;
  for (const auto& r : list["resources"]) {
    if (!r.is_object()) continue;
    const std::string name = r.value("name", "");
    const std::string kind = r.value("kind", "");
    // A subresource can carry its parent's kind: deployments/status is also listed as Deployment.
    // Let in, it would replace the entry for deployments under the same key, because a later entry
    // wins.
    if (name.empty() || kind.empty() || name.find('/') != std::string::npos) continue;
    const bool namespaced = r.contains("namespaced") && r["namespaced"].is_boolean() && r["namespaced"].get<bool>();
    map.served.insert_or_assign({group, version, kind}, kube::Resource{group, version, name, kind, namespaced});
  }
}

boost::asio::awaitable<std::expected<ResourceMap, std::string>> read_resource_map(kube::Client client,
                                                                                  std::vector<json> objects) {
  std::vector<GroupVersion> wanted;
  for (const auto& object : objects) {
    if (!has_type(object)) continue;
    auto gv = group_version(object["apiVersion"].get<std::string>());
    // The comparison comes before the move, and the first mention fixes the reading order. Objects
    // of v1, apps/v1 and v1 again give two reads.
    if (gv && std::find(wanted.begin(), wanted.end(), *gv) == wanted.end()) wanted.push_back(std::move(*gv));
  }
  ResourceMap map;
  for (const auto& gv : wanted) {
    // The core group has an empty name and its own root: v1 is read at /api/v1, apps/v1 at
    // /apis/apps/v1.
    const std::string path =
        gv.group.empty() ? fmt::format("/api/{}", gv.version) : fmt::format("/apis/{}/{}", gv.group, gv.version);
    auto get_op = client.get_json(path);
    auto list = co_await std::move(get_op);
    if (!list) {
      if (list.error().code() == 404) continue;  // not served here
      co_return std::unexpected(
          fmt::format("Could not read the cluster's API list: {}", list.error().shown_text()));
    }
    add_resource_list(map, gv.group, gv.version, *list);
  }
  co_return map;
}

}  // namespace quillfen::collector_install
