// Rows and cells of the object table.
#include "app/objects/objects_model.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>
#include <thread>

#include "app/ui/time_text.hpp"

namespace quillfen::objects_model {

namespace {

// An absent value and a present but empty one both give "-", so a cell never shows up blank. The
// result is an own copy; text_or_dash applies the same rule but returns a view.
std::string dash_if_empty(const std::optional<std::string>& v) {
  return v && !v->empty() ? *v : std::string("-");
}

// The placeholder is used only when the list has no items. A list holding one empty string gives
// an empty text, not the placeholder.
std::string join(const std::vector<std::string>& parts, std::string_view empty) {
  if (parts.empty()) return std::string(empty);
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

}  // namespace

// Cuts the text into maximal runs of ASCII letters and digits and compares each whole run with the
// word. "HTTP 404: gone" holds the word "404", while "id 14045" does not. The comparison is
// case-sensitive, so callers fold first, and a word that is empty or has punctuation in it can
// never match.
bool has_word(std::string_view text, std::string_view word) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto alnum = [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    if (!alnum(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && alnum(text[j])) ++j;
    if (text.substr(i, j - i) == word) return true;
    // The whole run has been judged, so the search goes on behind it. Stepping by one character
    // instead would let the tail of a longer run pass as a word.
    i = j;
  }
  return false;
}

namespace {

struct ColumnInfo {
  std::string_view key;
  float width;
  HeaderClass header;
};

// The position in this table is the numeric value of the ColumnId. The lookups below index by it
// and column_from_key casts an index back, so entries must stay in the order of the enumerators.
// An entry too many fails to compile, but one too few leaves a last column with an empty key and
// zero width.
constexpr std::array<ColumnInfo, kColumnCount> kColumns = {{
    {"columnName", 300, HeaderClass::Filter},
    {"columnNamespace", 120, HeaderClass::Filter},
    {"columnKind", 110, HeaderClass::Filter},
    {"columnStatus", 140, HeaderClass::Filter},
    {"columnAge", 60, HeaderClass::Sortable},
    {"columnNode", 150, HeaderClass::Filter},
    {"columnReady", 64, HeaderClass::Sortable},
    {"columnRestarts", 64, HeaderClass::Sortable},
    {"columnUpToDate", 64, HeaderClass::Sortable},
    {"columnAvailable", 64, HeaderClass::Sortable},
    {"columnStrategy", 110, HeaderClass::Sortable},
    {"columnType", 120, HeaderClass::Sortable},
    {"columnClusterIp", 130, HeaderClass::Sortable},
    {"columnExternalIp", 130, HeaderClass::Sortable},
    {"columnPorts", 160, HeaderClass::Plain},
    {"columnClass", 100, HeaderClass::Sortable},
    {"columnHosts", 200, HeaderClass::Plain},
    {"columnAddress", 130, HeaderClass::Plain},
    {"columnVolume", 200, HeaderClass::Sortable},
    {"columnCapacity", 80, HeaderClass::Sortable},
    {"columnAccessModes", 120, HeaderClass::Plain},
    {"columnStorageClass", 120, HeaderClass::Sortable},
    {"columnSchedule", 120, HeaderClass::Sortable},
    {"columnSuspend", 64, HeaderClass::Sortable},
    {"columnActive", 64, HeaderClass::Sortable},
    {"columnLastSchedule", 100, HeaderClass::Sortable},
    {"columnUpdateStrategy", 110, HeaderClass::Sortable},
    {"columnData", 64, HeaderClass::Sortable},
    {"columnReclaimPolicy", 110, HeaderClass::Sortable},
    {"columnClaim", 200, HeaderClass::Sortable},
    {"columnRoles", 110, HeaderClass::Sortable},
    {"columnVersion", 100, HeaderClass::Sortable},
    {"columnInternalIp", 130, HeaderClass::Sortable},
    {"columnOsImage", 200, HeaderClass::Plain},
    {"columnKernel", 160, HeaderClass::Plain},
    {"columnCpu", 130, HeaderClass::Sortable},
    {"columnMemory", 140, HeaderClass::Sortable},
    {"columnDisk", 140, HeaderClass::Sortable},
    {"columnNetIn", 110, HeaderClass::Sortable},
    {"columnNetOut", 110, HeaderClass::Sortable},
    {"labels", 260, HeaderClass::Plain},
}};

using C = ColumnId;

// Columns in display order for one kind, which is matched by its exact, case-sensitive name.
struct KindSet {
  std::string_view kind;
  std::vector<ColumnId> columns;
};

// The list is built on the first call and then lives until the program ends, so the reference may
// be kept. Labels is left out of each set because kind_columns appends it to whatever it picks.
const std::vector<KindSet>& kind_sets() {
  static const std::vector<KindSet> sets = {
      {"Pod",
       {C::Name, C::Namespace, C::Ready, C::Restarts, C::Status, C::Cpu, C::Memory, C::NetIn,
        C::NetOut, C::Node, C::Age}},
      {"Node",
       {C::Name, C::Status, C::Roles, C::Cpu, C::Memory, C::Disk, C::Version, C::InternalIp,
        C::OsImage, C::Kernel, C::Age}},
      {"Deployment",
       {C::Name, C::Namespace, C::Ready, C::UpToDate, C::Available, C::Strategy, C::Age}},
      {"StatefulSet", {C::Name, C::Namespace, C::Ready, C::UpdateStrategy, C::Age}},
      {"Service", {C::Name, C::Namespace, C::Type, C::ClusterIp, C::ExternalIp, C::Ports, C::Age}},
      {"Ingress", {C::Name, C::Namespace, C::Class, C::Hosts, C::Address, C::Ports, C::Age}},
      {"CronJob",
       {C::Name, C::Namespace, C::Schedule, C::Suspend, C::Active, C::LastSchedule, C::Age}},
      {"ConfigMap", {C::Name, C::Namespace, C::Data, C::Age}},
      {"Secret", {C::Name, C::Namespace, C::Type, C::Data, C::Age}},
      {"Namespace", {C::Name, C::Status, C::Age}},
      {"PersistentVolume",
       {C::Name, C::Capacity, C::AccessModes, C::ReclaimPolicy, C::Status, C::StorageClass,
        C::Claim, C::Age}},
      {"PersistentVolumeClaim",
       {C::Name, C::Namespace, C::Status, C::Volume, C::Capacity, C::AccessModes, C::StorageClass,
        C::Age}},
  };
  return sets;
}

}  // namespace

// Folds ASCII letters only and does not depend on the locale. Bytes of multi-byte UTF-8 characters
// pass through unchanged, so the length stays the same.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The groups are tried from worst to best and the first match wins, so "Init:Error" is Bad
// although it also contains "init", and "Init:0/2" is Progressing. An empty or unlisted status
// ends up Neutral.
HealthClass status_health(std::string_view status) {
  const std::string s = lower(status);
  static constexpr std::array<std::string_view, 11> bad = {
      "crashloop", "error",   "failed",   "imagepull", "errimage",   "invalidimage",
      "oomkilled", "evicted", "notready", "lost",      "unavailable"};
  static constexpr std::array<std::string_view, 8> progressing = {
      "pending",     "init",    "containercreating", "waiting",
      "terminating", "unknown", "released",          "podinitializing"};
  static constexpr std::array<std::string_view, 7> good = {
      "ready", "bound", "active", "running", "completed", "succeeded", "available"};
  // Matched as parts of the status, so longer forms are covered too: "CrashLoopBackOff" contains
  // "crashloop". This has to run before the progressing words.
  for (auto w : bad)
    if (contains(s, w)) return HealthClass::Bad;
  // A container that ended without a reason is named by its signal or its
  // exit code, as kubectl names it ("Signal:9", "ExitCode:137").
  if (contains(s, "signal:") || (contains(s, "exitcode:") && !s.ends_with("exitcode:0")))
    return HealthClass::Bad;
  for (auto w : progressing)
    if (contains(s, w)) return HealthClass::Progressing;
  // Good words must equal the whole status. As a mere part, "ready" would turn
  // "Ready,SchedulingDisabled" green; with equality it stays Neutral.
  for (auto w : good)
    if (s == w) return HealthClass::Good;
  return HealthClass::Neutral;
}

// For deployments and stateful sets the replica counts decide alone and the status text is
// ignored. Other rows are judged by status_health, with a correction for pods whose containers are
// not all ready.
HealthClass row_health(const ObjectSummary& summary) {
  std::optional<std::pair<std::int32_t, std::int32_t>> replicas;
  if (summary.deployment_details) {
    replicas = {summary.deployment_details->ready_replicas,
                summary.deployment_details->desired_replicas};
  } else if (summary.statefulset_details) {
    replicas = {summary.statefulset_details->ready_replicas,
                summary.statefulset_details->desired_replicas};
  }
  if (replicas) {
    const auto [ready, desired] = *replicas;
    // Has to come before the next test, which 0 of 3 would also satisfy. So 0/3 is Bad, 1/3 is
    // Progressing and 3/3 is Good. An object scaled to zero has 0/0, passes both tests and counts
    // as Good.
    if (ready == 0 && desired >= 1) return HealthClass::Bad;
    if (ready < desired) return HealthClass::Progressing;
    return HealthClass::Good;
  }
  HealthClass h = status_health(summary.status.value_or(""));
  // A good status is lowered when, say, only 1 of 2 containers is ready. The phase check keeps
  // finished pods out of this: their containers are no longer ready, yet "Completed" should remain
  // Good. Bad and Progressing results are left as they are.
  if (h == HealthClass::Good && summary.pod_details && summary.pod_details->phase == "Running" &&
      summary.pod_details->ready_containers < summary.pod_details->total_containers)
    return HealthClass::Progressing;
  return h;
}

// The code is looked up as a whole word so that longer numbers containing those digits do not
// count. The two phrases may stand anywhere in the message, in any case.
bool is_not_found_error(std::string_view message) {
  const std::string s = lower(message);
  return contains(s, "not found") || contains(s, "notfound") || has_word(s, "404");
}

// Gives text such as "app=web, tier=db", in the iteration order of the map. Testing the output for
// emptiness is enough to place the separators, since the first pair adds at least the "=" even
// with an empty key and value.
std::string labels_text(const LabelMap& labels) {
  std::string out;
  for (const auto& [k, v] : labels) {
    if (!out.empty()) out += ", ";
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

// Computes once what search, sorting and colouring need, so that they need not derive it from the
// summary again. The age among the search cells is fixed at the given time, whereas cell_text
// works it out anew on each call.
ObjectRow build_row_view(Language language, ObjectSummary summary, std::int64_t now) {
  ObjectRow row;
  row.labels_text = labels_text(summary.labels);
  row.search_cells[0] = summary.name;
  // A missing namespace is stored as empty text, not as the "-" shown in its cell, so the
  // placeholder is not searchable.
  row.search_cells[1] = summary.namespace_.value_or("");
  row.search_cells[2] = summary.kind;
  row.search_cells[3] = time_text::age_text(language, summary.age, now);
  row.search_cells[4] = row.labels_text;
  for (const auto& cell : row.search_cells) {
    row.search_folded += lower(cell);
    // The zero byte ends each cell so that a search text cannot match across two of them. Name
    // "web" and namespace "prod" fold to "web\0prod\0", in which "webprod" is not found.
    row.search_folded += '\0';
  }
  row.health = row_health(summary);
  // An age that cannot be parsed becomes 0, the same value as the epoch itself.
  row.created = time_text::parse_timestamp(summary.age).value_or(0);
  // The move comes last because everything above still reads the summary.
  row.summary = std::move(summary);
  return row;
}

// Splits the range from 0 to n into adjacent parts, runs them at the same time and returns when
// all are done. The callback must therefore bear concurrent calls on separate ranges. If bounds is
// given, it receives one more entry than there are parts, from 0 up to n. With n = 20000 and at
// least two cores there are two parts and the bounds are 0, 10000, 20000. With n = 0 the callback
// still runs once, on an empty range.
void in_parts(std::size_t n, const std::function<void(std::size_t, std::size_t)>& part,
              std::vector<std::size_t>* bounds) {
  // Below this many items per part a thread costs more than it saves.
  constexpr std::size_t kPartItems = 8192;
  constexpr std::size_t kMostParts = 4;
  // The library may report 0 when the number of cores is unknown. Raising it to 1 also keeps the
  // upper limit of the clamp below from falling under its lower one.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t parts = std::clamp<std::size_t>(n / kPartItems, 1, std::min(kMostParts, cores));
  if (bounds) {
    bounds->clear();
    for (std::size_t p = 0; p <= parts; ++p) bounds->push_back(n * p / parts);
  }
  // Each part ends at the very expression with which the next begins, so rounding leaves no gap or
  // overlap. The lambda refers to locals of this function, which is why every helper must be
  // joined before it returns.
  const auto run = [&](std::size_t p) { part(n * p / parts, n * (p + 1) / parts); };
  std::vector<std::thread> helpers;
  for (std::size_t p = 1; p < parts; ++p) {
    try {
      helpers.emplace_back(run, p);
    } catch (const std::system_error&) {
      run(p);  // no thread to be had: this one does the part
    }
  }
  // The calling thread takes the first part itself, so four parts need just three helpers.
  run(0);
  for (auto& t : helpers) t.join();
}

// The result keeps the order of the input. The rows exist before the work starts, and each part
// writes and moves from its own indexes only, so no lock is needed.
std::vector<ObjectRow> build_row_views(Language language, std::vector<ObjectSummary> summaries,
                                       std::int64_t now) {
  const std::size_t n = summaries.size();
  std::vector<ObjectRow> rows(n);
  in_parts(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      rows[i] = build_row_view(language, std::move(summaries[i]), now);
  });
  return rows;
}

// Puts a new table together from runs in the order given: a kept run moves rows out of the shown
// ones, any other takes the next rows from made. With shown A to E and the runs keep 0–1, one new,
// keep 3–4, the result is A, B, new, D, E. On nullopt the shown rows are untouched, because all
// checks precede the first move; after success the rows taken are moved-from.
std::optional<std::vector<ObjectRow>> splice_row_views(Language language,
                                                       std::vector<ObjectRow>& shown,
                                                       const std::vector<k8s_read::RowRun>& runs,
                                                       std::vector<ObjectSummary> made,
                                                       std::int64_t now) {
  // Every kept run within the shown rows, none of them taken twice, and
  // the new rows exactly those of the other runs.
  std::size_t total = 0, fresh = 0;
  std::vector<std::pair<std::size_t, std::size_t>> taken;
  for (const auto& run : runs) {
    total += run.count;
    if (!run.kept) {
      fresh += run.count;
      continue;
    }
    // Compares with the room left instead of adding start and count, as a sum could wrap around.
    // The first test guards the subtraction. With 5 rows shown, start 4 and count 2, only 1 row is
    // left and the runs are refused.
    if (run.from > shown.size() || run.count > shown.size() - run.from) return std::nullopt;
    taken.emplace_back(run.from, run.from + run.count);
  }
  // Once sorted by start, an overlap shows up between neighbours, so one pass finds it. Ranges
  // that just touch, such as 0 to 2 and 2 to 5, are fine.
  std::sort(taken.begin(), taken.end());
  for (std::size_t i = 1; i < taken.size(); ++i)
    if (taken[i].first < taken[i - 1].second) return std::nullopt;
  // This equality is what lets the loop below read from the built rows without a bounds check.
  if (fresh != made.size()) return std::nullopt;
  std::vector<ObjectRow> built = build_row_views(language, std::move(made), now);
  std::vector<ObjectRow> rows;
  rows.reserve(total);
  // Counts through the built rows across all runs, so new rows are used up in the order in which
  // they came.
  std::size_t next = 0;
  for (const auto& run : runs) {
    if (run.kept) {
      for (std::size_t i = run.from; i < run.from + run.count; ++i)
        rows.push_back(std::move(shown[i]));
    } else {
      for (std::size_t i = 0; i < run.count; ++i) rows.push_back(std::move(built[next++]));
    }
  }
  return rows;
}

// --- columns ----------------------------------------------------------------

std::string_view column_key(ColumnId column) {
  // The cast is not checked against the table, so the column must be a real enumerator. The same
  // holds for default_width and header_class.
  return kColumns[static_cast<std::size_t>(column)].key;
}

// The inverse of column_key. An unknown key gives nullopt, so a caller can drop a name that no
// longer stands for a column.
std::optional<ColumnId> column_from_key(std::string_view key) {
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    if (kColumns[i].key == key) return static_cast<ColumnId>(i);
  }
  return std::nullopt;
}

float default_width(ColumnId column) {
  return kColumns[static_cast<std::size_t>(column)].width;
}

HeaderClass header_class(ColumnId column) {
  return kColumns[static_cast<std::size_t>(column)].header;
}

// Relies on the enumerators from Cpu to NetOut being adjacent. A column inserted between them
// would count as a usage column as well.
bool is_usage_column(ColumnId column) {
  return column >= C::Cpu && column <= C::NetOut;
}

bool is_default_kind(std::string_view kind) {
  for (const auto& s : kind_sets()) {
    if (s.kind == kind) return true;
  }
  return false;
}

// The kind's own set is used only if exactly one kind is asked for and it is listed. No kind,
// several kinds or an unlisted one give the general set, which includes the Kind column to tell
// mixed rows apart. Asking for "Namespace" alone gives Name, Status, Age and Labels.
std::vector<ColumnId> kind_columns(std::span<const std::string> kinds) {
  std::vector<ColumnId> out = {C::Name, C::Namespace, C::Kind, C::Status, C::Age};
  if (kinds.size() == 1) {
    for (const auto& s : kind_sets()) {
      if (s.kind == kinds[0]) {
        out = s.columns;
        break;
      }
    }
  }
  out.push_back(C::Labels);
  return out;
}

namespace {
// The view points into the given optional or at a literal, so it must not outlive the string it
// was made from.
std::string_view text_or_dash(const std::optional<std::string>& v) {
  return v && !v->empty() ? std::string_view(*v) : std::string_view("-");
}

}  // namespace

// Returns text that the row already holds, without a copy; the view is valid only while the row
// lives unchanged. A view with null data means that the column is not such a field and has to be
// formatted by cell_text. An empty name is different: its data pointer is not null.
std::string_view field_cell_text(const ObjectRow& row, ColumnId column) {
  const ObjectSummary& s = row.summary;
  switch (column) {
    case C::Name:
      return s.name;
    case C::Namespace:
      return text_or_dash(s.namespace_);
    case C::Kind:
      return s.kind;
    case C::Status:
      // For nodes and namespaces only an absent status is replaced; one that is present but empty
      // stays empty. Other kinds show "-" in both cases.
      if (s.kind == "Node") return s.status ? std::string_view(*s.status) : "Unknown";
      if (s.kind == "Namespace") return s.status ? std::string_view(*s.status) : "Active";
      return text_or_dash(s.status);
    case C::Node:
      return s.pod_details ? text_or_dash(s.pod_details->node_name) : "-";
    case C::ClusterIp:
      return s.service_details ? text_or_dash(s.service_details->cluster_ip) : "-";
    case C::ExternalIp:
      return s.service_details ? text_or_dash(s.service_details->external_ip) : "-";
    case C::Labels:
      return row.labels_text;
    default:
      return {};
  }
}

// Fields of the row are tried first, and the switch formats the rest. It has no default on purpose
// of coverage: a compiler that warns about unhandled enumerators will point out a new column here.
std::string cell_text(Language language, const ObjectRow& row, ColumnId column, std::int64_t now) {
  if (const std::string_view field = field_cell_text(row, column); field.data() != nullptr)
    return std::string(field);
  const ObjectSummary& s = row.summary;
  switch (column) {
    case C::Age:
      return time_text::age_text(language, s.age, now);
    case C::Ready:
      // A pod with no containers counted skips this and ends at "-" rather than showing "0/0".
      // Deployments and stateful sets do show "0/0" when scaled to zero.
      if (s.pod_details && s.pod_details->total_containers > 0)
        return fmt::format("{}/{}", s.pod_details->ready_containers,
                           s.pod_details->total_containers);
      if (s.deployment_details) {
        return fmt::format("{}/{}", s.deployment_details->ready_replicas,
                           s.deployment_details->desired_replicas);
      }
      if (s.statefulset_details) {
        return fmt::format("{}/{}", s.statefulset_details->ready_replicas,
                           s.statefulset_details->desired_replicas);
      }
      return "-";
    case C::Restarts:
      return s.pod_details ? std::to_string(s.pod_details->restarts) : "-";
    case C::UpToDate:
      return s.deployment_details ? std::to_string(s.deployment_details->updated_replicas) : "-";
    case C::Available:
      return s.deployment_details ? std::to_string(s.deployment_details->available_replicas) : "-";
    case C::Strategy:
      return s.deployment_details ? dash_if_empty(s.deployment_details->strategy) : "-";
    case C::Type:
      if (s.service_details && !s.service_details->service_type.empty()) {
        return s.service_details->service_type;
      }
      if (s.secret_details && !s.secret_details->secret_type.empty()) {
        return s.secret_details->secret_type;
      }
      return "-";
    case C::Ports:
      if (s.service_details) return join(s.service_details->ports, "-");
      if (s.ingress_details) return join(s.ingress_details->ports, "-");
      return "-";
    case C::Class:
      return s.ingress_details ? dash_if_empty(s.ingress_details->ingress_class) : "-";
    case C::Hosts:
      // An ingress rule without a host applies to every host, hence "*" for an empty list.
      return s.ingress_details ? join(s.ingress_details->hosts, "*") : "*";
    case C::Address:
      return s.ingress_details ? join(s.ingress_details->addresses, "-") : "-";
    case C::Volume:
      return s.pvc_details ? dash_if_empty(s.pvc_details->volume_name) : "-";
    case C::Capacity:
      // Only an absent capacity falls through to the volume details; a present but empty one gives
      // "-" at once. StorageClass below works the same way.
      if (s.pvc_details && s.pvc_details->capacity) return dash_if_empty(s.pvc_details->capacity);
      return s.pv_details ? dash_if_empty(s.pv_details->capacity) : "-";
    case C::AccessModes:
      if (s.pvc_details) return join(s.pvc_details->access_modes, "-");
      return s.pv_details ? join(s.pv_details->access_modes, "-") : "-";
    case C::StorageClass:
      if (s.pvc_details && s.pvc_details->storage_class) {
        return dash_if_empty(s.pvc_details->storage_class);
      }
      return s.pv_details ? dash_if_empty(s.pv_details->storage_class) : "-";
    case C::Schedule:
      return s.cronjob_details && !s.cronjob_details->schedule.empty() ? s.cronjob_details->schedule
                                                                       : "-";
    case C::Suspend:
      return s.cronjob_details ? (s.cronjob_details->suspend ? "True" : "False") : "-";
    case C::Active:
      return s.cronjob_details ? std::to_string(s.cronjob_details->active) : "-";
    case C::LastSchedule:
      // Shown as an age relative to the given time, not as a timestamp. A job that has not yet
      // been scheduled has no value and gets "-".
      if (!s.cronjob_details || !s.cronjob_details->last_schedule) return "-";
      return time_text::age_text(language, *s.cronjob_details->last_schedule, now);
    case C::UpdateStrategy:
      return s.statefulset_details ? dash_if_empty(s.statefulset_details->update_strategy) : "-";
    case C::Data:
      if (s.configmap_details) return std::to_string(s.configmap_details->data_count);
      if (s.secret_details) return std::to_string(s.secret_details->data_count);
      return "-";
    case C::ReclaimPolicy:
      return s.pv_details ? dash_if_empty(s.pv_details->reclaim_policy) : "-";
    case C::Claim:
      return s.pv_details ? dash_if_empty(s.pv_details->claim_ref) : "-";
    case C::Roles:
      // A node that lists no roles is shown as "worker".
      return s.node_details ? join(s.node_details->roles, "worker") : "worker";
    case C::Version:
      return s.node_details && !s.node_details->version.empty() ? s.node_details->version : "-";
    case C::InternalIp:
      return s.node_details ? dash_if_empty(s.node_details->internal_ip) : "-";
    case C::OsImage:
      return s.node_details && !s.node_details->os_image.empty() ? s.node_details->os_image : "-";
    case C::Kernel:
      return s.node_details && !s.node_details->kernel_version.empty()
                 ? s.node_details->kernel_version
                 : "-";
    // No figures are read from the row for these five, so the text is a dash whatever the object
    // is. They are the same columns that is_usage_column picks out.
    case C::Cpu:
    case C::Memory:
    case C::Disk:
    case C::NetIn:
    case C::NetOut:
      return "-";
    case C::Name:
    case C::Namespace:
    case C::Kind:
    case C::Status:
    case C::Node:
    case C::ClusterIp:
    case C::ExternalIp:
    case C::Labels:
      break;  // fields of the row, read above
  }
  return "-";
}

// The order of the pushes is the order of the menu, and entries pushed as {} stand between its
// groups. A stateful set with a namespace gets details, YAML, restart, ask, a gap and delete.
std::vector<RowEntry> row_menu_entries(const ObjectSummary& s) {
  const std::string_view kind = s.kind;
  // A missing status becomes empty text, which equals none of the states tested below. For such a
  // pod the conditions for logs and deletion hold, while the one for the terminal does not.
  const std::string_view status = s.status ? std::string_view(*s.status) : std::string_view();
  const bool namespaced = s.namespace_.has_value();
  std::vector<RowEntry> out = {{RowAction::Details, "clickToViewDetails"}, {RowAction::Yaml, "viewYaml"}};
  if ((kind == "StatefulSet" || kind == "DaemonSet") && namespaced)
    out.push_back({RowAction::Restart, "restart"});
  out.push_back({RowAction::AskAi, "aiAskAi"});
  if (kind == "Node" || kind == "Deployment") {
    out.push_back({});
    // Scale and Restart are offered only when a namespace is known. Events does not depend on it,
    // so a node, which has none, still gets that entry.
    if (kind == "Deployment" && namespaced) {
      out.push_back({RowAction::Scale, "scale"});
      out.push_back({RowAction::Restart, "restart"});
    }
    out.push_back({RowAction::Events, "events"});
  }
  if (kind == "Pod") {
    out.push_back({});
    out.push_back({RowAction::Logs, "panelLogs", status != "Pending"});
    // Stricter than the logs entry: a "Completed" pod still has logs to read, but a terminal needs
    // the status to be exactly "Running".
    out.push_back({RowAction::Terminal, "terminal", status == "Running"});
    out.push_back({RowAction::Metrics, "viewMetrics"});
    out.push_back({RowAction::Startup, "startupBreakdown"});
  }
  out.push_back({});
  out.push_back({RowAction::Delete, "delete", status != "Terminating"});
  return out;
}

// A shorter choice than the menu, without details, restart or ask. The state tests repeat those of
// row_menu_entries, so a change to one belongs in the other too. Here the label changes along with
// the condition: a pending pod gets "logsUnavailable" in place of "viewLogs".
std::vector<RowEntry> row_button_entries(const ObjectSummary& s) {
  const std::string_view kind = s.kind;
  const std::string_view status = s.status ? std::string_view(*s.status) : std::string_view();
  std::vector<RowEntry> out = {{RowAction::Yaml, "yaml"}};
  if (kind == "Deployment" && s.namespace_) out.push_back({RowAction::Scale, "scale"});
  if (kind == "Deployment" || kind == "Node") out.push_back({RowAction::Events, "viewEvents"});
  if (kind == "Pod") {
    const bool pending = status == "Pending", running = status == "Running";
    out.push_back({RowAction::Logs, pending ? "logsUnavailable" : "viewLogs", !pending});
    out.push_back({RowAction::Terminal, running ? "openTerminal" : "terminalUnavailable", running});
    out.push_back({RowAction::Metrics, "viewMetrics"});
  }
  // An object already being deleted keeps its button, but with the other label and a false
  // condition.
  const bool deletable = status != "Terminating";
  out.push_back({RowAction::Delete, deletable ? "delete" : "deletionUnavailable", deletable});
  return out;
}

}  // namespace quillfen::objects_model
