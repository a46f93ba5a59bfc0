/*
 * Turns buffered log lines into text, builds a name for a download, picks a folder and writes the
 * file there. The steps share no state: write_log_file takes what export_text, download_file_name
 * and downloads_folder produce. The folder lookup falls through to the next candidate when one is
 * unusable, while a failed write is reported to the caller as text.
 */
#include "core/logs/log_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/logs/utf8.hpp"

namespace quillfen::logs {

namespace {

void append_line(std::string& out, const BufferedLogLine& line, bool with_time) {
  if (with_time && line.stamp) {
    out += '[';
    out += *line.stamp;
    out += "] ";
  }
  out += line.text;
  out += '\n';
}

// An unset variable and an empty one both come back as an empty string, so callers test only for
// empty.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool is_folder(const std::filesystem::path& p) {
  // The error_code overload does not throw: a missing or unreadable path simply counts as no
  // folder.
  std::error_code ec;
  return !p.empty() && std::filesystem::is_directory(p, ec);
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::filesystem::path xdg_download_dir(const std::string& home) {
  std::string config = env("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home + "/.config";
  if (config.empty()) return {};
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    // The key must start the line, so a commented-out entry is passed over; the first entry found
    // decides the result.
    if (!line.starts_with(key)) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With a home of /home/u, "$HOME/Downloads" loses its first five characters and becomes
    // /home/u/Downloads. A value that is still not absolute, such as one with an unpaired quote in
    // front, is refused below.
    if (v.starts_with("$HOME")) v = home + v.substr(5);
    if (!v.starts_with("/")) return {};
    return v;
  }
  return {};
}

}  // namespace

std::string export_text(const std::vector<BufferedLogLine>& lines, bool with_time) {
  std::string out;
  for (const auto& l : lines) append_line(out, l, with_time);
  return out;
}

std::string export_text(const LogRing& ring, bool with_time) {
  std::string out;
  for (const auto& l : ring.lines()) append_line(out, l, with_time);
  return out;
}

std::string safe_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    std::size_t len = utf8_length(c);
    // A lead byte without all its continuation bytes, or of a malformed
    // sequence (overlong, surrogate, past U+10FFFF), stands alone (and is
    // replaced): what follows it is looked at on its own, and the name
    // stays valid UTF-8.
    bool whole = c < 0x80 || logs::valid_utf8_sequence(name, i, len);
    if (!whole) len = 1;
    // U+0080 to U+009F are control characters too; in UTF-8 they are the byte C2 followed by 80 to
    // 9F.
    bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    bool bad = !whole || c < 0x20 || c == 0x7F || c1 || c == '/' || c == '\\' || c == ':' ||
               c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    const std::size_t adds = bad ? 1 : len;
    // Counts the bytes about to be written, not those read: at 199 bytes a '/' still fits as '_',
    // but a two-byte character ends the name there.
    if (out.size() + adds > 200) break;
    if (bad)
      out += '_';
    else
      out.append(name.substr(i, len));
    i += len;
  }
  // Must come before front(), which needs a non-empty string. Only an empty input gets here empty,
  // since a refused character still adds '_'.
  if (out.empty()) out = "log";
  if (out.front() == '.') out.front() = '_';
  return out;
}

std::string download_file_name(std::string_view pod, std::string_view ns, std::time_t at) {
  std::tm local{};
  ::localtime_r(&at, &local);
  char stamp[32];
  // Hyphens stand between the time's parts because safe_file_name would turn colons into '_'.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &local);
  std::string base = std::string(pod) + "-" + std::string(ns) + "-" + stamp;
  // The name is made safe before the extension, so the cut never eats it.
  std::string safe = safe_file_name(base);
  // The 200-byte limit applies to the part before the extension, so the whole name can reach 204
  // bytes.
  return safe + ".log";
}

std::filesystem::path downloads_folder() {
  std::string home = env("HOME");
  if (auto xdg = xdg_download_dir(home); is_folder(xdg)) return xdg;
  if (!home.empty() && is_folder(std::filesystem::path(home) / "Downloads"))
    return std::filesystem::path(home) / "Downloads";
  if (is_folder(home)) return home;
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : tmp;
}

std::expected<std::filesystem::path, std::string> write_log_file(
    const std::filesystem::path& folder, std::string_view name, std::string_view text) {
  auto path = folder / std::string(name);
  // An existing file is emptied as soon as it is opened; the umask narrows the 0666 mode of a new
  // one.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  // write() may take fewer bytes than offered, so each round goes on from what is done; a call
  // interrupted by a signal is repeated.
  while (done < text.size()) {
    auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is taken before close(), which may change errno.
      std::string msg = std::strerror(errno);
      ::close(fd);
      return std::unexpected(msg);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts as well.
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return path;
}

}  // namespace quillfen::logs
