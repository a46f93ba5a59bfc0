// The sizing history view's texts: resolution labels listed once per run,
// the YAML note of pods with several containers, and the table drawn with
// its selection taken from a click.
#include <gtest/gtest.h>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/sizing_history_view.hpp"
#include "app/ui/fonts.hpp"
#include "tests/details_headless.hpp"
#include "tests/ui_context.hpp"

#include <imgui_internal.h>

namespace quillfen::sizing_history {
namespace {

TEST(MetricsSizingView, ResolutionLabels) {
  using P = std::vector<std::pair<std::string, std::string>>;
  const struct {
    P pairs;
    std::vector<std::string> labels;
  } cases[] = {
      {{{"a", "5m"}, {"b", "5m"}}, {"5-minute averages"}},
      {{{"a", "5m"}, {"b", "raw"}, {"c", "5m"}},
       {"5-minute averages", "raw samples", "5-minute averages"}},
      {{{"a", "1h"}, {"b", ""}, {"c", "weekly"}},
       {"hourly averages", "the collector's own samples"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolution_labels(i18n::Language::En, c.pairs), c.labels);
}

TEST(MetricsSizingView, YamlNote) {
  diagnostics::DiagPodRow pod;
  pod.containers = 1;
  EXPECT_FALSE(yaml_note(i18n::Language::En, pod));
  pod.containers = 3;
  EXPECT_EQ(yaml_note(i18n::Language::En, pod),
            "Pod total over 3 containers: share it out between them.");
}

using MetricsSizingTable = details_testing::Headless;

TEST_F(MetricsSizingTable, ClickSelectsAPodAndDetailsShowItsBlock) {
  std::vector<diagnostics::DiagPodRow> pods(2);
  std::vector<PodSizing> records(2);
  for (int i = 0; i < 2; ++i) {
    pods[i].context = records[i].context = "ctx";
    pods[i].namespace_ = records[i].namespace_ = "shop";
    pods[i].name = records[i].pod = i == 0 ? "a" : "b";
    pods[i].phase = "Running";
    pods[i].containers = 1;
    records[i].first_at = "2026-03-01T00:00:00Z";
    records[i].last_at = "2026-03-03T00:00:00Z";
  }
  std::vector<const diagnostics::DiagPodRow*> refs{&pods[0], &pods[1]};
  auto rows = usage::index_rows_by_key(refs, records);
  app_diagnostics::DiagnosticsState state;
  SizingViewState history;
  std::optional<std::size_t> clicked;
  // The second body row sits below the 20-point header and the first row.
  for (bool down : {false, true, false})
    frame(
        [&] {
          auto c = sizing_table(i18n::Language::En, state, rows, 300);
          if (c.clicked) clicked = c.clicked;
        },
        ImVec2(40, 60), down);
  ASSERT_TRUE(clicked);
  EXPECT_LT(*clicked, rows.size());
  frame([&] { sizing_pod_details(i18n::Language::En, history, &rows[*clicked]); });
  frame([&] { sizing_pod_details(i18n::Language::En, history, nullptr); });
}

// The app's own history is looked up for the first pods of a context only:
// the answer says so, and the pods past the cut are not counted as pods
// without history.
TEST(MetricsSizingView, TheLocalHistoryCutIsMarked) {
  SizingAnswer a;
  const std::size_t extra = 7;
  for (std::size_t i = 0; i < kLocalPods + extra; ++i) {
    diagnostics::DiagPodRow pod;
    pod.context = "big";
    pod.namespace_ = "shop";
    pod.name = "web-" + std::to_string(i);
    pod.phase = i == kLocalPods ? "Succeeded" : "Running";
    a.pods.push_back(pod);
  }
  a.pods.push_back(a.pods.front());
  a.pods.back().context = "small";
  const auto read = local_pods(a, "big");
  ASSERT_EQ(read.size(), kLocalPods);
  EXPECT_EQ(read.back(), (std::pair<std::string, std::string>{"shop", "web-1999"}));
  EXPECT_EQ(a.local_cut, (std::vector<LocalCut>{{"big", kLocalPods, extra, extra - 1}}));
  EXPECT_EQ(local_pods(a, "small").size(), 1u);
  EXPECT_EQ(a.local_cut.size(), 1u) << "a context read whole is not cut";

  // 1,990 of the pods read were sized: 10 read without history, 1 beside them.
  EXPECT_EQ(pods_without_history(a, kLocalPods - 10), 11u);
  EXPECT_EQ(local_cut_lines(i18n::Language::En, a),
            std::vector<std::string>{"In big, this app's own history was read for the first 2000 "
                                     "pods only; 7 more were not looked up: pick a namespace to "
                                     "see them."});
}

// The selected pod's name stands out, in the strong monospace face: its
// glyphs are the ones the frame drew.
TEST(MetricsSizingView, DetailsNameThePodInStrongMonospace) {
  quillfen::testing::HeadlessGui gui;
  diagnostics::DiagPodRow pod;
  pod.context = "ctx";
  pod.namespace_ = "shop";
  pod.name = "QQQQ";  // a letter no other line of the pane holds
  pod.phase = "Running";
  PodSizing record;
  record.context = "ctx";
  record.namespace_ = "shop";
  record.pod = pod.name;
  std::vector<const diagnostics::DiagPodRow*> refs{&pod};
  const std::vector<PodSizing> records{record};
  auto rows = usage::index_rows_by_key(refs, records);
  ASSERT_EQ(rows.size(), 1u);
  SizingViewState history;
  gui.frame(ImVec2(600, 600), [&] { sizing_pod_details(i18n::Language::En, history, &rows[0]); });
  auto drawn = [](ImFont* font) {
    const ImFontGlyph* q = font->FindGlyphNoFallback('Q');
    if (!q) return false;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
        if (v.uv.x == q->U0 && v.uv.y == q->V0) return true;
    return false;
  };
  EXPECT_TRUE(drawn(fonts::get(fonts::Face::MonoBold, fonts::kBody)));
  EXPECT_FALSE(drawn(fonts::get(fonts::Face::Mono, fonts::kBody)));
}

// The Week / week column: a pod's workload trend, its memory growth held
// against the pod's limit; a pod whose workload has no trend reads a dash.
TEST_F(MetricsSizingTable, WeekColumnReadsEachPodsWorkloadTrend) {
  constexpr double kMi = 1024.0 * 1024.0;
  std::vector<diagnostics::DiagPodRow> pods(2);
  std::vector<PodSizing> records(2);
  const char* names[] = {"web-7d9f8b6c4-x2x4z", "db-0"};
  for (int i = 0; i < 2; ++i) {
    pods[i].context = records[i].context = "ctx";
    pods[i].namespace_ = records[i].namespace_ = "shop";
    pods[i].name = records[i].pod = names[i];
    pods[i].phase = "Running";
    pods[i].containers = 1;
    records[i].first_at = "2026-03-01T00:00:00Z";
    records[i].last_at = "2026-03-03T00:00:00Z";
  }
  // 100 MiB a day up to 2300 MiB today; the 3300 MiB limit is 10 days off.
  pods[0].bounds.memory_limit_bytes = 3300 * kMi;
  UsageTrend web;
  web.kind = "Pod";
  web.context = "ctx";
  web.namespace_ = "shop";
  web.name = "web";
  for (int d = 0; d <= 13; ++d) web.days.push_back({d, 100, (2300 - 100 * d) * kMi});
  UsageTrend elsewhere = web;
  elsewhere.namespace_ = "other";
  elsewhere.name = "db";
  const std::vector<UsageTrend> trends{elsewhere, web};
  std::vector<const diagnostics::DiagPodRow*> refs{&pods[0], &pods[1]};
  auto rows = usage::index_rows_by_key(refs, records);
  app_diagnostics::DiagnosticsState state;
  ASSERT_TRUE(state.sizing_show_memory);  // the sizing views open on memory
  std::string text;
  frame([&] {
    ImGui::LogToBuffer();
    sizing_table(i18n::Language::En, state, rows, 300, trends);
    text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
  });
  EXPECT_NE(text.find("Week / week"), std::string::npos) << text;
  EXPECT_NE(text.find("+100 Mi/day \u00b7 limit in 10 d"), std::string::npos) << text;
  // db-0's only trend is another namespace's: a dash, once per row without a trend.
  EXPECT_NE(text.find("\u2014"), std::string::npos) << text;
}

// Where no collector sizes a context, the app's own history does; a
// collector too old to size is told, with the way to its settings.
TEST(MetricsSizingView, LocalHistoryStandsInAndAnOutdatedCollectorIsTold) {
  const auto En = i18n::Language::En;
  SizingAnswer a;
  const std::vector<MetricSeries> recorded = {
      {"ctx", "shop", "Pod", "web", {{"2026-03-01T00:00:00Z", 100, 1e6, {}, {}},
                                     {"2026-03-02T00:00:00Z", 300, 3e6, {}, {}}}},
      {"ctx", "shop", "Pod", "empty", {}}};
  add_local_records(a, "ctx", recorded, true);
  ASSERT_EQ(a.records.size(), 1u);
  EXPECT_EQ(a.records[0].pod, "web");
  EXPECT_EQ(a.records[0].cpu_max_millicores, 300);
  EXPECT_EQ(a.resolutions, (std::vector<std::pair<std::string, std::string>>{{"ctx", "local"}}));
  EXPECT_EQ(resolution_labels(En, a.resolutions), std::vector<std::string>{"the collector's own samples"});
  add_local_records(a, "bare", {}, true);     // no collector, nothing recorded
  add_local_records(a, "failing", {}, false);  // its failure is its error line
  EXPECT_EQ(a.without_collector, std::vector<std::string>{"bare"});
  EXPECT_EQ(a.resolutions.size(), 1u);

  a.outdated = {"prod"};
  EXPECT_TRUE(a.local_cut.empty());
  EXPECT_EQ(outdated_lines(En, a),
            std::vector<std::string>{"The collector in prod is too old to size pods over time: "
                                     "update it from Settings › Collector."});
  EXPECT_FALSE(workload_line(En, nullptr));
  UsageTrend trend;
  trend.name = "web";
  trend.replicas = 3;
  EXPECT_EQ(workload_line(En, &trend), "Workload web, 3 pods at most");
}

}  // namespace
}  // namespace quillfen::sizing_history
