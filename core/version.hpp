#pragma once
// `version`: the program's version text.
#include <string_view>

namespace quillfen::version {
// The program's version as the build stamps it, for example "0.1.0".
std::string_view text();
}  // namespace quillfen::version
