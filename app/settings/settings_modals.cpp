// What the settings window shows above everything, every frame, whether or
// not its tab is visible: the discard question, the metrics-server
// assistant's confirmation, the team access question and the
// default-namespaces picker.
#include <imgui.h>

#include <algorithm>

#include "app/metrics_server/assistant_view.hpp"
#include "app/settings/settings_save.hpp"
#include "app/settings/settings_tab.hpp"
#include "app/settings/settings_widgets.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/modal.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::settings {

namespace {

// The loop only remembers the clicked name, and the toggle comes after it, so all chips of a frame
// are drawn from the same `chosen`.
void namespace_chips(const std::vector<std::string>& names, std::vector<std::string>& chosen) {
  widgets::WrapRow row;
  const float pad = ImGui::GetStyle().FramePadding.x * 2;
  std::optional<std::string> clicked;
  for (const auto& name : names) {
    ImGui::PushFont(fonts::body());
    // The row needs the chip's width before the chip is drawn, to decide whether it still fits,
    // hence the measuring in the body font plus the padding of both sides.
    row.place(ImGui::CalcTextSize(name.c_str()).x + pad);
    ImGui::PopFont();
    ImGui::PushID(name.c_str());
    const bool on = std::find(chosen.begin(), chosen.end(), name) != chosen.end();
    if (widgets::selectable_button(on, name).clicked) clicked = name;
    ImGui::PopID();
  }
  if (clicked) widgets::toggle_string(chosen, *clicked);
}

}  // namespace

void namespaces_window_footer(i18n::Language l, const std::vector<std::string>& chosen, bool& open) {
  ImGui::AlignTextToFramePadding();
  widgets::muted_label(i18n::tr_plural(l, "namespacesSelected", static_cast<std::int64_t>(chosen.size())));
  ImGui::SameLine();
  const std::string close = text_of(l, "close");
  ImGui::PushFont(fonts::strong());
  // The button is placed from the right edge, so its width has to be known first. It is measured
  // in the strong font; another font here would shift the button against that edge.
  const float w = ImGui::CalcTextSize(close.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::PopFont();
  widgets::RightToLeft rtl;
  rtl.place(w);
  if (widgets::toggle_button(true, close).clicked) open = false;
}

// The chips are laid out twice: first as plain arithmetic to learn how many rows they take, then
// for real inside the child window, whose height must be given when it begins. Font, padding and
// gap in the count have to match those of `namespace_chips`, or the list gets a wrong height.
void namespaces_window_body(i18n::Language l, std::vector<std::string>& chosen,
                            const NamespaceFetch& fetch, bool& open) {
  const auto& p = palette::current_palette();
  ImGui::Dummy(ImVec2(560, 0));
  widgets::section_heading(text_of(l, "selectNamespaces"));
  // The list's height: the rows its chips wrap into, at most 0.6 of the screen.
  const float row_height = ImGui::GetFrameHeightWithSpacing();
  float wanted = row_height;
  if (const auto* ready = std::get_if<NamespaceFetch::Ready>(&fetch.state)) {
    const float pad = ImGui::GetStyle().FramePadding.x * 2;
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    float x = 0;
    int rows = 1;
    ImGui::PushFont(fonts::body());
    for (const auto& name : ready->names) {
      const float w = ImGui::CalcTextSize(name.c_str()).x + pad;
      // With a gap of 8 and a scrollbar of 14 the limit is 546. Three chips of 200 give x = 200,
      // then 408; the third would reach 616, so it opens row 2 with x = 200. The test for x > 0
      // keeps a first chip wider than the limit from counting an empty row before it.
      if (x > 0 && x + gap + w > 560 - ImGui::GetStyle().ScrollbarSize) {
        ++rows;
        x = w;
      } else {
        x += (x > 0 ? gap : 0) + w;
      }
    }
    ImGui::PopFont();
    wanted = row_height * static_cast<float>(rows);
  }
  // The outer `min` lets the screen limit win over the wanted height. On a screen 1000 high, 30
  // rows of 27 want 810 and get 600, and the rest is reached by scrolling.
  const float height = std::min(ImGui::GetIO().DisplaySize.y * 0.6f, std::max(wanted, 24.0f));
  ImGui::BeginChild("settings-namespaces-list", ImVec2(560, height), false);
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, NamespaceFetch::Failed>) {
          widgets::text(text_of(l, "error") + ": " + s.message, fonts::body(), p.red.u32());
        } else if constexpr (std::is_same_v<S, NamespaceFetch::Ready>) {
          // An empty listing is a finished answer and gets its own text, apart from the loading
          // hint of the last branch.
          if (s.names.empty())
            widgets::muted_label(text_of(l, "noItems"));
          else
            namespace_chips(s.names, chosen);
        } else {
          widgets::wrapped_hint(text_of(l, "loadingNamespaces"));  // a spinner, then the text
        }
      },
      fetch.state);
  ImGui::EndChild();
  ImGui::Dummy(ImVec2(0, 10));
  namespaces_window_footer(l, chosen, open);
}

// Each call handles one frame. `poll_save` comes last, so a discard question it raises is first
// drawn on the next frame.
void show_settings_modals(SettingsState& state, i18n::Language language) {
  if (state.discard_confirm)
    discard_answered(state, widgets::confirm_modal(state.discard_confirm));
  metrics_tab::run_confirmed_action(state.metrics_assistant);
  app_history_access::apply_confirmed_change(state.team_access, state.team_tasks);
  if (state.namespaces_picker_open) {
    capture::ViewScope scope("settings-namespaces");
    // There are two ways out: the footer button clears `namespaces_picker_open` itself, while
    // `begin_modal` reports through `close`. The latter is applied after `end_modal`, so the
    // modal's begin and end stay paired.
    bool close = false;
    ui::ModalStyle style;
    style.padding = ImVec2(16, 16);
    style.rounding = 6;
    ui::begin_modal("settings-namespaces", style, &close);
    // A successful save replaces `working` with the settings that were written, so a namespace
    // toggled while it runs would be lost. The footer's close button is disabled along with the
    // chips.
    ImGui::BeginDisabled(saving(state));
    namespaces_window_body(language, state.working.default_namespaces, state.namespace_fetch,
                           state.namespaces_picker_open);
    ImGui::EndDisabled();
    ui::end_modal();
    if (close) state.namespaces_picker_open = false;
  }
  // A save ends even while the tab is hidden.
  poll_save(state, language);
}

}  // namespace quillfen::settings
