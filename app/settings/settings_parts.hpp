#pragma once
// Parts of the settings window: the collector version drop-down's entries
// and the namespaces window's rows. Each takes what it needs from its caller
// for one call and changes only what it is handed.
//
// `settings_parts`: parts of the settings window: the collector version entries and the
// namespace chips, loading row and close button of its namespaces window.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n.hpp"

namespace quillfen::settings_parts {

// The settings window's collector version drop-down: the app's version,
// "latest", or another version typed by the user.
enum class CollectorVersionEntry : std::uint8_t { App, Latest, Other };
bool collector_version_selected(CollectorVersionEntry entry, std::string_view version_at_start,
                                const std::string& version, bool other);
void collector_version_click(CollectorVersionEntry entry, std::string_view version_at_start,
                             std::string& version, bool& other);
// The three entries, drawn inside the caller's drop-down.
void collector_version_entries(std::string_view version_at_start, std::string& version, bool& other,
                               std::string_view app_label, std::string_view other_label);

// The settings window's namespaces window: the loading row, the chips of
// the listed namespaces (a click toggles one in `chosen`, kept in the order
// names were added) and the close button in its selected look.
void namespaces_loading_row(i18n::Language language);
void namespace_chips(const std::vector<std::string>& names, std::vector<std::string>& chosen);
void namespaces_close_button(i18n::Language language, bool& open);

}  // namespace quillfen::settings_parts
