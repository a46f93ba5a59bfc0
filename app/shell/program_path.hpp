#pragma once
// Where this program's file is, as the snippets that start it again must say.
//
// `program_path`: `program_path`: the file this process runs, read from its /proc link, without
// the mark the kernel adds once that file was replaced.
#include <filesystem>
#include <optional>

namespace quillfen::program_path {

// The target of `link` (a process's /proc exe link). Once the file the
// process started from is removed or replaced (a rebuild or an update while
// it runs), the kernel's link reads "<path> (deleted)"; the path without the
// mark is where the program's file is now. A file that really bears the mark
// in its name keeps it. Nothing when the link cannot be read.
std::optional<std::filesystem::path> program_path(
    const std::filesystem::path& link = "/proc/self/exe");

}  // namespace quillfen::program_path
