// The collector section's jobs.
#include "app/collector/collector_jobs.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/shell/bg_async.hpp"
#include "core/collector_install/collector_state.hpp"
#include "core/collector_install/install.hpp"

namespace quillfen::settings {

// The contexts are taken by value because the coroutine outlives the call that made it; a
// reference to the caller's list could dangle after the first suspension.
boost::asio::awaitable<CollectorStatusLines> check_collector_task(std::vector<std::string> contexts) {
  CollectorStatusLines lines;
  for (const auto& context : contexts) {
    auto op = collector_install::collector_state(context);
    auto state = co_await std::move(op);
    // Two layers are unpacked in order: the expected says whether the read worked, the optional
    // inside it whether a collector was found. Testing `*state` first would be undefined on a
    // failed read.
    if (!state)
      lines.emplace_back(collector_line::Error{context, std::move(state.error())});
    else if (!*state)
      lines.emplace_back(collector_line::Absent{context});
    else
      lines.emplace_back(collector_line::Ready{context, std::move(**state)});
  }
  co_return lines;
}

namespace {

// Whether waiting can change the state: a count of ready workloads short of
// all of them (or no collector found yet, or a failed read) may still turn;
// all ready, or a container that fails to start, will not by waiting.
bool settled(const std::expected<std::optional<std::string>, std::string>& state) {
  if (!state || !*state) return false;
  const std::string& text = **state;
  const auto slash = text.find('/');
  if (slash == std::string::npos) return true;  // a container's failure
  // Compares the two sides as text: "2/3" gives "2" against "3" and the wait goes on, "3/3" ends
  // it.
  return text.substr(0, slash) == text.substr(slash + 1);
}

}  // namespace

boost::asio::awaitable<CollectorStatusLines> install_collector_task(
    std::vector<std::string> contexts, std::optional<std::string> image, CollectorOptions options,
    InstallWait wait) {
  CollectorStatusLines lines;
  for (const auto& context : contexts) {
    auto install_op = collector_install::install_collector(context, image, options);
    auto installed = co_await std::move(install_op);
    // A failed install adds its line and skips the wait, so no state is read for that context.
    if (!installed) {
      lines.emplace_back(collector_line::Error{context, std::move(installed.error())});
      continue;
    }
    lines.emplace_back(collector_line::Installed{context, std::move(*installed)});
    // The clock starts after the install has returned, so each context gets the full limit for its
    // own wait.
    const auto until = std::chrono::steady_clock::now() + wait.limit;
    for (;;) {
      auto state_op = collector_install::collector_state(context);
      auto state = co_await std::move(state_op);
      // Stops when the next read would fall past the deadline rather than sleeping first. With the
      // defaults, a "2/3" read 179 s in ends the wait, as 179 + 2 is over 180. The state is read
      // at least once, even with a limit of zero.
      if (settled(state) || std::chrono::steady_clock::now() + wait.every > until) {
        // Runs for a timeout as well as for a settled state, so the line may show "2/3".
        if (state && *state) lines.emplace_back(collector_line::Detail{std::move(**state)});
        break;
      }
      // Waiting on a timer suspends the coroutine and leaves its thread free for other jobs; a
      // sleep would block it. The timer uses the coroutine's own executor.
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait.every);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  }
  co_return lines;
}

boost::asio::awaitable<std::vector<ContextRemovalPlan>> removal_review_task(std::vector<std::string> contexts) {
  std::vector<ContextRemovalPlan> plans;
  // Not const, since each name is moved into its plan. That happens only after the preview has
  // been awaited, so the operation never sees an emptied name.
  for (auto& context : contexts) {
    auto op = collector_install::removal_preview(context);
    auto plan = co_await std::move(op);
    // The plan is stored with its error or its preview unopened, so a failed read takes its place
    // in the list like any other.
    plans.push_back({std::move(context), std::move(plan)});
  }
  co_return plans;
}

boost::asio::awaitable<CollectorStatusLines> remove_collector_task(std::vector<std::string> contexts) {
  CollectorStatusLines lines;
  for (const auto& context : contexts) {
    auto op = collector_install::remove_collector(context);
    auto removed = co_await std::move(op);
    // A removal that succeeds but reports nothing deleted reads as Absent, so a repeated removal
    // is not an error.
    if (!removed)
      lines.emplace_back(collector_line::Error{context, std::move(removed.error())});
    else if (removed->removed.empty())
      lines.emplace_back(collector_line::Absent{context});
    else
      lines.emplace_back(collector_line::Removed{context, std::move(removed->removed), std::move(removed->kept_by)});
  }
  co_return lines;
}

// Each job passes a callable that makes the task, not a running task. The inner lambdas hold
// copies of the arguments, and the tasks copy them again into their own frames, so nothing refers
// to the caller's data. Installs started here use the default InstallWait.
CollectorJobs shell_collector_jobs() {
  CollectorJobs jobs;
  jobs.check = [](CollectorJobs::Contexts contexts) {
    return bg::spawn_background([contexts] { return check_collector_task(contexts); });
  };
  jobs.install = [](CollectorJobs::Contexts contexts, std::optional<std::string> image, CollectorOptions options) {
    return bg::spawn_background([contexts, image, options] { return install_collector_task(contexts, image, options); });
  };
  jobs.review = [](CollectorJobs::Contexts contexts) {
    return bg::spawn_background([contexts] { return removal_review_task(contexts); });
  };
  jobs.remove = [](CollectorJobs::Contexts contexts) {
    return bg::spawn_background([contexts] { return remove_collector_task(contexts); });
  };
  return jobs;
}

}  // namespace quillfen::settings
