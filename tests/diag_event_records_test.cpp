// Events read into the records the report, the timeline and the collector
// use: a list's text read straight and its parsed values give the same
// records, members of the wrong type read as absent, and text that is no
// list is refused as the value road refuses it; against the fake, long
// lists of events and of pods read page by page whole, and a lost later
// page failing the read.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "core/api_client/client.hpp"
#include "core/cluster/client.hpp"
#include "core/diag/event_records.hpp"
#include "core/diag/pod_records.hpp"
#include "core/diag/reads.hpp"
#include "tests/catalogue_cluster.hpp"

using namespace quillfen;
using namespace quillfen::diag_records;
using nlohmann::json;

namespace {

std::string list_of(const std::vector<std::string>& items) {
  std::string out = R"({"kind":"EventList","apiVersion":"v1","metadata":{"resourceVersion":"9"},"items":[)";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]}";
}

}  // namespace

TEST(DiagEventRecords, TextAndParsedValuesGiveTheSameRecords) {
  const std::vector<std::string> items = {
      // A whole event.
      R"({"metadata":{"name":"e1","namespace":"ns","uid":"u-1"},"type":"Warning","reason":"BackOff",
          "message":"Back-off restarting","count":7,"involvedObject":{"kind":"Pod","name":"web"},
          "firstTimestamp":"2025-01-01T00:00:01Z","lastTimestamp":"2025-01-01T00:00:09.250Z",
          "eventTime":null})",
      // Members of other types, an unreadable time, a float count.
      R"({"metadata":"x","type":3,"reason":null,"message":["m"],"count":2.5,
          "involvedObject":"Pod/web","firstTimestamp":"yesterday","lastTimestamp":7})",
      // A count beyond the signed range, the event time alone.
      R"({"metadata":{"namespace":""},"type":"","count":18446744073709551615,
          "eventTime":"2025-01-01T00:00:05.000001Z","involvedObject":{"kind":"Node"}})",
      // Nothing at all.
      R"({})",
  };
  auto straight = event_records_from_text(list_of(items));
  ASSERT_TRUE(straight) << straight.error().to_string();
  std::string text = list_of(items);
  auto list = kube::decode_list(text);
  ASSERT_TRUE(list);
  EXPECT_EQ(*straight, event_records(list->items));
  ASSERT_EQ(straight->size(), items.size());

  const EventRecord& whole = (*straight)[0];
  EXPECT_EQ(whole.namespace_, "ns");
  EXPECT_EQ(whole.uid, "u-1");
  EXPECT_TRUE(whole.warning());
  EXPECT_EQ(whole.reason, "BackOff");
  EXPECT_EQ(whole.message, "Back-off restarting");
  EXPECT_EQ(whole.involved_kind, "Pod");
  EXPECT_EQ(whole.involved_name, "web");
  EXPECT_EQ(whole.count, 7);
  EXPECT_FALSE(whole.event_time);
  EXPECT_EQ(whole.instant(), k8s_time::parse_rfc3339("2025-01-01T00:00:09.25Z"));

  const EventRecord& odd = (*straight)[1];
  EXPECT_EQ(odd, EventRecord{}) << "every member of another type reads as absent";

  const EventRecord& held = (*straight)[2];
  EXPECT_EQ(held.count, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(held.type, "");
  EXPECT_FALSE(held.warning());
  EXPECT_EQ(held.instant(), k8s_time::parse_rfc3339("2025-01-01T00:00:05.000001Z"));
  EXPECT_EQ(held.involved_kind, "Node");
  EXPECT_EQ(held.involved_name, "");
}

TEST(DiagEventRecords, TextTheStraightRoadRefusesAndTextThatIsNoList) {
  // A byte order mark: simdjson refuses it, the value road reads it.
  const std::string bom = "\xEF\xBB\xBF" + list_of({R"({"type":"Warning","reason":"Failed"})"});
  auto read = event_records_from_text(bom);
  std::string copy = bom;
  auto values = kube::decode_list(copy);
  ASSERT_EQ(read.has_value(), values.has_value());
  if (read) {
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front().reason, "Failed");
  }

  auto none = event_records_from_text(R"({"kind":"EventList","items":null})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  for (const char* bad : {R"([])", R"({"kind":"EventList"})", R"({"items":{}})", R"({"items":[)"}) {
    auto refused = event_records_from_text(bad);
    EXPECT_FALSE(refused) << bad;
    std::string text = bad;
    EXPECT_FALSE(kube::decode_list(text)) << bad;
  }
}

namespace {

// Events and pods are both read a page at a time.
class DiagListPages : public catalogue_test::ClusterTest {
 protected:
  fakecluster::Options options() override {
    fakecluster::Options o;
    o.controller = false;
    o.metrics = false;
    o.generate = fakecluster::GenerateOptions{2, 6000, 2, 1, 12000};
    return o;
  }
  std::expected<EventRecords, std::string> read_all() {
    auto client = run(k8s_client::client_for_context("fake"));
    if (!client) return std::unexpected(client.error());
    return run(list_events(*client, {}));
  }
  ListedPods read_pods() {
    auto client = run(k8s_client::client_for_context("fake"));
    if (!client) return std::unexpected(client.error());
    return run(list_pods(*client, {}));
  }
  int requests_of(std::string_view path) {
    int n = 0;
    for (const auto& r : cluster_->requests()) n += r.path == path;
    return n;
  }
  fakecluster::FaultRule expired(std::string path) {
    fakecluster::FaultRule rule;
    rule.method = "GET";
    rule.path_regex = std::move(path);
    rule.query_regex = "continue=";
    rule.status = 410;
    rule.message = "the continue token is too old";
    return rule;
  }
};

}  // namespace

TEST_F(DiagListPages, ALongListIsReadWholePageByPage) {
  const auto stored = cluster_->list_objects("v1", "Event");
  ASSERT_GT(stored.size(), 10000u);
  cluster_->clear_requests();
  auto read = read_all();
  ASSERT_TRUE(read) << read.error();
  // Each page asked for once: the next one as soon as its token was seen.
  const auto pages = [](std::size_t items) { return static_cast<int>((items + 4999) / 5000); };
  EXPECT_EQ(requests_of("/api/v1/events"), pages(stored.size()));
  // Every stored event once, none twice.
  std::vector<std::string> uids, want;
  for (const auto& e : *read) uids.push_back(e.uid);
  for (const auto& e : stored) want.push_back(e["metadata"]["uid"].get<std::string>());
  std::sort(uids.begin(), uids.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(uids, want);

  // Every stored pod once, each as its parsed value reads.
  const auto stored_pods = cluster_->list_objects("v1", "Pod");
  ASSERT_GT(stored_pods.size(), 5000u);
  cluster_->clear_requests();
  auto pods = read_pods();
  ASSERT_TRUE(pods) << pods.error();
  EXPECT_EQ(requests_of("/api/v1/pods"), pages(stored_pods.size()));
  auto by_name = [](const PodRecord& a, const PodRecord& b) {
    return std::tie(a.namespace_, a.name) < std::tie(b.namespace_, b.name);
  };
  PodRecords got = *pods, want_pods = pod_records(stored_pods);
  std::sort(got.begin(), got.end(), by_name);
  std::sort(want_pods.begin(), want_pods.end(), by_name);
  EXPECT_EQ(got, want_pods);

  // With namespaces asked for, the cluster-wide list for the node load
  // holds every pod's load, as its parsed value reads.
  auto client = run(k8s_client::client_for_context("fake"));
  ASSERT_TRUE(client) << client.error();
  auto loads = run(diagnostics::read_cluster_pods(*client, {"team-001"}));
  ASSERT_TRUE(loads);
  PodLoadRecords want_loads;
  for (const auto& p : stored_pods) want_loads.push_back(pod_load_record(p));
  auto by_load = [](const PodLoadRecord& a, const PodLoadRecord& b) {
    const auto key = [](const PodLoadRecord& r) {
      return std::tie(r.node_name, r.phase, r.bounds.cpu_request_millicores,
                      r.bounds.cpu_limit_millicores, r.bounds.memory_request_bytes,
                      r.bounds.memory_limit_bytes);
    };
    return key(a) < key(b);
  };
  std::sort(loads->begin(), loads->end(), by_load);
  std::sort(want_loads.begin(), want_loads.end(), by_load);
  EXPECT_EQ(*loads, want_loads);
}

TEST_F(DiagListPages, ALostLaterPageFailsTheReadNamingThePage) {
  cluster_->add_fault(expired("^/api/v1/events$"));
  cluster_->add_fault(expired("^/api/v1/pods$"));
  auto events = read_all();
  auto pods = read_pods();
  ASSERT_FALSE(events);
  ASSERT_FALSE(pods);
  for (const std::string& error : {events.error(), pods.error()}) {
    EXPECT_NE(error.find("page 2: "), std::string::npos) << error;
    EXPECT_NE(error.find("the continue token is too old"), std::string::npos) << error;
  }
}

// The pods handed over a page at a time are list_pods' pods, part by part;
// a namespace whose read failed is no part of the result, and a lost later
// page fails the read as list_pods fails it.
TEST_F(DiagListPages, PodsFoldedPageByPageAreTheListedPods) {
  auto client = run(k8s_client::client_for_context("fake"));
  ASSERT_TRUE(client) << client.error();
  struct Folded {
    std::mutex mutex;
    std::map<std::size_t, std::vector<PodRecords>> pages;
    PodPageSink sink() {
      return [this](std::size_t part, PodRecords&& records) {
        std::lock_guard lock(mutex);
        pages[part].push_back(std::move(records));
      };
    }
    PodRecords of(const std::vector<std::size_t>& parts) {
      PodRecords all;
      for (std::size_t part : parts)
        for (auto& page : pages[part]) all.insert(all.end(), page.begin(), page.end());
      return all;
    }
  };

  Folded whole;
  auto parts = run(fold_pods(*client, {}, whole.sink()));
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(*parts, std::vector<std::size_t>{0});
  EXPECT_EQ(whole.pages[0].size(), 6u) << "6,000 pods in pages of 1,000";
  EXPECT_EQ(whole.of(*parts), *read_pods());

  // Parts by the distinct namespaces in the order given; one that fails
  // leaves the others.
  fakecluster::FaultRule broken;
  broken.method = "GET";
  broken.path_regex = "^/api/v1/namespaces/team-000/pods$";
  broken.status = 500;
  cluster_->add_fault(broken);
  Folded some;
  parts = run(fold_pods(*client, {"team-001", "team-000", "team-001"}, some.sink()));
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(*parts, std::vector<std::size_t>{0});
  EXPECT_EQ(some.of(*parts), *run(list_pods(*client, {"team-001"})));
  cluster_->clear_faults();

  cluster_->add_fault(expired("^/api/v1/pods$"));
  Folded cut;
  parts = run(fold_pods(*client, {}, cut.sink()));
  ASSERT_FALSE(parts);
  EXPECT_NE(parts.error().find("page 2: "), std::string::npos) << parts.error();
}

// Each page is asked about, in order, by its place and the hash of its
// items before it is read; the pages skipped are not handed over, the
// others are the same records as unskipped, and an unchanged page hashes
// the same in the next read.
TEST_F(DiagListPages, FoldedPagesAreAskedAboutBeforeTheyAreRead) {
  auto client = run(k8s_client::client_for_context("fake"));
  ASSERT_TRUE(client) << client.error();
  const auto fold = [&](std::set<std::size_t> skipped, std::vector<std::uint64_t>& hashes,
                        std::vector<PodRecords>& pages) {
    PageSkip skip = [&, skipped](std::size_t part, std::size_t page,
                                    std::optional<std::uint64_t> hash) {
      EXPECT_EQ(part, 0u);
      EXPECT_EQ(page, hashes.size());
      EXPECT_TRUE(hash.has_value());
      hashes.push_back(hash.value_or(0));
      return skipped.contains(page);
    };
    return run(fold_pods(*client, {},
                         [&](std::size_t, PodRecords&& records) { pages.push_back(records); },
                         skip));
  };
  std::vector<std::uint64_t> first, second;
  std::vector<PodRecords> all, some;
  ASSERT_TRUE(fold({}, first, all));
  ASSERT_EQ(all.size(), 6u);
  ASSERT_TRUE(fold({1, 4, 5}, second, some));
  EXPECT_EQ(second, first);
  EXPECT_EQ(std::set<std::uint64_t>(first.begin(), first.end()).size(), 6u);
  ASSERT_EQ(some.size(), 3u);
  EXPECT_EQ(some[0], all[0]);
  EXPECT_EQ(some[1], all[2]);
  EXPECT_EQ(some[2], all[3]);
}

// The events folded are list_events' events, in pages of 5,000; a page
// skipped is left out.
TEST_F(DiagListPages, EventsFoldedPageByPageAreTheListedEvents) {
  auto client = run(k8s_client::client_for_context("fake"));
  ASSERT_TRUE(client) << client.error();
  const auto fold = [&](std::optional<std::size_t> skipped) {
    EventRecords all;
    std::size_t pages = 0;
    PageSkip skip = [&](std::size_t, std::size_t page, std::optional<std::uint64_t> hash) {
      return hash && page == skipped;
    };
    auto parts = run(fold_events(*client, {}, "",
                                 [&](std::size_t, EventRecords&& records) {
                                   ++pages;
                                   all.insert(all.end(), records.begin(), records.end());
                                 },
                                 skip));
    EXPECT_TRUE(parts) << parts.error();
    return std::pair(pages, all);
  };
  const auto [pages, events] = fold(std::nullopt);
  EXPECT_EQ(pages, 3u) << "12,000 events in pages of 5,000";
  EXPECT_EQ(events, *read_all());
  const auto [fewer, some] = fold(1);
  EXPECT_EQ(fewer, 2u);
  ASSERT_EQ(some.size(), 7000u);
  EXPECT_TRUE(std::equal(some.begin(), some.begin() + 5000, events.begin()));
  EXPECT_TRUE(std::equal(some.begin() + 5000, some.end(), events.begin() + 10000));
}
