// A small controller loop that gives the fake cluster life: deployments
// make replica sets, replica sets make pods, pods move through their phases
// as the scenario says, deleted owners take their dependents along, and
// events are written for what happens.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/fakecluster/status.hpp"

namespace quillfen::fakecluster {

class Controller {
 public:
  explicit Controller(struct FakeCluster::Impl& cluster);
  ~Controller();
  void start();
  void stop();
  // Something changed: look at it on the next round.
  void notify(const std::string& resource, const json& object, bool deleted);

 private:
  void run();
  void round();
  struct Work {
    Work(std::string r, std::string n, std::string nm, std::string u, bool d)
        : resource(std::move(r)),
          ns(std::move(n)),
          name(std::move(nm)),
          uid(std::move(u)),
          deleted(d) {}
    std::string resource, ns, name, uid;
    bool deleted = false;
    std::string owner_kind, owner_name;  // the controlling owner, if any
  };
  void schedule(Work w, std::chrono::milliseconds after);
  FakeCluster::Impl& cluster_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Work> queue_;
  bool stopping_ = false;
  std::thread thread_;
  // Work due later (pods ending their grace period).
  std::vector<std::pair<std::chrono::steady_clock::time_point, Work>> timed_;
};

}  // namespace quillfen::fakecluster
