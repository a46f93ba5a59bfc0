/*
 * Reads the kubeconfig once, reduces it to context names and a current flag, and lets
 * auto_install_targets pick where to act. The chosen contexts are then handled one after another:
 * a status read first, and an install only if that read says Missing. A failure in one context is
 * logged and the loop goes on to the next, while an unreadable kubeconfig ends the whole run.
 */
#include "app/metrics_server/auto_install.hpp"

#include "app/metrics_server/assistant.hpp"
#include "app/shell/bg_async.hpp"
#include "core/cluster/client.hpp"
#include "core/log.hpp"
#include "core/metrics_server/install.hpp"
#include "core/metrics_server/reading.hpp"

namespace quillfen::metrics_tab {

namespace {

constexpr std::string_view kTarget = "quillfen_app::startup";

}  // namespace

boost::asio::awaitable<void> auto_install(std::vector<std::string> defaults) {
  auto read_op = k8s_client::read_kubeconfig();
  auto kubeconfig = co_await std::move(read_op);
  if (!kubeconfig) {
    log::error(kTarget, "Auto-install metrics-server: cannot read the kubeconfig: {}",
               kubeconfig.error());
    co_return;
  }
  std::vector<KubeContextInfo> contexts;
  for (const auto& c : kubeconfig->contexts) {
    KubeContextInfo info;
    info.name = c.name;
    // Compared by name, so a current_context that matches no listed context leaves every entry
    // unmarked.
    info.current = c.name == kubeconfig->current_context;
    contexts.push_back(std::move(info));
  }
  const auto targets = auto_install_targets(defaults, contexts);
  if (targets.empty()) {
    log::info(kTarget,
              "Auto-install metrics-server: no default context and no current context, nothing "
              "to do");
    co_return;
  }
  for (const auto& context : targets) {
    auto status_op = metrics_server::status_with_timeout(context);
    auto status = co_await std::move(status_op);
    // Unknown is kept apart from Missing: a failed status read does not show that metrics-server
    // is absent, so nothing is changed on that cluster.
    if (const auto* u = std::get_if<metrics_server::Unknown>(&status)) {
      log::warn(kTarget, "Metrics-server state unknown in '{}', not installing: {}", context, u->message);
      continue;
    }
    // NotReady lands here too. A broken deployment counts as present and is left as it is.
    if (!std::holds_alternative<metrics_server::Missing>(status)) {
      log::info(kTarget, "Metrics-server present in '{}': {}", context, metrics_server::debug_text(status));
      continue;
    }
    auto install_op = metrics_server::install_metrics_server(context, InstallMethod::Manifest);
    auto installed = co_await std::move(install_op);
    // The install can still answer AlreadyPresent after a Missing status, for example if a
    // deployment appeared between the two steps. That is logged as information, not as an error.
    if (installed)
      log::info(kTarget, "Metrics-server installed in '{}': {}", context, *installed);
    else if (const auto* p = std::get_if<metrics_server::install_error::AlreadyPresent>(&installed.error()))
      log::info(kTarget, "Metrics-server present in '{}': {}/{}", context, p->namespace_, p->name);
    else
      log::error(kTarget, "Failed to install metrics-server in '{}': {}", context,
                 metrics_server::error_text(installed.error()));
  }
}

void start_auto_install(std::vector<std::string> default_contexts) {
  log::info(kTarget, "Auto-install metrics-server started");
  // The closure owns the list and auto_install takes it by value, so the coroutine holds its own
  // copy and does not depend on the caller's vector or on the closure.
  bg::spawn_detached([defaults = std::move(default_contexts)]() { return auto_install(defaults); });
}

}  // namespace quillfen::metrics_tab
