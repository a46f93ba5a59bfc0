#pragma once
// What the problem list decides before it draws: which pods and nodes pass
// its filters, the class chips and their counts, the key a problem opens,
// and why usage is unknown for a context or a node. Pure; no ImGui. The
// results borrow from the report for the frame.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/diag_model/causes.hpp"
#include "app/diag_model/view_inputs.hpp"
#include "core/diag/types.hpp"

namespace quillfen::diag_views {

using diag_logic::CauseEntry;
using diag_logic::CauseTarget;
using diag_logic::ProblemClass;
using diagnostics::DiagNodeRow;
using diagnostics::DiagPodRow;

// The pod rows whose classes hold `chosen`, in order.
std::vector<const DiagPodRow*> rows_in_cause_category(std::span<const DiagPodRow> rows,
                                                      ProblemClass chosen);
// Ready, not cordoned and without an active problem condition: exactly the
// nodes that are no problem of their own.
std::vector<const DiagNodeRow*> healthy_nodes(std::span<const DiagNodeRow> nodes);

// The chips' order: OOMKilled before Image unavailable, then by value.
inline constexpr std::array<ProblemClass, 11> kChipOrder{
    ProblemClass::Crashloop, ProblemClass::Oomkilled,     ProblemClass::Imagepull,
    ProblemClass::Config,    ProblemClass::Unschedulable, ProblemClass::Notready,
    ProblemClass::Traffic,   ProblemClass::Rollout,       ProblemClass::Job,
    ProblemClass::Storage,   ProblemClass::Nodes};

bool has_class(const CauseEntry& cause, ProblemClass c);

struct ClassChip {
  ProblemClass cls = ProblemClass::Crashloop;
  std::size_t count = 0;  // problems listed under this class
  bool selected = false;
};
// A chip per class present, and the chosen class's even at count 0.
std::vector<ClassChip> class_chips(std::span<const CauseEntry> causes,
                                   std::optional<ProblemClass> filter);
// The class of a capture preset's word: the label key's name in lower case
// ("crashloop", "oomkilled", "nodes", ...); none for any other word.
std::optional<ProblemClass> problem_class_from_word(std::string_view word);
// A click on the chosen chip clears the filter; on another chip moves it.
std::optional<ProblemClass> chip_clicked(std::optional<ProblemClass> filter, ProblemClass chip);
// The problems shown under the filter, in list order. Each chip's count is
// the length of this list for its class, so the two never disagree.
std::vector<const CauseEntry*> causes_for_filter(std::span<const CauseEntry> causes,
                                                 std::optional<ProblemClass> filter);

// Pod: kind "Pod" with its namespace; Node: kind "Node", no namespace; any
// other object as it is (an empty namespace is none).
DiagObjectKey cause_object_key(const CauseTarget& target);

// Why no healthy node of a context has a usage reading.
enum class GapReason : std::uint8_t { Access, Unreachable, NoSource };
struct UsageGap {
  std::string context;
  GapReason reason = GapReason::NoSource;
  std::string message;  // Unreachable: the reason as it came
  bool operator==(const UsageGap&) const = default;
};
struct UsageNotes {
  std::vector<UsageGap> gaps;
  bool kubelet_readings = false;  // a context with readings takes them from the kubelets
  bool operator==(const UsageNotes&) const = default;
};

bool has_reading(const DiagNodeRow& node);
// The usage state of a context, first match.
const diagnostics::DiagUsageState* usage_state_of(const diagnostics::DiagnosticsReport& report,
                                                  std::string_view context);
const diagnostics::DiagUsageState* usage_state_of(const diagnostics::DiagnosticsReport&& report,
                                                  std::string_view context) = delete;
// Over the contexts of the given nodes, in the order they first appear.
UsageNotes usage_notes(std::span<const DiagNodeRow* const> nodes,
                       const diagnostics::DiagnosticsReport& report);
// A node row's note when the node has no reading: "diagUsageKubeletSilent"
// when its kubelet is among the context's silent ones, else
// "diagUsageNoReading"; none when the node has a reading or its context is
// one of `gaps` (the context's note covers it).
std::optional<std::string_view> node_note_key(const DiagNodeRow& node,
                                              const diagnostics::DiagnosticsReport& report,
                                              std::span<const UsageGap> gaps = {});

}  // namespace quillfen::diag_views
