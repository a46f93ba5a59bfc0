// The collector section's check and install jobs.
#include "app/collector/collector_jobs.hpp"

#include "core/collector_install/collector_state.hpp"
#include "core/collector_install/install.hpp"

namespace quillfen::settings {

boost::asio::awaitable<std::vector<CollectorRow>> collector_check_task(std::vector<std::string> contexts) {
  std::vector<CollectorRow> rows;
  for (const auto& context : contexts) {
    auto op = collector_install::collector_state(context);
    auto state = co_await std::move(op);
    if (!state)
      rows.emplace_back(collector_row::Error{context, std::move(state.error())});
    else if (!*state)
      rows.emplace_back(collector_row::Absent{context});
    else
      rows.emplace_back(collector_row::Ready{context, std::move(**state)});
  }
  co_return rows;
}

boost::asio::awaitable<std::vector<CollectorRow>> collector_install_task(std::vector<std::string> contexts,
                                                                        std::optional<std::string> image,
                                                                        std::optional<std::string> pull_secret,
                                                                        bool keep_logs) {
  std::vector<CollectorRow> rows;
  const CollectorOptions options{std::move(pull_secret), keep_logs};
  for (const auto& context : contexts) {
    auto install_op = collector_install::install_collector(context, image, options);
    auto installed = co_await std::move(install_op);
    if (!installed) {
      rows.emplace_back(collector_row::Error{context, std::move(installed.error())});
      continue;
    }
    rows.emplace_back(collector_row::Installed{context, std::move(*installed)});
    auto state_op = collector_install::collector_state(context);
    auto state = co_await std::move(state_op);
    if (state && *state) rows.emplace_back(collector_row::Note{std::move(**state)});
  }
  co_return rows;
}

CollectorInstallInput collector_install_input(const AppSettings& settings) {
  const CollectorOptions options = collector_options(settings);
  return {chosen_collector_image(settings), options.pull_secret, options.keep_logs};
}

}  // namespace quillfen::settings
