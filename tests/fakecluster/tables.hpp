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

// What each row carries besides its cells, as the includeObject parameter
// asks: nothing, the object's metadata (the default) or the whole object
// (kubectl asks for that to sort by a field path).
enum class TableObjects { None, Metadata, Object };
TableObjects table_objects_of(const std::string& include_object);

// `objects` are stored objects; with TableObjects::Object each row carries
// the object as a client reads it, with `api_version` and its kind.
json make_table(const std::string& kind, const std::vector<json>& objects, bool headers,
                TableObjects include = TableObjects::Metadata, const std::string& api_version = "");

}  // namespace quillfen::fakecluster
