// The collector install, the history access check and the removal preview
// against the fake, each beside kubectl doing the same work against the same
// server in the same iteration (`bench_support::time_beside_kubectl`), and
// one frame of the team access panel listing 200 readers.
// Targets: the install no slower than `kubectl apply --server-side` of the
// same manifest with an empty cache directory; the access check under 50 ms
// and no slower than the four `kubectl auth can-i` it stands for (run side
// by side); the removal preview under 0.5 s and no slower than one
// `kubectl get ... --ignore-not-found` of the same objects; the panel frame
// under 1 ms CPU.
// Last measured (15 cores shared, load average 115, one run): install 60 ms
// beside kubectl apply's 309 ms (ratio 0.20); access check 13 ms beside the
// four can-i's 259 ms (0.05); removal preview 39 ms beside kubectl get's
// 184 ms (0.21); panel frame 227 us CPU.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <fmt/format.h>

#include "app/settings/team_access_panel.hpp"
#include "app/ui/modal.hpp"
#include "bench/generated_cluster.hpp"
#include "bench/suite.hpp"
#include "core/collector_install/access.hpp"
#include "core/collector_install/credentials.hpp"
#include "core/collector_install/install.hpp"
#include "core/collector_install/manifest.hpp"
#include "core/collector_install/manifest_objects.hpp"
#include "core/collector_install/removal.hpp"
#include "tests/ui_context.hpp"

namespace {

using namespace quillfen;
using bench_support::run;

// The fake without the collector, with a quick controller, named by the
// kubeconfig of a temporary HOME ("fake", "fake-viewer" ...).
struct CollectorFake {
  std::filesystem::path home;
  std::unique_ptr<fakecluster::FakeCluster> cluster;
  std::filesystem::path kubeconfig() const { return home / ".kube" / "config"; }
};

CollectorFake& collector_fake() {
  static CollectorFake fake = [] {
    CollectorFake f;
    f.home = std::filesystem::temp_directory_path() / "quillfen-bench-collector";
    std::filesystem::create_directories(f.home / ".kube");
    ::setenv("HOME", f.home.c_str(), 1);
    ::unsetenv("KUBECONFIG");
    fakecluster::Options o;
    o.controller = true;
    o.controller_interval = std::chrono::milliseconds(50);
    o.collector = fakecluster::CollectorOptions{};
    o.collector->installed = false;
    if (auto started = fakecluster::FakeCluster::start(o); started && (*started)->write_kubeconfig(f.kubeconfig()))
      f.cluster = std::move(*started);
    return f;
  }();
  return fake;
}

// The manifest as the install renders it, in a file for kubectl.
std::filesystem::path manifest_file(const CollectorFake& f) {
  const auto path = f.home / "collector.yaml";
  auto credentials = collector_install::fresh_credentials();
  if (!credentials) return {};
  std::ofstream(path) << collector_install::render_manifest(std::nullopt, {}, *credentials);
  return path;
}

std::vector<std::string> kubectl_args(const CollectorFake& f, std::vector<std::string> args) {
  std::vector<std::string> all{"kubectl", "--kubeconfig", f.kubeconfig().string(), "--request-timeout=30s"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

void BM_InstallBesideKubectl(benchmark::State& state) {
  auto& f = collector_fake();
  if (!f.cluster) return state.SkipWithError("the fake cluster did not start");
  const auto manifest = manifest_file(f);
  int round = 0;
  bench_support::time_beside_kubectl(
      state,
      [] {
        auto installed = run(collector_install::install_collector("fake", std::nullopt, {}));
        if (!installed) std::abort();
      },
      [&] {
        // An empty discovery cache each time, as the install reads the API list each time.
        const auto cache = f.home / fmt::format("kubectl-cache-{}", round++);
        return bench_support::kubectl_all_ms({kubectl_args(
            f, {"apply", "--server-side", "--force-conflicts", "--field-manager=quillfen", "--cache-dir",
                cache.string(), "-f", manifest.string()})});
      },
      "kubectl_apply_ms");
}
QUILLFEN_BENCHMARK(BM_InstallBesideKubectl)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AccessCheckBesideKubectl(benchmark::State& state) {
  auto& f = collector_fake();
  if (!f.cluster) return state.SkipWithError("the fake cluster did not start");
  if (!run(collector_install::install_collector("fake", std::nullopt, {})))
    return state.SkipWithError("the install failed");
  const std::vector<std::vector<std::string>> can_i = {
      kubectl_args(f, {"auth", "can-i", "get", "secrets/quillfen-bridge", "-n", "quillfen"}),
      kubectl_args(f, {"auth", "can-i", "list", "pods", "-n", "quillfen"}),
      kubectl_args(f, {"auth", "can-i", "get", "pods", "--subresource=portforward", "-n", "quillfen"}),
      kubectl_args(f, {"auth", "can-i", "create", "pods", "--subresource=portforward", "-n", "quillfen"})};
  bench_support::time_beside_kubectl(
      state,
      [] {
        // Never the kept answer: the cluster is asked each time.
        history_access::forget_access("fake");
        auto access = run(history_access::check_access("fake"));
        if (!std::holds_alternative<history_access::Allowed>(access)) std::abort();
      },
      [&] { return bench_support::kubectl_all_ms(can_i); }, "kubectl_can_i_ms");
}
QUILLFEN_BENCHMARK(BM_AccessCheckBesideKubectl)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemovalPreviewBesideKubectl(benchmark::State& state) {
  auto& f = collector_fake();
  if (!f.cluster) return state.SkipWithError("the fake cluster did not start");
  if (!run(collector_install::install_collector("fake", std::nullopt, {})))
    return state.SkipWithError("the install failed");
  // The manifest's objects, each as kind/name, in one kubectl get.
  auto objects = collector_install::manifest_objects(collector_install::manifest_preview(std::nullopt, {}));
  if (!objects) return state.SkipWithError("the manifest could not be read");
  std::vector<std::string> get{"get", "-n", "quillfen", "--ignore-not-found", "-o", "name"};
  for (const auto& o : *objects)
    if (collector_install::has_type(o))
      get.push_back(o.value("kind", "") + "/" + o["metadata"].value("name", ""));
  get.push_back("persistentvolumeclaim/data-quillfen-postgres-0");
  const auto kubectl_get = kubectl_args(f, get);
  bench_support::time_beside_kubectl(
      state,
      [] {
        auto preview = run(collector_install::removal_preview("fake"));
        if (!preview) std::abort();
      },
      [&] { return bench_support::kubectl_all_ms({kubectl_get}); }, "kubectl_get_ms");
}
QUILLFEN_BENCHMARK(BM_RemovalPreviewBesideKubectl)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Allowed, 200 readers listed, no task running: the frame the panel draws
// most of its life.
void BM_TeamPanelFrameTwoHundredReaders(benchmark::State& state) {
  quillfen::testing::HeadlessGui gui(ImVec2(1536, 864));
  ImGuiIO& io = ImGui::GetIO();
  app_history_access::TeamAccessState s;
  s.context = "prod";
  s.check = history_access::HistoryAccess{history_access::Allowed{}};
  std::vector<history_access::ReaderBinding> readers;
  for (int i = 0; i < 200; ++i)
    readers.push_back({fmt::format("quillfen-history-reader-user-{:03}", i),
                       {{fmt::format("user-{:03}", i), "", history_access::SubjectKind::User}}});
  s.readers = app_history_access::Loaded{std::move(readers)};
  app_history_access::TeamAccessTasks tasks;  // none is started: the slots hold answers
  const std::vector<std::string> contexts{"prod"};
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("team");
    app_history_access::team_access_panel(s, i18n::Language::En, contexts, tasks);
    ImGui::End();
    app_history_access::apply_confirmed_change(s, tasks);
    ui::end_modal_frame();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
}
QUILLFEN_BENCHMARK(BM_TeamPanelFrameTwoHundredReaders)->Unit(benchmark::kMicrosecond);

}  // namespace
