#pragma once
// Object references and actions of the diagnostics rows (an event's key is
// events_model.hpp's `event_key`). Rows never open
// anything themselves: a click or a menu entry appends a DiagAction to the
// panel state's pending list, which the shell carries out after the frame.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/diag_model/view_inputs.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

// "Kind/name" in a row's object text to a key: no key without a slash or
// without a name after it; an empty kind reads "Pod"; the name keeps any
// further slashes; a "Node" (exactly) or an empty namespace gives no
// namespace. No trimming, no case change.
std::optional<DiagObjectKey> parse_object_ref(std::string_view context, std::string_view namespace_,
                                              std::string_view reference);

// The Open action of a key (a copy of it).
DiagAction open_action(const DiagObjectKey& key);

// The entries of the object action menu for a key, top to bottom: Open,
// Yaml, Logs only for kind "Pod" (exactly) with a namespace, and Ask AI
// for a row that tells a problem (`ask_ai`).
std::vector<DiagActionKind> menu_entries(const DiagObjectKey& key, bool ask_ai = false);
// The action an entry appends for a key.
DiagAction action_for(DiagActionKind kind, const DiagObjectKey& key);

// The content of the object action menu (call inside an open popup): each
// entry appends its action to the pending list and closes the menu.
void problem_action_menu(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                         const DiagObjectKey& key, bool ask_ai = false);
// Gives the last drawn item the object action menu as its context menu
// (secondary click).
void object_context_menu(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                         const DiagObjectKey& key, bool ask_ai = false);
// Right after a row was drawn (the row being the last item): a primary
// click appends Open for the key; a secondary click opens the action menu.
void open_on_click(const widgets::Response& row, i18n::Language language,
                   app_diagnostics::DiagnosticsState& state, const DiagObjectKey& key);
// Buttons in a row: Open, View Logs (a pod with a namespace), View YAML.
void row_actions(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                 const DiagObjectKey& key);

}  // namespace quillfen::diag_views
