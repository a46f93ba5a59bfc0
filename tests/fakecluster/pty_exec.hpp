// A real pseudo-terminal behind a container's exec, for tests that need
// real programs (sh, printf streams, vi, less): the command runs with a
// clean environment in a temporary folder of its own, which goes with the
// process. Off unless the fake is started with it (Options::pty_exec).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::fakecluster {

struct PtyProcess {
  int master = -1;  // non-blocking
  pid_t pid = -1;
  std::string folder;
};

std::expected<PtyProcess, std::string> start_pty_process(const std::vector<std::string>& argv,
                                                         std::uint16_t cols, std::uint16_t rows);
void resize_pty(const PtyProcess& p, std::uint16_t cols, std::uint16_t rows);
// Sends the process group SIGHUP (the terminal hung up), or SIGKILL.
void hang_up_pty_process(const PtyProcess& p);
void kill_pty_process(const PtyProcess& p);
// The exit code (128 + signal) once the process has ended, without waiting.
std::optional<int> reap_pty_process(PtyProcess& p);
// Closes the terminal and removes the folder.
void release_pty_process(PtyProcess& p);

}  // namespace quillfen::fakecluster
