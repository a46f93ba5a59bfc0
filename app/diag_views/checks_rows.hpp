#pragma once
// The pieces of the rule checks: a rule engine's failure message taken apart
// into a sentence, the row of one object that fails or failed a rule, its
// status text, what the rules count and show for the chosen namespaces, and
// the Diagnostics menu's entries (the menu bar's one list of them).
//
// `checks`, `diag_views` (checks): the rule check pieces: `parse_check_message` (the rule
// engine's "<field> <OPERATOR> <value> but got <actual>", split at the last " but got ", twelve
// operator words shown as signs), `message_text`, `status_text` (failing for/since, failing
// since before, recovered), `check_message_row`; the namespace filter (`in_namespaces`,
// `failing_now_objects`, `recovered_objects`), `kind_of_object_type`, `object_display_name`,
// `object_key`, `problem_text`, the rule and row colours (`CheckTone`), `rule_order` and
// `failing_counts` (rules by every namespace, objects by the chosen ones);
// `diagnostics_menu_items` is the menu bar's one list of Diagnostics entries (panel, then one
// view tab per kind; app/window/menu_bar.cpp draws it). The view itself is checks_view.hpp. The
// local history path and the collector's settings are `store::default_history_db_path` and
// `collector::settings_from`; the pod timeline rows of the details view are
// `details_model::merge_pod_moments`; the scale dialog's buttons act on a click
// (`widgets::button`).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/diag_model/view_inputs.hpp"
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
// "recovered, last failed 3h ago (4 failures)". A failing object whose start
// does not parse has no status; a recovered one whose last failure does not
// parse has an empty age. Times after `now_ms` count as now.
std::string status_text(i18n::Language language, const FailingObject& object, std::int64_t now_ms);

// One row: the kind's icon when given, the object text (text colour while
// the object fails now, muted once it recovered), the status text in
// `status_colour`, then the message line (small and muted).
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

// The rules as the view lists them: most objects failing now first (in
// every namespace), then most failed checks, then by name (byte order);
// equal rules keep their order.
std::vector<const RuleHistory*> rule_order(const std::vector<RuleHistory>& rules);
// How many of the rule's objects fail now, in every namespace.
std::size_t failing_now_count(const RuleHistory& rule);

// Whether an object is shown for the chosen namespaces: all when none is
// chosen, and an object without a namespace always.
bool in_namespaces(const FailingObject& object, const std::vector<std::string>& namespaces);
// The rule's objects, in the answer's order, that fail now (or recovered)
// and are shown for the chosen namespaces.
std::vector<const FailingObject*> failing_now_objects(const RuleHistory& rule,
                                                      const std::vector<std::string>& namespaces);
std::vector<const FailingObject*> recovered_objects(const RuleHistory& rule,
                                                    const std::vector<std::string>& namespaces);

// The kind a rule's objectType names, in the rule engine's words ("pods",
// "hpa", ...; exact, case included); none for any other word.
std::optional<std::string_view> kind_of_object_type(std::string_view object_type);

// "shop/web", "web" without a namespace, "the cluster" without a name.
std::string object_display_name(i18n::Language language, const FailingObject& object);

// The object a row opens: the history's context, the object's namespace
// (none when empty), the rule's kind and the name; none for the cluster as
// a whole (no name) or a kind the rule's objectType does not name.
std::optional<diag_views::DiagObjectKey> object_key(const std::string& context, const RuleHistory& rule,
                                                    const FailingObject& object);

// The text an object row hands its action menu: "rule: description
// (status)".
std::string problem_text(const RuleHistory& rule, std::string_view status);

// The colour a rule or an object row is drawn in: by the rule's level
// while it has objects failing now in the chosen namespaces (2 and above
// red, 1 amber, below muted), else green. A recovered object is muted.
enum class CheckTone : std::uint8_t { Red, Amber, Muted, Green };
CheckTone level_tone(std::int32_t level);
CheckTone rule_tone(const RuleHistory& rule, const std::vector<std::string>& namespaces);
std::uint32_t tone_colour(CheckTone tone);

// The counts of the checks summary: rules with an object failing now (in
// every namespace), and objects failing now in the chosen namespaces.
struct FailingCounts {
  std::size_t rules = 0;
  std::size_t objects = 0;
  bool operator==(const FailingCounts&) const = default;
};
FailingCounts failing_counts(const std::vector<ScanHistory>& histories, const std::vector<std::string>& namespaces);

}  // namespace quillfen::checks
