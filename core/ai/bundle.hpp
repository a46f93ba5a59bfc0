#pragma once
// The diagnostic bundle: one Markdown text of what the cluster knows about
// one object, sent to the model as the context of a question. Sections, in
// order: the title and identity lines; the object as redacted YAML; its
// events (newest first); for a Pod its container states, log tails and
// node conditions; for a Deployment, StatefulSet or DaemonSet its
// ReplicaSets, owned pods and the events of up to three failing pods; the
// chain of its owners; the closing question. The whole text is cut at
// 60,000 characters with a note.
//
// Everything that leaves here is redacted: the object (redact::
// redact_object_for_ai, which scrubs every string of it too) and every free
// text taken from the cluster (event messages, container-state and
// condition messages, log lines) through redact::scrub_text; then the
// password of every scheme://user:password@ in the whole bundle
// (redact::scrub_addresses_in_place).
//
// Reads only, one after the other, through the context's client. A read
// that fails becomes a line of the bundle; only a missing client, a missing
// object or an unwritable object fail the whole bundle. Cancelling the
// awaiting operation abandons the read in flight and leaves nothing behind.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/time_stamps.hpp"
#include "core/api_client/client.hpp"
#include "core/resources/types.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::ai {

inline constexpr std::size_t kBundleChars = 60000;
inline constexpr std::string_view kTruncatedNote =
    "\n\n[NOTE: this context bundle was truncated because it exceeded the size limit. Some "
    "sections above are incomplete and later sections are missing entirely.]";
inline constexpr std::size_t kEventsKept = 20;
inline constexpr std::size_t kPodLines = 10;
inline constexpr std::size_t kFailingPodsWithEvents = 3;
inline constexpr int kOwnerLevels = 8;

// Unicode scalar values of a UTF-8 text.
std::size_t char_count(std::string_view text);
// The bytes of the text's first `chars` characters.
std::size_t prefix_bytes(std::string_view text, std::size_t chars);

// The text unchanged when it holds at most 60,000 characters; else its
// first 59,845 characters (never cutting one) and the note.
std::string truncate_bundle(std::string text);

// "\n## Object (YAML, managedFields removed, secrets redacted)\n```yaml\n",
// the redacted copy as YAML (or "(YAML unavailable: {})\n"), "```\n".
std::string object_yaml_section(std::string_view kind, const nlohmann::json& object);

// An event's time: lastTimestamp, else series.lastObservedTime, else
// eventTime, else firstTimestamp, as RFC 3339 UTC; nothing when none reads.
std::optional<k8s_time::Instant> event_instant(const nlohmann::json& event);
// That time as text, or "unknown".
std::string event_time_text(const nlohmann::json& event);
// Newest first by parsed time, unknown last, stable; the first 20 kept.
void sort_and_keep_events(std::vector<nlohmann::json>& events);

// The events whose involved object has this name and kind, in the
// namespace or (none) cluster-wide, sorted and cut. Error: "Failed to list
// events for '{}': {}".
kube::Task<std::expected<std::vector<nlohmann::json>, std::string>> list_object_events(
    kube::Client client, std::string name, std::string kind, std::optional<std::string> ns);

// "\n## {heading}\n", then "(no events found)\n" or one line an event:
// "- [{time}] {type} {reason} (x{count}): {message}\n", the message scrubbed.
void events_section(std::string& text, std::string_view heading,
                    const std::vector<nlohmann::json>& events);

// "{name}={reason}" for a container status waiting with a reason.
std::optional<std::string> waiting_reason_pair(const nlohmann::json& container_status);
// "- pod {}: phase={}, restarts={}[, waiting: a=b, c=d]\n".
std::string pod_summary_line(const nlohmann::json& pod);
// Not Running or Succeeded; or Running with a container not ready or
// restarted. A Succeeded pod is not failing.
bool is_failing_pod(const nlohmann::json& pod);
// The pods owned by any of the uids, in their order.
std::vector<nlohmann::json> keep_owned_pods(std::vector<nlohmann::json> pods,
                                            const std::vector<std::string>& uids);

// The pod's container states, log tails (`tail` lines each, and the
// previous instance's after a restart) and node conditions.
kube::Task<void> append_pod_sections(std::string& text, kube::Client client, nlohmann::json pod,
                                     std::uint32_t tail);
// Owned ReplicaSets (Deployment), owned pods, events of failing pods.
kube::Task<void> append_workload_sections(std::string& text, kube::Client client, std::string kind,
                                          std::string ns, std::string uid);
// "\n## Owner chain\n" and the first owner of each object, up to 8 levels.
kube::Task<void> append_owner_chain(std::string& text, kube::Client client,
                                    std::optional<std::string> ns, nlohmann::json object);

// The bundle of a target through `client`.
kube::Task<std::expected<std::string, std::string>> bundle_with_client(kube::Client client,
                                                                       ObjectTarget target,
                                                                       settings::AiConfig config);
// The bundle of a target through its context's cached client.
kube::Task<std::expected<std::string, std::string>> build_diagnostic_bundle(
    ObjectTarget target, settings::AiConfig config);

}  // namespace quillfen::ai
