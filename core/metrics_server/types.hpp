#pragma once
// What the metrics-server reading finds in one context (the facts), what it
// means (the status with its cause), and the install's method and failure.
// Plain values: copied to whoever needs them, never stored.
//
// `metrics_server`: metrics-server in one context: the facts of its APIService, Deployment,
// pods, log tails and warning events (`metrics_server_status`, three requests when ready),
// `explain_status` (the status and its one cause; `debug_text` is the log form),
// `status_with_timeout` (15 s for the whole reading, Unknown on time-out), a Deployment in any
// namespace (`find_existing_deployment`; the reading falls back to it too), the kubelet
// certificate switch (`add_insecure_tls`: a strategic merge patch carrying the resource version
// read, so a change made meanwhile is refused, not overwritten), `wait_until_ready`, and the
// install: `install_command` (`--context=NAME` / `--kube-context=NAME` as one argument),
// `command_preview` (the exact argument list, quoted for a shell), `cli_available`,
// `install_metrics_server` (nothing over an existing metrics-server; the program on a thread of
// its own, no input, 10 min limit, its process group ended on time-out or cancel). The manifest
// address is `config::metrics_server_manifest_url` (`QUILLFEN_METRICS_SERVER_MANIFEST_URL`
// overrides it).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quillfen::metrics_server {

// ---- facts --------------------------------------------------------------

struct DeploymentFacts {
  std::string namespace_;  // where it was searched and found
  std::string name;
  std::vector<std::string> args;  // of the metrics-server container
  std::optional<std::string> image;
  std::int32_t ready_replicas = 0;
  bool helm = false;  // labelled app.kubernetes.io/managed-by=Helm
  bool operator==(const DeploymentFacts&) const = default;
};

struct ApiServiceFacts {
  // Of the first Available condition.
  std::optional<std::string> reason;
  std::optional<std::string> message;
  std::optional<std::pair<std::string, std::string>> service;  // namespace, name
  std::optional<bool> available;
  bool operator==(const ApiServiceFacts&) const = default;
};

struct MetricsServerPod {
  std::string name;
  std::optional<std::string> waiting_reason;
  std::optional<std::string> waiting_message;
  std::optional<std::string> unschedulable;  // the scheduler's message, may be empty
  bool ready = false;
  bool operator==(const MetricsServerPod&) const = default;
};

struct MetricsServerFacts {
  std::vector<MetricsServerPod> pods;
  // Per pod: its log tail, then its warning events' messages.
  std::vector<std::string> messages;
  std::optional<DeploymentFacts> deployment;
  std::optional<ApiServiceFacts> api_service;
};

// ---- status -------------------------------------------------------------

struct Found {
  std::string namespace_;
  std::string name;
  std::optional<std::string> version;
  bool insecure_tls = false;
  bool helm = false;
  bool operator==(const Found&) const = default;
};

namespace cause {
struct KubeletCertificate {
  std::string line;
  bool operator==(const KubeletCertificate&) const = default;
};
struct Waiting {
  std::string reason;
  std::optional<std::string> message;
  bool operator==(const Waiting&) const = default;
};
struct Unschedulable {
  std::string message;
  bool operator==(const Unschedulable&) const = default;
};
struct NoPod {
  bool operator==(const NoPod&) const = default;
};
struct ApiService {
  std::optional<std::string> reason;
  std::optional<std::string> message;
  bool operator==(const ApiService&) const = default;
};
struct ApiServiceMissing {
  bool operator==(const ApiServiceMissing&) const = default;
};
struct Starting {
  bool operator==(const Starting&) const = default;
};
}  // namespace cause

using NotReadyCause = std::variant<cause::KubeletCertificate, cause::Waiting, cause::Unschedulable,
                                   cause::NoPod, cause::ApiService, cause::ApiServiceMissing,
                                   cause::Starting>;

struct Ready {
  Found found;
  bool operator==(const Ready&) const = default;
};
struct NotReady {
  Found found;
  NotReadyCause cause;
  bool operator==(const NotReady&) const = default;
};
struct Missing {
  bool operator==(const Missing&) const = default;
};
struct Unknown {
  std::string message;
  bool operator==(const Unknown&) const = default;
};

using MetricsServerStatus = std::variant<Ready, NotReady, Missing, Unknown>;

// The status in the usual derived debug form, as the start-up log line
// writes it: Ready(Found { namespace: "kube-system", name: ..., version:
// Some("v0.8.0"), insecure_tls: false, helm: false }), NotReady(Found {..},
// Waiting { reason: "X", message: None }), Missing, Unknown("...").
std::string debug_text(const MetricsServerStatus& status);

// The Found of Ready and NotReady; none otherwise.
const Found* found_of(const MetricsServerStatus& status);
// A pointer into a temporary would dangle once the statement ends.
const Found* found_of(const MetricsServerStatus&& status) = delete;
bool is_kubelet_certificate(const MetricsServerStatus& status);

// ---- install ------------------------------------------------------------

enum class InstallMethod : std::uint8_t { Manifest, Helm };

// "Manifest" or "Helm".
const char* method_name(InstallMethod method);

namespace install_error {
struct ToolAbsent {
  const char* program = "";  // "kubectl" or "helm"
  bool operator==(const ToolAbsent& o) const { return std::string(program) == o.program; }
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
// A metrics-server Deployment already runs in the context (found in any
// namespace): nothing was installed.
struct AlreadyPresent {
  std::string namespace_;
  std::string name;
  bool operator==(const AlreadyPresent&) const = default;
};
}  // namespace install_error

using InstallError =
    std::variant<install_error::ToolAbsent, install_error::Failed, install_error::AlreadyPresent>;

// "{} is not installed on this computer", "Installation failed: {}",
// "metrics-server already runs as {}/{}: nothing was installed".
std::string error_text(const InstallError& error);

}  // namespace quillfen::metrics_server
