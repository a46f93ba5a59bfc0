#pragma once
// Every bench/<name>_bench.cpp is one suite of a benchmark program; the
// suites share a few programs (bench/CMakeLists.txt) so that the build
// compiles them in groups and links the libraries a few times, not once per
// file. `build/bench/quillfen-bench <name> [Google Benchmark flags]` runs one
// suite's benchmarks and nothing else (a suite held by another of the
// programs is run by that one); without a name it lists the suites.
//
// A suite registers its benchmarks with QUILLFEN_BENCHMARK(fn) instead of
// BENCHMARK(fn): they reach Google Benchmark only when their suite runs.
// A suite that needs a main of its own (setup before its benchmarks,
// benchmarks registered at run time, modes of a child process) names it with
// QUILLFEN_BENCHMARK_MAIN(fn); it gets the arguments after the suite's name,
// with the program as argv[0], and calls benchmark::Initialize itself.
#include <benchmark/benchmark.h>

namespace quillfen::bench_suite {

using Function = void (*)(benchmark::State&);
using Main = int (*)(int argc, char** argv);

// Keeps `function` as the benchmark `name` of the suite whose file is `file`
// (its __FILE__); the result takes the usual settings (->Arg, ->Unit ...).
benchmark::internal::Benchmark* add(const char* file, const char* name, Function function);
// Gives the suite of `file` its own main.
bool set_main(const char* file, Main main);

// The process's peak resident size (MiB) since the last reset_peak_resident():
// what a step holds at its most, beside what was resident before it
// (resident_mib()).
void reset_peak_resident();
double peak_resident_mib();
double resident_mib();

}  // namespace quillfen::bench_suite

#define QUILLFEN_BENCHMARK(fn)                                                           \
  [[maybe_unused]] static ::benchmark::internal::Benchmark* BENCHMARK_PRIVATE_NAME(fn) = \
      ::quillfen::bench_suite::add(__FILE__, #fn, fn)

#define QUILLFEN_BENCHMARK_MAIN(fn)                               \
  [[maybe_unused]] static const bool BENCHMARK_PRIVATE_NAME(fn) = \
      ::quillfen::bench_suite::set_main(__FILE__, fn)
