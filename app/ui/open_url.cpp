/*
 * Hands a checked web address to xdg-open in a child process and collects that child on a detached
 * thread, so the caller does not wait for it.
 */
#include "app/ui/open_url.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace quillfen::ui {

bool is_web_address(std::string_view url) {
  if (!(url.starts_with("https://") || url.starts_with("http://"))) return false;
  const std::size_t scheme = url.starts_with("https://") ? 8 : 7;
  if (url.size() <= scheme) return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

std::expected<void, std::string> open_url(std::string_view url) {
  if (!is_web_address(url)) return std::unexpected("Only http and https addresses are opened.");
  std::string program = "xdg-open";
  std::string arg(url);
  std::vector<char*> argv{program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns its error number, so the message is built from rc rather than errno.
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(std::string("Cannot start xdg-open: ") + std::strerror(rc));
  // Reap the opener off the UI thread.
  std::thread([pid] {
    int status = 0;
    // A wait interrupted by a signal starts again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace quillfen::ui
