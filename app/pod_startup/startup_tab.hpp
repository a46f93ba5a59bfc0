#pragma once
// The start-up breakdown tab: one row per stage (event, proportional bar,
// duration, time) with a line saying what the pod was doing, and the
// loading, failure and expired-events states.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/i18n.hpp"
#include "app/pod_startup/startup_state.hpp"

namespace quillfen::pod_startup {

void startup_breakdown_tab(i18n::Language language, PodStartupState& state);

// "<1s", "2.5s", "12s", "3min 20s", "2h 5min" (seconds dropped from an hour on).
std::string duration_text(std::int64_t ms, i18n::Language language,
                          std::string_view under_one_second);

// Local "%H:%M:%S" and "%Y-%m-%d %H:%M:%S"; empty outside the calendar.
std::string clock_time(std::int64_t ms);
std::string date_time(std::int64_t ms);

}  // namespace quillfen::pod_startup
