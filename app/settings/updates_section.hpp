#pragma once
// The settings window's Updates section: the start-up check's switch, a
// check now, the outcome of the last check, and the install of an offered
// version with its download's progress. It keeps no state of its own: it
// draws from snapshots of the shared update state and acts only through
// `updater::start_check` and `updater::start_download`. The settings window
// draws it as its Updates section, over the working copy's switch.
#include <string>

#include "app/i18n.hpp"
#include "core/updates/state.hpp"

namespace quillfen::updater {

// The release notes in a scroll area as high as they are, at most 160
// points (the dialog's "What's new" and this section share it).
void notes_area(const char* id, const std::string& notes);

// One frame of the section; true when the checkbox changed the value.
bool updater_settings_panel(i18n::Language language, Updater& updater,
                            bool& check_updates_on_startup);

}  // namespace quillfen::updater
