// The fake collector's rule checks (/v1/scans): what its rule engine would
// have recorded, running every minute since it was installed, about the
// rules a scenario names (`collector: scans:`):
//
//   scans:
//     installed_days: 20   # checks ran every minute for that long
//     observed_days: 2     # passes kept for that long; before, failures only
//     rules:
//       - name: containers-ready
//         description: Every container of a pod is ready
//         level: 2                        # 2 and above red, 1 amber, below muted
//         object_type: pods               # the engine's word for the kind
//         message: "ready EQUAL true but got false"
//         failing:                        # live objects that fail it now,
//           - {namespace: shop, name_prefix: payments-}   # since they were made
//         episodes:                       # failures of the past, recovered since
//           - {ago_hours: 26, minutes: 40, share: 0.5, objects: [{namespace: shop, name: cart}]}
//
// A rule appears once it has failed since the install; an episode object
// without a name is the cluster as a whole. The latest check ran at the
// moment of the answer; buckets lie on the epoch's grid of their width
// (60 s up to a day's window, 300 s up to a week, 900 s beyond), each
// counting the checks it holds (before `observed_days` only those that
// failed). An object that failed before and fails no more, or is gone, is
// kept as recovered while the fake runs. The objects of an answer are cut
// at a cap, which sets `truncated`.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillfen::fakecluster {

struct ScanObject {
  std::string ns;
  std::string name;
  std::chrono::system_clock::time_point created;
};

// How the bridge shapes an answer: the objects kept (over all rules), and a
// shift of every bucket start off the epoch's grid (a bridge that lays its
// buckets from its own start).
struct ScanShape {
  std::size_t object_cap = 2000;
  std::chrono::seconds grid_offset{0};
};

// What the engine remembers of the objects it saw failing, by rule,
// namespace and name: the start of the run, its last failed check and how
// many checks it failed. An object that fails no more (or is gone) is told
// as recovered from it.
struct ScanRun {
  long long since = 0, last = 0, failures = 0;
};
struct ScanMemory {
  std::map<std::tuple<std::string, std::string, std::string>, ScanRun> runs;
};

// The live objects of the engine's word for a kind ("pods", "deployments",
// ...); none for a word the cluster has no kind of.
using ScanObjects = std::function<std::vector<ScanObject>(const std::string& object_type)>;

// The scans answer over the last `since_seconds` (0 or less: 30 days) at
// `now`, for the `scans:` block of a scenario (null: no rule ever failed).
// `memory` (may be null) is read and brought up to date.
nlohmann::json scans_answer(const nlohmann::json& config, const ScanObjects& objects,
                            std::chrono::system_clock::time_point now, long long since_seconds,
                            const ScanShape& shape, ScanMemory* memory = nullptr);

}  // namespace quillfen::fakecluster
