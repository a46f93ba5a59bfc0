// The filter strip's counts and the name column's width.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/objects/objects_list.hpp"

namespace quillfen::objects_list {

// Neutral rows count towards `rows` only; an empty list gives zeros and false.
HealthCounts health_counts(const std::vector<ObjectRow>& rows) {
  HealthCounts c;
  c.rows = rows.size();
  for (const auto& r : rows) {
    c.problems += r.health == HealthClass::Bad || r.health == HealthClass::Progressing;
    c.health_shown |= r.health != HealthClass::Neutral;
  }
  return c;
}

bool problems_only_after_rows(bool new_selection, bool current, const HealthCounts& counts,
                              std::optional<bool> problems_first) {
  // A missing stored choice counts as true.
  if (new_selection) return counts.problems > 0 && problems_first.value_or(true);
  if (current && counts.problems == 0) return false;
  // For the same selection the filter is never switched on here, even when problems appear.
  return current;
}

float auto_name_width(float available, float other_columns_sum, bool labels_visible,
                      float widest_name) {
  const float w = available - other_columns_sum - 30 - 112 - (labels_visible ? 80.0f : 0.0f) - 24;
  // The upper bound wins over the widest name: w = 254 with a name of 300 gives 300, with one of
  // 600 gives 420.
  return std::clamp(std::max(w, widest_name), 130.0f, 420.0f);
}

}  // namespace quillfen::objects_list
