// The filter and display order of one object list.
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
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
      if (s.pod_details) return std::int64_t{s.pod_details->ready_containers};
      if (s.deployment_details) return std::int64_t{s.deployment_details->ready_replicas};
      if (s.statefulset_details) return std::int64_t{s.statefulset_details->ready_replicas};
      return std::int64_t{0};
    case ColumnId::Restarts:
      return s.pod_details ? s.pod_details->restarts : std::int64_t{0};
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

char fold_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A text as the sort first compares it: its first sixteen bytes (ASCII
// lower-cased with `Fold`) as two numbers that order as the bytes do,
// missing bytes read as 0, and whether they `decide` (order the text as the
// whole text does: it is no longer, and holds no NUL byte that would read as
// the padding). A text they do not decide gets a hash of all its bytes as
// compared, for telling its repeats.
struct TextKey {
  std::uint64_t prefix[2];
  bool decides;
  std::uint64_t hash;  // when it does not decide
};

template <bool Fold>
TextKey text_key(std::string_view text) {
  TextKey key{{0, 0}, text.size() <= 16, 0};
  for (std::size_t half = 0; half < 2; ++half) {
    std::uint64_t v = 0;
    for (std::size_t i = half * 8; i < half * 8 + 8; ++i) {
      char c = '\0';
      if (i < text.size()) {
        c = text[i];
        key.decides = key.decides && c != '\0';
      }
      v = (v << 8) | static_cast<unsigned char>(Fold ? fold_ascii(c) : c);
    }
    key.prefix[half] = v;
  }
  if (!key.decides) {
    std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
    for (char c : text) h = (h ^ static_cast<unsigned char>(Fold ? fold_ascii(c) : c)) * 0x100000001b3ULL;
    key.hash = h ^ text.size();
  }
  return key;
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

// One row as the sort sees it: the first key (`group`, then `key`: a number,
// a rank, or a folded text's prefix), then the name's prefix, all compared as
// numbers. Most of a long list is ordered by these alone, without reading a
// row or a text again; only runs whose prefixes tie and do not decide are
// ordered again by their texts.
struct SortEntry {
  std::uint64_t key[2];
  std::uint64_t name[2];
  std::uint32_t pos;   // in the list being sorted
  std::uint8_t group;  // the health (default order); 0 numbers, 1 texts (a column)
  bool key_decides;    // the key's numbers are the whole key
  bool name_decides;   // the name's numbers are the whole name
};

// -1, 0 or 1 on (group, key): the first key as far as its numbers go.
int key_prefix_order(const SortEntry& a, const SortEntry& b) {
  if (a.group != b.group) return a.group < b.group ? -1 : 1;
  if (a.key[0] != b.key[0]) return a.key[0] < b.key[0] ? -1 : 1;
  if (a.key[1] != b.key[1]) return a.key[1] < b.key[1] ? -1 : 1;
  return 0;
}

bool name_prefix_equal(const SortEntry& a, const SortEntry& b) {
  return a.name[0] == b.name[0] && a.name[1] == b.name[1];
}

// Every run of `entries` (sorted by their numbers) whose neighbours tie by
// `same` and of which `undecided` holds for one member, handed to `within`.
template <class Same, class Undecided, class Within>
void for_each_tied_run(std::vector<SortEntry>& entries, Same same, Undecided undecided,
                       Within within) {
  const std::size_t n = entries.size();
  for (std::size_t begin = 0; begin < n;) {
    std::size_t end = begin + 1;
    bool open = undecided(entries[begin]);
    for (; end < n && same(entries[end - 1], entries[end]); ++end)
      open = open || undecided(entries[end]);
    if (end - begin > 1 && open) within(entries.begin() + begin, entries.begin() + end);
    begin = end;
  }
}

// A long text key by its numbers (prefix, length, hash): a repeat of
// another text to rank, once its bytes are seen to match.
struct TextId {
  std::uint64_t prefix[2];
  std::uint64_t hash;
  bool operator==(const TextId&) const = default;
};
struct TextIdHash {
  std::size_t operator()(const TextId& t) const {
    return static_cast<std::size_t>(t.prefix[0] * 0x9e3779b97f4a7c15ULL ^ t.prefix[1] ^ t.hash);
  }
};

// Gives each text key of `entries` (group 1; `texts` and `hashes` by
// position) its rank among the distinct texts in lower case, unless they
// are many (more than n / 16) or two of them share their numbers: then the
// texts are compared as they stand. Ranking is what makes a column of few
// long texts (labels, images) quick: the rows then sort by numbers only.
void rank_texts(std::vector<SortEntry>& entries, std::span<const std::string_view> texts,
                std::span<const std::uint64_t> hashes) {
  const std::size_t n = entries.size();
  const std::size_t most = std::max<std::size_t>(256, n / 16);
  std::unordered_map<TextId, std::uint32_t, TextIdHash> ids;
  std::vector<std::uint32_t> firsts;  // an entry holding each distinct text
  std::vector<std::uint32_t> text_id(n, 0);
  for (std::uint32_t k = 0; k < n; ++k) {
    const SortEntry& e = entries[k];
    if (e.group != 1) continue;
    const TextId id{{e.key[0], e.key[1]}, e.key_decides ? 0 : hashes[k]};
    auto [it, inserted] = ids.try_emplace(id, static_cast<std::uint32_t>(firsts.size()));
    if (inserted) {
      firsts.push_back(k);
      if (firsts.size() > most) return;
    }
    text_id[k] = it->second;
  }
  // Numbers that match may still hide two texts: every text is held against
  // the first one of its numbers (the rows' parts at once).
  std::atomic<bool> clash{false};
  in_parts(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end && !clash.load(std::memory_order_relaxed); ++k) {
      const SortEntry& e = entries[k];
      if (e.group != 1 || e.key_decides) continue;
      const std::string_view first = texts[firsts[text_id[k]]];
      if (texts[k] != first && compare_folded(texts[k], first) != 0) clash = true;
    }
  });
  if (clash) return;
  std::vector<std::uint32_t> by_text(firsts.size());
  for (std::uint32_t t = 0; t < by_text.size(); ++t) by_text[t] = t;
  std::sort(by_text.begin(), by_text.end(), [&](std::uint32_t a, std::uint32_t b) {
    return compare_folded(texts[firsts[a]], texts[firsts[b]]) < 0;
  });
  std::vector<std::uint64_t> rank(firsts.size());
  for (std::size_t t = 0; t < by_text.size(); ++t) rank[by_text[t]] = t;
  for (std::uint32_t k = 0; k < n; ++k) {
    SortEntry& e = entries[k];
    if (e.group != 1) continue;
    e.key[0] = rank[text_id[k]];
    e.key[1] = 0;
    e.key_decides = true;
  }
}

// Every row's index in display order: problems first, then names and
// namespaces byte by byte; or by a column's key (numbers before texts),
// ties by name. Keys are computed once per row. With `only`, just those
// rows (indices in ascending order) are ordered. A long list's keys are
// read, and its parts sorted, on a few threads at once: at 100,000 pods the
// reading alone, a cache miss or two for each row's blocks, was most of a
// sort.
std::vector<std::uint32_t> sorted_rows(std::span<const ObjectRow> rows, bool descending,
                                       std::optional<ColumnId> sort_column,
                                       const std::vector<std::uint32_t>* only = nullptr) {
  const auto n = static_cast<std::uint32_t>(only ? only->size() : rows.size());
  const auto row_at = [&](std::uint32_t k) -> const ObjectRow& {
    return rows[only ? (*only)[k] : k];
  };
  const bool by_column = sort_column && !is_usage_column(*sort_column);
  // Whether the column is sorted by text, and whether its cells are fields
  // of the row or must be made (joined lists and the like, once here): the
  // column tells, whatever the row.
  static const ObjectRow blank;
  const bool by_text = by_column && !number_sort_key(blank, *sort_column);
  const bool made_cells = by_text && field_cell_text(blank, *sort_column).data() == nullptr;
  std::vector<std::string_view> texts(by_text ? n : 0);
  std::vector<std::string> made(made_cells ? n : 0);
  std::vector<std::uint64_t> hashes(by_text ? n : 0);
  std::vector<SortEntry> entries(n);
  std::atomic<bool> any_undecided{false};
  in_parts(n, [&](std::size_t begin, std::size_t end) {
    bool undecided = false;
    for (auto k = static_cast<std::uint32_t>(begin); k < end; ++k) {
      const ObjectRow& row = row_at(k);
      SortEntry& e = entries[k];
      e.pos = k;
      const TextKey name = text_key<false>(row.summary.name);
      e.name[0] = name.prefix[0], e.name[1] = name.prefix[1];
      e.name_decides = name.decides;
      e.key[0] = e.key[1] = 0;
      e.key_decides = true;
      if (!by_column) {
        e.group = static_cast<std::uint8_t>(row.health);
      } else if (!by_text) {
        // Offset so that the signed order is the unsigned one.
        const std::int64_t number = number_sort_key(row, *sort_column).value_or(0);
        e.key[0] = static_cast<std::uint64_t>(number) ^ (std::uint64_t{1} << 63);
        e.group = 0;
      } else {
        std::string_view text = field_cell_text(row, *sort_column);
        if (made_cells) {
          made[k] = cell_text(Language::En, row, *sort_column, 0);
          text = made[k];
        }
        texts[k] = text;
        const TextKey key = text_key<true>(text);
        e.group = 1;
        e.key[0] = key.prefix[0], e.key[1] = key.prefix[1];
        e.key_decides = key.decides;
        hashes[k] = key.hash;
        undecided = undecided || !key.decides;
      }
    }
    if (undecided) any_undecided = true;
  });
  // Texts the prefixes decide sort by them alone; long ones are ranked
  // where they are few.
  if (any_undecided) rank_texts(entries, texts, hashes);
  // A descending sort turns the first key around; names stay ascending.
  const auto key_less = [descending](int c) { return descending ? c > 0 : c < 0; };
  const auto number_less = [&](const SortEntry& a, const SortEntry& b) {
    if (const int c = key_prefix_order(a, b); c != 0) return key_less(c);
    if (a.name[0] != b.name[0]) return a.name[0] < b.name[0];
    if (a.name[1] != b.name[1]) return a.name[1] < b.name[1];
    return a.pos < b.pos;
  };
  // Each part sorted on its own thread, then the parts merged.
  std::vector<std::size_t> bounds{0};
  in_parts(n, [&](std::size_t begin, std::size_t end) {
    std::sort(entries.begin() + begin, entries.begin() + end, number_less);
  }, &bounds);
  for (std::size_t width = 1; width + 1 < bounds.size(); width *= 2) {
    for (std::size_t i = 0; i + width + 1 < bounds.size(); i += 2 * width) {
      const std::size_t last = std::min(i + 2 * width, bounds.size() - 1);
      std::inplace_merge(entries.begin() + bounds[i], entries.begin() + bounds[i + width],
                         entries.begin() + bounds[last], number_less);
    }
  }
  const auto name_of = [&](const SortEntry& e) -> const std::string& {
    return row_at(e.pos).summary.name;
  };
  // The whole name, then (default order) the namespace, then the position.
  const auto name_less = [&](const SortEntry& a, const SortEntry& b) {
    if (int c = name_of(a).compare(name_of(b)); c != 0) return c < 0;
    if (!by_column) {
      const int c = namespace_of(row_at(a.pos)).compare(namespace_of(row_at(b.pos)));
      if (c != 0) return c < 0;
    }
    return a.pos < b.pos;
  };
  // Runs whose key prefixes tie without deciding: by the whole texts.
  for_each_tied_run(
      entries, [](const SortEntry& a, const SortEntry& b) { return key_prefix_order(a, b) == 0; },
      [](const SortEntry& e) { return !e.key_decides; },
      [&](auto begin, auto end) {
        std::sort(begin, end, [&](const SortEntry& a, const SortEntry& b) {
          if (int c = compare_folded(texts[a.pos], texts[b.pos]); c != 0) return key_less(c);
          return name_less(a, b);
        });
      });
  // Runs of one key whose names tie on their prefixes: by the whole names
  // (and, in the default order, the namespaces, which equal names need).
  for_each_tied_run(
      entries,
      [&](const SortEntry& a, const SortEntry& b) {
        if (key_prefix_order(a, b) != 0 || !name_prefix_equal(a, b)) return false;
        return (a.key_decides && b.key_decides) ||
               compare_folded(texts[a.pos], texts[b.pos]) == 0;
      },
      [&](const SortEntry& e) { return !e.name_decides || !by_column; },
      [&](auto begin, auto end) { std::sort(begin, end, name_less); });
  std::vector<std::uint32_t> out(n);
  for (std::uint32_t i = 0; i < n; ++i) out[i] = only ? (*only)[entries[i].pos] : entries[i].pos;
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
