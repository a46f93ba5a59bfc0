#pragma once
// The object browser's model: a listed object as a table row (time stamps,
// age text, health class, search cells), the column sets and cell texts,
// the saved column preferences, the kinds the type bar offers, and the
// filter and display order of one list. Everything here is pure and runs
// on the UI thread; none of it fails (unreadable values give "-", none or
// Neutral).
//
// `objects_model`: the object browser's model: `ObjectRow`, health from status and row
// (`HealthClass` itself is app/ui/health.hpp), the 41 `ColumnId`s with their sets and cell
// texts, `ColumnPrefs` and "object_list_columns.json", the type bar's kinds
// (`collect_resource_types`), `ObjectFilter`, facets and `display_order` (`OrderKeys` keep a
// sort per arrival of rows: cells that are fields compared in place, few distinct texts ranked
// once, the age read when the row arrives; with a filter active only the rows it shows are
// sorted, and the whole sort is made once the filter changes over the same rows; and every row's
// folded search cells in one text, which a plain search scans once).
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/i18n.hpp"
#include "app/ui/health.hpp"
#include "core/cluster/read_jobs.hpp"
#include "core/object_summary.hpp"
#include "core/resources/discovery.hpp"

namespace re2 {
class RE2;
}

namespace quillfen {

struct ObjectRow {
  ObjectSummary summary;
  // name, namespace ("" when none), kind, age text, labels text.
  std::array<std::string, 5> search_cells;
  // The search cells lower-cased (ASCII), each followed by a NUL byte: a
  // plain search is one scan of this text instead of five folding ones.
  std::string search_folded;
  std::string labels_text;
  HealthClass health = HealthClass::Neutral;
  // The age column's sort key (time_text::parse_timestamp of the age, 0
  // when it does not read), read once when the row arrives.
  std::int64_t created = 0;
};

// The 41 columns of the object table; the value is the order of the table.
enum class ColumnId : std::uint8_t {
  Name,
  Namespace,
  Kind,
  Status,
  Age,
  Node,
  Ready,
  Restarts,
  UpToDate,
  Available,
  Strategy,
  Type,
  ClusterIp,
  ExternalIp,
  Ports,
  Class,
  Hosts,
  Address,
  Volume,
  Capacity,
  AccessModes,
  StorageClass,
  Schedule,
  Suspend,
  Active,
  LastSchedule,
  UpdateStrategy,
  Data,
  ReclaimPolicy,
  Claim,
  Roles,
  Version,
  InternalIp,
  OsImage,
  Kernel,
  Cpu,
  Memory,
  Disk,
  NetIn,
  NetOut,
  Labels,
};
inline constexpr std::size_t kColumnCount = 41;

enum class HeaderClass : std::uint8_t { Filter, Sortable, Plain };

// The saved column layout, shared by every column set.
struct ColumnPrefs {
  std::vector<std::string> order;
  std::set<std::string> hidden;
  std::map<std::string, float> widths;
  std::optional<bool> problems_first;  // absent: no choice yet (treated as on)

  bool operator==(const ColumnPrefs&) const = default;
};

enum class FacetKind : std::uint8_t { Namespace = 0, Kind = 1, Node = 2, Status = 3 };

struct ObjectFilter {
  std::string search;
  std::string name_filter;
  std::vector<std::string> label_filters;  // "key=value"
  std::map<FacetKind, std::set<std::string>> facets;
  bool problems_only = false;

  bool operator==(const ObjectFilter&) const = default;
};

// A version's rank: major, then stage (0 alpha, 1 beta, 2 stable), then
// the number after alpha or beta.
struct VersionRank {
  std::uint32_t major = 0;
  std::uint32_t stage = 2;
  std::uint32_t number = 0;
  auto operator<=>(const VersionRank&) const = default;
};

}  // namespace quillfen

namespace quillfen::objects_model {

using i18n::Language;

// --- rows -------------------------------------------------------------------

HealthClass status_health(std::string_view status);
HealthClass row_health(const ObjectSummary& summary);
bool is_not_found_error(std::string_view message);
std::string labels_text(const LabelMap& labels);
ObjectRow build_row_view(Language language, ObjectSummary summary, std::int64_t now);
// build_row_view of every summary, in order. A long list is built in
// parts on a few threads at once: at 50,000 rows one thread alone held
// the window's first frame of them for most of a second.
std::vector<ObjectRow> build_row_views(Language language, std::vector<ObjectSummary> summaries,
                                       std::int64_t now);
// The rows a pass gave as runs over `shown` (the rows of the answer before
// it; k8s_read::ListResult::runs): the kept runs' rows moved from there as
// they are, the others built from `made` in their order. Nothing when the
// runs do not fit `shown` and `made` (the rows shown are not the ones the
// runs stand on); `shown` is then left as it was.
std::optional<std::vector<ObjectRow>> splice_row_views(Language language,
                                                       std::vector<ObjectRow>& shown,
                                                       const std::vector<k8s_read::RowRun>& runs,
                                                       std::vector<ObjectSummary> made,
                                                       std::int64_t now);
// Runs `part(begin, end)` over the parts of [0, n): one part below 8,192
// items a part, else up to 4 at once, the first on this thread, the others
// each on a thread of its own (this thread's when none can be had); returns
// once every part is done. `bounds`, when given, gets each part's begin and
// then n.
void in_parts(std::size_t n, const std::function<void(std::size_t, std::size_t)>& part,
              std::vector<std::size_t>* bounds = nullptr);
// ASCII letters lower-cased; other bytes kept.
std::string lower(std::string_view text);
// Whether `word` stands in `text` as a maximal run of ASCII letters and digits.
bool has_word(std::string_view text, std::string_view word);

// --- row actions ------------------------------------------------------------

// What an entry of a row's context menu or a button of its actions cell
// asks for.
enum class RowAction : std::uint8_t {
  Details, Yaml, Restart, Separator, Scale, Events, Logs, Terminal, Metrics, Startup, Delete, AskAi
};
struct RowEntry {
  RowAction action = RowAction::Separator;
  std::string_view key;  // the text (menu) or the hover text (buttons); empty for a separator
  bool enabled = true;
  bool operator==(const RowEntry&) const = default;
};
// The context menu's entries, top to bottom: details, YAML, a StatefulSet's
// or DaemonSet's restart, Ask AI, a Deployment's scale and restart and a Node's or
// Deployment's events, a pod's logs (not while Pending), terminal (only
// while Running, else greyed), metrics and start-up breakdown, then delete
// (not while Terminating).
std::vector<RowEntry> row_menu_entries(const ObjectSummary& summary);
// The actions cell's buttons, left to right, with the hover text that says
// why a greyed one cannot be used.
std::vector<RowEntry> row_button_entries(const ObjectSummary& summary);

// --- columns ----------------------------------------------------------------

// "columnName" ... "labels": the stored name and the title's text key.
std::string_view column_key(ColumnId column);
std::optional<ColumnId> column_from_key(std::string_view key);
float default_width(ColumnId column);
HeaderClass header_class(ColumnId column);
bool is_usage_column(ColumnId column);
// The column set of the kinds chosen in the type bar, Labels last.
std::vector<ColumnId> kind_columns(std::span<const std::string> kinds);
std::string cell_text(Language language, const ObjectRow& row, ColumnId column, std::int64_t now);

// --- column preferences -----------------------------------------------------

inline constexpr std::string_view kColumnPrefsFile = "object_list_columns.json";
bool is_column_hidden(const ColumnPrefs& prefs, ColumnId column);
// Hides or shows a column; Name is never hidden.
void set_column_hidden(ColumnPrefs& prefs, ColumnId column, bool hidden);
float column_width(const ColumnPrefs& prefs, ColumnId column);
std::vector<ColumnId> visible_columns(const ColumnPrefs& prefs, std::span<const ColumnId> set);
void move_column(ColumnPrefs& prefs, std::span<const ColumnId> displayed, ColumnId dragged,
                 ColumnId target, bool after);
// The pretty-printed stored form (two-blank indentation).
std::string column_prefs_json(const ColumnPrefs& prefs);
// Error when the text is not a readable record.
std::expected<ColumnPrefs, std::string> parse_column_prefs(std::string_view text);
// The record in `folder`; defaults when the file is missing or unreadable.
ColumnPrefs load_column_prefs(const std::string& folder);
// Whole file replaced (temporary file, then rename). False on failure.
bool save_column_prefs(const std::string& folder, const ColumnPrefs& prefs);

// --- resource types ---------------------------------------------------------

VersionRank version_rank(std::string_view version);
std::vector<ApiResourceInfoWithContexts> collect_resource_types(
    const std::vector<ApiResourceInfoWithContexts>& discovered);
// The twelve kinds with their own column set (and the type bar's defaults).
bool is_default_kind(std::string_view kind);
// The twelve default kinds, in the type bar's start order.
inline constexpr std::array<std::string_view, 12> kDefaultKinds = {"Pod",
                                                                   "Deployment",
                                                                   "Service",
                                                                   "ConfigMap",
                                                                   "Secret",
                                                                   "Ingress",
                                                                   "Namespace",
                                                                   "PersistentVolumeClaim",
                                                                   "PersistentVolume",
                                                                   "CronJob",
                                                                   "StatefulSet",
                                                                   "Node"};

// --- filter and order -------------------------------------------------------

struct SearchMatcher {
  enum class Mode : std::uint8_t { None, Pattern, Plain };
  Mode mode = Mode::None;
  std::string plain;     // lower-cased text for Plain, and for a Pattern without operators
  bool literal = false;  // a Pattern that is plain text: matched without the engine
  std::shared_ptr<const re2::RE2> pattern;
};
SearchMatcher compile_search(std::string_view search);
bool row_matches(const ObjectRow& row, const ObjectFilter& filter, const SearchMatcher& matcher);

// The cell text of a column whose cell is a field of the row (what
// cell_text gives, without making it), or a view without data for a cell
// that must be made.
std::string_view field_cell_text(const ObjectRow& row, ColumnId column);
using SortKey = std::variant<std::int64_t, std::string>;
SortKey sort_key(const ObjectRow& row, ColumnId column);
// Indices of the rows that pass, in display order.
std::vector<std::uint32_t> display_order(std::span<const ObjectRow> rows,
                                         const ObjectFilter& filter, bool descending,
                                         std::optional<ColumnId> sort_column);

// The whole list's order by one sort (keys computed once), kept while the
// rows stay: a new filter then costs one pass over the rows and no sort.
struct OrderKeys {
  std::uint64_t generation = 0;
  std::size_t row_count = 0;
  std::optional<ColumnId> sort_column;
  bool descending = false;
  bool valid = false;
  std::vector<std::uint32_t> sorted;  // every row's index, in display order
  // Set when `sorted` holds only the rows this filter shows.
  std::optional<ObjectFilter> sorted_for;
  // Every row's folded search cells one after another, and where each row's
  // begin (one more at the end), made by the first plain search of these rows.
  bool search_text_valid = false;
  std::string search_text;
  std::vector<std::size_t> search_starts;
};
// The same order as above; `generation` names the rows (it changes
// whenever they do) and `keys` is reused while it, the row count and the
// sort stay the same.
std::vector<std::uint32_t> display_order(std::span<const ObjectRow> rows,
                                         const ObjectFilter& filter, bool descending,
                                         std::optional<ColumnId> sort_column, OrderKeys& keys,
                                         std::uint64_t generation);
std::string facet_value(const ObjectRow& row, FacetKind facet);
void toggle_facet_value(ObjectFilter& filter, FacetKind facet, std::string_view value);
void toggle_in_list(std::vector<std::string>& list, std::string_view text);
std::vector<std::pair<std::string, std::size_t>> facet_values(std::span<const ObjectRow> rows,
                                                              FacetKind facet);

}  // namespace quillfen::objects_model
