// List texts read straight into rows give exactly the rows, list fields and
// errors of the parsed-value road (decode_list, then summarize_objects).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/api_client/client.hpp"
#include "core/resources/summary.hpp"
#include "tests/build_paths.hpp"
#include "tests/k8s_fixture.hpp"

using namespace quillfen;
using nlohmann::json;

namespace {

const char* const kKinds[] = {"Pod",     "Node",      "Deployment",       "StatefulSet",
                              "Service", "Ingress",   "PersistentVolume", "PersistentVolumeClaim",
                              "CronJob", "ConfigMap", "Secret",           "Namespace"};

// Both roads over one text: the same outcome, down to the error sentence.
void expect_same(const std::string& text, std::string_view kind) {
  SCOPED_TRACE(::testing::Message() << kind << " list " << text.substr(0, 120));
  std::string copy = text;
  auto parsed = kube::decode_list(copy);
  auto direct = resources::summarize_list_text(text, "ctx", kind, "grp", "v9", "things");
  ASSERT_EQ(parsed.has_value(), direct.has_value())
      << (parsed ? direct.error().to_string() : parsed.error().to_string());
  if (!parsed) {
    EXPECT_EQ(direct.error().to_string(), parsed.error().to_string());
    EXPECT_EQ(direct.error().kind, parsed.error().kind);
    return;
  }
  EXPECT_EQ(direct->resource_version, parsed->resource_version);
  EXPECT_EQ(direct->continue_token, parsed->continue_token);
  EXPECT_EQ(direct->remaining_item_count, parsed->remaining_item_count);
  auto rows =
      resources::summarize_objects(std::move(parsed->items), "ctx", kind, "grp", "v9", "things");
  std::string want, got;
  write_json_list(rows, want);
  write_json_list(direct->rows, got);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(direct->rows == rows);
}

std::string list_text(const json& items, int indent = -1) {
  return json{
      {"apiVersion", "v1"},
      {"kind", "List"},
      {"metadata", {{"resourceVersion", "42"}, {"continue", "tok"}, {"remainingItemCount", 7}}},
      {"items", items}}
      .dump(indent);
}

// Every recorded object, as one array.
json recorded_objects() {
  json all = json::array();
  for (const auto& entry :
       std::filesystem::directory_iterator(quillfen::build_paths::k8s_fixtures_dir())) {
    if (entry.path().extension() == ".json")
      all.push_back(k8s_fixture(entry.path().filename().string()));
  }
  return all;
}

}  // namespace

// Every recorded object read as every kind: the kind's own rules and the
// fallbacks for members of the wrong shape agree between the two roads.
TEST(ListText, RecordedObjectsGiveTheSameRowsForEveryKind) {
  const json all = recorded_objects();
  ASSERT_GT(all.size(), 20u);
  for (const char* kind : kKinds) {
    expect_same(list_text(all), kind);
    expect_same(list_text(all, 2), kind);
  }
}

// Hand-written texts at the edges of what JSON readers disagree on.
TEST(ListText, EdgeTextsReadAsParsedValuesDo) {
  const std::string pod_edges = R"({"items":[
    {"metadata":{"name":"a","name":"b","labels":{"k":"1","k":"2","x":"\u00e9\n\ud83d\ude00"},
                 "creationTimestamp":"2024-03-01T10:00:00+02:00"},
     "spec":{"nodeName":"n","containers":[{"resources":{"requests":{"cpu":"250m","cpu":"500m"},
                                                         "limits":{"memory":"1Gi"}}},7],
             "initContainers":[{"restartPolicy":"Always","resources":{"requests":{"cpu":"1"}}}],
             "overhead":{"cpu":"10m"}},
     "status":{"phase":"Running","containerStatuses":[
        {"name":"c","ready":true,"restartCount":9223372036854775808,"state":{"waiting":null}},
        {"name":"d","ready":1,"restartCount":-3,"state":{"terminated":{"exitCode":-0,
         "finishedAt":"2024-03-01T11:00:00Z","startedAt":"2024-03-01T10:30:00Z"}}},
        {"name":"e","restartCount":2.0,"state":{"running":{}}}]}},
    {"metadata":{"name":"bare"}}, 5, null, "text"],
    "metadata":{"continue":"c1","continue":"c2","remainingItemCount":9223372036854775807}})";
  const std::string data_edges =
      R"({"items":[{"metadata":{"name":"cm"},"data":{"a":"1","a":"2","b":"3"},"type":"kubernetes.io/tls"}]})";
  const std::string texts[] = {
      pod_edges,
      data_edges,
      "\xEF\xBB\xBF" + pod_edges,  // byte order mark
      R"({"items":[{"status":{"containerStatuses":[{"restartCount":100000000000000000000}]}}]})",
      R"({"items":null,"metadata":{"resourceVersion":"1"}})",  // an empty list
      R"({"items":[]} )",
      R"([])",                 // not an object
      R"({"metadata":{}})",    // no items
      R"({"items":{"a":1}})",  // items not an array
      R"({"items":[1,]})",     // not JSON
      R"({"items":[]} trailing)",
      "",
  };
  for (const auto& text : texts)
    for (const char* kind : kKinds) expect_same(text, kind);
}

// A page's digest tells pages apart by their items and by whether a next
// page follows, never by the list's own fields, which change with every
// read; a text it does not take as it stands gives none.
TEST(ListText, PageDigestSeesItemsAndTheLastPageOnly) {
  const json pod = {{"metadata", {{"name", "p"}, {"namespace", "a"}}}};
  auto page = [](json items, json metadata) {
    return json{{"kind", "PodList"}, {"metadata", metadata}, {"items", items}}.dump();
  };
  auto digest = [](std::string text) { return resources::page_digest(text); };
  auto base = digest(page(json::array({pod}), {{"resourceVersion", "1"}, {"continue", "t1"}}));
  ASSERT_TRUE(base);
  EXPECT_EQ(base->continue_token, "t1");
  auto other_rv = digest(page(json::array({pod}), {{"resourceVersion", "9"}, {"continue", "t9"}}));
  ASSERT_TRUE(other_rv);
  EXPECT_EQ(other_rv->items_hash, base->items_hash);
  json changed = pod;
  changed["metadata"]["name"] = "q";
  auto other_items = digest(page(json::array({changed}), {{"continue", "t1"}}));
  ASSERT_TRUE(other_items);
  EXPECT_NE(other_items->items_hash, base->items_hash);
  auto last = digest(page(json::array({pod}), {{"resourceVersion", "1"}}));
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->continue_token.empty());
  EXPECT_NE(last->items_hash, base->items_hash);

  for (std::string refused : {
           std::string(R"({"items":[],"items":[]})"),
           std::string(R"({"metadata":{"continue":"a","continue":"b"},"items":[]})"),
           std::string(R"({"metadata":{},"items":null})"),
           std::string(R"({"metadata":{}})"),
           std::string(R"([1,2])"),
           std::string(R"({"items":[1,)"),
           std::string("\xEF\xBB\xBF{\"items\":[]}"),
           std::string("{\"metadata\":{},\"items\":[\"\xDB\x28\"]}"),  // not UTF-8
       }) {
    EXPECT_FALSE(digest(refused)) << refused;
  }
}

// Over items of many blocks and every length of a last part, one byte
// changed anywhere, or one more byte, gives another hash.
TEST(ListText, PageDigestSeesEveryByteOfLongItems) {
  auto digest = [](const std::string& items) {
    std::string text = R"({"metadata":{"continue":"t"},"items":[)" + items + "]}";
    auto d = resources::page_digest(text);
    EXPECT_TRUE(d) << items;
    return d ? d->items_hash : 0;
  };
  std::string items;
  for (int i = 0; items.size() < 300; ++i) items += fmt::format(R"({{"n":"pod-{}"}},)", i);
  items.pop_back();
  for (std::size_t size = items.size() - 40; size <= items.size(); ++size) {
    std::string base = items.substr(0, size);
    base.erase(base.find_last_of('}') + 1);
    const std::uint64_t hash = digest(base);
    EXPECT_NE(digest(base + " "), hash) << size;
    for (std::size_t at = 0; at < base.size(); ++at) {
      if (!std::isalnum(static_cast<unsigned char>(base[at]))) continue;
      std::string changed = base;
      changed[at] = base[at] == 'x' ? 'y' : 'x';
      EXPECT_NE(digest(changed), hash) << size << " at " << at;
    }
  }
}

// A page as API servers write it (metadata first, items last) is digested
// from its plain form, any other from its structure: the same items and
// the same next page give the same hash either way, whatever the list's
// own fields and the spaces around them say.
TEST(ListText, PageDigestOfThePlainFormIsTheStructuresOwn) {
  const json all = recorded_objects();
  const std::string items_texts[] = {all.dump(), all.dump(2), "[]", "[ ]", R"([{"a":"]}"}])"};
  const std::string heads[] = {
      R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"12",)"
      R"("continue":"eyJ2IjoibWV0YS5rOHMuaW8vdjEifQ","remainingItemCount":99500},"items":)",
      "{\n  \"kind\" : \"PodList\",\n  \"metadata\" : {\"continue\" : \"eyJ2IjoibWV0YS5rOHMuaW8vdjEifQ\"},\n  \"items\" : ",
      R"({"n":-0.5e+3,"t":true,"f":false,"z":null,"metadata":{"a":0,"continue":"eyJ2IjoibWV0YS5rOHMuaW8vdjEifQ","b":1E9},"items":)",
  };
  for (const auto& items : items_texts) {
    // Items first: read by its structure.
    std::string structural =
        R"({"items":)" + items + R"(,"metadata":{"continue":"eyJ2IjoibWV0YS5rOHMuaW8vdjEifQ"}})";
    const auto want = resources::page_digest(structural);
    ASSERT_TRUE(want) << items.substr(0, 80);
    for (const auto& head : heads) {
      for (const std::string tail : {"}", " }\n", "\n}\r\n\t "}) {
        std::string text = head + items + tail;
        SCOPED_TRACE(text.substr(0, 160));
        const std::string before = text;
        const auto got = resources::page_digest(text);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->items_hash, want->items_hash);
        EXPECT_EQ(got->continue_token, want->continue_token);
        EXPECT_EQ(text, before);
        auto read = resources::ListText::parse(text);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->continue_token, got->continue_token);
      }
    }
  }
  // Text after the list, a list cut short, a name given twice or bytes
  // that are not UTF-8 are no page of that form, and the structure refuses
  // them too.
  for (std::string refused : {
           std::string(R"({"metadata":{},"metadata":{},"items":[]})"),
           std::string(R"({"metadata":{},"items":[]}])"),
           std::string(R"({"metadata":{},"items":[]}})"),
           std::string(R"({"metadata":{},"items":[] x})"),
           std::string(R"({"metadata":{},"items":[})"),
           std::string("{\"metadata\":{\"continue\":\"\xC3\"},\"items\":[]}"),
       }) {
    EXPECT_FALSE(resources::page_digest(refused)) << refused;
  }
}

// The token read from a list's first bytes, which starts the next page's
// request early: where it gives one, reading the whole page gives the same;
// where the text does not plainly begin with its metadata, it gives none.
TEST(ListText, LeadingContinueTokenIsThePagesOwn) {
  const std::optional<std::string> none;
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"12",)"
       R"("continue":"eyJ2IjoibWV0YS5rOHMuaW8vdjEifQ","remainingItemCount":3},"items":[]})",
       "eyJ2IjoibWV0YS5rOHMuaW8vdjEifQ"},
      {"{\n  \"kind\" : \"PodList\",\n  \"metadata\" : {\n    \"continue\" : \"t-1\"\n  },\n"
       "  \"items\" : [ ]\n}",
       "t-1"},
      {R"({"kind":"PodList","metadata":{"resourceVersion":"12"},"items":[]})", ""},
      {R"({"metadata":{},"items":[]})", ""},
      {R"({"metadata":{"continue":""},"items":[]})", ""},
      {R"({"items":[],"metadata":{"continue":"t"}})", none},       // items first
      {R"({"metadata":{"continue":"a\/b"},"items":[]})", none},    // an escape
      {R"({"meta\u0064ata":{"continue":"t"},"items":[]})", none},  // an escaped name
      {R"({"metadata":{"continue":"a","continue":"b"},"items":[]})", none},
      {R"({"metadata":{"continue":null},"items":[]})", none},
      {R"({"metadata":{"labels":{},"continue":"t"},"items":[]})", none},
      {R"({"kind":{"a":1},"metadata":{"continue":"t"},"items":[]})", none},
      {R"({"metadata":{"continue":"t)", none},  // cut short
      {R"({"metadata")", none},
      {"[1,2]", none},
      {"", none},
      {"\xEF\xBB\xBF{\"metadata\":{\"continue\":\"t\"},\"items\":[]}", none},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    const auto got = resources::leading_continue_token(text);
    EXPECT_EQ(got, want);
    if (!got) continue;
    auto read = resources::ListText::parse(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->continue_token, *got);
  }
}
