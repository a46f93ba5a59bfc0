#pragma once
// A map's data thread: it reads the graph of one context at start, on each
// request and, with auto refresh on, once per refresh period while the map
// is on screen, and hands each result to the panel as a GraphUpdate. The map
// is on screen while the newest frame the window finished drew it: the map
// draws only when something changes, so no frame is asked for to find out. The
// panel owns the thread: dropping the fetcher stops a read under way and
// joins the thread. No Asio here: the runtime lives in map_fetch.cpp.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/map/map_model.hpp"
#include "app/ui/repaint.hpp"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace quillfen::core_graph {
struct GraphMemory;
}  // namespace quillfen::core_graph

namespace quillfen::graph {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kMinRefresh{5000};

// What the map's panel works out of a refresh on the data thread, so that
// the frame that shows it has only to take it in (app/map_panel).
struct RefreshReady;

struct GraphUpdate {
  std::vector<std::string> contexts;  // kubeconfig order, the current context first
  std::optional<std::string> context;  // none: no context to read
  // The graph, or why there is none (empty text: no context).
  std::expected<graph_model::ModelHandles, std::string> outcome =
      std::unexpected(std::string());
  Clock::time_point received_at{};
  std::chrono::milliseconds refresh_every = kMinRefresh;
  bool auto_refresh = false;
  bool show_labels = false;
  bool click_focus = true;
  bool partial = false;  // a snapshot of a read still running
  // The read found everything as the last complete update had it: its
  // outcome is that update's (the data thread fills it in), with the pods'
  // usage figures of `usage` when the usage read alone differs.
  bool as_before = false;
  std::shared_ptr<const usage::ClusterUsage> usage;
  // When it was made, by the wall clock (the toolbar names the time).
  std::chrono::system_clock::time_point read_at{};
  // Made by the fetcher's `prepare` hook for this very model, if it could.
  std::shared_ptr<RefreshReady> ready;
};

struct GraphRequest {
  enum class Kind : std::uint8_t { SwitchContext, CollapseReplicaSets, Refresh };
  Kind kind = Kind::Refresh;
  std::string context;       // SwitchContext
  bool collapse = true;      // CollapseReplicaSets
  static GraphRequest refresh() { return {}; }
  static GraphRequest switch_context(std::string name) {
    return {Kind::SwitchContext, std::move(name), true};
  }
  static GraphRequest collapse_replicasets(bool value) {
    return {Kind::CollapseReplicaSets, {}, value};
  }
};

// The refresh period of a settings value: at least 5 s.
std::chrono::milliseconds refresh_period(std::uint64_t interval_ms);

// What the panel and its thread share.
struct FetchShared {
  std::atomic<bool> busy{true};
  // When the map was last drawn.
  ui::ShownMark drawn;
  // Called by every frame that draws the map, with the window's count of
  // finished frames.
  void note_drawn(std::uint64_t frames_finished) { drawn.drawn(frames_finished); }
  // The map shows the pods' network rates (the traffic view, or 3D spheres
  // sized by network): only then are the kubelets read for them.
  std::atomic<bool> network_shown{false};
  // Whether the map is on screen when the window has finished
  // `frames_finished` frames: the newest of them drew it, or the one under
  // way did (no frame finished since then has left it out).
  bool on_screen(std::uint64_t frames_finished) const { return drawn.shown(frames_finished); }
};

// One read: the kubeconfig's contexts, the chosen one (else the current
// one), its namespaces, and the graph build. Never fails: a failure is the
// update's outcome. `progress` (may be empty) receives partial updates.
struct FetchRequest {
  std::optional<std::string> context;
  std::chrono::milliseconds refresh_every = kMinRefresh;
  bool auto_refresh = false;
  bool show_labels = false;
  bool click_focus = true;
  bool collapse_replicasets = true;
  std::function<void(GraphUpdate)> progress;
  const std::atomic<bool>* cancel = nullptr;
  // Read the kubelets for the pods' network rates.
  bool pod_network = true;
  // The data thread's memory of its last complete read of this context
  // (null: none): a read that finds everything as then says `as_before`.
  core_graph::GraphMemory* memory = nullptr;
};

// Runs one fetch to its end on a runtime of its own (tests, tools).
GraphUpdate fetch_graph_sync(FetchRequest request);

// Whether a final update brings nothing that `shown` lacks: the same
// contexts, settings and graph (the time it was read, `ready` and the age
// texts the views count again when they draw aside).
bool same_content(const GraphUpdate& next, const GraphUpdate& shown);

// The runtime a fetch runs on is handed to `publish` before it runs and to
// `withdraw` after; `withdraw` answers whether someone stopped it meanwhile.
struct RuntimeHooks {
  std::function<bool(boost::asio::io_context*)> publish;  // false: do not start
  std::function<bool()> withdraw;
};

class GraphFetcher {
 public:
  struct Options {
    std::optional<std::string> initial_context;
    std::shared_ptr<FetchShared> shared;
    // Asked after each update that brings something new is queued; the
    // window's repaint by default.
    std::function<void()> wake;
    // The window's count of finished frames (ui::frames_finished by default).
    std::function<std::uint64_t()> frames_finished;
    // Called on the data thread with each complete update that brings
    // something new, before it is queued; it may fill in `ready`.
    std::function<void(GraphUpdate&)> prepare;
    // How far the read time a map shows may lag behind its reads: a read
    // that finds nothing new draws no frame, and a map left alone for long
    // said it had last been read minutes ago while it read every period.
    Clock::duration shown_read_lag = std::chrono::seconds(30);
  };
  explicit GraphFetcher(Options options);
  ~GraphFetcher();
  GraphFetcher(const GraphFetcher&) = delete;
  GraphFetcher& operator=(const GraphFetcher&) = delete;

  // Queues a request; false when the thread has ended (the caller shows it).
  bool send(GraphRequest request);
  // The newest queued update; older ones are dropped unread.
  std::optional<GraphUpdate> take_latest();
  bool running() const { return running_.load(); }

 private:
  void thread_main();
  std::optional<GraphRequest> wait_request(Clock::time_point deadline);
  void push_update(GraphUpdate update, bool wake = true);

  Options options_;
  mutable std::mutex mutex_;
  // The runtime of the read under way, stopped when the fetcher goes.
  boost::asio::io_context* io_ = nullptr;
  std::condition_variable wake_;
  std::deque<GraphRequest> requests_;
  std::deque<GraphUpdate> updates_;
  bool stop_ = false;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace quillfen::graph
