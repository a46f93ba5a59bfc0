/*
 * Turns one pod, given as a parsed JSON value or as an item of a list's text, into a flat record
 * that owns its strings. The readers are templates over the node type, so both sources run through
 * the same code and give equal records. read_pod builds the full record from the smaller readers
 * and takes node, phase and bounds from read_pod_load, which also serves alone for node totals.
 * The entry points at the end only wrap a value in a JsonNode or hand a reader to page_from_text.
 * The diag_causes functions reuse the same readers for single pieces of a pod.
 */
#include "core/diag/pod_records.hpp"

#include <algorithm>
#include <limits>

#include "core/diag/causes.hpp"
#include "core/diag/record_pages.hpp"
#include "core/resources/json_node.hpp"
#include "core/resources/pod_totals.hpp"
#include "core/resources/summary_rules.hpp"

namespace quillfen::diag_records {

namespace {

using resources::rules::at_path;
using resources::rules::flag;
using resources::rules::text;
using resources::rules::text_is;

// A JSON integer; one beyond the signed 64-bit range is held at its top.
template <class N>
std::optional<std::int64_t> whole_number(N v) {
  if (!v || !v.is_integer()) return std::nullopt;
  // An integer that int64() cannot hold yields the maximum, so 9223372036854775808 reads as
  // 9223372036854775807 and not as absent.
  return v.int64().value_or(std::numeric_limits<std::int64_t>::max());
}

template <class N>
std::string text_or_empty(N v) {
  // An absent member, one of another type and an empty string all come out as "", so use text()
  // where the difference matters.
  return text(v).value_or(std::string());
}

// The string members of an object; a key named twice reads as its last
// value, as a parsed object keeps it.
template <class N>
std::map<std::string, std::string> string_map(N v) {
  std::map<std::string, std::string> out;
  if (!v.is_object()) return out;
  v.for_each_member([&](std::string_view k, N value) {
    // A later value that is no string must also remove the earlier one: {"a":"x","a":1} leaves no
    // "a", just as a parsed object would hold only the 1.
    if (value.is_string())
      out.insert_or_assign(std::string(k), std::string(value.str()));
    else
      out.erase(std::string(k));
  });
  return out;
}

template <class N, class F>
void each(N list, F&& f) {
  // Anything but an array counts as an empty list, so callers pass members on without checking
  // that they exist.
  if (list.is_array()) list.for_each(f);
}

// A port as text: a name, or a number in decimal.
template <class N>
std::string port_text(N port) {
  if (port.is_string()) return std::string(port.str());
  // The number 8080 becomes "8080"; a port that is neither a string nor an integer gives "".
  if (auto n = whole_number(port)) return std::to_string(*n);
  return {};
}

template <class N>
TerminatedRecord read_terminated(N t) {
  TerminatedRecord r;
  r.reason = text(t["reason"]);
  r.finished_at = instant_of(t["finishedAt"]);
  r.exit_code = whole_number(t["exitCode"]).value_or(0);
  r.signal = whole_number(t["signal"]).value_or(0);
  return r;
}

template <class N>
std::optional<diag_causes::ProbeSpec> read_probe(N probe) {
  using namespace diag_causes;
  if (!probe.is_object()) return std::nullopt;
  // The handlers are tried in a fixed order and the first one present decides; a probe object with
  // none of the four reads as no probe.
  if (const N exec = probe["exec"]) {
    std::string command;
    each(exec["command"], [&](N w) {
      // Words are joined by single spaces, so ["sh","-c","true"] gives "sh -c true". A word that
      // is no string adds nothing but its separator.
      if (!command.empty()) command += ' ';
      command += text_or_empty(w);
    });
    return ProbeExec{std::move(command)};
  }
  if (const N http = probe["httpGet"]) {
    const N path = http["path"];
    // A missing path means "/", while an empty string is kept as written.
    return ProbeHttp{path.is_string() ? std::string(path.str()) : std::string("/"),
                     port_text(http["port"])};
  }
  if (const N tcp = probe["tcpSocket"]) return ProbeTcp{port_text(tcp["port"])};
  if (const N grpc = probe["grpc"]) return ProbeGrpc{port_text(grpc["port"])};
  return std::nullopt;
}

template <class N>
ContainerStatusRecord read_status(N cs) {
  ContainerStatusRecord r;
  r.name = text(cs["name"]);
  r.ready = flag(cs["ready"]);
  r.restart_count = whole_number(cs["restartCount"]).value_or(0);
  const N state = cs["state"];
  // The three states are tested independently, not as alternatives, so the record shows whatever
  // the status holds, even none of them.
  if (const N w = state["waiting"]) {
    r.waiting = true;
    r.waiting_reason = text(w["reason"]);
    r.waiting_message = text(w["message"]);
  }
  r.running = static_cast<bool>(state["running"]);
  if (const N t = state["terminated"]) r.terminated = read_terminated(t);
  // This is kept apart from the current state: a container that is running again still shows how
  // its previous run ended.
  if (const N t = at_path(cs, "lastState", "terminated")) r.last_terminated = read_terminated(t);
  return r;
}

template <class N>
ContainerSpecRecord read_container(N c) {
  ContainerSpecRecord r;
  r.name = text_or_empty(c["name"]);
  r.image = text_or_empty(c["image"]);
  r.memory_limit = text(at_path(c, "resources", "limits", "memory"));
  r.readiness_probe = read_probe(c["readinessProbe"]);
  return r;
}

template <class N>
std::vector<std::string> selector_texts(N selector) {
  std::vector<std::string> out;
  // The map yields its keys sorted, so {"zone":"b","disk":"ssd"} gives "disk=ssd", then "zone=b",
  // whatever the order in the source.
  for (const auto& [k, v] : string_map(selector)) out.push_back(k + "=" + v);
  return out;
}

// The ConfigMaps and Secrets the pod refers to: env sources of every
// container and init container, then volumes; sorted, without repeats.
template <class N>
std::vector<diag_causes::ConfigRef> config_refs(N spec) {
  std::vector<diag_causes::ConfigRef> refs;
  auto add = [&](const char* kind, N name) {
    // A missing name adds nothing, which lets the callers below try both kinds on every source
    // without first asking which one it is.
    if (name.is_string()) refs.emplace_back(kind, std::string(name.str()));
  };
  for (const char* group : {"containers", "initContainers"}) {
    each(spec[group], [&](N c) {
      each(c["envFrom"], [&](N from) {
        add("ConfigMap", at_path(from, "configMapRef", "name"));
        add("Secret", at_path(from, "secretRef", "name"));
      });
      each(c["env"], [&](N env) {
        const N value_from = env["valueFrom"];
        add("ConfigMap", at_path(value_from, "configMapKeyRef", "name"));
        add("Secret", at_path(value_from, "secretKeyRef", "name"));
      });
    });
  }
  each(spec["volumes"], [&](N v) {
    add("ConfigMap", at_path(v, "configMap", "name"));
    add("Secret", at_path(v, "secret", "secretName"));
  });
  // std::unique drops only neighbouring repeats, so the sort has to come first.
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  return refs;
}

// What the node rows read; a PodRecord reads the same members by the same
// rule.
template <class N>
PodLoadRecord read_pod_load(N pod) {
  PodLoadRecord r;
  if (const N spec = pod["spec"]; spec.is_object()) {
    r.node_name = text(spec["nodeName"]);
    r.bounds = pod_totals::sum_pod_resources_of(spec);
  }
  if (const N status = pod["status"]; status.is_object()) r.phase = text(status["phase"]);
  return r;
}

// The one reading rule, over parsed values and list texts alike.
template <class N>
PodRecord read_pod(N pod) {
  PodRecord r;
  const N meta = pod["metadata"];
  r.namespace_ = text_or_empty(meta["namespace"]);
  r.name = text_or_empty(meta["name"]);
  r.created = instant_of(meta["creationTimestamp"]);
  // Presence alone counts here: a deletion time that cannot be parsed still marks the pod as
  // deleting, whereas `created` needs a readable time.
  r.deleting = static_cast<bool>(meta["deletionTimestamp"]);
  each(meta["ownerReferences"], [&](N o) {
    r.owners.push_back({text_or_empty(o["kind"]), text_or_empty(o["name"])});
  });
  r.labels = string_map(meta["labels"]);

  // Taking these three fields from the smaller reader keeps a full record and a load record of the
  // same pod in agreement.
  PodLoadRecord load = read_pod_load(pod);
  r.node_name = std::move(load.node_name);
  r.bounds = load.bounds;
  r.phase = std::move(load.phase);
  if (const N spec = pod["spec"]; spec.is_object()) {
    each(spec["containers"], [&](N c) { r.containers.push_back(read_container(c)); });
    each(spec["initContainers"], [&](N c) { r.init_containers.push_back(read_container(c)); });
    r.config_refs = config_refs(spec);
    each(spec["volumes"], [&](N v) {
      if (auto claim = text(at_path(v, "persistentVolumeClaim", "claimName")))
        r.claims.push_back(std::move(*claim));
    });
    r.node_selector = selector_texts(spec["nodeSelector"]);
    r.has_node_affinity = static_cast<bool>(at_path(spec, "affinity", "nodeAffinity"));
  }

  if (const N status = pod["status"]; status.is_object()) {
    r.has_status = true;
    r.reason = text(status["reason"]);
    r.qos_class = text(status["qosClass"]);
    // Latches on the first match even if that condition has no message: a later PodScheduled
    // "False" condition with a message does not fill the gap.
    bool found = false;
    each(status["conditions"], [&](N c) {
      const N type = c["type"];
      const N state = c["status"];
      if (text_is(type, "Ready") && text_is(state, "True")) r.ready = true;
      if (!found && text_is(type, "PodScheduled") && text_is(state, "False")) {
        found = true;
        r.unscheduled_message = text(c["message"]);
      }
    });
    each(status["containerStatuses"], [&](N cs) { r.statuses.push_back(read_status(cs)); });
    // Whether an init container is a sidecar is written in the spec, not in its status, so the
    // names are gathered first and each status is matched against them.
    const auto sidecars = resources::rules::sidecar_names(pod["spec"]);
    each(status["initContainerStatuses"], [&](N cs) {
      r.init_statuses.push_back(read_status(cs));
      // back() is the entry pushed on the line before, so these two statements must stay together
      // and in this order.
      r.init_statuses.back().sidecar = resources::rules::names_sidecar(sidecars, cs);
    });
  }
  // State and moments are worked out from the raw nodes outside the object checks above, so they
  // are set even for a pod without a status.
  r.state = resources::rules::pod_state(pod);
  // The timeline takes the timestamps as text, not the instant already parsed into `created`.
  r.moments = resources::rules::pod_timeline(text(meta["creationTimestamp"]),
                                             text(meta["deletionTimestamp"]), pod["status"]);
  return r;
}

}  // namespace

PodRecord pod_record(const nlohmann::json& pod) {
  // The node only points at the caller's value, which is read in place and not copied as a whole.
  return read_pod(resources::rules::JsonNode(&pod));
}

PodRecords pod_records(const std::vector<nlohmann::json>& pods) {
  PodRecords out;
  out.reserve(pods.size());
  // Each value gives one record, even one that is no pod, so the result matches the input by
  // index.
  for (const auto& p : pods) out.push_back(pod_record(p));
  return out;
}

std::expected<PodPage, kube::Error> pod_page_from_text(std::string body) {
  // The lambda is generic because page_from_text picks the node type it passes in.
  return page_from_text<PodRecord>(std::move(body), [](auto item) { return read_pod(item); });
}

PodLoadRecord pod_load_record(const nlohmann::json& pod) {
  return read_pod_load(resources::rules::JsonNode(&pod));
}

std::expected<PodLoadPage, kube::Error> pod_load_page_from_text(std::string body) {
  return page_from_text<PodLoadRecord>(std::move(body),
                                       [](auto item) { return read_pod_load(item); });
}

std::expected<PodRecords, kube::Error> pod_records_from_text(std::string body) {
  // Only the records are returned and the page's continue token is dropped, so this suits a text
  // that holds the whole list; for paged reads use pod_page_from_text.
  auto page = pod_page_from_text(std::move(body));
  if (!page) return std::unexpected(std::move(page.error()));
  return std::move(page->records);
}

}  // namespace quillfen::diag_records

namespace quillfen::diag_causes {

// The value road's pieces, by the records' rule.

TerminationInfo termination_info(const nlohmann::json& terminated) {
  // The inner call is the overload that takes a TerminatedRecord, so this does not call itself.
  return termination_info(diag_records::read_terminated(resources::rules::JsonNode(&terminated)));
}

std::optional<ProbeSpec> probe_spec(const nlohmann::json* probe) {
  return diag_records::read_probe(resources::rules::JsonNode(probe));
}

std::vector<std::string> node_selector_texts(const nlohmann::json* node_selector) {
  return diag_records::selector_texts(resources::rules::JsonNode(node_selector));
}

std::vector<ContainerCauseData> container_cause_data(const nlohmann::json* containers,
                                                     const nlohmann::json* statuses) {
  using resources::rules::JsonNode;
  // Specs and statuses are read separately and not paired here. An entry that is no object still
  // gives a record, so positions in both lists hold for the overload that receives them.
  std::vector<diag_records::ContainerSpecRecord> specs;
  std::vector<diag_records::ContainerStatusRecord> states;
  diag_records::each(JsonNode(containers),
                     [&](JsonNode c) { specs.push_back(diag_records::read_container(c)); });
  diag_records::each(JsonNode(statuses),
                     [&](JsonNode s) { states.push_back(diag_records::read_status(s)); });
  return container_cause_data(specs, states);
}

}  // namespace quillfen::diag_causes
