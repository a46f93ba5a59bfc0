#include "tests/fakecluster/shell.hpp"

#include <fmt/format.h>

#include <thread>

#include "tests/fakecluster/status.hpp"

namespace quillfen::fakecluster {
namespace {

using json = nlohmann::json;

// Splits into words with quotes and $VAR expansion; operators ; && || are words of their own.
std::vector<std::string> tokenize(const std::string& s, const ShellContext& ctx) {
  std::vector<std::string> out;
  std::string cur;
  bool in_word = false;
  auto expand = [&](std::size_t& i) {
    std::size_t j = i + 1;
    bool braces = j < s.size() && s[j] == '{';
    if (braces) ++j;
    std::size_t start = j;
    if (j < s.size() && s[j] == '?') {
      ++j;
    } else {
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
    }
    std::string name = s.substr(start, j - start);
    if (braces && j < s.size() && s[j] == '}') ++j;
    if (name.empty()) {
      cur += '$';
    } else {
      auto it = ctx.env.find(name);
      if (it != ctx.env.end()) cur += it->second;
    }
    i = j - 1;
    in_word = true;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\'') {
      auto e = s.find('\'', i + 1);
      if (e == std::string::npos) e = s.size();
      cur += s.substr(i + 1, e - i - 1);
      i = e;
      in_word = true;
    } else if (c == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size()) {
          cur += s[++i];
        } else if (s[i] == '$') {
          expand(i);
        } else {
          cur += s[i];
        }
        ++i;
      }
      in_word = true;
    } else if (c == '$') {
      expand(i);
    } else if (c == '\\' && i + 1 < s.size()) {
      cur += s[++i];
      in_word = true;
    } else if (c == ';' || c == '\n' || (c == '&' && i + 1 < s.size() && s[i + 1] == '&') ||
               (c == '|' && i + 1 < s.size() && s[i + 1] == '|')) {
      if (in_word) out.push_back(cur);
      cur.clear();
      in_word = false;
      if (c == ';' || c == '\n') {
        out.push_back(";");
      } else {
        out.push_back(std::string(2, c));
        ++i;
      }
    } else if (c == ' ' || c == '\t') {
      if (in_word) out.push_back(cur);
      cur.clear();
      in_word = false;
    } else {
      cur += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(cur);
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n == '\\' ? '\\' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

ShellContext shell_context(const json& pod, const std::string& container) {
  ShellContext ctx;
  std::string name = pod.value("metadata", json::object()).value("name", "pod");
  ctx.env = {{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
             {"HOSTNAME", name},
             {"HOME", "/root"},
             {"KUBERNETES_SERVICE_HOST", "10.96.0.1"},
             {"KUBERNETES_SERVICE_PORT", "443"},
             {"KUBERNETES_PORT", "tcp://10.96.0.1:443"}};
  for (const auto& c : pod.value("spec", json::object()).value("containers", json::array())) {
    if (c.value("name", "") != container) continue;
    for (const auto& e : c.value("env", json::array()))
      if (e.contains("value") && e["value"].is_string()) ctx.env[e.value("name", "")] = e["value"];
  }
  ctx.files = {{"/etc/hostname", name + "\n"},
               {"/etc/os-release",
                "NAME=\"Alpine Linux\"\nID=alpine\nVERSION_ID=3.20.0\nPRETTY_NAME=\"Alpine Linux "
                "v3.20\"\n"},
               {"/proc/1/cmdline", container},
               {"/var/run/secrets/kubernetes.io/serviceaccount/namespace",
                pod.value("metadata", json::object()).value("namespace", "default")}};
  return ctx;
}

ExecResult run_command(ShellContext& ctx, const std::vector<std::string>& argv,
                       const std::string& input) {
  ExecResult r;
  if (argv.empty()) return r;
  std::string cmd = argv[0];
  auto slash = cmd.rfind('/');
  std::string base = slash == std::string::npos ? cmd : cmd.substr(slash + 1);
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  if (base == "sh" || base == "bash" || base == "ash") {
    if (args.size() >= 2 && args[0] == "-c") return run_script(ctx, args[1], input);
    // A shell reading its script from stdin.
    return run_script(ctx, input, "");
  }
  if (base == "echo") {
    bool newline = true;
    if (!args.empty() && args[0] == "-n") {
      newline = false;
      args.erase(args.begin());
    }
    r.out = fmt::format("{}", fmt::join(args, " ")) + (newline ? "\n" : "");
  } else if (base == "printf") {
    if (!args.empty()) {
      std::string f = unescape(args[0]);
      std::size_t ai = 1;
      std::string out;
      for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '%' && i + 1 < f.size() && (f[i + 1] == 's' || f[i + 1] == 'd')) {
          out += ai < args.size() ? args[ai++] : "";
          ++i;
        } else {
          out += f[i];
        }
      }
      r.out = out;
    }
  } else if (base == "cat") {
    if (args.empty() || args[0] == "-") {
      r.out = input;
    } else {
      for (const auto& f : args) {
        auto it = ctx.files.find(f);
        if (it == ctx.files.end()) {
          r.err += fmt::format("cat: can't open '{}': No such file or directory\n", f);
          r.exit_code = 1;
        } else {
          r.out += it->second;
        }
      }
    }
  } else if (base == "env" || base == "printenv") {
    if (base == "printenv" && !args.empty()) {
      auto it = ctx.env.find(args[0]);
      if (it == ctx.env.end())
        r.exit_code = 1;
      else
        r.out = it->second + "\n";
    } else {
      for (const auto& [k, v] : ctx.env) r.out += k + "=" + v + "\n";
    }
  } else if (base == "hostname") {
    r.out = ctx.env["HOSTNAME"] + "\n";
  } else if (base == "pwd") {
    r.out = ctx.cwd + "\n";
  } else if (base == "ls") {
    r.out = "bin\ndev\netc\nhome\nlib\nproc\nroot\nrun\nsys\ntmp\nusr\nvar\n";
  } else if (base == "true") {
  } else if (base == "false") {
    r.exit_code = 1;
  } else if (base == "exit") {
    try {
      r.exit_code = args.empty() ? 0 : std::stoi(args[0]);
    } catch (...) {
      r.exit_code = 2;
    }
  } else if (base == "sleep") {
    double s = 0;
    try {
      s = args.empty() ? 0 : std::stod(args[0]);
    } catch (...) {
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<long>(std::min(s, 5.0) * 1000)));
  } else if (base == "whoami") {
    r.out = "root\n";
  } else if (base == "id") {
    r.out = "uid=0(root) gid=0(root) groups=0(root)\n";
  } else if (base == "date") {
    r.out = now_rfc3339() + "\n";
  } else {
    r.err = fmt::format("sh: {}: not found\n", cmd);
    r.exit_code = 127;
  }
  return r;
}

ExecResult run_script(ShellContext& ctx, const std::string& script, const std::string& input) {
  ExecResult total;
  std::vector<std::string> words = tokenize(script, ctx);
  std::vector<std::string> cmd;
  std::string pending_op = ";";
  int last = 0;
  auto run = [&]() -> bool {
    if (cmd.empty()) return true;
    bool go =
        pending_op == ";" || (pending_op == "&&" && last == 0) || (pending_op == "||" && last != 0);
    if (go) {
      if (cmd[0] == "exit") {
        ExecResult r = run_command(ctx, cmd, input);
        total.exit_code = r.exit_code;
        return false;
      }
      if (cmd[0] == "export" && cmd.size() > 1) {
        for (std::size_t i = 1; i < cmd.size(); ++i) {
          auto eq = cmd[i].find('=');
          if (eq != std::string::npos) ctx.env[cmd[i].substr(0, eq)] = cmd[i].substr(eq + 1);
        }
        last = 0;
      } else if (cmd.size() == 1 && cmd[0].find('=') != std::string::npos && cmd[0][0] != '=') {
        auto eq = cmd[0].find('=');
        ctx.env[cmd[0].substr(0, eq)] = cmd[0].substr(eq + 1);
        last = 0;
      } else {
        // ">&2" and "1>&2" send the command's output to stderr.
        bool to_err = false;
        std::erase_if(cmd, [&](const std::string& w) {
          bool redirect = w == ">&2" || w == "1>&2";
          to_err = to_err || redirect;
          return redirect;
        });
        ExecResult r = run_command(ctx, cmd, input);
        (to_err ? total.err : total.out) += r.out;
        total.err += r.err;
        last = r.exit_code;
      }
      ctx.env["?"] = std::to_string(last);
    }
    cmd.clear();
    return true;
  };
  for (const auto& w : words) {
    if (w == ";" || w == "&&" || w == "||") {
      if (!run()) return total;
      pending_op = w;
    } else {
      cmd.push_back(w);
    }
  }
  if (!run()) return total;
  total.exit_code = last;
  return total;
}

std::string InteractiveShell::feed(const std::string& bytes, bool& done, int& exit_code) {
  std::string shown;
  for (char c : bytes) {
    if (c == '\r' || c == '\n') {
      if (tty_) shown += "\r\n";
      std::string line = line_;
      line_.clear();
      auto words = tokenize(line, ctx_);
      if (!words.empty() && words[0] == "exit") {
        exit_code = words.size() > 1 ? std::atoi(words[1].c_str()) : 0;
        done = true;
        return shown;
      }
      ExecResult r = run_script(ctx_, line, "");
      std::string out = r.out + r.err;
      if (tty_) {
        std::string conv;
        for (char o : out) {
          if (o == '\n') conv += '\r';
          conv += o;
        }
        out = conv;
      }
      shown += out + prompt();
    } else if (c == 0x7f || c == 0x08) {
      if (!line_.empty()) {
        line_.pop_back();
        if (tty_) shown += "\b \b";
      }
    } else if (c == 0x04 && line_.empty()) {
      done = true;
      exit_code = 0;
      return shown;
    } else {
      line_ += c;
      if (tty_) shown += c;
    }
  }
  return shown;
}

}  // namespace quillfen::fakecluster
