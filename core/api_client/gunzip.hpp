// Unpacking gzip answers, apart from the transport so that the fuzz targets,
// which build on the parsers alone, reach it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/api_client/error.hpp"

namespace quillfen::kube::detail {

// The error of an answer whose text is over the client's cap.
Error answer_too_large(std::size_t max_bytes);

// gzip for whole bodies; an answer that unpacks to more than `max_bytes`
// is refused. Only the first member is read, as zlib reads it.
Result<std::string> gunzip(std::string_view data, std::size_t max_bytes);

}  // namespace quillfen::kube::detail
