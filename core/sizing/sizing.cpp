/*
 * Judges how well a pod's CPU and memory settings fit its recorded usage and turns the answer into
 * table rows and a YAML block. Records are matched to pods by index_rows_by_key, and
 * pod_sizing_advice compares a pod with what recommend derives from its record; sizing_from_series
 * condenses raw samples into such a record. The rows point at their pods and records instead of
 * copying them, so both must outlive the rows, sorting included.
 */
#include "core/sizing/sizing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <functional>
#include <unordered_map>

#include "core/history_bridge/bridge_query.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::usage {

namespace {

constexpr double kMiB = 1'048'576.0;
// Smallest gaps between request and recommendation that count as too much. A 100 m request at a
// 95th percentile of 20 m is five times the use, but only 70 m above the recommended 30 m, so it
// is not reported as Over.
constexpr double kOverCpuMillicores = 100;
constexpr double kOverMemoryBytes = 128 * kMiB;

// 1.2 x 83.33.. is 100 on paper and 100.00000000000001 in binary: amounts
// that close to a whole number are taken as that number, so a step boundary
// does not move the recommendation up by a whole step.
double snapped(double x) {
  const double r = std::round(x);
  return std::abs(x - r) < 1e-9 * std::max(1.0, std::abs(x)) ? r : x;
}

// Snaps the quotient, not the amount: 130 at step 50 is 2.6 steps, taken as 3, which gives 150.
double round_up(double x, double step) {
  return std::ceil(snapped(x / step)) * step;
}

// The step follows the amount before rounding: 100 stays 100, while 101 already rounds to 150.
// Both boundaries are multiples of the steps on either side, so a larger amount never gets a
// smaller result.
double cpu_step(double x) {
  return x <= 100 ? 10 : x <= 1000 ? 50 : 100;
}
double memory_step(double mib) {
  return mib <= 256 ? 16 : mib <= 1024 ? 64 : 128;
}

double memory_mib(double x) {
  x = snapped(x);
  return std::max(round_up(x, memory_step(x)), 16.0);
}

bool positive(const std::optional<double>& v) {
  return v && *v > 0;
}

// The views own no text, so the strings behind them must outlive the map that holds the key.
struct Key {
  std::string_view context, namespace_, name;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const {
    const std::hash<std::string_view> h;
    return h(k.context) ^ (h(k.namespace_) * 31) ^ (h(k.name) * 1000003);
  }
};

}  // namespace

SizingSuggestion recommend(const PodSizing& h) {
  SizingSuggestion s;
  const double cpu = snapped(1.2 * h.cpu_p95_millicores);
  s.cpu_request_millicores = std::max(round_up(cpu, cpu_step(cpu)), 10.0);
  const double request_mib = memory_mib(1.2 * h.memory_p95_bytes / kMiB);
  // The larger of the two matters when a record's peak lies below its 95th percentile; otherwise
  // 1.3 times the peak already rounds to at least the request.
  const double limit_mib = std::max(memory_mib(1.3 * h.memory_max_bytes / kMiB), request_mib);
  s.memory_request_bytes = request_mib * kMiB;
  s.memory_limit_bytes = limit_mib * kMiB;
  return s;
}

SizingRow pod_sizing_advice(const DiagPodRow& pod, const PodSizing& h) {
  SizingRow row;
  row.pod = &pod;
  row.history = &h;
  // With too little history the row keeps no suggestion and zero freed amounts.
  if (history_query::span_seconds(h) < kMinCoverageSeconds) {
    row.verdict = SizingVerdict::NotEnough;
    return row;
  }
  const auto& b = pod.bounds;
  const SizingSuggestion s = recommend(h);
  row.suggestion = s;
  // A missing request frees nothing, and neither does one below the recommendation: the difference
  // is cut off at zero.
  if (b.cpu_request_millicores)
    row.cpu_freed_millicores = std::max(0.0, *b.cpu_request_millicores - s.cpu_request_millicores);
  if (b.memory_request_bytes)
    row.memory_freed_bytes = std::max(0.0, *b.memory_request_bytes - s.memory_request_bytes);

  // Requests are held against the measured 95th percentile, not the recommendation: 110 m for a
  // use of 100 m is sound, although 150 m would be recommended.
  const bool sound =
      positive(b.cpu_request_millicores) && *b.cpu_request_millicores >= h.cpu_p95_millicores &&
      positive(b.memory_request_bytes) && *b.memory_request_bytes >= h.memory_p95_bytes;
  // Tested first, so a peak near the limit outranks missing or low requests. With a 512 MiB limit
  // it applies from a peak of 460.8 MiB.
  if (positive(b.memory_limit_bytes) && h.memory_max_bytes >= 0.9 * *b.memory_limit_bytes) {
    row.verdict = SizingVerdict::NearLimit;
  } else if (!sound) {
    row.verdict = SizingVerdict::Under;
  } else if (!positive(b.memory_limit_bytes)) {
    // From this branch on both requests are known to be set, which is what lets the next condition
    // dereference them.
    row.verdict = SizingVerdict::NoLimit;
  } else if ((*b.cpu_request_millicores > 2 * h.cpu_p95_millicores &&
              *b.cpu_request_millicores - s.cpu_request_millicores >= kOverCpuMillicores) ||
             (*b.memory_request_bytes > 2 * h.memory_p95_bytes &&
              *b.memory_request_bytes - s.memory_request_bytes >= kOverMemoryBytes)) {
    // One oversized resource is enough, but it must pass both tests: more than twice the use and
    // the minimum gap to the recommendation.
    row.verdict = SizingVerdict::Over;
  } else {
    row.verdict = SizingVerdict::Fine;
  }
  return row;
}

std::vector<SizingRow> index_rows_by_key(std::span<const DiagPodRow* const> pods,
                                         std::span<const PodSizing> history) {
  std::unordered_map<Key, const PodSizing*, KeyHash> lookup;
  lookup.reserve(history.size());
  // Assignment overwrites an earlier entry with the same key, which is how the later record wins.
  for (const auto& h : history) lookup[Key{h.context, h.namespace_, h.pod}] = &h;
  std::vector<SizingRow> rows;
  rows.reserve(std::min(pods.size(), history.size()));
  for (const DiagPodRow* pod : pods) {
    if (!pod || pod->phase == "Failed" || pod->phase == "Succeeded") continue;
    auto it = lookup.find(Key{pod->context, pod->namespace_, pod->name});
    if (it == lookup.end()) continue;
    rows.push_back(pod_sizing_advice(*pod, *it->second));
  }
  return rows;
}

// Rounds to the nearest MiB before choosing the unit: 2048 MiB prints as 2Gi, 1536 MiB stays
// 1536Mi.
std::string memory_quantity(double bytes) {
  const auto n = static_cast<long long>(std::llround(bytes / kMiB));
  if (n >= 1024 && n % 1024 == 0) return fmt::format("{}Gi", n / 1024);
  return fmt::format("{}Mi", n);
}

std::string sizing_yaml(const SizingSuggestion& s, std::optional<std::string_view> note) {
  std::string out;
  if (note) {
    std::string_view rest = *note;
    while (true) {
      // The text after the last newline is a line too, even when empty, so an empty note still
      // yields one comment line.
      const auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      out += "# ";
      out += line;
      out += '\n';
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  out += "resources:\n  requests:\n";
  out += fmt::format("    cpu: {}m\n", std::llround(s.cpu_request_millicores));
  out += fmt::format("    memory: {}\n", memory_quantity(s.memory_request_bytes));
  out += "  limits:\n";
  out += fmt::format("    memory: {}\n", memory_quantity(s.memory_limit_bytes));
  return out;
}

void sort_sizing_rows(std::vector<SizingRow>& rows, int column, bool descending,
                      SizingResource resource) {
  auto number = [&](const SizingRow& r) -> double {
    switch (column) {
      case 1:
        return r.history->cpu_p95_millicores;
      case 2:
        return r.pod->bounds.cpu_request_millicores.value_or(0.0);
      case 3:
        return r.history->memory_p95_bytes;
      case 4:
        return r.pod->bounds.memory_request_bytes.value_or(0.0);
      case 5:
        return static_cast<double>(r.verdict);
      default:
        return resource == SizingResource::Memory ? r.memory_freed_bytes : r.cpu_freed_millicores;
    }
  };
  auto by_pod = [](const SizingRow& a, const SizingRow& b) {
    if (auto c = a.pod->namespace_ <=> b.pod->namespace_; c != 0) return c;
    return a.pod->name <=> b.pod->name;
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const SizingRow& a, const SizingRow& b) {
    std::strong_ordering key = std::strong_ordering::equal;
    if (column != 0)
      key = std::strong_order(number(a), number(b));
    else
      key = by_pod(a, b);
    if (key != 0) return descending ? key > 0 : key < 0;
    // Rows that also agree here, such as the same pod name in two contexts, keep their previous
    // order through the stable sort.
    return by_pod(a, b) < 0;
  });
}

std::optional<PodSizing> sizing_from_series(const MetricSeries& series) {
  // The maximum and percentile below need at least one element.
  if (series.points.empty()) return std::nullopt;
  PodSizing out;
  out.context = series.context;
  out.namespace_ = series.namespace_;
  out.pod = series.name;
  std::vector<double> cpu, memory;
  cpu.reserve(series.points.size());
  memory.reserve(series.points.size());
  std::optional<k8s_time::Instant> first, last;
  for (const auto& p : series.points) {
    cpu.push_back(p.cpu_millicores);
    memory.push_back(p.memory_bytes);
    // A sample whose time does not parse still counts towards usage and the sample count; only the
    // time range ignores it.
    if (auto t = k8s_time::parse_rfc3339(p.at)) {
      if (!first || *t < *first) first = t;
      if (!last || *t > *last) last = t;
    }
  }
  // With 20 samples the rank is 19, index 18, the second largest value; with fewer than 20 the
  // result is the peak. The vector is reordered in place.
  auto p95 = [](std::vector<double>& v) {
    const std::size_t rank =
        static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(v.size())));
    const std::size_t i = rank == 0 ? 0 : rank - 1;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
    return v[i];
  };
  out.cpu_max_millicores = *std::max_element(cpu.begin(), cpu.end());
  out.memory_max_bytes = *std::max_element(memory.begin(), memory.end());
  out.cpu_p95_millicores = p95(cpu);
  out.memory_p95_bytes = p95(memory);
  out.samples = static_cast<std::int64_t>(series.points.size());
  if (first) out.first_at = k8s_time::format_rfc3339(*first);
  if (last) out.last_at = k8s_time::format_rfc3339(*last);
  return out;
}

}  // namespace quillfen::usage
