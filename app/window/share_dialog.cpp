/*
 * Draws a modal with a button per share target, a copy button and a close button, and answers
 * through two channels: the caller's `open` flag and the return value. A click that ends the
 * dialog only sets a local flag, so begin_modal and end_modal stay paired and `open` is cleared
 * after the whole dialog has been drawn.
 */
#include "app/window/share_dialog.hpp"

#include <imgui.h>

#include <string>

#include "app/shell/share_links.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/modal.hpp"
#include "app/ui/open_url.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/log.hpp"

namespace quillfen::window {

bool share_modal(i18n::Language lang, bool& open) {
  if (!open) return false;
  const auto& p = palette::current_palette();
  const float width = 320;
  bool close = false, copied = false;
  ui::ModalStyle style;
  // Adds the padding of both sides to the width the buttons use: a padding of 16 gives 320 + 32 =
  // 352.
  style.width = width + style.padding.x * 2;
  ui::begin_modal("share-modal", style, &close);
  widgets::text(i18n::tr(lang, "shareTitle"), fonts::heading(), ImGui::GetColorU32(ImGuiCol_Text));
  ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
  widgets::text(i18n::tr(lang, "shareIntro"), fonts::body(), p.muted.u32());
  ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
  const std::string share_text(i18n::tr(lang, "shareText"));
  for (auto target : share_links::kShareTargets) {
    if (widgets::button(share_links::share_target_label(target), {}, width).clicked) {
      auto opened = ui::open_url(share_links::share_url(target, share_text));
      if (!opened)
        log::warn("quillfen_app::share", "Cannot open the share page: {}", opened.error());
      // The dialog closes even when the browser could not be opened; that failure goes to the log
      // alone.
      close = true;
    }
  }
  if (widgets::button(i18n::tr(lang, "shareCopyLink"), "copy-link", width).clicked) {
    ImGui::SetClipboardText(std::string(share_links::kProductWebsite).c_str());
    copied = true;
    close = true;
  }
  ImGui::Dummy(ImVec2(0, 12 - ImGui::GetStyle().ItemSpacing.y));
  if (widgets::button(i18n::tr(lang, "close"), "close").clicked) close = true;
  ui::end_modal();
  if (close) open = false;
  return copied;
}

}  // namespace quillfen::window
