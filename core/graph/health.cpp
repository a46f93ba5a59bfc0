#include "core/graph/health.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/graph/graph_types.hpp"
#include "core/graph/object_fields.hpp"
#include "core/k8s/time.hpp"
#include "core/usage/quantity.hpp"

namespace quillfen::core_graph {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 6> kFailingReasons = {
    "ErrImagePull",     "CrashLoopBackOff",     "ImagePullBackOff",
    "InvalidImageName", "CreateContainerError", "CreateContainerConfigError"};

bool failing_reason(std::string_view reason) {
  for (auto r : kFailingReasons)
    if (r == reason) return true;
  return false;
}

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  std::int64_t sum = std::int64_t(a) + b;
  if (sum > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (sum < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}

void add_quantity(std::optional<double>& figure, const json* list, std::string_view key, bool cpu) {
  auto value = fields::text(fields::at(list, key));
  if (!value) return;
  auto amount = cpu ? usage::cpu_millicores_of(*value) : usage::memory_bytes_of(*value);
  if (!amount) return;
  figure = figure.value_or(0.0) + *amount;
}

}  // namespace

PodHealth pod_health(const json& pod) {
  PodHealth out;
  const json* status = fields::at(pod, "status");
  std::string phase = fields::text_or(fields::at(status, "phase"), "Unknown");
  bool failing = false;
  std::optional<std::string_view> first_waiting;
  if (const json* statuses = fields::at(status, "containerStatuses");
      statuses && statuses->is_array()) {
    for (const auto& cs : *statuses) {
      if (fields::is_true(fields::at(cs, "ready"))) out.ready = saturating_add(out.ready, 1);
      out.restarts =
          saturating_add(out.restarts, fields::count(fields::at(cs, "restartCount")).value_or(0));
      if (auto reason = fields::text(fields::at(cs, "state", "waiting", "reason"))) {
        if (!first_waiting) first_waiting = reason;
        if (failing_reason(*reason)) failing = true;
      }
    }
  }
  if (const json* containers = fields::at(pod, "spec", "containers");
      containers && containers->is_array())
    out.containers = static_cast<std::int32_t>(
        std::min<std::size_t>(containers->size(), std::numeric_limits<std::int32_t>::max()));

  bool owned_by_job = false;
  if (const json* refs = fields::at(pod, "metadata", "ownerReferences"); refs && refs->is_array())
    for (const auto& ref : *refs)
      if (fields::text(fields::at(ref, "kind")) == "Job") owned_by_job = true;

  out.detail = failing ? std::string(*first_waiting) : phase;
  if (phase == "Failed")
    out.health = owned_by_job && !failing ? kWarning : kFailed;
  else if (failing)
    out.health = kFailed;
  else if (phase == "Running")
    out.health = out.containers > 0 && out.ready == out.containers ? kReady : kWarning;
  else if (phase == "Pending")
    out.health = kWarning;
  else if (phase == "Succeeded")
    out.health = kReady;
  else
    out.health = kUnknown;
  return out;
}

JobHealth job_health(const json* status) {
  if (!status || !status->is_object()) return {kUnknown, "Unknown"};
  const std::int32_t succeeded = fields::count(fields::at(status, "succeeded")).value_or(0);
  const std::int32_t failed = fields::count(fields::at(status, "failed")).value_or(0);
  const std::int32_t active = fields::count(fields::at(status, "active")).value_or(0);
  auto success = [&] {
    return failed > 0 ? fmt::format("{} succeeded after {} failed", succeeded, failed)
                      : fmt::format("{} succeeded", succeeded);
  };
  const json* conditions = fields::at(status, "conditions");
  auto condition = [&](std::string_view type) -> const json* {
    if (!conditions || !conditions->is_array()) return nullptr;
    for (const auto& c : *conditions)
      if (fields::text(fields::at(c, "type")) == type &&
          fields::text(fields::at(c, "status")) == "True")
        return &c;
    return nullptr;
  };
  if (condition("Complete")) return {kReady, success()};
  if (const json* c = condition("Failed"))
    return {kWarning,
            fmt::format("{}: {} failed", fields::text(fields::at(*c, "reason")).value_or("Failed"),
                        failed)};
  if (succeeded > 0 && active == 0) return {kReady, success()};
  if (active > 0) return {kWarning, fmt::format("{} active", active)};
  if (failed > 0) return {kWarning, fmt::format("{} failed", failed)};
  return {kUnknown, "Unknown"};
}

PodResourceFigures pod_resource_figures(const json& pod) {
  PodResourceFigures out;
  const json* containers = fields::at(pod, "spec", "containers");
  if (!containers || !containers->is_array()) return out;
  for (const auto& c : *containers) {
    const json* resources = fields::at(c, "resources");
    if (!resources) continue;
    const json* limits = fields::at(resources, "limits");
    add_quantity(out.cpu_limit, limits, "cpu", true);
    add_quantity(out.memory_limit, limits, "memory", false);
    const json* requests = fields::at(resources, "requests");
    add_quantity(out.cpu_request, requests, "cpu", true);
    add_quantity(out.memory_request, requests, "memory", false);
  }
  return out;
}

std::optional<std::string> age_text(const json* creation_timestamp,
                                    std::chrono::system_clock::time_point now) {
  auto text = fields::text(creation_timestamp);
  if (!text) return std::nullopt;
  auto created = k8s_time::parse_rfc3339(*text);
  if (!created) return std::nullopt;
  using std::chrono::seconds;
  const std::int64_t now_s = std::chrono::duration_cast<seconds>(now.time_since_epoch()).count();
  const std::int64_t created_s = std::chrono::floor<seconds>(created->time_since_epoch()).count();
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now_s, created_s, &age))
    age = created_s > now_s ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
  if (age < 0) return "0s";
  if (age >= 86400) return fmt::format("{}d", age / 86400);
  if (age >= 3600) return fmt::format("{}h", age / 3600);
  if (age >= 60) return fmt::format("{}m", age / 60);
  return fmt::format("{}s", age);
}

std::optional<std::string> age_text(const json* creation_timestamp) {
  return age_text(creation_timestamp, std::chrono::system_clock::now());
}

}  // namespace quillfen::core_graph
