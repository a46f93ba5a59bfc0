#pragma once
// Lines as text for the clipboard and for downloaded files, and the name
// a downloaded file gets.
#include <ctime>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/logs/log_ring.hpp"

namespace quillfen::logs {

// One line each, "[stamp] text" when `with_time` and the line has a stamp;
// every line ends with a line feed; empty for no lines.
std::string export_text(const std::vector<BufferedLogLine>& lines, bool with_time);
std::string export_text(const LogRing& ring, bool with_time);

// A file name from outside text: path separators, control characters and
// characters file systems refuse become '_', a leading dot too; never
// empty, at most 200 bytes (cut on a character boundary).
std::string safe_file_name(std::string_view name);
// "{pod}-{namespace}-{%Y-%m-%dT%H-%M-%S}.log" in local time, made safe.
std::string download_file_name(std::string_view pod, std::string_view ns, std::time_t at);

// The Downloads folder (XDG_DOWNLOAD_DIR, then ~/Downloads when it
// exists), else the home folder, else the temporary folder.
std::filesystem::path downloads_folder();

// Writes `text` to `folder`/`name` in one write, replacing a file of that
// name; the full path, or the system's message.
std::expected<std::filesystem::path, std::string> write_log_file(
    const std::filesystem::path& folder, std::string_view name, std::string_view text);

}  // namespace quillfen::logs
