#pragma once
// The team access panel of the settings window's collector section: the
// user's own access, the give form with its review card, the reader list and
// the questions of a grant or a removal (app/collector/team_access.hpp holds
// its state and steps).
#include <string>
#include <vector>

#include "app/collector/team_access.hpp"

namespace quillfen::app_history_access {

// Draws the panel for the section's contexts and advances its state.
void team_access_panel(TeamAccessState& state, i18n::Language language, const std::vector<std::string>& contexts,
                       const TeamAccessTasks& tasks = shell_tasks());

}  // namespace quillfen::app_history_access
