/*
 * Draws the live sizing view, a chart of the scope's pods beside or above two lists of pods that
 * declare no requests or no limits, or hands the frame to the history face. `sizing_view` runs per
 * frame: it settles the face, handles Escape and the toolbar, derives points and lists from the
 * same pod rows, then lays them out by the available size. Chart and lists share one selection in
 * the UI memory through `sizing_selection`, where a click on the selected pod queues an open
 * action instead. The lists come after the chart and store the hovered pod's key, or remove it
 * when no row is hovered.
 */
#include "app/diag_views/sizing_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/actions.hpp"
#include "app/diag_views/collector_notice.hpp"
#include "app/diag_views/presets.hpp"
#include "app/diag_views/saturation_rows.hpp"
#include "app/diag_views/sizing_chart.hpp"
#include "app/diag_views/sizing_history_view.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/input.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/history_bridge/bridge_query.hpp"

namespace quillfen::diag_views {

namespace {

using diagnostics::DiagPodRow;
using i18n::tr;

// An absent value and an explicit 0 both count as not declared.
bool declared(const std::optional<double>& v) {
  // NaN != 0: a value that is there but did not read still counts as declared.
  return v && *v != 0;
}

// A pod is listed only when both CPU and memory are undeclared: one with a CPU request of 100
// millicores and no memory request stays out. Succeeded pods are skipped, Failed ones are not.
std::vector<const DiagPodRow*> listed(std::span<const DiagPodRow* const> pods, bool limits) {
  std::vector<const DiagPodRow*> out;
  for (const auto* p : pods) {
    if (!p || p->phase == "Succeeded") continue;
    const auto& b = p->bounds;
    const bool any = limits ? declared(b.cpu_limit_millicores) || declared(b.memory_limit_bytes)
                            : declared(b.cpu_request_millicores) || declared(b.memory_request_bytes);
    if (!any) out.push_back(p);
  }
  return out;
}

// `title` and `empty` are translation keys, and `title` is also the list's ImGui ID, so two lists
// in one window need different titles. `pods` is a view: the vector behind it must outlive the
// drawing.
struct ListSpec {
  const char* title;
  const char* empty;
  bool limits;
  std::span<const DiagPodRow* const> pods;
};

std::optional<RowKey> pod_name_list(i18n::Language lang, app_diagnostics::DiagnosticsState& state,
                                    const ListSpec& spec) {
  const auto& pal = palette::current_palette();
  auto& mem = ui::memory();
  ImGui::PushID(spec.title);
  widgets::text(tr(lang, spec.title), fonts::strong(), pal.text.u32(), false);
  ImGui::SameLine(0, 6);
  widgets::small_muted_label(std::to_string(spec.pods.size()));
  if (spec.pods.empty()) {
    widgets::muted_label(tr(lang, spec.empty));
    ImGui::PopID();
    return std::nullopt;
  }
  // Read once before the loop, so a click on a row changes the highlight from the next frame on.
  const auto selected = stored_row_key(mem, kSizingSelectedId);
  std::optional<RowKey> hovered;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < spec.pods.size(); ++i) {
    const DiagPodRow& pod = *spec.pods[i];
    const bool is_selected = selected && selected->context == pod.context &&
                             selected->namespace_ == pod.namespace_ && selected->name == pod.name;
    ImGui::PushID(static_cast<int>(i));
    const std::string name = pod.namespace_ + "/" + pod.name;
    const std::string second =
        spec.limits
            ? i18n::tr_args(lang, "diagUsed",
                            {{"value", sizing_value_text(state.sizing_show_memory ? pod.memory_used_bytes
                                                                                          : pod.cpu_used_millicores,
                                                         state.sizing_show_memory)}})
            : i18n::tr_args(lang, "diagQos",
                            {{"value", pod.qos_class ? *pod.qos_class : std::string(tr(lang, "diagQosUnknown"))}});
    // The hover fill must lie under the text, but hover is known only after the text has been laid
    // out and measured. Text therefore goes to channel 1 and the fill later to channel 0; the
    // merge puts channel 0 underneath.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::SetCursorScreenPos(ImVec2(start.x + 8, ImGui::GetCursorScreenPos().y));
    ImGui::BeginGroup();
    ImFont* font = is_selected ? fonts::strong() : fonts::body();
    if (is_selected) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      ImGui::PushFont(font);
      const ImVec2 ts = ImGui::CalcTextSize(name.c_str());
      ImGui::PopFont();
      // Measured with the strong font the name is drawn in, so the mark fits the name. It shares
      // the text's channel and must be added before the text to stay behind it.
      dl->AddRectFilled(at, ImVec2(at.x + ts.x, at.y + ts.y), pal.bg2.u32());
    }
    widgets::text(name, font, pal.text.u32(), false);
    ImGui::SameLine(0, 8);
    widgets::small_muted_label(second);
    ImGui::EndGroup();
    ImGui::Dummy(ImVec2(0, 2));
    // The cursor is now below the finished row, which gives its height. Going back to `start` lets
    // one invisible button cover the whole row; the minimum of 1 is there because ImGui does not
    // accept a button of zero size.
    const ImVec2 end(start.x + std::max(ImGui::GetContentRegionAvail().x, 1.0f), ImGui::GetCursorScreenPos().y);
    ImGui::SetCursorScreenPos(start);
    const bool clicked = ImGui::InvisibleButton("row", ImVec2(end.x - start.x, std::max(end.y - start.y, 1.0f)));
    const bool row_hovered = ImGui::IsItemHovered();
    object_context_menu(lang, state, sizing_row_key(pod));
    dl->ChannelsSetCurrent(0);
    if (row_hovered) {
      dl->AddRectFilled(start, end, pal.bg2.u32(), 3);
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      hovered = sizing_item_key(pod);
      if (is_selected) widgets::tooltip(tr(lang, "diagClickAgainToOpen"));
    }
    dl->ChannelsMerge();
    if (clicked) sizing_selection(mem, state.pending_actions, pod);
    ImGui::PopID();
  }
  ImGui::PopID();
  return hovered;
}

std::optional<RowKey> lists_columns(i18n::Language lang, app_diagnostics::DiagnosticsState& state,
                                    const ListSpec& left, const ListSpec& right) {
  std::optional<RowKey> a, b;
  if (ImGui::BeginTable("diag-sizing-list-columns", 2, ImGuiTableFlags_SizingStretchSame)) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    a = pod_name_list(lang, state, left);
    ImGui::TableNextColumn();
    b = pod_name_list(lang, state, right);
    ImGui::EndTable();
  }
  // If the table is clipped, neither list is drawn and the result is empty, so the caller clears
  // the stored hover.
  return a ? a : b;
}

// Removing the key matters as much as storing it: otherwise the last hovered pod would stay marked
// as hovered after the pointer left the lists.
void store_sizing_list_hover(ui::Memory& mem, const std::optional<RowKey>& key) {
  if (key)
    mem.insert(kSizingListHoverId, *key);
  else
    mem.remove(kSizingListHoverId);
}

void sizing_toolbar(i18n::Language lang, app_diagnostics::DiagnosticsState& state, const std::string& zoom_id) {
  ImGui::PushFont(fonts::small());
  sizing_mode_toggle(lang, state, false);
  resource_toggle(lang, state);
  ImGui::PopFont();
  ImGui::SameLine(0, 10);
  widgets::small_muted_label(tr(lang, "diagSizingHint"));
  ImGui::SameLine(0, 10);
  auto& mem = ui::memory();
  // A stored entry under `zoom_id` means the chart is zoomed; removing it is the whole reset.
  if (mem.contains(zoom_id)) {
    ImGui::PushFont(fonts::small());
    if (widgets::button(tr(lang, "diagZoomReset"), "sizing-zoom-reset").clicked) mem.remove(zoom_id);
    ImGui::PopFont();
  } else {
    widgets::small_muted_label(tr(lang, "diagSizingZoomHint"));
  }
}

// The scope's pods with their usage against what the history keeps: the
// history face's own load, asked for whenever the view may choose it.
void history_face(const ViewInputs& in, app_diagnostics::DiagnosticsState& state) {
  // Without data the history face gets empty lists; these temporaries live until the call returns.
  sizing_history::sizing_history_view(in.language, state, in.data ? in.data->contexts : std::vector<std::string>{},
                                      in.data ? in.data->namespaces : std::vector<std::string>{}, in.alone);
}

}  // namespace

std::vector<const DiagPodRow*> pods_without_requests(std::span<const DiagPodRow* const> pods) {
  return listed(pods, false);
}
std::vector<const DiagPodRow*> pods_without_limits(std::span<const DiagPodRow* const> pods) {
  return listed(pods, true);
}

// `history_shown` is the face being drawn, not the stored mode: with the mode NotGiven either face
// may be on screen. A click stores an explicit mode, and `sizing_view` then no longer chooses by
// itself.
void sizing_mode_toggle(i18n::Language lang, app_diagnostics::DiagnosticsState& state, bool history_shown) {
  if (widgets::selectable_button(!history_shown, tr(lang, "sizingModeNow")).clicked)
    state.sizing_mode = app_diagnostics::SizingMode::Now;
  ImGui::SameLine(0, 4);
  if (widgets::selectable_button(history_shown, tr(lang, "sizingModeHistory")).clicked)
    state.sizing_mode = app_diagnostics::SizingMode::History;
  ImGui::SameLine(0, 6);
  ImGui::TextDisabled("|");
  ImGui::SameLine(0, 6);
}

void resource_toggle(i18n::Language lang, app_diagnostics::DiagnosticsState& state) {
  if (widgets::selectable_button(state.sizing_show_memory, tr(lang, "diagMemory")).clicked)
    state.sizing_show_memory = true;
  ImGui::SameLine(0, 4);
  if (widgets::selectable_button(!state.sizing_show_memory, tr(lang, "diagCpu")).clicked)
    state.sizing_show_memory = false;
}

// Matches any part of the name and takes the first hit in the order of `pods`; an empty `part`
// matches the first pod that is not null. Without a hit the selection stays as it was.
bool select_first_named(ui::Memory& mem, std::span<const DiagPodRow* const> pods, std::string_view part) {
  for (const auto* p : pods)
    if (p && p->name.find(part) != std::string::npos) {
      mem.insert(kSizingSelectedId, sizing_item_key(*p));
      return true;
    }
  return false;
}

RowKey sizing_item_key(const DiagPodRow& pod) { return RowKey{pod.context, pod.namespace_, pod.name}; }

DiagObjectKey sizing_row_key(const DiagPodRow& pod) {
  // The name comes before the namespace here, unlike in the key above.
  return DiagObjectKey{pod.context, "Pod", pod.name, pod.namespace_};
}

// The first click on a pod selects it, and a click while it is selected queues the open action.
// The selection is kept on opening, so another click queues the action again.
void sizing_selection(ui::Memory& mem, std::vector<DiagAction>& pending, const DiagPodRow& pod) {
  RowKey key = sizing_item_key(pod);
  if (stored_row_key(mem, kSizingSelectedId) == key) {
    pending.push_back(open_action(sizing_row_key(pod)));
    return;
  }
  mem.insert(kSizingSelectedId, std::move(key));
}

void clear_selection_on_escape(ui::Memory& mem, std::string_view id, bool escape_pressed) {
  if (escape_pressed && mem.get<RowKey>(id)) mem.remove(id);
}

// Judges each context once, at its first pod, but looks for readings across all of its pods. Three
// pods of one context without usage thus give one gap, not three, and a context with no pods in
// the scope gives none.
UsageNotes sizing_usage_notes(std::span<const DiagPodRow* const> pods,
                              std::span<const diagnostics::DiagUsageState> states) {
  UsageNotes notes;
  std::vector<std::string_view> seen;
  for (const auto* p : pods) {
    if (!p || std::find(seen.begin(), seen.end(), p->context) != seen.end()) continue;
    seen.push_back(p->context);
    const auto entry = std::find_if(states.begin(), states.end(),
                                    [&](const diagnostics::DiagUsageState& s) { return s.context == p->context; });
    const bool has_entry = entry != states.end();
    const bool has_source = has_entry && entry->pod_source.has_value();
    // Set even when the context has readings, since the note is about where they come from, not
    // about a gap.
    if (has_source && *entry->pod_source == usage::UsageSource::Kubelet) notes.kubelet_readings = true;
    const bool any_reading = std::any_of(pods.begin(), pods.end(), [&](const DiagPodRow* q) {
      return q && q->context == p->context && (q->cpu_used_millicores || q->memory_used_bytes);
    });
    // A single reading or a known source is enough for no gap, even if other pods of the context
    // have no usage.
    if (any_reading || has_source) continue;
    // NoSource holds unless the context's entry carries a failure. The failure's message is kept
    // for Unreachable only.
    UsageGap gap{p->context, GapReason::NoSource, {}};
    if (has_entry && entry->failure) {
      gap.reason = entry->failure->first == diagnostics::UsageFailureKind::Access ? GapReason::Access
                                                                                  : GapReason::Unreachable;
      if (gap.reason == GapReason::Unreachable) gap.message = entry->failure->second;
    }
    notes.gaps.push_back(std::move(gap));
  }
  return notes;
}

// In a tab of its own, 1400 by 800 gives Wide with a chart of 1008 by 792: 380 remain for the
// lists and 12 for the gap, which must match the spacing in `sizing_view`. At 900 by 700 it is
// Narrow, with a chart 434 high. A section clamps its width, so 1000 becomes 720.
SizingGeometry sizing_geometry(bool alone, float w, float h) {
  if (!alone) return {SizingLayout::Section, std::clamp(w, 280.0f, 720.0f), 280};
  if (w >= 1100) return {SizingLayout::Wide, w - 380 - 12, std::max(h - 8, 280.0f)};
  return {SizingLayout::Narrow, w, std::max(0.62f * h, 280.0f)};
}

// The answer counts only if its request named the same contexts in the same order. One record
// spanning 86,400 seconds or more is then enough, and it may come from the local history, which
// also adds a resolution.
bool sizing_history_covers_a_day(const sizing_history::SizingViewState* s, std::span<const std::string> contexts) {
  if (!s || !s->request || !s->answer) return false;
  if (!std::equal(s->request->contexts.begin(), s->request->contexts.end(), contexts.begin(), contexts.end()))
    return false;
  if (s->answer->resolutions.empty()) return false;
  return std::any_of(s->answer->records.begin(), s->answer->records.end(),
                     [](const PodSizing& r) { return history_query::span_seconds(r) >= 86'400; });
}

std::string sizing_value_text(const std::optional<double>& v, bool memory) {
  // NaN and infinity are passed on as absent, so the formatters see only finite numbers or
  // nothing.
  const std::optional<double> read = v && std::isfinite(*v) ? v : std::nullopt;
  return memory ? diag_text::bytes_text(read) : diag_text::cpu_text(read);
}

void sizing_view(const ViewInputs& in) {
  if (!in.state || !in.report) return;
  auto& state = *in.state;
  auto& mem = ui::memory();
  const i18n::Language lang = in.language;
  const std::vector<std::string> no_contexts;
  const auto& contexts = in.data ? in.data->contexts : no_contexts;

  if (state.sizing_mode == app_diagnostics::SizingMode::History) return history_face(in, state);
  // While the history does not cover a day, this falls through to the live view and is tested
  // again next frame, so the face can change without a click. The collector check stands first in
  // the condition so that it runs even before an answer exists.
  if (state.sizing_mode == app_diagnostics::SizingMode::NotGiven) {
    // Keep the history of the scope loaded so the view can choose it once it
    // covers a day; the load itself is the history view's.
    sizing_history::ensure_sizing_load(state, contexts, in.data ? in.data->namespaces : no_contexts);
    // History first needs a collector that runs in one of the contexts.
    if (start_collector_checks(state, contexts) && sizing_history_covers_a_day(state.sizing_history.get(), contexts))
      return history_face(in, state);
  }

  const std::string zoom_id = sizing_zoom_id("diag-sizing-zoom", state.sizing_show_memory);
  clear_selection_on_escape(mem, kSizingSelectedId, ui::key_pressed(ImGuiKey_Escape));

  sizing_toolbar(lang, state, zoom_id);
  const auto notes = sizing_usage_notes(in.pod_rows, in.report->usage_states);
  kubelet_instant_note(lang, notes, !state.sizing_show_memory);

  // Read after the toolbar, whose toggle may just have changed it, so points and value format
  // agree within this frame.
  const bool memory = state.sizing_show_memory;
  auto format = [memory](double v) {
    return memory ? diag_text::bytes_text(v) : diag_text::cpu_text(v);
  };
  const auto points = sizing_chart_points(in.pod_rows, memory);
  if (!points.empty())
    if (auto want = env_once(mem, "QUILLFEN_DIAG_SELECT", "sizing")) {
      // Only pods with a point in the chart can be preselected, and the variable is not asked for
      // until there are points.
      std::vector<const DiagPodRow*> measured;
      for (const auto& p : points) measured.push_back(p.pod);
      select_first_named(mem, measured, *want);
    }
  const auto without_requests = pods_without_requests(in.pod_rows);
  const auto without_limits = pods_without_limits(in.pod_rows);
  const ListSpec left{"diagWithoutRequests", "diagAllPodsHaveRequests", false, without_requests};
  const ListSpec right{"diagWithoutLimits", "diagAllPodsHaveLimits", true, without_limits};

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const SizingGeometry g = sizing_geometry(in.alone, avail.x, avail.y);
  auto chart_area = [&] {
    if (points.empty()) {
      // With no usage gaps the text speaks of missing requests; with a gap the other text is
      // shown, as the usage itself may be what is missing.
      widgets::muted_label(tr(lang, notes.gaps.empty() ? "diagSizingEmptyNoRequest" : "diagSizingEmpty"));
      return;
    }
    SizingChartArgs args;
    args.language = lang;
    args.points = points;
    args.format_value = format;
    args.width = g.chart_width;
    args.height = g.chart_height;
    args.zoom_id = zoom_id;
    // The index is checked against `points` before use; a click then follows the same
    // select-then-open rule as the list rows.
    if (auto clicked = sizing_chart(args); clicked && *clicked < points.size())
      sizing_selection(mem, state.pending_actions, *points[*clicked].pod);
  };

  switch (g.layout) {
    case SizingLayout::Wide: {
      // The group makes the chart and everything drawn with it one item, so `SameLine` puts the
      // lists beside all of it.
      ImGui::BeginGroup();
      ImGui::PushItemWidth(g.chart_width);
      chart_area();
      ImGui::PopItemWidth();
      ImGui::EndGroup();
      ImGui::SameLine(0, 12);
      ImGui::BeginChild("diag-sizing-lists", ImVec2(0, g.chart_height));
      const auto a = pod_name_list(lang, state, left);
      ImGui::Dummy(ImVec2(0, 8));
      const auto b = pod_name_list(lang, state, right);
      // Both lists are drawn before the choice, so a hover in the first does not keep the second
      // from appearing.
      store_sizing_list_hover(mem, a ? a : b);
      ImGui::EndChild();
      break;
    }
    case SizingLayout::Narrow: {
      chart_area();
      ImGui::Dummy(ImVec2(0, 8));
      // A size of 0 takes the space left below the chart, and the lists scroll inside it.
      ImGui::BeginChild("diag-sizing-lists", ImVec2(0, 0));
      store_sizing_list_hover(mem, lists_columns(lang, state, left, right));
      ImGui::EndChild();
      break;
    }
    // No child window here: the lists take their full height and scroll with the surrounding page.
    case SizingLayout::Section:
      chart_area();
      ImGui::Dummy(ImVec2(0, 8));
      store_sizing_list_hover(mem, lists_columns(lang, state, left, right));
      break;
  }
}

}  // namespace quillfen::diag_views
