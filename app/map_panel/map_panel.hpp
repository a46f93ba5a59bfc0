#pragma once
// One graph map's whole state between frames (GraphPanel): its data thread,
// the newest update, the filters and the visible set, the installed layout
// and the layout worker, the selection, the views' transforms and the
// toolbar's switches. The tab entry finds the panel of a map number in the
// window's memory, makes it on first use and draws it; a panel whose frame
// failed shows why and can be made again.
//
// `graph` (panel): a map tab: `GraphPanel` per map number in the window's memory (the tab entry
// shows a failed panel's error and makes it again), its data thread (`GraphFetcher`), the layout
// hand-off (at once up to 400 visible objects, else on the panel's `LayoutWorker`; a refresh of
// a large map made ready on the data thread against the `RefreshBase` the panel publishes, so the
// frame that shows it only swaps it in; what the panel lets go of a large map freed by a blocking
// job of the shell runtime), the body's
// states, toolbar (with the context drop-down's `context_entries` and the attention count
// label), filter bar and pickers, attention list, density row, card rows, what the 2D painter is
// handed each frame (its `CanvasState` lives in the panel; the node card and the node menu come
// from the panel), and the actions (`GraphMapAction` under "graph-map-actions") the shell turns
// into the object views.
//
// Threads: Graph maps (`graph::GraphPanel`, UI thread, under its slot's lock): each panel owns a
// data thread (`GraphFetcher`: one plain thread with an io_context of its own per read; it reads
// the settings at every read, waits on a condition variable for requests or the refresh period,
// refetches on its own only while the newest frame the window finished drew the map (asking for
// no frame to find out), makes each complete read of a large map ready against the published
// base (read under `RefreshShared`'s lock, held only to copy its pointer); a panel that goes
// stops the runtime of a read under way and leaves it unfreed, since the client's pools may still
// post to it) and a `LayoutWorker` (one thread, started by the first layout of more than 400
// objects; a new job replaces a waiting one and cancels the running one through its flag, so only
// the newest result is kept). Both are joined when the panel goes; the UI thread only takes what
// is queued.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/i18n.hpp"
#include "app/map/map_bubbles.hpp"
#include "app/map/map_canvas.hpp"
#include "app/map/map_fetch.hpp"
#include "app/map/map_layout.hpp"
#include "app/map/map_model.hpp"
#include "app/map3d/map3d_view.hpp"
#include "app/map_panel/map_density.hpp"
#include "app/map_panel/map_panel_actions.hpp"

namespace quillfen::graph {

using graph_model::GraphFilters;
using graph_model::GraphViewMode;
using graph_model::NodeIndex;

enum class SizeBy : std::uint8_t { Kind = 0, Cpu = 1, Memory = 2, Network = 3 };
enum class PickerKind : std::uint8_t { Namespaces, Kinds };

// "kind", "cpu", "mem"/"memory", "net"/"network", ASCII case folded, nothing trimmed.
std::optional<SizeBy> parse_size_by(std::string_view word);

// What the visible set was computed from.
struct LayoutInputs {
  const graph_model::GraphViewModel* model = nullptr;  // identity only
  GraphFilters filters;
  bool operator==(const LayoutInputs&) const = default;
};

// A finished background layout.
struct LayoutOutcome {
  graph_layout::LayoutResult result;
  graph_model::ModelHandle model;
  std::uint64_t signature = 0;
  bool partial = false;
};

// The one layout worker of a panel: the newest job replaces a waiting one
// and cancels the running one (latest wins); its result waits in a slot
// until the panel takes it. The thread starts with the first job and is
// joined when the panel goes.
class LayoutWorker {
 public:
  LayoutWorker() = default;
  ~LayoutWorker();
  LayoutWorker(const LayoutWorker&) = delete;
  LayoutWorker& operator=(const LayoutWorker&) = delete;

  void submit(graph_model::ModelHandle model, graph_model::Mask visible, bool placement,
              std::uint64_t signature, bool partial);
  std::optional<LayoutOutcome> take();
  // A job is waiting or running.
  bool busy() const;
  // The signature and partial flag of the newest job, while busy.
  std::optional<std::pair<std::uint64_t, bool>> job() const;
  // How many jobs it was given.
  std::size_t submitted() const;

 private:
  struct Job {
    graph_model::ModelHandle model;
    graph_model::Mask visible;
    bool placement = false;
    std::uint64_t signature = 0;
    bool partial = false;
  };
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> waiting_;
  std::optional<Job> running_;
  std::optional<LayoutOutcome> done_;
  std::size_t submitted_ = 0;
  std::atomic<bool> cancel_{false};
  bool stop_ = false;
  std::thread thread_;
};

// What the frames derive from the shown model and its visible set, made
// again only when one of them changes: on a large map these walks over
// every object would take most of a frame that has nothing new to show.
struct FrameDerived {
  graph_model::ModelHandle model;  // the update's model they were made of
  graph_model::NamespaceKindCounts counts;
  std::vector<NodeIndex> attention;
  // The legend's kinds (layer, kind) and the density figures, of the
  // layout's model and the visible set its signature stands for.
  graph_model::ModelHandle layout_model;
  std::uint64_t signature = 0;
  std::optional<std::vector<std::pair<std::uint8_t, std::string>>> legend;
  std::optional<DensityEstimates> density;
};

// What a panel lets go of when it takes a newer model in. On a large map
// freeing a model and its layout costs more than a frame, so it is freed by
// a blocking job of the shell runtime.
struct RefreshBase;
struct Retired {
  std::optional<GraphUpdate> update;
  std::optional<graph_layout::GraphLayout> layout;
  graph_model::Mask visible;
  FrameDerived derived;
  std::shared_ptr<const RefreshBase> base;  // may hold the last reference to a model
};

// What a refresh of a large map is made ready against, published by the
// panel (UI thread) while it shows a complete model laid out for its
// filters: those filters and the installed layout (its raw result and
// model), whose positions a new model of the same visible structure keeps.
struct RefreshBase {
  GraphFilters filters;
  graph_layout::LayoutResult layout;
  graph_model::ModelHandle model;
};

// The panel's side of its data thread: the base it publishes, which the
// data thread reads before each complete update it queues.
struct RefreshShared {
  std::mutex mutex;
  std::shared_ptr<const RefreshBase> base;  // none: make nothing ready
};

// A refresh made ready on the data thread: everything the frame that shows
// the new model would otherwise work out itself, for that model and the
// base's filters.
struct RefreshReady {
  std::shared_ptr<const RefreshBase> base;
  graph_model::ModelHandle model;  // the update's
  graph_model::Mask visible;
  std::size_t visible_count = 0;
  std::uint64_t signature = 0;
  // The base layout carried over to the new model, when the visible
  // structure held; else the panel still lays it out.
  std::optional<graph_layout::GraphLayout> layout;
  FrameDerived derived;
};

// The visible set, its signature, the carried layout and the derived
// figures of a complete update against a base (any thread).
RefreshReady prepare_refresh(std::shared_ptr<const RefreshBase> base,
                             const graph_model::ModelHandles& handles);
// The fetcher's hook: fills in `update.ready` for a complete update of a new
// model while a base is published.
void prepare_update(RefreshShared& shared, GraphUpdate& update);
// The legend's kinds (layer, then kind) of the visible set.
std::vector<std::pair<std::uint8_t, std::string>> legend_of(
    const graph_model::GraphViewModel& model, const graph_model::Mask& visible);

struct GraphPanel {
  // Data thread.
  std::shared_ptr<FetchShared> shared = std::make_shared<FetchShared>();
  std::unique_ptr<GraphFetcher> fetcher;
  std::optional<std::string> request_error;  // a request the thread could not take

  GraphFilters filters;
  std::optional<GraphUpdate> update;
  graph_model::Mask visible;
  std::size_t visible_count = 0;
  std::optional<LayoutInputs> layout_inputs;
  std::uint64_t layout_signature = 0;
  std::optional<graph_layout::GraphLayout> layout;
  std::unique_ptr<LayoutWorker> worker = std::make_unique<LayoutWorker>();
  // The base its data thread makes refreshes ready against, and the layout
  // and filters it was published for.
  std::shared_ptr<RefreshShared> refresh = std::make_shared<RefreshShared>();
  const graph_model::GraphViewModel* published_model = nullptr;  // identity only
  std::uint64_t published_signature = 0;
  std::optional<GraphFilters> published_filters;
  std::optional<std::string> selected;
  FrameDerived derived;

  // Cached highlight around the selection.
  const graph_model::GraphViewModel* highlight_model = nullptr;
  std::optional<NodeIndex> highlight_node;
  std::optional<bool> highlight_forward_only;
  std::optional<graph_model::Mask> highlight;

  // 2D canvas: its view (pan, zoom, whether the user moved it, the fit
  // pending, the rectangle of its last paint), hover and menu target, the
  // sweep's start (the bubble view runs the same sweep) and the capture
  // presets' one-shot zoom, pinned card and pinned menu.
  graph_canvas::CanvasState canvas;

  // Bubbles.
  bool show_bubbles = false;
  float bubble_pan_x = 0, bubble_pan_y = 0;
  float bubble_zoom = 1.0f;
  bool bubbles_fit_pending = true;
  bool bubble_view_adjusted = false;  // dragged or zoomed since the last fit
  float bubble_view_w = 0, bubble_view_h = 0;
  graph_bubbles::BubbleCache bubbles;

  // 3D: the view's camera, flight, hover and menu target, and its switches.
  graph_view3d::View3dState view3d;
  bool show_3d = false;
  bool city = false;
  bool rotate = false;
  SizeBy size_by = SizeBy::Kind;
  bool showcase = false;
  // A live view's showcase: the view the user left, and the orbit's yaw offset.
  std::optional<graph_view3d::OrbitCamera> showcase_last_3d;
  std::optional<graph_canvas::View> showcase_last_2d;
  float showcase_yaw_offset = 0;

  // Filter bar and lists.
  bool collapse_replicasets = true;
  bool forward_only = false;
  std::optional<PickerKind> open_picker;
  std::string picker_query;
  bool attention_open = true;

  // Capture presets.
  std::optional<std::string> pending_select;
  std::uint8_t map_id = 0;

  // The model of the newest update, when it holds one.
  const graph_model::ModelHandles* handles() const {
    return update && update->outcome ? &*update->outcome : nullptr;
  }
};

// The model's tallies and attention list, made once per model.
const FrameDerived& model_derived(GraphPanel& panel, const graph_model::ModelHandle& model);
// The kinds the legend lists (by layer, then kind) and the density figures
// of the visible set, made once per layout model and visible set.
const std::vector<std::pair<std::uint8_t, std::string>>& legend_kinds(GraphPanel& panel);
const DensityEstimates& visible_density(GraphPanel& panel);

// Only one map draws the 3D view at a time (the program has one offscreen
// target for it): the map number that holds it, kNo3dOwner when none. UI
// thread; the showcase claims it only while no map holds it.
inline constexpr std::uint8_t kNo3dOwner = 255;
std::atomic<std::uint8_t>& view3d_owner();
// The map takes the 3D view (its 3D button): any other map drops it.
void take_3d(GraphPanel& panel);
// The map leaves 3D (its 2D or Bubbles button) and lets the view go.
void leave_3d(GraphPanel& panel);
// Before the toolbar draws: a map whose 3D view another map took shows 2D.
void drop_3d_taken_elsewhere(GraphPanel& panel);
// Whether the map draws its 3D view this frame.
bool draws_3d(const GraphPanel& panel);

// A panel filled from the capture presets of the environment; its data
// thread starts reading at once (`start_thread` false: tests drive it).
std::unique_ptr<GraphPanel> graph_panel_new(std::uint8_t map_id,
                                            std::optional<std::string> initial_context,
                                            bool start_thread = true);

// The panel of a map number, made on first use; the window's memory keeps it
// for the life of the program.
struct PanelSlot;
std::shared_ptr<PanelSlot> panel_handle(std::uint8_t map_id);

// The dock's entry for a graph tab.
void graph_tab_entry(i18n::Language language, std::uint8_t map_id);

// Filters back to their defaults (the view too).
void reset_filters(GraphPanel& panel);
bool filters_at_default(const GraphFilters& filters);

// Whether the map shows the pods' network rates this frame: the traffic
// view (2D or 3D), or 3D spheres sized by network.
bool shows_network(const GraphPanel& panel);
// Tells the data thread, which reads the kubelets only for such a map; a
// map that starts showing them asks for a read at once (the rates come
// from two readings).
void note_network_shown(GraphPanel& panel);

// Sends a request with `busy` set first; a refused send clears `busy` and
// records why, so the toolbar shows it and Refresh stays usable.
void send_request(GraphPanel& panel, GraphRequest request);

// ---- layout hand-off (map_panel_layout.cpp) ----

inline constexpr std::size_t kSyncLayoutLimit = 400;

// Takes the newest update from the data thread.
void poll_graph_updates(GraphPanel& panel);
// Shows an update: its `ready` part is taken in when it was made against
// what the panel shows (the frame then only swaps it in), else the frame
// works the update out itself.
void receive_update(GraphPanel& panel, GraphUpdate update);
// Frees what is large on the shell runtime, the rest at once.
void retire(Retired retired);
// After start_layout: the base the data thread makes refreshes ready
// against, published when the panel shows a complete large map laid out
// for its filters, withdrawn otherwise.
void publish_refresh_base(GraphPanel& panel);
// Visibility, signature and layout brought up to date for this frame.
void start_layout(GraphPanel& panel);
void apply_layout(GraphPanel& panel, graph_layout::LayoutResult raw,
                  const graph_model::ModelHandle& layout_model,
                  const graph_model::ModelHandle& current, bool partial);
std::optional<NodeIndex> node_match_index(const GraphPanel& panel);
const graph_model::Mask* focus_highlight(GraphPanel& panel);
void select_node(GraphPanel& panel, std::optional<NodeIndex> index);

std::optional<GraphObjectRef> node_object_ref(const GraphPanel& panel, NodeIndex index);
// "ns/kind/name", or "kind/name" without a namespace.
std::string node_reference_text(const graph_model::GraphNode& node);

}  // namespace quillfen::graph
