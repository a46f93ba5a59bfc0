#pragma once
// Random secret texts: a prefix and 64 lower-case hexadecimal digits made of
// 32 bytes of the operating system's secure random source. The MCP access
// token ("quillfen_...") and the collector's credentials are made with it.
#include <expected>
#include <string>
#include <string_view>

namespace quillfen::history_access {

std::expected<std::string, std::string> random_token(std::string_view prefix);

}  // namespace quillfen::history_access
