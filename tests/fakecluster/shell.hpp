// A tiny scripted shell that exec runs in a fake container: echo, cat,
// env, printf, hostname, pwd, ls, true, false, exit N, exec, command -v
// and sh -c scripts made of those, with $VAR expansion, quotes, ';', '&&',
// '||', if/then/else/fi and redirections to /dev/null or between the two
// streams. The image is a small Alpine: sh, no bash.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/fakecluster/fake_cluster.hpp"

namespace quillfen::fakecluster {

struct ShellContext {
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> files;
  std::string cwd = "/";
  int last_status = 0;      // $?
  bool exec_shell = false;  // a script ended in `exec sh`: the shell goes on interactively
};

ShellContext shell_context(const nlohmann::json& pod, const std::string& container);
ExecResult run_command(ShellContext& ctx, const std::vector<std::string>& argv,
                       const std::string& input);
ExecResult run_script(ShellContext& ctx, const std::string& script, const std::string& input);

// An interactive shell fed by a terminal: lines in, output out.
class InteractiveShell {
 public:
  InteractiveShell(ShellContext ctx, bool tty) : ctx_(std::move(ctx)), tty_(tty) {}
  std::string prompt() const { return "/ # "; }
  // Runs the script a terminal exec started with (`sh -c SCRIPT`); when it
  // ends in `exec sh` the shell goes on and its prompt follows, else `done`
  // and `exit_code` are set.
  std::string start(const std::string& script, bool& done, int& exit_code);
  // Returns what the terminal shows; sets `done` and `exit_code` on exit.
  std::string feed(const std::string& bytes, bool& done, int& exit_code);

 private:
  ShellContext ctx_;
  bool tty_;
  std::string line_;
};

}  // namespace quillfen::fakecluster
