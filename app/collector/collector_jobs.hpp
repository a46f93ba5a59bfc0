#pragma once
// The collector section's two jobs on the shell runtime: the state of each
// context, and an install into each, one context after the other. Each hands
// back its rows; a failing context costs one Error row and the others go on.
//
// `settings` (collector jobs): `collector_check_task`, `collector_install_task`,
// `CollectorInstallInput` and `collector_install_input` (what the install takes from the
// settings being edited).
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/collector/collector_rows.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::settings {

// Absent, Ready or Error per context, in order.
boost::asio::awaitable<std::vector<CollectorRow>> collector_check_task(std::vector<std::string> contexts);

// Per context: Error; or Installed, with a Note of the ready text when the
// collector already reports one (a failing state read adds nothing).
boost::asio::awaitable<std::vector<CollectorRow>> collector_install_task(std::vector<std::string> contexts,
                                                                        std::optional<std::string> image,
                                                                        std::optional<std::string> pull_secret,
                                                                        bool keep_logs);

struct CollectorInstallInput {
  std::optional<std::string> image;
  std::optional<std::string> pull_secret;
  bool keep_logs = false;
  bool operator==(const CollectorInstallInput&) const = default;
};
// The image, pull secret and log choice of the settings as they are edited.
CollectorInstallInput collector_install_input(const AppSettings& settings);

}  // namespace quillfen::settings
