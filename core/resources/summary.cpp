/*
 * Runs the reading rules on parsed JSON: each entry point wraps its value in a JsonNode and hands
 * it to the rule of the same name. Two helpers in the rules namespace do work of their own,
 * ordering a pod's moments and computing its resource bounds. The list entry point makes its rows
 * one object at a time through the single-object one.
 */
#include "core/resources/summary.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/resources/json_node.hpp"
#include "core/resources/pod_totals.hpp"
#include "core/resources/summary_rules.hpp"

namespace quillfen::resources {
namespace rules {

// Sorts small keys instead of the moments, so each time stamp is parsed once rather than at every
// comparison.
void sort_moments(std::vector<PodMoment>& moments) {
  struct Keyed {
    std::optional<k8s_time::Instant> when;
    size_t index;
  };
  std::vector<Keyed> keys;
  keys.reserve(moments.size());
  for (size_t i = 0; i < moments.size(); ++i) {
    keys.push_back({k8s_time::parse_rfc3339(moments[i].at), i});
  }
  // Times compare as instants; a text that is no time stamp sorts after every
  // time stamp, by its bytes.
  std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
    // The comparison reads the moments through their index, so none may be moved until the sort
    // has ended.
    const auto& ma = moments[a.index];
    const auto& mb = moments[b.index];
    if (a.when.has_value() != b.when.has_value()) return a.when.has_value();
    // Equal instants fall through to the kind even when their texts differ, as with 10:00:00Z and
    // 11:00:00+01:00 on the same day.
    if (a.when && *a.when != *b.when) return *a.when < *b.when;
    if (!a.when && ma.at != mb.at) return ma.at < mb.at;
    if (ma.kind != mb.kind) return ma.kind < mb.kind;
    // False when both flags agree, as a strict ordering requires; the stable sort then keeps such
    // moments in input order.
    return ma.previous && !mb.previous;
  });
  std::vector<PodMoment> sorted;
  sorted.reserve(moments.size());
  // Each index occurs in exactly one key, so no moment is moved from twice.
  for (const auto& k : keys) sorted.push_back(std::move(moments[k.index]));
  moments = std::move(sorted);
}

// value() dereferences the node's pointer, so the spec node must not be empty.
ResourceBounds pod_bounds(JsonNode spec) {
  return pod_totals::sum_pod_resources(spec.value());
}

}  // namespace rules

using nlohmann::json;
using rules::JsonNode;

std::optional<std::string> metadata_time(const json& object, std::string_view key) {
  return rules::metadata_time(JsonNode(&object), key);
}

// A null state is accepted and becomes an empty node, which answers false to every type test.
void container_state_moments(const json* state, bool previous,
                             const std::optional<std::string>& container, bool init,
                             std::vector<PodMoment>& out) {
  rules::container_state_moments(JsonNode(state), previous, container, init, out);
}

std::vector<PodMoment> pod_timeline(const std::optional<std::string>& created,
                                    const std::optional<std::string>& deleted, const json& status) {
  return rules::pod_timeline(created, deleted, JsonNode(&status));
}

PodState pod_state(const json& pod) {
  return rules::pod_state(JsonNode(&pod));
}

CronJobDetails cronjob_summary(const json& object) {
  return rules::cronjob_summary(JsonNode(&object));
}

ObjectSummary object_status_summary(const json& object, std::string_view context,
                                    std::string_view kind, std::string_view group,
                                    std::string_view version, std::string_view plural) {
  return rules::object_status_summary(JsonNode(&object), context, kind, group, version, plural);
}

std::vector<ObjectSummary> summarize_objects(std::vector<json>&& items, std::string_view context,
                                             std::string_view kind, std::string_view group,
                                             std::string_view version, std::string_view plural) {
  // Taking the vector over leaves the caller's empty and ties the remaining objects to this call,
  // so they are freed on return even if a row throws.
  std::vector<json> objects = std::move(items);
  std::vector<ObjectSummary> rows;
  rows.reserve(objects.size());
  for (auto& object : objects) {
    rows.push_back(object_status_summary(object, context, kind, group, version, plural));
    object = json();  // release the object as soon as its row exists
  }
  return rows;
}

}  // namespace quillfen::resources
