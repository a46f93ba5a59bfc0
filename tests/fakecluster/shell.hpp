// A tiny scripted shell that exec runs in a fake container: echo, cat,
// env, printf, hostname, pwd, ls, true, false, exit N and sh -c scripts
// made of those, with $VAR expansion, quotes, ';', '&&' and '||'.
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
  // Returns what the terminal shows; sets `done` and `exit_code` on exit.
  std::string feed(const std::string& bytes, bool& done, int& exit_code);

 private:
  ShellContext ctx_;
  bool tty_;
  std::string line_;
};

}  // namespace quillfen::fakecluster
