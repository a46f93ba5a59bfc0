/*
 * Turns recorded pod runs, events and metric samples into JSON objects that share the same three
 * leading facts: coverage, view name and window length. Pod runs are grouped by pod, summed into
 * time not ready, sorted and cut to the limit, and only the listed pods get their spans written.
 * Events are copied one by one while their severities are tallied. Samples are thinned to a
 * bounded number of points, but their minimum and maximum are taken over the full series. Nothing
 * is kept between calls.
 */
#include "core/mcp_server/history_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>
#include <utility>

#include "core/mcp_server/format.hpp"

namespace quillfen::mcp_history_view {

using nlohmann::json;

namespace {

constexpr std::int64_t kEarliest = -377'705'023'201;
constexpr std::int64_t kLatest = 253'402'207'200;

double one_decimal(double value) {
  return std::round(value * 10.0) / 10.0;
}

double mib(double bytes) {
  return bytes / 1'048'576.0;
}

json base_view(const char* view, std::optional<std::int64_t> first_recorded,
               std::int64_t window_start, std::int64_t window_hours) {
  json out = json::object();
  out["coverage"] = coverage_note(first_recorded, window_start);
  out["view"] = view;
  out["window_hours"] = window_hours;
  return out;
}

// A pod's time not ready and last state; its stretches are written only
// for the pods the answer lists.
struct PodEntry {
  std::string name;  // namespace/pod
  std::string last_state;
  // Borrowed from the caller's group, which must outlive this entry and stay where it is.
  const std::vector<const PodStateRunRow*>* runs = nullptr;
  std::int64_t not_ready = 0;
};

PodEntry pod_entry(const std::string& name, const std::vector<const PodStateRunRow*>& runs,
                   std::int64_t window_start, std::int64_t window_end) {
  PodEntry entry;
  entry.name = name;
  entry.runs = &runs;
  for (const PodStateRunRow* run : runs) {
    const std::int64_t start = std::max(run->from, window_start);
    const std::int64_t end = std::min(run->to, window_end);
    // A run counts only for its part inside the window: with a window of 100 to 200, a run from 50
    // to 130 adds 30. The end > start test keeps a run wholly outside from subtracting time.
    if (run->state != "Succeeded" && run->state != "Ready" && end > start)
      entry.not_ready += end - start;
    // Set on every run, whatever its state or place in the window, so the result depends on the
    // runs coming oldest first.
    entry.last_state = run->state;
  }
  return entry;
}

json pod_spans(const PodEntry& entry, std::int64_t window_start, std::int64_t window_end) {
  json spans = json::array();
  // Ready runs are listed too, and both ends are clipped to the window. The order of the four
  // values must match span_format in pod_states_view.
  for (const PodStateRunRow* run : *entry.runs)
    spans.push_back(
        json::array({run->state, run->reason, timestamp_text(std::max(run->from, window_start)),
                     timestamp_text(std::min(run->to, window_end))}));
  return spans;
}

// Min and max over the figures that are numbers, and the last figure.
json figures(const std::vector<MetricSample>& samples, double (*figure)(const MetricSample&)) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const MetricSample& s : samples) {
    const double v = figure(s);
    // One NaN sample is skipped here rather than spoiling both extremes. If every figure is NaN,
    // lo and hi keep their infinite start values and become null below.
    if (std::isnan(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  auto number = [](double v) { return std::isfinite(v) ? json(one_decimal(v)) : json(nullptr); };
  json out = json::object();
  // Reads samples.back(), so the caller must rule out an empty list first. The last figure may be
  // null while min and max are numbers.
  out["last"] = number(figure(samples.back()));
  out["max"] = number(hi);
  out["min"] = number(lo);
  return out;
}

double cpu(const MetricSample& s) {
  return s.cpu_millicores;
}
double memory(const MetricSample& s) {
  return mib(s.memory_bytes);
}

}  // namespace

std::string timestamp_text(std::int64_t seconds) {
  // Inside these bounds the year has at most four digits. Returning early also keeps the most
  // negative value from reaching the negation below, which would overflow.
  if (seconds < kEarliest || seconds > kLatest) return fmt::format("{}", seconds);
  using namespace std::chrono;
  // Rounds down for times before 1970, where plain division would round toward zero. For -1 this
  // gives day -1 and second 86,399 of it, so 1969-12-31T23:59:59Z; -86,400 gives day -1 and second
  // 0.
  const std::int64_t day = seconds >= 0 ? seconds / 86'400 : -((-seconds + 86'399) / 86'400);
  const std::int64_t in_day = seconds - day * 86'400;
  const year_month_day date{sys_days{days{day}}};
  const int y = static_cast<int>(date.year());
  // The sign is written apart because a width of 4 would count it: year -5 becomes "-0005", not
  // "-005".
  return fmt::format("{}{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y < 0 ? "-" : "", y < 0 ? -y : y,
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     in_day / 3'600, in_day / 60 % 60, in_day % 60);
}

std::string coverage_note(std::optional<std::int64_t> first_recorded, std::int64_t window_start) {
  if (!first_recorded)
    return "Nothing recorded for this scope: the app was not collecting history, or never saw it.";
  // A record that starts exactly at the window's start covers it in full.
  if (*first_recorded <= window_start)
    return fmt::format("The record goes back to {}.", timestamp_text(*first_recorded));
  return fmt::format(
      "The record starts at {}, after the start of the window: earlier stretches are unknown, "
      "not quiet.",
      timestamp_text(*first_recorded));
}

json pod_states_view(const std::vector<PodStateRunRow>& runs, const std::optional<std::string>& pod,
                     std::int64_t window_start, std::int64_t window_end, std::size_t limit,
                     std::optional<std::int64_t> first_recorded, std::int64_t window_hours) {
  // Keyed by the runs' own texts; a pod's runs, which the store gives one
  // after the other, find their group without a lookup each.
  using Key = std::pair<std::string_view, std::string_view>;
  // The keys are views into `runs`, which must not change while the map is used. Map nodes do not
  // move on insertion, so `current` and the entries' pointers to groups stay valid.
  std::map<Key, std::vector<const PodStateRunRow*>> groups;
  std::vector<const PodStateRunRow*>* current = nullptr;
  const PodStateRunRow* last = nullptr;
  for (const PodStateRunRow& run : runs) {
    if (pod && run.pod != *pod) continue;
    // The first kept run enters here because `last` is null, so `current` is set before its first
    // use. A pod that comes up again later finds its earlier group through the map.
    if (!last || last->pod != run.pod || last->namespace_ != run.namespace_)
      current = &groups[Key{run.namespace_, run.pod}];
    current->push_back(&run);
    last = &run;
  }

  std::vector<PodEntry> entries;
  for (const auto& [key, group] : groups) {
    PodEntry entry = pod_entry(fmt::format("{}/{}", key.first, key.second), group, window_start,
                               window_end);
    // A pod asked for by name is listed even with no time not ready, so its answer shows its state
    // rather than an empty list.
    if (entry.not_ready > 0 || pod) entries.push_back(std::move(entry));
  }
  // Sorting comes before the limit, so the pods left out are those with the least time. Ties keep
  // the map's order, by namespace and then pod.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const PodEntry& a, const PodEntry& b) { return a.not_ready > b.not_ready; });

  json out = base_view("pod_states", first_recorded, window_start, window_hours);
  // Counts the runs as handed over, before the filter on `pod`.
  if (runs.size() >= kManyRuns)
    out["note"] =
        "The record holds more stretches than were read: narrow `namespaces` or the window.";
  json pods = json::array();
  for (std::size_t i = 0; i < entries.size() && i < limit; ++i) {
    json p = json::object();
    p["last_state"] = entries[i].last_state;
    p["pod"] = entries[i].name;
    p["spans"] = pod_spans(entries[i], window_start, window_end);
    p["time_not_ready"] = mcp_format::duration_text(entries[i].not_ready);
    p["time_not_ready_seconds"] = entries[i].not_ready;
    pods.push_back(std::move(p));
  }
  out["pods"] = std::move(pods);
  // Counts the entries before the limit, so it can exceed the length of `pods`.
  out["pods_not_always_ready"] = entries.size();
  out["span_format"] = json::array({"state", "reason", "from", "to"});
  if (entries.size() > limit)
    out["truncated"] = fmt::format("{} pods; the {} with the most time not ready are shown.",
                                   entries.size(), limit);
  return out;
}

json events_view(const std::vector<Observation>& entries,
                 std::optional<std::int64_t> first_recorded, std::int64_t window_start,
                 std::int64_t window_hours) {
  json out = base_view("events", first_recorded, window_start, window_hours);
  json by_severity = json::object();
  json list = json::array();
  for (const Observation& o : entries) {
    // value() gives 0 for a severity not met yet, so its first event makes 1.
    by_severity[o.severity] = by_severity.value(o.severity, 0) + 1;
    json e = json::object();
    e["at"] = timestamp_text(o.at);
    // An event without a count, detail or namespace worth showing omits the member rather than
    // carrying an empty one.
    if (o.count >= 2) e["count"] = o.count;
    // Cuts at a character boundary, so valid UTF-8 stays valid, as serializing the JSON requires.
    if (!o.detail.empty()) e["detail"] = mcp_format::first_chars(o.detail, kMaxDetailChars);
    e["lane"] = o.lane;
    if (!o.namespace_.empty()) e["namespace"] = o.namespace_;
    e["object"] = o.object;
    e["severity"] = o.severity;
    e["title"] = o.title;
    list.push_back(std::move(e));
  }
  out["by_severity"] = std::move(by_severity);
  out["count"] = entries.size();
  out["entries"] = std::move(list);
  return out;
}

json metrics_view(const std::vector<MetricSample>& samples, const std::string& namespace_,
                  const std::string& name, std::optional<std::int64_t> first_recorded,
                  std::int64_t window_start, std::int64_t window_hours) {
  json out = base_view("metrics", first_recorded, window_start, window_hours);
  out["object"] = namespace_ + "/" + name;
  out["point_format"] = json::array({"at", "cpu_millicores", "memory_mib"});
  out["samples"] = samples.size();
  json points = json::array();
  auto point = [](const MetricSample& s) {
    return json::array(
        {timestamp_text(s.sampled_at), one_decimal(s.cpu_millicores), one_decimal(memory(s))});
  };
  const std::size_t n = samples.size();
  if (n <= kMaxPoints) {
    for (const MetricSample& s : samples) points.push_back(point(s));
  } else {
    // The step is above 1, so no sample is picked twice. For 300 samples it is 2.5, giving indices
    // 0, 2, 5 and so on to 295; the loop stops one short of 120 points to leave room for the
    // newest sample, 299.
    const double step = static_cast<double>(n) / static_cast<double>(kMaxPoints);
    for (std::size_t i = 0; i + 1 < kMaxPoints; ++i)
      points.push_back(point(samples[static_cast<std::size_t>(std::floor(i * step))]));
    points.push_back(point(samples.back()));
  }
  out["points"] = std::move(points);
  // Must return before figures(), which reads the last sample.
  if (n == 0) {
    out["note"] = "No sample of this object in the window. Check the name, or widen since_hours.";
    return out;
  }
  // Taken from all samples, so a peak that falls between two kept points still shows in max.
  out["cpu_millicores"] = figures(samples, cpu);
  out["memory_mib"] = figures(samples, memory);
  if (n > kMaxPoints)
    out["note"] = fmt::format(
        "{} samples, evenly reduced to {} points; min and max are over all samples.", n,
        kMaxPoints);
  return out;
}

}  // namespace quillfen::mcp_history_view
