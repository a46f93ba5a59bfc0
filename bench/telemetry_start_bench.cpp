// The program's start to its first frame with telemetry on beside off, in
// one run and in turn (the order swapped every pair): each start is a child
// process with a fresh profile that opens the log, starts telemetry (on: its
// context, crash hook and start-up report, sent to a loopback receiver in
// this process), builds the window's state and draws the first frame in a
// toolkit context without a window. What telemetry does on the main thread
// and what its report's task takes from the machine meanwhile both land in
// the figure. bench/telemetry_first_frame.sh measures the same with the
// real window.
// Target: the first frame no later with telemetry on than off.
// Last measured (15 cores shared, load 88): 30 pairs, median 204 ms off and
// 203 ms on (ratio 0.99). The real window's script swings with the load:
// 0.93 (10 pairs, load 249), 1.12 (15 pairs, load 57-83), 1.02 (20 pairs,
// load 32-71: median 620 ms off, 631 ms on; means 722 and 692 ms).
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/startup_log.hpp"
#include "app/shell/telemetry_start.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/modal.hpp"
#include "app/window/app_state.hpp"
#include "bench/suite.hpp"
#include "tests/fakeupdates/fake_feed.hpp"

namespace {

using namespace quillfen;
namespace fs = std::filesystem;

// In the child: milliseconds from the start to the end of the first frame.
double start_to_first_frame(const fs::path& profile, const std::string& receiver, bool telemetry) {
  const auto t0 = std::chrono::steady_clock::now();
  setenv("HOME", (profile / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (profile / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (profile / "data").c_str(), 1);
  setenv("KUBECONFIG", (profile / "no-kubeconfig").c_str(), 1);
  unsetenv("QUILLFEN_CAPTURE");
  settings::AppSettings s = settings::default_settings();
  s.telemetry_enabled = telemetry;
  s.telemetry_api_url = receiver;
  s.telemetry_api_key = "bench";
  s.check_updates_on_startup = false;
  startup::init_logging(s);
  telemetry::init_telemetry(s);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1536, 864);
  io.DeltaTime = 1.0f / 60;
  window::WindowStart start;
  start.settings = s;
  start.app_dir = profile / "config";
  auto app = window::create_app(start);
  app->layout_saver.enabled = false;
  fonts::build_atlas();
  unsigned char* px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  window::Frame frame;
  frame.monitor_size = ImVec2(1920, 1080);
  ImGui::NewFrame();
  app->update(frame);
  ui::end_modal_frame();
  ImGui::Render();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One start in a child process; its milliseconds, or a negative number.
double one_start(const fs::path& root, const std::string& receiver, bool telemetry) {
  const fs::path profile = root / (telemetry ? "on" : "off");
  fs::remove_all(profile);
  for (const char* sub : {"home", "config", "data"}) fs::create_directories(profile / sub);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const double ms = start_to_first_frame(profile, receiver, telemetry);
    (void)!write(fds[1], &ms, sizeof ms);
    _exit(0);
  }
  close(fds[1]);
  double ms = -1;
  if (read(fds[0], &ms, sizeof ms) != sizeof ms) ms = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_StartToFirstFrameTelemetryOnBesideOff(benchmark::State& state) {
  char pattern[] = "/tmp/quillfen-bench-telemetry-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  auto receiver = fakeupdates::FakeFeed::start({.tls = false, .port = 0});
  if (!receiver) {
    state.SkipWithError(receiver.error().c_str());
    return;
  }
  (*receiver)->route("/api/v1/telemetry", fakeupdates::answer("", 204));
  (*receiver)->route("/api/v1/geo", fakeupdates::answer(R"({"country_code":"ZZ"})"));
  std::vector<double> on, off;
  bool on_first = false;
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      const bool telemetry = (i == 0) == on_first;
      const double ms = one_start(root, (*receiver)->base_url(), telemetry);
      if (ms < 0) {
        state.SkipWithError("a start failed");
        return;
      }
      (telemetry ? on : off).push_back(ms);
    }
    on_first = !on_first;
  }
  state.counters["off_median_ms"] = median(off);
  state.counters["on_median_ms"] = median(on);
  state.counters["ratio_on_off"] = median(on) / median(off);
  receiver->reset();
  fs::remove_all(root);
}
QUILLFEN_BENCHMARK(BM_StartToFirstFrameTelemetryOnBesideOff)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
