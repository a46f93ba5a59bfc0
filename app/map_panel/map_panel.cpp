// A map's panel: made from the capture presets, kept per map number in the
// window's memory, drawn by the tab entry under its lock.
#include "app/map_panel/map_panel.hpp"

#include <imgui.h>

#include <cstdlib>
#include <exception>
#include <set>

#include "app/map_panel/map_panel_actions.hpp"
#include "app/map_panel/map_panel_body.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/textures.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/bounded_text.hpp"
#include "core/log.hpp"

namespace quillfen::graph {

namespace {

// Changes only the bytes A to Z, so the locale plays no part and the bytes of multi-byte UTF-8
// characters pass untouched.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

// A capture preset: set only in capture mode, when present, valid UTF-8
// and not empty.
std::optional<std::string> env_text(const char* name) {
  auto v = capture::preset(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace

// Case does not matter: "MEM" and "Memory" both give Memory. An unknown word gives no value,
// leaving the fallback to the caller.
std::optional<SizeBy> parse_size_by(std::string_view word) {
  const auto w = ascii_lower(word);
  if (w == "kind") return SizeBy::Kind;
  if (w == "cpu") return SizeBy::Cpu;
  if (w == "mem" || w == "memory") return SizeBy::Memory;
  if (w == "net" || w == "network") return SizeBy::Network;
  return std::nullopt;
}

// Recomputes the counts and the attention list only when the model handle differs from the stored
// one. A new model must not be null, as it is dereferenced at once. The reference returned points
// into the panel, and its contents change with the next model.
const FrameDerived& model_derived(GraphPanel& panel, const graph_model::ModelHandle& model) {
  auto& d = panel.derived;
  if (d.model != model) {
    Retired old;  // may hold the last reference to the model before
    old.derived.model = std::exchange(d.model, model);
    retire(std::move(old));
    d.counts = graph_model::namespace_kind_counts(*model);
    d.attention = graph_model::attention_nodes(*model);
  }
  return d;
}

namespace {
// The legend and density figures belong to the layout's model and the
// visible set; both are dropped when either changes.
FrameDerived& visible_derived(GraphPanel& panel) {
  auto& d = panel.derived;
  // The conditional yields a copy of the handle, which the reference keeps alive for the whole
  // function. Without a layout it is an empty handle.
  const auto& model = panel.layout ? panel.layout->model : graph_model::ModelHandle();
  if (d.layout_model != model || d.signature != panel.layout_signature) {
    Retired old;
    old.derived.model = std::exchange(d.layout_model, model);
    retire(std::move(old));
    d.signature = panel.layout_signature;
    // Only dropped here: legend_kinds and visible_density each rebuild their own figure when next
    // asked, so one that is not drawn costs nothing.
    d.legend.reset();
    d.density.reset();
  }
  return d;
}
}  // namespace

std::vector<std::pair<std::uint8_t, std::string>> legend_of(
    const graph_model::GraphViewModel& model, const graph_model::Mask& visible) {
  // The set merges repeats and sorts by layer, then by kind name: forty visible Pods give one
  // entry.
  std::set<std::pair<std::uint8_t, std::string>> kinds;
  for (std::size_t i = 0; i < model.nodes.size() && i < visible.size(); ++i)
    if (visible[i])
      kinds.insert({graph_layout::kind_layer(model.nodes[i].kind), model.nodes[i].kind});
  return {kinds.begin(), kinds.end()};
}

// Without a layout model the legend is an empty list, and that is kept too until the model or the
// signature changes.
const std::vector<std::pair<std::uint8_t, std::string>>& legend_kinds(GraphPanel& panel) {
  auto& d = visible_derived(panel);
  if (!d.legend)
    d.legend = d.layout_model ? legend_of(*d.layout_model, panel.visible)
                              : std::vector<std::pair<std::uint8_t, std::string>>{};
  return *d.legend;
}

// Needs a layout with a model, because the handle is dereferenced without a test; density_check
// makes sure of it before calling.
const DensityEstimates& visible_density(GraphPanel& panel) {
  auto& d = visible_derived(panel);
  if (!d.density) d.density = density_estimates(*d.layout_model, panel.visible);
  return *d.density;
}

// One value shared by all panels, holding the number of the map that may draw in 3D, or
// kNo3dOwner.
std::atomic<std::uint8_t>& view3d_owner() {
  static std::atomic<std::uint8_t> owner{kNo3dOwner};
  return owner;
}

// Takes ownership without asking the map that had it; that panel clears its own flag in
// drop_3d_taken_elsewhere. Bubbles go off because draws_3d refuses while they are shown.
void take_3d(GraphPanel& panel) {
  panel.show_3d = true;
  panel.show_bubbles = false;
  view3d_owner().store(panel.map_id);
}

void leave_3d(GraphPanel& panel) {
  panel.show_3d = false;
  std::uint8_t mine = panel.map_id;
  // Gives ownership up only if this map still has it. If map 1 took over before map 0 leaves, the
  // comparison fails and the owner stays 1. A failed exchange also overwrites its first argument,
  // hence the local copy of map_id.
  view3d_owner().compare_exchange_strong(mine, kNo3dOwner);
}

void drop_3d_taken_elsewhere(GraphPanel& panel) {
  const std::uint8_t owner = view3d_owner().load();
  // Clears just the flag and leaves the owner alone, since it now names the other map.
  if (panel.show_3d && owner != kNo3dOwner && owner != panel.map_id) panel.show_3d = false;
}

bool draws_3d(const GraphPanel& panel) {
  return panel.show_3d && !panel.show_bubbles && ui::gpu_available() &&
         view3d_owner().load() == panel.map_id;
}

std::unique_ptr<GraphPanel> graph_panel_new(std::uint8_t map_id,
                                            std::optional<std::string> initial_context,
                                            bool start_thread) {
  auto panel = std::make_unique<GraphPanel>();
  panel->map_id = map_id;
  if (auto v = env_text("QUILLFEN_GRAPH_VIEW")) {
    const auto mode = parse_graph_view(*v);
    if (mode != graph_model::kNoView) panel->filters.view_mode = static_cast<GraphViewMode>(mode);
  }
  if (auto v = env_text("QUILLFEN_GRAPH_SEARCH")) panel->filters.search_text = *v;
  // Set before the fetcher exists, so this store cannot land on top of one made by its thread.
  panel->shared->busy.store(true);
  if (start_thread)
    panel->fetcher = std::make_unique<GraphFetcher>(GraphFetcher::Options{
        std::move(initial_context), panel->shared, {}, {},
        [refresh = panel->refresh](GraphUpdate& u) { prepare_update(*refresh, u); }});
  if (map_id == 0 && env_text("QUILLFEN_GRAPH_3D")) take_3d(*panel);
  if (auto v = env_text("QUILLFEN_GRAPH_SIZE"))
    panel->size_by = parse_size_by(*v).value_or(SizeBy::Kind);
  panel->city = env_text("QUILLFEN_GRAPH_CITY").has_value();
  // Comes after take_3d, which switches bubbles off: with both presets set, bubbles end up on and
  // draws_3d answers false.
  panel->show_bubbles = env_text("QUILLFEN_GRAPH_BUBBLES").has_value();
  if (env_text("QUILLFEN_GRAPH_SWEEP")) panel->canvas.sweep_started = 0.0;
  panel->pending_select = env_text("QUILLFEN_GRAPH_SELECT");
  if (auto v = env_text("QUILLFEN_GRAPH_ZOOM")) {
    char* end = nullptr;
    const float f = std::strtof(v->c_str(), &end);
    // The whole text must be a number: "1.5" is taken, while "1.5x" stops early and "abc" never
    // starts, so both are ignored.
    if (end && *end == '\0' && end != v->c_str()) panel->canvas.zoom_request = f;
  }
  panel->canvas.pin_card = env_text("QUILLFEN_GRAPH_TOOLTIP").has_value();
  panel->canvas.pin_menu = env_text("QUILLFEN_GRAPH_MENU").has_value();
  return panel;
}

// Puts the view mode back as well, since it is part of the filters; forward_only and
// collapse_replicasets are panel fields and stay as they are.
void reset_filters(GraphPanel& panel) { panel.filters = GraphFilters{}; }

// Compares the two hide switches with a fresh GraphFilters, so a changed default is followed here.
// A depth of 0 counts as 1, and the view mode has no say in the answer.
bool filters_at_default(const GraphFilters& f) {
  GraphFilters d;
  return f.search_text.empty() && f.namespaces.empty() && f.kinds.empty() &&
         f.hide_healthy == d.hide_healthy && f.hide_config_storage == d.hide_config_storage &&
         std::max<std::uint8_t>(f.search_hops, 1) == 1;
}

// Bubbles rule it out first. The traffic view then counts in 2D and 3D alike; in other views it
// takes a 3D map that is really drawn, outside city mode and sized by network.
bool shows_network(const GraphPanel& panel) {
  if (panel.show_bubbles) return false;
  if (panel.filters.view_mode == GraphViewMode::TrafficPath) return true;
  return draws_3d(panel) && !panel.city && panel.size_by == SizeBy::Network;
}

void note_network_shown(GraphPanel& panel) {
  const bool shown = shows_network(panel);
  // The exchange returns the earlier value, so a refresh goes out only on the change from hidden
  // to shown and repeated calls do not send more.
  const bool before = panel.shared->network_shown.exchange(shown);
  if (shown && !before && panel.fetcher) send_request(panel, GraphRequest::refresh());
}

void send_request(GraphPanel& panel, GraphRequest request) {
  // Raised before the send, so it cannot overwrite what the thread stores after taking the
  // request. With no fetcher, or when the send fails, it is lowered again and the error is kept
  // until a later send succeeds.
  panel.shared->busy.store(true);
  if (panel.fetcher && panel.fetcher->send(std::move(request))) {
    panel.request_error.reset();
    return;
  }
  panel.shared->busy.store(false);
  panel.request_error = "The map's data thread has ended; the request was not sent.";
}

// ---- the slot in the window's memory ----

struct PanelSlot {
  std::mutex mutex;
  std::unique_ptr<GraphPanel> panel;
  std::optional<std::string> failure;  // why the last frame of the panel failed
};

std::shared_ptr<PanelSlot> panel_handle(std::uint8_t map_id) {
  static std::mutex make_mutex;
  // Held over both the lookup and the insert, so two callers cannot each make a panel for the same
  // map. The shared pointer returned keeps the slot alive for its caller.
  std::lock_guard lock(make_mutex);
  const std::string id = "graph-map-panel-" + std::to_string(map_id);
  if (auto slot = ui::memory().get<std::shared_ptr<PanelSlot>>(id); slot && *slot) return *slot;
  auto slot = std::make_shared<PanelSlot>();
  slot->panel = graph_panel_new(map_id, env_text("QUILLFEN_GRAPH_CONTEXT"));
  ui::memory().insert(id, slot);
  return slot;
}

void graph_tab_entry(i18n::Language language, std::uint8_t map_id) {
  auto slot = panel_handle(map_id);
  // Held for the whole frame, so whoever else locks this slot waits until the panel is drawn.
  std::lock_guard lock(slot->mutex);
  if (slot->failure || !slot->panel) {
    // The panel's state is lost: say why and offer a fresh one.
    const auto& p = palette::current_palette();
    ImGui::Dummy(ImVec2(0, 12));
    widgets::text(i18n::tr(language, "graphPanelFailed"), fonts::heading(), p.red.u32());
    if (slot->failure) widgets::text(*slot->failure, fonts::mono(), p.muted.u32());
    ImGui::Dummy(ImVec2(0, 6));
    if (widgets::button(i18n::tr(language, "graphPanelReopen"), "graph-panel-reopen").clicked) {
      slot->panel.reset();  // joins the old threads before new ones start
      slot->panel = graph_panel_new(map_id, env_text("QUILLFEN_GRAPH_CONTEXT"));
      // Cleared last: if making the panel throws, the reason remains and the next frame offers the
      // button again. The new panel is first drawn in the next frame.
      slot->failure.reset();
    }
    return;
  }
  try {
    graph_panel_ui(*slot->panel, language);
  } catch (const std::exception& e) {
    // From the next frame on, the branch above runs instead of the panel, until the user reopens
    // it.
    slot->failure = bounded_text::cut(e.what());
    log::error("quillfen_app::graph", "The map's frame failed: {}", *slot->failure);
  }
}

// ---- actions for the shell ----

void post_map_action(GraphMapAction action) {
  // Takes the list out, appends and puts it back; with nothing stored it starts from an empty
  // list, so actions keep the order in which they were posted.
  auto queue = ui::memory().take<std::vector<GraphMapAction>>(kGraphActionsId).value_or(
      std::vector<GraphMapAction>{});
  queue.push_back(std::move(action));
  ui::memory().insert(kGraphActionsId, std::move(queue));
}

std::vector<GraphMapAction> take_map_actions() {
  // Taking removes the list, so each action is handed out once, and a call with nothing waiting
  // returns an empty list.
  return ui::memory().take<std::vector<GraphMapAction>>(kGraphActionsId).value_or(
      std::vector<GraphMapAction>{});
}

}  // namespace quillfen::graph
