// Credentials of one client: static token, token file, basic auth and exec
// credential plugins with their token cache. Internal to core/api_client.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/api_client/error.hpp"
#include "core/api_client/kubeconfig.hpp"

namespace quillfen::kube::detail {

// What an exec plugin gave us.
struct ExecCredential {
  std::string token;
  std::string client_cert_pem;
  std::string client_key_pem;
  std::optional<std::chrono::system_clock::time_point> expiry;
};

// Runs the plugin (blocking) and reads its ExecCredential. The plugin and
// everything it started are ended after `limit`, or soon after `*cancelled`
// turns true. The plugin's output never leaves this function except as the
// parsed credential.
Result<ExecCredential> run_exec_plugin(const ExecConfig& exec, const ClientConfig& cluster,
                                       std::chrono::milliseconds limit,
                                       const std::atomic<bool>* cancelled = nullptr);

// Reads the ExecCredential a plugin printed. Errors name the plugin and what
// is wrong, never what it printed.
Result<ExecCredential> read_exec_credential(const ExecConfig& exec, std::string_view output);

class Credentials {
 public:
  explicit Credentials(const ClientConfig& config);

  // The Authorization header value when it can be had without blocking
  // (static token, basic auth, token file, a cached plugin token); nullopt
  // when the plugin must run first (then call authorization()).
  std::optional<Result<std::string>> try_authorization();
  // Blocking: may run the exec plugin (one run at a time per client, within
  // the plugin's time limit; `*cancelled` true ends it). Empty string: no
  // Authorization header.
  Result<std::string> authorization(const std::atomic<bool>* cancelled = nullptr);
  // After a 401: forget what the plugin or the token file gave, so that the
  // next authorization() obtains it again. False when nothing can change.
  bool invalidate();
  // The client certificate the plugin gave, with a counter that changes
  // whenever it does (0: none).
  std::optional<std::pair<std::string, std::string>> plugin_certificate(unsigned& generation);
  bool uses_plugin() const { return exec_.has_value(); }

 private:
  bool plugin_token_fresh(std::chrono::system_clock::time_point now) const;
  Result<std::string> read_token_file();
  std::chrono::milliseconds plugin_limit() const;

  ClientConfig config_;  // the cluster part for KUBERNETES_EXEC_INFO
  std::string static_header_;
  std::string token_file_;
  std::optional<ExecConfig> exec_;

  // Held only for the cached state, never while a plugin runs: requests
  // that find a fresh token never wait for another request's plugin.
  std::mutex mutex_;
  std::mutex run_mutex_;  // one plugin run at a time
  // token file cache
  std::filesystem::file_time_type file_mtime_{};
  std::uintmax_t file_size_ = 0;
  std::string file_token_;
  bool file_read_ = false;
  // plugin cache
  std::optional<ExecCredential> plugin_;
  std::chrono::system_clock::time_point plugin_obtained_{};
  unsigned cert_generation_ = 0;
};

}  // namespace quillfen::kube::detail
