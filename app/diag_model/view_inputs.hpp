#pragma once
// What every diagnostics view is handed for one frame, and the actions a view
// asks the shell to carry out. Views never open anything themselves: a click
// appends a DiagAction to the panel state's pending list, and the shell takes
// the whole list once per frame, after drawing.
//
// Light header: no ImGui, no JSON.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/i18n.hpp"
#include "app/ui/dock_tab.hpp"

namespace quillfen::diagnostics {
struct DiagnosticsReport;
struct DiagPodRow;
}  // namespace quillfen::diagnostics
namespace quillfen::diag_data {
struct DiagPanelData;
}
namespace quillfen::app_diagnostics {
struct DiagnosticsState;
}

namespace quillfen::diag_views {

using dock_tab::DiagViewKind;

// One object shown in a diagnostics view; the key of the open, YAML and logs
// actions and of the object action menu. No namespace: cluster-scoped.
struct DiagObjectKey {
  std::string context;
  std::string kind;
  std::string name;
  std::optional<std::string> namespace_;
  bool operator==(const DiagObjectKey&) const = default;
};

enum class DiagActionKind : std::uint8_t { Open, Yaml, Logs, AskAi };

struct DiagAction {
  DiagActionKind kind = DiagActionKind::Open;
  DiagObjectKey object;
  bool operator==(const DiagAction&) const = default;
};

// A pod row of the sizing and state views: (context, namespace, pod name),
// compared as exact texts.
struct RowKey {
  std::string context;
  std::string namespace_;
  std::string name;
  bool operator==(const RowKey&) const = default;
};

// The tab's scope as the dock's dispatch sees it on this frame.
struct DiagScope {
  std::optional<std::string> current_context;  // the kubeconfig's current context
  bool contexts_known = false;                 // the kubeconfig was read
  std::vector<std::string> contexts;           // every context the kubeconfig names
};

// The borrowed inputs of one diagnostics view body for one frame; the view
// owns none of them and keeps nothing between frames but what it writes to
// the toolkit's per-id memory.
struct ViewInputs {
  DiagViewKind kind = DiagViewKind::Saturation;
  i18n::Language language = i18n::Language::En;
  app_diagnostics::DiagnosticsState* state = nullptr;  // views append actions here
  const DiagScope* scope = nullptr;
  const diag_data::DiagPanelData* data = nullptr;
  const diagnostics::DiagnosticsReport* report = nullptr;  // present whenever a view is drawn
  bool alone = false;  // true: the view has a dock tab of its own
  // The report's pod rows narrowed by the problem list's category filter (all
  // rows when none is set).
  std::span<const diagnostics::DiagPodRow* const> pod_rows;
};

// The body of one view: one match on the kind, each arm a view of its own.
void diagnostics_tab_ui(const ViewInputs& in);

// The arms. Each draws its whole view into the current ImGui window.
void saturation_view(const ViewInputs& in);
void timeline_view(const ViewInputs& in);
void state_bands_view(const ViewInputs& in);
void sizing_view(const ViewInputs& in);
void events_view(const ViewInputs& in);
void checks_view(const ViewInputs& in);

}  // namespace quillfen::diag_views
