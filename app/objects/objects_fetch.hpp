#pragma once
// The object browser's fetch worker: every cluster read and object action of
// the object list runs here, off the UI thread. The UI sends FetchRequest
// values and, once per frame, drains the FetchAnswer values that came back.
// Each request is a task of its own on the worker's runtime (two threads);
// each answer is followed by a repaint request.
//
// The reads themselves are core's (core/cluster/read.hpp): this worker
// only carries requests and answers between the UI thread and them.
//
// Light header: no Asio.
//
// `objects_fetch`: the fetch worker (`FetchWorker`: requests in, answers drained once per frame)
// on core's read road (`k8s_read`): the load loop with tokens, fingerprints and usage every ~10
// s (usage targets, made only for a pass that reads usage, and their coarsened change test; a
// pass of 5,000 rows or more hands the memory it and its usage read freed back to the system,
// `malloc_trim`, before it waits for the next), the catalogue through `CatalogueMerge`, actions
// answered once (or timed out); closing the worker ends the loads' waits for their next pass, so
// the window's closing does not wait out a refresh interval.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/cluster/read_jobs.hpp"
#include "core/object_summary.hpp"
#include "core/resources/discovery.hpp"
#include "core/resources/types.hpp"
#include "core/siphash.hpp"
#include "core/usage/live.hpp"

namespace quillfen::objects_fetch {

// One resource kind in one context (core's record).
using Job = k8s_read::Job;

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

using NamespaceEntry = k8s_read::NamespaceEntry;  // name, phase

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
  // When not empty: the list as runs over the rows of the load's last
  // answer (k8s_read::ListResult::runs), `rows` holding the new ones.
  std::vector<k8s_read::RowRun> runs;
  std::vector<std::string> errors;  // one per failed read
  // Cluster-wide lists the API refused, read namespace by namespace instead.
  std::vector<k8s_read::RefusedRead> refused;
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
// The targets of `rows` added to `targets`: the rows a pass made where it
// stood on the last one's rows for the others. A node or pod that is gone
// stays until the next pass that makes every row.
void add_usage_targets(std::map<std::string, UsageTarget>& targets,
                       const std::vector<ObjectSummary>& rows);
// Usage is read on pass 0 and then about every 10 s.
bool usage_due(std::uint64_t pass, std::optional<std::chrono::milliseconds> period);

// Coarsened copy of a reading: small moves of the figures read as equal.
usage::ClusterUsage coarsen_usage(const usage::ClusterUsage& readings, const UsageTarget& target);
// A result as 128 bits: equal for two results whose coarsened copies (or
// errors) are equal, and for two that differ, equal only by a chance of
// 2^-128.
using UsageDigest = siphash::Digest128;
UsageDigest coarse_usage_digest(const std::expected<usage::ClusterUsage, std::string>& result,
                                const UsageTarget& target);
// Records the coarsened result's digest and says whether it differs from
// the last one's.
bool usage_changed(std::map<std::string, UsageDigest>& last, const std::string& context,
                   const std::expected<usage::ClusterUsage, std::string>& result,
                   const UsageTarget& target);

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
