// The history bridge's request records, their window bounds and the query
// strings written from them.
#include <gtest/gtest.h>

#include "core/history_bridge/bridge_query.hpp"

namespace quillfen::history_query {
namespace {

TEST(HistoryBridgeQuery, WindowsAreBoundedWhenTheRecordIsBuilt) {
  struct Case {
    std::int64_t asked, usage, window, trends, scans;
  };
  for (const auto& c : std::vector<Case>{
           {0, 63'072'000, 2'592'000, 1'209'600, 2'592'000},
           {-5, 63'072'000, 2'592'000, 1'209'600, 2'592'000},
           {1, 1, 1, 1'209'600, 1},
           {86'400, 86'400, 86'400, 1'209'600, 86'400},
           {2'000'000, 2'000'000, 2'000'000, 2'000'000, 2'000'000},
           {3'000'000, 3'000'000, 2'592'000, 3'000'000, 2'592'000},
           {63'072'001, 63'072'000, 2'592'000, 7'776'000, 2'592'000},
           {100'000'000, 63'072'000, 2'592'000, 7'776'000, 2'592'000},
       }) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(history_request(UsageKind::Pod, "ns", "web", c.asked).since_seconds, c.usage);
    EXPECT_EQ(scope_request(c.asked, "ns").since_seconds, c.usage);
    EXPECT_EQ(window_request(c.asked, {}).since_seconds, c.window);
    EXPECT_EQ(trends_request(c.asked, UsageKind::Pod, "ns").since_seconds, c.trends);
    EXPECT_EQ(scans_window(c.asked), c.scans);
  }
}

TEST(HistoryBridgeQuery, QueryStringsKeepTheirOrderAndEncodeTexts) {
  struct Case {
    std::string got, want;
  };
  const std::vector<Case> cases = {
      {metrics_query(history_request(UsageKind::Pod, "shop", "web-1", 3600)),
       "kind=Pod&namespace=shop&name=web-1&since_seconds=3600"},
      {metrics_query(history_request(UsageKind::Node, "", "node-a", 3600)),
       "kind=Node&name=node-a&since_seconds=3600"},
      {scope_query(window_request(3600, {"shop", "kube-system"})),
       "since_seconds=3600&namespaces=shop%2Ckube-system"},
      {scope_query(window_request(86400, {"a b", "c"})), "since_seconds=86400&namespaces=a%20b%2Cc"},
      {scope_query(window_request(60, {"one"})), "since_seconds=60&namespaces=one"},
      {scope_query(window_request(60, {})), "since_seconds=60"},
      {sizing_query(scope_request(60, "a/b")), "since_seconds=60&namespace=a%2Fb"},
      {sizing_query(scope_request(60, "")), "since_seconds=60"},
      {scans_query(scans_window(0)), "since_seconds=2592000"},
      {trends_query(trends_request(0, UsageKind::Pod, "shop")),
       "kind=Pod&since_seconds=1209600&namespace=shop"},
      {trends_query(trends_request(0, UsageKind::Node, "shop")), "kind=Node&since_seconds=1209600"},
      {logs_query(LogsRequest{"shop", "web-1", "", 3600, 5000}),
       "namespace=shop&pod=web-1&since_seconds=3600&limit=5000"},
      {logs_query(LogsRequest{"shop", "web-1", "app", 172800, 5000}),
       "namespace=shop&pod=web-1&container=app&since_seconds=172800&limit=5000"},
      {logs_query(LogsRequest{"", "", "", 3600, 10}), "namespace=&pod=&since_seconds=3600&limit=10"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_TRUE(trends_request(0, UsageKind::Node, "shop").namespace_.empty());
}

TEST(HistoryBridgeQuery, PercentEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode(" /,&=?%+"), "%20%2F%2C%26%3D%3F%25%2B");
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");  // each byte of é on its own
  EXPECT_EQ(percent_encode(std::string("\0\xFF", 2)), "%00%FF");
}

TEST(HistoryBridgeQuery, SpanSecondsOfASizingRow) {
  struct Case {
    std::string first, last;
    std::uint64_t want;
  };
  for (const auto& c : std::vector<Case>{
           {"2025-01-01T00:00:00Z", "2025-01-01T01:00:00Z", 3600},
           {"2025-01-01T02:00:00+02:00", "2025-01-01T00:00:10Z", 10},  // offsets count
           {"2025-01-01T00:00:00.900Z", "2025-01-01T00:00:02.100Z", 1},  // fraction cut
           {"2025-01-01T01:00:00Z", "2025-01-01T00:00:00Z", 0},          // backwards
           {"", "2025-01-01T00:00:00Z", 0},
           {"2025-01-01T00:00:00Z", "yesterday", 0},
       }) {
    PodSizing row;
    row.first_at = c.first;
    row.last_at = c.last;
    EXPECT_EQ(span_seconds(row), c.want) << c.first << " .. " << c.last;
  }
}

}  // namespace
}  // namespace quillfen::history_query
