// Outside text in error texts: valid UTF-8, cut on character boundaries,
// never a throw.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/api_client/error.hpp"
#include "core/bounded_text.hpp"

namespace bounded_text = quillfen::bounded_text;
namespace kube = quillfen::kube;

namespace {

// The text must survive a strict JSON dump (which throws on invalid UTF-8).
bool dumps_strictly(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

TEST(BoundedText, InvalidSequencesAreReplaced) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\x80\x80", r + r},                         // stray continuation bytes
      {"\xC0\xAF", r + r},                         // overlong '/'
      {"\xE0\x80\xAF", r + r + r},                 // overlong, three bytes
      {"\xED\xA0\x80", r + r + r},                 // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},         // past U+10FFFF
      {"end \xE2\x82", "end " + r + r},            // cut short
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bounded_text::valid_utf8(c.in), c.out) << c.in;
    EXPECT_TRUE(dumps_strictly(bounded_text::valid_utf8(c.in))) << c.in;
  }
}

TEST(BoundedText, CutsOnCharacterBoundariesWithAMark) {
  // 4095 bytes of 'a' then a three-byte character: a cut at 4096 would
  // split it.
  const std::string text = std::string(4095, 'a') + "\xE2\x82\xAC" + "tail";
  const std::string cut = bounded_text::cut(text, 4096);
  EXPECT_EQ(cut, std::string(4095, 'a') + "\xE2\x80\xA6 [7 bytes cut]");
  EXPECT_TRUE(dumps_strictly(cut));
  EXPECT_EQ(bounded_text::cut("short", 4096), "short");
  EXPECT_EQ(bounded_text::boundary_at_most("\xF0\x9F\x98\x80", 3), 0u);
  EXPECT_EQ(bounded_text::boundary_at_most("ab\xF0\x9F\x98\x80", 5), 2u);
}

// An error body that is not UTF-8, or a valid body cut by the server in the
// middle of a character, gives a display text instead of a JSON exception.
TEST(BoundedText, ErrorTextsNeverThrow) {
  const std::string euro = "\xE2\x82\xAC";
  std::string long_valid;
  while (long_valid.size() < 6000) long_valid += euro;
  const std::string bodies[] = {
      "bad \xFF\xFE bytes",
      long_valid,                                        // cut at 4096 inside a character
      long_valid.substr(0, 4096),                        // the server's own cut
      R"({"kind":"Status","message":"bad )" "\xC3" R"(","reason":"x\xFF","code":500})",
  };
  for (const auto& body : bodies) {
    const kube::Error e = kube::error_from_response(500, body);
    std::string text;
    ASSERT_NO_THROW(text = e.to_string());
    EXPECT_TRUE(text.starts_with("ApiError: ")) << text.substr(0, 60);
    EXPECT_TRUE(dumps_strictly(text));
    EXPECT_LE(text.size(), bounded_text::kMaxLineBytes + 32);
    ASSERT_NO_THROW((void)e.status->to_json());
  }
}

// A 5 MiB message from the server gives an error text of a few KiB.
TEST(BoundedText, HugeServerMessagesAreCut) {
  const std::string message(5 << 20, 'm');
  const std::string status =
      R"({"kind":"Status","status":"Failure","reason":"InternalError","code":500,"message":")" +
      message + R"("})";
  const std::string plain = message;
  for (const auto& body : {status, plain}) {
    const kube::Error e = kube::error_from_response(500, body);
    const std::string text = e.to_string();
    EXPECT_LE(text.size(), bounded_text::kMaxLineBytes + 32);
    EXPECT_NE(text.find(" bytes cut]"), std::string::npos);
    // The cut body, behind "the server answered HTTP 500: " for a plain body.
    EXPECT_LE(e.status->message.size(), bounded_text::kMaxBytes + 64);
  }
  const std::string http_text = kube::Error::http(std::string(1 << 20, 'h')).to_string();
  EXPECT_TRUE(http_text.starts_with("HttpError: hhh"));
  EXPECT_LE(http_text.size(), bounded_text::kMaxLineBytes + 32);
}
