// The containers whose log lines a diagnostics load reads, the busiest
// nodes it reads usage history for, and the start-up presets of the
// diagnostics views taken from the environment.
#include <gtest/gtest.h>

#include "app/diag_model/causes.hpp"
#include "app/diag_model/diag_env.hpp"
#include "tests/scoped_env.hpp"

using namespace quillfen;
using namespace quillfen::diag_logic;
using diag_causes::LogTarget;
using quillfen::testing::ScopedEnv;

namespace {

// Uses the same context and namespace as pod_with, so a row and a cause entry given the same name
// stand for one pod. The three restarts and the CrashLoopBackOff status make it a crash loop.
DiagPodRow crash_row(std::string name) {
  DiagPodRow r;
  r.context = "c";
  r.namespace_ = "ns";
  r.name = std::move(name);
  r.phase = "Running";
  r.status = "CrashLoopBackOff";
  r.containers = 1;
  r.restarts = 3;
  return r;
}

// Leaves job_name and created at their defaults; the job cases below fill them in afterwards.
PodCauseData pod_with(std::string name, std::vector<ContainerCauseData> containers) {
  PodCauseData p;
  p.context = "c";
  p.namespace_ = "ns";
  p.name = std::move(name);
  p.containers = std::move(containers);
  return p;
}

// `last` is how the previous instance ended and `now` how the current one did. Which of the two is
// set decides which instance's log is expected.
ContainerCauseData restarting(std::string name, std::optional<TerminationInfo> last,
                              std::optional<TerminationInfo> now = std::nullopt) {
  ContainerCauseData c;
  c.name = std::move(name);
  c.restart_count = 2;
  c.last_termination = std::move(last);
  c.termination = std::move(now);
  return c;
}

}  // namespace

TEST(DiagLogicTargets, JobsThenCrashLoopsAtMostEight) {
  diagnostics::DiagnosticsReport r;
  JobSummary failed;
  failed.context = "c";
  failed.namespace_ = "ns";
  failed.name = "batch";
  failed.failed = true;
  // Copied after `failed` is set, so this job counts as failed too. Only its pod, whose container
  // exited with 0, keeps it out of the expected targets.
  JobSummary clean = failed;
  clean.name = "clean";
  r.cause_data.jobs = {failed, clean};
  // Two pods of one job: the expected list holds only the one created at 11:00, not this one from
  // 10:00. In the newer pod, init exited with 0 and is passed over for main, which exited with 1.
  auto older = pod_with("batch-old", {restarting("main", std::nullopt, TerminationInfo{"Error", {}, 2})});
  older.job_name = "batch";
  older.created = "2024-01-01T10:00:00Z";
  auto newer = pod_with("batch-new", {restarting("init", std::nullopt, TerminationInfo{"Completed", {}, 0}),
                                      restarting("main", std::nullopt, TerminationInfo{"Error", {}, 1})});
  newer.job_name = "batch";
  newer.created = "2024-01-01T11:00:00Z";
  auto zero = pod_with("clean-1", {restarting("main", std::nullopt, TerminationInfo{"Completed", {}, 0})});
  zero.job_name = "clean";
  r.cause_data.pod_causes = {older, newer, zero};

  // Crash loops: waiting to restart (previous instance), OOM-killed (skipped),
  // ready (skipped), terminated now (current instance).
  const TerminationInfo error{"Error", {}, 1};
  r.cause_data.pod_causes.push_back(pod_with("waits", {restarting("app", error)}));
  r.cause_data.pod_causes.push_back(pod_with("oom", {restarting("app", TerminationInfo{"OOMKilled", {}, 137})}));
  auto ready = restarting("app", error);
  ready.ready = true;
  r.cause_data.pod_causes.push_back(pod_with("ready", {ready}));
  r.cause_data.pod_causes.push_back(pod_with("now", {restarting("app", std::nullopt, error)}));
  // "unknown" gets a row but no cause data, so there is no container to name and no target is
  // expected for it.
  for (auto name : {"waits", "oom", "ready", "now", "unknown"}) r.pods.push_back(crash_row(name));

  auto targets = log_targets(r);
  // The last field asks for the previous instance's log: true for "waits", which has only a last
  // termination, and false where the current instance has ended. The vector comparison also fixes
  // the order, jobs before crash loops.
  const std::vector<LogTarget> want = {{"c", "ns", "batch-new", "main", false},
                                       {"c", "ns", "waits", "app", true},
                                       {"c", "ns", "now", "app", false}};
  EXPECT_EQ(targets, want);

  // Twelve crash loops: the first eight in report order.
  diagnostics::DiagnosticsReport many;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "p" + std::to_string(i);
    many.pods.push_back(crash_row(name));
    many.cause_data.pod_causes.push_back(pod_with(name, {restarting("app", error)}));
  }
  targets = log_targets(many);
  ASSERT_EQ(targets.size(), 8u);
  EXPECT_EQ(targets.back().pod, "p7");
  EXPECT_TRUE(log_targets(diagnostics::DiagnosticsReport{}).empty());
}

TEST(DiagLogicTargets, BusiestNodes) {
  auto node = [](std::string name, double cpu_alloc, double mem_alloc, std::optional<double> cpu,
                 std::optional<double> mem, double cpu_req) {
    diagnostics::DiagNodeRow n;
    n.context = "c";
    n.name = std::move(name);
    n.allocatable_cpu_millicores = cpu_alloc;
    n.allocatable_memory_bytes = mem_alloc;
    n.cpu_used_millicores = cpu;
    n.memory_used_bytes = mem;
    n.requested_cpu_millicores = cpu_req;
    return n;
  };
  const double gi = 1073741824.0;
  diagnostics::DiagnosticsReport r;
  // A node ranks by its highest share. "requests" uses 100 of 1000 millicores but requests 850,
  // giving 0.85; "memory" uses 9 of 10 GiB, giving 0.9. With no allocatable CPU, the 5000 used and
  // 9000 requested count as 0 instead of being divided by zero. The three nodes at 0 keep their
  // report order.
  r.nodes = {node("requests", 1000, 10 * gi, 100, 1 * gi, 850),  // 0.85
             node("memory", 1000, 10 * gi, 100, 9 * gi, 0),      // 0.9
             node("no-cpu", 0, 10 * gi, 5000, std::nullopt, 9000),  // 0
             node("idle-a", 1000, gi, std::nullopt, std::nullopt, 0),
             node("idle-b", 1000, gi, std::nullopt, std::nullopt, 0)};
  const std::vector<std::pair<std::string, std::string>> want = {
      {"c", "memory"}, {"c", "requests"}, {"c", "no-cpu"}, {"c", "idle-a"}, {"c", "idle-b"}};
  EXPECT_EQ(diag_data::busiest_nodes(r), want);
  // Now 35 nodes, of which 24 are kept. The new ones run from 0 to 290 of 1000 millicores, so n29
  // at 0.29 comes third, behind 0.9 and 0.85.
  for (int i = 0; i < 30; ++i) r.nodes.push_back(node("n" + std::to_string(i), 1000, gi, i * 10.0, 0, 0));
  const auto top = diag_data::busiest_nodes(r);
  ASSERT_EQ(top.size(), 24u);
  EXPECT_EQ(top[0].second, "memory");
  EXPECT_EQ(top[2].second, "n29");
}

TEST(DiagLogicTargets, EnvironmentPresets) {
  const quillfen::testing::CaptureMode capture_mode;  // presets act only in capture mode
  using app_diagnostics::SizingMode;
  struct Case {
    std::optional<std::string> value;
    std::int64_t want;
  };
  // The whole string must be a number, with at most one leading plus, and also one of the offered
  // windows: 7200 parses but still falls back to 3600. The twenty-digit value does not fit in 64
  // bits.
  const std::vector<Case> windows = {{"86400", 86400}, {"+86400", 86400}, {" 86400", 3600},
                                     {"86400s", 3600}, {"7200", 3600},    {"-3600", 3600},
                                     {"7776000", 7776000}, {"+", 3600},   {"+-3600", 3600},
                                     {"99999999999999999999", 3600},      {std::nullopt, 3600}};
  for (const auto& c : windows) {
    // Set anew on each pass, so the presets must be read from the environment at every call, not
    // cached.
    ScopedEnv env("QUILLFEN_DIAG_WINDOW", c.value);
    EXPECT_EQ(app_diagnostics::diag_env_presets().window_seconds, c.want) << c.value.value_or("(unset)");
  }
  {
    // The same 7776000 is taken for sizing but falls back to 86400 for checks. Mode names are
    // case-sensitive, a context list with no names gives no override, and namespaces are trimmed
    // with blank ones dropped.
    ScopedEnv sizing("QUILLFEN_SIZING_WINDOW", "7776000");
    ScopedEnv checks("QUILLFEN_CHECKS_WINDOW", "7776000");
    ScopedEnv mode("QUILLFEN_SIZING_MODE", "History");
    ScopedEnv contexts("QUILLFEN_DIAG_CONTEXTS", ",,");
    ScopedEnv namespaces("QUILLFEN_DIAG_NAMESPACES", " team-a , ,team-b");
    const auto p = app_diagnostics::diag_env_presets();
    EXPECT_EQ(p.sizing_window_seconds, 7776000);
    EXPECT_EQ(p.checks_window_seconds, 86400);
    EXPECT_EQ(p.sizing_mode, SizingMode::NotGiven);
    EXPECT_FALSE(p.contexts_override);
    EXPECT_EQ(p.namespaces, (std::vector<std::string>{"team-a", "team-b"}));
  }
  {
    // 86400 is a valid diagnostics window but not a sizing one, so sizing falls back to 2592000.
    ScopedEnv sizing("QUILLFEN_SIZING_WINDOW", "86400");
    ScopedEnv mode("QUILLFEN_SIZING_MODE", "history");
    ScopedEnv contexts("QUILLFEN_DIAG_CONTEXTS", "prod, dev");
    const auto p = app_diagnostics::diag_env_presets();
    EXPECT_EQ(p.sizing_window_seconds, 2592000);
    EXPECT_EQ(p.sizing_mode, SizingMode::History);
    EXPECT_EQ(p.contexts_override, (std::vector<std::string>{"prod", "dev"}));
  }
  {
    // The byte C3 opens a two-byte UTF-8 sequence that "(" cannot complete. One malformed name
    // empties the whole list, including the valid "a" and "b".
    ScopedEnv bad("QUILLFEN_DIAG_NAMESPACES", "a,\xC3(,b");
    EXPECT_TRUE(diag_views::env_name_list("QUILLFEN_DIAG_NAMESPACES").empty());
  }
}
