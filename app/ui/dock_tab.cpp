/*
 * Turns dock tabs into texts and back. A table pairs tabs that have a fixed id with that id and is
 * searched both ways, by tab when writing an id and by text when parsing one; numbered graph and
 * canvas tabs are formatted and parsed by rule instead. GUI ids build on the saved ids but cover
 * every tab kind, and title keys come from a plain switch. Nothing here keeps state, and text that
 * fits no form yields an empty optional.
 */
#include "app/ui/dock_tab.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <utility>

namespace quillfen::dock_tab {
namespace {

struct FixedId {
  std::string_view id;
  DockTab tab;
};

// Entries with an empty id are skipped in both searches. The rows for graph map 0, Events and Ai
// serve parsing alone, since tab_id answers for those kinds before it reaches the table.
constexpr std::array<FixedId, 18> kFixedIds{{
    {"tab-pods", DockTab::object_list()},
    {"tab-diagnostics", DockTab::diagnostics()},
    {"tab-graph", DockTab::graph(0)},
    {"tab-settings", DockTab::settings()},
    {"tab-logs", DockTab::logs()},
    {"tab-yaml", DockTab::yaml()},
    {"tab-events", DockTab::events()},
    {"tab-ai", DockTab::ai()},
    {"tab-diag-saturation", DockTab::diag_view(DiagViewKind::Saturation)},
    {"tab-diag-timeline", DockTab::diag_view(DiagViewKind::Timeline)},
    {"tab-diag-state", DockTab::diag_view(DiagViewKind::State)},
    {"tab-diag-sizing", DockTab::diag_view(DiagViewKind::Sizing)},
    {"tab-diag-events", DockTab::diag_view(DiagViewKind::Events)},
    {"tab-diag-checks", DockTab::diag_view(DiagViewKind::Checks)},
    {"tab-terminal", DockTab::pod_tool(PodToolKind::Terminal)},
    {"tab-pod-metrics", DockTab::pod_tool(PodToolKind::PodMetrics)},
    {"tab-pod-startup", DockTab::pod_tool(PodToolKind::PodStartup)},
    {"", DockTab{}},
}};

// Decimal digits with an optional leading "+", nothing else, fitting 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  // from_chars takes no plus sign, so one is removed here: "+7" gives 7, while "+" and "++7" fail
  // the checks below.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // After the digit check only overflow can fail here: 18446744073709551616 is one past the
  // largest value.
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::string> tab_id(const DockTab& tab) {
  switch (tab.kind) {
    case TabKind::Events:
    case TabKind::Ai:
      return std::nullopt;
    case TabKind::Graph:
      if (tab.n == 0) return std::string("tab-graph");
      return fmt::format("tab-graph-{}", tab.n);
    case TabKind::Canvas:
      return fmt::format("tab-canvas-{}", tab.n);
    default:
      break;
  }
  // Compares kind and number, so a DiagView or PodTool whose number is no listed sub-kind finds no
  // row and gets no id.
  for (const auto& f : kFixedIds)
    if (!f.id.empty() && f.tab == tab) return std::string(f.id);
  return std::nullopt;
}

std::optional<DockTab> parse_tab_id(std::string_view text) {
  for (const auto& f : kFixedIds)
    if (!f.id.empty() && f.id == text) return f.tab;
  constexpr std::string_view graph = "tab-graph-";
  constexpr std::string_view canvas = "tab-canvas-";
  if (text.starts_with(graph)) {
    auto n = parse_number(text.substr(graph.size()));
    // Map numbers stop at 3, so "tab-graph-4" is refused; "tab-graph-0" is accepted and gives the
    // same tab as "tab-graph".
    if (n && *n < kMaxGraphMaps) return DockTab::graph(*n);
    return std::nullopt;
  }
  if (text.starts_with(canvas)) {
    auto n = parse_number(text.substr(canvas.size()));
    if (n) return DockTab::canvas(*n);
  }
  return std::nullopt;
}

std::string tab_gui_id(const DockTab& tab) {
  switch (tab.kind) {
    case TabKind::Events:
      return "tab-events";
    case TabKind::Ai:
      return "tab-ai";
    case TabKind::Graph:
      return fmt::format("tab-graph#{}", tab.n);
    case TabKind::Canvas:
      return fmt::format("tab-canvas#{}", tab.n);
    default:
      // Events and Ai are answered above, so the fallback is left for a DiagView or PodTool number
      // outside the table.
      return tab_id(tab).value_or("tab-unknown");
  }
}

std::string_view tab_title_key(const DockTab& tab) {
  switch (tab.kind) {
    case TabKind::ObjectList:
    case TabKind::Canvas:
      return "panelObjectList";
    case TabKind::Diagnostics:
      return "panelDiagnostics";
    case TabKind::Graph:
      return "graphClusterMap";
    case TabKind::Settings:
      return "settings";
    case TabKind::Logs:
      return "panelLogs";
    case TabKind::Yaml:
      return "panelYaml";
    case TabKind::Events:
      return "panelEvents";
    case TabKind::Ai:
      return "aiCopilot";
    case TabKind::DiagView:
      switch (tab.diag_kind()) {
        case DiagViewKind::Saturation:
          return "diagSaturation";
        case DiagViewKind::Timeline:
          return "diagTimeline";
        case DiagViewKind::State:
          return "diagBands";
        case DiagViewKind::Sizing:
          return "diagSizingTitle";
        case DiagViewKind::Events:
          return "diagEvents";
        case DiagViewKind::Checks:
          return "checksTitle";
      }
      // Reached only when the number matches no enumerator; the title key is then empty.
      break;
    case TabKind::PodTool:
      switch (tab.pod_tool_kind()) {
        case PodToolKind::Terminal:
          return "panelTerminal";
        case PodToolKind::PodMetrics:
          return "podMetrics";
        case PodToolKind::PodStartup:
          return "startupBreakdown";
      }
      break;
  }
  return "";
}

}  // namespace quillfen::dock_tab
