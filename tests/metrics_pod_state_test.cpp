// The pod metrics tab's refresh rules: loads started by a selection and by
// the schedule, answers of other generations dropped, samples summed and
// capped, stored history joined with live samples, and the charts' data.
#include <gtest/gtest.h>

#include "app/pod_metrics/pod_metrics_tab.hpp"
#include "app/ui/repaint.hpp"
#include "tests/ui_context.hpp"

namespace quillfen::pod_metrics {
namespace {

using std::chrono::milliseconds;

struct Counts {
  int resources = 0, history = 0, metrics = 0;
  std::uint64_t last_window = 0;
};

std::shared_ptr<const Loads> counting(std::shared_ptr<Counts> c) {
  return std::make_shared<const Loads>(Loads{
      [c](LoadTicket) { ++c->resources; },
      [c](LoadTicket, std::uint64_t w) { ++c->history, c->last_window = w; },
      [c](LoadTicket) { ++c->metrics; },
  });
}

SampleUpdate reading(std::int64_t at, std::vector<usage::ContainerReading> containers) {
  PodMetricsReading r;
  r.containers = std::move(containers);
  return SampleUpdate{std::move(r), at};
}

TEST(MetricsPodState, ScheduleAndGenerations) {
  auto counts = std::make_shared<Counts>();
  PodMetricsState s = new_pod_metrics_state(counting(counts));
  s.poll_interval = milliseconds(15'000);
  const auto t0 = Clock::now();
  poll_pod_metrics(s, "ctx", t0);  // no pod: nothing starts
  EXPECT_EQ(counts->metrics, 0);

  select_pod(s, "ctx", "shop", "web-1", t0);
  EXPECT_EQ(s.generation, 1u);
  EXPECT_EQ(counts->resources, 1);
  EXPECT_EQ(counts->history, 1);
  EXPECT_EQ(counts->metrics, 1);
  EXPECT_TRUE(s.fetch_in_flight);
  EXPECT_TRUE(s.history_loading);
  EXPECT_EQ(counts->last_window, 3600u);

  // A slow reading holds the next one back until its answer arrives; then
  // the next one starts on that same frame.
  poll_pod_metrics(s, "ctx", t0 + milliseconds(20'000));
  EXPECT_EQ(counts->metrics, 1);
  s.mailbox->send({0, reading(1, {})});  // an older generation: dropped
  poll_pod_metrics(s, "ctx", t0 + milliseconds(21'000));
  EXPECT_TRUE(s.samples.empty());
  EXPECT_EQ(counts->metrics, 1);
  s.mailbox->send({1, reading(1000, {{"a", "250m", "64Mi"}, {"b", "oops", "1Ki"}})});
  poll_pod_metrics(s, "ctx", t0 + milliseconds(22'000));
  EXPECT_EQ(counts->metrics, 2);
  ASSERT_EQ(s.samples.size(), 1u);
  EXPECT_EQ(s.samples[0], (UsagePoint{1000, 250, 64.0 * 1048576 + 1024}));
  EXPECT_FALSE(s.loading);

  // The interval runs from the start of a reading.
  s.mailbox->send({1, reading(2000, {})});
  poll_pod_metrics(s, "ctx", t0 + milliseconds(22'100));
  poll_pod_metrics(s, "ctx", t0 + milliseconds(36'999));
  EXPECT_EQ(counts->metrics, 2);
  poll_pod_metrics(s, "ctx", t0 + milliseconds(37'000));
  EXPECT_EQ(counts->metrics, 3);

  // A failed reading keeps the samples and records its class.
  s.mailbox->send(
      {1, SampleUpdate{std::unexpected(ReadFailure{"x", 503, "ServiceUnavailable", ""}), 3000}});
  poll_pod_metrics(s, "ctx", t0 + milliseconds(37'100));
  ASSERT_TRUE(s.metrics_error);
  EXPECT_EQ(s.metrics_error->kind, MetricsErrorKind::MetricsServerNotReady);
  EXPECT_EQ(s.samples.size(), 2u);

  // Another pod: everything but the window starts over.
  s.history_window_secs = 86'400;
  select_pod(s, "ctx", "shop", "web-2", t0 + milliseconds(38'000));
  EXPECT_EQ(s.generation, 2u);
  EXPECT_TRUE(s.samples.empty());
  EXPECT_FALSE(s.metrics_error);
  EXPECT_EQ(counts->last_window, 86'400u);
}

// A pod deleted while shown: the metrics API has no metrics for it, the
// pod's own read answers 404, and the readings stop.
TEST(MetricsPodState, AGonePodIsNoLongerPolled) {
  auto counts = std::make_shared<Counts>();
  PodMetricsState s = new_pod_metrics_state(counting(counts));
  s.poll_interval = milliseconds(15'000);
  const auto t0 = Clock::now();
  select_pod(s, "ctx", "shop", "web-1", t0);
  EXPECT_EQ(counts->resources, 1);
  s.mailbox->send({1, SampleUpdate{std::unexpected(ReadFailure{"x", 404, "NotFound", "web-1"}), 1}});
  poll_pod_metrics(s, "ctx", t0 + milliseconds(1'000));
  EXPECT_EQ(counts->resources, 2);  // the pod itself is asked
  EXPECT_FALSE(s.pod_gone);
  ResourcesUpdate gone;
  gone.result = std::unexpected(std::string("Failed to get pod 'web-1': not found"));
  gone.pod_gone = true;
  s.mailbox->send({1, std::move(gone)});
  poll_pod_metrics(s, "ctx", t0 + milliseconds(2'000));
  EXPECT_TRUE(s.pod_gone);
  const int before = counts->metrics;
  poll_pod_metrics(s, "ctx", t0 + milliseconds(60'000));
  EXPECT_EQ(counts->metrics, before);
}

TEST(MetricsPodState, HistoryAndCap) {
  PodMetricsState s = new_pod_metrics_state(counting(std::make_shared<Counts>()));
  select_pod(s, "ctx", "shop", "web-1");
  for (std::int64_t t : {100, 200, 300}) apply_message(s, {1, reading(t, {{"a", "1m", "1"}})});

  // Live samples at or before the last stored point go.
  apply_message(s, {1, HistoryUpdate{std::vector<UsagePoint>{{50, 1, 1}, {200, 2, 2}}, {}}});
  EXPECT_EQ(s.history_state, HistoryState::Loaded);
  ASSERT_EQ(s.samples.size(), 1u);
  EXPECT_EQ(s.samples[0].at_ms, 300);
  EXPECT_FALSE(s.history_loading);

  // No point list, or an empty one: loading stays as it was.
  PodMetricsState w = new_pod_metrics_state(counting(std::make_shared<Counts>()));
  select_pod(w, "ctx", "shop", "web-1");
  apply_message(w, {1, HistoryUpdate{std::nullopt, {}}});
  EXPECT_EQ(w.history_state, HistoryState::NoStoredHistory);
  EXPECT_TRUE(w.loading);
  apply_message(w, {1, HistoryUpdate{std::vector<UsagePoint>{}, {}}});
  EXPECT_EQ(w.history_state, HistoryState::Loaded);
  EXPECT_TRUE(w.loading);

  // The 17,281st sample pushes the first one out.
  for (std::size_t i = 0; i <= kMaxSamples; ++i)
    apply_message(w, {1, reading(static_cast<std::int64_t>(i), {})});
  EXPECT_EQ(w.samples.size(), kMaxSamples);
  EXPECT_EQ(w.samples.front().at_ms, 1);
}

TEST(MetricsPodState, StoredHistoryAnswer) {
  auto series = [](std::string context, std::vector<std::pair<std::string, double>> points) {
    MetricSeries s;
    s.context = std::move(context);
    s.namespace_ = "shop";
    s.kind = "Pod";
    s.name = "web-1";
    for (auto& [at, cpu] : points) s.points.push_back({at, cpu, 0, {}, {}});
    return s;
  };
  // Local and collector points of overlapping spans reach the tab sorted,
  // and a point without a readable time is left out.
  auto u = history_update(
      std::vector{series("ctx", {{"2026-03-01T10:00:02Z", 2}, {"bad", 9}})},
      {series("other", {{"2026-03-01T10:00:01Z", 1}, {"2026-03-01T10:00:02Z", 3}})}, {});
  ASSERT_TRUE(u.points);
  ASSERT_EQ(u.points->size(), 3u);
  EXPECT_EQ((*u.points)[0].cpu_millicores, 1);
  EXPECT_EQ((*u.points)[1].cpu_millicores, 2);  // equal times keep their order
  EXPECT_EQ((*u.points)[2].cpu_millicores, 3);
  EXPECT_EQ(u.cluster.kind, ClusterHistoryKind::Included);

  u = history_update(std::vector<MetricSeries>{}, {}, {"ctx: bridge refused"});
  ASSERT_TRUE(u.points);
  EXPECT_TRUE(u.points->empty());
  EXPECT_EQ(u.cluster,
            (ClusterHistory{ClusterHistoryKind::ClusterUnavailable, "ctx: bridge refused"}));
  u = history_update(std::unexpected("History store unavailable"), {}, {"ctx: down"});
  EXPECT_FALSE(u.points);
  EXPECT_EQ(u.cluster.kind, ClusterHistoryKind::NotIncluded);
}

TEST(MetricsPodState, ChartData) {
  PodMetricsState s = new_pod_metrics_state(counting(std::make_shared<Counts>()));
  select_pod(s, "ctx", "shop", "web-1");
  const std::int64_t now = 10'000'000;
  s.history_points = {{now - 4'000'000, 1, 1},
                      {now - 1000, 2, 2}};  // the first is out of the 1 h window
  s.samples = {{now - 1000, 9, 9}, {now - 500, 3, 3}};
  PodResources r;
  r.cpu_limit = 0;  // a limit of 0 is no limit
  r.cpu_request = 100;
  r.memory_limit = 512;
  s.resources = r;
  auto [cpu, memory] = charts_of(i18n::Language::En, s, now);
  ASSERT_EQ(cpu.points.size(), 2u);
  EXPECT_EQ(cpu.points[1], (ChartPoint{now - 500, 3}));
  EXPECT_FALSE(cpu.limit);
  EXPECT_EQ(cpu.request, 100.0);
  EXPECT_EQ(memory.limit, 512.0);
  EXPECT_FALSE(memory.request);
}

TEST(MetricsPodState, ChartRules) {
  // Runs keep their highest point, the later one on a tie.
  auto points = [](std::size_t n) {
    std::vector<ChartPoint> v;
    for (std::size_t i = 0; i < n; ++i) v.emplace_back(static_cast<std::int64_t>(i), 1.0);
    return v;
  };
  EXPECT_EQ(reduce_runs(points(3001)).size(), 1001u);
  EXPECT_EQ(reduce_runs(points(1501)).size(), 751u);
  EXPECT_EQ(reduce_runs(points(1500)).size(), 1500u);
  auto spiky = points(3001);
  spiky[1000].second = 50;
  auto reduced = reduce_runs(spiky);
  EXPECT_EQ(peak_of(reduced), 50);
  EXPECT_EQ(reduced[0].first, 2);  // a tie goes to the later point

  const double nan = std::nan("");
  const struct {
    double peak;
    std::optional<double> limit, request;
    double y_max, step;
  } cases[] = {
      {1200, 500, std::nullopt, 1250, 250}, {100, 500, std::nullopt, 750, 250},
      {nan, 500, std::nullopt, 750, 250},   {0.5, std::nullopt, std::nullopt, 1.15, 1.15 / 4},
      {10, std::nullopt, 40, 46, 11.5},
  };
  for (const auto& c : cases) {
    const double top = y_max_of(c.peak, c.limit, c.request);
    EXPECT_DOUBLE_EQ(top, c.y_max) << c.peak;
    EXPECT_DOUBLE_EQ(grid_step_of(c.limit, top), c.step) << c.peak;
  }

  // Container cells: amber from 0.9 of the limit on, never for a limit that
  // does not read.
  const struct {
    double ratio;
    bool amber;
  } ratios[] = {{0.9, true}, {0.898, false}, {nan, false}};
  for (const auto& r : ratios)
    EXPECT_EQ(resources_summary_text(i18n::Language::En, "450m", "100m",
                                     std::pair(std::string("500m"), r.ratio))
                  .amber,
              r.amber);
  EXPECT_EQ(resources_summary_text(i18n::Language::En, "120m", "100m",
                                   std::pair(std::string("500m"), 0.24))
                .text,
            "120m, request 100m, limit 500m");
  EXPECT_EQ(resources_summary_text(i18n::Language::En, "120m", std::nullopt, std::nullopt).text,
            "120m, no limit declared");
}

}  // namespace
}  // namespace quillfen::pod_metrics

namespace quillfen::pod_metrics {
namespace {

// A tab with its pod's first reading and history in, its next reading 15 s
// ahead.
PodMetricsState read_once() {
  PodMetricsState s = new_pod_metrics_state(counting(std::make_shared<Counts>()));
  s.poll_interval = milliseconds(15'000);
  select_pod(s, "ctx", "shop", "web-1", Clock::now());
  s.mailbox->send({1, reading(1000, {{"a", "250m", "64Mi"}})});
  poll_pod_metrics(s, "ctx", Clock::now());
  apply_message(s, {1, HistoryUpdate{std::vector<UsagePoint>{{500, 1, 1}}, {}}});
  return s;
}

// A tab left alone draws nothing until its next reading is due: it tells
// when that reading comes instead of counting down to it every second.
TEST(MetricsPodState, TheTabAsksForNoFrameUntilTheNextReading) {
  testing::HeadlessGui gui;
  PodMetricsState s = read_once();
  ASSERT_FALSE(s.fetch_in_flight);
  ASSERT_FALSE(s.history_loading);
  (void)ui::take_repaint_plan();
  const auto drawn = Clock::now();
  testing::HeadlessGui::frame(ImVec2(1280, 800),
                              [&] { pod_metrics_tab_ui(i18n::Language::En, s); });
  const ui::RepaintPlan plan = ui::peek_repaint_plan(drawn);
  std::string causes;
  for (const auto& c : ui::take_repaint_causes()) causes += c + "; ";
  EXPECT_FALSE(plan.now) << causes;
  ASSERT_TRUE(plan.at);
  EXPECT_GT(*plan.at, drawn + std::chrono::seconds(10));
}

// Behind another tab it asks for no frame for its next reading; the frame
// that shows it again asks anew.
TEST(MetricsPodState, ATabBehindAnotherAsksForNoFrame) {
  testing::HeadlessGui gui;
  PodMetricsState s = read_once();
  const auto next_reading_asked = [] {
    bool asked = false;
    for (const auto& c : ui::take_repaint_causes()) asked |= c.ends_with("next reading");
    return asked;
  };
  const auto frame = [&] {
    testing::HeadlessGui::frame(ImVec2(1280, 800),
                                [&] { pod_metrics_tab_ui(i18n::Language::En, s); });
  };
  frame();
  EXPECT_TRUE(next_reading_asked());
  // The window's later frames leave the tab out; its step still runs each.
  ui::note_frame_finished();
  ui::note_frame_finished();
  poll_pod_metrics(s, "ctx", Clock::now());
  EXPECT_FALSE(next_reading_asked());
  frame();
  EXPECT_TRUE(next_reading_asked());
}

}  // namespace
}  // namespace quillfen::pod_metrics
