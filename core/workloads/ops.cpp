/*
 * Carries out a delete, a scale or a restart as a coroutine that awaits the context's client,
 * sends the request and turns a failure at any step into text in the returned `expected`. Delete
 * builds its own path and reads the raw answer, while scale and restart send documents from
 * patches.cpp through the client's `patch`. Arguments are taken by value because the coroutine may
 * outlive the caller's own strings while it is suspended. Success is logged after the last check.
 */
#include "core/workloads/ops.hpp"

#include "core/bounded_json.hpp"
#include "core/cluster/client.hpp"
#include "core/log.hpp"

namespace quillfen::workloads {

namespace {
constexpr const char* kTarget = "quillfen_core::workloads";
}

kube::Task<std::expected<void, std::string>> delete_object(std::string context, std::string kind,
                                                           std::string name, std::string group,
                                                           std::string version, std::string plural,
                                                           std::optional<std::string> ns) {
  log::info(kTarget, "Deleting {} '{}' in context '{}'", kind, name, context);
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // The client checks and escapes the names before they enter the path.
  kube::Resource resource{group, qualified_name(group, version), plural, kind, ns.has_value()};
  // `ns` settles the scope twice: its presence marks the resource as namespaced and its value goes
  // into the path. A cluster-scoped object such as a Node is therefore passed with `nullopt`.
  auto path = kube::object_path(resource, ns, name);
  if (!path) co_return std::unexpected("Failed to build request: " + path.error());
  // Empty delete options: the server applies its own defaults.
  auto answer_op = client->request("DELETE", std::move(*path), "{}", "application/json");
  auto answer = co_await std::move(answer_op);
  if (!answer) co_return std::unexpected(answer.error().to_string());
  // A refusal such as 403 or 404 is read from the answer's status here; the check above covers
  // `request` itself failing.
  if (answer->status < 200 || answer->status >= 300) {
    co_return std::unexpected(kube::error_from_response(answer->status, answer->body).to_string());
  }
  // A Status answer that reports a failure is a failure, whatever the HTTP
  // code was; the deleted object or a Success status is a success.
  auto body = bounded_json::parse(answer->body).value_or(nlohmann::json());
  if (auto status = kube::Status::from_json(body); status && status->status == "Failure") {
    co_return std::unexpected(kube::Error::api(*status).to_string());
  }
  log::info(kTarget, "Successfully deleted {} '{}'", kind, name);
  co_return std::expected<void, std::string>{};
}

kube::Task<std::expected<void, std::string>> scale_deployment(std::string context, std::string ns,
                                                              std::string name,
                                                              std::int32_t replicas) {
  log::info(kTarget, "Scaling deployment '{}' in namespace '{}' to {} replicas on context '{}'",
            name, ns, replicas, context);
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // A merge patch changes the keys it carries and leaves the rest, so the Deployment need not be
  // read first.
  auto answer_op = client->patch(kube::resources::deployments(), ns, name, kube::PatchType::Merge,
                                 scale_patch(replicas));
  auto answer = co_await std::move(answer_op);
  if (!answer) co_return std::unexpected(answer.error().to_string());
  log::info(kTarget, "Successfully scaled deployment '{}' to {} replicas", name, replicas);
  co_return std::expected<void, std::string>{};
}

kube::Task<std::expected<void, std::string>> restart_workload(std::string context, std::string ns,
                                                              std::string kind, std::string name) {
  // Both names are checked before the client is fetched, so a bad one costs no request. `kind`
  // doubles as the label, as in "Invalid Deployment name 'Web'".
  if (auto ok = validate_object_name("namespace", ns); !ok) co_return std::unexpected(ok.error());
  if (auto ok = validate_object_name(kind, name); !ok) co_return std::unexpected(ok.error());
  log::info(kTarget, "Restarting {} '{}' in namespace '{}' on context '{}'", kind, name, ns,
            context);
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // The current time makes the annotation differ from the last restart's; that change to the pod
  // template is what makes the controller replace the pods.
  auto patch = restart_patch(std::chrono::system_clock::now());
  auto plural = restart_plural(kind);
  // The client is already at hand here, so an unknown context is reported before an unsupported
  // kind.
  if (!plural) {
    log::error(kTarget, "Cannot restart unsupported kind '{}'", kind);
    std::string message = fmt::format(
        "Restart is only supported for Deployment, StatefulSet and DaemonSet, not '{}'", kind);
    co_return std::unexpected(std::move(message));
  }
  kube::Resource resource{"apps", "v1", std::string(*plural), kind, true};
  auto answer_op =
      client->patch(std::move(resource), ns, name, kube::PatchType::Merge, std::move(patch));
  auto answer = co_await std::move(answer_op);
  if (!answer) co_return std::unexpected(answer.error().to_string());
  log::info(kTarget, "Successfully restarted {} '{}'", kind, name);
  co_return std::expected<void, std::string>{};
}

}  // namespace quillfen::workloads
