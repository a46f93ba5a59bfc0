// The Kubernetes API client against the fake API server: credentials, TLS,
// requests and their errors, paging, watches, cancellation, logs, exec and
// port-forward.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "core/api_client/client.hpp"
#include "core/api_client/detail/credentials.hpp"
#include "core/api_client/port_forward_stream.hpp"
#include "core/api_client/sync.hpp"
#include "tests/build_paths.hpp"
#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/scoped_env.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace quillfen;
using namespace quillfen::kube;
using namespace std::chrono_literals;

namespace {

fs::path make_temp_dir() {
  char tmpl[] = "/tmp/kube_client_test_XXXXXX";
  return mkdtemp(tmpl);
}

class KubeClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new fs::path(make_temp_dir());
    env_ = new quillfen::testing::ScopedEnvSet;
    env_->set("HOME", home_->string());
    env_->set("XDG_CONFIG_HOME", (*home_ / ".config").string());
    env_->set("HTTPS_PROXY", std::nullopt);
    env_->set("https_proxy", std::nullopt);
    fakecluster::Options opts;
    opts.bookmark_interval = 200ms;
    opts.controller = false;
    auto c = fakecluster::FakeCluster::start(opts);
    ASSERT_TRUE(c) << c.error();
    fake_ = c->release();
  }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
    fs::remove_all(*home_);
    delete home_;
    delete env_;  // puts HOME and the rest back
    env_ = nullptr;
  }
  void SetUp() override {
    fake_->clear_faults();
    fake_->clear_requests();
  }

  static ClientConfig base_config() {
    ClientConfig c;
    c.server = fake_->server_url();
    c.ca_pem = fake_->ca_pem();
    return c;
  }
  static ClientConfig admin_config() {
    ClientConfig c = base_config();
    c.client_cert_pem = fake_->client_cert_pem("admin");
    c.client_key_pem = fake_->client_key_pem("admin");
    return c;
  }
  static Client client(ClientConfig c) {
    auto cl = Client::from_config(std::move(c));
    EXPECT_TRUE(cl) << cl.error();
    return *cl;
  }
  static Client admin() { return client(admin_config()); }
  static std::vector<fakecluster::RecordedRequest> requests_to(const std::string& path_part) {
    std::vector<fakecluster::RecordedRequest> out;
    for (auto& r : fake_->requests())
      if (r.path.find(path_part) != std::string::npos) out.push_back(r);
    return out;
  }
  static nlohmann::json config_map(const std::string& ns, const std::string& name,
                                   nlohmann::json labels = nlohmann::json::object()) {
    return {{"apiVersion", "v1"},
            {"kind", "ConfigMap"},
            {"metadata", {{"name", name}, {"namespace", ns}, {"labels", labels}}},
            {"data", {{"k", "v"}}}};
  }
  static void ensure_namespace(const std::string& ns) {
    auto r = fake_->put_object(
        {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}});
    ASSERT_TRUE(r) << r.error();
  }

  // A namespace with one running pod of one container "main".
  static void put_running_pod(const std::string& ns, const std::string& name,
                              const std::string& image) {
    ensure_namespace(ns);
    nlohmann::json state = {{"running", {{"startedAt", "2024-01-01T00:00:00Z"}}}};
    nlohmann::json cs = {{"name", "main"}, {"ready", true}, {"restartCount", 0}, {"state", state}};
    auto r = fake_->put_object(
        {{"apiVersion", "v1"},
         {"kind", "Pod"},
         {"metadata", {{"name", name}, {"namespace", ns}}},
         {"spec", {{"containers", {{{"name", "main"}, {"image", image}}}}}},
         {"status", {{"phase", "Running"}, {"containerStatuses", nlohmann::json::array({cs})}}}});
    ASSERT_TRUE(r) << r.error();
  }

  static inline fakecluster::FakeCluster* fake_ = nullptr;
  static inline fs::path* home_ = nullptr;
  static inline quillfen::testing::ScopedEnvSet* env_ = nullptr;
};

Resource config_maps() {
  return {"", "v1", "configmaps", "ConfigMap", true};
}

}  // namespace

TEST_F(KubeClientTest, CreateGetReplacePatchDelete) {
  ensure_namespace("crud");
  Client c = admin();
  auto created = run_sync(c.create(config_maps(), "crud", config_map("crud", "one")));
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ((*created)["metadata"]["name"], "one");

  auto got = run_sync(c.get(config_maps(), "crud", "one"));
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ((*got)["data"]["k"], "v");

  (*got)["data"]["k"] = "replaced";
  auto replaced = run_sync(c.replace(config_maps(), "crud", "one", *got));
  ASSERT_TRUE(replaced) << replaced.error().to_string();
  EXPECT_EQ((*replaced)["data"]["k"], "replaced");

  struct PatchCase {
    PatchType type;
    nlohmann::json body;
    PatchParams params;
    std::string content_type, key, value, query;
  } cases[] = {
      {PatchType::Merge,
       {{"data", {{"m", "1"}}}},
       {},
       "application/merge-patch+json",
       "m",
       "1",
       ""},
      {PatchType::Json,
       nlohmann::json::array({{{"op", "add"}, {"path", "/data/j"}, {"value", "2"}}}),
       {},
       "application/json-patch+json",
       "j",
       "2",
       ""},
      {PatchType::StrategicMerge,
       {{"data", {{"s", "3"}}}},
       {},
       "application/strategic-merge-patch+json",
       "s",
       "3",
       ""},
      {PatchType::Apply,
       {{"apiVersion", "v1"},
        {"kind", "ConfigMap"},
        {"metadata", {{"name", "one"}, {"namespace", "crud"}}},
        {"data", {{"a", "4"}}}},
       {"quillfen", true, false},
       "application/apply-patch+yaml",
       "a",
       "4",
       "fieldManager=quillfen"},
  };
  for (const auto& pc : cases) {
    fake_->clear_requests();
    auto r = run_sync(c.patch(config_maps(), "crud", "one", pc.type, pc.body, pc.params));
    ASSERT_TRUE(r) << pc.content_type << ": " << r.error().to_string();
    EXPECT_EQ((*r)["data"][pc.key], pc.value) << pc.content_type;
    auto reqs = requests_to("/configmaps/one");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "PATCH");
    EXPECT_EQ(reqs[0].content_type, pc.content_type);
    EXPECT_NE(reqs[0].query.find(pc.query), std::string::npos) << reqs[0].query;
    if (pc.type == PatchType::Apply) {
      EXPECT_NE(reqs[0].query.find("force=true"), std::string::npos);
    }
  }
  // Apply without a field manager is refused before it is sent.
  auto no_manager = run_sync(c.patch(config_maps(), "crud", "one", PatchType::Apply, {}));
  ASSERT_FALSE(no_manager);
  EXPECT_EQ(no_manager.error().kind, ErrorKind::BuildRequest);

  fake_->clear_requests();
  DeleteParams dp;
  dp.propagation_policy = "Background";
  auto deleted = run_sync(c.delete_object(config_maps(), "crud", "one", dp));
  ASSERT_TRUE(deleted) << deleted.error().to_string();
  auto reqs = requests_to("/configmaps/one");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(nlohmann::json::parse(reqs[0].body)["propagationPolicy"], "Background");

  auto gone = run_sync(c.get(config_maps(), "crud", "one"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code(), 404);
  EXPECT_EQ(gone.error().reason(), "NotFound");
  EXPECT_TRUE(gone.error().to_string().starts_with("ApiError: "));
}

TEST_F(KubeClientTest, InvalidNamesAreRefusedBeforeAnyRequest) {
  Client c = admin();
  for (auto [ns, name] : std::vector<std::pair<std::string, std::string>>{
           {"default", ".."}, {"default", "."}, {"..", "x"}, {"a/b", "x"}, {"default", "a/b"}}) {
    auto r = run_sync(c.get(kube::resources::pods(), ns, name));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::BuildRequest) << ns << "/" << name;
    EXPECT_TRUE(r.error().to_string().starts_with("Failed to build request: "));
  }
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(KubeClientTest, ListPagesWithLimitContinueAndSelectors) {
  ensure_namespace("paging");
  for (int i = 0; i < 25; ++i)
    ASSERT_TRUE(fake_->put_object(
        config_map("paging", fmt::format("cm-{:02}", i), {{"half", i % 2 == 0 ? "even" : "odd"}})));
  Client c = admin();
  ListParams p;
  p.limit = 10;
  std::vector<std::string> names;
  int pages = 0;
  for (;;) {
    auto page = run_sync(c.list(config_maps(), "paging", p));
    ASSERT_TRUE(page) << page.error().to_string();
    ++pages;
    EXPECT_EQ(page->kind, "ConfigMapList");
    EXPECT_FALSE(page->resource_version.empty());
    for (auto& item : page->items) names.push_back(item["metadata"]["name"]);
    if (page->continue_token.empty()) break;
    EXPECT_TRUE(page->remaining_item_count.has_value());
    p.continue_token = page->continue_token;
  }
  EXPECT_EQ(pages, 3);
  ASSERT_EQ(names.size(), 25u);
  EXPECT_EQ(names.front(), "cm-00");
  EXPECT_EQ(names.back(), "cm-24");

  ListParams sel;
  sel.label_selector = "half=even";
  auto evens = run_sync(c.list(config_maps(), "paging", sel));
  ASSERT_TRUE(evens);
  EXPECT_EQ(evens->items.size(), 13u);
  ListParams fsel;
  fsel.field_selector = "metadata.name=cm-07";
  auto one = run_sync(c.list(config_maps(), "paging", fsel));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->items.size(), 1u);
}

TEST_F(KubeClientTest, StatusErrorsKeepTheirCodes) {
  Client c = admin();
  for (int code : {403, 404, 409, 422, 429, 500}) {
    fake_->clear_faults();
    fakecluster::FaultRule f;
    f.path_regex = "/api/v1/namespaces/default/pods$";
    f.status = code;
    f.message = fmt::format("refused with {}", code);
    fake_->add_fault(f);
    auto r = run_sync(c.list(kube::resources::pods(), "default"));
    ASSERT_FALSE(r) << code;
    EXPECT_EQ(r.error().kind, ErrorKind::Api);
    EXPECT_EQ(r.error().code(), code);
    ASSERT_TRUE(r.error().status);
    EXPECT_EQ(r.error().status->message, f.message);
    EXPECT_TRUE(r.error().to_string().starts_with("ApiError: " + f.message + ": "))
        << r.error().to_string();
  }
  fake_->clear_faults();
  fakecluster::FaultRule bad;
  bad.path_regex = "/api/v1/namespaces/default/pods$";
  bad.malformed_body = true;
  fake_->add_fault(bad);
  auto r = run_sync(c.list(kube::resources::pods(), "default"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Decode);
  EXPECT_TRUE(r.error().to_string().starts_with("Error deserializing response: "));
}

TEST_F(KubeClientTest, TokenTokenFileAndClientCertificate) {
  // Static token.
  ClientConfig tc = base_config();
  tc.token = fake_->token("tester");
  auto r = run_sync(client(tc).list(kube::resources::pods(), "default"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(fake_->requests().back().user, "tester");

  // A wrong token is a 401 with its code.
  tc.token = "wrong";
  r = run_sync(client(tc).list(kube::resources::pods(), "default"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), 401);

  // The token file is read again when it changes.
  fs::path file = *home_ / "token";
  std::ofstream(file) << fake_->token("viewer") << "\n";
  ClientConfig fc = base_config();
  fc.token_file = file.string();
  Client fclient = client(fc);
  ASSERT_TRUE(run_sync(fclient.list(kube::resources::pods(), "default")));
  EXPECT_EQ(fake_->requests().back().user, "viewer");
  auto denied = run_sync(fclient.list(kube::resources::pods(), "kube-system"));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code(), 403);
  std::ofstream(file) << fake_->token("tester") << "  \n";  // also a new size
  ASSERT_TRUE(run_sync(fclient.list(kube::resources::pods(), "kube-system")));
  EXPECT_EQ(fake_->requests().back().user, "tester");

  // Client certificate.
  ASSERT_TRUE(run_sync(admin().list(kube::resources::pods(), "default")));
  EXPECT_EQ(fake_->requests().back().user, "admin");

  // Basic auth is sent; the fake knows no passwords and refuses it.
  ClientConfig bc = base_config();
  bc.username = "alice";
  bc.password = "pw";
  r = run_sync(client(bc).list(kube::resources::pods(), "default"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), 401);
}

namespace {

// Writes an executable script. The file is open for writing only with
// close-on-exec set: a plugin another thread forks meanwhile must not carry
// the writable descriptor into its program (a shell that lives on holds it,
// and running the script then fails with "Text file busy").
void write_script(const fs::path& script, std::string_view text) {
  const int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  ASSERT_GE(fd, 0) << script;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(::close(fd), 0);
  fs::permissions(script, fs::perms::owner_all);
}

// A credential plugin: counts its runs in a file, prints the token named in
// TOKEN_FILE_FOR_PLUGIN with an expiry LIFETIME seconds ahead.
void write_plugin(const fs::path& script) {
  write_script(script, R"(#!/bin/sh
count=$(cat "$COUNT_FILE" 2>/dev/null || echo 0)
count=$((count + 1))
echo "$count" > "$COUNT_FILE"
[ -n "$PLUGIN_FAIL" ] && exit 7
token=$(cat "$TOKEN_SOURCE")
expiry=$(date -u -d "+${LIFETIME:-3600} seconds" +%s.%N)
echo "$expiry" > "$COUNT_FILE.expiry"
exp=$(date -u -d "@$expiry" +%Y-%m-%dT%H:%M:%S.%NZ)
echo "{\"apiVersion\":\"$API\",\"kind\":\"ExecCredential\",\"status\":{\"token\":\"$token\",\"expirationTimestamp\":\"$exp\"}}"
)");
}

int read_count(const fs::path& p) {
  std::ifstream in(p);
  int n = 0;
  in >> n;
  return n;
}

// The expiry the plugin counting its runs in `count` gave last.
std::chrono::system_clock::time_point plugin_expiry(const fs::path& count) {
  std::ifstream in(count.string() + ".expiry");
  double seconds = 0;
  in >> seconds;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(seconds)));
}

// `c` with the counting plugin at `script`, printing `token`; it counts its
// runs in dir/count.
ClientConfig with_token_plugin(ClientConfig c, const fs::path& dir, const fs::path& script,
                               const std::string& token) {
  fs::path count = dir / "count", source = dir / "token";
  write_plugin(script);
  std::ofstream(source) << token;
  ExecConfig e;
  e.api_version = "client.authentication.k8s.io/v1";
  e.command = script.string();
  e.env = {{"COUNT_FILE", count.string()}, {"TOKEN_SOURCE", source.string()}, {"API", e.api_version}};
  c.exec = e;
  return c;
}

}  // namespace

TEST_F(KubeClientTest, ExecPluginCachesRenewsAndRetriesOn401) {
  fs::path dir = *home_ / "plugin";
  fs::create_directories(dir);
  fs::path script = dir / "plugin.sh", count = dir / "count", source = dir / "token";
  write_plugin(script);
  std::ofstream(source) << fake_->token("tester");

  for (std::string api :
       {"client.authentication.k8s.io/v1", "client.authentication.k8s.io/v1beta1"}) {
    fs::remove(count);
    ClientConfig c = base_config();
    ExecConfig e;
    e.api_version = api;
    e.command = script.string();
    e.env = {{"COUNT_FILE", count.string()},
             {"TOKEN_SOURCE", source.string()},
             {"API", api},
             {"LIFETIME", "4"}};
    c.exec = e;
    Client cl = client(c);
    ASSERT_TRUE(run_sync(cl.list(kube::resources::pods(), "default"))) << api;
    ASSERT_TRUE(run_sync(cl.list(kube::resources::pods(), "default")));
    EXPECT_EQ(read_count(count), 1) << "the token is kept until shortly before it expires";
    EXPECT_EQ(fake_->requests().back().user, "tester");
    // Into the renewal margin (a second for a token of four), still before
    // the expiry.
    std::this_thread::sleep_until(plugin_expiry(count) - 900ms);
    ASSERT_TRUE(run_sync(cl.list(kube::resources::pods(), "default")));
    EXPECT_EQ(read_count(count), 2) << "renewed before the expiry";
  }

  // A 401 runs the plugin again, once.
  fs::remove(count);
  ClientConfig c = base_config();
  ExecConfig e;
  e.api_version = "client.authentication.k8s.io/v1";
  e.command = script.string();
  e.env = {
      {"COUNT_FILE", count.string()}, {"TOKEN_SOURCE", source.string()}, {"API", e.api_version}};
  c.exec = e;
  Client cl = client(c);
  std::ofstream(source) << "revoked-token";
  auto r = run_sync(cl.list(kube::resources::pods(), "default"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), 401);
  EXPECT_EQ(read_count(count), 2) << "one run, then one more after the 401";
  std::ofstream(source) << fake_->token("tester");
  r = run_sync(cl.list(kube::resources::pods(), "default"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(read_count(count), 3);

  // Failures: auth errors that name the plugin, never its output.
  ExecConfig missing = e;
  missing.command = "quillfen-no-such-plugin";
  missing.install_hint = "Install it with the package manager.";
  c.exec = missing;
  r = run_sync(client(c).list(kube::resources::pods(), "default"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Auth);
  EXPECT_NE(r.error().to_string().find("Install it with the package manager."), std::string::npos);
  EXPECT_TRUE(r.error().to_string().starts_with("auth error: "));

  ExecConfig failing = e;
  failing.env.push_back({"PLUGIN_FAIL", "1"});
  c.exec = failing;
  r = run_sync(client(c).list(kube::resources::pods(), "default"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("exit status 7"), std::string::npos);

  ExecConfig wrong_version = e;
  wrong_version.env[2].value = "client.authentication.k8s.io/v1beta1";
  c.exec = wrong_version;
  r = run_sync(client(c).list(kube::resources::pods(), "default"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Auth);
  EXPECT_EQ(r.error().to_string().find(fake_->token("tester")), std::string::npos);
}

// Each run_sync has a private context that ends as soon as the answer
// arrives, while the plugin's thread may still be letting go of its side:
// nothing of that side may belong to the ended context.
TEST_F(KubeClientTest, PluginRunsOutliveNoCallerContext) {
  fs::path dir = *home_ / "quick-plugin";
  fs::create_directories(dir);
  ClientConfig c = with_token_plugin(base_config(), dir, dir / "plugin.sh", fake_->token("tester"));
  for (int i = 0; i < 25; ++i) {
    auto r = run_sync(client(c).list(kube::resources::pods(), "default"));
    ASSERT_TRUE(r) << r.error().to_string();
  }
  EXPECT_EQ(read_count(dir / "count"), 25);
}

namespace {

// A plugin that never ends: it starts a child of its own (whose process id
// it writes to PID_FILE) and waits for it.
void write_hung_plugin(const fs::path& script) {
  write_script(script, R"(#!/bin/sh
sleep 300 &
echo $! > "$PID_FILE"
wait
)");
}

// A plugin printing the fixed text in ANSWER_FILE.
void write_echo_plugin(const fs::path& script) {
  write_script(script,
               "#!/bin/sh\ncount=$(cat \"$COUNT_FILE\" 2>/dev/null || echo 0)\n"
               "echo $((count + 1)) > \"$COUNT_FILE\"\ncat \"$ANSWER_FILE\"\n");
}

// True once the process is gone (or only a zombie waiting for its reaper).
// A plugin that wrote no process id within the time was ended before it got
// that far (on a busy machine its shell may not start within the limit):
// what it may have started was in its process group, which goes with it.
bool process_ended(const fs::path& pid_file, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  int pid = 0;
  while (pid == 0 && std::chrono::steady_clock::now() < until) {
    std::ifstream(pid_file) >> pid;
    if (pid == 0) std::this_thread::sleep_for(20ms);
  }
  if (pid == 0) return true;
  if (pid < 0) return false;
  for (;;) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

// A plugin that never ends is ended by its time limit (the request's, or the
// plugin limit when that is shorter), by a cancelled request, and holds no
// thread another context needs.
TEST_F(KubeClientTest, HungPluginsAreEndedAndStarveNoOtherContext) {
  fs::path dir = *home_ / "hung-plugin";
  fs::create_directories(dir);
  fs::path hung = dir / "hung.sh";
  write_hung_plugin(hung);
  // Every script is written before the first plugin starts: a fork made
  // while a script is open for writing carries that descriptor until its
  // exec, and running the script meanwhile fails with "Text file busy" (on
  // a busy machine a forked child can wait long for its exec).
  ClientConfig good =
      with_token_plugin(base_config(), dir, dir / "good.sh", fake_->token("tester"));
  auto hung_config = [&](const std::string& pid_file) {
    ClientConfig c = base_config();
    ExecConfig e;
    e.api_version = "client.authentication.k8s.io/v1";
    e.command = hung.string();
    e.env = {{"PID_FILE", pid_file}};
    c.exec = e;
    return c;
  };

  struct Limit {
    std::chrono::milliseconds request, plugin;
  } limits[] = {{120s, 400ms}, {400ms, 60s}};
  for (const auto& [request, plugin] : limits) {
    fs::path pid = dir / fmt::format("pid-{}", request.count());
    ClientConfig c = hung_config(pid.string());
    c.request_timeout = request;
    c.exec_timeout = plugin;
    auto started = std::chrono::steady_clock::now();
    auto r = run_sync(client(c).list(kube::resources::pods(), "default"));
    ASSERT_FALSE(r);
    // Well under the other limit (60 s or 120 s), with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(r.error().kind, ErrorKind::Auth);
    EXPECT_TRUE(r.error().timed_out);
    EXPECT_EQ(r.error().to_string(),
              fmt::format("auth error: exec plugin '{}' timed out after 0.4 s", hung.string()));
    EXPECT_TRUE(process_ended(pid, 3s)) << "what the plugin started is ended with it";
  }

  // A cancelled request ends its plugin.
  {
    using namespace asio::experimental::awaitable_operators;
    fs::path pid = dir / "pid-cancelled";
    Client c = client(hung_config(pid.string()));
    auto which = run_sync([&]() -> asio::awaitable<std::size_t> {
      asio::steady_timer t(co_await asio::this_coro::executor, 300ms);
      auto v = co_await (c.list(kube::resources::pods(), "default") || t.async_wait(asio::use_awaitable));
      co_return v.index();
    }());
    EXPECT_EQ(which, 1u);
    EXPECT_TRUE(process_ended(pid, 3s)) << "the abandoned request's plugin is ended";
  }

  // Hung plugins of other contexts (more of them than any pool has threads)
  // do not hold up a context whose plugin answers.
  asio::io_context io;
  std::vector<Client> stuck;
  stuck.reserve(6);  // the requests run on the clients in place
  std::vector<asio::cancellation_signal> stop(6);
  for (int i = 0; i < 6; ++i) {
    ClientConfig c = hung_config((dir / fmt::format("pid-stuck-{}", i)).string());
    c.exec_timeout = 15s;
    stuck.push_back(client(c));
    asio::co_spawn(io, stuck.back().list(kube::resources::pods(), "default"),
                   asio::bind_cancellation_slot(stop[i].slot(), asio::detached));
  }
  std::thread runner([&] { io.run(); });
  std::this_thread::sleep_for(200ms);
  auto started = std::chrono::steady_clock::now();
  auto r = run_sync(client(good).list(kube::resources::pods(), "default"));
  EXPECT_TRUE(r) << r.error().to_string();
  // A starved request would wait for the stuck plugins' 15 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // The stuck requests are cancelled (on their own thread: a signal is not
  // thread-safe) rather than left to their 15 s limit, which the first part
  // checks with a shorter one.
  asio::post(io, [&] {
    for (auto& s : stop) s.emit(asio::cancellation_type::all);
  });
  runner.join();
}

// A request abandoned while it waited for its client's plugin run (one at a
// time) starts no plugin of its own once its turn comes. The plugin here
// cannot be run at all: trying would end in "could not be run".
TEST_F(KubeClientTest, AnAbandonedRequestStartsNoPlugin) {
  fs::path dir = *home_ / "abandoned-plugin";
  fs::create_directories(dir);
  fs::path script = dir / "plugin.sh";
  std::ofstream(script) << "#!/bin/sh\n";
  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
  ExecConfig e;
  e.api_version = "client.authentication.k8s.io/v1";
  e.command = script.string();
  std::atomic<bool> cancelled{false};
  auto tried = kube::detail::run_exec_plugin(e, base_config(), 10s, &cancelled);
  ASSERT_FALSE(tried);
  EXPECT_NE(tried.error().to_string().find("could not be run"), std::string::npos)
      << tried.error().to_string();
  cancelled = true;
  auto r = kube::detail::run_exec_plugin(e, base_config(), 10s, &cancelled);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().cancelled);
  EXPECT_EQ(r.error().to_string(),
            fmt::format("auth error: exec plugin '{}' was cancelled", script.string()));
}

// What a plugin prints is outside input: a number where the token belongs
// is an auth error (never a throw, never the value), an expiry past what the
// clock holds means "not expired".
TEST_F(KubeClientTest, PluginAnswersOfTheWrongShape) {
  fs::path dir = *home_ / "shape-plugin";
  fs::create_directories(dir);
  fs::path script = dir / "plugin.sh", answer = dir / "answer", count = dir / "count";
  write_echo_plugin(script);
  const std::string head =
      R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":)";
  auto run_text = [&](const std::string& text) {
    std::ofstream(answer) << text;
    fs::remove(count);
    ClientConfig c = base_config();
    ExecConfig e;
    e.api_version = "client.authentication.k8s.io/v1";
    e.command = script.string();
    e.env = {{"ANSWER_FILE", answer.string()}, {"COUNT_FILE", count.string()}};
    c.exec = e;
    Client cl = client(c);
    auto first = run_sync(cl.list(kube::resources::pods(), "default"));
    if (!first) return first;
    return run_sync(cl.list(kube::resources::pods(), "default"));
  };
  auto run = [&](const std::string& status) { return run_text(head + status + "}"); };
  struct Case {
    std::string status, error;
  } cases[] = {
      {R"({"token":918273645})", "gave a token that is not a string"},
      {R"({"token":["a"]})", "gave a token that is not a string"},
      {R"({"token":"t","clientCertificateData":7,"clientKeyData":"k"})",
       "gave client certificate data that is not a string"},
      {R"({"token":"t","expirationTimestamp":12})",
       "gave an expirationTimestamp that is not RFC 3339"},
  };
  for (const auto& c : cases) {
    Result<ObjectList> r = Result<ObjectList>(std::unexpected(Error{}));
    ASSERT_NO_THROW(r = run(c.status)) << c.status;
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error().kind, ErrorKind::Auth);
    EXPECT_EQ(r.error().to_string(),
              fmt::format("auth error: exec plugin '{}' {}", script.string(), c.error));
    EXPECT_EQ(r.error().to_string().find("918273645"), std::string::npos);
  }
  for (const char* text : {R"({"apiVersion":7,"kind":"ExecCredential"})",
                           R"({"apiVersion":"client.authentication.k8s.io/v1","kind":[]})"}) {
    Result<ObjectList> r = Result<ObjectList>(std::unexpected(Error{}));
    ASSERT_NO_THROW(r = run_text(text)) << text;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Auth);
  }

  // The year 3000 is past what the clock holds: the token is kept, the
  // plugin runs once for both requests.
  auto far = run(R"({"token":")" + fake_->token("tester") +
                 R"(","expirationTimestamp":"3000-01-01T00:00:00Z"})");
  ASSERT_TRUE(far) << far.error().to_string();
  EXPECT_EQ(read_count(count), 1);
}

TEST_F(KubeClientTest, TlsFailuresAreClear) {
  // A CA that did not sign the server's certificate.
  auto other = fakecluster::FakeCluster::start();
  ASSERT_TRUE(other);
  ClientConfig c = admin_config();
  c.ca_pem = (*other)->ca_pem();
  auto r = run_sync(client(c).list(kube::resources::pods(), "default"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Tls);
  EXPECT_NE(r.error().to_string().find("could not be verified"), std::string::npos)
      << r.error().to_string();

  // The certificate is for 127.0.0.1, not for another name.
  c = admin_config();
  c.tls_server_name = "wrong.example";
  r = run_sync(client(c).list(kube::resources::pods(), "default"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Tls);
  EXPECT_NE(r.error().to_string().find("mismatch"), std::string::npos) << r.error().to_string();

  // insecure-skip-tls-verify accepts it.
  c.insecure_skip_tls_verify = true;
  c.ca_pem.clear();
  EXPECT_TRUE(run_sync(client(c).list(kube::resources::pods(), "default")));

  // Unusable TLS material fails when the client is made.
  c = admin_config();
  c.ca_pem = "not a certificate";
  auto bad = Client::from_config(c);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("certificate authority"), std::string::npos);
  c = admin_config();
  c.client_key_pem = "junk";
  EXPECT_FALSE(Client::from_config(c));
}

TEST_F(KubeClientTest, WatchResumesAfterADropAndRelistsOn410) {
  ensure_namespace("watch");
  ASSERT_TRUE(fake_->put_object(config_map("watch", "before")));
  Client c = admin();
  Watcher w(c, config_maps(), "watch");
  auto first = run_sync(w.next());
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->type, Watcher::EventType::Restarted);
  ASSERT_EQ(first->items.size(), 1u);

  // The first watch is dropped; the next call resumes from the listed
  // version without listing again and sees what happened meanwhile.
  ASSERT_TRUE(fake_->put_object(config_map("watch", "during")));
  fakecluster::FaultRule drop;
  drop.path_regex = "/namespaces/watch/configmaps$";
  drop.query_regex = "watch=true";
  drop.drop_connection = true;
  drop.times = 1;
  fake_->add_fault(drop);
  std::optional<Watcher::Event> ev;
  for (int i = 0; i < 3 && !ev; ++i) {
    auto e = run_sync(w.next());
    if (e) ev = std::move(*e);
  }
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->type, Watcher::EventType::Added);
  EXPECT_EQ(ev->object["metadata"]["name"], "during");
  EXPECT_EQ(w.relists(), 1);
  auto watches = requests_to("/namespaces/watch/configmaps");
  ASSERT_GE(watches.size(), 3u);
  EXPECT_NE(watches.back().query.find("resourceVersion="), std::string::npos);
  EXPECT_NE(watches.back().query.find("allowWatchBookmarks=true"), std::string::npos);

  // Bookmarks arrive while nothing changes.
  auto b = run_sync(w.next());
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(b->type, Watcher::EventType::Bookmark);

  // A forgotten history gives 410 on the next watch: the watcher lists again.
  Watcher w2(c, config_maps(), "watch");
  ASSERT_TRUE(run_sync(w2.next()));
  ASSERT_TRUE(fake_->put_object(config_map("watch", "after")));
  fake_->compact_history();
  auto again = run_sync(w2.next());
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->type, Watcher::EventType::Restarted);
  EXPECT_EQ(again->items.size(), 3u);
  EXPECT_EQ(w2.relists(), 2);

  // The raw stream shows the 410 itself.
  WatchParams wp;
  wp.resource_version = first->items[0]["metadata"]["resourceVersion"];
  auto raw = run_sync(c.watch(config_maps(), "watch", wp));
  if (raw) {
    auto e = run_sync(raw->next());
    ASSERT_TRUE(e && *e);
    EXPECT_EQ((*e)->type, WatchEventType::Error);
    EXPECT_EQ((*e)->object["code"], 410);
  } else {
    EXPECT_EQ(raw.error().code(), 410);
  }
}

TEST_F(KubeClientTest, CancellationTimeoutsAndDroppedConnections) {
  using namespace asio::experimental::awaitable_operators;
  Client c = admin();
  fakecluster::FaultRule hang;
  hang.path_regex = "/api/v1/namespaces/default/services$";
  hang.hang = true;
  fake_->add_fault(hang);

  // Dropping the wait (the timer wins) abandons the request.
  auto started = std::chrono::steady_clock::now();
  auto which = run_sync([&]() -> asio::awaitable<std::size_t> {
    asio::steady_timer t(co_await asio::this_coro::executor, 200ms);
    auto v =
        co_await (c.list(kube::resources::services(), "default") || t.async_wait(asio::use_awaitable));
    co_return v.index();
  }());
  EXPECT_EQ(which, 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The client goes on working, and the abandoned connection is not kept.
  EXPECT_TRUE(run_sync(c.list(kube::resources::pods(), "default")));
  // The abandoned request's connection is closed on the client's own threads,
  // a moment after the wait was dropped (seconds on a slow machine).
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (c.open_connections() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_LE(c.open_connections(), 1u);

  // The request time limit.
  ClientConfig tc = admin_config();
  tc.request_timeout = 300ms;
  auto r = run_sync(client(tc).list(kube::resources::services(), "default"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().timed_out);
  EXPECT_TRUE(r.error().to_string().starts_with("ServiceError: ")) << r.error().to_string();

  // A connection dropped mid-answer.
  fake_->clear_faults();
  fakecluster::FaultRule drop;
  drop.path_regex = "/api/v1/namespaces/default/services$";
  drop.drop_connection = true;
  fake_->add_fault(drop);
  r = run_sync(c.list(kube::resources::services(), "default"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), 0);
  EXPECT_TRUE(r.error().kind == ErrorKind::Http || r.error().kind == ErrorKind::Decode)
      << r.error().to_string();

  // Nothing listens: a service error.
  ClientConfig nc = admin_config();
  nc.server = "https://127.0.0.1:1";
  r = run_sync(client(nc).list(kube::resources::pods(), "default"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Service);
}

TEST_F(KubeClientTest, AbandonedRequestsGiveTheirSlotBackWheneverTheyAreDropped) {
  // Requests given up at every moment of their connect and exchange, one slot
  // for all of them: the one that a wait drops just as its connect ends must
  // give its slot back like the others, or the next request waits for good.
  using namespace asio::experimental::awaitable_operators;
  ClientConfig cfg = admin_config();
  cfg.max_connections = 1;
  Client c = client(cfg);
  fakecluster::FaultRule hang;
  hang.path_regex = "/api/v1/namespaces/default/services$";
  hang.hang = true;
  fake_->add_fault(hang);
  for (int i = 0; i < 150; ++i) {
    run_sync([&]() -> asio::awaitable<std::size_t> {
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::microseconds(40 * i));
      auto v =
          co_await (c.list(kube::resources::services(), "default") || t.async_wait(asio::use_awaitable));
      co_return v.index();
    }());
  }
  auto which = run_sync([&]() -> asio::awaitable<std::size_t> {
    asio::steady_timer t(co_await asio::this_coro::executor, 10s);
    auto v = co_await (c.list(kube::resources::pods(), "default") || t.async_wait(asio::use_awaitable));
    co_return v.index();
  }());
  EXPECT_EQ(which, 0u) << "the last request found no slot free";
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (c.open_connections() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_LE(c.open_connections(), 1u);
}

TEST_F(KubeClientTest, PoolCapQueuesRequests) {
  ClientConfig cfg = admin_config();
  cfg.max_connections = 2;
  Client c = client(cfg);
  fakecluster::FaultRule slow;
  slow.path_regex = "/api/v1/namespaces/default/pods$";
  slow.delay = 100ms;
  fake_->add_fault(slow);
  asio::io_context io;
  int ok = 0;
  std::size_t most = 0;
  for (int i = 0; i < 6; ++i)
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto r = co_await c.list(kube::resources::pods(), "default");
          most = std::max(most, c.open_connections());
          if (r) ++ok;
        },
        asio::detached);
  io.run();
  EXPECT_EQ(ok, 6);
  EXPECT_LE(most, 2u);
  EXPECT_LE(c.open_connections(), 2u);
}

TEST_F(KubeClientTest, RawGetsForDiscoveryAndErrors) {
  Client c = admin();
  auto api = run_sync(c.get_json("/api"));
  ASSERT_TRUE(api) << api.error().to_string();
  EXPECT_EQ((*api)["kind"], "APIVersions");
  auto groups = run_sync(c.get_json("/apis"));
  ASSERT_TRUE(groups);
  EXPECT_EQ((*groups)["kind"], "APIGroupList");
  auto missing = run_sync(c.get_raw("/apis/nope.example/v1"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), 404);
  auto bad = run_sync(c.get_raw("no-slash"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::BuildRequest);
}

TEST_F(KubeClientTest, LogsAndFollow) {
  put_running_pod("logs", "app", "busybox");
  fakecluster::LogSource src;
  src.lines = {"one", "two"};
  src.follow_lines = {"tick"};
  src.follow_interval = 50ms;
  fake_->set_log_source("logs", "app", "main", src);
  Client c = admin();
  LogParams p;
  p.container = "main";
  auto all = run_sync(c.logs("logs", "app", p));
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ(*all, "one\ntwo\n");

  p.follow = true;
  auto stream = run_sync(c.log_stream("logs", "app", p));
  ASSERT_TRUE(stream) << stream.error().to_string();
  std::vector<std::string> lines;
  while (lines.size() < 4) {
    auto l = run_sync(stream->next_line());
    ASSERT_TRUE(l && *l);
    lines.push_back(**l);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n", "tick\n", "tick\n"}));
  auto reqs = requests_to("/pods/app/log");
  ASSERT_FALSE(reqs.empty());
  EXPECT_NE(reqs.back().query.find("follow=true"), std::string::npos);

  auto none = run_sync(c.log_stream("logs", "nope", p));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code(), 404);
}

// A long answer already at hand comes in big pieces (before, a body crossed
// to the reader a few hundred bytes at a time), never more than a quarter MiB
// at once, and whole.
TEST_F(KubeClientTest, AStreamedBodyAtHandComesInBoundedBigPieces) {
  put_running_pod("logs", "long", "busybox");
  fakecluster::LogSource src;
  std::string whole;
  for (int i = 0; i < 8000; ++i) {
    src.lines.push_back(fmt::format("line {:05} {}", i, std::string(90, 'x')));
    whole += src.lines.back() + "\n";
  }
  fake_->set_log_source("logs", "long", "main", src);
  Client c = admin();
  LogParams p;
  p.container = "main";
  auto stream = run_sync(c.log_stream("logs", "long", p));
  ASSERT_TRUE(stream) << stream.error().to_string();
  // The server writes what the connection holds while the reader waits.
  std::this_thread::sleep_for(500ms);
  std::string got;
  std::vector<std::size_t> pieces;
  for (;;) {
    auto piece = run_sync(stream->next_chunk());
    ASSERT_TRUE(piece) << piece.error().to_string();
    if (!*piece) break;
    pieces.push_back((*piece)->size());
    got += **piece;
  }
  EXPECT_EQ(got, whole);
  ASSERT_FALSE(pieces.empty());
  EXPECT_GT(pieces.front(), 64u * 1024) << pieces.size() << " pieces";
  EXPECT_LE(*std::max_element(pieces.begin(), pieces.end()), 256u * 1024);
}

// A streamed line is held only up to the answer cap: a server that sends a
// longer one (a watch event, a log line) is refused instead of being kept
// in memory for as long as it keeps sending.
TEST_F(KubeClientTest, AStreamedLinePastTheAnswerCapIsRefused) {
  put_running_pod("logs", "endless", "busybox");
  fakecluster::LogSource src;
  src.lines = {"short", std::string(3u << 20, 'x'), "after"};
  fake_->set_log_source("logs", "endless", "main", src);
  ClientConfig config = admin_config();
  config.max_answer_bytes = 2u << 20;
  Client c = client(config);
  LogParams p;
  p.container = "main";
  auto stream = run_sync(c.log_stream("logs", "endless", p));
  ASSERT_TRUE(stream) << stream.error().to_string();
  auto first = run_sync(stream->next_line());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "short\n");
  auto long_line = run_sync(stream->next_line());
  ASSERT_FALSE(long_line) << (*long_line ? (*long_line)->size() : 0) << " bytes kept";
  EXPECT_NE(long_line.error().to_string().find("longer than 2 MiB"), std::string::npos)
      << long_line.error().to_string();
}

TEST_F(KubeClientTest, ExecWithExitCodesStdinAndResize) {
  put_running_pod("exec", "box", "busybox");
  fake_->set_exec_hook([](const fakecluster::ExecRequest& r,
                          const std::string& input) -> std::optional<fakecluster::ExecResult> {
    if (r.command.empty() || r.command[0] != "check") return std::nullopt;
    return fakecluster::ExecResult{"got:" + input, "warn\n", input == "fail\n" ? 3 : 0};
  });
  Client c = admin();
  for (auto [input, code] :
       std::vector<std::pair<std::string, int>>{{"hello\n", 0}, {"fail\n", 3}}) {
    ExecParams p;
    p.command = {"check"};
    p.stdin = true;
    auto s = run_sync(c.exec("exec", "box", p));
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->protocol(), "v5.channel.k8s.io");
    ASSERT_TRUE(run_sync(s->write_stdin(input)));
    ASSERT_TRUE(run_sync(s->close_stdin()));
    std::string out, err;
    for (;;) {
      auto o = run_sync(s->read());
      ASSERT_TRUE(o) << o.error().to_string();
      if (!*o) break;
      ((*o)->channel == ExecChannel::Stdout ? out : err) += (*o)->data;
    }
    EXPECT_EQ(out, "got:" + input);
    EXPECT_EQ(err, "warn\n");
    EXPECT_EQ(s->exit_code(), code);
  }

  // An interactive shell with a terminal: resize is accepted, input runs.
  ExecParams p;
  p.command = {"/bin/sh"};
  p.stdin = true;
  p.tty = true;
  p.stderr = false;
  auto s = run_sync(c.exec("exec", "box", p));
  ASSERT_TRUE(s) << s.error().to_string();
  ASSERT_TRUE(run_sync(s->resize(120, 40)));
  ASSERT_TRUE(run_sync(s->write_stdin("exit 5\n")));
  std::string out;
  for (;;) {
    auto o = run_sync(s->read());
    ASSERT_TRUE(o) << o.error().to_string();
    if (!*o) break;
    out += (*o)->data;
  }
  EXPECT_EQ(s->exit_code(), 5) << out;

  // A refused upgrade keeps its status.
  ClientConfig vc = base_config();
  vc.token = fake_->token("viewer");
  auto refused = run_sync(client(vc).exec("default", "box", p));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), 403);
}

// Output that arrived before the session ended is still read after the end:
// a reader that comes late must not lose the tail of a command's output.
TEST_F(KubeClientTest, ExecOutputQueuedBeforeTheEndIsKept) {
  put_running_pod("exec-late", "box", "busybox");
  fake_->set_exec_hook([](const fakecluster::ExecRequest&,
                          const std::string&) -> std::optional<fakecluster::ExecResult> {
    return fakecluster::ExecResult{"all of stdout", "all of stderr", 7};
  });
  Client c = admin();
  ExecParams p;
  p.command = {"late"};
  p.stdin = true;
  auto s = run_sync(c.exec("exec-late", "box", p));
  ASSERT_TRUE(s) << s.error().to_string();
  ASSERT_TRUE(run_sync(s->close_stdin()));
  // Give the server time to send everything and close before reading.
  for (int i = 0; i < 100 && !s->exit_code(); ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(100ms);
  std::string out, err;
  for (;;) {
    auto o = run_sync(s->read());
    ASSERT_TRUE(o) << o.error().to_string();
    if (!*o) break;
    ((*o)->channel == ExecChannel::Stdout ? out : err) += (*o)->data;
  }
  EXPECT_EQ(out, "all of stdout");
  EXPECT_EQ(err, "all of stderr");
  EXPECT_EQ(s->exit_code(), 7);
  // Once ended, a further read ends at once.
  auto again = run_sync(s->read());
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST_F(KubeClientTest, PortForwardCarriesAnHttpExchange) {
  put_running_pod("pf", "web", "nginx");
  // A one-shot HTTP server standing in for the pod's port.
  asio::io_context sio;
  asio::ip::tcp::acceptor acc(sio, {asio::ip::make_address("127.0.0.1"), 0});
  std::uint16_t local = acc.local_endpoint().port();
  std::string seen_target, seen_auth;
  std::thread server([&] {
    asio::ip::tcp::socket sock(sio);
    acc.accept(sock);
    boost::beast::flat_buffer buf;
    http::request<http::string_body> req;
    http::read(sock, buf, req);
    seen_target = std::string(req.target());
    seen_auth = std::string(req[http::field::authorization]);
    http::response<http::string_body> res{http::status::ok, 11};
    res.set(http::field::content_type, "application/json");
    res.body() = R"({"answer":42})";
    res.prepare_payload();
    http::write(sock, res);
  });
  fake_->set_port_forward_target("pf", "web", 8787, local);

  Client c = admin();
  auto pf = run_sync(c.port_forward("pf", "web", 8787));
  ASSERT_TRUE(pf) << pf.error().to_string();
  auto res = run_sync([&]() -> asio::awaitable<std::expected<std::string, std::string>> {
    PortForwardStream stream(*pf);
    http::request<http::empty_body> req{http::verb::get, "/v1/metrics?window=1h", 11};
    req.set(http::field::host, "quillfen-collector");
    req.set(http::field::authorization, "Bearer bridge-token");
    req.set(http::field::connection, "close");
    auto [wec, wn] = co_await http::async_write(stream, req, asio::as_tuple(asio::use_awaitable));
    if (wec) co_return std::unexpected(wec.message());
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    auto [rec, rn] =
        co_await http::async_read(stream, buf, res, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return std::unexpected(rec.message());
    co_return res.body();
  }());
  server.join();
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(*res, R"({"answer":42})");
  EXPECT_EQ(seen_target, "/v1/metrics?window=1h");
  EXPECT_EQ(seen_auth, "Bearer bridge-token");

  // Refused for a user who may not forward.
  ClientConfig vc = base_config();
  vc.token = fake_->token("viewer");
  auto refused = run_sync(client(vc).port_forward("pf", "web", 8787));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), 403);
}

TEST_F(KubeClientTest, SubresourcesScaleStatusAndNodeProxy) {
  std::ifstream in(std::string(quillfen::build_paths::k8s_fixtures_dir()) + "/dp.json");
  nlohmann::json dp = nlohmann::json::parse(in);
  const std::string ns = dp["metadata"]["namespace"], name = dp["metadata"]["name"];
  ensure_namespace(ns);
  ASSERT_TRUE(fake_->put_object(dp));
  Client c = admin();
  Resource deployments = kube::resources::deployments();

  auto scale = run_sync(c.get(deployments, ns, name, "scale"));
  ASSERT_TRUE(scale) << scale.error().to_string();
  EXPECT_EQ((*scale)["kind"], "Scale");
  auto scaled = run_sync(c.patch(deployments, ns, name, PatchType::Merge,
                                 {{"spec", {{"replicas", 4}}}}, PatchParams(), "scale"));
  ASSERT_TRUE(scaled) << scaled.error().to_string();
  EXPECT_EQ((*scaled)["spec"]["replicas"], 4);
  auto after = run_sync(c.get(deployments, ns, name));
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["spec"]["replicas"], 4);
  // A refused value keeps its 422.
  auto invalid = run_sync(c.patch(deployments, ns, name, PatchType::Merge,
                                  {{"spec", {{"replicas", -1}}}}, PatchParams(), "scale"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code(), 422);

  auto status = run_sync(c.get(deployments, ns, name, "status"));
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_EQ((*status)["kind"], "Deployment");

  // The kubelet's stats summary through the nodes proxy.
  auto nodes = run_sync(c.list(kube::resources::nodes(), std::nullopt));
  ASSERT_TRUE(nodes && !nodes->items.empty());
  std::string node = nodes->items[0]["metadata"]["name"];
  auto summary = run_sync(c.get_json("/api/v1/nodes/" + node + "/proxy/stats/summary"));
  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_TRUE(summary->contains("node"));
}

TEST_F(KubeClientTest, ExecPluginClientCertificate) {
  fs::path dir = *home_ / "certplugin";
  fs::create_directories(dir);
  fs::path cred = dir / "cred.json", script = dir / "plugin.sh";
  nlohmann::json out = {{"apiVersion", "client.authentication.k8s.io/v1beta1"},
                        {"kind", "ExecCredential"},
                        {"status",
                         {{"clientCertificateData", fake_->client_cert_pem("admin")},
                          {"clientKeyData", fake_->client_key_pem("admin")}}}};
  std::ofstream(cred) << out.dump();
  write_script(script, "#!/bin/sh\ncat \"$CRED\"\n");
  ClientConfig c = base_config();
  ExecConfig e;
  e.api_version = "client.authentication.k8s.io/v1beta1";
  e.command = script.string();
  e.env = {{"CRED", cred.string()}};
  c.exec = e;
  Client cl = client(c);
  auto r = run_sync(cl.list(kube::resources::pods(), "kube-system"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(fake_->requests().back().user, "admin");
}
