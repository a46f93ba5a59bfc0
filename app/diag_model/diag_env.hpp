#pragma once
// The presets of the diagnostics views read from the environment at
// start-up (capture runs and scripted checks set them), and the choice of
// the nodes whose usage history a diagnostics load reads.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diag/types.hpp"

namespace quillfen::diag_views {

// The variable's value split at commas, each piece trimmed, empty pieces
// dropped; empty when unset or not valid UTF-8.
std::vector<std::string> env_name_list(const char* name);

}  // namespace quillfen::diag_views

namespace quillfen::app_diagnostics {

enum class SizingMode : std::uint8_t { NotGiven = 0, Now = 1, History = 2 };

// The start-up presets of the diagnostics state.
struct DiagPresets {
  std::vector<std::string> namespaces;
  std::optional<std::vector<std::string>> contexts_override;
  std::int64_t window_seconds = 3600;
  std::int64_t sizing_window_seconds = 2'592'000;
  std::int64_t checks_window_seconds = 86'400;
  SizingMode sizing_mode = SizingMode::NotGiven;
  bool operator==(const DiagPresets&) const = default;
};

// A window variable: a signed decimal (optional sign, nothing else) that is
// one of the allowed lengths; anything else gives the default.
std::int64_t window_from_env(const char* name, std::span<const std::int64_t> allowed,
                             std::int64_t fallback);
DiagPresets diag_env_presets();

}  // namespace quillfen::app_diagnostics

namespace quillfen::diag_data {

// The (context, node) pairs of at most 24 busiest nodes: by the largest of
// CPU use, memory use and CPU requests against allocatable, highest first.
std::vector<std::pair<std::string, std::string>> busiest_nodes(
    const diagnostics::DiagnosticsReport& report);

}  // namespace quillfen::diag_data
