// A map panel without its window: the capture presets, the layout hand-off
// (at once or on the worker, carried over on refresh, outdated results
// dropped), the pending and hidden selections, the attention pick, the
// density row's decision and estimates, the card rows and the pickers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/map_panel/map_attention.hpp"
#include "app/map_panel/map_density.hpp"
#include "app/map_panel/map_filters.hpp"
#include "app/map_panel/map_panel.hpp"
#include "app/map_panel/map_panel_body.hpp"
#include "app/map_panel/map_panel_card.hpp"
#include "app/ui/textures.hpp"
#include "tests/scoped_env.hpp"
#include "tests/graph_map_nodes.hpp"

using namespace quillfen;
using map_test::node;
using namespace quillfen::graph;
using quillfen::testing::ScopedEnv;

namespace {

// A namespace with `pods` pods owned by one Deployment, `configs` ConfigMaps
// mounted by the first pod.
core_graph::ClusterGraph cluster(std::size_t pods, std::size_t configs = 0) {
  core_graph::ClusterGraph g;
  g.nodes.push_back(node("Namespace", "shop", std::nullopt));
  g.nodes.push_back(node("Deployment", "web", "shop"));
  for (std::size_t i = 0; i < pods; ++i) {
    g.nodes.push_back(node("Pod", "web-" + std::to_string(i), "shop"));
    g.edges.push_back({g.nodes[1].id, g.nodes.back().id, "owns", ""});
  }
  for (std::size_t i = 0; i < configs; ++i) {
    g.nodes.push_back(node("ConfigMap", "cfg-" + std::to_string(i), "shop"));
    if (pods) g.edges.push_back({g.nodes[2].id, g.nodes.back().id, "mounts", ""});
  }
  return g;
}

GraphUpdate update_of(core_graph::ClusterGraph g, bool partial = false) {
  GraphUpdate u;
  u.contexts = {"ctx"};
  u.context = "ctx";
  u.outcome = graph_model::from_cluster_graph(std::move(g));
  u.received_at = Clock::now();
  u.partial = partial;
  return u;
}

std::unique_ptr<GraphPanel> panel_with(GraphUpdate u) {
  auto panel = graph_panel_new(1, std::nullopt, false);
  panel->update = std::move(u);
  return panel;
}

// Frames until the worker's layout is installed (at most half a minute on a busy machine).
void until_laid_out(GraphPanel& panel) {
  for (int i = 0; i < 3000 && !panel.layout; ++i) {
    start_layout(panel);
    if (!panel.layout) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

TEST(GraphPanelPresets, WordsAndSwitches) {
  const quillfen::testing::CaptureMode capture_mode;  // presets act only in capture mode
  struct Case {
    const char* text;
    std::optional<graph::SizeBy> size;
  };
  for (const auto& c : {Case{"MEMORY", graph::SizeBy::Memory}, Case{"mem", graph::SizeBy::Memory},
                        Case{" cpu", std::nullopt}, Case{"", std::nullopt},
                        Case{"Network", graph::SizeBy::Network}, Case{"kind", graph::SizeBy::Kind}})
    EXPECT_EQ(parse_size_by(c.text), c.size) << c.text;

  ScopedEnv view("QUILLFEN_GRAPH_VIEW", "Traffic-Path");
  ScopedEnv city("QUILLFEN_GRAPH_CITY", "false");  // any value turns a switch on
  ScopedEnv bubbles("QUILLFEN_GRAPH_BUBBLES", "");  // an empty value does not
  ScopedEnv three("QUILLFEN_GRAPH_3D", "1");
  ScopedEnv zoom("QUILLFEN_GRAPH_ZOOM", "2.5");
  ScopedEnv size("QUILLFEN_GRAPH_SIZE", "MEMORY");
  auto map0 = graph_panel_new(0, std::nullopt, false);
  auto map1 = graph_panel_new(1, std::nullopt, false);
  EXPECT_EQ(map0->filters.view_mode, GraphViewMode::TrafficPath);
  EXPECT_TRUE(map0->city);
  EXPECT_FALSE(map0->show_bubbles);
  EXPECT_TRUE(map0->show_3d);
  EXPECT_FALSE(map1->show_3d);  // only the first map takes the 3D preset
  EXPECT_EQ(map0->canvas.zoom_request, 2.5f);
  EXPECT_EQ(map0->size_by, graph::SizeBy::Memory);
  EXPECT_TRUE(map0->shared->busy.load());  // busy before the first read
  {
    ScopedEnv bad("QUILLFEN_GRAPH_ZOOM", "x2");
    ScopedEnv unknown("QUILLFEN_GRAPH_VIEW", "galaxy");
    auto p = graph_panel_new(0, std::nullopt, false);
    EXPECT_FALSE(p->canvas.zoom_request);
    EXPECT_EQ(p->filters.view_mode, GraphViewMode::Topology);
  }
}

TEST(GraphPanelLayout, SmallMapsAtOnceLargeOnTheWorker) {
  // Namespace + Deployment + 398 pods = 400 visible: laid out in the frame.
  auto small = panel_with(update_of(cluster(398)));
  start_layout(*small);
  ASSERT_TRUE(small->layout);
  EXPECT_EQ(small->visible_count, 400u);
  EXPECT_TRUE(small->canvas.fit_pending);
  EXPECT_EQ(small->worker->submitted(), 0u);

  // 401 visible: the worker lays it out and a frame collects it (the one
  // that gave the job, when the worker was that quick).
  auto large = panel_with(update_of(cluster(399)));
  start_layout(*large);
  EXPECT_EQ(large->worker->submitted(), 1u);
  until_laid_out(*large);
  ASSERT_TRUE(large->layout);
  EXPECT_EQ(large->layout->signature, large->layout_signature);
}

TEST(GraphPanelLayout, RefreshKeepsPositionsAndAMovedView) {
  auto panel = panel_with(update_of(cluster(5)));
  start_layout(*panel);
  ASSERT_TRUE(panel->layout);
  const auto before = panel->layout->positions;
  panel->canvas.fit_pending = false;
  panel->canvas.user_moved = true;  // the user panned
  // The same structure read again: a new model, same ids and links.
  panel->update = update_of(cluster(5));
  start_layout(*panel);
  ASSERT_TRUE(panel->layout);
  EXPECT_EQ(panel->layout->model, panel->update->outcome->model);
  EXPECT_EQ(panel->layout->positions, before);
  EXPECT_FALSE(panel->canvas.fit_pending);
}

// Typing a focus into a map the user had moved shows the focused part: the
// new layout is fitted, not left outside the moved view.
TEST(GraphPanelLayout, ANewFocusIsFittedWhereverTheViewWas) {
  auto panel = panel_with(update_of(cluster(5, 3)));
  start_layout(*panel);
  ASSERT_TRUE(panel->layout);
  panel->canvas.fit_pending = false;
  panel->canvas.user_moved = true;
  panel->filters.search_text = "cfg-2";
  start_layout(*panel);
  ASSERT_TRUE(panel->layout);
  EXPECT_LT(panel->visible_count, 10u);
  EXPECT_TRUE(panel->canvas.fit_pending);
  EXPECT_FALSE(panel->canvas.user_moved);
}

// The program has one offscreen target for the 3D view: only the map that
// last took 3D draws it, and another map showing 3D falls back to 2D.
TEST(GraphPanel3d, OneMapAtATimeDrawsIn3d) {
  ui::set_gpu_available(true);
  auto a = graph_panel_new(0, std::nullopt, false);
  auto b = graph_panel_new(1, std::nullopt, false);
  take_3d(*a);
  EXPECT_TRUE(draws_3d(*a));
  take_3d(*b);
  EXPECT_TRUE(draws_3d(*b));
  EXPECT_FALSE(draws_3d(*a));
  drop_3d_taken_elsewhere(*a);
  EXPECT_FALSE(a->show_3d);
  drop_3d_taken_elsewhere(*b);
  EXPECT_TRUE(b->show_3d);
  leave_3d(*a);  // not the holder: changes nothing
  EXPECT_EQ(view3d_owner().load(), 1);
  leave_3d(*b);
  EXPECT_EQ(view3d_owner().load(), kNo3dOwner);
  take_3d(*a);
  ui::set_gpu_available(false);
  EXPECT_FALSE(draws_3d(*a));
}

// The pods' network rates are shown by the traffic view (2D or 3D) and by
// 3D spheres sized by network: only then does the data thread read the
// kubelets for them.
TEST(GraphPanel3d, WhatShowsTheNetwork) {
  ui::set_gpu_available(true);
  const struct {
    GraphViewMode view;
    bool in_3d, city, bubbles;
    graph::SizeBy size;
    bool shows;
  } cases[] = {
      {GraphViewMode::Topology, false, false, false, graph::SizeBy::Network, false},
      {GraphViewMode::TrafficPath, false, false, false, graph::SizeBy::Kind, true},
      {GraphViewMode::TrafficPath, true, false, false, graph::SizeBy::Kind, true},
      {GraphViewMode::TrafficPath, false, false, true, graph::SizeBy::Kind, false},
      {GraphViewMode::Topology, true, false, false, graph::SizeBy::Network, true},
      {GraphViewMode::Topology, true, false, false, graph::SizeBy::Memory, false},
      {GraphViewMode::Topology, true, true, false, graph::SizeBy::Network, false},
  };
  for (const auto& c : cases) {
    auto panel = graph_panel_new(0, std::nullopt, false);
    panel->filters.view_mode = c.view;
    if (c.in_3d) take_3d(*panel);
    panel->city = c.city;
    panel->show_bubbles = c.bubbles;
    panel->size_by = c.size;
    EXPECT_EQ(shows_network(*panel), c.shows) << int(c.view) << c.in_3d << c.city << c.bubbles;
    note_network_shown(*panel);
    EXPECT_EQ(panel->shared->network_shown.load(), c.shows);
    leave_3d(*panel);
  }
}

TEST(GraphPanelLayout, AFilterChangeDuringALargeLayoutDropsTheOldResult) {
  auto panel = panel_with(update_of(cluster(450, 20)));
  start_layout(*panel);
  const auto first_signature = panel->layout_signature;
  panel->filters.hide_config_storage = true;  // a new visible set at once
  start_layout(*panel);
  EXPECT_NE(panel->layout_signature, first_signature);
  until_laid_out(*panel);
  ASSERT_TRUE(panel->layout);
  // Only the newest job's layout is installed: no ConfigMap is placed.
  const auto& model = *panel->update->outcome->model;
  for (std::size_t i = 0; i < model.nodes.size(); ++i)
    if (model.nodes[i].kind == "ConfigMap") {
      EXPECT_FALSE(panel->layout->positions[i]) << i;
    }
  EXPECT_EQ(panel->layout->signature, panel->layout_signature);
}

TEST(GraphPanelLayout, SelectionsFollowVisibility) {
  auto panel = panel_with(update_of(cluster(3, 1)));
  panel->pending_select = "shop/configmap/cfg-0";  // kind matched ignoring case
  start_layout(*panel);
  EXPECT_EQ(panel->selected, "ctx/ConfigMap/shop/cfg-0");
  EXPECT_FALSE(panel->pending_select);
  // Hiding the selected object's kind clears the selection.
  panel->filters.hide_config_storage = true;
  start_layout(*panel);
  EXPECT_FALSE(panel->selected);
  // A reference that never arrives is dropped after a complete layout...
  panel->pending_select = "Deployment/nope";
  start_layout(*panel);
  EXPECT_FALSE(panel->pending_select);
  // ...but kept while the map is still filling.
  auto filling = panel_with(update_of(cluster(3), true));
  filling->pending_select = "Deployment/nope";
  start_layout(*filling);
  EXPECT_EQ(filling->pending_select, "Deployment/nope");
}

TEST(GraphPanelLayout, AttentionPickSelectsOrClearsTheFilters) {
  auto g = cluster(3);
  g.nodes[3].health = "Failed";  // web-1
  auto panel = panel_with(update_of(std::move(g)));
  start_layout(*panel);
  apply_attention_pick(*panel, 3);
  EXPECT_EQ(panel->selected, "ctx/Pod/shop/web-1");
  EXPECT_TRUE(panel->canvas.user_moved);
  EXPECT_GE(panel->canvas.view.zoom, 1.0f);
  // Hidden by a namespace filter: every filter is reset and the pod waits.
  panel->selected.reset();
  panel->filters.namespaces = {"other"};
  panel->filters.view_mode = GraphViewMode::Failures;
  start_layout(*panel);
  apply_attention_pick(*panel, 3);
  EXPECT_TRUE(panel->filters.namespaces.empty());
  EXPECT_EQ(panel->filters.view_mode, GraphViewMode::Topology);
  EXPECT_EQ(panel->pending_select, "shop/Pod/web-1");
  start_layout(*panel);
  EXPECT_EQ(panel->selected, "ctx/Pod/shop/web-1");
}

TEST(GraphPanelLayout, AWorkerIsJoinedWhenThePanelGoes) {
  // A large layout still running when the panel is dropped ends with it.
  auto panel = panel_with(update_of(cluster(20000)));
  start_layout(*panel);
  EXPECT_TRUE(panel->worker->busy());
  panel.reset();  // joins (cancelled) without waiting for the whole layout
  SUCCEED();
}

namespace {

// A large map read again: `round` moves every pod's figures and fails one
// pod; `extra_pods` changes the structure.
GraphUpdate large_map_read(int round, std::size_t extra_pods = 0) {
  auto g = cluster(450 + extra_pods, 20);
  for (auto& n : g.nodes)
    if (n.kind == "Pod") n.cpu_millicores = 10.0 * round + double(n.name.size());
  g.nodes[std::size_t(3 + round)].health = "Failed";
  return update_of(std::move(g));
}

// Frames until the panel shows its update's model.
void until_shown(GraphPanel& panel) {
  for (int i = 0; i < 3000; ++i) {
    start_layout(panel);
    publish_refresh_base(panel);
    if (panel.layout && panel.layout->model == panel.update->outcome->model) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// What the frames of two panels draw from is the same.
void expect_same_frames(GraphPanel& a, GraphPanel& b) {
  ASSERT_TRUE(a.layout && b.layout);
  EXPECT_EQ(a.layout->model, a.update->outcome->model);
  EXPECT_EQ(a.layout->model, b.layout->model);
  EXPECT_EQ(a.visible, b.visible);
  EXPECT_EQ(a.visible_count, b.visible_count);
  EXPECT_EQ(a.layout_signature, b.layout_signature);
  EXPECT_EQ(a.layout->signature, b.layout->signature);
  EXPECT_EQ(a.layout->positions, b.layout->positions);
  EXPECT_EQ(a.layout->columns, b.layout->columns);
  EXPECT_EQ(a.layout->extent, b.layout->extent);
  EXPECT_EQ(a.layout->pod_bundle, b.layout->pod_bundle);
  EXPECT_EQ(a.layout->column_health, b.layout->column_health);
  EXPECT_EQ(a.layout->edge_traffic, b.layout->edge_traffic);
  EXPECT_EQ(a.layout->bundles.size(), b.layout->bundles.size());
  EXPECT_EQ(a.layout->bundle_segments.size(), b.layout->bundle_segments.size());
  EXPECT_EQ(a.canvas.fit_pending, b.canvas.fit_pending);
  const auto& model = a.update->outcome->model;
  EXPECT_EQ(model_derived(a, model).attention, model_derived(b, model).attention);
  EXPECT_EQ(model_derived(a, model).counts.kinds, model_derived(b, model).counts.kinds);
  EXPECT_EQ(legend_kinds(a), legend_kinds(b));
  EXPECT_EQ(visible_density(a), visible_density(b));
}

}  // namespace

// A refresh of a large map is made ready on the data thread against what
// the map shows; the frame that takes it in then draws what it would have
// worked out itself from the bare update.
TEST(GraphPanelLayout, ARefreshMadeReadyShowsWhatTheFrameWouldWorkOut) {
  auto ready = panel_with(large_map_read(0));
  auto plain = panel_with(large_map_read(0));
  until_shown(*ready);
  until_shown(*plain);
  for (auto* p : {ready.get(), plain.get()}) {
    p->canvas.fit_pending = false;
    p->canvas.user_moved = true;  // the user panned: a refresh keeps the view
  }
  const auto before = ready->layout->positions;

  // The same structure, figures and health moved: the layout is carried.
  auto next = large_map_read(1);
  auto bare = next;
  prepare_update(*ready->refresh, next);
  ASSERT_TRUE(next.ready);
  ASSERT_TRUE(next.ready->layout);
  receive_update(*ready, std::move(next));
  EXPECT_EQ(ready->layout->model, ready->update->outcome->model);  // taken in, no frame yet
  EXPECT_EQ(ready->layout_inputs->model, ready->update->outcome->model.get());
  receive_update(*plain, std::move(bare));
  start_layout(*ready);
  start_layout(*plain);
  expect_same_frames(*ready, *plain);
  EXPECT_EQ(ready->layout->positions, before);

  // A new pod: the visible set and figures come ready, the layout from the
  // worker.
  publish_refresh_base(*ready);
  next = large_map_read(2, 1);
  bare = next;
  prepare_update(*ready->refresh, next);
  ASSERT_TRUE(next.ready);
  EXPECT_FALSE(next.ready->layout);
  receive_update(*ready, std::move(next));
  receive_update(*plain, std::move(bare));
  until_shown(*ready);
  until_shown(*plain);
  expect_same_frames(*ready, *plain);

  // Made ready for filters the user changed since: the frame works it out
  // for the new ones.
  next = large_map_read(3, 1);
  prepare_update(*ready->refresh, next);
  ASSERT_TRUE(next.ready);
  ready->filters.hide_config_storage = true;
  receive_update(*ready, std::move(next));
  until_shown(*ready);
  const auto& model = *ready->update->outcome->model;
  for (std::size_t i = 0; i < model.nodes.size(); ++i)
    if (model.nodes[i].kind == "ConfigMap") EXPECT_FALSE(ready->visible[i]) << i;
  EXPECT_EQ(ready->layout->signature, ready->layout_signature);
}

// A refresh that brought only the pods' new usage figures: the panel keeps
// its visible set, layout and tallies, pointed at the new model, without a
// job for the worker or a refit; only the traffic behind the edges is made
// again, and the views draw the new figures from the model.
TEST(GraphPanelLayout, NewUsageFiguresKeepWhatTheFrameWorkedOut) {
  auto g = cluster(450, 20);
  g.nodes.push_back(node("Service", "front", "shop"));
  for (const char* pod : {"web-0", "web-1"})
    g.edges.push_back({g.nodes.back().id, std::string("ctx/Pod/shop/") + pod, "routes", ""});
  auto panel = panel_with(update_of(std::move(g)));
  until_shown(*panel);
  ASSERT_TRUE(panel->refresh->base);
  panel->canvas.fit_pending = false;
  const auto shown = panel->update->outcome->model;
  // What the frames made of it.
  const auto* attention = model_derived(*panel, shown).attention.data();
  const auto* legend = legend_kinds(*panel).data();
  const auto* positions = panel->layout->positions.data();
  const auto visible = panel->visible;
  const std::size_t routes = [&] {
    for (std::size_t i = 0; i < shown->edges.size(); ++i)
      if (shown->edges[i].kind == core_graph::EdgeKind::Routes) return i;
    return shown->edges.size();
  }();
  ASSERT_LT(routes, shown->edges.size());
  EXPECT_FALSE(panel->layout->edge_traffic[routes]);

  usage::ClusterUsage usage;
  usage.metrics_api_answered = true;
  usage.pods[{"shop", "web-0"}].cpu_millicores = 250;
  usage.pods[{"shop", "web-0"}].network = usage::PodNetworkUsage{1000, 500, 1, 2};
  auto figures = graph_model::with_usage(*panel->update->outcome, usage);
  ASSERT_TRUE(figures);
  EXPECT_FALSE(graph_model::with_usage(*figures, usage));  // nothing more to change
  const auto model = figures->model;
  EXPECT_EQ(model->structure, shown->structure);
  EXPECT_EQ(figures->adjacency, panel->update->outcome->adjacency);
  const auto web = model->index_by_id.at("ctx/Pod/shop/web-0");
  EXPECT_EQ(model->nodes[web].cpu_millicores, 250.0);
  EXPECT_FALSE(shown->nodes[web].cpu_millicores);

  GraphUpdate next = *panel->update;
  next.outcome = *figures;
  prepare_update(*panel->refresh, next);
  EXPECT_FALSE(next.ready);  // the panel has all it needs already
  receive_update(*panel, std::move(next));
  EXPECT_EQ(panel->layout->model, model);
  EXPECT_EQ(panel->layout->positions.data(), positions);
  EXPECT_EQ(panel->layout_inputs->model, model.get());
  EXPECT_EQ(panel->derived.model, model);
  EXPECT_EQ(panel->derived.layout_model, model);
  EXPECT_EQ(model_derived(*panel, model).attention.data(), attention);
  EXPECT_EQ(legend_kinds(*panel).data(), legend);
  ASSERT_TRUE(panel->layout->edge_traffic[routes]);
  EXPECT_EQ(panel->layout->edge_traffic[routes]->bytes_per_second, 1500.0);
  EXPECT_EQ(panel->layout->edge_traffic[routes]->errors, 3.0);
  start_layout(*panel);
  publish_refresh_base(*panel);
  EXPECT_FALSE(panel->worker->busy());
  EXPECT_EQ(panel->layout->positions.data(), positions);
  EXPECT_EQ(panel->visible, visible);
  EXPECT_FALSE(panel->canvas.fit_pending);
  EXPECT_EQ(panel->refresh->base->model, model);  // a later refresh is made ready against it
}

// Only a complete large map laid out for its filters is a base: a small map,
// a map still filling, or a change of filters not yet laid out make nothing
// ready.
TEST(GraphPanelLayout, NothingIsMadeReadyWithoutABase) {
  auto small = panel_with(update_of(cluster(5)));
  until_shown(*small);
  auto next = update_of(cluster(5));
  prepare_update(*small->refresh, next);
  EXPECT_FALSE(next.ready);

  auto filling = panel_with(update_of(cluster(450), true));
  until_shown(*filling);
  next = update_of(cluster(450));
  prepare_update(*filling->refresh, next);
  EXPECT_FALSE(next.ready);

  auto large = panel_with(large_map_read(0));
  until_shown(*large);
  next = large_map_read(1);
  auto partial = next;
  partial.partial = true;
  prepare_update(*large->refresh, partial);
  EXPECT_FALSE(partial.ready);
  large->filters.hide_healthy = true;
  start_layout(*large);  // a job for the new visible set: no base meanwhile
  publish_refresh_base(*large);
  prepare_update(*large->refresh, next);
  EXPECT_FALSE(next.ready);
}

TEST(GraphPanelAttention, OrderAndReasons) {
  core_graph::ClusterGraph g;
  auto pod = [&](std::string name, std::string health, std::optional<int> restarts) {
    auto n = node("Pod", std::move(name), "shop", std::move(health));
    n.restarts = restarts;
    g.nodes.push_back(std::move(n));
  };
  pod("warn-busy", "Warning", 50);
  pod("failed-quiet", "Failed", 0);
  pod("failed-b", "Failed", 3);
  pod("failed-a", "Failed", 3);
  pod("fine", "Ready", 9);
  pod("failed-loud", "Failed", 7);
  auto handles = graph_model::from_cluster_graph(std::move(g));
  std::vector<std::string> names;
  for (auto i : graph_model::attention_nodes(*handles.model))
    names.push_back(handles.model->nodes[i].name);
  EXPECT_EQ(names, (std::vector<std::string>{"failed-loud", "failed-a", "failed-b", "failed-quiet",
                                             "warn-busy"}));

  auto n = node("Pod", "p", "ns", "Failed");
  EXPECT_EQ(attention_reason(n), "");
  n.status = "CrashLoopBackOff";
  EXPECT_EQ(attention_reason(n), "CrashLoopBackOff");
  n.warnings = std::vector<core_graph::NodeWarning>{{"BackOff", "m", "Warning"}};
  EXPECT_EQ(attention_reason(n), "BackOff");
  n.warning_reasons = {"OOMKilled"};
  EXPECT_EQ(attention_reason(n), "OOMKilled");
}

TEST(GraphPanelDensity, DecisionAndEstimates) {
  auto dense_panel = [](std::size_t pods, std::size_t configs) {
    auto panel = panel_with(update_of(cluster(pods, configs)));
    start_layout(*panel);
    until_laid_out(*panel);
    panel->canvas.last_canvas_rect = {0, 0, 300, 200};  // small canvas: fitted nodes are tiny
    return panel;
  };
  // 118 pods + Namespace + Deployment = 120 visible: never shown.
  EXPECT_FALSE(density_check(*dense_panel(118, 0)));
  auto panel = dense_panel(110, 11);  // 121 visible
  auto e = density_check(*panel);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->config_storage, 11u);
  EXPECT_EQ(e->healthy, 122u);  // all but the Namespace, which is never counted
  EXPECT_EQ(e->links, 110u + 11u);  // owns and mounts with both ends visible
  // The 3D view, no canvas yet, or a layout of an older model: no row.
  panel->show_3d = true;
  EXPECT_FALSE(density_check(*panel));
  panel->show_3d = false;
  panel->canvas.last_canvas_rect = graph_layout::empty_rect();
  EXPECT_FALSE(density_check(*panel));
  panel->canvas.last_canvas_rect = {0, 0, 300, 200};
  panel->update = update_of(cluster(110, 11));
  EXPECT_FALSE(density_check(*panel));
  // A big canvas shows every node large enough.
  EXPECT_NEAR(fitted_scale(5000, 5000, 100, 100), 1.25f, 1e-6);
  EXPECT_NEAR(fitted_scale(148, 1000, 1000, 10), 0.1f, 1e-6);
}

TEST(GraphPanelCard, Rows) {
  const auto lang = i18n::Language::En;
  auto ns = node("Namespace", "shop", std::nullopt);
  auto rows = card_rows(lang, ns);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (CardRow{"namespace", "-"}));
  EXPECT_EQ(status_text(lang, ns, graph_model::kRankReady), "Ready");

  auto pod = node("Pod", "p", "shop", "Warning");
  pod.ready_containers = 1;  // no container count: no Containers row
  pod.restarts = 3;
  pod.age = "5m";
  pod.status = "Running";
  rows = card_rows(lang, pod);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3], (CardRow{"graphRestarts", "3", true}));
  EXPECT_EQ(rows[4], (CardRow{"age", "5m"}));
  EXPECT_EQ(status_text(lang, pod, graph_model::kRankWarning), "Warning (Running)");
  pod.containers = 2;
  pod.restarts = 0;
  rows = card_rows(lang, pod);
  EXPECT_EQ(rows[3], (CardRow{"graphContainers", "1 / 2 ready"}));
  EXPECT_EQ(rows[4], (CardRow{"graphRestarts", "0", false}));
  // With its creation time, the age is told as the card draws: a model a
  // refresh kept for an hour does not show the hour-old text.
  pod.created = k8s_time::Instant(std::chrono::system_clock::now() - std::chrono::hours(2));
  rows = card_rows(lang, pod);
  EXPECT_EQ(rows.back(), (CardRow{"age", "2h"}));
}

TEST(GraphPanelFilters, PickerQueryAndToggles) {
  const graph_model::CountList list = {{"Shop", 5}, {"kube-system", 3}, {"shopping", 1}};
  EXPECT_EQ(picker_entries(list, "  SHOP "), (graph_model::CountList{{"Shop", 5}, {"shopping", 1}}));
  EXPECT_EQ(picker_entries(list, "   "), list);
  // The search's own white-space rule: a pasted no-break space is white space too.
  EXPECT_EQ(picker_entries(list, "\u00a0kube\u3000"), (graph_model::CountList{{"kube-system", 3}}));
  std::set<std::string> chosen;
  toggle_choice(chosen, "shop");
  toggle_choice(chosen, "kube");
  toggle_choice(chosen, "shop");
  EXPECT_EQ(chosen, (std::set<std::string>{"kube"}));
  EXPECT_FALSE(details_shown(580, true));
  EXPECT_TRUE(details_shown(581, true));
  EXPECT_FALSE(details_shown(900, false));
}
