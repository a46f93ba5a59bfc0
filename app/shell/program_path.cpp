/*
 * Reads the process's executable link and strips the kernel's mark from a replaced file's path.
 */
#include "app/shell/program_path.hpp"

#include <string>
#include <string_view>
#include <system_error>

namespace quillfen::program_path {

std::optional<std::filesystem::path> program_path(const std::filesystem::path& link) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink(link, ec);
  if (ec || target.empty()) return std::nullopt;
  constexpr std::string_view kMark = " (deleted)";
  const std::string text = target.string();
  // "/opt/app (deleted)" has 18 characters and the mark 10, leaving "/opt/app"; an existing file
  // of the full name is returned whole.
  if (text.ends_with(kMark) && !std::filesystem::exists(target, ec))
    return std::filesystem::path(text.substr(0, text.size() - kMark.size()));
  return target;
}

}  // namespace quillfen::program_path
