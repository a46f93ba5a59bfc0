#pragma once
// Where the diagnostics history comes from: the in-app sampler, which only
// records while the program runs, and the collector installed in a cluster,
// which keeps recording. The notice warns about a collector that is
// installed but not running properly; the history source section tells both
// sources and each context's collector state, with a Check button.
//
// Light header: no ImGui.
//
// `diag_views` (collector notices): what the views tell of the history's two sources, over
// `DiagDataState::collector_statuses`: `start_collector_checks` (a check for every context
// without a state; true when one context's collector reads "ready/total" with ready >= total),
// called by the tab body for the data's contexts and by the sizing view before it picks the
// history face; `collector_notice`/`collector_state` (one amber row per context whose installed
// collector does not run: the status text cut to the row's budget (`notice_budget`,
// `shorten_to`; the whole text on hover), "Check again" or, while a new check runs, a spinner;
// the text shown last is kept under ("diag-collector-notice", context) in `ui::memory()` and
// dropped once a check finds the collector running or absent), drawn above the timeline, the
// state bands and the saturation charts; `history_source_note`/`collector_panel` (the in-app
// sampling interval of `collector::collection_status`, the collector's description, one row per
// context with `source_state` and a Check button disabled while busy) under the empty notes of
// the state bands and saturation views, with an Install button where the collector is missing
// or its check failed (`offers_install`); the button asks first (`ask_install`), and the window
// shows that question once per frame (`install_question`), starting the install when confirmed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/diag_model/history_loaders.hpp"
#include "app/diag_model/view_inputs.hpp"
#include "app/ui/confirm.hpp"

namespace quillfen::diag_views {

// Starts a collector check for each context that has no state yet; true
// when at least one context's collector reads ready (a "ready/total" count
// with ready >= total). A context still being checked does not count; an
// empty list starts nothing and gives false.
bool start_collector_checks(app_diagnostics::DiagnosticsState& state,
                            const std::vector<std::string>& contexts);

// One amber row per context whose collector is installed but not running
// properly, with "Check again". The status text shown last stays while a
// new check runs, so the row does not blink away and back.
void collector_notice(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                      const std::vector<std::string>& contexts);
// One notice row: the status text shortened to what the row leaves it, then
// a spinner while `checking`, else the Check again button.
void collector_state(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                     const std::string& context, const std::string& status, bool checking);

// The in-app sampling note, the collector's description, and one row per
// context with its collector state and a Check button.
void history_source_note(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                         const std::vector<std::string>& contexts);
// One history source row; `check` is null for a context without a state yet
// (it counts as checking).
void collector_panel(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                     const std::string& context, const diag_data::CollectorStatus* check);

// Whether a history source row offers Install: the collector is missing,
// or its check failed.
bool offers_install(const diag_data::CollectorStatus* status);
// The Install button's question for `context`, replacing any earlier one.
void ask_install(i18n::Language language, app_diagnostics::DiagnosticsState& state, const std::string& context);
// Shows the pending install question; a confirmed one starts the install.
void install_question(app_diagnostics::DiagnosticsState& state);
// The question's answer: confirmed starts the pending install, cancelled
// drops it; pending changes nothing.
void answer_install(app_diagnostics::DiagnosticsState& state, widgets::ConfirmOutcome outcome);

// The state text of a history source row.
enum class SourceColour : std::uint8_t { Muted, Text, Amber, Red };
struct SourceState {
  std::string text;
  SourceColour colour = SourceColour::Muted;
  bool raw = false;   // a status or error text as the cluster gave it: monospace
  bool busy = false;  // checking or installing: a spinner, Check disabled
  bool operator==(const SourceState&) const = default;
};
SourceState source_state(i18n::Language language, const diag_data::CollectorStatus* status);

// How many characters of a status text the notice row shows: what the row
// leaves beside the hatch sentence and its controls (at least 160 points),
// in characters of the given width.
std::size_t notice_budget(float available, float hatched_width, float char_width);
// At most `budget` characters: the first budget - 1 and "…" when longer.
std::string shorten_to(std::string_view text, std::size_t budget);

}  // namespace quillfen::diag_views
