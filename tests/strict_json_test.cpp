/*
 * Checks a JSON reader in two layers: parse_value, which turns text into a tree of values or a
 * syntax error, and decode, which fills C++ records from such text. The records in demo stand for
 * a program's own types: each has a read_json with a table of fields, and Timeline holds a list of
 * Entry, so one decode passes through both tables. Failures are compared as whole messages, with
 * line and column, so a change of wording or of the place where reading stops breaks a test. The
 * last test calls the scalar readers directly, and their messages carry no position.
 */
#include "core/strict_json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace sj = quillfen::strict_json;

namespace demo {

// The default weight is 7 rather than 0, so a test can tell a default that was kept from a number
// that was merely zeroed.
struct Entry {
  std::string context;
  std::int64_t count = 0;
  std::optional<std::string> note;
  std::uint32_t weight = 7;
};

struct Timeline {
  std::vector<Entry> entries;
  std::string generated_at;
  std::vector<std::string> errors;
};

// It stands in demo beside its record so that the reader's templates can find it through the
// argument's type. The table's order is also the order of the array form. context and count are
// required. weight may be left off the end of an array, but note may not: ["c", 1, null] reads and
// keeps weight 7, while ["c", 1] fails with "invalid length 2".
sj::Status read_json(const sj::Value& value, Entry& out) {
  static constexpr std::array fields{
      sj::field<&Entry::context>("context"),
      sj::field<&Entry::count>("count"),
      sj::field<&Entry::note>("note", sj::Absent::DefaultInObject),
      sj::field<&Entry::weight>("weight", sj::Absent::Default),
  };
  return sj::read_record(value, "Entry", fields, out);
}

// All three fields are required. When several are absent the first in this table is named:
// {"generatedAt":"t"} lacks both entries and errors, and the message speaks of `entries`. The JSON
// name may differ from the member's, as generatedAt does.
sj::Status read_json(const sj::Value& value, Timeline& out) {
  static constexpr std::array fields{
      sj::field<&Timeline::entries>("entries"),
      sj::field<&Timeline::generated_at>("generatedAt"),
      sj::field<&Timeline::errors>("errors"),
  };
  return sj::read_record(value, "Timeline", fields, out);
}

}  // namespace demo

namespace {

// Success becomes the text "ok", so good and bad input can share one table of expected strings.
std::string failure(std::string_view text) {
  auto result = sj::decode<demo::Timeline>(text);
  return result ? std::string("ok") : result.error();
}

// Parses only, with no record behind it, so what it reports is the parser's own error.
std::string syntax_failure(std::string_view text) {
  auto result = sj::parse_value(text);
  return result ? std::string("ok") : result.error().text();
}

TEST(StrictJsonParse, SyntaxErrorsNameTheProblemAndWhereReadingStopped) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,\n}", "trailing comma at line 2 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.}", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xC3(\"", "invalid unicode code point at line 1 column 2"},
      {"\xEF\xBB\xBF{}", "unexpected byte-order mark at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(syntax_failure(c.text), c.message) << c.text;
}

TEST(StrictJsonParse, NestingStopsAtTheHundredTwentyEighthLevel) {
  // 127 open levels are the most that pass; the 128th bracket is refused as it opens, hence column
  // 128.
  std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(syntax_failure(deep_ok), "ok");
  std::string too_deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(syntax_failure(too_deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each level is the five bytes {"a": so 127 levels take 635 bytes and the 128th brace is byte
  // 636. Objects count towards the same limit as arrays.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(syntax_failure(objects + "1"), "recursion limit exceeded at line 1 column 636");
}

// Gathers the items into a vector so that a test can pick them by index.
std::vector<sj::Value> items_of(const sj::Value& array) {
  std::vector<sj::Value> items;
  for (sj::Value item : array.items()) items.push_back(item);
  return items;
}

TEST(StrictJsonParse, KeepsMembersInOrderWithDuplicatesAndValues) {
  auto document = sj::parse_value(
      "{\"b\": 1, \"a\": \"x\\u00e9\\ud83d\\ude00\\n\", \"b\": [-5, 1.5, true, null],\n"
      " \"k\\u0065y\": {}}");
  ASSERT_TRUE(document) << document.error().text();
  const sj::Value& root = document->root;
  // Both members named b are counted; the parser keeps duplicates, and it is the record reader
  // that refuses them.
  ASSERT_EQ(root.size(), 4u);
  std::vector<std::string> keys;
  for (sj::Member member : root.members()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b", "key"}));
  EXPECT_EQ(root.find("a")->string(), "x\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(root.find("b")->kind(), sj::Kind::Unsigned);  // the first of the two
  EXPECT_EQ(root.find("key")->kind(), sj::Kind::Object);
  // before() is the place reached ahead of the value, with the space after the colon already
  // passed: column 13 for a brace at column 14. after() is the value's last byte, column 15.
  EXPECT_EQ(root.find("key")->before(), (sj::Position{2, 13}));
  EXPECT_EQ(root.find("key")->after(), (sj::Position{2, 15}));
  EXPECT_FALSE(root.find("zz"));

  // find stops at the first b, so the second one, the array, is reached by its position, index 2.
  std::vector<sj::Value> values;
  for (sj::Member member : root.members()) values.push_back(member.value());
  auto items = items_of(values[2]);
  ASSERT_EQ(items.size(), 4u);
  // The sign decides the kind of an integer: -5 is Signed, while the 1 above is Unsigned.
  EXPECT_EQ(items[0].kind(), sj::Kind::Signed);
  EXPECT_EQ(items[0].signed_value(), -5);
  EXPECT_EQ(items[1].kind(), sj::Kind::Float);
  EXPECT_EQ(items[1].float_value(), 1.5);
  EXPECT_EQ(items[2].kind(), sj::Kind::Bool);
  EXPECT_TRUE(items[2].boolean());
  EXPECT_EQ(items[3].kind(), sj::Kind::Null);
}

TEST(StrictJsonDecode, ObjectAndArrayFormsReadTheSameRecord) {
  // An unknown member is skipped whatever its depth, a null note reads as no value, and one list
  // may mix entries in object form and array form.
  auto object = sj::decode<demo::Timeline>(
      R"({"errors": ["e1"], "unknown": {"deep": [1, {"x": null}]}, "generatedAt": "2025-01-01T00:00:00Z",
          "entries": [{"context": "c", "count": -1, "note": null}, ["d", 3, "n", 9]]}
)");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->generated_at, "2025-01-01T00:00:00Z");
  EXPECT_EQ(object->errors, std::vector<std::string>{"e1"});
  ASSERT_EQ(object->entries.size(), 2u);
  EXPECT_EQ(object->entries[0].count, -1);
  EXPECT_FALSE(object->entries[0].note);
  EXPECT_EQ(object->entries[0].weight, 7u);
  EXPECT_EQ(object->entries[1].note, "n");
  EXPECT_EQ(object->entries[1].weight, 9u);

  auto array = sj::decode<demo::Timeline>(R"([[], "t", []])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_TRUE(array->entries.empty());
  // A trailing field with a default may be left off the array form.
  auto short_entry = sj::decode<demo::Timeline>(R"([[["c", 1, null]], "t", []])");
  ASSERT_TRUE(short_entry) << short_entry.error();
  EXPECT_EQ(short_entry->entries[0].weight, 7u);
}

TEST(StrictJsonDecode, RecordErrorsReadLikeTheReferenceReader) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The kind of the number picks the wording. 2.0 is a float, so its type is wrong for i64;
  // 9223372036854775808 is an integer one past the largest i64, so its value is. An absent field
  // is noticed at the closing brace, byte 32 in the first case. Too few array elements give
  // "invalid length", but a fourth one for Timeline gives "trailing characters".
  const Case cases[] = {
      {R"({"entries":[],"generatedAt":"t"})", "missing field `errors` at line 1 column 32"},
      {R"({"generatedAt":"t"})", "missing field `entries` at line 1 column 19"},
      {"{\"entries\":[],\"errors\":[],\"errors\" :[]}",
       "duplicate field `errors` at line 1 column 35"},
      {R"({"generatedAt":null})", "invalid type: null, expected a string at line 1 column 19"},
      {R"({"entries":[{"context":"c","count":2.0}]})",
       "invalid type: floating point `2.0`, expected i64 at line 1 column 38"},
      {R"({"entries":[{"context":"c","count":"2"}]})",
       "invalid type: string \"2\", expected i64 at line 1 column 38"},
      {R"({"entries":[{"context":"c","count":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 54"},
      {R"({"entries":[{"context":"c","count":1,"weight":-1}]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 48"},
      {R"({"entries":[{"context":"c","count":1,"weight":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 56"},
      {R"({"entries":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"entries":[5]})",
       "invalid type: integer `5`, expected struct Entry at line 1 column 13"},
      {R"("x")", "invalid type: string \"x\", expected struct Timeline at line 1 column 3"},
      {R"([[], "t"])",
       "invalid length 2, expected struct Timeline with 3 elements at line 1 column 9"},
      {R"([[], "t", [], 4])", "trailing characters at line 1 column 15"},
      {R"([[["c", 1]], "t", []])",
       "invalid length 2, expected struct Entry with 4 elements at line 1 column 10"},
      // Problems in the value come before text behind it.
      {R"({"entries":[],"generatedAt":"t"} x)", "missing field `errors` at line 1 column 32"},
      {R"({"entries":[],"generatedAt":"t","errors":[]} x)",
       "trailing characters at line 1 column 46"},
      {"{\"entries\":[],\"generatedAt\":\"t\",\"errors\":[]}\n", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.text), c.message) << c.text;
}

TEST(StrictJsonDecode, ScalarReadersCheckRanges) {
  // These sit on the edges: the largest u16 and the next number, the largest u64 and the next
  // number. The last of those fits no integer kind and is held as a float, so reading it as u64
  // fails on its type, not its value.
  auto document =
      sj::parse_value("[65535, 65536, 18446744073709551615, 18446744073709551616, 250]");
  ASSERT_TRUE(document);
  auto items = items_of(document->root);
  std::uint16_t port = 0;
  EXPECT_TRUE(sj::read(items[0], port));
  EXPECT_EQ(port, 65535);
  EXPECT_EQ(sj::read(items[1], port).error().message,
            "invalid value: integer `65536`, expected u16");
  std::uint64_t big = 0;
  EXPECT_TRUE(sj::read(items[2], big));
  EXPECT_EQ(sj::read(items[3], big).error().message,
            "invalid type: floating point `1.8446744073709552e19`, expected u64");
  double real = 0;
  // An integer is accepted where a double is wanted, though a float is refused for an integer.
  EXPECT_TRUE(sj::read(items[4], real));
  EXPECT_EQ(real, 250.0);
  bool flag = false;
  EXPECT_EQ(sj::read(items[4], flag).error().message,
            "invalid type: integer `250`, expected a boolean");
}

}  // namespace
