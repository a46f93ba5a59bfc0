// Kubeconfig loading and merging, in-cluster configuration, name checks,
// paths and the display forms of errors: everything that needs no server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/api_client/base64.hpp"
#include "core/api_client/error.hpp"
#include "core/api_client/kubeconfig.hpp"
#include "core/api_client/resource.hpp"
#include "tests/scoped_env.hpp"

namespace fs = std::filesystem;
using namespace quillfen::kube;

namespace {

// Owns a fresh directory for one test and deletes it with everything in it on destruction, so the
// tests share no files. Declare it before the objects that use its paths, since locals are
// destroyed in reverse order.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/kube_config_test_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // Creates the folders that `rel` names, then writes the text. The stream is a temporary that
  // closes at the end of its statement, so a caller can read the file as soon as it has the path.
  fs::path write(const std::string& rel, const std::string& text) const {
    fs::path p = path_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p;
  }

 private:
  fs::path path_;
};

using EnvVar = quillfen::testing::ScopedEnv;

// The CA file, token file and plugin command are all relative, which lets the tests check what
// they are resolved against. The slash at the end of c1's server is deliberate too: the resolved
// configuration is expected without it.
const char* kFirst = R"(apiVersion: v1
kind: Config
current-context: one
clusters:
- name: c1
  cluster:
    server: https://one.example:6443/
    certificate-authority: certs/ca.pem
    tls-server-name: api.one
- name: shared
  cluster:
    server: https://first.example
contexts:
- name: one
  context: {cluster: c1, user: u1, namespace: team-a}
- name: shared
  context: {cluster: shared, user: u1}
users:
- name: u1
  user:
    tokenFile: tokens/u1
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: ./bin/plugin
      args: [get-token, --cluster, c1]
      env: [{name: REGION, value: north}]
      installHint: install the plugin from the tools page
)";

// Uses the name "shared" again with another server and another context target, so a merged result
// shows which file it came from. Context "two" sets no namespace, which exercises the default.
const char* kSecond = R"(apiVersion: v1
kind: Config
current-context: two
clusters:
- name: shared
  cluster:
    server: https://second.example
- name: c2
  cluster:
    server: http://two.example:8080
    insecure-skip-tls-verify: true
    proxy-url: http://proxy.example:3128
contexts:
- name: shared
  context: {cluster: c2, user: u2}
- name: two
  context: {cluster: c2, user: u2}
users:
- name: u2
  user: {username: alice, password: secret}
)";

}  // namespace

TEST(KubeconfigTest, MergesListFirstFileWinsAndResolvesRelativePaths) {
  TempDir dir;
  auto a = dir.write("a/config", kFirst);
  auto b = dir.write("b/config", kSecond);
  // Four entries: the first file, a path that does not exist, an empty entry between the two
  // colons, and the second file. Neither of the middle two may stop the reading or count as a
  // loaded file.
  EnvVar kc("KUBECONFIG", a.string() + ":" + (dir.path() / "missing").string() + "::" + b.string());
  auto cfg = read_default_kubeconfig();
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->current_context, "one");  // from the first file that sets it
  ASSERT_EQ(cfg->files.size(), 2u);        // the missing entry is skipped

  // "shared" is named by both files: the first file's entries win.
  const auto* shared = cfg->find_context("shared");
  ASSERT_TRUE(shared && shared->entry);
  // The second file points its "shared" context at c2, so this value can only come from the first
  // file.
  EXPECT_EQ(shared->entry->cluster, "shared");
  EXPECT_EQ(cfg->find_cluster("shared")->entry->server, "https://first.example");
  // Names that occur only in the later file still reach the merged result.
  EXPECT_TRUE(cfg->find_context("two"));
  EXPECT_TRUE(cfg->find_user("u2"));

  // Relative paths are resolved against the folder of the file naming them.
  const auto& c1 = *cfg->find_cluster("c1")->entry;
  // No CA file was written in this test, so resolving the path must not depend on the file being
  // there.
  EXPECT_EQ(c1.certificate_authority, (dir.path() / "a/certs/ca.pem").string());
  const auto& u1 = *cfg->find_user("u1")->entry;
  EXPECT_EQ(u1.token_file, (dir.path() / "a/tokens/u1").string());
  ASSERT_TRUE(u1.exec);
  // The command is normalised as well as joined: "./bin/plugin" in a/config becomes
  // <dir>/a/bin/plugin, with no "./" left in the middle.
  EXPECT_EQ(u1.exec->command, (dir.path() / "a/bin/plugin").string());
  EXPECT_EQ(u1.exec->args, (std::vector<std::string>{"get-token", "--cluster", "c1"}));
  ASSERT_EQ(u1.exec->env.size(), 1u);
  EXPECT_EQ(u1.exec->env[0].name, "REGION");
  EXPECT_EQ(u1.exec->install_hint, "install the plugin from the tools page");
}

TEST(KubeconfigTest, DefaultPathAndMissingFiles) {
  TempDir dir;
  // Points the default lookup at the temporary folder, so a kubeconfig in the real home directory
  // cannot change the result.
  EnvVar home("HOME", dir.path().string());
  {
    // An empty KUBECONFIG counts as not set: the list falls back to the single path under HOME.
    EnvVar kc("KUBECONFIG", "");
    auto paths = default_kubeconfig_paths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], dir.path() / ".kube" / "config");
    auto cfg = read_default_kubeconfig();
    ASSERT_FALSE(cfg);
    EXPECT_NE(cfg.error().find("not found"), std::string::npos);
    dir.write(".kube/config", kSecond);
    // Only the file on disk has changed since the failed read, so this call has to look again and
    // not reuse the earlier outcome.
    cfg = read_default_kubeconfig();
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_EQ(cfg->current_context, "two");
  }
  {
    // A missing entry is skipped when another file loads, but a list that yields no file at all is
    // an error.
    EnvVar kc("KUBECONFIG", (dir.path() / "nope").string());
    EXPECT_FALSE(read_default_kubeconfig());
  }
  {
    // The unclosed bracket makes the YAML invalid. Unlike a missing file this must be reported,
    // and "bad", searched for below, is the file's own name.
    dir.write("bad", "clusters: [unclosed");
    EnvVar kc("KUBECONFIG", (dir.path() / "bad").string());
    auto cfg = read_default_kubeconfig();
    ASSERT_FALSE(cfg);
    EXPECT_NE(cfg.error().find("bad"), std::string::npos) << cfg.error();
  }
}

TEST(KubeconfigTest, ConfigForContextReadsFilesAndCredentials) {
  TempDir dir;
  // This file has to exist, because resolving context "one" reads it into ca_pem. The token file
  // and the plugin are never created, yet the call succeeds, so neither is opened or run at this
  // stage.
  dir.write("a/certs/ca.pem", "-----BEGIN CERTIFICATE-----\nx\n-----END CERTIFICATE-----\n");
  auto a = dir.write("a/config", kFirst);
  auto b = dir.write("b/config", kSecond);
  auto first = load_kubeconfig_file(a);
  auto second = load_kubeconfig_file(b);
  ASSERT_TRUE(first && second);
  // The order of the list is the order of precedence, as with the entries of KUBECONFIG.
  Kubeconfig merged = merge_kubeconfigs({*first, *second});

  auto one = config_for_context(merged, "one");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->server, "https://one.example:6443");
  EXPECT_EQ(one->default_namespace, "team-a");
  EXPECT_EQ(one->tls_server_name, "api.one");
  EXPECT_NE(one->ca_pem.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_TRUE(one->exec);
  EXPECT_FALSE(one->token_file.empty());

  auto two = config_for_context(merged, "two");
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->default_namespace, "default");
  EXPECT_TRUE(two->insecure_skip_tls_verify);
  EXPECT_EQ(two->proxy_url, "http://proxy.example:3128");
  EXPECT_EQ(two->username, "alice");
  EXPECT_EQ(two->password, "secret");

  // Each row pairs a YAML text with the context to resolve and a fragment the error must contain.
  // The fragments name the missing context, cluster, user or file, or the auth provider that is
  // refused, so a message that only says "failed" does not pass.
  struct Case {
    std::string yaml, context, expect;
  } cases[] = {
      {kFirst, "nope", "context 'nope' not found"},
      {"contexts: [{name: x, context: {cluster: gone, user: u}}]", "x", "cluster 'gone'"},
      {"clusters: [{name: c, cluster: {server: https://h}}]\n"
       "contexts: [{name: x, context: {cluster: c, user: gone}}]",
       "x", "user 'gone'"},
      {"clusters: [{name: c, cluster: {server: https://h, certificate-authority: /no/such/ca}}]\n"
       "contexts: [{name: x, context: {cluster: c}}]",
       "x", "/no/such/ca"},
      {"clusters: [{name: c, cluster: {server: https://h}}]\n"
       "users: [{name: u, user: {auth-provider: {name: gcp}}}]\n"
       "contexts: [{name: x, context: {cluster: c, user: u}}]",
       "x", "auth provider 'gcp'"},
  };
  for (const auto& c : cases) {
    // Parsing must succeed for every row: a dangling reference or an unreadable CA path comes to
    // light only when a context is resolved.
    auto parsed = parse_kubeconfig(c.yaml, dir.path());
    ASSERT_TRUE(parsed) << parsed.error();
    auto r = config_for_context(*parsed, c.context);
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_NE(r.error().find(c.expect), std::string::npos) << r.error();
  }
}

TEST(KubeconfigTest, DataFieldsAreBase64) {
  std::string yaml =
      "clusters: [{name: c, cluster: {server: https://h, certificate-authority-data: " +
      base64_encode("PEM DATA") + "}}]\n" +
      "users: [{name: u, user: {client-certificate-data: " + base64_encode("CERT") +
      ", client-key-data: " + base64_encode("KEY") + "}}]\n" +
      "contexts: [{name: x, context: {cluster: c, user: u}}]";
  auto cfg = parse_kubeconfig(yaml, "/");
  ASSERT_TRUE(cfg) << cfg.error();
  auto cc = config_for_context(*cfg, "x");
  ASSERT_TRUE(cc) << cc.error();
  // The inline data arrives decoded in the same fields that files would fill. The sample texts are
  // not real PEM, so this step does not check their format.
  EXPECT_EQ(cc->ca_pem, "PEM DATA");
  EXPECT_EQ(cc->client_cert_pem, "CERT");
  EXPECT_EQ(cc->client_key_pem, "KEY");

  // '%' is outside the base64 alphabet. This error comes from parsing itself, before any context
  // is asked for.
  auto bad =
      parse_kubeconfig("clusters: [{name: c, cluster: {certificate-authority-data: '%%%'}}]", "/");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("not valid base64"), std::string::npos);
}

TEST(KubeconfigTest, InClusterConfiguration) {
  TempDir dir;
  // The token and namespace files end in a newline; the namespace is expected back without it.
  dir.write("sa/token", "sa-token\n");
  dir.write("sa/ca.crt", "CA");
  dir.write("sa/namespace", "apps\n");
  {
    // The service account folder is complete here, so the missing host variable is the one reason
    // to fail.
    EnvVar host("KUBERNETES_SERVICE_HOST", std::nullopt);
    auto r = in_cluster_config(dir.path() / "sa");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("KUBERNETES_SERVICE_HOST"), std::string::npos);
  }
  EnvVar host("KUBERNETES_SERVICE_HOST", "fd00::1");
  EnvVar port("KUBERNETES_SERVICE_PORT", "443");
  auto r = in_cluster_config(dir.path() / "sa");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->server, "https://[fd00::1]:443");
  EXPECT_EQ(r->default_namespace, "apps");
  EXPECT_EQ(r->ca_pem, "CA");
  // The configuration carries the token's path and not just its text.
  EXPECT_EQ(r->token_file, (dir.path() / "sa/token").string());
  // The token is required: with host, port and CA still in place, removing it alone makes the call
  // fail.
  fs::remove(dir.path() / "sa/token");
  EXPECT_FALSE(in_cluster_config(dir.path() / "sa"));
}

TEST(KubeNamesTest, ValidationAndEscaping) {
  for (std::string ok :
       std::vector<std::string>{"default", "a", "kube-system", std::string(63, 'a')})
    EXPECT_TRUE(validate_namespace(ok)) << ok;
  // The lengths here and above pin the limit: 63 characters pass and 64 do not. Capitals,
  // underscores and a hyphen at either end are refused too.
  for (std::string bad :
       std::vector<std::string>{"", ".", "..", "A", "a_b", "-a", "a-", "a/b", std::string(64, 'a')})
    EXPECT_FALSE(validate_namespace(bad)) << bad;
  // Object names are looser than namespaces: colons, dots and even spaces pass, because
  // object_path escapes what a URL cannot hold.
  for (std::string ok : std::vector<std::string>{"web-0", "system:node-proxier", "my.app", "a b"})
    EXPECT_TRUE(validate_name(ok)) << ok;
  // Slashes, percent signs and dot segments could change which path a request reaches, so they are
  // refused rather than escaped.
  for (std::string bad :
       std::vector<std::string>{"", ".", "..", "a/b", "50%", std::string(254, 'a')})
    EXPECT_FALSE(validate_name(bad)) << bad;

  auto p = object_path(quillfen::kube::resources::pods(), std::string("default"), "web 0", "log");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "/api/v1/namespaces/default/pods/web%200/log");
  // With no namespace, a namespaced resource gives the collection across all namespaces. Named
  // groups live under /apis/<group>/<version>, the core group under /api/v1.
  EXPECT_EQ(*object_path(quillfen::kube::resources::deployments(), std::nullopt), "/apis/apps/v1/deployments");
  // A cluster-scoped resource ignores the namespace.
  EXPECT_EQ(*object_path(quillfen::kube::resources::nodes(), std::string("x"), "n1"), "/api/v1/nodes/n1");
  EXPECT_EQ(*object_path(Resource{"apps", "apps/v1", "deployments", "Deployment", true},
                         std::string("ns"), "d"),
            "/apis/apps/v1/namespaces/ns/deployments/d");
  // Name, namespace and subresource are each checked; one bad part is enough to get no path.
  EXPECT_FALSE(object_path(quillfen::kube::resources::pods(), std::string("default"), ".."));
  EXPECT_FALSE(object_path(quillfen::kube::resources::pods(), std::string("../x"), "p"));
  EXPECT_FALSE(object_path(quillfen::kube::resources::pods(), std::string("default"), "p", "../exec"));

  Query q;
  ListParams lp;
  // The selector and token hold characters with a meaning of their own in a query. The space must
  // become %20, and the '+' of the token %2B, since a bare '+' is often decoded as a space.
  lp.label_selector = "app in (a,b)";
  lp.limit = 500;
  lp.continue_token = "tok=/+";
  lp.append_to(q);
  EXPECT_EQ(q.str(), "?labelSelector=app%20in%20%28a%2Cb%29&limit=500&continue=tok%3D%2F%2B");
}

TEST(KubeErrorTest, DisplayFormsAndCodes) {
  std::string body = R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure",
    "message":"pods is forbidden: User \"viewer\" cannot list resource \"pods\"",
    "reason":"Forbidden","details":{"kind":"pods"},"code":403})";
  Error e = error_from_response(403, body);
  EXPECT_EQ(e.kind, ErrorKind::Api);
  EXPECT_EQ(e.code(), 403);
  EXPECT_EQ(e.reason(), "Forbidden");
  // The form is the message, the reason, then the status as JSON. That JSON is written anew from
  // the parsed fields: the order differs from the body's, the line breaks are gone, and kind and
  // apiVersion are left out.
  EXPECT_EQ(e.to_string(),
            "ApiError: pods is forbidden: User \"viewer\" cannot list resource \"pods\": Forbidden "
            "({\"status\":\"Failure\",\"code\":403,\"message\":\"pods is forbidden: User "
            "\\\"viewer\\\" cannot list resource \\\"pods\\\"\",\"metadata\":{},\"reason\":"
            "\"Forbidden\",\"details\":{\"kind\":\"pods\"}})");

  // A refusal without a Status body still carries its code.
  Error plain = error_from_response(503, "service unavailable\n");
  EXPECT_EQ(plain.code(), 503);
  // The body names no reason, so this one is derived from the code, while the body's text is kept
  // in the message.
  EXPECT_EQ(plain.reason(), "ServiceUnavailable");
  EXPECT_NE(plain.to_string().find("service unavailable"), std::string::npos);

  EXPECT_EQ(Error::decode("x").to_string(), "Error deserializing response: x");
  EXPECT_EQ(Error::build("x").to_string(), "Failed to build request: x");
  EXPECT_EQ(Error::service("x").to_string(), "ServiceError: x");
  EXPECT_EQ(Error::http("x").to_string(), "HttpError: x");
  EXPECT_EQ(Error::auth("x").to_string(), "auth error: x");
  // Errors that did not come from an HTTP answer have no status, which reads as 0.
  EXPECT_EQ(Error::service("x").code(), 0);
}
