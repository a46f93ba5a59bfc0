#pragma once
// The pieces of the rule checks: a rule engine's failure message taken apart
// into a sentence, the row of one object that fails or failed a rule, its
// status text, and the Diagnostics menu's entries (the menu bar's one list
// of them).
//
// `checks`, `diag_views` (checks): the rule check pieces: `parse_check_message` (the rule
// engine's "<field> <OPERATOR> <value> but got <actual>", split at the last " but got ", twelve
// operator words shown as signs), `message_text`, `status_text` (failing for/since, failing
// since before, recovered), `check_message_row`; `diagnostics_menu_items` is the menu bar's one
// list of Diagnostics entries (panel, then one view tab per kind; app/window/menu_bar.cpp draws
// it). `checks_view`, the Checks arm of the diagnostics body, asks `ensure_scans_load` for the
// scope over `checks_window_seconds` and draws each rule with a row per failing or recovered
// object, plus the contexts without a collector, too old to serve checks, or failing. The local
// history path and the collector's settings are `store::default_history_db_path` and
// `collector::settings_from`; the pod timeline rows of the details view are
// `details_model::merge_pod_moments`; the scale dialog's buttons act on a click
// (`widgets::button`).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/i18n.hpp"
#include "app/ui/dock_tab.hpp"
#include "core/history_types/types.hpp"

namespace quillfen::checks {

// "replicas SUP_OR_EQUAL 2 but got 1": field "replicas", actual "1",
// rule "≥ 2".
struct CheckMessageParts {
  std::string field;
  std::string actual;
  std::string rule;
  bool operator==(const CheckMessageParts&) const = default;
};
std::optional<CheckMessageParts> parse_check_message(std::string_view message);

// The message line of an object: the sentence of its parts, else the
// message as it stands; empty for an empty message.
std::string message_text(i18n::Language language, std::string_view message);

// "failing for 2h, since 2024-05-01 10:00", "failing since before ...", or
// "recovered, last failed 3h ago (4 failures)".
std::string status_text(i18n::Language language, const FailingObject& object, std::int64_t now_ms);

// One row: the kind's icon when given, the object text, the status text in
// `status_colour`, then the message line (small and muted). Text colour
// while the object fails now, muted once it recovered.
void check_message_row(const std::optional<std::string>& kind, std::string_view object_text,
                       const FailingObject& object, std::string_view status, std::uint32_t status_colour,
                       i18n::Language language);

// The entries of the Diagnostics menu in order: the panel, then one view
// tab per kind (Saturation, Timeline, State, Sizing, Events with the labels
// given, Checks with "checksTitle").
struct MenuLabels {
  std::string_view panel, saturation, timeline, state, sizing, events;
};
std::vector<std::pair<std::string, dock_tab::DockTab>> diagnostics_menu_items(i18n::Language language,
                                                                              const MenuLabels& labels);

// The rules as the view lists them: most objects failing now first, then
// most failed checks, then by name (byte order); equal rules keep their order.
std::vector<const RuleHistory*> rule_order(const std::vector<RuleHistory>& rules);
// How many of the rule's objects fail now.
std::size_t failing_now_count(const RuleHistory& rule);

}  // namespace quillfen::checks
