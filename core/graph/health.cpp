/*
 * Turns parsed JSON objects into health, resource figures and age texts by wrapping each value in
 * a JsonNode and passing it to the shared templates in the rules namespace. The age overloads form
 * a chain: a time stamp member is parsed to an instant, the current time is filled in where the
 * caller gave none, and one function formats the result. No state is kept between calls.
 */
#include "core/graph/health.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "core/graph/object_rules.hpp"
#include "core/resources/json_node.hpp"

namespace quillfen::core_graph {

namespace {

using nlohmann::json;
using resources::rules::JsonNode;

}  // namespace

PodHealth pod_health(const json& pod) {
  const JsonNode p(&pod);
  return rules::pod_health(p, rules::owner_refs(p["metadata"]).owned_by_job);
}

JobHealth job_health(const json* status) {
  return rules::job_health(JsonNode(status));
}

PodResourceFigures pod_resource_figures(const json& pod) {
  return rules::pod_resource_figures(JsonNode(&pod));
}

std::optional<std::string> age_text(std::optional<k8s_time::Instant> created,
                                    std::chrono::system_clock::time_point now) {
  if (!created) return std::nullopt;
  using std::chrono::seconds;
  const std::int64_t now_s = std::chrono::duration_cast<seconds>(now.time_since_epoch()).count();
  // Flooring puts a creation time with a fraction in the second it began, also before 1970, where
  // a plain cast would round up.
  const std::int64_t created_s = std::chrono::floor<seconds>(created->time_since_epoch()).count();
  std::int64_t age = 0;
  // A difference beyond 64 bits is pinned to the end it ran past, so the tests below still see its
  // sign.
  if (__builtin_sub_overflow(now_s, created_s, &age))
    age = created_s > now_s ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
  if (age < 0) return "0s";
  // Division drops the remainder: 90000 seconds give "1d", 7199 give "1h".
  if (age >= 86400) return fmt::format("{}d", age / 86400);
  if (age >= 3600) return fmt::format("{}h", age / 3600);
  if (age >= 60) return fmt::format("{}m", age / 60);
  return fmt::format("{}s", age);
}

std::optional<std::string> age_text(std::optional<k8s_time::Instant> created) {
  return age_text(created, std::chrono::system_clock::now());
}

std::optional<std::string> age_text(const json* creation_timestamp,
                                    std::chrono::system_clock::time_point now) {
  return age_text(rules::instant(rules::text(JsonNode(creation_timestamp))), now);
}

std::optional<std::string> age_text(const json* creation_timestamp) {
  return age_text(creation_timestamp, std::chrono::system_clock::now());
}

}  // namespace quillfen::core_graph
