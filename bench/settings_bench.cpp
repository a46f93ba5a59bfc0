// The settings window's frames: the tab at each of its twelve sections, the
// unsaved check alone, and the tab while a save runs (its sections drawn
// disabled). Every job the window would start is one that never answers, so
// nothing leaves the process and every frame draws the same.
// The collector section is drawn at its fullest: the team panel listing 50
// readers, four result lines of a job and a removal review of 22 objects.
// Targets: every section's frame under 1 ms CPU; the unsaved check under
// 50 us; a frame during a save under 2 ms.
// Last measured (15 cores shared, load average 111, one run): section frames
// 24-94 us CPU, the collector section 161 us; the unsaved check 0.32 us; a
// frame during a save 24-90 us, the collector section 155 us.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "app/mcp/panel_state.hpp"
#include "app/settings/settings_save.hpp"
#include "app/settings/settings_state.hpp"
#include "app/settings/settings_tab.hpp"
#include "app/ui/modal.hpp"
#include "bench/suite.hpp"
#include "tests/ui_context.hpp"

namespace {

using namespace quillfen;
using namespace quillfen::settings;

AppSettings busy_settings() {
  AppSettings s = default_settings();
  for (int i = 0; i < 20; ++i) s.default_contexts.push_back(fmt::format("cluster-{:02}", i));
  for (int i = 0; i < 60; ++i) s.default_namespaces.push_back(fmt::format("team-{:02}", i));
  return s;
}

struct Window {
  quillfen::testing::HeadlessGui gui{ImVec2(1536, 864)};
  SettingsState state;
  SettingsTabInputs in;
  mcp_ui::McpPanelState mcp;
  updater::Updater updater;

  Window() {
    SettingsJobs jobs;
    jobs.list_namespaces = never_answering<std::expected<std::vector<std::string>, std::string>, std::vector<std::string>>();
    jobs.save = never_answering<SaveResult, SaveRequest>();
    jobs.rotate_log = never_answering<LogActionStatus>();
    jobs.open_log_folder = never_answering<LogActionStatus>();
    jobs.claude_check = never_answering<ClaudeFinding>();
    state = new_settings_state(busy_settings(), std::move(jobs));
    using Contexts = CollectorJobs::Contexts;
    state.collector_jobs.check = never_answering<CollectorStatusLines, Contexts>();
    state.collector_jobs.install = never_answering<CollectorStatusLines, Contexts, std::optional<std::string>, CollectorOptions>();
    state.collector_jobs.review = never_answering<std::vector<ContextRemovalPlan>, Contexts>();
    state.collector_jobs.remove = never_answering<CollectorStatusLines, Contexts>();
    state.team_tasks.check = never_answering<app_history_access::HistoryAccess, const std::string&>();
    state.team_tasks.list = never_answering<app_history_access::ReaderListResult, const std::string&>();
    state.team_tasks.forget = [](const std::string&) {};
    auto& starters = state.metrics_assistant.starters;
    starters.detect_tools = never_answering<metrics_tab::ToolAnswers>();
    starters.check = never_answering<metrics_tab::MetricsServerStatus, const std::string&>();
    starters.wait = never_answering<metrics_tab::MetricsServerStatus, const std::string&>();

    std::vector<KubeContextInfo> contexts(20);
    for (std::size_t i = 0; i < contexts.size(); ++i) contexts[i].name = fmt::format("cluster-{:02}", i);
    contexts.front().current = true;
    in.contexts = contexts;
    in.current_context = "cluster-00";
    in.target_contexts = {"cluster-00"};
    in.in_use = {"cluster-00"};
    std::vector<std::string> names;
    for (const auto& c : contexts) names.push_back(c.name);
    mcp.contexts_load = mcp_ui::Loaded{names};
    mcp.token = "quillfen_" + std::string(64, 'c');
    in.mcp = &mcp;
    in.updater = &updater;

    // The collector section at its fullest.
    auto& team = state.team_access;
    team.context = "cluster-00";
    team.check = history_access::HistoryAccess{history_access::Allowed{}};
    std::vector<history_access::ReaderBinding> readers;
    for (int i = 0; i < 50; ++i)
      readers.push_back({fmt::format("quillfen-history-reader-user-{:02}", i),
                         {{fmt::format("user-{:02}", i), "", history_access::SubjectKind::User}}});
    team.readers = app_history_access::Loaded{std::move(readers)};
    state.collector_job.finished = CollectorStatusLines{
        collector_line::Ready{"cluster-00", "3/3"},
        collector_line::Installed{"cluster-00", "Namespace quillfen, Secret quillfen-postgres, Deployment quillfen-collector"},
        collector_line::Detail{"0/3"},
        collector_line::Error{"cluster-00", "Could not read the collector's state: connection refused"}};
    collector_install::RemovalPreview plan;
    plan.items.push_back({"PersistentVolumeClaim", "data-quillfen-postgres-0", "10Gi"});
    for (int i = 0; i < 20; ++i) plan.items.push_back({"Deployment", fmt::format("quillfen-part-{:02}", i), ""});
    plan.items.push_back({"Namespace", "quillfen", ""});
    state.removal_review.state = RemovalReview::Ready{{"cluster-00"}, {{"cluster-00", plan}}};
  }

  void frame() {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("settings", nullptr, ImGuiWindowFlags_NoDecoration);
    settings_tab_ui(state, i18n::Language::En, in);
    ImGui::End();
    show_settings_modals(state, i18n::Language::En);
    ui::end_modal_frame();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
};

void frames_of(benchmark::State& bench, Window& w) {
  w.state.section = kAllSections[bench.range(0)];
  bench.SetLabel(std::string(section_name(w.state.section)));
  // The first frames start what the sections start and settle the layout.
  for (int i = 0; i < 3; ++i) w.frame();
  for (auto _ : bench) w.frame();
}

void BM_SettingsSectionFrame(benchmark::State& bench) {
  Window w;
  frames_of(bench, w);
}
QUILLFEN_BENCHMARK(BM_SettingsSectionFrame)->DenseRange(0, 11)->Unit(benchmark::kMicrosecond);

// The save job never answers: the sections stay drawn disabled.
void BM_SettingsFrameDuringSave(benchmark::State& bench) {
  Window w;
  w.state.working.refresh_interval_ms += 1000;
  app_settings::save_settings(w.state, i18n::Language::En);
  if (!saving(w.state)) bench.SkipWithError("the save did not start");
  frames_of(bench, w);
}
QUILLFEN_BENCHMARK(BM_SettingsFrameDuringSave)->DenseRange(0, 11)->Unit(benchmark::kMicrosecond);

// Asked every frame by the save bar: equal settings compare every field.
void BM_SettingsUnsavedCheck(benchmark::State& bench) {
  Window w;
  for (auto _ : bench) benchmark::DoNotOptimize(has_unsaved_changes(w.state));
}
QUILLFEN_BENCHMARK(BM_SettingsUnsavedCheck)->Unit(benchmark::kMicrosecond);

}  // namespace
