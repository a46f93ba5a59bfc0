/*
 * Creates, stores, reads back and masks the access token of the MCP server. The token is kept
 * encrypted in one file of the application directory, and creating and reading use the same key
 * source. Creation reports why it failed, while reading reduces every failure to no token.
 */
#include "core/mcp_server/token.hpp"

#include <span>

#include "core/random_token.hpp"
#include "core/settings/files.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::mcp_ui {

// Accepts exactly the prefix and 64 lower-case hex digits; an upper-case A to F is refused.
bool is_valid_token(std::string_view text) {
  if (text.size() != kTokenPrefix.size() + 64 || !text.starts_with(kTokenPrefix)) return false;
  for (char c : text.substr(kTokenPrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::expected<std::string, std::string> create_mcp_token() {
  auto token = history_access::random_token(kTokenPrefix);
  if (!token) return std::unexpected(token.error());
  auto key = settings::load_or_create_encryption_key();
  if (!key) return std::unexpected(key.error());
  auto sealed = settings::encrypt_secret(
      *key, std::span(reinterpret_cast<const std::uint8_t*>(token->data()), token->size()));
  if (!sealed) return std::unexpected(sealed.error());
  auto dir = settings::app_dir();
  if (!dir) return std::unexpected(dir.error());
  auto written = settings::files::replace_file(
      *dir / kTokenFile,
      std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
  if (!written) return std::unexpected("Failed to write the MCP token: " + written.error());
  // Returned only once the file is written, so a caller never receives a token that was not
  // stored.
  return token;
}

std::optional<std::string> read_mcp_token() {
  auto dir = settings::app_dir();
  if (!dir) return std::nullopt;
  // Read before the key is asked for, so a missing file ends here without reaching
  // load_or_create_encryption_key.
  auto stored = settings::files::read_file(*dir / kTokenFile);
  if (!stored) return std::nullopt;
  auto key = settings::load_or_create_encryption_key();
  if (!key) return std::nullopt;
  auto opened = settings::decrypt_secret(
      *key, std::span(reinterpret_cast<const std::uint8_t*>(stored->data()), stored->size()));
  if (!opened) return std::nullopt;
  std::string text(opened->begin(), opened->end());
  // Decrypted content must still have the token's form, or it counts as absent.
  if (!is_valid_token(text)) return std::nullopt;
  return text;
}

std::string masked_token(std::string_view token) {
  // The last four characters, counted as Unicode scalar values.
  std::size_t start = token.size();
  for (int seen = 0; start > 0 && seen < 4;) {
    --start;
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut never splits
    // one. A token ending in 9f3c shows the prefix, eight bullets and 9f3c; one shorter than four
    // characters shows whole after the bullets.
    if ((static_cast<unsigned char>(token[start]) & 0xC0) != 0x80) ++seen;
  }
  std::string out(kTokenPrefix);
  for (int i = 0; i < 8; ++i) out += "\u2022";
  out += token.substr(start);
  return out;
}

}  // namespace quillfen::mcp_ui
