#include "app/entry.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/metrics_server/auto_install.hpp"
#include "app/shell/end_signals.hpp"
#include "app/shell/file_logger.hpp"
#include "app/shell/single_instance.hpp"
#include "app/shell/startup_log.hpp"
#include "app/shell/telemetry_start.hpp"
#include "app/window/run_window.hpp"
#include "core/ai/provider.hpp"
#include "core/collector/collector.hpp"
#include "core/history_store/async.hpp"
#include "core/log.hpp"
#include "core/mcp/server_tools.hpp"
#include "core/mcp_server/stdio.hpp"
#include "core/mcp_server/token.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::main {

namespace {

constexpr std::string_view kTarget = "quillfen_app::startup";

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

void fix_display_environment() {
  if (!env_set("WSL_DISTRO_NAME") || !env_set("DISPLAY")) return;
  if (!env_set("WAYLAND_DISPLAY") && !env_set("WAYLAND_SOCKET")) return;
  if (env_set("QUILLFEN_KEEP_WAYLAND")) return;
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("WAYLAND_SOCKET");
}

void install_tls_provider() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  });
}

std::optional<int> run_mcp_subcommand(std::span<const std::string_view> args) {
  if (args.size() < 2 || args[1] != "mcp") return std::nullopt;
  // An end signal stops the reading as the end of input does.
  const int code = mcp_stdio::run_mcp_stdio(mcp_tools::server_tools(), end_signals::wait_fd());
  // The history tool's reads may have opened the local store: it is closed
  // with its log written into history.sqlite, as the window's exit does.
  history::end_store_work();
  return code;
}

bool capture_mode() {
  return env_set("QUILLFEN_CAPTURE");
}

bool frame_log_enabled() {
  static const bool enabled = std::getenv("QUILLFEN_FRAME_LOG") != nullptr;
  return enabled;
}

int main(int argc, char** argv) {
  fix_display_environment();
  install_tls_provider();
  // Before any thread or store: SIGTERM, SIGINT and SIGHUP end the program
  // through its own exit from here on.
  end_signals::install();
  const std::vector<std::string_view> args(argv, argv + argc);
  if (auto code = run_mcp_subcommand(args)) return *code;

  // What start-up logs before the log file opens is kept and written to it
  // once it does.
  startup::keep_startup_log();

  // Never fails: a missing or refused file gives the defaults.
  settings::SettingsLoad loaded = settings::load_settings_checked();
  settings::AppSettings app_settings = std::move(loaded.settings);

  std::optional<std::filesystem::path> app_dir;
  if (auto dir = settings::app_dir()) app_dir = *dir;
  auto instance =
      single_instance::acquire_single_instance(app_settings.allow_multiple_instances, app_dir);
  if (instance.outcome == single_instance::Outcome::Exit) return 0;
  // Saves killed before their end (a crash, a power cut) left temporaries.
  const std::string_view secret_files[] = {ai::kApiKeyFile, mcp_ui::kTokenFile};
  settings::remove_stale_temporaries(secret_files);

  startup::init_logging(app_settings);

  telemetry::init_telemetry(app_settings);
  if (app_settings.auto_install_metrics_server)
    metrics_tab::start_auto_install(app_settings.default_contexts);
  else
    log::info(kTarget, "Auto-install metrics-server is disabled");

  window::WindowStart start;
  start.capture_mode = capture_mode();
  start.update_check = true;
  start.demo_without_kubeconfig =
      std::find(args.begin(), args.end(), "--demo-cluster-without-kubeconfig") != args.end();
  start.settings = std::move(app_settings);
  start.settings_refused = std::move(loaded.refused);
  start.app_dir = app_dir;
  if (instance.guard) {
    start.instance_guard = instance.guard;
    start.show_slot = instance.guard->show_slot();
    start.release_instance = [guard = instance.guard] { guard->release(); };
  }
  const int code = window::run_window(start);
  // Reads still under way on the runtimes' threads are never joined (a list
  // page being parsed, a map's read): with the statics destroyed under them
  // at exit, one called into a destroyed parser ("pure virtual method
  // called"). So the collector stops first, its pass under way written, the
  // store is closed (history.sqlite then holds the whole record, without its
  // log), the instance lock and the log are let go, and the process ends
  // without destroying its statics; nothing else is kept past the window.
  diag_data::close_history_db();
  if (instance.guard) instance.guard->release();
  log::flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace quillfen::main
