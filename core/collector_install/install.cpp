// The collector install: credentials, the manifest, which kinds the cluster
// serves, then one server-side apply per object, strictly in order.
#include "core/collector_install/install.hpp"

#include <fmt/format.h>

#include "core/api_client/base64.hpp"
#include "core/api_client/client.hpp"
#include "core/cluster/client.hpp"
#include "core/collector_install/credentials.hpp"
#include "core/collector_install/manifest_objects.hpp"
#include "core/collector_install/resource_map.hpp"
#include "core/history_bridge/bridge.hpp"
#include "core/log.hpp"
#include "core/redact/redact.hpp"

namespace quillfen::collector_install {

namespace {

using nlohmann::json;

constexpr const char* kInstallTarget = "quillfen_core::collector_install";

kube::Resource claims() { return {"", "v1", "persistentvolumeclaims", "PersistentVolumeClaim", true}; }

// A text the cluster sent back, with neither secret in it in any form the
// request carried.
std::string scrubbed(std::string text, const CollectorCredentials& c) {
  for (const std::string& s : {c.token, c.password, kube::base64_encode(c.token), kube::base64_encode(c.password)})
    text = redact::without_secret(text, s);
  return text;
}

std::string summary_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += ", ";
    out += l;
  }
  return out;
}

}  // namespace

boost::asio::awaitable<std::expected<std::optional<CollectorCredentials>, std::string>> existing_credentials(
    kube::Client client) {
  auto bridge_op = read_secret(client, std::string(kBridgeSecret));
  auto bridge = co_await std::move(bridge_op);
  if (!bridge) co_return std::unexpected(std::move(bridge.error().message));
  auto postgres_op = read_secret(client, std::string(kPostgresSecret));
  auto postgres = co_await std::move(postgres_op);
  if (!postgres) co_return std::unexpected(std::move(postgres.error().message));
  co_return generate_credentials(*bridge, *postgres);
}

boost::asio::awaitable<std::expected<std::string, std::string>> install_collector(std::string context,
                                                                                  std::optional<std::string> image,
                                                                                  CollectorOptions options) {
  using Out = std::expected<std::string, std::string>;
  log::info(kInstallTarget, "Installing the history collector in context '{}'", context);
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return Out(std::unexpected(std::move(client.error())));

  auto stored_op = existing_credentials(*client);
  auto stored = co_await std::move(stored_op);
  if (!stored) co_return Out(std::unexpected(std::move(stored.error())));
  CollectorCredentials credentials;
  if (*stored) {
    credentials = std::move(**stored);
  } else {
    // Both Secrets gone while the database volume is still there: a fresh
    // password would not open it, and the collector would crash-loop.
    auto volume_op = client->get(claims(), std::string(kNamespace), std::string(kHistoryVolume));
    auto volume = co_await std::move(volume_op);
    if (volume)
      co_return Out(std::unexpected(fmt::format(
          "The history volume {}/{} exists but its password Secret is gone. Delete the volume to start over.",
          kNamespace, kHistoryVolume)));
    if (volume.error().code() != 404)
      co_return Out(std::unexpected(
          fmt::format("Could not read the history volume: {}", volume.error().shown_text())));
    auto fresh = fresh_credentials();
    if (!fresh) co_return Out(std::unexpected(std::move(fresh.error())));
    credentials = std::move(*fresh);
  }

  const bool keep_logs = options.keep_logs;
  auto objects = manifest_objects(render_manifest(image, options, credentials));
  if (!objects) co_return Out(std::unexpected(std::move(objects.error())));

  auto map_op = read_resource_map(*client, *objects);
  auto map = co_await std::move(map_op);
  if (!map) co_return Out(std::unexpected(std::move(map.error())));

  std::vector<std::string> lines;
  for (auto& object : *objects) {
    if (!has_type(object)) continue;  // the opening comment
    const std::string kind = object["kind"].get<std::string>();
    auto resource = map->find(object);
    if (!resource) {
      auto gv = group_version(object["apiVersion"].get<std::string>());
      co_return Out(std::unexpected(fmt::format("This cluster does not know about {}/{}. It may be too old for the collector.",
                                                gv ? gv->group : std::string(), kind)));
    }
    const json& meta = object.contains("metadata") ? object["metadata"] : json::object();
    const std::string name = meta.value("name", "");
    if (name.empty()) co_return Out(std::unexpected(fmt::format("A {} in the manifest has no name", kind)));
    std::optional<std::string> ns;
    if (resource->namespaced) ns = meta.value("namespace", std::string(kNamespace));
    kube::PatchParams params;
    params.field_manager = "quillfen";
    params.force = true;
    auto apply_op = client->patch(*resource, ns, name, kube::PatchType::Apply, std::move(object), params);
    auto applied = co_await std::move(apply_op);
    if (!applied)
      co_return Out(
          std::unexpected(fmt::format("Could not apply {} {}: {}", kind, name,
                                      scrubbed(applied.error().shown_text(), credentials))));
    lines.push_back(fmt::format("{} {}", kind, name));
  }

  if (!keep_logs) {
    auto delete_op = client->delete_object(kube::resources::deployments(), std::string(kNamespace), std::string(kLogStream));
    auto deleted = co_await std::move(delete_op);
    if (deleted)
      lines.push_back(fmt::format("Deployment {} removed", kLogStream));
    else if (deleted.error().code() != 404)
      co_return Out(std::unexpected(
          fmt::format("Could not stop the log stream: {}", deleted.error().shown_text())));
  }
  bridge_client::forget_bridge(context);
  log::info(kInstallTarget, "Collector installed: {} object(s)", lines.size());
  co_return Out(summary_of(lines));
}

}  // namespace quillfen::collector_install
