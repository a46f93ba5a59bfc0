/*
 * Loads stored log lines in two halves joined by the event queue. `load_history` prepares the tab
 * and starts a coroutine on the pod tools runtime; the coroutine never touches the tab's state but
 * sends one event tagged with the generation it was given. `drain_log_events` discards events of
 * other generations and hands the rest to `apply_history`, which fills in lines and status.
 */
#include "app/logs/logs_history.hpp"

#include <imgui.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <charconv>

#include "app/logs/podtools.hpp"
#include "app/ui/repaint.hpp"
#include "core/history_bridge/bridge.hpp"
#include "core/logs/log_line.hpp"

namespace quillfen::logs {

namespace asio = boost::asio;

namespace {

// Runs detached, so it takes its arguments by value and keeps the queue alive through the shared
// pointer. An error becomes HistoryFailed, a successful but empty answer HistoryNoCollector.
asio::awaitable<void> history_task(std::shared_ptr<LogEventQueue::Impl> queue,
                                   std::uint64_t generation, std::string context,
                                   history_query::LogsRequest request, std::int64_t hours) {
  auto fetch = bridge_client::fetch_logs(std::move(context), std::move(request));
  auto outcome = co_await std::move(fetch);
  LogEvent e;
  if (!outcome) {
    e.kind = LogEvent::Kind::HistoryFailed;
    e.text = std::move(outcome.error());
  } else if (!*outcome) {
    e.kind = LogEvent::Kind::HistoryNoCollector;
  } else {
    e.kind = LogEvent::Kind::History;
    e.stored = std::move((*outcome)->lines);
    e.truncated = (*outcome)->truncated;
    e.hours = hours;
  }
  // The send may wait while the queue is full. The repaint is asked for only afterwards, so that
  // the frame it causes finds the event.
  auto op = send_log_event(std::move(queue), generation, std::move(e));
  co_await std::move(op);
  ui::request_repaint("log history");
}

}  // namespace

history_query::LogsRequest history_request(const LogsTabState& state, std::int64_t hours) {
  history_query::LogsRequest r;
  if (state.target) {
    r.namespace_ = state.target->ns;
    r.pod = state.target->pod;
  }
  r.container = state.container.value_or(std::string());
  // The request counts in seconds: 6 hours become 21600.
  r.since_seconds = hours * 3600;
  r.limit = kHistoryLineLimit;
  return r;
}

void load_history(LogsTabState& state, std::int64_t hours) {
  if (!state.target) return;
  // Must precede the spawn: it raises the generation the task is given. A task started with the
  // earlier number would have its own answer dropped.
  stop_stream(state);
  state.lines.reset();
  state.current_match = 0;
  state.status = LogsStatus{LogsStatus::Kind::HistoryLoading, {}, hours, false};
  asio::co_spawn(podtools::podtools_runtime(),
                 history_task(state.events.impl, state.generation, state.target->context,
                              history_request(state, hours), hours),
                 asio::detached);
}

void apply_history(LogsTabState& state, LogEvent event) {
  switch (event.kind) {
    case LogEvent::Kind::History: {
      std::deque<BufferedLogLine> lines;
      // Lines are parsed into a separate deque and swapped in together, in the order they came.
      for (const auto& stored : event.stored) lines.push_back(parse_stored_line(stored));
      state.lines.replace(std::move(lines));
      state.status = LogsStatus{LogsStatus::Kind::HistoryShown, {}, event.hours, event.truncated};
      state.scroll_request = LogScrollRequest{LogScrollRequest::Kind::ToEnd, 0};
      break;
    }
    case LogEvent::Kind::HistoryNoCollector:
      // This case and the failure below leave the lines alone; `load_history` has already emptied
      // them.
      state.status = LogsStatus{LogsStatus::Kind::HistoryNoCollector, {}, 0, false};
      break;
    case LogEvent::Kind::HistoryFailed:
      state.status = LogsStatus{LogsStatus::Kind::Failed, std::move(event.text), 0, false};
      break;
    // The live stream's events are handled in `drain_log_events` itself.
    default:
      break;
  }
}

bool history_window_item(i18n::Language language, LogsTabState& state) {
  for (std::int64_t hours : kHistoryWindows) {
    const std::string text =
        i18n::tr_args(language, "diagTimelineWindowHours", {{"count", std::to_string(hours)}});
    if (ImGui::Selectable(text.c_str())) {
      // Without a pod this loads nothing, yet the popup still closes and the result is true.
      load_history(state, hours);
      ImGui::CloseCurrentPopup();
      return true;
    }
  }
  return false;
}

std::optional<std::int64_t> capture_history_hours(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  bool negative = false;
  // std::from_chars accepts no leading plus, so the sign is taken off first and a minus is applied
  // at the end.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Parsing must reach the end of the text: "48" gives 48, while "48h" stops at the h and gives
  // nothing, as does a number too large for 64 bits.
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace quillfen::logs
