#pragma once
// File helpers of the settings store (internal): whole-file reads, writes
// that never leave a partly written file behind, and local time stamps.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::settings::files {

// The operating system's text for an errno value ("Permission denied").
std::string os_error_text(int error_number);

std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Writes `bytes` to a temporary owner-only file beside `path`, flushed to
// disk, then renames it over `path` (over the target, when `path` is a
// symbolic link).
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes);

struct WriteError {
  std::string text;
  bool already_exists = false;
};

// Creates `path` with `bytes` only when nothing is there: the content is
// written to a temporary owner-only file and linked into place, so the file
// appears whole or not at all, and an existing file is never replaced.
std::expected<void, WriteError> write_new_file(const std::filesystem::path& path,
                                               std::string_view bytes);

// Renames `from` to `to` unless `to` exists (then already_exists is set).
std::expected<void, WriteError> rename_no_replace(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

// Renames `from` to the first of `name(0)`, `name(1)`, ... that is free: a
// file moved aside in the same second as an earlier one takes the next
// number, and none is ever replaced. Where it went.
std::expected<std::filesystem::path, WriteError> rename_to_free_name(
    const std::filesystem::path& from,
    const std::function<std::filesystem::path(unsigned counter)>& name);

// The name a write of `target` (a file name) by process `pid` has while it
// is under way, beside the target: ".{target}.{pid}-{n}.tmp".
std::string temporary_name(std::string_view target, long pid, unsigned n);

struct TemporaryOf {
  std::string target;  // the file name it was to become
  long pid = 0;        // of the process that wrote it
};
// What a file name of temporary_name's form names; nothing for any other.
std::optional<TemporaryOf> temporary_of(std::string_view file_name);

// Removes from `dir` the temporaries a killed write left behind: regular
// files of temporary_name's form whose target `ours` accepts, written by a
// process that no longer runs (never this one's) and not changed in the last
// minute (a writer whose process this one cannot see, in another PID
// namespace, is done with its file within that). The paths removed.
std::vector<std::filesystem::path> remove_stale_temporaries(
    const std::filesystem::path& dir, const std::function<bool(std::string_view)>& ours);

// Creates the folders of `dir` that are missing, each for the owner alone
// (0700); folders already there keep their modes.
std::error_code create_owner_folders(const std::filesystem::path& dir);

// The current local time as "YYYYmmdd_HHMMSS".
std::string local_time_stamp();

}  // namespace quillfen::settings::files
