// The shell's data worker over the generated cluster's 10,000 pods: a whole
// cycle (the kubeconfig's contexts, the pods of every namespace read into
// rows, the answer's fingerprint) beside kubectl reading the same pods, and
// the cycle's work outside the read (the fingerprint that decides whether the
// UI is woken, the hand-over to the UI thread and its drain), by the CPU of
// the thread that does it.
// Target: under 50 ms of CPU outside the read.
// Last measured (15 cores shared, load 28-33): 31 ms of CPU outside the read;
// a whole cycle 425 ms beside kubectl's 6.5 s (ratio 0.07), 164 ms of the
// worker thread's CPU.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/shell/data_worker.hpp"
#include "bench/generated_cluster.hpp"
#include "bench/suite.hpp"

namespace {

using namespace quillfen;
using bench_support::thread_cpu_ms;

const data::DataAnswer& pods_answer() {
  static const data::DataAnswer answer = [] {
    (void)bench_support::environment();
    return data::load_answer(std::string("fake"), data::PodReads::Read);
  }();
  return answer;
}

void BM_DataWorkerCycle(benchmark::State& state) {
  auto& env = bench_support::environment();
  const auto kubeconfig = (env.home / ".kube" / "config").string();
  std::size_t rows = 0;
  double cpu = 0;
  bench_support::time_beside_kubectl(
      state,
      [&] {
        const double t0 = thread_cpu_ms();
        auto answer = data::load_answer(std::string("fake"), data::PodReads::Read);
        benchmark::DoNotOptimize(data::answer_fingerprint(answer));
        cpu += thread_cpu_ms() - t0;
        rows = answer.objects ? answer.objects->size() : 0;
      },
      [&] {
        return bench_support::kubectl_all_ms(
            {{"kubectl", "--kubeconfig", kubeconfig, "get", "pods", "-A", "-o", "json"}});
      },
      "kubectl_ms");
  state.counters["pods"] = double(rows);
  state.counters["worker_thread_cpu_ms"] = cpu / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}
QUILLFEN_BENCHMARK(BM_DataWorkerCycle)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_DataWorkerOutsideTheRead(benchmark::State& state) {
  const data::DataAnswer& read = pods_answer();
  if (!read.objects || read.objects->size() < 10000) {
    state.SkipWithError("the generated cluster's pods were not read");
    return;
  }
  auto requests = std::make_shared<data::detail::Mailbox<std::string>>();
  auto answers = std::make_shared<data::detail::Mailbox<data::DataAnswer>>();
  data::DataWorker worker(requests, answers);
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    data::DataAnswer answer = read;  // as the read left it
    state.ResumeTiming();
    const double t0 = thread_cpu_ms();
    // The worker's side, then the UI's.
    benchmark::DoNotOptimize(data::answer_fingerprint(answer));
    answers->push(std::move(answer));
    benchmark::DoNotOptimize(data::drain_answers(worker));
    cpu += thread_cpu_ms() - t0;
  }
  state.counters["pods"] = double(read.objects->size());
  state.counters["cpu_ms"] = cpu / double(state.iterations());
}
QUILLFEN_BENCHMARK(BM_DataWorkerOutsideTheRead)->Unit(benchmark::kMillisecond);

}  // namespace
