#pragma once
// Shared pieces of the logs tab suites.
#include <chrono>
#include <string>

#include "app/logs/logs_state.hpp"
#include "tests/fakecluster/fake_cluster.hpp"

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

// A container that writes `batch` lines like `line` ("{n}" numbered) every
// millisecond while it is followed.
inline fakecluster::LogSource chatty_source(std::string line, std::size_t batch) {
  fakecluster::LogSource src;
  src.follow_lines = {std::move(line)};
  src.follow_interval = std::chrono::milliseconds(1);
  src.follow_batch = batch;
  return src;
}

}  // namespace quillfen::logs_test
