// The terminal's costs: the screen model beside libvterm's own screen
// layer on the same 10 MB of mixed output (text, SGR colours, scrolling
// regions, cursor moves, wide characters), in one run with the ratio; one
// frame of a 200 x 60 grid full of coloured text; the text of a selection
// across 5,000 scrollback lines; and `cat` of a 5 MB file through an exec
// session against the fake (a real shell in a pseudo-terminal) until its
// last screen shows.
//
// Targets: the model at >= 0.7 of libvterm's speed; a frame < 1 ms CPU; the
// selection < 2 ms; the cat's last screen within 1 s.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <time.h>
#include <vterm.h>

#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "app/logs/podtools.hpp"
#include "app/terminal/terminal_state.hpp"
#include "app/terminal/terminal_tab.hpp"
#include "app/ui/fonts.hpp"
#include "bench/suite.hpp"
#include "core/exec/exec_session.hpp"
#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/ui_context.hpp"

using namespace quillfen;
using namespace quillfen::terminal;

namespace {

std::string mixed_output(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 256);
  unsigned seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  const char* words[] = {"kube",  "pod",   "container", "restart",
                         "ready", "node",  "event",     "\xe4\xb8\xad\xe6\x96\x87",
                         "log",   "status"};
  while (out.size() < bytes) {
    switch (next() % 16) {
      case 0:
        out += "\x1b[" + std::to_string(30 + next() % 8) + "m";
        break;
      case 1:
        out += "\x1b[38;5;" + std::to_string(next() % 256) + "m";
        break;
      case 2:
        out += "\x1b[38;2;" + std::to_string(next() % 256) + ";" + std::to_string(next() % 256) +
               ";" + std::to_string(next() % 256) + "m";
        break;
      case 3:
        out += "\x1b[0m";
        break;
      case 4:
        out += "\r\n";
        break;
      case 5:
        out +=
            "\x1b[" + std::to_string(1 + next() % 24) + ";" + std::to_string(1 + next() % 80) + "H";
        break;
      case 6:
        if (next() % 8 == 0) out += "\x1b[5;20r\x1b[20;1H\n\n\x1b[r";  // a scrolling region
        break;
      default:
        out += words[next() % 10];
        out += ' ';
    }
  }
  return out;
}

const std::string& ten_mb() {
  static const std::string s = mixed_output(10 * 1024 * 1024);
  return s;
}

// CPU time of this thread: on a shared machine wall time counts the others.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double seconds_to_feed(const std::function<void(std::string_view)>& feed) {
  const auto& data = ten_mb();
  const double t0 = thread_seconds();
  for (std::size_t at = 0; at < data.size(); at += 8192)
    feed(std::string_view(data).substr(at, 8192));
  return thread_seconds() - t0;
}

int drop_line(int, const VTermScreenCell*, void*) {
  return 1;
}

// Ours and libvterm's own screen layer (with a scrollback callback, as a
// terminal needs) on the same bytes, one after the other in each iteration.
void BM_ScreenModelBesideLibvterm(benchmark::State& state) {
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    Screen screen(24, 80, 5000);
    ours += seconds_to_feed([&](std::string_view b) { screen.feed(b); });
    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* vs = vterm_obtain_screen(vt);
    static VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = drop_line;
    vterm_screen_set_callbacks(vs, &callbacks, nullptr);
    vterm_screen_enable_altscreen(vs, 1);
    vterm_screen_reset(vs, 1);
    theirs +=
        seconds_to_feed([&](std::string_view b) { vterm_input_write(vt, b.data(), b.size()); });
    vterm_free(vt);
  }
  const double mb = ten_mb().size() / 1e6 * static_cast<double>(state.iterations());
  state.counters["ours_MBps"] = mb / ours;
  state.counters["libvterm_MBps"] = mb / theirs;
  state.counters["ratio"] = theirs / ours;  // >= 0.7 is the target
}
QUILLFEN_BENCHMARK(BM_ScreenModelBesideLibvterm)->Unit(benchmark::kMillisecond)->Iterations(5);

// A tab still connecting (its opening never answers, its sender is kept),
// so the grid is drawn with every text colour faded, without a cursor.
TerminalState full_state(std::uint16_t cols, std::uint16_t rows) {
  static std::vector<exec::Sender<OpeningResult>> unanswered;
  TerminalState s = new_terminal_state(false);
  s.opener = [](exec::Sender<OpeningResult> tx, OpeningRequest, Repaint) {
    unanswered.push_back(std::move(tx));
  };
  s.repaint = [] {};
  s.size = {cols, rows};
  set_target(s, "ctx", "ns", "pod", std::nullopt);
  std::string text;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; c += 10)
      text += "\x1b[38;5;" + std::to_string((r * 7 + c) % 256) + "mcoloured! ";
    text += "\r\n";
  }
  s.screen.feed(text);
  return s;
}

void BM_Frame200x60(benchmark::State& state) {
  quillfen::testing::HeadlessGui gui(ImVec2(1700, 1000));
  TerminalState s = full_state(200, 60);
  // A window that fits 200 x 60 cells below the header row.
  ImFont* mono = fonts::get(fonts::Face::Mono, 13);
  const float cw = mono->CalcTextSizeA(13, 1e9f, 0, "M").x;
  const ImVec2 pad = ImGui::GetStyle().WindowPadding;
  const ImVec2 size(200 * cw + 8 + 2 * pad.x + 1, 60 * 13 + 8 + 2 * pad.y + 30);
  auto frame = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::Begin("terminal", nullptr, ImGuiWindowFlags_NoDecoration);
    terminal_tab_ui(i18n::Language::En, s);
    ImGui::End();
    ImGui::Render();
  };
  frame();  // sizes the grid
  for (auto _ : state) frame();
  state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
  state.counters["cols"] = s.screen.cols();
  state.counters["rows"] = s.screen.rows();
}
QUILLFEN_BENCHMARK(BM_Frame200x60)->Unit(benchmark::kMicrosecond);

void BM_SelectionAcross5000Lines(benchmark::State& state) {
  Screen screen(60, 200, 5000);
  std::string text;
  for (int i = 0; i < 5060; ++i)
    text += "line " + std::to_string(i) + " of the scrollback with some words in it\r\n";
  screen.feed(text);
  const TerminalSelection sel = expand_selection(screen, {-5000, 3}, {59, 10}, SelectionKind::Char);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto t = selection_text(screen, sel);
    bytes = t.size();
    benchmark::DoNotOptimize(t);
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
QUILLFEN_BENCHMARK(BM_SelectionAcross5000Lines)->Unit(benchmark::kMicrosecond);

// From the command to the screen that shows the end of the file.
void BM_Cat5MBThroughTheFake(benchmark::State& state) {
  char home[] = "/tmp/quillfen-bench-term-XXXXXX";
  if (!mkdtemp(home)) return state.SkipWithError("no temporary folder");
  setenv("HOME", home, 1);
  unsetenv("KUBECONFIG");
  fakecluster::Options options;
  options.controller = false;
  options.pty_exec = true;
  auto cluster = fakecluster::FakeCluster::start(options);
  if (!cluster) return state.SkipWithError(cluster.error().c_str());
  std::filesystem::create_directories(std::string(home) + "/.kube");
  (void)(*cluster)->write_kubeconfig(std::string(home) + "/.kube/config");
  (void)(*cluster)->put_object(
      {{"apiVersion", "v1"},
       {"kind", "Pod"},
       {"metadata", {{"name", "cat"}, {"namespace", "default"}}},
       {"spec", {{"containers", {{{"name", "app"}}}}}},
       {"status",
        {{"phase", "Running"},
         {"containerStatuses",
          {{{"name", "app"}, {"state", {{"running", nlohmann::json::object()}}}}}}}}});
  for (auto _ : state) {
    TerminalState s = new_terminal_state(false);
    s.repaint = [] {};
    set_target(s, "fake", "default", "cat", std::nullopt);
    while (!connected(s) && !std::holds_alternative<Failed>(s.connection)) ensure_session(s, {});
    if (!connected(s)) return state.SkipWithError("no session");
    // The markers are split in the typed command, so only the output matches.
    send_input(s,
               "yes 'a line of text in a five megabyte file' | head -c 5000000 > f; "
               "clear; echo RE''ADY\r");
    while (s.screen.plain_text().find("READY") == std::string::npos) ensure_session(s, {});
    const auto t0 = std::chrono::steady_clock::now();
    send_input(s, "cat f; echo CAT''-DONE\r");
    while (s.screen.plain_text().find("CAT-DONE") == std::string::npos) ensure_session(s, {});
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  (*cluster)->stop();
  std::filesystem::remove_all(home);
}
QUILLFEN_BENCHMARK(BM_Cat5MBThroughTheFake)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
