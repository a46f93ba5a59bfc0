// A fake Kubernetes API server that tests start in-process on a loopback
// port. It answers as a real API server does (status codes, Status bodies,
// list metadata, watch framing), so a client tested against it behaves the
// same against a real cluster. Everything runs on the server's own threads:
// a test calls these methods synchronously from its own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::fakecluster {

// One authorization rule, as in an RBAC role. "*" matches everything; an
// empty `namespaces` list means every namespace and cluster-scoped objects.
struct Rule {
  std::vector<std::string> verbs;
  std::vector<std::string> api_groups;
  std::vector<std::string> resources;  // "pods", "pods/log", "deployments/scale", "*"
  std::vector<std::string> namespaces;
  std::vector<std::string> resource_names = {};  // empty = every object; else only requests naming one
};

struct User {
  std::string name;
  std::vector<std::string> groups;
  std::string token;         // bearer token; empty = none
  bool client_cert = false;  // a client certificate is made for this user
  std::vector<Rule> rules;
};

// The users a cluster has when Options::users is empty:
//   "admin"  (client certificate, everything, group system:masters)
//   "tester" (bearer token "tester-token", everything)
//   "viewer" (bearer token "viewer-token", get/list/watch in "default" only)
std::vector<User> default_users();

// A fault answered in place of the real answer for matching requests.
struct FaultRule {
  std::string method;                  // "GET", "PATCH", ...; empty = any
  std::string path_regex;              // ECMAScript regex searched in the path (no query)
  std::string query_regex;             // searched in the raw query; empty = any
  int status = 0;                      // answer this code with a Status body (0 = none)
  std::string reason;                  // Status reason; empty = the usual one for the code
  std::string message;                 // Status message; empty = a usual one
  std::chrono::milliseconds delay{0};  // wait before answering (then answer normally)
  bool malformed_body = false;         // 200 with a body that is not valid JSON
  bool drop_connection = false;        // send part of an answer, then close the connection
  bool hang = false;                   // never answer (until the client gives up or stop())
  // A stream (exec, attach, port-forward) is upgraded, then the server sends
  // bytes that make no WebSocket frame and closes the connection.
  bool break_stream = false;
  int times = -1;                      // how many requests it applies to; -1 = all
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // raw, without '?'
  std::string content_type;
  std::string accept;
  std::string body;
  std::string user;  // authenticated user name; empty when authentication failed
  // When the request was read (before any fault delays it): tests tell from
  // these how many requests a client had in flight at once.
  std::chrono::steady_clock::time_point arrived{};
};

// Lines a container's log holds. `lines` are written before the request;
// when following, `follow_batch` of `follow_lines` are written every
// `follow_interval` (round robin; "{n}" in a line becomes its running
// number) until the client goes away, and they stay in the log for later
// requests, as a container's output does. Timestamps are given by the
// server: `lines` one second apart, ending when the source was set (or
// first read), so every request sees the same stamps; follow lines when
// they are written.
struct LogSource {
  std::vector<std::string> lines;
  std::vector<std::string> previous_lines;  // the log of the previous (restarted) container
  std::vector<std::string> follow_lines;
  std::chrono::milliseconds follow_interval{500};
  std::size_t follow_batch = 1;
  // Cuts the connection (no last chunk) after this many follow lines.
  std::optional<std::size_t> drop_after;
};

struct ExecRequest {
  std::string ns, pod, container;
  std::vector<std::string> command;
  bool tty = false;
};
struct ExecResult {
  std::string out, err;
  int exit_code = 0;
};
// Answers an exec in place of the built-in scripted shell; std::nullopt
// lets the shell run it. `input` is everything read from stdin.
using ExecHook =
    std::function<std::optional<ExecResult>(const ExecRequest&, const std::string& input)>;

// Large clusters for benchmarks, made from templates of recorded objects.
struct GenerateOptions {
  int namespaces = 200;
  int pods = 10000;
  int deployments = 2000;
  int nodes = 50;
  int events = 100000;
};

// The in-cluster history collector: the namespace "quillfen" with the
// Secret "quillfen-bridge" (data key "token"), a Ready pod labelled
// app=quillfen-collector, and its history bridge, an HTTP server inside the
// fake that a port-forward to the pod's port 8787 reaches. It answers the
// /v1/ endpoints from `answers` (<endpoint>.json: metrics.json,
// pod-states.json, timeline.json, logs.json, sizing.json, scans.json,
// trends.json) and otherwise from what the fake holds (pods, metrics, log
// sources) and, for the timeline, from what its own passes recorded;
// without "Bearer <token>" it answers 401.
// A scenario.yaml turns it on with `collector: {token: ..., answers: DIR,
// workloads: true}`.
struct CollectorOptions {
  std::string token = "quillfen_fake-bridge-token";
  std::filesystem::path answers;  // relative paths are read from the scenario folder
  std::string pod = "quillfen-collector-7d9f8-abcde";
  // Also the workloads an install leaves (Deployments quillfen-collector
  // and quillfen-vrox, StatefulSet quillfen-postgres), each with one ready
  // replica in a status the controller leaves as it is, so a status patch
  // (kubectl patch --subresource=status) can take one down.
  bool workloads = false;
  // Off: nothing of the collector is in the cluster at start. Its bridge
  // waits for an install: it serves the pods that Deployment
  // quillfen-collector makes, with the token of the Secret quillfen-bridge
  // that install applied.
  bool installed = true;
  // The collector's container crash-loops (CrashLoopBackOff), in the pod
  // made at start as in the pods an install makes.
  bool crash_loop = false;
  // The rule checks of its bridge (/v1/scans, from the scenario's
  // `collector: scans:`, tests/fakecluster/collector_scans.hpp). Off: the
  // path answers 404, as a collector too old to serve checks does. The
  // failing objects of an answer are cut at `scan_object_cap` (the answer
  // then says it was truncated); `scan_grid_offset` moves every bucket off
  // the epoch's grid; `scan_delay` holds every scans answer that long.
  bool scans = true;
  std::size_t scan_object_cap = 2000;
  std::chrono::seconds scan_grid_offset{0};
  std::chrono::milliseconds scan_delay{0};
  // How often its passes record what the cluster holds into the timeline
  // its bridge answers with (restarts, Warning events, pod moments,
  // rollouts), as a collector's do: one at start, then one each period.
  // Zero: no passes and an empty timeline, for a benchmark beside which a
  // pass over a large cluster in the same process would run.
  std::chrono::milliseconds pass_interval{30000};
};

// A failure the bridge answers with, for requests whose path starts with
// `path` (empty: every request).
struct BridgeFault {
  std::string path;
  std::chrono::milliseconds delay{0};  // before the answer's head
  int status = 0;                      // answer this status with `body` (0: the real answer)
  std::string body;
  std::size_t pad_to = 0;  // the body padded with spaces to this many bytes
  std::string trailing;    // text appended to the real answer's JSON
  int times = -1;          // how many requests it applies to; -1 = all
};

// One request the bridge received.
struct BridgeRequest {
  std::string method;
  std::string target;
  std::string host;
  std::string authorization;
  std::string connection;
};

struct Options {
  // A folder of object files (*.json, *.yaml, *.yml; several YAML documents
  // per file allowed) and an optional scenario.yaml. Empty: only a
  // "default" and "kube-system" namespace and one node.
  std::filesystem::path scenario;
  std::optional<GenerateOptions> generate;
  bool metrics = true;     // serve metrics.k8s.io and the node stats proxy
  bool controller = true;  // run the deployment/replica set/pod controller loop
  std::chrono::milliseconds controller_interval{200};
  std::chrono::milliseconds bookmark_interval{1000};  // for allowWatchBookmarks
  std::size_t history = 10000;  // watch events kept; older resource versions get 410
  std::vector<User> users;      // empty = default_users()
  std::optional<CollectorOptions> collector;  // or `collector:` in scenario.yaml
  // Over whichever of the two names the collector (the program's
  // --collector switch): installed or not at start, crash-looping.
  std::optional<bool> collector_installed;
  bool collector_crash_loop = false;
  // Applied to the collector's options once they are settled (the
  // program's --collector-scans).
  std::function<void(CollectorOptions&)> adjust_collector;
  int threads = 4;
  std::uint16_t port = 0;  // 0 = any free port
  // Switches of the cluster's API: no NetworkPolicy (networking.k8s.io/v1
  // then serves Ingress and IngressClass only), and the Secrets of namespace
  // quillfen refused to every user (403, in reviews too).
  bool network_policy_api = true;
  bool secrets_forbidden = false;
  // An exec with a terminal runs the requested command for real, in a
  // pseudo-terminal in a temporary folder of its own (tests of real
  // terminal programs; never on by default).
  bool pty_exec = false;
  // Told of each request as it is read, on the server's threads (the
  // program's --request-log, for scripts that count a client's reads).
  std::function<void(const RecordedRequest&)> on_request;
};

struct KubeconfigOptions {
  // Contexts written: <prefix> (the "admin" certificate user, current),
  // <prefix>-token ("tester"), <prefix>-viewer ("viewer") and
  // <prefix>-second (a second name for the admin context).
  std::string prefix = "fake";
  std::string ns = "default";  // the contexts' namespace
};

class FakeCluster {
 public:
  static std::expected<std::unique_ptr<FakeCluster>, std::string> start(Options options = {});
  ~FakeCluster();
  FakeCluster(const FakeCluster&) = delete;
  FakeCluster& operator=(const FakeCluster&) = delete;

  std::uint16_t port() const;
  std::string server_url() const;  // https://127.0.0.1:<port>
  std::string ca_pem() const;
  // Credentials of a user made at start (empty when the user has none).
  std::string client_cert_pem(const std::string& user) const;
  std::string client_key_pem(const std::string& user) const;
  std::string token(const std::string& user) const;
  // Written atomically (temporary file, then rename), mode 0600.
  std::expected<void, std::string> write_kubeconfig(const std::filesystem::path& path,
                                                    const KubeconfigOptions& options = {}) const;

  // The object store. put_object creates or replaces (by apiVersion, kind,
  // namespace, name) and returns the stored object with server fields set;
  // watchers see ADDED or MODIFIED.
  std::expected<nlohmann::json, std::string> put_object(nlohmann::json object);
  std::optional<nlohmann::json> get_object(const std::string& api_version, const std::string& kind,
                                           const std::string& ns, const std::string& name) const;
  bool delete_object(const std::string& api_version, const std::string& kind, const std::string& ns,
                     const std::string& name);
  std::vector<nlohmann::json> list_objects(const std::string& api_version, const std::string& kind,
                                           const std::string& ns = "") const;
  std::int64_t resource_version() const;
  // Forgets the watch history: watches and continue tokens from before now
  // are answered with 410 Gone.
  void compact_history();
  // The usage figures (metrics API, kubelet summaries) change every two
  // minutes; held, they stay as they are now, for a test that compares
  // readings taken some time apart.
  void hold_usage_figures(bool hold);
  // Holds the figures of the period after the one held (or the current
  // one): every running pod's usage moves, and nothing else.
  void next_usage_figures();

  void add_fault(FaultRule fault);
  void clear_faults();
  std::vector<RecordedRequest> requests() const;
  void clear_requests();

  void set_log_source(const std::string& ns, const std::string& pod, const std::string& container,
                      LogSource source);
  void set_exec_hook(ExecHook hook);
  // pods/portforward to `pod`'s `pod_port` connects to 127.0.0.1:<local_port>.
  void set_port_forward_target(const std::string& ns, const std::string& pod,
                               std::uint16_t pod_port, std::uint16_t local_port);
  // The history collector's bridge (when the cluster has a collector).
  void add_bridge_fault(BridgeFault fault);
  void clear_bridge_faults();
  std::vector<BridgeRequest> bridge_requests() const;
  // The collector's pod name, empty when the cluster has no collector.
  std::string collector_pod() const;
  // How many of the collector's passes have ended (0 without a collector).
  std::uint64_t collector_passes() const;

  // Makes the metrics APIService unavailable (503 from metrics.k8s.io) or available again.
  void set_metrics_available(bool available);

  void stop();

  struct Impl;

 private:
  explicit FakeCluster(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen::fakecluster
