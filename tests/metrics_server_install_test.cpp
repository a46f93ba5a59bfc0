// The install's argument lists, the release label, the tool check and the
// install program's run: its output, failures, no input, time limit and
// cancel; helm is a stand-in script that records its arguments, kubectl the
// real one applying the local copy of the release manifest to the fake.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "app/metrics_server/auto_install.hpp"
#include "core/metrics_server/install.hpp"
#include "core/metrics_server/reading.hpp"
#include "tests/build_paths.hpp"
#include "tests/catalogue_cluster.hpp"
#include "tests/fakecluster/metrics_server.hpp"

using namespace quillfen;
using namespace quillfen::metrics_server;
using fakecluster::MetricsServerState;

namespace {

// Checks the commands that install metrics-server, then runs the install against a fake cluster
// with shell scripts in place of real programs. A test first puts the cluster into a state, then
// writes a script and sets PATH, and only then starts the install, which looks at the cluster
// before it runs anything. Scripts leave their arguments in a file below home_, and the tests
// compare that file, the returned output or error, and the captured log lines. The last tests take
// the start-up route, which picks a context itself and installs only where metrics-server is
// missing.
const std::string kUrl =
    "https://github.com/kubernetes-sigs/metrics-server/releases/download/v0.9.1/components.yaml";

class MetricsServerInstall : public catalogue_test::ClusterTest {
 protected:
  // The base class goes first because home_ is used right after it.
  void SetUp() override {
    ClusterTest::SetUp();
    bin_ = home_ / "bin";
    std::filesystem::create_directories(bin_);
  }
  // A program in the test's own bin folder.
  void script(const std::string& name, const std::string& body) {
    auto path = bin_ / name;
    // The temporary stream closes at the end of this statement, so the script is completely
    // written before anything can run it. Writing the same name again replaces the earlier script.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  // The bin folder first, then the machine's (kubectl, sh).
  void bin_first() { env_.set("PATH", bin_.string() + ":" + ::getenv("PATH")); }
  // Programs of the machine can no longer be found, so scripts run under this PATH have to get by
  // with what the shell has built in.
  void bin_only() { env_.set("PATH", bin_.string()); }
  // A file that was never written reads as an empty string, which is how a test shows that a
  // program did not run.
  std::string recorded(const std::string& name) {
    std::ifstream in(home_ / (name + ".args"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Gives a piece of shell that writes one argument per line, so an argument containing blanks
  // stays recognisable as one. Each run overwrites the file, leaving the arguments of the last
  // call.
  std::string recorder(const std::string& name) {
    return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + (home_ / (name + ".args")).string();
  }
  void present(MetricsServerState s) { ASSERT_TRUE(fakecluster::present_metrics_server(*cluster_, s)); }
  // Runs the task to its end in the fake's context and returns either the program's output or the
  // error.
  std::expected<std::string, InstallError> install(InstallMethod m, InstallControl c = {}) {
    return run(install_metrics_server("fake", m, std::move(c)));
  }
  std::filesystem::path bin_;
};

}  // namespace

TEST(MetricsServerCommand, ArgumentLists) {
  // The context is joined to its option in a single argument. The manifest address is passed in
  // here too, but it does not appear in Helm's list.
  EXPECT_EQ(install_command(InstallMethod::Helm, "prod", kUrl),
            (InstallCommand{"helm",
                            {"upgrade", "--install", "metrics-server", "metrics-server", "--repo",
                             std::string(kChartRepository), "--version", "3.14.0", "--namespace",
                             "kube-system", "--kube-context=prod"}}));
  EXPECT_EQ(install_command(InstallMethod::Manifest, "prod", kUrl),
            (InstallCommand{"kubectl", {"--context=prod", "apply", "-f", kUrl}}));
  // A context that looks like an option stays inside its own argument.
  EXPECT_EQ(install_command(InstallMethod::Manifest, "--kubeconfig=/tmp/x", kUrl).args[0],
            "--context=--kubeconfig=/tmp/x");
}

// The preview can be pasted into a shell. An argument with a blank, a quote or a semicolon is put
// in single quotes, and a quote inside it closes the quoting, adds an escaped quote and opens it
// again, so it's becomes 'it'\''s'. Colons, slashes and equals signs need no quoting.
TEST(MetricsServerCommand, PreviewIsTheArgumentList) {
  const std::pair<std::string, std::string> cases[] = {
      {"prod", "kubectl --context=prod apply -f /m.yaml"},
      {"a b", "kubectl '--context=a b' apply -f /m.yaml"},
      {"it's", "kubectl '--context=it'\\''s' apply -f /m.yaml"},
      {"ctx;rm -rf", "kubectl '--context=ctx;rm -rf' apply -f /m.yaml"},
      {"arn:aws:eks:eu-west-1:1:cluster/x", "kubectl --context=arn:aws:eks:eu-west-1:1:cluster/x apply -f /m.yaml"},
  };
  for (const auto& [context, want] : cases)
    EXPECT_EQ(command_preview(install_command(InstallMethod::Manifest, context, "/m.yaml")), want);
  // Without the pair of quotes an empty argument would vanish from the preview.
  EXPECT_EQ(command_preview({"helm", {""}}), "helm ''");
}

// The tag is the path segment right after "download". It must be a small v followed by groups of
// digits with single dots between them, so "v1." and "v1..2" fail, as do "latest" and "v1.2-rc1".
// The file name after it is not needed: ".../download/v1" gives v1.
TEST(MetricsServerCommand, ReleaseTags) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {kUrl, "v0.9.1"},
      {"https://x/releases/download/latest/components.yaml", std::nullopt},
      {"https://x/releases/download/V1.2/components.yaml", std::nullopt},
      {"https://x/releases/download/v1./components.yaml", std::nullopt},
      {"https://x/releases/download/v/components.yaml", std::nullopt},
      {"https://x/releases/download/v1..2/components.yaml", std::nullopt},
      {"https://x/releases/download/v1.2-rc1/components.yaml", std::nullopt},
      {"https://x/releases/download/v1", "v1"},
      {"https://x/releases/download//v1", std::nullopt},
      {"https://x/components.yaml", std::nullopt},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(manifest_release(url), want) << url;
  // The label for Helm is a metrics-server release, not the chart version 3.14.0 that the command
  // passes.
  EXPECT_EQ(release_label(InstallMethod::Helm), "v0.9.0");
  // The variable is cleared for this test, since a value set on the machine would replace the
  // default address and with it the expected label.
  quillfen::testing::ScopedEnv env("QUILLFEN_METRICS_SERVER_MANIFEST_URL", std::nullopt);
  EXPECT_EQ(release_label(InstallMethod::Manifest), "v0.9.1");
}

TEST_F(MetricsServerInstall, ToolCheck) {
  script("kubectl", recorder("kubectl"));
  script("helm", recorder("helm"));
  script("failing", "echo 'version v1'; exit 1");
  // The scripts have to come before a real kubectl or helm, or the argument files would stay
  // empty.
  bin_first();
  EXPECT_TRUE(run(cli_available("kubectl")));
  EXPECT_TRUE(run(cli_available("helm")));
  // With --client kubectl reports its own version and does not contact a server, so the check
  // works without a cluster.
  EXPECT_EQ(recorded("kubectl"), "version\n--client\n");
  EXPECT_EQ(recorded("helm"), "version\n");
  // The exit status decides: this script prints a version and still does not count as available.
  EXPECT_FALSE(run(cli_available("failing")));
  EXPECT_FALSE(run(cli_available("not-a-program-here")));
}

TEST_F(MetricsServerInstall, HelmStandInGetsTheArgumentList) {
  // The install refuses to go over an existing metrics-server, so the cluster has to start without
  // one.
  present(MetricsServerState::Missing);
  script("helm", recorder("helm") + "\nprintf 'Release \"metrics-server\" has been upgraded.\\n'");
  bin_first();
  auto out = install(InstallMethod::Helm);
  ASSERT_TRUE(out) << error_text(out.error());
  // Output of a successful run is returned as it is, with its final newline; failure messages are
  // expected without one.
  EXPECT_EQ(*out, "Release \"metrics-server\" has been upgraded.\n");
  std::string want;
  // The address can be empty because Helm's list does not use it. The added newline matches what
  // the recorder writes after each argument.
  for (const auto& a : install_command(InstallMethod::Helm, "fake", "").args) want += a + "\n";
  EXPECT_EQ(recorded("helm"), want);
  EXPECT_EQ(sink_.count("Installing metrics-server in context 'fake' with Helm"), 1u);
  EXPECT_EQ(sink_.count("Metrics-server installation successful: Release \"metrics-server\" has been upgraded.\n"), 1u);
}

TEST_F(MetricsServerInstall, FailuresOfTheProgram) {
  present(MetricsServerState::Missing);
  // No helm script exists yet, and this PATH hides one installed on the machine, so helm is
  // certainly absent.
  bin_only();
  auto absent = install(InstallMethod::Helm);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), InstallError(install_error::ToolAbsent{"helm"}));
  EXPECT_EQ(error_text(absent.error()), "helm is not installed on this computer");
  // A missing tool is an error of its own kind and is not logged as a failed installation.
  EXPECT_EQ(sink_.count_prefix("Metrics-server installation failed", log::Level::Error), 0u);

  struct Case {
    const char* body;
    const char* message;
  };
  // The message is what the program wrote to its error output, trimmed, and it is empty when the
  // program said nothing. The byte \377 is not valid UTF-8 and comes back as the replacement
  // character. That literal is split in two because b, a and d are hex digits and would be read as
  // part of \xBD.
  const Case cases[] = {
      {"echo 'Error: INSTALLATION FAILED: cannot reach the repository' >&2; exit 1",
       "Error: INSTALLATION FAILED: cannot reach the repository"},
      {"exit 2", ""},
      // A program that asks for input gets none, and fails with its message.
      {"printf 'Password: ' >&2; read answer || { echo 'no password given' >&2; exit 3; }; exit 0",
       "Password: no password given"},
      {"printf '\\377bad\\n' >&2; exit 1", "\xEF\xBF\xBD" "bad"},
  };
  for (const auto& c : cases) {
    script("helm", c.body);
    // Cleared in each round, so the count of one below belongs to this script alone.
    sink_.clear();
    auto failed = install(InstallMethod::Helm);
    ASSERT_FALSE(failed) << c.body;
    EXPECT_EQ(failed.error(), InstallError(install_error::Failed{c.message})) << c.body;
    EXPECT_EQ(sink_.count(std::string("Metrics-server installation failed: ") + c.message), 1u);
  }
}

// Stopping only the shell would leave its sleep running, so the test follows the child's process
// id and not the script's.
TEST_F(MetricsServerInstall, TimeLimitAndCancelEndTheProgramGroup) {
  present(MetricsServerState::Missing);
  // Holds the child's process id, and in the second half its appearance also tells that the script
  // has started.
  const auto pid_file = home_ / "child.pid";
  // The program starts a child of its own; both must end with the install.
  script("helm", "sleep 60 & echo $! > " + pid_file.string() + "; wait");
  // The script needs the machine's sleep, so the rest of PATH has to remain.
  bin_first();
  auto child_alive = [&] {
    std::ifstream in(pid_file);
    pid_t pid = 0;
    in >> pid;
    // A file that is absent or not yet filled leaves the id at 0, which counts as not alive.
    if (pid <= 0) return false;
    // An ended process may linger as a zombie until it is reaped.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // The stat file starts with the id, the name in brackets and the state letter. Reading by
    // blanks works because the name "sleep" contains none.
    std::string pid_field, name, state;
    if (!(stat >> pid_field >> name >> state)) return false;
    return state != "Z" && state != "X";
  };
  // A killed process ends as soon as it is scheduled again: wait for that,
  // up to a deadline (a loaded machine may take a moment).
  auto child_ended = [&] {
    // At most 500 rounds of 10 ms, about 5 seconds, and then one last look decides.
    for (int i = 0; i < 500 && child_alive(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !child_alive();
  };
  InstallControl timed;
  // Far shorter than the 60 seconds of sleep, so the limit is what ends the run.
  timed.limit = std::chrono::milliseconds(400);
  auto out = install(InstallMethod::Helm, timed);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), InstallError(install_error::Failed{"helm did not end within 400 ms and was stopped"}));
  EXPECT_TRUE(child_ended());

  // The file of the first run must go, or the canceller would take it as a sign that the second
  // run has started.
  std::filesystem::remove(pid_file);
  InstallControl cancelled;
  // The flag is set on one thread while the install watches it on another, so it is atomic, and
  // both sides share its ownership.
  cancelled.cancel = std::make_shared<std::atomic<bool>>(false);
  // Waits up to 200 times 10 ms for the script to start, so that the cancel hits a running
  // program. The flag and the path are captured as copies.
  std::thread canceller([flag = cancelled.cancel, pid_file] {
    for (int i = 0; i < 200 && !std::filesystem::exists(pid_file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    flag->store(true);
  });
  out = install(InstallMethod::Helm, cancelled);
  // Joined before the assertion: a failed ASSERT leaves the test, and destroying a thread that was
  // not joined ends the whole process.
  canceller.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), InstallError(install_error::Failed{"helm was stopped: the install was cancelled"}));
  EXPECT_TRUE(child_ended());
}

TEST_F(MetricsServerInstall, NothingIsInstalledOverAnExistingOne) {
  // A metrics-server that keeps crashing still counts as an existing one.
  present(MetricsServerState::CrashLoop);
  script("helm", recorder("helm"));
  bin_first();
  auto out = install(InstallMethod::Helm);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), InstallError(install_error::AlreadyPresent{"kube-system", "metrics-server"}));
  // The refusal comes before the program is started, so the script left no file.
  EXPECT_EQ(recorded("helm"), "");
  // Repairing that very one ("install again") goes ahead.
  InstallControl repair;
  // The pair has the same namespace and name that the refusal above reported.
  repair.over = std::pair<std::string, std::string>{"kube-system", "metrics-server"};
  EXPECT_TRUE(install(InstallMethod::Helm, repair));
  EXPECT_NE(recorded("helm"), "");
}

TEST_F(MetricsServerInstall, KubectlAppliesTheManifestAndTheWaitSeesItReady) {
  present(MetricsServerState::Missing);
  // Points kubectl at a file in the source tree, so the manifest does not have to be downloaded.
  env_.set("QUILLFEN_METRICS_SERVER_MANIFEST_URL",
           std::string(quillfen::build_paths::source_dir()) +
               "/tests/fixtures/metrics-server/components.yaml");
  auto out = install(InstallMethod::Manifest);
  ASSERT_TRUE(out) << error_text(out.error());
  // The word "created" shows that the object was not there before; kubectl would say "configured"
  // or "unchanged" otherwise.
  EXPECT_NE(out->find("deployment.apps/metrics-server created"), std::string::npos) << *out;
  EXPECT_NE(out->find("apiservice.apiregistration.k8s.io/v1beta1.metrics.k8s.io created"),
            std::string::npos)
      << *out;
  // No controller here: the Deployment has no pod until the test says so.
  auto s = run(status_within("fake", kStatusLimit));
  // The objects exist now, so the status has moved from Missing to NotReady.
  EXPECT_TRUE(std::holds_alternative<NotReady>(s)) << debug_text(s);
  ASSERT_TRUE(fakecluster::make_metrics_server_ready(*cluster_));
  // Up to 20 seconds in all, reading every 100 ms, with the usual limit for each single reading.
  s = run(wait_until_ready_within("fake", std::chrono::seconds(20), std::chrono::milliseconds(100),
                                  kStatusLimit));
  // The version is the image tag found in the cluster, which need not be the release named by the
  // default address.
  EXPECT_EQ(s, MetricsServerStatus(Ready{Found{"kube-system", "metrics-server", "v0.8.0", false, false}}))
      << debug_text(s);
}

TEST_F(MetricsServerInstall, StartUpInstallsWhereMissingOnly) {
  env_.set("QUILLFEN_METRICS_SERVER_MANIFEST_URL",
           std::string(quillfen::build_paths::source_dir()) +
               "/tests/fixtures/metrics-server/components.yaml");
  // Wraps the start-up task in one that returns a value for run. The lambda captures nothing and
  // takes the contexts by value, so they live in the coroutine's own frame while it is suspended.
  auto once = [](std::vector<std::string> defaults) -> kube::Task<bool> {
    co_await metrics_tab::auto_install(std::move(defaults));
    co_return true;
  };
  // Present: logged with its status, nothing installed.
  present(MetricsServerState::Ready);
  run(once({"fake"}));
  // The rest of the line is left open, since the debug form has its own test.
  EXPECT_EQ(sink_.count_prefix("Metrics-server present in 'fake': Ready(Found { namespace: \"kube-system\"",
                               log::Level::Info),
            1u);
  EXPECT_EQ(sink_.count_prefix("Installing metrics-server", log::Level::Info), 0u);
  // Missing on the current context (no default context is known): kubectl
  // installs it.
  present(MetricsServerState::Missing);
  sink_.clear();
  // An unknown default is passed over and the current context, fake, is used instead.
  run(once({"not-a-context"}));
  EXPECT_EQ(sink_.count_prefix("Metrics-server installed in 'fake': ", log::Level::Info), 1u);
  EXPECT_TRUE(cluster_->get_object("apps/v1", "Deployment", "kube-system", "metrics-server"));
  // Unreadable: not installed.
  fakecluster::FaultRule down;
  // Reading the APIService now fails with 500. That leaves the state unknown, and unknown must not
  // be treated as missing.
  down.path_regex = "^/apis/apiregistration";
  down.status = 500;
  cluster_->add_fault(down);
  sink_.clear();
  run(once({"fake"}));
  EXPECT_EQ(sink_.count_prefix("Metrics-server state unknown in 'fake', not installing: ", log::Level::Warn), 1u);
}

TEST_F(MetricsServerInstall, StartUpWithoutAKubeconfigOrATargetSaysSo) {
  auto once = [](std::vector<std::string> defaults) -> kube::Task<bool> {
    co_await metrics_tab::auto_install(std::move(defaults));
    co_return true;
  };
  const auto file = home_ / "other-kubeconfig";
  env_.set("KUBECONFIG", file.string());
  // The bracket is never closed, so the file is not valid YAML and parsing has to fail.
  std::ofstream(file) << "apiVersion: v1\nkind: Config\nclusters: [oops\n";
  run(once({"fake"}));
  EXPECT_EQ(sink_.count_prefix("Auto-install metrics-server: cannot read the kubeconfig: ",
                               log::Level::Error),
            1u);
  // Contexts, none of them a default, and no current one: nothing to do.
  sink_.clear();
  // This file is valid, but its one context is "a", the default asked for is "fake", and there is
  // no current-context entry. No target is left, so the server address does not come into play.
  std::ofstream(file, std::ios::trunc)
      << "apiVersion: v1\nkind: Config\nclusters:\n- name: c\n  cluster:\n"
         "    server: https://127.0.0.1:1\ncontexts:\n- name: a\n  context:\n    cluster: c\n"
         "    user: u\nusers:\n- name: u\n  user: {}\n";
  run(once({"fake"}));
  EXPECT_EQ(sink_.count_prefix("Auto-install metrics-server: no default context and no current "
                               "context, nothing to do",
                               log::Level::Info),
            1u);
  // Neither a "present" nor an "installed" line may appear, because no cluster was looked at.
  EXPECT_EQ(sink_.count_prefix("Metrics-server", log::Level::Info), 0u);
}
