#include "app/shell/telemetry_start.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <typeinfo>

#include "app/shell/bg_async.hpp"
#include "core/cluster/client.hpp"
#include "core/log.hpp"
#include "core/telemetry/telemetry.hpp"

namespace quillfen::telemetry {

namespace {

constexpr std::string_view kStartLog = "quillfen_app::telemetry";

std::atomic<bool> g_first_answer{false};
std::atomic<std::size_t> g_context_count{0};
std::terminate_handler g_previous_terminate = nullptr;

std::string type_name_of(std::exception_ptr error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return demangled(typeid(e).name());
  } catch (...) {
    const std::type_info* t = abi::__cxa_current_exception_type();
    return t ? demangled(t->name()) : std::string();
  }
  return {};
}

// Each telemetry task runs on a strand of the shell runtime: the client's
// operations race their own time limits.
template <typename F>
void launch(F job) {
  boost::asio::co_spawn(boost::asio::make_strand(bg::shell_executor()), std::move(job),
                        boost::asio::detached);
}

std::optional<std::filesystem::path> crash_dir() { return settings::local_app_dir(); }

// A crash that ends the process (an exception no one caught, a call of
// std::terminate): the log line first, flushed, then its report in a file
// for the next start, then the handler that was there before.
[[noreturn]] void on_terminate() {
  const std::string type = type_name_of(std::current_exception());
  log::error(kStartLog, "PANIC: {} at {}", type.empty() ? "Unknown panic" : type, "terminate");
  log::flush();
  if (const TelemetryContext* c = context()) {
    const auto event = crash_event(type, stack_function_names(), "terminate");
    if (auto dir = crash_dir()) write_crash_file(*dir, *c, event);
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

void init_telemetry(const settings::AppSettings& settings) {
  if (!should_run(settings.telemetry_enabled, is_debug_build(), std::getenv("QUILLFEN_CAPTURE"))) {
    log::info(kStartLog, "Telemetry disabled (setting, debug build or capture)");
    return;
  }
  set_context({settings.telemetry_api_url, settings.telemetry_api_key, machine_id(),
               new_session_id()});
  const TelemetryContext c = *context();
  // The context is set before any report can be made.
  g_previous_terminate = std::set_terminate(on_terminate);
  bg::set_failure_reporter([](std::exception_ptr e) { report_exception(e, "background job"); });

  // Crash reports of earlier runs, then this start's report.
  if (auto dir = crash_dir())
    for (auto& [path, body] : pending_crash_files(*dir)) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      launch([c, body = std::move(body)]() -> kube::Task<void> {
        auto op = post_event(c, body);
        co_await std::move(op);
      });
    }
  StartupInputs inputs;
  inputs.clients_ready = [] { return g_first_answer.load(); };
  inputs.contexts_with_clients = [] { return k8s_client::cached_contexts(); };
  inputs.kubeconfig_context_count = []() -> std::optional<std::uint32_t> {
    if (!g_first_answer.load()) return std::nullopt;
    return static_cast<std::uint32_t>(g_context_count.load());
  };
  launch([c, inputs]() -> kube::Task<void> {
    auto op = send_app_start(c, inputs);
    co_await std::move(op);
  });
}

void note_first_answer(std::size_t kubeconfig_contexts) {
  if (g_first_answer.load()) return;
  g_context_count.store(kubeconfig_contexts);
  g_first_answer.store(true);
}

void report_exception(std::exception_ptr error, std::string_view where) {
  const TelemetryContext* c = context();
  const std::string type = type_name_of(error);
  log::error(kStartLog, "PANIC: {} at {}", type.empty() ? "Unknown panic" : type, where);
  if (!c) return;
  launch([c = *c, event = crash_event(type, stack_function_names(), std::string(where))]() mutable
         -> kube::Task<void> {
    auto op = send_error_event(c, std::move(event));
    co_await std::move(op);
  });
}

}  // namespace quillfen::telemetry
