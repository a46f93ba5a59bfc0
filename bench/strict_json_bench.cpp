// The strict JSON reader on a large history-like answer (about 12 MB: 200
// series of 1,440 points), against nlohmann's parser as the baseline.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "bench/suite.hpp"
#include "core/strict_json.hpp"

namespace sj = quillfen::strict_json;

namespace bench {

// Point, Series and Answer nest the way the generated document does, and the read_json overloads
// stand in the same namespace so that argument-dependent lookup can find them for each type.
struct Point {
  std::string at;
  double cpu = 0;
  std::uint64_t memory = 0;
};

struct Series {
  std::string context, ns, kind, name;
  std::vector<Point> points;
};

struct Answer {
  std::vector<Series> series;
  std::string generated_at;
  std::vector<std::string> errors;
};

sj::Status read_json(const sj::Value& v, Point& out) {
  // Each entry pairs a member with its key in the JSON. The two names can differ, as cpu and
  // cpuMillicores do, so a key changed in document() has to change here too.
  static constexpr std::array fields{sj::field<&Point::at>("at"),
                                     sj::field<&Point::cpu>("cpuMillicores"),
                                     sj::field<&Point::memory>("memoryBytes")};
  return sj::read_record(v, "Point", fields, out);
}

sj::Status read_json(const sj::Value& v, Series& out) {
  static constexpr std::array fields{
      sj::field<&Series::context>("context"), sj::field<&Series::ns>("namespace"),
      sj::field<&Series::kind>("kind"), sj::field<&Series::name>("name"),
      sj::field<&Series::points>("points")};
  return sj::read_record(v, "Series", fields, out);
}

sj::Status read_json(const sj::Value& v, Answer& out) {
  static constexpr std::array fields{sj::field<&Answer::series>("series"),
                                     sj::field<&Answer::generated_at>("generatedAt"),
                                     sj::field<&Answer::errors>("errors")};
  return sj::read_record(v, "Answer", fields, out);
}

}  // namespace bench

namespace {

// Built on the first call and kept, so the three benchmarks read identical bytes.
const std::string& document() {
  static const std::string text = [] {
    std::string out = R"({"series":[)";
    for (int s = 0; s < 200; ++s) {
      if (s) out += ',';
      // Doubled braces come out of fmt as single ones. Series 8 becomes api-8 in team-1, since 8 %
      // 7 is 1.
      out += fmt::format(
          R"({{"context":"kind-a","namespace":"team-{}","kind":"Pod","name":"api-{}","points":[)",
          s % 7, s);
      for (int p = 0; p < 1440; ++p) {
        if (p) out += ',';
        // One point a minute over a day, the last at 23:59. Point 905 is at 15:05 with 5.5
        // millicores and 100000000 + 905 * 4096 = 103706880 bytes; the .5 gives the reader
        // fractions as well as integers.
        out += fmt::format(
            R"({{"at":"2026-12-16T{:02}:{:02}:00+00:00","cpuMillicores":{}.5,"memoryBytes":{}}})",
            p / 60, p % 60, p % 900, 100000000 + p * 4096);
      }
      out += "]}";
    }
    // Closes the series array, then adds the other two keys that Answer's field list names.
    out += R"(],"generatedAt":"2026-12-16T12:00:00Z","errors":[]})";
    return out;
  }();
  return text;
}

void BM_StrictParse(benchmark::State& state) {
  for (auto _ : state) {
    // The result is destroyed at the end of each pass, so the time includes freeing it.
    auto doc = sj::parse(document());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
QUILLFEN_BENCHMARK(BM_StrictParse)->Unit(benchmark::kMillisecond);

void BM_StrictDecode(benchmark::State& state) {
  for (auto _ : state) {
    // Goes from the text to filled structs through the read_json overloads above.
    auto answer = sj::decode<bench::Answer>(document());
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
QUILLFEN_BENCHMARK(BM_StrictDecode)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    // Parses without filling structs, so BM_StrictParse is its counterpart, not BM_StrictDecode.
    // Bad input would throw here, hence no check of the result.
    auto value = nlohmann::json::parse(document());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
QUILLFEN_BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace
