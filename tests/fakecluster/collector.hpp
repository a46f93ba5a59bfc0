// The fake's history collector: its objects in the store and its bridge, a
// small HTTP/1.1 server on a loopback port that the collector pod's port
// 8787 forwards to. Plain Asio (no Beast): one request per connection, as
// the client sends Connection: close.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakecluster/cluster.hpp"
#include "tests/fakecluster/collector_scans.hpp"
#include "tests/fakecluster/collector_timeline.hpp"

namespace quillfen::fakecluster {

class FakeCollector {
 public:
  FakeCollector(FakeCluster::Impl& cluster, CollectorOptions options);
  ~FakeCollector();
  FakeCollector(const FakeCollector&) = delete;
  FakeCollector& operator=(const FakeCollector&) = delete;

  // Puts the namespace, Secret and pod, starts the server and points the
  // pod's port-forward at it, and starts the passes that record the
  // timeline: one at once, then one every `pass_interval`.
  std::expected<void, std::string> start();
  void stop();

  const CollectorOptions& options() const { return options_; }
  // The bridge's loopback port for a port-forward to `pod`'s `port`: a pod
  // of the collector (labelled app=quillfen-collector in quillfen), port
  // 8787; else 0.
  std::uint16_t port_for(const std::string& ns, const std::string& pod, std::uint16_t port) const;
  // The token the bridge asks for: the fixed one of a collector installed at
  // start, else the one in the Secret quillfen-bridge.
  std::string current_token() const;
  void add_fault(BridgeFault fault);
  void clear_faults();
  std::vector<BridgeRequest> requests() const;
  // The passes that have ended so far (a pass while no collector pod is
  // there records nothing, and counts).
  std::uint64_t passes() const { return passes_.load(); }

  // The answer to one request target (exposed for the fake's own tests):
  // status and body.
  std::pair<int, std::string> answer(const std::string& target) const;

  struct Net;

 private:
  FakeCluster::Impl& cluster_;
  CollectorOptions options_;
  mutable std::mutex mutex_;
  std::vector<BridgeFault> faults_;
  std::vector<BridgeRequest> requests_;
  std::unique_ptr<Net> net_;
  // What the rule engine saw failing, kept across answers.
  mutable std::mutex scans_mutex_;
  mutable ScanMemory scan_memory_;
  // What its passes recorded, and the thread that makes them.
  mutable std::optional<RecordedTimeline> timeline_;
  std::thread pass_thread_;
  std::mutex pass_mutex_;
  std::condition_variable pass_wake_;
  bool passes_stopping_ = false;
  std::atomic<std::uint64_t> passes_{0};

  friend struct Net;
  std::optional<BridgeFault> take_fault(const std::string& path);
  void put_installed();
  // Whether a collector pod is there to make the pass: the one made at
  // start, or one an install's Deployment made.
  bool collector_pod_present() const;
  void run_passes();
  void record_pass();
  void stop_passes();
  std::expected<void, std::string> listen();
  void record(BridgeRequest r);
};

// Settles Options::collector from scenario.yaml's `collector:` key when the
// options name none, and makes the scenario crash-loop the collector's pods
// when asked. Before the controller starts.
void resolve_collector(FakeCluster::Impl& cluster);
// Turns the collector on when Options::collector asks for it.
std::expected<void, std::string> start_collector(FakeCluster::Impl& cluster);

}  // namespace quillfen::fakecluster
