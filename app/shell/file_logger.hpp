#pragma once
// The program's one log sink: one compact JSON object per line in the log
// file, {"timestamp","level","target","message"}, the time in local time with
// its UTC offset. The program's own targets (those beginning with
// "quillfen") pass at Info and above, every other target at Warn and above.
//
// `startup`: `FileLogger` (the JSON-lines log sink), `StartupSink` (what start-up logs before
// the file opens, written once it does), `init_logging` with the start banner, `rotate_log_now`,
// `open_log_folder`, the first-frames window size.
//
// Threads: Log file (`startup::FileLogger`): one per process, every thread writes through its
// lock, one `write` per line; a rotation holds the lock while it closes, moves and reopens the
// file.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace quillfen::startup {

// The target filter of the log file.
bool target_passes(log::Level level, std::string_view target);

// RFC 3339 in local time with the offset ("2026-12-14T21:46:42.123+01:00"):
// no fraction when it is zero, else 3, 6 or 9 digits, whichever is exact.
std::string format_timestamp(std::chrono::system_clock::time_point when);

// One log line, line feed included.
std::string format_line(const log::Record& record, std::chrono::system_clock::time_point when);

class FileLogger final : public log::Sink {
 public:
  // Opens `path` for appending (created when missing). A file that cannot be
  // opened leaves the logger without one: it then drops every record.
  explicit FileLogger(std::filesystem::path path);
  ~FileLogger() override;
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  bool enabled(log::Level level, std::string_view target) const override;
  void write(const log::Record& record) override;
  void flush() override;
  // Writes a line made earlier by format_line (line feed included).
  void write_line(std::string_view line);

  const std::filesystem::path& path() const { return path_; }
  bool has_file() const;

  // Closes the file, runs `rotate` (which may move the file away) and opens
  // the path again, all under the logger's lock, so no other thread writes in
  // between: their records wait and land in the new file. Records that
  // `rotate` itself logs are kept and written to the new file. Fails with
  // "log file lock poisoned" when an earlier rotation broke the lock.
  bool rotate(const std::function<void()>& rotate);
  bool poisoned() const;

 private:
  void open_locked();
  void close_locked();

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  bool poisoned_ = false;
  std::vector<std::string> held_;  // lines logged by the rotating thread
};

// The log of start-up before the log file opens: records are kept (at most
// kMaxHeld lines, the first ones) and written to the file once it opens;
// from then on every record goes straight to the file.
class StartupSink final : public log::Sink {
 public:
  static constexpr std::size_t kMaxHeld = 1000;
  bool enabled(log::Level level, std::string_view target) const override;
  void write(const log::Record& record) override;
  void flush() override;
  // Writes the kept lines to `file` and hands it every later record.
  void attach(FileLogger& file);
  std::vector<std::string> held() const;

 private:
  mutable std::mutex mutex_;
  std::atomic<FileLogger*> file_{nullptr};
  std::vector<std::string> held_;
};

// Registers the process's start-up sink (once; later calls do nothing) so
// that what start-up logs before the log file opens is not lost.
void keep_startup_log();
// The start-up sink when keep_startup_log registered it, else none.
StartupSink* startup_sink();

// The process-wide log file slot: the first call creates the logger for
// `path`; later calls return the same logger and ignore their argument.
FileLogger& log_file_slot(const std::filesystem::path& path);
// The logger made by log_file_slot, or none before its first call.
FileLogger* existing_log_file();

}  // namespace quillfen::startup
