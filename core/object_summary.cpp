/*
 * Turns object summaries and pod moments into JSON text, JSON values and hash input, and reads pod
 * moments back. The write functions are templates over an output that is either the text writer or
 * the value builder; both expect key() before each value in an object and element() before each
 * value in an array. The hasher walks the same records through its own lists, so a new field has
 * to be added in both places. Reading back relies on the names and positions of the moment's
 * fields.
 */
#include "core/object_summary.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/siphash.hpp"

namespace quillfen {
namespace {

using nlohmann::json;

// Indexed by the numeric value of PodMomentKind in both directions, so the order here has to
// follow the enumerators.
constexpr std::array<std::string_view, 9> kMomentKindNames{
    "Created",     "Unschedulable", "Scheduled", "ContainerStarted", "ContainerExited",
    "Initialized", "Ready",         "NotReady",  "Deleting"};

// --- compact text writer -------------------------------------------------

class Writer {
 public:
  // Keeps a reference and only appends: the string must outlive the writer, and text already in it
  // stays.
  explicit Writer(std::string& out) : out_(out) {}

  // Writes no comma itself; the key() or element() before it has done so. Setting first_ lets the
  // first member follow the brace directly.
  void begin_object() {
    out_.push_back('{');
    first_ = true;
  }
  // The closed object is itself a value of its parent, so the next sibling needs a comma. That is
  // why one flag does without a stack: in {"a":{},"b":1} the inner brace clears first_, and
  // key("b") then writes the comma.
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
  // The value calls write no comma, so leaving this out would run two array items together.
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
    const fmt::format_int text(v);
    out_.append(text.data(), text.size());
    first_ = false;
  }
  // JSON has no notation for infinity or NaN, so both become null.
  void number(double v) {
    if (!std::isfinite(v)) {
      null();
      return;
    }
    // Marks where this number begins, so that a dot or an e in earlier text does not count. 250 is
    // formatted as "250" and becomes "250.0"; 0.25 and 1e+20 stay as they are.
    const size_t start = out_.size();
    fmt::format_to(std::back_inserter(out_), "{}", v);
    // Keep a fractional part on whole values (250.0), as the value form does.
    if (out_.find_first_of(".eE", start) == std::string::npos) out_ += ".0";
    first_ = false;
  }

 private:
  void separator() {
    if (!first_) out_.push_back(',');
    first_ = false;
  }
  // Runs of plain bytes are appended at once: the rows of a long list are
  // written for every pass's fingerprint, and byte-wise appends were most
  // of that.
  void string_value(std::string_view s) {
    out_.push_back('"');
    // Start of the plain bytes not yet written. For a"b the quote at index 1 flushes "a" and moves
    // run to 2, the escape is added, and the append after the loop writes "b".
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // As a signed char, the bytes of non-ASCII UTF-8 text would be negative and look like
      // control characters. Unsigned, they pass through unchanged.
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(s.data() + run, i - run);
      run = i + 1;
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
          fmt::format_to(std::back_inserter(out_), "\\u{:04x}", c);
      }
    }
    // Writes what follows the last escape; for a string that needed none, this is its only append.
    out_.append(s.data() + run, s.size() - run);
    out_.push_back('"');
  }

  std::string& out_;
  bool first_ = true;
};


// --- value form ----------------------------------------------------------

// The same calls as Writer, building a JSON value: the two forms are written
// by one list of fields (write_fields) and cannot drift apart.
class ValueBuilder {
 public:
  void begin_object() { open(json::object()); }
  // The container was put in its place when it was opened, so closing only makes its parent the
  // current one again.
  void end_object() { stack_.pop_back(); }
  void begin_array() { open(json::array()); }
  void end_array() { stack_.pop_back(); }
  // Held until the next put(). A nested object may overwrite it, because its own slot in the
  // parent was taken before its first key arrives.
  void key(std::string_view k) { key_.assign(k); }
  // Nothing to do, as put() appends to an open array by itself; the shared templates call it for
  // the writer's sake.
  void element() {}
  void string(std::string_view s) { put(json(std::string(s))); }
  void null() { put(json(nullptr)); }
  void boolean(bool b) { put(json(b)); }
  void integer(std::int64_t v) { put(json(v)); }
  void number(double v) { put(std::isfinite(v) ? json(v) : json(nullptr)); }

  // Moves the result out, so call it once, after the outermost container is closed.
  json take() { return std::move(result_); }

 private:
  // Only the open containers are held: a value placed in an array may move
  // the array's earlier elements, which are closed by then.
  json* put(json v) {
    // With no container open, the value is the root of the result.
    if (stack_.empty()) {
      result_ = std::move(v);
      return &result_;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    // The object keeps its members sorted by key, so a dump of this form can order them
    // differently from the text form. Its entries do not move when others are inserted, which
    // keeps the pointers in stack_ valid.
    json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }
  // put() still sees the parent on top of the stack; only afterwards does the new container become
  // the current one.
  void open(json v) { stack_.push_back(put(std::move(v))); }

  json result_;
  std::vector<json*> stack_;
  std::string key_;
};

// --- the one list of fields ------------------------------------------------
template <class Out>
void field(Out& w, std::string_view k, std::string_view v) {
  w.key(k);
  w.string(v);
}
// A std::string converts equally well to a string_view and to an optional string, so without this
// overload the call would be ambiguous.
template <class Out>
void field(Out& w, std::string_view k, const std::string& v) { field(w, k, std::string_view(v)); }
// An absent value is written as null and the key stays, so readers find the same members in each
// record.
template <class Out>
void field(Out& w, std::string_view k, const std::optional<std::string>& v) {
  w.key(k);
  v ? w.string(*v) : w.null();
}
template <class Out>
void field(Out& w, std::string_view k, bool v) {
  w.key(k);
  w.boolean(v);
}
template <class Out>
void field(Out& w, std::string_view k, std::int64_t v) {
  w.key(k);
  w.integer(v);
}
// Needed for the same reason as the std::string one: an int32 converts equally well to bool and to
// int64.
template <class Out>
void field(Out& w, std::string_view k, std::int32_t v) { field(w, k, static_cast<std::int64_t>(v)); }
template <class Out>
void field(Out& w, std::string_view k, const std::optional<std::int64_t>& v) {
  w.key(k);
  v ? w.integer(*v) : w.null();
}
template <class Out>
void field(Out& w, std::string_view k, const std::optional<double>& v) {
  w.key(k);
  v ? w.number(*v) : w.null();
}
template <class Out>
void field(Out& w, std::string_view k, const std::vector<std::string>& list) {
  w.key(k);
  w.begin_array();
  for (const auto& s : list) {
    w.element();
    w.string(s);
  }
  w.end_array();
}
// Label names become member names and go through key(), so they are escaped like any other text.
template <class Out>
void field(Out& w, std::string_view k, const LabelMap& map) {
  w.key(k);
  w.begin_object();
  for (const auto& [mk, mv] : map) field(w, mk, mv);
  w.end_object();
}


// The names have to match kFields in PodMoment::from_json, which looks them up when a moment is
// read back.
template <class Out>
void write_moment(Out& w, const PodMoment& m) {
  w.begin_object();
  field(w, "at", m.at);
  field(w, "kind", pod_moment_kind_name(m.kind));
  field(w, "container", m.container);
  field(w, "init", m.init);
  field(w, "previous", m.previous);
  field(w, "exit_code", m.exit_code);
  field(w, "reason", m.reason);
  field(w, "message", m.message);
  w.end_object();
}

template <class Out>
void write_pod(Out& w, const PodDetails& p) {
  w.begin_object();
  field(w, "phase", p.phase);
  field(w, "pod_ip", p.pod_ip);
  field(w, "node_name", p.node_name);
  w.key("containers");
  w.begin_array();
  for (const auto& c : p.containers) {
    w.element();
    w.begin_object();
    field(w, "name", c.name);
    field(w, "ready", c.ready);
    field(w, "restart_count", c.restart_count);
    field(w, "state", c.state);
    field(w, "state_reason", c.state_reason);
    w.end_object();
  }
  w.end_array();
  field(w, "ready_containers", p.ready_containers);
  field(w, "total_containers", p.total_containers);
  field(w, "restarts", p.restarts);
  field(w, "conditions", p.conditions);
  w.key("timeline");
  w.begin_array();
  for (const auto& m : p.timeline) {
    w.element();
    write_moment(w, m);
  }
  w.end_array();
  // Written even when none of the four bounds is known; its members are then all null.
  w.key("bounds");
  w.begin_object();
  field(w, "cpu_request_millicores", p.bounds.cpu_request_millicores);
  field(w, "cpu_limit_millicores", p.bounds.cpu_limit_millicores);
  field(w, "memory_request_bytes", p.bounds.memory_request_bytes);
  field(w, "memory_limit_bytes", p.bounds.memory_limit_bytes);
  w.end_object();
  w.end_object();
}

// Null means that the key is absent or obj is no object; a member holding JSON null still gives a
// pointer. The pointer is valid only as long as obj is.
const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

// The index is not checked, so kind has to be one of the values named in the table.
std::string_view pod_moment_kind_name(PodMomentKind kind) {
  return kMomentKindNames[static_cast<size_t>(kind)];
}

// The match is exact, including case, and the position is the value: "Ready" is found at index 6
// and becomes the enumerator numbered 6.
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
  ValueBuilder w;
  write_moment(w, *this);
  return w.take();
}

// Accepts an object, looked up by name, or an array, read by position. Both are first reduced to
// one table of pointers, so the checks below exist only once.
std::expected<PodMoment, std::string> PodMoment::from_json(const json& value) {
  static constexpr std::array<std::string_view, 8> kFields{
      "at", "kind", "container", "init", "previous", "exit_code", "reason", "message"};
  // A null pointer means the field was not given, which is different from a field given as JSON
  // null.
  std::array<const json*, 8> fields{};
  if (value.is_object()) {
    for (size_t i = 0; i < kFields.size(); ++i) fields[i] = member(value, kFields[i]);
  } else if (value.is_array()) {
    // Trailing fields may be left out of an array. Four elements pass here but end below with
    // "missing field `previous`", as that one sits at index 4; five are the least that can
    // succeed.
    if (value.size() < 4 || value.size() > 8) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct PodMoment with 8 elements", value.size()));
    }
    for (size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
  } else {
    return std::unexpected("invalid type, expected struct PodMoment");
  }
  // The indexes of at, kind, init and previous. After this loop these four may be dereferenced
  // without a further check; the others may still be null.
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
  // Absent and null both leave the target empty; any other type than a string is an error that
  // names the field.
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
      // Converting a larger unsigned value would wrap to a negative one: 9223372036854775808 is
      // refused, 9223372036854775807 still fits. A number with a fraction, even 1.0, does not
      // count as an integer here.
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

// The parser's own reason is dropped; text that does not parse gives this one message, while a
// wrong shape gets the detailed one of from_json.
std::expected<PodMoment, std::string> PodMoment::parse(std::string_view text) {
  auto value = bounded_json::parse(text);
  if (!value) return std::unexpected("invalid JSON text for a pod moment");
  return from_json(*value);
}

// Lenient where from_json is strict: entries that cannot be read are skipped, so the result may be
// shorter than the list but keeps its order. Anything but an array gives an empty result.
std::vector<PodMoment> pod_moments_from_json(const json& list) {
  std::vector<PodMoment> out;
  if (!list.is_array()) return out;
  for (const auto& v : list) {
    if (auto m = PodMoment::from_json(v)) out.push_back(std::move(*m));
  }
  return out;
}

namespace {

template <class Out>
void write_summary(Out& w, const ObjectSummary& o) {
  w.begin_object();
  field(w, "name", o.name);
  field(w, "namespace", o.namespace_);
  field(w, "kind", o.kind);
  field(w, "age", o.age);
  field(w, "labels", o.labels);
  field(w, "context", o.context);
  field(w, "status", o.status);
  field(w, "api_group", o.api_group);
  field(w, "api_version", o.api_version);
  field(w, "resource_plural", o.resource_plural);
  // A detail block that is not set is left out with its key, unlike an optional field inside a
  // block, which is written as null. The same holds for each block below.
  if (o.pod_details) {
    w.key("pod_details");
    write_pod(w, *o.pod_details);
  }
  if (o.pv_details) {
    const auto& d = *o.pv_details;
    w.key("pv_details");
    w.begin_object();
    field(w, "capacity", d.capacity);
    field(w, "access_modes", d.access_modes);
    field(w, "reclaim_policy", d.reclaim_policy);
    field(w, "storage_class", d.storage_class);
    field(w, "claim_ref", d.claim_ref);
    w.end_object();
  }
  if (o.deployment_details) {
    const auto& d = *o.deployment_details;
    w.key("deployment_details");
    w.begin_object();
    field(w, "ready_replicas", d.ready_replicas);
    field(w, "desired_replicas", d.desired_replicas);
    field(w, "updated_replicas", d.updated_replicas);
    field(w, "available_replicas", d.available_replicas);
    field(w, "strategy", d.strategy);
    w.end_object();
  }
  if (o.service_details) {
    const auto& d = *o.service_details;
    w.key("service_details");
    w.begin_object();
    field(w, "service_type", d.service_type);
    field(w, "cluster_ip", d.cluster_ip);
    field(w, "external_ip", d.external_ip);
    field(w, "ports", d.ports);
    field(w, "selector", d.selector);
    w.end_object();
  }
  if (o.ingress_details) {
    const auto& d = *o.ingress_details;
    w.key("ingress_details");
    w.begin_object();
    field(w, "ingress_class", d.ingress_class);
    field(w, "hosts", d.hosts);
    field(w, "addresses", d.addresses);
    field(w, "ports", d.ports);
    w.end_object();
  }
  if (o.pvc_details) {
    const auto& d = *o.pvc_details;
    w.key("pvc_details");
    w.begin_object();
    field(w, "volume_name", d.volume_name);
    field(w, "capacity", d.capacity);
    field(w, "access_modes", d.access_modes);
    field(w, "storage_class", d.storage_class);
    w.end_object();
  }
  if (o.cronjob_details) {
    const auto& d = *o.cronjob_details;
    w.key("cronjob_details");
    w.begin_object();
    field(w, "schedule", d.schedule);
    field(w, "suspend", d.suspend);
    field(w, "active", d.active);
    field(w, "last_schedule", d.last_schedule);
    w.end_object();
  }
  if (o.statefulset_details) {
    const auto& d = *o.statefulset_details;
    w.key("statefulset_details");
    w.begin_object();
    field(w, "ready_replicas", d.ready_replicas);
    field(w, "desired_replicas", d.desired_replicas);
    field(w, "update_strategy", d.update_strategy);
    w.end_object();
  }
  if (o.configmap_details) {
    w.key("configmap_details");
    w.begin_object();
    field(w, "data_count", o.configmap_details->data_count);
    w.end_object();
  }
  // Writes the type and the number of entries, not the entries themselves.
  if (o.secret_details) {
    w.key("secret_details");
    w.begin_object();
    field(w, "secret_type", o.secret_details->secret_type);
    field(w, "data_count", o.secret_details->data_count);
    w.end_object();
  }
  if (o.node_details) {
    const auto& d = *o.node_details;
    w.key("node_details");
    w.begin_object();
    field(w, "roles", d.roles);
    field(w, "version", d.version);
    field(w, "internal_ip", d.internal_ip);
    field(w, "external_ip", d.external_ip);
    field(w, "os_image", d.os_image);
    field(w, "kernel_version", d.kernel_version);
    field(w, "container_runtime", d.container_runtime);
    field(w, "conditions", d.conditions);
    w.end_object();
  }
  w.end_object();
}

}  // namespace

// Appends without clearing out, which lets write_json_list gather many rows in one string.
void ObjectSummary::write_json(std::string& out) const {
  Writer w(out);
  write_summary(w, *this);
}

json ObjectSummary::serialize() const {
  ValueBuilder w;
  write_summary(w, *this);
  return w.take();
}

void write_json_list(const std::vector<ObjectSummary>& rows, std::string& out) {
  out.push_back('[');
  // Each row starts a writer of its own that knows nothing of the rows before it, so the commas
  // between rows are written here. No rows give "[]".
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out.push_back(',');
    rows[i].write_json(out);
  }
  out.push_back(']');
}

namespace {

// The field-wise hash: one overload per kind of field.
struct RowHasher {
  // Belongs to the caller, who also finishes it; this struct only feeds bytes into it.
  siphash::SipHash13& h;
  // Feeds the lowest byte first by shifting, so the result does not depend on the machine's byte
  // order: 0x0102 goes in as 02, 01 and six zero bytes.
  void word(std::uint64_t v) {
    for (int b = 0; b < 8; ++b) h.add_byte(static_cast<std::uint8_t>(v >> (8 * b)));
  }
  // The length goes first to mark where a string ends. Without it "ab" followed by "c" would feed
  // the same bytes as "a" followed by "bc".
  void operator()(const std::string& s) {
    word(s.size());
    h.add(s);
  }
  void operator()(bool b) { h.add_byte(b ? 1 : 0); }
  // Widened with its sign, so -1 feeds the same eight bytes as a 64-bit -1.
  void operator()(std::int32_t v) { word(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
  void operator()(std::int64_t v) { word(static_cast<std::uint64_t>(v)); }
  void operator()(double v) {
    std::uint64_t bits = 0;
    if (v == 0) v = 0;  // -0 and 0 are equal
    // The bits are copied because a numeric conversion would cut the fraction and make 0.25 and
    // 0.5 alike.
    std::memcpy(&bits, &v, sizeof bits);
    word(bits);
  }
  void operator()(PodMomentKind k) { h.add_byte(static_cast<std::uint8_t>(k)); }
  // The leading byte tells an absent value from an empty one: no string feeds a single 0, an empty
  // string feeds 1 and then its length of zero.
  template <class T>
  void operator()(const std::optional<T>& v) {
    h.add_byte(v ? 1 : 0);
    if (v) (*this)(*v);
  }
  template <class T>
  void operator()(const Boxed<T>& v) {
    h.add_byte(v ? 1 : 0);
    if (v) (*this)(*v);
  }
  // The count keeps neighbouring lists apart, as the length does for strings. Elements go back
  // through the overloads, so lists of records work as well.
  template <class T>
  void operator()(const std::vector<T>& v) {
    word(v.size());
    for (const auto& x : v) (*this)(x);
  }
  // Pairs are fed in iteration order, so two equal maps hash alike only if they iterate alike.
  void operator()(const LabelMap& m) {
    word(m.size());
    for (const auto& [k, v] : m) {
      (*this)(k);
      (*this)(v);
    }
  }
  // Feeds the arguments from left to right. Neither names nor types go in, so the order in the
  // lists below is part of the hash, and changing it changes the result for unchanged data.
  template <class... F>
  void all(const F&... f) {
    ((*this)(f), ...);
  }
  void operator()(const ContainerSummary& c) {
    all(c.name, c.ready, c.restart_count, c.state, c.state_reason);
  }
  void operator()(const ResourceBounds& b) {
    all(b.cpu_request_millicores, b.cpu_limit_millicores, b.memory_request_bytes,
        b.memory_limit_bytes);
  }
  void operator()(const PodMoment& m) {
    all(m.at, m.kind, m.container, m.init, m.previous, m.exit_code, m.reason, m.message);
  }
  // The containers and the timeline reach their own overloads by way of the vector one, each
  // preceded by its count.
  void operator()(const PodDetails& p) {
    all(p.phase, p.pod_ip, p.node_name, p.containers, p.ready_containers, p.total_containers,
        p.restarts, p.conditions, p.timeline, p.bounds);
  }
  void operator()(const PvDetails& p) {
    all(p.capacity, p.access_modes, p.reclaim_policy, p.storage_class, p.claim_ref);
  }
  void operator()(const DeploymentDetails& d) {
    all(d.ready_replicas, d.desired_replicas, d.updated_replicas, d.available_replicas,
        d.strategy);
  }
  void operator()(const ServiceDetails& s) {
    all(s.service_type, s.cluster_ip, s.external_ip, s.ports, s.selector);
  }
  void operator()(const IngressDetails& i) { all(i.ingress_class, i.hosts, i.addresses, i.ports); }
  void operator()(const PvcDetails& p) {
    all(p.volume_name, p.capacity, p.access_modes, p.storage_class);
  }
  void operator()(const CronJobDetails& c) { all(c.schedule, c.suspend, c.active, c.last_schedule); }
  void operator()(const StatefulSetDetails& s) {
    all(s.ready_replicas, s.desired_replicas, s.update_strategy);
  }
  void operator()(const ConfigMapDetails& c) { all(c.data_count); }
  void operator()(const SecretDetails& s) { all(s.secret_type, s.data_count); }
  void operator()(const NodeDetails& n) {
    all(n.roles, n.version, n.internal_ip, n.external_ip, n.os_image, n.kernel_version,
        n.container_runtime, n.conditions);
  }
  // Has to cover each field that write_summary writes: if one were left out, two rows differing
  // only there would feed the same bytes and the change would go unnoticed.
  void operator()(const ObjectSummary& o) {
    all(o.name, o.namespace_, o.kind, o.age, o.labels, o.context, o.status, o.api_group,
        o.api_version, o.resource_plural, o.pod_details, o.pv_details, o.deployment_details,
        o.service_details, o.ingress_details, o.pvc_details, o.cronjob_details,
        o.statefulset_details, o.configmap_details, o.secret_details, o.node_details);
  }
};

}  // namespace

// Enters through the vector overload: the row count, then the rows in order, so reordering rows
// changes the hash. The hash is not reset, so whatever the caller fed before counts too.
void hash_rows(const std::vector<ObjectSummary>& rows, siphash::SipHash13& hash) {
  RowHasher{hash}(rows);
}

}  // namespace quillfen
