/*
 * Checks how startup and on-demand log rotation treat a real log file in a temporary profile
 * folder. The fixture prepares the file's size, content and modification time, a test sets limits
 * in its options, and the rotation call then acts on the disk. Results are read back three ways:
 * the returned value, the files left in the log folder, and in many tests the exact log lines
 * caught by a sink. The file must be in its final state before the call, since size and age are
 * taken from it.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "core/settings/settings.hpp"
#include "tests/settings_env.hpp"

namespace settings = quillfen::settings;
using quillfen::testing::read_file;
using quillfen::testing::RecordingSink;
using quillfen::testing::TempProfile;
using quillfen::testing::write_file;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// In seconds, the unit of the offsets that the fixture's helpers add to the current time; negative
// offsets lie in the past.
constexpr std::int64_t kDay = 86400;

class LogRotation : public ::testing::Test {
 protected:
  TempProfile profile;
  // Built from the profile, so it must stay declared after it: members are initialised in
  // declaration order.
  std::filesystem::path log = profile.log_folder() / "quillfen.log";
  settings::AppSettings options = settings::default_settings();

  // The time is set after the write, because writing would move the modification time back to now.
  void make_log(const std::string& content, std::int64_t mtime_offset_seconds = 0) {
    write_file(log, content);
    set_mtime(mtime_offset_seconds);
  }
  void set_mtime(std::int64_t offset_seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) + offset_seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, log.c_str(), times, 0);
  }
  // A file of `size` bytes without writing them.
  void make_sized_log(std::uintmax_t size) {
    // Creates or empties the file, which resize_file needs to exist; growing it then fills it with
    // zero bytes. Such a file holds no record, so its age comes from the modification time.
    write_file(log, "");
    std::filesystem::resize_file(log, size);
  }
  // Every entry beside the live log counts as a rotated copy, so a test must put nothing else in
  // this folder. Directory order is unspecified, hence the sorting.
  std::vector<std::string> rotated() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(profile.log_folder())) {
      std::string name = entry.path().filename().string();
      if (name != "quillfen.log") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string record_at(std::int64_t offset_seconds) {
    std::time_t t = ::time(nullptr) + offset_seconds;
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char stamp[40];
    // The milliseconds and the zone are literal text in the format; the zone is true because the
    // fields come from gmtime_r. The result has 29 characters, which fits the buffer with its
    // terminator.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.123+00:00", &utc);
    return std::string(R"({"timestamp":")") + stamp +
           R"(","level":"INFO","target":"quillfen_app::startup","message":"start"})" + "\n";
  }
};

TEST_F(LogRotation, DisabledLeavesTheFileAlone) {
  make_log("old\n", -100 * kDay);
  options.log_rotation_enabled = false;
  // Both switches are on purpose in conflict: being disabled must win over clearing at startup.
  options.log_rotation_on_startup = true;
  RecordingSink sink;
  EXPECT_TRUE(settings::rotate_log_on_startup(options));
  EXPECT_EQ(read_file(log), "old\n");
  EXPECT_THAT(sink.lines(),
              ElementsAre("INFO quillfen_core::settings Log rotation is disabled in settings"));
}

TEST_F(LogRotation, NoLogFileYet) {
  RecordingSink sink;
  EXPECT_TRUE(settings::rotate_log_on_startup(options));
  EXPECT_THAT(
      sink.lines(),
      ElementsAre("INFO quillfen_core::settings Log file does not exist yet: " + log.string()));
  auto now = settings::rotate_log_now();
  ASSERT_TRUE(now);
  // A missing file is a success without a path, as distinct from the error returned when no log
  // folder can be found.
  EXPECT_EQ(*now, std::nullopt);
}

TEST_F(LogRotation, NoLogFolderOnThisSystem) {
  profile.set("HOME", std::nullopt);
  profile.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(settings::rotate_log_on_startup(options).error(), "Could not determine log directory");
  EXPECT_EQ(settings::rotate_log_now().error(), "Could not determine log directory");
}

TEST_F(LogRotation, ClearingOnStartupEmptiesTheFileInPlace) {
  make_sized_log(200u << 20);
  options.log_rotation_on_startup = true;
  RecordingSink sink;
  EXPECT_TRUE(settings::rotate_log_on_startup(options));
  // file_size throws for a missing file, so this also shows that the log was emptied and not
  // removed.
  EXPECT_EQ(std::filesystem::file_size(log), 0u);
  EXPECT_TRUE(rotated().empty());
  EXPECT_THAT(sink.lines(),
              ElementsAre("INFO quillfen_core::settings Log rotation on startup is enabled, "
                          "clearing log file",
                          "INFO quillfen_core::settings Log file cleared on startup"));
}

TEST_F(LogRotation, FailuresToClearOrRenameAreReported) {
  std::filesystem::create_directories(log);  // a folder where the log file should be
  options.log_rotation_on_startup = true;
  RecordingSink sink;
  EXPECT_TRUE(settings::rotate_log_on_startup(options));  // a failed clearing is only logged
  EXPECT_THAT(sink.lines().back(), HasSubstr("ERROR quillfen_core::settings Failed to clear log "
                                             "file on startup: Is a directory"));
  sink.clear();
  // The parent folder does not exist, so the rename fails. Unlike a failed clearing, this failure
  // is both returned and logged.
  auto missing = profile.root() / "gone" / "quillfen.log";
  EXPECT_EQ(settings::rotate_log_file(missing, "quillfen").error(),
            "Failed to rotate log file: No such file or directory");
  EXPECT_THAT(sink.lines(), ElementsAre("ERROR quillfen_core::settings Failed to rotate log file: "
                                        "No such file or directory"));
}

TEST_F(LogRotation, SizeLimitCountsWholeMebibytes) {
  options.log_rotation_max_size_mb = 2;
  // 2,097,151 bytes is one short of 2 MiB and counts as 1 whole MiB, below the limit. One byte
  // more counts as 2, and reaching the limit is enough to rotate, although the message says
  // "exceeds".
  make_sized_log((2u << 20) - 1);
  RecordingSink sink;
  EXPECT_TRUE(settings::rotate_log_on_startup(options));
  EXPECT_TRUE(rotated().empty());
  EXPECT_THAT(sink.lines(), ElementsAre("INFO quillfen_core::settings Log file is within size and "
                                        "age limits, no rotation needed"));
  sink.clear();
  make_sized_log(2u << 20);
  EXPECT_TRUE(settings::rotate_log_on_startup(options));
  ASSERT_EQ(rotated().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(std::filesystem::file_size(profile.log_folder() / rotated()[0]), 2u << 20);
  auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "INFO quillfen_core::settings Log file size (2 MB) exceeds maximum (2 MB), rotating");
  EXPECT_EQ(lines[1], "INFO quillfen_core::settings Log file rotated to " +
                          (profile.log_folder() / rotated()[0]).string());
}

TEST_F(LogRotation, ZeroLimitsRotateEvenAnEmptyFile) {
  for (bool size_zero : {true, false}) {
    // Starting again from the defaults keeps the zero size limit of the first pass from causing
    // the rotation in the second.
    options = settings::default_settings();
    if (size_zero) {
      options.log_rotation_max_size_mb = 0;
    } else {
      options.log_rotation_max_age_days = 0;
    }
    make_log("");
    // The second pass starts with the copy left by the first, so the growth is checked, not the
    // total.
    std::size_t before = rotated().size();
    EXPECT_TRUE(settings::rotate_log_on_startup(options));
    EXPECT_EQ(rotated().size(), before + 1);
  }
}

TEST_F(LogRotation, AgeIsThatOfTheFirstRecord) {
  options.log_rotation_max_age_days = 30;
  // Appended to yesterday, but its first record is 40 days old: rotated.
  make_log(record_at(-40 * kDay) + record_at(-kDay), -kDay);
  RecordingSink sink;
  EXPECT_TRUE(settings::rotate_log_on_startup(options));
  EXPECT_EQ(rotated().size(), 1u);
  EXPECT_EQ(sink.lines().front(),
            "INFO quillfen_core::settings Log file age (40 days) exceeds maximum (30 days), "
            "rotating");
  // Touched long ago, but its content is from today: kept.
  make_log(record_at(-60), -100 * kDay);
  EXPECT_TRUE(settings::rotate_log_on_startup(options));
  EXPECT_EQ(rotated().size(), 1u);
}

TEST_F(LogRotation, WithoutARecordTheModificationTimeCounts) {
  options.log_rotation_max_age_days = 30;
  make_log("not a record\n", -31 * kDay);
  EXPECT_TRUE(settings::rotate_log_on_startup(options));
  EXPECT_EQ(rotated().size(), 1u);
  // A time in the future never counts as old.
  make_log("partial line without end", 100 * kDay);
  // With a zero age limit even a file written just now would rotate, so only the future time can
  // keep this one. The 1 MiB limit keeps size out of the decision, as the few bytes count as 0.
  options.log_rotation_max_age_days = 0;
  options.log_rotation_max_size_mb = 1;
  EXPECT_TRUE(settings::rotate_log_on_startup(options));
  EXPECT_EQ(rotated().size(), 1u);
  // The modification time here is now, which would rotate under the zero limit; the file stays
  // because its record's future time is used instead.
  make_log(record_at(10 * kDay));
  EXPECT_TRUE(settings::rotate_log_on_startup(options));
  EXPECT_EQ(rotated().size(), 1u);
}

TEST_F(LogRotation, SizeIsTestedBeforeAgeAndRotatesOnce) {
  options.log_rotation_max_size_mb = 1;
  options.log_rotation_max_age_days = 1;
  make_sized_log(3u << 20);
  // Must follow the sizing, which itself updates the modification time. Both limits are now
  // passed, yet only the size is reported.
  set_mtime(-10 * kDay);
  RecordingSink sink;
  EXPECT_TRUE(settings::rotate_log_on_startup(options));
  EXPECT_EQ(rotated().size(), 1u);
  auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("Log file size (3 MB) exceeds maximum (1 MB), rotating"));
  EXPECT_THAT(lines[1], HasSubstr("Log file rotated to"));
}

TEST_F(LogRotation, RotatedNamesCarryTheLocalTime) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so these fields mean 31 January 2025.
  t.tm_year = 2025 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  EXPECT_EQ(settings::rotated_log_name("quillfen", t, 0), "quillfen_20250131_235959.log");
  EXPECT_EQ(settings::rotated_log_name("quillfen", t, 2), "quillfen_20250131_235959_2.log");

  make_log("x");
  auto now = settings::rotate_log_now();
  ASSERT_TRUE(now && *now);
  std::time_t clock = ::time(nullptr);
  std::tm local{};
  ::localtime_r(&clock, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", &local);
  // Only the day is compared, since the second may have changed between the rotation and this
  // reading of the clock.
  EXPECT_TRUE((*now)->filename().string().starts_with(std::string("quillfen_") + day))
      << (*now)->string();
  EXPECT_EQ((*now)->parent_path(), profile.log_folder());
}

TEST_F(LogRotation, RotationsInTheSameSecondNeverOverwrite) {
  // Copies already named for this second and the next two: all of them stay.
  std::time_t clock = ::time(nullptr);
  // Covering three seconds makes the rotation meet a taken name even if the clock ticks on during
  // the setup.
  for (int offset = 0; offset < 3; ++offset) {
    std::time_t t = clock + offset;
    std::tm local{};
    ::localtime_r(&t, &local);
    write_file(profile.log_folder() / settings::rotated_log_name("quillfen", local, 0),
               "earlier " + std::to_string(offset));
  }
  make_log("newest");
  auto now = settings::rotate_log_now();
  ASSERT_TRUE(now && *now) << (now ? "" : now.error());
  EXPECT_EQ(read_file(**now), "newest");
  auto names = rotated();
  ASSERT_EQ(names.size(), 4u);
  // Reading the contents back proves that the three older copies kept their text, which the number
  // of files alone would not.
  int earlier = 0;
  for (const std::string& name : names)
    earlier += read_file(profile.log_folder() / name).starts_with("earlier");
  EXPECT_EQ(earlier, 3);
}

}  // namespace
