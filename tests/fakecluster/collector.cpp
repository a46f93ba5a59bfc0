#include "tests/fakecluster/collector.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include "core/api_client/base64.hpp"
#include "core/quantity.hpp"
#include "tests/fakecluster/defaults.hpp"
#include "tests/fakecluster/metrics_server.hpp"
#include "tests/fakecluster/status.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace quillfen::fakecluster {

namespace {

// The namespace of the objects put here, and the one namespace where a pod counts as the
// collector's.
constexpr const char* kNs = "quillfen";

// Writes straight to the store instead of going through create_object. An object whose kind the
// cluster does not serve is dropped without an error. Taking `o` by value lets apply_defaults fill
// in fields without touching the caller's object.
void put_object(FakeCluster::Impl& c, json o) {
  auto type = c.find_kind(o.value("apiVersion", ""), o.value("kind", ""));
  if (!type) return;
  apply_defaults(*type, o);
  c.store.put(*type, std::move(o), false);
}

// The node a scheduler would have put the collector on: the first Node of
// the cluster. Empty only in a cluster without nodes, where a real pod would
// stay Pending; the fake keeps it Running so tests need no node.
std::string first_node(FakeCluster::Impl& c) {
  auto type = c.find_kind("v1", "Node");
  if (!type) return {};
  std::string name;
  // Returning false ends the scan, so the first node visited is the one named.
  c.store.scan(*type, "", "", [&](const std::string&, const json& node) {
    name = node["metadata"].value("name", "");
    return false;
  });
  return name;
}

// A status not listed here, such as the 405 that serve sends, goes out with the word "Status";
// HTTP clients act on the number, not on this text.
std::string reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, and a plain char above 127 may
  // be negative, hence the cast to unsigned char first.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "a,b" gives two entries and "a,,b" three, the middle one empty, while a trailing comma adds
// nothing. An empty string gives an empty list, which in_scope reads as every namespace.
std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    auto c = s.find(',', start);
    // Without a further comma `c` is npos, and substr then takes the rest of the string.
    out.push_back(s.substr(start, c == std::string::npos ? c : c - start));
    if (c == std::string::npos) break;
    start = c + 1;
  }
  return out;
}

// An empty list means no restriction, so a client that leaves out `namespaces` sees all of them.
bool in_scope(const std::vector<std::string>& namespaces, const std::string& ns) {
  return namespaces.empty() || std::find(namespaces.begin(), namespaces.end(), ns) != namespaces.end();
}

// Sums a pod up in one word, with `reason` filled in only where there is one. A waiting container
// outranks the phase: a Running pod whose container waits in CrashLoopBackOff is "Waiting".
std::string pod_state(const json& pod, std::string& reason) {
  const json status = pod.value("status", json::object());
  for (const auto& cs : status.value("containerStatuses", json::array())) {
    auto waiting = cs.value("state", json::object()).value("waiting", json::object());
    if (waiting.contains("reason")) {
      reason = waiting.value("reason", "");
      // ContainerCreating is part of a normal start, so the loop goes on and the phase decides.
      // The reason stays set: such a pod in phase Pending comes out as "Pending" with reason
      // "ContainerCreating".
      if (reason != "ContainerCreating") return "Waiting";
    }
  }
  std::string phase = status.value("phase", "Unknown");
  if (phase == "Running") {
    for (const auto& c : status.value("conditions", json::array()))
      if (c.value("type", "") == "Ready" && c.value("status", "") == "True") return "Ready";
    // Running without a Ready condition of "True" is NotReady, also when the pod has no conditions
    // at all.
    return "NotReady";
  }
  if (phase == "Pending" || phase == "Succeeded" || phase == "Failed") return phase;
  // What is left is "Unknown", the default for a missing phase, or a phase not handled above. It
  // is passed on as the reason so that the client can still see it.
  reason = phase;
  return "NotReady";
}

// One of the installed collector's workloads with one ready replica, its
// status hand-made (the controller makes no pods for it).
json collector_workload(const char* kind, const char* name, const std::string& now) {
  // `name` serves as the app label, the selector and the template's label alike, so the selector
  // matches the template. For "quillfen-collector" it is also the label by which port_for and
  // collector_pod_present know a collector pod.
  const json labels = {{"app", name}, {"app.kubernetes.io/part-of", "quillfen"}};
  return {{"apiVersion", "apps/v1"},
          {"kind", kind},
          {"metadata",
           {{"name", name},
            {"namespace", kNs},
            {"creationTimestamp", now},
            {"labels", labels},
            {"annotations", {{kStaticAnnotation, "true"}}}}},
          {"spec",
           {{"replicas", 1},
            {"selector", {{"matchLabels", {{"app", name}}}}},
            {"template",
             {{"metadata", {{"labels", labels}}},
              {"spec", {{"containers", {{{"name", name}, {"image", "ghcr.io/quillfen/collector:0.4.0"}}}}}}}}}},
          {"status",
           {{"observedGeneration", 1},
            {"replicas", 1},
            {"readyReplicas", 1},
            {"availableReplicas", 1},
            {"updatedReplicas", 1}}}};
}

// The kind the rule engine's word names, as the fake serves it.
std::optional<ResourceType> scan_kind(const FakeCluster::Impl& c, const std::string& word) {
  // Each word maps to group, version and plural. Short forms such as "pvcs", "pvs" and "hpa" stand
  // beside the full plurals and lead to the same type.
  static const std::map<std::string, std::array<const char*, 3>> kWords = {
      {"pods", {"", "v1", "pods"}},
      {"nodes", {"", "v1", "nodes"}},
      {"namespaces", {"", "v1", "namespaces"}},
      {"services", {"", "v1", "services"}},
      {"configmaps", {"", "v1", "configmaps"}},
      {"pvcs", {"", "v1", "persistentvolumeclaims"}},
      {"persistentvolumeclaims", {"", "v1", "persistentvolumeclaims"}},
      {"pvs", {"", "v1", "persistentvolumes"}},
      {"persistentvolumes", {"", "v1", "persistentvolumes"}},
      {"deployments", {"apps", "v1", "deployments"}},
      {"statefulsets", {"apps", "v1", "statefulsets"}},
      {"daemonsets", {"apps", "v1", "daemonsets"}},
      {"replicasets", {"apps", "v1", "replicasets"}},
      {"jobs", {"batch", "v1", "jobs"}},
      {"cronjobs", {"batch", "v1", "cronjobs"}},
      {"ingresses", {"networking.k8s.io", "v1", "ingresses"}},
      {"hpa", {"autoscaling", "v2", "horizontalpodautoscalers"}},
      {"horizontalpodautoscalers", {"autoscaling", "v2", "horizontalpodautoscalers"}},
  };
  auto it = kWords.find(word);
  if (it == kWords.end()) return std::nullopt;
  // This can be empty too, when the cluster does not serve the type; the caller treats that like
  // an unknown word and lists no objects.
  return c.find_type(it->second[0], it->second[1], it->second[2]);
}

}  // namespace

// The listener and the one thread that runs it. The coroutines keep using `this` and `owner`, so a
// Net may be destroyed only after its thread is joined, as FakeCollector::stop does. The acceptor
// is declared after `io` because it is built on it and has to go first.
struct FakeCollector::Net {
  explicit Net(FakeCollector& owner) : owner(owner), acceptor(io) {}
  FakeCollector& owner;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::thread thread;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      // as_tuple hands an error back as a value instead of throwing it; an accept error ends the
      // loop.
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Each connection gets a coroutine of its own, so one held up by a fault's delay does not
      // keep the next from being accepted.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  // Answers one request and closes the connection. Only the head is read, so a request body is
  // ignored. The order matters: the request is recorded first, then a fault may delay or replace
  // the answer, and only without a replacement are the token and method checked.
  asio::awaitable<void> serve(tcp::socket socket) {
    // Caps the request head at 64 KiB. A longer one makes the read fail, and the connection closes
    // without a reply.
    asio::streambuf buffer(64 * 1024);
    auto [ec, n] = co_await asio::async_read_until(socket, buffer, "\r\n\r\n",
                                                   asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // `n` counts up to and including the blank line. The buffer may already hold bytes beyond it,
    // so the copy stops at `n`, not at the buffer's end.
    std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n);
    BridgeRequest request;
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    if (auto sp = line.find(' '); sp != std::string::npos) {
      request.method = line.substr(0, sp);
      auto sp2 = line.find(' ', sp + 1);
      // For "GET /v1/logs HTTP/1.1" the spaces are at 3 and 12, so the target is the 8 characters
      // from 4 on, "/v1/logs". Without a second space the rest of the line is taken.
      request.target = line.substr(sp + 1, sp2 == std::string::npos ? sp2 : sp2 - sp - 1);
    }
    while (std::getline(lines, line)) {
      // getline splits at the newline and leaves the carriage return, which would otherwise end up
      // in the value and make the token comparison fail.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      // Header names are case-insensitive in HTTP, so they are compared in lower case; values keep
      // their case.
      std::string name = lower(line.substr(0, colon));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (name == "host") request.host = value;
      if (name == "authorization") request.authorization = value;
      if (name == "connection") request.connection = value;
    }
    // Recorded before any check, so a request that is refused or answered by a fault shows up in
    // requests() as well.
    owner.record(request);

    // Faults are matched without the query. With no '?' find gives npos and the whole target is
    // the path.
    const std::string path = request.target.substr(0, request.target.find('?'));
    auto fault = owner.take_fault(path);
    if (fault && fault->delay.count() > 0) {
      // The timer suspends this coroutine alone; the thread goes on serving other connections
      // meanwhile.
      asio::steady_timer timer(io, fault->delay);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    int status = 200;
    std::string body;
    // A fault with a status replaces the whole answer, even for a request without a valid token.
    // With status 0 the request is answered as usual and the fault only adds its delay, trailing
    // text or padding.
    if (fault && fault->status != 0) {
      status = fault->status;
      body = fault->body;
    } else if (request.authorization != "Bearer " + owner.current_token()) {
      status = 401;
      body = "Unauthorized: missing or wrong bearer token\n";
    } else if (request.method != "GET") {
      status = 405;
      body = "method not allowed\n";
    } else {
      // A fault of the fake's own answer is a 500, as a server's would be,
      // not a connection closed without a word.
      try {
        std::tie(status, body) = owner.answer(request.target);
      } catch (const std::exception& e) {
        status = 500;
        body = std::string(e.what()) + "\n";
      }
      // The trailing text is added to an answer of the fake's own, not to a 401, a 405 or a
      // fault's own body.
      if (fault) body += fault->trailing;
    }
    // Spaces after a JSON document are allowed, so padding makes a body large while it still
    // parses: 40 bytes with pad_to 100 get 60 spaces. It has to come before the head is formatted,
    // since Content-Length counts it.
    if (fault && body.size() < fault->pad_to) body.append(fault->pad_to - body.size(), ' ');
    std::string out = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: "
        "close\r\n\r\n",
        status, reason_of(status), body.size());
    out += body;
    // `out` lives in the coroutine's frame, so it outlasts the asynchronous write that only refers
    // to it.
    co_await asio::async_write(socket, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    // The client may have closed its end already; an error here changes nothing, so it is dropped.
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }
};

FakeCollector::FakeCollector(FakeCluster::Impl& cluster, CollectorOptions options)
    : cluster_(cluster), options_(std::move(options)) {}

// Both threads hold pointers into this object, and destroying a std::thread that is still joinable
// ends the process.
FakeCollector::~FakeCollector() { stop(); }

// Worked out anew for each request, so when the collector was not put there at start, a changed
// Secret counts from the next request on. A Secret that is missing, does not decode or holds an
// empty token falls back to the configured one.
std::string FakeCollector::current_token() const {
  // The collector made at start has its token fixed; the pods an install
  // makes read theirs from the Secret that install applied.
  if (options_.installed) return options_.token;
  if (auto type = cluster_.find_kind("v1", "Secret"))
    if (auto secret = cluster_.store.get(*type, kNs, "quillfen-bridge")) {
      auto encoded = secret->value("data", json::object()).value("token", "");
      if (auto token = kube::base64_decode(encoded); token && !token->empty()) return *token;
    }
  return options_.token;
}

// Gives the local port that stands behind a pod's port 8787, or 0 when this collector does not
// serve that pod. The label decides, not the pod's name, so pods that an install creates under
// other names are reached too.
std::uint16_t FakeCollector::port_for(const std::string& ns, const std::string& pod, std::uint16_t port) const {
  if (ns != kNs || port != 8787 || !net_) return 0;
  auto type = cluster_.find_kind("v1", "Pod");
  if (!type) return 0;
  auto found = cluster_.store.get(*type, ns, pod);
  if (!found || found->value("metadata", json::object()).value("labels", json::object()).value("app", "") !=
                    "quillfen-collector")
    return 0;
  return net_->acceptor.local_endpoint().port();
}

// The steps are ordered by what needs what. The timeline is opened before listen, because a
// request can arrive as soon as the listener runs and answer uses `timeline_` unchecked; the pass
// thread uses it too and starts last.
std::expected<void, std::string> FakeCollector::start() {
  if (options_.installed) put_installed();
  // A slow scan is expressed as an ordinary fault on the path, with no status, so the real answer
  // still follows after the delay.
  if (options_.scan_delay.count() > 0) {
    BridgeFault slow;
    slow.path = "/v1/scans";
    slow.delay = options_.scan_delay;
    add_fault(slow);
  }
  auto timeline = RecordedTimeline::open();
  if (!timeline)
    return std::unexpected(
        fmt::format("The fake collector's store did not open: {}", timeline.error()));
  timeline_ = std::move(*timeline);
  if (auto listening = listen(); !listening) return listening;
  // An interval of zero starts no thread; nothing is then recorded in the background.
  if (options_.pass_interval.count() > 0) pass_thread_ = std::thread([this] { run_passes(); });
  return {};
}

// Goes by namespace and label alone, so a collector pod that is crash looping counts as present.
bool FakeCollector::collector_pod_present() const {
  auto type = cluster_.find_kind("v1", "Pod");
  if (!type) return false;
  bool found = false;
  cluster_.store.scan(*type, kNs, "", [&](const std::string&, const json& pod) {
    found =
        pod.value("metadata", json::object()).value("labels", json::object()).value("app", "") ==
        "quillfen-collector";
    // The scan goes on until a pod matches; `found` keeps the result of the last pod visited.
    return !found;
  });
  return found;
}

void FakeCollector::record_pass() {
  // Without a collector pod nothing would be watching, so the pass is skipped and the timeline has
  // a gap.
  if (!collector_pod_present()) return;
  // A type the cluster does not serve gives an empty list, so the pass still records the others.
  const auto list = [&](const char* group, const char* plural) {
    auto type = cluster_.find_type(group, "v1", plural);
    return type ? cluster_.store.list(*type, "") : std::vector<json>{};
  };
  PassObjects objects{list("", "pods"), list("", "events"), list("apps", "deployments"),
                      list("apps", "statefulsets"), list("apps", "daemonsets")};
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // A pass that could not write is lost, as a collector's would be: the
  // next one records what is still there.
  (void)timeline_->record_pass(objects, now);
}

// The first pass runs at once, the next one an interval after the last has ended. The lock is let
// go during a pass, so stop_passes can set its flag meanwhile instead of waiting for the lock.
void FakeCollector::run_passes() {
  std::unique_lock lock(pass_mutex_);
  while (!passes_stopping_) {
    lock.unlock();
    record_pass();
    ++passes_;
    lock.lock();
    // The predicate ends the wait early on a stop and sends it back to waiting after a spurious
    // wake-up.
    pass_wake_.wait_for(lock, options_.pass_interval, [this] { return passes_stopping_; });
  }
}

void FakeCollector::stop_passes() {
  {
    // The flag is set under the lock so that the pass thread cannot test it, find it false and
    // then miss the notification before it sleeps.
    std::lock_guard lock(pass_mutex_);
    passes_stopping_ = true;
  }
  pass_wake_.notify_all();
  // Not joinable when no interval was set or when an earlier stop has joined it, so a repeated
  // stop does nothing here.
  if (pass_thread_.joinable()) pass_thread_.join();
}

void FakeCollector::put_installed() {
  const std::string now = now_rfc3339();
  put_object(cluster_, {{"apiVersion", "v1"},
                        {"kind", "Namespace"},
                        {"metadata",
                         {{"name", kNs}, {"labels", {{"app.kubernetes.io/part-of", "quillfen"}}}}}});
  // Holds the same token that current_token returns for an installed collector, in base64 as
  // Secret data must be, so a client that reads the Secret gets in.
  put_object(cluster_,
             {{"apiVersion", "v1"},
              {"kind", "Secret"},
              {"type", "Opaque"},
              {"metadata",
               {{"name", "quillfen-bridge"},
                {"namespace", kNs},
                {"labels", {{"app.kubernetes.io/part-of", "quillfen"}}}}},
              {"data", {{"token", kube::base64_encode(options_.token)}}}});
  json pod =
      {{"apiVersion", "v1"},
       {"kind", "Pod"},
       {"metadata",
        {{"name", options_.pod},
         {"namespace", kNs},
         {"creationTimestamp", now},
         {"labels", {{"app", "quillfen-collector"}, {"app.kubernetes.io/part-of", "quillfen"}}}}},
       {"spec",
        {{"containers",
          {{{"name", "collector"},
            {"image", "ghcr.io/quillfen/collector:0.4.0"},
            {"ports", {{{"name", "http"}, {"containerPort", 8787}, {"protocol", "TCP"}}}},
            {"readinessProbe", {{"httpGet", {{"path", "/healthz"}, {"port", "http"}}}}}}}}}},
       {"status",
        {{"phase", "Running"},
         {"startTime", now},
         {"conditions",
          {{{"type", "Initialized"}, {"status", "True"}, {"lastTransitionTime", now}},
           {{"type", "Ready"}, {"status", "True"}, {"lastTransitionTime", now}},
           {{"type", "ContainersReady"}, {"status", "True"}, {"lastTransitionTime", now}},
           {{"type", "PodScheduled"}, {"status", "True"}, {"lastTransitionTime", now}}}},
         {"containerStatuses",
          {{{"name", "collector"},
            {"ready", true},
            {"started", true},
            {"restartCount", 0},
            {"image", "ghcr.io/quillfen/collector:0.4.0"},
            {"imageID", ""},
            {"state", {{"running", {{"startedAt", now}}}}}}}}}}};
  // Left out, not set to an empty string, when the cluster has no node.
  if (auto node = first_node(cluster_); !node.empty()) pod["spec"]["nodeName"] = node;
  if (options_.crash_loop) {
    // The controller restarts it on its back-off from here.
    json& status = pod["status"];
    // The conditions are changed by position: 1 is Ready and 2 is ContainersReady in the list
    // above, so reordering that list means changing these lines. The phase stays Running, as for a
    // real pod in back-off; pod_state still reports "Waiting" because it looks at the containers
    // first.
    status["conditions"][1]["status"] = "False";
    status["conditions"][2]["status"] = "False";
    json& cs = status["containerStatuses"][0];
    cs["ready"] = false;
    cs["started"] = false;
    cs["restartCount"] = 1;
    cs["state"] = {{"waiting",
                    {{"reason", "CrashLoopBackOff"},
                     {"message", fmt::format("back-off 10s restarting failed container=collector pod={}_{}",
                                             options_.pod, kNs)}}}};
    cs["lastState"] = {{"terminated", {{"exitCode", 1}, {"reason", "Error"}, {"startedAt", now}, {"finishedAt", now}}}};
  }
  put_object(cluster_, std::move(pod));
  if (options_.workloads) {
    put_object(cluster_, collector_workload("Deployment", "quillfen-collector", now));
    put_object(cluster_, collector_workload("Deployment", "quillfen-vrox", now));
    put_object(cluster_, collector_workload("StatefulSet", "quillfen-postgres", now));
  }
}

std::expected<void, std::string> FakeCollector::listen() {

  net_ = std::make_unique<Net>(*this);
  boost::system::error_code ec;
  // Port 0 lets the system choose a free port, so several fake clusters can run side by side. The
  // real number is known only after bind.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  net_->acceptor.open(ep.protocol(), ec);
  // Each step runs only if those before it succeeded, so `ec` keeps the first error for the
  // message.
  if (!ec) net_->acceptor.bind(ep, ec);
  if (!ec) net_->acceptor.listen(64, ec);
  if (ec) return std::unexpected(fmt::format("The fake collector could not listen: {}", ec.message()));
  const auto port = net_->acceptor.local_endpoint().port();
  {
    std::lock_guard lock(cluster_.mutex);
    // Ties the pod's port 8787 to the real one under the key "ns/pod/port". The map belongs to the
    // cluster and is guarded by the cluster's mutex, not by this class's own.
    cluster_.forward_targets[fmt::format("{}/{}/{}", kNs, options_.pod, 8787)] = port;
  }
  // Queued before the thread starts: run() returns at once when the io_context has no work.
  asio::co_spawn(net_->io, net_->accept_loop(), asio::detached);
  net_->thread = std::thread([net = net_.get()] { net->io.run(); });
  return {};
}

// The passes end first, then the listener. io.stop() makes run() return without finishing open
// connections; only after the join may the Net go, since the thread uses it until then. A second
// call finds `net_` empty and returns.
void FakeCollector::stop() {
  stop_passes();
  if (!net_) return;
  net_->io.stop();
  if (net_->thread.joinable()) net_->thread.join();
  net_.reset();
}

void FakeCollector::add_fault(BridgeFault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void FakeCollector::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// Returns a copy, so a caller can go through it while the listener keeps recording.
std::vector<BridgeRequest> FakeCollector::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeCollector::record(BridgeRequest r) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(r));
}

// The first rule whose path is a prefix of the request's and that has uses left wins, in the order
// they were added. A positive `times` counts down, 0 is used up and a negative one never runs out:
// with 2, two requests are hit and the third goes on to later rules. The caller gets a copy, since
// the lock ends with the call.
std::optional<BridgeFault> FakeCollector::take_fault(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto& f : faults_) {
    if (f.times == 0 || !path.starts_with(f.path)) continue;
    if (f.times > 0) --f.times;
    return f;
  }
  return std::nullopt;
}

// Builds the status and body for a target whose token and method were already checked. An unknown
// path is a 404; otherwise a file from `answers` is used as it is, and without one the body is
// made from the cluster's present state.
std::pair<int, std::string> FakeCollector::answer(const std::string& target) const {
  const auto q = target.find('?');
  const std::string path = target.substr(0, q);
  auto params = parse_query(q == std::string::npos ? "" : target.substr(q + 1));
  auto param = [&](const std::string& k) {
    auto it = params.find(k);
    return it == params.end() ? std::string() : it->second;
  };
  // Doubles as the list of paths served: one that is missing here is a 404 even if a branch below
  // handles it.
  static const std::map<std::string, std::string> kFiles = {
      {"/v1/metrics", "metrics.json"}, {"/v1/pod-states", "pod-states.json"},
      {"/v1/timeline", "timeline.json"}, {"/v1/logs", "logs.json"},
      {"/v1/sizing", "sizing.json"},   {"/v1/scans", "scans.json"},
      {"/v1/trends", "trends.json"}};
  auto file = kFiles.find(path);
  if (file == kFiles.end() || (path == "/v1/scans" && !options_.scans)) return {404, "404 page not found\n"};
  if (!options_.answers.empty()) {
    std::ifstream in(options_.answers / file->second, std::ios::binary);
    // A file that cannot be opened is no error; that path falls through to the computed answer, so
    // a directory may hold files for some paths only. It is read on each request, so a changed
    // file counts at once.
    if (in) return {200, std::string(std::istreambuf_iterator<char>(in), {})};
  }
  const std::string generated = now_rfc3339();
  auto pods_t = cluster_.find_type("", "v1", "pods");
  json body;
  if (path == "/v1/metrics") {
    json series = json::array();
    const std::string kind = param("kind"), ns = param("namespace"), name = param("name");
    std::optional<json> usage;
    if (kind == "Node") {
      if (auto node = cluster_.store.get(*cluster_.find_type("", "v1", "nodes"), "", name))
        usage = cluster_.node_metrics(*node).value("usage", json::object());
    } else if (auto pod = cluster_.store.get(*pods_t, ns, name)) {
      // A pod's usage is the sum over its containers: 120m and 30m make 150 millicores. The sums
      // are turned back into quantity strings so that pods and nodes go through the same parsing
      // below.
      json sum = {{"cpu", 0.0}, {"memory", 0.0}};
      for (const auto& c : cluster_.pod_metrics(*pod).value("containers", json::array())) {
        auto u = c.value("usage", json::object());
        sum["cpu"] = sum["cpu"].get<double>() +
                     usage::cpu_millicores_of(u.value("cpu", "0")).value_or(0);
        sum["memory"] = sum["memory"].get<double>() +
                        usage::memory_bytes_of(u.value("memory", "0")).value_or(0);
      }
      usage = json{{"cpu", fmt::format("{}m", sum["cpu"].get<double>())},
                   {"memory", fmt::format("{}", sum["memory"].get<double>())}};
    }
    // An object that does not exist leaves `series` empty; the reply is still a 200.
    if (usage) {
      json point = {{"at", generated},
                    {"cpuMillicores", usage::cpu_millicores_of(usage->value("cpu", "0")).value_or(0)},
                    {"memoryBytes", usage::memory_bytes_of(usage->value("memory", "0")).value_or(0)}};
      series.push_back({{"context", "in-cluster"},
                        {"namespace", kind == "Node" ? "" : ns},
                        {"kind", kind.empty() ? "Pod" : kind},
                        {"name", name},
                        {"points", json::array({point})}});
    }
    body = {{"series", series}, {"generatedAt", generated}, {"errors", json::array()},
            {"clusterContexts", json::array({"in-cluster"})}};
  } else if (path == "/v1/pod-states") {
    // The pod's present state is reported as one segment from its creation until now, since no
    // earlier states are looked up here.
    auto namespaces = split_commas(param("namespaces"));
    json rows = json::array();
    for (const auto& pod : cluster_.store.list(*pods_t, "")) {
      const json meta = pod.value("metadata", json::object());
      const std::string ns = meta.value("namespace", "");
      if (!in_scope(namespaces, ns)) continue;
      std::string reason;
      std::string state = pod_state(pod, reason);
      rows.push_back({{"context", "in-cluster"},
                      {"namespace", ns},
                      {"pod", meta.value("name", "")},
                      {"segments",
                       {{{"state", state},
                         {"reason", reason},
                         {"from", meta.value("creationTimestamp", generated)},
                         {"to", generated},
                         {"seconds", 0}}}}});
    }
    body = {{"rows", rows},         {"sampleIntervalMs", 30000}, {"collecting", true},
            {"truncated", false},   {"generatedAt", generated},  {"errors", json::array()}};
  } else if (path == "/v1/timeline") {
    // What the passes recorded in the window the client asks for; without
    // a window, all of it.
    long long window = 0;
    // stoll throws on an empty or non-numeric value, which leaves 0, the value for no window.
    try {
      window = std::stoll(param("since_seconds"));
    } catch (...) {
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // With `now` at 1000000 and a window of 3600, `since` is 996400. Without a window it is the
    // smallest value there is, so no entry lies before it.
    const std::int64_t since = window > 0 ? now - window : std::numeric_limits<std::int64_t>::min();
    body = timeline_->answer(since, split_commas(param("namespaces")), generated);
  } else if (path == "/v1/logs") {
    // The lines the fake's containers wrote: what a collector that keeps
    // logs has stored.
    HttpRequest req;
    // Log lines come from the code that serves pod logs, called with a request and route filled in
    // by hand as for a pod's `log` subresource. Timestamps are asked for because the loop below
    // cuts each line at the first space into stamp and message.
    req.params["timestamps"] = "true";
    if (!param("container").empty()) req.params["container"] = param("container");
    Route route;
    route.kind = Route::Kind::Resource;
    route.ns = param("namespace");
    route.plural = "pods";
    route.name = param("pod");
    route.sub = "log";
    json lines = json::array();
    bool truncated = false;
    // answer is const but plan_logs is not, hence the cast. If no plan can be made, for an unknown
    // pod for example, the reply is an empty list and still a 200.
    if (auto plan = const_cast<FakeCluster::Impl&>(cluster_).plan_logs(req, route)) {
      std::istringstream text(log_text(*plan));
      std::string line;
      while (std::getline(text, line)) {
        auto sp = line.find(' ');
        lines.push_back({{"at", line.substr(0, sp)},
                         {"container", param("container")},
                         {"level", ""},
                         {"message", sp == std::string::npos ? "" : line.substr(sp + 1)}});
      }
      long limit = 0;
      try {
        limit = std::stol(param("limit"));
      } catch (...) {
      }
      if (limit > 0 && lines.size() > static_cast<std::size_t>(limit)) {
        // Keeps the newest lines: of 500 with a limit of 100 the first 400 go. `truncated` is set
        // only when lines were really dropped.
        lines.erase(lines.begin(), lines.end() - limit);
        truncated = true;
      }
    }
    body = {{"lines", lines}, {"truncated", truncated}, {"generatedAt", generated},
            {"errors", json::array()}};
  } else if (path == "/v1/sizing") {
    // What the collector would have kept of the pods a scenario describes
    // (`collector: sizing:` rules by namespace and name prefix): their
    // figures over the last `days` days, cut to the asked window.
    const json rules = cluster_.scenario.value("collector", json::object())
                           .value("sizing", json::array());
    const std::string want_ns = param("namespace");
    long since = 0;
    try {
      since = std::stol(param("since_seconds"));
    } catch (...) {
    }
    const auto now = std::chrono::system_clock::now();
    json pods = json::array();
    for (const auto& pod : cluster_.store.list(*pods_t, "")) {
      const json meta = pod.value("metadata", json::object());
      const std::string ns = meta.value("namespace", "");
      const std::string name = meta.value("name", "");
      if (!want_ns.empty() && ns != want_ns) continue;
      for (const auto& r : rules) {
        // A rule without `namespace` falls back to the pod's own and so fits any, and a missing
        // `name_prefix` is empty, which each name starts with.
        if (r.value("namespace", ns) != ns || !name.starts_with(r.value("name_prefix", ""))) continue;
        long covered = static_cast<long>(r.value("days", 1.0) * 86400);
        // The window can only shorten the span. Half a day is 43200 seconds; asked for 3600, the
        // pod gets 3600, so 60 samples at one a minute and a first sample an hour ago. The usage
        // figures stay as the rule gives them.
        if (since > 0) covered = std::min(covered, since);
        constexpr double kMiB = 1048576.0;
        pods.push_back({{"context", "in-cluster"},
                        {"namespace", ns},
                        {"pod", name},
                        {"cpuMaxMillicores", r.value("cpu_max", 0.0)},
                        {"cpuP95Millicores", r.value("cpu_p95", 0.0)},
                        {"memoryMaxBytes", r.value("memory_max_mi", 0.0) * kMiB},
                        {"memoryP95Bytes", r.value("memory_p95_mi", 0.0) * kMiB},
                        {"samples", covered / 60},
                        {"firstAt", rfc3339(now - std::chrono::seconds(covered))},
                        {"lastAt", generated}});
        // The first rule that fits decides, so narrower rules belong before broader ones. A pod
        // that no rule fits is left out.
        break;
      }
    }
    body = {{"pods", pods}, {"resolution", "5m"}, {"truncated", false},
            {"generatedAt", generated}, {"errors", json::array()}};
  } else if (path == "/v1/scans") {
    long long since = 0;
    try {
      since = std::stoll(param("since_seconds"));
    } catch (...) {
    }
    // Lets scans_answer look up the objects that exist right now for a rule's kind word. One
    // without a readable creation time counts as created now.
    const ScanObjects live = [&](const std::string& word) {
      std::vector<ScanObject> out;
      const auto type = scan_kind(cluster_, word);
      if (!type) return out;
      for (const auto& o : cluster_.store.list(*type, "")) {
        const json meta = o.value("metadata", json::object());
        out.push_back({meta.value("namespace", ""), meta.value("name", ""),
                       parse_rfc3339(meta.value("creationTimestamp", "")).value_or(std::chrono::system_clock::now())});
      }
      return out;
    };
    // `scan_memory_` is handed over by pointer and lasts from one request to the next, so calls
    // that use it must not overlap.
    std::lock_guard lock(scans_mutex_);
    body = scans_answer(cluster_.scenario.value("collector", json::object()).value("scans", json()), live,
                        std::chrono::system_clock::now(), since,
                        ScanShape{options_.scan_object_cap, options_.scan_grid_offset}, &scan_memory_);
  } else {
    // The one path of kFiles left at this point is /v1/trends, which has no computed figures: the
    // list is empty unless an answer file supplies one.
    body = {{"trends", json::array()}, {"resolution", "daily"}, {"truncated", false},
            {"generatedAt", generated}, {"errors", json::array()}};
  }
  return {200, body.dump()};
}

// Settles whether there is a collector and how it is set up. Options given by the caller win over
// the scenario's `collector` entry, the separate installed and crash-loop switches override both,
// and adjust_collector has the last word.
void resolve_collector(FakeCluster::Impl& cluster) {
  std::optional<CollectorOptions>& options = cluster.options.collector;
  if (!options && cluster.scenario.contains("collector")) {
    const json& c = cluster.scenario["collector"];
    options = CollectorOptions{};
    // An entry that is not a map, such as a bare `true`, gives a collector with the default
    // options.
    if (c.is_object()) {
      if (c.contains("token")) options->token = c.value("token", options->token);
      if (c.contains("answers"))
        options->answers = cluster.options.scenario / c.value("answers", std::string());
      options->workloads = c.value("workloads", false);
      options->installed = c.value("installed", true);
      options->crash_loop = c.value("crash_loop", false);
    }
  }
  // `collector_installed` counts as soon as it is set, even to false: the collector then listens,
  // but start puts no objects into the cluster.
  if (!options && (cluster.options.collector_installed || cluster.options.collector_crash_loop))
    options = CollectorOptions{};
  if (options && cluster.options.collector_installed) options->installed = *cluster.options.collector_installed;
  if (options && cluster.options.collector_crash_loop) options->crash_loop = true;
  if (options && cluster.options.adjust_collector) cluster.options.adjust_collector(*options);
  // Tested after adjust_collector, which may have switched the crash loop on or off.
  if (!options || !options->crash_loop) return;
  // Adds a behaviour for pods named "quillfen-collector-..." so that those an install creates
  // crash loop as well. It goes ahead of the scenario's own behaviours, which are kept in their
  // order.
  json behaviours = json::array(
      {{{"namespace", kNs}, {"name_prefix", "quillfen-collector-"}, {"phase", "CrashLoopBackOff"}}});
  for (const auto& b : cluster.scenario.value("behaviours", json::array())) behaviours.push_back(b);
  cluster.scenario["behaviours"] = behaviours;
}

// Without collector options this succeeds and does nothing. The cluster owns the collector before
// start runs, so after a failed start it still exists and its destructor cleans up what was begun.
std::expected<void, std::string> start_collector(FakeCluster::Impl& cluster) {
  if (!cluster.options.collector) return {};
  cluster.collector = std::make_unique<FakeCollector>(cluster, *cluster.options.collector);
  return cluster.collector->start();
}

}  // namespace quillfen::fakecluster
