#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "app/ui/memory.hpp"
#include "app/ui/repaint.hpp"

namespace quillfen::ui {

Memory& memory() {
  static Memory m;
  return m;
}

namespace {

struct Scheduler {
  std::mutex mutex;
  bool now = false;
  std::optional<Clock::time_point> at;
  std::vector<std::string> causes;
};

// Never destroyed: background jobs (a log stream on the pod tools' runtime,
// say) may still ask for a repaint while the program's statics are being
// destroyed at exit, and must not meet a freed scheduler.
Scheduler& scheduler() {
  static Scheduler& s = *new Scheduler;
  return s;
}

std::atomic<void (*)()> g_wake{nullptr};
std::atomic<std::uint64_t> g_frames_finished{0};

void record(Scheduler& s, std::string_view reason, const std::source_location& where) {
  if (s.causes.size() < 256)
    s.causes.push_back(fmt::format("{}:{}: {}", where.file_name(), where.line(), reason));
}

void wake() {
  if (auto hook = g_wake.load()) hook();
}

}  // namespace

void request_repaint(std::string_view reason, std::source_location where) {
  {
    Scheduler& s = scheduler();
    std::lock_guard lock(s.mutex);
    s.now = true;
    record(s, reason, where);
  }
  wake();
}

void request_repaint_after(Clock::duration delay, std::string_view reason,
                           std::source_location where) {
  const auto when = Clock::now() + std::max(delay, Clock::duration::zero());
  bool earlier = false;
  {
    Scheduler& s = scheduler();
    std::lock_guard lock(s.mutex);
    if (!s.at || when < *s.at) {
      s.at = when;
      earlier = true;
    }
    record(s, reason, where);
  }
  // A later deadline than the one the window already waits for needs no wake.
  if (earlier) wake();
}

RepaintPlan peek_repaint_plan(Clock::time_point now) {
  Scheduler& s = scheduler();
  std::lock_guard lock(s.mutex);
  RepaintPlan p;
  p.now = s.now || (s.at && *s.at <= now);
  p.at = s.at;
  return p;
}

RepaintPlan take_repaint_plan(Clock::time_point now) {
  Scheduler& s = scheduler();
  std::lock_guard lock(s.mutex);
  RepaintPlan p;
  p.now = s.now || (s.at && *s.at <= now);
  s.now = false;
  if (s.at && *s.at <= now) s.at.reset();
  p.at = s.at;
  return p;
}

std::vector<std::string> take_repaint_causes() {
  Scheduler& s = scheduler();
  std::lock_guard lock(s.mutex);
  return std::exchange(s.causes, {});
}

void set_wake_hook(void (*hook)()) {
  g_wake.store(hook);
}

void note_frame_finished() {
  g_frames_finished.fetch_add(1);
}

std::uint64_t frames_finished() {
  return g_frames_finished.load();
}

}  // namespace quillfen::ui
