#pragma once
// The frame of every diagnostics tab: the view state gate (header row, then
// one of the waiting or failure states, or the data handed on to the body),
// and the small pieces other diagnostics code calls: the loading row, the
// shared problem list, the Retry button and the note of a failed local
// history store.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/diag_model/view_inputs.hpp"
#include "app/ui/palette.hpp"
#include "core/diag/types.hpp"

namespace quillfen::diag_logic {
struct CauseEntry;
}
namespace quillfen::diag_data {
struct DiagLoadRequest;
}

namespace quillfen::diag_views {

using Problems = std::shared_ptr<const std::vector<diag_logic::CauseEntry>>;

// What a tab shows below its header, from the load request and the data.
enum class GateState : std::uint8_t {
  NoContext,    // no request, the kubeconfig read: "select a context"
  StartingUp,   // no request, the kubeconfig not read yet
  Loading,      // a request, no data yet
  Unavailable,  // every asked context failed and nothing came back
  Ready,        // the body is drawn (with partial-collection lines when errors)
};
GateState gate_state(bool has_request, bool contexts_known, const diag_data::DiagPanelData* data);
// Data of at least one asked context whose errors are at least as many as
// the contexts asked and that holds no node and no pod.
bool data_unavailable(const diag_data::DiagPanelData& data);

// A scope change or Retry started the load that still runs (or whose
// cluster history is still being read). A timed refresh never counts.
// The data the tab shows this frame is taken out of the state while it
// draws: `shown` stands in for it (none: the state's own slot).
bool busy(const app_diagnostics::DiagnosticsState& state,
          const diag_data::DiagPanelData* shown = nullptr);

// The load request of the tab's scope: the chosen contexts, else the current
// context; none without a context.
std::optional<diag_data::DiagLoadRequest> scope_request(const app_diagnostics::DiagnosticsState& state,
                                                        const DiagScope& scope);

// The problem list of the data, rebuilt only when the language or the data's
// generation changed; shared read-only for the frame.
Problems cached_causes(app_diagnostics::DiagnosticsState& state, i18n::Language language,
                       const diag_data::DiagPanelData& data);

// Header texts.
enum class TitleColour : std::uint8_t { Text, Red, Amber, Green };
struct HeaderTitle {
  std::string text;
  TitleColour colour = TitleColour::Text;
  bool operator==(const HeaderTitle&) const = default;
};
HeaderTitle header_title(i18n::Language language, bool has_request, bool contexts_known,
                         const std::vector<diag_logic::CauseEntry>* problems, std::size_t critical);
std::string contexts_text(i18n::Language language, const app_diagnostics::DiagnosticsState& state,
                          const DiagScope& scope);
std::string namespaces_text(i18n::Language language, const app_diagnostics::DiagnosticsState& state);
palette::Color title_colour(TitleColour colour);
// "Reading across {context} was refused: the diagnostics cover {namespaces} only".
std::string read_instead_text(i18n::Language language, const diagnostics::ReadInstead& read);

// Draws the header and the waiting or failure state; returns the data when
// the body is to be drawn.
const diag_data::DiagPanelData* view_state_gate(i18n::Language language,
                                                app_diagnostics::DiagnosticsState& state,
                                                const DiagScope& scope,
                                                const diag_data::DiagPanelData* data);

// The header row (called by the gate).
void panel_header(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                  const DiagScope& scope, const std::optional<diag_data::DiagLoadRequest>& request,
                  const std::vector<diag_logic::CauseEntry>* problems, std::size_t critical,
                  const diag_data::DiagPanelData* data);
// The right end of the header: refresh button, spinner, "Auto 30 s", Scope.
void refresh_control(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                     const DiagScope& scope, const std::optional<diag_data::DiagLoadRequest>& request,
                     const diag_data::DiagPanelData* data);
// The "Scope" menu button whose popup holds the scope picker.
void scope_label(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                 const DiagScope& scope, const diag_data::DiagPanelData* data);

// A 12-point spinner and the text as a muted 13-point label, in one row.
void loading_row(std::string_view text);
// "Retry", disabled while busy; a click reloads the scope (nothing without
// a context). A spinner follows while busy.
void retry_button(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                  const DiagScope& scope, const diag_data::DiagPanelData* shown = nullptr);
// "The local history store did not answer.", the detail, then Retry.
void history_store_error_note(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                              const DiagScope& scope, const std::optional<std::string>& detail,
                              const diag_data::DiagPanelData* shown = nullptr);

}  // namespace quillfen::diag_views
