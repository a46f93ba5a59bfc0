// The usage cells of the object table: texts, bars, levels and the tooltips
// that explain a figure, its source and why a figure is missing.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/objects/objects_list.hpp"

namespace quillfen::objects_list {

namespace {

// Bytes per binary unit. They serve both as divisors and as the limits where the texts change
// unit.
constexpr double kMi = 1048576.0, kGi = 1073741824.0, kTi = 1099511627776.0;

std::string text_of(Language l, std::string_view key) {
  return std::string(i18n::tr(l, key));
}

// Whole when 100 or more or within 0.05 of a whole number, else one decimal.
std::string scaled(double v) {
  // 1.96 gives "2" and not "2.0", 12.34 gives "12.3", and 99.96 gives "100".
  const double whole = std::round(v);
  if (std::fabs(v) >= 100 || std::fabs(v - whole) < 0.05) return fmt::format("{:.0f}", whole);
  return fmt::format("{:.1f}", v);
}

// Stays in whole-CPU units even for small figures, so 300 millicores read as 0.3; usage_cpu_text()
// is the one that switches to millicores.
std::string vcpu_text(const UnitLabels& u, double millicores) {
  return fmt::format("{} {}", scaled(millicores / 1000.0), u.vcpu);
}

// Every column but Cpu is taken as bytes, which suits the memory and disk figures of node_cell().
std::string tip_value(const UnitLabels& u, ColumnId column, double v) {
  return column == ColumnId::Cpu ? vcpu_text(u, v) : usage_bytes_text(u, v);
}

// Empty lines are dropped, so a caller may push the result of source_line() without checking it.
// The break goes before each later line, which leaves none at the end.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (l.empty()) continue;
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

// Gives two lines, request then limit. An absent bound is shown as the "usageNone" text instead of
// being left out, while a bound of 0 is shown as a figure.
std::vector<std::string> request_limit_lines(Language l, const UnitLabels& u, ColumnId column,
                                             const ResourceBounds& b) {
  const bool cpu = column == ColumnId::Cpu;
  auto value = [&](std::optional<double> v) {
    if (!v) return text_of(l, "usageNone");
    return cpu ? usage_cpu_text(u, *v) : usage_bytes_text(u, *v);
  };
  return {
      i18n::tr_args(l, "usageTipRequest",
                    {{"value", value(cpu ? b.cpu_request_millicores : b.memory_request_bytes)}}),
      i18n::tr_args(l, "usageTipLimit",
                    {{"value", value(cpu ? b.cpu_limit_millicores : b.memory_limit_bytes)}})};
}

// The state of the row's context, when it decides the cell on its own.
std::optional<UsageCell> context_state(Language l, const ObjectRow& row, const UsageResults& r,
                                       const usage::ClusterUsage** reading) {
  const std::string& context = row.summary.context;
  // Failures are looked up first: a context that has both an earlier reading and a failed read
  // shows the failure, not the old figures.
  if (r.failures) {
    if (auto it = r.failures->find(context); it != r.failures->end()) {
      return UsageCell{
          text_of(l, "usageUnknown"),
          i18n::tr_args(l, "usageReadFailed", {{"context", context}, {"reason", it->second}}),
          false,
          0,
          true,
          UsageLevel::Normal};
    }
  }
  // Without a readings map the iterator is only a placeholder. The next condition tests the
  // pointer first, so the placeholder is never compared or dereferenced.
  auto it = r.readings ? r.readings->find(context) : decltype(r.readings->end()){};
  if (!r.readings || it == r.readings->end())
    return UsageCell{"-", text_of(l, "usageReading"), false, 0, true, UsageLevel::Normal};
  // An empty hint is the sign that the context's figures can be used.
  if (std::string hint = usage_unavailable_hint(l, context, it->second); !hint.empty())
    return UsageCell{text_of(l, "usageUnknown"), hint, false, 0, true, UsageLevel::Normal};
  *reading = &it->second;
  // An empty result promises the caller that *reading is set. It points into the caller's readings
  // map and lives only as long as that entry.
  return std::nullopt;
}

// Any source other than Kubelet is named as the metrics server. Without a source the line is empty
// and join_lines() leaves it out.
std::string source_line(Language l, std::optional<usage::UsageSource> source) {
  if (!source) return {};
  return text_of(l, *source == usage::UsageSource::Kubelet ? "usageSourceKubelet"
                                                           : "usageSourceMetricsServer");
}

// Null when no failure is recorded for the node. The pointer refers into `u`, so it must not
// outlive the reading.
const usage::KubeletFailure* node_failure(const usage::ClusterUsage& u, const std::string& node) {
  auto it = u.node_failures.find(node);
  return it == u.node_failures.end() ? nullptr : &it->second;
}

// Explains a missing pod figure by its node when that node's read failed, else by the pod alone.
// `with_bounds` must be false for the network columns, because request_limit_lines() would take
// them for memory and list the memory bounds.
UsageCell pod_no_reading(Language l, const UnitLabels& u, const ObjectRow& row, ColumnId column,
                         const usage::ClusterUsage& reading, bool with_bounds) {
  UsageCell cell{"-", {}, false, 0, true, UsageLevel::Normal};
  std::vector<std::string> lines;
  const auto& pod = row.summary.pod_details;
  const auto* failure = pod && pod->node_name ? node_failure(reading, *pod->node_name) : nullptr;
  if (failure) {
    cell.text = text_of(l, "usageUnknown");
    lines.push_back(node_failure_text(l, *pod->node_name, *failure));
  } else {
    lines.push_back(text_of(l, "usagePodNoReading"));
  }
  if (with_bounds) {
    // A pod without details gets empty bounds, so both lines say that none is set.
    auto extra = request_limit_lines(l, u, column, pod ? pod->bounds : ResourceBounds{});
    lines.insert(lines.end(), extra.begin(), extra.end());
  }
  cell.tooltip = join_lines(lines);
  return cell;
}

UsageCell pod_figure_cell(Language l, const UnitLabels& u, const ObjectRow& row, ColumnId column,
                          const usage::ClusterUsage& reading) {
  // A row without a namespace is looked up under the empty string, the same key that
  // usage_sort_key() builds.
  const auto key = usage::PodKey{row.summary.namespace_.value_or(""), row.summary.name};
  auto it = reading.pods.find(key);
  const bool cpu = column == ColumnId::Cpu;
  const std::optional<double> used =
      it == reading.pods.end() ? std::nullopt
                               : (cpu ? it->second.cpu_millicores : it->second.memory_bytes);
  // A pod missing from the reading and a pod listed without this figure end here alike. Past this
  // point `it` is a valid entry, which the source line at the end relies on.
  if (!used) return pod_no_reading(l, u, row, column, reading, true);
  const ResourceBounds bounds =
      row.summary.pod_details ? row.summary.pod_details->bounds : ResourceBounds{};
  const auto limit = cpu ? bounds.cpu_limit_millicores : bounds.memory_limit_bytes;
  const auto request = cpu ? bounds.cpu_request_millicores : bounds.memory_request_bytes;
  // The text compares against the limit, or against the request when there is no limit. The bar
  // and the level below look at the limit alone.
  const auto denominator = limit ? limit : request;
  UsageCell cell;
  if (!cpu) {
    cell.text = usage_pair_text(u, *used, denominator);
  } else if (!denominator) {
    cell.text = usage_cpu_text(u, *used);
  } else if (*used < 1000 && *denominator < 1000) {
    // Both figures share one unit: 250 of 500 millicores stay in millicores, while 300 of 2000
    // become 0.3 / 2 in whole CPUs.
    cell.text = fmt::format("{:.0f}{} / {:.0f}{}", std::round(*used), u.milli,
                            std::round(*denominator), u.milli);
  } else {
    cell.text =
        fmt::format("{} / {} {}", scaled(*used / 1000), scaled(*denominator / 1000), u.vcpu);
  }
  bool near = false;
  // A limit of 0 gives neither a bar nor a level, which also keeps the division below from having
  // a zero divisor.
  if (limit && *limit > 0) {
    const double f = *used / *limit;
    if (cpu) {
      // CPU near its limit is a warning at most. Memory warns from 0.8 and is critical from 0.95,
      // so at a fraction of 0.96 a CPU cell warns and a memory cell is critical.
      if (f >= 0.9) cell.level = UsageLevel::Warning;
    } else if (f >= 0.95) {
      cell.level = UsageLevel::Critical;
    } else if (f >= 0.8) {
      cell.level = UsageLevel::Warning;
    }
    near = cell.level != UsageLevel::Normal;
    cell.has_bar = true;
    // Only the bar is clamped: use at 1.2 times the limit fills it, while the level was chosen
    // from the unclamped fraction.
    cell.bar_fraction = static_cast<float>(std::clamp(f, 0.0, 1.0));
  }
  std::vector<std::string> lines{i18n::tr_args(
      l, "usageTipUsed", {{"value", cpu ? usage_cpu_text(u, *used) : usage_bytes_text(u, *used)}})};
  auto bl = request_limit_lines(l, u, column, bounds);
  lines.insert(lines.end(), bl.begin(), bl.end());
  // Tells the reader that the second figure in the cell is the request, since no limit is set.
  if (request && !limit) lines.push_back(text_of(l, "usageAgainstRequest"));
  if (near) lines.push_back(text_of(l, cpu ? "usageNearCpuLimit" : "usageNearMemoryLimit"));
  lines.push_back(source_line(l, it->second.source));
  cell.tooltip = join_lines(lines);
  return cell;
}

UsageCell pod_network_cell(Language l, const UnitLabels& u, const ObjectRow& row, ColumnId column,
                           const usage::ClusterUsage& reading) {
  const auto key = usage::PodKey{row.summary.namespace_.value_or(""), row.summary.name};
  auto it = reading.pods.find(key);
  // The bounds are left out here, as they say nothing about network rates.
  if (it == reading.pods.end()) return pod_no_reading(l, u, row, column, reading, false);
  // The pod is in the reading but carries no network part, which gets its own explanation.
  if (!it->second.network)
    return UsageCell{"-", text_of(l, "netNoFigures"), false, 0, true, UsageLevel::Normal};
  const auto& net = *it->second.network;
  const bool rx = column == ColumnId::NetIn;
  // The rate may be absent while the error counts are present, so the two are handled apart from
  // here on.
  const auto rate = rx ? net.rx_bytes_per_second : net.tx_bytes_per_second;
  const std::uint64_t errors = rx ? net.rx_errors : net.tx_errors;
  std::vector<std::string> lines;
  if (rate) {
    lines.push_back(
        i18n::tr_args(l, rx ? "netTipReceived" : "netTipSent", {{"value", net_rate_text(*rate)}}));
    lines.push_back(text_of(l, "netTipSource"));
  } else {
    lines.push_back(text_of(l, "netRateWaiting"));
  }
  UsageCell cell;
  cell.text = rate ? net_rate_text(*rate) : "-";
  // Errors show even without a rate; the text is then the dash followed by the short error count.
  // Any count above zero raises the cell to a warning.
  if (errors > 0) {
    const std::string count = std::to_string(errors);
    lines.push_back(i18n::tr_args(l, rx ? "netTipRxErrors" : "netTipTxErrors", {{"count", count}}));
    cell.text += " \xc2\xb7 " + i18n::tr_args(l, "netErrorsShort", {{"count", count}});
    cell.level = UsageLevel::Warning;
  }
  // Greyed only when there is neither a rate nor an error to show.
  cell.muted = !rate && errors == 0;
  cell.tooltip = join_lines(lines);
  return cell;
}

UsageCell node_cell(Language l, const UnitLabels& u, const ObjectRow& row, ColumnId column,
                    const usage::ClusterUsage& reading) {
  const std::string& node = row.summary.name;
  auto it = reading.nodes.find(node);
  const usage::NodeUsage* n = it == reading.nodes.end() ? nullptr : &it->second;
  std::optional<double> used, capacity, allocatable;
  // For a node missing from the reading all three figures stay empty, and the branch for a missing
  // `used` answers.
  if (n) {
    switch (column) {
      case ColumnId::Cpu:
        used = n->cpu_millicores, capacity = n->capacity.cpu_millicores,
        allocatable = n->allocatable.cpu_millicores;
        break;
      case ColumnId::Memory:
        used = n->memory_bytes, capacity = n->capacity.memory_bytes,
        allocatable = n->allocatable.memory_bytes;
        break;
      // Stands for the disk column: usage_cells() lets only Cpu, Memory and Disk through for
      // nodes. Disk has no allocatable figure, so that tooltip line is left out.
      default:
        used = n->fs_used_bytes, capacity = n->fs_capacity_bytes;
        break;
    }
  }
  std::vector<std::string> lines;
  // Covers both an absent node and a node without this figure. After this branch `n` cannot be
  // null, and the source line at the end dereferences it unchecked.
  if (!used) {
    const auto* failure = node_failure(reading, node);
    lines.push_back(failure ? node_failure_text(l, node, *failure)
                            : text_of(l, "usageNodeNoReading"));
    // The capacity can be known although the use is not, and is then still worth a line.
    if (capacity)
      lines.push_back(
          i18n::tr_args(l, "usageTipCapacity", {{"value", tip_value(u, column, *capacity)}}));
    return UsageCell{text_of(l, "usageUnknown"), join_lines(lines), false, 0, true,
                     UsageLevel::Normal};
  }
  UsageCell cell;
  if (column == ColumnId::Cpu) {
    // Both figures are in whole CPUs whatever their size: 300 of 4000 millicores reads 0.3 / 4.
    cell.text =
        capacity ? fmt::format("{} / {} {}", scaled(*used / 1000), scaled(*capacity / 1000), u.vcpu)
                 : vcpu_text(u, *used);
  } else {
    cell.text = usage_pair_text(u, *used, capacity);
  }
  bool near = false;
  if (capacity && *capacity > 0) {
    const double f = *used / *capacity;
    // Disk turns critical at 0.9 of capacity and memory at 0.95. The 2 for CPU means a busy
    // processor stays at warning unless it reads twice its capacity.
    const double critical = column == ColumnId::Disk ? 0.9 : column == ColumnId::Memory ? 0.95 : 2;
    const double warning = column == ColumnId::Disk ? 0.8 : column == ColumnId::Memory ? 0.85 : 0.9;
    // The critical bound is tested first because a fraction that reaches it also reaches the
    // warning bound. At 0.87, memory and disk warn and CPU stays normal.
    cell.level = f >= critical  ? UsageLevel::Critical
                 : f >= warning ? UsageLevel::Warning
                                : UsageLevel::Normal;
    near = cell.level != UsageLevel::Normal;
    cell.has_bar = true;
    cell.bar_fraction = static_cast<float>(std::clamp(f, 0.0, 1.0));
  }
  lines.push_back(i18n::tr_args(l, "usageTipUsed", {{"value", tip_value(u, column, *used)}}));
  if (capacity)
    lines.push_back(
        i18n::tr_args(l, "usageTipCapacity", {{"value", tip_value(u, column, *capacity)}}));
  if (allocatable)
    lines.push_back(
        i18n::tr_args(l, "usageTipAllocatable", {{"value", tip_value(u, column, *allocatable)}}));
  if (near)
    lines.push_back(text_of(l, column == ColumnId::Disk ? "usageDiskFull" : "usageNodeFull"));
  // Disk has a source text of its own; the other columns name the source stored with the node, if
  // there is one.
  lines.push_back(column == ColumnId::Disk ? text_of(l, "usageDiskSource")
                                           : source_line(l, n->source));
  cell.tooltip = join_lines(lines);
  return cell;
}

}  // namespace

// Filled by position, so the order must match the fields of UnitLabels. They are all strings, and
// a swapped pair would still compile.
UnitLabels usage_unit_labels(Language l) {
  return {text_of(l, "usageUnitVcpu"), text_of(l, "usageUnitMilli"), text_of(l, "usageUnitMi"),
          text_of(l, "usageUnitGi"), text_of(l, "usageUnitTi")};
}

// An answer from the metrics API settles it as usable, whatever the kubelet status says. `reason`
// may be null and is written only for Unreachable; otherwise the caller's string is left as it
// was.
Availability availability(const usage::ClusterUsage& u, std::string* reason) {
  if (u.metrics_api_answered) return Availability::Usable;
  using K = usage::KubeletSourceStatus::Kind;
  if (u.kubelet.kind == K::Forbidden) return Availability::NoAccess;
  if (u.kubelet.kind == K::Unreachable) {
    if (reason) *reason = u.kubelet.text;
    return Availability::Unreachable;
  }
  return Availability::Usable;
}

std::string usage_unavailable_hint(Language l, const std::string& context,
                                   const usage::ClusterUsage& u) {
  // Filled by availability() and used only in the Unreachable text.
  std::string reason;
  switch (availability(u, &reason)) {
    // A refused metrics API is there: it is not said to be missing.
    case Availability::NoAccess:
      return i18n::tr_args(l, u.metrics_api_forbidden ? "usageUnavailableDenied" : "usageUnavailableAccess",
                           {{"context", context}});
    case Availability::Unreachable:
      return i18n::tr_args(
          l, u.metrics_api_forbidden ? "usageUnavailableDeniedUnreachable" : "usageUnavailableUnreachable",
          {{"context", context}, {"reason", reason}});
    case Availability::Usable:
      break;
  }
  return {};
}

// 250 millicores stay in millicores, while 1500 become 1.5 whole CPUs.
std::string usage_cpu_text(const UnitLabels& u, double millicores) {
  if (millicores < 1000) return fmt::format("{:.0f}{}", std::round(millicores), u.milli);
  return vcpu_text(u, millicores);
}

std::string usage_bytes_text(const UnitLabels& u, double bytes) {
  // Mebibytes are rounded to whole numbers and are the smallest unit, so a few hundred bytes read
  // as 0.
  if (bytes < kGi) return fmt::format("{:.0f} {}", std::round(bytes / kMi), u.mi);
  if (bytes < kTi) return fmt::format("{} {}", scaled(bytes / kGi), u.gi);
  return fmt::format("{} {}", scaled(bytes / kTi), u.ti);
}

std::string usage_pair_text(const UnitLabels& u, double used, std::optional<double> total) {
  if (!total) return usage_bytes_text(u, used);
  // The larger figure picks one unit for both, which keeps them comparable: 512 MiB of 2 GiB reads
  // 0.5 / 2, not 512 / 2. A NaN total has no say in the unit.
  const double larger = std::isnan(*total) ? used : std::max(used, *total);
  if (larger < kGi)
    return fmt::format("{:.0f} / {:.0f} {}", std::round(used / kMi), std::round(*total / kMi),
                       u.mi);
  if (larger < kTi)
    return fmt::format("{} / {} {}", scaled(used / kGi), scaled(*total / kGi), u.gi);
  return fmt::format("{} / {} {}", scaled(used / kTi), scaled(*total / kTi), u.ti);
}

// The steps are binary, so 1536 bytes per second give "1.5 KiB/s". These units are fixed text and
// do not come from UnitLabels.
std::string net_rate_text(double v) {
  if (v < 1024) return fmt::format("{:.0f} B/s", std::round(v));
  if (v < 1048576) return fmt::format("{} KiB/s", scaled(v / 1024));
  if (v < kGi) return fmt::format("{} MiB/s", scaled(v / 1048576));
  return fmt::format("{} GiB/s", scaled(v / kGi));
}

// Only the Failed kind passes on the failure's own text; a timeout uses a translated reason with
// the same message. Skipped, and any value the switch does not name, end at the last return.
std::string node_failure_text(Language l, const std::string& node, const usage::KubeletFailure& f) {
  using K = usage::KubeletFailure::Kind;
  switch (f.kind) {
    case K::Forbidden:
      return i18n::tr_args(l, "usageNodeForbidden", {{"node", node}});
    case K::TimedOut:
      return i18n::tr_args(l, "usageNodeUnanswered",
                           {{"node", node}, {"reason", text_of(l, "usageTimedOut")}});
    case K::Failed:
      return i18n::tr_args(l, "usageNodeUnanswered", {{"node", node}, {"reason", f.text}});
    case K::Skipped:
      break;
  }
  return text_of(l, "usageNodeSkipped");
}

UsageCell usage_cells(Language l, const UnitLabels& u, const ObjectRow& row, ColumnId column,
                      const UsageResults& results) {
  const std::string& kind = row.summary.kind;
  // Pods have no disk cell and nodes no network cells. For a pod, a column that is not Cpu, Disk
  // or a network one is treated as memory, so callers should pass usage columns only.
  const bool pod = kind == "Pod" && column != ColumnId::Disk;
  const bool node = kind == "Node" && column != ColumnId::NetIn && column != ColumnId::NetOut;
  // Decided before the context is looked at: a row of another kind keeps a plain dash without a
  // tooltip even when its context could not be read.
  if (!pod && !node) return UsageCell{"-", {}, false, 0, true, UsageLevel::Normal};
  const usage::ClusterUsage* reading = nullptr;
  // This call must come first, as it either supplies the finished cell or sets `reading`, which
  // the calls below dereference.
  if (auto state = context_state(l, row, results, &reading)) return *state;
  if (node) return node_cell(l, u, row, column, *reading);
  if (column == ColumnId::NetIn || column == ColumnId::NetOut)
    return pod_network_cell(l, u, row, column, *reading);
  return pod_figure_cell(l, u, row, column, *reading);
}

// Gives the unrounded figure behind a cell, so rows whose texts look equal can still be put in
// order. An empty result means that there is no figure to sort by.
std::optional<double> usage_sort_key(const ObjectRow& row, ColumnId column,
                                     const UsageResults& results) {
  if (!results.readings) return std::nullopt;
  const auto& s = row.summary;
  // A failed context gives no key even if an older reading is still held, in step with the cell,
  // which shows the failure then.
  if (results.failures && results.failures->contains(s.context)) return std::nullopt;
  auto it = results.readings->find(s.context);
  if (it == results.readings->end()) return std::nullopt;
  const auto& u = it->second;
  if (s.kind == "Node") {
    auto n = u.nodes.find(s.name);
    if (n == u.nodes.end()) return std::nullopt;
    if (column == ColumnId::Cpu) return n->second.cpu_millicores;
    if (column == ColumnId::Memory) return n->second.memory_bytes;
    if (column == ColumnId::Disk) return n->second.fs_used_bytes;
    return std::nullopt;
  }
  if (s.kind != "Pod") return std::nullopt;
  auto p = u.pods.find({s.namespace_.value_or(""), s.name});
  if (p == u.pods.end()) return std::nullopt;
  const auto& net = p->second.network;
  switch (column) {
    case ColumnId::Cpu:
      return p->second.cpu_millicores;
    case ColumnId::Memory:
      return p->second.memory_bytes;
    case ColumnId::NetIn:
      // Empty at two levels: the pod may have no network part, or have one whose rate is not known
      // yet. Error counts play no part in the order.
      return net ? net->rx_bytes_per_second : std::nullopt;
    case ColumnId::NetOut:
      return net ? net->tx_bytes_per_second : std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace quillfen::objects_list
