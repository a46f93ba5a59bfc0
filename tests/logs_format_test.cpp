// Log lines as the logs tab reads them: cleaning, the stamp, levels, JSON
// fields, access-log requests; the ring with its resume rule; the filters;
// the export text and the downloaded file's name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "core/history_types/types.hpp"
#include "core/logs/log_export.hpp"
#include "core/logs/log_filter.hpp"
#include "core/logs/log_format.hpp"
#include "core/logs/log_line.hpp"
#include "core/logs/log_ring.hpp"
#include "core/logs/pod_logs.hpp"

using namespace quillfen;
using log_format::detect_log_level;
using log_format::level_from_word;
using log_format::LogLevel;
using logs::BufferedLogLine;
using logs::parse_log_line;

namespace {

class UtcZone : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};
const auto* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcZone);

}  // namespace

// The readers skip clean runs eight bytes at a time: whatever needs cleaning
// or repairing is still found at every place within and across those words.
TEST(LogLineTest, CleaningAndRepairFindEveryByteWhereverItSits) {
  const struct {
    std::string_view in, cleaned, repaired;
  } cases[] = {
      {"\x01", "", "\x01"},
      {"\t", "\t", "\t"},
      {"\x7f", "", "\x7f"},
      {"\x1b[31m", "", "\x1b[31m"},
      {"\xc2\x85", "", "\xc2\x85"},
      {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9"},
      {"\xff", "\xff", "\xef\xbf\xbd"},
      {"\xe2\x82", "\xe2\x82", "\xef\xbf\xbd"},
  };
  const std::string filler = "0123456789abcdefghij~ ";
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string head = filler.substr(0, at), tail = "|" + filler;
      const std::string in = head + std::string(c.in) + tail;
      EXPECT_EQ(logs::clean_log_text(in), head + std::string(c.cleaned) + tail) << at;
      EXPECT_EQ(pod_logs::repair_utf8(in), head + std::string(c.repaired) + tail) << at;
    }
  }
}

TEST(LogLineTest, StampCleaningAndKlog) {
  auto l = parse_log_line("2024-05-01T10:00:00.123456789Z I0501 10:00:00.000000 1 main.go] up\n");
  ASSERT_TRUE(l.stamp);
  EXPECT_EQ(*l.stamp, "2024-05-01T10:00:00.123456789Z");
  EXPECT_EQ(l.text, "I0501 10:00:00.000000 1 main.go] up");
  EXPECT_EQ(l.time_text, "10:00:00.123");
  EXPECT_EQ(l.facts.level, LogLevel::Info);

  auto offset = parse_log_line("2024-05-01T12:00:00+02:00 x");
  EXPECT_EQ(offset.time_text, "10:00:00.000");

  auto colour = parse_log_line("\x1b[31mERROR\x1b[0m disk gone\r\n");
  EXPECT_EQ(colour.text, "ERROR disk gone");
  EXPECT_EQ(colour.facts.level, LogLevel::Error);

  // ESC not followed by '[' drops only itself; DEL and C1 controls go, TAB stays.
  EXPECT_EQ(logs::clean_log_text("a\x1b"
                                 "b\x7f\tc\xc2\x85"
                                 "d\xc3\xa9"),
            "ab\tcd\xc3\xa9");
  // An unfinished sequence swallows the rest.
  EXPECT_EQ(logs::clean_log_text("ok\x1b[12;3"), "ok");

  auto date_only = parse_log_line("2024-05-01 more");
  EXPECT_FALSE(date_only.stamp);
  EXPECT_EQ(date_only.text, "2024-05-01 more");
  EXPECT_EQ(date_only.time_text, "");

  auto empty = parse_log_line("\n");
  EXPECT_EQ(empty.text, "");
  EXPECT_FALSE(empty.stamp);
  EXPECT_FALSE(empty.facts.level);
  EXPECT_FALSE(empty.facts.http);
  EXPECT_FALSE(empty.facts.fields);

  auto bare = parse_log_line("2024-05-01T10:00:00Z \n");
  ASSERT_TRUE(bare.stamp);
  EXPECT_EQ(bare.text, "");

  // Only the first word is tried.
  EXPECT_FALSE(parse_log_line("x 2024-05-01T10:00:00Z").stamp);

  // A stored line reads as its time, one blank and its message would; its
  // stored level and container are not used.
  const auto stored =
      logs::parse_stored_line({"2024-05-01T10:00:00Z", "app", "error", "INFO hello"});
  EXPECT_EQ(stored.stamp, "2024-05-01T10:00:00Z");
  EXPECT_EQ(stored.text, "INFO hello");
  EXPECT_EQ(stored.time_text, "10:00:00.000");
  EXPECT_EQ(stored.facts.level, LogLevel::Info);
}

TEST(LogFormatTest, LevelWords) {
  struct Case {
    const char* word;
    std::optional<LogLevel> level;
  };
  const Case cases[] = {{"e", LogLevel::Error},
                        {"F", LogLevel::Error},
                        {"CRIT", LogLevel::Error},
                        {"emerg", LogLevel::Error},
                        {"critical", LogLevel::Error},
                        {"W", LogLevel::Warn},
                        {"Warning", LogLevel::Warn},
                        {"notice", LogLevel::Info},
                        {"t", LogLevel::Debug},
                        {"verbose", LogLevel::Debug},
                        {"", std::nullopt},
                        {"information", std::nullopt},
                        {" info", std::nullopt},
                        {"30", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(level_from_word(c.word), c.level) << c.word;
}

TEST(LogFormatTest, PlainLines) {
  struct Case {
    const char* text;
    std::optional<LogLevel> level;
  };
  const Case cases[] = {
      {"info: started", LogLevel::Info},
      {"information about it", std::nullopt},
      {"[WARN] slow", LogLevel::Warn},
      {"xerror here", std::nullopt},
      {"level=debug msg=x", LogLevel::Debug},
      {"a|error|b", LogLevel::Error},
      {"E0501 10:00:00.1 1 x.go] boom", LogLevel::Error},
      {"F0501 10:00:00 fatal", LogLevel::Error},
      // klog wants its letter at the very start; lower case is no klog.
      {"i0501 10:00:00 x", std::nullopt},
      // A Unicode space before the word counts as white space.
      {"\xe3\x80\x80warning\xe3\x80\x80now", LogLevel::Warn},
      {"trace,", LogLevel::Debug},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_log_level(c.text).level, c.level) << c.text;
}

// The klog head read by hand says what the expression says, a digit of
// another script included.
TEST(LogFormatTest, KlogHeads) {
  const struct {
    const char* text;
    bool klog;
  } cases[] = {
      {"E0501 10:00:00.000000 1 x.go] boom", true},
      {"W1231 23:59:59", true},
      {"W1231 23:59:5", false},
      {"X0501 10:00:00", false},
      {"e0501 10:00:00", false},
      {"E05a1 10:00:00", false},
      {"E0501-10:00:00", false},
      {"E0501 10.00:00", false},
      {"\xd9\xa0" "E0501 10:00:00", false},
      {"E\xd9\xa0" "501 10:00:00", true},          // ARABIC-INDIC DIGIT ZERO
      {"E0501 1\xd9\xa0:00:00", true},
      {"E0501\xc2\xa0" "10:00:00", false},        // a no-break space is no space here
      {"E0501 10:00:0\xef\xbc\x90", true},        // FULLWIDTH DIGIT ZERO
      {"E0501 10:00:0\xff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_format::is_klog_line(c.text), c.klog) << c.text;
    EXPECT_EQ(log_format::is_klog_line_by_expression(c.text), c.klog) << c.text;
  }
}

// The level word read by hand stands where the expression finds it.
TEST(LogFormatTest, LevelWordsWhereTheExpressionFindsThem) {
  const struct {
    const char* text;
    std::optional<std::pair<std::size_t, std::size_t>> word;
  } cases[] = {
      {"WARNING: disk", std::pair{0u, 7u}},
      {"xlevel=ERROR", std::pair{7u, 5u}},
      {"Severity=Warn x", std::pair{9u, 4u}},
      {"a|err,b", std::pair{2u, 3u}},
      {"errors here", std::nullopt},
      {"(debug)", std::pair{1u, 5u}},
      {"info\tthen", std::pair{0u, 4u}},
      {"debugging it", std::nullopt},
      {"lvl=lvl=info", std::pair{8u, 4u}},
      {"x critical", std::pair{2u, 8u}},
      {"x crit", std::pair{2u, 4u}},
      {"x:info\v", std::nullopt},
      {"[trace]:notice", std::pair{1u, 5u}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_format::level_word_span(c.text), c.word) << c.text;
    EXPECT_EQ(log_format::level_word_span_by_expression(c.text), c.word) << c.text;
  }
}

TEST(LogFormatTest, AccessLines) {
  std::string text = R"(10.0.0.1 - - "POST /api HTTP/1.1" 404 12)";
  auto f = detect_log_level(text);
  ASSERT_TRUE(f.http);
  EXPECT_EQ(f.level, LogLevel::Warn);
  EXPECT_EQ(f.http->status, 404);
  EXPECT_EQ(f.http->method, "POST");
  EXPECT_EQ(f.http->path, "/api");
  EXPECT_EQ(text.substr(f.http->method_range.first,
                        f.http->method_range.second - f.http->method_range.first),
            "POST");
  EXPECT_EQ(text.substr(f.http->status_range.first, 3), "404");

  EXPECT_EQ(detect_log_level(R"("GET / HTTP/2" 503)").level, LogLevel::Error);
  EXPECT_EQ(detect_log_level(R"("GET / HTTP/2" 302 x)").level, std::nullopt);
  // The status must end at a word boundary; a letter of any script is none.
  EXPECT_FALSE(detect_log_level(R"("GET / HTTP/1.1" 2001)").http);
  EXPECT_FALSE(detect_log_level("\"GET / HTTP/1.1\" 200\xc3\xa9").http);
  EXPECT_TRUE(detect_log_level("\"GET / HTTP/1.1\" 200\xe2\x80\x94").http);
  // A level word wins over the status.
  EXPECT_EQ(detect_log_level(R"(info "GET / HTTP/1.1" 500)").level, LogLevel::Info);
}

TEST(LogFormatTest, JsonLines) {
  using Fields = std::vector<log_format::Field>;
  auto a = detect_log_level(R"({"level":"warning","msg":"disk low","node":"a"})");
  EXPECT_EQ(a.level, LogLevel::Warn);
  EXPECT_EQ(a.message, "disk low");
  EXPECT_EQ(a.fields, (Fields{{"node", "a"}}));

  auto b = detect_log_level(R"({"lvl":30,"msg":"x"})");
  EXPECT_FALSE(b.level);
  EXPECT_EQ(b.fields, Fields{});

  auto c = detect_log_level(R"({"msg":"GET done","message":"m"})");
  EXPECT_EQ(c.message, "GET done");
  EXPECT_EQ(c.fields, (Fields{{"message", "m"}}));

  auto d = detect_log_level(R"({"level":"info","msg":"\"GET /a HTTP/1.1\" 503"})");
  EXPECT_EQ(d.level, LogLevel::Info);
  ASSERT_TRUE(d.http);
  EXPECT_EQ(d.http->status, 503);
  EXPECT_EQ(d.http->path, "/a");
  EXPECT_EQ(d.message->substr(d.http->status_range.first, 3), "503");

  // The first level key present decides; keys come in byte order; values
  // that are not strings are their JSON text.
  auto e =
      detect_log_level(R"(  {"severity":"bogus","level":"error","z":true,"b":{"k":1},"ts":1})");
  EXPECT_EQ(e.level, LogLevel::Error);
  EXPECT_EQ(e.fields, (Fields{{"b", R"({"k":1})"}, {"z", "true"}}));

  // Not an object, or broken: a plain line.
  EXPECT_FALSE(detect_log_level("[1,2]").fields);
  EXPECT_FALSE(detect_log_level("{broken error").fields);
  EXPECT_EQ(detect_log_level("{broken error").level, LogLevel::Error);
}

namespace {

BufferedLogLine at(const std::string& stamp, const std::string& text) {
  return parse_log_line(stamp + " " + text + "\n");
}

std::string texts(const logs::LogRing& ring) {
  std::string out;
  for (const auto& l : ring.lines()) out += l.text + ";";
  return out;
}

}  // namespace

TEST(LogRingTest, ResumeNeitherLosesNorRepeats) {
  logs::LogRing ring;
  ring.begin_stream();
  ring.push(at("2024-05-01T10:00:01Z", "a"));
  ring.push(at("2024-05-01T10:00:03Z", "c"));
  // Out of order within a live stream: kept, and the cursor stays the newest.
  ring.push(at("2024-05-01T10:00:02Z", "b"));
  ring.push(at("2024-05-01T10:00:03Z", "d"));
  EXPECT_EQ(ring.last_stamp(), "2024-05-01T10:00:03Z");
  EXPECT_EQ(texts(ring), "a;c;b;d;");

  // The server sends again from the cursor's second on.
  ring.begin_stream();
  EXPECT_FALSE(ring.push(at("2024-05-01T10:00:02Z", "b")));
  EXPECT_FALSE(ring.push(at("2024-05-01T10:00:03.000Z", "c")));  // same instant, other spelling
  EXPECT_FALSE(ring.push(at("2024-05-01T10:00:03Z", "d")));
  // A line of the cursor's instant the ring never had is kept.
  EXPECT_TRUE(ring.push(at("2024-05-01T10:00:03Z", "e")));
  EXPECT_TRUE(ring.push(at("2024-05-01T10:00:03.000000001Z", "f")));
  // After a later line nothing is dropped any more.
  EXPECT_TRUE(ring.push(at("2024-05-01T10:00:02Z", "late")));
  EXPECT_EQ(texts(ring), "a;c;b;d;e;f;late;");
  EXPECT_EQ(ring.last_stamp(), "2024-05-01T10:00:03.000000001Z");
}

TEST(LogRingTest, EqualLinesAtOneInstantCountAsMany) {
  logs::LogRing ring;
  ring.begin_stream();
  ring.push(at("2024-05-01T10:00:00Z", "ping"));
  ring.push(at("2024-05-01T10:00:00Z", "ping"));
  ring.begin_stream();
  EXPECT_FALSE(ring.push(at("2024-05-01T10:00:00Z", "ping")));
  EXPECT_FALSE(ring.push(at("2024-05-01T10:00:00Z", "ping")));
  EXPECT_TRUE(ring.push(at("2024-05-01T10:00:00Z", "ping")));  // a third one is new
  EXPECT_EQ(ring.size(), 3u);
}

TEST(LogRingTest, UnstampedLinesAndCapacity) {
  logs::LogRing ring;
  ring.begin_stream();
  ring.push(parse_log_line("no stamp\n"));
  EXPECT_FALSE(ring.last_stamp());
  ring.push(at("2024-05-01T10:00:00Z", "x"));
  ring.begin_stream();
  EXPECT_TRUE(ring.push(parse_log_line("still no stamp\n")));
  EXPECT_TRUE(ring.push(parse_log_line("not-a-stamp-but-long-word x\n")));
  for (std::size_t i = 0; i < logs::kLogRingCapacity + 5; ++i)
    ring.push(parse_log_line("line " + std::to_string(i)));
  EXPECT_EQ(ring.size(), logs::kLogRingCapacity);
  EXPECT_EQ(ring[0].text, "line 5");
}

// Lines passed over unread (counted from the last back), then a ring's
// worth pushed, leave the ring as pushing every line would: its lines and
// their numbers, the counts and the cursor, which the passed-over lines may
// move (stamps need not rise) to the first line of their newest instant,
// its stamp read as the parser reads it (control codes in the first word,
// short or no first word), whatever the text order of the stamps says.
TEST(LogRingTest, PassingOverIsPushingLinesThatLeaveUnseen) {
  const std::string stamp = "2024-05-01T10:00:05Z ";
  struct Case {
    const char* what;
    std::vector<std::string> passed;
    std::optional<std::string> cursor;
  };
  const std::vector<Case> cases = {
      {"older than the kept cursor",
       {"2024-05-01T10:00:01Z ERROR a", "2024-05-01T10:00:02Z b"},
       "2024-05-01T10:00:05Z"},
      {"the newest instant, first of its spellings",
       {"2024-05-01T10:00:09.5Z x", "2024-05-01T10:00:09.500Z y", "2024-05-01T10:00:03Z z"},
       "2024-05-01T10:00:09.5Z"},
      {"a stamp behind control codes",
       {"\x1b[2m2024-05-01T10:00:08Z\x1b[0m WARN c", "2024-05-01T10:00:07Z d"},
       "2024-05-01T10:00:08Z"},
      {"no stamp to read",
       {"2024-05-01 10:00:09 INFO e", "short f", "nospace", "2024-05-01T99:00:00Z g"},
       "2024-05-01T10:00:05Z"},
      {"falling stamps written alike",
       {"2024-05-01T10:00:09.25Z a", "2024-05-01T10:00:08.50Z b", "2024-05-01T10:00:09.25Z c"},
       "2024-05-01T10:00:09.25Z"},
      {"sorted before the newest, newer once cleaned",
       {"2024-05-01T10:00:07.\x01" "9Z a", "2024-05-01T10:00:07.55Z b"},
       "2024-05-01T10:00:07.9Z"},
      {"a leap second is the next minute's first",
       {"2024-05-01T10:00:60Z a", "2024-05-01T10:01:00Z b"},
       "2024-05-01T10:00:60Z"},
      {"digits past nanoseconds: one instant, the first line's",
       {"2024-05-01T10:00:09.1234567891Z a", "2024-05-01T10:00:09.1234567899Z b"},
       "2024-05-01T10:00:09.1234567891Z"},
      {"zone offsets out of text order",
       {"2024-05-01T10:00:09+00:00 a", "2024-05-01T11:00:08+02:00 b"},
       "2024-05-01T10:00:09+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> after;
    for (std::size_t i = 0; i < logs::kLogRingCapacity; ++i)
      after.push_back((i % 3 ? "INFO " : "\"GET / HTTP/1.1\" 503 ") + std::to_string(i));
    logs::LogRing pushed, passing;
    for (auto* ring : {&pushed, &passing}) ring->push(parse_log_line(stamp + "kept"));
    for (const auto& raw : c.passed) EXPECT_TRUE(pushed.push(parse_log_line(raw)));
    logs::PassedOver over;
    for (auto raw = c.passed.rbegin(); raw != c.passed.rend(); ++raw) over.add_earlier(*raw);
    EXPECT_EQ(over.lines, c.passed.size());
    passing.pass_over(over);
    for (const auto& raw : after) {
      pushed.push(parse_log_line(raw));
      passing.push(parse_log_line(raw));
    }
    ASSERT_EQ(passing.size(), pushed.size());
    for (std::size_t i = 0; i < pushed.size(); ++i) {
      ASSERT_EQ(passing[i].text, pushed[i].text) << i;
      ASSERT_EQ(passing[i].seq, pushed[i].seq) << i;
    }
    EXPECT_EQ(passing.last_stamp(), pushed.last_stamp());
    EXPECT_EQ(passing.last_stamp(), c.cursor);
    EXPECT_EQ(passing.counts().levels, pushed.counts().levels);
    EXPECT_EQ(passing.counts().other, pushed.counts().other);
    EXPECT_EQ(passing.counts().status_classes, pushed.counts().status_classes);
  }
}

namespace {

logs::LogRing ring_of(std::initializer_list<const char*> raws) {
  logs::LogRing ring;
  for (auto r : raws) ring.push(parse_log_line(r));
  return ring;
}

}  // namespace

TEST(LogFilterTest, FacetsExcludeAndSearch) {
  auto ring = ring_of({
      R"(ERROR "GET / HTTP/1.1" 200)",   // 0 ERR, 2xx
      R"(INFO "GET / HTTP/1.1" 503)",    // 1 INF, 5xx
      R"(plain "GET /x HTTP/1.1" 404)",  // 2 WRN by status
      "no level 1",                      // 3
      "kube-probe ok",                   // 4
      "DEBUG Get /Health",               // 5
  });
  logs::LogFilters f;
  auto shown = [&](const RE2* ex = nullptr, const RE2* se = nullptr) {
    auto v = logs::filter_line_indices(ring, f, ex, se);
    std::string s;
    for (auto i : v) s += std::to_string(i);
    return s;
  };
  EXPECT_EQ(shown(), "012345");
  f.hidden_levels = {LogLevel::Error};
  EXPECT_EQ(shown(), "12345");  // the ERR line stays hidden whatever its status
  f.hidden_levels.clear();
  f.hidden_status_classes = {5};
  EXPECT_EQ(shown(), "02345");  // INF shown, but its 503 is hidden
  f.hidden_status_classes.clear();
  f.hide_other_lines = true;
  EXPECT_EQ(shown(), "0125");

  f = {};
  logs::CompiledPattern exclude, search;
  exclude.update("get /health");
  EXPECT_EQ(shown(exclude.valid()), "01234");  // case-insensitive
  exclude.update("kube-probe");
  search.update("KUBE");
  f.only_matches = true;
  EXPECT_EQ(shown(exclude.valid(), search.valid()), "");  // exclude comes first
  search.update("get");
  EXPECT_EQ(shown(exclude.valid(), search.valid()), "0125");

  // An invalid pattern excludes nothing and leaves only_matches without effect.
  exclude.update("(");
  search.update("(");
  EXPECT_TRUE(exclude.invalid());
  EXPECT_EQ(exclude.valid(), nullptr);
  EXPECT_EQ(shown(exclude.valid(), search.valid()), "012345");
  exclude.update("");
  EXPECT_TRUE(exclude.empty());

  // Matches are positions in the shown list.
  f = {};
  f.hidden_levels = {LogLevel::Error};
  search.update("get");
  auto list = logs::filter_line_indices(ring, f, nullptr, search.valid());
  auto matches = logs::search_match_positions(list, *search.valid(), ring);
  EXPECT_EQ(matches, (std::vector<std::size_t>{0, 1, 4}));
  EXPECT_EQ(logs::clamp_current_match(3, matches.size()), 0u);
  EXPECT_EQ(logs::step_match(0, 3, true), 2u);
  EXPECT_EQ(logs::step_match(2, 3, false), 0u);
}

TEST(LogFilterTest, CountsOverTheWholeBuffer) {
  auto ring = ring_of(
      {"ERROR a", "ERROR b", "plain", R"("GET / HTTP/1.1" 099)", R"(INFO "GET / HTTP/1.1" 201)"});
  auto c = logs::count_lines(ring);
  EXPECT_EQ(c.levels[0], 2u);
  EXPECT_EQ(c.levels[2], 1u);
  EXPECT_EQ(c.other, 2u);
  EXPECT_EQ(c.status_classes, (std::map<std::uint8_t, std::size_t>{{0, 1}, {2, 1}}));
  EXPECT_FALSE(logs::count_lines(ring_of({"a", "b"})).any_level());

  // Kept as lines come and go: the lines pushed out of a full ring leave
  // the counts, a class whose last line left is gone.
  logs::LogRing full;
  full.push(parse_log_line(R"(ERROR "GET / HTTP/1.1" 500)"));
  for (std::size_t i = 0; i < logs::kLogRingCapacity; ++i) full.push(parse_log_line("INFO x"));
  EXPECT_EQ(full.counts().levels[0], 0u);
  EXPECT_EQ(full.counts().levels[2], logs::kLogRingCapacity);
  EXPECT_TRUE(full.counts().status_classes.empty());
  full.clear();
  EXPECT_FALSE(full.counts().any_level());
}

TEST(LogFilterTest, MatchRangesAndCompileOnlyOnChange) {
  logs::CompiledPattern p;
  p.update("a*");
  const RE2* first = p.valid();
  p.update("a*");
  EXPECT_EQ(p.valid(), first);  // same text: not compiled again
  auto r = logs::match_ranges(*p.valid(),
                              "baab\xc3\xa9"
                              "a");
  EXPECT_EQ(r, (std::vector<log_format::ByteRange>{{1, 3}, {6, 7}}));
  p.update("\xc3\xa9");  // case-insensitive beyond ASCII: é finds É
  EXPECT_EQ(logs::match_ranges(*p.valid(), "x\xc3\x89y"),
            (std::vector<log_format::ByteRange>{{1, 3}}));
}

TEST(LogExportTest, TextAndFileNames) {
  auto ring = ring_of({"2024-05-01T10:00:00.5Z one\n", "two\n"});
  EXPECT_EQ(logs::export_text(ring, true), "[2024-05-01T10:00:00.5Z] one\ntwo\n");
  EXPECT_EQ(logs::export_text(ring, false), "one\ntwo\n");
  EXPECT_EQ(logs::export_text(logs::LogRing{}, true), "");

  EXPECT_EQ(logs::safe_file_name("../../etc/passwd"), "_._.._etc_passwd");
  EXPECT_EQ(logs::safe_file_name(".hidden"), "_hidden");
  EXPECT_EQ(logs::safe_file_name("a\nb\x1b"
                                 "c\\d"),
            "a_b_c_d");
  EXPECT_EQ(logs::safe_file_name(""), "log");
  EXPECT_LE(logs::safe_file_name(std::string(300, 'x')).size(), 200u);
  // Replaced characters count towards the 200 bytes too.
  EXPECT_EQ(logs::safe_file_name(std::string(300, '/')), std::string(200, '_'));
  // A lead byte whose continuation bytes are missing goes alone: what
  // follows it is judged on its own.
  using namespace std::string_literals;
  EXPECT_EQ(logs::safe_file_name("a\xE2/\0b\xF0\x9F"s), "a___b__");
  EXPECT_EQ(logs::safe_file_name("\xC3\xA9t\xC3\xA9\x80"), "\xC3\xA9t\xC3\xA9_");
  // Malformed sequences (an overlong '/', a surrogate, a code point past
  // U+10FFFF) are no characters: each byte goes alone, the name stays UTF-8.
  EXPECT_EQ(logs::safe_file_name("a\xC0\xAF" "b\xED\xA0\x80" "c\xF4\x90\x80\x80"),
            "a__b___c____");
  std::string long_name = logs::download_file_name(std::string(300, 'p'), "ns", 0);
  EXPECT_TRUE(long_name.ends_with(".log"));
  EXPECT_EQ(logs::download_file_name("web-7d9f", "shop", 1740837909),
            "web-7d9f-shop-2025-03-01T14-05-09.log");
  EXPECT_EQ(logs::download_file_name("../x", ".ns", 0), "_._x-.ns-1970-01-01T00-00-00.log");
}
