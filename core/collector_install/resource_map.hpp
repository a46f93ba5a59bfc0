#pragma once
// Which of the manifest's kinds a cluster serves, and under what plural and
// scope: one resource list read per group version the manifest names, so an
// aggregated API elsewhere in the cluster that does not answer (a broken
// metrics.k8s.io) stops nothing.
//
// `collector_install` (discovery): `ResourceMap`, `read_resource_map` (GET /api/v1 and GET
// /apis/{group}/{version} for each group version of the objects given, in their order; a 404 is
// a group version not served; any other failure "Could not read the cluster's API list: {}").
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/api_client/resource.hpp"

namespace quillfen::kube {
class Client;
}

namespace quillfen::collector_install {

struct ResourceMap {
  // (group, version, kind) -> the resource (plural, scope).
  std::map<std::tuple<std::string, std::string, std::string>, kube::Resource> served;
  // The resource of an object's apiVersion and kind; none when not served.
  std::optional<kube::Resource> find(const nlohmann::json& object) const;
};

boost::asio::awaitable<std::expected<ResourceMap, std::string>> read_resource_map(
    kube::Client client, std::vector<nlohmann::json> objects);

// A resource list answer (APIResourceList) into the map; subresources and
// entries without a name or kind are left out.
void add_resource_list(ResourceMap& map, const std::string& group, const std::string& version,
                       const nlohmann::json& list);

}  // namespace quillfen::collector_install
