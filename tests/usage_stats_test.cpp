// The kubelet stats summary: strict reading, pod and network readings, the
// rate memory, the overall state, and the usage read against the fake API
// server with and without metrics-server, with forbidden and slow kubelets.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/cluster/client.hpp"
#include "core/diag/reads.hpp"
#include "core/usage/live_read.hpp"
#include "core/usage/pod_reading.hpp"
#include "core/usage/stats_read.hpp"
#include "tests/catalogue_cluster.hpp"
#include "tests/fakecluster/testing/https_client.hpp"

using namespace quillfen;
using namespace quillfen::usage;
using namespace std::chrono_literals;

namespace {

KubeletNodeReading parsed(std::string_view text) {
  auto r = parse_kubelet_summary(text);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : KubeletNodeReading{};
}

}  // namespace

TEST(UsageStatsParse, NodeFiguresPodsAndUnreadableSummaries) {
  auto r = parsed(R"({"node":{"nodeName":"n","cpu":{"usageNanoCores":250000000},
    "memory":{"workingSetBytes":1024,"usageBytes":9},"fs":{"usedBytes":10,"capacityBytes":40}},
    "pods":[{"podRef":{"name":"p","namespace":"ns","uid":"u1"},
             "containers":[{"cpu":{"usageNanoCores":100000000}},{"cpu":{"usageNanoCores":50000000},
                            "memory":{"workingSetBytes":7}}],
             "ephemeral-storage":{"usedBytes":5,"capacityBytes":99}}]} )");
  EXPECT_EQ(r.cpu_millicores, 250.0);
  EXPECT_EQ(r.memory_bytes, 1024.0);
  EXPECT_EQ(r.fs_used_bytes, 10.0);
  EXPECT_EQ(r.fs_capacity_bytes, 40.0);
  ASSERT_EQ(r.pods.size(), 1u);
  EXPECT_EQ(r.pods[0].namespace_, "ns");
  EXPECT_EQ(r.pods[0].uid, "u1");
  EXPECT_EQ(r.pods[0].cpu_millicores, 150.0);  // summed over the containers
  EXPECT_EQ(r.pods[0].memory_bytes, 7.0);
  EXPECT_EQ(r.pods[0].ephemeral_used_bytes, 5.0);
  EXPECT_FALSE(r.pods[0].network);

  // A node object without figures and no pods: a reading with nothing in it.
  EXPECT_EQ(parsed(R"({"node":{}})"), KubeletNodeReading{});
  // Null optional records and numbers count as absent.
  EXPECT_EQ(parsed(R"({"node":{"cpu":null,"fs":{"usedBytes":null}},"pods":null})"),
            KubeletNodeReading{});
  // Neither the pod nor a container reports CPU: absent, not 0.
  auto none = parsed(R"({"node":{},"pods":[{"podRef":{"name":"p","namespace":"n"},
                          "containers":[{},{}]}]})");
  EXPECT_FALSE(none.pods.at(0).cpu_millicores);

  for (const char* bad : {
           R"({})",                                            // no node
           R"({"node":{},"node":{}})",                         // repeated key
           R"({"node":{"cpu":{"usageNanoCores":"5"}}})",       // string for a number
           R"({"node":{"cpu":{"usageNanoCores":-5}}})",        // negative
           R"({"node":{"fs":{"usedBytes":1.5}}})",             // fractional
           R"({"node":{},"pods":[{"podRef":{"name":"p"}}]})",  // no namespace
           R"({"node":{},"pods":[{}]})",                       // no podRef
           R"({"node":{}} x)",                                 // trailing text
           R"({"node":)",                                      // broken JSON
       }) {
    auto r = parse_kubelet_summary(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("unreadable kubelet summary: ")) << r.error();
  }
  EXPECT_NE(
      parse_kubelet_summary(R"({"node":{},"node":{}})").error().find("duplicate field `node`"),
      std::string::npos);
}

// The quick reader beside the strict one: for any text both give the same
// result, value or message; the quick one takes the plain text kubelets
// write and gives up on the rest.
TEST(UsageStatsParse, QuickAndStrictReadersAgree) {
  const auto with_pod = [](std::string pod) { return R"({"node":{},"pods":[)" + pod + "]}"; };
  const auto nested = [](int levels) {
    return R"({"node":{},"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  struct Case {
    const char* what;
    std::string text;
    bool quick;  // taken by the quick reader
  };
  const Case cases[] = {
      {"a summary", R"({"node":{"cpu":{"usageNanoCores":250000000},"fs":{"usedBytes":1,
        "capacityBytes":2}},"pods":[{"podRef":{"name":"p","namespace":"ns","uid":"u"},
        "containers":[{"cpu":{"usageNanoCores":7},"memory":{"workingSetBytes":9}},{}],
        "ephemeral-storage":{"usedBytes":5,"capacityBytes":9},"network":{"time":
        "2024-05-01 10:00:00Z","rxBytes":1,"txBytes":2,"interfaces":[]}}]})",
       true},
      {"white space of every kind", " \t\r\n{ \"node\" : { } , \"pods\" : [ ] } \n", true},
      {"nulls where records may be absent",
       R"({"node":{"cpu":null,"fs":{"usedBytes":null}},"pods":null})", true},
      {"unlisted keys twice, values of every kind",
       R"({"x":1,"x":[true,false,null,{"y":"z"},0],"node":{"nodeName":"a","nodeName":"b"}})", true},
      {"a DEL in a name", with_pod("{\"podRef\":{\"name\":\"p\x7f\",\"namespace\":\"n\"}}"), true},
      {"the largest u64", R"({"node":{"cpu":{"usageNanoCores":18446744073709551615}}})", true},
      {"60 levels", nested(60), true},
      {"an escape in a name", with_pod(R"({"podRef":{"name":"p\u0041","namespace":"n"}})"), false},
      {"an escaped key", R"({"no\u0064e":{"cpu":{"usageNanoCores":1}}})", false},
      {"UTF-8 in a name", with_pod("{\"podRef\":{\"name\":\"p\xc3\xa9\",\"namespace\":\"n\"}}"),
       false},
      {"broken UTF-8", with_pod("{\"podRef\":{\"name\":\"p\xff\",\"namespace\":\"n\"}}"), false},
      {"a lone surrogate", R"({"node":{},"x":"\udc00"})", false},
      {"a control character", "{\"node\":{},\"x\":\"a\x01\"}", false},
      {"a fraction passed over", R"({"node":{},"load":1.5})", false},
      {"an exponent passed over", R"({"node":{},"load":1e3})", false},
      {"a negative passed over", R"({"node":{},"load":-1})", false},
      {"minus zero", R"({"node":{"fs":{"usedBytes":-0}}})", false},
      {"past the largest u64", R"({"node":{"cpu":{"usageNanoCores":18446744073709551616}}})",
       false},
      {"a leading zero", R"({"node":{"fs":{"usedBytes":01}}})", false},
      {"a fraction read", R"({"node":{"fs":{"usedBytes":1.0}}})", false},
      {"node twice", R"({"node":{},"node":{}})", false},
      {"a name twice", with_pod(R"({"podRef":{"name":"a","name":"b","namespace":"n"}})"), false},
      {"network twice", with_pod(R"({"podRef":{"name":"a","namespace":"n"},"network":null,
        "network":{}})"), false},
      {"no node", R"({"pods":[]})", false},
      {"no podRef", with_pod("{}"), false},
      {"no namespace", with_pod(R"({"podRef":{"name":"p"}})"), false},
      {"a null name", with_pod(R"({"podRef":{"name":null,"namespace":"n"}})"), false},
      {"a null node", R"({"node":null})", false},
      {"a null container", with_pod(R"({"podRef":{"name":"p","namespace":"n"},
        "containers":[null]})"), false},
      {"a string for a number", R"({"node":{"cpu":{"usageNanoCores":"5"}}})", false},
      {"a number for a time", with_pod(R"({"podRef":{"name":"p","namespace":"n"},
        "network":{"time":5}})"), false},
      {"a list for a record", R"({"node":[]})", false},
      {"a list for the summary", R"([{"node":{}}])", false},
      {"a trailing comma", R"({"node":{},})", false},
      {"a trailing comma in a list", R"({"node":{},"x":[1,]})", false},
      {"text after the value", R"({"node":{}} x)", false},
      {"a second value", R"({"node":{}}{})", false},
      {"a NUL after the value", std::string("{\"node\":{}}\0", 12), false},
      {"a byte order mark", "\xEF\xBB\xBF{\"node\":{}}", false},
      {"100 levels", nested(100), false},
      {"200 levels", nested(200), false},
      {"a broken word", R"({"node":{},"x":nul})", false},
      {"a word run on", R"({"node":{},"x":truex})", false},
      {"cut short", R"({"node":{"cpu":)", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    const auto quick = parse_plain_kubelet_summary(c.text);
    const auto strict = parse_kubelet_summary_strict(c.text);
    EXPECT_EQ(quick.has_value(), c.quick) << c.what;
    if (quick) {
      EXPECT_EQ(strict, *quick) << c.what;
    }
    EXPECT_EQ(parse_kubelet_summary(c.text), strict) << c.what;
  }
  // What the quick reader made of the first case.
  const auto r = *parse_plain_kubelet_summary(cases[0].text);
  ASSERT_EQ(r.pods.size(), 1u);
  EXPECT_EQ(r.pods[0].cpu_millicores, 7e-6);
  EXPECT_EQ(r.pods[0].memory_bytes, 9.0);
  EXPECT_EQ(r.pods[0].ephemeral_used_bytes, 5.0);
  EXPECT_EQ(r.pods[0].network, (PodNetworkReading{1, 2, 0, 0, 1714557600}));
  EXPECT_EQ(r.fs_capacity_bytes, 2.0);
}

// Values the quick reader passes over are checked as the strict reader
// checks them, nesting counted from the summary: whatever their shape, the
// two readers agree.
TEST(UsageStatsParse, PassedOverValuesOfEveryShape) {
  const auto skipped = [](const std::string& value) {
    return R"({"node":{"cpu":{"usageNanoCores":1}},"x":)" + value + "}";
  };
  const auto deep = [](int levels, const std::string& inner) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      open += i % 2 ? R"({"k":)" : "[";
      close.insert(0, i % 2 ? "}" : "]");
    }
    return open + inner + close;
  };
  struct Case {
    std::string text;
    bool quick;
  };
  const Case cases[] = {
      {skipped(R"({"a":[{"b":{}},[],[[]],{"c":[1,"d",true,null,false]}],"e":{}})"), true},
      {skipped(deep(63, "0")), true},   // 64 levels with the summary's
      {skipped(deep(64, "0")), false},  // 65
      {skipped(deep(63, "[]")), false},
      {skipped("[}"), false},
      {skipped("{]"), false},
      {skipped(R"({"a":[1,2})"), false},
      {skipped(R"([{"a":1]})"), false},
      {skipped(R"({"a" 1})"), false},
      {skipped(R"({"a":})"), false},
      {skipped(R"({1:2})"), false},
      {skipped(R"({"a":1,})"), false},
      {skipped(R"({,"a":1})"), false},
      {skipped("[1 2]"), false},
      {skipped("[,]"), false},
      {skipped(R"([{"a":1}{"b":2}])"), false},
      {skipped(R"(["a\"b"])"), false},
      {skipped(R"(["0123456789abcdef\"])"), false},
      {skipped("[\"0123456789abcd\x01\"]"), false},
      {skipped("[\"0123456789\xc3\xa9" "abcd\"]"), false},
      {skipped("[\"0123456789abcdef0123456789\"]"), true},
      {skipped("[99999999999999999999]"), false},  // past 64 bits
      {skipped("[12345678901234567890]"), true},
      {skipped("[1234567890123456789]"), true},
      {skipped("[18446744073709551615]"), true},
      {skipped("[18446744073709551616]"), false},
      {skipped("[tru]"), false},
      {skipped("[nulls]"), false},
      {R"({"node":{},"x":[[[)", false},
      {R"({"node":{},"x":{"a":)", false},
      {R"({"node":{},"x":"abcdefghijklmnop)", false},
  };
  for (const auto& c : cases) {
    const auto quick = parse_plain_kubelet_summary(c.text);
    const auto strict = parse_kubelet_summary_strict(c.text);
    EXPECT_EQ(quick.has_value(), c.quick) << c.text;
    if (quick) {
      EXPECT_EQ(strict, *quick) << c.text;
    }
    EXPECT_EQ(parse_kubelet_summary(c.text), strict) << c.text;
  }
}

// The summaries of the fake's generated nodes, as a kubelet writes them:
// the quick reader takes each, with the strict reader's figures.
TEST(UsageStatsParse, GeneratedSummariesAreReadQuickly) {
  fakecluster::Options o;
  o.controller = false;
  o.generate = fakecluster::GenerateOptions{3, 40, 4, 2, 0};
  auto c = fakecluster::FakeCluster::start(std::move(o));
  ASSERT_TRUE(c) << c.error();
  fakecluster::testing::Client admin(**c, fakecluster::testing::Credentials::admin(**c));
  std::size_t pods = 0;
  for (const auto& node : (*c)->list_objects("v1", "Node")) {
    const std::string name = node["metadata"]["name"];
    const auto answer = admin.get(node_summary_path(name));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto quick = parse_plain_kubelet_summary(answer.body);
    const auto strict = parse_kubelet_summary_strict(answer.body);
    ASSERT_TRUE(quick) << name;
    ASSERT_TRUE(strict) << strict.error();
    EXPECT_EQ(*quick, *strict) << name;
    EXPECT_TRUE(quick->cpu_millicores && quick->fs_capacity_bytes) << name;
    for (const auto& p : quick->pods) EXPECT_TRUE(p.uid && p.network && p.memory_bytes) << p.name;
    pods += quick->pods.size();
  }
  (*c)->stop();
  EXPECT_GT(pods, 20u);
}

TEST(UsageStatsParse, NetworkReadings) {
  RawNetwork own;
  own.time = "2024-05-01T10:00:00Z";
  own.default_interface.rx_bytes = 10;
  own.default_interface.tx_bytes = 20;
  auto r = pod_network_reading(own);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rx_bytes, 10u);
  EXPECT_EQ(r->tx_bytes, 20u);

  RawNetwork two = own;  // the interfaces' figures win over the object's own
  two.interfaces = {{10, 1, 2, std::nullopt}, {5, 1, 1, 4}};
  r = pod_network_reading(two);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rx_bytes, 15u);
  EXPECT_EQ(r->tx_bytes, 2u);
  EXPECT_EQ(r->rx_errors, 3u);
  EXPECT_EQ(r->tx_errors, 4u);

  RawNetwork rx_only = own;
  rx_only.interfaces = {{10, std::nullopt, std::nullopt, std::nullopt}};
  EXPECT_FALSE(pod_network_reading(rx_only));
  RawNetwork no_time = own;
  no_time.time.reset();
  EXPECT_FALSE(pod_network_reading(no_time));
  RawNetwork bad_time = own;
  bad_time.time = "yesterday";
  EXPECT_FALSE(pod_network_reading(bad_time));

  // The offset is applied and the fraction dropped.
  RawNetwork offset = own;
  offset.time = "2024-05-01 00:00:10.9+01:00";
  r = pod_network_reading(offset);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->time_unix, 1714518010);  // 2024-04-30T23:00:10Z
}

TEST(UsageStatsRates, TwoReadingsResetsAndExpiry) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::string uid = "rates-" + std::to_string(t0.time_since_epoch().count());
  auto at = [&](std::uint64_t rx, std::int64_t time, std::chrono::seconds later) {
    return network_rates_at(uid, PodNetworkReading{rx, rx, 0, 0, time}, t0 + later);
  };
  EXPECT_FALSE(at(100, 1000, 0s));  // first reading
  auto r = at(300, 1010, 10s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, 20.0);
  EXPECT_EQ(r->second, 20.0);
  r = at(300, 1010, 12s);  // the kubelet has not refreshed
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, 20.0);
  EXPECT_FALSE(at(50, 1020, 20s));   // counter reset
  EXPECT_TRUE(at(150, 1030, 30s));   // rates again
  EXPECT_FALSE(at(200, 1029, 31s));  // time went back
  EXPECT_TRUE(at(300, 1040, 40s));
  EXPECT_TRUE(at(400, 1050, 40s + 899s));          // 899 s later: still remembered
  EXPECT_FALSE(at(500, 1060, 40s + 899s + 900s));  // 900 s since the last write: forgotten
}

// Each pod's entry ages on its own: a call for one pod forgets the others
// that went unread for 900 s, and keeps those refreshed since.
TEST(UsageStatsRates, OtherPodsExpireOnTheirOwnClock) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::string tag = "ages-" + std::to_string(t0.time_since_epoch().count());
  auto at = [&](const std::string& pod, std::uint64_t rx, std::int64_t time,
                std::chrono::seconds later) {
    return network_rates_at(tag + pod, PodNetworkReading{rx, rx, 0, 0, time}, t0 + later);
  };
  EXPECT_FALSE(at("a", 100, 1000, 0s));
  EXPECT_FALSE(at("b", 100, 1000, 0s));
  EXPECT_TRUE(at("a", 200, 1010, 500s));    // a refreshed; b is still 0 s old in the map
  EXPECT_FALSE(at("c", 100, 1000, 950s));   // b expired here, a did not
  EXPECT_TRUE(at("a", 300, 1020, 1000s));   // 500 s since a's last reading
  EXPECT_FALSE(at("b", 300, 1020, 1000s));  // forgotten: a first reading again
  EXPECT_TRUE(at("b", 400, 1030, 1010s));
}

// The memory keeps each pod's rates whatever the order pods are read in,
// as pods come and go and as it grows and forgets.
TEST(UsageStatsRates, AnyOrderOfManyPods) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::string tag = "many-" + std::to_string(t0.time_since_epoch().count()) + "-";
  auto at = [&](int pod, std::uint64_t rx, std::int64_t time, std::chrono::seconds later) {
    return network_rates_at(tag + std::to_string(pod), PodNetworkReading{rx, rx, 0, 0, time},
                            t0 + later);
  };
  constexpr int kPods = 300;
  for (int p = 0; p < kPods; ++p) EXPECT_FALSE(at(p, 100, 1000, 0s)) << p;
  // In reverse, then every third pod from the middle on: each has its own rate.
  for (int p = kPods - 1; p >= 0; --p) {
    const auto r = at(p, 100 + 10 * static_cast<std::uint64_t>(p), 1010, 10s);
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->first, static_cast<double>(p)) << p;
  }
  for (int i = 0; i < kPods; ++i) {
    const int p = (kPods / 2 + 3 * i) % kPods;
    const auto r = at(p, 100 + 30 * static_cast<std::uint64_t>(p), 1020, 20s);
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->first, 2.0 * p) << p;
  }
  // Pods read again later keep their rates; the others are forgotten.
  for (int p = 0; p < kPods; p += 2)
    EXPECT_TRUE(at(p, 100 + 40 * static_cast<std::uint64_t>(p), 1030, 500s));
  for (int p = 0; p < kPods; ++p) {
    const auto r = at(p, 100 + 50 * static_cast<std::uint64_t>(p), 1040, 20s + 900s);
    EXPECT_EQ(r.has_value(), p % 2 == 0) << p;
  }
}

TEST(UsageStatsStatus, OverallStateAndFailures) {
  using K = KubeletSourceStatus::Kind;
  const NodeOutcome ok = KubeletNodeReading{};
  const NodeOutcome forbidden = api_failure(403, "nodes/proxy is forbidden");
  const NodeOutcome failed = api_failure(503, "unavailable");
  const NodeOutcome timed_out = KubeletFailure{KubeletFailure::Kind::TimedOut, {}};
  EXPECT_EQ(std::get<KubeletFailure>(failed).text, "503: unavailable");
  EXPECT_EQ(kubelet_source_status({}).kind, K::NoNodes);
  EXPECT_EQ(kubelet_source_status({&forbidden, &ok}).kind, K::Available);
  EXPECT_EQ(kubelet_source_status({&failed, &forbidden}),
            (KubeletSourceStatus{K::Forbidden, "nodes/proxy is forbidden"}));
  EXPECT_EQ(kubelet_source_status({&timed_out, &failed}),
            (KubeletSourceStatus{K::Unreachable, "timed out"}));
}

TEST(UsageStatsAssemble, KubeletFillsInWhereTheMetricsApiFailed) {
  KubeletNodeReading reading;
  reading.cpu_millicores = 300;
  reading.memory_bytes = 1000;
  reading.fs_used_bytes = 5;
  KubeletPodReading known{"ns", "known", std::nullopt, 1, 2, 3, std::nullopt};
  KubeletPodReading other{"ns", "other", std::nullopt, 4, 5, 6, std::nullopt};
  reading.pods = {known, other};
  UsageOptions options{{}, true, true, true};

  ClusterUsage u;
  u.nodes["n"].cpu_millicores = 100;
  u.nodes["n"].source = UsageSource::MetricsServer;
  u.pods[{"ns", "known"}] = PodUsage{9, 9, std::nullopt, std::nullopt, UsageSource::MetricsServer};
  assemble_usage(u, "n", reading, options, false, false);
  EXPECT_EQ(u.nodes["n"].cpu_millicores, 100.0);  // metrics-server's figure stays
  EXPECT_EQ(u.nodes["n"].source, UsageSource::MetricsServer);
  EXPECT_EQ(u.nodes["n"].fs_used_bytes, 5.0);
  EXPECT_EQ(u.pods.at({"ns", "known"}).cpu_millicores, 9.0);
  EXPECT_EQ(u.pods.at({"ns", "known"}).ephemeral_used_bytes, 3.0);
  EXPECT_EQ(u.pods.at({"ns", "other"}).source, UsageSource::Kubelet);

  ClusterUsage failed;
  assemble_usage(failed, "n", reading, options, true, true);
  EXPECT_EQ(failed.nodes["n"].cpu_millicores, 300.0);
  EXPECT_EQ(failed.nodes["n"].source, UsageSource::Kubelet);
  EXPECT_EQ(failed.pods.at({"ns", "known"}).cpu_millicores, 1.0);
}

// A pod a later node names again: the first reading made its row, the
// second only brings its storage and network figures, as for a pod the
// metrics API had; across more pods than the first index holds.
TEST(UsageStatsAssemble, APodNamedAgainJoinsItsRow) {
  UsageOptions options{{}, false, true, true};
  KubeletNodeReading first, again;
  for (int i = 0; i < 100; ++i) {
    const std::string name = fmt::format("p{}", i);
    first.pods.push_back({"ns", name, std::nullopt, 1, 2, 3, std::nullopt});
    again.pods.push_back({"ns", name, std::nullopt, 4, 5, 6, std::nullopt});
  }
  ClusterUsage u;
  u.pods[{"ns", "p0"}] = PodUsage{9, 9, std::nullopt, std::nullopt, UsageSource::MetricsServer};
  {
    UsageAssembly assembly(u, options, false, false);
    assembly.add("a", first);
    assembly.add("b", again);
  }
  ASSERT_EQ(u.pods.size(), 100u);
  EXPECT_EQ(u.pods.at({"ns", "p0"}), (PodUsage{9, 9, 6, std::nullopt, UsageSource::MetricsServer}));
  for (int i = 1; i < 100; ++i)
    EXPECT_EQ(u.pods.at({"ns", fmt::format("p{}", i)}),
              (PodUsage{1, 2, 6, std::nullopt, UsageSource::Kubelet}))
        << i;
  // Without the metrics API's rows the last reading of a pod is its row.
  ClusterUsage failed;
  UsageAssembly assembly(failed, options, true, true);
  assembly.add("a", first);
  assembly.add("b", again);
  EXPECT_EQ(failed.pods.at({"ns", "p7"}), (PodUsage{4, 5, 6, std::nullopt, UsageSource::Kubelet}));
}

namespace {

class UsageRead : public catalogue_test::ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    ASSERT_TRUE(cluster_->put_object(
        {{"apiVersion", "v1"},
         {"kind", "Pod"},
         {"metadata", {{"name", "web"}, {"namespace", "default"}, {"uid", "uid-web"}}},
         {"spec", {{"nodeName", "node-1"}, {"containers", {{{"name", "c"}, {"image", "x"}}}}}},
         {"status", {{"phase", "Running"}}}}));
  }
  kube::Client client() {
    auto c = run(k8s_client::client_for_context("fake"));
    EXPECT_TRUE(c) << c.error();
    return *c;
  }
  ClusterUsage read(UsageOptions options) { return run(fetch_usage(client(), options)); }
};

}  // namespace

TEST_F(UsageRead, NothingAskedMakesNoRequest) {
  cluster_->clear_requests();
  EXPECT_EQ(read({}), ClusterUsage{});
  EXPECT_TRUE(cluster_->requests().empty());
}

TEST_F(UsageRead, MetricsServerAndKubeletTogether) {
  auto u = read({{}, true, true, true});
  EXPECT_TRUE(u.metrics_api_answered);
  EXPECT_EQ(u.kubelet.kind, KubeletSourceStatus::Kind::Available);
  const auto& node = u.nodes.at("node-1");
  EXPECT_EQ(node.source, UsageSource::MetricsServer);
  EXPECT_TRUE(node.fs_used_bytes && node.fs_capacity_bytes);
  EXPECT_TRUE(node.capacity.cpu_millicores);
  const auto& pod = u.pods.at({"default", "web"});
  EXPECT_EQ(pod.source, UsageSource::MetricsServer);
  EXPECT_TRUE(pod.ephemeral_used_bytes);
  ASSERT_TRUE(pod.network);  // the kubelet's counters; rates need a second reading
  EXPECT_TRUE(u.node_failures.empty());

  // Pods only, without the kubelets: no kubelet read.
  cluster_->clear_requests();
  auto pods_only = read({{}, false, true, false});
  EXPECT_TRUE(pods_only.metrics_api_answered);
  EXPECT_TRUE(pods_only.nodes.empty());
  EXPECT_FALSE(pods_only.pods.at({"default", "web"}).network);
  EXPECT_TRUE(requests("/api/v1/nodes/node-1/proxy").empty());
}

TEST_F(UsageRead, WithoutMetricsServerTheKubeletsAnswer) {
  cluster_->set_metrics_available(false);
  auto u = read({{}, true, true, false});
  EXPECT_FALSE(u.metrics_api_answered);
  EXPECT_EQ(u.nodes.at("node-1").source, UsageSource::Kubelet);
  EXPECT_TRUE(u.nodes.at("node-1").cpu_millicores);
  EXPECT_EQ(u.pods.at({"default", "web"}).source, UsageSource::Kubelet);

  // Pods only: the kubelets are read because the metrics API had nothing.
  auto pods_only = read({{}, false, true, false});
  EXPECT_FALSE(pods_only.metrics_api_answered);
  EXPECT_TRUE(pods_only.nodes.empty());
  EXPECT_EQ(pods_only.pods.at({"default", "web"}).source, UsageSource::Kubelet);
  EXPECT_EQ(pods_only.kubelet.kind, KubeletSourceStatus::Kind::Available);
}

TEST_F(UsageRead, ForbiddenSlowAndSkippedKubelets) {
  cluster_->set_metrics_available(false);
  cluster_->add_fault({"GET", "/proxy/stats/summary$", "", 403, "", "nodes/proxy forbidden"});
  auto u = read({{}, true, true, false});
  EXPECT_EQ(u.kubelet,
            (KubeletSourceStatus{KubeletSourceStatus::Kind::Forbidden, "nodes/proxy forbidden"}));
  EXPECT_EQ(u.node_failures.at("node-1").kind, KubeletFailure::Kind::Forbidden);
  EXPECT_TRUE(u.nodes.at("node-1").capacity.cpu_millicores);
  EXPECT_FALSE(u.nodes.at("node-1").source);
  EXPECT_TRUE(u.pods.empty());

  // A kubelet that never answers is given up after 5 s.
  cluster_->clear_faults();
  quillfen::fakecluster::FaultRule hang;
  hang.path_regex = "/proxy/stats/summary$";
  hang.hang = true;
  cluster_->add_fault(hang);
  const auto start = std::chrono::steady_clock::now();
  auto slow = run(collect_node_stats(client(), {"node-1", "node-1"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  ASSERT_EQ(slow.size(), 1u);  // the name once
  EXPECT_EQ(std::get<KubeletFailure>(slow[0].second).kind, KubeletFailure::Kind::TimedOut);

  // 151 names: the first 150 in byte order are read, the last is skipped.
  cluster_->clear_faults();
  std::vector<std::string> names;
  for (int i = 0; i < 151; ++i) names.push_back(fmt::format("n{:03}", 150 - i));
  auto many = run(collect_node_stats(client(), names));
  ASSERT_EQ(many.size(), 151u);
  EXPECT_EQ(many.back().first, "n150");
  EXPECT_EQ(std::get<KubeletFailure>(many.back().second).kind, KubeletFailure::Kind::Skipped);
  std::size_t read_names = 0;
  for (const auto& r : requests("/api/v1/nodes/n"))
    read_names += !r.path.starts_with("/api/v1/nodes/node-1");
  EXPECT_EQ(read_names, 150u);
}

// A metrics API that refuses the account is there: only a refusal says so,
// whether the kubelets answer or not.
TEST_F(UsageRead, ARefusedMetricsApiIsToldFromAMissingOne) {
  cluster_->set_metrics_available(false);
  EXPECT_FALSE(read({{}, true, true, false}).metrics_api_forbidden);

  cluster_->set_metrics_available(true);
  cluster_->add_fault({"GET", "^/apis/metrics.k8s.io/", "", 403, "", "metrics are forbidden"});
  for (const bool nodes : {true, false}) {
    auto u = read({{}, nodes, true, false});
    EXPECT_FALSE(u.metrics_api_answered) << nodes;
    EXPECT_TRUE(u.metrics_api_forbidden) << nodes;
    EXPECT_EQ(u.pods.at({"default", "web"}).source, UsageSource::Kubelet) << nodes;
  }
  // One pod's reading: the server's sentence, not the Status around it.
  auto one = run(get_pod_metrics("fake", "default", "web"));
  ASSERT_FALSE(one);
  EXPECT_EQ(classify_metrics_error(one.error()),
            (MetricsError{MetricsErrorKind::Forbidden, "metrics are forbidden"}));
}

// A metrics API that sends a figure which does not read: the pod's CPU is
// absent all the way to the diagnostics' pod row the sizing view draws, never
// 0, while its memory still reads.
class UnreadableMetrics : public UsageRead {
 protected:
  quillfen::fakecluster::Options options() override {
    auto o = UsageRead::options();
    o.scenario = home_ / "scenario";
    std::filesystem::create_directories(o.scenario);
    std::ofstream(o.scenario / "scenario.yaml")
        << "metrics:\n  pods:\n    default/web: {cpu: {raw: lots}, memory: 100Mi}\n";
    return o;
  }
};

TEST_F(UnreadableMetrics, AFigureThatDoesNotReadIsAbsent) {
  const auto u = read({{}, false, true, false});
  ASSERT_TRUE(u.metrics_api_answered);
  const auto& pod = u.pods.at({"default", "web"});
  EXPECT_EQ(pod.cpu_millicores, std::nullopt);
  EXPECT_EQ(pod.memory_bytes, 100.0 * 1024 * 1024);

  const auto report = run(diagnostics::collect_diagnostics({"fake"}, {}));
  ASSERT_EQ(report.pods.size(), 1u);
  EXPECT_EQ(report.pods[0].cpu_used_millicores, std::nullopt);
  EXPECT_EQ(report.pods[0].memory_used_bytes, 100.0 * 1024 * 1024);
}

// The PodMetrics list is read from its text; the rows are those the values
// road gives, with the same skipped items, zero figures for what is not
// there and unknown (NaN) ones for what does not read, and text that
// simdjson refuses (a byte order mark) is still read.
TEST(PodMetricsText, RowsAsTheValuesRoadGivesThem) {
  const std::string list = R"({"kind":"PodMetricsList","apiVersion":"metrics.k8s.io/v1beta1",
    "metadata":{},"items":[
    {"metadata":{"name":"web","namespace":"shop"},"containers":[
      {"name":"a","usage":{"cpu":"250m","memory":"64Mi"}},
      {"name":"b","usage":{"cpu":"1500000n","memory":"1Gi"}}]},
    {"metadata":{"name":"bare"},"containers":[{"name":"a","usage":{"cpu":"2"}}]},
    {"metadata":{"name":"odd","namespace":"shop"},"containers":[
      {"name":"a","usage":{"cpu":"lots","memory":7}},{"name":"b"},{"name":"c","usage":[]}]},
    {"metadata":{"namespace":"shop"},"containers":[]},
    {"metadata":{"name":"flat","namespace":"shop"},"containers":{}},
    "not an object"]})";
  const std::map<PodKey, std::pair<double, double>> expected = {
      {{"shop", "web"}, {251.5, 64.0 * 1024 * 1024 + 1024.0 * 1024 * 1024}},
      {{"", "bare"}, {2000.0, 0.0}}};
  // "lots" and 7 do not read: the pod's figures are unknown, not 0.
  auto without_odd = [](std::optional<std::map<PodKey, std::pair<double, double>>> rows) {
    if (!rows) return rows;
    auto odd = rows->extract(PodKey{"shop", "odd"});
    EXPECT_TRUE(!odd.empty() && std::isnan(odd.mapped().first) && std::isnan(odd.mapped().second));
    return rows;
  };
  EXPECT_EQ(without_odd(pod_metrics_rows_of_text(list)), expected);
  const auto values = nlohmann::json::parse(list);
  EXPECT_EQ(without_odd(pod_metrics_rows(values["items"].get<std::vector<nlohmann::json>>())), expected);
  EXPECT_EQ(without_odd(pod_metrics_rows_of_text("\xEF\xBB\xBF" + list)), expected);
  EXPECT_FALSE(read_figure(std::nan("")));
  EXPECT_EQ(read_figure(0.0), 0.0);

  EXPECT_EQ(pod_metrics_rows_of_text(R"({"kind":"PodMetricsList","items":null})"),
            (std::map<PodKey, std::pair<double, double>>{}));
  for (const char* bad : {"", "[]", R"({"kind":"PodMetricsList"})", R"({"items":{}})", "{"})
    EXPECT_FALSE(pod_metrics_rows_of_text(bad)) << bad;
}

// The list is read an item at a time, but takes exactly the texts the whole
// list read as one document takes, with the same rows: a fault in a member
// no row reads, between the items or after the list is still a fault, and
// names, repeats, nesting and integers count as they did.
TEST(PodMetricsText, ReadItemByItemAsTheWholeList) {
  using Rows = std::map<PodKey, std::pair<double, double>>;
  const std::string a = R"({"metadata":{"name":"a"},"containers":[{"usage":{"cpu":"1"}}]})";
  const std::string b = R"({"metadata":{"name":"b"},"containers":[]})";
  const Rows just_a = {{{"", "a"}, {1000.0, 0.0}}};
  const Rows a_and_b = {{{"", "a"}, {1000.0, 0.0}}, {{"", "b"}, {0.0, 0.0}}};
  // Nested arrays as deep as the whole list may hold them (512 levels, the
  // list's own counted), and one deeper: in an item and beside the items.
  const auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  struct Case {
    std::string name;
    std::string text;
    std::optional<Rows> rows;
  };
  const std::vector<Case> cases = {
      {"fault in an unread member", R"({"items":[)" + a + R"(],"metadata":{"x":tru}})",
       std::nullopt},
      {"fault in an item's unread member",
       R"({"items":[{"metadata":{"name":"a"},"window":30s,"containers":[]}]})", std::nullopt},
      {"no comma between items", R"({"items":[)" + a + b + "]}", std::nullopt},
      {"no colon", R"({"items" [)" + a + "]}", std::nullopt},
      {"text after the list", R"({"items":[)" + a + "]} x", std::nullopt},
      {"comma after the last item", R"({"items":[)" + a + ",]}", std::nullopt},
      {"comma after the last member", R"({"items":[)" + a + "],}", std::nullopt},
      {"comma before the first item", R"({"items":[,)" + a + "]}", std::nullopt},
      {"items that do not close", R"({"items":[)" + a, std::nullopt},
      {"a string that does not end", R"({"items":[)" + a + R"(],"x":"abc})", std::nullopt},
      {"brackets in strings", R"({"s":"]}[{\"","items":[)" + a + R"(,)" + b + "]}", a_and_b},
      {"spaces everywhere", " {\n \"items\" :\t[ " + a + " , " + b + " ] \r\n} ", a_and_b},
      {"bad escape in a name", R"({"it\qems":[)" + a + "]}", std::nullopt},
      {"bad escape in an item", R"({"items":[)" + a + R"(,"\q"]})", std::nullopt},
      {"escaped name", R"({"items":[)" + a + "]}", just_a},
      {"items named twice", R"({"items":[)" + a + R"(],"items":[)" + b + "]}", just_a},
      {"item nested to the limit",
       R"({"items":[{"metadata":{"name":"a"},"containers":[{"usage":{"cpu":"1"}}],"deep":)" +
           nested(509) + "}]}",
       just_a},
      {"item nested past the limit",
       R"({"items":[{"metadata":{"name":"a"},"containers":[],"deep":)" + nested(510) + "}]}",
       std::nullopt},
      {"member nested to the limit", R"({"items":[)" + a + R"(],"deep":)" + nested(511) + "}",
       just_a},
      {"member nested past the limit", R"({"items":[)" + a + R"(],"deep":)" + nested(512) + "}",
       std::nullopt},
      {"integer past 64 bits", R"({"items":[)" + a + R"(],"n":123456789012345678901234567890})",
       just_a},
  };
  for (const auto& c : cases) EXPECT_EQ(pod_metrics_rows_of_text(c.text), c.rows) << c.name;
}

// Items of the plain form are read straight from the text, others as
// documents of their own: either way the rows are the values road's (the
// first member of a name counting where one is named twice), and a fault
// anywhere in an item refuses the list.
TEST(PodMetricsText, PlainItemsAndOthersGiveTheSameRows) {
  using Rows = std::map<PodKey, std::pair<double, double>>;
  const auto list = [](const std::string& item) {
    return R"({"kind":"PodMetricsList","items":[)" + item + "]}";
  };
  const auto pod = [](const std::string& extra) {
    return R"({"metadata":{"name":"web","namespace":"shop"},"containers":[{"usage":{"cpu":"1",)"
           R"("memory":"1Ki"}}])" +
           extra + "}";
  };
  const auto deep = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  const auto values_road = [](const std::string& text) -> std::optional<Rows> {
    std::string copy = text;
    auto decoded = kube::decode_list(copy);
    if (!decoded) return std::nullopt;
    return pod_metrics_rows(decoded->items);
  };
  // Shapes without a name given twice: the values road is the reference.
  for (const std::string& item : {
           pod(R"(,"n":-1.5,"m":0,"z":-0.25)"),
           pod(R"(,"n":1e3)"),
           pod(R"(,"n":1234567890123456789012)"),
           pod(R"(,"n":123456789012345678)"),
           pod("") + ",\"label\"",
           pod(",\"app\":\"caf\xc3\xa9\""),
           pod(R"(,"s":"a\"b")"),
           pod(",\"d\":" + deep(31)),
           pod(",\"d\":" + deep(32)),
           pod(",\"d\":" + deep(40)),
           pod(R"(,"t":[true,false,null,{},[],""])"),
           std::string(R"({"metadata":{"name":"w\u0065b"},"containers":[]})"),
           std::string(R"({"metadata":"web","containers":[]})"),
           std::string(R"({"metadata":{"name":7},"containers":[]})"),
           std::string(R"({"metadata":{"name":"web","namespace":null},"containers":[]})"),
           std::string(R"({"metadata":{"name":"web"},"containers":{}})"),
           std::string(R"({"containers":[{"usage":{"cpu":"2"}},{"usage":[]},7,{}],)"
                       R"("metadata":{"name":"web"}})"),
           std::string("7"),
           std::string("\"web\""),
           std::string("null"),
           std::string("[{\"metadata\":{\"name\":\"web\"},\"containers\":[]}]"),
           pod(R"(,"n":01)"),
           pod(R"(,"n":-)"),
           pod(R"(,"n":1.)"),
           pod(R"(,"n":truex)"),
           pod(R"(,"n":"a)"),
           pod(",\"n\":\"a\x01\""),
           pod(R"(,"n":[1,])"),
           pod(R"(,"n":{"a":1,})"),
           pod(R"(,"n":[}])"),
       }) {
    const std::string text = list(item + "," + item);
    EXPECT_EQ(pod_metrics_rows_of_text(text), values_road(text)) << item;
  }
  // A name given twice: the first member counts, as in a document.
  const Rows web = {{{"shop", "web"}, {1000.0, 1024.0}}};
  struct Case {
    std::string item;
    std::optional<Rows> rows;
  };
  const Case twice[] = {
      {R"({"metadata":{"name":"web","namespace":"shop","name":"x"},"containers":[)"
       R"({"usage":{"cpu":"1","memory":"1Ki","cpu":"5"},"usage":{}}],"containers":[]})",
       web},
      {R"({"metadata":{"name":"web","namespace":"shop"},"metadata":7,"containers":[)"
       R"({"usage":{"cpu":"1","memory":"1Ki"}}]})",
       web},
      {R"({"metadata":7,"metadata":{"name":"web"},"containers":[]})", Rows{}},
      {R"({"metadata":{"name":"web"},"containers":7,"containers":[]})", Rows{}},
  };
  for (const auto& c : twice) EXPECT_EQ(pod_metrics_rows_of_text(list(c.item)), c.rows) << c.item;
}
