#pragma once
// Drawing pieces of the objects tab shared by its view files (UI thread,
// inside an ImGui frame).
//
// `objects_view`: the objects tab's drawing: header (picker, type switch, auto-refresh switch,
// spinner or slow-answer note in a slot of fixed width, column chooser, search block with read
// time, duration and count), type bar with kind icons, filter strip with problem count and
// chips, the table (marker, styled cells, usage cells, icon actions, label chips, header drags
// that reorder columns, widths kept, scroll kept within the rows), placeholder states; the
// delete and restart confirmations in the shared modal and the scale dialog, drawn by the
// shell's dialog host; action outcomes as toast texts (`action_notice`); start kinds and capture
// presets (`objects::start_presets`).
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/objects/objects_tab.hpp"

namespace quillfen::objects_view {

using objects::ObjectListActions;
using objects::ObjectListState;

std::string text(i18n::Language l, std::string_view key);

// A read's time (milliseconds since 1970) as "%H:%M:%S" in the local time
// zone; none when it is no date the system can show.
std::optional<std::string> read_time_text(std::uint64_t epoch_ms);

// What the header needs besides the list.
struct HeaderInputs {
  bool auto_refresh_setting = true;
  std::uint64_t refresh_interval_ms = 5000;
  std::optional<std::chrono::milliseconds> period;  // in force now; none while off
  const std::function<void(i18n::Language)>* scope_picker = nullptr;
  const objects::ContextListState* contexts = nullptr;  // for the list's own menus
};

// The header's read state: a spinner before the first answer, the "slow to
// answer" note when answers are overdue, else nothing; always as wide as the
// note, so what follows on the line never moves.
void read_state_slot(const ObjectListState& list, i18n::Language l, const HeaderInputs& in,
                     float line_y);
// The search block at the right end of the header: the field (at most 50
// characters) and, once a read answered, the read time, its duration and
// the object count.
void search_bar(ObjectListState& list, i18n::Language l);
// Picker, type switch, auto-refresh switch, read state, columns and search.
void header_row(ObjectListState& list, i18n::Language l, const HeaderInputs& in);
// The resource-type bar in its scroll area.
void type_bar(ObjectListState& list, i18n::Language l);
// The filter strip: problems, hidden count, chips and Clear all.
void filter_strip(ObjectListState& list, i18n::Language l);
// The table of the rows in display order, with its header, widths and row
// actions (recorded in `actions`).
void objects_table(ObjectListState& list, i18n::Language l, ObjectListActions& actions);

}  // namespace quillfen::objects_view
