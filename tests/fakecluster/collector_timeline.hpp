// What the fake's history collector records of the cluster, pass after
// pass, as a collector that runs there does: the last termination of every
// container, the Warning events, the pods' moments and the workloads'
// revisions, made by the program's own collector rules
// (core/collector/collector_rules.hpp) and kept in a history store of its
// own, in memory, with the store's own upsert (a fact seen again keeps its
// first time). The bridge's timeline answers from it: what the passes saw,
// not what the API still holds, so a termination stays at its time after
// the container's next one replaced it in the pod's status.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/history_store/db.hpp"

namespace quillfen::fakecluster {

// The objects one pass read, each list as the API lists it.
struct PassObjects {
  std::vector<nlohmann::json> pods, events, deployments, statefulsets, daemonsets;
};

class RecordedTimeline {
 public:
  // The context the collector writes into its rows; the client puts its own
  // name for the cluster in its place.
  static constexpr const char* kContext = "in-cluster";
  // How long the collector keeps what it saw.
  static constexpr std::uint32_t kRetentionDays = 7;

  // Opens its store.
  static std::expected<RecordedTimeline, std::string> open();

  // One pass at `now` (Unix seconds) over what the API lists then.
  std::expected<void, std::string> record_pass(const PassObjects& objects, std::int64_t now);
  // The /v1/timeline answer: the recorded entries since `since` (Unix
  // seconds) of the namespaces (all when empty), newest first, as the
  // program's own recent timeline reads them.
  nlohmann::json answer(std::int64_t since, const std::vector<std::string>& namespaces,
                        const std::string& generated_at);

 private:
  explicit RecordedTimeline(store::Connection conn);
  std::unique_ptr<std::mutex> mutex_;
  store::Connection conn_;
};

}  // namespace quillfen::fakecluster
