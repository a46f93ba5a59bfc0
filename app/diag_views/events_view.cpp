// The events view arm: window and mode buttons, then the log (filter bar,
// table, detail card) or the groups by reason.
#include "app/diag_views/events_view.hpp"

#include <imgui.h>

#include <chrono>
#include <memory>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/actions.hpp"
#include "app/diag_views/events_controls.hpp"
#include "app/diag_views/presets.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/input.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::diag_views {

namespace {

constexpr const char* kEventsCacheId = "diag-events-cache";

// The memory holds a shared pointer, so the derived lists outlive the frame and both modes work on
// one cache. The new pointer must be stored before returning: the local one ends here, and the
// reference lives on through the memory's share.
EventsCache& cache() {
  auto& memory = ui::memory();
  auto kept = memory.get<std::shared_ptr<EventsCache>>(kEventsCacheId);
  if (kept && *kept) return **kept;
  auto fresh = std::make_shared<EventsCache>();
  memory.insert(kEventsCacheId, fresh);
  return *fresh;
}

void detail_card(i18n::Language l, const DiagEventRow& e, std::int64_t now_ms,
                 app_diagnostics::DiagnosticsState& panel) {
  event_header_line(e, l);
  event_seen_times(l, now_ms, e);
  // The fixed height keeps a long message from pushing the action buttons down; it scrolls inside
  // the child. EndChild is due whatever BeginChild returns.
  ImGui::BeginChild("diag-event-message", ImVec2(0, 72), false);
  event_message_text(e);
  ImGui::EndChild();
  if (auto key = parse_object_ref(e.context, e.namespace_, e.object)) row_actions(l, panel, *key);
}

// Draws one frame of the log from lists derived for the current window and filters, then applies
// the clicks. The state is the caller's copy, written back to memory after this returns.
void log_mode(const ViewInputs& in, EventsViewState& state, std::int64_t now_ms) {
  const i18n::Language l = in.language;
  auto& panel = *in.state;
  const auto& events = in.report->events;
  EventsCache& c = cache();
  const std::uint64_t generation = in.data ? in.data->version : 0;
  const EventsDerived& d = c.get(events, generation, panel.window_seconds, now_ms, state);
  if (d.window.empty()) {
    widgets::muted_label(i18n::tr_args(
        l, "diagEventsNone", {{"window", diag_text::window_text(l, panel.window_seconds)}}));
    return;
  }
  // The preset is spent on this first call, match or not. Standing after the empty-window return,
  // it waits for a frame that has events. The first match whose object contains the text is
  // selected.
  if (auto wanted = env_once(ui::memory(), "QUILLFEN_DIAG_SELECT", "events"))
    for (const DiagEventRow* e : d.matches)
      if (e->object.find(*wanted) != std::string::npos) {
        state.selected = event_key(*e);
        break;
      }
  // The bar edits a copy: the lists below were made for the filters this
  // frame started with, and the new ones show from the next frame.
  diag_logic::EventFilter filter = state.filter;
  events_filter_bar(filter, l, FacetLists{d.types, d.reasons, d.namespaces, d.kinds}, d.matches.size(),
                    d.window.size());
  ImGui::Dummy(ImVec2(0, 4));
  if (d.matches.empty()) {
    // The edited filter has to be kept on this path too; otherwise a user whose filter matches
    // nothing could never change it back.
    state.filter = std::move(filter);
    widgets::muted_label(i18n::tr(l, "diagEventsNoMatch"));
    return;
  }
  const std::int64_t today = local_day_of(now_ms).value_or(0);
  // Looked up before the table handles clicks, so a click changes the highlight, the table height
  // and the card from the next frame on.
  const DiagEventRow* selected = c.selected(state.selected);
  const TableClicks clicks = diag_table(l, d.rows, today, selected, in.alone, state, panel);
  apply_table_clicks(clicks, state, panel);
  // Runs after the clicks are applied, so Escape wins when both fall in one frame.
  if (ui::key_pressed(ImGuiKey_Escape)) state.selected.reset();
  state.filter = std::move(filter);
  ImGui::Separator();
  if (selected) detail_card(l, *selected, now_ms, panel);
  else widgets::small_muted_label(i18n::tr(l, "diagEventsSelectHint"));
}

}  // namespace

// A click on the selected event clears the selection, a click on another one moves it there.
void apply_table_clicks(const TableClicks& clicks, EventsViewState& state,
                        app_diagnostics::DiagnosticsState& panel) {
  if (clicks.clicked) {
    EventKey key = event_key(*clicks.clicked);
    if (state.selected == key) state.selected.reset();
    else state.selected = std::move(key);
  }
  if (const DiagEventRow* e = clicks.double_clicked) {
    if (auto key = parse_object_ref(e->context, e->namespace_, e->object)) {
      // Sets the selection rather than toggling it: the first click of the pair may just have
      // cleared it. Without a parsable object a double-click changes nothing.
      state.selected = event_key(*e);
      panel.pending_actions.push_back(open_action(*key));
    }
  }
}

// Works on a copy of the stored state and writes it back as the last step, so a return added in
// between would lose the frame's changes. With no panel state or report it draws nothing and
// leaves the presets unspent.
void events_view_at(const ViewInputs& in, std::int64_t now_ms) {
  if (in.state == nullptr || in.report == nullptr) return;
  auto& memory = ui::memory();
  EventsViewState state = memory.get<EventsViewState>(kEventsStateId).value_or(EventsViewState{});
  apply_events_presets(state, *in.state);
  events_mode_toggle(in.state->window_seconds, in.language, state.mode);
  ImGui::Dummy(ImVec2(0, 4));
  if (state.mode == EventsMode::ByReason) {
    const std::uint64_t generation = in.data ? in.data->version : 0;
    events_by_reason(in.language, cache().groups(in.report->events, generation), *in.state, now_ms);
  }
  else log_mode(in, state, now_ms);
  memory.insert(kEventsStateId, std::move(state));
}

// Passes the system clock as milliseconds since its epoch, with fractions cut off.
void events_view(const ViewInputs& in) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  events_view_at(in, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace quillfen::diag_views
