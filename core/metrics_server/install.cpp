/*
 * Installs metrics-server by running helm or kubectl as a child process and turning its end into
 * an output text or an InstallError. install_metrics_server first looks for a Deployment that is
 * already there, then builds the command and awaits run_program_async. That moves the blocking
 * run_program to a thread of its own, where drain collects both outputs until exit, time limit or
 * cancellation. The same install_command also feeds the preview, so what is shown and what is run
 * are built alike.
 */
#include "core/metrics_server/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/process.hpp>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/bounded_text.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/metrics_server/diagnosis.hpp"
#include "core/metrics_server/reading.hpp"
#include "core/net/hand_back.hpp"
#include "core/text.hpp"

namespace quillfen::metrics_server {

namespace bp = boost::process;

namespace {

constexpr std::string_view kTarget = "quillfen_core::metrics_server";
// What an install program prints is a few KiB; more is not kept.
constexpr std::size_t kMaxCaptured = std::size_t{4} << 20;

// Characters that a shell takes literally inside a word; anything else makes shell_word quote the
// whole argument.
bool plain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_./:=,@+%").find(c) != std::string_view::npos;
}

// A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
// quote added and the quoting reopened: it's becomes 'it'\''s'. An empty argument becomes '' so
// that it stays visible as a word. This is for the preview; run_program passes the arguments
// without a shell.
std::string shell_word(std::string_view arg) {
  if (!arg.empty() && std::all_of(arg.begin(), arg.end(), plain_char)) return std::string(arg);
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// A name with a slash is taken as a path and not searched for in PATH. An empty result means not
// found.
std::filesystem::path find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    std::error_code ec;
    return std::filesystem::exists(program, ec) ? std::filesystem::path(program)
                                                : std::filesystem::path();
  }
  return bp::search_path(program).string();
}

// Reads both outputs until the program has closed them and ended, its time
// is up or it is cancelled.
ProgramRun::End drain(bp::child& child, int out_fd, int err_fd, ProgramRun& run,
                      std::chrono::milliseconds limit, const std::atomic<bool>* cancel) {
  using std::chrono::steady_clock;
  // The steady clock keeps the limit correct when the wall clock is set during an install.
  const auto deadline = steady_clock::now() + limit;
  // Upper bound of one wait, and so roughly how late a cancellation is noticed.
  constexpr auto kTick = std::chrono::milliseconds(50);
  // Both pipes are watched together. Reading one to its end first could block for good once the
  // program has filled the other and waits for room.
  int fds[2] = {out_fd, err_fd};
  std::string* sinks[2] = {&run.out, &run.err};
  bool open[2] = {true, true};
  char buf[16 * 1024];
  for (;;) {
    if (cancel && cancel->load()) return ProgramRun::End::Cancelled;
    const auto now = steady_clock::now();
    if (now >= deadline) return ProgramRun::End::TimedOut;
    const auto wait = std::min<steady_clock::duration>(deadline - now, kTick);
    // Closed outputs do not prove that the program has ended, so its exit is awaited in short
    // sleeps, still under the limit and the cancel flag.
    if (!open[0] && !open[1]) {
      std::error_code ec;
      if (!child.running(ec)) return ProgramRun::End::Exited;
      std::this_thread::sleep_for(std::min<steady_clock::duration>(wait, std::chrono::milliseconds(5)));
      continue;
    }
    pollfd p[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (open[i]) {
        p[n] = pollfd{fds[i], POLLIN, 0};
        which[n++] = i;
      }
    // Rounded up, because a rest below one millisecond would become a timeout of 0 and the loop
    // would spin until the deadline.
    const int ready =
        ::poll(p, n, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    // Polling cannot go on after such an error; marking both pipes closed leaves the wait for the
    // exit, the limit or a cancellation.
    if (ready < 0 && errno != EINTR) {
      open[0] = open[1] = false;
      continue;
    }
    if (ready == 0) {
      // A write end inherited by some other program started meanwhile
      // would keep a pipe open after ours has ended: its exit decides.
      std::error_code ec;
      if (!child.running(ec)) return ProgramRun::End::Exited;
      continue;
    }
    if (ready < 0) continue;
    for (nfds_t k = 0; k < n; ++k) {
      // A hang-up is read as well, since the pipe may still hold data; the read that returns 0 is
      // what closes it here.
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int i = which[k];
      const ssize_t got = ::read(fds[i], buf, sizeof buf);
      if (got < 0) {
        if (errno != EINTR && errno != EAGAIN) open[i] = false;
      } else if (got == 0) {
        open[i] = false;
      } else if (sinks[i]->size() < kMaxCaptured) {
        sinks[i]->append(buf, std::min(static_cast<std::size_t>(got), kMaxCaptured - sinks[i]->size()));
      }
    }
  }
}

// Uses the largest unit that divides evenly: 120000 ms gives "2 min", 90000 ms "90 s" and 1500 ms
// "1500 ms".
std::string limit_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 60000 == 0) return fmt::format("{} min", ms / 60000);
  if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  return fmt::format("{} ms", ms);
}

}  // namespace

InstallCommand install_command(InstallMethod method, const std::string& context,
                               const std::string& manifest_url) {
  // "upgrade --install" installs the release when it is absent and upgrades it otherwise, so a
  // repeated run does not fail on an existing name. Both commands name the context explicitly, so
  // the current context of the kubeconfig is not used.
  if (method == InstallMethod::Helm)
    return {"helm",
            {"upgrade", "--install", std::string(kName), std::string(kName), "--repo",
             std::string(kChartRepository), "--version", std::string(kChartVersion), "--namespace",
             "kube-system", "--kube-context=" + context}};
  return {"kubectl", {"--context=" + context, "apply", "-f", manifest_url}};
}

std::string command_preview(const InstallCommand& command) {
  std::string out = command.program;
  for (const auto& a : command.args) {
    out += ' ';
    out += shell_word(a);
  }
  return out;
}

std::string install_command_preview(InstallMethod method, const std::string& context) {
  return command_preview(install_command(method, context, config::metrics_server_manifest_url()));
}

// Reads the version from the path part after "/download/": ".../download/v0.7.1/components.yaml"
// gives "v0.7.1". A "latest/download/components.yaml" address has a file name there and gives
// none.
std::optional<std::string> manifest_release(std::string_view url) {
  constexpr std::string_view kMark = "/download/";
  auto at = url.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(at + kMark.size());
  std::string_view tag = rest.substr(0, rest.find('/'));
  if (tag.size() < 2 || tag[0] != 'v') return std::nullopt;
  std::string_view groups = tag.substr(1);
  // True while the current group between dots has no digit yet. It rejects "v1..2" at the second
  // dot and "v1." after the loop.
  bool group_empty = true;
  for (char c : groups) {
    if (c == '.') {
      if (group_empty) return std::nullopt;
      group_empty = true;
    } else if (c >= '0' && c <= '9') {
      group_empty = false;
    } else {
      return std::nullopt;
    }
  }
  if (group_empty) return std::nullopt;
  return std::string(tag);
}

std::optional<std::string> release_label(InstallMethod method) {
  // The chart's release is fixed, while the manifest's depends on the configured address and may
  // be unknown.
  if (method == InstallMethod::Helm) return std::string(kChartRelease);
  return manifest_release(config::metrics_server_manifest_url());
}

// Blocks the calling thread until the program is done, so coroutines go through run_program_async.
// Failures are reported in the result's end field; exit_code is set just for a program that ended
// by itself.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds limit, const std::atomic<bool>* cancel) {
  ProgramRun run;
  const auto path = find_program(program);
  if (path.empty()) {
    run.end = ProgramRun::End::NotFound;
    return run;
  }
  try {
    bp::pipe out, err;
    // A group of its own, so that ending the install ends what it started.
    bp::group group;
    // Input comes from the null device, so a program that asks a question reads end of file
    // instead of waiting for an answer.
    bp::child child(bp::exe = path.string(), bp::args = args, bp::std_out > out,
                    bp::std_err > err, bp::std_in < bp::null, group);
    run.end = drain(child, out.native_source(), err.native_source(), run, limit, cancel);
    std::error_code ec;
    if (run.end != ProgramRun::End::Exited) {
      // Ending the group reaches helpers the program has started; the wait afterwards collects the
      // child so that no zombie remains.
      group.terminate(ec);
      child.wait(ec);
    } else {
      child.wait(ec);
      run.exit_code = child.exit_code();
    }
  } catch (const std::exception& e) {
    run.end = ProgramRun::End::StartFailed;
    run.start_error = e.what();
  }
  return run;
}

// The thread is detached and may outlive the awaiting coroutine, so it shares ownership of the
// inputs and the cancel flag instead of referring to the caller's variables. Abandoning the await
// does not stop the program by itself: the flag or the limit does.
kube::Task<ProgramRun> run_program_async(std::string program, std::vector<std::string> args,
                                         std::chrono::milliseconds limit,
                                         std::shared_ptr<std::atomic<bool>> cancel) {
  auto inputs = std::make_shared<std::pair<std::string, std::vector<std::string>>>(
      std::move(program), std::move(args));
  auto initiation = [inputs, limit, cancel](auto handler) {
    // The work guard keeps the handler's executor from running out of work while the thread is
    // busy and nothing else is pending there.
    std::optional work(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler)));
    std::thread([handler = std::move(handler), work = std::move(work), inputs, limit,
                 cancel]() mutable {
      auto result =
          std::make_shared<ProgramRun>(run_program(inputs->first, inputs->second, limit, cancel.get()));
      net::hand_back(
          work,
          [handler = std::move(handler)](std::shared_ptr<ProgramRun> r) mutable {
            std::move(handler)(std::move(*r));
          },
          result);
    }).detach();
  };
  ProgramRun run = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                        void(ProgramRun)>(initiation,
                                                                          boost::asio::use_awaitable);
  co_return run;
}

kube::Task<bool> cli_available(std::string program) {
  std::vector<std::string> args{"version"};
  // Without --client, kubectl would also ask the cluster for its version, and an unreachable
  // cluster would look like a missing program.
  if (program == "kubectl") args.emplace_back("--client");
  auto op = run_program_async(program, std::move(args), std::chrono::seconds(30), nullptr);
  ProgramRun run = co_await std::move(op);
  co_return run.end == ProgramRun::End::Exited && run.exit_code == 0;
}

kube::Task<std::expected<std::string, InstallError>> install_metrics_server(std::string context,
                                                                             InstallMethod method,
                                                                             InstallControl control) {
  using Out = std::expected<std::string, InstallError>;
  log::info(kTarget, "Installing metrics-server in context '{}' with {}", context,
            method_name(method));
  auto find_op = find_existing_deployment(context);
  auto existing = co_await std::move(find_op);
  // A failed look-up is logged and the install goes on; it does not count as a Deployment found.
  if (!existing)
    log::warn(kTarget, "Could not look for an existing metrics-server in '{}': {}", context,
              existing.error());
  else if (*existing && *existing != control.over)
    co_return Out(std::unexpect, install_error::AlreadyPresent{(*existing)->first, (*existing)->second});

  InstallCommand command = install_command(method, context, config::metrics_server_manifest_url());
  auto run_op = run_program_async(command.program, command.args, control.limit, control.cancel);
  ProgramRun run = co_await std::move(run_op);
  using End = ProgramRun::End;
  switch (run.end) {
    case End::NotFound:
      co_return Out(std::unexpect, install_error::ToolAbsent{command.program});
    case End::StartFailed:
      co_return Out(std::unexpect,
                    install_error::Failed{fmt::format("{}: {}", command.program, run.start_error)});
    // run_program has already ended the process group by now; what remains is the wording.
    case End::TimedOut: {
      auto message = fmt::format("{} did not end within {} and was stopped", command.program,
                                 limit_text(control.limit));
      log::error(kTarget, "Metrics-server installation failed: {}", message);
      co_return Out(std::unexpect, install_error::Failed{std::move(message)});
    }
    case End::Cancelled: {
      auto message = fmt::format("{} was stopped: the install was cancelled", command.program);
      log::info(kTarget, "Metrics-server installation cancelled in '{}'", context);
      co_return Out(std::unexpect, install_error::Failed{std::move(message)});
    }
    case End::Exited:
      break;
  }
  if (run.exit_code != 0) {
    // The program's error output becomes the message as it stands, so it is empty when the program
    // printed nothing there.
    std::string message(text::trim(bounded_text::valid_utf8(run.err)));
    log::error(kTarget, "Metrics-server installation failed: {}", message);
    co_return Out(std::unexpect, install_error::Failed{std::move(message)});
  }
  std::string out = bounded_text::valid_utf8(run.out);
  log::info(kTarget, "Metrics-server installation successful: {}", out);
  co_return out;
}

kube::Task<std::expected<std::string, InstallError>> install_metrics_server(std::string context,
                                                                             InstallMethod method) {
  return install_metrics_server(std::move(context), method, InstallControl{});
}

}  // namespace quillfen::metrics_server
