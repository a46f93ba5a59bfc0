// Installing a verified package per install kind, with recording programs
// in place of pkexec, apt-get, dpkg, tar and open: what runs with which
// arguments, what the state becomes, where the package ends up, and that a
// package changed after its check is never handed on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/updates/install.hpp"
#include "tests/fakeupdates/feed_kit.hpp"

namespace updater = quillfen::updater;
namespace fakeupdates = quillfen::fakeupdates;
namespace fs = std::filesystem;
using Kind = updater::InstallKind::Kind;

namespace {

// A file that does not exist reads as an empty string. The tests rely on this to show that no
// program was called.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Hashes the file the way a verified package carries its digest, so that install_update can
// compare it with the bytes it finds later.
updater::Digest digest_of(const fs::path& p) {
  updater::Blake2b h;
  const std::string bytes = file_text(p);
  h.update(bytes.data(), bytes.size());
  return h.finish();
}

// The packages are put in place by hand in these tests, so the address and signature are only
// filler.
const updater::UpdateOffer kOffer{"0.6.0", {}, updater::Asset{"https://h/p", "s"}};

// Each test gets its own folder with an updates folder, a Downloads folder and a bin folder of
// recording programs. Tests change `env` to take a tool away or make it fail, then call
// install_update directly.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("quillfen-install-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "updates");
    fs::create_directories(dir / "Downloads");
    fs::create_directories(dir / "bin");
    env.downloads = dir / "Downloads";
    env.arguments = {"--again"};
    env.pkexec = program("pkexec", 0);
    env.apt_get = program("apt-get", 0);
    env.dpkg = program("dpkg", 0);
    env.open = program("open", 0);
    // The one real program among the tools: the bundle test needs its archive to be unpacked.
    env.tar = "/usr/bin/tar";
  }
  void TearDown() override {
    std::error_code ec;
    // Restores access first so that the removal is not stopped by missing rights. The error code
    // lets both calls pass over a path that is not there.
    fs::permissions(dir / "ro", fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }
  // All programs write to the same log, so it shows which tool ran and in what order. Calling this
  // again with the same name replaces the program, which is how a test changes an exit code.
  fs::path program(const std::string& name, int code) {
    const fs::path p = dir / "bin" / name;
    EXPECT_TRUE(fakeupdates::write_recording_program(p, dir / "calls.log", code));
    return p;
  }
  // A package placed in the updates folder, with its digest.
  updater::VerifiedPackage placed(const fs::path& made) {
    const fs::path p = dir / "updates" / made.filename();
    // Works on a copy, because a successful install deletes the package and the tests place the
    // same one several times.
    fs::copy_file(made, p, fs::copy_options::overwrite_existing);
    // The digest is taken once, here. A later change to the file leaves it as it was, just as with
    // a package altered after its check.
    return {p, digest_of(p)};
  }
  std::string calls() { return file_text(dir / "calls.log"); }

  fs::path dir;
  updater::InstallEnv env;
};

}  // namespace

TEST_F(Install, DebThroughPkexecOrSavedWithTheCommand) {
  auto deb = fakeupdates::make_deb(dir, "0.6.0");
  ASSERT_TRUE(deb) << deb.error();
  const updater::InstallKind kind{Kind::Deb, "/usr/bin/quillfen"};

  auto pkg = placed(*deb);
  auto done = updater::install_update(kOffer, kind, pkg, env);
  ASSERT_TRUE(std::holds_alternative<updater::Restarting>(done));
  EXPECT_EQ(std::get<updater::Restarting>(done).program, "/usr/bin/quillfen");
  // pkexec gets the full path of apt-get as its first argument, followed by apt-get's own
  // arguments and the package.
  EXPECT_EQ(calls(), env.pkexec.string() + "\x1f" + env.apt_get.string() +
                         "\x1finstall\x1f-y\x1f--no-install-recommends\x1f" + pkg.path.string() + "\n");
  EXPECT_FALSE(fs::exists(pkg.path));

  // Without apt-get, dpkg -i.
  fs::remove(dir / "calls.log");
  // A path with nothing behind it stands for a tool that is not installed.
  env.apt_get = dir / "bin/none";
  pkg = placed(*deb);
  updater::install_update(kOffer, kind, pkg, env);
  EXPECT_EQ(calls(), env.pkexec.string() + "\x1f" + env.dpkg.string() + "\x1f-i\x1f" +
                         pkg.path.string() + "\n");

  // The authorisation was dismissed: saved, with the package tool's command.
  env.pkexec = program("pkexec", 126);
  pkg = placed(*deb);
  auto saved = updater::install_update(kOffer, kind, pkg, env);
  // A refused authorisation is not a failure: the package is kept where the user can find it, and
  // is_deb marks it as one to install with the package tool.
  ASSERT_TRUE(std::holds_alternative<updater::Saved>(saved));
  EXPECT_TRUE(std::get<updater::Saved>(saved).is_deb);
  EXPECT_EQ(std::get<updater::Saved>(saved).package, dir / "Downloads" / pkg.path.filename());
  EXPECT_TRUE(fs::exists(dir / "Downloads" / pkg.path.filename()));

  // No pkexec at all; no Downloads folder known: it stays where it is.
  env.pkexec = dir / "bin/none";
  env.downloads.reset();
  pkg = placed(*deb);
  saved = updater::install_update(kOffer, kind, pkg, env);
  // With no folder to move it to, the state names the package in the updates folder, so that file
  // must not be deleted.
  EXPECT_EQ(std::get<updater::Saved>(saved).package, pkg.path);
  EXPECT_TRUE(std::get<updater::Saved>(saved).is_deb);
}

TEST_F(Install, APackageChangedAfterItsCheckIsNeverHandedOn) {
  auto deb = fakeupdates::make_deb(dir, "0.6.0");
  ASSERT_TRUE(deb);
  auto pkg = placed(*deb);
  // One byte added after the digest was taken is enough. The stream closes at the end of the
  // statement, so the change is on disk before the install starts.
  std::ofstream(pkg.path, std::ios::binary | std::ios::app) << "x";
  auto state = updater::install_update(kOffer, {Kind::Deb, "/usr/bin/quillfen"}, pkg, env);
  ASSERT_TRUE(std::holds_alternative<updater::Failed>(state));
  EXPECT_EQ(std::get<updater::Failed>(state).failure.kind, updater::UpdateFailure::Kind::SignatureInvalid);
  EXPECT_EQ(calls(), "") << "pkexec never ran";

  // Nor is a link put in its place followed.
  auto elf = fakeupdates::make_elf(dir, "new.AppImage");
  ASSERT_TRUE(elf);
  auto image = placed(*elf);
  const fs::path real = dir / "real.AppImage";
  // The link leads to the very same bytes, so a digest read through it would match. Only refusing
  // to follow the link keeps the running file unchanged.
  fs::rename(image.path, real);
  fs::create_symlink(real, image.path);
  const fs::path running = dir / "Quillfen.AppImage";
  std::ofstream(running) << "old";
  state = updater::install_update(kOffer, {Kind::AppImage, running}, image, env);
  // Either outcome is accepted, because the rule under test is the next line: the running file
  // keeps its old content.
  ASSERT_TRUE(std::holds_alternative<updater::Failed>(state) || std::holds_alternative<updater::Saved>(state));
  EXPECT_EQ(file_text(running), "old");
}

TEST_F(Install, AppImageReplacesTheRunningFileExecutable) {
  auto elf = fakeupdates::make_elf(dir, "Quillfen-0.6.0.AppImage");
  ASSERT_TRUE(elf);
  const fs::path running = dir / "apps" / "Quillfen.AppImage";
  fs::create_directories(running.parent_path());
  std::ofstream(running) << "old";
  ::chmod(running.c_str(), 0755);
  auto pkg = placed(*elf);
  auto state = updater::install_update(kOffer, {Kind::AppImage, running}, pkg, env);
  ASSERT_TRUE(std::holds_alternative<updater::Restarting>(state));
  EXPECT_EQ(std::get<updater::Restarting>(state).program, running);
  EXPECT_EQ(std::get<updater::Restarting>(state).arguments, std::vector<std::string>{"--again"});
  EXPECT_EQ(file_text(running), file_text(*elf));
  struct stat st {};
  ::stat(running.c_str(), &st);
  // The new file must be executable whatever mode the downloaded package had, or the restart could
  // not run it.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(pkg.path));
  // The hidden name next to the running file is the staging copy. It must not remain after the
  // swap.
  EXPECT_FALSE(fs::exists(running.parent_path() / ".Quillfen.AppImage.update"));

  // A folder that cannot be written: saved to Downloads. (Root writes
  // anywhere, so the folder is made unusable by being a file instead.)
  pkg = placed(*elf);
  std::ofstream(dir / "ro") << "";
  state = updater::install_update(kOffer, {Kind::AppImage, dir / "ro" / "Q.AppImage"}, pkg, env);
  ASSERT_TRUE(std::holds_alternative<updater::Saved>(state));
  EXPECT_FALSE(std::get<updater::Saved>(state).is_deb);
  EXPECT_EQ(std::get<updater::Saved>(state).package, dir / "Downloads" / pkg.path.filename());
}

TEST_F(Install, AppBundlesAreSwappedAndTheStagingGoes) {
  auto archive = fakeupdates::make_app_archive(dir, true);
  ASSERT_TRUE(archive) << archive.error();
  const fs::path apps = dir / "Applications";
  const fs::path bundle = apps / "Quillfen.app";
  fs::create_directories(bundle);
  std::ofstream(bundle / "old") << "old";
  // Left over from an earlier update, it occupies the name the old bundle is moved to, so the swap
  // has to clear it first.
  fs::create_directories(apps / "previous.app");  // a stale one from before
  auto pkg = placed(*archive);
  auto state = updater::install_update(kOffer, {Kind::App, bundle}, pkg, env);
  ASSERT_TRUE(std::holds_alternative<updater::Restarting>(state));
  const auto& r = std::get<updater::Restarting>(state);
  EXPECT_EQ(r.program, env.open);
  // The bundle is a folder and cannot be run itself, so the restart goes through open, and -n asks
  // for a new instance.
  EXPECT_EQ(r.arguments, (std::vector<std::string>{"-n", bundle.string()}));
  EXPECT_EQ(file_text(bundle / "Contents/MacOS/quillfen"), "new build\n");
  EXPECT_FALSE(fs::exists(apps / "previous.app"));
  EXPECT_FALSE(fs::exists(apps / ".quillfen-update"));

  // This archive holds no app. The install has to find that out before it touches the bundle that
  // is in use.
  auto empty = fakeupdates::make_app_archive(dir, false);
  ASSERT_TRUE(empty);
  pkg = placed(*empty);
  state = updater::install_update(kOffer, {Kind::App, bundle}, pkg, env);
  ASSERT_TRUE(std::holds_alternative<updater::Saved>(state));
  EXPECT_FALSE(fs::exists(apps / ".quillfen-update"));
  EXPECT_TRUE(fs::exists(bundle / "Contents/MacOS/quillfen")) << "the running bundle stays";
}

TEST_F(Install, NsisStartsTheInstallerAndOthersAreSaved) {
  auto exe = fakeupdates::make_mz(dir);
  ASSERT_TRUE(exe);
  auto pkg = placed(*exe);
  auto state = updater::install_update(kOffer, {Kind::Nsis, "C:/Quillfen/quillfen.exe"}, pkg, env);
  ASSERT_TRUE(std::holds_alternative<updater::Restarting>(state));
  // The installer itself is what gets started, not the path from the install kind, and the
  // arguments kept for a restart, --again, are not passed to it.
  EXPECT_EQ(std::get<updater::Restarting>(state).program, pkg.path);
  EXPECT_EQ(std::get<updater::Restarting>(state).arguments,
            (std::vector<std::string>{"/P", "/R", "/UPDATE"}));
  // The installer runs from this file after install_update has returned, so it must not be deleted
  // as the deb is.
  EXPECT_TRUE(fs::exists(pkg.path));

  // A default install kind has no way to install anything, so the package, still in place from the
  // step above, is only saved.
  state = updater::install_update(kOffer, {}, pkg, env);
  ASSERT_TRUE(std::holds_alternative<updater::Saved>(state));
  EXPECT_FALSE(std::get<updater::Saved>(state).is_deb);
}

TEST(UpdatesInstall, ShellQuotingAndDownloadsFolder) {
  // Inside single quotes the shell has no escape, so the quote in it's closes the string, adds an
  // escaped quote and opens it again: it'\''s.
  EXPECT_EQ(updater::shell_quoted("/home/a b/it's.deb"), "'/home/a b/it'\\''s.deb'");
  // Nothing is expanded between single quotes, so the command substitution and the tilde need no
  // escapes of their own.
  EXPECT_EQ(updater::shell_quoted("$(rm -rf ~)"), "'$(rm -rf ~)'");
}
