#pragma once
// One Kubernetes object as a row: who it is, when it was made, its labels, a
// short status text and at most one block of facts of its own kind. Plain
// values: copied, moved between threads, written as JSON, never read back
// (only PodMoment is also read).
//
// This header is included by many views: keep it free of heavy includes.
//
// The row record `ObjectSummary` (field `namespace_` = JSON "namespace"), its per-kind blocks
// (held in `Boxed<T>`, read like `std::optional`), `PodMoment`/`PodMomentKind`; both JSON forms.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen {

namespace siphash {
class SipHash13;
}

using LabelMap = std::map<std::string, std::string>;

// An optional value kept on the heap: reads like std::optional (test it,
// then use * or ->), copies deeply, and costs one pointer while empty. The
// per-kind blocks of a row use it, so a row carries only its own block.
template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}
  Boxed(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(T value) {
    ptr_ = std::make_unique<T>(std::move(value));
    return *this;
  }
  Boxed& operator=(std::nullopt_t) {
    ptr_.reset();
    return *this;
  }

  bool has_value() const { return ptr_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  T& value() { return *ptr_; }
  const T& value() const { return *ptr_; }
  template <class... Args>
  T& emplace(Args&&... args) {
    ptr_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *ptr_;
  }
  void reset() { ptr_.reset(); }

  friend bool operator==(const Boxed& a, std::nullopt_t) { return !a.ptr_; }
  friend bool operator==(const Boxed& a, const Boxed& b) {
    if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
    return *a.ptr_ == *b.ptr_;
  }

 private:
  std::unique_ptr<T> ptr_;
};

struct ContainerSummary {
  std::string name;
  bool ready = false;
  std::int64_t restart_count = 0;
  std::string state;
  std::optional<std::string> state_reason;

  bool operator==(const ContainerSummary&) const = default;
};

// CPU in millicores, memory in bytes; absent = not declared (never 0).
struct ResourceBounds {
  std::optional<double> cpu_request_millicores;
  std::optional<double> cpu_limit_millicores;
  std::optional<double> memory_request_bytes;
  std::optional<double> memory_limit_bytes;

  bool operator==(const ResourceBounds&) const = default;
};

// Declaration order is the ordinal order used when moments are sorted.
enum class PodMomentKind : std::uint8_t {
  Created,
  Unschedulable,
  Scheduled,
  ContainerStarted,
  ContainerExited,
  Initialized,
  Ready,
  NotReady,
  Deleting,
};

std::string_view pod_moment_kind_name(PodMomentKind kind);
// Exactly one of the nine names (case-sensitive); otherwise an error that
// lists them.
std::expected<PodMomentKind, std::string> deserialize_pod_moment_kind(std::string_view name);

struct PodMoment {
  std::string at;
  PodMomentKind kind = PodMomentKind::Created;
  std::optional<std::string> container;
  bool init = false;
  bool previous = false;
  std::optional<std::int64_t> exit_code;
  std::optional<std::string> reason;
  std::optional<std::string> message;

  bool operator==(const PodMoment&) const = default;

  // Compact JSON object, members in declaration order.
  void write_json(std::string& out) const;
  nlohmann::json serialize() const;
  // Reads the object form or the array form of the eight fields. `at`,
  // `kind`, `init` and `previous` are required; other members are ignored.
  static std::expected<PodMoment, std::string> from_json(const nlohmann::json& value);
  // Parses JSON text holding one moment (nothing but white space after it).
  static std::expected<PodMoment, std::string> parse(std::string_view text);
};

// Reads a list of moments, dropping the ones that do not read.
std::vector<PodMoment> pod_moments_from_json(const nlohmann::json& list);

struct PodDetails {
  std::string phase;
  std::optional<std::string> pod_ip;
  std::optional<std::string> node_name;
  std::vector<ContainerSummary> containers;  // the app containers' statuses
  // READY and RESTARTS as kubectl prints them (core/resources/pod_state.hpp):
  // native sidecars count among the containers, and while the pod is
  // initialising the restarts are its init containers'.
  std::int32_t ready_containers = 0;
  std::int32_t total_containers = 0;
  std::int64_t restarts = 0;
  std::vector<std::string> conditions;
  std::vector<PodMoment> timeline;
  ResourceBounds bounds;

  bool operator==(const PodDetails&) const = default;
};

struct PvDetails {
  std::optional<std::string> capacity;
  std::vector<std::string> access_modes;
  std::optional<std::string> reclaim_policy;
  std::optional<std::string> storage_class;
  std::optional<std::string> claim_ref;

  bool operator==(const PvDetails&) const = default;
};

struct DeploymentDetails {
  std::int32_t ready_replicas = 0;
  std::int32_t desired_replicas = 0;
  std::int32_t updated_replicas = 0;
  std::int32_t available_replicas = 0;
  std::optional<std::string> strategy;

  bool operator==(const DeploymentDetails&) const = default;
};

struct ServiceDetails {
  std::string service_type;
  std::optional<std::string> cluster_ip;
  std::optional<std::string> external_ip;
  std::vector<std::string> ports;
  LabelMap selector;

  bool operator==(const ServiceDetails&) const = default;
};

struct IngressDetails {
  std::optional<std::string> ingress_class;
  std::vector<std::string> hosts;
  std::vector<std::string> addresses;
  std::vector<std::string> ports;

  bool operator==(const IngressDetails&) const = default;
};

struct PvcDetails {
  std::optional<std::string> volume_name;
  std::optional<std::string> capacity;
  std::vector<std::string> access_modes;
  std::optional<std::string> storage_class;

  bool operator==(const PvcDetails&) const = default;
};

struct CronJobDetails {
  std::string schedule;
  bool suspend = false;
  std::int32_t active = 0;
  std::optional<std::string> last_schedule;

  bool operator==(const CronJobDetails&) const = default;
};

struct StatefulSetDetails {
  std::int32_t ready_replicas = 0;
  std::int32_t desired_replicas = 0;
  std::optional<std::string> update_strategy;

  bool operator==(const StatefulSetDetails&) const = default;
};

struct ConfigMapDetails {
  std::int32_t data_count = 0;

  bool operator==(const ConfigMapDetails&) const = default;
};

struct SecretDetails {
  std::string secret_type;
  std::int32_t data_count = 0;

  bool operator==(const SecretDetails&) const = default;
};

struct NodeDetails {
  std::vector<std::string> roles;
  std::string version;
  std::optional<std::string> internal_ip;
  std::optional<std::string> external_ip;
  std::string os_image;
  std::string kernel_version;
  std::string container_runtime;
  std::vector<std::string> conditions;

  bool operator==(const NodeDetails&) const = default;
};

struct ObjectSummary {
  std::string name;
  std::optional<std::string> namespace_;  // JSON key "namespace"
  std::string kind;
  std::string age;  // creation time stamp, RFC 3339 UTC; empty when unknown
  LabelMap labels;
  std::string context;
  std::optional<std::string> status;
  std::string api_group;
  std::string api_version;
  std::string resource_plural;
  Boxed<PodDetails> pod_details;
  Boxed<PvDetails> pv_details;
  Boxed<DeploymentDetails> deployment_details;
  Boxed<ServiceDetails> service_details;
  Boxed<IngressDetails> ingress_details;
  Boxed<PvcDetails> pvc_details;
  Boxed<CronJobDetails> cronjob_details;
  Boxed<StatefulSetDetails> statefulset_details;
  Boxed<ConfigMapDetails> configmap_details;
  Boxed<SecretDetails> secret_details;
  Boxed<NodeDetails> node_details;

  bool operator==(const ObjectSummary&) const = default;

  // Appends the compact JSON text (members in declaration order, absent
  // blocks left out, absent optionals as null).
  void write_json(std::string& out) const;
  // The same as a JSON value (members sorted by key at every level).
  nlohmann::json serialize() const;
};

// "[" rows joined by "," "]", no white space.
void write_json_list(const std::vector<ObjectSummary>& rows, std::string& out);

// Feeds every field of the rows to a SipHash-1-3, each text with its
// length, each optional and block with whether it is there, each list with
// its size: equal rows give equal hashes, and no text is written for it.
void hash_rows(const std::vector<ObjectSummary>& rows, siphash::SipHash13& hash);

}  // namespace quillfen
