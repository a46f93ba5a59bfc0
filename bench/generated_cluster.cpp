// The global operator new of the benchmark program over the generated
// cluster: every allocation feeds bench_support's heap counter.
#include "bench/generated_cluster.hpp"

void* operator new(std::size_t n) {
  return bench_support::counted(n);
}
void* operator new[](std::size_t n) {
  return bench_support::counted(n);
}
void operator delete(void* p) noexcept {
  bench_support::uncounted(p);
}
void operator delete[](void* p) noexcept {
  bench_support::uncounted(p);
}
void operator delete(void* p, std::size_t) noexcept {
  bench_support::uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  bench_support::uncounted(p);
}
