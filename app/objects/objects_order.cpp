// The filter and display order of one object list.
#include <re2/re2.h>

#include <algorithm>

#include "app/objects/objects_model.hpp"

namespace quillfen::objects_model {

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool labels_have(std::string_view labels, std::string_view wanted) {
  std::size_t pos = 0;
  while (pos <= labels.size()) {
    const auto next = labels.find(", ", pos);
    const auto piece =
        labels.substr(pos, next == std::string_view::npos ? labels.npos : next - pos);
    if (piece == wanted) return true;
    if (next == std::string_view::npos) break;
    pos = next + 2;
  }
  return false;
}

// Whether `hay` contains `needle_lower` (ASCII lower-case) in any letter case.
bool contains_folded(std::string_view hay, std::string_view needle_lower) {
  if (needle_lower.empty()) return true;
  if (hay.size() < needle_lower.size()) return false;
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  const std::size_t last = hay.size() - needle_lower.size();
  for (std::size_t i = 0; i <= last; ++i) {
    std::size_t k = 0;
    while (k < needle_lower.size() && fold(hay[i + k]) == needle_lower[k]) ++k;
    if (k == needle_lower.size()) return true;
  }
  return false;
}

bool is_ascii_literal(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) return false;
  }
  return true;
}

const std::string& namespace_of(const ObjectRow& r) {
  return r.search_cells[1];
}

}  // namespace

SearchMatcher compile_search(std::string_view search) {
  SearchMatcher m;
  const std::string_view text = trim(search);
  if (text.empty()) return m;
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_max_mem(1 << 20);
  options.set_log_errors(false);
  auto re = std::make_shared<RE2>(re2::StringPiece(text.data(), text.size()), options);
  if (re->ok()) {
    m.mode = SearchMatcher::Mode::Pattern;
    m.pattern = std::move(re);
    if (is_ascii_literal(text)) {
      m.literal = true;
      m.plain = lower(text);
    }
  } else {
    m.mode = SearchMatcher::Mode::Plain;
    m.plain = lower(text);
  }
  return m;
}

std::string facet_value(const ObjectRow& row, FacetKind facet) {
  const ObjectSummary& s = row.summary;
  switch (facet) {
    case FacetKind::Namespace:
      return s.namespace_.value_or("");
    case FacetKind::Kind:
      return s.kind;
    case FacetKind::Node:
      return s.pod_details ? s.pod_details->node_name.value_or("") : "";
    case FacetKind::Status:
      return s.status.value_or("");
  }
  return "";
}

bool row_matches(const ObjectRow& row, const ObjectFilter& filter, const SearchMatcher& matcher) {
  for (const auto& [facet, values] : filter.facets) {
    if (!values.empty() && !values.contains(facet_value(row, facet))) return false;
  }
  if (filter.problems_only && row.health != HealthClass::Bad &&
      row.health != HealthClass::Progressing) {
    return false;
  }
  if (!filter.name_filter.empty()) {
    const std::string name_filter = lower(trim(filter.name_filter));
    if (!contains_folded(row.summary.name, name_filter)) return false;
  }
  switch (matcher.mode) {
    case SearchMatcher::Mode::None:
      break;
    case SearchMatcher::Mode::Pattern: {
      bool any = false;
      for (const auto& cell : row.search_cells) {
        if (matcher.literal ? contains_folded(cell, matcher.plain)
                            : RE2::PartialMatch(cell, *matcher.pattern)) {
          any = true;
          break;
        }
      }
      if (!any) return false;
      break;
    }
    case SearchMatcher::Mode::Plain: {
      bool any = false;
      for (const auto& cell : row.search_cells) {
        if (contains_folded(cell, matcher.plain)) {
          any = true;
          break;
        }
      }
      if (!any) return false;
      break;
    }
  }
  for (const auto& label : filter.label_filters) {
    if (!labels_have(row.labels_text, label)) return false;
  }
  return true;
}

SortKey sort_key(const ObjectRow& row, ColumnId column) {
  const ObjectSummary& s = row.summary;
  switch (column) {
    case ColumnId::Age:
      return parse_timestamp(s.age).value_or(0);
    case ColumnId::Ready:
      if (s.pod_details) {
        std::int64_t n = 0;
        for (const auto& c : s.pod_details->containers) n += c.ready;
        return n;
      }
      if (s.deployment_details) return std::int64_t{s.deployment_details->ready_replicas};
      if (s.statefulset_details) return std::int64_t{s.statefulset_details->ready_replicas};
      return std::int64_t{0};
    case ColumnId::Restarts: {
      std::int64_t n = 0;
      if (s.pod_details) {
        for (const auto& c : s.pod_details->containers) n += c.restart_count;
      }
      return n;
    }
    case ColumnId::UpToDate:
      return std::int64_t{s.deployment_details ? s.deployment_details->updated_replicas : 0};
    case ColumnId::Available:
      return std::int64_t{s.deployment_details ? s.deployment_details->available_replicas : 0};
    case ColumnId::Active:
      return std::int64_t{s.cronjob_details ? s.cronjob_details->active : 0};
    case ColumnId::LastSchedule:
      if (s.cronjob_details && s.cronjob_details->last_schedule) {
        return parse_timestamp(*s.cronjob_details->last_schedule).value_or(0);
      }
      return std::int64_t{0};
    case ColumnId::Data:
      if (s.configmap_details) return std::int64_t{s.configmap_details->data_count};
      if (s.secret_details) return std::int64_t{s.secret_details->data_count};
      return std::int64_t{0};
    default:
      return lower(cell_text(Language::En, row, column, 0));
  }
}

std::vector<std::uint32_t> display_order(std::span<const ObjectRow> rows,
                                         const ObjectFilter& filter, bool descending,
                                         std::optional<ColumnId> sort_column) {
  const SearchMatcher matcher = compile_search(filter.search);
  std::vector<std::uint32_t> order;
  order.reserve(rows.size());
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    if (row_matches(rows[i], filter, matcher)) order.push_back(i);
  }
  if (!sort_column || is_usage_column(*sort_column)) {
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const ObjectRow& ra = rows[a];
      const ObjectRow& rb = rows[b];
      if (ra.health != rb.health) return ra.health < rb.health;
      if (int c = ra.summary.name.compare(rb.summary.name); c != 0) return c < 0;
      return namespace_of(ra) < namespace_of(rb);
    });
    return order;
  }
  // Keys are computed once per row, then the small records are sorted.
  struct Keyed {
    SortKey key;
    std::uint32_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(order.size());
  for (std::uint32_t i : order) keyed.push_back({sort_key(rows[i], *sort_column), i});
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    // A number sorts before a text (variant index 0 before 1).
    if (a.key != b.key) return descending ? b.key < a.key : a.key < b.key;
    return rows[a.index].summary.name < rows[b.index].summary.name;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].index;
  return order;
}

void toggle_facet_value(ObjectFilter& filter, FacetKind facet, std::string_view value) {
  if (value.empty() || value == "-") return;
  auto& set = filter.facets[facet];
  auto it = set.find(std::string(value));
  if (it != set.end())
    set.erase(it);
  else
    set.emplace(value);
}

void toggle_in_list(std::vector<std::string>& list, std::string_view text) {
  auto it = std::find(list.begin(), list.end(), text);
  if (it != list.end())
    list.erase(it);
  else
    list.emplace_back(text);
}

std::vector<std::pair<std::string, std::size_t>> facet_values(std::span<const ObjectRow> rows,
                                                              FacetKind facet) {
  std::map<std::string, std::size_t> counts;
  for (const auto& r : rows) {
    std::string v = facet_value(r, facet);
    if (!v.empty()) ++counts[std::move(v)];
  }
  std::vector<std::pair<std::string, std::size_t>> out(counts.begin(), counts.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

}  // namespace quillfen::objects_model
