/*
 * Works out a scans answer by arithmetic: no single check is stored, because checks lie 60 seconds
 * apart back from the moment of the answer and can be counted for a span. scans_answer sets up
 * that grid in CheckCycles, has scan_rule_of turn each configured rule into failure runs and
 * listed objects, then counts the runs into buckets and cuts the objects at the cap. Only
 * ScanMemory outlives an answer. It is changed here without a lock, so callers that share one have
 * to take turns.
 */
#include "tests/fakecluster/collector_scans.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "tests/fakecluster/status.hpp"

namespace quillfen::fakecluster {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::system_clock;

constexpr long long kScanLongestWindow = 2'592'000;

// Rounds towards minus infinity, where C++ division rounds towards zero: -1 / 60 is 0, but this
// gives -1. CheckCycles needs that for times after `latest`, whose difference is negative.
long long scan_floor_div(long long a, long long b) {
  long long q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}

std::string scan_stamp(long long seconds) { return rfc3339(Clock::time_point(std::chrono::seconds(seconds))); }

long long scan_seconds_of(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The engine's checks: one a minute back from `latest` to `installed`.
struct CheckCycles {
  long long latest = 0, installed = 0;
  // Checks at times in [a, b).
  long long between(long long a, long long b) const {
    if (b <= a) return 0;
    // Check k ran at latest - 60k, so the span becomes a range of k. With latest 1000 and
    // installed 0, between(880, 1000) gives k from 1 to 2: the checks at 940 and 880, not the one
    // at 1000. The bound 0 keeps out times after the latest check.
    const long long k_min = std::max(scan_floor_div(latest - b, 60) + 1, 0LL);
    const long long k_max = std::min(scan_floor_div(latest - a, 60), scan_floor_div(latest - installed, 60));
    return std::max(k_max - k_min + 1, 0LL);
  }
  // The time of the first check at or after `t`.
  long long first_from(long long t) const { return latest - scan_floor_div(latest - t, 60) * 60; }
  // The time of the last check at or before `t`.
  long long last_until(long long t) const { return latest - (scan_floor_div(latest - t + 59, 60)) * 60; }
};

// A run of failures of one object: checks in [from, to] failed at `share`.
struct FailureRun {
  // Both ends are failed checks themselves, so a run of one check has `from` equal to `to`.
  long long from = 0, to = 0;
  double share = 1;
};

struct ScanRuleObject {
  json body;
  long long last = 0;  // its last failure
  bool current = false;
};

struct ScanRule {
  const json* config = nullptr;
  std::vector<FailureRun> runs;
  std::vector<ScanRuleObject> objects;
};

// Takes the largest count among the runs, not their sum, because a check that fails for several
// objects is still one failed check: two pods failing over the same 5 checks give 5, not 10.
long long scan_failed_in(const ScanRule& rule, const CheckCycles& cycles, long long a, long long b) {
  long long most = 0;
  for (const auto& r : rule.runs) {
    const long long n = cycles.between(std::max(a, r.from), std::min(b, r.to + 1));
    most = std::max(most, static_cast<long long>(std::llround(static_cast<double>(n) * r.share)));
  }
  return most;
}

json scan_object_json(const std::string& type, const std::string& ns, const std::string& name, long long failures,
                 long long last, long long since, bool exact, bool current, const std::string& message) {
  return {{"objectType", type},      {"namespace", ns},     {"name", name},
          {"failures", failures},    {"lastFailureAt", scan_stamp(last)}, {"sinceAt", scan_stamp(since)},
          {"sinceExact", exact},     {"current", current},  {"message", message}};
}

// The order of the steps matters: objects failing now, then remembered ones that stopped, then
// episodes, with failing_now telling the later steps what is already listed. The rule keeps a
// pointer to `config`, which must outlive it and be a JSON object, or value() throws.
ScanRule scan_rule_of(const json& config, const ScanObjects& live, const CheckCycles& cycles, ScanMemory* memory) {
  ScanRule rule;
  rule.config = &config;
  const std::string type = config.value("object_type", "");
  const std::string message = config.value("message", "");
  std::vector<std::pair<std::string, std::string>> failing_now;
  for (const auto& selector : config.value("failing", json::array())) {
    const std::string ns = selector.value("namespace", ""), prefix = selector.value("name_prefix", "");
    for (const auto& o : live(type)) {
      if ((selector.contains("namespace") && o.ns != ns) || !o.name.starts_with(prefix)) continue;
      // Checked from the first check after it was made, or since the
      // install when it is older.
      const long long made = scan_seconds_of(o.created);
      // With latest 1000 and a pod made at 890, the first check is at 940 and the failures are 2
      // (940 and 1000).
      const long long since = cycles.first_from(std::max(made, cycles.installed));
      if (since > cycles.latest) continue;
      const long long failures = cycles.between(since, cycles.latest + 1);
      rule.runs.push_back({since, cycles.latest, 1.0});
      rule.objects.push_back({scan_object_json(type, o.ns, o.name, failures, cycles.latest, since,
                                               made >= cycles.installed, true, message),
                              cycles.latest, true});
      failing_now.emplace_back(o.ns, o.name);
      // Overwritten at each answer while the object fails, so its last run stays behind for the
      // loop below once it stops. Rules that share a name share these entries.
      if (memory) memory->runs[{config.value("name", ""), o.ns, o.name}] = {since, cycles.latest, failures};
    }
  }
  // Those seen failing before that fail no more.
  if (memory)
    for (const auto& [key, run] : memory->runs) {
      const auto& [rule_name, ns, name] = key;
      if (rule_name != config.value("name", "") ||
          std::find(failing_now.begin(), failing_now.end(), std::pair{ns, name}) != failing_now.end())
        continue;
      rule.runs.push_back({run.since, run.last, 1.0});
      // The memory does not hold when the object was made, so a run that starts at the install or
      // before it is told as inexact.
      rule.objects.push_back({scan_object_json(type, ns, name, run.failures, run.last, run.since,
                                               run.since > cycles.installed, false, message),
                              run.last, false});
      failing_now.emplace_back(ns, name);  // an episode does not list it again
    }
  for (const auto& e : config.value("episodes", json::array())) {
    // Both ends are moved onto checks and both count: 40 minutes hold 41 checks, which at a share
    // of 0.5 round to 21 failures.
    const long long end = cycles.last_until(cycles.latest - static_cast<long long>(e.value("ago_hours", 1.0) * 3600));
    const long long from = cycles.first_from(std::max(end - static_cast<long long>(e.value("minutes", 10.0) * 60),
                                                      cycles.installed));
    // last_until may go back past the install, so an episode that ended before it is dropped here.
    if (end < cycles.installed || from > end) continue;
    const double share = std::clamp(e.value("share", 1.0), 0.0, 1.0);
    const long long failures =
        std::max(static_cast<long long>(std::llround(static_cast<double>(cycles.between(from, end + 1)) * share)), 1LL);
    rule.runs.push_back({from, end, share});
    const json listed = e.value("objects", json());
    // Without a list, one null entry takes its place, so the loop still runs once and lists the
    // cluster as a whole.
    for (const auto& entry : listed.is_array() && !listed.empty() ? listed : json::array({nullptr})) {
      // `{}` in YAML may read as null: the cluster as a whole either way.
      const json o = entry.is_object() ? entry : json::object();
      const std::string ns = o.value("namespace", ""), name = o.value("name", "");
      // Only the listing is skipped: the episode's run, added above, still counts in the buckets.
      if (std::find(failing_now.begin(), failing_now.end(), std::pair{ns, name}) != failing_now.end()) continue;
      rule.objects.push_back({scan_object_json(type, ns, name, failures, end, from, true, false,
                                          o.value("message", e.value("message", message))),
                              end, false});
    }
  }
  return rule;
}

}  // namespace

json scans_answer(const json& config, const ScanObjects& objects, Clock::time_point now, long long since_seconds,
                  const ScanShape& shape, ScanMemory* memory) {
  const long long since = since_seconds > 0 ? std::min(since_seconds, kScanLongestWindow) : kScanLongestWindow;
  const json none = json::object();
  const json& c = config.is_object() ? config : none;
  CheckCycles cycles;
  cycles.latest = scan_seconds_of(now);
  cycles.installed = cycles.latest - static_cast<long long>(c.value("installed_days", 30.0) * 86'400);
  const long long observed =
      std::max(cycles.installed, cycles.latest - static_cast<long long>(c.value("observed_days", 30.0) * 86'400));
  const long long width = since <= 86'400 ? 60 : since <= 604'800 ? 300 : 900;
  const long long offset = shape.grid_offset.count();
  const long long window_start = cycles.latest - since;
  // The window holds the checks after its start, up to the latest.
  const long long from = window_start + 1;

  std::vector<ScanRule> rules;
  // The rules stay where they are: each rule points back at its entry.
  const json no_rules = json::array();
  const json& listed = c.contains("rules") && c["rules"].is_array() ? c["rules"] : no_rules;
  for (const auto& r : listed) {
    ScanRule rule = scan_rule_of(r, objects, cycles, memory);
    if (!rule.runs.empty()) rules.push_back(std::move(rule));
  }

  json buckets = json::array();
  // Shares its index with `rules`. Starting from an empty array gives a rule without failures in
  // the window `[]` rather than null.
  std::vector<json> rule_buckets(rules.size(), json::array());
  std::vector<long long> rule_failed(rules.size(), 0);
  long long total = 0;
  // Starts at the bucket that holds window_start, which may begin earlier: for a width of 60 and a
  // start of 1000 that is 960, or 967 with an offset of 7. max(s, from) keeps the checks before
  // the window out of the counts.
  for (long long s = scan_floor_div(window_start - offset, width) * width + offset; s <= cycles.latest; s += width) {
    long long failed_most = 0;
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const long long failed = scan_failed_in(rules[i], cycles, std::max(s, from), s + width);
      if (failed < 1) continue;
      failed_most = std::max(failed_most, failed);
      rule_failed[i] += failed;
      rule_buckets[i].push_back({{"start", scan_stamp(s)}, {"failedCycles", failed},
                                 {"violations", failed * static_cast<long long>(rules[i].objects.size())}});
    }
    // Before the passes were kept, a bucket knows only its failed checks.
    const long long lo = std::max(s, from);
    // failed_most covers the whole bucket, so it is capped by the checks before `observed`. With 5
    // checks, 2 of them before it, and 4 failed, this gives 3 + min(4, 2) = 5, never more than the
    // bucket holds.
    const long long known = cycles.between(std::max(lo, observed), s + width) +
                            (lo < observed ? std::min(failed_most, cycles.between(lo, std::min(s + width, observed)))
                                           : 0);
    // A bucket without a known check is left out, so the list can have gaps.
    if (known < 1) continue;
    total += known;
    buckets.push_back({{"start", scan_stamp(s)}, {"cycles", known}, {"observed", known}});
  }

  json out_rules = json::array();
  std::size_t kept = 0;
  bool truncated = false;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const json& r = *rules[i].config;
    json list = json::array();
    for (const auto& o : rules[i].objects) {
      // Objects that failed inside the window.
      if (o.last < window_start) continue;
      // The cap runs over all rules in their order, and `truncated` is set only when an object
      // inside the window is dropped.
      if (kept >= shape.object_cap) {
        truncated = true;
        continue;
      }
      ++kept;
      list.push_back(o.body);
    }
    // A rule that failed only before the window still appears, with 0 failed checks and no
    // buckets.
    out_rules.push_back({{"name", r.value("name", "")},
                         {"description", r.value("description", "")},
                         {"level", r.value("level", 0)},
                         {"objectType", r.value("object_type", "")},
                         {"failedCycles", rule_failed[i]},
                         {"violations", rule_failed[i] * static_cast<long long>(rules[i].objects.size())},
                         {"buckets", std::move(rule_buckets[i])},
                         {"objects", std::move(list)}});
  }
  return {{"context", "in-cluster"},
          {"rules", std::move(out_rules)},
          {"buckets", std::move(buckets)},
          {"bucketSeconds", width},
          {"cycles", total},
          {"observedSince", scan_stamp(observed)},
          {"latestCycleAt", scan_stamp(cycles.latest)},
          {"truncated", truncated},
          {"generatedAt", scan_stamp(cycles.latest)},
          {"errors", json::array()}};
}

}  // namespace quillfen::fakecluster
