#pragma once
// The about screen's supply of cluster events: one context's events across
// all namespaces, listed page by page and then watched, turned into
// `LiveEvent`s, recent ones only, and handed over a channel; and the queue
// (`LiveEventQueue`) the screen keeps them in, which merges repeats and
// keeps the backlog at eight. GUI-free: the screen passes a repaint hook.
//
// `about_feed`: `LiveEvent`, `to_live_event`, `first_selection`,
// `relist_selection`, `LiveEventQueue`, `node_candidates`, `start_feed`
// and its `LiveFeed` handle.
//
// Threads: one plain thread per feed with an io_context of its own; the UI
// thread only drains the channel. Dropping the handle sets the stop flag and
// stops the runtime, so the thread ends at once; a runtime stopped that way
// is left unfreed (the client's pools may still post to it).
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillfen::about_feed {

struct LiveEvent {
  std::string time;  // RFC 3339, UTC
  std::string reason;
  std::string kind;
  std::string name;
  std::string message;
  std::optional<std::string> namespace_;
  std::int32_t count = 1;
  bool warning = false;

  bool operator==(const LiveEvent&) const = default;
};

// Same reason, kind, name and namespace.
bool same_event(const LiveEvent& a, const LiveEvent& b);

// One core/v1 Event; none without a kind, a name or any time stamp.
std::optional<LiveEvent> to_live_event(const nlohmann::json& event);
// The event's time as whole Unix seconds; none when it does not parse.
std::optional<std::int64_t> event_seconds(const LiveEvent& event);

// The first list: the three newest within [now - 900 s, now + 60 s], oldest
// first. A relist: every event later than `last_seen`, oldest first.
std::vector<LiveEvent> first_selection(const std::vector<LiveEvent>& events, std::int64_t now);
std::vector<LiveEvent> relist_selection(const std::vector<LiveEvent>& events, std::int64_t last_seen);

// The screen's queue; times are seconds on the screen's own clock.
struct LiveEventQueue {
  std::deque<LiveEvent> pending;  // at most 8 after every push
  std::vector<std::pair<LiveEvent, double>> recent;
  std::optional<LiveEvent> current;
  std::optional<std::string> current_node;
  double shown_at = 0;
  double last_switch = -std::numeric_limits<double>::infinity();
  double pause_until = -std::numeric_limits<double>::infinity();

  void push(LiveEvent event, double now);
};

// The (kind, name) pairs an event's object may be drawn as on the map, in
// the order to try them: the object itself (kind in the map's spelling),
// then a Job's CronJob or a ReplicaSet's Deployment by the name's form.
struct NodeCandidate {
  std::string kind;
  std::string name;
  std::optional<std::string> namespace_;  // none for Namespace and Node
};
std::vector<NodeCandidate> node_candidates(const LiveEvent& event);

// ---- the feed ----

struct FeedMessage {
  // An event, or why events cannot be read.
  std::variant<LiveEvent, std::string> body;
};

struct FeedChannel;

class LiveFeed {
 public:
  LiveFeed(std::shared_ptr<FeedChannel> channel, std::string context);
  ~LiveFeed();
  LiveFeed(const LiveFeed&) = delete;
  LiveFeed& operator=(const LiveFeed&) = delete;
  const std::string& context() const { return context_; }
  // Everything waiting, without blocking.
  std::vector<FeedMessage> drain();

 private:
  std::shared_ptr<FeedChannel> channel_;
  std::string context_;
};

// Events listed this many at a time.
inline constexpr std::int64_t kFeedPage = 250;

// Starts the feed's thread for `context`; `repaint` is called after every
// message (from the feed's thread). A thread that cannot start leaves the
// feed with one message saying so.
std::unique_ptr<LiveFeed> start_feed(std::string context, std::function<void()> repaint);

}  // namespace quillfen::about_feed
