#pragma once
// The start-up auto-install: on each target context (the default contexts
// the kubeconfig has, else its current one) metrics-server's status is read
// within its budget, and where it is missing it is installed with the
// manifest. Runs in the background; tells what it did in the log only.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

namespace quillfen::metrics_tab {

// Starts the work on the shell runtime and returns at once.
void start_auto_install(std::vector<std::string> default_contexts);

// The work itself: each target in turn.
boost::asio::awaitable<void> auto_install(std::vector<std::string> default_contexts);

}  // namespace quillfen::metrics_tab
