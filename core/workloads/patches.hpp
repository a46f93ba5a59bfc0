#pragma once
// What the workload operations (delete, scale, restart) and their callers
// share: the object-name check, the patch documents and the apiVersion text.
// The operations themselves are in core/workloads/ops.hpp.
//
// `workloads`: `validate_object_name`, `qualified_name`, `restart_patch`, `scale_patch`.
#include <chrono>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::workloads {

// 1 to 253 bytes of a-z, 0-9, '-' and '.', and neither "." nor "..". `what` names the thing in the
// message ("namespace", "Deployment").
std::expected<void, std::string> validate_object_name(std::string_view what, std::string_view name);

// "apps/v1" from ("apps", "v1"); the version alone for the core group or
// when it already holds a '/'.
std::string qualified_name(std::string_view group, std::string_view version);

// {"spec":{"template":{"metadata":{"annotations":
//   {"kubectl.kubernetes.io/restartedAt": "<now, RFC 3339, +00:00>"}}}}}
nlohmann::json restart_patch(std::chrono::system_clock::time_point now);

// {"spec":{"replicas":N}}
nlohmann::json scale_patch(std::int32_t replicas);

// The apps/v1 collection a restart of `kind` patches: deployments,
// statefulsets or daemonsets; nothing for any other kind (exact spelling).
std::optional<std::string_view> restart_plural(std::string_view kind);

}  // namespace quillfen::workloads
