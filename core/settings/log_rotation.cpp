// Rotation of the log file: emptied or renamed to a time-stamped copy at
// start-up by the user's size and age limits, or renamed on request.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "core/log.hpp"
#include "core/settings/files.hpp"
#include "core/settings/settings.hpp"
#include "core/strict_json.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::settings {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr std::string_view kTarget = "quillfen_core::settings";
constexpr std::uint64_t kMebibyte = 1024 * 1024;
constexpr std::int64_t kSecondsPerDay = 86400;

// The time of the log's first record: its "timestamp" member.
std::optional<Clock::time_point> first_record_time(const fs::path& path) {
  // Stops the reading after 64 KiB without a newline, so that a log lacking line breaks is not
  // loaded whole.
  constexpr std::size_t kMaxLine = 64 * 1024;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string line;
  char buffer[4096];
  while (line.size() < kMaxLine) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The end of the file and a read error both end the loop; a line already complete would have
    // ended it earlier.
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
    if (line.find('\n') != std::string::npos) break;
  }
  ::close(fd);
  auto end = line.find('\n');
  if (end == std::string::npos) return std::nullopt;  // no whole line yet
  // The last read usually brings bytes of later records too; only the first line may reach the
  // parser.
  line.resize(end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // A line that is not valid JSON, lacks a string timestamp or holds an unreadable one gives
  // nothing, and the caller then falls back on the file's modification time.
  auto record = strict_json::parse_value(line);
  if (!record) return std::nullopt;
  auto stamp = record->root.find("timestamp");
  if (!stamp || stamp->kind() != strict_json::Kind::String) return std::nullopt;
  auto at = k8s_time::parse_rfc3339(stamp->string());
  if (!at) return std::nullopt;
  // Whole seconds, as the age limit counts them.
  return Clock::time_point(std::chrono::seconds(k8s_time::epoch_seconds(*at)));
}

Clock::time_point modification_time(const struct stat& info) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

}  // namespace

// The caller passes the time in, so that all names tried in one rotation share a stamp: stem "app"
// gives "app_<stamp>.log" for counter 0 and "app_<stamp>_1.log" for counter 1.
std::string rotated_log_name(std::string_view stem, const std::tm& local_time, unsigned counter) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local_time);
  if (counter == 0) return fmt::format("{}_{}.log", stem, stamp);
  return fmt::format("{}_{}_{}.log", stem, stamp, counter);
}

// Takes the time once, then lets rename_to_free_name try the counters. The copy stays in the log's
// own folder, which keeps the rename within one file system.
std::expected<fs::path, std::string> rotate_log_file(const fs::path& path, std::string_view stem) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // An earlier copy of the same second keeps its name; this one takes the next.
  auto moved = files::rename_to_free_name(path, [&](unsigned counter) {
    return path.parent_path() / rotated_log_name(stem, local, counter);
  });
  if (!moved) {
    log::error(kTarget, "Failed to rotate log file: {}", moved.error().text);
    return std::unexpected(fmt::format("Failed to rotate log file: {}", moved.error().text));
  }
  log::info(kTarget, "Log file rotated to {}", moved->string());
  return *moved;
}

// The cases are tested in a fixed order: rotation disabled, no log file, clearing at start-up, the
// size limit, and last the age limit. Disabled therefore wins even when clearing is switched on,
// and clearing returns before either limit is looked at.
std::expected<void, std::string> rotate_log_on_startup(const AppSettings& settings) {
  if (!settings.log_rotation_enabled) {
    log::info(kTarget, "Log rotation is disabled in settings");
    return {};
  }
  const config::AppConfig& config = config::app_config();
  auto dir = log_dir();
  if (!dir) {
    log::error(kTarget, "Could not determine log directory");
    return std::unexpected("Could not determine log directory");
  }
  fs::path path = *dir / fmt::format("{}.log", config.app.log_file_name);
  struct stat info {};
  // Any failure of stat counts as having no log, which is a success with nothing to do.
  if (::stat(path.c_str(), &info) != 0) {
    log::info(kTarget, "Log file does not exist yet: {}", path.string());
    return {};
  }
  if (settings.log_rotation_on_startup) {
    log::info(kTarget, "Log rotation on startup is enabled, clearing log file");
    // O_TRUNC empties the file in place, so no copy of the old records is kept. A failed open is
    // logged, but the function still returns success.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      log::error(kTarget, "Failed to clear log file on startup: {}", files::os_error_text(errno));
    } else {
      ::close(fd);
      log::info(kTarget, "Log file cleared on startup");
    }
    return {};
  }
  if (::stat(path.c_str(), &info) != 0) {
    std::string error = files::os_error_text(errno);
    log::error(kTarget, "Failed to get log file metadata: {}", error);
    return std::unexpected(fmt::format("Failed to get log file metadata: {}", error));
  }
  // Rounds down to whole mebibytes: a file of 10.9 MiB counts as 10, so it is rotated at a limit
  // of 10 but not at 11. A limit of 0 rotates even an empty file.
  std::uint64_t size_mb = static_cast<std::uint64_t>(info.st_size) / kMebibyte;
  bool rotate = false;
  if (size_mb >= settings.log_rotation_max_size_mb) {
    log::info(kTarget, "Log file size ({} MB) exceeds maximum ({} MB), rotating", size_mb,
              settings.log_rotation_max_size_mb);
    rotate = true;
  } else {
    // The age of what the file holds: every run appends to it, so its
    // modification time says only when it was last written.
    Clock::time_point written = first_record_time(path).value_or(modification_time(info));
    Clock::time_point now = Clock::now();
    // A first record dated in the future, as after the clock was set back, has no usable age, and
    // the file is kept.
    if (written <= now) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - written).count();
      // Only full days count: 604799 seconds give 6 days and stay under a limit of 7, while 604800
      // give 7 and rotate. The test above keeps the difference from being negative, which the
      // unsigned cast would turn into a huge age.
      auto days = static_cast<std::uint64_t>(seconds / kSecondsPerDay);
      if (days >= settings.log_rotation_max_age_days) {
        log::info(kTarget, "Log file age ({} days) exceeds maximum ({} days), rotating", days,
                  settings.log_rotation_max_age_days);
        rotate = true;
      }
    }
  }
  if (!rotate) {
    log::info(kTarget, "Log file is within size and age limits, no rotation needed");
    return {};
  }
  // The stem is the name the log path was built from, so copies sort beside the log under the same
  // prefix.
  auto rotated = rotate_log_file(path, config.app.log_file_name);
  if (!rotated) return std::unexpected(rotated.error());
  return {};
}

// Ignores the rotation settings and limits. The result has three forms: an error text, an empty
// optional when there is no log to rotate, or the path of the renamed copy.
std::expected<std::optional<fs::path>, std::string> rotate_log_now() {
  const config::AppConfig& config = config::app_config();
  auto path = log_file_path();
  if (!path) return std::unexpected("Could not determine log directory");
  struct stat info {};
  // As at start-up, a failed stat means there is nothing to rotate and is no error.
  if (::stat(path->c_str(), &info) != 0) return std::optional<fs::path>{};
  auto rotated = rotate_log_file(*path, config.app.log_file_name);
  if (!rotated) return std::unexpected(rotated.error());
  return std::optional<fs::path>(*rotated);
}

}  // namespace quillfen::settings
