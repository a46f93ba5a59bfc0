#pragma once
// Drawing pieces of the objects tab shared by its view files (UI thread,
// inside an ImGui frame).
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/objects/objects_tab.hpp"

namespace quillfen::objects_view {

using objects::ObjectListActions;
using objects::ObjectListState;

std::string text(i18n::Language l, std::string_view key);

// What the header needs besides the list.
struct HeaderInputs {
  bool auto_refresh_setting = true;
  std::uint64_t refresh_interval_ms = 5000;
  std::optional<std::chrono::milliseconds> period;  // in force now; none while off
  const std::function<void(i18n::Language)>* scope_picker = nullptr;
  const objects::ContextListState* contexts = nullptr;  // for the list's own menus
};

// Picker, type switch, auto-refresh switch, read state, columns and search.
void header_row(ObjectListState& list, i18n::Language l, const HeaderInputs& in);
// The resource-type bar in its scroll area.
void type_bar(ObjectListState& list, i18n::Language l);
// The filter strip: problems, hidden count, chips and Clear all.
void filter_strip(ObjectListState& list, i18n::Language l);

}  // namespace quillfen::objects_view
