#include "tests/fakeupdates/feed_kit.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/api_client/base64.hpp"

namespace quillfen::fakeupdates {

namespace fs = std::filesystem;

namespace {

// An empty file gives an empty string, not an error; only a failed open is reported.
std::expected<std::string, std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::expected<void, std::string> write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) return std::unexpected("cannot write " + p.string());
  return {};
}

}  // namespace

// Wraps the text in single quotes, where the shell expands nothing. A single quote cannot appear
// inside them, so each one closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'. Empty text gives '', which still counts as an argument.
std::string sh_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

Ran run_shell(const std::string& command) {
  Ran ran;
  // The redirection is added to the end of the text, so in a pipeline it applies to the last
  // command only.
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return ran;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) ran.output.append(buf.data(), n);
  const int status = ::pclose(p);
  // The exit code exists only if the shell ended normally; -1 stands for any other end, so callers
  // can test for non-zero alone.
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::expected<MinisignKey, std::string> make_key(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  MinisignKey key{dir / "test.pub", dir / "test.key", {}};
  // minisign refuses to overwrite an existing secret key, so a pair left by an earlier run is
  // removed first. A missing file is no error here.
  fs::remove(key.public_file, ec);
  fs::remove(key.secret_file, ec);
  // -W makes a key without a password, so neither this step nor signing has to ask for one.
  const Ran ran = run_shell(fmt::format("minisign -G -W -p {} -s {}", sh_quote(key.public_file),
                                        sh_quote(key.secret_file)));
  if (ran.code != 0) return std::unexpected("minisign -G failed: " + ran.output);
  auto text = read_all(key.public_file);
  if (!text) return std::unexpected(text.error());
  // Encodes the whole public key file, its comment line included, not just the key line.
  key.public_base64 = kube::base64_encode(*text);
  return key;
}

std::expected<std::string, std::string> sign(const MinisignKey& key, const fs::path& file,
                                             const SignOptions& options) {
  // The suffix is appended to the full name, so a.deb gets a.deb.minisig beside it.
  const fs::path sig = file.string() + ".minisig";
  std::string cmd = fmt::format("minisign -S -s {} -m {} -x {}", sh_quote(key.secret_file),
                                sh_quote(file), sh_quote(sig));
  if (!options.trusted_comment.empty()) cmd += " -t " + sh_quote(options.trusted_comment);
  if (options.legacy) cmd += " -l";
  // The pipe gives minisign an input that is already at its end, so it cannot wait on the
  // terminal. The pipeline's exit code is that of its last command, so a minisign failure is still
  // seen.
  const Ran ran = run_shell("true | " + cmd);
  if (ran.code != 0) return std::unexpected("minisign -S failed: " + ran.output);
  auto text = read_all(sig);
  if (!text) return std::unexpected(text.error());
  // As with the public key, the complete signature file is encoded, comments included.
  return kube::base64_encode(*text);
}

std::expected<fs::path, std::string> make_deb(const fs::path& dir, const std::string& version,
                                              std::uint64_t payload_bytes) {
  const fs::path root = dir / "deb-root";
  std::error_code ec;
  // Starts from an empty tree, so a payload from an earlier call cannot end up in this package.
  fs::remove_all(root, ec);
  fs::create_directories(root / "DEBIAN", ec);
  fs::create_directories(root / "usr/share/doc/quillfen-test", ec);
  auto ok = write_all(root / "DEBIAN/control",
                      fmt::format("Package: quillfen-test\nVersion: {}\nArchitecture: all\n"
                                  "Maintainer: Tests <tests@invalid>\nDescription: test package\n",
                                  version));
  if (!ok) return std::unexpected(ok.error());
  ok = write_all(root / "usr/share/doc/quillfen-test/README", "test\n");
  if (!ok) return std::unexpected(ok.error());
  // Random bytes do not compress: the package is about this much larger.
  if (payload_bytes > 0) {
    const Ran filled = run_shell(fmt::format("head -c {} /dev/urandom > {}", payload_bytes,
                                             sh_quote(root / "usr/share/doc/quillfen-test/payload")));
    if (filled.code != 0) return std::unexpected("no payload: " + filled.output);
  }
  // Version 1.2.3 gives quillfen_1.2.3_amd64.deb. The name is built separately from the control
  // fields, which say quillfen-test and all.
  const fs::path out = dir / fmt::format("quillfen_{}_amd64.deb", version);
  // --root-owner-group marks the files as owned by root without running as root. With a payload,
  // the fastest gzip level is used, as more effort would gain nothing on random bytes.
  const Ran ran = run_shell(fmt::format("dpkg-deb --root-owner-group {} --build {} {}",
                                        payload_bytes > 0 ? "-Zgzip -z1" : "", sh_quote(root),
                                        sh_quote(out)));
  if (ran.code != 0) return std::unexpected("dpkg-deb failed: " + ran.output);
  return out;
}

// The two variants use different folders and archive names, so both can be made in the same `dir`.
std::expected<fs::path, std::string> make_app_archive(const fs::path& dir, bool with_bundle) {
  const fs::path root = dir / (with_bundle ? "app-root" : "noapp-root");
  std::error_code ec;
  fs::remove_all(root, ec);
  if (with_bundle) {
    fs::create_directories(root / "Quillfen.app/Contents/MacOS", ec);
    auto ok = write_all(root / "Quillfen.app/Contents/MacOS/quillfen", "new build\n");
    if (!ok) return std::unexpected(ok.error());
  } else {
    fs::create_directories(root, ec);
    auto ok = write_all(root / "readme.txt", "no bundle here\n");
    if (!ok) return std::unexpected(ok.error());
  }
  const fs::path out = dir / (with_bundle ? "Quillfen.app.tar.gz" : "NoBundle.tar.gz");
  // -C with "." stores paths relative to the tree, so the bundle sits at the top of the archive
  // and not under app-root.
  const Ran ran = run_shell(fmt::format("tar czf {} -C {} .", sh_quote(out), sh_quote(root)));
  if (ran.code != 0) return std::unexpected("tar failed: " + ran.output);
  return out;
}

// Copies a real system program, so on Linux the result is a valid ELF file that runs and exits
// with 0. An existing file of that name is overwritten.
std::expected<fs::path, std::string> make_elf(const fs::path& dir, const std::string& name) {
  const fs::path out = dir / name;
  std::error_code ec;
  fs::copy_file("/bin/true", out, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected("cannot copy /bin/true: " + ec.message());
  return out;
}

// Only the first two bytes are meaningful; the other 510 are zeros. It satisfies a check of the
// leading "MZ" but cannot be run.
std::expected<fs::path, std::string> make_mz(const fs::path& dir) {
  const fs::path out = dir / "quillfen_setup.exe";
  std::string bytes = "MZ";
  bytes.resize(512, '\0');
  auto ok = write_all(out, bytes);
  if (!ok) return std::unexpected(ok.error());
  return out;
}

// Each run of the script appends one line to the log: its own path, then each argument after a
// unit separator (octal 037). That byte keeps arguments with spaces apart: "a" and "b c" stay two
// fields. The script then exits with `code`, so a test can also play a failing program. The log
// path is already quoted by sh_quote, so the template adds no quotes around it.
std::expected<void, std::string> write_recording_program(const fs::path& path, const fs::path& log,
                                                         int code) {
  const std::string script = fmt::format(
      "#!/bin/sh\n"
      "line=\"$0\"\n"
      "for a in \"$@\"; do line=\"$line$(printf '\\037')$a\"; done\n"
      "printf '%s\\n' \"$line\" >> {}\n"
      "exit {}\n",
      sh_quote(log), code);
  auto ok = write_all(path, script);
  if (!ok) return ok;
  // A newly written file has no execute permission, so it could not be started by its path without
  // this.
  if (::chmod(path.c_str(), 0755) != 0) return std::unexpected("cannot make it executable");
  return {};
}

}  // namespace quillfen::fakeupdates
