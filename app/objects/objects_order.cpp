// The filter and display order of one object list.
#include <re2/re2.h>

#include <algorithm>
#include <unordered_map>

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
  // The rows the plain search found, by index, when it was made over every
  // row at once; else each row is searched on its own.
  const std::vector<bool>* search_hits = nullptr;
};

bool matches(const ObjectRow& row, std::uint32_t index, const PreparedFilter& f) {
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
  if (f.search_hits) {
    if (!(*f.search_hits)[index]) return false;
  } else {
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
  return matches(row, 0, PreparedFilter{filter, matcher, lower(text::trim(filter.name_filter))});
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

char fold_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// prefix_of of the text in ASCII lower case.
std::uint64_t folded_prefix_of(std::string_view text) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i)
    v = (v << 8) | (i < text.size() ? static_cast<unsigned char>(fold_ascii(text[i])) : 0u);
  return v;
}

// How lower(a) compares with lower(b), without making either.
int compare_folded(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(fold_ascii(a[i]));
    const auto cb = static_cast<unsigned char>(fold_ascii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The numeric sort key of a column, or none for a column sorted by text.
std::optional<std::int64_t> number_sort_key(const ObjectRow& row, ColumnId column) {
  switch (column) {
    case ColumnId::Age:
      return row.created;
    case ColumnId::Ready:
    case ColumnId::Restarts:
    case ColumnId::UpToDate:
    case ColumnId::Available:
    case ColumnId::Active:
    case ColumnId::LastSchedule:
    case ColumnId::Data:
      return std::get<std::int64_t>(sort_key(row, column));
    default:
      return std::nullopt;
  }
}

// Every row's index in display order: problems first, then names and
// namespaces byte by byte; or by a column's key (numbers before texts),
// ties by name. Keys are computed once per row. With `only`, just those
// rows (indices in ascending order) are ordered.
std::vector<std::uint32_t> sorted_rows(std::span<const ObjectRow> rows, bool descending,
                                       std::optional<ColumnId> sort_column,
                                       const std::vector<std::uint32_t>* only = nullptr) {
  const auto n = static_cast<std::uint32_t>(only ? only->size() : rows.size());
  const auto row_at = [&](std::uint32_t k) { return only ? (*only)[k] : k; };
  std::vector<std::uint32_t> out(n);
  if (!sort_column || is_usage_column(*sort_column)) {
    struct Keyed {
      std::uint64_t prefix;  // of the name
      HealthClass health;
      std::uint32_t index;
    };
    std::vector<Keyed> keyed(n);
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::uint32_t i = row_at(k);
      keyed[k] = {prefix_of(rows[i].summary.name), rows[i].health, i};
    }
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
  // Numbers and texts apart: a number sorts before a text. Text keys are
  // the cells' own texts where a cell is a field of the row (only cells that
  // are made, such as joined lists, are written, once per row), compared in
  // ASCII lower case as they are read. A column of few distinct texts
  // (statuses, nodes, labels) ranks each text once and sorts by the ranks;
  // one of many (names) compares the texts' folded prefixes, then the texts.
  struct Keyed {
    std::int64_t number;   // the number, or the text's rank
    std::uint64_t prefix;  // of the folded text
    std::uint64_t name;    // prefix of the name, for ties
    std::string_view text;
    bool is_text;
    bool lower;  // the text has no upper-case letter: it compares as its bytes
    std::uint32_t index;
  };
  std::vector<std::string> made;
  std::vector<Keyed> keyed(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t i = row_at(k);
    const std::uint64_t name = prefix_of(rows[i].summary.name);
    if (auto number = number_sort_key(rows[i], *sort_column)) {
      keyed[k] = {*number, 0, name, {}, false, true, i};
      continue;
    }
    std::string_view text = field_cell_text(rows[i], *sort_column);
    if (text.data() == nullptr) {
      if (made.empty()) made.resize(n);
      made[k] = cell_text(Language::En, rows[i], *sort_column, 0);
      text = made[k];
    }
    const bool lower =
        std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    keyed[k] = {0, folded_prefix_of(text), name, text, true, lower, i};
  }
  // Names and most cells hold no upper-case letter: two such texts compare
  // as their bytes, with memcmp, not a letter at a time.
  const auto text_order = [](const Keyed& a, const Keyed& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    if (a.lower && b.lower) {
      const int c = a.text.compare(b.text);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return compare_folded(a.text, b.text);
  };
  // Ranks, unless the texts turn out to be many.
  bool ranked = true;
  {
    const std::size_t most = std::max<std::size_t>(256, n / 16);
    std::unordered_map<std::string_view, std::uint32_t> ids;
    // Positions in `keyed`: a key holding each distinct text, and each key's text.
    std::vector<std::uint32_t> firsts;
    std::vector<std::uint32_t> text_id(n, 0);
    for (std::uint32_t k = 0; k < n && ranked; ++k) {
      if (!keyed[k].is_text) continue;
      auto [it, inserted] =
          ids.try_emplace(keyed[k].text, static_cast<std::uint32_t>(firsts.size()));
      if (inserted) {
        firsts.push_back(k);
        ranked = firsts.size() <= most;
      }
      text_id[k] = it->second;
    }
    if (ranked && !firsts.empty()) {
      std::vector<std::uint32_t> by_text(firsts.size());
      for (std::uint32_t k = 0; k < by_text.size(); ++k) by_text[k] = k;
      std::sort(by_text.begin(), by_text.end(), [&](std::uint32_t a, std::uint32_t b) {
        return text_order(keyed[firsts[a]], keyed[firsts[b]]) < 0;
      });
      // Texts equal in lower case share a rank.
      std::vector<std::int64_t> rank(firsts.size());
      std::int64_t r = 0;
      for (std::size_t k = 0; k < by_text.size(); ++k) {
        if (k > 0 && text_order(keyed[firsts[by_text[k - 1]]], keyed[firsts[by_text[k]]]) != 0) ++r;
        rank[by_text[k]] = r;
      }
      for (std::uint32_t k = 0; k < n; ++k)
        if (keyed[k].is_text) keyed[k].number = rank[text_id[k]];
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
    if (a.is_text != b.is_text) return a.is_text ? 1 : -1;
    if (!a.is_text || ranked) return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    return text_order(a, b);
  };
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (int c = key_order(a, b); c != 0) return descending ? c > 0 : c < 0;
    return name_less(a, b);
  });
  for (std::uint32_t i = 0; i < n; ++i) out[i] = keyed[i].index;
  return out;
}

// The text a plain search looks through, every row's folded cells one after
// another, made once per arrival of rows: one scan of contiguous text finds
// the matching rows many times faster than a scan of each row's own text.
void make_search_text(std::span<const ObjectRow> rows, OrderKeys& keys) {
  std::size_t size = 0;
  for (const auto& r : rows) size += r.search_folded.size();
  keys.search_text.clear();
  keys.search_text.reserve(size);
  keys.search_starts.clear();
  keys.search_starts.reserve(rows.size() + 1);
  for (const auto& r : rows) {
    keys.search_starts.push_back(keys.search_text.size());
    keys.search_text += r.search_folded;
  }
  keys.search_starts.push_back(keys.search_text.size());
}

// The rows whose folded cells hold `needle` (lower-cased, without a NUL byte,
// which ends every cell, so no match runs from one row into the next).
std::vector<bool> search_hits(const OrderKeys& keys, std::string_view needle) {
  const std::size_t n = keys.search_starts.size() - 1;
  std::vector<bool> hits(n, false);
  const std::string_view text(keys.search_text);
  std::size_t row = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(needle, from);
    if (at == std::string_view::npos) break;
    while (keys.search_starts[row + 1] <= at) ++row;
    hits[row] = true;
    from = keys.search_starts[row + 1];
  }
  return hits;
}

// A filter made ready for one set of rows: its matcher, and the plain
// search's hits found over every row at once where it can be.
class FilterRun {
 public:
  FilterRun(std::span<const ObjectRow> rows, const ObjectFilter& filter, OrderKeys& keys)
      : rows_(rows),
        matcher_(compile_search(filter.search)),
        prepared_{filter, matcher_, lower(text::trim(filter.name_filter))} {
    const bool plain = matcher_.mode == SearchMatcher::Mode::Plain ||
                       (matcher_.mode == SearchMatcher::Mode::Pattern && matcher_.literal);
    if (plain && !matcher_.plain.empty() && matcher_.plain.find('\0') == std::string::npos &&
        std::all_of(rows.begin(), rows.end(),
                    [](const ObjectRow& r) { return !r.search_folded.empty(); })) {
      if (!keys.search_text_valid) {
        make_search_text(rows, keys);
        keys.search_text_valid = true;
      }
      hits_ = search_hits(keys, matcher_.plain);
      prepared_.search_hits = &hits_;
    }
  }
  FilterRun(const FilterRun&) = delete;
  FilterRun& operator=(const FilterRun&) = delete;

  bool operator()(std::uint32_t i) const { return matches(rows_[i], i, prepared_); }

  // The rows of `order` that match, in that order.
  std::vector<std::uint32_t> keep(std::span<const std::uint32_t> order) const {
    std::vector<std::uint32_t> out;
    out.reserve(order.size());
    for (std::uint32_t i : order)
      if ((*this)(i)) out.push_back(i);
    return out;
  }

 private:
  std::span<const ObjectRow> rows_;
  SearchMatcher matcher_;
  std::vector<bool> hits_;
  PreparedFilter prepared_;
};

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
  const bool new_rows =
      !keys.valid || keys.generation != generation || keys.row_count != rows.size();
  if (new_rows) keys.search_text_valid = false;
  const bool new_sort =
      new_rows || keys.sort_column != sort_column || keys.descending != descending;
  FilterRun run(rows, filter, keys);
  if (new_sort) {
    // Every order is total (ties end on the row's index), so the rows the
    // filter shows, sorted alone, are in the order the whole sort gives them:
    // with a search active, only they are sorted.
    std::vector<std::uint32_t> shown;
    shown.reserve(rows.size());
    for (std::uint32_t i = 0; i < rows.size(); ++i)
      if (run(i)) shown.push_back(i);
    const bool all = shown.size() == rows.size();
    keys.sorted = sorted_rows(rows, descending, sort_column, all ? nullptr : &shown);
    keys.generation = generation;
    keys.row_count = rows.size();
    keys.sort_column = sort_column;
    keys.descending = descending;
    keys.valid = true;
    keys.sorted_for.reset();
    if (!all) keys.sorted_for = filter;
    return keys.sorted;
  }
  if (keys.sorted_for && *keys.sorted_for != filter) {
    // Another filter over the same rows (typing in the search box): the
    // whole sort, once, which later filters keep.
    keys.sorted = sorted_rows(rows, descending, sort_column);
    keys.sorted_for.reset();
  }
  return run.keep(keys.sorted);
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
