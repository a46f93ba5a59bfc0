// The package download of the updater: a 200 MiB package signed by Debian's
// minisign, served over HTTPS by the fake feed in this process, downloaded
// into the updates folder while the streamed minisign check takes every
// piece, then checked and named. Counters: the heap the download adds at
// its peak (every operator new of the process, the fake's included), the
// resident memory's growth over its high-water mark (OpenSSL's and the
// socket buffers' too), and the throughput.
// Target: under 16 MiB of memory growth while downloading.
// Last measured (15 cores shared, load 130): 0.16 MiB of heap and 3.3 MiB
// of resident memory added at the peak; 40.5 MiB/s, 4.2 s of CPU for the
// 200 MiB (client and fake together). Before the cancel watch raced against
// each piece stopped ending in an exception: 25.6 MiB/s and 7.5 s of CPU at
// load 38.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <cstring>
#include <atomic>
#include <string>
#include <vector>

#include "bench/generated_cluster.hpp"
#include "bench/suite.hpp"
#include "core/api_client/sync.hpp"
#include "core/updates/feed.hpp"
#include "tests/fakeupdates/fake_feed.hpp"
#include "tests/fakeupdates/feed_kit.hpp"

namespace {

using namespace quillfen;
namespace fs = std::filesystem;
using bench_support::heap_now;
using bench_support::heap_peak;
using bench_support::kMiB;
using bench_support::reset_peak_rss;
using bench_support::status_mib;

// An ELF head over random bytes: what an AppImage copy takes.
void write_package(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> piece(1 << 20);
  std::mt19937_64 gen(11);
  for (std::uint64_t done = 0; done < bytes; done += piece.size()) {
    for (std::size_t i = 0; i < piece.size(); i += 8) {
      const std::uint64_t v = gen();
      std::memcpy(piece.data() + i, &v, 8);
    }
    if (done == 0) std::memcpy(piece.data(), "\x7f" "ELF\x02\x01\x01", 7);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
}

void BM_DownloadA200MiBPackage(benchmark::State& state) {
  char pattern[] = "/tmp/quillfen-bench-download-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  auto key = fakeupdates::make_key(dir / "key");
  if (!key) {
    state.SkipWithError(key.error().c_str());
    return;
  }
  const fs::path package = dir / "Quillfen-9.9.9.AppImage";
  const std::uint64_t bytes = std::uint64_t(state.range(0)) << 20;
  write_package(package, bytes);
  auto signature = fakeupdates::sign(*key, package, {"version:9.9.9", false});
  auto feed = fakeupdates::FakeFeed::start();
  auto ca = fakeupdates::FakeFeed::ca_file();
  if (!signature || !feed || !ca) {
    state.SkipWithError("the fake feed did not start");
    return;
  }
  (*feed)->route("/Quillfen-9.9.9.AppImage", fakeupdates::serve_file(package));

  updater::DownloadInput input;
  input.package = {(*feed)->base_url() + "/Quillfen-9.9.9.AppImage", *signature};
  input.public_key = key->public_base64;
  input.folder = dir / "updates";
  input.offered_version = "9.9.9";
  input.install_kind = {updater::InstallKind::Kind::AppImage, dir / "Quillfen.AppImage"};
  input.client = updater::updater_client_options();
  input.client.extra_authority = *ca;

  double heap_growth = 0, rss_growth = 0, seconds = 0;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(input.folder, ec);
    auto slot = std::make_shared<updater::StateSlot>();
    updater::ProgressReporter reporter{slot, [] {}, {}, std::nullopt};
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto before = heap_now.load();
    heap_peak.store(before);
    const double rss_before = status_mib("VmRSS:");
    reset_peak_rss();
    const auto t0 = std::chrono::steady_clock::now();
    auto got = kube::run_sync(updater::download_package(input, reporter, cancel));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!got) {
      state.SkipWithError(("the download failed: " + got.error().message).c_str());
      return;
    }
    heap_growth = std::max(heap_growth, double(heap_peak.load() - before) / kMiB);
    rss_growth = std::max(rss_growth, status_mib("VmHWM:") - rss_before);
  }
  state.counters["peak_heap_growth_MiB"] = heap_growth;
  state.counters["peak_rss_growth_MiB"] = rss_growth;
  state.counters["MiB_per_s"] = double(state.range(0)) * double(state.iterations()) / seconds;
  feed->reset();
  fs::remove_all(dir);
}
QUILLFEN_BENCHMARK(BM_DownloadA200MiBPackage)->Arg(200)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
