#include "core/object_summary.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"

namespace quillfen {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 9> kMomentKindNames{
    "Created",     "Unschedulable", "Scheduled", "ContainerStarted", "ContainerExited",
    "Initialized", "Ready",         "NotReady",  "Deleting"};

// --- compact text writer -------------------------------------------------

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object() {
    out_.push_back('{');
    first_ = true;
  }
  void end_object() {
    out_.push_back('}');
    first_ = false;
  }
  void begin_array() {
    out_.push_back('[');
    first_ = true;
  }
  void end_array() {
    out_.push_back(']');
    first_ = false;
  }
  void key(std::string_view k) {
    separator();
    string_value(k);
    out_.push_back(':');
    first_ = true;  // the value that follows needs no comma
  }
  void element() { separator(); }

  void string(std::string_view s) {
    string_value(s);
    first_ = false;
  }
  void null() {
    out_ += "null";
    first_ = false;
  }
  void boolean(bool b) {
    out_ += b ? "true" : "false";
    first_ = false;
  }
  void integer(std::int64_t v) {
    fmt::format_to(std::back_inserter(out_), "{}", v);
    first_ = false;
  }
  void number(double v) {
    if (!std::isfinite(v)) {
      null();
      return;
    }
    const size_t start = out_.size();
    fmt::format_to(std::back_inserter(out_), "{}", v);
    // Keep a fractional part on whole values (250.0), as the value form does.
    if (out_.find_first_of(".eE", start) == std::string::npos) out_ += ".0";
    first_ = false;
  }

  // Field helpers.
  void field(std::string_view k, std::string_view v) {
    key(k);
    string(v);
  }
  void field(std::string_view k, const std::string& v) { field(k, std::string_view(v)); }
  void field(std::string_view k, const std::optional<std::string>& v) {
    key(k);
    v ? string(*v) : null();
  }
  void field(std::string_view k, bool v) {
    key(k);
    boolean(v);
  }
  void field(std::string_view k, std::int64_t v) {
    key(k);
    integer(v);
  }
  void field(std::string_view k, std::int32_t v) { field(k, static_cast<std::int64_t>(v)); }
  void field(std::string_view k, const std::optional<std::int64_t>& v) {
    key(k);
    v ? integer(*v) : null();
  }
  void field(std::string_view k, const std::optional<double>& v) {
    key(k);
    v ? number(*v) : null();
  }
  void field(std::string_view k, const std::vector<std::string>& list) {
    key(k);
    begin_array();
    for (const auto& s : list) {
      element();
      string(s);
    }
    end_array();
  }
  void field(std::string_view k, const LabelMap& map) {
    key(k);
    begin_object();
    for (const auto& [mk, mv] : map) field(mk, mv);
    end_object();
  }

 private:
  void separator() {
    if (!first_) out_.push_back(',');
    first_ = false;
  }
  void string_value(std::string_view s) {
    out_.push_back('"');
    for (char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          if (c < 0x20) {
            fmt::format_to(std::back_inserter(out_), "\\u{:04x}", c);
          } else {
            out_.push_back(ch);
          }
      }
    }
    out_.push_back('"');
  }

  std::string& out_;
  bool first_ = true;
};

void write_moment(Writer& w, const PodMoment& m) {
  w.begin_object();
  w.field("at", m.at);
  w.field("kind", pod_moment_kind_name(m.kind));
  w.field("container", m.container);
  w.field("init", m.init);
  w.field("previous", m.previous);
  w.field("exit_code", m.exit_code);
  w.field("reason", m.reason);
  w.field("message", m.message);
  w.end_object();
}

void write_pod(Writer& w, const PodDetails& p) {
  w.begin_object();
  w.field("phase", p.phase);
  w.field("pod_ip", p.pod_ip);
  w.field("node_name", p.node_name);
  w.key("containers");
  w.begin_array();
  for (const auto& c : p.containers) {
    w.element();
    w.begin_object();
    w.field("name", c.name);
    w.field("ready", c.ready);
    w.field("restart_count", c.restart_count);
    w.field("state", c.state);
    w.field("state_reason", c.state_reason);
    w.end_object();
  }
  w.end_array();
  w.field("conditions", p.conditions);
  w.key("timeline");
  w.begin_array();
  for (const auto& m : p.timeline) {
    w.element();
    write_moment(w, m);
  }
  w.end_array();
  w.key("bounds");
  w.begin_object();
  w.field("cpu_request_millicores", p.bounds.cpu_request_millicores);
  w.field("cpu_limit_millicores", p.bounds.cpu_limit_millicores);
  w.field("memory_request_bytes", p.bounds.memory_request_bytes);
  w.field("memory_limit_bytes", p.bounds.memory_limit_bytes);
  w.end_object();
  w.end_object();
}

// --- value form ----------------------------------------------------------

json opt(const std::optional<std::string>& v) {
  return v ? json(*v) : json(nullptr);
}
json opt(const std::optional<std::int64_t>& v) {
  return v ? json(*v) : json(nullptr);
}
json opt(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? json(*v) : json(nullptr);
}
json labels_value(const LabelMap& m) {
  json o = json::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}

json pod_value(const PodDetails& p) {
  json containers = json::array();
  for (const auto& c : p.containers) {
    containers.push_back({{"name", c.name},
                          {"ready", c.ready},
                          {"restart_count", c.restart_count},
                          {"state", c.state},
                          {"state_reason", opt(c.state_reason)}});
  }
  json timeline = json::array();
  for (const auto& m : p.timeline) timeline.push_back(m.serialize());
  return {{"phase", p.phase},
          {"pod_ip", opt(p.pod_ip)},
          {"node_name", opt(p.node_name)},
          {"containers", std::move(containers)},
          {"conditions", p.conditions},
          {"timeline", std::move(timeline)},
          {"bounds",
           {{"cpu_request_millicores", opt(p.bounds.cpu_request_millicores)},
            {"cpu_limit_millicores", opt(p.bounds.cpu_limit_millicores)},
            {"memory_request_bytes", opt(p.bounds.memory_request_bytes)},
            {"memory_limit_bytes", opt(p.bounds.memory_limit_bytes)}}}};
}

const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::string_view pod_moment_kind_name(PodMomentKind kind) {
  return kMomentKindNames[static_cast<size_t>(kind)];
}

std::expected<PodMomentKind, std::string> deserialize_pod_moment_kind(std::string_view name) {
  for (size_t i = 0; i < kMomentKindNames.size(); ++i) {
    if (kMomentKindNames[i] == name) return static_cast<PodMomentKind>(i);
  }
  return std::unexpected(fmt::format(
      "unknown variant `{}`, expected one of `Created`, `Unschedulable`, `Scheduled`, "
      "`ContainerStarted`, `ContainerExited`, `Initialized`, `Ready`, `NotReady`, `Deleting`",
      name));
}

void PodMoment::write_json(std::string& out) const {
  Writer w(out);
  write_moment(w, *this);
}

json PodMoment::serialize() const {
  return {{"at", at},
          {"kind", std::string(pod_moment_kind_name(kind))},
          {"container", opt(container)},
          {"init", init},
          {"previous", previous},
          {"exit_code", opt(exit_code)},
          {"reason", opt(reason)},
          {"message", opt(message)}};
}

std::expected<PodMoment, std::string> PodMoment::from_json(const json& value) {
  static constexpr std::array<std::string_view, 8> kFields{
      "at", "kind", "container", "init", "previous", "exit_code", "reason", "message"};
  std::array<const json*, 8> fields{};
  if (value.is_object()) {
    for (size_t i = 0; i < kFields.size(); ++i) fields[i] = member(value, kFields[i]);
  } else if (value.is_array()) {
    if (value.size() < 4 || value.size() > 8) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct PodMoment with 8 elements", value.size()));
    }
    for (size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
  } else {
    return std::unexpected("invalid type, expected struct PodMoment");
  }
  for (size_t i : {0u, 1u, 3u, 4u}) {
    if (!fields[i]) return std::unexpected(fmt::format("missing field `{}`", kFields[i]));
  }
  PodMoment m;
  if (!fields[0]->is_string()) return std::unexpected("invalid type for `at`, expected a string");
  m.at = fields[0]->get<std::string>();
  if (!fields[1]->is_string()) return std::unexpected("invalid type for `kind`, expected a string");
  auto kind = deserialize_pod_moment_kind(fields[1]->get_ref<const std::string&>());
  if (!kind) return std::unexpected(kind.error());
  m.kind = *kind;
  if (!fields[3]->is_boolean() || !fields[4]->is_boolean()) {
    return std::unexpected("invalid type for `init` or `previous`, expected a boolean");
  }
  m.init = fields[3]->get<bool>();
  m.previous = fields[4]->get<bool>();
  auto optional_text = [&](size_t i,
                           std::optional<std::string>& target) -> std::expected<void, std::string> {
    if (!fields[i] || fields[i]->is_null()) return {};
    if (!fields[i]->is_string()) {
      return std::unexpected(fmt::format("invalid type for `{}`, expected a string", kFields[i]));
    }
    target = fields[i]->get<std::string>();
    return {};
  };
  if (auto r = optional_text(2, m.container); !r) return std::unexpected(r.error());
  if (auto r = optional_text(6, m.reason); !r) return std::unexpected(r.error());
  if (auto r = optional_text(7, m.message); !r) return std::unexpected(r.error());
  if (fields[5] && !fields[5]->is_null()) {
    if (fields[5]->is_number_integer()) {
      if (fields[5]->is_number_unsigned() &&
          fields[5]->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::unexpected("invalid value for `exit_code`, expected i64");
      }
      m.exit_code = fields[5]->get<std::int64_t>();
    } else {
      return std::unexpected("invalid type for `exit_code`, expected i64");
    }
  }
  return m;
}

std::expected<PodMoment, std::string> PodMoment::parse(std::string_view text) {
  auto value = bounded_json::parse(text);
  if (!value) return std::unexpected("invalid JSON text for a pod moment");
  return from_json(*value);
}

std::vector<PodMoment> pod_moments_from_json(const json& list) {
  std::vector<PodMoment> out;
  if (!list.is_array()) return out;
  for (const auto& v : list) {
    if (auto m = PodMoment::from_json(v)) out.push_back(std::move(*m));
  }
  return out;
}

void ObjectSummary::write_json(std::string& out) const {
  Writer w(out);
  w.begin_object();
  w.field("name", name);
  w.field("namespace", namespace_);
  w.field("kind", kind);
  w.field("age", age);
  w.field("labels", labels);
  w.field("context", context);
  w.field("status", status);
  w.field("api_group", api_group);
  w.field("api_version", api_version);
  w.field("resource_plural", resource_plural);
  if (pod_details) {
    w.key("pod_details");
    write_pod(w, *pod_details);
  }
  if (pv_details) {
    const auto& d = *pv_details;
    w.key("pv_details");
    w.begin_object();
    w.field("capacity", d.capacity);
    w.field("access_modes", d.access_modes);
    w.field("reclaim_policy", d.reclaim_policy);
    w.field("storage_class", d.storage_class);
    w.field("claim_ref", d.claim_ref);
    w.end_object();
  }
  if (deployment_details) {
    const auto& d = *deployment_details;
    w.key("deployment_details");
    w.begin_object();
    w.field("ready_replicas", d.ready_replicas);
    w.field("desired_replicas", d.desired_replicas);
    w.field("updated_replicas", d.updated_replicas);
    w.field("available_replicas", d.available_replicas);
    w.field("strategy", d.strategy);
    w.end_object();
  }
  if (service_details) {
    const auto& d = *service_details;
    w.key("service_details");
    w.begin_object();
    w.field("service_type", d.service_type);
    w.field("cluster_ip", d.cluster_ip);
    w.field("external_ip", d.external_ip);
    w.field("ports", d.ports);
    w.field("selector", d.selector);
    w.end_object();
  }
  if (ingress_details) {
    const auto& d = *ingress_details;
    w.key("ingress_details");
    w.begin_object();
    w.field("ingress_class", d.ingress_class);
    w.field("hosts", d.hosts);
    w.field("addresses", d.addresses);
    w.field("ports", d.ports);
    w.end_object();
  }
  if (pvc_details) {
    const auto& d = *pvc_details;
    w.key("pvc_details");
    w.begin_object();
    w.field("volume_name", d.volume_name);
    w.field("capacity", d.capacity);
    w.field("access_modes", d.access_modes);
    w.field("storage_class", d.storage_class);
    w.end_object();
  }
  if (cronjob_details) {
    const auto& d = *cronjob_details;
    w.key("cronjob_details");
    w.begin_object();
    w.field("schedule", d.schedule);
    w.field("suspend", d.suspend);
    w.field("active", d.active);
    w.field("last_schedule", d.last_schedule);
    w.end_object();
  }
  if (statefulset_details) {
    const auto& d = *statefulset_details;
    w.key("statefulset_details");
    w.begin_object();
    w.field("ready_replicas", d.ready_replicas);
    w.field("desired_replicas", d.desired_replicas);
    w.field("update_strategy", d.update_strategy);
    w.end_object();
  }
  if (configmap_details) {
    w.key("configmap_details");
    w.begin_object();
    w.field("data_count", configmap_details->data_count);
    w.end_object();
  }
  if (secret_details) {
    w.key("secret_details");
    w.begin_object();
    w.field("secret_type", secret_details->secret_type);
    w.field("data_count", secret_details->data_count);
    w.end_object();
  }
  if (node_details) {
    const auto& d = *node_details;
    w.key("node_details");
    w.begin_object();
    w.field("roles", d.roles);
    w.field("version", d.version);
    w.field("internal_ip", d.internal_ip);
    w.field("external_ip", d.external_ip);
    w.field("os_image", d.os_image);
    w.field("kernel_version", d.kernel_version);
    w.field("container_runtime", d.container_runtime);
    w.field("conditions", d.conditions);
    w.end_object();
  }
  w.end_object();
}

json ObjectSummary::serialize() const {
  json o = {{"name", name},
            {"namespace", opt(namespace_)},
            {"kind", kind},
            {"age", age},
            {"labels", labels_value(labels)},
            {"context", context},
            {"status", opt(status)},
            {"api_group", api_group},
            {"api_version", api_version},
            {"resource_plural", resource_plural}};
  if (pod_details) o["pod_details"] = pod_value(*pod_details);
  if (pv_details) {
    const auto& d = *pv_details;
    o["pv_details"] = {{"capacity", opt(d.capacity)},
                       {"access_modes", d.access_modes},
                       {"reclaim_policy", opt(d.reclaim_policy)},
                       {"storage_class", opt(d.storage_class)},
                       {"claim_ref", opt(d.claim_ref)}};
  }
  if (deployment_details) {
    const auto& d = *deployment_details;
    o["deployment_details"] = {{"ready_replicas", d.ready_replicas},
                               {"desired_replicas", d.desired_replicas},
                               {"updated_replicas", d.updated_replicas},
                               {"available_replicas", d.available_replicas},
                               {"strategy", opt(d.strategy)}};
  }
  if (service_details) {
    const auto& d = *service_details;
    o["service_details"] = {{"service_type", d.service_type},
                            {"cluster_ip", opt(d.cluster_ip)},
                            {"external_ip", opt(d.external_ip)},
                            {"ports", d.ports},
                            {"selector", labels_value(d.selector)}};
  }
  if (ingress_details) {
    const auto& d = *ingress_details;
    o["ingress_details"] = {{"ingress_class", opt(d.ingress_class)},
                            {"hosts", d.hosts},
                            {"addresses", d.addresses},
                            {"ports", d.ports}};
  }
  if (pvc_details) {
    const auto& d = *pvc_details;
    o["pvc_details"] = {{"volume_name", opt(d.volume_name)},
                        {"capacity", opt(d.capacity)},
                        {"access_modes", d.access_modes},
                        {"storage_class", opt(d.storage_class)}};
  }
  if (cronjob_details) {
    const auto& d = *cronjob_details;
    o["cronjob_details"] = {{"schedule", d.schedule},
                            {"suspend", d.suspend},
                            {"active", d.active},
                            {"last_schedule", opt(d.last_schedule)}};
  }
  if (statefulset_details) {
    const auto& d = *statefulset_details;
    o["statefulset_details"] = {{"ready_replicas", d.ready_replicas},
                                {"desired_replicas", d.desired_replicas},
                                {"update_strategy", opt(d.update_strategy)}};
  }
  if (configmap_details) o["configmap_details"] = {{"data_count", configmap_details->data_count}};
  if (secret_details) {
    o["secret_details"] = {{"secret_type", secret_details->secret_type},
                           {"data_count", secret_details->data_count}};
  }
  if (node_details) {
    const auto& d = *node_details;
    o["node_details"] = {{"roles", d.roles},
                         {"version", d.version},
                         {"internal_ip", opt(d.internal_ip)},
                         {"external_ip", opt(d.external_ip)},
                         {"os_image", d.os_image},
                         {"kernel_version", d.kernel_version},
                         {"container_runtime", d.container_runtime},
                         {"conditions", d.conditions}};
  }
  return o;
}

void write_json_list(const std::vector<ObjectSummary>& rows, std::string& out) {
  out.push_back('[');
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out.push_back(',');
    rows[i].write_json(out);
  }
  out.push_back(']');
}

}  // namespace quillfen
