#pragma once
// Runs a check where no new thread can start: in a child process whose
// address space is capped a few MiB above what it maps, so a thread's stack
// (8 MiB) cannot be mapped and std::thread throws std::system_error, as it
// does when the system has no thread left to give. The cap holds for root
// too, unlike a limit on the number of processes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace quillfen::testing {

enum class ThreadlessOutcome { Passed, Failed, ThreadsStillStart, ChildDied };

inline const char* outcome_text(ThreadlessOutcome o) {
  switch (o) {
    case ThreadlessOutcome::Passed: return "passed";
    case ThreadlessOutcome::Failed: return "the check failed";
    case ThreadlessOutcome::ThreadsStillStart: return "threads still start under the cap";
    case ThreadlessOutcome::ChildDied: return "the child process died";
  }
  return "?";
}

// `check` runs in the child once a probe thread has failed to start; its
// verdict is the child's exit code.
inline ThreadlessOutcome run_without_threads(const std::function<bool()>& check) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return ThreadlessOutcome::ChildDied;
  if (pid == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit cap{mapped + (4u << 20), mapped + (4u << 20)};
    if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(3);
    try {
      std::thread([] {}).join();
      ::_exit(2);
    } catch (...) {
    }
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return ThreadlessOutcome::ChildDied;
  switch (WEXITSTATUS(status)) {
    case 0: return ThreadlessOutcome::Passed;
    case 1: return ThreadlessOutcome::Failed;
    case 2: return ThreadlessOutcome::ThreadsStillStart;
    default: return ThreadlessOutcome::ChildDied;
  }
}

}  // namespace quillfen::testing
