/*
 * Checks the shell's log from filter to file: which records pass, how a timestamp is written, what
 * one line holds, and what happens on rotation, on a failed open and before the file exists. The
 * usual path builds a FileLogger in a scratch folder, installs it with ScopedSink, logs through
 * qlog, then reads the file back with read_lines and parse_line. The sink has to be installed
 * before the first qlog call, and it is declared after the logger so that it is destroyed first.
 * The placement of the first window is checked here too, along with the line it logs.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/file_logger.hpp"
#include "app/shell/startup_log.hpp"
#include "core/log.hpp"
#include "tests/scoped_env.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;
namespace startup = quillfen::startup;
namespace qlog = quillfen::log;
using qlog::Level;

namespace {

// A file that cannot be opened gives an empty vector, just as an empty file does, so tests that
// care about the difference check has_file() or fs::exists themselves.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each line must be one JSON object with exactly the four members in order.
nlohmann::ordered_json parse_line(const std::string& line) {
  // ordered_json keeps the members as they stand in the text, where plain json would sort them by
  // key and hide a wrong order. A torn or invalid line makes parse throw, which fails the calling
  // test.
  auto json = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "target", "message"})) << line;
  return json;
}

// Sets TZ for a scope; tzset() makes the C library read it again both ways.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    tz_.emplace("TZ", tz);
    tzset();
  }
  ~TimeZone() {
    // The variable has to be restored before tzset() runs. Left to the member's own destructor,
    // that would happen after this body, and the C library would keep the test's zone.
    tz_.reset();
    tzset();
  }

 private:
  std::optional<quillfen::testing::ScopedEnv> tz_;
};

}  // namespace

TEST(ShellLog, TargetFilter) {
  // Info passes only for targets that begin with the product word, Warn and Error pass whatever
  // the target, even an empty one, and Debug is refused even for the program's own target.
  struct Case {
    Level level;
    std::string_view target;
    bool passes;
  } cases[] = {
      {Level::Info, "quillfen_core::k8s_client", true},
      {Level::Info, "quillfen", true},  // exactly the product word
      {Level::Info, "quillfe", false},
      {Level::Info, "hyper::client", false},
      {Level::Warn, "hyper::client", true},
      {Level::Error, "", true},
      {Level::Debug, "quillfen_app::startup", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(startup::target_passes(c.level, c.target), c.passes)
        << c.target << " " << qlog::level_text(c.level);
}

TEST(ShellLog, TimestampFractionAndOffset) {
  using namespace std::chrono;
  // 2026-12-14 11:00:00 UTC.
  const sys_seconds noon_utc = sys_days{year{2026} / 12 / 14} + hours{11};
  {
    // POSIX zone strings count hours west of UTC, so the sign is the reverse of the printed
    // offset: "CET-1" is one hour east, and 11:00 UTC prints as 12:00+01:00.
    TimeZone tz("CET-1");
    EXPECT_EQ(startup::format_timestamp(noon_utc), "2026-12-14T12:00:00+01:00");
    // The fraction has three, six or nine digits, the shortest that holds the value, and is left
    // out when zero: 5 ms gives .005, 5 us gives .000005 and 7 ns gives .000000007.
    EXPECT_EQ(startup::format_timestamp(noon_utc + milliseconds{5}),
              "2026-12-14T12:00:00.005+01:00");
    EXPECT_EQ(startup::format_timestamp(noon_utc + microseconds{5}),
              "2026-12-14T12:00:00.000005+01:00");
    EXPECT_EQ(startup::format_timestamp(time_point_cast<system_clock::duration>(noon_utc) +
                                        duration_cast<system_clock::duration>(nanoseconds{7})),
              "2026-12-14T12:00:00.000000007+01:00");
  }
  {
    TimeZone tz("EST5");
    EXPECT_EQ(startup::format_timestamp(noon_utc), "2026-12-14T06:00:00-05:00");
  }
  {
    // An offset that is not a whole number of hours shows that minutes are carried as well: 11:00
    // plus 5:30 is 16:30.
    TimeZone tz("IST-5:30");
    EXPECT_EQ(startup::format_timestamp(noon_utc), "2026-12-14T16:30:00+05:30");
  }
  {
    TimeZone tz("UTC0");
    EXPECT_EQ(startup::format_timestamp(noon_utc), "2026-12-14T11:00:00+00:00");  // never "Z"
  }
}

TEST(ShellLog, LinesAreOneJsonObjectEachAndFiltered) {
  const quillfen::testing::TempDir scratch("quillfen-log-lines");
  const fs::path& dir = scratch.path();
  fs::create_directories(dir);
  startup::FileLogger logger(dir / "quillfen.log");
  ASSERT_TRUE(logger.has_file());
  {
    qlog::testing::ScopedSink scoped(&logger);
    qlog::info("quillfen_core::k8s_client", "said \"hi\"\nand left\t\x01");
    qlog::info("quillfen", "short target");
    qlog::info("rustls::client", "dropped at info");
    qlog::warn("rustls::client", "kept at warn");
    qlog::debug("quillfen_app::startup", "never written");
    // The byte 0xff is never valid in UTF-8, and a JSON library may refuse such a string. The
    // record must still be written, but only the text before the bad byte is checked, not what
    // replaces it.
    qlog::error("quillfen_app", "bad byte \xff here");
  }
  const auto lines = read_lines(dir / "quillfen.log");
  // Six records went in; the info line from rustls and the debug line are filtered out, which
  // leaves four.
  ASSERT_EQ(lines.size(), 4u);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& line : lines) {
    auto json = parse_line(line);
    // This works as a test of compact output because none of the logged messages contains a colon
    // followed by a space.
    EXPECT_EQ(line.find(": "), std::string::npos) << "compact form";
    seen.emplace_back(json["level"], json["message"]);
  }
  EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"INFO", "said \"hi\"\nand left\t\x01"}));
  EXPECT_EQ(seen[1].second, "short target");
  EXPECT_EQ(seen[2], (std::pair<std::string, std::string>{"WARN", "kept at warn"}));
  EXPECT_EQ(seen[3].first, "ERROR");
  EXPECT_EQ(seen[3].second.find("bad byte "), 0u);
}

// The log names clusters, users and what servers said: owner-only, also
// when an older version left the file readable by others. A server's
// megabytes of message become one line of a few KiB.
TEST(ShellLog, FileIsOwnerOnlyAndLongLinesAreCut) {
  const quillfen::testing::TempDir scratch("quillfen-log-mode");
  const fs::path& dir = scratch.path();
  fs::create_directories(dir);
  const fs::path path = dir / "quillfen.log";
  { std::ofstream(path) << ""; }
  // Set explicitly because the mode of a newly created file depends on the umask. The logger must
  // then tighten a file it did not create.
  fs::permissions(path, fs::perms(0644));
  startup::FileLogger logger(path);
  ASSERT_TRUE(logger.has_file());
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));
  {
    qlog::testing::ScopedSink scoped(&logger);
    // 5 << 20 is 5,242,880 bytes, far above the 16,384 allowed below for the whole line, JSON
    // members included.
    qlog::warn("quillfen_core::k8s_read", "listing failed: {}", std::string(5 << 20, 'x'));
  }
  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].size(), 16u * 1024);
  const std::string message = parse_line(lines[0])["message"];
  EXPECT_TRUE(message.starts_with("listing failed: xxx")) << message.substr(0, 40);
  EXPECT_TRUE(message.ends_with(" bytes cut]")) << message.substr(message.size() - 40);

  const fs::path fresh = dir / "fresh.log";
  startup::FileLogger created(fresh);
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms(0600));
}

// Writers never interleave within a line, and a rotation loses nothing: the
// records logged while the file is closed land in the new file.
TEST(ShellLog, RotationRunsUnderTheLoggersLock) {
  const quillfen::testing::TempDir scratch("quillfen-log-rotate");
  const fs::path& dir = scratch.path();
  fs::create_directories(dir);
  const fs::path path = dir / "quillfen.log";
  startup::FileLogger logger(path);
  qlog::testing::ScopedSink scoped(&logger);
  constexpr int kThreads = 4, kPerThread = 400;
  // Holds the writers back until all of them exist, so that they log at the same time and overlap
  // with the rotations.
  std::atomic<bool> go{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i)
        qlog::info("quillfen_test", "writer {} line {} {}", t, i, std::string(64, 'x'));
    });
  go = true;
  bool moved = false;
  for (int r = 0; r < 3; ++r) {
    ASSERT_TRUE(logger.rotate([&] {
      // Each round needs its own name, since a rename onto an existing file would replace it and
      // its lines would be missing from the count.
      fs::rename(path, dir / fmt::format("rotated-{}.log", r));
      moved = true;
      // Logging from inside the callback re-enters the logger while rotate is still running, so a
      // write that waited for the rotation to end would hang here.
      qlog::info("quillfen_core::settings", "Log file rotated to rotated-{}.log", r);
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The files are counted only after the last writer has finished; the total must be 4 x 400 =
  // 1600 over the current file and the three rotated ones.
  for (auto& w : writers) w.join();
  ASSERT_TRUE(moved);
  int writer_lines = 0, rotated_notes = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    for (const auto& line : read_lines(entry.path())) {
      auto json = parse_line(line);
      if (json["target"] == "quillfen_test") ++writer_lines;
      if (json["target"] == "quillfen_core::settings") ++rotated_notes;
    }
  EXPECT_EQ(writer_lines, kThreads * kPerThread);
  EXPECT_EQ(rotated_notes, 3);
  // The rotation's own record goes to the file opened after it.
  bool last_note_in_new_file = false;
  for (const auto& line : read_lines(path))
    if (parse_line(line)["message"] == "Log file rotated to rotated-2.log")
      last_note_in_new_file = true;
  EXPECT_TRUE(last_note_in_new_file);
}

TEST(ShellLog, BrokenRotationPoisonsTheLock) {
  const quillfen::testing::TempDir scratch("quillfen-log-poison");
  const fs::path& dir = scratch.path();
  fs::create_directories(dir);
  startup::FileLogger logger(dir / "quillfen.log");
  qlog::testing::ScopedSink scoped(&logger);
  // The exception does not leave rotate: it comes back as false, and the logger stays poisoned
  // from then on.
  EXPECT_FALSE(logger.rotate([] { throw std::runtime_error("disk gone"); }));
  EXPECT_TRUE(logger.poisoned());
  qlog::error("quillfen_app", "dropped");
  // Even a callback that would succeed is refused once the logger is poisoned.
  EXPECT_FALSE(logger.rotate([] {}));
  EXPECT_TRUE(read_lines(dir / "quillfen.log").empty());
}

TEST(ShellLog, UnopenableFileDropsRecords) {
  const quillfen::testing::TempDir scratch("quillfen-log-nofile");
  const fs::path& dir = scratch.path();
  fs::create_directories(dir);
  startup::FileLogger logger(dir / "missing-folder" / "quillfen.log");
  EXPECT_FALSE(logger.has_file());
  qlog::testing::ScopedSink scoped(&logger);
  qlog::error("quillfen_app", "nowhere to go");  // must not fail
  // write_line takes a finished line with its newline, and without a file it must be as harmless
  // as a normal record.
  logger.write_line("{\"message\":\"kept line\"}\n");
  EXPECT_FALSE(logger.has_file());
  EXPECT_FALSE(fs::exists(dir / "missing-folder")) << "the logger creates no folder";
}

TEST(ShellLog, LogFileSlotKeepsTheFirstPath) {
  const quillfen::testing::TempDir scratch("quillfen-log-slot");
  const fs::path& dir = scratch.path();
  fs::create_directories(dir);
  auto& first = startup::log_file_slot(dir / "a.log");
  auto& second = startup::log_file_slot(dir / "b.log");
  EXPECT_EQ(&first, &second);
  // The second path is ignored. The slot lasts as long as the process, so this holds only when
  // nothing earlier in the same process has filled it.
  EXPECT_EQ(second.path(), dir / "a.log");
  EXPECT_EQ(startup::existing_log_file(), &first);
}

TEST(ShellLog, InitialWindowSize) {
  // Percentages act as if held between 50 and 100, and the window is centred. On 1280x720, 80 x 90
  // gives 1024x648 at (1280-1024)/2 = 128 and (720-648)/2 = 36, while 120 x 10 gives 1280x360.
  // Sizes are rounded: 75% of 1001 is 750.75, so 751.
  struct Case {
    std::optional<std::pair<double, double>> monitor;
    std::uint32_t wp, hp;
    std::optional<startup::WindowPlacement> want;
  } cases[] = {
      {std::pair{1280.0, 720.0}, 80, 90, startup::WindowPlacement{1024, 648, 128, 36}},
      {std::pair{1280.0, 720.0}, 120, 10, startup::WindowPlacement{1280, 360, 0, 180}},
      {std::pair{640.0, 480.0}, 80, 90, std::nullopt},
      {std::nullopt, 80, 90, std::nullopt},
      {std::pair{1001.0, 600.0}, 75, 75, startup::WindowPlacement{751, 450, 125, 75}},
  };
  for (const auto& c : cases) {
    startup::InitialWindowSize state{c.wp, c.hp, false};
    auto got = startup::apply_initial_window_size(state, c.monitor);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // Without a monitor, or with one that is refused, the state is not marked as applied.
    EXPECT_EQ(state.applied, c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->width, c.want->width);
    EXPECT_EQ(got->height, c.want->height);
    EXPECT_EQ(got->x, c.want->x);
    EXPECT_EQ(got->y, c.want->y);
    // Applied once only.
    EXPECT_FALSE(startup::apply_initial_window_size(state, c.monitor).has_value());
  }
}

TEST(ShellLog, WindowSizeLineShowsStoredPercentages) {
  const quillfen::testing::TempDir scratch("quillfen-log-window");
  const fs::path& dir = scratch.path();
  fs::create_directories(dir);
  startup::FileLogger logger(dir / "quillfen.log");
  qlog::testing::ScopedSink scoped(&logger);
  startup::InitialWindowSize state{120, 10, false};
  // Only the logged line matters here. It shows the size after limiting, 1920x540, next to the
  // percentages as stored, 120 and 10.
  startup::apply_initial_window_size(state, std::pair{1920.0, 1080.0});
  const auto lines = read_lines(dir / "quillfen.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(parse_line(lines[0])["message"], "Window size set to 1920x540 (120% x 10%)");
}

// What start-up logs before the log file opens is kept, in order, and
// written once the file is open; later records go straight to the file.
TEST(ShellLog, StartupRecordsWaitForTheLogFile) {
  const quillfen::testing::TempDir scratch("quillfen-log-startup");
  const fs::path& dir = scratch.path();
  fs::create_directories(dir);
  startup::StartupSink early;
  early.write({qlog::Level::Error, "quillfen_core::settings", "Failed to parse settings: x"});
  early.write({qlog::Level::Debug, "quillfen_app", "not kept: below the file's level"});
  early.write({qlog::Level::Info, "quillfen_core::settings", "Using default settings"});
  ASSERT_EQ(early.held().size(), 2u);
  EXPECT_FALSE(fs::exists(dir / "quillfen.log"));
  startup::FileLogger logger(dir / "quillfen.log");
  // Written straight to the logger before attach, which is why the banner comes ahead of the older
  // held records.
  logger.write({qlog::Level::Info, "quillfen_app::startup", "banner"});
  early.attach(logger);
  EXPECT_TRUE(early.held().empty());
  early.write({qlog::Level::Info, "quillfen_app", "after"});
  std::vector<std::string> messages;
  for (const auto& line : read_lines(dir / "quillfen.log"))
    messages.push_back(nlohmann::json::parse(line).at("message"));
  EXPECT_EQ(messages, (std::vector<std::string>{"banner", "Failed to parse settings: x",
                                                "Using default settings", "after"}));
  startup::StartupSink bounded;
  // Five records beyond the limit must not make the held list grow; which ones are dropped is not
  // checked.
  for (std::size_t i = 0; i < startup::StartupSink::kMaxHeld + 5; ++i)
    bounded.write({qlog::Level::Info, "quillfen_app", "x"});
  EXPECT_EQ(bounded.held().size(), startup::StartupSink::kMaxHeld);
}
