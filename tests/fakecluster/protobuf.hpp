// Request bodies in the API server's protobuf encoding, read into JSON for
// the kinds kubectl's own generators and reviews send (kubectl sends those
// as protobuf and does not fall back to JSON).
#pragma once

#include <optional>
#include <string_view>

#include "tests/fakecluster/status.hpp"

namespace quillfen::fakecluster {

// nullopt when the bytes are not a protobuf envelope or the kind is unknown.
std::optional<json> decode_protobuf(std::string_view body);

}  // namespace quillfen::fakecluster
