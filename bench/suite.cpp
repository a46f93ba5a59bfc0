// The one main of the benchmark programs: runs the suite its first argument
// names (bench/suite.hpp).
#include "bench/suite.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfen::bench_suite {
namespace {

// One registry entry, filled by add() and set_main() from static initialisers before main() runs.
// main() then picks a single entry and uses only its benchmarks.
struct Suite {
  std::vector<std::unique_ptr<benchmark::internal::Benchmark>> benchmarks;
  // Null means the suite runs through run_benchmarks.
  Main main = nullptr;
};

// Built while the suites' files initialise, so it is a function's static.
std::map<std::string, Suite, std::less<>>& suites() {
  // The transparent std::less<> lets main() look up a string_view without building a string.
  static std::map<std::string, Suite, std::less<>> all;
  return all;
}

// "…/bench/graph_bench.cpp" -> "graph".
std::string suite_of(const char* file) {
  std::string name = std::filesystem::path(file).stem().string();
  constexpr std::string_view kSuffix = "_bench";
  // A name without the suffix is kept whole.
  if (name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
  return name;
}

// Every suite of every benchmark program as (suite, program), from the build.
std::vector<std::pair<std::string, std::string>> all_suites() {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(QUILLFEN_BENCH_SUITES);
  for (std::string entry; in >> entry;) {
    const auto colon = entry.find(':');
    // Entries are split at whitespace, and one without a colon is dropped.
    if (colon != std::string::npos)
      out.emplace_back(entry.substr(0, colon), entry.substr(colon + 1));
  }
  return out;
}

int run_benchmarks(int argc, char** argv) {
  // Initialize takes the flags it knows out of argv, so what remains is unrecognised and ends the
  // run before any benchmark starts.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

void usage(std::FILE* to, const char* self) {
  std::fprintf(to,
               "usage: %s <suite> [Google Benchmark flags, e.g. --benchmark_filter=REGEX]\n"
               "Runs the benchmarks of bench/<suite>_bench.cpp. Suites (program):\n",
               self);
  for (const auto& [suite, program] : all_suites())
    std::fprintf(to, "  %-20s (%s)\n", suite.c_str(), program.c_str());
}

}  // namespace

benchmark::internal::Benchmark* add(const char* file, const char* name, Function function) {
  // operator[] creates the entry on first use, so add() and set_main() may come in either order.
  auto& list = suites()[suite_of(file)].benchmarks;
  list.push_back(std::make_unique<benchmark::internal::FunctionBenchmark>(name, function));
  // Stays valid as the list grows, because only the unique_ptrs move.
  return list.back().get();
}

bool set_main(const char* file, Main main) {
  suites()[suite_of(file)].main = main;
  // The value only gives the macro's static something to be initialised with, which is what makes
  // the call happen.
  return true;
}

namespace {
// A member of /proc/self/status ("VmHWM", "VmRSS") in MiB.
double status_mib(const char* member) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kib = 0;
  const std::size_t length = std::strlen(member);
  while (std::fgets(line, sizeof line, f)) {
    // The colon check keeps a member from matching a longer name that starts with it.
    if (std::strncmp(line, member, length) == 0 && line[length] == ':') {
      // atof skips the blanks and stops at the unit: "VmRSS:   20480 kB" gives 20480, returned as
      // 20 MiB. A member that isn't found gives 0.
      kib = std::atof(line + length + 1);
      break;
    }
  }
  std::fclose(f);
  return kib / 1024.0;
}
}  // namespace

void reset_peak_resident() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    // Writing 5 makes the kernel set VmHWM back to the current resident size. If the file can't be
    // opened, the old peak stands.
    std::fputs("5", f);
    std::fclose(f);
  }
}

double peak_resident_mib() { return status_mib("VmHWM"); }
double resident_mib() { return status_mib("VmRSS"); }

}  // namespace quillfen::bench_suite

int main(int argc, char** argv) {
  using namespace quillfen::bench_suite;
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first.empty() || first == "--help" || first == "-h") {
    usage(stdout, argv[0]);
    return 0;
  }
  if (auto it = suites().find(first); it != suites().end()) {
    // release() hands ownership to Google Benchmark and leaves null pointers behind, so this can
    // be done once per process.
    for (auto& b : it->second.benchmarks)
      benchmark::internal::RegisterBenchmarkInternal(b.release());
    const Main main = it->second.main ? it->second.main : run_benchmarks;
    // "prog graph --x" becomes "prog --x", with argc one less.
    argv[1] = argv[0];  // the suite sees the program, then its own arguments
    return main(argc - 1, argv + 1);
  }
  // A suite of another program: that program, beside this one, runs it.
  std::error_code ec;
  // The resolved path finds the sibling program whatever the working directory or PATH.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  for (const auto& [suite, program] : all_suites()) {
    // Skipping this program's own name prevents it from starting itself again and again for a
    // suite that is listed but not registered.
    if (suite != first || ec || program == self.filename()) continue;
    const auto other = (self.parent_path() / program).string();
    // argv goes on unchanged, so the other program finds the suite name in argv[1]. execv returns
    // only on failure.
    execv(other.c_str(), argv);
    std::fprintf(stderr, "%s: cannot start %s: %s\n", argv[0], other.c_str(), std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr, "%s: no benchmark suite '%s'\n", argv[0], argv[1]);
  usage(stderr, argv[0]);
  return 2;
}
