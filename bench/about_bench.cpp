// The about screen: one frame of its live map over the fake's demo cluster
// (the UI thread's CPU for the whole screen: map, card, caption and the
// follower, once the map is live; 2D, since a toolkit context without a
// window has no GPU), and its feed's first read of the generated cluster's
// 100,000 events (the heap and resident memory it adds at its peak while it
// lists them page by page, keeping only recent ones).
// Targets: a frame under 4 ms of CPU; the feed adding under 32 MiB.
// Last measured (15 cores shared, load 34): 0.26 ms of CPU a frame (the
// worst of 300: 0.44 ms); the feed's read of 400 pages added 1.1 MiB of heap
// and 0.9 MiB of resident memory at its peak, kept 0.28 MiB and sent 3
// events. The very first read of a fresh fake adds 111 MiB: the fake keeps
// the text of every event it printed, which is why one read runs first.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/about/about_window.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/modal.hpp"
#include "bench/generated_cluster.hpp"
#include "bench/suite.hpp"
#include "core/about_feed/live_feed.hpp"
#include "tests/build_paths.hpp"

namespace {

using namespace quillfen;
namespace fs = std::filesystem;
using bench_support::heap_now;
using bench_support::heap_peak;
using bench_support::kMiB;
using bench_support::reset_peak_rss;
using bench_support::thread_cpu_ms;

double peak_rss_mib() { return bench_support::status_mib("VmHWM:"); }
double rss_mib() { return bench_support::status_mib("VmRSS:"); }

void BM_AboutFrameOnTheDemo(benchmark::State& state) {
  char pattern[] = "/tmp/quillfen-bench-about-XXXXXX";
  const fs::path home = mkdtemp(pattern);
  setenv("HOME", home.c_str(), 1);
  unsetenv("KUBECONFIG");
  fs::create_directories(home / ".kube");
  fakecluster::Options o;
  o.scenario = fs::path(build_paths::scenarios_dir()) / "demo";
  auto cluster = fakecluster::FakeCluster::start(o);
  if (!cluster) {
    state.SkipWithError(cluster.error().c_str());
    return;
  }
  fakecluster::KubeconfigOptions k;
  k.prefix = "demo";
  (void)(*cluster)->write_kubeconfig(home / ".kube" / "config", k);

  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1536, 864);
  io.DeltaTime = 1.0f / 30;
  fonts::build_atlas();
  unsigned char* px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  about::AboutState about;
  about.open = true;
  const auto frame = [&] {
    ImGui::NewFrame();
    about::about_window(i18n::Language::En, about, std::string("demo"));
    ui::end_modal_frame();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  };
  // Until the map is laid out and complete, at the screen's own pace.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (about::shown_mode(about) != about::LiveMode::Live && std::chrono::steady_clock::now() < give_up) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  if (about::shown_mode(about) != about::LiveMode::Live) {
    state.SkipWithError("the map did not become live");
  } else {
    double cpu = 0, worst = 0;
    for (auto _ : state) {
      const double t0 = thread_cpu_ms();
      frame();
      const double d = thread_cpu_ms() - t0;
      cpu += d;
      worst = std::max(worst, d);
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(33));  // the screen's own pace
      state.ResumeTiming();
    }
    state.counters["cpu_ms_per_frame"] = cpu / double(state.iterations());
    state.counters["worst_cpu_ms"] = worst;
  }
  about.open = false;
  frame();  // the live state goes: the feed and the panel's threads end
  ImGui::DestroyContext();
  cluster->reset();
  fs::remove_all(home);
}
QUILLFEN_BENCHMARK(BM_AboutFrameOnTheDemo)->Iterations(300)->Unit(benchmark::kMillisecond);

// One first read of the feed: the heap and resident memory it adds at its
// peak and keeps, and the events it sent; false when it never finished.
struct FeedRead {
  bool finished = false;
  double peak_heap_mib = 0, peak_rss_mib = 0, kept_mib = 0;
  std::size_t pages = 0, sent = 0;
};

FeedRead first_read(bench_support::Environment& env) {
  FeedRead out;
  env.cluster->clear_requests();
  const auto before = heap_now.load();
  heap_peak.store(before);
  const double rss_before = rss_mib();
  reset_peak_rss();
  auto feed = about_feed::start_feed("fake", [] {});
  // The first read is over when the feed starts watching.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!out.finished && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& r : env.cluster->requests())
      out.finished |= r.path == "/api/v1/events" && r.query.find("watch=") != std::string::npos;
  }
  out.sent = feed->drain().size();
  for (const auto& r : env.cluster->requests())
    out.pages += r.path == "/api/v1/events" && r.query.find("watch=") == std::string::npos;
  out.peak_heap_mib = double(heap_peak.load() - before) / kMiB;
  out.peak_rss_mib = peak_rss_mib() - rss_before;
  out.kept_mib = double(heap_now.load() - before) / kMiB;
  return out;
}

void BM_AboutFeedOver100kEvents(benchmark::State& state) {
  auto& env = bench_support::environment();
  // The fake prints each event's text on its first list and keeps it (the
  // fake's memory, not the feed's): one read before anything is measured.
  static const bool warmed = first_read(env).finished;
  if (!warmed) {
    state.SkipWithError("the feed never finished its first read");
    return;
  }
  double peak_heap = 0, peak_rss = 0, kept = 0;
  std::size_t pages = 0, sent = 0;
  for (auto _ : state) {
    const FeedRead r = first_read(env);
    if (!r.finished) {
      state.SkipWithError("the feed never finished its first read");
      return;
    }
    peak_heap = std::max(peak_heap, r.peak_heap_mib);
    peak_rss = std::max(peak_rss, r.peak_rss_mib);
    kept = r.kept_mib;
    pages = r.pages;
    sent = r.sent;
  }
  state.counters["sent"] = double(sent);
  state.counters["list_pages"] = double(pages);
  state.counters["peak_heap_MiB"] = peak_heap;
  state.counters["peak_rss_MiB"] = peak_rss;
  state.counters["heap_kept_MiB"] = kept;
}
QUILLFEN_BENCHMARK(BM_AboutFeedOver100kEvents)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
