// The filter and display order of one object list.
#include <re2/re2.h>

#include <algorithm>

#include "app/objects/objects_model.hpp"
#include "app/ui/time_text.hpp"
#include "core/text.hpp"

namespace quillfen::objects_model {

namespace {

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
  const std::string_view text = text::trim(search);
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

namespace {

std::string_view facet_view(const ObjectRow& row, FacetKind facet) {
  const ObjectSummary& s = row.summary;
  switch (facet) {
    case FacetKind::Namespace:
      return s.namespace_ ? std::string_view(*s.namespace_) : std::string_view();
    case FacetKind::Kind:
      return s.kind;
    case FacetKind::Node:
      return s.pod_details && s.pod_details->node_name ? std::string_view(*s.pod_details->node_name)
                                                       : std::string_view();
    case FacetKind::Status:
      return s.status ? std::string_view(*s.status) : std::string_view();
  }
  return {};
}

// Whether any search cell contains `needle_lower` in any letter case: one
// scan of the row's folded cells, which a NUL byte keeps apart.
bool contains_in_cells(const ObjectRow& row, std::string_view needle_lower) {
  if (needle_lower.find('\0') == std::string_view::npos && !row.search_folded.empty())
    return std::string_view(row.search_folded).find(needle_lower) != std::string_view::npos;
  for (const auto& cell : row.search_cells) {
    if (contains_folded(cell, needle_lower)) return true;
  }
  return false;
}

// The filter's parts that do not depend on the row, prepared once per order.
struct PreparedFilter {
  const ObjectFilter& filter;
  const SearchMatcher& matcher;
  std::string name_filter;  // trimmed, lower-cased
};

bool matches(const ObjectRow& row, const PreparedFilter& f) {
  const ObjectFilter& filter = f.filter;
  const SearchMatcher& matcher = f.matcher;
  for (const auto& [facet, values] : filter.facets) {
    if (!values.empty() && !values.contains(std::string(facet_view(row, facet)))) return false;
  }
  if (filter.problems_only && row.health != HealthClass::Bad &&
      row.health != HealthClass::Progressing) {
    return false;
  }
  if (!f.name_filter.empty() && !contains_folded(row.summary.name, f.name_filter)) return false;
  switch (matcher.mode) {
    case SearchMatcher::Mode::None:
      break;
    case SearchMatcher::Mode::Pattern: {
      if (matcher.literal) {
        if (!contains_in_cells(row, matcher.plain)) return false;
        break;
      }
      bool any = false;
      for (const auto& cell : row.search_cells) {
        if (RE2::PartialMatch(cell, *matcher.pattern)) {
          any = true;
          break;
        }
      }
      if (!any) return false;
      break;
    }
    case SearchMatcher::Mode::Plain:
      if (!contains_in_cells(row, matcher.plain)) return false;
      break;
  }
  for (const auto& label : filter.label_filters) {
    if (!labels_have(row.labels_text, label)) return false;
  }
  return true;
}

}  // namespace

std::string facet_value(const ObjectRow& row, FacetKind facet) {
  return std::string(facet_view(row, facet));
}

bool row_matches(const ObjectRow& row, const ObjectFilter& filter, const SearchMatcher& matcher) {
  return matches(row, PreparedFilter{filter, matcher, lower(text::trim(filter.name_filter))});
}

SortKey sort_key(const ObjectRow& row, ColumnId column) {
  const ObjectSummary& s = row.summary;
  switch (column) {
    case ColumnId::Age:
      return time_text::parse_timestamp(s.age).value_or(0);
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
        return time_text::parse_timestamp(*s.cronjob_details->last_schedule).value_or(0);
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

namespace {

// The first eight bytes of a text as a number that orders as the bytes do:
// most comparisons of a sort end on it without touching the text.
std::uint64_t prefix_of(std::string_view text) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i)
    v = (v << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return v;
}

// Every row's index in display order: problems first, then names and
// namespaces byte by byte; or by a column's key (numbers before texts),
// ties by name. Keys are computed once per row.
std::vector<std::uint32_t> sorted_rows(std::span<const ObjectRow> rows, bool descending,
                                       std::optional<ColumnId> sort_column) {
  const auto n = static_cast<std::uint32_t>(rows.size());
  std::vector<std::uint32_t> out(n);
  if (!sort_column || is_usage_column(*sort_column)) {
    struct Keyed {
      std::uint64_t prefix;  // of the name
      HealthClass health;
      std::uint32_t index;
    };
    std::vector<Keyed> keyed(n);
    for (std::uint32_t i = 0; i < n; ++i)
      keyed[i] = {prefix_of(rows[i].summary.name), rows[i].health, i};
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      if (a.health != b.health) return a.health < b.health;
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const ObjectRow& ra = rows[a.index];
      const ObjectRow& rb = rows[b.index];
      if (int c = ra.summary.name.compare(rb.summary.name); c != 0) return c < 0;
      if (int c = namespace_of(ra).compare(namespace_of(rb)); c != 0) return c < 0;
      return a.index < b.index;  // as a stable sort would leave them
    });
    for (std::uint32_t i = 0; i < n; ++i) out[i] = keyed[i].index;
    return out;
  }
  // Numbers and texts apart: a number sorts before a text.
  struct Keyed {
    std::int64_t number;
    std::uint64_t prefix;  // of the text key
    std::uint64_t name;    // prefix of the name, for ties
    std::uint32_t text;    // index into `texts`, or none for a number
    std::uint32_t index;
  };
  constexpr std::uint32_t kNoText = ~std::uint32_t{0};
  std::vector<std::string> texts;
  std::vector<Keyed> keyed(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    SortKey key = sort_key(rows[i], *sort_column);
    const std::uint64_t name = prefix_of(rows[i].summary.name);
    if (auto* number = std::get_if<std::int64_t>(&key)) {
      keyed[i] = {*number, 0, name, kNoText, i};
    } else {
      auto& text = std::get<std::string>(key);
      keyed[i] = {0, prefix_of(text), name, static_cast<std::uint32_t>(texts.size()), i};
      texts.push_back(std::move(text));
    }
  }
  const auto name_less = [&](const Keyed& a, const Keyed& b) {
    if (a.name != b.name) return a.name < b.name;
    if (int c = rows[a.index].summary.name.compare(rows[b.index].summary.name); c != 0)
      return c < 0;
    return a.index < b.index;
  };
  // -1, 0 or 1: how a's key compares with b's.
  const auto key_order = [&](const Keyed& a, const Keyed& b) -> int {
    const bool a_text = a.text != kNoText, b_text = b.text != kNoText;
    if (a_text != b_text) return a_text ? 1 : -1;
    if (!a_text) return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    const int c = texts[a.text].compare(texts[b.text]);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  };
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (int c = key_order(a, b); c != 0) return descending ? c > 0 : c < 0;
    return name_less(a, b);
  });
  for (std::uint32_t i = 0; i < n; ++i) out[i] = keyed[i].index;
  return out;
}

std::vector<std::uint32_t> filtered(std::span<const ObjectRow> rows,
                                    std::span<const std::uint32_t> sorted,
                                    const ObjectFilter& filter) {
  const SearchMatcher matcher = compile_search(filter.search);
  const PreparedFilter prepared{filter, matcher, lower(text::trim(filter.name_filter))};
  std::vector<std::uint32_t> order;
  order.reserve(sorted.size());
  for (std::uint32_t i : sorted) {
    if (matches(rows[i], prepared)) order.push_back(i);
  }
  return order;
}

}  // namespace

std::vector<std::uint32_t> display_order(std::span<const ObjectRow> rows,
                                         const ObjectFilter& filter, bool descending,
                                         std::optional<ColumnId> sort_column) {
  OrderKeys keys;
  return display_order(rows, filter, descending, sort_column, keys, 0);
}

std::vector<std::uint32_t> display_order(std::span<const ObjectRow> rows,
                                         const ObjectFilter& filter, bool descending,
                                         std::optional<ColumnId> sort_column, OrderKeys& keys,
                                         std::uint64_t generation) {
  // Usage columns are ordered by the caller, from the default order.
  if (sort_column && is_usage_column(*sort_column)) sort_column.reset();
  if (!sort_column) descending = false;
  if (!keys.valid || keys.generation != generation || keys.row_count != rows.size() ||
      keys.sort_column != sort_column || keys.descending != descending) {
    keys.sorted = sorted_rows(rows, descending, sort_column);
    keys.generation = generation;
    keys.row_count = rows.size();
    keys.sort_column = sort_column;
    keys.descending = descending;
    keys.valid = true;
  }
  return filtered(rows, keys.sorted, filter);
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
