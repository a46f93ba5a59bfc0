#pragma once
// The start-up auto-install: on each target context (the default contexts
// the kubeconfig has, else its current one) metrics-server's status is read
// within its budget, and where it is missing it is installed with the
// manifest. Runs in the background; tells what it did in the log only.
#include <string>
#include <vector>

namespace quillfen::metrics_tab {

void start_auto_install(std::vector<std::string> default_contexts);

}  // namespace quillfen::metrics_tab
