#pragma once
// The object browser's fetch worker: every cluster read and object action of
// the object list runs here, off the UI thread. The UI sends FetchRequest
// values and, once per frame, drains the FetchAnswer values that came back.
// Each request is a task of its own on the worker's runtime (two threads);
// each answer is followed by a repaint request.
//
// Light header: no Asio. The cluster reads are declared in
// objects_fetch_reads.hpp.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/object_summary.hpp"
#include "core/resources/discovery.hpp"
#include "core/resources/types.hpp"
#include "core/usage/live.hpp"

namespace quillfen::objects_fetch {

// One resource kind in one context.
struct Job {
  std::string context;
  ApiResourceInfoWithContexts api;
  std::optional<std::vector<std::string>> namespaces;  // absent: every namespace
  std::vector<std::string> known_namespaces;           // fallback when a cluster list is forbidden
  bool operator==(const Job&) const = default;
};

// What the load task holds of the list state: the list is current while the
// token it handed out is alive.
struct FetchToken {};

struct LoadContexts {};
struct LoadNamespaces {
  bool is_panel_scope = false;
  std::uint64_t seq = 0;
  std::vector<std::string> contexts;
};
struct LoadResourceTypes {
  std::uint64_t request_id = 0;
  std::vector<std::string> contexts;
};
struct LoadObjects {
  std::uint64_t request_id = 0;
  std::weak_ptr<FetchToken> token;
  std::shared_ptr<std::atomic<std::uint64_t>> loaded_at;  // ms since 1970 of the last good pass
  std::optional<std::chrono::milliseconds> period;
  std::vector<Job> jobs;
};

struct DeleteAction {
  ObjectTarget target;
  bool operator==(const DeleteAction&) const = default;
};
struct ScaleAction {
  ObjectTarget target;
  std::int32_t replicas = 0;
  bool operator==(const ScaleAction&) const = default;
};
struct RestartAction {
  ObjectTarget target;
  bool operator==(const RestartAction&) const = default;
};
using ObjectAction = std::variant<DeleteAction, ScaleAction, RestartAction>;
const ObjectTarget& action_target(const ObjectAction& action);

struct RunAction {
  ObjectAction action;
};

using FetchRequest =
    std::variant<LoadContexts, LoadNamespaces, LoadResourceTypes, LoadObjects, RunAction>;

using NamespaceEntry = std::pair<std::string, std::string>;  // name, phase

struct ContextsAnswer {
  std::expected<std::vector<KubeContextInfo>, std::string> contexts;
};
struct NamespacesAnswer {
  bool is_panel_scope = false;
  std::uint64_t seq = 0;
  // One entry per requested context, sorted by context name.
  std::vector<std::pair<std::string, std::expected<std::vector<NamespaceEntry>, std::string>>>
      results;
};
struct ResourceTypesAnswer {
  std::uint64_t request_id = 0;
  std::vector<ApiResourceInfoWithContexts> types;
  std::vector<std::string> warnings;  // contexts whose discovery failed
};
struct ObjectsAnswer {
  std::uint64_t elapsed_ms = 0;
  std::vector<ObjectSummary> rows;
  std::vector<std::string> errors;  // one per failed read
  std::uint64_t request_id = 0;
  bool unchanged = false;
};
struct ActionOutcome {
  ObjectAction action;
  std::expected<void, std::string> result;
  // The API answered 404 for the object: it is gone, which is what a
  // delete wanted.
  bool already_gone = false;
};
struct UsageAnswer {
  std::expected<usage::ClusterUsage, std::string> usage;
  std::string context;
  std::uint64_t request_id = 0;
};

using FetchAnswer = std::variant<ContextsAnswer, NamespacesAnswer, ResourceTypesAnswer,
                                 ObjectsAnswer, ActionOutcome, UsageAnswer>;

// Rows and the reads that failed. Both can be present: a partial list.
struct ListResult {
  std::vector<ObjectSummary> rows;
  std::vector<std::string> errors;
};

// The reading plan of one job.
struct NoNamespaces {};
struct AllNamespaces {};
struct NamespaceSet {
  std::set<std::string> names;
};
struct NamespaceList {
  std::vector<std::string> names;
};
using NamespaceScope = std::variant<NoNamespaces, AllNamespaces, NamespaceSet, NamespaceList>;
// Up to this many chosen namespaces are read one by one.
inline constexpr std::size_t kPerNamespaceLimit = 6;
NamespaceScope namespace_scope(bool namespaced,
                               const std::optional<std::vector<std::string>>& namespaces);
bool is_forbidden(std::string_view error);

// SipHash-1-3 (keys zero) of the text's bytes followed by 0xFF.
std::uint64_t text_hash(std::string_view text);
std::uint64_t result_fingerprint(const std::vector<ObjectSummary>& rows,
                                 const std::vector<std::string>& errors);
std::uint64_t jobs_key(const std::vector<Job>& jobs);

// Per context: what the usage read looks at.
struct UsageTarget {
  std::vector<std::string> nodes;
  std::map<std::pair<std::string, std::string>, ResourceBounds> pods;
  bool want_nodes = false;
  bool want_pods = false;
  bool want_pod_node_stats = false;
  bool operator==(const UsageTarget&) const = default;
};
std::map<std::string, UsageTarget> usage_targets(const std::vector<ObjectSummary>& rows);
// Usage is read on pass 0 and then about every 10 s.
bool usage_due(std::uint64_t pass, std::optional<std::chrono::milliseconds> period);

// The worker. Requests never block; answers wait until drained.
class FetchWorker {
 public:
  FetchWorker();
  ~FetchWorker();
  FetchWorker(const FetchWorker&) = delete;
  FetchWorker& operator=(const FetchWorker&) = delete;

  void send(FetchRequest request);
  // Every answer waiting now, in the order they were sent.
  std::vector<FetchAnswer> drain();
  // Blocks up to `timeout` for one answer (tests and tools only).
  std::optional<FetchAnswer> wait(std::chrono::milliseconds timeout);

  // An action that has not answered by then is answered with a time-out.
  static constexpr std::chrono::seconds kActionTimeout{60};
  // How long destruction waits for running tasks to end.
  static constexpr std::chrono::seconds kShutdownWait{10};

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillfen::objects_fetch
