/*
 * Turns kubeconfig YAML, or a pod's service account, into a ClientConfig, in stages that each hand
 * on a value or a readable error string. Text is parsed into a Kubeconfig, the Kubeconfigs of
 * several files are merged by name, and one context is then followed to its cluster and user.
 * Parsing resolves paths and decodes base64 but leaves the links between entries unchecked; those
 * are checked, and certificate files opened, when a context is picked. The top-level chooser tries
 * the kubeconfig first and the service account second, and joins both errors when neither works.
 */
#include "core/api_client/kubeconfig.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "core/api_client/base64.hpp"

namespace quillfen::kube {

namespace fs = std::filesystem;

namespace {

// Gives an empty string alike for a missing key, a null, a list and a map, so callers treat empty
// as "not set" and can't tell these cases apart. The text comes back as written: an unquoted 123
// is "123".
std::string scalar(const YAML::Node& map, const char* key) {
  if (!map.IsMap()) return {};
  YAML::Node v = map[key];
  if (!v || !v.IsScalar()) return {};
  return v.as<std::string>();
}

// Compares text instead of using YAML's own conversion: the five spellings listed count as true,
// quoted or not, and everything else, "Yes" and "1" included, is false.
bool boolean(const YAML::Node& map, const char* key) {
  if (!map.IsMap()) return false;
  YAML::Node v = map[key];
  if (!v || !v.IsScalar()) return false;
  std::string s = v.as<std::string>();
  return s == "true" || s == "True" || s == "TRUE" || s == "yes" || s == "on";
}

// Empty must stay empty, because later code reads it as "no file given"; joined with the base it
// would become the folder itself. With base /home/u/.kube, "../pki/ca.crt" gives
// /home/u/pki/ca.crt. The ".." is removed by text alone, without looking at symbolic links.
std::string resolve(const std::string& p, const fs::path& base) {
  if (p.empty()) return p;
  fs::path path(p);
  if (path.is_absolute() || base.empty()) return p;
  return (base / path).lexically_normal().string();
}

// An absent field arrives as empty text and succeeds as empty data. The error names the field and
// its entry but leaves out the text itself, which may be a private key.
std::expected<std::string, std::string> decode_data(const std::string& text, const char* what,
                                                    const char* kind, const std::string& name) {
  if (text.empty()) return std::string{};
  auto d = base64_decode(text);
  if (!d)
    return std::unexpected(fmt::format("{} of {} '{}' is not valid base64", what, kind, name));
  return *d;
}

std::expected<std::string, std::string> read_file(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is copied before anything else runs, since a later library call may overwrite it.
    std::error_code ec(errno, std::generic_category());
    return std::unexpected(fmt::format("cannot read {} {}: {}", what, path, ec.message()));
  }
  std::ostringstream ss;
  // For an empty file this inserts nothing and sets ss's failbit; str() still returns an empty
  // string, so an empty file counts as read.
  ss << in.rdbuf();
  return ss.str();
}

// Reads the shape the three kubeconfig lists share: items with a "name" and a mapping under
// `body_key`. A missing or null list is an empty one; a wrong shape, or the first error from
// `read_body`, fails the whole list. `read_body` is given the name so that its errors can tell
// which entry is at fault.
template <class T, class F>
std::expected<std::vector<Named<T>>, std::string> read_list(const YAML::Node& root, const char* key,
                                                            const char* body_key, F&& read_body) {
  std::vector<Named<T>> out;
  YAML::Node list = root[key];
  if (!list || list.IsNull()) return out;
  if (!list.IsSequence()) return std::unexpected(fmt::format("'{}' is not a list", key));
  for (const auto& item : list) {
    if (!item.IsMap())
      return std::unexpected(fmt::format("an entry of '{}' is not a mapping", key));
    Named<T> n;
    n.name = scalar(item, "name");
    YAML::Node body = item[body_key];
    // An item without a mapping as its body is kept with `entry` unset. config_for_context refuses
    // such a context or cluster, but takes such a user as one without credentials.
    if (body && body.IsMap()) {
      auto entry = read_body(body, n.name);
      if (!entry) return std::unexpected(entry.error());
      n.entry = std::move(*entry);
    }
    out.push_back(std::move(n));
  }
  return out;
}

// The first match wins, which agrees with merge_named when one file repeats a name. The pointer
// leads into `v` and lasts until that vector is changed or destroyed.
template <class T>
const Named<T>* find_named(const std::vector<Named<T>>& v, std::string_view name) {
  for (const auto& n : v)
    if (n.name == name) return &n;
  return nullptr;
}

// `seen` carries the names from one file to the next, so a caller must pass the same set for every
// file of one kind. After a file with dev, a second one with dev and prod adds prod alone. Repeats
// within one file are dropped too. Entries taken are moved out of `from`.
template <class T>
void merge_named(std::vector<Named<T>>& into, std::vector<Named<T>>& from,
                 std::set<std::string>& seen) {
  for (auto& n : from) {
    if (seen.insert(n.name).second) into.push_back(std::move(n));
  }
}

}  // namespace

const Named<ContextEntry>* Kubeconfig::find_context(std::string_view name) const {
  return find_named(contexts, name);
}
const Named<ClusterEntry>* Kubeconfig::find_cluster(std::string_view name) const {
  return find_named(clusters, name);
}
const Named<UserEntry>* Kubeconfig::find_user(std::string_view name) const {
  return find_named(users, name);
}

// Errors from here don't say which file they concern; load_kubeconfig_file puts the path in front.
// A context naming an unknown cluster or user still parses.
std::expected<Kubeconfig, std::string> parse_kubeconfig(std::string_view yaml,
                                                        const fs::path& base_dir) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(yaml));
  } catch (const YAML::Exception& e) {
    return std::unexpected(fmt::format("invalid YAML: {}", e.what()));
  }
  Kubeconfig cfg;
  if (!root || root.IsNull()) return cfg;  // an empty file is an empty configuration
  if (!root.IsMap()) return std::unexpected("the document is not a mapping");
  // Conversions can still throw on a well-formed document, for example on a list nested inside an
  // exec plugin's args; the handler below turns that into an error string.
  try {
    auto clusters = read_list<ClusterEntry>(
        root, "clusters", "cluster",
        [&](const YAML::Node& b,
            const std::string& name) -> std::expected<ClusterEntry, std::string> {
          ClusterEntry c;
          c.server = scalar(b, "server");
          c.certificate_authority = resolve(scalar(b, "certificate-authority"), base_dir);
          auto ca = decode_data(scalar(b, "certificate-authority-data"),
                                "certificate-authority-data", "cluster", name);
          // Bad base64 in one entry fails the whole document, even if the context later chosen
          // doesn't use that entry.
          if (!ca) return std::unexpected(ca.error());
          c.certificate_authority_data = std::move(*ca);
          c.insecure_skip_tls_verify = boolean(b, "insecure-skip-tls-verify");
          c.tls_server_name = scalar(b, "tls-server-name");
          c.proxy_url = scalar(b, "proxy-url");
          c.disable_compression = boolean(b, "disable-compression");
          return c;
        });
    if (!clusters) return std::unexpected(clusters.error());
    cfg.clusters = std::move(*clusters);

    auto users = read_list<UserEntry>(
        root, "users", "user",
        [&](const YAML::Node& b, const std::string& name) -> std::expected<UserEntry, std::string> {
          UserEntry u;
          u.token = scalar(b, "token");
          u.token_file = resolve(scalar(b, "tokenFile"), base_dir);
          u.username = scalar(b, "username");
          u.password = scalar(b, "password");
          u.client_certificate = resolve(scalar(b, "client-certificate"), base_dir);
          u.client_key = resolve(scalar(b, "client-key"), base_dir);
          auto cert = decode_data(scalar(b, "client-certificate-data"), "client-certificate-data",
                                  "user", name);
          if (!cert) return std::unexpected(cert.error());
          u.client_certificate_data = std::move(*cert);
          auto key = decode_data(scalar(b, "client-key-data"), "client-key-data", "user", name);
          if (!key) return std::unexpected(key.error());
          u.client_key_data = std::move(*key);
          // A non-empty auth_provider is the sign by which config_for_context refuses the user, so
          // a provider without a name needs the placeholder to be noticed.
          if (YAML::Node ap = b["auth-provider"]; ap && ap.IsMap()) {
            u.auth_provider = scalar(ap, "name");
            if (u.auth_provider.empty()) u.auth_provider = "unnamed";
          }
          // `exec` is set just when the file holds a mapping here, so its presence alone says that
          // a plugin is configured, whatever its command.
          if (YAML::Node ex = b["exec"]; ex && ex.IsMap()) {
            ExecConfig e;
            e.api_version = scalar(ex, "apiVersion");
            e.command = scalar(ex, "command");
            // A bare command name is looked up on PATH; a path with a slash is
            // relative to the kubeconfig's folder.
            if (e.command.find('/') != std::string::npos) e.command = resolve(e.command, base_dir);
            if (YAML::Node args = ex["args"]; args && args.IsSequence())
              for (const auto& a : args) e.args.push_back(a.as<std::string>());
            // An item lacking a name or value gets an empty string for it, not an error.
            if (YAML::Node env = ex["env"]; env && env.IsSequence())
              for (const auto& v : env) e.env.push_back({scalar(v, "name"), scalar(v, "value")});
            e.install_hint = scalar(ex, "installHint");
            e.provide_cluster_info = boolean(ex, "provideClusterInfo");
            e.interactive_mode = scalar(ex, "interactiveMode");
            u.exec = std::move(e);
          }
          return u;
        });
    if (!users) return std::unexpected(users.error());
    cfg.users = std::move(*users);

    auto contexts = read_list<ContextEntry>(
        root, "contexts", "context",
        [&](const YAML::Node& b, const std::string&) -> std::expected<ContextEntry, std::string> {
          return ContextEntry{scalar(b, "cluster"), scalar(b, "user"), scalar(b, "namespace")};
        });
    if (!contexts) return std::unexpected(contexts.error());
    cfg.contexts = std::move(*contexts);
    cfg.current_context = scalar(root, "current-context");
  } catch (const YAML::Exception& e) {
    return std::unexpected(fmt::format("invalid kubeconfig: {}", e.what()));
  }
  return cfg;
}

// The one place that fills `files`; a Kubeconfig straight from parse_kubeconfig lists none.
std::expected<Kubeconfig, std::string> load_kubeconfig_file(const fs::path& path) {
  auto text = read_file(path.string(), "kubeconfig");
  if (!text) return std::unexpected(text.error());
  // Made absolute first, so that a relative path works as a base: "dev/config" opened from /work
  // gives /work/dev. Paths resolved against it then hold even if the working directory changes
  // later.
  fs::path base = fs::absolute(path).parent_path();
  auto cfg = parse_kubeconfig(*text, base);
  if (!cfg) return std::unexpected(fmt::format("{}: {}", path.string(), cfg.error()));
  cfg->files = {path};
  return cfg;
}

// The order of `configs` is the order of precedence. Each kind has its own set because a cluster,
// a context and a user may share one name. The current context may come from a different file than
// the context it names.
Kubeconfig merge_kubeconfigs(std::vector<Kubeconfig> configs) {
  Kubeconfig out;
  std::set<std::string> clusters, contexts, users;
  for (auto& c : configs) {
    merge_named(out.clusters, c.clusters, clusters);
    merge_named(out.contexts, c.contexts, contexts);
    merge_named(out.users, c.users, users);
    if (out.current_context.empty()) out.current_context = c.current_context;
    for (auto& f : c.files) out.files.push_back(std::move(f));
  }
  return out;
}

std::vector<fs::path> default_kubeconfig_paths() {
  std::vector<fs::path> out;
  const char* env = std::getenv("KUBECONFIG");
  if (env && *env) {
    std::set<std::string> seen;
    std::string_view list(env);
    // Each round cuts one entry off the front; the last has no ':' after it and ends the loop.
    // "a::b:a" yields a and b. Duplicates are compared as text, so "a" and "./a" both stay.
    while (true) {
      auto pos = list.find(':');
      std::string entry(list.substr(0, pos));
      if (!entry.empty() && seen.insert(entry).second) out.emplace_back(entry);
      if (pos == std::string_view::npos) break;
      list.remove_prefix(pos + 1);
    }
    // Returned even when nothing was left, as for a value of ":"; HOME is consulted just when
    // KUBECONFIG is unset or empty.
    return out;
  }
  const char* home = std::getenv("HOME");
  if (home && *home) out.push_back(fs::path(home) / ".kube" / "config");
  return out;
}

std::expected<Kubeconfig, std::string> read_default_kubeconfig() {
  auto paths = default_kubeconfig_paths();
  if (paths.empty())
    return std::unexpected("no kubeconfig file: KUBECONFIG is empty and no home folder is known");
  std::vector<Kubeconfig> configs;
  for (const auto& p : paths) {
    std::error_code ec;
    // With an error code exists() doesn't throw: a path that can't be examined gives false and is
    // skipped like a missing one.
    if (!fs::exists(p, ec)) continue;  // kubectl skips missing entries of the list
    auto c = load_kubeconfig_file(p);
    // A file that exists but can't be loaded ends the search, even if others in the list are fine.
    if (!c) return std::unexpected(c.error());
    configs.push_back(std::move(*c));
  }
  if (configs.empty()) {
    return std::unexpected(
        paths.size() == 1
            ? fmt::format("kubeconfig file {} not found", paths[0].string())
            : fmt::format("none of the {} kubeconfig files of KUBECONFIG exists", paths.size()));
  }
  return merge_kubeconfigs(std::move(configs));
}

// Follows context to cluster to user and stops at the first broken link. The pointers lead into
// `config`, while the result holds copies and may outlive it.
std::expected<ClientConfig, std::string> config_for_context(const Kubeconfig& config,
                                                            std::string_view context) {
  const auto* ctx = config.find_context(context);
  if (!ctx)
    return std::unexpected(fmt::format("context '{}' not found in the kubeconfig", context));
  if (!ctx->entry) return std::unexpected(fmt::format("context '{}' has no body", context));
  const ContextEntry& ce = *ctx->entry;
  if (ce.cluster.empty())
    return std::unexpected(fmt::format("context '{}' names no cluster", context));
  const auto* cl = config.find_cluster(ce.cluster);
  if (!cl || !cl->entry)
    return std::unexpected(fmt::format("cluster '{}' of context '{}' not found in the kubeconfig",
                                       ce.cluster, context));
  const ClusterEntry& c = *cl->entry;
  if (c.server.empty())
    return std::unexpected(fmt::format("cluster '{}' has no server address", ce.cluster));

  ClientConfig out;
  out.context = std::string(context);
  out.cluster_name = ce.cluster;
  out.server = c.server;
  while (out.server.size() > 1 && out.server.back() == '/') out.server.pop_back();
  // Assigned just when the context gives one, so that the "default" preset in ClientConfig
  // survives otherwise.
  if (!ce.namespace_.empty()) out.default_namespace = ce.namespace_;
  out.insecure_skip_tls_verify = c.insecure_skip_tls_verify;
  out.tls_server_name = c.tls_server_name;
  out.proxy_url = c.proxy_url;
  out.disable_compression = c.disable_compression;
  // Inline data wins over a path, and the file is then not opened, so a stale path beside it does
  // no harm. The client certificate and key below follow the same order.
  if (!c.certificate_authority_data.empty()) {
    out.ca_pem = c.certificate_authority_data;
  } else if (!c.certificate_authority.empty()) {
    auto ca = read_file(c.certificate_authority, "certificate authority file");
    if (!ca) return std::unexpected(ca.error());
    out.ca_pem = std::move(*ca);
  }

  // A context without a user is accepted and yields no credentials; one naming a user that doesn't
  // exist is an error.
  if (!ce.user.empty()) {
    const auto* us = config.find_user(ce.user);
    if (!us)
      return std::unexpected(
          fmt::format("user '{}' of context '{}' not found in the kubeconfig", ce.user, context));
    if (us->entry) {
      const UserEntry& u = *us->entry;
      if (!u.auth_provider.empty())
        return std::unexpected(fmt::format(
            "user '{}' uses the auth provider '{}', which is not supported; use an exec credential "
            "plugin instead",
            ce.user, u.auth_provider));
      // Every kind of credential is copied as found, with no choice made between them here. For
      // the token file just the path is passed on.
      out.token = u.token;
      out.token_file = u.token_file;
      out.username = u.username;
      out.password = u.password;
      out.exec = u.exec;
      if (!u.client_certificate_data.empty()) {
        out.client_cert_pem = u.client_certificate_data;
      } else if (!u.client_certificate.empty()) {
        auto pem = read_file(u.client_certificate, "client certificate file");
        if (!pem) return std::unexpected(pem.error());
        out.client_cert_pem = std::move(*pem);
      }
      if (!u.client_key_data.empty()) {
        out.client_key_pem = u.client_key_data;
      } else if (!u.client_key.empty()) {
        auto pem = read_file(u.client_key, "client key file");
        if (!pem) return std::unexpected(pem.error());
        out.client_key_pem = std::move(*pem);
      }
      // Checked after both sources are settled, so an inline certificate may be paired with a key
      // from a file; having neither is fine.
      if (out.client_cert_pem.empty() != out.client_key_pem.empty())
        return std::unexpected(fmt::format(
            "user '{}' has a client certificate without a key or a key without a certificate",
            ce.user));
    }
  }
  return out;
}

std::expected<ClientConfig, std::string> in_cluster_config(const fs::path& account_dir) {
  const char* host = std::getenv("KUBERNETES_SERVICE_HOST");
  const char* port = std::getenv("KUBERNETES_SERVICE_PORT");
  if (!host || !*host || !port || !*port)
    return std::unexpected(
        "not running in a cluster: KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT are not "
        "set");
  ClientConfig out;
  out.context = "";
  out.cluster_name = "in-cluster";
  std::string h(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";  // an IPv6 address
  out.server = fmt::format("https://{}:{}", h, port);
  out.token_file = (account_dir / "token").string();
  std::error_code ec;
  // Tests that the token is there without reading it; the configuration carries its path.
  if (!fs::exists(out.token_file, ec))
    return std::unexpected(fmt::format("service account token {} not found", out.token_file));
  auto ca = read_file((account_dir / "ca.crt").string(), "service account CA file");
  if (!ca) return std::unexpected(ca.error());
  out.ca_pem = std::move(*ca);
  // Unlike the token and the CA, the namespace is optional: if its file is unreadable or blank,
  // "default" stays. Trailing line ends and spaces are cut, so "prod\n" gives "prod".
  if (auto ns = read_file((account_dir / "namespace").string(), "namespace file"); ns) {
    std::string n = *ns;
    while (!n.empty() && (n.back() == '\n' || n.back() == ' ' || n.back() == '\r')) n.pop_back();
    if (!n.empty()) out.default_namespace = n;
  }
  return out;
}

// Any kubeconfig failure, from a missing file to a broken context, leads on to the service
// account. Its reason is kept in kc_error and shown just when that fails as well.
std::expected<ClientConfig, std::string> infer_config() {
  auto kc = read_default_kubeconfig();
  std::string kc_error;
  if (kc) {
    if (!kc->current_context.empty()) {
      auto cfg = config_for_context(*kc, kc->current_context);
      if (cfg) return cfg;
      kc_error = cfg.error();
    } else {
      kc_error = "the kubeconfig sets no current-context";
    }
  } else {
    kc_error = kc.error();
  }
  auto ic = in_cluster_config();
  if (ic) return ic;
  return std::unexpected(fmt::format(
      "no usable kubeconfig ({}) and no in-cluster configuration ({})", kc_error, ic.error()));
}

}  // namespace quillfen::kube
