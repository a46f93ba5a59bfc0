#pragma once
// Shared pieces of the logs tab suites.
#include <chrono>

#include "app/logs/logs_state.hpp"

namespace quillfen::logs_test {

// Drains the tab's events until `done` holds or about five seconds passed.
template <class F>
bool drain_until(logs::LogsTabState& s, F done, int rounds = 500) {
  for (int i = 0; i < rounds; ++i) {
    logs::drain_log_events(s);
    if (done()) return true;
    logs::testing::wait_for_event(s, std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace quillfen::logs_test
