/*
 * Draws one frame of a map panel in immediate mode: graph_panel_ui first takes in the newest
 * update and brings the layout up to date, then draws the toolbar, then walks through the states
 * that may end the frame early (no update, failed read, no layout, nothing visible) before
 * painting the map. The panel is the state shared by these steps, so a click handled halfway can
 * change filters or selection that later steps read. Intake, layout and base publishing have to
 * run in that order, since each works on what the one before left in the panel.
 */
#include "app/map_panel/map_panel_body.hpp"

#include "app/map/map_loading.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "app/map_panel/map3d_panel.hpp"
#include "app/map_panel/map_attention.hpp"
#include "app/map_panel/map_bubbles_view.hpp"
#include "app/map_panel/map_card.hpp"
#include "app/map_panel/map_density.hpp"
#include "app/map_panel/map_filters.hpp"
#include "app/map_panel/map_panel.hpp"
#include "app/map_panel/map_panel_actions.hpp"
#include "app/map_panel/map_panel_canvas.hpp"
#include "app/map_panel/map_panel_look.hpp"
#include "app/map_panel/map_toolbar.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::graph {

namespace {

// The font is pushed before measuring, because CalcTextSize measures in the current font. With 400
// pixels of room and a text of 100, the cursor moves right by 150; a text wider than the room
// starts at the cursor unchanged.
void centred_text(const std::string& text, ImFont* font, palette::Color colour) {
  ImGui::PushFont(font);
  const float w = ImGui::CalcTextSize(text.c_str()).x;
  const float avail = ImGui::GetContentRegionAvail().x;
  if (w < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) / 2);
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// The width has to be known before the button is drawn, so it is worked out as the label in the
// current font plus the frame padding on both sides.
bool centred_button(const std::string& text, const char* id) {
  const float w = ImGui::CalcTextSize(text.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  const float avail = ImGui::GetContentRegionAvail().x;
  if (w < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) / 2);
  return widgets::button(text, id).clicked;
}

// The height lives in the calling window's state storage under the box's id, so two boxes in one
// window need different ids. A box drawn for the first time starts at 80 pixels and is corrected
// from what its body used.
template <class Body>
void framed_box(const char* id, palette::Color stroke, ImVec2 padding, Body&& body) {
  // 1.86 has no auto-sizing child: the box takes the height its body used
  // the frame before.
  const float h = ImGui::GetStateStorage()->GetFloat(ImGui::GetID(id), 80);
  ImGui::BeginGroup();
  const auto& p = palette::current_palette();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, p.bg1.vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, stroke.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGui::BeginChild(id, ImVec2(0, h), true,
                    ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                        ImGuiWindowFlags_NoScrollWithMouse);
  // Taken after BeginChild, so the top padding is already behind the cursor and the difference
  // below measures the body alone.
  const float top = ImGui::GetCursorPosY();
  body();
  const float used = ImGui::GetCursorPosY() - top;
  ImGui::EndChild();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
  ImGui::EndGroup();
  // The cursor also moves past the spacing after the last item, which is taken off again. With a
  // vertical padding of 4, a spacing of 4 and 100 pixels of content, used is 104 and want is 104 +
  // 8 - 4 = 108.
  const float want = used + padding.y * 2 - ImGui::GetStyle().ItemSpacing.y;
  // The new height takes effect only in the next frame, so one is asked for; nothing else might
  // draw it. The half pixel of tolerance keeps rounding differences from asking for frames without
  // end.
  if (std::abs(want - h) > 0.5f) {
    ImGui::GetStateStorage()->SetFloat(ImGui::GetID(id), want);
    ui::request_repaint("graph frame resized");
  }
}

// Draws nothing until there is a layout with a model, since the legend's kinds come from the
// layout's model and not from the newest update's. A legend wider than the strip scrolls sideways
// without showing a scrollbar.
void legend_strip(GraphPanel& panel, i18n::Language language) {
  if (!panel.layout || !panel.layout->model) return;
  ImGui::BeginChild("graph-legend", ImVec2(0, kLegendHeight), false,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollbar);
  legend_body(language, legend_kinds(panel));
  ImGui::EndChild();
}

// Looks the selection up again in this frame and draws nothing when it matches no node. A true
// result from the pods section clears the selection.
void details_column(GraphPanel& panel, i18n::Language language) {
  const auto index = node_match_index(panel);
  const auto* h = panel.handles();
  if (!index || !h || !h->model) return;
  if (graph_card::pods_section(panel, language, *index)) panel.selected.reset();
}

}  // namespace

// Everything sits on one line: each entry is a sample, its label and a small gap, joined by
// SameLine. The item spacing is narrowed for the whole legend and put back at the end.
void legend_body(i18n::Language language, const std::vector<std::pair<std::uint8_t, std::string>>& kinds) {
  const auto& p = palette::current_palette();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
  bool first = true;
  // Starts an entry on the current line. The first one skips SameLine, which would otherwise put
  // it beside whatever was drawn before the legend.
  auto next = [&] {
    if (!first) ImGui::SameLine();
    first = false;
  };
  auto label = [&](std::string_view text) {
    ImGui::SameLine();
    widgets::text(text, fonts::small(), p.muted.u32(), false);
    ImGui::SameLine();
    ImGui::Dummy(ImVec2(6, 0));
  };
  auto separator = [&] {
    next();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  };
  for (const auto& [layer, kind] : kinds) {
    next();
    widgets::draw_image(widgets::kind_icon(kind), ImVec2(14, 14));
    label(kind);
  }
  separator();
  const std::pair<palette::Color, const char*> states[] = {{p.red, "graphStatusFailed"},
                                                           {p.amber, "graphStatusWarning"},
                                                           {p.green, "graphStatusReady"},
                                                           {p.muted, "graphStatusUnknown"}};
  for (const auto& [colour, key] : states) {
    next();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(12, 12));
    ImGui::GetWindowDrawList()->AddCircle(ImVec2(at.x + 6, at.y + 6), 4.5f, colour.u32(), 0, 2.0f);
    label(i18n::tr(language, key));
  }
  separator();
  static constexpr std::pair<graph_model::EdgeKind, const char*> kEdges[] = {
      {graph_model::EdgeKind::Routes, "graphEdgeRoutes"},
      {graph_model::EdgeKind::Owns, "graphEdgeOwns"},
      {graph_model::EdgeKind::Schedules, "graphEdgeSchedules"},
      {graph_model::EdgeKind::Mounts, "graphEdgeMounts"}};
  for (const auto& [kind, key] : kEdges) {
    next();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(22, 12));
    graph_canvas::paint_edge_sample(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + 6), ImVec2(at.x + 22, at.y + 6),
                                    p, kind);
    label(i18n::tr(language, key));
  }
  ImGui::PopStyleVar();
}

// The comparison is strict: a tab of exactly 580 shows no column, while one of 600 does and leaves
// 600 - 290 - 8 = 302 pixels for the map.
bool details_shown(float tab_width, bool has_selection) {
  return has_selection && tab_width > kDetailsMinTab;
}

// The index counts the nodes of the newest model, and one out of range is ignored. A visible node
// is selected at once and the view moved to it; a hidden one first needs the filters reset.
void apply_attention_pick(GraphPanel& panel, unsigned index) {
  const auto* h = panel.handles();
  if (!h || !h->model || index >= h->model->nodes.size()) return;
  if (index < panel.visible.size() && panel.visible[index]) {
    select_node(panel, index);
    // The layout may be missing, shorter than the model or without a place for this node; the node
    // is then selected but the view stays where it is. The clamp changes the zoom only outside its
    // range: 0.4 becomes 1, 3 stays 3 and 8 becomes 6.
    if (panel.layout && index < panel.layout->positions.size() && panel.layout->positions[index]) {
      panel.canvas.view.pan = *panel.layout->positions[index];
      panel.canvas.view.zoom = std::clamp(panel.canvas.view.zoom, 1.0f, 6.0f);
      panel.canvas.user_moved = true;
    }
    return;
  }
  reset_filters(panel);
  // The visible set does not hold the node yet, so the pick is left as reference text and not as
  // an index, which would mean something only within this model.
  panel.pending_select = node_reference_text(h->model->nodes[index]);
}

// What a capture's record says of the map (its tab's view: "graph", "graph-1").
static void record_map_state(const GraphPanel& panel, std::string_view word) {
  // Does nothing outside a recording, so callers can record states without checking first.
  if (!capture::recording()) return;
  capture::state(panel.map_id == 0 ? std::string("graph") : "graph-" + std::to_string(panel.map_id),
                 word);
}

void graph_panel_ui(GraphPanel& panel, i18n::Language language) {
  const auto& p = palette::current_palette();
  panel.shared->note_drawn(ui::frames_finished());
  // No timed repaint: the data thread wakes the window for every update
  // that brings something new and the layout worker for every layout, so
  // a map left alone draws nothing.
  poll_graph_updates(panel);
  // Runs after the poll so that the visible set and layout belong to the update just taken in, and
  // before publishing, which needs the layout they lead to.
  start_layout(panel);
  publish_refresh_base(panel);

  graph_tab_ui(panel, language);
  // Comes after the toolbar, so a view switched there is reported to the data thread in the same
  // frame.
  note_network_shown(panel);

  if (capture::recording()) {
    static constexpr std::string_view kViews[] = {"topology", "failures", "traffic-path",
                                                  "placement", "config-storage"};
    // The view mode's number picks the word, so the list has to keep the order of the enum; a
    // value past its end records nothing.
    const auto mode = static_cast<std::size_t>(panel.filters.view_mode);
    if (mode < std::size(kViews)) record_map_state(panel, kViews[mode]);
    record_map_state(panel, panel.show_bubbles ? "bubbles" : panel.show_3d ? "3d" : "2d");
    if (!panel.filters.search_text.empty()) record_map_state(panel, "focus");
  }
  // A capture waits for the map it shows: its first answer, the rest of a
  // large cluster's objects and the layout of what arrived.
  if (!panel.update || panel.update->partial || panel.worker->busy()) capture::hold();
  if (!panel.update) {
    record_map_state(panel, "loading");
    loading_row(i18n::tr(language, "loadingKubernetesResources"));
    return;
  }
  auto& update = *panel.update;
  // An update without a model has two causes: no context at all, where a hint is all there is to
  // show, or a failed read of a known context, which shows the error and a button that asks for
  // another read.
  if (!update.outcome) {
    ImGui::Dummy(ImVec2(0, 12));
    record_map_state(panel, update.context ? "failed" : "no-context");
    if (!update.context) {
      widgets::text(i18n::tr(language, "emptyNoContextTitle"), fonts::heading(), p.text.u32());
      widgets::text(i18n::tr(language, "emptyNoContextHint"), fonts::body(), p.muted.u32());
      return;
    }
    widgets::text(i18n::tr_args(language, "graphReadFailed", {{"context", *update.context}}),
                  fonts::heading(), p.red.u32());
    widgets::text(update.outcome.error(), fonts::mono(), p.muted.u32());
    ImGui::Dummy(ImVec2(0, 6));
    if (widgets::button(i18n::tr(language, "refresh"), "graph-retry").clicked)
      send_request(panel, GraphRequest::refresh());
    return;
  }
  const auto model_handle = update.outcome->model;
  const auto& model = *model_handle;

  const FrameDerived& derived = model_derived(panel, model_handle);
  {
    const auto& counts = derived.counts;
    graph_filters_ui(panel, language, counts.namespaces);
    if (panel.open_picker)
      framed_box("graph-picker-frame", p.border, ImVec2(6, 6),
                 [&] { filter_picker(panel, language, counts.namespaces, counts.kinds); });
  }

  const auto& entries = derived.attention;
  if (!entries.empty()) {
    AttentionRequests requests;
    // Measured outside the frame, because inside the child window the available height would be
    // that of the box itself.
    const float avail_h = ImGui::GetContentRegionAvail().y;
    // The first entry's health colours the frame. The health list may be shorter than the node
    // list, and a node beyond its end counts as unknown.
    const auto first = entries.front();
    const auto stroke =
        faded(health_colour(first < model.health.size() ? model.health[first]
                                                        : graph_model::kRankUnknown),
              0.6f);
    framed_box("graph-attention-frame", stroke, ImVec2(8, 4), [&] {
      attention_panel(language, entries, model, panel.attention_open, avail_h, requests);
    });
    // Clicks are only collected while the list is drawn and acted on here, since a pick can reset
    // the filters and change the selection.
    if (requests.pick) apply_attention_pick(panel, *requests.pick);
    if (requests.diagnose)
      if (auto ref = node_object_ref(panel, *requests.diagnose))
        post_map_action(map_action(GraphAction::Diagnose, *ref));
  }

  // The density row belongs to the 2D and bubble views; it adds a row above the map and does not
  // end the frame.
  if (!panel.show_3d)
    if (auto dense = density_check(panel)) {
      record_map_state(panel, "dense");
      density_guard(language, panel.filters.hide_healthy, panel.filters.hide_config_storage,
                    panel.visible_count, *dense);
    }

  // Only a missing layout ends the frame here; a busy worker alone does not, so a layout already
  // installed stays on screen.
  if (!panel.layout) {
    record_map_state(panel, "laying-out");
    loading_row(i18n::tr_args(language, "graphLayingOut", {{"count", std::to_string(panel.visible_count)}}));
    return;
  }
  if (panel.visible_count == 0) {
    // While an update is partial the objects that would be visible may still be on their way, so
    // an empty set counts as loading and not as a result.
    if (update.partial) {
      record_map_state(panel, "loading");
      loading_row(i18n::tr(language, "loadingKubernetesResources"));
      return;
    }
    ImGui::Dummy(ImVec2(0, 24));
    // With no other filter set, an empty failures view is good news and is shown in green with the
    // count of all nodes in the model. With one set, the filter may be what hides the failures, so
    // the general empty state follows.
    if (panel.filters.view_mode == GraphViewMode::Failures && filters_at_default(panel.filters)) {
      record_map_state(panel, "no-failures");
      centred_text(i18n::tr_args(language, "graphNoFailures",
                                 {{"count", std::to_string(model.nodes.size())}}),
                   fonts::heading(), p.green);
      centred_text(std::string(i18n::tr(language, "graphNoFailuresHint")), fonts::body(), p.muted);
      if (centred_button(std::string(i18n::tr(language, "graphShowTopology")),
                         "graph-show-topology"))
        panel.filters.view_mode = GraphViewMode::Topology;
      return;
    }
    record_map_state(panel, "empty");
    centred_text(std::string(i18n::tr(language, "graphNothingVisible")), fonts::heading(), p.text);
    centred_text(std::string(i18n::tr(language, "graphNothingVisibleHint")), fonts::body(),
                 p.muted);
    if (centred_button(std::string(i18n::tr(language, "graphClearFilters")), "graph-clear-all"))
      reset_filters(panel);
    return;
  }

  record_map_state(panel, "drawn");
  const ImVec2 r_min = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 r_max(r_min.x + avail.x, r_min.y + std::max(avail.y, 1.0f));
  const bool details = details_shown(avail.x, node_match_index(panel).has_value());
  const ImVec2 c_min = r_min;
  // The details column and its gap come off the right and the legend off the bottom: a tab 1000
  // wide with a selection leaves a canvas 702 wide.
  const ImVec2 c_max(r_max.x - (details ? kDetailsWidth + kDetailsGap : 0),
                     r_max.y - kLegendHeight);
  if (panel.show_bubbles) {
    graph_bubbles_ui(panel, language, c_min, c_max);
  } else if (!draws_3d(panel) || !paint_map_3d(panel, language, c_min, c_max)) {
    paint_map_canvas(panel, language, c_min, c_max);
    if (panel.show_3d) {
      record_map_state(panel, "no-gpu");
      ImGui::SetCursorScreenPos(ImVec2(c_min.x + 10, c_max.y - 28));
      ImGui::TextColored(palette::current_palette().amber.vec4(), "%s",
                         std::string(i18n::tr(language, "graphNoGpu")).c_str());
    }
  } else {
    record_map_state(panel, "3d-scene");
  }
  // The cursor is placed outright, as the view may leave it anywhere. The strip is as wide as the
  // canvas, so a long legend is cut off before the details column.
  ImGui::SetCursorScreenPos(ImVec2(c_min.x, c_max.y));
  ImGui::BeginChild("graph-legend-strip", ImVec2(c_max.x - c_min.x, kLegendHeight), false,
                    ImGuiWindowFlags_NoScrollbar);
  legend_strip(panel, language);
  ImGui::EndChild();
  if (details) {
    ImGui::SetCursorScreenPos(ImVec2(r_max.x - kDetailsWidth, r_min.y));
    ImGui::BeginChild("graph-details", ImVec2(kDetailsWidth, r_max.y - r_min.y), false);
    details_column(panel, language);
    ImGui::EndChild();
  }
  // The parts above were placed by absolute positions, so one item over the whole rectangle tells
  // the parent window how much room the map took and leaves the cursor below it.
  ImGui::SetCursorScreenPos(r_min);
  ImGui::Dummy(ImVec2(r_max.x - r_min.x, r_max.y - r_min.y));
}

}  // namespace quillfen::graph
