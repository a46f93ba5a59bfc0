#include "tests/fakecluster/pty_exec.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quillfen::fakecluster {

std::expected<PtyProcess, std::string> start_pty_process(const std::vector<std::string>& argv,
                                                         std::uint16_t cols, std::uint16_t rows) {
  if (argv.empty()) return std::unexpected(std::string("no command"));
  char pattern[] = "/tmp/quillfen-pty-XXXXXX";
  if (!mkdtemp(pattern)) return std::unexpected(std::string("no temporary folder"));
  PtyProcess p;
  p.folder = pattern;
  winsize ws{};
  ws.ws_col = cols ? cols : 80;
  ws.ws_row = rows ? rows : 24;
  // Everything the child needs is made before the fork.
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + p.folder,
                                  "TERM=dumb", "LANG=C.UTF-8", "PS1=$ "};
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    std::filesystem::remove_all(p.folder);
    return std::unexpected(std::string("forkpty: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // The fake blocks SIGINT and SIGTERM and ignores SIGPIPE; a program in
    // a container starts with neither.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (chdir(pattern) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  p.master = master;
  p.pid = pid;
  return p;
}

void resize_pty(const PtyProcess& p, std::uint16_t cols, std::uint16_t rows) {
  if (p.master < 0 || cols == 0 || rows == 0) return;
  winsize ws{};
  ws.ws_col = cols;
  ws.ws_row = rows;
  ioctl(p.master, TIOCSWINSZ, &ws);  // the terminal sends SIGWINCH itself
}

void hang_up_pty_process(const PtyProcess& p) {
  if (p.pid > 0) kill(-p.pid, SIGHUP), kill(p.pid, SIGHUP);
}

void kill_pty_process(const PtyProcess& p) {
  if (p.pid > 0) kill(-p.pid, SIGKILL), kill(p.pid, SIGKILL);
}

std::optional<int> reap_pty_process(PtyProcess& p) {
  if (p.pid <= 0) return 0;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(p.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done == 0) return std::nullopt;
  p.pid = -1;
  if (done < 0) return 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void release_pty_process(PtyProcess& p) {
  if (p.master >= 0) close(p.master), p.master = -1;
  if (!p.folder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(p.folder, ec);
    p.folder.clear();
  }
}

}  // namespace quillfen::fakecluster
