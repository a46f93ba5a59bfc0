// The fake's history collector: its objects in the store and its bridge, a
// small HTTP/1.1 server on a loopback port that the collector pod's port
// 8787 forwards to. Plain Asio (no Beast): one request per connection, as
// the client sends Connection: close.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakecluster/cluster.hpp"
#include "tests/fakecluster/collector_scans.hpp"

namespace quillfen::fakecluster {

class FakeCollector {
 public:
  FakeCollector(FakeCluster::Impl& cluster, CollectorOptions options);
  ~FakeCollector();
  FakeCollector(const FakeCollector&) = delete;
  FakeCollector& operator=(const FakeCollector&) = delete;

  // Puts the namespace, Secret and pod, starts the server and points the
  // pod's port-forward at it.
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

  friend struct Net;
  std::optional<BridgeFault> take_fault(const std::string& path);
  void put_installed();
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
