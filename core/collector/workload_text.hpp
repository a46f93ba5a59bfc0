#pragma once
// A list answer's Deployments, StatefulSets or DaemonSets read from its text
// for only what a rollout row takes (collector::Workload), without building
// the objects (a pass over 10,000 pods spent 8 % of its time parsing the
// workloads whole). Outside bytes: fuzzed (tests/fuzz/workload_list_fuzz.cpp).
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/collector/collector_rules.hpp"

namespace quillfen::collector {

// The items of a list answer's text, each as workload_of reads the object;
// an error where the text is no JSON object with an array (or null) of
// items.
std::expected<std::vector<Workload>, std::string> workloads_of_list(std::string_view text);

}  // namespace quillfen::collector
