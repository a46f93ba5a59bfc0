// The history tool's JSON views: time texts, coverage, pod states, events
// and metric samples.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/mcp_server/history_view.hpp"

using namespace quillfen;
using namespace quillfen::mcp_history_view;
using nlohmann::json;

namespace {

// Checks the JSON that the history tool's views build from rows made up in memory, with no store
// and no clock involved. The rows come from run(), sample() or an Observation filled in by hand,
// and go with a fixed window to pod_states_view, events_view or metrics_view, whose result is then
// compared. kStart and kEnd bound that window, one hour long, and rows are placed relative to them
// so that clipping and coverage can be worked out by hand. Expected times are either spelled out
// or made by timestamp_text, which has a test of its own.
constexpr std::int64_t kStart = 1'700'000'000;
constexpr std::int64_t kEnd = kStart + 3'600;

// The JSON library keeps object keys sorted, so the expected lists are alphabetical. Comparing the
// whole list also catches a key that should have been left out.
std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

// The namespace comes last so that it can be omitted. Start and end are seconds since 1970 and may
// lie outside the window.
PodStateRunRow run(std::string pod, std::string state, std::int64_t from, std::int64_t to,
                   std::string ns = "web") {
  PodStateRunRow r;
  r.context = "kind";
  r.namespace_ = std::move(ns);
  r.pod = std::move(pod);
  r.state = std::move(state);
  r.from = from;
  r.to = to;
  return r;
}

TEST(McpHistoryView, TimestampText) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {1'700'000'000, "2023-11-14T22:13:20Z"},
      {253'402'207'200, "9999-12-30T22:00:00Z"},
      {253'402'207'201, "253402207201"},
      {-377'705'023'201, "-9999-01-02T01:59:59Z"},
      {-377'705'023'202, "-377705023202"},
  };
  // Between the two limits a time is written as a UTC date; one second beyond either, the number
  // itself is written. So 253402207200 is still a date in the year 9999, and 253402207201 stays
  // digits.
  for (const Case& c : cases) EXPECT_EQ(timestamp_text(c.seconds), c.text) << c.seconds;
}

TEST(McpHistoryView, CoverageNote) {
  EXPECT_EQ(coverage_note(std::nullopt, kStart),
            "Nothing recorded for this scope: the app was not collecting history, or never saw "
            "it.");
  // A record that starts exactly with the window covers it. One second later, as in the next
  // check, the beginning of the window is unknown and the note must say so.
  EXPECT_EQ(coverage_note(kStart, kStart), "The record goes back to 2023-11-14T22:13:20Z.");
  EXPECT_EQ(coverage_note(kStart + 1, kStart),
            "The record starts at 2023-11-14T22:13:21Z, after the start of the window: earlier "
            "stretches are unknown, not quiet.");
  // Every view carries the same note.
  EXPECT_EQ(events_view({}, std::nullopt, kStart, 1)["coverage"],
            coverage_note(std::nullopt, kStart));
  EXPECT_EQ(metrics_view({}, "web", "api", kStart, kStart, 1)["coverage"],
            coverage_note(kStart, kStart));
}

TEST(McpHistoryView, PodStatesClipsAndLeavesOutAlwaysReadyPods) {
  // A pod's runs need not follow each other.
  const std::vector<PodStateRunRow> runs = {
      run("a", "NotReady", kStart - 3'600, kStart + 600),
      run("b", "Ready", kStart - 100, kEnd),
      run("a", "Ready", kStart + 600, kEnd),
  };
  // Pod a was not ready from an hour before the window until 600 seconds into it, so just those
  // 600 seconds count. Pod b was ready throughout and is left out.
  const json view = pod_states_view(runs, std::nullopt, kStart, kEnd, 10, kStart, 1);
  EXPECT_EQ(keys(view), (std::vector<std::string>{"coverage", "pods", "pods_not_always_ready",
                                                  "span_format", "view", "window_hours"}));
  EXPECT_EQ(view["pods_not_always_ready"], 1);
  ASSERT_EQ(view["pods"].size(), 1u);
  const json& a = view["pods"][0];
  EXPECT_EQ(a["pod"], "web/a");
  EXPECT_EQ(a["last_state"], "Ready");
  EXPECT_EQ(a["time_not_ready_seconds"], 600);
  EXPECT_EQ(a["time_not_ready"], "10m");
  ASSERT_EQ(a["spans"].size(), 2u);
  // The span starts at the window's start, not at the recorded one. The empty second entry is the
  // reason, which run() does not set.
  EXPECT_EQ(a["spans"][0], json::array({"NotReady", "", timestamp_text(kStart),
                                        timestamp_text(kStart + 600)}));
  EXPECT_EQ(view["span_format"], json::array({"state", "reason", "from", "to"}));

  // Named, a pod with no time not ready is listed with 0.
  const json named = pod_states_view(runs, std::string("b"), kStart, kEnd, 10, kStart, 1);
  ASSERT_EQ(named["pods"].size(), 1u);
  EXPECT_EQ(named["pods"][0]["pod"], "web/b");
  EXPECT_EQ(named["pods"][0]["time_not_ready"], "0s");
}

TEST(McpHistoryView, PodStatesOrderLimitAndNote) {
  // Equal times keep namespace-then-pod order; the most time first.
  const std::vector<PodStateRunRow> runs = {
      run("z", "Pending", kStart, kStart + 60, "b"),
      run("y", "Failed", kStart, kStart + 60, "a"),
      run("x", "Waiting", kStart, kStart + 900, "c"),
      run("w", "Succeeded", kStart, kEnd, "a"),
  };
  // Time not ready is 900 seconds for c/x and 60 each for a/y and b/z. A limit of 2 keeps c/x and
  // then a/y, which wins the tie by namespace although its row came second.
  const json view = pod_states_view(runs, std::nullopt, kStart, kEnd, 2, std::nullopt, 1);
  ASSERT_EQ(view["pods"].size(), 2u);
  EXPECT_EQ(view["pods"][0]["pod"], "c/x");
  EXPECT_EQ(view["pods"][1]["pod"], "a/y");
  // The count is taken before the limit applies. Pod a/w is not in it: Succeeded does not count as
  // time not ready.
  EXPECT_EQ(view["pods_not_always_ready"], 3);
  EXPECT_EQ(view["truncated"], "3 pods; the 2 with the most time not ready are shown.");
  EXPECT_FALSE(view.contains("note"));
  EXPECT_TRUE(pod_states_view(runs, std::nullopt, kStart, kEnd, 0, std::nullopt, 1)["pods"]
                  .empty());

  // One row below kManyRuns there is no note; the row added next reaches the threshold.
  std::vector<PodStateRunRow> many(kManyRuns - 1, run("p", "Ready", kStart, kEnd));
  EXPECT_FALSE(
      pod_states_view(many, std::nullopt, kStart, kEnd, 5, std::nullopt, 1).contains("note"));
  many.push_back(run("p", "Ready", kStart, kEnd));
  // No row belongs to pod q, yet the note appears: it depends on how many rows were read, not on
  // how many match the name.
  EXPECT_EQ(pod_states_view(many, std::string("q"), kStart, kEnd, 5, std::nullopt, 1)["note"],
            "The record holds more stretches than were read: narrow `namespaces` or the window.");
}

TEST(McpHistoryView, EventEntries) {
  Observation plain;
  plain.at = kStart;
  plain.lane = "pod";
  plain.severity = "warning";
  plain.object = "Pod/a";
  plain.title = "BackOff";
  plain.count = 1;
  Observation full = plain;
  full.namespace_ = "web";
  full.detail = std::string(400, 'd');
  full.count = 3;
  full.severity = "critical";
  const json view = events_view({plain, full, plain}, std::nullopt, kStart, 6);
  EXPECT_EQ(view["count"], 3);
  EXPECT_EQ(view["by_severity"], json({{"critical", 1}, {"warning", 2}}));
  EXPECT_EQ(view["window_hours"], 6);
  // The plain event has no namespace and no detail, and it happened once. These fields are left
  // out rather than written empty or as 1.
  EXPECT_EQ(keys(view["entries"][0]),
            (std::vector<std::string>{"at", "lane", "object", "severity", "title"}));
  const json& e = view["entries"][1];
  EXPECT_EQ(e["detail"].get<std::string>().size(), 300u);
  EXPECT_EQ(e["count"], 3);
  EXPECT_EQ(e["namespace"], "web");
  // Characters, not bytes.
  full.detail = std::string(299, 'd') + "éé";
  // The text sent has 301 characters in 303 bytes. The cut keeps 300 characters, which are 301
  // bytes; cutting at 300 bytes would split the last letter and leave invalid UTF-8.
  EXPECT_EQ(events_view({full}, std::nullopt, kStart, 6)["entries"][0]["detail"],
            std::string(299, 'd') + "é");
}

MetricSample sample(std::int64_t at, double cpu, double memory) {
  MetricSample s;
  s.sampled_at = at;
  s.cpu_millicores = cpu;
  s.memory_bytes = memory;
  return s;
}

TEST(McpHistoryView, MetricsPointsAndFigures) {
  const json none = metrics_view({}, "web", "api", std::nullopt, kStart, 1);
  // Without samples there are no figures for CPU or memory, since there is nothing to take a
  // minimum or a last value from.
  EXPECT_EQ(keys(none), (std::vector<std::string>{"coverage", "note", "object", "point_format",
                                                  "points", "samples", "view", "window_hours"}));
  EXPECT_EQ(none["note"],
            "No sample of this object in the window. Check the name, or widen since_hours.");

  std::vector<MetricSample> samples;
  // Sample i uses i millicores and i MiB, so a point's expected values follow from its index. 120
  // samples are still returned one by one.
  for (int i = 0; i < 120; ++i) samples.push_back(sample(kStart + i, i, 1'048'576.0 * i));
  const json exact = metrics_view(samples, "web", "api", std::nullopt, kStart, 1);
  EXPECT_EQ(exact["points"].size(), 120u);
  EXPECT_FALSE(exact.contains("note"));
  EXPECT_EQ(exact["object"], "web/api");

  samples.push_back(sample(kStart + 500, 12.25, 1'572'864));
  const json reduced = metrics_view(samples, "web", "api", std::nullopt, kStart, 1);
  ASSERT_EQ(reduced["points"].size(), 120u);
  // The newest sample must survive the reduction as the last point. 12.25 is rounded to 12.3, and
  // 1572864 bytes divided by 1048576 are 1.5 MiB.
  EXPECT_EQ(reduced["points"][119], json::array({timestamp_text(kStart + 500), 12.3, 1.5}));
  EXPECT_EQ(reduced["samples"], 121);
  EXPECT_EQ(reduced["note"],
            "121 samples, evenly reduced to 120 points; min and max are over all samples.");
  // The last value differs from the maximum on purpose: 12.3 comes from the newest sample, 119
  // from the one before it.
  EXPECT_EQ(reduced["cpu_millicores"], json({{"last", 12.3}, {"max", 119.0}, {"min", 0.0}}));
  EXPECT_EQ(reduced["memory_mib"], json({{"last", 1.5}, {"max", 119.0}, {"min", 0.0}}));

  // Twice as many samples as points: every second one, then the newest.
  samples.resize(240);
  const json halved = metrics_view(samples, "web", "api", std::nullopt, kStart, 1);
  // 240 samples over 120 points make a step of two, so point 1 is sample 2.
  EXPECT_EQ(halved["points"][1][0], timestamp_text(samples[2].sampled_at));
  EXPECT_EQ(halved["points"][119][0], timestamp_text(samples[239].sampled_at));
}

}  // namespace
