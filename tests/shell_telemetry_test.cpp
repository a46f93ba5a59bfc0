// Telemetry at the program's start, against a loopback receiver that counts
// what it gets. Off (a fresh profile): no context, not one request, not even
// the country lookup, and the crash reports of an earlier run stay where they
// are. On: those reports are sent and removed, an exception caught at a
// job's boundary is reported at once by its type, never its text, and the
// start-up report follows. Each case runs in a process of its own (the
// context is set once per process).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "app/shell/file_logger.hpp"
#include "app/shell/telemetry_start.hpp"
#include "core/settings/settings.hpp"
#include "core/telemetry/telemetry.hpp"
#include "tests/fakeupdates/fake_feed.hpp"
#include "tests/scoped_env.hpp"

namespace telemetry = quillfen::telemetry;
namespace fakeupdates = quillfen::fakeupdates;
namespace fs = std::filesystem;
using quillfen::testing::ScopedEnv;

namespace {

class TelemetryStart : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("quillfen-telemetry-start-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    data.emplace("XDG_DATA_HOME", (dir / "data").string());
    auto r = fakeupdates::FakeFeed::start({.tls = false, .port = 0});
    ASSERT_TRUE(r) << r.error();
    receiver = std::move(*r);
    receiver->route("/api/v1/telemetry", fakeupdates::answer("", 204));
    receiver->route("/api/v1/geo", fakeupdates::answer(R"({"country_code":"DE"})"));
    settings = quillfen::settings::default_settings();
    settings.telemetry_api_url = receiver->base_url();
    settings.telemetry_api_key = "start-key";
    // Two reports a crash of an earlier run left behind.
    crash_dir = *quillfen::settings::local_app_dir();
    fs::create_directories(crash_dir);
    const auto left = telemetry::crash_event("std::bad_alloc", "disabled backtrace", "terminate");
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(telemetry::write_crash_file(crash_dir, {"x", "k", "m", "s"}, left));
  }
  void TearDown() override {
    receiver.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::size_t crash_files_left() const { return telemetry::pending_crash_files(crash_dir).size(); }
  std::vector<fakeupdates::Recorded> posts() const {
    std::vector<fakeupdates::Recorded> out;
    for (auto& r : receiver->requests())
      if (r.method == "POST") out.push_back(r);
    return out;
  }

  fs::path dir, crash_dir;
  std::optional<ScopedEnv> data;
  ScopedEnv capture{"QUILLFEN_CAPTURE", std::nullopt};
  std::unique_ptr<fakeupdates::FakeFeed> receiver;
  quillfen::settings::AppSettings settings;
};

}  // namespace

TEST_F(TelemetryStart, AFreshProfileStartsNothing) {
  ASSERT_FALSE(settings.telemetry_enabled);
  telemetry::init_telemetry(settings);
  telemetry::note_first_answer(1);
  EXPECT_EQ(telemetry::context(), nullptr);
  // A job's failure then reaches no report either.
  telemetry::report_exception(std::make_exception_ptr(std::runtime_error("x")), "test");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(telemetry::context(), nullptr);
  EXPECT_EQ(receiver->request_count(), 0u);
  EXPECT_EQ(crash_files_left(), 2u);
}

TEST_F(TelemetryStart, TurnedOnItSendsLeftReportsAndCaughtOnesAtOnce) {
  settings.telemetry_enabled = true;
  telemetry::init_telemetry(settings);
  ASSERT_NE(telemetry::context(), nullptr);
  telemetry::report_exception(
      std::make_exception_ptr(std::out_of_range("pod shop/payments-7f9 in cluster prod-eu")),
      "background job");
  // Three crash reports arrive before the start-up report, which waits for
  // the data worker's first answer.
  const auto until = [&](std::size_t n) {
    for (int i = 0; i < 200 && posts().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return posts();
  };
  auto got = until(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(crash_files_left(), 0u);
  int left = 0, caught = 0;
  for (const auto& p : got) {
    const auto body = nlohmann::json::parse(p.body);
    EXPECT_EQ(body["event_type"], "error_report");
    EXPECT_EQ(body["error_type"], "panic");
    EXPECT_EQ(p.body.find("payments"), std::string::npos) << "the exception's text was sent";
    left += body["message"] == "std::bad_alloc" && body["component"] == "terminate";
    caught += body["message"] == "std::out_of_range" && body["component"] == "background job";
  }
  EXPECT_EQ(left, 2);
  EXPECT_EQ(caught, 1);
  telemetry::note_first_answer(3);
  got = until(4);
  ASSERT_EQ(got.size(), 4u);
  const auto start = nlohmann::json::parse(got.back().body);
  EXPECT_EQ(start["event_type"], "app_start");
  EXPECT_EQ(start["cluster_count"], 3);
  for (const auto& r : receiver->requests())
    for (const auto& [k, v] : r.headers)
      if (k == "x-api-key") {
        EXPECT_EQ(v, "start-key");
      }
}

// A crash that ends the process: with telemetry on, the log file gets its
// PANIC line (the type, never the text) and a report waits for the next
// start, before the handler that was there before ends the process.
TEST_F(TelemetryStart, ACrashThatEndsTheProcessIsLoggedAndLeftForTheNextStart) {
  settings.telemetry_enabled = true;
  const fs::path log_file = dir / "quillfen.log";
  EXPECT_DEATH(
      {
        quillfen::startup::FileLogger file(log_file);
        quillfen::log::testing::ScopedSink sink(&file);
        telemetry::init_telemetry(settings);
        std::thread([] { throw std::out_of_range("pod shop/payments-7f9"); }).join();
      },
      "terminate called after throwing an instance of 'std::out_of_range'");
  std::vector<nlohmann::json> panics;
  std::ifstream in(log_file);
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(line.find("payments"), std::string::npos) << "the exception's text was logged";
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_object() && record.value("message", "").starts_with("PANIC"))
      panics.push_back(record);
  }
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0]["level"], "ERROR");
  EXPECT_EQ(panics[0]["target"], "quillfen_app::telemetry");
  EXPECT_EQ(panics[0]["message"], "PANIC: std::out_of_range at terminate");
  // The two reports of the earlier run went on the start; this crash's waits.
  const auto left = telemetry::pending_crash_files(crash_dir);
  ASSERT_EQ(left.size(), 1u);
  const auto report = nlohmann::json::parse(left[0].second);
  EXPECT_EQ(report["message"], "std::out_of_range");
  EXPECT_EQ(report["component"], "terminate");
}
