#pragma once
// The update dialog: the floating banner near the top of the main window
// that follows the shared update state (offer, download, install, restart,
// a package saved for the user, a failure).
#include "app/i18n.hpp"
#include "app/shell/updater.hpp"
#include "app/ui/palette.hpp"

namespace quillfen::updater {

// The content for one snapshot; nothing for the states without a dialog.
void update_dialog(i18n::Language language, Updater& updater, const UpdateState& state);

// The banner area "updater-banner", its top centre 40 points below the top
// centre of the window, framed with a 1-point outline in `outline`, holding
// the dialog 520 points wide.
void update_dialog_window(palette::Color outline, i18n::Language language, Updater& updater,
                          const UpdateState& state);

}  // namespace quillfen::updater
