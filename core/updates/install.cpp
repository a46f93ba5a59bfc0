/*
 * Installs a verified package in the way that suits the running copy and returns the next update
 * state. install_update picks the route by install kind, and each route compares the package's
 * digest with the verified one before using it. Success gives Restarting with the program and
 * arguments to start. A digest that differs gives Failed, and other install errors fall back to
 * save_package, which tries to move the file to the Downloads folder. The remaining functions find
 * that folder, read this process's arguments and run external tools.
 */
#include "core/updates/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "core/log.hpp"
#include "core/text.hpp"

// Handed to posix_spawn, so the tools started here inherit this process's environment.
extern char** environ;

namespace quillfen::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInstallLog = "quillfen_core::updater";

bool executable(const fs::path& p) { return ::access(p.c_str(), X_OK) == 0; }

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void remove_all_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Hashes what is read from `in`, copying it to `out` when given.
std::optional<Digest> hash_fd(int in, int out) {
  // With out at -1 the inner loop never runs and the file is only hashed. Otherwise each block is
  // hashed and written from the same buffer, so the digest describes exactly the bytes copied.
  Blake2b hash;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    hash.update(buf.data(), static_cast<std::size_t>(n));
    for (ssize_t off = 0; out >= 0 && off < n;) {
      const ssize_t w = ::write(out, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      off += w;
    }
  }
  return hash.finish();
}

// Unlike other install errors this one does not go through save_package: a file that no longer
// matches is not offered to the user.
Failed changed_after_check(const UpdateOffer& offer) {
  return Failed{{UpdateFailure::Kind::SignatureInvalid,
                 "the package changed in the updates folder after it was verified"},
                offer};
}

UpdateState install_deb(const UpdateOffer& offer, const InstallKind& kind,
                        const VerifiedPackage& package, const InstallEnv& env) {
  // Without pkexec there is no way here to gain the rights to install, so the package is kept for
  // the user to install by hand.
  if (!executable(env.pkexec)) return save_package(offer, package.path, true, env);
  std::vector<std::string> args;
  if (executable(env.apt_get))
    args = {env.apt_get.string(), "install", "-y", "--no-install-recommends", package.path.string()};
  else
    args = {env.dpkg.string(), "-i", package.path.string()};
  // Taken after the arguments are built, directly before the tool is started, to keep the time
  // between check and use short.
  if (!digest_matches(package.path, package.digest)) return changed_after_check(offer);
  const auto code = run_and_wait(env.pkexec, args);
  // An empty result also differs from 0, so a tool that could not start or was killed by a signal
  // counts as a failure and is logged as "none".
  if (code != 0) {
    log::warn(kInstallLog, "The package tool did not install the update (exit {})",
              code ? std::to_string(*code) : std::string("none"));
    return save_package(offer, package.path, true, env);
  }
  remove_quietly(package.path);
  return Restarting{offer, kind.path, env.arguments};
}

std::optional<std::string> install_app(const InstallKind& kind, const VerifiedPackage& package,
                                       const InstallEnv& env) {
  const fs::path bundle = kind.path;
  const fs::path parent = bundle.parent_path();
  if (parent.empty()) return "the bundle has no parent folder";
  // Placed beside the bundle so the later renames stay on one file system; rename cannot move a
  // folder across two.
  const fs::path staging = parent / ".quillfen-update";
  remove_all_quietly(staging);
  std::error_code ec;
  // create_directory returns false for a folder that already exists, so leftovers of an
  // interrupted run must be removed first, or every later update would stop here.
  if (!fs::create_directory(staging, ec) || ec) return "cannot create " + staging.string();
  const auto cleanup = [&] { remove_all_quietly(staging); };
  if (!digest_matches(package.path, package.digest)) {
    cleanup();
    // install_update compares with this exact word to tell a changed package from other errors;
    // install_appimage uses the same one. Change them together.
    return "changed";
  }
  if (run_and_wait(env.tar, {"-xzf", package.path.string(), "-C", staging.string()}) != 0) {
    cleanup();
    return "tar failed";
  }
  std::optional<fs::path> fresh;
  for (const auto& entry : fs::directory_iterator(staging, ec))
    if (entry.path().extension() == ".app") {
      // The first .app entry is taken, in whatever order the folder is listed, so the archive is
      // expected to hold one at its top level.
      fresh = entry.path();
      break;
    }
  if (!fresh) {
    cleanup();
    return "the archive holds no .app";
  }
  const fs::path previous = parent / "previous.app";
  remove_all_quietly(previous);  // a stale one would block the swap
  // The old bundle is moved aside, not deleted, so it can be put back if the next rename fails.
  if (::rename(bundle.c_str(), previous.c_str()) != 0) {
    cleanup();
    return "cannot move the running bundle aside";
  }
  // On failure the old bundle is renamed back to its place before staging is removed.
  if (::rename(fresh->c_str(), bundle.c_str()) != 0) {
    ::rename(previous.c_str(), bundle.c_str());
    cleanup();
    return "cannot move the new bundle in";
  }
  remove_all_quietly(previous);
  cleanup();
  return std::nullopt;
}

std::optional<std::string> install_appimage(const InstallKind& kind, const VerifiedPackage& package) {
  const fs::path target = kind.path;
  const fs::path parent = target.parent_path();
  const std::string name = target.filename().string();
  if (parent.empty() || name.empty()) return "no folder or file name";
  // In the program's own folder, so the final rename stays on one file system and replaces the
  // program in a single step.
  const fs::path temp = parent / ("." + name + ".update");
  // O_EXCL below refuses an existing file, so a leftover copy has to go first.
  remove_quietly(temp);
  Fd in(::open(package.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd < 0) return "cannot open the package";
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (out.fd < 0) return "cannot create " + temp.string();
  // The copy is made of the bytes hashed here, so what replaces the program
  // is what was verified.
  const auto digest = hash_fd(in.fd, out.fd);
  // fchmod sets 0755 regardless of the umask, which the mode given to open is subject to. fsync
  // comes before the rename so the program's name does not point at data not yet written.
  if (!digest || *digest != package.digest || ::fchmod(out.fd, 0755) != 0 || ::fsync(out.fd) != 0) {
    remove_quietly(temp);
    // "changed" needs a digest that was computed and differs. A read or write error, or a failed
    // fchmod or fsync, gives the general message instead.
    return digest && *digest != package.digest ? "changed" : "cannot copy the package";
  }
  // The rename swaps the directory entry; the running process keeps its old file open, where
  // writing into a running program's file would be refused on Linux.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    remove_quietly(temp);
    return "cannot replace the program";
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> downloads_dir() {
  const char* home = std::getenv("HOME");
  const auto expand = [&](std::string value) -> std::optional<fs::path> {
    // Only a leading $HOME is replaced: with HOME at /home/u, "$HOME/Files" becomes
    // "/home/u/Files". A value that is still not absolute gives none, and the search goes on.
    if (value.starts_with("$HOME")) {
      if (!home || !*home) return std::nullopt;
      value = std::string(home) + value.substr(5);
    }
    if (value.empty() || value.front() != '/') return std::nullopt;
    return fs::path(value);
  };
  if (const char* d = std::getenv("XDG_DOWNLOAD_DIR"); d && *d)
    if (auto p = expand(d)) return p;
  fs::path dirs_file;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/')
    dirs_file = fs::path(c) / "user-dirs.dirs";
  else if (home && *home)
    dirs_file = fs::path(home) / ".config/user-dirs.dirs";
  if (!dirs_file.empty()) {
    std::ifstream in(dirs_file);
    std::string line;
    while (std::getline(in, line)) {
      std::string_view l = text::trim(line);
      constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
      // The key must open the trimmed line, so a line commented out with # is passed over.
      if (!l.starts_with(kKey)) continue;
      l.remove_prefix(kKey.size());
      if (l.size() >= 2 && l.front() == '"' && l.back() == '"') l = l.substr(1, l.size() - 2);
      if (auto p = expand(std::string(l))) return p;
    }
  }
  if (home && *home) {
    std::error_code ec;
    const fs::path d = fs::path(home) / "Downloads";
    // Only this default is tested for existence; a folder named by the variable or the file is
    // returned as written.
    if (fs::is_directory(d, ec)) return d;
  }
  return std::nullopt;
}

std::vector<std::string> current_arguments() {
  std::vector<std::string> out;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  bool first = true;
  // The kernel ends each argument with a zero byte, so empty arguments are kept: a program run
  // with -a and "" gives two entries. Without /proc the result is empty.
  while (std::getline(in, arg, '\0')) {
    if (!first) out.push_back(arg);
    first = false;
  }
  return out;
}

bool digest_matches(const fs::path& path, const Digest& digest) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return false;
  struct stat st {};
  // Asked of the open descriptor, so the file tested is the one hashed even if the path is
  // replaced meanwhile.
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto got = hash_fd(fd.fd, -1);
  return got && *got == digest;
}

std::optional<int> run_and_wait(const fs::path& program, const std::vector<std::string>& arguments) {
  // argv needs writable pointers, hence the copy. The strings must not be changed or moved once
  // their addresses are taken.
  std::vector<std::string> args = arguments;
  std::string prog = program.string();
  std::vector<char*> argv{prog.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // No shell and no PATH search are involved: the program is used as a path, and spaces or quotes
  // in an argument reach it unchanged.
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return std::nullopt;
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

Saved save_package(const UpdateOffer& offer, const fs::path& package, bool is_deb,
                   const InstallEnv& env) {
  // Starts out naming the package where it lies, so every early return below already reports a
  // usable location.
  Saved saved{offer, package, is_deb};
  const fs::path name = package.filename();
  if (!env.downloads || name.empty()) return saved;
  const fs::path target = *env.downloads / name;
  if (::rename(package.c_str(), target.c_str()) == 0) {
    saved.package = target;
    return saved;
  }
  std::error_code ec;
  // Reached when rename fails, as it does between two file systems. An existing file of that name
  // is overwritten, as rename would do.
  fs::copy_file(package, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return saved;
  // If the original cannot be deleted, its old location is still the one reported, although the
  // copy exists.
  if (!fs::remove(package, ec) || ec) return saved;
  saved.package = target;
  return saved;
}

UpdateState install_update(const UpdateOffer& offer, const InstallKind& kind,
                           const VerifiedPackage& package, const InstallEnv& env) {
  using Kind = InstallKind::Kind;
  switch (kind.kind) {
    case Kind::Deb:
      return install_deb(offer, kind, package, env);
    case Kind::Nsis:
      // Nothing is run yet: the package itself becomes the program to start at the restart, so it
      // must stay on disk.
      if (!digest_matches(package.path, package.digest)) return changed_after_check(offer);
      return Restarting{offer, package.path, {"/P", "/R", "/UPDATE"}};
    case Kind::App: {
      auto failed = install_app(kind, package, env);
      if (failed && *failed == "changed") return changed_after_check(offer);
      if (failed) {
        log::warn(kInstallLog, "The update could not be installed: {}", *failed);
        return save_package(offer, package.path, false, env);
      }
      remove_quietly(package.path);
      // A bundle is a folder and cannot be executed directly, so it is started through open; -n
      // asks for a new instance.
      return Restarting{offer, env.open, {"-n", kind.path.string()}};
    }
    case Kind::AppImage: {
      auto failed = install_appimage(kind, package);
      if (failed && *failed == "changed") return changed_after_check(offer);
      if (failed) {
        log::warn(kInstallLog, "The update could not be installed: {}", *failed);
        return save_package(offer, package.path, false, env);
      }
      remove_quietly(package.path);
      return Restarting{offer, kind.path, env.arguments};
    }
    case Kind::Unknown:
      break;
  }
  return save_package(offer, package.path, false, env);
}

std::string shell_quoted(std::string_view text) {
  // Single quotes cannot be escaped inside single quotes, so the text is closed, an escaped quote
  // added and the text reopened: it's becomes 'it'\''s'. Empty text gives ''.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace quillfen::updater
