#pragma once
// The object links of the events rows: the object an event names, the
// action that opens it, the right-click menu of an object row, the action
// buttons under the selected event, and the capture preset read once.
#include <optional>
#include <string>
#include <string_view>

#include "app/diag_views/view_inputs.hpp"
#include "app/ui/memory.hpp"

namespace quillfen::app_diagnostics {
struct DiagnosticsState;
}

namespace quillfen::diag_views {

// "Kind/name" in a namespace: no object without a "/" or a name after it;
// an empty kind is a Pod; a Node, or an empty namespace, has no namespace.
std::optional<DiagObjectKey> parse_object_ref(std::string_view context, std::string_view namespace_,
                                              std::string_view object);
DiagAction open_object_action(const DiagObjectKey& key);

// The entries of an object row's menu: Open, View YAML, View Logs (pods in
// a namespace); each appends its action and closes the menu.
void problem_action_menu(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                         const DiagObjectKey& key);
// Opens the menu above on a secondary click of the last item.
void object_context_menu(const char* popup_id, i18n::Language language,
                         app_diagnostics::DiagnosticsState& state, const DiagObjectKey& key);
// Buttons Open, View Logs (pods in a namespace), View YAML.
void row_actions(i18n::Language language, app_diagnostics::DiagnosticsState& state, const DiagObjectKey& key);

// The variable's value the first time it is asked for this view in the life
// of the process; none afterwards, and none when unset, empty or not UTF-8.
std::optional<std::string> env_once(ui::Memory& memory, std::string_view variable, std::string_view view_key);

}  // namespace quillfen::diag_views
