// One frame of the checks view's strips: 20 rules over 30 days of
// 60-second slots (43,200 a rule), every slot checked and one in ten
// failed, drawn 1,600 points wide with the pointer over a strip, the buckets
// read once per answer as the view keeps them. Targets: under 3 ms CPU a
// frame, and no draw command over 65,535 vertices (16-bit indices). The
// toolkit starts a new command with a new vertex offset before one would
// pass that; the counters show the most vertices one command addresses
// (its largest index, from its offset, plus one) and the most indices it
// drew (6 for the 4 vertices of a rectangle).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/diag_views/check_slots.hpp"
#include "bench/imgui_headless.hpp"
#include "bench/suite.hpp"
#include "core/time_stamps.hpp"

using namespace quillfen;

static void BM_CheckStrips20Rules30Days(benchmark::State& state) {
  bench_support::Context ui;
  const std::int64_t end = 1'700'006'400'000, start = end - 30LL * 86'400'000;
  std::vector<ScanBucket> scans;
  std::vector<RuleBucket> rule;
  for (std::int64_t t = start; t < end; t += 60'000) {
    const std::string at = k8s_time::format_rfc3339(k8s_time::Instant(std::chrono::milliseconds(t)));
    scans.push_back({at, 1, 0});
    if ((t / 60'000) % 10 == 0) rule.push_back({at, 1, 1});
  }
  // Read once per answer, as the view keeps them.
  const auto values = checks::scan_values(scans);
  const std::vector<checks::BucketValues> rules(20, checks::rule_values(rule));
  std::size_t most_vertices = 0, most_indices = 0;
  for (auto _ : state) {
    ui.frame([&] {
      // The grid is laid once a history and frame, as the view does.
      const auto [left, width] = checks::strip_area_at_cursor();
      const auto grid = checks::strip_grid(start, end, 60, values, left, width);
      for (std::size_t i = 0; i < rules.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        checks::slot_strip(i18n::Language::En, grid, rules[i], IM_COL32(220, 60, 60, 255));
        ImGui::PopID();
      }
    }, ImVec2(700, 30));
  }
  // The last frame's commands, read outside the timed loop.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int n = 0; data && n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    for (const auto& cmd : list->CmdBuffer) {
      most_indices = std::max<std::size_t>(most_indices, cmd.ElemCount);
      std::size_t top = 0;
      for (unsigned i = 0; i < cmd.ElemCount; ++i)
        top = std::max<std::size_t>(top, list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)]);
      if (cmd.ElemCount > 0) most_vertices = std::max(most_vertices, top + 1);
    }
  }
  state.counters["most_vertices_a_command"] = static_cast<double>(most_vertices);
  state.counters["most_indices_a_command"] = static_cast<double>(most_indices);
}
QUILLFEN_BENCHMARK(BM_CheckStrips20Rules30Days)->Unit(benchmark::kMicrosecond);
