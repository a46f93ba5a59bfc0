#pragma once
// The logs tab's drop-down entries: its container and pod pickers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::logs {

// "logs-container": entries labelled by the caller (name and restarts), a
// click on the current container writes nothing.
void container_entries(const std::vector<std::string>& labels,
                       const std::vector<std::string>& names, std::string_view current,
                       std::optional<std::string>& chosen);
// "logs-pod-picker": a click always makes that pod the chosen one.
void pod_entries(const std::vector<std::string>& pods, std::string_view current,
                 std::optional<std::string>& chosen);

}  // namespace quillfen::logs
