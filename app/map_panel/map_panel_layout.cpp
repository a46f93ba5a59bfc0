// Between the newest update and what the views draw: the visible set, its
// signature, the layout (at once up to 400 visible objects, else on the
// panel's worker), the carry-over of positions to a newer model of the same
// structure (for a large map made ready on the data thread against a base
// the panel publishes), the retirement of what the panel lets go, the
// pending selection and the small lookups on the result.
#include <cstdio>
#include <cstdlib>
#include <map>

#include "app/map_panel/map_panel.hpp"
#include "app/shell/bg.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/repaint.hpp"
#include "core/thread_names.hpp"

namespace quillfen::graph {

using graph_layout::GraphLayout;
using graph_layout::LayoutResult;
using graph_model::ModelHandle;

// ---- the worker ----------------------------------------------------------

LayoutWorker::~LayoutWorker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    waiting_.reset();
  }
  cancel_.store(true);
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LayoutWorker::submit(ModelHandle model, graph_model::Mask visible, bool placement,
                          std::uint64_t signature, bool partial) {
  {
    std::lock_guard lock(mutex_);
    waiting_ = Job{std::move(model), std::move(visible), placement, signature, partial};
    ++submitted_;
    done_.reset();  // whatever finished before is older than this job
    if (running_) cancel_.store(true);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
}

std::optional<LayoutOutcome> LayoutWorker::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(done_, std::nullopt);
}

bool LayoutWorker::busy() const {
  std::lock_guard lock(mutex_);
  return waiting_.has_value() || running_.has_value();
}

std::size_t LayoutWorker::submitted() const {
  std::lock_guard lock(mutex_);
  return submitted_;
}

std::optional<std::pair<std::uint64_t, bool>> LayoutWorker::job() const {
  std::lock_guard lock(mutex_);
  const auto& j = waiting_ ? waiting_ : running_;
  if (!j) return std::nullopt;
  return std::pair{j->signature, j->partial};
}

void LayoutWorker::run() {
  thread_names::name_this_thread("quillfen-layout");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || waiting_.has_value(); });
    if (stop_) return;
    running_ = std::move(waiting_);
    waiting_.reset();
    cancel_.store(false);
    Job& job = *running_;
    lock.unlock();
    auto result = graph_layout::compute_layout(*job.model, job.visible, job.placement, cancel_);
    lock.lock();
    // A newer job waiting means this result is already outdated.
    if (result && !waiting_ && !stop_)
      done_ = LayoutOutcome{std::move(*result), job.model, job.signature, job.partial};
    running_.reset();
    if (done_) ui::request_repaint("graph layout finished");
  }
}

// ---- refreshes made ready on the data thread ------------------------------

RefreshReady prepare_refresh(std::shared_ptr<const RefreshBase> base,
                             const graph_model::ModelHandles& handles) {
  RefreshReady ready;
  ready.base = std::move(base);
  ready.model = handles.model;
  const auto& model = *handles.model;
  const auto& filters = ready.base->filters;
  const bool placement = filters.view_mode == GraphViewMode::Placement;
  ready.visible = graph_model::view_mask(model, *handles.adjacency, filters);
  ready.visible_count = graph_model::count_set(ready.visible);
  ready.signature = graph_layout::layout_signature(model, ready.visible, placement);
  ready.derived.model = handles.model;
  ready.derived.counts = graph_model::namespace_kind_counts(model);
  ready.derived.attention = graph_model::attention_nodes(model);
  const auto& old = *ready.base;
  if (old.model && ready.signature == old.layout.signature) {
    LayoutResult carried = old.model != handles.model
                               ? graph_layout::remap_layout(old.layout, *old.model, model)
                               : old.layout;
    ready.layout = graph_layout::assemble_layout(std::move(carried), handles.model, false);
    ready.derived.layout_model = handles.model;
    ready.derived.signature = ready.signature;
    ready.derived.legend = legend_of(model, ready.visible);
    ready.derived.density = density_estimates(model, ready.visible);
  }
  return ready;
}

void prepare_update(RefreshShared& shared, GraphUpdate& update) {
  if (update.partial || !update.outcome || !update.outcome->model || !update.outcome->adjacency)
    return;
  std::shared_ptr<const RefreshBase> base;
  {
    std::lock_guard lock(shared.mutex);
    base = shared.base;
  }
  if (!base || base->model == update.outcome->model) return;
  // New figures of the base's model: the panel keeps what it worked out.
  if (base->model && base->model->structure == update.outcome->model->structure) return;
  update.ready = std::make_shared<RefreshReady>(prepare_refresh(std::move(base), *update.outcome));
}

// ---- the hand-off ----------------------------------------------------------

namespace {

void print_counts(const graph_model::GraphViewModel& model) {
  std::map<std::string, std::size_t> kinds;
  for (const auto& n : model.nodes) ++kinds[n.kind];
  static constexpr const char* kEdgeNames[] = {"Contains", "Routes", "Owns", "Schedules", "Mounts"};
  std::map<std::string, std::size_t> edges;
  for (const auto& e : model.edges) {
    const auto k = static_cast<std::size_t>(e.kind);
    ++edges[k < 5 ? kEdgeNames[k] : "Other"];
  }
  auto map_text = [](const std::map<std::string, std::size_t>& m) {
    std::string out = "{";
    for (const auto& [k, v] : m) {
      if (out.size() > 1) out += ", ";
      out += "\"" + k + "\": " + std::to_string(v);
    }
    return out + "}";
  };
  std::fprintf(stderr, "graph counts: %zu objects %s; %zu edges %s\n", model.nodes.size(),
               map_text(kinds).c_str(), model.edges.size(), map_text(edges).c_str());
}

bool placement_view(const GraphPanel& panel) {
  return panel.filters.view_mode == GraphViewMode::Placement;
}

bool installed_partial(const GraphPanel& panel) {
  return panel.layout && panel.layout->run_flag != 0;
}

// A new installed layout; the one it replaces is retired.
void install_layout(GraphPanel& panel, GraphLayout layout) {
  Retired old;
  old.layout = std::exchange(panel.layout, std::move(layout));
  retire(std::move(old));
}

void start_layout_job(GraphPanel& panel, const ModelHandle& model, bool partial) {
  // 1. The installed layout has this structure: carry it over to the model.
  if (panel.layout && panel.layout->signature == panel.layout_signature) {
    if (panel.layout->model == model && installed_partial(panel) == partial) return;
    LayoutResult carried;
    carried.positions = panel.layout->positions;
    carried.columns = panel.layout->columns;
    carried.extent = panel.layout->extent;
    carried.signature = panel.layout->signature;
    if (panel.layout->model && panel.layout->model != model)
      carried = graph_layout::remap_layout(carried, *panel.layout->model, *model);
    install_layout(panel, graph_layout::assemble_layout(std::move(carried), model, partial));
    return;
  }
  // 2. A job for this structure is under way.
  if (auto job = panel.worker->job();
      job && (job->first == panel.layout_signature || (partial && job->second)))
    return;
  // 3. Small maps are laid out in this frame.
  if (panel.visible_count <= kSyncLayoutLimit) {
    auto raw = graph_layout::compute_layout(*model, panel.visible, placement_view(panel));
    apply_layout(panel, std::move(raw), model, model, partial);
    return;
  }
  // 4. The worker; a job it was running is cancelled and its result dropped.
  panel.worker->submit(model, panel.visible, placement_view(panel), panel.layout_signature,
                       partial);
}

// Takes a refresh made ready on the data thread in, when it was made
// against what the panel showed before `panel.update` (now `old.update`):
// its model, the installed layout and the filters. What the panel lets go
// joins `old`. The frame then finds visibility, signature, layout and
// figures current: what it would have worked out itself, for one swap.
bool take_ready(GraphPanel& panel, RefreshReady& ready, Retired& old) {
  const auto& base = *ready.base;
  const auto* before = old.update && old.update->outcome ? &*old.update->outcome : nullptr;
  const bool fits =
      before && before->model == base.model && panel.update->outcome &&
      panel.update->outcome->model == ready.model && base.filters == panel.filters &&
      panel.layout && !installed_partial(panel) && panel.layout->model == base.model &&
      panel.layout->signature == base.layout.signature && panel.layout_inputs &&
      *panel.layout_inputs == LayoutInputs{base.model.get(), panel.filters};
  if (!fits) return false;
  const ModelHandle model = ready.model;
  old.visible = std::exchange(panel.visible, std::move(ready.visible));
  panel.visible_count = ready.visible_count;
  panel.layout_inputs = LayoutInputs{model.get(), panel.filters};
  panel.layout_signature = ready.signature;
  if (auto sel = node_match_index(panel); sel && !panel.visible[*sel]) panel.selected.reset();
  old.derived = std::exchange(panel.derived, std::move(ready.derived));
  if (ready.layout)
    old.layout = std::exchange(panel.layout, std::move(ready.layout));  // kept, not refitted
  else
    start_layout_job(panel, model, false);
  return true;
}

// Takes in a model that differs from the shown one only in the pods' usage
// figures: what was worked out of the shown model's structure (the visible
// set, the layout, the tallies, the highlight) stands, pointed at the new
// model; of the layout only the traffic behind its edges is made again. The
// views read the figures from the model when they draw.
void take_figures(GraphPanel& panel, const Retired& old) {
  const auto* before = old.update && old.update->outcome ? &*old.update->outcome : nullptr;
  const auto* now = panel.handles();
  if (!before || !now || !before->model || !now->model || old.update->partial ||
      panel.update->partial || before->model == now->model ||
      before->model->structure != now->model->structure || before->adjacency != now->adjacency)
    return;
  const ModelHandle& shown = before->model;
  const ModelHandle& model = now->model;
  if (panel.layout_inputs && panel.layout_inputs->model == shown.get())
    panel.layout_inputs->model = model.get();
  if (panel.layout && panel.layout->model == shown) {
    panel.layout->model = model;
    panel.layout->edge_traffic =
        graph_model::edge_traffic(*model, graph_model::route_targets(*model));
  }
  if (panel.derived.model == shown) panel.derived.model = model;
  if (panel.derived.layout_model == shown) panel.derived.layout_model = model;
  if (panel.highlight_model == shown.get()) panel.highlight_model = model.get();
}

}  // namespace

void poll_graph_updates(GraphPanel& panel) {
  if (!panel.fetcher) return;
  auto latest = panel.fetcher->take_latest();
  if (!latest) return;
  if (capture::preset("QUILLFEN_GRAPH_COUNTS") && latest->outcome && latest->outcome->model)
    print_counts(*latest->outcome->model);
  receive_update(panel, std::move(*latest));
}

void receive_update(GraphPanel& panel, GraphUpdate update) {
  auto ready = std::move(update.ready);
  Retired old;
  old.update = std::exchange(panel.update, std::move(update));
  take_figures(panel, old);
  if (ready) {
    if (!take_ready(panel, *ready, old)) {
      old.layout = std::move(ready->layout);
      old.visible = std::move(ready->visible);
      old.derived = std::move(ready->derived);
    }
    old.base = std::move(ready->base);
  }
  retire(std::move(old));
}

void retire(Retired retired) {
  auto nodes = [](const graph_model::ModelHandle& m) { return m ? m->nodes.size() : 0; };
  std::size_t size = std::max(nodes(retired.derived.model), retired.visible.size());
  if (retired.update && retired.update->outcome)
    size = std::max(size, nodes(retired.update->outcome->model));
  if (retired.layout) size = std::max(size, retired.layout->positions.size());
  if (retired.base) size = std::max(size, retired.base->layout.positions.size());
  if (size > kSyncLayoutLimit)
    bg::spawn_detached(
        [old = std::make_shared<Retired>(std::move(retired))]() mutable { old.reset(); });
}

void publish_refresh_base(GraphPanel& panel) {
  const auto* shown = panel.handles();
  const bool steady =
      shown && shown->model && !panel.update->partial && panel.layout &&
      !installed_partial(panel) && panel.layout->model == shown->model &&
      panel.layout->signature == panel.layout_signature &&
      panel.visible_count > kSyncLayoutLimit && panel.layout_inputs &&
      *panel.layout_inputs == LayoutInputs{shown->model.get(), panel.filters} &&
      !panel.worker->busy();
  if (steady && panel.published_model == shown->model.get() &&
      panel.published_signature == panel.layout_signature && panel.published_filters &&
      *panel.published_filters == panel.filters)
    return;  // published already
  if (!steady && !panel.published_model) return;  // withdrawn already
  std::shared_ptr<const RefreshBase> base;
  if (steady) {
    auto made = std::make_shared<RefreshBase>();
    made->filters = panel.filters;
    made->layout.positions = panel.layout->positions;
    made->layout.columns = panel.layout->columns;
    made->layout.extent = panel.layout->extent;
    made->layout.signature = panel.layout->signature;
    made->model = panel.layout->model;
    base = std::move(made);
    panel.published_model = shown->model.get();
    panel.published_signature = panel.layout_signature;
    panel.published_filters = panel.filters;
  } else {
    panel.published_model = nullptr;
    panel.published_filters.reset();
  }
  {
    std::lock_guard lock(panel.refresh->mutex);
    std::swap(panel.refresh->base, base);
  }
  Retired old;
  old.base = std::move(base);
  retire(std::move(old));
}

void apply_layout(GraphPanel& panel, LayoutResult raw, const ModelHandle& layout_model,
                  const ModelHandle& current, bool partial) {
  if (layout_model != current && layout_model && current)
    raw = graph_layout::remap_layout(raw, *layout_model, *current);
  if (!panel.canvas.user_moved) panel.canvas.fit_pending = true;
  install_layout(panel, graph_layout::assemble_layout(std::move(raw), current, partial));
}

void start_layout(GraphPanel& panel) {
  const auto* handles = panel.handles();
  if (!handles || !handles->model || !handles->adjacency) return;
  const ModelHandle model = handles->model;
  const bool partial = panel.update->partial;

  LayoutInputs inputs{model.get(), panel.filters};
  if (!panel.layout_inputs || !(*panel.layout_inputs == inputs)) {
    // A new focus shows another part of the map: it is fitted when laid
    // out, wherever the user had moved the view to.
    if (panel.layout_inputs &&
        (panel.layout_inputs->filters.search_text != inputs.filters.search_text ||
         panel.layout_inputs->filters.search_hops != inputs.filters.search_hops))
      panel.canvas.user_moved = false;
    panel.visible = graph_model::view_mask(*model, *handles->adjacency, panel.filters);
    panel.visible_count = graph_model::count_set(panel.visible);
    panel.layout_inputs = std::move(inputs);
    panel.layout_signature =
        graph_layout::layout_signature(*model, panel.visible, placement_view(panel));
    if (auto sel = node_match_index(panel); sel && !panel.visible[*sel]) panel.selected.reset();
    start_layout_job(panel, model, partial);
  }

  if (auto done = panel.worker->take()) {
    if (done->signature == panel.layout_signature) {
      apply_layout(panel, std::move(done->result), done->model, model, done->partial && partial);
    } else if (done->partial && (!panel.layout || installed_partial(panel))) {
      // A stale partial layout stands in while the map is still filling.
      apply_layout(panel, std::move(done->result), done->model, done->model, true);
      start_layout_job(panel, model, partial);
    }
  }

  if (panel.pending_select) {
    auto text = std::move(*panel.pending_select);
    panel.pending_select.reset();
    auto found = graph_model::find_node_by_ref(*model, text);
    if (found && *found < panel.visible.size() && panel.visible[*found]) {
      panel.selected = model->nodes[*found].id;
    } else if (!panel.layout || partial) {
      panel.pending_select = std::move(text);  // the object may still arrive
    }
  }
}

std::optional<NodeIndex> node_match_index(const GraphPanel& panel) {
  const auto* handles = panel.handles();
  if (!handles || !handles->model || !panel.selected) return std::nullopt;
  auto it = handles->model->index_by_id.find(*panel.selected);
  if (it == handles->model->index_by_id.end()) return std::nullopt;
  return it->second;
}

const graph_model::Mask* focus_highlight(GraphPanel& panel) {
  auto index = node_match_index(panel);
  const auto* handles = panel.handles();
  if (!index || !handles || !handles->adjacency) return nullptr;
  const auto* model = handles->model.get();
  if (panel.highlight && panel.highlight_model == model && panel.highlight_node == index &&
      panel.highlight_forward_only == panel.forward_only)
    return &*panel.highlight;
  panel.highlight = graph_model::highlight_set(*handles->adjacency, *index, panel.forward_only);
  panel.highlight_model = model;
  panel.highlight_node = index;
  panel.highlight_forward_only = panel.forward_only;
  return &*panel.highlight;
}

void select_node(GraphPanel& panel, std::optional<NodeIndex> index) {
  const auto* handles = panel.handles();
  if (index && handles && handles->model && *index < handles->model->nodes.size())
    panel.selected = handles->model->nodes[*index].id;
  else
    panel.selected.reset();
}

std::optional<GraphObjectRef> node_object_ref(const GraphPanel& panel, NodeIndex index) {
  const auto* handles = panel.handles();
  if (!handles || !handles->model || index >= handles->model->nodes.size()) return std::nullopt;
  const auto& n = handles->model->nodes[index];
  return GraphObjectRef{n.context, n.kind, n.name, n.namespace_};
}

std::string node_reference_text(const graph_model::GraphNode& node) {
  if (node.namespace_) return *node.namespace_ + "/" + node.kind + "/" + node.name;
  return node.kind + "/" + node.name;
}

}  // namespace quillfen::graph
