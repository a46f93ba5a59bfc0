// A real pseudo-terminal behind a container's exec, for tests that need
// real programs (sh, printf streams, vi, less): the command runs with a
// clean environment in a temporary folder of its own, which goes with the
// process. Off unless the fake is started with it (Options::pty_exec).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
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
// Ends the process group (when `hang_up`), waits for it, closes the
// terminal and removes the folder; returns the exit code (128 + signal).
int finish_pty_process(PtyProcess& p, bool hang_up);

}  // namespace quillfen::fakecluster
