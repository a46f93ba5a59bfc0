// The frame of the diagnostics tabs and the collapsible view sections.
#include "app/diag_views/time_axis.hpp"
#include "app/diag_views/view_tab.hpp"

#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/labels.hpp"
#include "app/diag_views/memory.hpp"
#include "app/diag_views/problem_filters.hpp"
#include "app/diag_views/problem_list.hpp"
#include "app/diag_views/problem_rows.hpp"
#include "app/diag_views/view_state.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

using app_diagnostics::DiagnosticsState;
using diag_data::DiagPanelData;

namespace {

// Steps 1, 2 and 6 of a tab's frame around its body: the load step, the
// data taken out for the frame, and put back unless newer data arrived.
template <typename Body>
void tab_frame(i18n::Language language, DiagnosticsState& state, const DiagScope& scope, Body body) {
  // Must run before the data is taken out below, so that the load step still finds the current
  // data in the state.
  const auto outcome = app_diagnostics::start_load(
      state, static_cast<std::uint64_t>(ImGui::GetFrameCount()), scope.current_context);
  ui::request_repaint_after(outcome.repaint_after, "diagnostics refresh");
  std::optional<DiagPanelData> taken = std::move(state.data.panel_data);
  // Moving from an optional leaves it engaged with a moved-from value. Without the reset the slot
  // would look filled at the end of the frame, and the data taken out would be dropped instead of
  // put back.
  state.data.panel_data.reset();
  // The pointer handed to the body points into `taken`, so it must not be kept beyond the frame.
  if (const DiagPanelData* data = view_state_gate(language, state, scope, taken ? &*taken : nullptr))
    body(*data);
  // A filled slot means newer data arrived while drawing, and that wins. Any way out of this
  // function before this line would lose the data.
  if (!state.data.panel_data) state.data.panel_data = std::move(taken);
}

std::string_view title_key(DiagViewKind kind) {
  return dock_tab::tab_title_key(dock_tab::DockTab::diag_view(kind));
}

}  // namespace

bool open_all_preset() {
  return capture::preset("QUILLFEN_DIAG_OPEN") == "all";
}

void view_body(i18n::Language language, DiagnosticsState& state, const DiagScope& scope,
               const DiagPanelData& data, DiagViewKind kind, bool own_tab) {
  // The pod rows the problem list's class filter lets through; the nodes
  // class selects no pod, so it keeps them all, as no filter does.
  std::vector<const diagnostics::DiagPodRow*> rows;
  const auto filter = state.problem_filter;
  if (filter && *filter != diag_logic::ProblemClass::Nodes) {
    rows = rows_in_cause_category(data.report.pods, *filter);
  } else {
    rows.reserve(data.report.pods.size());
    // The rows are pointers into `data.report.pods` and are valid only as long as that vector is
    // left alone.
    for (const auto& p : data.report.pods) rows.push_back(&p);
  }
  // Built for closed sections too, as the header row shows it either way.
  const std::string summary = section_summary(language, state, scope, data, kind, rows, now_ms());

  auto& memory = ui::memory();
  // The last part keeps the fold state of a view's own tab apart from that of its section in the
  // panel, so closing one leaves the other as it was.
  const std::string id = memory_id({"diag-section", std::to_string(static_cast<int>(kind)), own_tab ? "1" : "0"});
  // A remembered choice wins; the defaults count only at the first draw, because the result is
  // stored right away.
  bool open = memory.get<bool>(id).value_or(own_tab || open_all_preset());
  memory.insert<bool>(id, open);

  ImGui::Separator();
  const auto header = clickable_row(id, [&] {
    paint_chevron(open);
    ImGui::SameLine();
    widgets::text(i18n::tr(language, title_key(kind)), fonts::heading(), ImGui::GetColorU32(ImGuiCol_Text), false);
    ImGui::SameLine();
    widgets::text(summary, fonts::body(), palette::current_palette().muted.u32(), false);
  });
  if (header.clicked) {
    // The chevron above was painted with the old value and turns in the next frame, while the body
    // already follows the new one.
    open = !open;
    memory.insert<bool>(id, open);
  }
  // Leaves before `PushID` and `Indent`, which must stay paired with the calls at the end.
  if (!open) return;
  ImGui::PushID(id.c_str());
  ImGui::Indent();
  ViewInputs in;
  in.kind = kind;
  // `in` points at the arguments and locals of this call, so the views must not hold on to it
  // after they return.
  in.language = language;
  in.state = &state;
  in.scope = &scope;
  in.data = &data;
  in.report = &data.report;
  in.alone = own_tab;
  in.pod_rows = rows;
  diagnostics_tab_ui(in);
  ImGui::Unindent();
  ImGui::PopID();
  ImGui::Dummy(ImVec2(0, 6));
}

void diagnostics_view_tab(DiagViewKind kind, i18n::Language language, DiagnosticsState& state,
                          const DiagScope& scope) {
  tab_frame(language, state, scope, [&](const DiagPanelData& data) {
    // The sizing and events views scroll their own tables; the others scroll
    // as a whole.
    if (kind == DiagViewKind::Sizing || kind == DiagViewKind::Events) {
      // Returns before `BeginChild`, so these two views get no outer scroll area around their own.
      view_body(language, state, scope, data, kind, true);
      return;
    }
    ImGui::BeginChild("diag-view-scroll", ImVec2(0, 0), false);
    view_body(language, state, scope, data, kind, true);
    // ImGui wants `EndChild` whatever `BeginChild` returned, so its result is not tested.
    ImGui::EndChild();
  });
}

void diagnostics_panel_tab(i18n::Language language, DiagnosticsState& state, const DiagScope& scope) {
  tab_frame(language, state, scope, [&](const DiagPanelData& data) {
    ImGui::BeginChild("diag-panel-scroll", ImVec2(0, 0), false);
    problem_list(language, state, data, data.report, scope);
    // With `own_tab` false a section starts closed unless the preset opens them all.
    for (auto kind : dock_tab::kDiagViewKinds) view_body(language, state, scope, data, kind, false);
    ImGui::EndChild();
  });
}

}  // namespace quillfen::diag_views
