#pragma once
// The events view of the diagnostics tabs: the log of the window's events
// (filter bar, sortable table split into local days, detail card of the
// selected event) and the Warning events grouped by reason. The view keeps
// its state (EventsViewState) and its derived lists in the per-id memory.
#include <cstdint>
#include <span>

#include "app/diag_model/view_inputs.hpp"
#include "app/diag_views/events_model.hpp"

namespace quillfen::diag_views {

// The table's sizes: object column min(320, max(160, 0.22 W)); height
// max(available - reserve - 40, 160) alone (reserve 170 with a selected
// event, else 20), 360 as a section of the panel.
float object_column_width(float available_width);
float events_table_height(bool alone, float available_height, bool has_selection);
// The message on one line: every line feed becomes a space.
std::string one_line(std::string_view message);

struct TableClicks {
  const DiagEventRow* clicked = nullptr;
  const DiagEventRow* double_clicked = nullptr;
};
// The log table; called only with at least one row.
TableClicks diag_table(i18n::Language language, std::span<const EventRow> rows, std::int64_t today,
                       const DiagEventRow* selected, bool alone, EventsViewState& state,
                       app_diagnostics::DiagnosticsState& panel);

// The by-reason mode: one header per group of Warning events, members
// listed under an open header.
void events_by_reason(i18n::Language language, std::span<const diag_logic::EventGroup> groups,
                      app_diagnostics::DiagnosticsState& panel, std::int64_t now_ms);

// "2 objects, 6 occurrences" of a group; "1 occurrence, 5min ago" of a
// member (its count as stored: 0 reads in the plural).
std::string group_counts_text(i18n::Language language, const diag_logic::EventGroup& group);
std::string member_counts_text(i18n::Language language, const DiagEventRow& event, std::int64_t now_ms);

// What a click or double-click on the table does to the state and actions.
void apply_table_clicks(const TableClicks& clicks, EventsViewState& state,
                        app_diagnostics::DiagnosticsState& panel);

// The capture presets QUILLFEN_DIAG_EVENTS_MODE ("log", "by-reason"),
// QUILLFEN_DIAG_EVENTS_QUERY and QUILLFEN_DIAG_EVENTS_OPEN (a reason),
// each applied once.
void apply_events_presets(EventsViewState& state, app_diagnostics::DiagnosticsState& panel);

// The arm at a given instant (the arm itself takes the clock's).
void events_view_at(const ViewInputs& in, std::int64_t now_ms);

}  // namespace quillfen::diag_views
