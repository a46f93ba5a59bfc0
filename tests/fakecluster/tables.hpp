// Server-side printing: the meta.k8s.io Table that kubectl asks for, with
// the columns the real server prints for the common kinds.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/fakecluster/status.hpp"

namespace quillfen::fakecluster {

// "5s", "3m20s", "45m", "3h20m", "23h", "2d3h", "145d", "2y30d".
std::string human_duration(std::chrono::seconds d);

json make_table(const std::string& kind, const std::vector<json>& objects, bool headers);

}  // namespace quillfen::fakecluster
