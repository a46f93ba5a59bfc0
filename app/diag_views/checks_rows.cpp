// The check rows: the rule engine's "<field> <OPERATOR> <value> but got
// <actual>" read back as words, the status of a failing object, the row
// itself, what the rules count and show for the chosen namespaces, and the
// Diagnostics menu's entries.
#include "app/diag_views/checks_rows.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>

#include "app/ui/diag_text.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/text.hpp"

namespace quillfen::checks {

namespace {

// The operator words of the rule engine and the signs they are shown with.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kOperators{{
    {"SUP_OR_EQUAL", "\u2265"},
    {"INF_OR_EQUAL", "\u2264"},
    {"NOT_INCLUDE", "\u220c"},
    {"NOT_EQUAL", "\u2260"},
    {"DIFFERENT", "\u2260"},
    {"EQUAL", "="},
    {"SUP", ">"},
    {"INF", "<"},
    {"INCLUDE", "\u220b"},
    {"STARTS_WITH", "starts with"},
    {"ENDS_WITH", "ends with"},
    {"REGEX", "~"},
}};

// Compares whole words, so "SUP" never catches "SUP_OR_EQUAL" and the order of the table carries
// no meaning. Case counts: "equal" finds nothing. The view returned points at the table's own
// literals and stays valid after the call.
std::optional<std::string_view> sign_of(std::string_view word) {
  for (const auto& [w, sign] : kOperators)
    if (w == word) return sign;
  return std::nullopt;
}

}  // namespace

// Cuts from the outside in: first the actual value off the end, then the field off the front, then
// the operator word; what remains is the expected value. Any step that fails gives none, and
// message_text then shows the raw message.
std::optional<CheckMessageParts> parse_check_message(std::string_view message) {
  constexpr std::string_view kButGot = " but got ";
  // The last " but got " is the divider, so an expected value may contain those words itself:
  // "name EQUAL a but got b but got c" gives actual "c" and rule "= a but got b".
  const auto at = message.rfind(kButGot);
  if (at == std::string_view::npos) return std::nullopt;
  CheckMessageParts parts;
  parts.actual = std::string(text::trim(message.substr(at + kButGot.size())));
  const std::string_view before = message.substr(0, at);
  // The field ends at the first space, so a field name with a space in it does not parse: its
  // second word is looked up as the operator and is not found.
  const auto first_space = before.find(' ');
  if (first_space == std::string_view::npos) return std::nullopt;
  parts.field = std::string(text::trim(before.substr(0, first_space)));
  // A message that starts with a space has nothing before that space and is refused here.
  if (parts.field.empty()) return std::nullopt;
  const std::string_view rest = before.substr(first_space + 1);
  // Without a second space the whole rest is the operator word and the expected value is empty:
  // "name EQUAL but got x" gives the rule "=". Two spaces after the field leave an empty word
  // instead, which matches no operator.
  const auto next_space = rest.find(' ');
  const std::string_view word = text::trim(rest.substr(0, next_space));
  const std::string_view expected =
      next_space == std::string_view::npos ? std::string_view() : text::trim(rest.substr(next_space + 1));
  const auto sign = sign_of(word);
  if (!sign) return std::nullopt;
  // The outer trim removes the joining space when the expected value is empty. The joined string
  // is a temporary, so the trimmed text has to be copied into parts.rule within this statement.
  parts.rule = std::string(text::trim(std::string(*sign) + " " + std::string(expected)));
  return parts;
}

std::string message_text(i18n::Language language, std::string_view message) {
  if (message.empty()) return {};
  auto parts = parse_check_message(message);
  // An unknown wording is shown untouched rather than dropped, so a new operator word in a message
  // still reaches the reader.
  if (!parts) return std::string(message);
  return i18n::tr_args(language, "checksMessage",
                       {{"field", parts->field}, {"actual", parts->actual}, {"rule", parts->rule}});
}

std::string status_text(i18n::Language language, const FailingObject& object, std::int64_t now_ms) {
  // A stamp after now (a clock ahead of ours) reads as now.
  auto age = [&](std::int64_t at) {
    // The division is done in floating point and keeps parts of a second: 1,500 ms becomes 1.5 s.
    return diag_text::duration_text(language, static_cast<double>(std::max<std::int64_t>(now_ms - at, 0)) / 1000.0);
  };
  // A recovered object is settled first, from its last failure alone; since_at and since_exact are
  // read only for an object that still fails.
  if (!object.current) {
    const auto last = diag_text::stamp_ms(object.last_failure_at);
    return i18n::tr_args(language, "checksRecovered",
                         {{"age", last ? age(*last) : std::string()}, {"count", std::to_string(object.failures)}});
  }
  const auto since = diag_text::stamp_ms(object.since_at);
  if (!since) return {};
  const std::string date = diag_text::datetime_label(*since);
  // A run older than what the engine kept: only "before" is known.
  if (!object.since_exact) return i18n::tr_args(language, "checksFailingSinceBefore", {{"date", date}});
  return i18n::tr_args(language, "checksFailingSince", {{"duration", age(*since)}, {"date", date}});
}

// Draws up to two lines: icon, object and status joined by SameLine, then the message on a line of
// its own. It sets no indent and no ID, so the caller has to wrap it, as plain_object_row does
// with a group and failing_object_row with hover_row.
void check_message_row(const std::optional<std::string>& kind, std::string_view object_text,
                       const FailingObject& object, std::string_view status, std::uint32_t status_colour,
                       i18n::Language language) {
  const auto& p = palette::current_palette();
  if (kind) {
    widgets::draw_image(widgets::kind_icon(*kind), ImVec2(12, 12));
    ImGui::SameLine(0, 6);
  }
  widgets::text(object_text, fonts::small(), object.current ? p.text.u32() : p.muted.u32(), false);
  ImGui::SameLine(0, 8);
  widgets::text(status, fonts::small(), status_colour, false);
  const std::string message = message_text(language, object.message);
  if (!message.empty()) widgets::small_muted_label(message);
}

// The labels are copied into strings, so the caller's views need to live only for the call. The
// checks entry takes its label from the translations here, which is why MenuLabels has no field
// for it.
std::vector<std::pair<std::string, dock_tab::DockTab>> diagnostics_menu_items(i18n::Language language,
                                                                              const MenuLabels& labels) {
  using dock_tab::DiagViewKind;
  using dock_tab::DockTab;
  return {
      {std::string(labels.panel), DockTab::diagnostics()},
      {std::string(labels.saturation), DockTab::diag_view(DiagViewKind::Saturation)},
      {std::string(labels.timeline), DockTab::diag_view(DiagViewKind::Timeline)},
      {std::string(labels.state), DockTab::diag_view(DiagViewKind::State)},
      {std::string(labels.sizing), DockTab::diag_view(DiagViewKind::Sizing)},
      {std::string(labels.events), DockTab::diag_view(DiagViewKind::Events)},
      {std::string(i18n::tr(language, "checksTitle")), DockTab::diag_view(DiagViewKind::Checks)},
  };
}

namespace {

// Returns pointers into rule.objects, not copies: they hold only while the rule lives and its
// object list is unchanged, so never pass a temporary rule.
template <class Keep>
std::vector<const FailingObject*> objects_where(const RuleHistory& rule, const std::vector<std::string>& namespaces,
                                                Keep keep) {
  std::vector<const FailingObject*> out;
  for (const auto& o : rule.objects)
    if (keep(o) && in_namespaces(o, namespaces)) out.push_back(&o);
  return out;
}

// The rule engine's object words and the kinds they stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kObjectKinds{{
    {"pods", "Pod"},
    {"jobs", "Job"},
    {"cronjobs", "CronJob"},
    {"deployments", "Deployment"},
    {"replicasets", "ReplicaSet"},
    {"statefulsets", "StatefulSet"},
    {"daemonsets", "DaemonSet"},
    {"services", "Service"},
    {"ingresses", "Ingress"},
    {"configmaps", "ConfigMap"},
    {"namespaces", "Namespace"},
    {"nodes", "Node"},
    {"pvcs", "PersistentVolumeClaim"},
    {"persistentvolumeclaims", "PersistentVolumeClaim"},
    {"pvs", "PersistentVolume"},
    {"persistentvolumes", "PersistentVolume"},
    {"hpa", "HorizontalPodAutoscaler"},
    {"horizontalpodautoscalers", "HorizontalPodAutoscaler"},
}};

}  // namespace

bool in_namespaces(const FailingObject& object, const std::vector<std::string>& namespaces) {
  // With "shop" chosen, an object in "shop" and one with no namespace, such as a node, pass, while
  // one in "infra" does not. Names are compared whole, with no prefixes or patterns.
  return namespaces.empty() || object.namespace_.empty() ||
         std::find(namespaces.begin(), namespaces.end(), object.namespace_) != namespaces.end();
}

std::vector<const FailingObject*> failing_now_objects(const RuleHistory& rule,
                                                      const std::vector<std::string>& namespaces) {
  return objects_where(rule, namespaces, [](const FailingObject& o) { return o.current; });
}

// The counterpart of failing_now_objects: an object that passes the namespace filter is in exactly
// one of the two lists, decided by its `current` flag.
std::vector<const FailingObject*> recovered_objects(const RuleHistory& rule,
                                                    const std::vector<std::string>& namespaces) {
  return objects_where(rule, namespaces, [](const FailingObject& o) { return !o.current; });
}

// Several words may lead to one kind: "pvcs" and "persistentvolumeclaims" both give
// PersistentVolumeClaim. The result is a view into the constant table and needs no copy to be
// kept.
std::optional<std::string_view> kind_of_object_type(std::string_view object_type) {
  for (const auto& [word, kind] : kObjectKinds)
    if (word == object_type) return kind;
  return std::nullopt;
}

std::string object_display_name(i18n::Language language, const FailingObject& object) {
  // The name is tested before the namespace, so an object with a namespace but no name still reads
  // as the cluster.
  if (object.name.empty()) return std::string(i18n::tr(language, "checksTheCluster"));
  return object.namespace_.empty() ? object.name : object.namespace_ + "/" + object.name;
}

std::optional<diag_views::DiagObjectKey> object_key(const std::string& context, const RuleHistory& rule,
                                                    const FailingObject& object) {
  const auto kind = kind_of_object_type(rule.object_type);
  // Callers take none to mean a row that opens nothing: failing_object_row then draws it without
  // hover or action menu.
  if (object.name.empty() || !kind) return std::nullopt;
  return diag_views::DiagObjectKey{
      context, std::string(*kind), object.name,
      object.namespace_.empty() ? std::nullopt : std::optional<std::string>(object.namespace_)};
}

std::string problem_text(const RuleHistory& rule, std::string_view status) {
  return rule.name + ": " + rule.description + " (" + std::string(status) + ")";
}

CheckTone level_tone(std::int32_t level) {
  return level >= 2 ? CheckTone::Red : level == 1 ? CheckTone::Amber : CheckTone::Muted;
}

// Looks at the chosen namespaces only, unlike failing_now_count. A rule that fails solely in
// "infra" is green while "shop" is chosen, yet rule_order still ranks it among the failing ones.
CheckTone rule_tone(const RuleHistory& rule, const std::vector<std::string>& namespaces) {
  const bool failing_here = std::any_of(rule.objects.begin(), rule.objects.end(), [&](const FailingObject& o) {
    return o.current && in_namespaces(o, namespaces);
  });
  return failing_here ? level_tone(rule.level) : CheckTone::Green;
}

std::uint32_t tone_colour(CheckTone tone) {
  const auto& p = palette::current_palette();
  switch (tone) {
    case CheckTone::Red:
      return p.red.u32();
    case CheckTone::Amber:
      return p.amber.u32();
    // Muted leaves the switch for the return below it, which also serves a value outside the enum,
    // so every path returns a colour.
    case CheckTone::Muted:
      break;
    case CheckTone::Green:
      return p.green.u32();
  }
  return p.muted.u32();
}

// The two numbers use different scopes and may look at odds: a rule failing only in "infra" with
// "shop" chosen gives rules 1 and objects 0.
FailingCounts failing_counts(const std::vector<ScanHistory>& histories, const std::vector<std::string>& namespaces) {
  FailingCounts out;
  for (const auto& h : histories)
    for (const auto& r : h.rules) {
      if (failing_now_count(r) > 0) ++out.rules;
      out.objects += failing_now_objects(r, namespaces).size();
    }
  return out;
}

// Takes no namespaces, so the rule order built on it does not shift when the chosen namespaces
// change.
std::size_t failing_now_count(const RuleHistory& rule) {
  return static_cast<std::size_t>(
      std::count_if(rule.objects.begin(), rule.objects.end(), [](const FailingObject& o) { return o.current; }));
}

// Counts the failing objects once per rule and sorts the counts along with the pointers, rather
// than recounting in each comparison. The pointers lead into `rules`; history_block relies on that
// to get back a rule's index.
std::vector<const RuleHistory*> rule_order(const std::vector<RuleHistory>& rules) {
  std::vector<std::pair<std::size_t, const RuleHistory*>> keyed;
  keyed.reserve(rules.size());
  for (const auto& r : rules) keyed.emplace_back(failing_now_count(r), &r);
  // For rules A (2 failing, 5 failed checks), B (0 failing, 90 failed checks) and C (2 failing, 9
  // failed checks) the order is C, A, B: objects failing now outweigh any number of past failures.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    if (a.second->failed_cycles != b.second->failed_cycles) return a.second->failed_cycles > b.second->failed_cycles;
    return a.second->name < b.second->name;
  });
  std::vector<const RuleHistory*> out;
  out.reserve(keyed.size());
  for (const auto& [count, rule] : keyed) out.push_back(rule);
  return out;
}

}  // namespace quillfen::checks
