#include "app/shell/file_logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "core/log_hold.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::startup {

namespace {

// The logger whose rotation runs on this thread, if any: its own records
// must not wait for the lock it holds.
thread_local const FileLogger* t_rotating = nullptr;

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool target_passes(log::Level level, std::string_view target) {
  const bool own = target.size() >= 8 && target.substr(0, 8) == "quillfen";
  return static_cast<int>(level) <= static_cast<int>(own ? log::Level::Info : log::Level::Warn);
}

std::string format_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // The zone's offset at that moment, as the local clock shows it.
  const std::time_t t = static_cast<std::time_t>(floor<seconds>(when).time_since_epoch().count());
  std::tm local{};
  localtime_r(&t, &local);
  return k8s_time::format_rfc3339_at(time_point_cast<nanoseconds>(when), seconds{local.tm_gmtoff});
}

std::string format_line(const log::Record& record, std::chrono::system_clock::time_point when) {
  nlohmann::ordered_json line;
  line["timestamp"] = format_timestamp(when);
  line["level"] = log::level_text(record.level);
  line["target"] = record.target;
  line["message"] = record.message;
  // Invalid UTF-8 in a message is replaced rather than losing the record.
  std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text += '\n';
  return text;
}

FileLogger::FileLogger(std::filesystem::path path) : path_(std::move(path)) {
  std::lock_guard lock(mutex_);
  open_locked();
}

FileLogger::~FileLogger() {
  std::lock_guard lock(mutex_);
  close_locked();
}

void FileLogger::open_locked() {
  // Plain POSIX open: other processes may read, rename or delete the file
  // while it is open. Owner-only, like the program's other files: a log can
  // name clusters, users and what servers said. A file left by an older
  // version with wider rights is narrowed.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ >= 0) ::fchmod(fd_, 0600);
}

void FileLogger::close_locked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FileLogger::enabled(log::Level level, std::string_view target) const {
  return target_passes(level, target);
}

void FileLogger::write(const log::Record& record) {
  if (!target_passes(record.level, record.target)) return;
  std::string line = format_line(record, std::chrono::system_clock::now());
  if (t_rotating == this) {  // the lock is ours already
    held_.push_back(std::move(line));
    return;
  }
  std::lock_guard lock(mutex_);
  if (poisoned_ || fd_ < 0) return;
  write_all(fd_, line);  // a failed write loses this line only
}

void FileLogger::write_line(std::string_view line) {
  if (t_rotating == this) {
    held_.emplace_back(line);
    return;
  }
  std::lock_guard lock(mutex_);
  if (poisoned_ || fd_ < 0) return;
  write_all(fd_, line);
}

void FileLogger::flush() {
  // Lines are written unbuffered; taking the lock waits for a write in flight.
  if (t_rotating == this) return;
  std::lock_guard lock(mutex_);
}

bool FileLogger::has_file() const {
  if (t_rotating == this) return fd_ >= 0;
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

bool FileLogger::poisoned() const {
  if (t_rotating == this) return poisoned_;
  std::lock_guard lock(mutex_);
  return poisoned_;
}

bool FileLogger::rotate(const std::function<void()>& rotate) {
  // Records reach write() under the facade's hold; what the rotation logs
  // would take that hold under our lock, the other way round.
  log::SinkHold hold;
  std::lock_guard lock(mutex_);
  if (poisoned_) return false;
  close_locked();
  t_rotating = this;
  try {
    rotate();
  } catch (...) {
    // The rotation failed half-way: the file's state is unknown, so nothing
    // more is written to it.
    poisoned_ = true;
  }
  t_rotating = nullptr;
  if (poisoned_) {
    held_.clear();
    return false;
  }
  open_locked();
  if (fd_ >= 0)
    for (const auto& line : held_) write_all(fd_, line);
  held_.clear();
  return true;
}

namespace {
std::once_flag g_slot_once;
std::atomic<FileLogger*> g_slot{nullptr};
}  // namespace

FileLogger& log_file_slot(const std::filesystem::path& path) {
  std::call_once(g_slot_once, [&] { g_slot.store(new FileLogger(path)); });  // lives forever
  return *g_slot.load();
}

FileLogger* existing_log_file() {
  return g_slot.load();
}

bool StartupSink::enabled(log::Level level, std::string_view target) const {
  return target_passes(level, target);
}

void StartupSink::write(const log::Record& record) {
  if (FileLogger* file = file_.load()) return file->write(record);
  if (!target_passes(record.level, record.target)) return;
  std::string line = format_line(record, std::chrono::system_clock::now());
  std::unique_lock lock(mutex_);
  if (FileLogger* file = file_.load()) {  // attached meanwhile: the kept lines are out
    lock.unlock();
    return file->write_line(line);
  }
  if (held_.size() < kMaxHeld) held_.push_back(std::move(line));
}

void StartupSink::flush() {
  if (FileLogger* file = file_.load()) file->flush();
}

void StartupSink::attach(FileLogger& file) {
  std::lock_guard lock(mutex_);
  for (const auto& line : held_) file.write_line(line);
  held_.clear();
  file_.store(&file);
}

std::vector<std::string> StartupSink::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

namespace {
std::atomic<StartupSink*> g_startup_sink{nullptr};
}  // namespace

void keep_startup_log() {
  static StartupSink* sink = [] {
    auto* s = new StartupSink;  // lives as long as the process, like the sink slot
    if (!log::set_sink(s)) {
      delete s;
      return static_cast<StartupSink*>(nullptr);
    }
    log::set_max_level(log::Level::Info);
    return s;
  }();
  g_startup_sink.store(sink);
}

StartupSink* startup_sink() {
  return g_startup_sink.load();
}

}  // namespace quillfen::startup
