// Credentials: token, token file, basic auth and exec credential plugins.
// Nothing here logs: tokens and plugin output must never reach a log.
#include "core/kube/detail/credentials.hpp"

#include <fmt/format.h>

#include <boost/process.hpp>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/kube/base64.hpp"

namespace quillfen::kube::detail {

namespace bp = boost::process;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

std::optional<Clock::time_point> parse_rfc3339(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  auto digits = [&](std::size_t pos, std::size_t n) -> std::optional<int> {
    if (pos + n > t.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') ||
      t[13] != ':' || t[16] != ':')
    return std::nullopt;
  auto Y = digits(0, 4), M = digits(5, 2), D = digits(8, 2), h = digits(11, 2), m = digits(14, 2),
       s = digits(17, 2);
  if (!Y || !M || !D || !h || !m || !s || *M < 1 || *M > 12 || *D < 1 || *D > 31 || *h > 23 ||
      *m > 59 || *s > 60)
    return std::nullopt;
  std::size_t pos = 19;
  std::chrono::nanoseconds frac{0};
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    std::int64_t ns = 0;
    int n = 0;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      if (n < 9) ns = ns * 10 + (t[pos] - '0'), ++n;
      ++pos;
    }
    if (n == 0) return std::nullopt;
    while (n < 9) ns *= 10, ++n;
    frac = std::chrono::nanoseconds(ns);
  }
  int offset = 0;
  if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
    ++pos;
  } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
    auto oh = digits(pos + 1, 2), om = digits(pos + 4, 2);
    if (!oh || !om || pos + 3 >= t.size() || t[pos + 3] != ':') return std::nullopt;
    offset = (*oh * 60 + *om) * 60 * (t[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != t.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *Y - 1900;
  tm.tm_mon = *M - 1;
  tm.tm_mday = *D;
  tm.tm_hour = *h;
  tm.tm_min = *m;
  tm.tm_sec = *s;
  std::time_t secs = timegm(&tm) - offset;
  return Clock::from_time_t(secs) + std::chrono::duration_cast<Clock::duration>(frac);
}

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

}  // namespace

Result<ExecCredential> run_exec_plugin(const ExecConfig& exec, const ClientConfig& cluster) {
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

  std::string output;
  int exit_code = 0;
  try {
    bp::environment env = boost::this_process::environment();
    for (const auto& e : exec.env)
      if (!e.name.empty()) env[e.name] = e.value;
    env["KUBERNETES_EXEC_INFO"] = exec_info(exec, cluster);
    bp::ipstream out;
    bp::child child(bp::exe = program.string(), bp::args = exec.args, env, bp::std_out > out,
                    bp::std_err > bp::null, bp::std_in < bp::null);
    std::ostringstream ss;
    ss << out.rdbuf();
    output = ss.str();
    child.wait();
    exit_code = child.exit_code();
  } catch (const std::exception& e) {
    return std::unexpected(
        Error::auth(fmt::format("exec plugin '{}' could not be run: {}", exec.command, e.what())));
  }
  if (exit_code != 0)
    return std::unexpected(Error::auth(
        fmt::format("exec plugin '{}' failed with exit status {}", exec.command, exit_code)));

  // From here on the output is a secret: errors name what is wrong, never
  // what the plugin printed.
  auto j = nlohmann::json::parse(output, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return std::unexpected(Error::auth(
        fmt::format("exec plugin '{}' did not print an ExecCredential as JSON", exec.command)));
  std::string version = j.value("apiVersion", "");
  if (version != exec.api_version)
    return std::unexpected(Error::auth(
        fmt::format("exec plugin '{}' is configured for {} but answered with apiVersion '{}'",
                    exec.command, exec.api_version, version)));
  if (j.value("kind", "") != "ExecCredential")
    return std::unexpected(Error::auth(
        fmt::format("exec plugin '{}' did not answer with an ExecCredential", exec.command)));
  auto st = j.find("status");
  if (st == j.end() || !st->is_object())
    return std::unexpected(
        Error::auth(fmt::format("exec plugin '{}' answered without a status", exec.command)));
  ExecCredential cred;
  cred.token = st->value("token", "");
  cred.client_cert_pem = st->value("clientCertificateData", "");
  cred.client_key_pem = st->value("clientKeyData", "");
  if (cred.client_cert_pem.empty() != cred.client_key_pem.empty())
    return std::unexpected(Error::auth(fmt::format(
        "exec plugin '{}' gave a client certificate without a key or a key without a certificate",
        exec.command)));
  if (cred.token.empty() && cred.client_cert_pem.empty())
    return std::unexpected(Error::auth(fmt::format(
        "exec plugin '{}' gave neither a token nor a client certificate", exec.command)));
  if (auto exp = st->find("expirationTimestamp"); exp != st->end() && exp->is_string()) {
    cred.expiry = parse_rfc3339(exp->get<std::string>());
    if (!cred.expiry)
      return std::unexpected(Error::auth(fmt::format(
          "exec plugin '{}' gave an expirationTimestamp that is not RFC 3339", exec.command)));
  }
  return cred;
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

Result<std::string> Credentials::authorization() {
  std::lock_guard lock(mutex_);
  if (exec_) {
    if (!plugin_token_fresh(Clock::now())) {
      auto obtained = Clock::now();
      auto cred = run_exec_plugin(*exec_, config_);
      if (!cred) return std::unexpected(std::move(cred.error()));
      bool cert_changed = !plugin_ || plugin_->client_cert_pem != cred->client_cert_pem ||
                          plugin_->client_key_pem != cred->client_key_pem;
      if (cert_changed && !cred->client_cert_pem.empty()) ++cert_generation_;
      plugin_ = std::move(*cred);
      plugin_obtained_ = obtained;
    }
    return plugin_->token.empty() ? std::string{} : "Bearer " + plugin_->token;
  }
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
