#include "core/object_yaml/get.hpp"

#include "core/cluster/client.hpp"
#include "core/log.hpp"
#include "core/workloads/patches.hpp"

namespace quillfen::object_yaml {

namespace {
constexpr const char* kTarget = "quillfen_core::object_yaml";
}

kube::Task<std::expected<std::string, std::string>> get_object_yaml(
    std::string context, std::string name, std::optional<std::string> ns, std::string kind,
    std::string group, std::string version, std::string plural, bool reveal_secrets) {
  if (ns && ns->empty()) ns.reset();
  log::info(kTarget, "=== GET_OBJECT_YAML START ===");
  log::info(kTarget, "  object_name: '{}'", name);
  log::info(kTarget, "  namespace: {}",
            ns ? fmt::format("Some({})", nlohmann::json(*ns).dump()) : "None");
  log::info(kTarget, "  kind: '{}'", kind);
  log::info(kTarget, "  context: '{}'", context);
  log::info(kTarget, "  api_group: '{}'", group);
  log::info(kTarget, "  api_version: '{}'", version);
  log::info(kTarget, "  resource_plural: '{}'", plural);

  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) {
    log::error(kTarget, "{}", client.error());
    co_return std::unexpected(std::move(client.error()));
  }
  const std::string full_api_version = group.empty() ? version : group + "/" + version;
  log::info(kTarget, "  Constructed full_api_version: '{}'", full_api_version);
  log::info(kTarget, "  ApiResource constructed:");
  log::info(kTarget, "    api_version: '{}'", full_api_version);
  log::info(kTarget, "    version: '{}'", version);
  log::info(kTarget, "    group: '{}'", group);
  log::info(kTarget, "    kind: '{}'", kind);
  log::info(kTarget, "    plural: '{}'", plural);
  if (ns) {
    log::info(kTarget, "  Using namespaced API for namespace: '{}'", *ns);
  } else {
    log::info(kTarget, "  Using cluster-scoped API");
  }
  log::info(kTarget, "  Attempting to fetch object from Kubernetes API...");
  kube::Resource resource{group, version, plural, kind, ns.has_value()};
  auto object_op = client->get(std::move(resource), ns, name);
  auto object = co_await std::move(object_op);
  if (!object) {
    const auto text = object.error().to_string();
    log::error(kTarget, "Failed to get object '{}': {}", name, text);
    log::error(kTarget,
               "  This usually means the API endpoint is wrong or the object doesn't exist");
    co_return std::unexpected(text);
  }
  auto yaml = to_yaml(*object, reveal_secrets);
  if (!yaml) {
    log::error(kTarget, "Failed to serialize to YAML: {}", yaml.error());
    co_return std::unexpected(std::move(yaml.error()));
  }
  log::info(kTarget, "=== Successfully fetched YAML for {} '{}' ===", kind, name);
  co_return std::move(*yaml);
}

}  // namespace quillfen::object_yaml
