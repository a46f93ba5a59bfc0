#pragma once
// Capture presets of the diagnostics views: environment variables that set
// a view's zoom, selection or scope once, when the program is started for
// screenshots or demonstrations. The scope lists (QUILLFEN_DIAG_CONTEXTS,
// QUILLFEN_DIAG_NAMESPACES) are read by `env_name_list` (app/diag_model/diag_env.hpp).
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/memory.hpp"

namespace quillfen::diag_views {

// The variable's value the first time it is asked for with this view key in
// the life of the program, when it is set, valid UTF-8 and not empty; none
// on every later call, even when the variable was unset at the first, so the
// user's own zooming or selecting is never overridden afterwards.
std::optional<std::string> env_once(ui::Memory& memory, std::string_view variable,
                                    std::string_view view_key);

}  // namespace quillfen::diag_views
