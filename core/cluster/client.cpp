/*
 * Turns a kubeconfig context name into an API client and keeps that client for later calls while
 * the watched file's modification time stays the same. A call takes the time stamp, looks in the
 * map, and on a miss reads the kubeconfig and builds the client on the blocking pool before
 * storing it. The map and its time stamp share one mutex, held before and after the awaited work
 * but not across it.
 */
#include "core/cluster/client.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "core/cluster/blocking.hpp"
#include "core/config.hpp"
#include "core/log.hpp"

namespace quillfen::k8s_client {
namespace {

constexpr const char* kTarget = "quillfen_core::k8s_client";

// The mutex guards both other fields. The fingerprint is the modification time under which the
// held clients were stored; it is empty until the first lookup, which therefore counts as a change
// and sets it.
struct ClientCache {
  std::mutex mutex;
  std::unordered_map<std::string, kube::Client> clients;
  std::optional<Fingerprint> fingerprint;
};

ClientCache& cache() {
  // Lives until the process ends: never destroyed, so no exit-order issues.
  static ClientCache* instance = new ClientCache();
  return *instance;
}

std::atomic<std::size_t> g_reads{0};

std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  struct passwd pw {};
  struct passwd* result = nullptr;
  char buffer[4096];
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked.
  // pw_dir points into the local buffer, so the path has to be copied out before returning.
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && pw.pw_dir &&
      *pw.pw_dir) {
    return std::filesystem::path(pw.pw_dir);
  }
  return std::nullopt;
}

// The first file of a path list (':'-separated here; the loader skips empty
// entries, so the fingerprint follows the first file it really reads).
std::optional<std::filesystem::path> first_listed_file(std::string_view list) {
  size_t start = 0;
  // For "::/a:/b" the two empty entries are stepped over and "/a" is returned; a list of nothing
  // but colons ends with no file.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) return std::filesystem::path(std::string(list.substr(start, end - start)));
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> watched_file() {
  if (const char* env = std::getenv("KUBECONFIG"); env && *env) return first_listed_file(env);
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".kube" / "config";
}

using ContextBuild = std::variant<kube::Client, std::string /*config error*/,
                                  std::pair<int, std::string> /*client error*/>;

}  // namespace

std::optional<Fingerprint> kubeconfig_fingerprint() {
  auto path = watched_file();
  if (!path) return std::nullopt;
  std::error_code ec;
  // The error_code overload keeps a missing file from throwing; the caller then goes on without
  // the cache.
  auto t = std::filesystem::last_write_time(*path, ec);
  if (ec) return std::nullopt;
  return t;
}

kube::Task<std::expected<kube::Kubeconfig, std::string>> read_kubeconfig() {
  auto reading = k8s_blocking::run([] {
    g_reads.fetch_add(1, std::memory_order_relaxed);
    return kube::read_default_kubeconfig();
  });
  // Two layers of failure: the outer one is a job that threw, the inner one an error the
  // kubeconfig reader returned.
  auto job = co_await std::move(reading);
  if (!job) co_return std::unexpected(fmt::format("kubeconfig read task failed: {}", job.error()));
  if (!*job) co_return std::unexpected(fmt::format("Failed to read kubeconfig: {}", job->error()));
  co_return std::move(**job);
}

kube::Task<std::expected<kube::Client, std::string>> client_for_context(std::string context) {
  if (context.empty() || context == "in-cluster") {
    auto building = k8s_blocking::run([] { return kube::Client::from_environment(); });
    auto job = co_await std::move(building);
    std::string why;
    if (!job) {
      why = job.error();
    } else if (!*job) {
      why = job->error();
    } else {
      co_return std::move(**job);
    }
    co_return std::unexpected(
        fmt::format("Failed to create a client from the environment: {}", why));
  }

  // Taken before the file is read. If the file changes during the read, the client is filed under
  // the older time and the next lookup drops it; a stamp taken afterwards could keep an outdated
  // client under the new time.
  const auto fingerprint = kubeconfig_fingerprint();
  if (!fingerprint) {
    log::warn(kTarget, "Could not stat kubeconfig, bypassing client cache");
  } else {
    auto& c = cache();
    // The guard ends with this block, before the next co_await: a coroutine may resume on another
    // thread, and a std::mutex must be unlocked by the thread that locked it.
    std::lock_guard lock(c.mutex);
    if (c.fingerprint != fingerprint) {
      if (!c.clients.empty()) {
        log::info(kTarget, "kubeconfig changed on disk, dropping cached Kubernetes clients");
      }
      c.clients.clear();
      c.fingerprint = fingerprint;
    }
    if (auto it = c.clients.find(context); it != c.clients.end()) co_return it->second;
  }

  auto kubeconfig_op = read_kubeconfig();
  auto kubeconfig = co_await std::move(kubeconfig_op);
  if (!kubeconfig) co_return std::unexpected(std::move(kubeconfig.error()));

  // The context's configuration reads certificate and key files, so it is
  // built on a blocking worker together with the client.
  // The awaited operation is made in a statement of its own: g++ 12
  // destroys the temporaries of a co_await expression twice.
  auto build = [config = std::move(*kubeconfig), context]() -> ContextBuild {
    auto client_config = kube::config_for_context(config, context);
    if (!client_config) return client_config.error();
    const auto& limits = config::app_config().kubernetes;
    client_config->exec_timeout = std::chrono::seconds(limits.exec_plugin_timeout_secs);
    // The shift turns MiB into bytes: 16 becomes 16777216.
    client_config->max_answer_bytes = static_cast<std::size_t>(limits.max_answer_size_mb) << 20;
    auto client = kube::Client::from_config(std::move(*client_config));
    if (!client) return std::pair<int, std::string>{0, client.error()};
    return std::move(*client);
  };
  auto building = k8s_blocking::run(std::move(build));
  auto built = co_await std::move(building);
  if (!built) {
    co_return std::unexpected(
        fmt::format("Failed to load config for context '{}': {}", context, built.error()));
  }
  if (auto* e = std::get_if<std::string>(&*built)) {
    co_return std::unexpected(
        fmt::format("Failed to load config for context '{}': {}", context, *e));
  }
  if (auto* e = std::get_if<std::pair<int, std::string>>(&*built)) {
    co_return std::unexpected(
        fmt::format("Failed to create client for context '{}': {}", context, e->second));
  }
  kube::Client client = std::get<kube::Client>(std::move(*built));

  if (fingerprint) {
    auto& c = cache();
    // Calls that miss at the same time each build a client; the last one to get here replaces the
    // others in the map, and every caller still gets a working result of its own build.
    std::lock_guard lock(c.mutex);
    // A newer kubeconfig seen meanwhile by another call: hand the client out
    // but keep it out of the cache.
    if (c.fingerprint == fingerprint) c.clients.insert_or_assign(context, client);
  }
  co_return client;
}

std::vector<std::string> cached_contexts() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  std::vector<std::string> names;
  // The fingerprint is not compared here, so names can still appear after the file changed, until
  // the next lookup empties the map. Their order is that of the hash map, hence unspecified.
  for (const auto& [name, client] : c.clients) names.push_back(name);
  return names;
}

namespace testing {
std::size_t kubeconfig_reads() {
  return g_reads.load();
}
std::size_t cached_clients() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  return c.clients.size();
}
}  // namespace testing

}  // namespace quillfen::k8s_client
