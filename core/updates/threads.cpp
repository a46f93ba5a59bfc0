/*
 * Runs the updater's check and download off the caller's thread. The two start functions test
 * whether the step may begin, write the in-progress state, then hand a detached thread copies of
 * all it needs, so it never touches the Updater itself. From then on the thread reports through
 * the shared StateSlot, storing each new state before it calls the repaint. Coroutine work is run
 * to its end on the thread's own io_context, and an exception in it becomes an error text.
 */
#include "core/updates/threads.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <system_error>
#include <thread>

#include "core/log.hpp"

namespace quillfen::updater {

namespace {

constexpr std::string_view kThreadsLog = "quillfen_core::updater";

// Runs a task to its end on a runtime of this thread's own.
template <typename T>
std::expected<T, std::string> run_here(kube::Task<T> task) {
  // io.run() returns only once the coroutine has finished, so future.get() doesn't block; it
  // rethrows whatever the task threw. If T is itself an expected, the caller gets two layers: the
  // outer for exceptions, the inner for the task's own error.
  try {
    boost::asio::io_context io(1);
    auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return future.get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

template <typename F>
std::expected<void, std::string> spawn(F body) {
  try {
    // Nobody joins the detached thread, so body must own what it uses or share its ownership.
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("cannot start a thread: {}", e.what()));
  }
}

void notify(const Repaint& repaint) {
  // Calling an empty std::function would throw std::bad_function_call.
  if (repaint) repaint();
}

}  // namespace

Endpoints default_endpoints() {
  Endpoints e;
  e.manifest_url = manifest_endpoint();
  e.public_key = updater_public_key();
  e.client = updater_client_options();
  return e;
}

void start_check(Updater& updater, Repaint repaint, bool manual) {
  if (!check_allowed(state_snapshot(updater))) return;
  updater.report_check_errors = manual;
  updater.dismissed = false;
  // Set before the thread exists; set afterwards, it could overwrite the result of a quick check.
  set_state(updater, Checking{});
  Endpoints endpoints = updater.endpoints ? *updater.endpoints : default_endpoints();
  auto started = spawn([kind = updater.install_kind, slot = updater.slot, repaint,
                        endpoints = std::move(endpoints)]() mutable {
    check_thread(std::move(kind), std::move(slot), std::move(repaint), std::move(endpoints));
  });
  if (!started) set_state(updater, CheckFailed{started.error()});
}

void start_download(Updater& updater, Repaint repaint) {
  // The snapshot is a copy, so available still points to a valid offer after set_state replaces
  // the shared state below.
  const UpdateState state = state_snapshot(updater);
  const auto* available = std::get_if<Available>(&state);
  // download_thread dereferences offer.package unchecked and relies on this test.
  if (!available || !available->offer.package) return;
  updater.cancel->store(false);
  set_state(updater, Downloading{available->offer, std::nullopt, 0});
  Endpoints endpoints = updater.endpoints ? *updater.endpoints : default_endpoints();
  auto started = spawn([offer = available->offer, kind = updater.install_kind, repaint,
                        cancel = updater.cancel, slot = updater.slot,
                        endpoints = std::move(endpoints)]() mutable {
    download_thread(std::move(offer), std::move(kind), std::move(repaint), std::move(cancel),
                    std::move(slot), std::move(endpoints));
  });
  if (!started)
    set_state(updater,
              Failed{{UpdateFailure::Kind::InstallFailed, started.error()}, available->offer});
}

void check_thread(InstallKind kind, std::shared_ptr<StateSlot> slot, Repaint repaint,
                  Endpoints endpoints) {
  auto fetched = run_here(fetch_manifest_from(endpoints.manifest_url, endpoints.client,
                                              endpoints.manifest_whole));
  UpdateState next;
  // The outer error is an exception's text, the inner one the fetch's own failure; both end as
  // CheckFailed.
  if (!fetched) {
    next = CheckFailed{fetched.error()};
  } else if (!*fetched) {
    next = CheckFailed{fetched->error()};
  } else {
    next = evaluate_manifest(**fetched, endpoints.running_version, kind);
  }
  // failed points into next, so it must be used before next is moved into the slot.
  if (const auto* failed = std::get_if<CheckFailed>(&next))
    log::warn(kThreadsLog, "Update check failed: {}", failed->message);
  slot->set(std::move(next));
  notify(repaint);
}

void download_thread(UpdateOffer offer, InstallKind kind, Repaint repaint,
                     std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<StateSlot> slot,
                     Endpoints endpoints) {
  const auto folder = endpoints.folder ? endpoints.folder : updates_dir();
  if (!folder) {
    slot->set(Failed{{UpdateFailure::Kind::IoFailed, "there is no local data folder"}, offer});
    notify(repaint);
    return;
  }
  ProgressReporter reporter{slot, repaint, offer, std::nullopt};
  DownloadInput input{*offer.package, endpoints.public_key, *folder, offer.version, kind,
                      endpoints.client};
  auto done = run_here(download_package(std::move(input), reporter, cancel));
  if (!done) {
    slot->set(Failed{{UpdateFailure::Kind::InstallFailed, done.error()}, offer});
    notify(repaint);
    return;
  }
  if (!*done) {
    slot->set(Failed{done->error(), offer});
    notify(repaint);
    return;
  }
  // install_update runs on this thread and its result is the final state, so Installing has to be
  // stored and painted before the call.
  slot->set(Installing{offer});
  notify(repaint);
  const InstallEnv env = endpoints.install ? *endpoints.install : default_install_env();
  slot->set(install_update(offer, kind, **done, env));
  notify(repaint);
}

}  // namespace quillfen::updater
