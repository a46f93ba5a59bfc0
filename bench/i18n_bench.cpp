// Text lookups run hundreds of times per frame on the UI thread: a hit is two
// hash probes and no allocation.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/i18n.hpp"
#include "bench/suite.hpp"

namespace i18n = quillfen::i18n;

static void BM_TrHit(benchmark::State& state) {
  const auto& english = i18n::locales(i18n::Language::En);
  std::vector<std::string> keys;
  for (const auto& [key, text] : english) keys.push_back(key);
  if (keys.empty()) keys.push_back("settingsSaved");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(i18n::tr(i18n::Language::Ja, keys[i++ % keys.size()]));
  }
}
QUILLFEN_BENCHMARK(BM_TrHit);

static void BM_TrFallbackToEnglish(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(i18n::tr(i18n::Language::Ko, "noSuchKeyAnywhere"));
}
QUILLFEN_BENCHMARK(BM_TrFallbackToEnglish);

static void BM_TrPlural(benchmark::State& state) {
  std::int64_t n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(i18n::tr_plural(i18n::Language::De, "diagPodCount", n++ % 3));
}
QUILLFEN_BENCHMARK(BM_TrPlural);
