#pragma once
// The logs tab's state and the life of its stream: pointing it at a pod,
// starting, stopping, pausing and restarting the live stream, and the
// per-frame drain that moves what the stream task reports into the ring.
// UI thread only; the task talks back through a bounded queue, tagging each
// event with the generation it was started under.
//
// `logs` (tab): `LogsTabState` and the stream's life (open, start, stop by generation,
// pause/resume from the cursor, restart, the per-frame drain of a bounded queue of 32 events of
// up to 1,024 lines each, a burst's events applied together), the stream task (it reads the
// lines off the UI thread, of a burst longer than the ring only the ring's worth at its end; a
// stream that ends asks whether its pod was deleted); `render_log_line` (palette roles of time,
// badge, level and keyword colours, method and status colours, JSON fields, search hits);
// `logs_tab_ui`: pickers, toolbar, filter row, status texts and the virtualised list (wrapped row
// heights cached by line).
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/ui/repaint.hpp"
#include "core/history_types/types.hpp"
#include "core/logs/log_filter.hpp"
#include "core/logs/log_ring.hpp"
#include "core/logs/pod_inspect.hpp"
#include "core/logs/pod_logs.hpp"

namespace quillfen::logs {

struct LogTarget {
  std::string context, ns, pod;
  bool operator==(const LogTarget&) const = default;
};

struct LogsStatus {
  enum class Kind {
    Idle,
    Connecting,
    Streaming,
    Paused,
    Ended,
    Failed,
    // The followed pod was deleted: no stream can follow it any more.
    PodGone,
    // The stored lines of the cluster's history collector (logs_history.hpp).
    HistoryLoading,
    HistoryShown,
    HistoryNoCollector
  };
  Kind kind = Kind::Idle;
  std::string error;       // Failed
  std::int64_t hours = 0;  // HistoryLoading, HistoryShown
  bool truncated = false;  // HistoryShown
  bool operator==(const LogsStatus&) const = default;
};

struct LogEvent {
  enum class Kind {
    Containers,
    Lines,
    StreamFailed,
    StreamEnded,
    PodGone,
    History,
    HistoryNoCollector,
    HistoryFailed
  };
  Kind kind = Kind::Lines;
  std::vector<pod_inspect::PodContainerEntry> containers;  // Containers
  // Lines: read off the UI thread, at most kEventLines of them
  std::vector<BufferedLogLine> lines;
  // Lines: what a burst passed over before these lines (in the first event
  // of the burst), and whether the burst goes on in the next event: the tab
  // applies a burst's events together, once its last one is in.
  PassedOver passed;
  bool burst_continues = false;
  // Containers: the chosen one; StreamFailed, HistoryFailed: the error
  std::string text;
  std::vector<LogLine> stored;  // History, in the answer's order
  bool truncated = false;       // History
  std::int64_t hours = 0;       // History
};

// The bounded queue from the tasks to the tab. A task waits when it is full
// (the reader, and then the connection, wait with it); the drain never
// waits. An event holds at most kEventLines lines and kEventBytes of their
// text (and one line more): the queue holds some 12 MiB at most.
//
// The stream task reads together what the reader has cut and is waiting
// (up to kBurstBytes of it; a burst longer than the ring is taken while it
// keeps coming): of such a burst only the last kLogRingCapacity lines are
// read, since the ring would push the others out before a frame could show
// them; they are counted (`PassedOver`), and the tab applies the events of
// a burst longer than the ring together, so it never shows the lines
// before a passed-over stretch beside the lines after it. A resumed stream
// reads every line up to its first after the cursor (the ring drops the
// repeats before it as it compares them).
class LogEventQueue {
 public:
  static constexpr std::size_t kCapacity = 32;
  static constexpr std::size_t kEventLines = 1024;
  static constexpr std::size_t kEventBytes = 64 * 1024;
  static constexpr std::size_t kBurstBytes = pod_logs::kBatchQueue * pod_logs::kBatchBytes;
  LogEventQueue();
  struct Impl;
  std::shared_ptr<Impl> impl;
  // Marked by each frame that draws the tab: the stream asks for a frame
  // for its lines only while the tab is on screen (one a batch); behind
  // another tab they wait in the queue for the frame that shows it.
  std::shared_ptr<ui::ShownMark> shown = std::make_shared<ui::ShownMark>();
};

struct LogScrollRequest {
  enum class Kind { PageUp, PageDown, ToEnd, ToRow };
  Kind kind = Kind::ToEnd;
  std::size_t row = 0;
};

struct SaveNotice {
  std::string text;
  bool ok = false;
  std::chrono::steady_clock::time_point at;
};

struct CapturePod {
  std::string ns, pod;
  std::optional<std::string> container;
};

// Wrapped row heights by line, valid for one width and one set of switches.
struct RowHeights {
  float width = -1, font_size = 0;
  bool show_time = false, pretty = false;
  std::unordered_map<std::uint64_t, float> by_seq;
};

struct LogsTabState {
  LogEventQueue events;
  std::optional<LogTarget> target;
  std::optional<std::string> container;
  std::vector<pod_inspect::PodContainerEntry> containers;
  bool previous = false;
  bool streaming = true;
  LogsStatus status;
  std::uint64_t generation = 0;
  std::optional<pod_logs::StopSignal> stop_tx;
  LogRing lines;
  std::vector<LogEvent> burst;  // a burst's events so far, until its last one
  std::optional<CapturePod> capture_pod;
  std::string pod_input, namespace_input;

  std::string search_text, exclude_text;
  LogFilters filters;  // hidden levels and classes, other lines, only matches
  std::size_t current_match = 0;
  bool pretty = true, wrap = false, show_time = true;
  std::optional<LogScrollRequest> scroll_request;
  float scroll_offset = 0, page_height = 0;
  std::optional<SaveNotice> save_notice;

  // Kept between frames so that an unchanged text is not compiled again,
  // and an unchanged ring is not filtered again.
  CompiledPattern search_pattern, exclude_pattern;
  ShownLines shown;
  RowHeights row_heights;
  float content_width = 0;             // widest row seen, for the horizontal scroll bar
  bool focus_search = false;           // Enter moved to a match: focus back to the box
  bool scroll_to_first_match = false;  // the search text changed
};

// "namespace/pod[/container]"; none for anything else.
std::optional<CapturePod> parse_pod_ref(std::string_view text);

// The initial state: the capture presets QUILLFEN_LOGS_POD (else
// QUILLFEN_POD), QUILLFEN_LOGS_SEARCH and QUILLFEN_LOGS_EXCLUDE, and
// whether opening a pod starts the stream.
std::unique_ptr<LogsTabState> logs_capture_env(bool streaming_default);

void open_pod_logs(LogsTabState& state, const std::string& context, const std::string& ns,
                   const std::string& pod, std::optional<std::string> container);
void start_log_stream(LogsTabState& state);
void stop_stream(LogsTabState& state);
void restart_stream(LogsTabState& state);
// The Live switch: pauses while connecting or streaming, else resumes.
void toggle_live(LogsTabState& state);
void drain_log_events(LogsTabState& state);

std::string qualified_pod_name(const std::string& ns, const std::string& name);

// The stream task: chooses the container when none is given, opens the
// stream and forwards what happens as events until the stream ends, fails
// or `stop` is set. Runs on the pod tools runtime.
// Queues one event for the tab (the tasks' way back to the UI thread).
boost::asio::awaitable<void> send_log_event(std::shared_ptr<LogEventQueue::Impl> queue,
                                            std::uint64_t generation, LogEvent event);

void spawn_log_stream_task(const LogEventQueue& events, std::uint64_t generation,
                           pod_logs::StopSignal stop, pod_logs::LogStreamRequest request);

namespace testing {
// Waits (blocking, for tests) until an event is queued or `timeout` passed.
bool wait_for_event(LogsTabState& state, std::chrono::milliseconds timeout);
}  // namespace testing

}  // namespace quillfen::logs
