// Resource quantities: results are finite or nothing.
#include <cmath>

#include "core/quantity.hpp"
#include "tests/fuzz/fuzz_target.hpp"

QUILLFEN_FUZZ_TARGET(quantity) {
  const auto text = quillfen::fuzz::text_of(data, size);
  // The braced list compiles only while both parsers have the same signature.
  for (auto parse : {quillfen::usage::parse_cpu_quantity, quillfen::usage::parse_memory_quantity}) {
    auto v = parse(text);
    // NaN fails here just as infinity does; zero passes.
    QUILLFEN_FUZZ_CHECK(!v || std::isfinite(*v));
  }
  return 0;
}
