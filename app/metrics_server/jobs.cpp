// The assistant's background jobs on the shell runtime: each runs one core
// operation and hands its one value back through a receiver.
#include "app/metrics_server/assistant.hpp"
#include "app/shell/bg_async.hpp"
#include "core/metrics_server/install.hpp"
#include "core/metrics_server/reading.hpp"

namespace quillfen::metrics_tab {

namespace {

// Asks for the two programs one after the other, so the answer arrives only once both checks have
// ended. ToolAnswers is filled by position, kubectl first.
boost::asio::awaitable<ToolAnswers> detect_tools_job() {
  auto kubectl_op = metrics_server::cli_available("kubectl");
  const bool kubectl = co_await std::move(kubectl_op);
  auto helm_op = metrics_server::cli_available("helm");
  const bool helm = co_await std::move(helm_op);
  co_return ToolAnswers{kubectl, helm};
}

}  // namespace

// Builds the table of functions the assistant starts its work through. Each starter returns a
// receiver at once, and its inner closure copies the arguments: they come in as references, which
// may be gone by the time the work runs.
JobStarters shell_jobs() {
  JobStarters j;
  j.detect_tools = [] { return bg::spawn_background([] { return detect_tools_job(); }); };
  j.check = [](const std::string& context) {
    return bg::spawn_background(
        [context] { return metrics_server::status_with_timeout(context); });
  };
  j.install = [](const std::string& context, InstallMethod method,
                 std::shared_ptr<std::atomic<bool>> cancel,
                 std::optional<std::pair<std::string, std::string>> over) {
    metrics_server::InstallControl control;
    // Copies of `control` share this one atomic, so a flag set by the caller after the start is
    // still seen by the running install.
    control.cancel = std::move(cancel);
    control.over = std::move(over);
    return bg::spawn_background([context, method, control] {
      return metrics_server::install_metrics_server(context, method, control);
    });
  };
  j.patch = [](const std::string& context, const std::string& ns, const std::string& name) {
    return bg::spawn_background(
        [context, ns, name] { return metrics_server::add_insecure_tls(context, ns, name); });
  };
  j.wait = [](const std::string& context) {
    return bg::spawn_background([context] {
      // The same kWaitLimit is shown on the card as the limit, so text and behaviour change
      // together.
      return metrics_server::wait_until_ready(context, kWaitLimit, kWaitInterval);
    });
  };
  return j;
}

}  // namespace quillfen::metrics_tab
