/*
 * Passes each record to the one installed sink, or prints it to standard error while none is set,
 * with one mutex guarding both swap and call.
 */
#include "app/window/log_bridge.hpp"

#include <cstdio>
#include <mutex>

namespace quillfen::layout {
namespace {
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
LogSink& sink() {
  static LogSink s;
  return s;
}
}  // namespace

void set_log_sink(LogSink s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  // The lock is held while the sink runs, so a sink must not log through here itself: the mutex is
  // not recursive.
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    sink()(level, target, message);
    return;
  }
  const char* word = level == LogLevel::Error ? "ERROR" : level == LogLevel::Warn ? "WARN" : "INFO";
  std::fprintf(stderr, "%s %.*s: %.*s\n", word, static_cast<int>(target.size()), target.data(),
               static_cast<int>(message.size()), message.data());
}

}  // namespace quillfen::layout
