/*
 * Draws the update controls for one frame from a copy of the updater's state. The check button and
 * its spinner come first; an install button or a download bar joins that row when the state calls
 * for it, and the outcome is worded below. A click starts work through the updater, and
 * `bg::request_repaint` is passed along as the way to wake the window. The small helpers above the
 * panel draw its bar and its errors, and tell an unanswered request from other failures.
 */
#include "app/settings/updates_section.hpp"

#include <imgui.h>

#include "app/shell/bg.hpp"
#include "app/shell/updater.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/updates/threads.hpp"

namespace quillfen::updater {

namespace {

// The view name under which the panel's states go to `capture::state`.
constexpr std::string_view kSectionView = "updates";

// The dialog's bar, 160 points wide here.
void section_bar(std::optional<float> fraction) {
  // An absent or zero fraction leaves the empty track and its border; 0.25 fills 40 of the 160
  // points, and anything above 1 is cut to the full width.
  const auto& p = palette::current_palette();
  const float width = 160, h = ImGui::GetFrameHeight();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Draw list calls don't move the cursor, so the Dummy reserves the space that a following
  // SameLine builds on. The position has to be read before it.
  ImGui::Dummy(ImVec2(width, h));
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(pos, ImVec2(pos.x + width, pos.y + h), p.bg1.u32(), 4);
  if (fraction && *fraction > 0)
    dl->AddRectFilled(pos, ImVec2(pos.x + width * std::min(*fraction, 1.0f), pos.y + h),
                      p.accent.u32(), 4);
  dl->AddRect(pos, ImVec2(pos.x + width, pos.y + h), p.border.u32(), 4);
}

void red_line(std::string_view text) {
  widgets::text(text, fonts::body(), palette::current_palette().red.u32());
}

// The web client's words for a request that got no answer: no address, no
// connection, no TLS, or no answer in time. An answer with an error status
// is worded otherwise.
bool unreachable(std::string_view message) {
  // Only the start of the message counts: the same words further in get the general failure
  // sentence.
  return message.starts_with("error sending request for url (");
}

}  // namespace

void notes_area(const char* id, const std::string& notes) {
  // The text is measured in the font it is drawn with, or the height would not fit it.
  ImGui::PushFont(fonts::small());
  // Leaving room for a scrollbar makes the wrap width hold even when the notes are long enough to
  // need one.
  const float wrap = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ScrollbarSize;
  const float height = ImGui::CalcTextSize(notes.c_str(), nullptr, false, wrap).y;
  ImGui::PopFont();
  // With a spacing of 4, notes 40 points high get an area of 44, while notes of 300 stop at 160
  // and scroll.
  ImGui::BeginChild(id, ImVec2(0, std::min(160.0f, height + ImGui::GetStyle().ItemSpacing.y)), false);
  widgets::text(notes, fonts::small(), palette::current_palette().muted.u32());
  ImGui::EndChild();
}

bool updater_settings_panel(i18n::Language lang, Updater& updater, bool& check_on_startup) {
  const auto tr = [&](std::string_view key) { return i18n::tr(lang, key); };
  const auto& p = palette::current_palette();
  // Kept from before the checkbox, which writes straight into the caller's value; the comparison
  // at the end tells whether this frame changed it.
  const bool was = check_on_startup;
  ImGui::Checkbox(std::string(tr("autoCheckUpdates")).c_str(), &check_on_startup);
  widgets::muted_label(tr("updateCheckHint"));
  ImGui::Dummy(ImVec2(0, 6));

  // The spinner, the buttons and the outcome below all read this one copy, so they agree within a
  // frame even if a worker changes the state meanwhile.
  const UpdateState s = state_snapshot(updater);
  const bool checking = std::holds_alternative<Checking>(s);
  const bool allowed = check_allowed(state_snapshot(updater));
  capture::state(kSectionView, allowed ? "check-enabled" : "check-disabled");
  // Greys out the check button alone; the matching EndDisabled must run whatever the button
  // returns.
  ImGui::BeginDisabled(!allowed);
  if (widgets::button(tr(checking ? "checkingForUpdates" : "checkForUpdates"), "updates-check").clicked)
    start_check(updater, bg::request_repaint, true);
  ImGui::EndDisabled();
  if (checking || std::holds_alternative<Installing>(s) || std::holds_alternative<Restarting>(s)) {
    ImGui::SameLine();
    widgets::spinner(12);
  }
  // An offer without a package gets no install button; the outcome below says so instead.
  if (const auto* a = std::get_if<Available>(&s); a && a->offer.has_package()) {
    ImGui::SameLine();
    if (widgets::button(tr("installUpdate"), "updates-install").clicked)
      start_download(updater, bg::request_repaint);
  }
  if (const auto* d = std::get_if<Downloading>(&s)) {
    const DownloadProgress progress = progress_text(lang, d->done, d->total);
    ImGui::SameLine();
    section_bar(progress.fraction);
    ImGui::SameLine();
    // Without a known fraction the sentence is filled with an empty percent, and the bar stays
    // empty.
    const std::string percent = progress.fraction ? percent_text(progress) : std::string();
    widgets::text(i18n::tr_args(lang, "installingUpdate", {{"percent", percent}}), fonts::body(),
                  p.text.u32(), false);
  }

  if (std::holds_alternative<UpToDate>(s)) {
    widgets::text(tr("upToDate"), fonts::body(), p.text.u32());
  } else if (const auto* f = std::get_if<CheckFailed>(&s)) {
    // A failed check is drawn only when the updater is set to report check errors. The capture
    // state is set either way, so a quiet failure can still be told apart.
    capture::state(kSectionView, updater.report_check_errors ? "check-failed-shown" : "check-failed-quiet");
    if (updater.report_check_errors && unreachable(f->message)) {
      // A sentence for the user, the client's detail below it.
      red_line(tr("updateServerUnreachable"));
      widgets::text(f->message, fonts::small(), p.muted.u32());
    } else if (updater.report_check_errors) {
      red_line(i18n::tr_args(lang, "updateCheckFailed", {{"message", f->message}}));
    }
  } else if (const auto* a = std::get_if<Available>(&s)) {
    widgets::text(i18n::tr_args(lang, "updateAvailable", {{"version", a->offer.version}}),
                  fonts::body(), p.text.u32());
    if (!a->offer.has_package())
      widgets::text(i18n::tr_args(lang, "updateNoPackage", {{"version", a->offer.version}}),
                    fonts::body(), p.text.u32());
    if (a->offer.notes) {
      notes_area("updater-settings-notes", *a->offer.notes);
    }
  } else if (const auto* f = std::get_if<Failed>(&s)) {
    using Kind = UpdateFailure::Kind;
    // The first three kinds have fixed sentences; the last two share one that carries the
    // failure's own message.
    switch (f->failure.kind) {
      case Kind::SignatureInvalid: red_line(tr("updateSignatureInvalid")); break;
      case Kind::WrongPackage: red_line(tr("updateWrongPackage")); break;
      case Kind::Cancelled: red_line(tr("updateCancelled")); break;
      case Kind::InstallFailed:
      case Kind::IoFailed:
        red_line(i18n::tr_args(lang, "updateInstallFailed", {{"message", f->failure.message}}));
        break;
    }
  }
  return check_on_startup != was;
}

}  // namespace quillfen::updater
