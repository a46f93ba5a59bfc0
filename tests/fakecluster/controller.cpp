/*
 * Plays the cluster's controllers, scheduler and kubelet for the fake, turning stored Deployments,
 * ReplicaSets and pods into the objects, statuses and events a live cluster would show. Changes
 * come in through notify() onto a queue, and work that has to wait sits in timed_ until it falls
 * due; one thread in run() hands both to round(). A round goes from owners down to pods, and each
 * stage adds the keys it touched to the sets that later stages read. What has to flow back up,
 * such as a started pod for its replica set, is queued for the next round. mutex_ guards the
 * queue, the timed work and the stop flag, and is held only briefly inside a round.
 */
#include "tests/fakecluster/controller.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <tuple>

#include "tests/fakecluster/cluster.hpp"
#include "tests/fakecluster/defaults.hpp"
#include "tests/fakecluster/endpoint_slices.hpp"
#include "tests/fakecluster/metrics_server.hpp"
#include "tests/fakecluster/revisions.hpp"
#include "tests/fakecluster/statefulsets.hpp"

namespace quillfen::fakecluster {
namespace {

using Clock = std::chrono::system_clock;

// A duration as the kubelet's messages print it: "10s", "1m20s", "5m0s".
std::string go_duration(std::chrono::seconds d) {
  long s = d.count();
  if (s < 60) return fmt::format("{}s", s);
  // Whole minutes, then the seconds left over: 160 seconds give "2m40s". The seconds are printed
  // even when they are 0.
  if (s < 3600) return fmt::format("{}m{}s", s / 60, s % 60);
  // s / 60 % 60 is read from the left: all whole minutes first, then those beyond the full hours.
  // 3725 seconds are 62 minutes, so 62 % 60 = 2 and the text is "1h2m5s".
  return fmt::format("{}h{}m{}s", s / 3600, s / 60 % 60, s % 60);
}

// The waiting message of a crash-looping container. The delay is worked out from `restarts`, so a
// caller passes the same count it writes to restartCount; otherwise message and count would
// disagree. With 3 restarts the text starts with "back-off 40s".
std::string back_off_message(const std::string& container, const std::string& pod,
                             const std::string& ns, long restarts) {
  return fmt::format("back-off {} restarting failed container={} pod={}_{}",
                     go_duration(crash_back_off(restarts)), container, pod, ns);
}

// Which pods a replica set gives up first when it scales down, as its
// controller ranks them (without its spreading over nodes): not yet on a
// node, then pending before running, not ready before ready, more restarts
// first, and the newest first.
bool deleted_first(const json& a, const json& b) {
  // The smaller tuple goes first, compared field by field from the left, so readiness only decides
  // between pods of the same phase rank. false sorts before true, and the restart count is negated
  // so that more restarts make a smaller value: (true, 2, true, -3) goes before (true, 2, true,
  // 0).
  auto rank = [](const json& p) {
    const json& st = p.value("status", json::object());
    bool on_node = !p.value("spec", json::object()).value("nodeName", "").empty();
    std::string phase = st.value("phase", "Pending");
    // A phase that is neither Pending nor Running, such as Succeeded or Failed, ranks between the
    // two.
    int phase_rank = phase == "Pending" ? 0 : phase == "Running" ? 2 : 1;
    bool ready = false;
    long restarts = 0;
    for (const auto& c : st.value("conditions", json::array()))
      if (c.value("type", "") == "Ready") ready = c.value("status", "") == "True";
    // The pod counts with its worst container: the highest restart count, not the sum over
    // containers.
    for (const auto& cs : st.value("containerStatuses", json::array()))
      restarts = std::max(restarts, cs.value("restartCount", 0L));
    return std::tuple{on_node, phase_rank, ready, -restarts};
  };
  auto ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb;
  // Newer first; creation times have whole seconds, so the name breaks ties
  // the same way on every round.
  auto ca = a["metadata"].value("creationTimestamp", "");
  auto cb = b["metadata"].value("creationTimestamp", "");
  // Times written in one fixed RFC 3339 layout sort as text in the order of time, so they need no
  // parsing.
  if (ca != cb) return ca > cb;
  // Names are unique within a namespace, so two different pods of one replica set never compare as
  // equal here.
  return a["metadata"].value("name", "") > b["metadata"].value("name", "");
}

// An image as the container runtime names it: short names live on
// docker.io (official ones under library/), with the tag latest if none.
std::string full_image(const std::string& image) {
  std::string name = image;
  auto slash = name.find('/');
  std::string first = slash == std::string::npos ? "" : name.substr(0, slash);
  // The part before the first slash is a registry only if it looks like a host. So
  // "registry.local:5000/app" keeps its registry, "team/app" becomes "docker.io/team/app:latest"
  // and "app:1.2", which has no slash, becomes "docker.io/library/app:1.2".
  bool has_registry = first.find('.') != std::string::npos ||
                      first.find(':') != std::string::npos || first == "localhost";
  if (!has_registry)
    name = (slash == std::string::npos ? "docker.io/library/" : "docker.io/") + name;
  auto last_slash = name.rfind('/');
  // A colon is a tag only after the last slash; in "registry.local:5000/app" it belongs to the
  // port, and ":latest" is still added. An image pinned by a digest (with @) gets no tag.
  if (name.find('@') == std::string::npos &&
      name.find(':', last_slash == std::string::npos ? 0 : last_slash) == std::string::npos)
    name += ":latest";
  return name;
}

// The image's repository and a digest made from its name, as imageID shows it.
std::string image_id(const std::string& image) {
  std::string full = full_image(image);
  // A digest the name already carries is cut off first, then the tag, so that only the repository
  // stands before the new "@sha256:".
  std::string repo = full.substr(0, full.find('@'));
  auto last_slash = repo.rfind('/');
  // The search starts at the last slash so that a registry's port is not mistaken for the tag.
  if (auto colon = repo.find(':', last_slash); colon != std::string::npos) repo.resize(colon);
  // Four hashes of 16 hex digits each give the 64 digits of a SHA-256. The running number added to
  // the name makes the four blocks differ. std::hash only promises equal results for equal text
  // within one run of the program, so the digest is not one to keep and compare later.
  std::string digest;
  for (int i = 0; digest.size() < 64; ++i)
    digest += fmt::format("{:016x}", std::hash<std::string>{}(full + std::to_string(i)));
  return repo + "@sha256:" + digest.substr(0, 64);
}

// The result points into `nodes` and is valid only while that vector lives unchanged. An unknown
// name gives null, which host_ip_of and pod_ip_on both accept.
const json* node_named(const std::vector<json>& nodes, const std::string& name) {
  for (const auto& n : nodes)
    if (n["metadata"].value("name", "") == name) return &n;
  return nullptr;
}

// The node's own address, where its pods' hostIP points.
std::string host_ip_of(const json* node) {
  if (node)
    for (const auto& a : node->value("status", json::object()).value("addresses", json::array()))
      if (a.value("type", "") == "InternalIP") return a.value("address", "");
  // Used for an unknown node as well as for one that lists no InternalIP address.
  return "10.0.0.2";
}

// A pod address inside the node's pod range (its podCIDR, a /24).
std::string pod_ip_on(const json* node, const std::string& ns, const std::string& name) {
  std::string cidr = node ? node->value("spec", json::object()).value("podCIDR", "") : "";
  std::string prefix = "10.244.0.";
  if (auto dot = cidr.rfind('.'); dot != std::string::npos) prefix = cidr.substr(0, dot + 1);
  // The last number comes from the pod's namespace and name, so asking again gives the same
  // address. The hash modulo 250, plus 2, lies between 2 and 251, which leaves out .0, .1 and
  // .255.
  return fmt::format("{}{}", prefix, std::hash<std::string>{}(ns + "/" + name) % 250 + 2);
}

// A deletionTimestamp means the deletion was asked for but the object is still there, held by a
// finalizer or its grace period. The object must have its metadata, which is read without a check.
bool terminating(const json& o) {
  return o["metadata"].contains("deletionTimestamp");
}

// Whether the kubelet has started a pod's first init container: it no
// longer waits with PodInitializing.
bool init_container_started(const json& status) {
  const json inits = status.value("initContainerStatuses", json::array());
  // A pod without init containers gives false too, so callers that must tell the cases apart look
  // at the list themselves.
  if (inits.empty()) return false;
  // The first one is enough, since init containers run one after the other and none can start
  // before it.
  const json& state = inits[0].value("state", json::object());
  // Any other state counts as started, waiting with CrashLoopBackOff included. That is how round()
  // tells a pod already in its init crash loop from one still to be started.
  return !(state.contains("waiting") &&
           state["waiting"].value("reason", "") == "PodInitializing");
}

// What a scenario wants a pod to do: Running unless a behaviour rule matches.
std::string behaviour_for(const json& scenario, const json& pod) {
  std::string ns = pod["metadata"].value("namespace", "");
  std::string name = pod["metadata"].value("name", "");
  // The rules are tried in their order and the first match decides, so a narrow rule has to stand
  // before a wide one. A condition the rule does not name is not checked: a rule with none of them
  // matches every pod.
  for (const auto& b : scenario.value("behaviours", json::array())) {
    if (b.contains("namespace") && b["namespace"] != ns) continue;
    if (b.contains("name_prefix") && !name.starts_with(b.value("name_prefix", ""))) continue;
    if (b.contains("labels")) {
      // Each label of the rule has to match; the pod may have more.
      bool ok = true;
      for (const auto& [k, v] : b["labels"].items())
        if (pod["metadata"].value("labels", json::object()).value(k, "") != v) ok = false;
      if (!ok) continue;
    }
    // A matching rule without a phase means Running and ends the search, so the pod's own
    // annotation is then not looked at.
    return b.value("phase", "Running");
  }
  // Pods may also say it themselves.
  return pod["metadata"]
      .value("annotations", json::object())
      .value("fakecluster.quillfen/behaviour", "Running");
}

// How long the kubelet pulls the pod's image before its containers start:
// the `pull_seconds` of the first behaviour rule that matches (0: the image
// is already on the node).
long pull_seconds_for(const json& scenario, const json& pod) {
  std::string ns = pod["metadata"].value("namespace", "");
  std::string name = pod["metadata"].value("name", "");
  for (const auto& b : scenario.value("behaviours", json::array())) {
    if (b.contains("namespace") && b["namespace"] != ns) continue;
    if (b.contains("name_prefix") && !name.starts_with(b.value("name_prefix", ""))) continue;
    // The first match ends the search even if it has no pull_seconds, which then count as 0. A
    // negative number is raised to 0, so callers only need to test for more than 0.
    return std::max(0L, b.value("pull_seconds", 0L));
  }
  return 0;
}

// Copies the value and leaves out object fields that are null, at every depth. Nulls inside an
// array stay, because dropping them would shift the other elements. An object whose fields were
// all null stays as an empty object.
json template_without_nulls(const json& j) {
  if (j.is_array()) {
    json out = json::array();
    for (const auto& e : j) out.push_back(template_without_nulls(e));
    return out;
  }
  if (!j.is_object()) return j;
  json out = json::object();
  for (const auto& [k, v] : j.items())
    if (!v.is_null()) out[k] = template_without_nulls(v);
  return out;
}

}  // namespace

bool owned_by(const json& o, const std::string& uid) {
  // Each level is checked before it is read, so an object without metadata or owner references
  // just counts as not owned. That matters because callers run this over every object of a type.
  const auto m = o.find("metadata");
  if (m == o.end() || !m->is_object()) return false;
  const auto refs = m->find("ownerReferences");
  if (refs == m->end() || !refs->is_array()) return false;
  // Any reference with the uid counts, not only the one marked as controller. The uid is compared
  // and not the name, so an owner made again under the same name does not inherit the old one's
  // dependents.
  for (const auto& r : *refs)
    if (r.is_object() && r.value("uid", "") == uid) return true;
  return false;
}

// The owner must already have its name and uid, so it has to be an object read from the store.
// "controller": true is what notify() looks for when it notes whose object changed; without it a
// change to the dependent would not wake its owner.
json owner_ref(const std::string& api_version, const std::string& kind, const json& owner) {
  return {
      {"apiVersion", api_version},       {"kind", kind},       {"name", owner["metadata"]["name"]},
      {"uid", owner["metadata"]["uid"]}, {"controller", true}, {"blockOwnerDeletion", true}};
}

std::string pod_template_hash(const json& tmpl) {
  // A controller hashes the template as decoded, where a null field is one
  // not set: `kubectl rollout undo` writes the old template back with
  // "creationTimestamp": null in its metadata, and it is the same template.
  std::size_t h = std::hash<std::string>{}(template_without_nulls(tmpl).dump());
  // The alphabet has no vowels, so a hash cannot spell a word. sizeof also counts the closing null
  // character, hence the minus one below, which leaves 27 characters.
  static const char alphabet[] = "bcdfghjklmnpqrstvwxz2456789";
  std::string out;
  for (int i = 0; i < 10; ++i) {
    // Writes the hash in base 27, lowest digit first, and always ten digits. A hash of 100 gives
    // 100 % 27 = 19, which is 'z', then 100 / 27 = 3, which is 'f', then eight times 'b' for the
    // zeros: "zfbbbbbbbb".
    out += alphabet[h % (sizeof alphabet - 1)];
    h /= (sizeof alphabet - 1);
  }
  return out;
}

// The wait doubles with every restart up to five minutes: 10, 20, 40, 80, 160 and then 300
// seconds. A count of 0 gives 10 as well.
std::chrono::seconds crash_back_off(long restarts) {
  constexpr long kCap = 300;
  long seconds = 10;
  // Stops doubling once the cap is reached, so a huge restart count can neither run long nor
  // overflow. For 6 restarts the loop ends at 320, which the min below lowers to 300.
  for (long i = 1; i < restarts && seconds < kCap; ++i) seconds *= 2;
  return std::chrono::seconds(std::min(seconds, kCap));
}

// Keeps a reference only, so the cluster has to outlive the controller. No thread runs until
// start().
Controller::Controller(FakeCluster::Impl& cluster) : cluster_(cluster) {}

Controller::~Controller() {
  // Destroying a std::thread that is still joinable ends the program, so the thread has to be
  // joined before the members go.
  stop();
}

void Controller::start() {
  // Look at every workload and pod once: the scenario may need work. The
  // scenarios' StatefulSets keep the pods they were recorded with (none, in
  // the demo); a set applied later gets its pods and claims.
  for (const char* plural : {"deployments", "replicasets", "pods"}) {
    // Pods are in the core API group, whose name is the empty string; the other two are in "apps".
    auto t = cluster_.find_type(plural == std::string("pods") ? "" : "apps", "v1", plural);
    // Read in place: a copy of every pod of a large cluster would double
    // the fake's memory for a moment.
    cluster_.store.scan(*t, "", "", [&](const std::string&, const json& o) {
      const json& m = o["metadata"];
      queue_.push_back(
          Work{t->key(), m.value("namespace", ""), m.value("name", ""), m.value("uid", ""), false});
      return true;
    });
  }
  // The sets the scenario starts with have the revision of their template
  // from when they were made, as their controllers left it.
  for (const char* plural : {"statefulsets", "daemonsets"}) {
    auto t = cluster_.find_type("apps", "v1", plural);
    if (!t) continue;
    for (const auto& set : cluster_.store.list(*t, ""))
      keep_set_revision(cluster_, *t, set, set["metadata"].value("creationTimestamp", ""));
  }
  // Has to exist before the thread does: run() syncs the slices as its first act and uses the
  // pointer without a check.
  slices_ = std::make_unique<EndpointSliceController>(cluster_);
  thread_ = std::thread([this] { run(); });
}

void Controller::stop() {
  {
    // The flag is set under the mutex so that run() cannot miss it between checking its condition
    // and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // round() looks at this one between objects, without taking the mutex, so a long round ends
    // early as well.
    leave_round_ = true;
  }
  wake_.notify_all();
  // Not joinable means start() never ran or stop() has already joined, so calling stop() again, as
  // the destructor does, has no effect. Otherwise this waits for the round in progress to leave.
  if (thread_.joinable()) thread_.join();
}

void Controller::notify(const std::string& resource, const json& object, bool deleted) {
  // Nothing here reacts to events, while round() records many of them; queueing each would only
  // wake the thread for nothing.
  if (resource == "/events") return;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Only the names and the uid are kept, not the object. round() reads the object again, so it
    // acts on the latest state and not on that of the notification.
    Work w{resource, object["metadata"].value("namespace", ""),
           object["metadata"].value("name", ""), object["metadata"].value("uid", ""), deleted};
    // The controlling owner is noted now because a deleted object can no longer be read when the
    // round comes to it, and its owner still has to learn of the change.
    for (const auto& r : object["metadata"].value("ownerReferences", json::array()))
      if (r.value("controller", false)) {
        w.owner_kind = r.value("kind", "");
        w.owner_name = r.value("name", "");
      }
    queue_.push_back(std::move(w));
  }
  wake_.notify_all();
}

// Takes mutex_ itself, so the caller must not hold it. The thread is not woken: the calls come
// from round(), which runs on that thread, and run() looks at timed_ again before it sleeps.
void Controller::schedule(Work w, std::chrono::milliseconds after) {
  std::lock_guard lock(mutex_);
  // An object has one timed entry at most, and the first one stands even if the new time is
  // sooner. round() takes due entries out before it handles them, so a pod can be scheduled again
  // while it is being handled.
  for (const auto& [at, t] : timed_)
    if (t.resource == w.resource && t.ns == w.ns && t.name == w.name) return;  // already due
  // The steady clock keeps the wait right even if the system's time is set meanwhile.
  timed_.emplace_back(std::chrono::steady_clock::now() + after, std::move(w));
}

void Controller::sync_slices() {
  // This runs on the controller's thread, outside the try block around round(); an exception that
  // left the thread's function would end the whole program.
  try {
    slices_->sync();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fakecluster endpoint slices: %s\n", e.what());
  }
}

void Controller::run() {
  // The slices of what the cluster started with.
  sync_slices();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Nothing to do costs nothing: sleep until a change comes in or timed
    // work falls due. Changes are taken in rounds an interval apart at most.
    auto now = std::chrono::steady_clock::now();
    // One hour is only the upper limit of the sleep when no timed work is nearer.
    auto until = now + std::chrono::hours(1);
    for (const auto& t : timed_) until = std::min(until, t.first);
    // A change in the queue ends the wait at once through the condition. Timed work waits at least
    // controller_interval, even if it is due sooner or overdue, which keeps the loop from spinning
    // on it.
    wake_.wait_until(lock, std::max(until, now + cluster_.options.controller_interval),
                     [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    now = std::chrono::steady_clock::now();
    bool due =
        std::any_of(timed_.begin(), timed_.end(), [&](const auto& t) { return t.first <= now; });
    // Woken by the time limit with nothing to do, so it goes back to sleep without a round.
    if (queue_.empty() && !due) continue;
    // The mutex has to be free here: notify() must be able to add changes during the pause and the
    // round, and round() locks it itself.
    lock.unlock();
    // Let a burst of changes settle into one round.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    try {
      round();
    } catch (const std::exception& e) {
      // A malformed object must not stop the cluster's life; say so and go on.
      std::fprintf(stderr, "fakecluster controller: %s\n", e.what());
    }
    // Pods this round started, readied or removed, and Services that changed.
    if (!leave_round_) sync_slices();
    // The loop's condition and the next wait both need the lock again.
    lock.lock();
  }
}

void Controller::round() {
  std::deque<Work> work;
  {
    std::lock_guard lock(mutex_);
    // Takes the whole queue in one step. Changes that come in from here on, those of this round
    // included, go into the fresh queue and are handled by the next round.
    work.swap(queue_);
    auto due = std::chrono::steady_clock::now();
    for (auto it = timed_.begin(); it != timed_.end();) {
      // Taken out of timed_ as it becomes work, as schedule() would otherwise refuse a new time
      // for the same object.
      if (it->first <= due) {
        work.push_back(it->second);
        it = timed_.erase(it);
      } else {
        ++it;
      }
    }
  }
  auto& c = cluster_;
  auto& store = c.store;
  auto deploy_t = *c.find_type("apps", "v1", "deployments");
  auto rs_t = *c.find_type("apps", "v1", "replicasets");
  auto sts_t = *c.find_type("apps", "v1", "statefulsets");
  auto ds_t = *c.find_type("apps", "v1", "daemonsets");
  auto cr_t = *c.find_type("apps", "v1", "controllerrevisions");
  auto pod_t = *c.find_type("", "v1", "pods");
  auto ev_t = *c.find_type("", "v1", "events");
  auto ns_t = *c.find_type("", "v1", "namespaces");
  auto node_t = *c.find_type("", "v1", "nodes");
  // One time for the whole round, so that the events and statuses written in it agree with one
  // another.
  auto now = Clock::now();

  auto event = [&](const json& obj, const std::string& kind, const std::string& type,
                   const std::string& reason, const std::string& message,
                   const std::string& component) {
    std::string ns = obj["metadata"].value("namespace", "default");
    std::string name = obj["metadata"].value("name", "");
    std::string ts = rfc3339(now);
    // The kubelet reports from its node.
    std::string host = component == "kubelet"
                           ? obj.value("spec", json::object()).value("nodeName", "")
                           : std::string();
    // What makes two events the same. The uid is part of it, so a pod made again under an old name
    // starts its own event, and the message is too, so another text gives another event.
    std::string same = fmt::format("{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}", component, host, kind, ns,
                                   name, obj["metadata"].value("uid", ""), type, reason, message);
    if (auto known = event_names_.find(same); known != event_names_.end()) {
      // The same again: one more on its count, as the recorder does.
      auto counted = store.modify(ev_t, ns, known->second, [&](json o) -> Result<> {
        long count = o.value("count", 1L) + 1;
        o["count"] = count;
        o["lastTimestamp"] = ts;
        o["series"] = {{"count", count}, {"lastObservedTime", rfc3339_micro(now)}};
        // In the Kubernetes API a resourceVersion sent with a write asks for exactly that version,
        // and a write without one is unconditional. Each change this round makes through modify()
        // drops it like this.
        o["metadata"].erase("resourceVersion");
        return o;
      });
      // If the update failed, the code goes on and records the event as a new one.
      if (counted) return;
      event_names_.erase(known);  // the event went (deleted, or its namespace did)
    }
    // The event's name ends in the time plus a number from its reason and message. The time is the
    // same for the whole round, so without that number two events of one object in one round would
    // get the same name.
    json e = {
        {"apiVersion", "v1"},
        {"kind", "Event"},
        {"metadata",
         {{"name",
           fmt::format("{}.{:x}", name,
                       std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch())
                               .count() +
                           std::hash<std::string>{}(reason + message) % 100000)},
          {"namespace", ns}}},
        {"involvedObject",
         {{"apiVersion", kind == "Pod" ? "v1" : "apps/v1"},
          {"kind", kind},
          {"name", name},
          {"namespace", ns},
          {"uid", obj["metadata"].value("uid", "")},
          {"resourceVersion", obj["metadata"].value("resourceVersion", "")}}},
        {"reason", reason},
        {"message", message},
        {"type", type},
        {"count", 1},
        {"firstTimestamp", ts},
        {"lastTimestamp", ts},
        {"source", host.empty() ? json{{"component", component}}
                                : json{{"component", component}, {"host", host}}},
        {"eventTime", nullptr},
        {"reportingComponent", component},
        {"reportingInstance", host}};
    // The name is remembered only if the event was stored, so after a failure the next one tries
    // to create it again instead of counting up something that is not there.
    if (store.create(ev_t, e)) event_names_[same] = e["metadata"]["name"];
  };

  // Keys of the form "namespace/name". As sets they fold repeats together: ten changed pods of one
  // replica set still give it a single pass.
  std::set<std::string> deployments, replicasets, statefulsets, daemonsets, pods;
  std::vector<std::string> deleted_uids;
  for (const auto& w : work) {
    std::string key = w.ns + "/" + w.name;
    // The uid is all that is left to find the dependents by. A deleted object's key may still
    // enter the sets below; the later stages read it from the store, find nothing and skip it.
    if (w.deleted) deleted_uids.push_back(w.uid);
    if (w.resource == deploy_t.key()) deployments.insert(key);
    if (w.resource == rs_t.key()) replicasets.insert(key);
    if (w.resource == sts_t.key()) statefulsets.insert(key);
    if (w.resource == ds_t.key() && !w.deleted) daemonsets.insert(key);
    if (w.resource == pod_t.key()) pods.insert(key);
    // A change to what an owner controls is a change for the owner.
    if (w.owner_kind == "ReplicaSet") replicasets.insert(w.ns + "/" + w.owner_name);
    if (w.owner_kind == "Deployment") deployments.insert(w.ns + "/" + w.owner_name);
    if (w.owner_kind == "StatefulSet") statefulsets.insert(w.ns + "/" + w.owner_name);
    if (w.resource == ns_t.key() && !w.deleted) {
      // Read again, because the queued change may be older than what the store holds now.
      if (auto nso = store.get(ns_t, "", w.name); nso && terminating(*nso)) {
        // A terminating namespace empties, then goes.
        std::shared_lock lock(c.types_mutex);
        // A copy of the list, so that the lock on the types is not held while objects are removed
        // and their changes reported.
        std::vector<ResourceType> types(c.resources.all().begin(), c.resources.all().end());
        lock.unlock();
        for (const auto& t : types) {
          // These API groups answer on request and keep no objects of their own, so there is
          // nothing of theirs to empty.
          if (!t.namespaced || t.group == "metrics.k8s.io" || t.group == "authorization.k8s.io")
            continue;
          for (const auto& o : store.list(t, w.name)) {
            // Removed straight from the store and not through delete_object, so pods here do not
            // go through the grace period that the pod stage below gives them.
            auto r = store.remove(t, w.name, o["metadata"]["name"]);
            if (r) c.after_change(t, *r, true);
          }
        }
        // The namespace itself goes last, after what was in it.
        auto r = store.remove(ns_t, "", w.name);
        if (r) c.after_change(ns_t, *r, true);
      }
    }
    // Owners that went take their dependents (background) or wait for them (foreground).
  }
  // Garbage collection of dependents whose owner is gone or deleting in the foreground.
  if (!deleted_uids.empty() || !work.empty()) {
    for (const auto& t : std::vector<ResourceType>{rs_t, cr_t, pod_t}) {
      // The dependents are collected first and deleted after the scan, so the store is not changed
      // while it is being walked.
      std::vector<json> victims;
      for (const auto& uid : deleted_uids) {
        // An empty uid would match an owner reference that has no uid of its own, and delete an
        // object that belongs to someone else.
        if (uid.empty()) continue;
        store.scan(t, "", "", [&](const std::string&, const json& o) {
          if (owned_by(o, uid)) victims.push_back(o);
          return true;
        });
      }
      for (const auto& v : victims) {
        // Background: the dependent goes without waiting for its own dependents.
        auto r = c.delete_object(t, v["metadata"].value("namespace", ""), v["metadata"]["name"],
                                 json{{"propagationPolicy", "Background"}});
        (void)r;
      }
    }
  }
  // Foreground deletions: drop the finalizer once no dependents are left.
  for (const auto& key : deployments) {
    if (leave_round_) return;  // stopping: a large round must not hold the exit up
    // Splits the key again. Kubernetes names cannot contain a slash, so the first one is the
    // separator.
    auto slash = key.find('/');
    auto d = store.get(deploy_t, key.substr(0, slash), key.substr(slash + 1));
    if (!d) continue;
    std::string ns = key.substr(0, slash);
    std::string uid = (*d)["metadata"].value("uid", "");
    if (terminating(*d)) {
      // Stays true as long as one replica set is left, even one already on its way out; the
      // Deployment has to wait for that one too.
      bool any = false;
      for (const auto& rs : store.list(rs_t, ns))
        if (owned_by(rs, uid)) {
          any = true;
          if (!terminating(rs))
            (void)c.delete_object(rs_t, ns, rs["metadata"]["name"],
                                  json{{"propagationPolicy", "Foreground"}});
        }
      if (!any) {
        auto r = store.modify(deploy_t, ns, (*d)["metadata"]["name"], [](json o) -> Result<> {
          auto f = o["metadata"].value("finalizers", json::array());
          // Only the foreground finalizer goes. Any other finalizer stays in the list.
          json kept = json::array();
          for (const auto& x : f)
            if (x != "foregroundDeletion") kept.push_back(x);
          o["metadata"]["finalizers"] = kept;
          o["metadata"].erase("resourceVersion");
          return o;
        });
        if (r) c.after_change(deploy_t, *r, true);
      }
      // A Deployment being deleted must not reach the code below, which would give it a new
      // replica set.
      continue;
    }
    // A metrics-server state the fake presents keeps its hand-made status.
    if ((*d)["metadata"].value("annotations", json::object()).value(kStaticAnnotation, "") == "true")
      continue;
    // Deployment: one replica set per pod template, the newest one scaled up.
    json tmpl = (*d).value("spec", json::object()).value("template", json::object());
    // The hash is the link between a Deployment's present template and the replica set made for
    // it: the set with this value in its pod-template-hash label is the current one, and the
    // others belong to earlier templates.
    std::string hash = pod_template_hash(tmpl);
    long replicas = (*d)["spec"].value("replicas", 1L);
    bool found = false;
    // These are added up from the statuses of the replica sets, not from pods. They therefore show
    // what the last replica set pass wrote, which is why that stage queues the Deployment again.
    long ready = 0, updated = 0, total = 0;
    // The revision numbers: the highest of the other replica sets, and the
    // current one's.
    int revision = 0, current_revision = 0;
    const auto revision_of = [](const json& rs) {
      // A missing annotation and one that is not a number both give 0, so such a replica set
      // counts as older than any numbered one.
      return std::atoi(rs["metadata"]
                           .value("annotations", json::object())
                           .value("deployment.kubernetes.io/revision", "0")
                           .c_str());
    };
    // A pass of its own before any scaling, because the numbers of all replica sets have to be
    // known before the current one can be judged. One that is terminating counts with the others
    // even if its hash matches.
    for (const auto& rs : store.list(rs_t, ns)) {
      if (!owned_by(rs, uid)) continue;
      if (!terminating(rs) &&
          rs["metadata"].value("labels", json::object()).value("pod-template-hash", "") == hash)
        current_revision = revision_of(rs);
      else
        revision = std::max(revision, revision_of(rs));
    }
    for (const auto& rs : store.list(rs_t, ns)) {
      if (!owned_by(rs, uid) || terminating(rs)) continue;
      bool current =
          rs["metadata"].value("labels", json::object()).value("pod-template-hash", "") == hash;
      // The change is made in one step: the current set gets the full number and the earlier ones
      // 0 in the same round, with no gradual hand-over between them.
      long want = current ? replicas : 0;
      if (current) found = true;
      const json& st = rs.value("status", json::object());
      total += st.value("replicas", 0L);
      ready += st.value("readyReplicas", 0L);
      if (current) updated += st.value("replicas", 0L);
      if (rs["spec"].value("replicas", 1L) != want) {
        long old = rs["spec"].value("replicas", 1L);
        (void)store.modify(rs_t, ns, rs["metadata"]["name"], [&](json o) -> Result<> {
          o["spec"]["replicas"] = want;
          o["metadata"].erase("resourceVersion");
          return o;
        });
        // Puts the set on this round's list, so that its pods are made or deleted by the stage
        // below without waiting for another round.
        replicasets.insert(ns + "/" + rs["metadata"].value("name", ""));
        event(*d, "Deployment", "Normal", "ScalingReplicaSet",
              fmt::format("Scaled {} replica set {} to {} from {}", want > old ? "up" : "down",
                          rs["metadata"].value("name", ""), want, old),
              "deployment-controller");
      }
    }
    // With replica sets of revisions 1, 2 and 3 and a template changed back to that of 1,
    // current_revision is 1 and revision is 3, so the old set becomes revision 4. With a single
    // set of revision 1 the other number is 0 and nothing changes.
    if (found && current_revision <= revision) {
      // Back to a template it had before (a rollback): that replica set
      // becomes the newest revision.
      for (const auto& rs : store.list(rs_t, ns))
        if (owned_by(rs, uid) && !terminating(rs) &&
            rs["metadata"].value("labels", json::object()).value("pod-template-hash", "") == hash)
          (void)store.modify(rs_t, ns, rs["metadata"]["name"], [&](json o) -> Result<> {
            o["metadata"]["annotations"]["deployment.kubernetes.io/revision"] =
                std::to_string(revision + 1);
            o["metadata"].erase("resourceVersion");
            return o;
          });
      current_revision = revision + 1;
    }
    if (!found) {
      json labels = tmpl.value("metadata", json::object()).value("labels", json::object());
      // The hash goes into the labels, the pod template and the selector alike. The Deployment's
      // own labels are shared by all its replica sets, so without it each set's selector would
      // match the pods of the others.
      labels["pod-template-hash"] = hash;
      json rs_tmpl = tmpl;
      rs_tmpl["metadata"]["labels"] = labels;
      json selector = (*d)["spec"].value("selector", json::object());
      selector["matchLabels"]["pod-template-hash"] = hash;
      std::string name = (*d)["metadata"].value("name", "") + "-" + hash;
      // Made with its full replica count and a status of 0. Its pods follow in this same round,
      // because its key is added to `replicasets` when the creation succeeds.
      auto r = store.create(
          rs_t, {{"apiVersion", "apps/v1"},
                 {"kind", "ReplicaSet"},
                 {"metadata",
                  {{"name", name},
                   {"namespace", ns},
                   {"labels", labels},
                   {"annotations",
                    {{"deployment.kubernetes.io/revision", std::to_string(revision + 1)},
                     {"deployment.kubernetes.io/desired-replicas", std::to_string(replicas)}}},
                   {"ownerReferences", {owner_ref("apps/v1", "Deployment", *d)}}}},
                 {"spec", {{"replicas", replicas}, {"selector", selector}, {"template", rs_tmpl}}},
                 {"status", {{"replicas", 0}}}});
      if (r) {
        replicasets.insert(ns + "/" + name);
        // If the creation failed, current_revision is still 0 and the Deployment keeps the
        // revision annotation it has.
        current_revision = revision + 1;
        event(*d, "Deployment", "Normal", "ScalingReplicaSet",
              fmt::format("Scaled up replica set {} to {}", name, replicas),
              "deployment-controller");
      }
    }
    // The Deployment carries its current replica set's revision.
    if (current_revision > 0)
      (void)store.modify(deploy_t, ns, (*d)["metadata"]["name"], [&](json o) -> Result<> {
        o["metadata"]["annotations"]["deployment.kubernetes.io/revision"] =
            std::to_string(current_revision);
        o["metadata"].erase("resourceVersion");
        return o;
      });
    auto counted = store.modify(
        deploy_t, ns, (*d)["metadata"]["name"],
        [&](json o) -> Result<> {
          // Starts from the status already there, so fields not set here are kept.
          json st = o.value("status", json::object());
          // Tells clients that this status belongs to the spec of that generation; kubectl's
          // rollout status waits for it before it believes the counts.
          st["observedGeneration"] = o["metadata"].value("generation", 1);
          st["replicas"] = total;
          st["updatedReplicas"] = updated;
          st["readyReplicas"] = ready;
          st["availableReplicas"] = ready;
          // With 3 replicas and 1 ready this is 2. The counts that would be 0 are erased below, as
          // the API leaves out empty counts.
          st["unavailableReplicas"] = std::max(0L, replicas - ready);
          if (ready == 0) st.erase("readyReplicas");
          if (ready == 0) st.erase("availableReplicas");
          if (replicas - ready <= 0) st.erase("unavailableReplicas");
          std::string ts = rfc3339(now);
          // A Deployment scaled to 0 counts as available, since 0 ready pods are all it asked for.
          bool available = ready >= replicas;
          // Kept before the list is replaced, because the times of unchanged conditions are taken
          // from it further down.
          json before = st.value("conditions", json::array());
          // The rollout counts as finished only when enough pods are of the current template and
          // no others are counted. With 3 wanted, 3 updated and 2 old ones left the total is 5, so
          // the reason is still ReplicaSetUpdated.
          st["conditions"] = {
              {{"type", "Available"},
               {"status", available ? "True" : "False"},
               {"reason", available ? "MinimumReplicasAvailable" : "MinimumReplicasUnavailable"},
               {"message", available ? "Deployment has minimum availability."
                                     : "Deployment does not have minimum availability."},
               {"lastUpdateTime", ts},
               {"lastTransitionTime", ts}},
              {{"type", "Progressing"},
               {"status", "True"},
               {"reason", updated >= replicas && total == replicas ? "NewReplicaSetAvailable"
                                                                   : "ReplicaSetUpdated"},
               {"message",
                fmt::format("ReplicaSet \"{}-{}\" {}", o["metadata"].value("name", ""), hash,
                            updated >= replicas && total == replicas
                                ? "has successfully progressed."
                                : "is progressing.")},
               {"lastUpdateTime", ts},
               {"lastTransitionTime", ts}}};
          // Conditions that still say the same keep their times, so an
          // unchanged deployment is not rewritten on every round.
          for (auto& cond : st["conditions"])
            for (const auto& was : before)
              if (was.value("type", "") == cond["type"] &&
                  was.value("status", "") == cond["status"] &&
                  was.value("reason", "") == cond["reason"] &&
                  was.value("message", "") == cond["message"]) {
                cond["lastUpdateTime"] = was.value("lastUpdateTime", ts);
                cond["lastTransitionTime"] = was.value("lastTransitionTime", ts);
              }
          o["status"] = st;
          o["metadata"].erase("resourceVersion");
          return o;
        },
        true);
    // The metrics API's APIService follows its Deployment's ready replicas.
    if (counted) follow_metrics_apiservice(c, deploy_t, *counted, false);
  }

  // Replica sets: as many pods as asked for.
  auto nodes = store.list(node_t, "");
  for (const auto& key : replicasets) {
    if (leave_round_) return;  // stopping: a large round must not hold the exit up
    auto slash = key.find('/');
    std::string ns = key.substr(0, slash);
    auto rs = store.get(rs_t, ns, key.substr(slash + 1));
    if (!rs) continue;
    std::string uid = (*rs)["metadata"].value("uid", "");
    // A replica set being deleted wants no pods, so the code below deletes those it has and makes
    // no new ones.
    long want = terminating(*rs) ? 0 : (*rs)["spec"].value("replicas", 1L);
    std::vector<json> mine;
    // Two different counts: `mine` leaves out pods already terminating, so their replacements are
    // made without waiting for them, while any_left includes them, as a foreground deletion has to
    // wait until they are really gone.
    bool any_left = false;
    store.scan(pod_t, ns, "", [&](const std::string&, const json& p) {
      if (owned_by(p, uid)) {
        any_left = true;
        if (!terminating(p)) mine.push_back(p);
      }
      return true;
    });
    long have = static_cast<long>(mine.size());
    // A foreground deletion ends once the pods it waited for are gone.
    if (terminating(*rs) && !any_left) {
      auto r = store.modify(rs_t, ns, (*rs)["metadata"]["name"], [](json o) -> Result<> {
        json kept = json::array();
        for (const auto& x : o["metadata"].value("finalizers", json::array()))
          if (x != "foregroundDeletion") kept.push_back(x);
        o["metadata"]["finalizers"] = kept;
        o["metadata"].erase("resourceVersion");
        return o;
      });
      // Whether this counts as a deletion is read from the store: with another finalizer left the
      // replica set may still be there, and then it was only changed.
      if (r) c.after_change(rs_t, *r, !store.get(rs_t, ns, (*rs)["metadata"]["name"]));
      continue;
    }
    for (long i = have; i < want; ++i) {
      json tmpl = (*rs)["spec"].value("template", json::object());
      json meta = tmpl.value("metadata", json::object());
      // The pod gets only the start of its name here; the full name is read from the stored object
      // below, for the pod's key and for the event.
      meta["generateName"] = (*rs)["metadata"].value("name", "") + "-";
      meta["namespace"] = ns;
      // Without this reference owned_by() would not count the pod, and the next pass would make
      // yet another one.
      meta["ownerReferences"] = json::array({owner_ref("apps/v1", "ReplicaSet", *rs)});
      json pod = {{"apiVersion", "v1"},
                  {"kind", "Pod"},
                  {"metadata", meta},
                  {"spec", tmpl.value("spec", json::object())},
                  {"status", {{"phase", "Pending"}, {"qosClass", "Burstable"}}}};
      apply_defaults(pod_t, pod);
      auto r = store.create(pod_t, pod);
      if (r) {
        // Lets the pod stage of this same round schedule the new pod.
        pods.insert(ns + "/" + (*r)["metadata"].value("name", ""));
        event(*rs, "ReplicaSet", "Normal", "SuccessfulCreate",
              fmt::format("Created pod: {}", (*r)["metadata"].value("name", "")),
              "replicaset-controller");
      }
    }
    std::vector<json> victims;
    if (have > want) {
      // Sorts a copy, as `mine` is still needed for the ready count. With 5 pods and 2 wanted, the
      // first 3 in deletion order are kept as victims.
      victims = mine;
      std::stable_sort(victims.begin(), victims.end(), deleted_first);
      victims.resize(static_cast<std::size_t>(have - want));
    }
    for (const json& p : victims) {
      (void)c.delete_object(pod_t, ns, p["metadata"]["name"], json::object());
      event(*rs, "ReplicaSet", "Normal", "SuccessfulDelete",
            fmt::format("Deleted pod: {}", p["metadata"].value("name", "")),
            "replicaset-controller");
    }
    long ready = 0;
    for (const auto& p : mine)
      for (const auto& cs :
           p.value("status", json::object()).value("containerStatuses", json::array()))
        if (cs.value("ready", false)) {
          ++ready;
          // Leaves the container loop, so that a pod with several ready containers is counted
          // once.
          break;
        }
    (void)store.modify(
        rs_t, ns, (*rs)["metadata"]["name"],
        [&](json o) -> Result<> {
          json st = {{"replicas", std::min(have, std::max(want, have))},
                     {"fullyLabeledReplicas", have},
                     {"observedGeneration", o["metadata"].value("generation", 1)}};
          // The number of pods before this round's creations and deletions. The status is
          // therefore one step behind until the set's next pass.
          st["replicas"] = have;
          if (ready > 0) {
            st["readyReplicas"] = ready;
            st["availableReplicas"] = ready;
          }
          o["status"] = st;
          o["metadata"].erase("resourceVersion");
          return o;
        },
        true);
    for (const auto& ref : (*rs)["metadata"].value("ownerReferences", json::array()))
      if (ref.value("kind", "") == "Deployment") {
        // The Deployment stage of this round is already over, so the owner is queued for the next
        // one, where it adds up the status just written. No wake-up is needed: run() checks the
        // queue itself before it sleeps.
        std::lock_guard lock(mutex_);
        queue_.push_back(
            Work{deploy_t.key(), ns, ref.value("name", ""), ref.value("uid", ""), false});
      }
  }

  // A pod whose first init container fails as it starts: it is restarted
  // after its back-off, twice as long each time, and the app containers wait
  // (PodInitializing) while the pod is not initialized.
  const auto init_crash_loop = [&](json& o, const std::string& ts, long restarts) {
    // A reference into the object, so the assignments below change `o` itself. The pod must
    // already have a status for its first init container, which the scheduling step gives it.
    json& first = o["status"]["initContainerStatuses"][0];
    const std::string cname = first.value("name", "");
    first["image"] = full_image(first.value("image", ""));
    // The name was just written in full, and full_image leaves a full name as it is. So the digest
    // is the same as from the short name, and it stays the same on each later restart.
    first["imageID"] = image_id(first.value("image", ""));
    first["ready"] = false;
    first["started"] = false;
    first["restartCount"] = restarts;
    first["state"] = {{"waiting",
                       {{"reason", "CrashLoopBackOff"},
                        {"message", back_off_message(cname, o["metadata"].value("name", ""),
                                                     o["metadata"].value("namespace", ""),
                                                     restarts)}}}};
    // finishedAt is what init_crash_loop_step measures the back-off from, so it has to be renewed
    // with every failure.
    first["lastState"] = {
        {"terminated", {{"exitCode", 1}, {"reason", "Error"}, {"startedAt", ts}, {"finishedAt", ts}}}};
  };
  const auto init_events = [&](const json& pod) {
    const json& ct = pod["spec"]["initContainers"][0];
    const std::string cname = ct.value("name", "");
    const std::string pod_name = pod["metadata"].value("name", "");
    // The texts are the same at every restart, so from the second time on event() only raises the
    // counts of the events already there.
    event(pod, "Pod", "Normal", "Pulled",
          fmt::format("Container image \"{}\" already present on machine", ct.value("image", "")),
          "kubelet");
    event(pod, "Pod", "Normal", "Created", fmt::format("Created container {}", cname), "kubelet");
    event(pod, "Pod", "Normal", "Started", fmt::format("Started container {}", cname), "kubelet");
    event(pod, "Pod", "Warning", "BackOff",
          fmt::format("Back-off restarting failed container {} in pod {}_{}({})", cname, pod_name,
                      pod["metadata"].value("namespace", ""), pod["metadata"].value("uid", "")),
          "kubelet");
  };
  const auto start_crash_looping_init = [&](const json& pod, const std::string& ip,
                                            Clock::time_point at) {
    const std::string ns = pod["metadata"].value("namespace", "");
    const std::string name = pod["metadata"].value("name", "");
    const std::string ts = rfc3339(at);
    init_events(pod);
    (void)store.modify(
        pod_t, ns, name,
        [&](json o) -> Result<> {
          init_crash_loop(o, ts, 1);
          // The phase is left alone and stays Pending. The pod loop tests for exactly that,
          // together with a started init container, when it hands the pod to init_crash_loop_step.
          json& st = o["status"];
          st["podIP"] = ip;
          st["podIPs"] = {{{"ip", ip}}};
          const std::string first = o["spec"]["initContainers"][0].value("name", "");
          st["conditions"] = {
              {{"type", "Initialized"},
               {"status", "False"},
               {"reason", "ContainersNotInitialized"},
               {"message", fmt::format("containers with incomplete status: [{}]", first)},
               {"lastTransitionTime", ts}},
              {{"type", "Ready"}, {"status", "False"}, {"reason", "ContainersNotReady"}, {"lastTransitionTime", ts}},
              {{"type", "ContainersReady"}, {"status", "False"}, {"reason", "ContainersNotReady"}, {"lastTransitionTime", ts}},
              {{"type", "PodScheduled"}, {"status", "True"}, {"lastTransitionTime", ts}}};
          o["metadata"].erase("resourceVersion");
          return o;
        },
        true);
    // Comes back after the first back-off of 10 seconds. The uid is left empty because round()
    // only uses it for deleted objects.
    schedule(Work{pod_t.key(), ns, name, "", false},
             std::chrono::duration_cast<std::chrono::milliseconds>(crash_back_off(1)));
  };
  const auto init_crash_loop_step = [&](const json& pod, Clock::time_point at) {
    const std::string ns = pod["metadata"].value("namespace", "");
    const std::string name = pod["metadata"].value("name", "");
    const json& first = pod["status"]["initContainerStatuses"][0];
    const long restarts = first.value("restartCount", 0L);
    // Without a readable finishedAt the back-off counts as over, and the container is restarted at
    // once.
    const auto fin = parse_rfc3339(
        first.value("lastState", json::object()).value("terminated", json::object()).value("finishedAt", ""));
    // Another change to the pod can bring it here before its time; then only the rest is waited
    // for. With 2 restarts the back-off is 20 seconds, so after 5 of them the new wait is 20 - 5 +
    // 1 = 16. The extra second keeps the next look from coming too early.
    if (fin && at - *fin < crash_back_off(restarts)) {
      schedule(Work{pod_t.key(), ns, name, "", false},
               std::chrono::duration_cast<std::chrono::milliseconds>(
                   crash_back_off(restarts) - (at - *fin) + std::chrono::seconds(1)));
      return;
    }
    init_events(pod);
    (void)store.modify(
        pod_t, ns, name,
        [&](json o) -> Result<> {
          init_crash_loop(o, rfc3339(at), restarts + 1);
          o["metadata"].erase("resourceVersion");
          return o;
        },
        true);
    // The count just written decides the next wait, so it matches the delay given in the
    // container's message.
    schedule(Work{pod_t.key(), ns, name, "", false},
             std::chrono::duration_cast<std::chrono::milliseconds>(crash_back_off(restarts + 1)));
  };

  // Both kinds of set get the revision of their template kept here. Pods are another matter: this
  // round has no step of its own that makes them for DaemonSets.
  for (const auto& [t, keys] : {std::pair{&sts_t, &statefulsets}, std::pair{&ds_t, &daemonsets}})
    for (const auto& key : *keys) {
      const auto slash = key.find('/');
      if (auto set = store.get(*t, key.substr(0, slash), key.substr(slash + 1)))
        keep_set_revision(c, *t, *set);
    }
  // Runs before the pod loop because it is handed `pods`, the keys that loop goes through.
  sync_statefulsets(c, statefulsets, pods, event);

  // Pods: scheduled, then started (or failing as the scenario says); removed
  // when their grace period is over.
  for (const auto& key : pods) {
    if (leave_round_) return;  // stopping: a large round must not hold the exit up
    auto slash = key.find('/');
    std::string ns = key.substr(0, slash);
    std::string name = key.substr(slash + 1);
    auto p = store.get(pod_t, ns, name);
    if (!p) continue;
    if (terminating(*p)) {
      // Grace periods are honoured up to a second, so deletions stay quick.
      long grace = (*p)["metadata"].value("deletionGracePeriodSeconds", 0L);
      auto marked = parse_rfc3339((*p)["metadata"].value("deletionTimestamp", ""));
      auto started = marked ? *marked - std::chrono::seconds(grace) : now;
      auto end = started + std::chrono::seconds(std::min(grace, 1L));
      const std::string uid = (*p)["metadata"].value("uid", "");
      // The first look never removes the pod, even without a grace period, so there is a time in
      // which it can be seen not ready and stopping.
      const bool first_seen = seen_terminating_.insert(uid).second;
      if (now < end || first_seen) {
        // True only while a container still says ready. The block below sets them all to not
        // ready, so the next look finds none and the Killing events are not recorded again.
        bool stopping = false;
        for (const auto& cs :
             (*p).value("status", json::object()).value("containerStatuses", json::array()))
          if (cs.value("ready", false)) stopping = true;
        if (stopping) {
          (void)store.modify(
              pod_t, ns, name,
              [&](json o) -> Result<> {
                o["metadata"].erase("resourceVersion");
                for (auto& cs : o["status"]["containerStatuses"]) cs["ready"] = false;
                return o;
              },
              true);
          for (const auto& ct : (*p)["spec"].value("containers", json::array()))
            event(*p, "Pod", "Normal", "Killing",
                  fmt::format("Stopping container {}", ct.value("name", "")), "kubelet");
        }
        // Looks again soon; this goes on every 300 milliseconds or so until the grace period is
        // over.
        schedule(Work{pod_t.key(), ns, name, "", false}, std::chrono::milliseconds(300));
        continue;
      }
      // The uid is needed no longer, and dropping it keeps the set from growing with every pod
      // ever deleted.
      seen_terminating_.erase(uid);
      auto r = store.remove(pod_t, ns, name);
      if (r) c.after_change(pod_t, *r, true);
      continue;
    }
    json st = (*p).value("status", json::object());
    std::string phase = st.value("phase", "Pending");
    std::string behaviour = behaviour_for(c.scenario, *p);
    // Without any node in the cluster this block is skipped. A pod just made then has no container
    // statuses, so nothing counts as being created below and it stays Pending.
    if (!(*p)["spec"].contains("nodeName") && !nodes.empty()) {
      if (behaviour == "Unschedulable") {
        (void)store.modify(
            pod_t, ns, name,
            [&](json o) -> Result<> {
              o["status"]["phase"] = "Pending";
              o["status"]["conditions"] = json::array(
                  {json{{"type", "PodScheduled"},
                        {"status", "False"},
                        {"reason", "Unschedulable"},
                        {"message", fmt::format("0/{} nodes are available: {} Insufficient cpu.",
                                                nodes.size(), nodes.size())}}});
              o["metadata"].erase("resourceVersion");
              return o;
            },
            true);
        // No new look is scheduled: the pod stays Pending until some change brings it up again.
        continue;
      }
      // The node follows from the pod's name alone, so the same name lands on the same node as
      // long as the list of nodes is the same. How full a node is plays no part.
      std::string node = nodes[std::hash<std::string>{}(name) % nodes.size()]
                             .value("metadata", json::object())
                             .value("name", "");
      (void)store.modify(pod_t, ns, name, [&](json o) -> Result<> {
        o["spec"]["nodeName"] = node;
        o["metadata"].erase("resourceVersion");
        return o;
      });
      // A pod put in already running (tests do) keeps the status it came with.
      if (phase != "Pending") continue;
      // A pod with init containers waits for them: every container says
      // PodInitializing until the first init container starts.
      const json init_specs = (*p)["spec"].value("initContainers", json::array());
      // The reason is more than text: the steps below look for ContainerCreating, or at the first
      // init container for PodInitializing, to decide whether a pod still has to be started.
      const std::string waiting = init_specs.empty() ? "ContainerCreating" : "PodInitializing";
      const auto waiting_status = [&](const json& ct) {
        return json{{"name", ct.value("name", "")},
                    {"image", ct.value("image", "")},
                    {"imageID", ""},
                    {"ready", false},
                    {"restartCount", 0},
                    {"started", false},
                    {"state", {{"waiting", {{"reason", waiting}}}}}};
      };
      json containers = json::array(), inits = json::array();
      for (const auto& ct : (*p)["spec"].value("containers", json::array()))
        containers.push_back(waiting_status(ct));
      for (const auto& ct : init_specs) inits.push_back(waiting_status(ct));
      (void)store.modify(
          pod_t, ns, name,
          [&](json o) -> Result<> {
            // Replaces the whole status. startTime is the moment from which a slow image pull is
            // measured later.
            o["status"] = {{"phase", "Pending"},
                           {"hostIP", host_ip_of(node_named(nodes, node))},
                           {"qosClass", "Burstable"},
                           {"startTime", rfc3339(now)},
                           {"containerStatuses", containers},
                           {"conditions",
                            {{{"type", "PodScheduled"},
                              {"status", "True"},
                              {"lastTransitionTime", rfc3339(now)}}}}};
            if (!inits.empty()) o["status"]["initContainerStatuses"] = inits;
            o["metadata"].erase("resourceVersion");
            return o;
          },
          true);
      event(*p, "Pod", "Normal", "Scheduled",
            fmt::format("Successfully assigned {}/{} to {}", ns, name, node), "default-scheduler");
      if (const long pull = pull_seconds_for(c.scenario, *p); pull > 0) {
        for (const auto& ct : (*p)["spec"].value("containers", json::array()))
          event(*p, "Pod", "Normal", "Pulling",
                fmt::format("Pulling image \"{}\"", ct.value("image", "")), "kubelet");
        // The pod comes back when the pull should be over; the remaining time is then worked out
        // again from startTime.
        schedule(Work{pod_t.key(), ns, name, "", false}, std::chrono::seconds(pull));
        continue;
      }
      std::lock_guard lock(mutex_);
      // The containers start in the next round and not in this one, so the pod can be seen
      // scheduled but not yet running in between.
      queue_.push_back(Work{pod_t.key(), ns, name, "", false});
      continue;
    }
    // Has to come before the start code below. This pod is still Pending, but its init container
    // has already failed once and now only moves through its back-off.
    if (phase == "Pending" && behaviour == "InitCrashLoopBackOff" &&
        init_container_started(st)) {
      init_crash_loop_step(*p, now);
      continue;
    }
    if (phase == "Running" && (behaviour == "CrashLoopBackOff" || behaviour == "OOMKilled")) {
      // A crash-looping container is started again once its back-off is
      // over, dies at once, and waits twice as long the next time.
      std::chrono::seconds next = crash_back_off(1);
      bool restarted = false;
      std::string ts = rfc3339(now);
      auto r = store.modify(
          pod_t, ns, name,
          [&](json o) -> Result<> {
            for (auto& cs : o["status"]["containerStatuses"]) {
              long restarts = cs.value("restartCount", 0L);
              auto fin = parse_rfc3339(cs.value("lastState", json::object())
                                           .value("terminated", json::object())
                                           .value("finishedAt", ""));
              // Still waiting, so this container stays as it is. With 3 restarts the back-off is
              // 40 seconds; after 25 of them the rest plus one second is 40 - 25 + 1 = 16.
              if (fin && now - *fin < crash_back_off(restarts)) {
                next = std::chrono::duration_cast<std::chrono::seconds>(
                    crash_back_off(restarts) - (now - *fin) + std::chrono::seconds(1));
                continue;
              }
              ++restarts;
              restarted = true;
              cs["restartCount"] = restarts;
              // Only the times of the last failure move. Its exit code and reason stay from the
              // first one, so an OOMKilled container still says so after many restarts.
              cs["lastState"]["terminated"]["startedAt"] = ts;
              cs["lastState"]["terminated"]["finishedAt"] = ts;
              cs["state"] = {
                  {"waiting",
                   {{"reason", "CrashLoopBackOff"},
                    {"message", back_off_message(cs.value("name", ""), name, ns, restarts)}}}};
              next = crash_back_off(restarts);
            }
            o["metadata"].erase("resourceVersion");
            return o;
          },
          true);
      // A look that came before the back-off was over restarts nothing, so it must not record
      // events either.
      if (r && restarted) {
        const std::string cname = (*p)["spec"]["containers"][0].value("name", "");
        event(*p, "Pod", "Normal", "Pulled",
              fmt::format("Container image \"{}\" already present on machine",
                          (*p)["spec"]["containers"][0].value("image", "")),
              "kubelet");
        event(*p, "Pod", "Normal", "Created", fmt::format("Created container {}", cname),
              "kubelet");
        event(*p, "Pod", "Normal", "Started", fmt::format("Started container {}", cname),
              "kubelet");
        event(*p, "Pod", "Warning", "BackOff",
              fmt::format("Back-off restarting failed container {} in pod {}_{}({})", cname, name,
                          ns, (*p)["metadata"].value("uid", "")),
              "kubelet");
      }
      schedule(Work{pod_t.key(), ns, name, "", false},
               std::chrono::duration_cast<std::chrono::milliseconds>(next));
      continue;
    }
    // Pods that run, succeeded or failed need nothing more from here on; only Pending ones can
    // still be started.
    if (phase != "Pending") continue;
    bool creating = false;
    for (const auto& cs : st.value("containerStatuses", json::array()))
      if (cs.value("state", json::object()).value("waiting", json::object()).value("reason", "") ==
          "ContainerCreating")
        creating = true;
    const bool has_inits = !st.value("initContainerStatuses", json::array()).empty();
    // With init containers the app containers wait with PodInitializing and never say
    // ContainerCreating, so the first init container decides instead.
    if (has_inits) creating = !init_container_started(st);
    if (!creating) continue;
    // A slow image pull: the containers start once it is over.
    const long pull = pull_seconds_for(c.scenario, *p);
    if (pull > 0) {
      // startTime comes from the scheduling step. If it cannot be read, no time is left to wait
      // and the containers start now.
      auto started = parse_rfc3339(st.value("startTime", ""));
      // A pull of 30 seconds that began 12 seconds ago leaves 18. Once it is over the value is 0
      // or negative, and the start goes on below.
      const auto left = started ? std::chrono::seconds(pull) - (now - *started)
                                : std::chrono::seconds(0);
      if (left > std::chrono::seconds(0)) {
        // The 50 milliseconds on top make sure the next look finds the pull finished and not just
        // short of it.
        schedule(Work{pod_t.key(), ns, name, "", false},
                 std::chrono::duration_cast<std::chrono::milliseconds>(left) +
                     std::chrono::milliseconds(50));
        continue;
      }
    }
    // The kubelet starts the containers, the init containers first.
    std::string ip = pod_ip_on(node_named(nodes, (*p)["spec"].value("nodeName", "")), ns, name);
    std::string ts = rfc3339(now);
    if (has_inits && behaviour == "InitCrashLoopBackOff") {
      start_crash_looping_init(*p, ip, now);
      continue;
    }
    for (const auto& ct : (*p)["spec"].value("containers", json::array())) {
      event(*p, "Pod", "Normal", "Pulled",
            pull > 0 ? fmt::format("Successfully pulled image \"{}\" in {}s",
                                   ct.value("image", ""), pull)
                     : fmt::format("Container image \"{}\" already present on machine",
                                   ct.value("image", "")),
            "kubelet");
      event(*p, "Pod", "Normal", "Created",
            fmt::format("Created container {}", ct.value("name", "")), "kubelet");
      if (behaviour == "Running" || behaviour == "Completed")
        event(*p, "Pod", "Normal", "Started",
              fmt::format("Started container {}", ct.value("name", "")), "kubelet");
    }
    if (behaviour == "CrashLoopBackOff" || behaviour == "OOMKilled")
      event(*p, "Pod", "Warning", "BackOff",
            fmt::format("Back-off restarting failed container {} in pod {}_{}({})",
                        (*p)["spec"]["containers"][0].value("name", ""), name, ns,
                        (*p)["metadata"].value("uid", "")),
            "kubelet");
    if (behaviour == "ImagePullBackOff")
      event(*p, "Pod", "Warning", "Failed", "Error: ImagePullBackOff", "kubelet");
    (void)store.modify(
        pod_t, ns, name,
        [&](json o) -> Result<> {
          json statuses = json::array();
          bool all_ready = true;
          for (const auto& ct : o["spec"].value("containers", json::array())) {
            // pod_template_hash serves as a plain text hash here: a string passes through it
            // unchanged before hashing. The two parts of ten characters come from the address with
            // the container's name and from the pod's name, so containers of one pod get different
            // IDs.
            json cs = {{"name", ct.value("name", "")},
                       {"image", full_image(ct.value("image", ""))},
                       {"imageID", image_id(ct.value("image", ""))},
                       {"containerID", "containerd://" +
                                           pod_template_hash(json(ip + ct.value("name", ""))) +
                                           pod_template_hash(json(name))}};
            if (behaviour == "CrashLoopBackOff" || behaviour == "OOMKilled") {
              bool oom = behaviour == "OOMKilled";
              cs["ready"] = false;
              cs["started"] = false;
              // This count agrees with the back-off of one restart in the message and in the
              // schedule() call after this update.
              cs["restartCount"] = 1;  // the first failure was restarted at once
              cs["state"] = {{"waiting",
                              {{"reason", "CrashLoopBackOff"},
                               {"message", back_off_message(ct.value("name", ""), name, ns, 1)}}}};
              // 137 is 128 plus 9, the exit code of a process ended by SIGKILL, which is how the
              // kernel stops one that ran out of memory.
              cs["lastState"] = {{"terminated",
                                  {{"exitCode", oom ? 137 : 1},
                                   {"reason", oom ? "OOMKilled" : "Error"},
                                   {"startedAt", ts},
                                   {"finishedAt", ts}}}};
              all_ready = false;
            } else if (behaviour == "ImagePullBackOff") {
              // Never pulled: no image digest, no container.
              cs["imageID"] = "";
              cs.erase("containerID");
              cs["ready"] = false;
              cs["started"] = false;
              cs["restartCount"] = 0;
              cs["state"] = {{"waiting",
                              {{"reason", "ImagePullBackOff"},
                               {"message", fmt::format("Back-off pulling image \"{}\"",
                                                       ct.value("image", ""))}}}};
              all_ready = false;
            } else if (behaviour == "Completed") {
              cs["ready"] = false;
              cs["started"] = false;
              cs["restartCount"] = 0;
              cs["state"] = {{"terminated",
                              {{"exitCode", 0},
                               {"reason", "Completed"},
                               {"startedAt", ts},
                               {"finishedAt", ts}}}};
              // A finished container is not ready, so the pod's Ready condition is False although
              // it succeeded.
              all_ready = false;
            } else {
              // Reached by every other behaviour, unknown names included. InitCrashLoopBackOff
              // also ends here for a pod without init containers, as there is nothing in it that
              // could fail that way.
              cs["ready"] = true;
              cs["started"] = true;
              cs["restartCount"] = 0;
              cs["state"] = {{"running", {{"startedAt", ts}}}};
            }
            statuses.push_back(cs);
          }
          json& s = o["status"];
          s["containerStatuses"] = statuses;
          // Init containers ran to completion before the app containers.
          if (s.contains("initContainerStatuses"))
            for (auto& cs : s["initContainerStatuses"]) {
              const std::string cname = cs.value("name", "");
              cs["imageID"] = image_id(cs.value("image", ""));
              cs["image"] = full_image(cs.value("image", ""));
              cs["ready"] = true;
              cs["started"] = false;
              cs["state"] = {{"terminated",
                              {{"exitCode", 0},
                               {"reason", "Completed"},
                               {"startedAt", ts},
                               {"finishedAt", ts}}}};
            }
          s["podIP"] = ip;
          s["podIPs"] = {{{"ip", ip}}};
          // A crash-looping pod has to say Running: the back-off step above only takes pods in
          // that phase, and without it the container would never be restarted.
          s["phase"] = behaviour == "Completed" ? "Succeeded" : "Running";
          std::string ready = all_ready ? "True" : "False";
          s["conditions"] = {
              {{"type", "Initialized"}, {"status", "True"}, {"lastTransitionTime", ts}},
              {{"type", "Ready"}, {"status", ready}, {"lastTransitionTime", ts}},
              {{"type", "ContainersReady"}, {"status", ready}, {"lastTransitionTime", ts}},
              {{"type", "PodScheduled"}, {"status", "True"}, {"lastTransitionTime", ts}}};
          o["metadata"].erase("resourceVersion");
          return o;
        },
        true);
    // The first restart is due after 10 seconds. From then on the back-off step schedules each
    // next look itself.
    if (behaviour == "CrashLoopBackOff" || behaviour == "OOMKilled")
      schedule(Work{pod_t.key(), ns, name, "", false},
               std::chrono::duration_cast<std::chrono::milliseconds>(crash_back_off(1)));
    for (const auto& ref : (*p)["metadata"].value("ownerReferences", json::array()))
      if (ref.value("kind", "") == "ReplicaSet" || ref.value("kind", "") == "StatefulSet") {
        // The owner's stage has already run in this round, so it is queued for the next one to
        // count the pod that just started. The lock is taken anew for each reference and freed
        // right after the push.
        std::lock_guard lock(mutex_);
        queue_.push_back(Work{ref.value("kind", "") == "ReplicaSet" ? rs_t.key() : sts_t.key(), ns,
                              ref.value("name", ""), ref.value("uid", ""), false});
      }
  }
}

}  // namespace quillfen::fakecluster
