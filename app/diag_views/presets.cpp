/*
 * Hands out each preset variable once per view key, using a marker in the per-id memory to turn
 * later calls away.
 */
#include "app/diag_views/presets.hpp"

#include <cstdlib>

#include "app/diag_views/memory.hpp"
#include "app/ui/capture.hpp"
#include "core/strict_json.hpp"

namespace quillfen::diag_views {

std::optional<std::string> env_once(ui::Memory& memory, std::string_view variable,
                                    std::string_view view_key) {
  const std::string id = memory_id({"diag-env-once", variable, view_key});
  if (memory.get<bool>(id)) return std::nullopt;
  // Marked before the value is read, so an unset, empty or invalid variable uses up its one chance
  // too.
  memory.insert<bool>(id, true);
  auto raw = capture::preset(std::string(variable).c_str());
  if (!raw || raw->empty() || !strict_json::is_valid_utf8(*raw)) return std::nullopt;
  return raw;
}

}  // namespace quillfen::diag_views
