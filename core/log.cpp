#include "core/log.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "core/bounded_text.hpp"
#include "core/log_hold.hpp"

namespace quillfen::log {

namespace {
std::atomic<Sink*> g_sink{nullptr};
// Held shared while a record is handed to the sink, exclusively while the
// sink is swapped: a sink taken away (a test's ScopedSink going out of
// scope) is no longer being written to once the swap returns.
std::shared_mutex g_sink_use;
// This thread's SinkHolds: only the outermost takes the shared lock, as a
// shared lock taken twice by one thread may wait behind a waiting swap.
thread_local int t_sink_holds = 0;
// 0: off; otherwise the numeric value of the least severe level that passes.
std::atomic<int> g_max_level{0};
}  // namespace

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

SinkHold::SinkHold() {
  if (t_sink_holds++ == 0) g_sink_use.lock_shared();
}
SinkHold::~SinkHold() {
  if (--t_sink_holds == 0) g_sink_use.unlock_shared();
}

bool set_sink(Sink* sink) {
  std::unique_lock lock(g_sink_use);
  Sink* expected = nullptr;
  return g_sink.compare_exchange_strong(expected, sink);
}

void set_max_level(Level level) {
  g_max_level.store(static_cast<int>(level));
}
void set_max_level_off() {
  g_max_level.store(0);
}

bool level_enabled(Level level) {
  return static_cast<int>(level) <= g_max_level.load();
}

bool enabled(Level level, std::string_view target) {
  if (!level_enabled(level)) return false;
  SinkHold hold;
  Sink* sink = g_sink.load();
  return sink != nullptr && sink->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!level_enabled(level)) return;
  SinkHold hold;
  Sink* sink = g_sink.load();
  if (sink == nullptr) return;
  // Messages quote outside text (server answers, file contents): a message
  // longer than bounded_text::kMaxLineBytes reaches the sink cut, with a
  // mark, rather than growing with what a server sent.
  if (message.size() > bounded_text::kMaxLineBytes) {
    const std::string cut = bounded_text::cut(message, bounded_text::kMaxLineBytes);
    sink->write(Record{level, target, cut});
    return;
  }
  sink->write(Record{level, target, message});
}

void flush() {
  SinkHold hold;
  if (Sink* sink = g_sink.load()) sink->flush();
}

namespace testing {
ScopedSink::ScopedSink(Sink* sink) {
  std::unique_lock lock(g_sink_use);
  previous_ = g_sink.exchange(sink);
  previous_level_ = g_max_level.exchange(5);
}
ScopedSink::~ScopedSink() {
  // Waits for the records being written to this sink from other threads.
  std::unique_lock lock(g_sink_use);
  g_sink.store(previous_);
  g_max_level.store(previous_level_);
}
}  // namespace testing

}  // namespace quillfen::log
