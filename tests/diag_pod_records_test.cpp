// Pods read into the records the report, the cause data and the timeline
// use: a list's text read straight and its parsed values give the same
// records whatever the pods hold (missing members, nulls, members of other
// types, numbers past every range, a member named twice, text outside
// ASCII), text simdjson refuses takes the value road, and the rows built
// from the records keep the report's rules (64-bit restarts, kubectl's
// status). Pages of pods against the fake: diag_event_records_test.cpp.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "core/api_client/client.hpp"
#include "core/diag/pod_records.hpp"
#include "core/diag/sections.hpp"
#include "core/diag/timeline.hpp"
#include "tests/k8s_fixture.hpp"

using namespace quillfen;
using namespace quillfen::diag_records;
using nlohmann::json;

namespace {

// Joins the pod texts as they stand, without parsing them, so a doubled member or a raw escape
// reaches the reader under test intact. Building the list from json values would already have
// dropped the first of two same-named members.
std::string pod_list_of(const std::vector<std::string>& items) {
  std::string out =
      R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"9"},"items":[)";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]}";
}

// The records of a list text read straight, and of its parsed values.
struct BothRoads {
  // A road that fails leaves its vector empty, so callers must check the size or the rows before
  // they trust a comparison of the two.
  PodRecords straight;
  PodRecords values;
};
// Runs one list text through both readers. The checks are EXPECT rather than ASSERT because a
// fatal gtest assertion can only stand in a function that returns void, so a failed read is
// recorded and the function still returns.
BothRoads read_both(const std::vector<std::string>& items) {
  BothRoads out;
  auto straight = pod_records_from_text(pod_list_of(items));
  EXPECT_TRUE(straight) << straight.error().to_string();
  if (straight) out.straight = std::move(*straight);
  // The list text is built afresh here, so the value road works on its own string and shares
  // nothing with the straight read above.
  std::string text = pod_list_of(items);
  auto list = kube::decode_list(text);
  EXPECT_TRUE(list) << list.error().to_string();
  if (list) out.values = pod_records(list->items);
  return out;
}

// 9223372036854775807, where larger counts are held.
constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();

}  // namespace

TEST(DiagPodRecords, TextAndParsedValuesGiveTheSameRecords) {
  // The checks below pick pods by position: 0 to 2 are the recorded ones, 3 the nulls, 4 and 5 the
  // wrong types, 6 the numbers, 7 the doubled members, 8 the non-ASCII text, 9 the empty object,
  // 10 and 11 the conditions. Add new pods at the end, or renumber the checks.
  const std::vector<std::string> items = {
      // Recorded pods: a plain one, one with an init container, one with a
      // sidecar.
      k8s_fixture("po.json").dump(),
      k8s_fixture("po_init.json").dump(),
      k8s_fixture("po_sidecar.json").dump(),
      // Nulls wherever a member may stand.
      R"({"metadata":{"name":"nulls","namespace":null,"deletionTimestamp":null,"labels":null,
           "creationTimestamp":null,"ownerReferences":[null,{"kind":"ReplicaSet","name":null}]},
          "spec":{"nodeName":null,"nodeSelector":null,"affinity":{"nodeAffinity":null},
            "containers":[null,{"name":"a","image":null,"resources":null,
                                "readinessProbe":{"httpGet":null}}],
            "volumes":[null,{"persistentVolumeClaim":{"claimName":null}}]},
          "status":{"phase":null,"reason":null,"conditions":[null],
            "containerStatuses":[null,{"name":"a","ready":null,"restartCount":null,
              "state":{"waiting":null,"terminated":null,"running":null},
              "lastState":{"terminated":null}}]}})",
      // Members of other types.
      R"({"metadata":"pod","spec":[],"status":"Running"})",
      R"({"metadata":{"name":7,"labels":{"a":1,"b":"x"},"ownerReferences":{"kind":"Job"}},
          "spec":{"nodeName":["n"],"containers":{"name":"c"},"initContainers":"x",
                  "volumes":{"configMap":{"name":"c"}}},
          "status":{"phase":3,"containerStatuses":{"name":"c"},"initContainerStatuses":[1,"a"],
                    "conditions":"PodScheduled"}})",
      // Numbers past every range, fractions, negatives.
      R"({"metadata":{"name":"huge"},
          "spec":{"containers":[{"name":"a","readinessProbe":{"tcpSocket":{"port":18446744073709551615}}},
                                {"name":"b","readinessProbe":{"grpc":{"port":-1}}}]},
          "status":{"phase":"Running","containerStatuses":[
            {"name":"a","restartCount":18446744073709551615,
             "lastState":{"terminated":{"exitCode":-9223372036854775808,"signal":2.5,
                                        "finishedAt":"2025-01-01T00:00:01Z"}}},
            {"name":"b","restartCount":2.5,"state":{"terminated":{"exitCode":4294967296}}}]}})",
      // A member named twice reads as its last value.
      R"({"metadata":{"name":"first","name":"twice","labels":{"a":"1","a":2,"b":"x","b":"y"}},
          "status":{"phase":"Pending","phase":"Running"}})",
      // Text outside ASCII, raw and escaped.
      R"({"metadata":{"name":"café-日本","namespace":"n\u00e9","labels":{"k\ud83d\ude00":"v"}},
          "spec":{"nodeSelector":{"zone":"östra","disk":"ssd"},
            "containers":[{"name":"app","image":"r\u00e9g/img","env":[
              {"valueFrom":{"configMapKeyRef":{"name":"über"}}},
              {"valueFrom":{"configMapKeyRef":{"name":"alpha"}}}]}]},
          "status":{"phase":"Running","reason":"\u00c9victed"}})",
      // Nothing at all.
      R"({})",
      // Readiness only from a condition "Ready" whose status is exactly
      // "True"; moments from the metadata's texts even when empty.
      R"({"metadata":{"name":"conds","creationTimestamp":"2025-01-01T00:00:00Z",
                      "deletionTimestamp":""},
          "status":{"conditions":[{"type":"Ready","status":"true"},
            {"type":"Ready","status":"True","status":"False"},{"type":["Ready"],"status":"True"},
            {"type":"PodScheduled","status":"False","reason":"Unschedulable",
             "lastTransitionTime":"2025-01-01T00:00:03Z"}]}})",
      R"({"status":{"conditions":[null,{"type":"Ready","status":"True","lastTransitionTime":null}],
                    "containerStatuses":[{"name":"a","state":{"terminated":{"exitCode":3,
                      "finishedAt":"2025-01-01T00:00:09Z","reason":null}}}]}})",
  };
  const BothRoads both = read_both(items);
  // Comes before the comparison because two failed reads would both be empty and so compare equal.
  // It also makes the fixed indexes further down valid.
  ASSERT_EQ(both.straight.size(), items.size());
  EXPECT_EQ(both.straight, both.values);

  // The node rows' lighter record reads the same of every pod, by either road.
  auto loads = pod_load_page_from_text(pod_list_of(items));
  ASSERT_TRUE(loads) << loads.error().to_string();
  ASSERT_EQ(loads->records.size(), items.size());
  std::string text = pod_list_of(items);
  auto values = kube::decode_list(text);
  ASSERT_TRUE(values);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const PodRecord& whole = both.straight[i];
    // The full record supplies the expected phase, node name and bounds, so the lighter reader is
    // held to the full one for each pod without a second table of expected values.
    const PodLoadRecord want{whole.phase, whole.node_name, whole.bounds};
    EXPECT_EQ(loads->records[i], want) << i;
    EXPECT_EQ(pod_load_record(values->items[i]), want) << i;
  }

  const PodRecord& nulls = both.straight[3];
  EXPECT_TRUE(nulls.deleting) << "a deletionTimestamp member counts whatever it holds";
  EXPECT_EQ(nulls.namespace_, "");
  // Unlike deletionTimestamp, a null creationTimestamp leaves no value.
  EXPECT_FALSE(nulls.created);
  // The null owner still takes the first place, so the ReplicaSet is at index 1, with its null
  // name read as an empty text.
  ASSERT_EQ(nulls.owners.size(), 2u);
  EXPECT_EQ(nulls.owners[1], (OwnerRecord{"ReplicaSet", ""}));
  // The nodeAffinity member is null here, so its presence alone sets the flag.
  EXPECT_TRUE(nulls.has_node_affinity);
  ASSERT_EQ(nulls.containers.size(), 2u);
  // A null httpGet still makes an HTTP probe, filled with the defaults "/" and an empty text.
  EXPECT_EQ(nulls.containers[1].readiness_probe,
            (std::optional<diag_causes::ProbeSpec>(diag_causes::ProbeHttp{"/", ""})));
  // Claims differ from owners and containers: neither the null volume nor the one with a null
  // claimName leaves an entry.
  EXPECT_TRUE(nulls.claims.empty());
  EXPECT_TRUE(nulls.has_status);
  EXPECT_EQ(nulls.phase_or_unknown(), "Unknown");
  ASSERT_EQ(nulls.statuses.size(), 2u) << "an entry that is no object keeps its place";
  EXPECT_EQ(nulls.statuses[0], ContainerStatusRecord{});
  EXPECT_TRUE(nulls.statuses[1].waiting && nulls.statuses[1].running);
  // The expected value is a present but default record. A null terminated state must therefore not
  // read as an empty optional, which would compare unequal to it.
  EXPECT_EQ(nulls.statuses[1].terminated, TerminatedRecord{});
  EXPECT_EQ(nulls.statuses[1].last_terminated, TerminatedRecord{});

  PodRecord absent;
  // The one field that differs from a default PodRecord: with no phase to go by, the derived
  // status still reads "Unknown".
  absent.state.status = "Unknown";
  EXPECT_EQ(both.straight[4], absent) << "every member of another type reads as absent";
  const PodRecord& odd = both.straight[5];
  EXPECT_EQ(odd.name, "");
  // Label "a" holds the number 1 and is dropped, not turned into the text "1".
  EXPECT_EQ(odd.labels, (std::map<std::string, std::string>{{"b", "x"}}));
  // A single object where a list belongs reads as an empty list, not as a list of one.
  EXPECT_TRUE(odd.owners.empty() && odd.containers.empty() && odd.statuses.empty());
  // Here the list is a real array, so its entries 1 and "a" each keep a place although neither is
  // an object.
  EXPECT_EQ(odd.init_statuses.size(), 2u);
  EXPECT_FALSE(odd.node_name || odd.phase);

  const PodRecord& huge = both.straight[6];
  ASSERT_EQ(huge.statuses.size(), 2u);
  EXPECT_EQ(huge.statuses[0].restart_count, kTop) << "held at the top of the signed range";
  // The lowest signed 64-bit value fits exactly and must come through unchanged.
  EXPECT_EQ(huge.statuses[0].last_terminated->exit_code, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(huge.statuses[0].last_terminated->signal, 0) << "a fraction is no integer";
  EXPECT_EQ(huge.statuses[1].restart_count, 0);
  // Ports are kept as text but pass through the same limit: 18446744073709551615 becomes
  // "9223372036854775807", while -1 below stays "-1" with no check against the valid port range.
  EXPECT_EQ(huge.containers[0].readiness_probe,
            (std::optional<diag_causes::ProbeSpec>(diag_causes::ProbeTcp{std::to_string(kTop)})));
  EXPECT_EQ(huge.containers[1].readiness_probe,
            (std::optional<diag_causes::ProbeSpec>(diag_causes::ProbeGrpc{"-1"})));

  const PodRecord& twice = both.straight[7];
  EXPECT_EQ(twice.name, "twice");
  EXPECT_EQ(twice.phase, "Running");
  // Label "a" is "1" and then 2. The last value decides, and the reader doesn't fall back to the
  // earlier text.
  EXPECT_EQ(twice.labels, (std::map<std::string, std::string>{{"b", "y"}}))
      << "a label whose last value is no string is no label";

  const PodRecord& unicode = both.straight[8];
  EXPECT_EQ(unicode.name, "café-日本");
  EXPECT_EQ(unicode.namespace_, "né");
  // The escaped surrogate pair d83d, de00 must join into the single code point U+1F600.
  EXPECT_EQ(unicode.labels, (std::map<std::string, std::string>{{"k\U0001F600", "v"}}));
  // The text names zone before disk, so this order shows that the pairs are sorted.
  EXPECT_EQ(unicode.node_selector, (std::vector<std::string>{"disk=ssd", "zone=östra"}));
  EXPECT_EQ(unicode.containers[0].image, "rég/img");
  // The first byte of "über" in UTF-8 is 0xC3, above the 0x61 of "alpha", so it comes second
  // although the pod names it first.
  EXPECT_EQ(unicode.config_refs,
            (std::vector<diag_causes::ConfigRef>{{"ConfigMap", "alpha"}, {"ConfigMap", "über"}}))
      << "sorted byte by byte";
  EXPECT_EQ(unicode.reason, "Évicted");

  EXPECT_TRUE(both.straight[0].ready) << "the recorded pod is Ready";
  EXPECT_FALSE(both.straight[0].moments.empty());
  const PodRecord& conds = both.straight[10];
  // Each condition misses in its own way: the first has "true" in lower case, the second ends on
  // "False" after its doubled status, and the third has an array as its type.
  EXPECT_FALSE(conds.ready) << "no condition is exactly Ready and True";
  ASSERT_EQ(conds.moments.size(), 3u);
  EXPECT_EQ(conds.moments[0].kind, PodMomentKind::Created);
  EXPECT_EQ(conds.moments[1].kind, PodMomentKind::Unschedulable);
  EXPECT_EQ(conds.moments[1].reason, "Unschedulable");
  EXPECT_EQ(conds.moments[2].kind, PodMomentKind::Deleting);
  // A plain text sort would put the empty time first, so the order needs a rule of its own for it.
  EXPECT_EQ(conds.moments[2].at, "") << "a text that is no time sorts last";
  const PodRecord& bare = both.straight[11];
  // The null entry is passed over, and the null lastTransitionTime doesn't stop the condition from
  // making the pod ready. It only keeps it out of the moments.
  EXPECT_TRUE(bare.ready);
  ASSERT_EQ(bare.moments.size(), 1u) << "a condition without a time is no moment";
  EXPECT_EQ(bare.moments[0].kind, PodMomentKind::ContainerExited);
  EXPECT_EQ(bare.moments[0].exit_code, 3);
  EXPECT_EQ(bare.moments[0].container, "a");
}

TEST(DiagPodRecords, RowsOfRecordsKeepTheReportsRules) {
  const BothRoads both = read_both({
      // Restart counts whose sum passes the 64-bit range.
      R"({"metadata":{"name":"many","creationTimestamp":"2025-01-01T00:00:00Z"},
          "spec":{"nodeName":"n1","containers":[{"name":"a"},{"name":"b"}]},
          "status":{"phase":"Running","containerStatuses":[
            {"name":"a","restartCount":9223372036854775807,"ready":true,
             "lastState":{"terminated":{"reason":"OOMKilled","exitCode":4294967296}}},
            {"name":"b","restartCount":9223372036854775807}]}})",
      // A null state is no state at all; a null waiting state is waiting
      // without a reason.
      R"({"metadata":{"name":"nulls"},"status":{"phase":"Running","containerStatuses":[
            {"name":"a","state":{"waiting":null}},{"name":"b","state":null}]}})",
      R"({"metadata":{"name":"init"},"status":{"phase":"Pending","initContainerStatuses":[
            {"state":{"terminated":null}},{"state":{"waiting":null}}]}})",
  });
  ASSERT_EQ(both.straight, both.values);
  // 1735689600 is 2025-01-01T00:00:00Z, the first pod's creation time, so a clock 60 seconds later
  // gives the age checked below.
  const auto rows = diagnostics::pod_rows("c", both.straight, {}, 1735689600 + 60);
  ASSERT_EQ(rows.size(), 3u);
  // The plain sum would be 18446744073709551614, and passing the signed range is undefined
  // behaviour in C++, so the limit must apply before the addition overflows.
  EXPECT_EQ(rows[0].restarts, kTop) << "summed in 64 bits, held at the top";
  EXPECT_EQ(rows[0].last_terminated_reason, "OOMKilled");
  // 4294967296 is 2 to the power 32. Cut to its low 32 bits it would become 0 and look like a
  // successful exit, so it is held at 2147483647 instead.
  EXPECT_EQ(rows[0].last_exit_code, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(rows[0].ready_containers, 0u) << "ready without running is not ready, for kubectl";
  EXPECT_EQ(rows[0].containers, 2u);
  EXPECT_EQ(rows[0].age_seconds, 60);
  EXPECT_EQ(rows[0].node, "n1");
  EXPECT_EQ(rows[1].status, "Running");
  // The first init container counts as finished and the second is still waiting, hence 1 of 2. The
  // pod has no spec, so the total comes from the init statuses.
  EXPECT_EQ(rows[2].status, "Init:1/2") << "a null terminated state exits with 0";

  const auto restarts = timeline::restart_entries("c", both.straight, 0);
  ASSERT_EQ(restarts.size(), 0u) << "a termination without finishedAt makes no entry";
}

TEST(DiagPodRecords, TextTheStraightRoadRefusesAndTextThatIsNoList) {
  // A number past 64 bits and a byte order mark: simdjson refuses both, the
  // value road reads them, and the records are the value road's.
  const std::string big =
      pod_list_of({R"({"metadata":{"name":"p"},"status":{"phase":"Running","containerStatuses":[
            {"name":"a","restartCount":100000000000000000000,"ready":true,"state":{"running":{}}}]}})"});
  // The second text is the first with the three bytes of a UTF-8 byte order mark in front.
  for (const std::string& text : {big, "\xEF\xBB\xBF" + big}) {
    auto read = pod_records_from_text(text);
    std::string copy = text;
    auto values = kube::decode_list(copy);
    // Doesn't fix whether a text is accepted, only that both roads decide alike. When both refuse,
    // there are no records to compare and the loop moves on.
    ASSERT_EQ(read.has_value(), values.has_value());
    if (!read) continue;
    EXPECT_EQ(*read, pod_records(values->items));
    ASSERT_EQ(read->size(), 1u);
    // 100000000000000000000 exceeds even the unsigned 64-bit range, so nlohmann parses it as a
    // double and the count is 0. Compare 18446744073709551615 in the first test, which still fits
    // unsigned and is held at the top.
    EXPECT_EQ(read->front().statuses.at(0).restart_count, 0) << "a float is no count";
    EXPECT_TRUE(read->front().statuses.at(0).running);
  }

  auto none = pod_records_from_text(R"({"kind":"PodList","items":null})");
  // A null items member is an empty list, whereas a missing one is refused below.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // In turn: a top level that is no object, no items member, items that is no array, and text that
  // breaks off.
  for (const char* bad : {R"([])", R"({"kind":"PodList"})", R"({"items":{}})", R"({"items":[)"}) {
    auto refused = pod_records_from_text(bad);
    EXPECT_FALSE(refused) << bad;
    std::string text = bad;
    // The value road must refuse these too, or falling back to it would turn a broken answer into
    // a list of pods.
    EXPECT_FALSE(kube::decode_list(text)) << bad;
  }
}
