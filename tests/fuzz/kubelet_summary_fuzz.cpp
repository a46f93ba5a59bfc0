// The kubelet's stats summary, read through the node proxy.
#include "core/usage/stats.hpp"
#include "tests/fuzz/fuzz_target.hpp"

QUILLFEN_FUZZ_TARGET(kubelet_summary) {
  auto reading = quillfen::usage::parse_kubelet_summary(quillfen::fuzz::text_of(data, size));
  if (reading) {
    for (const auto& pod : reading->pods) (void)pod;
  }
  return 0;
}
