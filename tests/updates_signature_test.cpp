// Signatures made by Debian's minisign and checked by our streamed
// verifier: good ones pass in any piece sizes, a changed byte, a changed
// trusted comment, another key and the legacy kind do not; the trusted
// comment must name the offered version; the package kinds and file names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/api_client/base64.hpp"
#include "core/updates/minisign.hpp"
#include "tests/fakeupdates/feed_kit.hpp"

namespace updater = quillfen::updater;
namespace fakeupdates = quillfen::fakeupdates;
namespace fs = std::filesystem;

namespace {

// Checks real minisign signatures over a generated 300,000-byte file, then the text and file-name
// helpers with literal tables. Suite setup makes two keys and the file once; the tests share them
// and alter only copies. `check` takes the steps in the order the verifier needs: read key and
// signature, start, feed the bytes, then finish with the version check. It returns the first error
// it meets, so the exact message shows which rule refused the input.
std::string kube_b64(const std::string& text) { return quillfen::kube::base64_encode(text); }

class Signatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("quillfen-sigs-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    auto k = fakeupdates::make_key(dir_ / "a");
    // A failed ASSERT leaves this function at once, so the key is dereferenced only when it was
    // made.
    ASSERT_TRUE(k) << k.error();
    key_ = *k;
    auto other = fakeupdates::make_key(dir_ / "b");
    ASSERT_TRUE(other) << other.error();
    other_ = *other;
    file_ = dir_ / "package.bin";
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7));
    // The signature is made from the file but checked against the bytes in memory, so the two must
    // be equal. Binary mode prevents newline translation, and the temporary stream closes at the
    // end of the statement, before a test signs the file.
    std::ofstream(file_, std::ios::binary) << bytes;
    bytes_ = bytes;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // With the error code overload a directory that cannot be removed does not throw out of the
    // teardown.
    fs::remove_all(dir_, ec);
  }

  // Feeds `bytes` in pieces of `piece` and finishes.
  static std::expected<updater::Digest, std::string> check(const std::string& key_b64,
                                                          const std::string& sig_b64,
                                                          const std::string& bytes,
                                                          std::size_t piece,
                                                          const std::string& version) {
    auto parts = updater::verify_signature(key_b64, sig_b64);
    if (!parts) return std::unexpected(parts.error());
    auto v = updater::start_verifier(*parts);
    if (!v) return std::unexpected(v.error());
    // The last piece is cut to what is left: 300,000 bytes in pieces of 65,536 make four full ones
    // and one of 37,856. A piece size of 0 would never end the loop.
    for (std::size_t off = 0; off < bytes.size(); off += piece)
      v->update(bytes.data() + off, std::min(piece, bytes.size() - off));
    // Changed content shows up only in this call, so it must come after the last piece.
    return updater::check_signed_version(*v, version);
  }

  static std::string signed_by(const fakeupdates::MinisignKey& key, const std::string& comment,
                               bool legacy = false) {
    auto s = fakeupdates::sign(key, file_, {comment, legacy});
    EXPECT_TRUE(s) << s.error();
    return s.value_or("");
  }

  // Static because GoogleTest builds a new fixture object for each test, while the suite setup
  // runs once.
  static inline fs::path dir_, file_;
  static inline std::string bytes_;
  static inline fakeupdates::MinisignKey key_, other_;
};

}  // namespace

TEST_F(Signatures, AGoodSignaturePassesInAnyPieces) {
  // There is no version token here, so the version is found in the file name, between underscores.
  const std::string sig = signed_by(key_, "timestamp:1\tfile:quillfen_0.6.0_amd64.deb");
  // From one byte at a time up to a piece larger than the file, which goes in as a single update.
  for (std::size_t piece : {1ul, 7ul, 65536ul, 1ul << 30}) {
    auto d = check(key_.public_base64, sig, bytes_, piece, "0.6.0");
    EXPECT_TRUE(d) << piece << ": " << d.error();
  }
}

TEST_F(Signatures, WhatDoesNotVerify) {
  const std::string sig = signed_by(key_, "version:0.6.0");
  std::string tampered = bytes_;
  // One flipped bit in a copy, with the length unchanged; the next case drops the first byte
  // instead.
  tampered[123456] ^= 1;
  EXPECT_EQ(check(key_.public_base64, sig, tampered, 4096, "0.6.0").error(),
            "Signature verification failed");
  EXPECT_EQ(check(key_.public_base64, sig, bytes_.substr(1), 4096, "0.6.0").error(),
            "Signature verification failed");

  // A trusted comment changed after signing breaks the global signature.
  auto file = updater::decode_base64_text(sig);
  ASSERT_TRUE(file);
  std::string edited = *file;
  // The signature text is base64 around the whole minisign file, so it is decoded, edited and
  // encoded again. The announced version below is also 0.7.0, so the version comparison would
  // agree and only the signature over the comment can refuse it.
  edited.replace(edited.find("version:0.6.0"), 13, "version:0.7.0");
  EXPECT_EQ(check(key_.public_base64, kube_b64(edited), bytes_, 4096, "0.7.0").error(),
            "Comment signature verification failed");

  EXPECT_EQ(check(other_.public_base64, sig, bytes_, 4096, "0.6.0").error(),
            "Signature key id does not match the public key");
  // Key, comment and content are all right here, so the legacy kind alone is the reason for the
  // refusal.
  EXPECT_EQ(check(key_.public_base64, signed_by(key_, "version:0.6.0", true), bytes_, 4096, "0.6.0")
                .error(),
            "Legacy signatures are not supported by the streaming API");
}

TEST_F(Signatures, UnreadableKeysAndSignatures) {
  const std::string sig = signed_by(key_, "version:0.6.0");
  // Each input gets one step further than the last: text that is not base64, base64 that holds no
  // key, a signature file with only its first line, and base64 whose bytes are not UTF-8.
  EXPECT_TRUE(check("not base64!", sig, bytes_, 4096, "0.6.0").error().starts_with("base64: "));
  EXPECT_TRUE(check(quillfen::kube::base64_encode("hello"), sig, bytes_, 4096, "0.6.0")
                  .error()
                  .starts_with("public key: "));
  EXPECT_TRUE(check(key_.public_base64, quillfen::kube::base64_encode("untrusted comment: x\n"),
                    bytes_, 4096, "0.6.0")
                  .error()
                  .starts_with("signature: "));
  EXPECT_EQ(check(key_.public_base64, quillfen::kube::base64_encode("\xff\xfe"), bytes_, 1, "0.6.0")
                .error(),
            "not UTF-8");
}

TEST(UpdatesBase64, CanonicalPaddingOnly) {
  EXPECT_EQ(updater::decode_base64_text("  aGk=\n"), "hi");
  EXPECT_EQ(updater::decode_base64_text("aGVsbG8="), "hello");
  // In turn: padding left out, padding in the middle, spare bits that are not zero, a lone
  // character that makes no byte, text after the padding, and a character outside the alphabet.
  // "aGl=" differs from the valid "aGk=" only in those spare bits.
  for (const char* bad : {"aGk", "aG=k", "aGl=", "a===", "aGk=aGk=", "aG!k"})
    EXPECT_TRUE(updater::decode_base64_text(bad).error().starts_with("base64: ")) << bad;
}

TEST(UpdatesTrustedComment, NamesTheOfferedVersion) {
  // Tokens are separated by tabs. A version token is compared without outer spaces or a leading v,
  // and build metadata counts here, although it does not when releases are ordered. A file token
  // matches only where underscores enclose the version, so app-0.6.0.tar.gz names none.
  struct Case {
    const char* comment;
    const char* version;
    const char* error;  // empty: passes
  } cases[] = {
      {"timestamp:1\tfile:app_0.6.0_x64-setup.exe", "0.6.0", ""},
      {"timestamp:1\tfile:app-0.6.0.tar.gz", "0.6.0", "signature does not name version 0.6.0"},
      {"version:v0.6.0", "0.6.0", ""},
      {"version: 0.6.0 \tfile:x_0.7.0", "v0.6.0", ""},
      {"version:0.6.0+1", "0.6.0", "signed for 0.6.0+1, announced 0.6.0"},
      {"version:0.6.0", "0.6.0+1", "signed for 0.6.0, announced 0.6.0+1"},
      // A version token decides even when a file token would match.
      {"version:0.5.0\tfile:app_0.6.0", "0.6.0", "signed for 0.5.0, announced 0.6.0"},
      {"version:nightly", "nightly", ""},
      {"timestamp:1", "0.6.0", "signature does not name version 0.6.0"},
      {"file:quillfen_v0.6.0_amd64.deb", "0.6.0", ""},
  };
  for (const auto& c : cases) {
    auto r = updater::trusted_comment_names(c.comment, c.version);
    if (*c.error == '\0')
      EXPECT_TRUE(r) << c.comment << ": " << r.error();
    else
      EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.comment;
  }
}

TEST(UpdatesPackage, KindsAndFileNames) {
  using P = updater::PackageKind;
  // The literal is split because E is a hex digit and would join the \x7f escape.
  EXPECT_EQ(updater::package_kind(std::string("\x7f" "ELF\x02\x01", 6)), P::Elf);
  EXPECT_EQ(updater::package_kind("!<arch>\ndebian-binary   1"), P::DebArchive);
  EXPECT_EQ(updater::package_kind("!<arch>\ndebian-bin"), P::Unknown);  // too short for a deb
  // Two bytes are enough to tell a Windows program or a gzip file; one is not.
  EXPECT_EQ(updater::package_kind("MZ"), P::WindowsExe);
  EXPECT_EQ(updater::package_kind("\x1f\x8b"), P::Gzip);
  EXPECT_EQ(updater::package_kind("M"), P::Unknown);
  EXPECT_EQ(updater::package_kind(""), P::Unknown);
  using K = updater::InstallKind::Kind;
  EXPECT_TRUE(updater::kind_fits(P::Elf, {K::AppImage, {}}));
  EXPECT_FALSE(updater::kind_fits(P::WindowsExe, {K::AppImage, {}}));
  EXPECT_TRUE(updater::kind_fits(P::DebArchive, {K::Deb, {}}));
  EXPECT_TRUE(updater::kind_fits(P::Gzip, {K::App, {}}));
  EXPECT_FALSE(updater::kind_fits(P::Unknown, {K::Nsis, {}}));
  // A default install kind does not take even a recognised package.
  EXPECT_FALSE(updater::kind_fits(P::Elf, {}));

  // The name is the last path segment without query and fragment. An empty or dot-led one gives
  // the fixed name, and characters such as % and spaces are dropped, not decoded: a%20b c becomes
  // a20bc, and ..%2F..%2Fetc still starts with a dot, so it falls back too.
  EXPECT_EQ(updater::package_file_name("https://h/r/pkg_1.0_amd64.deb?x=1#y"), "pkg_1.0_amd64.deb");
  EXPECT_EQ(updater::package_file_name("https://h/r/"), "quillfen-update");
  EXPECT_EQ(updater::package_file_name("https://h/r/.hidden"), "quillfen-update");
  EXPECT_EQ(updater::package_file_name("https://h/r/a%20b c.AppImage"), "a20bc.AppImage");
  EXPECT_EQ(updater::package_file_name("https://h/r/..%2F..%2Fetc"), "quillfen-update");
}
