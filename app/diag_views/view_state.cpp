// The view state gate and the small state pieces of the diagnostics tabs.
#include "app/diag_views/time_axis.hpp"
#include "app/diag_views/view_state.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/problem_rows.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

using app_diagnostics::DiagnosticsState;
using diag_data::DiagLoadRequest;
using diag_data::DiagPanelData;

namespace {

using palette::P;

void state_label(std::string_view text, ImFont* font, palette::Color colour) {
  widgets::text(text, font, colour.u32());
}

ImFont* small_mono() { return fonts::get(fonts::Face::Mono, fonts::kSmall); }

}  // namespace


// The test for empty contexts comes first because with none asked, 0 errors >= 0 contexts would
// hold and an empty scope would read as failed. With 2 contexts, 2 errors and no rows the data is
// unavailable; with 1 error, or with 2 errors and a single node, it still counts as usable and the
// errors show as partial-collection lines.
bool data_unavailable(const DiagPanelData& data) {
  const auto& r = data.report;
  return !data.contexts.empty() && r.errors.size() >= data.contexts.size() && r.nodes.empty() &&
         r.pods.empty();
}

// The request is tested before the data, so without one the result never depends on data that may
// still be held. `contexts_known` matters only in that case.
GateState gate_state(bool has_request, bool contexts_known, const DiagPanelData* data) {
  if (!has_request) return contexts_known ? GateState::NoContext : GateState::StartingUp;
  if (!data) return GateState::Loading;
  return data_unavailable(*data) ? GateState::Unavailable : GateState::Ready;
}

// The flag is tested first, so a load that runs without it reports idle here even while `loading`
// is set.
bool busy(const DiagnosticsState& state, const DiagPanelData* shown) {
  if (!state.foreground_load) return false;
  if (state.data.loading) return true;
  // The caller's data wins over the slot, which is empty while a tab draws. The pointer is only
  // borrowed for this call.
  if (!shown && state.data.panel_data) shown = &*state.data.panel_data;
  return shown && shown->history_pending;
}

std::optional<DiagLoadRequest> scope_request(const DiagnosticsState& state, const DiagScope& scope) {
  return app_diagnostics::load_request(state, scope.current_context);
}

// `now_ms()` differs on every call but is no part of the key, which is the language and
// `data.version`; a list that is reused therefore keeps the time it was built with.
Problems cached_causes(DiagnosticsState& state, i18n::Language language, const DiagPanelData& data) {
  const auto& r = data.report;
  const diag_logic::CauseInputs inputs{r.pods,        r.nodes,        r.events, &r.cause_data,
                                       &data.pod_logs, now_ms()};
  return diag_logic::cached_causes(state.causes, language, data.version, inputs);
}

// A null `problems` means the list is not known yet and gives the plain title; an empty list gives
// the green one. Keeping the two apart stops a waiting or failed tab from announcing that there is
// no problem. Three problems with `critical` 0 are amber, with `critical` 1 red.
HeaderTitle header_title(i18n::Language language, bool has_request, bool contexts_known,
                         const std::vector<diag_logic::CauseEntry>* problems, std::size_t critical) {
  if (!has_request)
    return {i18n::tr_owned(language, contexts_known ? "diagNoClusterSelected" : "panelDiagnostics"),
            TitleColour::Text};
  if (!problems) return {i18n::tr_owned(language, "panelDiagnostics"), TitleColour::Text};
  if (problems->empty()) return {i18n::tr_owned(language, "diagNoProblem"), TitleColour::Green};
  return {i18n::tr_plural(language, "diagProblemCount", static_cast<std::int64_t>(problems->size())),
          critical > 0 ? TitleColour::Red : TitleColour::Amber};
}

std::string contexts_text(i18n::Language language, const DiagnosticsState& state,
                          const DiagScope& scope) {
  std::vector<std::string> contexts;
  // An override wins even when it is empty: the text is then the hint to pick a context, not the
  // current context.
  if (state.contexts_override) contexts = *state.contexts_override;
  else if (scope.current_context) contexts = {*scope.current_context};
  if (contexts.empty()) return i18n::tr_owned(language, "diagPickContextHint");
  if (contexts.size() == 1) return contexts.front();
  return i18n::tr_args(language, "diagContextCount", {{"count", std::to_string(contexts.size())}});
}

std::string namespaces_text(i18n::Language language, const DiagnosticsState& state) {
  // An empty list stands for no restriction, not for nothing selected.
  if (state.namespaces.empty()) return i18n::tr_owned(language, "diagAllNamespaces");
  return i18n::tr_plural(language, "diagNamespaceCount", static_cast<std::int64_t>(state.namespaces.size()));
}

std::string read_instead_text(i18n::Language language, const diagnostics::ReadInstead& read) {
  std::string namespaces;
  // The separator goes before each name but the first: "a" and "b" become "a, b".
  for (const auto& ns : read.namespaces) namespaces += (namespaces.empty() ? "" : ", ") + ns;
  return i18n::tr_args(language, "diagReadInstead",
                       {{"context", read.context}, {"namespaces", namespaces}});
}

palette::Color title_colour(TitleColour colour) {
  switch (colour) {
    case TitleColour::Red:
      return P().red;
    case TitleColour::Amber:
      return P().amber;
    case TitleColour::Green:
      return P().green;
    case TitleColour::Text:
      break;
  }
  return P().text;
}

void loading_row(std::string_view text) {
  widgets::spinner(12);
  ImGui::SameLine();
  state_label(text, fonts::body(), P().muted);
}

void retry_button(i18n::Language language, DiagnosticsState& state, const DiagScope& scope,
                  const DiagPanelData* shown) {
  // Read once, before the click is handled: `BeginDisabled`, the click test and the spinner must
  // agree within the frame, although a click changes the very flag that `busy` reads. The spinner
  // therefore follows a click one frame later.
  const bool is_busy = busy(state, shown);
  ImGui::BeginDisabled(is_busy);
  const bool clicked = widgets::button(i18n::tr(language, "diagRetry"), "diag-retry").clicked;
  ImGui::EndDisabled();
  if (clicked && !is_busy) {
    if (auto request = scope_request(state, scope)) {
      // `busy` ignores a load without this flag, so without it the button would stay enabled while
      // its own reload runs.
      state.foreground_load = true;
      app_diagnostics::begin_load(state, *request);
    }
  }
  if (is_busy) {
    ImGui::SameLine();
    widgets::spinner(12);
  }
}

void history_store_error_note(i18n::Language language, DiagnosticsState& state,
                              const DiagScope& scope, const std::optional<std::string>& detail,
                              const DiagPanelData* shown) {
  state_label(i18n::tr(language, "diagHistoryStoreError"), fonts::body(), P().muted);
  if (detail) state_label(*detail, small_mono(), P().muted);
  retry_button(language, state, scope, shown);
}

const DiagPanelData* view_state_gate(i18n::Language language, DiagnosticsState& state,
                                     const DiagScope& scope, const DiagPanelData* data) {
  // Worked out once, so that the gate and the header row judge the same request.
  const auto request = scope_request(state, scope);
  const GateState gate = gate_state(request.has_value(), scope.contexts_known, data);
  Problems problems;
  std::size_t critical = 0;
  // In every other state `problems` stays null, which `header_title` takes as "not known".
  if (data && gate == GateState::Ready) {
    problems = cached_causes(state, language, *data);
    // The entries that are not warnings; one of them is enough to turn the title red.
    critical = static_cast<std::size_t>(
        std::count_if(problems->begin(), problems->end(), [](const auto& c) { return !c.warning; }));
  }
  panel_header(language, state, scope, request, problems.get(), critical, data);
  if (data && gate == GateState::Ready) {
    // Only for `Ready`: the `Unavailable` arm below lists the same errors itself, and they would
    // otherwise appear twice.
    for (const auto& r : data->report.read_instead)
      state_label(read_instead_text(language, r), fonts::small(), P().amber);
    for (const auto& error : data->report.errors)
      state_label(i18n::tr_args(language, "diagPartialCollection", {{"error", error}}), fonts::small(),
            P().red);
  }
  ImGui::Separator();
  switch (gate) {
    case GateState::NoContext:
      state_label(i18n::tr(language, "diagNoData"), fonts::body(), P().muted);
      return nullptr;
    case GateState::StartingUp:
    case GateState::Loading:
      capture::hold();
      loading_row(i18n::tr(language, "diagLoadingData"));
      return nullptr;
    case GateState::Unavailable:
      ImGui::Dummy(ImVec2(0, 6));
      state_label(i18n::tr(language, "diagUnavailableTitle"), fonts::heading(), P().red);
      state_label(i18n::tr(language, "diagAllContextsFailed"), fonts::body(), P().muted);
      // `data` is not null here, since `gate_state` returns `Unavailable` only after looking into
      // it.
      for (const auto& error : data->report.errors) state_label(error, small_mono(), P().muted);
      ImGui::Dummy(ImVec2(0, 6));
      // The data is passed on because the state's slot is empty during the frame; `busy` could not
      // see a pending history otherwise.
      retry_button(language, state, scope, data);
      return nullptr;
    case GateState::Ready:
      break;
  }
  return data;
}

}  // namespace quillfen::diag_views
