// The kubelet's stats summary, read through the node proxy: the quick
// reader takes only what the strict one reads the same, and the reading
// handed out is always the strict one's, value or message.
#include "core/usage/stats.hpp"
#include "tests/fuzz/fuzz_target.hpp"

QUILLFEN_FUZZ_TARGET(kubelet_summary) {
  namespace usage = quillfen::usage;
  const auto text = quillfen::fuzz::text_of(data, size);
  const auto strict = usage::parse_kubelet_summary_strict(text);
  if (const auto quick = usage::parse_plain_kubelet_summary(text))
    QUILLFEN_FUZZ_CHECK(strict && *strict == *quick);
  QUILLFEN_FUZZ_CHECK(usage::parse_kubelet_summary(text) == strict);
  return 0;
}
