#pragma once
// The sizing view: which pods reserve much more, or much less, than they
// use. The "now" face draws a toolbar, notes on missing usage readings, the
// requests-against-usage chart of the live pods and two lists of pods that
// declare no requests or no limits; the "history" face hands over to the
// sizing history view. The pieces a test needs without drawing are here.
//
// `diag_views` (sizing): the `sizing_view` arm (Now face: toolbar, usage notes, chart, the lists
// of pods without requests or limits; History face: `sizing_history`), chosen by
// `DiagnosticsState::sizing_mode` or, when not given, by history that covers a day. The chart
// (`sizing_chart`): log-log points, diagonal, labels thinned by overlap, pan, wheel zoom, click
// (press and release without a drag) selects and a second click queues `Open`. Points below the
// full range's lower bound of 1 unit sit on the lower edge and are counted under the chart; a
// quantity that did not read (NaN) shows "unknown". Memory ids "diag-sizing-zoom#0/#1"
// (CPU/memory), "diag-sizing-selected", "diag-sizing-list-hover" hold `RowKey` / `LogWindow` in
// `ui::memory()`.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/diag_model/view_inputs.hpp"
#include "app/diag_views/problem_filters.hpp"
#include "core/diag/types.hpp"

namespace quillfen::ui {
class Memory;
}
namespace quillfen::sizing_history {
struct SizingViewState;
}
namespace quillfen::app_diagnostics {
struct DiagnosticsState;
}

namespace quillfen::diag_views {

// Pods that declare neither a CPU nor a memory request (absent or exactly
// zero); pods in phase "Succeeded" are never listed.
std::vector<const diagnostics::DiagPodRow*> pods_without_requests(
    std::span<const diagnostics::DiagPodRow* const> pods);
// The same with the limits.
std::vector<const diagnostics::DiagPodRow*> pods_without_limits(
    std::span<const diagnostics::DiagPodRow* const> pods);

// The Now/History buttons and a separator; `history_shown` marks History.
void sizing_mode_toggle(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                        bool history_shown);
// The Memory and CPU buttons, in that order.
void resource_toggle(i18n::Language language, app_diagnostics::DiagnosticsState& state);

// Stores the first pod whose name contains `part` as the selection.
bool select_first_named(ui::Memory& memory, std::span<const diagnostics::DiagPodRow* const> pods,
                        std::string_view part);

RowKey sizing_item_key(const diagnostics::DiagPodRow& pod);
DiagObjectKey sizing_row_key(const diagnostics::DiagPodRow& pod);

// The click rule of a pod: a first click selects it; a click on the pod
// already selected keeps it and queues one Open action.
void sizing_selection(ui::Memory& memory, std::vector<DiagAction>& pending,
                      const diagnostics::DiagPodRow& pod);
// Escape clears the selection stored under `id`.
void clear_selection_on_escape(ui::Memory& memory, std::string_view id, bool escape_pressed);

// Contexts of the pods (in order of first appearance) whose pods have no
// usage reading at all and no usage source, and whether any context reads
// usage from the kubelet (the notes of the saturation view, from pods).
UsageNotes sizing_usage_notes(std::span<const diagnostics::DiagPodRow* const> pods,
                                    std::span<const diagnostics::DiagUsageState> usage_states);

// Where the chart and the lists go for an available width and height.
enum class SizingLayout : std::uint8_t { Wide, Narrow, Section };
struct SizingGeometry {
  SizingLayout layout = SizingLayout::Section;
  float chart_width = 0, chart_height = 0;
};
SizingGeometry sizing_geometry(bool alone, float width, float height);

// True when the stored sizing history was asked for exactly these contexts
// (same order), has arrived with a resolution, and one pod spans a day.
bool sizing_history_covers_a_day(const sizing_history::SizingViewState* history,
                                 std::span<const std::string> contexts);

// A value of a pod's row as text: the formatter's dash when absent or not a
// finite number (a quantity that did not read is absent, never 0).
std::string sizing_value_text(const std::optional<double>& value, bool memory);

}  // namespace quillfen::diag_views
