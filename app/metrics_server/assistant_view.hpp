#pragma once
// The views of the metrics-server assistant: its body (tool answers, method,
// command, one card per context), its confirmation and the hint where live
// usage cannot be read. The settings window's Metrics Server section hosts it.
#include <optional>
#include <string>
#include <vector>

#include "app/i18n.hpp"
#include "app/metrics_server/assistant.hpp"

namespace quillfen::metrics_tab {

// Draws the assistant and advances its jobs; once per frame while shown.
// `kubeconfig` is none while the kubeconfig has not been read.
void metrics_server_install_dialog(MetricsServerAssistant& state, i18n::Language language,
                                   const std::optional<std::vector<std::string>>& kubeconfig,
                                   const std::vector<std::string>& in_use);

// Shows the confirmation while it is open and acts on its answer; every
// frame, shown or not.
void run_confirmed_action(MetricsServerAssistant& state);

// The line where a context's usage cannot be read, with the way to the
// assistant when `offer_install` (not where the metrics API refused the
// account: an install mends nothing there): `hint` is the object list's
// sentence for the context.
void usage_unavailable_hint(const std::string& context, const std::string& hint,
                            i18n::Language language, bool offer_install);

}  // namespace quillfen::metrics_tab
