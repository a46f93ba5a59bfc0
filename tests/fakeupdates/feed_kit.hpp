// What the updater's tests build their feed from: a minisign key made with
// the real minisign program (Debian's, no password), signatures it makes
// (prehashed by default, the legacy kind with `-l`, trusted comments by
// `-t`), and real package heads: a Debian package made by dpkg-deb, a gzip
// archive of an application bundle made by tar, an ELF program, an MZ stub.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace quillfen::fakeupdates {

struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_base64;  // the public-key file's text in base64
};

// Makes a key pair in `dir` with `minisign -G -W`.
std::expected<MinisignKey, std::string> make_key(const std::filesystem::path& dir);

struct SignOptions {
  std::string trusted_comment;  // empty: minisign's own
  bool legacy = false;
};
// Signs `file` with `minisign -S` into "<file>.minisig" and returns that
// file's text in base64, as a feed publishes it.
std::expected<std::string, std::string> sign(const MinisignKey& key,
                                             const std::filesystem::path& file,
                                             const SignOptions& options);

// Real packages in `dir`; each returns its path.
// A Debian package of `version`; with `payload_bytes`, that many random
// bytes inside make it about as large.
std::expected<std::filesystem::path, std::string> make_deb(const std::filesystem::path& dir,
                                                           const std::string& version,
                                                           std::uint64_t payload_bytes = 0);
// A gzip tar holding "Quillfen.app/..." (or only "readme.txt" when
// `with_bundle` is false).
std::expected<std::filesystem::path, std::string> make_app_archive(
    const std::filesystem::path& dir, bool with_bundle);
std::expected<std::filesystem::path, std::string> make_elf(const std::filesystem::path& dir,
                                                           const std::string& name);
std::expected<std::filesystem::path, std::string> make_mz(const std::filesystem::path& dir);

// Runs a command line through /bin/sh; its exit code and output.
struct Ran {
  int code = -1;
  std::string output;
};
Ran run_shell(const std::string& command);
std::string sh_quote(const std::string& text);

// A recording install program: an executable script at `path` that appends
// its arguments (one line, separated by "\x1f") to `log` and exits `code`.
std::expected<void, std::string> write_recording_program(const std::filesystem::path& path,
                                                         const std::filesystem::path& log,
                                                         int code);

}  // namespace quillfen::fakeupdates
