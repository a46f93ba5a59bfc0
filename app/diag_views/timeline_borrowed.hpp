#pragma once
// Pieces the timeline and state bands share with the other diagnostics
// views: capture presets read once, object references of timeline entries,
// the open action, and the retry of a failed load.
#include <optional>
#include <string>
#include <string_view>

#include "app/diag_views/view_inputs.hpp"

namespace quillfen::diag_views::borrowed {

// The variable's value the first time this view asks for it in the life of
// the program; none afterwards, and none when unset, empty or not UTF-8.
std::optional<std::string> env_once(std::string_view variable, std::string_view view);
// "Kind/name" as an object key; none without a "/" or a name after it. An
// empty kind reads "Pod"; a Node or an empty namespace has no namespace.
std::optional<DiagObjectKey> parse_object_ref(std::string_view context, std::string_view ns,
                                              std::string_view object);
DiagAction open_object_action(const DiagObjectKey& key);
// The local history store failed: the note, the message, and Retry.
void history_store_error_note(const ViewInputs& in, const std::optional<std::string>& message);
// The Retry button: starts the scope's load again.
void retry_button(const ViewInputs& in);

}  // namespace quillfen::diag_views::borrowed
