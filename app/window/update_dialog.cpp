/*
 * Draws the update banner anew each frame from a snapshot of the update state.
 * update_dialog_window sets up the floating window and calls update_dialog, which picks one branch
 * by the state's type and turns clicks into calls or flags on the shared Updater. The drawing code
 * does no download or install work itself: a click starts it or asks it to stop, and the result
 * shows once a later snapshot carries another state.
 */
#include "app/window/update_dialog.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>

#include "app/settings/updates_section.hpp"
#include "app/shell/bg.hpp"
#include "app/shell/share_links.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/open_url.hpp"
#include "app/ui/widgets.hpp"
#include "core/log.hpp"
#include "core/updates/install.hpp"
#include "core/updates/threads.hpp"

namespace quillfen::updater {
namespace {

constexpr float kWidth = 520;

std::string version_text(i18n::Language lang, std::string_view key, const UpdateOffer& offer) {
  return i18n::tr_args(lang, key, {{"version", offer.version}});
}

// Pass `wrap` as false for a text that shares its row with buttons or a bar; the long messages on
// rows of their own keep the default.
void label(std::string_view text, ImU32 colour, ImFont* font = fonts::body(), bool wrap = true) {
  widgets::text(text, font, colour, wrap);
}

ImU32 text_colour() {
  return palette::current_palette().text.u32();
}

// A progress bar `width` wide; without a fraction it stays at 0 with a
// segment sweeping across, so a download of unknown size still shows motion.
void progress_bar(std::optional<float> fraction, float width) {
  const auto& p = palette::current_palette();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetFrameHeight();
  ImGui::Dummy(ImVec2(width, h));
  auto* dl = ImGui::GetWindowDrawList();
  const ImVec2 end(pos.x + width, pos.y + h);
  dl->AddRectFilled(pos, end, p.bg1.u32(), 4);
  // A known fraction is clamped, so 1.2 fills the bar exactly, and at 0 no fill is drawn at all.
  if (fraction) {
    const float f = std::clamp(*fraction, 0.0f, 1.0f);
    if (f > 0) dl->AddRectFilled(pos, ImVec2(pos.x + width * f, end.y), p.accent.u32(), 4);
  } else {
    // `t` runs from 0 to 1 every 1.6 seconds and moves the segment from just outside the left edge
    // to the right edge. For a width of 300 the segment is 75 wide, and halfway through the cycle
    // it starts 112.5 from the left. The clip rectangle cuts off what sticks out at either end.
    const float t = static_cast<float>(std::fmod(ImGui::GetTime(), 1.6) / 1.6);
    const float seg = width * 0.25f;
    const float x0 = pos.x - seg + (width + seg) * t;
    dl->PushClipRect(pos, end, true);
    dl->AddRectFilled(ImVec2(x0, pos.y), ImVec2(x0 + seg, end.y), p.accent.with_alpha(160).u32(),
                      4);
    dl->PopClipRect();
  }
  dl->AddRect(pos, end, p.border.u32(), 4);
}

// A browser that cannot be opened is only logged; the dialog stays as it is.
void open_site() {
  if (auto opened = ui::open_url(share_links::kProductWebsite); !opened)
    log::warn("quillfen_app::updater", "Cannot open the web site: {}", opened.error());
}

}  // namespace

void update_dialog(i18n::Language lang, Updater& updater, const UpdateState& state) {
  const auto& p = palette::current_palette();
  const auto tr = [&](std::string_view key) { return i18n::tr(lang, key); };
  const float gap = ImGui::GetStyle().ItemSpacing.x;

  if (const auto* s = std::get_if<Available>(&state)) {
    // An offer without a package cannot be installed from here, so the first button leads to the
    // web site instead and a line below the buttons explains why.
    const bool installable = s->offer.has_package();
    label(version_text(lang, "updateAvailable", s->offer), text_colour(), fonts::body(), false);
    ImGui::SameLine(0, 12);
    if (installable) {
      if (widgets::button(tr("installUpdate"), "install").clicked)
        start_download(updater, bg::request_repaint);
    } else if (widgets::button(tr("updateOpenSite"), "open-site").clicked) {
      open_site();
    }
    ImGui::SameLine(0, gap);
    // This only sets a flag. The dialog itself never reads it, so hiding the banner is up to the
    // code that decides whether to draw it.
    if (widgets::button(tr("updateLater"), "later").clicked) updater.dismissed = true;
    if (!installable) label(version_text(lang, "updateNoPackage", s->offer), text_colour());
    if (s->offer.notes) {
      ImGui::PushID("updater-notes");
      if (ImGui::CollapsingHeader(std::string(tr("updateWhatsNew")).c_str())) {
        notes_area("notes", *s->offer.notes);
      }
      ImGui::PopID();
    }
  } else if (const auto* s = std::get_if<Downloading>(&state)) {
    // The percentage, the bar and the text beside it all come from this one value, so they agree
    // within a frame. Without a fraction the bar falls back to its sweeping segment.
    const DownloadProgress progress = progress_text(lang, s->done, s->total);
    label(version_text(lang, "updateAvailable", s->offer), text_colour(), fonts::body(), false);
    ImGui::SameLine(0, gap);
    label(i18n::tr_args(lang, "installingUpdate", {{"percent", percent_text(progress)}}),
          text_colour(), fonts::body(), false);
    ImGui::AlignTextToFramePadding();
    progress_bar(progress.fraction, 300);
    ImGui::SameLine(0, gap);
    ImGui::AlignTextToFramePadding();
    label(progress.text, text_colour(), fonts::body(), false);
    ImGui::SameLine(0, gap);
    // Only a request to stop: the download view stays until the shared state changes, and a
    // cancelled download is then shown by the Failed branch.
    if (widgets::button(tr("cancel"), "cancel").clicked) updater.cancel->store(true);
  } else if (const auto* s = std::get_if<Installing>(&state)) {
    widgets::spinner(16);
    ImGui::SameLine(0, gap);
    label(version_text(lang, "updateInstallingVersion", s->offer), text_colour(), fonts::body(),
          false);
  } else if (const auto* s = std::get_if<Restarting>(&state)) {
    widgets::spinner(16);
    ImGui::SameLine(0, gap);
    label(version_text(lang, "updateRestarting", s->offer), text_colour(), fonts::body(), false);
  } else if (const auto* s = std::get_if<Saved>(&state)) {
    // The command is pasted into a shell: the path goes in single quotes.
    const std::string path = s->is_deb ? shell_quoted(s->package.string()) : s->package.string();
    label(version_text(lang, "updateSaved", s->offer), text_colour());
    label(i18n::tr_args(lang, s->is_deb ? "updateSavedDeb" : "updateSavedOpen", {{"path", path}}),
          text_colour());
    // For a deb package the whole install command is copied, with the path already quoted; for
    // other packages it is the bare path, since that is not meant for a shell.
    if (widgets::button(tr("copy"), "copy").clicked)
      ImGui::SetClipboardText((s->is_deb ? "sudo apt install " + path : path).c_str());
    ImGui::SameLine(0, gap);
    if (widgets::button(tr("close"), "close").clicked) updater.dismissed = true;
  } else if (const auto* s = std::get_if<Failed>(&state)) {
    using Kind = UpdateFailure::Kind;
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a kind is added. Cancelling is the user's own choice and is therefore not shown in red.
    switch (s->failure.kind) {
      case Kind::Cancelled:
        label(tr("updateCancelled"), text_colour());
        break;
      case Kind::SignatureInvalid:
        label(tr("updateSignatureInvalid"), p.red.u32());
        if (!s->failure.message.empty()) label(s->failure.message, p.muted.u32(), fonts::small());
        break;
      case Kind::WrongPackage:
        label(tr("updateWrongPackage"), p.red.u32());
        break;
      case Kind::InstallFailed:
      case Kind::IoFailed:
        label(i18n::tr_args(lang, "updateInstallFailed", {{"message", s->failure.message}}),
              p.red.u32());
        break;
    }
    if (widgets::button(tr("updateRetry"), "retry").clicked) {
      // A retry first puts the same offer back as Available, the state in which the install button
      // starts a download, and then makes the same call as that button. Keep this order.
      set_state(updater, Available{s->offer});
      start_download(updater, bg::request_repaint);
    }
    ImGui::SameLine(0, gap);
    if (widgets::button(tr("close"), "close").clicked) updater.dismissed = true;
  }
}

void update_dialog_window(palette::Color outline, i18n::Language lang, Updater& updater,
                          const UpdateState& state) {
  const auto& p = palette::current_palette();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The pivot of 0.5 and 0 puts the window's top centre at this point, and setting it every frame
  // keeps the banner centred when the main window is resized.
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, 40), ImGuiCond_Always, ImVec2(0.5f, 0));
  ImGui::SetNextWindowContentSize(ImVec2(kWidth, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 10));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, p.bg2.vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, outline.vec4());
  ImGui::Begin("updater-banner", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  // Begin has already used these values. Popping them here keeps the banner's padding, rounding
  // and colours away from the windows and popups its content opens; the counts must match the
  // pushes above.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  // Repeated every frame, because another window that gets the focus would otherwise be raised
  // above the banner.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  // Buttons share the dialog's fill: a 1-point frame keeps them visible.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
  update_dialog(lang, updater, state);
  ImGui::PopStyleVar();
  ImGui::End();
}

}  // namespace quillfen::updater
