#pragma once
// The diagnostics views' values that outlive a frame (zoom ranges,
// selections, section open states, once-markers of the capture presets) live
// in the toolkit's per-id memory, never in the panel state: they are
// interaction state, not data, and are never saved.
//
// Light header: no ImGui.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/memory.hpp"

namespace quillfen::diag_views {

// One id from several parts ("diag-section", the kind, the own-tab flag...):
// the parts joined by a separator no part of a name holds, so ("a", "bc") and
// ("ab", "c") stay two ids.
inline std::string memory_id(std::initializer_list<std::string_view> parts) {
  std::string id;
  bool first = true;
  for (auto p : parts) {
    if (!first) id += '\x1f';
    id += p;
    first = false;
  }
  return id;
}

// Writes the value under the id, or, given none, removes the id's value of
// that type: a later read then finds nothing rather than a stale value.
template <typename T>
void store_temp_value(ui::Memory& memory, std::string_view id, std::optional<T> value) {
  if (value) {
    memory.insert<T>(id, std::move(*value));
    return;
  }
  if (memory.get<T>(id)) memory.remove(id);
}

inline void remove_temp_value(ui::Memory& memory, std::string_view id) { memory.remove(id); }

}  // namespace quillfen::diag_views
