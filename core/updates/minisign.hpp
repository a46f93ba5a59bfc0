#pragma once
// minisign signatures of release packages, checked while the package
// arrives: the key and signature files (both handed over as standard base64
// of their text), a streamed verifier (Ed25519 over the package's
// BLAKE2b-512 digest, then the global signature over the signature and its
// trusted comment), and the rule that the trusted comment names the offered
// version. Only the prehashed kind ("ED") is accepted: the legacy kind signs
// the whole file, which a stream cannot check before the file is complete,
// and it is refused.
//
// Also the first bytes of a package (`package_kind`) and the file name a
// package is saved under (`package_file_name`).
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/updates/state.hpp"

namespace quillfen::updater {

using Digest = std::array<std::uint8_t, 64>;  // BLAKE2b-512

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"; "Ed" is the legacy kind
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Trimmed, decoded as standard base64 (canonical padding) and read as
// UTF-8. Errors: "base64: {why}", "not UTF-8".
std::expected<std::string, std::string> decode_base64_text(std::string_view text);

// The text of a public-key file (a comment line, then the key line).
std::expected<PublicKey, std::string> read_public_key(std::string_view file_text);
// The text of a signature file (untrusted comment, signature line, trusted
// comment line, global signature line).
std::expected<Signature, std::string> read_signature(std::string_view file_text);

struct KeyAndSignature {
  PublicKey key;
  Signature signature;
};
// Both decoded and read. Errors: "public key: {why}", "signature: {why}",
// or the decoder's text alone for base64 and UTF-8 failures.
std::expected<KeyAndSignature, std::string> verify_signature(std::string_view public_key_text,
                                                             std::string_view signature_text);

// BLAKE2b-512 of everything fed, for the verifier and for checking a file
// again before it is handed on.
class Blake2b {
 public:
  Blake2b();
  ~Blake2b();
  Blake2b(Blake2b&&) noexcept;
  Blake2b& operator=(Blake2b&&) noexcept;
  void update(const void* data, std::size_t size);
  Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class StreamVerifier {
 public:
  StreamVerifier(PublicKey key, Signature signature);
  void update(const void* data, std::size_t size) { hash_.update(data, size); }
  // The package's digest once both signatures verify, or why not.
  std::expected<Digest, std::string> finish();
  const Signature& signature() const { return signature_; }

 private:
  PublicKey key_;
  Signature signature_;
  Blake2b hash_;
  bool finished_ = false;
};

// Refuses the legacy kind and a key id that is not the key's.
std::expected<StreamVerifier, std::string> start_verifier(const KeyAndSignature& parts);

// Finishes the verifier and checks that the trusted comment names the
// offered version: its first "version:" token (equal as a version, build
// metadata included, else byte for byte), else a "file:" token one of whose
// "_"/"-" parts is the version. Errors: the verifier's text, "signed for
// {signed}, announced {expected}", "signature does not name version
// {expected}".
std::expected<Digest, std::string> check_signed_version(StreamVerifier& verifier,
                                                        std::string_view offered_version);
// The trusted comment rule alone.
std::expected<void, std::string> trusted_comment_names(std::string_view trusted_comment,
                                                       std::string_view offered_version);

// ---- packages ----

enum class PackageKind : std::uint8_t { Elf, DebArchive, WindowsExe, Gzip, Unknown };
// From the first bytes (at most 32 are looked at).
PackageKind package_kind(std::string_view head);
// What an install kind needs: AppImage Elf, Deb DebArchive, Nsis WindowsExe,
// App Gzip; Unknown none.
bool kind_fits(PackageKind package, const InstallKind& install);

// The address's last path segment (query and fragment cut) with only ASCII
// letters, digits, "-", "." and "_" kept; "quillfen-update" when that is
// empty or begins with ".".
std::string package_file_name(std::string_view url);

}  // namespace quillfen::updater
