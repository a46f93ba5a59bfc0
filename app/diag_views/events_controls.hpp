#pragma once
// The controls of the events view around its table: the window and mode
// buttons, the filter bar and its drop-down filters, the sortable header
// cell, and the lines of the selected event's detail card. Each draws into
// the current row and changes only what it is handed.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "app/diag_views/events_model.hpp"
#include "app/diag_views/value_text.hpp"
#include "app/i18n.hpp"

namespace quillfen::diag_views {

// The window presets of the events view, in seconds.
inline constexpr std::int64_t kEventWindows[] = {3600, 21600, 86400, 604800, 2592000, 7776000};

// Window presets, a separator, then the Log and By reason modes.
void events_mode_toggle(std::int64_t& window_seconds, i18n::Language language, EventsMode& mode);

// Whether the filters restrict anything: a query of blanks does not.
bool filter_active(const diag_logic::EventFilter& filter);
// "{label}: all", "{label}: {value}" or "{label}: {count} chosen".
std::string filter_menu_title(i18n::Language language, std::string_view label_key,
                              const std::set<std::string>& chosen);

struct FacetLists {
  std::span<const std::string> types, reasons, namespaces, kinds;
};
// Query field, the four drop-downs (type, reason, namespace, kind), the
// shown/total line, and "Clear filters" while a filter is active.
void events_filter_bar(diag_logic::EventFilter& filter, i18n::Language language, const FacetLists& values,
                       std::size_t shown, std::size_t total);
void events_filter_menu(i18n::Language language, std::string_view label_key,
                        std::span<const std::string> values, std::set<std::string>& chosen);

// A click on a sort header: the sort column flips direction; another column
// becomes the sort column, ascending for Reason and Object.
void apply_header_click(EventsViewState& state, EventSortColumn column);
// One sortable header title; true when clicked.
bool table_header_cell(i18n::Language language, std::string_view title_key, EventSortColumn column,
                       EventsViewState& state);

// The detail card: object, namespace, context, type, reason, occurrences.
void event_header_line(const DiagEventRow& event, i18n::Language language);
void event_seen_times(i18n::Language language, std::int64_t now_ms, const DiagEventRow& event);
// The whole message, wrapped and selectable.
void event_message_text(const DiagEventRow& event);

}  // namespace quillfen::diag_views
