// Strict decoding of the history bridge's seven answers.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/history_bridge/answers.hpp"

namespace quillfen {
namespace {

using namespace history_answers;
using ::testing::HasSubstr;

// The literal is 63 characters long. Two rejection cases below append text to it and check the
// reported column: "x" lands in column 64, and the brace after a space lands in column 65.
// Changing the length of this text means changing those two expectations as well.
constexpr const char* kEmptyTimeline =
    R"({"entries":[],"generatedAt":"2025-01-01T00:00:00Z","errors":[]})";

// The count is pasted into the JSON as raw text, not as a number, so a caller can supply forms
// that an integer parameter could not carry, such as 2.0, a quoted "2" or a value past the 64-bit
// range. The timestamp is put between quotes. Doubled braces in the format string produce the
// literal braces of the object.
std::string entry_json(std::string_view count = "1", std::string_view at = "2025-01-01T00:00:00Z") {
  return fmt::format(
      R"({{"context":"c","namespace":"n","at":"{}","lane":"restart","severity":"warning",)"
      R"("object":"Pod/p","title":"t","detail":"d","count":{}}})",
      at, count);
}

// Expects one complete JSON value and makes it the sole element of entries. The other two fields
// are valid, so a rejection can be traced to the entry.
std::string timeline_with(const std::string& entry) {
  return R"({"entries":[)" + entry + R"(],"generatedAt":"g","errors":[]})";
}

// Each body is rejected with a message that holds the expected text.
template <typename Decode>
void expect_rejections(Decode decode,
                       const std::vector<std::pair<std::string, std::string>>& cases) {
  // The decoder is a template parameter because the decoders return different answer types, while
  // the loop uses just has_value() and error(). SCOPED_TRACE adds the JSON body to a failure
  // report, which identifies the failing row. A body that is wrongly accepted stops this helper at
  // the ASSERT, before error() is read; the remaining rows are skipped, but the calling test
  // carries on.
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(body);
    auto r = decode(body);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), HasSubstr(message));
  }
}

// ---- Shared rules, on the timeline answer ----

TEST(HistoryAnswers, TimelineAcceptsEmptyExtraKeysArrayFormAndTrailingWhitespace) {
  // This decoded value is the reference for the three comparisons that follow. Since it is
  // asserted to hold a value first, equality with it also proves that the other decodes succeeded.
  auto empty = decode_timeline(kEmptyTimeline);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(empty->generated_at, "2025-01-01T00:00:00Z");

  // Unknown keys are skipped whatever they hold, here a nested list with an object and a plain
  // number, and they may stand between known keys.
  auto extra = decode_timeline(
      R"({"newer":{"list":[1,{"x":null}]},"entries":[],"n":5,"generatedAt":"2025-01-01T00:00:00Z","errors":[]})");
  EXPECT_EQ(extra, empty);
  // A struct may also arrive as an array, with its fields matched by position: entries, then
  // generatedAt, then errors.
  EXPECT_EQ(decode_timeline(R"([[],"2025-01-01T00:00:00Z",[]])"), empty);
  // Whitespace after the closing brace is accepted, whereas other trailing text is refused in the
  // rejection test.
  EXPECT_EQ(decode_timeline(std::string(kEmptyTimeline) + "\n \t\r\n"), empty);

  // Neither the date text nor the sign of the count is checked during decoding: "not a date" and
  // -1 come through unchanged. Code that uses these entries can't take a parseable time or a
  // non-negative count for granted.
  auto one = decode_timeline(timeline_with(entry_json("-1", "not a date")));
  ASSERT_TRUE(one.has_value()) << one.error();
  // The extra parentheses keep the commas inside the braced initializer from being read as
  // separate macro arguments.
  EXPECT_EQ(one->entries.at(0), (StoredTimelineEntry{"c", "n", "not a date", "restart", "warning",
                                                     "Pod/p", "t", "d", -1}));
  // The array form also works for a nested struct inside an answer that is itself written as an
  // object, so the two forms can be mixed in one body.
  auto as_array = decode_timeline(
      R"({"entries":[["c","n","not a date","restart","warning","Pod/p","t","d",-1]],"generatedAt":"g","errors":[]})");
  EXPECT_EQ(as_array->entries, one->entries);
}

TEST(HistoryAnswers, TimelineRejections) {
  struct Case {
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"entries":[],"generatedAt":"g"})", "missing field `errors` at line 1 column 32"},
      {R"({"generatedAt":"g"})", "missing field `entries` at line 1 column 19"},
      {R"({"entries":[],"errors":[],"generatedAt":"g","errors":[]})",
       "duplicate field `errors` at line 1 column 52"},
      {R"({"entries":[],"generatedAt":null,"errors":[]})",
       "invalid type: null, expected a string at line 1 column 32"},
      {timeline_with(entry_json("2.0")), "invalid type: floating point `2.0`, expected i64"},
      {timeline_with(entry_json("\"2\"")), "invalid type: string \"2\", expected i64"},
      {timeline_with(entry_json("9223372036854775808")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([[],"g"])",
       "invalid length 2, expected struct HistoryTimeline with 3 elements at line 1 column 8"},
      {R"([[],"g",[],4])", "trailing characters at line 1 column 12"},
      {std::string(kEmptyTimeline) + " {}", "trailing characters at line 1 column 65"},
      {std::string(kEmptyTimeline) + "x", "trailing characters at line 1 column 64"},
      {"\xEF\xBB\xBF" + std::string(kEmptyTimeline), "unexpected byte-order mark at line 1 column"},
      {R"({"entries":[],)"
       "\n"
       R"( "generatedAt":"g",)"
       "\n"
       R"( "errors":[1]})",
       "invalid type: integer `1`, expected a string at line 3 column 12"},
      {R"([[],"g",[],])", "trailing comma at line 1 column 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = decode_timeline(c.body);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), HasSubstr(c.message));
  }
}

TEST(HistoryAnswers, NestingDeeperThan127LevelsIsRefused) {
  // Builds a run of nested arrays under an unknown key, which shows that the depth limit also
  // covers values the decoder skips. The enclosing object counts as one level, so 126 arrays reach
  // 127 and pass, while 127 arrays reach 128 and fail.
  auto nested = [](int levels) {
    std::string junk = std::string(levels, '[') + std::string(levels, ']');
    return R"({"junk":)" + junk + R"(,"entries":[],"generatedAt":"g","errors":[]})";
  };
  EXPECT_TRUE(decode_timeline(nested(126)).has_value());  // 127 levels with the answer object
  auto deep = decode_timeline(nested(127));
  ASSERT_FALSE(deep.has_value());
  EXPECT_THAT(deep.error(), HasSubstr("recursion limit exceeded at line 1 column"));
}

// ---- Metrics ----

TEST(HistoryAnswers, MetricsDefaultsAndRejections) {
  // The four points cover the ways to leave out the two network rates: keys absent, one key null,
  // an array of three values, and an array of four. The whole number 250 is accepted for a
  // floating-point field.
  auto m = decode_metrics(
      R"({"series":[{"context":"c","namespace":"n","kind":"Pod","name":"p","points":[)"
      R"({"at":"a","cpuMillicores":250,"memoryBytes":1.5},)"
      R"({"at":"b","cpuMillicores":1,"memoryBytes":2,"netRxBytesPerSecond":null,"netTxBytesPerSecond":7},)"
      R"(["c",3,4],["d",5,6,8])"
      R"(]}],"generatedAt":"g","errors":[]})");
  ASSERT_TRUE(m.has_value()) << m.error();
  // The body has no clusterContexts key, and that yields an empty list instead of an error.
  EXPECT_TRUE(m->cluster_contexts.empty());
  const auto& pts = m->series.at(0).points;
  ASSERT_EQ(pts.size(), 4u);
  EXPECT_EQ(pts[0], (MetricPoint{"a", 250.0, 1.5, std::nullopt, std::nullopt}));
  EXPECT_EQ(pts[1], (MetricPoint{"b", 1, 2, std::nullopt, 7.0}));
  EXPECT_EQ(pts[2], (MetricPoint{"c", 3, 4, std::nullopt, std::nullopt}));
  // In the array form a fourth value fills the receive rate, so 8 goes there and the transmit rate
  // stays empty. Reordering the struct's fields would change what such arrays mean.
  EXPECT_EQ(pts[3], (MetricPoint{"d", 5, 6, 8.0, std::nullopt}));
  // Three elements are enough because clusterContexts comes last and may be left off; a fourth
  // element supplies it.
  EXPECT_TRUE(decode_metrics(R"([[],"g",[]])").has_value());
  EXPECT_EQ(decode_metrics(R"([[],"g",[],["x"]])")->cluster_contexts,
            std::vector<std::string>{"x"});

  // A default for an absent key does not extend to null: clusterContexts may be missing but may
  // not be null. The point ["a",1] fails because its third value, the memory figure, is required,
  // yet the message names 5 elements, counting the optional rates too. A series has no such
  // optional tail, so 4 of 5 is refused.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"series":[],"generatedAt":"g","errors":[],"clusterContexts":null})",
       "invalid type: null, expected a sequence"},
      {R"({"series":[{"context":"c","namespace":"n","kind":"Pod","name":"p","points":[{"at":"a","cpuMillicores":"250m","memoryBytes":1}]}],"generatedAt":"g","errors":[]})",
       "invalid type: string \"250m\", expected f64"},
      {R"({"series":[{"context":"c","namespace":"n","kind":"Pod","name":"p","points":[{"at":"a","cpuMillicores":null,"memoryBytes":1}]}],"generatedAt":"g","errors":[]})",
       "invalid type: null, expected f64"},
      {R"({"series":[{"context":"c","namespace":"n","kind":"Pod","name":"p","points":[["a",1]]}],"generatedAt":"g","errors":[]})",
       "invalid length 2, expected struct MetricPoint with 5 elements"},
      {R"({"series":[["c","n","Pod","p"]],"generatedAt":"g","errors":[]})",
       "invalid length 4, expected struct MetricSeries with 5 elements"},
  };
  expect_rejections(decode_metrics, bad);
}

// ---- Pod states ----

TEST(HistoryAnswers, PodStateBands) {
  const std::string seg = R"({"state":"Evicted","reason":"","from":"f","to":"t","seconds":30})";
  auto b = decode_pod_states(
      R"({"rows":[{"context":"c","namespace":"n","pod":"p","segments":[)" + seg +
      R"(]}],"sampleIntervalMs":15000,"collecting":true,"truncated":false,"generatedAt":"g","errors":[]})");
  ASSERT_TRUE(b.has_value()) << b.error();
  // The key is absent here and null in the next body. Both give an empty optional, so a caller
  // can't tell the two apart.
  EXPECT_FALSE(b->earliest_observation_at.has_value());
  EXPECT_EQ(b->sample_interval_ms, 15000u);
  EXPECT_EQ(b->rows.at(0).segments.at(0), (PodStateSegment{"Evicted", "", "f", "t", 30}));

  auto with_null = decode_pod_states(
      R"({"rows":[],"earliestObservationAt":null,"sampleIntervalMs":1,"collecting":false,"truncated":false,"generatedAt":"g","errors":[]})");
  ASSERT_TRUE(with_null.has_value());
  EXPECT_FALSE(with_null->earliest_observation_at.has_value());
  // In the array form the optional timestamp sits second and needs a placeholder null. The two
  // flags have different values, so reading them in swapped order would fail the check on
  // truncated.
  auto array = decode_pod_states(R"([[],null,1,false,true,"g",[]])");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_TRUE(array->truncated);
  EXPECT_EQ(decode_pod_states(R"([[],"e",1,false,true,"g",[]])")->earliest_observation_at, "e");

  // Leaving the optional timestamp out of an array shifts what follows: in the second body the
  // interval 1 lands in the timestamp's slot and is refused as a non-string. For the interval, -1
  // is an integer out of range and gives "invalid value", while 15000.0 is the wrong type even
  // though it has no fraction. Numbers don't stand in for booleans either, so 0 is refused for
  // collecting.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"([[],null,1,false,true,"g"])",
       "invalid length 6, expected struct PodStateBands with 7 elements"},
      {R"([[],1,false,true,"g",[]])", "invalid type: integer `1`, expected a string"},
      {R"({"rows":[],"sampleIntervalMs":-1,"collecting":false,"truncated":false,"generatedAt":"g","errors":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"rows":[],"sampleIntervalMs":15000.0,"collecting":false,"truncated":false,"generatedAt":"g","errors":[]})",
       "invalid type: floating point `15000.0`, expected u64"},
      {R"({"rows":[{"context":"c","namespace":"n","pod":"p","segments":[{"state":"s","reason":"","from":"f","to":"t","seconds":1.5}]}],"sampleIntervalMs":1,"collecting":false,"truncated":false,"generatedAt":"g","errors":[]})",
       "expected i64"},
      {R"({"rows":[["c","n","p"]],"sampleIntervalMs":1,"collecting":false,"truncated":false,"generatedAt":"g","errors":[]})",
       "invalid length 3, expected struct PodStateRow with 4 elements"},
      {R"({"rows":[],"sampleIntervalMs":1,"collecting":0,"truncated":false,"generatedAt":"g","errors":[]})",
       "invalid type: integer `0`, expected a boolean"},
  };
  expect_rejections(decode_pod_states, bad);
}

// ---- Logs ----

TEST(HistoryAnswers, Logs) {
  // The first line is an object with an extra stream key, which is ignored; the second uses the
  // array form, whose order is at, container, level, message.
  auto l = decode_logs(
      R"({"lines":[{"at":"t","container":"c","level":"info","message":"m","stream":"stdout"},["t2","c","warn","m2"]],"truncated":true,"generatedAt":"g","errors":[]})");
  ASSERT_TRUE(l.has_value()) << l.error();
  EXPECT_EQ(l->lines.at(1), (LogLine{"t2", "c", "warn", "m2"}));
  EXPECT_TRUE(l->truncated);

  // A missing errors list and a null one are both refused, but with different messages. An empty
  // list has to be sent explicitly.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"lines":[],"truncated":false,"generatedAt":"g"})", "missing field `errors`"},
      {R"({"lines":[],"truncated":false,"generatedAt":"g","errors":null})", "invalid type: null"},
      {R"({"lines":[],"generatedAt":"g","errors":[]})", "missing field `truncated`"},
      {R"({"lines":[{"at":"t","container":"c","level":null,"message":"m"}],"truncated":false,"generatedAt":"g","errors":[]})",
       "invalid type: null, expected a string"},
      {R"({"lines":[{"at":"t","level":"i","message":"m"}],"truncated":false,"generatedAt":"g","errors":[]})",
       "missing field `container`"},
      {R"({"lines":[["t","c","i"]],"truncated":false,"generatedAt":"g","errors":[]})",
       "invalid length 3, expected struct LogLine with 4 elements"},
      {R"([[],false,"g"])", "invalid length 3, expected struct LogHistory with 4 elements"},
  };
  expect_rejections(decode_logs, bad);
}

// ---- Sizing ----

TEST(HistoryAnswers, Sizing) {
  // The pod has no context key, which decodes to an empty string, and its extra containers key is
  // ignored. The negative sample count is kept as it is.
  const std::string pod =
      R"({"namespace":"n","pod":"p","cpuMaxMillicores":1,"cpuP95Millicores":250,"memoryMaxBytes":3,)"
      R"("memoryP95Bytes":4,"samples":-2,"firstAt":"f","lastAt":"l","containers":[1,2]})";
  auto s =
      decode_sizing(R"({"pods":[)" + pod +
                    R"(],"resolution":"weird","truncated":false,"generatedAt":"g","errors":[]})");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->pods.at(0), (PodSizing{"", "n", "p", 1, 250.0, 3, 4, -2, "f", "l"}));
  // The resolution is plain text with no fixed set of accepted values, so code that branches on it
  // has to cope with unfamiliar ones.
  EXPECT_EQ(s->resolution, "weird");
  auto array = decode_sizing(
      R"({"pods":[["c","n","p",1,2,3,4,5,"f","l"]],"resolution":"raw","truncated":false,"generatedAt":"g","errors":[]})");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->pods.at(0).context, "c");

  // The default for context applies to an absent key, not to null, nor to an array that drops it.
  // In the nine-element row "n" becomes the context and "p" the namespace, so the 1 meets the pod
  // name's slot and is refused as a non-string. The row with a null context lacks other fields
  // too, but the null comes first in the body and is what gets reported.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"pods":[],"resolution":"raw","truncated":false,"generatedAt":"g"})",
       "missing field `errors`"},
      {R"({"pods":[{"context":null,"namespace":"n"}],"resolution":"raw","truncated":false,"generatedAt":"g","errors":[]})",
       "invalid type: null, expected a string"},
      {R"({"pods":[{"namespace":"n","pod":"p","cpuMaxMillicores":1,"cpuP95Millicores":2,"memoryMaxBytes":3,"memoryP95Bytes":4,"samples":12.0,"firstAt":"f","lastAt":"l"}],"resolution":"raw","truncated":false,"generatedAt":"g","errors":[]})",
       "invalid type: floating point `12.0`, expected i64"},
      {R"({"pods":[["n","p",1,2,3,4,5,"f","l"]],"resolution":"raw","truncated":false,"generatedAt":"g","errors":[]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"pods":[[]],"resolution":"raw","truncated":false,"generatedAt":"g","errors":[]})",
       "invalid length 0, expected struct PodSizing with 10 elements"},
  };
  expect_rejections(decode_sizing, bad);
}

// ---- Usage trends ----

TEST(HistoryAnswers, Trends) {
  // Holds the inner text of a trend without its braces, so that each body below can append further
  // keys before closing the object. The cpuMean key inside the day is unknown and is dropped.
  const std::string base =
      R"("kind":"Node","namespace":"","name":"n1","replicas":3,"days":[{"daysAgo":-1,"cpuP95Millicores":1,"memoryP95Bytes":2,"cpuMean":9}],"firstAt":"f","lastAt":"l")";
  auto absent =
      decode_trends(R"({"trends":[{)" + base +
                    R"(}],"resolution":"1h","truncated":false,"generatedAt":"g","errors":[]})");
  ASSERT_TRUE(absent.has_value()) << absent.error();
  const UsageTrend& t = absent->trends.at(0);
  EXPECT_EQ(t.context, "");
  // Tests the presence of the four optionals, not their contents: a week or an allocatable figure
  // that holds zeros would still count as present.
  EXPECT_FALSE(t.this_week || t.previous_week || t.allocatable_cpu_millicores ||
               t.allocatable_memory_bytes);
  EXPECT_EQ(t.days.at(0), (DayUsage{-1, 1, 2}));
  auto nulls = decode_trends(
      R"({"trends":[{)" + base +
      R"(,"thisWeek":null,"previousWeek":null,"allocatableCpuMillicores":null,"allocatableMemoryBytes":null}],"resolution":"1h","truncated":false,"generatedAt":"g","errors":[]})");
  // Explicit nulls for the four optional fields decode to the same answer as leaving the keys out.
  // The equality covers the whole answer, so the rest of both bodies must stay identical.
  EXPECT_EQ(nulls, absent);
  auto week = decode_trends(
      R"({"trends":[{)" + base +
      R"(,"thisWeek":{"cpuMeanMillicores":1,"cpuP95Millicores":2,"memoryMeanBytes":3,"memoryP95Bytes":4,"samples":5}}],"resolution":"1h","truncated":false,"generatedAt":"g","errors":[]})");
  ASSERT_TRUE(week.has_value()) << week.error();
  EXPECT_EQ(week->trends.at(0).this_week, (WeekUsage{1, 2, 3, 4, 5}));

  // Puts one trend, in object or array form, into an otherwise valid answer, so that the trend is
  // the part under test.
  auto wrap = [](const std::string& trend) {
    return R"({"trends":[)" + trend +
           R"(],"resolution":"1h","truncated":false,"generatedAt":"g","errors":[]})";
  };
  // Left without its closing brace and without days; each case that uses it adds its own ending.
  // Closing it at once gives the missing-field case.
  const std::string no_days =
      R"({"kind":"Pod","namespace":"n","name":"w","replicas":3,"firstAt":"f","lastAt":"l")";
  // 2147483648 is 2^31, one above the 32-bit maximum, so daysAgo refuses it. An optional week may
  // be absent, but once given it must be complete, as the one without samples shows. The last
  // trend is an array whose first slot, the context, receives an object.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {wrap(no_days + "}"), "missing field `days`"},
      {wrap(no_days + R"(,"days":null})"), "invalid type: null, expected a sequence"},
      {wrap(no_days +
            R"(,"days":[{"daysAgo":2147483648,"cpuP95Millicores":1,"memoryP95Bytes":2}]})"),
       "invalid value: integer `2147483648`, expected i32"},
      {wrap(no_days + R"(,"days":[{"daysAgo":1.0,"cpuP95Millicores":1,"memoryP95Bytes":2}]})"),
       "invalid type: floating point `1.0`, expected i32"},
      {wrap(
           R"({"kind":"Pod","namespace":"n","name":"w","replicas":3.0,"days":[],"firstAt":"f","lastAt":"l"})"),
       "invalid type: floating point `3.0`, expected i64"},
      {wrap(
           no_days +
           R"(,"days":[],"previousWeek":{"cpuMeanMillicores":1,"cpuP95Millicores":2,"memoryMeanBytes":3,"memoryP95Bytes":4}})"),
       "missing field `samples`"},
      {wrap(R"(["c","Pod","n","w",3,null,null,[],null,null,"f"])"),
       "invalid length 11, expected struct UsageTrend with 12 elements"},
      {wrap(R"([{"x":1}])"), "invalid type: map, expected a string"},
      {R"([[],"1h",false,"g"])", "invalid length 4, expected struct TrendsHistory with 5 elements"},
  };
  expect_rejections(decode_trends, bad);
  // The counterpart to the eleven-element row above: adding the final "l" makes twelve, and the
  // same data is accepted. This shows that the length alone caused that refusal, not the nulls in
  // the optional slots.
  EXPECT_TRUE(
      decode_trends(wrap(R"(["c","Pod","n","w",3,null,null,[],null,null,"f","l"])")).has_value());
}

// ---- Rule-check scans ----

TEST(HistoryAnswers, Scans) {
  // The two flags differ on purpose for the comparison below, which would fail if sinceExact and
  // current were exchanged.
  const std::string object =
      R"({"objectType":"pods","namespace":"","name":"","failures":3,"lastFailureAt":"l","sinceAt":"s","sinceExact":false,"current":true,"message":"m"})";
  const std::string rule =
      R"({"name":"r","description":"d","level":-1,"objectType":"pods","failedCycles":3,"violations":4,"source":"rule text",)"
      R"("buckets":[{"start":"b","failedCycles":3,"violations":1}],"objects":[)" +
      object + "]}";
  // The rule is in object form while the top-level bucket is an array, so one body exercises both.
  // The rule's source key is unknown to the decoder and is ignored.
  auto s = decode_scans(
      R"({"rules":[)" + rule +
      R"(],"buckets":[["b",2,2]],"bucketSeconds":30,"cycles":0,"truncated":false,"generatedAt":"g","errors":[]})");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->context, "");
  EXPECT_EQ(s->bucket_seconds, 30);
  // Both timestamps are missing from the body and stay empty, in contrast to the missing context,
  // which becomes an empty string.
  EXPECT_FALSE(s->observed_since || s->latest_cycle_at);
  EXPECT_EQ(s->rules.at(0).level, -1);
  EXPECT_EQ(s->rules.at(0).objects.at(0),
            (FailingObject{"pods", "", "", 3, "l", "s", false, true, "m"}));
  EXPECT_EQ(s->buckets.at(0), (ScanBucket{"b", 2, 2}));
  // All ten slots are filled here, with null standing in for the two optional timestamps.
  auto array = decode_scans(R"(["ctx",[],[],60,5,null,null,false,"g",[]])");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->context, "ctx");
  EXPECT_EQ(
      decode_scans(
          R"({"rules":[],"buckets":[],"bucketSeconds":0,"cycles":0,"observedSince":null,"truncated":false,"generatedAt":"g","errors":[]})")
          ->observed_since,
      std::nullopt);

  // Supplies the remaining top-level fields and the closing brace, starting with a comma so that
  // it can follow the rules list. Cases that need their own buckets or bucketSeconds spell out the
  // full body instead, because those keys are already in this text.
  const std::string tail =
      R"(,"buckets":[],"bucketSeconds":0,"cycles":0,"truncated":false,"generatedAt":"g","errors":[]})";
  // Nested structs are checked as strictly as the answer itself. Buckets at the top level and
  // inside a rule both have three elements, but the messages name ScanBucket and RuleBucket, so
  // the two cases tell the types apart. The level of a rule is limited to 32 bits, whereas
  // bucketSeconds is a 64-bit integer that refuses 300.0.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"context":null,"rules":[])" + tail, "invalid type: null, expected a string"},
      {R"({"rules":[],"observedSince":5)" + tail, "invalid type: integer `5`, expected a string"},
      {R"({"rules":[],"buckets":[],"bucketSeconds":300.0,"cycles":0,"truncated":false,"generatedAt":"g","errors":[]})",
       "invalid type: floating point `300.0`, expected i64"},
      {R"({"rules":[{"name":"r","description":"d","level":2147483648,"objectType":"pods","failedCycles":0,"violations":0,"buckets":[],"objects":[]}])" +
           tail,
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"rules":[{"name":"r","description":"d","level":1,"objectType":"pods","failedCycles":0,"violations":0,"buckets":[],"objects":[{"objectType":"pods","namespace":"","name":"","failures":3,"lastFailureAt":"l","sinceAt":"s","sinceExact":null,"current":true,"message":"m"}]}])" +
           tail,
       "invalid type: null, expected a boolean"},
      {R"(["ctx",[],[],60,5,null,null,false,"g"])",
       "invalid length 9, expected struct ScanHistory with 10 elements"},
      {R"({"rules":[["r","d",1,"pods",0,0,[]]])" + tail,
       "invalid length 7, expected struct RuleHistory with 8 elements"},
      {R"({"rules":[],"buckets":[["b",1]],"bucketSeconds":0,"cycles":0,"truncated":false,"generatedAt":"g","errors":[]})",
       "invalid length 2, expected struct ScanBucket with 3 elements"},
      {R"({"rules":[{"name":"r","description":"d","level":1,"objectType":"pods","failedCycles":0,"violations":0,"buckets":[["b",1]],"objects":[]}])" +
           tail,
       "invalid length 2, expected struct RuleBucket with 3 elements"},
      {R"({"rules":[{"name":"r","description":"d","level":1,"objectType":"pods","failedCycles":0,"violations":0,"buckets":[],"objects":[["pods","","",1,"l","s",true,true]]}])" +
           tail,
       "invalid length 8, expected struct FailingObject with 9 elements"},
  };
  expect_rejections(decode_scans, bad);
}

}  // namespace
}  // namespace quillfen
