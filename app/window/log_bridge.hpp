#pragma once
// The window's log records go through one sink, which start-up points at the
// program's log file; until then they go to standard error.
#include <functional>
#include <string_view>

namespace quillfen::layout {

enum class LogLevel { Error, Warn, Info };
using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

void set_log_sink(LogSink sink);
void log_record(LogLevel level, std::string_view target, std::string_view message);
inline void log_info(std::string_view target, std::string_view message) {
  log_record(LogLevel::Info, target, message);
}
inline void log_warn(std::string_view target, std::string_view message) {
  log_record(LogLevel::Warn, target, message);
}

}  // namespace quillfen::layout
