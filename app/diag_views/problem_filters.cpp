/*
 * Reduces the report's rows and the problem list to what the panel draws, by linear scans that
 * return pointers into the caller's storage; those pointers last only while that storage is
 * neither moved nor freed. has_class is the one membership test behind both the chip counts and
 * the filtered list, which keeps the two equal. For usage, usage_notes runs first over the chosen
 * nodes, and its gaps then go to node_note_key, so a context already explained gets no second note
 * on its nodes.
 */
#include "app/diag_views/problem_filters.hpp"

#include <algorithm>

namespace quillfen::diag_views {

std::vector<const DiagPodRow*> rows_in_cause_category(std::span<const DiagPodRow> rows,
                                                      ProblemClass chosen) {
  std::vector<const DiagPodRow*> out;
  for (const auto& row : rows) {
    const auto classes = diag_logic::container_problem_kind(row);
    if (std::find(classes.begin(), classes.end(), chosen) != classes.end()) out.push_back(&row);
  }
  return out;
}

std::vector<const DiagNodeRow*> healthy_nodes(std::span<const DiagNodeRow> nodes) {
  std::vector<const DiagNodeRow*> out;
  for (const auto& n : nodes)
    if (n.ready && !n.cordoned && n.pressure.empty()) out.push_back(&n);
  return out;
}

bool has_class(const CauseEntry& cause, ProblemClass c) {
  return std::find(cause.classes.begin(), cause.classes.end(), c) != cause.classes.end();
}

std::vector<ClassChip> class_chips(std::span<const CauseEntry> causes,
                                   std::optional<ProblemClass> filter) {
  std::vector<ClassChip> out;
  // Walking kChipOrder instead of the causes fixes the chips' order; a class absent from that
  // array would get no chip.
  for (ProblemClass c : kChipOrder) {
    const auto count = static_cast<std::size_t>(
        std::count_if(causes.begin(), causes.end(), [&](const CauseEntry& e) { return has_class(e, c); }));
    // A cause with two classes counts under both, so the counts can add up to more than the number
    // of causes. An empty filter equals no class.
    if (count > 0 || filter == c) out.push_back({c, count, filter == c});
  }
  return out;
}

std::optional<ProblemClass> problem_class_from_word(std::string_view word) {
  constexpr std::string_view prefix = "diagClass";
  for (ProblemClass c : kChipOrder) {
    // From "diagClassCrashloop" this leaves "Crashloop", then "crashloop". Keys must be at least
    // nine characters long, or substr throws, and the shift on the next line expects an ASCII
    // capital.
    std::string name(diag_logic::problem_class_key(c).substr(prefix.size()));
    if (!name.empty()) name[0] = static_cast<char>(name[0] - 'A' + 'a');
    if (name == word) return c;
  }
  return std::nullopt;
}

std::optional<ProblemClass> chip_clicked(std::optional<ProblemClass> filter, ProblemClass chip) {
  if (filter == chip) return std::nullopt;
  return chip;
}

std::vector<const CauseEntry*> causes_for_filter(std::span<const CauseEntry> causes,
                                                 std::optional<ProblemClass> filter) {
  std::vector<const CauseEntry*> out;
  for (const auto& e : causes)
    if (!filter || has_class(e, *filter)) out.push_back(&e);
  return out;
}

DiagObjectKey cause_object_key(const CauseTarget& target) {
  struct Visit {
    DiagObjectKey operator()(const diag_logic::PodTarget& p) const {
      return {p.context, "Pod", p.name, p.namespace_};
    }
    DiagObjectKey operator()(const diag_logic::NodeTarget& n) const {
      return {n.context, "Node", n.name, std::nullopt};
    }
    DiagObjectKey operator()(const diag_logic::ObjectKey& o) const {
      std::optional<std::string> ns;
      if (!o.namespace_.empty()) ns = o.namespace_;
      return {o.context, o.kind, o.name, std::move(ns)};
    }
  };
  // std::visit demands an overload for each alternative, so a new target type fails to compile
  // until it gets a key here.
  return std::visit(Visit{}, target);
}

bool has_reading(const DiagNodeRow& node) {
  return node.cpu_used_millicores.has_value() || node.memory_used_bytes.has_value();
}

const diagnostics::DiagUsageState* usage_state_of(const diagnostics::DiagnosticsReport& report,
                                                  std::string_view context) {
  for (const auto& s : report.usage_states)
    if (s.context == context) return &s;
  return nullptr;
}

UsageNotes usage_notes(std::span<const DiagNodeRow* const> nodes,
                       const diagnostics::DiagnosticsReport& report) {
  UsageNotes notes;
  std::vector<std::string_view> seen;
  for (const DiagNodeRow* first : nodes) {
    if (std::find(seen.begin(), seen.end(), first->context) != seen.end()) continue;
    seen.push_back(first->context);
    // One node with either figure covers its whole context: of three nodes in a context, a single
    // CPU reading is enough for no gap.
    const bool covered = std::any_of(nodes.begin(), nodes.end(), [&](const DiagNodeRow* n) {
      return n->context == first->context && has_reading(*n);
    });
    const auto* state = usage_state_of(report, first->context);
    if (covered) {
      if (state && state->node_source == usage::UsageSource::Kubelet) notes.kubelet_readings = true;
      continue;
    }
    // NoSource stands when the context has no usage state or its state has no failure; a message
    // is kept only for Unreachable.
    UsageGap gap{first->context, GapReason::NoSource, {}};
    if (state && state->failure) {
      if (state->failure->first == usage::UsageFailureKind::Access) {
        gap.reason = GapReason::Access;
      } else {
        gap.reason = GapReason::Unreachable;
        gap.message = state->failure->second;
      }
    }
    notes.gaps.push_back(std::move(gap));
  }
  return notes;
}

std::optional<std::string_view> node_note_key(const DiagNodeRow& node,
                                              const diagnostics::DiagnosticsReport& report,
                                              std::span<const UsageGap> gaps) {
  if (has_reading(node)) return std::nullopt;
  for (const auto& g : gaps)
    if (g.context == node.context) return std::nullopt;
  // Reached only by a node without a reading whose context is not in gaps, for instance one silent
  // node among answering ones.
  if (const auto* state = usage_state_of(report, node.context)) {
    const auto& silent = state->unanswered_nodes;
    if (std::find(silent.begin(), silent.end(), node.name) != silent.end())
      return "diagUsageKubeletSilent";
  }
  return "diagUsageNoReading";
}

}  // namespace quillfen::diag_views
