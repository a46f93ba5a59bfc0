// The one white-space rule: Unicode White_Space off both ends of UTF-8 text.
#include "core/text.hpp"

#include <gtest/gtest.h>

using quillfen::text::trim;

TEST(TextTrim, UnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\u00a0name\u3000", "name"},
      {"\u2009\u2028x\u205f\u0085", "x"},
      {"\u1680\u202f 5m", "5m"},
      {"caf\u00e9", "caf\u00e9"},            // a two-byte letter at the end stays
      {"\u00e9\u00a0", "\u00e9"},            // NBSP after it goes, the letter stays
      {"\ufeffx\ufeff", "\ufeffx\ufeff"},    // a byte order mark is no white space
      {"a\u00a0\u00a0b", "a\u00a0\u00a0b"},  // inside, nothing changes
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.want) << c.in;
}
