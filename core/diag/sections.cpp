/*
 * Turns pod, node and event data and usage readings into the rows of the diagnostics report. Raw
 * JSON pods and events are first made into records, and the overloads end in one builder per row
 * type, so both inputs follow the same rules. Pod load reaches the node rows as per-node sums,
 * taken from the bounds already stored in the records. Missing or unreadable input does not fail a
 * row: it leaves a field unset or gives a fallback such as 0 or "Unknown". The functions keep no
 * state between calls, and only the overloads without a time argument read the clock.
 */
#include "core/diag/sections.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "core/diag/object_read.hpp"
#include "core/diag/pod_records.hpp"
#include "core/quantity.hpp"
#include "core/resources/pod_state.hpp"
#include "core/resources/pod_totals.hpp"

namespace quillfen::diagnostics {

using namespace diag_read;

namespace {

// Saturates instead of wrapping: 3,000,000,000 becomes 2,147,483,647, where a bare cast would turn
// it negative.
std::int32_t clamp32(std::int64_t v) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

// Absent and zero stay apart here: a missing entry, or text that `parse` refuses, gives nullopt.
// Callers that want a number apply value_or(0) themselves.
std::optional<double> amount(const json* list, std::string_view key,
                             std::optional<double> (*parse)(std::string_view)) {
  const std::string* s = string_ptr(at(list, key));
  if (!s) return std::nullopt;
  return parse(*s);
}

// "pods" of a node's allocatable list: an unsigned 32-bit decimal, with an
// optional leading "+".
std::uint32_t pods_count(const json* j) {
  const std::string* s = string_ptr(j);
  if (!s) return 0;
  std::string_view v = *s;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  // The length limit also keeps the sum below from overflowing: ten digits fit easily in 64 bits.
  // It counts leading zeros, so an eleven-character "00000000110" gives 0.
  if (v.empty() || v.size() > 10) return 0;
  std::uint64_t n = 0;
  for (char c : v) {
    // One character that is not a digit voids the whole text; no prefix is kept. "+110" gives 110,
    // but "1k" and "++5" give 0.
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can still exceed 32 bits: "4294967296" is one past the maximum and gives 0, not a
  // wrapped or clamped count.
  return n > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(n);
}

}  // namespace

std::string pod_status_text(const diag_records::PodRecord& pod) {
  return pod.state.status;
}

std::string pod_status_text(const json& pod) {
  return resources::pod_state(pod).status;
}

// Each of the four bounds is read on its own, so a container with only a CPU request has that one
// set and the other three absent.
ResourceBounds container_resources(const json& container) {
  ResourceBounds b;
  const json* resources = at(&container, "resources");
  if (!resources) return b;
  const json* requests = at(resources, "requests");
  const json* limits = at(resources, "limits");
  b.cpu_request_millicores = amount(requests, "cpu", &usage::parse_cpu_quantity);
  b.cpu_limit_millicores = amount(limits, "cpu", &usage::parse_cpu_quantity);
  b.memory_request_bytes = amount(requests, "memory", &usage::parse_memory_quantity);
  b.memory_limit_bytes = amount(limits, "memory", &usage::parse_memory_quantity);
  return b;
}

// The summing rule lives in pod_totals; this only guards it. A pod whose spec is missing or not an
// object gets bounds with nothing set.
ResourceBounds pod_resources(const json& pod) {
  const json* spec = at(&pod, "spec");
  if (!spec || !spec->is_object()) return {};
  return pod_totals::sum_pod_resources(*spec);
}

std::optional<std::string> timestamp_text(const json* timestamp) { return time_text(timestamp); }

// Parameter order is not the order of preference: `last` is tried first, then `event_time`, then
// `first`. A stamp that time_text cannot read is passed over like a missing one.
std::optional<std::string> rfc3339_text(const json* last, const json* first,
                                        const json* event_time) {
  for (const json* t : {last, event_time, first})
    if (auto s = time_text(t)) return s;
  return std::nullopt;
}

std::optional<std::string> rfc3339_text_micro(const json* last, const json* first,
                                              const json* event_time) {
  for (const json* t : {first, event_time, last})
    if (auto s = time_text(t)) return s;
  return std::nullopt;
}

std::int64_t now_unix_seconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
      .time_since_epoch()
      .count();
}

// The records are a temporary that lives until the inner call returns, which is long enough for
// the view taken of them.
std::vector<DiagPodRow> pod_rows(const std::string& context, const std::vector<json>& pods,
                                 const PodUsageMap& usage) {
  return pod_rows(context, diag_records::pod_records(pods), usage, now_unix_seconds());
}

std::vector<DiagPodRow> pod_rows(const std::string& context, const std::vector<json>& pods,
                                 const PodUsageMap& usage, std::int64_t now_unix) {
  return pod_rows(context, diag_records::pod_records(pods), usage, now_unix);
}

// The clock is read once per call, so the ages in one result are measured from the same moment.
std::vector<DiagPodRow> pod_rows(const std::string& context, diag_records::PodView pods,
                                 const PodUsageMap& usage) {
  return pod_rows(context, pods, usage, now_unix_seconds());
}

// Gives one row per pod, in input order. With `now_unix` passed in, the result depends on the
// arguments alone.
std::vector<DiagPodRow> pod_rows(const std::string& context, diag_records::PodView pods,
                                 const PodUsageMap& usage, std::int64_t now_unix) {
  std::vector<DiagPodRow> rows;
  rows.reserve(pods.size());
  for (const auto& pod : pods) {
    DiagPodRow& row = rows.emplace_back();
    row.context = context;
    row.namespace_ = pod.namespace_;
    row.name = pod.name;
    row.phase = pod.phase_or_unknown();

    // Ready containers and restarts as kubectl counts them: the native
    // sidecars are among the pod's containers, and while the pod is still
    // initialising its init containers' restarts are the pod's.
    row.ready_containers = static_cast<std::uint32_t>(std::max(pod.state.ready, 0));
    row.containers = static_cast<std::uint32_t>(std::max(pod.state.containers, 0));
    row.restarts = pod.state.restarts;
    // The last exit by the same rule: an init container's only while the
    // pod waits for it, a sidecar's after the app containers'.
    const diag_records::TerminatedRecord* record = nullptr;
    // The first container in list order with an earlier exit wins; exit times are not compared.
    // `record` points into `pod`, so it is used up within this turn of the loop.
    for (const auto& cs : pod.statuses)
      if (!record && cs.last_terminated) record = &*cs.last_terminated;
    for (const auto& cs : pod.init_statuses)
      if (!record && cs.last_terminated && (pod.state.initializing || cs.sidecar))
        record = &*cs.last_terminated;
    // A container's current end counts only when no earlier exit was found above. If one container
    // last exited with 137 and now stands terminated with 0, the row shows 137.
    if (!record)
      for (const auto& cs : pod.statuses)
        if (cs.terminated) {
          record = &*cs.terminated;
          break;
        }
    // A finished init container's exit 0 is no exit of the pod's.
    if (!record && pod.state.initializing)
      for (const auto& cs : pod.init_statuses)
        if (cs.terminated && cs.terminated->exit_code != 0) {
          record = &*cs.terminated;
          break;
        }
    if (record) {
      // Reason and code come from the same record, so they describe one exit. With no record both
      // stay as the row was created.
      row.last_terminated_reason = record->reason;
      row.last_exit_code = clamp32(record->exit_code);
    }

    // Tests the raw phase, not the "unknown" fallback shown in the row, so a pod without a phase
    // gets no scheduling message.
    if (pod.phase == "Pending") row.scheduling_message = pod.unscheduled_message;
    // Only the first owner is shown, as kind and name joined by a slash; further owners are
    // dropped.
    if (!pod.owners.empty()) row.owner = pod.owners[0].kind + "/" + pod.owners[0].name;
    row.bounds = pod.bounds;
    // Usage is matched on namespace and name together, since pods in different namespaces may
    // share a name. Without a match the usage fields are left unset.
    if (auto it = usage.find(usage::PodKey{row.namespace_, row.name}); it != usage.end()) {
      row.cpu_used_millicores = it->second.cpu_millicores;
      row.memory_used_bytes = it->second.memory_bytes;
    }
    row.status = pod_status_text(pod);
    row.node = pod.node_name;
    row.qos_class = pod.qos_class;
    if (pod.created) {
      const std::int64_t c = unix_seconds(*pod.created);
      std::int64_t age = 0;
      // Creation times far outside the normal range can overflow the subtraction. A hugely
      // negative one means a very old pod and gets the largest age; otherwise the time lies far
      // ahead and the age is 0.
      if (__builtin_sub_overflow(now_unix, c, &age))
        age = c < 0 ? std::numeric_limits<std::int64_t>::max() : 0;
      // Clock skew can put creation after now: created at 1,060 with now at 1,000 gives -60,
      // reported as 0.
      row.age_seconds = std::max<std::int64_t>(age, 0);
    }
  }
  return rows;
}

std::vector<DiagNodeRow> node_rows(const std::string& context, const std::vector<json>& nodes,
                                   const std::vector<json>& pods, const NodeUsageMap& usage) {
  return node_rows(context, nodes, diag_records::pod_records(pods), usage);
}

namespace {

// Sums for one node, starting at zero so that pods can be added in any order.
struct NodeTotals {
  double cpu_req = 0, cpu_lim = 0, mem_req = 0, mem_lim = 0;
  std::uint32_t pods = 0;
};
using TotalsByNode = std::unordered_map<std::string_view, NodeTotals>;

// The pods' load by node, from either record: the totals each pod's record
// already holds (the pod rows show the same).
template <class Record>
TotalsByNode node_totals(std::span<const Record> pods) {
  // The keys are string views of the pods' node names, so the totals must not outlive the storage
  // of those names. Both callers use them up within one expression.
  TotalsByNode totals;
  for (const auto& pod : pods) {
    // Finished pods no longer hold their requests on the node, so they count in neither the sums
    // nor the pod number.
    if (pod.phase == "Succeeded" || pod.phase == "Failed") continue;
    if (!pod.node_name) continue;
    const ResourceBounds& b = pod.bounds;
    NodeTotals& t = totals[*pod.node_name];
    // An unset bound adds 0 but the pod is still counted. Pods with CPU limits of 500, none and
    // 250 give 750 over three pods, so the limit sum says nothing about unlimited pods.
    t.cpu_req += b.cpu_request_millicores.value_or(0);
    t.cpu_lim += b.cpu_limit_millicores.value_or(0);
    t.mem_req += b.memory_request_bytes.value_or(0);
    t.mem_lim += b.memory_limit_bytes.value_or(0);
    ++t.pods;
  }
  return totals;
}

// Declared ahead because the two overloads below call it before its definition.
std::vector<DiagNodeRow> node_rows_with(const std::string& context, const std::vector<json>& nodes,
                                        const TotalsByNode& totals, const NodeUsageMap& usage);

}  // namespace

std::vector<DiagNodeRow> node_rows(const std::string& context, const std::vector<json>& nodes,
                                   diag_records::PodView pods, const NodeUsageMap& usage) {
  return node_rows_with(context, nodes, node_totals(pods), usage);
}

// Takes the slimmer load records, so node load can be summed over the whole cluster when the pod
// rows cover only some namespaces.
std::vector<DiagNodeRow> node_rows(const std::string& context, const std::vector<json>& nodes,
                                   std::span<const diag_records::PodLoadRecord> pods,
                                   const NodeUsageMap& usage) {
  return node_rows_with(context, nodes, node_totals(pods), usage);
}

namespace {

// Rows follow `nodes`, so load on a node name that is not in that list appears nowhere. A node
// without pods keeps the row's initial totals.
std::vector<DiagNodeRow> node_rows_with(const std::string& context, const std::vector<json>& nodes,
                                        const TotalsByNode& totals, const NodeUsageMap& usage) {
  std::vector<DiagNodeRow> rows;
  rows.reserve(nodes.size());
  for (const json& node : nodes) {
    DiagNodeRow& row = rows.emplace_back();
    row.context = context;
    row.name = name_of(node);
    const json* status = at(&node, "status");
    for (const json& c : items(at(status, "conditions"))) {
      // Only "True" counts. A Ready condition of "False" or "Unknown" therefore leaves `ready`
      // unset, and a pressure in doubt is not listed.
      if (!is_text(at(&c, "status"), "True")) continue;
      const std::string* type = string_ptr(at(&c, "type"));
      if (!type) continue;
      if (*type == "Ready") row.ready = true;
      if (*type == "MemoryPressure" || *type == "DiskPressure" || *type == "PIDPressure" ||
          *type == "NetworkUnavailable")
        row.pressure.push_back(*type);
    }
    row.kubelet_version = text(at(status, "nodeInfo", "kubeletVersion"));
    const json* allocatable = at(status, "allocatable");
    // Unlike the bounds of a pod, unreadable capacity becomes 0 here, so a reader dividing by it
    // must check for 0 first.
    row.allocatable_cpu_millicores =
        amount(allocatable, "cpu", &usage::parse_cpu_quantity).value_or(0);
    row.allocatable_memory_bytes =
        amount(allocatable, "memory", &usage::parse_memory_quantity).value_or(0);
    row.pods_allocatable = pods_count(at(allocatable, "pods"));
    if (auto it = totals.find(row.name); it != totals.end()) {
      row.requested_cpu_millicores = it->second.cpu_req;
      row.cpu_limits_millicores = it->second.cpu_lim;
      row.requested_memory_bytes = it->second.mem_req;
      row.memory_limits_bytes = it->second.mem_lim;
      row.pods = it->second.pods;
    }
    if (auto it = usage.find(row.name); it != usage.end()) {
      row.cpu_used_millicores = it->second.cpu_millicores;
      row.memory_used_bytes = it->second.memory_bytes;
    }
    row.cordoned = flag(at(&node, "spec", "unschedulable"));
  }
  return rows;
}

}  // namespace

// Filters, sorts, then cuts, and builds rows only for what remains. `Kept` holds pointers into
// `events`, which must stay unchanged until the rows are built.
std::vector<DiagEventRow> event_rows(const std::string& context,
                                     const diag_records::EventRecords& events) {
  struct Kept {
    k8s_time::Instant key;
    const diag_records::EventRecord* event;
  };
  std::vector<Kept> kept;
  for (const auto& e : events) {
    // Warnings always pass; other events pass only when their reason is on the routine list, which
    // is asked with null for an event without a reason.
    if (!e.warning() && !routine_event_reason(e.reason ? &*e.reason : nullptr)) continue;
    // An event without any time sorts after every timed one.
    kept.push_back({e.instant().value_or(k8s_time::Instant::min()), &e});
  }
  // Newest first. The stable sort keeps events with equal times in list order, so the same input
  // gives the same rows.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.key > b.key; });
  // The cut must come after the sort, so that the oldest and the untimed events are the ones lost.
  if (kept.size() > kEventRowCap) kept.resize(kEventRowCap);
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  std::vector<DiagEventRow> rows;
  rows.reserve(kept.size());
  for (const Kept& k : kept) {
    const auto& e = *k.event;
    DiagEventRow& row = rows.emplace_back();
    row.context = context;
    row.namespace_ = e.namespace_;
    row.object = e.involved_kind.value_or("Unknown") + "/" + e.involved_name;
    row.reason = e.reason.value_or(std::string());
    row.message = e.message.value_or(std::string());
    row.type = e.type.value_or("Normal");
    if (e.first_timestamp) row.first_seen = time_text(*e.first_timestamp);
    if (e.last_timestamp) row.last_seen = time_text(*e.last_timestamp);
    // An event without a count stands for one occurrence; a count beyond 32 bits is clamped.
    row.count = e.count ? static_cast<std::int32_t>(std::clamp(*e.count, lo, hi)) : 1;
  }
  return rows;
}

std::vector<DiagEventRow> event_rows(const std::string& context, const std::vector<json>& events) {
  return event_rows(context, diag_records::event_records(events));
}

// Sums up where a context's figures came from. A source is named only if some entry holds a CPU or
// memory value; otherwise it stays unset.
DiagUsageState usage_state(const std::string& context, const usage::ClusterUsage& u) {
  DiagUsageState s;
  s.context = context;
  bool node_any = false, node_metrics = false;
  for (const auto& [name, n] : u.nodes) {
    if (!n.source || !(n.cpu_millicores || n.memory_bytes)) continue;
    node_any = true;
    // One node read from the metrics server is enough to name it as the source for all; Kubelet is
    // named only when no counted node came from there.
    node_metrics |= *n.source == usage::UsageSource::MetricsServer;
  }
  if (node_any)
    s.node_source = node_metrics ? usage::UsageSource::MetricsServer : usage::UsageSource::Kubelet;
  bool pod_any = false, pod_metrics = false;
  for (const auto& [key, p] : u.pods) {
    if (!(p.cpu_millicores || p.memory_bytes)) continue;
    pod_any = true;
    pod_metrics |= p.source == usage::UsageSource::MetricsServer;
  }
  if (pod_any)
    s.pod_source = pod_metrics ? usage::UsageSource::MetricsServer : usage::UsageSource::Kubelet;
  // Nodes that failed are listed only when the metrics API gave no answer; once it answered, their
  // failures are left out.
  if (!u.metrics_api_answered)
    for (const auto& [name, failure] : u.node_failures) s.unanswered_nodes.push_back(name);
  s.failure = usage::unavailable_reason(u);
  return s;
}

}  // namespace quillfen::diagnostics
