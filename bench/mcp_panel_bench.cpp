// One frame of the MCP settings section with everything shown: the HTTP
// server listening with a recent call, the token known, 200 contexts loaded
// with some ticked, and the HTTP snippets of every client. Target: under
// 1 ms CPU per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/mcp/panel.hpp"
#include "app/mcp/panel_state.hpp"
#include "bench/imgui_headless.hpp"
#include "bench/suite.hpp"

using namespace quillfen;

static void BM_McpPanelFrame(benchmark::State& state) {
  bench_support::Context ui;
  settings::AppSettings settings = settings::default_settings();
  settings.mcp.http_enabled = true;
  mcp_ui::McpPanelState panel;
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("cluster-" + std::to_string(i));
  for (int i = 0; i < 200; i += 3) settings.mcp.contexts.push_back(names[i]);
  panel.contexts_load = mcp_ui::Loaded{names};
  panel.token = "quillfen_" + std::string(64, 'c');
  panel.status = mcp_ui::Listening{47821};
  panel.transport = mcp_ui::McpTransport::Http;
  panel.call_log = std::make_shared<mcp_protocol::McpServerState>();
  mcp_protocol::record_tool_call(*panel.call_log, "list_pods", true);
  for (auto _ : state) ui.frame([&] { mcp_ui::mcp_panel(i18n::Language::En, settings, panel); });
}
QUILLFEN_BENCHMARK(BM_McpPanelFrame)->Unit(benchmark::kMicrosecond);
