// The program's own path as the snippets that start it name it: the path of
// its file even after that file was replaced while it runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/shell/program_path.hpp"
#include "tests/settings_env.hpp"

namespace fs = std::filesystem;
using quillfen::program_path::program_path;

extern char** environ;

namespace {

// A process started from `file`, ended with the test.
struct Child {
  pid_t pid = -1;
  explicit Child(const fs::path& file) {
    const std::string path = file.string();
    char seconds[] = "30";
    char* argv[] = {const_cast<char*>(path.c_str()), seconds, nullptr};
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid = -1;
  }
  ~Child() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  fs::path link() const { return fs::path("/proc") / std::to_string(pid) / "exe"; }
};

}  // namespace

TEST(ProgramPath, AFileReplacedWhileRunningIsStillNamedByItsPath) {
  quillfen::testing::TempProfile profile;
  const fs::path folder = fs::path(profile.root());
  const fs::path program = folder / "quillfen";
  fs::copy_file("/bin/sleep", program);
  Child child(program);
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(program_path(child.link()), program);

  // A rebuild: the old file goes, a new one takes its path.
  fs::remove(program);
  fs::copy_file("/bin/sleep", program);
  ASSERT_TRUE(fs::read_symlink(child.link()).string().ends_with(" (deleted)"));
  EXPECT_EQ(program_path(child.link()), program);

  EXPECT_EQ(program_path(folder / "no-such-link"), std::nullopt);
}

TEST(ProgramPath, AFileNamedWithTheMarkKeepsIt) {
  quillfen::testing::TempProfile profile;
  const fs::path program = fs::path(profile.root()) / "quillfen (deleted)";
  fs::copy_file("/bin/sleep", program);
  Child child(program);
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(program_path(child.link()), program);
}
