// Kubeconfig files: reading, merging as kubectl merges them, and turning one
// context (or the in-cluster service account) into a client configuration.
// Light header: no Asio, no Beast.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::kube {

struct ExecEnvVar {
  std::string name;
  std::string value;
};

// users[].user.exec: a credential plugin.
struct ExecConfig {
  std::string api_version;  // client.authentication.k8s.io/v1 or /v1beta1
  std::string command;      // resolved against the kubeconfig's folder when it holds a slash
  std::vector<std::string> args;
  std::vector<ExecEnvVar> env;
  std::string install_hint;
  bool provide_cluster_info = false;
  std::string interactive_mode;  // Never, IfAvailable, Always (we never give it a terminal)
};

struct ClusterEntry {
  std::string server;
  std::string certificate_authority;       // path, absolute after loading
  std::string certificate_authority_data;  // PEM (decoded from base64)
  bool insecure_skip_tls_verify = false;
  std::string tls_server_name;
  std::string proxy_url;
  bool disable_compression = false;
};

struct UserEntry {
  std::string token;
  std::string token_file;  // path, absolute after loading
  std::string username;
  std::string password;
  std::string client_certificate;       // path
  std::string client_certificate_data;  // PEM
  std::string client_key;               // path
  std::string client_key_data;          // PEM
  std::optional<ExecConfig> exec;
  std::string auth_provider;  // name of an auth-provider entry (not supported, reported)
};

struct ContextEntry {
  std::string cluster;
  std::string user;
  std::string namespace_;
};

template <class T>
struct Named {
  std::string name;
  std::optional<T> entry;  // absent when the file names it without a body
};

struct Kubeconfig {
  std::vector<Named<ClusterEntry>> clusters;
  std::vector<Named<ContextEntry>> contexts;
  std::vector<Named<UserEntry>> users;
  std::string current_context;
  std::vector<std::filesystem::path> files;  // the files it was read from, in order

  const Named<ContextEntry>* find_context(std::string_view name) const;
  const Named<ClusterEntry>* find_cluster(std::string_view name) const;
  const Named<UserEntry>* find_user(std::string_view name) const;
};

// Parses one kubeconfig document. Relative paths in it (certificate files, key
// files, token files, an exec command holding a slash) are resolved against
// `base_dir`, the folder of the file that names them.
std::expected<Kubeconfig, std::string> parse_kubeconfig(std::string_view yaml,
                                                        const std::filesystem::path& base_dir);
std::expected<Kubeconfig, std::string> load_kubeconfig_file(const std::filesystem::path& path);

// Merges as kubectl does: the first file that names a cluster, context or user
// wins for that name; current-context comes from the first file that sets it.
Kubeconfig merge_kubeconfigs(std::vector<Kubeconfig> configs);

// The files of the default loader: every entry of KUBECONFIG (split at ':',
// empty entries dropped, duplicates dropped) when it is set and not empty,
// else ~/.kube/config. Empty when neither gives a path.
std::vector<std::filesystem::path> default_kubeconfig_paths();

// The default loader: every file of default_kubeconfig_paths() that exists,
// merged. Fails when none of them exists or one cannot be parsed.
std::expected<Kubeconfig, std::string> read_default_kubeconfig();

// Everything a client needs to reach one API server as one user.
struct ClientConfig {
  std::string context;       // context name, empty for in-cluster
  std::string cluster_name;  // kubeconfig cluster name
  std::string server;        // https://host:port[/path]
  std::string default_namespace = "default";

  // TLS
  std::string ca_pem;  // empty: the system's trust store
  bool insecure_skip_tls_verify = false;
  std::string tls_server_name;
  std::string proxy_url;  // http://host:port; empty: HTTPS_PROXY/NO_PROXY decide
  bool disable_compression = false;

  // Credentials
  std::string token;
  std::string token_file;
  std::string username;
  std::string password;
  std::string client_cert_pem;
  std::string client_key_pem;
  std::optional<ExecConfig> exec;

  // Transport
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // Default time limit of a request, head and body; watches, log follows,
  // exec and port-forward sessions have none.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(120)};
  std::size_t max_connections = 16;  // per client; requests beyond it wait
  // An exec credential plugin is ended after request_timeout, and never
  // later than this.
  std::chrono::milliseconds exec_timeout{std::chrono::seconds(60)};
  // An answer whose body (unpacked, when it came compressed) is longer is
  // refused. Room for an unpaged list of 50,000 pods.
  std::size_t max_answer_bytes = std::size_t{1} << 30;
};

// The configuration of a named context: its cluster and user from `config`.
// Files named by the cluster and user (CA, certificate, key) are read here.
std::expected<ClientConfig, std::string> config_for_context(const Kubeconfig& config,
                                                            std::string_view context);

// The service account of the pod we run in: KUBERNETES_SERVICE_HOST and
// KUBERNETES_SERVICE_PORT, and token, ca.crt and namespace in `account_dir`.
inline constexpr const char* kServiceAccountDir = "/var/run/secrets/kubernetes.io/serviceaccount";
std::expected<ClientConfig, std::string> in_cluster_config(
    const std::filesystem::path& account_dir = kServiceAccountDir);

// The environment's configuration: the current context of the default
// kubeconfig, else the in-cluster service account.
std::expected<ClientConfig, std::string> infer_config();

}  // namespace quillfen::kube
