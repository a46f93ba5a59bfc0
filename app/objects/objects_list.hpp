#pragma once
// Pieces of the object list that compute what a cell or a control shows,
// kept apart from drawing so tests reach them without a window: the usage
// cells and their sort key, the problem counts of the filter strip and the
// name column's width. (The context identity is app/selection/context_identity.)
//
// `objects_list`: the object list's computed pieces: usage cells (`usage_cells`: text, bar,
// level, tooltip) and `usage_sort_key`, the filter strip's problem rules, the name column's
// width.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/i18n.hpp"
#include "app/objects/objects_model.hpp"
#include "core/usage/live.hpp"

namespace quillfen::objects_list {

using i18n::Language;

// --- usage cells ------------------------------------------------------------

// Per context: the latest reading, or the message of a read that failed.
struct UsageResults {
  const std::map<std::string, usage::ClusterUsage>* readings = nullptr;
  const std::map<std::string, std::string>* failures = nullptr;
};

struct UnitLabels {
  std::string vcpu, milli, mi, gi, ti;
};
UnitLabels usage_unit_labels(Language language);

enum class UsageLevel : std::uint8_t { Critical = 0, Warning = 1, Normal = 2 };

struct UsageCell {
  std::string text;
  std::string tooltip;  // lines joined with "\n"; empty: none
  bool has_bar = false;
  float bar_fraction = 0;
  bool muted = false;
  UsageLevel level = UsageLevel::Normal;
  bool operator==(const UsageCell&) const = default;
};

// Whether a context's reading can show figures.
enum class Availability : std::uint8_t { Usable, NoAccess, Unreachable };
Availability availability(const usage::ClusterUsage& usage, std::string* reason = nullptr);

std::string usage_cpu_text(const UnitLabels& units, double millicores);
std::string usage_bytes_text(const UnitLabels& units, double bytes);
std::string usage_pair_text(const UnitLabels& units, double used, std::optional<double> total);
std::string net_rate_text(double bytes_per_second);
std::string node_failure_text(Language language, const std::string& node,
                              const usage::KubeletFailure& failure);

UsageCell usage_cells(Language language, const UnitLabels& units, const ObjectRow& row,
                      ColumnId column, const UsageResults& results);
std::optional<double> usage_sort_key(const ObjectRow& row, ColumnId column,
                                     const UsageResults& results);
// The warning line of a context whose usage is unknown (empty when usable).
std::string usage_unavailable_hint(Language language, const std::string& context,
                                   const usage::ClusterUsage& usage);

// --- filter strip -----------------------------------------------------------

struct HealthCounts {
  std::size_t rows = 0;
  std::size_t problems = 0;   // Bad or Progressing
  bool health_shown = false;  // some row is not Neutral
};
HealthCounts health_counts(const std::vector<ObjectRow>& rows);
// Problems-only when new rows arrive: for a new selection, on when a row is
// a problem and the stored choice is not false; for the same selection,
// turned off once no row is a problem.
bool problems_only_after_rows(bool new_selection, bool current, const HealthCounts& counts,
                              std::optional<bool> problems_first);

// --- columns ----------------------------------------------------------------

// The name column's width without a stored one: the room the other columns
// leave, or the width the widest name shown needs when that is more (the
// table then scrolls sideways), 130 to 420 points.
float auto_name_width(float available, float other_columns_sum, bool labels_visible,
                      float widest_name = 0);

}  // namespace quillfen::objects_list
