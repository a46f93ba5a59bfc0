// The header row of the diagnostics tabs: title, scope texts, data age, the
// history-reading note, and at the right end the refresh control.
#include <imgui.h>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/problem_rows.hpp"
#include "app/diag_views/scope_picker.hpp"
#include "app/diag_views/time_axis.hpp"
#include "app/diag_views/view_state.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

using app_diagnostics::DiagnosticsState;
using diag_data::DiagPanelData;
using diag_data::DiagLoadRequest;

namespace {

// One more item of the header row, on the same line.
void inline_text(std::string_view text, ImFont* font, palette::Color colour) {
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  widgets::text(text, font, colour.u32(), false);
}

}  // namespace

// Lays the row out from left to right, each piece following the last item on the same line. The
// refresh control must come last, since it aligns itself to the right from where the texts end.
// Without data the age and the history note are left out.
void panel_header(i18n::Language language, DiagnosticsState& state, const DiagScope& scope,
                  const std::optional<DiagLoadRequest>& request,
                  const std::vector<diag_logic::CauseEntry>* problems, std::size_t critical,
                  const DiagPanelData* data) {
  const HeaderTitle title =
      header_title(language, request.has_value(), scope.contexts_known, problems, critical);
  ImGui::AlignTextToFramePadding();
  widgets::text(title.text, fonts::heading(), title_colour(title.colour).u32(), false);
  inline_text(contexts_text(language, state, scope), fonts::small(), palette::current_palette().muted);
  inline_text(namespaces_text(language, state), fonts::small(), palette::current_palette().muted);
  if (data) {
    const std::string age = diag_text::relative_age(language, data->report.generated_at, now_ms());
    inline_text(i18n::tr_args(language, "diagDataAge", {{"age", age}}), fonts::small(), palette::current_palette().muted);
    if (data->history_pending) {
      // A capture waits for the history the views draw from.
      capture::hold();
      // The note below shows for as long as the history is pending; the spinner joins it only
      // while busy agrees.
      if (busy(state, data)) {
        ImGui::SameLine();
        widgets::spinner(12);
      }
      inline_text(i18n::tr(language, "diagClusterHistoryReading"), fonts::small(), palette::current_palette().muted);
    }
  }
  ImGui::SameLine();
  refresh_control(language, state, scope, request, data);
}

// Measures all its items first, moves the cursor so that they end at the right edge, then draws
// them in the measured order. An item added or resized below has to be added to the sum too.
void refresh_control(i18n::Language language, DiagnosticsState& state, const DiagScope& scope,
                     const std::optional<DiagLoadRequest>& request, const DiagPanelData* data) {
  const bool loading = state.data.loading;
  // Any load changes the button's label and disables it; the spinner also needs busy to agree.
  const bool spinning = loading && busy(state, data);
  const std::string button_text(i18n::tr(language, loading ? "diagLoadingShort" : "refresh"));
  const std::string auto_text(i18n::tr(language, "diagAutoRefresh"));
  const std::string scope_text(i18n::tr(language, "diagScope"));
  const ImGuiStyle& style = ImGui::GetStyle();
  // Icon 14, gap 4, text and padding on both sides: a text 50 wide with a padding of 4 gives 76.
  const float button_w = 14 + 4 + text_width(fonts::body(), button_text) + style.FramePadding.x * 2;
  // A checkbox is a square as high as a frame, then the inner spacing, then its label.
  const float check_w = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + text_width(fonts::small(), auto_text);
  const float scope_w = text_width(fonts::small(), scope_text) + style.FramePadding.x * 2;
  const float spacing = style.ItemSpacing.x;
  const float total = button_w + (spinning ? 12 + spacing : 0) + check_w + spacing + scope_w + spacing;
  // Right-aligned: the items end at the row's right edge.
  const float x = ImGui::GetWindowContentRegionMax().x - total;
  // In a narrow window the wanted place lies left of the cursor; the items then follow the texts
  // instead of covering them.
  if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);

  ImGui::BeginDisabled(loading || !request);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The button has no visible label of its own, so its id stays the same while the painted text
  // changes between refreshing and loading.
  const bool clicked = ImGui::Button("##diag-refresh", ImVec2(button_w, ImGui::GetFrameHeight()));
  ImGui::EndDisabled();
  {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float h = ImGui::GetFrameHeight();
    // Placing the icon moves the layout cursor, so it is put back afterwards; the text goes
    // straight to the draw list and does not move it.
    const ImVec2 saved = ImGui::GetCursorScreenPos();
    auto icon = widgets::icon_image(widgets::Icon::Refresh);
    icon.tint = palette::current_palette().muted;
    ImGui::SetCursorScreenPos(ImVec2(at.x + style.FramePadding.x, at.y + (h - 14) * 0.5f));
    icon.draw();
    ImGui::SetCursorScreenPos(saved);
    ImGui::PushFont(fonts::body());
    // The disabled block has already ended and its dimming does not reach this text, so the muted
    // colour is chosen by hand under the same condition as the disabling.
    const ImU32 colour = (loading || !request) ? palette::current_palette().muted.u32() : palette::current_palette().text.u32();
    // 18 is the icon's 14 plus the gap of 4 counted in button_w. The text is centred in height: a
    // frame of 20 and a font of 14 put it 3 down.
    draw->AddText(ImVec2(at.x + style.FramePadding.x + 18, at.y + (h - ImGui::GetFontSize()) * 0.5f),
                  colour, button_text.c_str());
    ImGui::PopFont();
  }
  if (clicked && !loading) {
    // The request is built anew from the state at the click; the one passed in only decides
    // whether the button is enabled. If none can be made, no load begins.
    if (auto fresh = scope_request(state, scope)) {
      state.foreground_load = true;
      app_diagnostics::begin_load(state, *fresh);
    }
  }
  // The icon drawn into the button is the last item now: the next item is
  // placed after the button itself.
  ImGui::SetCursorScreenPos(ImVec2(at.x + button_w + spacing, at.y));
  if (spinning) {
    widgets::spinner(12);
    ImGui::SameLine();
  }
  // The same font as in the measurement of check_w, or the right edge would be missed.
  ImGui::PushFont(fonts::small());
  ImGui::Checkbox(auto_text.c_str(), &state.auto_refresh);
  ImGui::PopFont();
  ImGui::SameLine();
  scope_label(language, state, scope, data);
}

void scope_label(i18n::Language language, DiagnosticsState& state, const DiagScope& scope,
                 const DiagPanelData* data) {
  const std::string text = std::string(i18n::tr(language, "diagScope")) + "##diag-scope";
  ImGui::PushFont(fonts::small());
  // OpenPopup and BeginPopup must see the same name under the same id stack, so no id may be
  // pushed around just one of them.
  if (ImGui::Button(text.c_str())) ImGui::OpenPopup("diag-scope-menu");
  ImGui::PopFont();
  // True only while the menu is open, and only then is EndPopup allowed. The picker gets a null
  // report until data has arrived.
  if (ImGui::BeginPopup("diag-scope-menu")) {
    scope_picker(language, state, scope, data ? &data->report : nullptr);
    ImGui::EndPopup();
  }
}

}  // namespace quillfen::diag_views
