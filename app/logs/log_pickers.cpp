/*
 * Passes both pickers to one shared widget: pods serve as their own labels, containers bring
 * labels apart from names, and the last flag decides whether clicking the current entry counts.
 */
#include "app/logs/log_pickers.hpp"

#include "app/ui/widgets.hpp"

namespace quillfen::logs {

void container_entries(const std::vector<std::string>& labels,
                       const std::vector<std::string>& names, std::string_view current,
                       std::optional<std::string>& chosen) {
  widgets::choice_entries(labels, names, current, chosen, false);
}

void pod_entries(const std::vector<std::string>& pods, std::string_view current,
                 std::optional<std::string>& chosen) {
  widgets::choice_entries(pods, pods, current, chosen, true);
}

}  // namespace quillfen::logs
