// The strict JSON reader: every value of a read document can be visited.
#include <cmath>
#include <string>

#include "core/strict_json.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

namespace strict_json = quillfen::strict_json;

// Counts the value itself plus everything below it, so [1,[2]] gives 4: two arrays and two
// numbers.
std::size_t visit(const strict_json::Value& v, std::size_t depth) {
  // The root is at depth 0, so a value nested 200 deep fails here, before the recursion can grow
  // with the input.
  QUILLFEN_FUZZ_CHECK(depth < 200);
  std::size_t n = 1;
  (void)v.before();
  (void)v.after();
  switch (v.kind()) {
    case strict_json::Kind::String:
      (void)v.string();
      break;
    case strict_json::Kind::Float:
      // JSON has no infinity or NaN, so a literal too large for a double, such as 1e999, must not
      // arrive here as one.
      QUILLFEN_FUZZ_CHECK(std::isfinite(v.float_value()));
      break;
    case strict_json::Kind::Array:
      for (const auto& item : v.items()) n += visit(item, depth + 1);
      break;
    case strict_json::Kind::Object:
      for (const auto& member : v.members()) {
        (void)member.key();
        (void)member.key_after();
        n += visit(member.value(), depth + 1);
      }
      break;
    default:
      break;
  }
  return n;
}

}  // namespace

QUILLFEN_FUZZ_TARGET(strict_json) {
  const auto text = quillfen::fuzz::text_of(data, size);
  auto document = strict_json::parse(text);
  if (!document) {
    (void)document.error().text();
  } else {
    visit(document->root, 0);
  }
  (void)strict_json::parse_value(text);
  return 0;
}
