#pragma once
// The collector section's jobs on the shell runtime, each over a list of
// contexts, one after the other: the state of each, an install into each,
// the review of what a removal would delete, and the removal. Each hands
// back its whole list once; a failing context costs one Error line (or its
// plan's error) and the others go on.
//
// `settings` (collector jobs): `check_collector_task`, `install_collector_task`,
// `removal_review_task`, `remove_collector_task`, and `CollectorJobs` (how the section starts
// them, replaceable in tests; `shell_collector_jobs` spawns the four tasks); `never_answering`.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/collector/collector_lines.hpp"
#include "app/shell/bg.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::settings {

// Absent, Ready or Error per context, in order.
boost::asio::awaitable<CollectorStatusLines> check_collector_task(std::vector<std::string> contexts);

// After an install, the collector's state is read again every `every` until
// its workloads are all ready, a container fails to start (waiting will not
// help), or `limit` has passed: the line shows the state it ended on, not
// the "0/3" of the moment the cluster took the last object.
struct InstallWait {
  std::chrono::milliseconds limit{180'000};
  std::chrono::milliseconds every{2'000};
};

// Per context: Error; or Installed, then a Detail with the state the wait
// ended on when the collector reports one (a failing state read adds nothing).
boost::asio::awaitable<CollectorStatusLines> install_collector_task(
    std::vector<std::string> contexts, std::optional<std::string> image, CollectorOptions options,
    InstallWait wait = {});

// One plan per context, in order.
boost::asio::awaitable<std::vector<ContextRemovalPlan>> removal_review_task(std::vector<std::string> contexts);

// Per context: Removed with what was deleted, Absent when nothing was there,
// or Error.
boost::asio::awaitable<CollectorStatusLines> remove_collector_task(std::vector<std::string> contexts);

struct CollectorJobs {
  using Contexts = std::vector<std::string>;
  std::function<bg::Receiver<CollectorStatusLines>(Contexts)> check;
  std::function<bg::Receiver<CollectorStatusLines>(Contexts, std::optional<std::string>, CollectorOptions)> install;
  std::function<bg::Receiver<std::vector<ContextRemovalPlan>>(Contexts)> review;
  std::function<bg::Receiver<CollectorStatusLines>(Contexts)> remove;
};
CollectorJobs shell_collector_jobs();

// A starter whose jobs never answer: the senders stay with it, so their
// receivers never hear that a job is gone. For a capture of a job under way,
// and for frames that must not start real work.
template <typename T, typename... Args>
std::function<bg::Receiver<T>(Args...)> never_answering() {
  auto kept = std::make_shared<std::vector<bg::Sender<T>>>();
  return [kept](Args...) {
    auto [tx, rx] = bg::channel<T>();
    kept->push_back(std::move(tx));
    return std::move(rx);
  };
}

}  // namespace quillfen::settings
