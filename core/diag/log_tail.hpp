#pragma once
// The last lines a failing container wrote, as the cause texts quote them:
// the read is small (4096 bytes, 3 lines) and bounded in time (3 s).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::diag_causes {

inline constexpr std::int64_t kLogTailBytes = 4096;
inline constexpr std::int64_t kLogTailLines = 3;
inline constexpr std::size_t kLogLinesKept = 3;
inline constexpr std::chrono::seconds kLogTailTimeLimit{3};

// The last kLogLinesKept non-blank lines of a log text, oldest first, each
// without its trailing white space.
std::vector<std::string> tail_lines(std::string_view log);

}  // namespace quillfen::diag_causes
