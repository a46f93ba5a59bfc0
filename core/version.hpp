#pragma once
// `version`: the program's version text and its build date.
#include <optional>
#include <string_view>

namespace quillfen::version {
// The program's version as the build stamps it, for example "0.1.0".
std::string_view text();
// The day the build was configured, "YYYY-MM-DD" (UTC); absent when the
// build embeds none.
std::optional<std::string_view> build_date();
}  // namespace quillfen::version
