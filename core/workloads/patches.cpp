/*
 * Stateless helpers that check object names and build the JSON bodies and version text for the
 * workload operations; they send nothing, and the clock reading comes from the caller, so equal
 * input gives equal output.
 */
#include "core/workloads/patches.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/time_stamps.hpp"

namespace quillfen::workloads {

std::expected<void, std::string> validate_object_name(std::string_view what,
                                                      std::string_view name) {
  // The length is in bytes: 253 passes, 254 fails.
  if (name.empty() || name.size() > 253) {
    return std::unexpected(
        fmt::format("Invalid {} name '{}': must be between 1 and 253 characters", what, name));
  }
  // "." and ".." pass the character rule but are no names: as a path
  // segment they would address the collection or its parent.
  if (name == "." || name == "..") {
    return std::unexpected(
        fmt::format("Invalid {} name '{}': '.' and '..' are not names", what, name));
  }
  // Any byte of a multi-byte character fails this test, and so do '/' and '%', so an accepted name
  // stays one path segment.
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) {
      return std::unexpected(
          fmt::format("Invalid {} name '{}': only lowercase alphanumerics, '-' and '.' are allowed",
                      what, name));
    }
  }
  return {};
}

std::string qualified_name(std::string_view group, std::string_view version) {
  // Without the '/' test, ("apps", "apps/v1") would become "apps/apps/v1".
  if (group.empty() || version.find('/') != std::string_view::npos) return std::string(version);
  return fmt::format("{}/{}", group, version);
}

nlohmann::json restart_patch(std::chrono::system_clock::time_point now) {
  const auto t = std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
  const auto text =
      k8s_time::format_rfc3339(k8s_time::Instant(t.time_since_epoch()), k8s_time::Offset::Zero);
  // The doubled braces matter: nlohmann::json reads a list of [string, value] pairs as an object,
  // while a single pair in one brace level would become a two-element array.
  return {{"spec",
           {{"template",
             {{"metadata", {{"annotations", {{"kubectl.kubernetes.io/restartedAt", text}}}}}}}}}};
}

nlohmann::json scale_patch(std::int32_t replicas) {
  return {{"spec", {{"replicas", replicas}}}};
}

std::optional<std::string_view> restart_plural(std::string_view kind) {
  if (kind == "Deployment") return "deployments";
  if (kind == "StatefulSet") return "statefulsets";
  if (kind == "DaemonSet") return "daemonsets";
  return std::nullopt;
}

}  // namespace quillfen::workloads
