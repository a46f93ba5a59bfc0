// The events reads against the fake API server: the row of one event, the
// Deployment widening, the node read and the failures.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/cluster/events.hpp"
#include "tests/catalogue_cluster.hpp"

using namespace quillfen;
using catalogue_test::ClusterTest;
using k8s_events::EventSummary;
using nlohmann::json;
using quillfen::fakecluster::FaultRule;

namespace {

// Builds the smallest event the reads accept as a full row: only lastTimestamp is set, so tests
// order events by that argument alone. The involved object is placed in the event's own namespace,
// so one argument decides both which list holds the event and which object it points to. The
// message serves as the identity the tests compare later.
json event(const std::string& name, const std::string& ns, const std::string& kind,
           const std::string& object, const std::string& message, const std::string& last) {
  return {{"apiVersion", "v1"},
          {"kind", "Event"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"involvedObject", {{"kind", kind}, {"name", object}, {"namespace", ns}}},
          {"type", "Normal"},
          {"reason", "Test"},
          {"message", message},
          {"lastTimestamp", last},
          {"count", 1}};
}

// Missing fields must yield a usable row, not an error: an empty object still gives type Normal
// and count 1, with last_seen the text Unknown while first_seen stays empty.
TEST(EventSummaryTest, FallbacksAndTimeOrder) {
  auto none = k8s_events::event_summary(json::object());
  EXPECT_EQ(none, (EventSummary{"Unknown", std::nullopt, "Normal", "Unknown", "No message", 1}));

  // With eventTime alone, both times come from it but in different precision: last_seen is cut to
  // whole seconds, first_seen keeps six fractional digits, padded with zeros when the source has
  // none.
  auto only_event_time =
      k8s_events::event_summary(json{{"eventTime", "2024-03-01T10:00:00.123456Z"}});
  EXPECT_EQ(only_event_time.last_seen, "2024-03-01T10:00:00Z");
  EXPECT_EQ(only_event_time.first_seen, "2024-03-01T10:00:00.123456Z");

  auto only_first = k8s_events::event_summary(json{{"firstTimestamp", "2024-03-01T09:00:00Z"}});
  EXPECT_EQ(only_first.last_seen, "2024-03-01T09:00:00Z");
  EXPECT_EQ(only_first.first_seen, "2024-03-01T09:00:00.000000Z");

  // lastTimestamp wins over firstTimestamp for last_seen, and the offset is folded into UTC: 11:00
  // at +01:00 becomes 10:00Z.
  auto all = k8s_events::event_summary(json{{"firstTimestamp", "2024-03-01T09:00:00Z"},
                                            {"lastTimestamp", "2024-03-01T11:00:00+01:00"},
                                            {"count", 7},
                                            {"type", "Warning"}});
  EXPECT_EQ(all.last_seen, "2024-03-01T10:00:00Z");
  EXPECT_EQ(all.first_seen, "2024-03-01T09:00:00.000000Z");
  EXPECT_EQ(all.count, 7);
  EXPECT_EQ(all.type, "Warning");

  // By parsed time, rows without one last; equal times keep their order.
  std::vector<EventSummary> rows = {{"2024-01-01T00:00:00Z", {}, "a", "", "", 1},
                                    {"Unknown", {}, "b", "", "", 1},
                                    {"2024-01-02T00:00:00Z", {}, "c", "", "", 1},
                                    {"2024-01-01T00:00:00Z", {}, "d", "", "", 1}};
  // Here c is a day newer and goes first, a and d tie and stay in that order, and b has no
  // readable time, which gives "cadb".
  k8s_events::sort_newest_first(rows);
  std::string order;
  for (auto& r : rows) order += r.type;
  EXPECT_EQ(order, "cadb");
  // Times in other offsets and fractions sort by their instant, not their text.
  std::vector<EventSummary> zones = {{"2024-01-01T10:00:00+02:00", {}, "x", "", "", 1},
                                     {"2024-01-01T09:00:00.5Z", {}, "y", "", "", 1}};
  // 10:00 at +02:00 is 08:00Z, so y at 09:00:00.5Z is newer although x has the greater text.
  k8s_events::sort_newest_first(zones);
  EXPECT_EQ(zones[0].type, "y");
}

// A count is held to 32 bits from either side, whatever JSON number type the
// server's value reads as; a count that is no integer is 1.
TEST(EventSummaryTest, CountsHeldTo32Bits) {
  // The large values are picked to expose a plain cast: 4294967296 cut to 32 bits would be 0, and
  // 18446744073709551615 read as signed would be -1. The string "7" is not parsed, and 2.5 is not
  // rounded.
  const std::vector<std::pair<json, std::int32_t>> cases = {
      {5, 5},
      {json(18446744073709551615ULL), INT32_MAX},
      {json(9223372036854775808ULL), INT32_MAX},
      {json(4294967296LL), INT32_MAX},
      {json(INT64_MIN), INT32_MIN},
      {"7", 1},
      {2.5, 1},
  };
  for (const auto& [count, want] : cases)
    EXPECT_EQ(k8s_events::event_summary(json{{"count", count}}).count, want) << count.dump();
}

// The two kinds relate by different evidence. A ReplicaSet counts through its own name, while a
// Pod named after the Deployment does not count until the message mentions it. Case matters, so
// "Web is down" does not match "web".
TEST(EventSummaryTest, RelatedToDeployment) {
  auto rs = json{{"involvedObject", {{"kind", "ReplicaSet"}, {"name", "web-5d8c9"}}}};
  EXPECT_TRUE(k8s_events::is_related_event(rs, "web"));
  auto pod = json{{"involvedObject", {{"kind", "Pod"}, {"name", "web-5d8c9-x2k4p"}}}};
  EXPECT_FALSE(k8s_events::is_related_event(pod, "web"));
  pod["message"] = "Created pod web-5d8c9-x2k4p";
  EXPECT_TRUE(k8s_events::is_related_event(pod, "web"));
  EXPECT_FALSE(k8s_events::is_related_event(json{{"message", "Web is down"}}, "web"));
}

// Fixture that seeds two namespaces with events one second or more apart, so newest-first order
// has a single right answer in each test.
class EventsReadTest : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    ASSERT_TRUE(cluster_->put_object(
        {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "shop"}}}}));
    // e1 is the Deployment's own event, e2 relates through its ReplicaSet and e3 through its
    // message. e4 shares the namespace but must be left out, and e5 has the same kind and name in
    // another namespace.
    put(event("e1", "shop", "Deployment", "web", "Scaled up replica set web-5d8c9 to 3",
              "2024-05-01T10:00:00Z"));
    put(event("e2", "shop", "ReplicaSet", "web-5d8c9", "Created pod: web-5d8c9-x2k4p",
              "2024-05-01T10:00:01Z"));
    put(event("e3", "shop", "Pod", "web-5d8c9-x2k4p", "Pulled image web-5d8c9-x2k4p",
              "2024-05-01T10:00:02Z"));
    put(event("e4", "shop", "Pod", "other", "Started container", "2024-05-01T10:00:03Z"));
    put(event("e5", "default", "Deployment", "web", "elsewhere", "2024-05-01T09:00:00Z"));
    put(event("n1", "default", "Node", "node-1", "Node ready", "2024-05-01T08:00:00Z"));
    // Dropping what was recorded during seeding lets each test count only the requests of its own
    // reads.
    cluster_->clear_requests();
  }
  // A failed ASSERT here returns from this helper only; the failure is recorded, but the calling
  // test goes on.
  void put(json e) { ASSERT_TRUE(cluster_->put_object(std::move(e))); }
  // Keeps row order, so one comparison checks both which events were returned and how they were
  // sorted.
  std::vector<std::string> messages(const std::vector<EventSummary>& rows) {
    std::vector<std::string> out;
    for (auto& r : rows) out.push_back(r.message);
    return out;
  }
};

// The selector read finds e1; the second read lists all of shop, adds e2 and e3 and drops e4.
TEST_F(EventsReadTest, DeploymentIsWidenedToItsNamespace) {
  auto rows = run(k8s_events::fetch_object_events("fake", "shop", "Deployment", "web"));
  ASSERT_TRUE(rows) << rows.error();
  // The deployment's own event counts once, though it is also related.
  EXPECT_EQ(messages(*rows), (std::vector<std::string>{"Pulled image web-5d8c9-x2k4p",
                                                       "Created pod: web-5d8c9-x2k4p",
                                                       "Scaled up replica set web-5d8c9 to 3"}));
  auto reqs = requests("/api/v1/namespaces/shop/events");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].query.find("fieldSelector="), std::string::npos);
  // The exact query shows that the widening carries no field selector; relatedness is decided on
  // the client.
  EXPECT_EQ(reqs[1].query, "limit=500");
  EXPECT_EQ(sink_.count("Fetching additional events for Deployment in namespace"), 1u);
}

TEST_F(EventsReadTest, NoWideningWithoutNamespaceOrExactKind) {
  // Without a namespace the read covers the whole cluster, so e1 and the older e5 both match, in
  // one request.
  auto everywhere = run(k8s_events::fetch_object_events("fake", std::nullopt, "Deployment", "web"));
  ASSERT_TRUE(everywhere) << everywhere.error();
  EXPECT_EQ(messages(*everywhere),
            (std::vector<std::string>{"Scaled up replica set web-5d8c9 to 3", "elsewhere"}));
  EXPECT_EQ(requests("/api/v1/events").size(), 1u);

  // The kind is compared exactly: "deployment" matches no stored event and does not trigger the
  // widening. Finding nothing is a success with an empty list.
  auto lower = run(k8s_events::fetch_object_events("fake", "shop", "deployment", "web"));
  ASSERT_TRUE(lower) << lower.error();
  EXPECT_TRUE(lower->empty());
  EXPECT_EQ(sink_.count("Fetching additional events for Deployment in namespace"), 0u);
  EXPECT_EQ(sink_.count("Found 0 events for deployment 'web'"), 1u);
}

TEST_F(EventsReadTest, PagedKeepingTheNewestAndListedAgainOnceWhenTheTokenExpires) {
  // The index becomes minutes and seconds, so p619 is stamped 10:10:19 and is the newest. 620
  // events need two pages, 500 and then 120.
  for (int i = 0; i < 620; ++i)
    put(event(fmt::format("p{:03}", i), "shop", "Pod", "busy", fmt::format("m{:03}", i),
              fmt::format("2024-06-01T10:{:02}:{:02}Z", i / 60, i % 60)));
  cluster_->clear_requests();
  FaultRule expired;
  // Only requests for a following page carry a continue token, so the fault spares first pages and
  // answers one follow-up with 410.
  expired.query_regex = "continue=";
  expired.status = 410;
  expired.times = 1;
  cluster_->add_fault(expired);
  k8s_events::EventQuery query;
  // This limits the rows returned, not the matched count, which still covers both pages.
  query.keep = 2;
  auto read = run(k8s_events::read_object_events("fake", "shop", "Pod", "busy", query));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->matched, 620u);  // not 620 + the 500 of the first try
  EXPECT_EQ(messages(read->rows), (std::vector<std::string>{"m619", "m618"}));
  auto reqs = requests("/api/v1/namespaces/shop/events");
  // The four requests are the first page, the expired follow-up, the first page again and the
  // follow-up that succeeds.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].query.find("continue="), std::string::npos);
  EXPECT_NE(reqs[0].query.find("limit=500"), std::string::npos);
  EXPECT_NE(reqs[1].query.find("continue="), std::string::npos);
  EXPECT_EQ(reqs[2].query.find("continue="), std::string::npos);
  EXPECT_NE(reqs[3].query.find("continue="), std::string::npos);

  // A second expiry is the error: the list starts over once only.
  expired.times = 2;
  // The first expiry uses up the single restart, and the second then reaches the caller.
  cluster_->add_fault(expired);
  auto twice = run(k8s_events::read_object_events("fake", "shop", "Pod", "busy", query));
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().starts_with("Failed to list events: ")) << twice.error();
}

// In a field selector a comma starts another clause and an equals sign separates field from value,
// so such a name could change what is matched. Empty names and names with a space are refused too,
// and the kind is held to the same rule.
TEST_F(EventsReadTest, ANameThatWouldAddASelectorClauseIsRefused) {
  for (std::string bad : {"web,involvedObject.namespace=kube-system", "a=b", "", "x y"}) {
    auto read = run(k8s_events::read_object_events("fake", "shop", "Pod", bad, {}));
    ASSERT_FALSE(read) << bad;
    EXPECT_NE(read.error().find("cannot be put into a field selector"), std::string::npos);
    auto node = run(k8s_events::read_node_events("fake", bad, {}));
    EXPECT_FALSE(node) << bad;
  }
  auto kind = run(k8s_events::read_object_events("fake", "shop", "Pod,x", "web", {}));
  EXPECT_FALSE(kind);
  // The refusal comes before the server is asked, so no request may be recorded.
  EXPECT_TRUE(requests("/api/v1").empty());
}

// Node events are looked up by node name without a namespace argument; of the six seeded events
// only n1 matches.
TEST_F(EventsReadTest, NodeEvents) {
  auto rows = run(k8s_events::node_events("fake", "node-1"));
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(messages(*rows), std::vector<std::string>{"Node ready"});
}

TEST_F(EventsReadTest, Failures) {
  FaultRule second;
  second.path_regex = "^/api/v1/namespaces/shop/events$";
  // The anchored query matches just the widening request, so the selector read before it succeeds.
  // The call must still fail as a whole instead of returning e1 alone, and its message prefix
  // tells which of the two reads broke.
  second.query_regex = "^limit=500$";
  second.status = 500;
  cluster_->add_fault(second);
  auto widened = run(k8s_events::fetch_object_events("fake", "shop", "Deployment", "web"));
  ASSERT_FALSE(widened);
  EXPECT_TRUE(widened.error().starts_with("Failed to list namespace events: ")) << widened.error();

  FaultRule all;
  // This path pattern fits both namespaced and cluster-wide lists, so one rule fails the pod read
  // and the node read.
  all.path_regex = "/events$";
  all.status = 403;
  cluster_->add_fault(all);
  auto pod = run(k8s_events::fetch_object_events("fake", "shop", "Pod", "other"));
  ASSERT_FALSE(pod);
  EXPECT_TRUE(pod.error().starts_with("Failed to list events: ")) << pod.error();
  auto node = run(k8s_events::node_events("fake", "node-1"));
  ASSERT_FALSE(node);
  EXPECT_TRUE(node.error().starts_with("Failed to list events: ")) << node.error();

  // An unknown context is also returned as an error, and the text must name it so the user can
  // tell which one was meant.
  auto no_context = run(k8s_events::node_events("missing", "node-1"));
  ASSERT_FALSE(no_context);
  EXPECT_NE(no_context.error().find("missing"), std::string::npos);
}

}  // namespace
