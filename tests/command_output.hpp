#pragma once
// The standard output of a shell command, for tests that check the program
// against real tools (kubectl).
#include <cstdio>
#include <string>

namespace quillfen::testing {

inline std::string run_command(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace quillfen::testing
