#pragma once
// The kinds of tab the docking area holds, their text ids (layout file,
// QUILLFEN_START_TAB, palette ids) and their stable GUI ids.
//
// `dock_tab`: `DockTab`, the tab kinds and tab ids, below the dock model that holds them.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::dock_tab {

enum class DiagViewKind : std::uint8_t { Saturation, Timeline, State, Sizing, Events, Checks };
inline constexpr DiagViewKind kDiagViewKinds[] = {DiagViewKind::Saturation, DiagViewKind::Timeline,
                                                  DiagViewKind::State,      DiagViewKind::Sizing,
                                                  DiagViewKind::Events,     DiagViewKind::Checks};

enum class PodToolKind : std::uint8_t { Terminal, PodMetrics, PodStartup };
inline constexpr PodToolKind kPodToolKinds[] = {PodToolKind::Terminal, PodToolKind::PodMetrics,
                                                PodToolKind::PodStartup};

enum class TabKind : std::uint8_t {
  ObjectList,
  Diagnostics,
  Graph,
  Settings,
  Logs,
  Yaml,
  Events,
  Ai,
  DiagView,
  Canvas,
  PodTool,
};

// A small copyable value: a kind and, for Graph, DiagView, Canvas and
// PodTool, a number (graph map 0..3, canvas number, or the sub-kind).
struct DockTab {
  TabKind kind = TabKind::ObjectList;
  std::uint64_t n = 0;

  static constexpr DockTab object_list() { return {TabKind::ObjectList, 0}; }
  static constexpr DockTab diagnostics() { return {TabKind::Diagnostics, 0}; }
  static constexpr DockTab graph(std::uint64_t map) { return {TabKind::Graph, map}; }
  static constexpr DockTab settings() { return {TabKind::Settings, 0}; }
  static constexpr DockTab logs() { return {TabKind::Logs, 0}; }
  static constexpr DockTab yaml() { return {TabKind::Yaml, 0}; }
  static constexpr DockTab events() { return {TabKind::Events, 0}; }
  static constexpr DockTab ai() { return {TabKind::Ai, 0}; }
  static constexpr DockTab diag_view(DiagViewKind k) {
    return {TabKind::DiagView, static_cast<std::uint64_t>(k)};
  }
  static constexpr DockTab canvas(std::uint64_t number) { return {TabKind::Canvas, number}; }
  static constexpr DockTab pod_tool(PodToolKind k) {
    return {TabKind::PodTool, static_cast<std::uint64_t>(k)};
  }

  DiagViewKind diag_kind() const { return static_cast<DiagViewKind>(n); }
  PodToolKind pod_tool_kind() const { return static_cast<PodToolKind>(n); }

  friend constexpr bool operator==(const DockTab&, const DockTab&) = default;
};

inline constexpr std::uint64_t kMaxGraphMaps = 4;

// The text id of a tab; none for Events and Ai, which are never saved.
std::optional<std::string> tab_id(const DockTab& tab);

// The inverse of tab_id, by exact comparison; also accepts "tab-events"
// and "tab-ai".
std::optional<DockTab> parse_tab_id(std::string_view text);

// A text that is stable across frames and runs and distinct between tabs;
// the docking area keys each tab's widget memory by it.
std::string tab_gui_id(const DockTab& tab);

// The i18n key of the title of a tab kind with a fixed title.
std::string_view tab_title_key(const DockTab& tab);

}  // namespace quillfen::dock_tab
