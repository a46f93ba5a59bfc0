#pragma once
// Putting metrics-server into a context with kubectl (the release manifest)
// or helm (the chart), and the questions asked before: is the program here,
// which argument list runs, which release goes in. The cluster itself is
// reached only by the outside program, told which context to use.
//
// Asio: include from .cpp files only.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/metrics_server/types.hpp"

namespace quillfen::metrics_server {

inline constexpr std::string_view kChartVersion = "3.14.0";
inline constexpr std::string_view kChartRelease = "v0.9.0";
inline constexpr std::string_view kChartRepository = "https://kubernetes-sigs.github.io/metrics-server/";
// The longest an install program may run before it is ended.
inline constexpr std::chrono::minutes kInstallLimit{10};

struct InstallCommand {
  const char* program = "";
  std::vector<std::string> args;
  bool operator==(const InstallCommand& o) const {
    return std::string_view(program) == o.program && args == o.args;
  }
};

// The argument list that runs. The context travels inside its option
// ("--context=NAME", "--kube-context=NAME") so that no context name can be
// read as an option of its own.
InstallCommand install_command(InstallMethod method, const std::string& context,
                               const std::string& manifest_url);
// The argument list as a shell would need it to run exactly that list:
// arguments joined by blanks, each one that holds anything but plain
// characters in single quotes.
std::string command_preview(const InstallCommand& command);
// The command of the method for the context with the configured manifest.
std::string install_command_preview(InstallMethod method, const std::string& context);

std::optional<std::string> release_label(InstallMethod method);
// The release tag ("v0.9.1") after "/download/" in a release address.
std::optional<std::string> manifest_release(std::string_view url);

// Whether the program runs here: "kubectl version --client", "helm version";
// exit code 0 counts, anything else (not found, failing) does not.
kube::Task<bool> cli_available(std::string program);

struct InstallControl {
  // Set from any thread to end the program (its whole process group).
  std::shared_ptr<std::atomic<bool>> cancel;
  std::chrono::milliseconds limit = kInstallLimit;
  // The metrics-server Deployment the install is meant to repair ("install
  // again"); any other one found in the cluster stops the install.
  std::optional<std::pair<std::string, std::string>> over;
};

// Looks for a metrics-server Deployment in every namespace first; when one
// is found (other than `over`), installs nothing. Otherwise runs the
// program with no input, its output captured, until it ends, its time is up
// or it is cancelled. Success: the standard output as printed.
kube::Task<std::expected<std::string, InstallError>> install_metrics_server(std::string context,
                                                                             InstallMethod method,
                                                                             InstallControl control);
kube::Task<std::expected<std::string, InstallError>> install_metrics_server(std::string context,
                                                                             InstallMethod method);

// ---- the program runner ----------------------------------------------------

struct ProgramRun {
  enum class End { Exited, NotFound, StartFailed, TimedOut, Cancelled } end = End::Exited;
  int exit_code = 0;
  std::string out, err;  // captured, each capped at a few MiB
  std::string start_error;
};

// Blocking: runs the program (looked up on PATH when it has no '/') with
// standard input closed, in a process group of its own that is ended with
// it on a time-out or a cancel.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds limit, const std::atomic<bool>* cancel);

// The same on a thread of its own (never a shared pool: an install runs for
// minutes), resuming the caller on its executor.
kube::Task<ProgramRun> run_program_async(std::string program, std::vector<std::string> args,
                                         std::chrono::milliseconds limit,
                                         std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace quillfen::metrics_server
