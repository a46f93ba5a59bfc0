// Polls a condition that the fake's controller makes true in one of its
// rounds.
#pragma once

#include <chrono>
#include <thread>

namespace quillfen::fakecluster::testing {

// True as soon as `check` holds; false when it still does not after 10 s.
template <typename F>
bool eventually(F check) {
  for (int i = 0; i < 200; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace quillfen::fakecluster::testing
