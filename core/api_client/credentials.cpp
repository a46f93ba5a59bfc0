// Credentials: token, token file, basic auth and exec credential plugins.
// Nothing here logs: tokens and plugin output must never reach a log.
#include "core/api_client/detail/credentials.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/process.hpp>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/api_client/base64.hpp"

namespace quillfen::kube::detail {

namespace bp = boost::process;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

std::string exec_info(const ExecConfig& exec, const ClientConfig& c) {
  nlohmann::json spec = {{"interactive", false}};
  if (exec.provide_cluster_info) {
    nlohmann::json cluster = {{"server", c.server}};
    if (!c.tls_server_name.empty()) cluster["tls-server-name"] = c.tls_server_name;
    if (c.insecure_skip_tls_verify) cluster["insecure-skip-tls-verify"] = true;
    if (!c.ca_pem.empty()) cluster["certificate-authority-data"] = base64_encode(c.ca_pem);
    if (!c.proxy_url.empty()) cluster["proxy-url"] = c.proxy_url;
    spec["cluster"] = cluster;
  }
  return nlohmann::json{
      {"apiVersion", exec.api_version}, {"kind", "ExecCredential"}, {"spec", spec}}
      .dump();
}

// An ExecCredential is a few KiB; a plugin printing without end is stopped.
constexpr std::size_t kMaxPluginOutput = std::size_t{16} << 20;

enum class End { Exited, TimedOut, Cancelled, TooLong };

// Reads the plugin's output until it closes it and exits, its time is up,
// the request is cancelled or the output grows past kMaxPluginOutput.
End read_until_exit(bp::child& child, int fd, std::string& output,
                    std::chrono::milliseconds limit, const std::atomic<bool>* cancelled) {
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + limit;
  // How often a cancellation is looked for while the plugin is quiet.
  constexpr auto kTick = std::chrono::milliseconds(50);
  char buf[16 * 1024];
  bool open = true;
  for (;;) {
    if (cancelled && cancelled->load()) return End::Cancelled;
    const auto now = steady_clock::now();
    if (now >= deadline) return End::TimedOut;
    const auto wait = std::min<steady_clock::duration>(deadline - now, kTick);
    if (!open) {
      // The output is closed: wait for the exit itself.
      std::error_code ec;
      if (!child.running(ec)) return End::Exited;
      std::this_thread::sleep_for(std::min<steady_clock::duration>(wait, std::chrono::milliseconds(5)));
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready =
        ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    if (ready < 0 && errno != EINTR) open = false;  // then the exit decides
    if (ready <= 0) continue;
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      open = false;
    } else if (got == 0) {
      open = false;
    } else {
      output.append(buf, static_cast<std::size_t>(got));
      if (output.size() > kMaxPluginOutput) return End::TooLong;
    }
  }
}

}  // namespace

Result<ExecCredential> run_exec_plugin(const ExecConfig& exec, const ClientConfig& cluster,
                                       std::chrono::milliseconds limit,
                                       const std::atomic<bool>* cancelled) {
  static const char* const kVersions[] = {"client.authentication.k8s.io/v1",
                                          "client.authentication.k8s.io/v1beta1"};
  if (std::find(std::begin(kVersions), std::end(kVersions), exec.api_version) ==
      std::end(kVersions))
    return std::unexpected(Error::auth(fmt::format(
        "exec plugin: the API version '{}' is not supported (use client.authentication.k8s.io/v1 "
        "or v1beta1)",
        exec.api_version)));
  if (exec.command.empty()) return std::unexpected(Error::auth("exec plugin: no command is set"));

  fs::path program;
  if (exec.command.find('/') != std::string::npos) {
    std::error_code ec;
    if (fs::exists(exec.command, ec)) program = exec.command;
  } else {
    program = bp::search_path(exec.command).string();
  }
  if (program.empty()) {
    std::string msg = fmt::format("exec plugin: executable '{}' not found", exec.command);
    if (!exec.install_hint.empty()) msg += ". " + exec.install_hint;
    return std::unexpected(Error::auth(std::move(msg)));
  }

  // A request abandoned while it waited for its turn starts no plugin: one
  // started now would only be ended again, and would run unowned meanwhile.
  auto cancelled_error = [&] {
    Error e = Error::auth(fmt::format("exec plugin '{}' was cancelled", exec.command));
    e.cancelled = true;
    return std::unexpected(std::move(e));
  };
  if (cancelled && cancelled->load()) return cancelled_error();

  std::string output;
  int exit_code = 0;
  End end = End::Exited;
  try {
    bp::environment env = boost::this_process::environment();
    for (const auto& e : exec.env)
      if (!e.name.empty()) env[e.name] = e.value;
    env["KUBERNETES_EXEC_INFO"] = exec_info(exec, cluster);
    // The output pipe is close-on-exec (the plugin gets its write end as its
    // stdout): a plugin another thread starts meanwhile must not carry this
    // one's write end into its program, where the output would stay open, so
    // no end is seen here until that other plugin ends (a hung one's time limit).
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe2(2) failed");
    bp::pipe out(fds[0], fds[1]);
    // Its own process group, so that ending it ends what it started.
    bp::group group;
    bp::child child(bp::exe = program.string(), bp::args = exec.args, env, bp::std_out > out,
                    bp::std_err > bp::null, bp::std_in < bp::null, group);
    end = read_until_exit(child, out.native_source(), output, limit, cancelled);
    if (end != End::Exited) {
      std::error_code ec;
      group.terminate(ec);
      child.wait(ec);
    } else {
      exit_code = child.exit_code();
    }
  } catch (const std::exception& e) {
    return std::unexpected(
        Error::auth(fmt::format("exec plugin '{}' could not be run: {}", exec.command, e.what())));
  }
  if (end == End::TimedOut) {
    Error e = Error::auth(fmt::format("exec plugin '{}' timed out after {} s", exec.command,
                                      std::chrono::duration<double>(limit).count()));
    e.timed_out = true;
    return std::unexpected(std::move(e));
  }
  if (end == End::Cancelled) return cancelled_error();
  if (end == End::TooLong)
    return std::unexpected(Error::auth(fmt::format(
        "exec plugin '{}' printed more than {} MiB", exec.command, kMaxPluginOutput >> 20)));
  if (exit_code != 0)
    return std::unexpected(Error::auth(
        fmt::format("exec plugin '{}' failed with exit status {}", exec.command, exit_code)));
  return read_exec_credential(exec, output);
}

Credentials::Credentials(const ClientConfig& config)
    : config_(config), token_file_(config.token_file), exec_(config.exec) {
  // Drop the secrets from our copy: only the cluster part is needed later.
  config_.token.clear();
  config_.password.clear();
  config_.client_key_pem.clear();
  if (!config.token.empty()) {
    static_header_ = "Bearer " + config.token;
  } else if (!config.username.empty() || !config.password.empty()) {
    static_header_ = "Basic " + base64_encode(config.username + ":" + config.password);
  }
}

bool Credentials::plugin_token_fresh(Clock::time_point now) const {
  if (!plugin_) return false;
  if (!plugin_->expiry) return true;  // no expiry: kept until a 401
  // Renew before the expiry: a tenth of the lifetime ahead, at least one
  // second and at most a minute.
  auto lifetime = *plugin_->expiry - plugin_obtained_;
  auto margin =
      std::clamp<Clock::duration>(lifetime / 10, std::chrono::seconds(1), std::chrono::seconds(60));
  return now + margin < *plugin_->expiry;
}

Result<std::string> Credentials::read_token_file() {
  std::error_code ec;
  auto mtime = fs::last_write_time(token_file_, ec);
  auto size = ec ? 0 : fs::file_size(token_file_, ec);
  if (ec) {
    if (file_read_) return "Bearer " + file_token_;  // keep the last good token
    return std::unexpected(
        Error::auth(fmt::format("cannot read token file {}: {}", token_file_, ec.message())));
  }
  if (!file_read_ || mtime != file_mtime_ || size != file_size_) {
    std::ifstream in(token_file_, std::ios::binary);
    if (!in)
      return std::unexpected(Error::auth(fmt::format("cannot read token file {}", token_file_)));
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string t = ss.str();
    while (!t.empty() &&
           (t.back() == '\n' || t.back() == '\r' || t.back() == ' ' || t.back() == '\t'))
      t.pop_back();
    std::size_t start = t.find_first_not_of(" \t\r\n");
    file_token_ = start == std::string::npos ? std::string{} : t.substr(start);
    file_mtime_ = mtime;
    file_size_ = size;
    file_read_ = true;
  }
  if (file_token_.empty())
    return std::unexpected(Error::auth(fmt::format("token file {} is empty", token_file_)));
  return "Bearer " + file_token_;
}

std::optional<Result<std::string>> Credentials::try_authorization() {
  std::lock_guard lock(mutex_);
  if (exec_) {
    if (!plugin_token_fresh(Clock::now())) return std::nullopt;
    return plugin_->token.empty() ? std::string{} : "Bearer " + plugin_->token;
  }
  if (!token_file_.empty()) return read_token_file();
  return static_header_;
}

std::chrono::milliseconds Credentials::plugin_limit() const {
  // The request's own time limit, never more than the plugin's.
  if (config_.request_timeout <= std::chrono::milliseconds::zero()) return config_.exec_timeout;
  return std::min(config_.request_timeout, config_.exec_timeout);
}

Result<std::string> Credentials::authorization(const std::atomic<bool>* cancelled) {
  if (exec_) {
    auto header = [](const ExecCredential& c) {
      return c.token.empty() ? std::string{} : "Bearer " + c.token;
    };
    {
      std::lock_guard lock(mutex_);
      if (plugin_token_fresh(Clock::now())) return header(*plugin_);
    }
    std::lock_guard run(run_mutex_);
    {
      // Another request's run may have ended while this one waited.
      std::lock_guard lock(mutex_);
      if (plugin_token_fresh(Clock::now())) return header(*plugin_);
    }
    auto obtained = Clock::now();
    auto cred = run_exec_plugin(*exec_, config_, plugin_limit(), cancelled);
    if (!cred) return std::unexpected(std::move(cred.error()));
    std::lock_guard lock(mutex_);
    bool cert_changed = !plugin_ || plugin_->client_cert_pem != cred->client_cert_pem ||
                        plugin_->client_key_pem != cred->client_key_pem;
    if (cert_changed && !cred->client_cert_pem.empty()) ++cert_generation_;
    plugin_ = std::move(*cred);
    plugin_obtained_ = obtained;
    return header(*plugin_);
  }
  std::lock_guard lock(mutex_);
  if (!token_file_.empty()) return read_token_file();
  return static_header_;
}

bool Credentials::invalidate() {
  std::lock_guard lock(mutex_);
  if (exec_) {
    plugin_.reset();
    return true;
  }
  if (!token_file_.empty()) {
    file_read_ = false;
    return true;
  }
  return false;
}

std::optional<std::pair<std::string, std::string>> Credentials::plugin_certificate(
    unsigned& generation) {
  std::lock_guard lock(mutex_);
  generation = cert_generation_;
  if (!plugin_ || plugin_->client_cert_pem.empty()) return std::nullopt;
  return std::make_pair(plugin_->client_cert_pem, plugin_->client_key_pem);
}

}  // namespace quillfen::kube::detail
