#pragma once
// Where the diagnostics history comes from: the in-app sampler, which only
// records while the program runs, and the collector installed in a cluster,
// which keeps recording. The notice warns about a collector that is
// installed but not running properly; the history source section tells both
// sources and each context's collector state, with a Check button.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/diag/history_loaders.hpp"
#include "app/diag_views/view_inputs.hpp"

namespace quillfen::diag_views {

// Starts a collector check for each context that has no state yet; true
// when at least one context's collector reads ready (every part ready). An
// empty list starts nothing and gives false.
bool start_collector_checks(app_diagnostics::DiagnosticsState& state,
                            const std::vector<std::string>& contexts);

// One amber row per context whose collector is installed but not running
// (a status other than "ready/total" with all ready), with "Check again".
void collector_notice(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                      const std::vector<std::string>& contexts);
// The in-app sampling note, the collector's description, and one row per
// context with its collector state and a Check button.
void history_source_note(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                         const std::vector<std::string>& contexts);

// The state text of a history source row.
enum class SourceColour : std::uint8_t { Muted, Text, Amber, Red };
struct SourceState {
  std::string text;
  SourceColour colour = SourceColour::Muted;
  bool raw = false;   // a status or error text as the cluster gave it: monospace
  bool busy = false;  // checking or installing: a spinner, Check disabled
  bool operator==(const SourceState&) const = default;
};
// `status` is null for a context without a state yet (it counts as checking).
SourceState source_state(i18n::Language language, const diag_data::CollectorStatus* status);

// At most `budget` characters: the first budget - 1 and "…" when longer.
std::string shorten_to(std::string_view text, std::size_t budget);

}  // namespace quillfen::diag_views
