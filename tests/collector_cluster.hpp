#pragma once
// The fake cluster the collector's install, removal and access tests run
// against: no collector at start, a quick controller, and faults by method,
// path and status.
#include <chrono>
#include <string>
#include <thread>

#include "tests/catalogue_cluster.hpp"

namespace collector_test {

class CollectorClusterTest : public catalogue_test::ClusterTest {
 protected:
  quillfen::fakecluster::Options options() override {
    quillfen::fakecluster::Options o;
    o.controller = true;
    o.controller_interval = std::chrono::milliseconds(50);
    o.collector = quillfen::fakecluster::CollectorOptions{};
    o.collector->installed = false;
    return o;
  }
  void fault(std::string method, std::string path, int status, bool hang = false,
             std::string message = {}) {
    quillfen::fakecluster::FaultRule f;
    f.method = std::move(method);
    f.path_regex = std::move(path);
    f.status = status;
    f.hang = hang;
    f.message = std::move(message);
    cluster_->add_fault(f);
  }
  // Polls until `ready` holds; false after `limit`.
  template <class F>
  static bool eventually(F ready, std::chrono::seconds limit = std::chrono::seconds(20)) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
  }
};

}  // namespace collector_test
