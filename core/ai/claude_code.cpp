/*
 * Runs the claude command-line tool as a child process and turns its output into answer text or an
 * AiError. find_claude_cli picks the executable, start_tool launches it on fresh pipes, and the
 * resulting Tool owns the process, and each descriptor until a stream takes it over. run_claude
 * writes the prompt and collects standard error in detached tasks while its own loop reads
 * standard output, racing each read against the cancel mark. auth_status_within polls two
 * collecting tasks against a deadline instead. Detached tasks report through a mutex-guarded
 * TaskResult, shared so that it outlives whichever side ends first.
 */
#include "core/ai/claude_code.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/extend.hpp>
#include <boost/process/group.hpp>
#include <boost/process/io.hpp>
#include <boost/process/posix.hpp>
#include <boost/process/start_dir.hpp>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/ai/cancel.hpp"
#include "core/ai/json_read.hpp"
#include "core/ai/messages.hpp"
#include "core/bounded_text.hpp"
#include "core/text.hpp"

namespace quillfen::claude_code {

namespace asio = boost::asio;
namespace bp = boost::process;
namespace fs = std::filesystem;
using nlohmann::json;
namespace json_read = ai::json_read;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadBuffer = 16384;
constexpr std::size_t kAuthOutputKept = 64 * 1024;
constexpr std::chrono::seconds kAuthLimit{20};

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool runnable_file(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

// A pipe whose ends are closed in every program started later.
struct PipeEnds {
  int read = -1;
  int write = -1;
};
std::expected<PipeEnds, std::string> make_pipe() {
  int fds[2];
  // pipe2 sets close-on-exec in the same call, so a program started meanwhile by another thread
  // cannot inherit an end. A stray copy of a write end would keep the reader from seeing end of
  // file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return PipeEnds{fds[0], fds[1]};
}
// Resetting to -1 makes a second close harmless; the old number may by then belong to another open
// file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes to a pipe whose reader has gone must fail with EPIPE rather than
// end the program. Programs started here get the default back.
void ignore_broken_pipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// A started tool with the parent's ends of its pipes. Dropping it kills the
// tool's whole process group and reaps it.
struct Tool {
  bp::group group;
  bp::child child;
  int in = -1;
  int out = -1;
  int err = -1;
  Tool() = default;
  Tool(const Tool&) = delete;
  ~Tool() {
    std::error_code ec;
    // running() also reaps a child that has already ended, so the group is signalled just while
    // its leader is alive. valid() is false when the launch in start_tool threw and no child
    // exists.
    if (child.valid() && child.running(ec)) {
      group.terminate(ec);
      child.wait(ec);
    }
    close_fd(in);
    close_fd(out);
    close_fd(err);
  }
};

std::string exit_words(int native_status) {
  // native_status is the raw wait status, not an exit code: a tool that exits with 1 has the raw
  // value 256 and gives "exit status: 1", one killed by SIGKILL gives "signal: 9".
  if (WIFSIGNALED(native_status)) return fmt::format("signal: {}", WTERMSIG(native_status));
  return fmt::format("exit status: {}", WEXITSTATUS(native_status));
}

std::expected<std::unique_ptr<Tool>, std::string> start_tool(const fs::path& program,
                                                             const std::vector<std::string>& args,
                                                             bool stdin_pipe) {
  ignore_broken_pipes();
  auto out = make_pipe();
  auto err = make_pipe();
  auto in = make_pipe();
  if (!out || !err || !in) {
    for (auto* p : {&out, &err, &in})
      if (*p) {
        close_fd((*p)->read);
        close_fd((*p)->write);
      }
    return std::unexpected(!out ? out.error() : !err ? err.error() : in.error());
  }
  auto tool = std::make_unique<Tool>();
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int child_in = stdin_pipe ? in->read : devnull;
  try {
    // Binding duplicates the descriptors onto 0, 1 and 2; the duplicates lose close-on-exec, so
    // the tool keeps them while the originals close at exec. The group lets the tool's descendants
    // be killed with it. An ignored SIGPIPE would survive exec, hence the reset in on_exec_setup.
    tool->child = bp::child(
        bp::exe = program.string(), bp::args = args, bp::start_dir = (ec ? fs::path("/") : folder),
        bp::posix::fd.bind(0, child_in), bp::posix::fd.bind(1, out->write),
        bp::posix::fd.bind(2, err->write), tool->group,
        bp::extend::on_exec_setup = [](auto&) { ::signal(SIGPIPE, SIG_DFL); });
  } catch (const std::exception& e) {
    close_fd(devnull);
    for (auto* p : {&*out, &*err, &*in}) {
      close_fd(p->read);
      close_fd(p->write);
    }
    return std::unexpected(std::string(e.what()));
  }
  close_fd(devnull);
  // The parent has to drop its copies of the child's ends. While it held a write end, reading out
  // or err would not reach end of file; while it held the read end of in, writing to a tool that
  // has gone would not fail with EPIPE.
  close_fd(out->write);
  close_fd(err->write);
  close_fd(in->read);
  tool->out = out->read;
  tool->err = err->read;
  if (stdin_pipe)
    tool->in = in->write;
  else
    close_fd(in->write);
  return tool;
}

// What a task beside the run gathered, shared with the run.
struct TaskResult {
  std::mutex mutex;
  bool finished = false;
  std::string text;  // the error task: standard error; the prompt task: the write error
  std::size_t total = 0;
};

// Takes the prompt by value because the detached coroutine may outlast its caller's locals.
// Closing the pipe gives the tool end of file, which tells it the prompt is complete; after a
// failed write the error's message is kept for failure_detail.
asio::awaitable<void> write_prompt(asio::posix::stream_descriptor pipe, std::string bytes,
                                   std::shared_ptr<TaskResult> result) {
  auto [ec, n] = co_await asio::async_write(pipe, asio::buffer(bytes), kTuple);
  boost::system::error_code ignored;
  pipe.close(ignored);
  std::lock_guard lock(result->mutex);
  if (ec) result->text = ec.message();
  result->finished = true;
}

// Reads a pipe to its end, keeping its first `keep` bytes.
asio::awaitable<void> collect_output(asio::posix::stream_descriptor pipe, std::size_t keep,
                                     std::shared_ptr<TaskResult> result) {
  std::vector<char> buffer(kReadBuffer);
  while (true) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), kTuple);
    if (n > 0) {
      std::lock_guard lock(result->mutex);
      // Bytes past `keep` are still read, then dropped, because a tool blocked on a full pipe
      // would not end. With keep 65536 and 60000 bytes held, a piece of 16384 has room for 5536
      // and the other 10848 are discarded.
      const std::size_t room = result->text.size() < keep ? keep - result->text.size() : 0;
      result->text.append(buffer.data(), std::min(room, n));
      result->total += n;
    }
    if (ec) break;
  }
  std::lock_guard lock(result->mutex);
  result->finished = true;
}

bool finished(const std::shared_ptr<TaskResult>& r) {
  std::lock_guard lock(r->mutex);
  return r->finished;
}

std::string text_of_task(const std::shared_ptr<TaskResult>& r) {
  std::lock_guard lock(r->mutex);
  // The text was cut at a byte count, which can fall inside a multi-byte character, so it goes
  // through valid_utf8 before it enters a message.
  return bounded_text::valid_utf8(r->text);
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(kTuple);
}

// Waits for the tool to end without blocking a thread; its wait status, or
// nothing when it cannot be waited for.
asio::awaitable<std::optional<int>> wait_exit(Tool& tool, std::string& error) {
  while (true) {
    std::error_code ec;
    const bool running = tool.child.running(ec);
    if (ec) {
      error = ec.message();
      co_return std::nullopt;
    }
    if (!running) co_return tool.child.native_exit_code();
    co_await pause(std::chrono::milliseconds(50));
  }
}

// The wait blocks the thread, but should be brief, as SIGKILL cannot be handled or ignored.
// Afterwards the child counts as ended, so ~Tool does not signal the group again.
void kill_tool(Tool& tool) {
  std::error_code ec;
  tool.group.terminate(ec);
  tool.child.wait(ec);
}

// Hands the error back inside the tuple so that a failed read still counts as a completed branch
// for the `||` in run_claude. That operator waits for the first branch that does not throw: a read
// that threw at end of file would leave the run waiting for a cancel mark.
asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read_piece(
    asio::posix::stream_descriptor& pipe, std::vector<char>& buffer) {
  co_return co_await pipe.async_read_some(asio::buffer(buffer), kTuple);
}

// The tool runs in the temporary folder: a relative path found here would
// name nothing there.
fs::path claude_absolute_path(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::absolute(p, ec);
  return ec ? p : out;
}

}  // namespace

std::optional<fs::path> find_claude_cli(bool* refused_cmd) {
  if (refused_cmd) *refused_cmd = false;
  if (const char* forced = std::getenv("QUILLFEN_CLAUDE_PATH"); forced && *forced) {
    fs::path p(forced);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    return claude_absolute_path(p);
  }
  std::vector<fs::path> folders;
  const std::string path = env_text("PATH");
  // Splits PATH at the colons and skips empty entries. "/a::/b" has size 6: start 0 gives "/a",
  // start 3 finds a colon at once and adds nothing, start 4 runs to the end for "/b", and start 7
  // ends the loop.
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) folders.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (const std::string home = env_text("HOME"); !home.empty())
    for (auto sub : {".local/bin", ".claude/local", ".npm-global/bin", "AppData/Roaming/npm"})
      folders.push_back(fs::path(home) / sub);
  for (const auto& folder : folders)
    if (fs::path candidate = folder / "claude"; runnable_file(candidate))
      return claude_absolute_path(candidate);
  return std::nullopt;
}

std::vector<std::string> claude_cli_args(std::string_view model) {
  // Each option and value is its own argument and no shell is involved, so the multi-line system
  // prompt needs no quoting. The conversation goes through standard input instead.
  // parse_stream_line depends on the stream-json format chosen here.
  return {"-p",
          "--output-format",
          "stream-json",
          "--verbose",
          "--include-partial-messages",
          "--model",
          std::string(model),
          "--system-prompt",
          std::string(ai::system_prompt_text()),
          "--tools",
          "",
          "--strict-mcp-config",
          "--setting-sources",
          "",
          "--safe-mode",
          "--disable-slash-commands",
          "--no-session-persistence"};
}

std::string conversation_prompt(const json& messages) {
  if (!messages.is_array() || messages.empty()) return {};
  auto content_of = [](const json& m) { return json_read::text_at(m, {"content"}).value_or(""); };
  std::string out = content_of(messages[0]);
  if (messages.size() == 1) return out;
  out += "\n\n# Conversation so far\n";
  for (std::size_t i = 1; i < messages.size(); ++i) {
    // Any role but "assistant" is headed Operator, and the first message's role is not looked at.
    // With contents "B" and then "Q" from a user, the prompt is "B", the conversation heading, "##
    // Operator" over "Q", and the closing instruction.
    const bool answer = json_read::text_at(messages[i], {"role"}) == "assistant";
    out += fmt::format("\n## {}\n{}\n", answer ? "Your earlier answer" : "Operator",
                       content_of(messages[i]));
  }
  out += "\nReply to the operator's last message.\n";
  return out;
}

kube::Task<ClaudeAuthStatus> auth_status() {
  return auth_status_within(kAuthLimit);
}

kube::Task<ClaudeAuthStatus> auth_status_within(std::chrono::milliseconds limit) {
  auto path = find_claude_cli();
  if (!path) co_return ClaudeAuthStatus{};
  ClaudeAuthStatus status;
  status.path = *path;
  std::vector<std::string> args{"auth", "status"};
  auto tool = start_tool(*path, args, false);
  if (!tool) {
    status.kind = ClaudeAuthStatus::Kind::Failed;
    status.text = fmt::format("could not start {}: {}", path->string(), tool.error());
    co_return status;
  }
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto out = std::make_shared<TaskResult>();
  auto err = std::make_shared<TaskResult>();
  // Each descriptor moves out of the Tool, leaving -1 behind, so ~Tool does not close it a second
  // time. Both readers run side by side: draining one pipe to its end first could leave the tool
  // stuck writing to the other.
  asio::co_spawn(
      strand,
      collect_output(asio::posix::stream_descriptor(strand, std::exchange((*tool)->out, -1)),
                     kAuthOutputKept, out),
      asio::detached);
  asio::co_spawn(
      strand,
      collect_output(asio::posix::stream_descriptor(strand, std::exchange((*tool)->err, -1)),
                     kAuthOutputKept, err),
      asio::detached);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Waits for both pipes to end, not for the process, and looks at the clock about every 50 ms, so
  // the limit can be overrun by roughly that much.
  while (!(finished(out) && finished(err))) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_tool(**tool);
      status.kind = ClaudeAuthStatus::Kind::Failed;
      status.text = "`claude auth status` did not answer in time";
      co_return status;
    }
    co_await pause(std::chrono::milliseconds(50));
  }
  const std::string stdout_text = text_of_task(out);
  // The exit status is not consulted: output with a boolean loggedIn decides between signed in and
  // signed out.
  if (auto parsed = parse_auth_status(stdout_text)) {
    status.kind =
        parsed->first ? ClaudeAuthStatus::Kind::SignedIn : ClaudeAuthStatus::Kind::SignedOut;
    if (parsed->first) status.text = std::move(parsed->second);
  } else {
    status.kind = ClaudeAuthStatus::Kind::Failed;
    status.text = failure_detail(text_of_task(err), stdout_text);
  }
  co_return status;
}

kube::Task<std::expected<void, ai::AiError>> run_claude(ai::AiConfig config, json messages,
                                                        std::string request_key,
                                                        std::function<bool(std::string)> on_text) {
  using K = ai::AiError::Kind;
  bool refused_cmd = false;
  auto path = find_claude_cli(&refused_cmd);
  if (!path)
    co_return std::unexpected(ai::AiError::of(
        K::ClaudeCliMissing,
        refused_cmd ? "Only claude.cmd was found: install the native claude." : ""));
  const std::string model = ai::effective_model(config);
  if (!ai::is_safe_model_name(model))
    co_return std::unexpected(ai::AiError::of(K::Client, std::string(ai::kBadModelName)));
  auto started = start_tool(*path, claude_cli_args(model), true);
  if (!started)
    co_return std::unexpected(ai::AiError::of(
        K::Client, fmt::format("Could not start {}: {}", path->string(), started.error())));
  std::unique_ptr<Tool> tool = std::move(*started);
  if (tool->in < 0 || tool->out < 0 || tool->err < 0)
    co_return std::unexpected(ai::AiError::of(K::Client, "The claude process has no pipes"));

  auto ex = co_await asio::this_coro::executor;
  auto prompt = std::make_shared<TaskResult>();
  auto errors = std::make_shared<TaskResult>();
  // The prompt is written beside the reading, not before it: a tool that starts answering while a
  // long prompt is still going in could otherwise fill its output pipe and block both sides.
  asio::co_spawn(ex,
                 write_prompt(asio::posix::stream_descriptor(ex, std::exchange(tool->in, -1)),
                              conversation_prompt(messages), prompt),
                 asio::detached);
  asio::co_spawn(ex,
                 collect_output(asio::posix::stream_descriptor(ex, std::exchange(tool->err, -1)),
                                kStderrKept, errors),
                 asio::detached);
  // Declared after `tool`, so on return this stream closes first and ~Tool then kills a tool that
  // still runs; the error returns below rely on that.
  asio::posix::stream_descriptor out(ex, std::exchange(tool->out, -1));
  std::vector<char> buffer(kReadBuffer);
  ai::LineBuffer lines;
  bool done = false;
  // One output line; an error ends the run.
  auto handle = [&](const std::string& line) -> std::optional<ai::AiError> {
    ClaudeLine parsed = parse_stream_line(line);
    switch (parsed.kind) {
      case ClaudeLine::Kind::Text:
        if (!on_text(std::move(parsed.text))) return ai::AiError::of(K::AnswerTooLong);
        break;
      case ClaudeLine::Kind::Done:
        done = true;
        break;
      case ClaudeLine::Kind::Error:
        return ai::AiError::of(K::Provider, std::move(parsed.text));
      case ClaudeLine::Kind::AuthFailed:
        return ai::AiError::of(K::ClaudeCliLoggedOut);
      case ClaudeLine::Kind::Ignore:
        break;
    }
    return std::nullopt;
  };
  while (!done) {
    // Index 0 is the read, index 1 the cancel mark. The losing branch is cancelled and finished
    // before the result arrives, so no read is left using `buffer`. The mark is asked for anew on
    // each pass.
    auto raced = co_await (read_piece(out, buffer) || ai::wait_cancelled(request_key));
    if (raced.index() == 1) {
      kill_tool(*tool);
      co_return std::expected<void, ai::AiError>();
    }
    auto [ec, n] = std::get<0>(raced);
    if (n > 0) {
      auto split = ai::split_stream_lines(lines, std::string_view(buffer.data(), n));
      if (!split) co_return std::unexpected(ai::AiError::of(K::LineTooLong));
      for (const auto& line : *split) {
        if (auto failed = handle(line)) co_return std::unexpected(std::move(*failed));
        if (done) break;
      }
    }
    if (done) break;
    if (ec == asio::error::eof || (!ec && n == 0)) break;
    if (ec) co_return std::unexpected(ai::AiError::of(K::Stream, ec.message()));
  }
  // A result line is enough for success: the exit status is not awaited, and a tool still running
  // is killed by ~Tool.
  if (done) co_return std::expected<void, ai::AiError>();
  // Output may end without a final newline, so leftover text is handled as one more line; it can
  // be the result line itself.
  if (auto rest = ai::take_rest_line(lines)) {
    if (auto failed = handle(*rest)) co_return std::unexpected(std::move(*failed));
    if (done) co_return std::expected<void, ai::AiError>();
  }
  // From here the run has failed even if the tool exits with 0, since no result line came; the
  // rest gathers words for the message.
  std::string wait_error;
  auto status = co_await wait_exit(*tool, wait_error);
  if (!status) co_return std::unexpected(ai::AiError::of(K::Stream, wait_error));
  // The two tasks end as their pipes close; a descendant of the tool that
  // keeps a pipe open is not waited for past a few seconds.
  for (int i = 0; i < 100 && !(finished(prompt) && finished(errors)); ++i)
    co_await pause(std::chrono::milliseconds(50));
  const std::string detail = failure_detail(text_of_task(errors), text_of_task(prompt));
  const std::string words = exit_words(*status);
  co_return std::unexpected(ai::AiError::of(
      K::Provider, detail.empty()
                       ? fmt::format("claude stopped without an answer ({})", words)
                       : fmt::format("claude stopped without an answer ({}): {}", words, detail)));
}

}  // namespace quillfen::claude_code
