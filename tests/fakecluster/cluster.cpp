// The FakeCluster object: users and credentials, the store as tests see
// it, faults, the request log and the kubeconfig it writes.
#include "tests/fakecluster/cluster.hpp"
#include "tests/fakecluster/collector.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/fakecluster/controller.hpp"
#include "tests/fakecluster/events_api.hpp"
#include "tests/fakecluster/metrics_server.hpp"
#include "tests/fakecluster/scenario.hpp"
#include "tests/fakecluster/server.hpp"

namespace quillfen::fakecluster {

// The admin is recognised by client certificate and has an empty token; tester and viewer have
// tokens and no certificate. Other code here leans on this: write_kubeconfig gives the first
// certificate user the main contexts and singles out the name "tester".
std::vector<User> default_users() {
  Rule all{{"*"}, {"*"}, {"*"}, {}};
  Rule read{{"get", "list", "watch"}, {"*"}, {"*"}, {"default"}};
  return {
      User{"admin", {"system:masters"}, "", true, {all}},
      User{"tester", {"testers"}, "tester-token", false, {all}},
      User{"viewer", {"viewers"}, "viewer-token", false, {read}},
  };
}

// `store` reads options.history from the member, because `o` has been moved from by then. Members
// are initialised in declaration order, so `options` has to stay declared before `store`.
FakeCluster::Impl::Impl(Options o) : options(std::move(o)), store(options.history) {
  users = options.users.empty() ? default_users() : options.users;
}

// Also covers a start() that fails halfway, when no FakeCluster exists yet whose destructor would
// stop the threads.
FakeCluster::Impl::~Impl() {
  if (controller) controller->stop();
  if (server) server->stop();
}

const User* FakeCluster::Impl::user_by_token(const std::string& token) const {
  // Users without a token hold an empty one, so an empty token must not identify anybody. The
  // pointer returned leads into `users` and lasts as long as that vector is unchanged.
  if (token.empty()) return nullptr;
  for (const auto& u : users)
    if (!u.token.empty() && u.token == token) return &u;
  return nullptr;
}

const User* FakeCluster::Impl::user_by_name(const std::string& name) const {
  for (const auto& u : users)
    if (u.name == name) return &u;
  return nullptr;
}

// Returns a copy, because the pointer found in `resources` may stop being valid once the lock is
// released and a CRD is added or removed.
std::optional<ResourceType> FakeCluster::Impl::find_type(const std::string& group,
                                                         const std::string& version,
                                                         const std::string& plural) const {
  std::shared_lock lock(types_mutex);
  const ResourceType* t = resources.find(group, version, plural);
  if (!t) return std::nullopt;
  return *t;
}

std::optional<ResourceType> FakeCluster::Impl::find_kind(const std::string& api_version,
                                                         const std::string& kind) const {
  std::shared_lock lock(types_mutex);
  const ResourceType* t = resources.find_kind(api_version, kind);
  if (!t) return std::nullopt;
  return *t;
}

// Picks the first fault, in the order added, that matches and has uses left, and counts the use
// under the same lock, so two requests cannot both take the last one.
std::optional<FaultRule> FakeCluster::Impl::take_fault(const std::string& method,
                                                       const std::string& path,
                                                       const std::string& query) {
  std::lock_guard lock(mutex);
  for (auto& f : faults) {
    if (!f.rule.method.empty() && f.rule.method != method) continue;
    // The search matches anywhere in the path: "/pods" also hits "/pods/web/log" unless the
    // pattern is anchored.
    if (!std::regex_search(path, f.path)) continue;
    if (!f.rule.query_regex.empty() && !std::regex_search(query, f.query)) continue;
    // A negative `times` has no limit and 0 does not fire. With times 2, `used` goes from 0 to 2
    // over two requests and the third falls through to later rules, so a limited fault can stand
    // before a lasting one.
    if (f.rule.times >= 0 && f.used >= f.rule.times) continue;
    ++f.used;
    return f.rule;
  }
  return std::nullopt;
}

void FakeCluster::Impl::record(RecordedRequest r) {
  r.arrived = std::chrono::steady_clock::now();
  // Called before the mutex is taken, so the callback may itself use requests() or add_fault()
  // without deadlock. Nothing here keeps two callbacks from running at once.
  if (options.on_request) options.on_request(r);
  std::lock_guard lock(mutex);
  requests.push_back(std::move(r));
  // Bounds the log by dropping the oldest in bulk: entry 100001 leaves 50001. Cutting half at a
  // time keeps the costly shift of the vector rare.
  if (requests.size() > 100000) requests.erase(requests.begin(), requests.begin() + 50000);
}

// Carries a store write on to whatever depends on it. put_object and delete_object call it after
// the store has changed; for a deletion `object` is the removed object.
void FakeCluster::Impl::after_change(const ResourceType& type, const json& object, bool deleted) {
  if (type.plural == "customresourcedefinitions" && type.group == "apiextensions.k8s.io") {
    // Exclusive, as find_type and find_kind read the same table under a shared lock. The block
    // ends before the controller is notified, so the lock is not held during the calls below.
    std::unique_lock lock(types_mutex);
    if (deleted)
      resources.remove_crd(object);
    else
      resources.add_crd(object);
  }
  if (type.plural == "apiservices" &&
      object["metadata"].value("name", "") == "v1beta1.metrics.k8s.io") {
    // An existing object counts as up unless an Available condition says otherwise: no condition
    // gives true, status "False" or "Unknown" gives false. Deletion clears both flags.
    bool up = !deleted;
    for (const auto& c : object.value("status", json::object()).value("conditions", json::array()))
      if (c.value("type", "") == "Available") up = up && c.value("status", "") == "True";
    metrics_available = up;
    metrics_registered = !deleted;
  }
  // The controller is null until start() creates it, and stays null when the option is off.
  if (controller) controller->notify(type.key(), object, deleted);
  follow_metrics_apiservice(*this, type, object, deleted);
}

FakeCluster::FakeCluster(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// stop() also reaches the collector, which ~Impl does not stop.
FakeCluster::~FakeCluster() {
  stop();
}

// Returns a running cluster or the first error. On an early return `impl` is destroyed, which
// stops the controller and server if they were made. The contents are loaded before the server
// starts, so the first request does not meet a half-filled store.
std::expected<std::unique_ptr<FakeCluster>, std::string> FakeCluster::start(Options options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  auto ca = make_certificate_authority();
  if (!ca) return std::unexpected(ca.error());
  impl->ca = *ca;
  auto server_cert = impl->ca.issue("quillfen-fakecluster", {}, true);
  if (!server_cert) return std::unexpected(server_cert.error());
  impl->server_cert = *server_cert;
  for (const auto& u : impl->users) {
    // Users without client_cert get no entry in client_certs, which is why the getters for them
    // return empty text.
    if (!u.client_cert) continue;
    auto kp = impl->ca.issue(u.name, u.groups, false);
    if (!kp) return std::unexpected(kp.error());
    impl->client_certs[u.name] = *kp;
  }
  // Taken out before the scenario loads, so that the type is already gone when objects come in.
  if (!impl->options.network_policy_api) impl->resources.remove_builtin("networking.k8s.io", "networkpolicies");
  if (!impl->options.scenario.empty()) {
    auto loaded = load_scenario(*impl, impl->options.scenario);
    if (!loaded) return std::unexpected(loaded.error());
  }
  resolve_collector(*impl);
  if (impl->options.generate) generate_cluster(*impl, *impl->options.generate);
  seed_minimal(*impl);
  if (impl->options.controller) {
    impl->controller = std::make_unique<Controller>(*impl);
    impl->controller->start();
  }
  impl->server = std::make_unique<Server>(*impl);
  auto port = impl->server->start(impl->options.port, impl->options.threads);
  if (!port) return std::unexpected(port.error());
  // The port the server reports replaces the requested one, since port() and server_url() read it
  // from here. The collector starts after this and can rely on it.
  impl->options.port = *port;
  if (auto collector = start_collector(*impl); !collector) return std::unexpected(collector.error());
  return std::unique_ptr<FakeCluster>(new FakeCluster(std::move(impl)));
}

std::uint16_t FakeCluster::port() const {
  return impl_->options.port;
}

std::string FakeCluster::server_url() const {
  // The address must be one that the server certificate names, or clients that verify the host
  // refuse the connection.
  return fmt::format("https://127.0.0.1:{}", port());
}

std::string FakeCluster::ca_pem() const {
  return impl_->ca.ca.cert_pem;
}

// Empty for an unknown user as well as for one without a certificate.
std::string FakeCluster::client_cert_pem(const std::string& user) const {
  auto it = impl_->client_certs.find(user);
  return it == impl_->client_certs.end() ? "" : it->second.cert_pem;
}

std::string FakeCluster::client_key_pem(const std::string& user) const {
  auto it = impl_->client_certs.find(user);
  return it == impl_->client_certs.end() ? "" : it->second.key_pem;
}

std::string FakeCluster::token(const std::string& user) const {
  const User* u = impl_->user_by_name(user);
  // An empty result can mean an unknown user or one without a token.
  return u ? u->token : "";
}

// Builds the YAML by hand without quoting, so prefix, namespace and user names must be plain
// words. With prefix "fake" and the default users, the contexts are fake and fake-second for the
// admin, fake-token for tester and fake-viewer for viewer.
std::expected<void, std::string> FakeCluster::write_kubeconfig(const std::filesystem::path& path,
                                                               const KubeconfigOptions& o) const {
  const std::string cluster = o.prefix;
  std::string out;
  out += "apiVersion: v1\nkind: Config\npreferences: {}\n";
  out += fmt::format("current-context: {}\n", o.prefix);
  out += fmt::format(
      "clusters:\n- name: {}\n  cluster:\n    server: {}\n    certificate-authority-data: {}\n",
      cluster, server_url(), base64_encode(ca_pem()));
  out += "users:\n";
  std::vector<std::pair<std::string, std::string>> contexts;  // context, user
  for (const auto& u : impl_->users) {
    std::string entry = fmt::format("{}-{}", o.prefix, u.name);
    // A certificate wins over a token when a user has both. A user with neither is left out of the
    // users and of the contexts.
    if (u.client_cert) {
      out += fmt::format(
          "- name: {}\n  user:\n    client-certificate-data: {}\n    client-key-data: {}\n", entry,
          base64_encode(client_cert_pem(u.name)), base64_encode(client_key_pem(u.name)));
    } else if (!u.token.empty()) {
      out += fmt::format("- name: {}\n  user:\n    token: {}\n", entry, u.token);
    } else {
      continue;
    }
    contexts.emplace_back(entry, entry);
  }
  // The first certificate user (the admin) owns the plain prefix and the
  // second name; the others are <prefix>-<user>.
  std::string admin;
  for (const auto& u : impl_->users)
    if (u.client_cert) {
      admin = fmt::format("{}-{}", o.prefix, u.name);
      break;
    }
  // Without a certificate user, the first token user takes the two main contexts.
  if (admin.empty() && !contexts.empty()) admin = contexts.front().second;
  out += "contexts:\n";
  auto ctx = [&](const std::string& name, const std::string& user) {
    out += fmt::format("- name: {}\n  context:\n    cluster: {}\n    user: {}\n    namespace: {}\n",
                       name, cluster, user, o.ns);
  };
  ctx(o.prefix, admin);
  ctx(o.prefix + "-second", admin);
  for (const auto& [name, user] : contexts) {
    // This user already has the two contexts written above.
    if (user == admin) continue;
    std::string short_name = name;
    // Renames the context but not the user entry: context fake-token still refers to user
    // fake-tester.
    for (const auto& u : impl_->users)
      if (fmt::format("{}-{}", o.prefix, u.name) == name && u.name == "tester")
        short_name = o.prefix + "-token";
    ctx(short_name, user);
  }
  // Written next to the target and then renamed over it, so a reader sees the old file or the
  // complete new one. Sharing the folder keeps the rename within one file system.
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return std::unexpected(fmt::format("Could not write {}.", tmp.string()));
    ::chmod(tmp.c_str(), 0600);
    // The mode is narrowed before this line, while the file is still empty, because the text holds
    // private keys and tokens. The rename keeps that mode.
    f << out;
    // Forces buffered text out, so that a full disk is reported here rather than lost when the
    // stream closes.
    if (!f.flush()) return std::unexpected(fmt::format("Could not write {}.", tmp.string()));
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec)
    return std::unexpected(
        fmt::format("Could not move the kubeconfig to {}: {}", path.string(), ec.message()));
  return {};
}

// Creates or replaces an object directly in the store, without consulting user rules or faults,
// and returns it as stored. The kind must be known, so a custom resource needs its CRD put first.
std::expected<nlohmann::json, std::string> FakeCluster::put_object(nlohmann::json object) {
  if (!object.is_object() || !object.contains("metadata") ||
      object["metadata"].value("name", "").empty())
    return std::unexpected("The object needs metadata.name.");
  auto type = impl_->find_kind(object.value("apiVersion", ""), object.value("kind", ""));
  if (!type)
    return std::unexpected(fmt::format("Unknown kind {} {}.", object.value("apiVersion", ""),
                                       object.value("kind", "")));
  // Must come before the lookup below, or an existing object in "default" would not be found.
  // Cluster-scoped objects are left as they are.
  if (type->namespaced && object["metadata"].value("namespace", "").empty())
    object["metadata"]["namespace"] = "default";
  if (type->group == kEventsGroup) object = event_from_events_v1(object);
  auto existing = impl_->store.get(*type, object["metadata"].value("namespace", ""),
                                   object["metadata"]["name"]);
  // A replacement keeps its identity, whatever uid or time the caller supplied. With a new uid,
  // clients would take it for a different object, and owner references to it would break.
  if (existing) {
    object["metadata"]["uid"] = (*existing)["metadata"]["uid"];
    object["metadata"]["creationTimestamp"] = (*existing)["metadata"]["creationTimestamp"];
  }
  // `object` is moved away here, so the follow-up and the result use what the store returned.
  json stored = impl_->store.put(*type, std::move(object));
  impl_->after_change(*type, stored, false);
  return stored;
}

std::optional<nlohmann::json> FakeCluster::get_object(const std::string& api_version,
                                                      const std::string& kind,
                                                      const std::string& ns,
                                                      const std::string& name) const {
  auto type = impl_->find_kind(api_version, kind);
  if (!type) return std::nullopt;
  auto o = impl_->store.get(*type, ns, name);
  // The requested api_version goes along because one stored object may be asked for under
  // different versions.
  if (o) return impl_->output(*type, std::move(*o), api_version);
  return o;
}

bool FakeCluster::delete_object(const std::string& api_version, const std::string& kind,
                                const std::string& ns, const std::string& name) {
  auto type = impl_->find_kind(api_version, kind);
  if (!type) return false;
  auto r = impl_->store.remove(*type, ns, name);
  // The store hands back the removed object, which after_change needs to tell what went. Nothing
  // is announced when there was nothing to remove.
  if (r) impl_->after_change(*type, *r, true);
  return r.has_value();
}

std::vector<nlohmann::json> FakeCluster::list_objects(const std::string& api_version,
                                                      const std::string& kind,
                                                      const std::string& ns) const {
  auto type = impl_->find_kind(api_version, kind);
  if (!type) return {};
  // Returns what the store holds, without the output() step that get_object takes.
  return impl_->store.list(*type, ns);
}

std::int64_t FakeCluster::resource_version() const {
  return impl_->store.rv();
}

void FakeCluster::compact_history() {
  impl_->store.compact();
}

void FakeCluster::hold_usage_figures(bool hold) { hold_usage_period(hold); }

void FakeCluster::next_usage_figures() { next_usage_period(); }

void FakeCluster::add_fault(FaultRule fault) {
  // Patterns are compiled here, so a malformed one throws std::regex_error in the test that adds
  // it and not while a request is handled. An empty path pattern matches every path.
  CompiledFault f{fault, std::regex(fault.path_regex.empty() ? ".*" : fault.path_regex),
                  std::regex(fault.query_regex.empty() ? ".*" : fault.query_regex), 0};
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(std::move(f));
}

void FakeCluster::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

std::vector<RecordedRequest> FakeCluster::requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy made under the lock, so the caller can walk it while requests keep arriving.
  return impl_->requests;
}

void FakeCluster::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

void FakeCluster::set_log_source(const std::string& ns, const std::string& pod,
                                 const std::string& container, LogSource source) {
  std::lock_guard lock(impl_->mutex);
  // Setting the same container again replaces its log and restarts its time. The shared pointer
  // lets a reader that already holds the old source finish with it.
  impl_->logs[ns + "/" + pod + "/" + container] =
      WrittenLog{std::make_shared<const LogSource>(std::move(source)),
                 std::chrono::system_clock::now(), {}, 0};
}

void FakeCluster::set_exec_hook(ExecHook hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->exec_hook = std::move(hook);
}

void FakeCluster::set_port_forward_target(const std::string& ns, const std::string& pod,
                                          std::uint16_t pod_port, std::uint16_t local_port) {
  std::lock_guard lock(impl_->mutex);
  // Keyed by the pod's port, so "default/web/8080" and "default/web/9090" can lead to different
  // local ports.
  impl_->forward_targets[fmt::format("{}/{}/{}", ns, pod, pod_port)] = local_port;
}

void FakeCluster::set_metrics_available(bool available) {
  auto type = impl_->find_type("apiregistration.k8s.io", "v1", "apiservices");
  auto r = impl_->store.modify(
      *type, "", "v1beta1.metrics.k8s.io",
      [&](json o) -> Result<> {
        // Replaces the whole list of conditions, leaving Available as the single entry.
        o["status"]["conditions"] = {
            {{"type", "Available"},
             {"status", available ? "True" : "False"},
             {"reason", available ? "Passed" : "FailedDiscoveryCheck"},
             {"message", available ? "all checks passed"
                                   : "failing or missing response from https://10.96.12.4:443/apis/"
                                     "metrics.k8s.io/v1beta1: the server is currently unable to "
                                     "handle the request"},
             {"lastTransitionTime", now_rfc3339()}}};
        o["metadata"].erase("resourceVersion");
        return o;
      },
      true);
  // Set by hand because this path changes the store without calling after_change.
  // metrics_registered stays as it is, since the APIService object is not removed.
  impl_->metrics_available = available;
  (void)r;
}

void FakeCluster::add_bridge_fault(BridgeFault fault) {
  // Without a collector the fault is dropped silently; the getters below then answer with empty or
  // zero values.
  if (impl_->collector) impl_->collector->add_fault(std::move(fault));
}

void FakeCluster::clear_bridge_faults() {
  if (impl_->collector) impl_->collector->clear_faults();
}

std::vector<BridgeRequest> FakeCluster::bridge_requests() const {
  return impl_->collector ? impl_->collector->requests() : std::vector<BridgeRequest>{};
}

std::string FakeCluster::collector_pod() const {
  return impl_->collector ? impl_->collector->options().pod : std::string();
}

std::uint64_t FakeCluster::collector_passes() const {
  return impl_->collector ? impl_->collector->passes() : 0;
}

void FakeCluster::stop() {
  // Can be called more than once: a test may stop the cluster, then the destructor does so again
  // and ~Impl repeats part of it. The stop() of each component therefore has to tolerate
  // repetition.
  if (!impl_) return;
  if (impl_->collector) impl_->collector->stop();
  if (impl_->controller) impl_->controller->stop();
  if (impl_->server) impl_->server->stop();
}

}  // namespace quillfen::fakecluster
