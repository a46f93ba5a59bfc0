// The collector section's jobs.
#include "app/collector/collector_jobs.hpp"

#include "app/shell/bg_async.hpp"
#include "core/collector_install/collector_state.hpp"
#include "core/collector_install/install.hpp"

namespace quillfen::settings {

boost::asio::awaitable<CollectorStatusLines> check_collector_task(std::vector<std::string> contexts) {
  CollectorStatusLines lines;
  for (const auto& context : contexts) {
    auto op = collector_install::collector_state(context);
    auto state = co_await std::move(op);
    if (!state)
      lines.emplace_back(collector_line::Error{context, std::move(state.error())});
    else if (!*state)
      lines.emplace_back(collector_line::Absent{context});
    else
      lines.emplace_back(collector_line::Ready{context, std::move(**state)});
  }
  co_return lines;
}

boost::asio::awaitable<CollectorStatusLines> install_collector_task(std::vector<std::string> contexts,
                                                                    std::optional<std::string> image,
                                                                    CollectorOptions options) {
  CollectorStatusLines lines;
  for (const auto& context : contexts) {
    auto install_op = collector_install::install_collector(context, image, options);
    auto installed = co_await std::move(install_op);
    if (!installed) {
      lines.emplace_back(collector_line::Error{context, std::move(installed.error())});
      continue;
    }
    lines.emplace_back(collector_line::Installed{context, std::move(*installed)});
    auto state_op = collector_install::collector_state(context);
    auto state = co_await std::move(state_op);
    if (state && *state) lines.emplace_back(collector_line::Detail{std::move(**state)});
  }
  co_return lines;
}

boost::asio::awaitable<std::vector<ContextRemovalPlan>> removal_review_task(std::vector<std::string> contexts) {
  std::vector<ContextRemovalPlan> plans;
  for (auto& context : contexts) {
    auto op = collector_install::removal_preview(context);
    auto plan = co_await std::move(op);
    plans.push_back({std::move(context), std::move(plan)});
  }
  co_return plans;
}

boost::asio::awaitable<CollectorStatusLines> remove_collector_task(std::vector<std::string> contexts) {
  CollectorStatusLines lines;
  for (const auto& context : contexts) {
    auto op = collector_install::remove_collector(context);
    auto removed = co_await std::move(op);
    if (!removed)
      lines.emplace_back(collector_line::Error{context, std::move(removed.error())});
    else if (removed->empty())
      lines.emplace_back(collector_line::Absent{context});
    else
      lines.emplace_back(collector_line::Removed{context, std::move(*removed)});
  }
  co_return lines;
}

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
