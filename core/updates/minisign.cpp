/*
 * Reads the base64 texts of a key and a signature, hashes a package as it arrives and checks both
 * of its Ed25519 signatures at the end. verify_signature yields the parts, start_verifier turns
 * them into a StreamVerifier, and the caller feeds that through update and ends with
 * check_signed_version. The version is looked up in the trusted comment only after finish
 * succeeds, because the second signature is what proves that comment. Failures travel as text in
 * std::expected. The last functions stand apart: they tell a package's format from its first bytes
 * and derive a file name from its address.
 */
#include "core/updates/minisign.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bounded_text.hpp"
#include "core/text.hpp"
#include "core/updates/semver.hpp"

namespace quillfen::updater {

namespace {

// -1 marks a byte outside the alphabet, "=" included, so base64_strict has to handle padding
// before it calls this.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with canonical padding: the length a multiple of four,
// "=" only at the end, and the unused bits of the last group zero.
std::expected<std::string, std::string> base64_strict(std::string_view t) {
  if (t.size() % 4 != 0) return std::unexpected(fmt::format("invalid length {}", t.size()));
  std::string out;
  out.reserve(t.size() / 4 * 3);
  for (std::size_t i = 0; i < t.size(); i += 4) {
    const bool last = i + 4 == t.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = t[i + k];
      // Padding counts only in the third and fourth place of the last group; anywhere else "="
      // reaches b64_value and fails as an invalid byte.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once a "=" was seen, another symbol is refused: "QQ=A" fails at offset 3. v[k] stays unset
      // only where the function returns at once.
      if (pad > 0 || (v[k] = b64_value(c)) < 0)
        return std::unexpected(fmt::format("invalid byte {}, offset {}",
                                           static_cast<unsigned>(static_cast<unsigned char>(c)), i + k));
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // "QQ==" gives n = 0x410000, whose low 16 bits are zero, and decodes to "A". "QR==" gives
    // 0x411000 and is refused, so two texts cannot decode to the same bytes.
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0))
      return std::unexpected(fmt::format("invalid last symbol, offset {}", i + 3 - pad));
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

// The file's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  // A final line end adds no empty line: "a\n" gives one line, "a\n\nb" three. The views point
  // into the text, which must outlive them.
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Copies N bytes without looking at the length, so callers first prove it, as the size tests for
// 42, 74 and 64 bytes do.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig,
                    const void* msg, std::size_t size) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // OpenSSL takes an Ed25519 message in one call and wants no digest named, hence the null
  // arguments. A failed setup counts as not verified, and both objects are freed whatever the
  // outcome.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, sig, 64, static_cast<const unsigned char*>(msg), size) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

bool utf8_valid(std::string_view s) { return bounded_text::valid_utf8(s) == s; }

// Drops the whole run of leading "v", as parse_release_version does, so "v1.2.0" and "1.2.0" end
// up as the same text.
std::string without_leading_v(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return std::string(s);
}

}  // namespace

std::expected<std::string, std::string> decode_base64_text(std::string_view text) {
  // Surrounding white space would break the decoder's length rule, hence the trim; white space
  // inside the text is still refused.
  auto bytes = base64_strict(text::trim(text));
  if (!bytes) return std::unexpected("base64: " + bytes.error());
  if (!utf8_valid(*bytes)) return std::unexpected("not UTF-8");
  return std::move(*bytes);
}

std::expected<PublicKey, std::string> read_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment: "))
    return std::unexpected("not a minisign public key file");
  auto raw = base64_strict(text::trim(lines[1]));
  // The 42 bytes are the algorithm (0 to 1), the key id (2 to 9) and the key (10 to 41).
  if (!raw || raw->size() != 42) return std::unexpected("the key line is not a minisign key");
  if (raw->substr(0, 2) != "Ed") return std::unexpected("unsupported key algorithm");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<Signature, std::string> read_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment: "))
    return std::unexpected("not a minisign signature file");
  auto raw = base64_strict(text::trim(lines[1]));
  // The same head as in the key, two bytes of algorithm and eight of key id, then 64 bytes of
  // signature from offset 10.
  if (!raw || raw->size() != 74) return std::unexpected("the signature line is not a minisign signature");
  Signature s;
  const std::string_view alg = std::string_view(*raw).substr(0, 2);
  // Both kinds are read here; the legacy one is turned away later, by start_verifier.
  if (alg == "ED") s.prehashed = true;
  else if (alg != "Ed") return std::unexpected("unsupported signature algorithm");
  copy_into(s.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(s.signature, std::string_view(*raw).substr(10, 64));
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return std::unexpected("the trusted comment is missing");
  // Not trimmed, unlike the base64 lines: the global signature covers these exact bytes, and
  // losing a trailing space would make it fail.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_strict(text::trim(lines[3]));
  if (!global || global->size() != 64) return std::unexpected("the global signature is not readable");
  copy_into(s.global_signature, *global);
  return s;
}

std::expected<KeyAndSignature, std::string> verify_signature(std::string_view public_key_text,
                                                             std::string_view signature_text) {
  auto key_file = decode_base64_text(public_key_text);
  if (!key_file) return std::unexpected(key_file.error());
  auto key = read_public_key(*key_file);
  if (!key) return std::unexpected("public key: " + key.error());
  auto sig_file = decode_base64_text(signature_text);
  if (!sig_file) return std::unexpected(sig_file.error());
  auto sig = read_signature(*sig_file);
  if (!sig) return std::unexpected("signature: " + sig.error());
  return KeyAndSignature{*key, std::move(*sig)};
}

struct Blake2b::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Blake2b::Blake2b() : impl_(std::make_unique<Impl>()) {
  EVP_DigestInit_ex(impl_->ctx, EVP_blake2b512(), nullptr);
}
// The destructor and the moves are defaulted here, where Impl is complete, since unique_ptr needs
// the full type to delete it.
Blake2b::~Blake2b() = default;
// A moved-from object holds no Impl, so update and finish must not be called on it.
Blake2b::Blake2b(Blake2b&&) noexcept = default;
Blake2b& Blake2b::operator=(Blake2b&&) noexcept = default;

void Blake2b::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(impl_->ctx, data, size);
}

// Closes the hash. The context is not initialised again, so neither update nor a second finish may
// follow.
Digest Blake2b::finish() {
  Digest d{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(impl_->ctx, d.data(), &n);
  return d;
}

StreamVerifier::StreamVerifier(PublicKey key, Signature signature)
    : key_(key), signature_(std::move(signature)) {}

std::expected<Digest, std::string> StreamVerifier::finish() {
  if (finished_) return std::unexpected("the verification was already finished");
  // Set before the checks, so a failed attempt uses up the verifier too; the hash under it can be
  // closed only once.
  finished_ = true;
  const Digest digest = hash_.finish();
  if (!ed25519_verify(key_.key, signature_.signature.data(), digest.data(), digest.size()))
    return std::unexpected("Signature verification failed");
  // The second message is the 64 signature bytes followed by the comment, 84 bytes for a comment
  // of 20. This ties the two together: a comment taken from another signature does not verify.
  std::vector<std::uint8_t> global(signature_.signature.begin(), signature_.signature.end());
  global.insert(global.end(), signature_.trusted_comment.begin(), signature_.trusted_comment.end());
  if (!ed25519_verify(key_.key, signature_.global_signature.data(), global.data(), global.size()))
    return std::unexpected("Comment signature verification failed");
  return digest;
}

std::expected<StreamVerifier, std::string> start_verifier(const KeyAndSignature& parts) {
  if (!parts.signature.prehashed)
    return std::unexpected("Legacy signatures are not supported by the streaming API");
  // Found before any package byte is fed. The id only tells which key was meant; the proof is left
  // to finish.
  if (parts.signature.key_id != parts.key.key_id)
    return std::unexpected("Signature key id does not match the public key");
  return StreamVerifier(parts.key, parts.signature);
}

std::expected<void, std::string> trusted_comment_names(std::string_view trusted_comment,
                                                       std::string_view offered_version) {
  const std::string expected = without_leading_v(offered_version);
  std::vector<std::string_view> tokens;
  // Splits at tabs. Text without a tab becomes a single token, and empty tokens are kept but match
  // neither prefix below.
  for (std::size_t start = 0;;) {
    const std::size_t tab = trusted_comment.find('\t', start);
    tokens.push_back(trusted_comment.substr(start, tab == std::string_view::npos ? trusted_comment.npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  for (std::string_view token : tokens) {
    // The first "version:" token decides alone: when it differs, the "file:" tokens are not tried.
    if (!token.starts_with("version:")) continue;
    const std::string signed_version = without_leading_v(text::trim(token.substr(8)));
    auto a = parse_semver(signed_version);
    auto b = parse_semver(expected);
    // SemVer equality is stricter than precedence: 1.2.0+1 and 1.2.0 differ here. If either text
    // is not a version, the texts themselves must match.
    const bool same = a && b ? *a == *b : signed_version == expected;
    if (same) return {};
    return std::unexpected(fmt::format("signed for {}, announced {}", signed_version, expected));
  }
  for (std::string_view token : tokens) {
    if (!token.starts_with("file:")) continue;
    std::string_view rest = token.substr(5);
    // "app_1.2.0_amd64.deb" splits into "app", "1.2.0" and "amd64.deb", and the second part
    // matches 1.2.0. Whole parts are compared, so 1.2.0 is not found inside 11.2.0.
    for (std::size_t start = 0;;) {
      const std::size_t cut = rest.find_first_of("_-", start);
      const std::string_view part = rest.substr(start, cut == std::string_view::npos ? rest.npos : cut - start);
      if (without_leading_v(part) == expected) return {};
      if (cut == std::string_view::npos) break;
      start = cut + 1;
    }
    // Later "file:" tokens are not looked at.
    break;
  }
  return std::unexpected(fmt::format("signature does not name version {}", expected));
}

std::expected<Digest, std::string> check_signed_version(StreamVerifier& verifier,
                                                        std::string_view offered_version) {
  // The digest covers what was fed so far, so the whole package must have gone through update
  // before this call.
  auto digest = verifier.finish();
  if (!digest) return std::unexpected(digest.error());
  if (auto named = trusted_comment_names(verifier.signature().trusted_comment, offered_version); !named)
    return std::unexpected(named.error());
  return *digest;
}

PackageKind package_kind(std::string_view head) {
  // The literal is split because "E" is a hex digit and would otherwise be read as part of the
  // \x7f escape.
  if (head.size() >= 4 && head.substr(0, 4) == std::string_view("\x7f" "ELF", 4)) return PackageKind::Elf;
  // 21 bytes are the archive mark (8) and the name of its first member (13). A shorter head cannot
  // be told as a Debian package.
  if (head.size() >= 21 && head.substr(0, 21) == "!<arch>\ndebian-binary") return PackageKind::DebArchive;
  if (head.size() >= 2 && head.substr(0, 2) == "MZ") return PackageKind::WindowsExe;
  if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0x1f &&
      static_cast<unsigned char>(head[1]) == 0x8b)
    return PackageKind::Gzip;
  return PackageKind::Unknown;
}

bool kind_fits(PackageKind package, const InstallKind& install) {
  switch (install.kind) {
    case InstallKind::Kind::AppImage: return package == PackageKind::Elf;
    case InstallKind::Kind::Deb: return package == PackageKind::DebArchive;
    case InstallKind::Kind::Nsis: return package == PackageKind::WindowsExe;
    case InstallKind::Kind::App: return package == PackageKind::Gzip;
    // Leaves the switch for the false below, so a copy of unknown origin accepts no package, not
    // even one of unknown kind.
    case InstallKind::Kind::Unknown: break;
  }
  return false;
}

std::string package_file_name(std::string_view url) {
  // Cut before the search for the slash, as a query may hold one: "x/a.deb?p=b/c" gives "a.deb".
  // Without "?" or "#" the whole address stays.
  url = url.substr(0, url.find_first_of("?#"));
  if (auto slash = url.rfind('/'); slash != std::string_view::npos) url.remove_prefix(slash + 1);
  std::string name;
  for (char c : url)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_')
      name.push_back(c);
  // Tested after the filter, so "%.deb", which has become ".deb", takes the fixed name too, and
  // ".." cannot come out as a file name.
  if (name.empty() || name.front() == '.') return "quillfen-update";
  return name;
}

}  // namespace quillfen::updater
