// Sizing advice: verdicts in their order of precedence, the rounding of the
// recommendation, freed amounts, rows, sorting, the YAML block and records
// made from stored samples.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/sizing/sizing.hpp"

namespace quillfen::usage {
namespace {

// A power of two, so scaling a double by it and dividing back loses no precision; the exact MiB
// expectations rest on this.
constexpr double MiB = 1048576.0;

// Times are fixed so that the default span from first to last sample is exactly 24 hours, the
// shortest history that still earns a verdict. Passing another last_at moves a case to either side
// of that edge, or makes the time unreadable.
PodSizing record(double cpu_p95, double cpu_max, double mem_p95_mib, double mem_max_mib,
                 const char* last_at = "2026-03-02T10:00:00Z") {
  PodSizing h;
  h.context = "ctx";
  h.namespace_ = "shop";
  h.pod = "web-1";
  h.cpu_p95_millicores = cpu_p95;
  h.cpu_max_millicores = cpu_max;
  h.memory_p95_bytes = mem_p95_mib * MiB;
  h.memory_max_bytes = mem_max_mib * MiB;
  h.samples = 100;
  h.first_at = "2026-03-01T10:00:00Z";
  h.last_at = last_at;
  return h;
}

// A bound passed as nullopt stays unset, which is distinct from a bound of 0. The default name
// matches the pod in record(), and context and namespace agree as well.
DiagPodRow pod(std::optional<double> cpu_req, std::optional<double> mem_req_mib,
               std::optional<double> mem_limit_mib, std::string name = "web-1") {
  DiagPodRow p;
  p.context = "ctx";
  p.namespace_ = "shop";
  p.name = std::move(name);
  p.phase = "Running";
  p.containers = 1;
  p.bounds.cpu_request_millicores = cpu_req;
  if (mem_req_mib) p.bounds.memory_request_bytes = *mem_req_mib * MiB;
  if (mem_limit_mib) p.bounds.memory_limit_bytes = *mem_limit_mib * MiB;
  return p;
}

TEST(MetricsSizing, Verdicts) {
  using V = SizingVerdict;
  // Each row also fits a later verdict or sits on a threshold, so the table pins both the order of
  // checks and the edges. A 4000m request over a 50m p95 is oversized, yet a missing memory limit
  // gives NoLimit, and a 470Mi peak under a 512Mi limit (about 0.92) gives NearLimit. Being twice
  // over is not sufficient for Over: 220m against a p95 of 100m is advised 150m, which frees 70m
  // and stays Fine, while 1000m against 400m is advised 500m and frees 500m.
  const struct {
    const char* what;
    DiagPodRow pod;
    PodSizing history;
    V verdict;
  } cases[] = {
      {"a day less a second is too little", pod(100, 200, 512),
       record(50, 60, 100, 120, "2026-03-02T09:59:59Z"), V::NotEnough},
      {"an unreadable last time is too little", pod(100, 200, 512),
       record(50, 60, 100, 120, "soon"), V::NotEnough},
      {"exactly a day is enough", pod(100, 200, 512), record(50, 60, 100, 120), V::Fine},
      {"peak at 0.9 of the limit", pod(100, 256, 500), record(50, 60, 100, 450), V::NearLimit},
      {"near the limit wins over missing requests", pod(std::nullopt, std::nullopt, 500),
       record(50, 60, 100, 460), V::NearLimit},
      {"no CPU request", pod(std::nullopt, 200, 512), record(50, 60, 100, 120), V::Under},
      {"CPU request of 0", pod(0, 256, 512), record(50, 60, 100, 120), V::Under},
      {"CPU p95 above the request", pod(100, 200, 512), record(101, 120, 100, 120), V::Under},
      {"CPU p95 equal to the request is not under", pod(100, 200, 512), record(100, 120, 100, 120),
       V::Fine},
      {"memory p95 above the request", pod(100, 200, 512), record(50, 60, 300, 320), V::Under},
      {"good requests, no memory limit", pod(4000, 4096, std::nullopt), record(50, 60, 100, 120),
       V::NoLimit},
      {"CPU twice over and 500m back", pod(1000, 256, 512), record(400, 450, 100, 120), V::Over},
      {"CPU twice over but only 70m back", pod(220, 200, 512), record(100, 120, 100, 120), V::Fine},
      {"memory twice over and 128Mi back", pod(100, 1024, 2048), record(50, 60, 300, 320), V::Over},
      {"a peak of 470Mi under a 512Mi limit, however far over the requests", pod(4000, 4096, 512),
       record(50, 60, 100, 470), V::NearLimit},
      {"150m over a 95th percentile of 70m gives back only 60m", pod(150, 200, 512), record(70, 80, 100, 120),
       V::Fine},
      {"23 hours are too little whatever the numbers", pod(std::nullopt, std::nullopt, 512),
       record(50, 60, 100, 500, "2026-03-02T09:00:00Z"), V::NotEnough},
      {"no memory request", pod(100, std::nullopt, 512), record(50, 60, 100, 120), V::Under},
  };
  for (const auto& c : cases) {
    SizingRow row = pod_sizing_advice(c.pod, c.history);
    EXPECT_EQ(row.verdict, c.verdict) << c.what;
    // A suggestion accompanies each verdict but NotEnough, even Fine, so callers must test for its
    // presence before reading it.
    EXPECT_EQ(row.suggestion.has_value(), c.verdict != V::NotEnough) << c.what;
    if (c.verdict == V::NotEnough) {
      EXPECT_EQ(row.cpu_freed_millicores, 0) << c.what;
      EXPECT_EQ(row.memory_freed_bytes, 0) << c.what;
    }
  }
}

TEST(MetricsSizing, Recommendation) {
  // Requests are 1.2 x p95 rounded up to a step that grows with the amount: a p95 of 420m gives
  // 504m, then 550m in steps of 50. The memory limit starts from the peak with a larger margin:
  // 700 MiB x 1.2 would be 840 and round to 896 in steps of 64, but 960 is expected.
  const struct {
    double cpu_p95, mem_p95_mib, mem_max_mib;
    double cpu, mem_req_mib, mem_limit_mib;
  } cases[] = {
      {420, 300, 700, 550, 384, 960},       {0, 0, 0, 10, 16, 16},  // floors
      {250.0 / 3, 10, 5, 100, 16, 16},       // 1.2 x p95 = 100 exactly: step 10
      {100.1 / 1.2, 10, 5, 150, 16, 16},     // just above 100: step 50
      {1000, 1000, 1000, 1200, 1280, 1408},  // 1200 > 1000: step 100; 1200 Mi: 128
      {5, 800, 100, 10, 960, 960},           // the limit never below the request
      {80, 100, 10, 100, 128, 128},          // 96 in steps of 10; 120 MiB in steps of 16
      {120, 300, 10, 150, 384, 384},         // 144 in steps of 50; 360 MiB in steps of 64
      {900, 100, 10, 1100, 128, 128},        // 1,080 in steps of 100
  };
  for (const auto& c : cases) {
    // The CPU peak is passed as 0 throughout, so the expected CPU request has to come from the p95
    // alone. Some rows put the memory peak below its p95 to make the request decide the limit.
    const SizingSuggestion s = recommend(record(c.cpu_p95, 0, c.mem_p95_mib, c.mem_max_mib));
    EXPECT_DOUBLE_EQ(s.cpu_request_millicores, c.cpu) << c.cpu_p95;
    EXPECT_DOUBLE_EQ(s.memory_request_bytes / MiB, c.mem_req_mib) << c.mem_p95_mib;
    EXPECT_DOUBLE_EQ(s.memory_limit_bytes / MiB, c.mem_limit_mib) << c.mem_max_mib;
  }
  // Freed amounts: never negative, 0 without a request.
  EXPECT_EQ(pod_sizing_advice(pod(100, std::nullopt, 512), record(50, 60, 100, 120)).memory_freed_bytes, 0);
  // CPU goes from 1000m to an advised 500m. Memory would go from 128 to 384 MiB, a difference of
  // -256 MiB that is reported as 0.
  auto row = pod_sizing_advice(pod(1000, 128, 2048), record(400, 450, 300, 320));
  EXPECT_DOUBLE_EQ(row.cpu_freed_millicores, 500);
  EXPECT_DOUBLE_EQ(row.memory_freed_bytes, 0);
  row = pod_sizing_advice(pod(std::nullopt, std::nullopt, 2048), record(400, 450, 300, 320));
  EXPECT_EQ(row.cpu_freed_millicores, 0);
}

TEST(MetricsSizing, YamlSnippet) {
  // The values are CPU request, memory request and memory limit, in that order. The output carries
  // no CPU limit.
  EXPECT_EQ(sizing_yaml({250, 384 * MiB, 1024 * MiB}, "Pod total over 3 containers: share it"),
            "# Pod total over 3 containers: share it\n"
            "resources:\n  requests:\n    cpu: 250m\n    memory: 384Mi\n"
            "  limits:\n    memory: 1Gi\n");
  // Each line of the note needs its own comment mark, and the carriage return must go too;
  // otherwise "two" would land in the YAML as content.
  EXPECT_EQ(sizing_yaml({10, 16 * MiB, 16 * MiB}, "one\r\ntwo"),
            "# one\n# two\nresources:\n  requests:\n    cpu: 10m\n    memory: 16Mi\n"
            "  limits:\n    memory: 16Mi\n");
  // Gi is used just for whole multiples of 1024 MiB; 1088 is 1Gi plus 64Mi, so it stays in Mi
  // rather than being rounded.
  const struct {
    double mib;
    const char* text;
  } amounts[] = {{1024, "1Gi"}, {1088, "1088Mi"}, {2048, "2Gi"}, {960, "960Mi"}, {16, "16Mi"}};
  for (const auto& a : amounts) EXPECT_EQ(memory_quantity(a.mib * MiB), a.text);
}

TEST(MetricsSizing, RowsAndSort) {
  std::vector<DiagPodRow> live{pod(100, 200, 512, "b"), pod(100, 200, 512, "a"),
                               pod(100, 200, 512, "gone"), pod(100, 200, 512, "c"),
                               pod(std::nullopt, 200, 512, "d")};
  live[2].phase = "Succeeded";
  std::vector<PodSizing> records;
  for (const char* n : {"a", "b", "gone", "d", "orphan"}) {
    records.push_back(record(50, 60, 100, 120));
    records.back().pod = n;
  }
  // A p95 of 300m exceeds the 100m request, so the Under verdict of "b" shows which of its two
  // records was used; the earlier one would give Fine.
  records.push_back(record(300, 320, 100, 120));  // a later record of "b" wins
  records.back().pod = "b";
  // These point into live, and the rows reach their pods through pointers too, so live must
  // neither be resized nor destroyed while rows are in use.
  std::vector<const DiagPodRow*> refs;
  for (const auto& p : live) refs.push_back(&p);
  auto rows = index_rows_by_key(refs, records);
  ASSERT_EQ(rows.size(), 3u);  // "gone" ended, "c" has no record, "orphan" no pod
  // Rows keep the order of the pods passed in, not that of the records, where "a" comes first.
  EXPECT_EQ(rows[0].pod->name, "b");
  EXPECT_EQ(rows[0].verdict, SizingVerdict::Under);
  EXPECT_EQ(rows[1].pod->name, "a");
  EXPECT_EQ(rows[2].pod->name, "d");

  auto names = [&] {
    std::string s;
    for (const auto& r : rows) s += r.pod->name;
    return s;
  };
  // The flag means descending. Column 5 is the verdict, where Under sorts before Fine; "b" and "d"
  // tie and fall back to name.
  sort_sizing_rows(rows, 5, false, SizingResource::Memory);  // Under, Under, Fine
  EXPECT_EQ(names(), "bda");
  // Descending reverses the verdicts but not the tie-break: Fine "a" moves to the front while "b"
  // still precedes "d".
  sort_sizing_rows(rows, 5, true, SizingResource::Memory);  // ties stay by name
  EXPECT_EQ(names(), "abd");
  // Column 2 compares the requests of the chosen resource: "d" has no CPU request, and "a" and "b"
  // tie at 100m.
  sort_sizing_rows(rows, 2, false, SizingResource::Cpu);  // absent request counts as 0
  EXPECT_EQ(names(), "dab");
  sort_sizing_rows(rows, 0, true, SizingResource::Cpu);
  EXPECT_EQ(names(), "dba");
}

TEST(MetricsSizing, RecordFromStoredSamples) {
  MetricSeries s;
  s.context = "ctx";
  s.namespace_ = "shop";
  s.name = "web-1";
  for (int i = 1; i <= 20; ++i)
    s.points.push_back({fmt::format("2026-03-01T10:{:02}:00Z", i), i * 10.0, i * MiB, {}, {}});
  // A sample with an unreadable time still counts towards the 21 samples and the percentile, but
  // must not set first_at or last_at, even though it is the last point stored.
  s.points.push_back({"not a time", 5, MiB, {}, {}});
  auto h = sizing_from_series(s);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->pod, "web-1");
  EXPECT_EQ(h->samples, 21);
  EXPECT_DOUBLE_EQ(h->cpu_max_millicores, 200);
  // Sorted, the CPU values are 5, 10, 20 up to 200, so the 20th is 190. The percentile is a stored
  // value, not an interpolation.
  EXPECT_DOUBLE_EQ(h->cpu_p95_millicores, 190);  // rank ceil(0.95 x 21) = 20
  EXPECT_DOUBLE_EQ(h->memory_max_bytes, 20 * MiB);
  EXPECT_EQ(h->first_at, "2026-03-01T10:01:00Z");
  EXPECT_EQ(h->last_at, "2026-03-01T10:20:00Z");
  // A series without points yields no record at all, rather than one filled with zeros.
  EXPECT_FALSE(sizing_from_series(MetricSeries{}));
}

}  // namespace
}  // namespace quillfen::usage
