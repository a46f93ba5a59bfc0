#pragma once
// The logs tab: pod and container pickers, toolbar (search with match
// navigation, Live, scrolling, Pretty/Wrap/Time, Copy, Download, Clear),
// the filter row, the status texts and the virtualised line list.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/i18n.hpp"
#include "app/logs/logs_state.hpp"

namespace quillfen::logs {

// What the shell's data snapshot offers the tab: the context of the
// current selection, and its pods (name, namespace) while they are ready.
struct PodSnapshot {
  std::optional<std::string> context;
  bool rows_ready = false;
  std::vector<std::pair<std::string, std::string>> pods;
};

// `snapshot` may be null (no data yet).
void logs_tab_ui(i18n::Language language, const PodSnapshot* snapshot, LogsTabState& state);

// The picker's typed names, trimmed and checked before they reach a URL:
// the error sentence for a name the API server would refuse.
std::optional<std::string> typed_pod_error(std::string_view ns, std::string_view pod);

// Writes every buffered line, stamps included, into the Downloads folder.
SaveNotice download_lines(const LogsTabState& state, std::time_t now);

}  // namespace quillfen::logs
