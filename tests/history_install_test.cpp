// The collector install against the fake API server: what it applies and
// how, which stored values it keeps, how each failure stops it, and that the
// cluster then runs what it installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <regex>
#include <thread>

#include "core/api_client/base64.hpp"
#include "core/collector_install/collector_state.hpp"
#include "core/collector_install/install.hpp"
#include "core/history_bridge/bridge.hpp"
#include "core/collector_install/manifest.hpp"
#include "tests/collector_cluster.hpp"
#include "tests/command_output.hpp"

using namespace quillfen;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Runs the real install code against the fake cluster under the context name "fake". The cases
// look at it from three sides: the summary it returns, the requests the cluster recorded, and the
// objects stored afterwards.
class InstallTest : public collector_test::CollectorClusterTest {
 protected:
  void SetUp() override {
    CollectorClusterTest::SetUp();
    // What is remembered about a context's bridge is kept outside the fixture and outlives a test,
    // so an answer left by an earlier case must not serve this one.
    bridge_client::forget_bridge("fake");
  }

  std::expected<std::string, std::string> install(bool keep_logs = false,
                                                  std::optional<std::string> image = std::nullopt) {
    return run(collector_install::install_collector("fake", std::move(image), {std::nullopt, keep_logs}));
  }
  // Splits the install's summary at ", ". For "A b, C d" the first comma is at 3, giving "A b",
  // and the search goes on from 5 to give "C d". An empty summary yields one empty item, not none.
  std::vector<std::string> items(const std::string& summary) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at <= summary.size();) {
      auto comma = summary.find(", ", at);
      // With no further comma the count passed is npos, which takes the rest of the string.
      out.push_back(summary.substr(at, comma == std::string::npos ? comma : comma - at));
      if (comma == std::string::npos) break;
      at = comma + 2;
    }
    return out;
  }
  // The decoded value of one key in a stored Secret. A missing Secret and a missing key both come
  // back as an empty string, so callers compare with an expected value or pattern.
  std::string secret_value(const char* name, const char* key) {
    auto s = cluster_->get_object("v1", "Secret", "quillfen", name);
    if (!s) return {};
    return *kube::base64_decode(s->value("data", json::object()).value(key, ""));
  }
  // The apply requests since the last clear_requests, in recorded order. Server-side apply is sent
  // as PATCH, so each entry stands for one object the install tried to apply, including one that
  // was refused.
  std::vector<fakecluster::RecordedRequest> patches() {
    std::vector<fakecluster::RecordedRequest> out;
    for (auto& r : cluster_->requests())
      if (r.method == "PATCH") out.push_back(r);
    return out;
  }
  // Stores a Secret as if it had been in the cluster before the install. The data goes in as
  // given, so callers pass values that are already base64. The namespace is stored first to give
  // the Secret a place.
  void put_secret(const char* name, json data) {
    ASSERT_TRUE(cluster_->put_object({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "quillfen"}}}}));
    json secret = {{"apiVersion", "v1"},
                   {"kind", "Secret"},
                   {"metadata", {{"name", name}, {"namespace", "quillfen"}}},
                   {"data", std::move(data)}};
    ASSERT_TRUE(cluster_->put_object(secret));
  }
};

TEST_F(InstallTest, FirstInstallReinstallsAndTheLogStream) {
  auto first = install();
  ASSERT_TRUE(first) << first.error();
  auto lines = items(*first);
  // Without the log stream there are 21 objects. The namespace leads because the namespaced ones
  // need it, and the collector's Deployment ends the list, when what it uses is already applied.
  ASSERT_EQ(lines.size(), 21u) << *first;
  EXPECT_EQ(lines.front(), "Namespace quillfen");
  EXPECT_EQ(lines[1], "Secret quillfen-postgres");
  EXPECT_EQ(lines.back(), "Deployment quillfen-collector");
  EXPECT_EQ(sink_.count("Installing the history collector in context 'fake'"), 1u);
  EXPECT_EQ(sink_.count("Collector installed: 21 object(s)"), 1u);
  // Server-side apply, forced, under our field manager; the log stream's
  // delete answered 404 and added nothing.
  auto applied = patches();
  ASSERT_EQ(applied.size(), 21u);
  // Checked for every request: an apply without force would be refused with a conflict as soon as
  // another field manager owned one of the fields.
  for (const auto& p : applied) {
    EXPECT_EQ(p.content_type, "application/apply-patch+yaml") << p.path;
    EXPECT_THAT(p.query, HasSubstr("fieldManager=quillfen")) << p.path;
    EXPECT_THAT(p.query, HasSubstr("force=true")) << p.path;
  }
  EXPECT_EQ(applied.front().path, "/api/v1/namespaces/quillfen");
  // A ClusterRole belongs to no namespace, so its path has no namespaces part, unlike those of the
  // Secrets.
  EXPECT_EQ(applied[5].path, "/apis/rbac.authorization.k8s.io/v1/clusterroles/quillfen-collector");
  // Both values are kept for the rest of the test. Every later install has to find them in the
  // cluster and use them again: a new password would no longer match the one the running database
  // was set up with.
  const std::string token = secret_value("quillfen-bridge", "token");
  const std::string password = secret_value("quillfen-postgres", "password");
  // The fixed prefix and then 64 lowercase hex digits, which is 32 bytes written as hex. The
  // password has the same form without the prefix.
  EXPECT_TRUE(std::regex_match(token, std::regex("quillfen_[0-9a-f]{64}")));
  EXPECT_TRUE(std::regex_match(password, std::regex("[0-9a-f]{64}")));

  // With logs: 22, the log stream before the collector, no delete; the
  // stored credentials come back unchanged.
  cluster_->clear_requests();
  auto with_logs = install(true);
  ASSERT_TRUE(with_logs) << with_logs.error();
  lines = items(*with_logs);
  ASSERT_EQ(lines.size(), 22u);
  // Index 20 is the last but one of 22, which leaves the collector at the end with logs as well.
  EXPECT_EQ(lines[20], "Deployment quillfen-vrox-logs");
  for (const auto& r : cluster_->requests()) EXPECT_NE(r.method, "DELETE") << r.path;
  EXPECT_EQ(secret_value("quillfen-bridge", "token"), token);
  EXPECT_EQ(secret_value("quillfen-postgres", "password"), password);

  // Someone scales the rule engine by hand: the next apply sets it back.
  json vrox = *cluster_->get_object("apps/v1", "Deployment", "quillfen", "quillfen-vrox");
  vrox["spec"]["replicas"] = 3;
  // Without a resourceVersion the write is unconditional. With the one just read, a status update
  // by a controller in between could turn it into a conflict.
  vrox["metadata"].erase("resourceVersion");
  ASSERT_TRUE(cluster_->put_object(vrox));

  // Logs off again: the log stream goes, and counts.
  sink_.clear();
  auto without = install(false);
  ASSERT_TRUE(without) << without.error();
  lines = items(*without);
  // The 21 applied objects and one removal. The removal is listed last because it is done after
  // the applies.
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines.back(), "Deployment quillfen-vrox-logs removed");
  EXPECT_EQ(sink_.count("Collector installed: 22 object(s)"), 1u);
  EXPECT_EQ(cluster_->get_object("apps/v1", "Deployment", "quillfen", "quillfen-vrox")->at("spec").at("replicas"), 1);
  EXPECT_EQ(secret_value("quillfen-bridge", "token"), token);
}

TEST_F(InstallTest, TheClusterRunsWhatWasInstalled) {
  // A cached "no collector" from before the install is forgotten by it.
  bridge_client::remember_bridge("fake", std::nullopt);
  ASSERT_TRUE(install());
  // Nothing cached at all now, so the next request has to look in the cluster again. With the old
  // answer still there, the collector just installed would go unnoticed.
  EXPECT_FALSE(bridge_client::cached_bridge("fake").has_value());
  // The database's claim, bound with what its template asked for.
  ASSERT_TRUE(eventually([&] {
    auto claim = cluster_->get_object("v1", "PersistentVolumeClaim", "quillfen", "data-quillfen-postgres-0");
    return claim && claim->value("status", json::object()).value("phase", "") == "Bound";
  }));
  EXPECT_EQ((*cluster_->get_object("v1", "PersistentVolumeClaim", "quillfen", "data-quillfen-postgres-0"))["status"]["capacity"]["storage"],
            "10Gi");
  // The controller stores the claim, then the pod: a read may come between.
  EXPECT_TRUE(eventually(
      [&] { return cluster_->get_object("v1", "Pod", "quillfen", "quillfen-postgres-0").has_value(); }));
  std::string state;
  ASSERT_TRUE(eventually([&] {
    // An error, no collector and a count all end up in one string, so a wait that runs out prints
    // the last thing that was seen.
    auto got = run(collector_install::collector_state("fake"));
    state = got ? got->value_or("none") : got.error();
    return state == "3/3";
  })) << state;
  // The new collector pod serves the history with the token just applied.
  auto present = run(bridge_client::timed_request("fake"));
  ASSERT_TRUE(present) << present.error();
  EXPECT_TRUE(*present);
  auto scans = run(bridge_client::fetch_scans("fake", 3600));
  ASSERT_TRUE(scans) << scans.error();
  EXPECT_TRUE(scans->has_value());
  // The client got its token from the cluster's Secret, since the test never hands it one. The
  // last recorded request is the scan query just made.
  EXPECT_EQ(cluster_->bridge_requests().back().authorization, "Bearer " + secret_value("quillfen-bridge", "token"));

  // Two ready replicas of one part still count it once.
  json vrox = *cluster_->get_object("apps/v1", "Deployment", "quillfen", "quillfen-vrox");
  // A count of ready pods would give 4 where a count of ready parts gives 3, so a second replica
  // tells the two apart.
  vrox["spec"]["replicas"] = 2;
  vrox["metadata"].erase("resourceVersion");
  ASSERT_TRUE(cluster_->put_object(vrox));
  // The state is read only once both replicas are ready. Earlier it would be 3/3 under either way
  // of counting, and the check would prove nothing.
  ASSERT_TRUE(eventually([&] {
    auto d = cluster_->get_object("apps/v1", "Deployment", "quillfen", "quillfen-vrox");
    return d && d->value("status", json::object()).value("readyReplicas", 0) == 2;
  }));
  auto counted = run(collector_install::collector_state("fake"));
  ASSERT_TRUE(counted && *counted);
  EXPECT_EQ(**counted, "3/3");
}

TEST_F(InstallTest, AnOlderLayoutKeepsBothValuesAndWritesThePasswordFirst) {
  // Here one Secret holds both the token and the database password, and there is no separate
  // password Secret yet.
  put_secret("quillfen-bridge", {{"token", kube::base64_encode("quillfen_kept")},
                                 {"postgres-password", kube::base64_encode("old-password")}});
  auto done = install();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(secret_value("quillfen-bridge", "token"), "quillfen_kept");
  EXPECT_EQ(secret_value("quillfen-postgres", "password"), "old-password");
  // The order of the two writes matters. With the password Secret first, an install that stops
  // between them leaves the password in its new place, whatever then happens to the Secret it came
  // from.
  std::vector<std::string> secret_paths;
  for (const auto& p : patches())
    if (p.path.find("/secrets/") != std::string::npos) secret_paths.push_back(p.path);
  EXPECT_EQ(secret_paths, (std::vector<std::string>{"/api/v1/namespaces/quillfen/secrets/quillfen-postgres",
                                                    "/api/v1/namespaces/quillfen/secrets/quillfen-bridge"}));
}

TEST_F(InstallTest, FailuresBeforeTheFirstApplyChangeNothing) {
  // Each case prepares the cluster in its own way and gives only the start of the expected error,
  // because some errors go on with the server's own text.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;  // the start of it
  };
  const std::vector<Case> cases = {
      {"Secrets refused", [&] { fault("GET", "/secrets/quillfen-bridge$", 403); },
       "Could not read the Secret quillfen-bridge: "},
      {"a password Secret without its password",
       [&] { put_secret("quillfen-postgres", json::object()); },
       "The Secret quillfen/quillfen-postgres exists but has no usable 'password'."},
      {"a password Secret with an empty one",
       [&] { put_secret("quillfen-postgres", {{"password", ""}}); },
       "The Secret quillfen/quillfen-postgres exists but has no usable 'password'."},
      {"a password Secret whose password is not UTF-8",
       [&] { put_secret("quillfen-postgres", {{"password", "//4="}}); },
       "The Secret quillfen/quillfen-postgres exists but has no usable 'password'."},
      {"a password Secret without data",
       [&] {
         // The bridge Secret is complete here, so the refusal can only be about the password
         // Secret.
         put_secret("quillfen-bridge", {{"token", "cXFytGcyLQ9soH=="}});
         // Stored directly because put_secret always writes a data field, and this case is about a
         // Secret that has none.
         ASSERT_TRUE(cluster_->put_object({{"apiVersion", "v1"},
                                           {"kind", "Secret"},
                                           {"metadata", {{"name", "quillfen-postgres"}, {"namespace", "quillfen"}}}}));
       },
       "The Secret quillfen/quillfen-postgres exists but has no usable 'password'."},
      {"the volume without its Secrets",
       [&] {
         // The claim outlives the Secrets, as it does when they are deleted by hand. A newly made
         // password would not open a database that was initialised with the old one, so the
         // install has to stop instead of generating one.
         ASSERT_TRUE(cluster_->put_object({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "quillfen"}}}}));
         ASSERT_TRUE(cluster_->put_object({{"apiVersion", "v1"},
                                           {"kind", "PersistentVolumeClaim"},
                                           {"metadata", {{"name", "data-quillfen-postgres-0"}, {"namespace", "quillfen"}}},
                                           {"spec", {{"accessModes", {"ReadWriteOnce"}}}}}));
       },
       "The history volume quillfen/data-quillfen-postgres-0 exists but its password Secret is gone. Delete the volume "
       "to start over."},
      {"a resource list that fails", [&] { fault("GET", "^/apis/apps/v1$", 500); },
       "Could not read the cluster's API list: "},
  };
  // The cases share one cluster, so faults, Secrets and claims of the case before are removed
  // first. The namespace may stay, as it decides none of the outcomes.
  for (const auto& c : cases) {
    cluster_->clear_faults();
    for (const char* kind : {"Secret", "PersistentVolumeClaim"})
      for (const auto& o : cluster_->list_objects("v1", kind, "quillfen"))
        cluster_->delete_object("v1", kind, "quillfen", o["metadata"]["name"]);
    c.arrange();
    // Cleared after arranging, so that the PATCH requests counted below can only be the install's
    // own.
    cluster_->clear_requests();
    auto got = install();
    ASSERT_FALSE(got) << c.what;
    EXPECT_THAT(got.error(), StartsWith(c.error)) << c.what;
    EXPECT_TRUE(patches().empty()) << c.what;
  }
}

TEST_F(InstallTest, FailuresOnTheWayStopWhereTheyHappen) {
  // No NetworkPolicy here: the sixteen objects before it are applied.
  fault("GET", "^/apis/networking.k8s.io/v1$", 404);
  // A group answered with 404 counts as a kind the cluster lacks and stops the install only when
  // that object's turn comes. A list that fails with 500, as in the test above, stops it before
  // the first apply.
  auto old = install();
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(), "This cluster does not know about networking.k8s.io/NetworkPolicy. It may be too old for the collector.");
  // What was applied before the failure stays in place: nothing is rolled back, and a later
  // install applies the same objects again.
  EXPECT_EQ(patches().size(), 16u);

  // A broken aggregated API elsewhere stops nothing.
  cluster_->clear_faults();
  cluster_->set_metrics_available(false);
  ASSERT_TRUE(install());
  cluster_->set_metrics_available(true);

  // The log stream cannot be stopped: every object is applied, the cached
  // bridge stays.
  bridge_client::remember_bridge("fake", std::nullopt);
  // A refused delete is an error, unlike the 404 of a first install, which only means that there
  // was no log stream to stop.
  fault("DELETE", "/deployments/quillfen-vrox-logs$", 403);
  cluster_->clear_requests();
  auto stuck = install();
  ASSERT_FALSE(stuck);
  EXPECT_THAT(stuck.error(), StartsWith("Could not stop the log stream: "));
  // All 21 applies come before the delete, so the failure leaves a complete set of objects.
  EXPECT_EQ(patches().size(), 21u);
  // The cached answer is dropped only when the install succeeds to its end. Compare the test
  // above, where the same cached value is gone afterwards.
  EXPECT_TRUE(bridge_client::cached_bridge("fake").has_value());
}

TEST_F(InstallTest, NoTextOrLogLineHoldsAStoredSecret) {
  ASSERT_TRUE(install());
  // Read after a first install because the second one uses the stored values again. The refusal
  // below therefore quotes the very values that install is handling.
  const std::string token = secret_value("quillfen-bridge", "token");
  const std::string password = secret_value("quillfen-postgres", "password");
  // An API server that quotes what it refuses.
  fakecluster::FaultRule echo;
  echo.method = "PATCH";
  echo.path_regex = "/secrets/quillfen-postgres$";
  echo.status = 422;
  // The message carries the token both plain and in base64, and the password in base64, the form
  // it has in a Secret's data. Removing only the plain values would let the encoded ones through.
  echo.message = "Secret \"quillfen-postgres\" is invalid: data[password]: Invalid value: \"" +
                 kube::base64_encode(password) + "\" (token " + token + ", " + kube::base64_encode(token) + ")";
  cluster_->add_fault(echo);
  auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), StartsWith("Could not apply Secret quillfen-postgres: "));
  for (const std::string& secret : {token, password, kube::base64_encode(token), kube::base64_encode(password)}) {
    EXPECT_THAT(refused.error(), Not(HasSubstr(secret)));
    // The log was not cleared in between, so the lines of the successful install are checked along
    // with those of the refused one.
    for (const auto& line : sink_.lines()) EXPECT_THAT(line.message, Not(HasSubstr(secret)));
  }
  EXPECT_THAT(refused.error(), Not(HasSubstr("apiVersion")));  // no manifest either
}

// kubectl's own server-side apply takes the manifest as rendered, every
// object of it, and stores nothing on a dry run.
TEST_F(InstallTest, KubectlAppliesTheRenderedManifest) {
  // A machine without kubectl skips the case instead of failing it.
  if (quillfen::testing::run_command("command -v kubectl").empty()) GTEST_SKIP() << "no kubectl";
  const auto path = home_ / "collector.yaml";
  {
    // The block ends the stream, which writes out and closes the file before kubectl reads it.
    std::ofstream out(path);
    // The true asks for the log stream, which brings the manifest to 22 objects. The token has the
    // form a generated one has: the prefix and 64 hex digits.
    out << collector_install::render_manifest("registry.example/quillfen-collector:1.2.3", {"regcred", true},
                                              {"quillfen_" + std::string(64, 'a'), "test-password"});
  }
  // The namespace first, as our install does; the dry run stores nothing.
  ASSERT_TRUE(cluster_->put_object({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "quillfen"}}}}));
  // Only the command's output comes back, so error text is merged into it and the exit status is
  // printed as a last line.
  const std::string out = quillfen::testing::run_command(fmt::format(
      "kubectl --kubeconfig {} --context fake --request-timeout=20s apply --server-side --force-conflicts "
      "--field-manager=quillfen --dry-run=server -f {} 2>&1; echo exit=$?",
      kubeconfig().string(), path.string()));
  EXPECT_THAT(out, HasSubstr("exit=0")) << out;
  EXPECT_THAT(out, HasSubstr("deployment.apps/quillfen-vrox-logs serverside-applied (server dry run)")) << out;
  EXPECT_THAT(out, HasSubstr("networkpolicy.networking.k8s.io/quillfen-collector serverside-applied")) << out;
  // One line per object and the exit line: 22 + 1 = 23 newlines. A warning from kubectl would add
  // a line and fail this check too.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 23) << out;  // 22 objects and the exit line
  // Taking the bridge Secret as a sample, nothing from the manifest was stored.
  EXPECT_FALSE(cluster_->get_object("v1", "Secret", "quillfen", "quillfen-bridge"));
}

}  // namespace
