#pragma once
// The checks view of a diagnostics tab: the rule engine's failures over a
// window the user picks, read from every chosen context's collector (the
// scans slot of the diagnostics state), drawn rule after rule with a slot
// strip and the objects that fail now or recovered, narrowed to the chosen
// namespaces; and the one-line summary of its section.
//
// `checks` (view): `ChecksScope` (the chosen contexts and namespaces), `checks_tab_body`
// (window buttons and hint, then the loading row or the section for the slot's answer),
// `start_checks_load` (the scans slot: a new key at once, the same key again 60 s after its
// last start, never while its load runs; the key has no namespaces, which only filter what is
// shown), `window_choices` (1 h, 6 h, 24 h, 7d, 30d), `loading_row`, `checks_section` (per
// context: status line with a spinner while a refresh runs, errors, stale, truncated and
// all-passed lines, each rule's header, slot strip and object rows, the time axis and notes;
// without a history the collector's text and Settings › Collector), `checks_summary_text`.
// Capture states of the view: "refreshing" while a refresh runs under a shown answer, and
// "slots-failed" / "slots-passed" when a strip drew such a slot.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/diag_model/history_loaders.hpp"
#include "app/diag_model/view_inputs.hpp"
#include "app/i18n.hpp"

namespace quillfen::checks {

// The diagnostics scope as the checks see it: the chosen contexts in their
// order (the tab's own choice, else the kubeconfig's current context) and
// the chosen namespaces (empty: all).
struct ChecksScope {
  std::vector<std::string> contexts;
  std::vector<std::string> namespaces;
};
ChecksScope checks_scope(const app_diagnostics::DiagnosticsState& state, const diag_views::DiagScope& scope);

// The window lengths offered, in order.
inline constexpr std::int64_t kChecksWindows[] = {3'600, 21'600, 86'400, 604'800, 2'592'000};

void checks_tab_body(i18n::Language language, app_diagnostics::DiagnosticsState& state, const ChecksScope& scope,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// True when a load started.
bool start_checks_load(app_diagnostics::DiagnosticsState& state, const diag_data::HistoryLoadRequest& key,
                       std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
void window_choices(app_diagnostics::DiagnosticsState& state, i18n::Language language);
void loading_row(i18n::Language language, std::string_view window_label);
// `now_ms`: the present in UTC epoch milliseconds.
void checks_section(i18n::Language language, app_diagnostics::DiagnosticsState& state,
                    const diag_data::ScanLoad& result, const ChecksScope& scope, std::string_view window_label,
                    std::int64_t window_seconds, bool refreshing, std::int64_t now_ms);
// The time a history's strips show, in UTC epoch milliseconds: the window
// ends now, or at the latest check when that was under a minute ago.
struct ChecksWindow {
  std::int64_t start_ms = 0, end_ms = 0;
  bool operator==(const ChecksWindow&) const = default;
};
ChecksWindow history_window(const ScanHistory& history, std::int64_t now_ms, std::int64_t window_seconds);
std::string checks_summary_text(i18n::Language language, const app_diagnostics::DiagnosticsState& state,
                                const ChecksScope& scope);

}  // namespace quillfen::checks
