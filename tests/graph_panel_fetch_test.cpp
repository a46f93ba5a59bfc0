// A map's data thread against the fake's demo cluster: the first read with
// its partial snapshots, settings saved later reaching the next read, a
// context that cannot be read, and the thread's end with its panel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/map/map_fetch.hpp"
#include "core/settings/settings.hpp"
#include "tests/demo_cluster.hpp"

using namespace quillfen;
using namespace quillfen::graph;

namespace {

class GraphFetchTest : public catalogue_test::DemoClusterTest {
 protected:
  // The next update that is not a snapshot, within 60 s.
  std::optional<GraphUpdate> next_final(GraphFetcher& fetcher, int* partials = nullptr) {
    for (int i = 0; i < 1200; ++i) {
      if (auto u = fetcher.take_latest()) {
        if (!u->partial) return u;
        if (partials) ++*partials;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
};

std::size_t count_kind(const GraphUpdate& u, std::string_view kind) {
  std::size_t n = 0;
  for (const auto& node : u.outcome->model->nodes) n += node.kind == kind;
  return n;
}

}  // namespace

TEST_F(GraphFetchTest, ReadsTheCurrentContextThenFollowsRequests) {
  auto shared = std::make_shared<FetchShared>();
  std::atomic<int> wakes{0};
  GraphFetcher fetcher({std::nullopt, shared, [&] { ++wakes; }, {}, {}});
  EXPECT_TRUE(shared->busy.load());

  auto first = next_final(fetcher);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->outcome) << first->outcome.error();
  ASSERT_FALSE(first->contexts.empty());
  EXPECT_EQ(first->context, first->contexts.front());
  EXPECT_GE(count_kind(*first, "Pod"), 9u);
  EXPECT_GE(count_kind(*first, "Deployment"), 1u);
  EXPECT_GE(first->refresh_every, kMinRefresh);
  EXPECT_FALSE(shared->busy.load());
  EXPECT_GT(wakes.load(), 0);

  // Settings saved while the map is open reach it at its next read.
  settings::AppSettings s = settings::load_settings();
  s.graph_show_labels = !first->show_labels;
  s.graph_refresh_interval_ms = 1000;  // held at 5 s
  ASSERT_TRUE(settings::save_settings(s));
  ASSERT_TRUE(fetcher.send(GraphRequest::refresh()));
  auto second = next_final(fetcher);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->show_labels, s.graph_show_labels);
  EXPECT_EQ(second->refresh_every, kMinRefresh);
  ASSERT_TRUE(second->outcome) << second->outcome.error();

  // A context that does not exist: nothing can be read, and the update is
  // a failed read naming the context rather than an empty map; busy clears
  // and the thread still takes requests (Refresh tries again).
  ASSERT_TRUE(fetcher.send(GraphRequest::switch_context("no-such-context")));
  auto failed = next_final(fetcher);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->context, "no-such-context");
  ASSERT_FALSE(failed->outcome);
  EXPECT_TRUE(failed->outcome.error().starts_with("Error fetching namespaces: "))
      << failed->outcome.error();
  EXPECT_FALSE(shared->busy.load());
  EXPECT_TRUE(fetcher.send(GraphRequest::refresh()));
}

// A user who may read one namespace only, and not list the namespaces,
// gets a map of the context's own namespace, as the object list shows it.
TEST_F(GraphFetchTest, AViewerOfOneNamespaceSeesItsOwnNamespace) {
  auto shared = std::make_shared<FetchShared>();
  GraphFetcher fetcher({std::string("fake-viewer"), shared, [] {}, {}, {}});
  auto update = next_final(fetcher);
  ASSERT_TRUE(update);
  ASSERT_TRUE(update->outcome) << update->outcome.error();
  std::set<std::string> namespaces;
  for (const auto& node : update->outcome->model->nodes)
    if (node.kind == "Namespace") namespaces.insert(node.name);
  EXPECT_EQ(namespaces, std::set<std::string>{"default"});
  EXPECT_GE(count_kind(*update, "Pod"), 1u);
}

TEST_F(GraphFetchTest, APanelThatGoesStopsAReadThatNeverAnswers) {
  // A server that takes connections and never says a word.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::stringstream text;
  text << std::ifstream(kubeconfig()).rdbuf();
  const std::string silent = std::regex_replace(
      text.str(), std::regex(R"(server: *\S+)"),
      "server: https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  std::ofstream(kubeconfig()) << silent;

  {
    auto shared = std::make_shared<FetchShared>();
    GraphFetcher fetcher({std::nullopt, shared, [] {}, {}, {}});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(shared->busy.load());  // still waiting for the server
  }  // the read is stopped and the thread joined, not left waiting
  ::close(listener);
}

namespace {
// The fake's bare cluster, without its controller, its node made years
// ago (its age would change between two reads otherwise): nothing changes
// between two reads.
class GraphFetchStillTest : public catalogue_test::ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    make_nodes_old();
  }
  std::optional<GraphUpdate> next_final(GraphFetcher& fetcher, int tries = 1200) {
    for (int i = 0; i < tries; ++i) {
      if (auto u = fetcher.take_latest(); u && !u->partial) return u;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
};
}  // namespace

// A map left alone draws nothing: a read that brings nothing new keeps the
// shown model and asks for no frame; with auto refresh, only a map that the
// newest finished frame drew is read again, and no frame is asked for to
// find out.
TEST_F(GraphFetchStillTest, ARefreshWithNothingNewWakesNoOne) {
  auto shared = std::make_shared<FetchShared>();
  std::atomic<int> wakes{0};
  std::atomic<std::uint64_t> frames{0};  // the window's finished frames
  GraphFetcher fetcher({std::nullopt, shared, [&] { ++wakes; }, [&] { return frames.load(); }, {}});
  auto first = next_final(fetcher);
  ASSERT_TRUE(first && first->outcome);
  const int after_first = wakes.load();
  ASSERT_TRUE(fetcher.send(GraphRequest::refresh()));
  auto again = next_final(fetcher);
  ASSERT_TRUE(again && again->outcome);
  EXPECT_EQ(again->outcome->model, first->outcome->model);
  EXPECT_EQ(wakes.load(), after_first);

  settings::AppSettings s = settings::load_settings();
  s.auto_refresh_enabled = true;
  s.graph_refresh_interval_ms = 5000;
  ASSERT_TRUE(settings::save_settings(s));
  ASSERT_TRUE(fetcher.send(GraphRequest::refresh()));
  auto refreshing = next_final(fetcher);
  ASSERT_TRUE(refreshing && refreshing->auto_refresh);
  const int woken = wakes.load();
  EXPECT_GT(woken, after_first);  // the setting changed: something new
  // Never drawn: the period passes and nothing is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  EXPECT_FALSE(fetcher.take_latest());
  // Drawn by a frame, then the window finished another without it (its tab
  // went to the background): still not read.
  shared->note_drawn(frames.load());
  frames += 2;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(fetcher.take_latest());
  // Drawn by the newest frame, long ago, and nothing drawn since: the map is
  // on screen and read again within the second, without a frame asked for.
  shared->note_drawn(frames.load());
  ++frames;
  auto read = next_final(fetcher, 200);
  ASSERT_TRUE(read && read->outcome);
  EXPECT_EQ(read->outcome->model, refreshing->outcome->model);  // nothing new
  EXPECT_EQ(wakes.load(), woken);
}

// A map left alone still shows how recent its reads are: once the read time
// on screen would lag by the set bound, a read that finds nothing new wakes
// the window too, and then not again until the bound has passed once more.
TEST_F(GraphFetchStillTest, TheShownReadTimeLagsNoFurtherThanItsBound) {
  settings::AppSettings s = settings::load_settings();
  s.auto_refresh_enabled = true;
  s.graph_refresh_interval_ms = 5000;  // read at least every 5 s
  ASSERT_TRUE(settings::save_settings(s));
  auto shared = std::make_shared<FetchShared>();
  std::mutex mutex;
  std::vector<Clock::time_point> woken_at;
  std::atomic<std::uint64_t> frames{0};
  GraphFetcher::Options options{std::nullopt, shared,
                                [&] {
                                  std::lock_guard lock(mutex);
                                  woken_at.push_back(Clock::now());
                                },
                                [&] { return frames.load(); }, {}};
  options.shown_read_lag = std::chrono::seconds(8);
  GraphFetcher fetcher(std::move(options));
  auto first = next_final(fetcher);
  ASSERT_TRUE(first && first->outcome);
  shared->note_drawn(frames.load());  // in front, and no frame drawn since
  const auto start = Clock::now();
  std::vector<Clock::time_point> reads;
  while (Clock::now() - start < std::chrono::seconds(19)) {
    if (auto u = fetcher.take_latest(); u && !u->partial) reads.push_back(u->received_at);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reads every period, and the window woken at the first read and then
  // only after the bound: twice more in 19 s (at about 10 and 20 s the
  // reads at 5 s steps reach 8 s past the last wake), never once a read.
  ASSERT_GE(reads.size(), 3u);
  std::lock_guard lock(mutex);
  ASSERT_GE(woken_at.size(), 2u);
  std::size_t after_start = 0;
  for (std::size_t i = 1; i < woken_at.size(); ++i)
    if (woken_at[i] > start) {
      ++after_start;
      EXPECT_GE(woken_at[i] - woken_at[i - 1], std::chrono::seconds(7));
    }
  EXPECT_GE(after_start, 1u);
  EXPECT_LT(after_start, reads.size());
}

// A refresh that finds only new usage figures hands the panel the shown
// model with its pods' new figures, of the same structure and adjacency,
// and asks for the frame that shows them; one that finds the same figures
// again asks for none.
TEST_F(GraphFetchStillTest, NewUsageAloneGivesTheShownModelItsNewFigures) {
  ASSERT_TRUE(cluster_->put_object(nlohmann::json::parse(R"({"apiVersion":"v1","kind":"Pod",
    "metadata":{"name":"web","namespace":"default","creationTimestamp":"2020-01-01T00:00:00Z"},
    "spec":{"containers":[{"name":"app","image":"nginx"}]},
    "status":{"phase":"Running","containerStatuses":[{"name":"app","ready":true,
      "restartCount":0,"state":{"running":{}}}]}})")));
  cluster_->hold_usage_figures(true);
  std::atomic<int> wakes{0};
  GraphFetcher fetcher({std::nullopt, std::make_shared<FetchShared>(), [&] { ++wakes; }, {}, {}});
  auto first = next_final(fetcher);
  ASSERT_TRUE(first && first->outcome);
  const auto& shown = *first->outcome->model;
  const auto web = shown.index_by_id.find("fake/Pod/default/web");
  ASSERT_NE(web, shown.index_by_id.end());
  ASSERT_TRUE(shown.nodes[web->second].cpu_millicores);

  cluster_->next_usage_figures();
  const int woken = wakes.load();
  ASSERT_TRUE(fetcher.send(GraphRequest::refresh()));
  auto moved = next_final(fetcher);
  ASSERT_TRUE(moved && moved->outcome);
  const auto& model = *moved->outcome->model;
  EXPECT_NE(&model, &shown);
  EXPECT_EQ(model.structure, shown.structure);
  EXPECT_EQ(moved->outcome->adjacency, first->outcome->adjacency);
  EXPECT_NE(model.nodes[web->second].cpu_millicores, shown.nodes[web->second].cpu_millicores);
  EXPECT_EQ(wakes.load(), woken + 1);

  ASSERT_TRUE(fetcher.send(GraphRequest::refresh()));
  auto again = next_final(fetcher);
  ASSERT_TRUE(again && again->outcome);
  EXPECT_EQ(again->outcome->model, moved->outcome->model);
  EXPECT_EQ(wakes.load(), woken + 1);
  cluster_->hold_usage_figures(false);
}

// A final update brings something new when a frame would show it: the age
// text of a node whose creation time the views count from is none (a page
// that changed is read into a graph again, with new age texts for all).
TEST(GraphFetchSameContent, WhatAFrameWouldShowDecides) {
  auto update = [](std::function<void(core_graph::GraphNode&)> edit) {
    core_graph::ClusterGraph g;
    core_graph::GraphNode pod;
    pod.id = "ctx/Pod/shop/web";
    pod.kind = "Pod";
    pod.name = "web";
    pod.health = "Ready";
    pod.age = "5m";
    pod.created = k8s_time::parse_rfc3339("2026-01-01T00:00:00Z");
    edit(pod);
    g.nodes.push_back(std::move(pod));
    GraphUpdate u;
    u.context = "ctx";
    u.outcome = graph_model::from_cluster_graph(std::move(g));
    return u;
  };
  const GraphUpdate shown = update([](auto&) {});
  const struct {
    const char* name;
    std::function<void(core_graph::GraphNode&)> edit;
    bool same;
  } cases[] = {
      {"read again alike", [](auto&) {}, true},
      {"an older age text", [](auto& n) { n.age = "6m"; }, true},
      {"another creation time",
       [](auto& n) { n.created = k8s_time::parse_rfc3339("2026-01-02T00:00:00Z"); }, false},
      {"an older age and another status", [](auto& n) { n.age = "6m", n.status = "Running"; },
       false},
      {"another figure", [](auto& n) { n.cpu_millicores = 5; }, false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_content(update(c.edit), shown), c.same) << c.name;
  // Without a creation time the text is what the views show.
  const GraphUpdate untimed = update([](auto& n) { n.created.reset(); });
  EXPECT_FALSE(same_content(update([](auto& n) { n.created.reset(), n.age = "6m"; }), untimed));
  EXPECT_TRUE(same_content(update([](auto& n) { n.created.reset(); }), untimed));
  GraphUpdate partial = update([](auto&) {});
  partial.partial = true;
  EXPECT_FALSE(same_content(partial, shown));
}

TEST(GraphFetchOnScreen, TheNewestFrameDrewTheMap) {
  FetchShared shared;
  EXPECT_FALSE(shared.on_screen(0));  // never drawn
  shared.note_drawn(7);               // drawn while 7 frames were finished
  EXPECT_TRUE(shared.on_screen(7));   // the frame under way
  EXPECT_TRUE(shared.on_screen(8));   // that frame, finished
  EXPECT_FALSE(shared.on_screen(9));  // a later frame left it out
}

TEST(GraphFetchPeriod, HeldAtFiveSeconds) {
  EXPECT_EQ(refresh_period(1000), std::chrono::milliseconds(5000));
  EXPECT_EQ(refresh_period(5000), std::chrono::milliseconds(5000));
  EXPECT_EQ(refresh_period(5001), std::chrono::milliseconds(5001));
  EXPECT_EQ(refresh_period(300000), std::chrono::milliseconds(300000));
}
