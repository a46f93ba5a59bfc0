/*
 * Runs small shell scripts against an in-memory picture of a container, with no real process or
 * file system behind it. A script is cut into words, the words are walked with their operators and
 * `if` blocks, and each simple command is either handled on the spot or answered with canned or
 * computed output. Nested shells come back through the same entry point, so the layers recurse.
 * One ShellContext is passed by reference through them all and carries variables, the last status
 * and the mark that a shell was exec'd. The interactive part at the end feeds typed lines to the
 * same machinery and turns its results into terminal text.
 */
#include "tests/fakecluster/shell.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <thread>

#include "tests/fakecluster/status.hpp"

namespace quillfen::fakecluster {
namespace {

using json = nlohmann::json;

// Splits into words with quotes and $VAR expansion; operators ; && || are words of their own.
std::vector<std::string> tokenize(const std::string& s, const ShellContext& ctx) {
  std::vector<std::string> out;
  std::string cur;
  // Kept apart from `cur` being empty, so that '' or "" still yields a word, an empty one.
  bool in_word = false;
  // Called with `i` on the `$`. Handles $NAME, ${NAME} and $?; with no name after it the `$` stays
  // literal, and an unset variable adds no text.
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
    } else if (name == "?") {
      cur += std::to_string(ctx.last_status);
    } else {
      auto it = ctx.env.find(name);
      if (it != ctx.env.end()) cur += it->second;
    }
    // Leaves `i` on the last character used, because the calling loops step past it themselves.
    // For ${HOME}/x starting at 0, `j` ends at 7 and `i` at 6, so reading goes on at the slash.
    i = j - 1;
    in_word = true;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\'') {
      // Nothing is expanded or escaped between single quotes. A missing closing quote takes the
      // rest of the string.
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
      // An operator ends the current word even without spaces, so a;b gives three words. A single
      // & or | does not get here and stays in its word, which keeps 2>&1 whole for redirect().
      if (in_word) out.push_back(cur);
      cur.clear();
      in_word = false;
      if (c == ';' || c == '\n') {
        // A newline is stored as ; so the later steps know only three separators.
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

// Resolves backslash escapes in a printf format. An unknown escape keeps its character and loses
// the backslash; a lone backslash at the end is kept.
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

// Builds the starting state from the pod's JSON, with fallbacks where metadata or spec is absent.
// An unknown container name is no error: it gets just the default variables.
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
    // Applied after the defaults, so the container's own PATH or HOME wins, and of two entries
    // with one name the later counts. Entries without a string `value` are passed over.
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

// Runs one command whose words are already expanded and free of redirections. Matching uses the
// part after the last slash, so /bin/ls and ls are the same, while the "not found" message quotes
// the name as given.
ExecResult run_command(ShellContext& ctx, const std::vector<std::string>& argv,
                       const std::string& input) {
  ExecResult r;
  if (argv.empty()) return r;
  std::string cmd = argv[0];
  auto slash = cmd.rfind('/');
  std::string base = slash == std::string::npos ? cmd : cmd.substr(slash + 1);
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  if (base == "sh" || base == "bash" || base == "ash") {
    // The script given with -c inherits `input`, so a cat inside it can read it. In the other case
    // the input is the script itself, and its commands get an empty one.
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
        // Both %s and %d paste the next argument as text, with no number check. A missing argument
        // counts as empty: '%s-%s' with only `a` prints "a-".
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
          // A missing file sets the status to 1 but does not end the loop, so the files that exist
          // are still printed.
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
      // std::stoi throws both for text that is no number and for one too large for int; either way
      // the status is 2.
      r.exit_code = 2;
    }
  } else if (base == "sleep") {
    double s = 0;
    try {
      s = args.empty() ? 0 : std::stod(args[0]);
    } catch (...) {
    }
    // Blocks the calling thread, for 5 seconds at most: 0.25 waits 250 ms, 60 waits 5000 ms. An
    // argument that does not parse leaves `s` at 0.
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
    // 127 is the status shells use for a command that was not found.
    r.exit_code = 127;
  }
  return r;
}

namespace {

// What a command's redirections make of its two streams.
enum class Sink : std::uint8_t { Out, Err, Null };

// Removes the redirections of a command ("2>&1", ">/dev/null", "> /dev/null",
// "2>/dev/null", ">&2", "1>&2", "&>/dev/null") and applies them left to
// right, as a shell does.
void redirect(std::vector<std::string>& cmd, Sink& out, Sink& err) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < cmd.size(); ++i) {
    std::string w = cmd[i];
    const bool bare = w == ">" || w == "1>" || w == "2>" || w == "&>";
    // Joins an operator and its separate target, so "2>" "/dev/null" is matched like the one-word
    // form.
    if (bare && i + 1 < cmd.size()) w += cmd[++i];
    if (w == ">/dev/null" || w == "1>/dev/null") {
      out = Sink::Null;
    } else if (w == "2>/dev/null") {
      err = Sink::Null;
    } else if (w == "&>/dev/null") {
      out = err = Sink::Null;
    } else if (w == "2>&1") {
      // Copies where stdout goes at this moment, so order matters. With ">/dev/null 2>&1" both
      // streams are dropped; with "2>&1 >/dev/null" error text lands in stdout and only normal
      // output is dropped.
      err = out;
    } else if (w == ">&2" || w == "1>&2") {
      out = err;
    } else {
      kept.push_back(std::move(w));
    }
  }
  cmd = std::move(kept);
}

// Text for Sink::Null matches neither test and is dropped.
void send(ExecResult& total, Sink sink, const std::string& text) {
  if (sink == Sink::Out) total.out += text;
  if (sink == Sink::Err) total.err += text;
}

bool is_shell(const std::string& cmd) {
  const std::string base = cmd.substr(cmd.rfind('/') == std::string::npos ? 0 : cmd.rfind('/') + 1);
  return base == "sh" || base == "ash";
}

// Where `command -v` finds a name: the builtins by name, the programs of
// the container's image (a small Alpine: no bash) by path.
std::optional<std::string> command_path(const std::string& name) {
  // These lists are separate from the branches of run_command(): a command added there is reported
  // by `command -v` only once it is named here too.
  for (const char* builtin : {"command", "exec", "exit", "export", "true", "false", "echo",
                              "printf", "pwd"})
    if (name == builtin) return name;
  for (const char* program : {"sh", "ash", "cat", "env", "printenv", "hostname", "ls", "sleep",
                              "whoami", "id", "date"})
    if (name == program) return "/bin/" + name;
  return std::nullopt;
}

// What a run of words hands back to its caller. `stop` climbs through nested `if` blocks up to
// run_script(), which keeps only `last`. An exit inside sh -c therefore ends that inner script,
// and the outer one goes on.
struct Flow {
  int last = 0;
  bool stop = false;  // exit, or exec replaced the shell
};

bool is_separator(const std::string& w) {
  return w == ";" || w == "&&" || w == "||";
}

Flow run_words(ShellContext& ctx, const std::vector<std::string>& words, std::size_t begin,
               std::size_t end, const std::string& input, ExecResult& total);

// One simple command.
Flow run_simple(ShellContext& ctx, std::vector<std::string> cmd, const std::string& input,
                ExecResult& total) {
  Flow f;
  Sink out = Sink::Out, err = Sink::Err;
  redirect(cmd, out, err);
  // A command made of redirections alone does nothing and succeeds.
  if (cmd.empty()) return f;
  if (cmd[0] == "exit") {
    f.last = run_command(ctx, cmd, input).exit_code;
    f.stop = true;
    return f;
  }
  if (cmd[0] == "exec") {
    // The shell becomes the command: nothing after it runs. A shell without
    // a script becomes the interactive one.
    cmd.erase(cmd.begin());
    // Set before the command runs and carried to the final return, so "exec ls; echo x" gives the
    // status of ls and skips the echo.
    f.stop = true;
    // Only noted here; InteractiveShell::start() reads the mark and opens a prompt instead of
    // ending the session.
    if (cmd.size() == 1 && is_shell(cmd[0])) ctx.exec_shell = true;
    if (cmd.empty() || ctx.exec_shell) return f;
  }
  if (cmd[0] == "command" && cmd.size() == 3 && cmd[1] == "-v") {
    const auto path = command_path(cmd[2]);
    // Goes through the sink, so a probe such as "command -v bash >/dev/null" stays silent and is
    // judged by its status alone.
    if (path) send(total, out, *path + "\n");
    f.last = path ? 0 : 1;
    return f;
  }
  if (cmd[0] == "export" && cmd.size() > 1) {
    for (std::size_t i = 1; i < cmd.size(); ++i) {
      auto eq = cmd[i].find('=');
      // Splits at the first equals sign: A=b=c sets A to "b=c". A name without one is left as it
      // is.
      if (eq != std::string::npos) ctx.env[cmd[i].substr(0, eq)] = cmd[i].substr(eq + 1);
    }
    return f;
  }
  // An assignment counts only when it is the whole command, and needs a name before the equals
  // sign.
  if (cmd.size() == 1 && cmd[0].find('=') != std::string::npos && cmd[0][0] != '=') {
    auto eq = cmd[0].find('=');
    ctx.env[cmd[0].substr(0, eq)] = cmd[0].substr(eq + 1);
    return f;
  }
  ExecResult r = run_command(ctx, cmd, input);
  send(total, out, r.out);
  send(total, err, r.err);
  f.last = r.exit_code;
  return f;
}

// The word after the `if` that starts at `i` and its `fi`, skipping
// nested ones; `then` and `else` are the positions of this if's own.
struct IfParts {
  // 0 can mean "not found" because the `if` itself comes first, so its parts sit at 1 or later.
  std::size_t then = 0, otherwise = 0, fi = 0;  // 0: not found
};
IfParts if_parts(const std::vector<std::string>& words, std::size_t i, std::size_t end) {
  IfParts p;
  int depth = 0;
  for (std::size_t j = i; j < end; ++j) {
    // Keywords count only where a command may begin, so "echo fi" does not close a block.
    const bool at_start = j == i || is_separator(words[j - 1]) || words[j - 1] == "then" ||
                          words[j - 1] == "else";
    if (!at_start) continue;
    if (words[j] == "if") {
      ++depth;
    } else if (words[j] == "fi" && --depth == 0) {
      // For "if true; then echo a; else echo b; fi" the words give then = 3, otherwise = 7 and fi
      // = 11. An inner `fi` only lowers `depth`, and the search goes on.
      p.fi = j;
      return p;
    } else if (depth == 1 && words[j] == "then" && p.then == 0) {
      p.then = j;
    } else if (depth == 1 && words[j] == "else" && p.otherwise == 0) {
      p.otherwise = j;
    }
  }
  return IfParts{};
}

Flow run_words(ShellContext& ctx, const std::vector<std::string>& words, std::size_t begin,
               std::size_t end, const std::string& input, ExecResult& total) {
  Flow f;
  std::string pending_op = ";";
  std::size_t i = begin;
  while (i < end) {
    if (is_separator(words[i])) {
      pending_op = words[i++];
      continue;
    }
    // A skipped command leaves `f.last` alone, which makes chains work: in "false && echo a ||
    // echo b" the status stays 1 past the skipped echo, so the || branch runs.
    const bool go = pending_op == ";" || (pending_op == "&&" && f.last == 0) ||
                    (pending_op == "||" && f.last != 0);
    std::size_t next = i;
    Flow done;
    if (words[i] == "if") {
      // Looked up even when the block will be skipped, since `next` has to step over all of it,
      // including the separators inside.
      const IfParts p = if_parts(words, i, end);
      if (p.then == 0 || p.fi == 0) {
        send(total, Sink::Err, "sh: syntax error: unexpected end of file\n");
        f.last = 2;
        f.stop = true;
        return f;
      }
      next = p.fi + 1;
      if (go) {
        const Flow cond = run_words(ctx, words, i + 1, p.then, input, total);
        // An exit or exec within the condition ends the script before either branch is chosen.
        if (cond.stop) return cond;
        // If the condition fails and there is no else, `done` keeps its defaults and the whole
        // block has status 0.
        if (cond.last == 0)
          done = run_words(ctx, words, p.then + 1, p.otherwise ? p.otherwise : p.fi, input, total);
        else if (p.otherwise)
          done = run_words(ctx, words, p.otherwise + 1, p.fi, input, total);
      }
    } else {
      while (next < end && !is_separator(words[next])) ++next;
      if (go)
        done = run_simple(ctx, std::vector<std::string>(words.begin() + i, words.begin() + next),
                          input, total);
    }
    if (go) {
      f.last = done.last;
      // Stored in the context so that $? can be expanded when a later script or typed line is
      // tokenized.
      ctx.last_status = f.last;
      if (done.stop) {
        f.stop = true;
        return f;
      }
    }
    i = next;
  }
  return f;
}

}  // namespace

ExecResult run_script(ShellContext& ctx, const std::string& script, const std::string& input) {
  ExecResult total;
  // Splitting and expansion cover the whole script in one pass, using the context as it is before
  // the first command runs.
  const std::vector<std::string> words = tokenize(script, ctx);
  total.exit_code = run_words(ctx, words, 0, words.size(), input, total).last;
  return total;
}

namespace {

// Puts a carriage return before each newline, since a raw terminal would otherwise move down
// without going back to the first column.
std::string terminal_lines(std::string out) {
  std::string conv;
  for (char o : out) {
    if (o == '\n') conv += '\r';
    conv += o;
  }
  return conv;
}

}  // namespace

// Runs the opening script. Unless it exec'd a shell, the session ends with the script's status;
// otherwise a prompt follows the output. `done` and `exit_code` are not written in that second
// case, so the caller must set them beforehand.
std::string InteractiveShell::start(const std::string& script, bool& done, int& exit_code) {
  ExecResult r = run_script(ctx_, script, "");
  std::string out = r.out + r.err;
  if (tty_) out = terminal_lines(std::move(out));
  if (!ctx_.exec_shell) {
    done = true;
    exit_code = r.exit_code;
    return out;
  }
  return out + prompt();
}

// Takes input in pieces of any size: an unfinished line waits in `line_` for the next call.
// Returns the text to show, with typed characters echoed only on a tty. Once `done` is set, the
// remaining bytes are dropped.
std::string InteractiveShell::feed(const std::string& bytes, bool& done, int& exit_code) {
  std::string shown;
  for (char c : bytes) {
    if (c == '\r' || c == '\n') {
      if (tty_) shown += "\r\n";
      std::string line = line_;
      line_.clear();
      auto words = tokenize(line, ctx_);
      // Caught before run_script(), whose result carries a status but not the fact that the script
      // asked to stop. std::atoi turns a word that is no number into 0.
      if (!words.empty() && words[0] == "exit") {
        exit_code = words.size() > 1 ? std::atoi(words[1].c_str()) : 0;
        done = true;
        return shown;
      }
      ExecResult r = run_script(ctx_, line, "");
      std::string out = r.out + r.err;
      if (tty_) out = terminal_lines(std::move(out));
      shown += out + prompt();
    } else if (c == 0x7f || c == 0x08) {
      // With nothing typed there is no echo either, so backspace cannot eat into the prompt. The
      // echo steps back, overwrites with a space and steps back again.
      if (!line_.empty()) {
        line_.pop_back();
        if (tty_) shown += "\b \b";
      }
    } else if (c == 0x04 && line_.empty()) {
      // Ctrl-D means end of input only on an empty line, and then the session ends with status 0.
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
