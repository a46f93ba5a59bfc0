#pragma once
// One diagnostics view drawn into a headless frame, with the texts its
// labels wrote (ImGui's log; what is painted straight onto a chart is not
// logged).
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_model/view_inputs.hpp"
#include "tests/ui_context.hpp"

namespace quillfen::testing {

template <typename Body>
std::string logged_frame(Body&& body, ImVec2 size = ImVec2(900, 900)) {
  std::string text;
  HeadlessGui::frame(size, [&] {
    ImGui::LogToBuffer();
    body();
    text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
  });
  return text;
}

struct DiagViewFrame {
  HeadlessGui gui;
  app_diagnostics::DiagnosticsState state;
  diag_data::DiagPanelData data;
  diag_views::DiagScope scope;
  std::string draw(diag_views::DiagViewKind kind, bool alone = true) {
    diag_views::ViewInputs in;
    in.kind = kind;
    in.state = &state;
    in.scope = &scope;
    in.data = &data;
    in.report = &data.report;
    in.alone = alone;
    return logged_frame([&] { diag_views::diagnostics_tab_ui(in); });
  }
};

}  // namespace quillfen::testing
