#pragma once
// The HTTP server's access token: "quillfen_" and 64 lower-case hexadecimal
// digits, kept enciphered with the local key in "mcp-token.enc" of the
// application folder (written whole through a temporary owner-only file and a
// rename, never in place), shown masked, replaced on request. A stored text
// counts only when it has exactly that form: anything else (damaged, another
// key, "quillfen_" alone) reads as no token.
// The namespace is the panel's (`mcp_ui`): the panel in app/mcp is its one
// user besides the HTTP server's controller.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillfen::mcp_ui {

inline constexpr std::string_view kTokenPrefix = "quillfen_";
inline constexpr std::string_view kTokenFile = "mcp-token.enc";

// True for "quillfen_" followed by exactly 64 lower-case hexadecimal digits.
bool is_valid_token(std::string_view text);

// Makes a new token, stores it and returns it; never reads the stored one.
std::expected<std::string, std::string> create_mcp_token();

// The stored token, or nothing (no file, unreadable, another key, wrong form).
std::optional<std::string> read_mcp_token();

// "quillfen_" + eight bullets + the token's last four characters.
std::string masked_token(std::string_view token);

}  // namespace quillfen::mcp_ui
