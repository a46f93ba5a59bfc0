#pragma once
// The fake API server's demo cluster (a crash loop, an OOM kill, an image
// pull failure, an unschedulable pod, a completed job), brought to life by
// its controller before each test.
#include <chrono>
#include <string>
#include <thread>

#include "tests/build_paths.hpp"
#include "tests/catalogue_cluster.hpp"

namespace catalogue_test {

class DemoClusterTest : public ClusterTest {
 protected:
  quillfen::fakecluster::Options options() override {
    quillfen::fakecluster::Options o;
    o.scenario = std::string(quillfen::build_paths::scenarios_dir()) + "/demo";
    o.controller_interval = std::chrono::milliseconds(50);
    return o;
  }
  void SetUp() override {
    ClusterTest::SetUp();
    for (int i = 0; i < 200 && !demo_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(demo_running());
  }
  // The shop's pods run (three of them restarted), the frontend is ready and
  // the scheduler has said why the batch pod waits.
  bool demo_running() {
    using nlohmann::json;
    auto pods = cluster_->list_objects("v1", "Pod", "shop");
    int restarted = 0;
    for (const auto& p : pods)
      for (const auto& cs : p["status"].value("containerStatuses", json::array()))
        restarted += cs.value("restartCount", 0) > 0;
    auto frontend = cluster_->get_object("apps/v1", "Deployment", "shop", "frontend");
    bool waiting_told = false;
    for (const auto& p : cluster_->list_objects("v1", "Pod", "batch"))
      waiting_told |= p.value("status", json::object()).contains("conditions");
    return pods.size() >= 9 && restarted >= 3 && frontend &&
           (*frontend)["status"].value("readyReplicas", 0) == 3 && waiting_told;
  }
};

}  // namespace catalogue_test
