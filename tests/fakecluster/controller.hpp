// A small controller loop that gives the fake cluster life: deployments
// make replica sets, replica sets make pods, pods move through their phases
// as the scenario says, deleted owners take their dependents along, and
// events are written for what happens.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/fakecluster/status.hpp"

namespace quillfen::fakecluster {

// How long the kubelet waits before it starts a crashed container again,
// given the container's restart count: the first failure is restarted at
// once (count 1 after it), then 10 s, doubling after every restart, at most
// five minutes.
std::chrono::seconds crash_back_off(long restarts);

// The pod-template-hash a deployment's replica set for `pod_template` gets.
std::string pod_template_hash(const json& pod_template);

// The owner reference a controller writes into what it makes of `owner`.
json owner_ref(const std::string& api_version, const std::string& kind, const json& owner);
// Whether `o` names the object of `uid` among its owners.
bool owned_by(const json& o, const std::string& uid);

class EndpointSliceController;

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
  void sync_slices();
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
  std::atomic<bool> leave_round_{false};  // read by the loop without the lock
  std::thread thread_;
  // Keeps the Services' EndpointSlices in step after every round.
  std::unique_ptr<EndpointSliceController> slices_;
  // Work due later (pods ending their grace period).
  std::vector<std::pair<std::chrono::steady_clock::time_point, Work>> timed_;
  // The event each repeated happening is counted on, by what makes two
  // events the same (source, object, type, reason, message), as the
  // kubelet's event recorder merges them. Read and written by the loop only.
  std::map<std::string, std::string> event_names_;
  // The terminating pods (by uid) a round has seen: a pod is removed in a
  // later round than the first that saw it terminating, so the slices
  // synced between the two say it was, however late that first round came.
  // Read and written by the loop only.
  std::set<std::string> seen_terminating_;
};

}  // namespace quillfen::fakecluster
