// get_events against the fake: the listing's requests, pages and expired
// tokens, an object's events, the rows, the order, the scrub and the fit.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/mcp/exec_tools.hpp"
#include "tests/mcp_tools_fixture.hpp"

using namespace quillfen;
using mcp_tools_test::ToolsTest;
using nlohmann::json;
using quillfen::fakecluster::FaultRule;

namespace {

// Seeds a fake cluster with Event objects and checks what get_events answers for a namespace, for
// the whole cluster and for a single object. SetUp stores four events in shop and one in default,
// then empties the request log, so a test can count the requests its own calls cause. A call goes
// through answer(), which runs the tool and parses its JSON, and requests() then shows what
// reached the server. The last test needs no cluster: it hands JSON straight to the row builders.
json event(const std::string& name, const std::string& ns, const std::string& kind,
           const std::string& object, const std::string& type, const std::string& message,
           std::optional<std::string> last) {
  json e{{"apiVersion", "v1"},
         {"kind", "Event"},
         {"metadata", {{"name", name}, {"namespace", ns}}},
         {"involvedObject", {{"kind", kind}, {"name", object}, {"namespace", ns}}},
         {"type", type},
         {"reason", "Test"},
         {"message", message},
         {"count", 1}};
  // An undated event lacks the key altogether; it is not stored as null.
  if (last) e["lastTimestamp"] = *last;
  return e;
}

class EventsToolTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    put_namespace("shop");
    put(event("e1", "shop", "Pod", "web", "Normal", "Pulled", "2024-05-01T10:00:00Z"));
    // Compared as text this stamp would be the newest in shop; as an instant it is 09:00Z, the
    // oldest, so the order of the rows shows which comparison was made.
    put(event("e2", "shop", "Pod", "web", "Warning", "Back-off password=hunter2",
              "2024-05-01T11:00:00+02:00"));
    put(event("e3", "shop", "Pod", "db", "Warning", "no time", std::nullopt));
    // Shares the name "web" with the Pod of e1 and e2, so a lookup by name alone would mix the two
    // objects.
    put(event("e4", "shop", "Deployment", "web", "Normal", "Scaled up replica set web-1 to 1",
              "2024-05-01T10:00:05Z"));
    put(event("n1", "default", "Node", "node-1", "Warning", "NodeNotReady",
              "2024-05-01T08:00:00Z"));
    cluster_->clear_requests();
  }
  std::vector<std::string> messages(const json& answer) {
    std::vector<std::string> out;
    // The conversion to std::string throws on a null message, so this suits answers whose events
    // all have one.
    for (const auto& row : answer["events"]) out.push_back(row["message"]);
    return out;
  }
};

TEST_F(EventsToolTest, ListingRequestRowsAndOrder) {
  auto all = answer("get_events", json{{"namespace", "shop"}});
  auto reqs = requests("/api/v1/namespaces/shop/events");
  ASSERT_EQ(reqs.size(), 1u);
  // The whole query is compared: pages of 500 and no selector.
  EXPECT_EQ(reqs[0].query, "limit=500");
  EXPECT_EQ(all["context"], "fake");
  EXPECT_EQ(all["count"], 4);
  // By parsed time (09:00Z is before 10:00Z), the undated last.
  EXPECT_EQ(messages(all),
            (std::vector<std::string>{"Scaled up replica set web-1 to 1", "Pulled",
                                      "Back-off password=<redacted 7 bytes>", "no time"}));
  for (const auto& row : all["events"])
    for (const auto& [key, value] : row.items()) EXPECT_FALSE(value.is_null()) << key;
  // An event with nothing but its name and object: every key, the absent null.
  put({{"apiVersion", "v1"},
       {"kind", "Event"},
       {"metadata", {{"name", "bare"}, {"namespace", "quiet"}}},
       {"involvedObject", {{"name", "x"}}}});
  // Missing fields become null with two exceptions: last_seen is an empty string, and the missing
  // kind shows as "?" in "?/x".
  auto bare = answer("get_events", json{{"namespace", "quiet"}});
  ASSERT_EQ(bare["events"].size(), 1u) << bare.dump();
  EXPECT_EQ(bare["events"][0], (json{{"count", nullptr},
                                     {"last_seen", ""},
                                     {"message", nullptr},
                                     {"namespace", "quiet"},
                                     {"object", "?/x"},
                                     {"reason", nullptr},
                                     {"type", nullptr}}));
  EXPECT_EQ(all["events"][1]["object"], "Pod/web");
  EXPECT_EQ(all["events"][1]["last_seen"], "2024-05-01T10:00:00Z");
  EXPECT_EQ(all["events"][3]["last_seen"], "");

  cluster_->clear_requests();
  // Without a namespace the cluster-wide path is read. Three warnings match: e2 (09:00Z), n1
  // (08:00Z) and the undated e3, so a limit of 1 leaves e2. The total of 3 shows that the limit
  // cuts the rows after matching, not the read.
  auto warnings = answer("get_events", json{{"warnings_only", true}, {"limit", 1}});
  reqs = requests("/api/v1/events");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].query.find("fieldSelector=type%3DWarning"), std::string::npos) << reqs[0].query;
  EXPECT_EQ(messages(warnings), (std::vector<std::string>{"Back-off password=<redacted 7 bytes>"}));
  EXPECT_EQ(
      warnings["truncated"],
      "3 events matched; the newest 1 are shown. Pass warnings_only or a namespace to narrow.");

  settings_.expose_secret_values = true;
  auto exposed = answer("get_events", json{{"namespace", "shop"}, {"warnings_only", true}});
  EXPECT_EQ(messages(exposed)[0], "Back-off password=hunter2");
}

TEST_F(EventsToolTest, ListingIsPagedAndAnExpiredTokenListsAgainOnce) {
  // With the four seeded events this makes 1104, hence pages of 500, 500 and 104. The stamps rise
  // with i and lie in June, after the seeded ones: i = 1099 gives 00:18:19.
  for (int i = 0; i < 1'100; ++i)
    put(event(fmt::format("bulk-{:04}", i), "shop", "Pod", "busy", "Normal",
              fmt::format("m{:04}", i),
              fmt::format("2024-06-01T{:02}:{:02}:{:02}Z", i / 3600, i / 60 % 60, i % 60)));
  cluster_->clear_requests();
  FaultRule expired;
  // The first page carries no token, so the fault can strike just a follow-up page, and times = 1
  // lets the second attempt through.
  expired.query_regex = "continue=";
  expired.status = 410;
  expired.times = 1;
  cluster_->add_fault(expired);
  auto newest = answer("get_events", json{{"namespace", "shop"}, {"limit", 3}});
  EXPECT_EQ(messages(newest), (std::vector<std::string>{"m1099", "m1098", "m1097"}));
  EXPECT_EQ(newest["truncated"],
            "1104 events matched; the newest 3 are shown. Pass warnings_only or a namespace to "
            "narrow.");
  auto reqs = requests("/api/v1/namespaces/shop/events");
  // 500, 410, then from the start: 500, 500, 104.
  ASSERT_EQ(reqs.size(), 5u);
  // The exact first-page query, without a token: the listing began anew instead of retrying the
  // expired page.
  EXPECT_EQ(reqs[2].query, "limit=500");
}

TEST_F(EventsToolTest, AnObjectsEvents) {
  // The short name "po" is resolved before the request, since the selector must carry the kind as
  // events record it, "Pod".
  auto pod = answer("get_events", json{{"kind", "po"}, {"name", "web"}, {"namespace", "shop"}});
  auto reqs = requests("/api/v1/namespaces/shop/events");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(
      reqs[0].query.find("fieldSelector=involvedObject.name%3Dweb%2CinvolvedObject.kind%3DPod"),
      std::string::npos)
      << reqs[0].query;
  EXPECT_EQ(messages(pod),
            (std::vector<std::string>{"Pulled", "Back-off password=<redacted 7 bytes>"}));
  // Object rows keep first_seen, null when the event has none.
  EXPECT_TRUE(pod["events"][0].contains("first_seen"));

  // A Deployment's own event once, though it is also a related one.
  auto deploy =
      answer("get_events", json{{"kind", "Deployment"}, {"name", "web"}, {"namespace", "shop"}});
  EXPECT_EQ(messages(deploy), (std::vector<std::string>{"Scaled up replica set web-1 to 1"}));

  cluster_->clear_requests();
  // Nodes have no namespace and n1 is stored in default, so the given "shop" must not narrow the
  // request; a read of shop would miss the event.
  auto node =
      answer("get_events", json{{"kind", "node"}, {"name", "node-1"}, {"namespace", "shop"}});
  EXPECT_EQ(messages(node), (std::vector<std::string>{"NodeNotReady"}));
  reqs = requests("/api/v1/events");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].query.find("involvedObject.kind%3DNode"), std::string::npos);

  auto warnings = answer(
      "get_events",
      json{{"kind", "Pod"}, {"name", "web"}, {"namespace", "shop"}, {"warnings_only", true}});
  EXPECT_EQ(warnings["count"], 1);
}

TEST_F(EventsToolTest, ManyLongEventsAreCutToFit) {
  // The 300 messages would take 150,000 characters even when cut to 500 each, far over the 60,000
  // that answer() accepts. The limit of 500 exceeds the 304 events, so size alone decides how many
  // rows stay.
  for (int i = 0; i < 300; ++i)
    put(event(fmt::format("long-{:03}", i), "shop", "Pod", "busy", "Warning", std::string(600, 'w'),
              fmt::format("2024-06-01T10:{:02}:{:02}Z", i / 60, i % 60)));
  auto cut = answer("get_events", json{{"namespace", "shop"}, {"limit", 500}});
  const auto shown = cut["events"].size();
  EXPECT_LT(shown, 300u);
  EXPECT_GT(shown, 50u);
  // "count" is the number of rows shown; the total of 304 appears in the "truncated" text.
  EXPECT_EQ(cut["count"], shown);
  EXPECT_EQ(cut["events"][0]["message"].get<std::string>().size(), 500u);  // messages cut at 500
  EXPECT_EQ(cut["truncated"],
            fmt::format("304 events matched; the newest {} are shown. Pass warnings_only or a "
                        "namespace to narrow.",
                        shown));
}

TEST(McpEventRows, TheRowBuilders) {
  // The count is taken from series.count when there is no plain count, and eventTime with its
  // microseconds serves as the sort time when lastTimestamp is missing.
  auto listed = mcp_exec::event_listing_row(json{{"metadata", {{"namespace", "a"}}},
                                                 {"type", "Warning"},
                                                 {"series", {{"count", 4}}},
                                                 {"eventTime", "2024-05-01T10:00:00.123456Z"}});
  EXPECT_EQ(listed.row["count"], 4);
  EXPECT_EQ(listed.row["object"], "?/?");
  EXPECT_EQ(listed.row["namespace"], "a");
  ASSERT_TRUE(listed.row.contains("reason"));
  EXPECT_TRUE(listed.row["reason"].is_null());
  EXPECT_TRUE(listed.row["message"].is_null());
  ASSERT_TRUE(listed.sort_ns);
  const auto bare = mcp_exec::event_listing_row(json::object());
  EXPECT_TRUE(bare.row["namespace"].is_null());
  EXPECT_TRUE(bare.row["count"].is_null());
  // Even an empty object yields the full set of keys, so a reader of the rows never has to test
  // for a missing one.
  EXPECT_EQ(bare.row.size(), 7u);
  std::vector<mcp_exec::EventRow> rows = {mcp_exec::event_listing_row(json{{"type", "Normal"}}),
                                          listed, bare};
  // Filters the vector in place. The row without a type goes as well as the Normal one: a row
  // stays for being a Warning, not for lacking another type.
  mcp_exec::keep_warning_rows(rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].row["type"], "Warning");
}

}  // namespace
