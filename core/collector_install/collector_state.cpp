// The collector's state from its labelled pods and its four workloads, read
// one request after the other through the context's client.
#include "core/collector_install/collector_state.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/cluster/client.hpp"

namespace quillfen::collector_install {

namespace {

using nlohmann::json;

constexpr const char* kNs = "quillfen";

const kube::Resource& deployments() {
  static const kube::Resource r = kube::resources::deployments();
  return r;
}
const kube::Resource& statefulsets() {
  static const kube::Resource r{"apps", "v1", "statefulsets", "StatefulSet", true};
  return r;
}

std::string text_at(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The failure form of the first container that waits for a bad reason.
std::optional<std::string> first_failing(const std::vector<json>& pods) {
  for (const auto& pod : pods) {
    auto status = pod.find("status");
    if (status == pod.end() || !status->is_object()) continue;
    auto statuses = status->find("containerStatuses");
    if (statuses == status->end() || !statuses->is_array()) continue;
    for (const auto& cs : *statuses) {
      if (!cs.is_object()) continue;
      auto state = cs.find("state");
      if (state == cs.end() || !state->is_object()) continue;
      auto waiting = state->find("waiting");
      if (waiting == state->end() || !waiting->is_object()) continue;
      const std::string reason = text_at(*waiting, "reason");
      // Still starting, not failing.
      if (reason.empty() || reason == "ContainerCreating" || reason == "PodInitializing") continue;
      const std::string message = text_at(*waiting, "message");
      const std::string name = text_at(cs, "name");
      if (message.empty()) return fmt::format("{}: {}", name, reason);
      return fmt::format("{}: {} \u2014 {}", name, reason, message);
    }
  }
  return std::nullopt;
}

// 1 for a workload with at least one ready replica, else 0: the count says
// how many of the collector's parts run, so a hand scale or a rollout never
// reads 4/3.
std::int64_t part_ready(const json& object) {
  auto status = object.find("status");
  if (status == object.end() || !status->is_object()) return 0;
  auto ready = status->find("readyReplicas");
  return ready != status->end() && ready->is_number_integer() && ready->get<std::int64_t>() >= 1 ? 1 : 0;
}

}  // namespace

boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> collector_state(
    std::string context) {
  using Out = std::expected<std::optional<std::string>, std::string>;
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return Out(std::unexpected(std::move(client.error())));

  kube::ListParams params;
  params.label_selector = "app.kubernetes.io/part-of=quillfen";
  auto list_op = client->list(kube::resources::pods(), std::string(kNs), params);
  auto listed = co_await std::move(list_op);
  // A refused pod list only skips the scan: the workloads still tell.
  if (listed)
    if (auto failing = first_failing(listed->items)) co_return Out(std::move(failing));

  auto collector_op = client->get(deployments(), std::string(kNs), "quillfen-collector");
  auto collector = co_await std::move(collector_op);
  if (!collector) {
    if (collector.error().reason() == "NotFound" || collector.error().code() == 404)
      co_return Out(std::nullopt);
    co_return Out(std::unexpected(
        fmt::format("Could not read the collector's state: {}", collector.error().shown_text())));
  }
  std::int64_t ready = part_ready(*collector);
  auto vrox_op = client->get(deployments(), std::string(kNs), "quillfen-vrox");
  auto vrox = co_await std::move(vrox_op);
  if (vrox) ready += part_ready(*vrox);
  auto logs_op = client->get(deployments(), std::string(kNs), "quillfen-vrox-logs");
  auto logs = co_await std::move(logs_op);
  int expected = 3;
  if (logs) {
    expected = 4;
    ready += part_ready(*logs);
  }
  auto db_op = client->get(statefulsets(), std::string(kNs), "quillfen-postgres");
  auto db = co_await std::move(db_op);
  if (db) ready += part_ready(*db);
  co_return Out(fmt::format("{}/{}", ready, expected));
}

}  // namespace quillfen::collector_install
