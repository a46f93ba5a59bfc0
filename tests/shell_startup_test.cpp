#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/entry.hpp"
#include "app/shell/file_logger.hpp"
#include "app/shell/single_instance.hpp"
#include "app/shell/startup_log.hpp"
#include "core/settings/settings.hpp"
#include "tests/build_paths.hpp"

namespace fs = std::filesystem;
namespace qmain = quillfen::main;
namespace si = quillfen::single_instance;
namespace settings = quillfen::settings;
using namespace std::chrono_literals;

extern char** environ;

namespace {

// A private profile: HOME and the XDG folders point into a fresh folder, for
// this process (so the settings module finds the same paths) and for the
// program started from it.
class Profile {
 public:
  explicit Profile(const std::string& name)
      : root_(fs::temp_directory_path() /
              ("quillfen-start-" + name + "-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    for (const char* sub : {"home", "config", "data", "state", "cache", "runtime"})
      fs::create_directories(root_ / sub);
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    vars_ = {{"HOME", root_ / "home"},
             {"XDG_CONFIG_HOME", root_ / "config"},
             {"XDG_DATA_HOME", root_ / "data"},
             {"XDG_STATE_HOME", root_ / "state"},
             {"XDG_CACHE_HOME", root_ / "cache"},
             {"XDG_RUNTIME_DIR", root_ / "runtime"}};
    for (const auto& [k, v] : vars_) {
      if (const char* old = getenv(k.c_str())) saved_[k] = old;
      setenv(k.c_str(), v.c_str(), 1);
    }
  }
  ~Profile() {
    for (const auto& [k, v] : vars_) {
      if (auto it = saved_.find(k); it != saved_.end())
        setenv(k.c_str(), it->second.c_str(), 1);
      else
        unsetenv(k.c_str());
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  struct Run {
    int exit_code = -1;  // -1: killed after the time limit
    std::string err;
  };

  // Starts the real program without a display (so no window can open) and
  // waits for it, at most `limit`.
  Run run_program(std::vector<std::string> args, std::chrono::seconds limit = 30s) const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
          entry.starts_with("QUILLFEN_"))
        continue;
      env.emplace_back(entry);
    }
    const fs::path err_path = root_ / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    args.insert(args.begin(), quillfen::build_paths::app_binary());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    Run run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) return run;
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.err = read(err_path);
        return run;
      }
      std::this_thread::sleep_for(20ms);
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.err = read(err_path);
    return run;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path app_dir() const { return settings::app_dir().value(); }
  fs::path log_file() const { return settings::log_file_path().value(); }

 private:
  fs::path root_;
  std::map<std::string, fs::path> vars_;
  std::map<std::string, std::string> saved_;
};

std::vector<std::string> log_messages(const fs::path& path) {
  std::vector<std::string> messages;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto json = nlohmann::ordered_json::parse(line);  // every line is one JSON object
    EXPECT_EQ(json.size(), 4u) << line;
    messages.push_back(json.at("message"));
  }
  return messages;
}

}  // namespace

// Settings that fail to load never stop start-up: the defaults are used, the
// guard is taken and the log opens with its banner.
TEST(ShellStartup, RefusedSettingsStillStartWithDefaults) {
  Profile profile("refused");
  std::ofstream(settings::settings_path().value()) << "{ this is not json";
  auto run = profile.run_program({});
  ASSERT_TRUE(fs::exists(profile.log_file())) << run.err;
  const auto messages = log_messages(profile.log_file());
  ASSERT_GE(messages.size(), 6u);
  EXPECT_EQ(messages[0], std::string(80, '='));
  EXPECT_EQ(messages[1], "QUILLFEN APPLICATION START (imgui)");
  EXPECT_TRUE(messages[2].starts_with("Version: "));
  EXPECT_TRUE(messages[3].starts_with("OS: linux "));
  EXPECT_EQ(messages[4], std::string(80, '='));
  // What start-up logged before the log file opened follows the banner, in
  // its order, then what came after.
  auto at = [&](std::string_view prefix) {
    for (std::size_t i = 5; i < messages.size(); ++i)
      if (messages[i].starts_with(prefix)) return i;
    ADD_FAILURE() << "no log line starting with " << prefix;
    return messages.size();
  };
  const auto refused = at("Failed to parse settings: ");
  const auto defaults = at("Using default settings");
  const auto later = at(settings::default_settings().auto_install_metrics_server
                            ? "Auto-install metrics-server started"
                            : "Auto-install metrics-server is disabled");
  EXPECT_LT(refused, messages.size());
  EXPECT_LT(refused, defaults);
  EXPECT_LT(defaults, later);
  EXPECT_TRUE(fs::exists(profile.app_dir() / "instance.lock"));
  EXPECT_TRUE(fs::exists(profile.app_dir() / "instance.port"));
}

// Two real processes: this test holds the guard as the running instance; the
// program started second reaches it, asks it to show itself and ends with 0
// before logging anything.
TEST(ShellStartup, SecondStartShowsTheRunningInstance) {
  Profile profile("second");
  auto first = si::acquire_single_instance(false, profile.app_dir());
  ASSERT_EQ(first.outcome, si::Outcome::Guard);
  std::atomic<int> shown{0};
  first.guard->show_slot()->set([&] { ++shown; });

  auto run = profile.run_program({});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(shown.load(), 1);
  EXPECT_FALSE(fs::exists(profile.log_file()));

  // Once the first instance is gone the next start is the instance itself.
  first.guard->release();
  auto alone = profile.run_program({});
  EXPECT_NE(alone.exit_code, 0);  // no display here, so its window cannot open
  EXPECT_EQ(shown.load(), 1);
  EXPECT_TRUE(fs::exists(profile.log_file()));
}

TEST(ShellStartup, McpSubcommandRunsBeforeAnythingElse) {
  Profile profile("mcp");
  // Standard input is empty: the server writes its banner and ends at once.
  // Arguments after "mcp" are not looked at.
  auto run = profile.run_program({"mcp", "--extra"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.err.find("serving MCP on stdio"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(profile.log_file()));
  EXPECT_FALSE(fs::exists(profile.app_dir() / "instance.lock"));

  // Only the exact first argument counts.
  for (std::vector<std::string> args : {std::vector<std::string>{"MCP"}, {"mcpx"}, {"x", "mcp"}}) {
    fs::remove(profile.log_file());
    auto normal = profile.run_program(args);
    EXPECT_EQ(normal.err.find("serving MCP on stdio"), std::string::npos) << args[0];
    EXPECT_TRUE(fs::exists(profile.log_file())) << args[0];
  }
}

TEST(ShellStartup, McpArgumentsInProcess) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(qmain::run_mcp_subcommand(V{"quillfen"}), std::nullopt);
  EXPECT_EQ(qmain::run_mcp_subcommand(V{"quillfen", "Mcp"}), std::nullopt);
  EXPECT_EQ(qmain::run_mcp_subcommand(V{"quillfen", "x", "mcp"}), std::nullopt);
}

TEST(ShellStartup, WaylandVariablesUnderWsl) {
  struct Case {
    std::map<std::string, std::string> env;
    bool removed;
  } cases[] = {
      {{{"WSL_DISTRO_NAME", "Debian"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"WSL_DISTRO_NAME", "Debian"}, {"DISPLAY", ":0"}, {"WAYLAND_SOCKET", "5"}}, true},
      {{{"WSL_DISTRO_NAME", "Debian"},
        {"DISPLAY", ":0"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"QUILLFEN_KEEP_WAYLAND", "1"}},
       false},
      {{{"WSL_DISTRO_NAME", "Debian"},
        {"DISPLAY", ":0"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"QUILLFEN_KEEP_WAYLAND", ""}},
       true},
      {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},  // not WSL
      {{{"WSL_DISTRO_NAME", "Debian"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", "w"}}, false},  // no X
  };
  const char* names[] = {"WSL_DISTRO_NAME", "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                         "QUILLFEN_KEEP_WAYLAND"};
  std::map<std::string, std::string> saved;
  for (const char* n : names)
    if (const char* v = getenv(n)) saved[n] = v;
  for (const auto& c : cases) {
    for (const char* n : names) unsetenv(n);
    for (const auto& [k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
    qmain::fix_display_environment();
    const bool had_wayland = c.env.count("WAYLAND_DISPLAY") || c.env.count("WAYLAND_SOCKET");
    const bool gone = getenv("WAYLAND_DISPLAY") == nullptr && getenv("WAYLAND_SOCKET") == nullptr;
    EXPECT_EQ(had_wayland && gone, c.removed);
    EXPECT_NE(getenv("DISPLAY"), nullptr);  // never touched
  }
  for (const char* n : names) unsetenv(n);
  for (const auto& [k, v] : saved) setenv(k.c_str(), v.c_str(), 1);
}

TEST(ShellStartup, FrameLogSwitchCountsAnEmptyValue) {
  setenv("QUILLFEN_FRAME_LOG", "", 1);
  EXPECT_TRUE(qmain::frame_log_enabled());
  unsetenv("QUILLFEN_FRAME_LOG");
  EXPECT_TRUE(qmain::frame_log_enabled());  // read once
}

// The settings window's rotate-now: the old file keeps what was written, the
// new one starts with the rotation's own record, written once the file has
// been opened again.
TEST(ShellStartup, RotateNowUnderTheLogLock) {
  // A process opens one log file for its whole life: when an earlier test of
  // this process opened it elsewhere, this one has nothing to check (ctest
  // runs each test in a process of its own).
  if (quillfen::startup::existing_log_file() != nullptr)
    GTEST_SKIP() << "this process already opened its log file";
  Profile profile("rotate");
  quillfen::startup::init_logging(settings::default_settings());
  ASSERT_TRUE(fs::exists(profile.log_file()));
  // The log folder and the application's data folder above it are made
  // for the owner alone.
  for (const auto& folder :
       {profile.log_file().parent_path(), profile.log_file().parent_path().parent_path()})
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0700)) << folder;
  auto rotated = quillfen::startup::rotate_log_now();
  ASSERT_TRUE(rotated.has_value()) << rotated.error();
  ASSERT_TRUE(rotated->has_value());
  const auto old_messages = log_messages(**rotated);
  ASSERT_EQ(old_messages.size(), 5u);  // the banner
  EXPECT_EQ(old_messages[1], "QUILLFEN APPLICATION START (imgui)");
  const auto new_messages = log_messages(profile.log_file());
  ASSERT_EQ(new_messages.size(), 1u);
  EXPECT_EQ(new_messages[0], "Log file rotated to " + (*rotated)->string());
}
