// The local key ("<app_dir>/.key", 32 random bytes) and the AES-256-GCM form
// of the small secret files: a 12-byte nonce, the ciphertext, a 16-byte tag.
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <climits>
#include <memory>

#include "core/settings/files.hpp"
#include "core/settings/settings.hpp"

namespace quillfen::settings {

namespace fs = std::filesystem;

namespace {

// Twelve bytes is OpenSSL's default nonce length for GCM, so no call sets it. Both sizes are part
// of the stored form: changing either makes existing secret files unreadable.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// EVP takes lengths as int: longer texts go through in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

// Lets the context be freed on each of the early returns below.
struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// Reports the oldest queued error and empties the queue, so that a later failure does not show a
// stale text.
std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::expected<void, std::string> random_bytes(std::uint8_t* out, std::size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1) return std::unexpected(openssl_error_text());
  return {};
}

// Reads the key file; `missing` is set when there is none.
std::expected<EncryptionKey, std::string> read_key(const fs::path& path, bool& missing) {
  struct stat info {};
  // Any stat failure counts as missing. This cannot cost an existing key, because the caller's
  // write never replaces a file.
  missing = ::stat(path.c_str(), &info) != 0;
  if (missing) return std::unexpected(std::string());
  auto bytes = files::read_file(path);
  if (!bytes)
    return std::unexpected(fmt::format("Failed to read encryption key: {}", bytes.error()));
  EncryptionKey key{};
  // A key of the wrong length is an error and not "missing", so the caller does not make a new key
  // in its place.
  if (bytes->size() != key.size()) return std::unexpected("Invalid encryption key length");
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

}  // namespace

std::expected<EncryptionKey, std::string> load_or_create_encryption_key() {
  auto dir = app_dir();
  if (!dir) return std::unexpected(dir.error());
  fs::path path = *dir / ".key";
  bool missing = false;
  auto existing = read_key(path, missing);
  // Returns a good key and a failed read alike; only a missing file leads to a new key, since a
  // new one could not decrypt what the old one encrypted.
  if (!missing) return existing;

  EncryptionKey key{};
  if (auto made = random_bytes(key.data(), key.size()); !made) {
    return std::unexpected(fmt::format("Failed to generate encryption key: {}", made.error()));
  }
  // The key's folder is for the owner alone, like the key itself.
  std::error_code ec;
  // Needed because app_dir leaves the mode of an existing folder as it is. The error is ignored,
  // so a failure here does not stop the key from being saved.
  fs::permissions(*dir, fs::perms::owner_all, ec);
  auto written = files::write_new_file(
      path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  // The key is handed out only once it is stored, or what it encrypts could not be read in a later
  // run.
  if (written) return key;
  // Another process made the key first: everyone uses that one.
  if (written.error().already_exists) return read_key(path, missing);
  return std::unexpected(fmt::format("Failed to save encryption key: {}", written.error().text));
}

std::expected<std::vector<std::uint8_t>, std::string> encrypt_secret(
    const EncryptionKey& key, std::span<const std::uint8_t> secret) {
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) {
    return std::unexpected(fmt::format("Encryption failed: {}", openssl_error_text()));
  }
  // A 5-byte secret takes 12 + 5 + 16 = 33 bytes: nonce at 0 to 11, ciphertext at 12 to 16, tag at
  // 17 to 32.
  std::vector<std::uint8_t> stored(kNonceSize + secret.size() + kTagSize);
  // Each call needs a fresh nonce, as GCM loses its protection when one repeats under the same
  // key. It is not secret and is stored in front for decryption.
  if (auto made = random_bytes(stored.data(), kNonceSize); !made) {
    return std::unexpected(fmt::format("Failed to generate nonce: {}", made.error()));
  }
  auto fail = [] {
    return std::unexpected(fmt::format("Encryption failed: {}", openssl_error_text()));
  };
  // The cipher was chosen above; this second call adds the key and the nonce, which now exists.
  if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), stored.data()) != 1)
    return fail();
  std::size_t done = 0;
  while (done < secret.size()) {
    std::size_t piece = std::min(kChunk, secret.size() - done);
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), stored.data() + kNonceSize + done, &written,
                          secret.data() + done, static_cast<int>(piece)) != 1)
      return fail();
    done += static_cast<std::size_t>(written);
  }
  int tail = 0;
  // GCM adds no bytes here, but this call completes the tag, so the tag can be fetched only
  // afterwards.
  if (EVP_EncryptFinal_ex(ctx.get(), stored.data() + kNonceSize + done, &tail) != 1) return fail();
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          stored.data() + kNonceSize + secret.size()) != 1)
    return fail();
  return stored;
}

// Short input, a wrong key and altered bytes all give nothing, so the caller cannot tell them
// apart.
std::optional<std::vector<std::uint8_t>> decrypt_secret(const EncryptionKey& key,
                                                        std::span<const std::uint8_t> stored) {
  // Also keeps the subtraction for the body length from wrapping. Exactly 28 bytes is an encrypted
  // empty secret and yields an empty vector.
  if (stored.size() < kNonceSize + kTagSize) return std::nullopt;
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), stored.data()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::span<const std::uint8_t> body =
      stored.subspan(kNonceSize, stored.size() - kNonceSize - kTagSize);
  std::vector<std::uint8_t> secret(body.size());
  std::size_t done = 0;
  while (done < body.size()) {
    std::size_t piece = std::min(kChunk, body.size() - done);
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), secret.data() + done, &written, body.data() + done,
                          static_cast<int>(piece)) != 1) {
      ERR_clear_error();
      return std::nullopt;
    }
    done += static_cast<std::size_t>(written);
  }
  // Copied because the control call takes a non-const pointer, while `stored` is read-only.
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy(stored.end() - kTagSize, stored.end(), tag.begin());
  int tail = 0;
  // The tag must be set before the final call, which compares it. Until that succeeds the
  // decrypted bytes are unverified, so a mismatch discards them.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), secret.data() + done, &tail) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return secret;
}

}  // namespace quillfen::settings
