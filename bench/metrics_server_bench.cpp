// The metrics-server assistant: one frame with 20 context cards in every
// state (target: under 2 ms CPU), and one status reading of a cluster that
// stops answering part way (target: done within its 15 s budget).
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>

#include <filesystem>
#include <fmt/format.h>

#include "app/metrics_server/assistant_view.hpp"
#include "app/ui/modal.hpp"
#include "bench/suite.hpp"
#include "core/api_client/sync.hpp"
#include "core/metrics_server/reading.hpp"
#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/fakecluster/metrics_server.hpp"
#include "tests/ui_context.hpp"

using namespace quillfen;
using namespace quillfen::metrics_server;

namespace {

// Builds the state the frame benchmark draws: one job per context, with the context's name as its
// key. The same names go out through `names` in index order, because the caller also needs them
// for its kubeconfig list and its in-use list.
metrics_tab::MetricsServerAssistant twenty_cards(std::vector<std::string>& names) {
  metrics_tab::MetricsServerAssistant s;
  s.starters = {};  // nothing starts: every card has its state
  s.kubectl_usable = true;
  s.helm_usable = false;
  s.show_command = true;
  const Found found{"kube-system", "metrics-server", "v0.8.0", true, true};
  const MetricsServerStatus statuses[] = {
      Ready{found},
      NotReady{found, cause::KubeletCertificate{"x509: cannot validate certificate node=worker-1"}},
      NotReady{found, cause::Waiting{"ImagePullBackOff", "Back-off pulling image"}},
      NotReady{found, cause::Unschedulable{"0/3 nodes are available"}},
      NotReady{found, cause::NoPod{}},
      NotReady{found, cause::ApiService{"FailedDiscoveryCheck", "no response"}},
      NotReady{found, cause::ApiServiceMissing{}},
      NotReady{found, cause::Starting{}},
      Missing{},
      Unknown{"no answer from the cluster within 15 s"},
  };
  using State = metrics_tab::AssistantJob::State;
  // Five states against ten statuses: 5 divides 10, so a status meets the same state each time.
  // Cards 2 and 12 are both Failed with the Waiting cause. Changing either array's length changes
  // which pairs are drawn.
  const State states[] = {State::Known, State::Known, State::Failed, State::Checking, State::AwaitingReady};
  for (int i = 0; i < 20; ++i) {
    names.push_back(fmt::format("context-{:02}", i));
    metrics_tab::AssistantJob j;
    j.state = states[i % 5];
    j.status = statuses[i % 10];
    if (j.state == State::Failed) j.failure = metrics_tab::Failure{metrics_tab::Failure::Kind::InstallFailed, "no route"};
    j.started = metrics_tab::Clock::now();
    s.jobs[names.back()] = std::move(j);
    // True for indices 0, 3, 6, 9, 12, 15 and 18, so both outcomes appear among the cards.
    s.wait_results[names.back()] = i % 3 == 0;
  }
  return s;
}

}  // namespace

static void BM_AssistantFrameTwentyCards(benchmark::State& state) {
  quillfen::testing::HeadlessGui gui(ImVec2(1536, 864));
  ImGuiIO& io = ImGui::GetIO();
  std::vector<std::string> names;
  auto assistant = twenty_cards(names);
  // Senders kept open for the running states' receivers.
  std::vector<bg::Sender<MetricsServerStatus>> open;
  for (auto& [name, job] : assistant.jobs)
    if (job.running()) {
      // Nothing is ever sent, so a running card has no answer to pick up and stays in its state
      // for the whole run. The sender moves to `open`, which outlives the loop; left in `tx`, it
      // would be destroyed at the end of this pass.
      auto [tx, rx] = bg::channel<MetricsServerStatus>();
      job.status_rx = std::move(rx);
      open.push_back(std::move(tx));
    }
  const std::optional<std::vector<std::string>> kubeconfig = names;
  const std::vector<std::string> in_use{names[0], names[3]};
  // Shown in the frame before: no check is started again.
  assistant.last_drawn = static_cast<std::uint64_t>(ImGui::GetFrameCount());
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("assistant");
    metrics_tab::metrics_server_install_dialog(assistant, i18n::Language::En, kubeconfig, in_use);
    ImGui::End();
    // Runs after the window is closed but inside the timed frame, so handling a confirmed action
    // counts towards the frame's cost along with drawing.
    metrics_tab::run_confirmed_action(assistant);
    ui::end_modal_frame();
    ImGui::Render();
    // Render only builds the draw lists here, so the figure is the CPU cost of a frame, without
    // any drawing by a GPU.
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
}
QUILLFEN_BENCHMARK(BM_AssistantFrameTwentyCards)->Unit(benchmark::kMicrosecond);

// The cluster answers the APIService, the Deployment and its pods, then
// never answers the pod's log: the reading ends at its budget.
static void BM_StatusWhenTheApiHangs(benchmark::State& state) {
  const auto home = std::filesystem::temp_directory_path() / "quillfen-bench-metrics-server";
  // The folder has to exist before the kubeconfig is written into it. With HOME pointing here and
  // KUBECONFIG unset, the usual ~/.kube/config is the fake cluster's file and not the user's own.
  std::filesystem::create_directories(home / ".kube");
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("KUBECONFIG");
  fakecluster::Options options;
  options.controller = false;
  auto cluster = fakecluster::FakeCluster::start(options);
  // The order matters: the first test guards the dereferences in the two that follow, and
  // short-circuiting stops at the first failure.
  if (!cluster || !(*cluster)->write_kubeconfig(home / ".kube" / "config") ||
      !fakecluster::present_metrics_server(**cluster, fakecluster::MetricsServerState::Starting)) {
    state.SkipWithError("the fake cluster did not start");
    return;
  }
  fakecluster::FaultRule hang;
  // The `$` limits the rule to paths that end in /log, so the requests for the APIService, the
  // Deployment and the pod list still get answers.
  hang.path_regex = "/log$";
  hang.hang = true;
  (*cluster)->add_fault(hang);
  for (auto _ : state) {
    auto status = kube::run_sync(status_with_timeout("fake"));
    benchmark::DoNotOptimize(status);
    // Records how the reading ended: 1 when it came back as Unknown, 0 for any other status. A 0
    // means the time shown is not that of a reading cut off by its budget.
    state.counters["unknown"] = std::holds_alternative<Unknown>(status) ? 1 : 0;
  }
  (*cluster)->stop();
  std::filesystem::remove_all(home);
}
// The reading mostly waits, which uses hardly any CPU, so wall time is what is reported. One
// iteration is fixed because each can last the full budget.
QUILLFEN_BENCHMARK(BM_StatusWhenTheApiHangs)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
