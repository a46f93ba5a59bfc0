/*
 * Writes files so that a reader finds either the old content or the whole new one: the bytes go to
 * a temporary beside the target, are flushed, and only then take the final name. TempFile owns
 * that temporary and unlinks it on early returns; replace_file and write_new_file both run create,
 * write_all, the rename, release and sync_folder in that order, and differ in whether an existing
 * target is replaced or kept. temporary_name builds the temporary's name and temporary_of parses
 * it again, which lets remove_stale_temporaries recognise what a killed process left behind.
 */
#include "core/settings/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>

namespace quillfen::settings::files {

namespace fs = std::filesystem;

namespace {

// An open temporary file beside a target; removed unless committed.
class TempFile {
 public:
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // The temporary lies in the target's own folder because a rename cannot cross file systems. The
  // counter is shared by all threads, so a name is normally taken only when an earlier process
  // with the same pid left it; the next attempt then uses the next number.
  std::expected<void, std::string> create(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ =
          target.parent_path() / temporary_name(target.filename().string(), ::getpid(), counter++);
      // O_EXCL refuses a name that exists, even as a symbolic link. The 0600 mode moves with the
      // file, so the target ends up owner-only whatever mode it had before.
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ >= 0) return {};
      if (errno != EEXIST) {
        int error = errno;
        path_.clear();
        return std::unexpected(os_error_text(error));
      }
    }
    // The last name tried belongs to someone else's file; forgetting it keeps the destructor from
    // unlinking that file.
    path_.clear();
    return std::unexpected(os_error_text(EEXIST));
  }

  // Writes everything, flushes it to the disk and closes the file.
  std::expected<void, std::string> write_all(std::string_view bytes) {
    // write may take fewer bytes than offered: of 10 bytes with 4 taken, the next round offers the
    // other 6. Empty input skips the loop and gives an empty file.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error_text(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Must come before the rename, or a crash could leave the final name on a file whose content
    // never reached the disk.
    if (::fsync(fd_) != 0) return std::unexpected(os_error_text(errno));
    int fd = fd_;
    // Cleared before close so that the destructor cannot close the same number again after another
    // thread has reused it.
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
    return {};
  }

  const fs::path& path() const { return path_; }
  // The file now has its final name (or was linked there): nothing to remove.
  void release() { path_.clear(); }

 private:
  fs::path path_;
  int fd_ = -1;
};

// A rename changes the folder, so the folder needs its own flush for the new name to survive a
// power loss. Failures are ignored because the file is already in place. A bare file name has an
// empty parent, meaning the current folder.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::strerror(error_number);
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may change errno.
      int error = errno;
      ::close(fd);
      return std::unexpected(os_error_text(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::expected<void, std::string> replace_file(const fs::path& link_or_file,
                                              std::string_view bytes) {
  // A symbolic link (a managed dotfile, say) stays a link: its target is replaced.
  fs::path path = link_or_file;
  std::error_code ec;
  if (fs::is_symlink(link_or_file, ec)) {
    // The temporary must lie beside the resolved target, not beside the link. If resolving reports
    // an error, the path stays as given.
    fs::path target = fs::weakly_canonical(link_or_file, ec);
    if (!ec) path = target;
  }
  TempFile temp;
  if (auto created = temp.create(path); !created) return created;
  if (auto written = temp.write_all(bytes); !written) return written;
  if (::rename(temp.path().c_str(), path.c_str()) != 0)
    return std::unexpected(os_error_text(errno));
  temp.release();
  sync_folder(path.parent_path());
  return {};
}

std::expected<void, WriteError> rename_no_replace(const fs::path& from, const fs::path& to) {
  // The kernel checks and renames in one step, so no other process can create the target in
  // between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int error = errno;
  if (error == EEXIST) return std::unexpected(WriteError{os_error_text(error), true});
  // These three errors mean the flag or the call is unsupported and lead to the fallback; others,
  // such as ENOENT, are final.
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) {
    return std::unexpected(WriteError{os_error_text(error), false});
  }
  // File systems without that rename: a hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) {
    error = errno;
    return std::unexpected(WriteError{os_error_text(error), error == EEXIST});
  }
  ::unlink(from.c_str());
  return {};
}

std::expected<fs::path, WriteError> rename_to_free_name(
    const fs::path& from, const std::function<fs::path(unsigned counter)>& name) {
  // The loop has no upper bound: it ends on success or on an error other than an existing target,
  // so `name` must give a different path for each counter.
  for (unsigned counter = 0;; ++counter) {
    fs::path to = name(counter);
    auto moved = rename_no_replace(from, to);
    if (moved) return to;
    if (!moved.error().already_exists) return std::unexpected(std::move(moved.error()));
  }
}

std::expected<void, WriteError> write_new_file(const fs::path& path, std::string_view bytes) {
  TempFile temp;
  if (auto created = temp.create(path); !created) {
    return std::unexpected(WriteError{created.error(), false});
  }
  if (auto written = temp.write_all(bytes); !written) {
    return std::unexpected(WriteError{written.error(), false});
  }
  // Whether the target exists is decided only here, so a file created during the write is kept,
  // and the temporary is removed on return.
  if (auto moved = rename_no_replace(temp.path(), path); !moved) return moved;
  temp.release();
  sync_folder(path.parent_path());
  return {};
}

std::string temporary_name(std::string_view target, long pid, unsigned n) {
  return fmt::format(".{}.{}-{}.tmp", target, pid, n);
}

// Parses from the end, since the target may contain dots: ".settings.json.4321-7.tmp" loses
// ".tmp", its last dot is at index 14, and the 13 characters after the leading dot give
// "settings.json" with pid 4321.
std::optional<TemporaryOf> temporary_of(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(kEnd)) return std::nullopt;
  name.remove_suffix(kEnd.size());
  const auto dot = name.rfind('.');
  // A dot at index 0 or 1 leaves no room for a target name.
  if (dot == std::string_view::npos || dot < 2) return std::nullopt;
  const std::string_view numbers = name.substr(dot + 1);
  const auto dash = numbers.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto digits = [](std::string_view d) {
    return !d.empty() && d.size() <= 18 &&
           std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view pid = numbers.substr(0, dash), n = numbers.substr(dash + 1);
  // A pid of 0 must not get through, because kill would take it as the caller's whole process
  // group. The counter may be 0, as it starts there.
  if (!digits(pid) || !digits(n) || pid.front() == '0') return std::nullopt;
  const long number = std::stol(std::string(pid));
  if (number > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return TemporaryOf{std::string(name.substr(1, dot - 1)), number};
}

std::vector<fs::path> remove_stale_temporaries(const fs::path& dir,
                                               const std::function<bool(std::string_view)>& ours) {
  std::vector<fs::path> removed;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return removed;
  const auto recent = std::chrono::system_clock::now() - std::chrono::minutes(1);
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    const auto temp = temporary_of(name);
    if (!temp || !ours(temp->target)) continue;
    // Another thread of this process may still be writing it.
    if (temp->pid == ::getpid()) continue;
    // A process that runs, or one this one may not signal, still may write.
    if (::kill(static_cast<pid_t>(temp->pid), 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    // lstat does not follow links, so a symbolic link with such a name is left alone.
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (std::chrono::system_clock::from_time_t(info.st_mtime) > recent) continue;
    if (::unlink(entry.path().c_str()) == 0) removed.push_back(entry.path());
  }
  return removed;
}

std::string local_time_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return text;
}

// Goes from the root down: "/a/b" tries "/", "/a", then "/a/b".
std::error_code create_owner_folders(const std::filesystem::path& dir) {
  std::filesystem::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return {errno, std::generic_category()};
  }
  std::error_code ec;
  // EEXIST is also reported for a plain file of that name, so the final path is checked to be a
  // folder.
  if (!std::filesystem::is_directory(dir, ec))
    return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace quillfen::settings::files
