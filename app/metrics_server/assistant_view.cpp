/*
 * Draws the assistant's section and carries clicks back into the model. Each frame it first
 * advances the jobs, then draws the controls, then one card per listed context. A card's install
 * or certificate action only opens a question; run_confirmed_action draws that question and passes
 * its answer on, so it must be called too for a change to start. The usage hint is drawn elsewhere
 * and reaches the assistant through the open request.
 */
#include "app/metrics_server/assistant_view.hpp"

#include <imgui.h>

#include "app/metrics_server/card.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/confirm.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/metrics_server/install.hpp"

namespace quillfen::metrics_tab {

namespace {

using palette::P;

// Gives an owned string, which can be joined with an ImGui id and passed on as c_str().
std::string text_of(i18n::Language l, std::string_view key) { return std::string(i18n::tr(l, key)); }

// The choice is one for all contexts: it decides the previewed command, the program that must be
// present and the method of the next install asked for.
void method_choice(MetricsServerAssistant& s, i18n::Language l) {
  ImGui::AlignTextToFramePadding();
  widgets::text(text_of(l, "msMethod"), fonts::body(), P().text.u32(), false);
  ImGui::SameLine(0, 12);
  if (ImGui::RadioButton(text_of(l, "msMethodManifest").c_str(), s.method == InstallMethod::Manifest))
    s.method = InstallMethod::Manifest;
  ImGui::SameLine(0, 12);
  const std::string helm =
      i18n::tr_args(l, "msMethodHelm", {{"chart", std::string(metrics_server::kChartVersion)}});
  if (ImGui::RadioButton(helm.c_str(), s.method == InstallMethod::Helm)) s.method = InstallMethod::Helm;
}

void command_toggle(MetricsServerAssistant& s, i18n::Language l,
                    const std::optional<std::string>& command_context, bool contexts_known,
                    const std::vector<ListedContext>& listed) {
  // Without a context there is no command to preview.
  ImGui::BeginDisabled(!command_context);
  if (ImGui::Button((text_of(l, s.show_command ? "hideCommand" : "showCommand") + "##ms-command").c_str()))
    s.show_command = !s.show_command;
  ImGui::EndDisabled();
  ImGui::SameLine(0, 8);
  const bool can_refresh = contexts_known && !listed.empty();
  ImGui::BeginDisabled(!can_refresh);
  // The label changes while jobs run but the button stays enabled; a click then checks only the
  // contexts that are idle.
  const std::string label = text_of(l, any_running(s, listed) ? "msChecking" : "refresh");
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The leading blanks leave room for the icon, which is drawn over the button afterwards.
  if (ImGui::Button(("      " + label + "##ms-refresh").c_str())) refresh_contexts(s, listed);
  // Read before the icon is drawn, while the button is still the last item. A height of 24 puts
  // the icon 5 below the button's top.
  const float h = ImGui::GetItemRectSize().y;
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(at.x + 6, at.y + (h - 14) * 0.5f));
  widgets::icon_image(widgets::Icon::Refresh).draw();
  // Drawing the icon moved the cursor, so it is put back to where the button left it and the
  // layout goes on below the button.
  ImGui::SetCursorScreenPos(after);
  ImGui::EndDisabled();
}

// The command is built anew each frame from the chosen method, so the text and what Copy puts on
// the clipboard follow the radio buttons.
void command_panel(const MetricsServerAssistant& s, i18n::Language l, const std::string& context) {
  const std::string command = metrics_server::install_command_preview(s.method, context);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, P().bg1.vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, P().border.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 10));
  // Room for three lines, plus the padding of 10 above and below.
  const float height = ImGui::GetTextLineHeightWithSpacing() * 3 + 20;
  if (ImGui::BeginChild("ms-command-box", ImVec2(0, height), true)) {
    widgets::small_muted_label(i18n::tr_args(l, "msCommandFor", {{"context", context}}));
    ImGui::SameLine();
    if (ImGui::SmallButton((text_of(l, "copy") + "##ms-copy").c_str())) ImGui::SetClipboardText(command.c_str());
    widgets::text(command, fonts::mono(), P().text.u32());
  }
  // ImGui needs EndChild even when BeginChild returned false, so it stands outside the condition.
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
}

void contexts_loading(i18n::Language l) {
  widgets::spinner(14);
  ImGui::SameLine(0, 8);
  widgets::muted_label(text_of(l, "msContextsLoading"));
}

}  // namespace

// Needs to run every frame while the section is open: a skipped frame counts as closing it, and
// the next draw checks the idle contexts again.
void metrics_server_install_dialog(MetricsServerAssistant& s, i18n::Language l,
                                   const std::optional<std::vector<std::string>>& kubeconfig,
                                   const std::vector<std::string>& in_use) {
  const auto now = Clock::now();
  const auto listed =
      frame_step(s, static_cast<std::uint64_t>(ImGui::GetFrameCount()), kubeconfig, in_use, now);
  // Comes after frame_step so that a status which arrived in this frame can already satisfy the
  // preset.
  apply_ask_preset(s, l, now);
  // A capture is of the section once the look for the programs, the
  // kubeconfig's read and every card's check or change have ended, and a
  // preset's context has been checked: a warm-up long enough for them on a
  // busy machine was idle time everywhere else.
  if (!kubeconfig || s.detection || any_running(s, listed) ||
      (s.ask_preset && !s.jobs.contains(s.ask_preset->context)))
    capture::hold();
  widgets::muted_label(text_of(l, "msIntro"));
  ImGui::Dummy(ImVec2(0, 8));
  method_choice(s, l);
  // Asked after the radio buttons are drawn, so a click on the other method counts in this same
  // frame.
  const bool usable = program_usable(s);
  if (!usable)
    widgets::text(i18n::tr_args(l, "msToolAbsent", {{"program", method_program(s.method)}}),
                  fonts::body(), P().amber.u32());
  std::optional<std::string> command_context = s.command_context;
  // The first listed context stands in for the preview and the outline, but is not stored, so it
  // follows the list.
  if (!command_context && !listed.empty()) command_context = listed.front().name;
  command_toggle(s, l, command_context, kubeconfig.has_value(), listed);
  if (s.show_command && command_context) {
    command_panel(s, l, *command_context);
  }
  ImGui::Dummy(ImVec2(0, 8));
  // The controls above are already drawn at this point and stay visible while the kubeconfig is
  // read.
  if (!kubeconfig) {
    contexts_loading(l);
    return;
  }
  if (listed.empty()) {
    widgets::muted_label(text_of(l, "msNoContexts"));
    return;
  }
  for (const auto& c : listed) {
    ImGui::Separator();
    const CardModel card = card_model(s, l, c, now);
    const bool outlined = command_context && *command_context == c.name;
    // The group makes the whole card one item, so that the item rectangle read below covers all of
    // it.
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::Indent(6);
    const CardAction action = metrics_server_status_view(card, usable, l);
    ImGui::Unindent(6);
    // Stretches the group to the full width; otherwise the outline would be only as wide as the
    // card's content.
    ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 2));
    ImGui::EndGroup();
    if (outlined) {
      ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                          P().accent.u32(), 4, 0, 1);
      // Cleared only when the card is really drawn, so a request made before its context is listed
      // waits for it, and the user can scroll freely afterwards.
      if (s.scroll_to_command_context) {
        ImGui::SetScrollHereY(0.5f);
        s.scroll_to_command_context = false;
      }
    }
    // Handled after the card is complete. Cancel takes effect at once, while the other two wait
    // for the confirmation.
    switch (action.kind) {
      case CardAction::Kind::Install:
        ask_install(s, l, c.name);
        break;
      case CardAction::Kind::SkipCheck:
        ask_skip_check(s, l, c.name, action.ns, action.name, action.helm);
        break;
      case CardAction::Kind::Cancel:
        cancel_install(s, c.name);
        break;
      case CardAction::Kind::None:
        break;
    }
  }
  ImGui::Separator();
}

// While the modal is unanswered the outcome is Pending and act_on_answer leaves everything as it
// is, so this can be called every frame.
void run_confirmed_action(MetricsServerAssistant& s) {
  if (!s.confirmation) return;
  act_on_answer(s, widgets::confirm_modal(s.confirmation), Clock::now());
}

void usage_unavailable_hint(const std::string& context, const std::string& hint, i18n::Language l,
                            bool offer_install) {
  auto info = widgets::icon_image(widgets::Icon::Info);
  info.tint = P().muted;
  info.draw();
  ImGui::SameLine(0, 6);
  widgets::text(hint, fonts::body(), P().muted.u32(), false);
  if (!offer_install) return;
  ImGui::SameLine(0, 8);
  // A transparent button with accent text looks like a link within the line.
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, P().accent.vec4());
  // The context is part of the id, which keeps the buttons of several contexts apart.
  const bool clicked = ImGui::SmallButton((text_of(l, "usageInstall") + "##usage-install-" + context).c_str());
  // Popped before the tooltip, which would otherwise take on the accent colour for its text.
  ImGui::PopStyleColor(2);
  if (ImGui::IsItemHovered()) widgets::tooltip(text_of(l, "usageInstallHint"));
  // Starts no install; it only leaves the request, which names this context.
  if (clicked) open_assistant(context);
}

}  // namespace quillfen::metrics_tab
