// The sizing computations: zoom windows, labelled points, the memory growth
// trend, and the trend of a pod's workload.
#include <gtest/gtest.h>

#include <cmath>

#include "app/diag_model/sizing_logic.hpp"

namespace quillfen::diag_logic {
namespace {

constexpr double kMiB = 1'048'576.0;

TEST(DiagLogicSizing, ZoomWindow) {
  struct Case {
    const char* what;
    double lo, hi, anchor, factor, data_lo, data_hi, min_span;
    double want_lo, want_hi;
  };
  const Case cases[] = {
      {"halves around the anchor", 0, 10, 5, 0.5, 0, 10, 0.25, 2.5, 7.5},
      {"keeps the minimum span", 4, 5, 4.5, 0.01, 0, 10, 0.25, 4.375, 4.625},
      {"data narrower than the minimum", 0, 0.1, 0.05, 0.5, 0, 0.1, 0.25, 0, 0.1},
      {"zooming out stops at the data", 2, 8, 5, 10, 0, 10, 0.25, 0, 10},
      {"zero-width range zooms around its place", 5, 5, 5, 1, 0, 10, 0.25, 4.875, 5.125},
      {"moved back inside at the edge", 0, 2, 0, 2, 1, 10, 0.25, 1, 5},
  };
  for (const auto& c : cases) {
    const auto [lo, hi] = zoom_window(c.lo, c.hi, c.anchor, c.factor, c.data_lo, c.data_hi, c.min_span);
    EXPECT_NEAR(lo, c.want_lo, 1e-12) << c.what;
    EXPECT_NEAR(hi, c.want_hi, 1e-12) << c.what;
  }
}

TEST(DiagLogicSizing, LabelledPoints) {
  // Seven over-requested points with ratios 2..8, one at the diagonal, one
  // without usage, two under-requested.
  std::vector<UsageRequest> points;
  for (int r = 2; r <= 8; ++r) points.push_back({10, 10.0 * r});
  points.push_back({10, 10});   // 7: neither
  points.push_back({0, 1000});  // 8: no usage, never over-requested
  points.push_back({10, 5});    // 9: ratio 0.5
  points.push_back({10, 2});    // 10: ratio 0.2
  const auto got = sizing_points(points, 5);
  EXPECT_EQ(got, (std::vector<std::size_t>{6, 5, 4, 3, 2, 10, 9}));
  // Exactly twice the usage is over-requested; equal ratios keep input order.
  const std::vector<UsageRequest> ties{{1, 2}, {5, 10}, {3, 3}};
  EXPECT_EQ(sizing_points(ties, 5), (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(sizing_points({}, 5).empty());
}

UsageTrend days_of(std::vector<double> memory_by_day_oldest_first) {
  UsageTrend t;
  const auto n = static_cast<std::int32_t>(memory_by_day_oldest_first.size());
  for (std::int32_t i = 0; i < n; ++i)
    t.days.push_back({n - 1 - i, 0, memory_by_day_oldest_first[static_cast<std::size_t>(i)]});
  return t;
}

TEST(DiagLogicSizing, UsageTrendGrowth) {
  std::vector<double> steady;
  for (int i = 0; i < 7; ++i) steady.push_back((100 + 2 * i) * kMiB);
  {
    const auto s = usage_trend(days_of(std::vector<double>(steady.begin(), steady.begin() + 6)), false, 0);
    EXPECT_EQ(s.forecast, 2) << "six days are too few";
    EXPECT_EQ(s.slope_bytes_per_day, 0);
    EXPECT_EQ(s.day_count, 6u);
  }
  {
    const auto s = usage_trend(days_of(steady), false, 0);
    EXPECT_EQ(s.forecast, 0) << "grows, no limit";
    EXPECT_NEAR(s.slope_bytes_per_day, 2 * kMiB, 1e-3);
    EXPECT_NEAR(s.intercept_bytes, 112 * kMiB, 1e-3);
  }
  {
    // 112 MiB today, growing 2 MiB a day, a limit of 132 MiB: 10 days left.
    const auto s = usage_trend(days_of(steady), true, 132 * kMiB);
    EXPECT_EQ(s.forecast, 1);
    EXPECT_NEAR(s.days_to_limit, 10, 1e-9);
    EXPECT_EQ(usage_trend(days_of(steady), true, 1000 * kMiB).forecast, 0) << "over a year away";
    EXPECT_EQ(usage_trend(days_of(steady), true, 50 * kMiB).days_to_limit, 0) << "never below 0";
  }
  EXPECT_EQ(usage_trend(days_of(std::vector<double>(10, 100 * kMiB)), true, 200 * kMiB).forecast, 2)
      << "flat: no variance";
  {
    // Noisy around a flat line: R² under one half.
    const auto s = usage_trend(days_of({100 * kMiB, 180 * kMiB, 90 * kMiB, 170 * kMiB, 95 * kMiB, 175 * kMiB,
                                        105 * kMiB, 160 * kMiB}),
                               false, 0);
    EXPECT_EQ(s.forecast, 2);
  }
  {
    // Steady but below 1 MiB a day.
    std::vector<double> slow;
    for (int i = 0; i < 10; ++i) slow.push_back(100 * kMiB + i * 0.5 * kMiB);
    EXPECT_EQ(usage_trend(days_of(slow), false, 0).forecast, 2);
  }
  {
    // Rising, but scattered enough that the slope's t value stays under 3.
    const auto s = usage_trend(days_of({100 * kMiB, 140 * kMiB, 104 * kMiB, 150 * kMiB, 112 * kMiB, 160 * kMiB,
                                        118 * kMiB}),
                               false, 0);
    EXPECT_EQ(s.forecast, 2);
  }
}

TEST(DiagLogicSizing, WeekChanges) {
  UsageTrend t;
  t.previous_week = WeekUsage{0, 200, 0, 100 * kMiB, 10};
  t.this_week = WeekUsage{0, 250, 0, 50 * kMiB, 10};
  auto s = usage_trend(t, false, 0);
  ASSERT_TRUE(s.cpu_change && s.memory_change);
  EXPECT_DOUBLE_EQ(*s.cpu_change, 0.25);
  EXPECT_DOUBLE_EQ(*s.memory_change, -0.5);
  t.previous_week->cpu_p95_millicores = 0;
  EXPECT_FALSE(usage_trend(t, false, 0).cpu_change) << "nothing to compare with";
  t.previous_week.reset();
  s = usage_trend(t, false, 0);
  EXPECT_FALSE(s.memory_change);
  EXPECT_EQ(s.this_cpu_p95, 250);
}

TEST(DiagLogicSizing, WorkloadOfPodAndItsTrend) {
  struct Case {
    const char* pod;
    const char* workload;
  };
  const Case cases[] = {
      {"web-7d9f8b6c4-x2x9z", "web"},
      {"web-x2x9z", "web"},                          // a DaemonSet's pod: the suffix only
      {"db-0", "db-0"},                              // a StatefulSet's pod keeps its name
      {"api-bcdfghjklmn-x2x9z", "api-bcdfghjklmn"},  // 11 characters is no hash
      {"plain", "plain"},
      // Workload names with dashes, whose last word is no hash.
      {"kube-proxy-x2k4p", "kube-proxy"},
      {"my-app-abcde", "my-app-abcde"},  // vowels: no generated suffix
      {"my-app-bcd2f", "my-app"},
      {"payments-api-6c9d8f7b5d-q2w4r", "payments-api"},
      {"metrics-server-7f9c4b6d8-zzz2x", "metrics-server"},
      {"ingress-nginx-controller-5d88495688-6lfxn", "ingress-nginx-controller"},
      // The digits 0, 1 and 3 are not generated, in the suffix or the hash.
      {"web-7d9f8b6c4-x2x90", "web-7d9f8b6c4-x2x90"},
      {"web-7d9f8b6c4-x1x9z", "web-7d9f8b6c4-x1x9z"},
      {"web-7d9f3b6c4-x2x9z", "web-7d9f3b6c4"},
      {"web-70-x2x9z", "web-70"},
      {"job-y2x9z", "job-y2x9z"},  // no "y" either
      {"web-x2x9", "web-x2x9"},    // four characters are no suffix
      {"x2x9z", "x2x9z"},          // no "-": the whole name
      {"-x2x9z", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(diag_logic::workload_of_pod(c.pod), c.workload) << c.pod;

  std::vector<UsageTrend> trends(3);
  const char* kinds_and_namespaces[][2] = {{"Node", ""}, {"Pod", "other"}, {"Pod", "shop"}};
  for (std::size_t i = 0; i < 3; ++i) {
    trends[i].context = "ctx";
    trends[i].kind = kinds_and_namespaces[i][0];
    trends[i].namespace_ = kinds_and_namespaces[i][1];
    trends[i].name = "web";
  }
  diagnostics::DiagPodRow pod;
  pod.context = "ctx";
  pod.namespace_ = "shop";
  pod.name = "web-7d9f8b6c4-x2x9z";
  EXPECT_EQ(find_pod_trend(trends, pod), &trends[2]);
  pod.context = "elsewhere";
  EXPECT_EQ(find_pod_trend(trends, pod), nullptr);
}

}  // namespace
}  // namespace quillfen::diag_logic
