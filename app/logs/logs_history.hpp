#pragma once
// The logs tab's history mode: the lines the cluster's history collector
// stored for the shown pod over the last 1, 6 or 48 hours, read through the
// history bridge and shown in the same list as live lines.
//
// `logs` (history): the logs tab's history mode: the "logsClusterHistory" menu's 1/6/48 h
// entries, `load_history` (stop by generation, request of 5000 lines on the pod tools runtime
// through `bridge_client::fetch_logs`), `apply_history` (stored lines parsed like live ones,
// answer order kept), QUILLFEN_LOGS_HISTORY in capture mode.
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/i18n.hpp"
#include "app/logs/logs_state.hpp"
#include "core/history_bridge/bridge_query.hpp"

namespace quillfen::logs {

// The windows the menu offers, in hours.
inline constexpr std::int64_t kHistoryWindows[] = {1, 6, 48};
inline constexpr std::int64_t kHistoryLineLimit = 5000;

// The request of one load: the shown pod, the chosen container (or every
// container), the window and the line limit.
history_query::LogsRequest history_request(const LogsTabState& state, std::int64_t hours);

// Starts the history view of the shown pod: stops the live stream (its late
// lines and any earlier answer are dropped by generation), empties the
// lines and asks the bridge on the pod tools runtime. Nothing without a pod.
void load_history(LogsTabState& state, std::int64_t hours);

// Applies the history task's answer (History, HistoryNoCollector or
// HistoryFailed) to the state; called by drain_log_events.
void apply_history(LogsTabState& state, LogEvent event);

// The window entries of the toolbar's history menu; true when one was
// chosen (the menu then closes).
bool history_window_item(i18n::Language language, LogsTabState& state);

// QUILLFEN_LOGS_HISTORY as a whole number (optional sign, decimal digits).
std::optional<std::int64_t> capture_history_hours(std::string_view text);

}  // namespace quillfen::logs
