#pragma once
// The program's log facade: records with a level, a target (the module path,
// such as "quillfen_core::settings") and a formatted message. One sink per
// process takes the records (the desktop program registers its JSON-lines
// file logger at start-up); before that, and in programs without a sink,
// every record is dropped.
//
//   log::info("quillfen_core::settings", "Loaded settings from {}", path);
//
// `log`: log facade: level, target, message; one process-wide sink, global maximum level.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quillfen::log {

// In order of severity: Error is the most severe.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_text(Level level);

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  // Called from any thread, concurrently.
  virtual void write(const Record& record) = 0;
  virtual void flush() = 0;
};

// Registers the one sink of the process; the sink must live until the process
// ends. Fails (false) when a sink is registered already.
bool set_sink(Sink* sink);

// The global maximum level: records less severe are dropped before the sink
// is asked. Off (nothing passes) until set.
void set_max_level(Level level);
void set_max_level_off();
// True when `level` is within the global maximum (a sink may still refuse it).
bool level_enabled(Level level);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);
void flush();

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Debug, target, format, std::forward<Args>(args)...);
}

namespace testing {
// For tests: routes every record to `sink` (and sets the maximum level to
// Trace) while it lives, then puts the previous sink and level back.
class ScopedSink {
 public:
  explicit ScopedSink(Sink* sink);
  ~ScopedSink();
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  Sink* previous_;
  int previous_level_;
};
}  // namespace testing

}  // namespace quillfen::log
