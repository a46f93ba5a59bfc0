/*
 * Reads a pod's JSON into its container list, default container, creation time and phase, and
 * answers whether a pod still exists. Both public coroutines fetch through get_pod, which keeps a
 * failure to obtain a client apart from an error of the request itself; each then flattens the two
 * into one error text. The JSON reading awaits nothing and tolerates absent or wrongly typed
 * fields by leaving the matching result at its default.
 */
#include "core/logs/pod_inspect.hpp"

#include <nlohmann/json.hpp>

#include "core/cluster/client.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::pod_inspect {

namespace {

using nlohmann::json;

// Null when o is no object, or the key is absent or holds another type, JSON null included. The
// pointer leads into o, so it is valid only while o lives unchanged.
const json* object_member(const json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it != o.end() && it->is_object() ? &*it : nullptr;
}

const json* string_member(const json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

// An entry without a string name still yields an empty string, so positions match the array:
// [{"name":"a"},{}] gives "a" and "".
std::vector<std::string> container_names(const json& containers) {
  std::vector<std::string> out;
  if (!containers.is_array()) return out;
  for (const auto& c : containers) {
    const json* n = string_member(c, "name");
    out.push_back(n ? n->get<std::string>() : std::string());
  }
  return out;
}

PodContainers default_container(const json& pod) {
  PodContainers out;
  std::vector<std::string> names;
  if (const json* spec = object_member(pod, "spec"); spec && spec->contains("containers"))
    names = container_names((*spec)["containers"]);
  const json* status = object_member(pod, "status");
  const json* statuses = nullptr;
  if (status) {
    auto it = status->find("containerStatuses");
    if (it != status->end() && it->is_array()) statuses = &*it;
  }
  // The spec decides which containers are listed and in what order. One without a matching status
  // keeps zero restarts, not running and no exit reason.
  for (const auto& name : names) {
    PodContainerEntry e;
    e.name = name;
    if (statuses) {
      for (const auto& cs : *statuses) {
        const json* n = string_member(cs, "name");
        // Statuses are matched by name, not by position; the first match is used.
        if (!n || n->get_ref<const std::string&>() != name) continue;
        if (auto it = cs.find("restartCount"); it != cs.end() && it->is_number_integer())
          e.restart_count = it->get<std::int32_t>();
        if (const json* state = object_member(cs, "state"))
          e.running = state->contains("running") && !(*state)["running"].is_null();
        if (const json* last = object_member(cs, "lastState"))
          if (const json* term = object_member(*last, "terminated"))
            if (const json* reason = string_member(*term, "reason"))
              e.last_exit_reason = reason->get<std::string>();
        break;
      }
    }
    out.containers.push_back(std::move(e));
  }
  std::optional<std::string> annotated;
  if (const json* md = object_member(pod, "metadata")) {
    if (const json* ann = object_member(*md, "annotations"))
      if (const json* v = string_member(*ann, "kubectl.kubernetes.io/default-container"))
        annotated = v->get<std::string>();
    if (const json* created = string_member(*md, "creationTimestamp"))
      if (auto t = k8s_time::parse_rfc3339(created->get_ref<const std::string&>()))
        out.created_at = k8s_time::format_rfc3339(*t);
  }
  // The annotation counts only when it names a listed container: with containers "app" and
  // "proxy", "proxy" is chosen, while "old" falls through to "app", the first.
  if (annotated)
    for (const auto& e : out.containers)
      if (e.name == *annotated) out.default_container = e.name;
  if (!out.default_container && !out.containers.empty())
    out.default_container = out.containers.front().name;
  if (status)
    if (const json* phase = string_member(*status, "phase")) out.phase = phase->get<std::string>();
  return out;
}

namespace {

// The outer error means no client was obtained; the inner Result holds the server's answer or the
// request's error. Strings are taken by value so the coroutine owns them while suspended.
kube::Task<std::expected<kube::Result<nlohmann::json>, std::string>> get_pod(std::string context,
                                                                             std::string ns,
                                                                             std::string pod) {
  auto client_op = k8s_client::client_for_context(context);
  auto client = co_await std::move(client_op);
  if (!client) co_return std::unexpected(client.error());
  auto get_op = client->get(kube::resources::pods(), ns, pod);
  co_return co_await std::move(get_op);
}

}  // namespace

kube::Task<std::expected<PodContainers, std::string>> list_pod_containers(std::string context,
                                                                          std::string ns,
                                                                          std::string pod) {
  auto getting = get_pod(std::move(context), std::move(ns), std::move(pod));
  auto got = co_await std::move(getting);
  if (!got) co_return std::unexpected(got.error());
  if (!*got) co_return std::unexpected(got->error().shown_text());
  co_return default_container(**got);
}

kube::Task<std::expected<bool, std::string>> pod_exists(std::string context, std::string ns,
                                                        std::string pod) {
  auto getting = get_pod(std::move(context), std::move(ns), std::move(pod));
  auto got = co_await std::move(getting);
  if (!got) co_return std::unexpected(got.error());
  if (*got) co_return true;
  // Only not found means the pod is gone. Other failures, such as a refused permission, stay
  // errors, so callers cannot mistake them for a deleted pod.
  if (got->error().is_not_found()) co_return false;
  co_return std::unexpected(got->error().shown_text());
}

}  // namespace quillfen::pod_inspect
