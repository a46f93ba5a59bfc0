#pragma once
// A map's data thread: it reads the graph of one context at start, on each
// request and, with auto refresh on, once per refresh period while the map
// is on screen, and hands each result to the panel as a GraphUpdate. The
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

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace quillfen::graph {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kMinRefresh{5000};
// A map drawn within this long counts as on screen for auto refresh.
inline constexpr std::chrono::milliseconds kOnScreen{2000};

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
  std::atomic<std::uint64_t> last_drawn_ms{0};
  Clock::time_point created_at = Clock::now();
  // Milliseconds since created_at (the panel's heartbeat clock).
  std::uint64_t elapsed_ms(Clock::time_point now = Clock::now()) const;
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
};

// Runs one fetch to its end on a runtime of its own (tests, tools).
GraphUpdate fetch_graph_sync(FetchRequest request);

// Whether a final update brings nothing that `shown` lacks: the same
// contexts, settings and graph (the time it was read aside).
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
    // Asked after each update that brings something new is queued, and when
    // a refresh is due but the map was not drawn of late (a frame tells
    // whether it is on screen); the window's repaint by default.
    std::function<void()> wake;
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
