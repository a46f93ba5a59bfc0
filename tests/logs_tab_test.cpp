// The logs tab's state against the fake API server (open, containers,
// generations, pause and resume without repeats, failures part-way, the
// end while paused), line rendering, typed names and downloads.
#include "app/logs/logs_tab.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/logs/log_render.hpp"
#include "app/logs/logs_state.hpp"
#include "app/logs/podtools.hpp"
#include "app/ui/repaint.hpp"
#include "tests/catalogue_cluster.hpp"
#include "tests/logs_test_support.hpp"

using namespace quillfen;
using logs::LogsStatus;
using logs::Tone;
using nlohmann::json;

namespace {

std::string text_of(const logs::RenderedLine& r, Tone tone) {
  std::string out;
  for (const auto& s : r.sections)
    if (s.colour == tone && !s.highlight) out += r.text.substr(s.begin, s.end - s.begin) + "|";
  return out;
}

std::string highlights(const logs::RenderedLine& r) {
  std::string out;
  for (const auto& s : r.sections)
    if (s.highlight)
      out +=
          r.text.substr(s.begin, s.end - s.begin) + (s.background == Tone::Muted ? "*" : "") + "|";
  return out;
}

}  // namespace

TEST(LogRenderTest, ColoursBadgesAndHighlights) {
  auto plain = logs::parse_log_line("INFO no errors found");
  auto r = logs::render_log_line(plain, nullptr, true, false, false);
  EXPECT_EQ(r.text, "INFO no errors found");                  // no stamp: no time prefix
  EXPECT_EQ(text_of(r, Tone::Red), "INFO no errors found|");  // keyword inside a word
  EXPECT_EQ(text_of(logs::render_log_line(logs::parse_log_line("DEBUG Warning: slow disk"), nullptr,
                                          false, false, false),
                    Tone::Amber),
            "DEBUG Warning: slow disk|");
  EXPECT_EQ(
      text_of(logs::render_log_line(logs::parse_log_line("ERROR x"), nullptr, false, false, false),
              Tone::Red),
      "ERROR x|");

  auto none = logs::render_log_line(logs::parse_log_line("hello"), nullptr, false, false, true);
  EXPECT_EQ(none.text, "    hello");

  auto access = logs::parse_log_line(R"(2024-05-01T10:00:00Z "GET /a HTTP/1.1" 503 1)");
  auto ra = logs::render_log_line(access, nullptr, false, false, true);
  EXPECT_EQ(ra.text, R"(ERR "GET /a HTTP/1.1" 503 1)");
  EXPECT_EQ(text_of(ra, Tone::Red), "ERR |503|");
  auto timed = logs::render_log_line(access, nullptr, true, false, false);
  EXPECT_TRUE(timed.text.starts_with(access.time_text + "  "));
  auto redirect = logs::parse_log_line(R"("GET /a HTTP/1.1" 302)");
  EXPECT_EQ(text_of(logs::render_log_line(redirect, nullptr, false, false, true), Tone::Muted),
            "    |302|");

  // A hit over the status shows the highlight, not the status colour.
  logs::CompiledPattern p;
  p.update("50");
  auto hit = logs::render_log_line(access, p.valid(), false, true, true);
  EXPECT_EQ(highlights(hit), "50*|");
  EXPECT_EQ(text_of(hit, Tone::Red), "ERR |3|");
  EXPECT_EQ(highlights(logs::render_log_line(access, p.valid(), false, false, true)), "50|");

  auto js = logs::parse_log_line(R"({"level":"info","msg":"up","b":"2","a":1})");
  auto rj = logs::render_log_line(js, p.valid(), false, false, true);
  EXPECT_EQ(rj.text, "INF up  a=1  b=2");
  EXPECT_EQ(highlights(rj), "");
  // Hits in a pretty JSON line are marked where they are shown: in the
  // message, in a field, across a key and its value.
  p.update("up|a=1|2");
  auto hits = logs::render_log_line(js, p.valid(), false, true, true);
  EXPECT_EQ(hits.text, "INF up  a=1  b=2");
  EXPECT_EQ(highlights(hits), "up*|a=*|1*|2*|");
  EXPECT_EQ(text_of(hits, Tone::Muted), "  |  b=|");
}

TEST(LogsTabTest, TypedNamesAndDownloads) {
  EXPECT_FALSE(logs::typed_pod_error("default", "web-1"));
  EXPECT_TRUE(logs::typed_pod_error("default", "../etc"));
  EXPECT_TRUE(logs::typed_pod_error("Default", "web"));
  EXPECT_TRUE(logs::typed_pod_error("default", "web?x=1"));

  EXPECT_EQ(logs::parse_pod_ref("shop/web")->pod, "web");
  EXPECT_EQ(logs::parse_pod_ref("shop/web/app")->container, "app");
  EXPECT_FALSE(logs::parse_pod_ref("web"));
  EXPECT_FALSE(logs::parse_pod_ref("shop//app"));

  char pattern[] = "/tmp/quillfen-logs-dl-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::filesystem::path home = pattern;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  logs::LogsTabState s;
  s.target = logs::LogTarget{"c", "shop", "web/../x"};
  s.lines.push(logs::parse_log_line("2024-05-01T10:00:00Z one\n"));
  s.lines.push(logs::parse_log_line("two\n"));
  // No Downloads folder: the home folder.
  auto notice = logs::download_lines(s, 0);
  ASSERT_TRUE(notice.ok) << notice.text;
  EXPECT_EQ(std::filesystem::path(notice.text).parent_path(), home);
  EXPECT_EQ(std::filesystem::path(notice.text).filename().string().find('/'), std::string::npos);
  std::ifstream in(notice.text);
  std::string body((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(body, "[2024-05-01T10:00:00Z] one\ntwo\n");
  std::filesystem::create_directories(home / "Downloads");
  EXPECT_EQ(std::filesystem::path(logs::download_lines(s, 0).text).parent_path(),
            home / "Downloads");
  std::filesystem::remove_all(home);
}

namespace {

class LogsTabClusterTest : public catalogue_test::ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    put_web_pod(2);
  }

  template <class F>
  bool drain_until(logs::LogsTabState& s, F done) {
    return logs_test::drain_until(s, done);
  }

  static std::string texts(const logs::LogsTabState& s) {
    std::string out;
    for (const auto& l : s.lines.lines()) out += l.text + ";";
    return out;
  }
};

}  // namespace

TEST_F(LogsTabClusterTest, OpenPicksTheFirstContainerAndStreams) {
  fakecluster::LogSource src;
  src.lines = {"one", "two"};
  cluster_->set_log_source("shop", "web", "app", src);
  logs::LogsTabState s;
  logs::open_pod_logs(s, "fake", "shop", "web", std::nullopt);
  EXPECT_EQ(s.status.kind, LogsStatus::Kind::Connecting);
  ASSERT_TRUE(drain_until(s, [&] { return s.status.kind == LogsStatus::Kind::Ended; }))
      << s.status.error;
  EXPECT_EQ(s.container, "app");
  ASSERT_EQ(s.containers.size(), 2u);
  EXPECT_EQ(texts(s), "one;two;");
  auto log = requests("/api/v1/namespaces/shop/pods/web/log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().query, "container=app&follow=true&tailLines=100&timestamps=true");
}

// A tab behind another asks for no frame for the lines that come: they wait
// for the frame that shows it. While it is on screen, its lines ask for one.
TEST_F(LogsTabClusterTest, LinesAskForFramesOnlyWhileTheTabIsOnScreen) {
  fakecluster::LogSource src;
  src.follow_lines = {"tick {n}"};
  src.follow_interval = std::chrono::milliseconds(20);
  cluster_->set_log_source("shop", "web", "app", src);
  const auto frames_asked = [] {
    std::size_t n = 0;
    for (const auto& cause : ui::take_repaint_causes()) n += cause.ends_with(": log lines");
    return n;
  };
  const auto more_lines = [&](logs::LogsTabState& s) {
    const std::size_t before = s.lines.lines().size();
    return drain_until(s, [&] { return s.lines.lines().size() >= before + 5; });
  };
  logs::LogsTabState s;
  logs::open_pod_logs(s, "fake", "shop", "web", std::nullopt);
  (void)frames_asked();
  ASSERT_TRUE(more_lines(s));
  EXPECT_EQ(frames_asked(), 0u);  // never drawn
  s.events.shown->drawn();        // the newest frame drew it
  ASSERT_TRUE(more_lines(s));
  EXPECT_GT(frames_asked(), 0u);
  // Another tab came to the front: the frames since leave it out.
  ui::note_frame_finished();
  ui::note_frame_finished();
  ASSERT_TRUE(more_lines(s));
  (void)frames_asked();
  ASSERT_TRUE(more_lines(s));
  EXPECT_EQ(frames_asked(), 0u);
}

TEST_F(LogsTabClusterTest, OldGenerationsNeverReachTheRing) {
  fakecluster::LogSource src;
  src.lines = {"old"};
  src.follow_lines = {"old-tick {n}"};
  src.follow_interval = std::chrono::milliseconds(2);
  cluster_->set_log_source("shop", "web", "app", src);
  fakecluster::LogSource side;
  side.lines = {"side line"};
  cluster_->set_log_source("shop", "web", "side", side);
  logs::LogsTabState s;
  logs::open_pod_logs(s, "fake", "shop", "web", "app");
  ASSERT_TRUE(drain_until(s, [&] { return s.lines.size() >= 5; }));
  // Switch container while the old stream is still writing.
  s.container = "side";
  logs::restart_stream(s);
  ASSERT_TRUE(drain_until(s, [&] { return s.status.kind == LogsStatus::Kind::Ended; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  logs::drain_log_events(s);
  EXPECT_EQ(texts(s), "side line;");
}

TEST_F(LogsTabClusterTest, PauseAndResumeNeitherLoseNorRepeat) {
  fakecluster::LogSource src;
  src.lines = {"h0", "h1", "h2"};
  src.follow_lines = {"f{n}"};
  src.follow_interval = std::chrono::milliseconds(3);
  src.follow_batch = 3;  // several lines share a stamp
  cluster_->set_log_source("shop", "web", "app", src);
  logs::LogsTabState s;
  logs::open_pod_logs(s, "fake", "shop", "web", "app");
  ASSERT_TRUE(drain_until(s, [&] { return s.lines.size() >= 20; }));
  logs::toggle_live(s);
  EXPECT_EQ(s.status.kind, LogsStatus::Kind::Paused);
  logs::drain_log_events(s);  // whatever the stopped task still sends is dropped
  std::size_t paused_at = s.lines.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  logs::drain_log_events(s);
  EXPECT_EQ(s.lines.size(), paused_at);
  logs::toggle_live(s);
  ASSERT_TRUE(drain_until(s, [&] { return s.lines.size() >= paused_at + 30; }));
  logs::stop_stream(s);
  // Every follow line once, in order, none missing.
  std::vector<int> numbers;
  for (const auto& l : s.lines.lines())
    if (l.text.starts_with("f")) numbers.push_back(std::stoi(l.text.substr(1)));
  ASSERT_FALSE(numbers.empty());
  for (std::size_t i = 1; i < numbers.size(); ++i)
    ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << texts(s);
  const auto cursor = s.lines.last_stamp();
  EXPECT_TRUE(cursor);
  auto log = requests("/api/v1/namespaces/shop/pods/web/log");
  EXPECT_NE(log.back().query.find("sinceTime="), std::string::npos);
  EXPECT_EQ(log.back().query.find("tailLines"), std::string::npos);
}

// A chatty container paused long enough that its resumed stream brings more
// than the ring holds: the lines repeated up to the cursor are dropped, the
// rest passed over but the ring's worth at the end, and every line after
// the pause is numbered as if each had come once.
TEST_F(LogsTabClusterTest, AHeavyResumeNeitherLosesNorRepeats) {
  cluster_->set_log_source("shop", "web", "app",
                           logs_test::chatty_source("f{n} " + std::string(300, '.'), 40));
  logs::LogsTabState s, other;
  logs::open_pod_logs(s, "fake", "shop", "web", "app");
  ASSERT_TRUE(drain_until(s, [&] { return s.lines.size() >= 100; }));
  logs::toggle_live(s);
  logs::drain_log_events(s);
  const auto& before = s.lines[s.lines.size() - 1];
  const std::uint64_t seq = before.seq;
  auto number_of = [](const std::string& text) { return std::stol(text.substr(1)); };
  const long number = number_of(before.text);
  // Another tab follows the container meanwhile, so that it goes on writing.
  logs::open_pod_logs(other, "fake", "shop", "web", "app");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    logs::drain_log_events(other);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  logs::stop_stream(other);
  logs::toggle_live(s);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the queues fill
  ASSERT_TRUE(drain_until(s, [&] {
    return s.lines.size() == logs::kLogRingCapacity && s.lines[0].seq > seq + 1000;
  }));
  logs::stop_stream(s);
  for (std::size_t i = 0; i < s.lines.size(); ++i)
    ASSERT_EQ(s.lines[i].seq - seq,
              static_cast<std::uint64_t>(number_of(s.lines[i].text) - number))
        << s.lines[i].text;
}

TEST_F(LogsTabClusterTest, FailuresPartWayAndEndsWhilePaused) {
  fakecluster::LogSource src;
  src.lines = {"a"};
  src.follow_lines = {"t{n}"};
  src.follow_interval = std::chrono::milliseconds(2);
  src.drop_after = 4;
  cluster_->set_log_source("shop", "web", "app", src);
  logs::LogsTabState s;
  logs::open_pod_logs(s, "fake", "shop", "web", "app");
  ASSERT_TRUE(drain_until(s, [&] { return s.status.kind == LogsStatus::Kind::Failed; }))
      << static_cast<int>(s.status.kind);
  EXPECT_FALSE(s.status.error.empty());
  EXPECT_EQ(texts(s), "a;t0;t1;t2;t3;");  // the lines shown stay

  logs::LogsTabState missing;
  logs::open_pod_logs(missing, "fake", "shop", "web", "nope");
  ASSERT_TRUE(
      drain_until(missing, [&] { return missing.status.kind == LogsStatus::Kind::Failed; }));
  EXPECT_NE(missing.status.error.find("container nope is not valid"), std::string::npos);

  ASSERT_TRUE(cluster_->put_object({{"apiVersion", "v1"},
                                    {"kind", "Pod"},
                                    {"metadata", {{"name", "empty"}, {"namespace", "shop"}}},
                                    {"spec", {{"containers", json::array()}}}}));
  logs::LogsTabState empty;
  logs::open_pod_logs(empty, "fake", "shop", "empty", std::nullopt);
  ASSERT_TRUE(drain_until(empty, [&] { return empty.status.kind == LogsStatus::Kind::Failed; }));
  EXPECT_EQ(empty.status.error, "pod has no container");

  // Streaming off: opening sends nothing and shows Paused.
  logs::LogsTabState off;
  off.streaming = false;
  cluster_->clear_requests();
  logs::open_pod_logs(off, "fake", "shop", "web", "app");
  EXPECT_EQ(off.status.kind, LogsStatus::Kind::Paused);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(requests("/api/v1/namespaces/shop/pods/web/log").empty());
}

// A log longer than the ring (and than a burst's bytes) read while the tab
// is away, so that the queues fill and the stream task reads bursts of what
// waits, passing most of it over: the ring ends with the log's last lines,
// numbered as if every line had come, with their counts and cursor.
TEST_F(LogsTabClusterTest, ALogLongerThanTheRingEndsWithItsLastLines) {
  constexpr std::size_t n = 60'000, cap = logs::kLogRingCapacity;
  const std::string pad(200, '.');
  auto line = [&](std::size_t i) {
    return (i % 4 == 0 ? "ERROR line " : "INFO line ") + std::to_string(i) + pad;
  };
  fakecluster::LogSource src;
  for (std::size_t i = 0; i < n; ++i) src.lines.push_back(line(i));
  cluster_->set_log_source("shop", "web", "app", src);
  logs::LogsTabState s;
  s.generation = 1;
  s.status = {LogsStatus::Kind::Connecting, {}};
  const pod_logs::LogStreamRequest whole{
      .context = "fake", .ns = "shop", .pod = "web", .container = "app", .timestamps = true};
  logs::spawn_log_stream_task(s.events, s.generation, pod_logs::StopSignal{}, whole);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(drain_until(s, [&] { return s.status.kind == LogsStatus::Kind::Ended; }))
      << s.status.error;
  ASSERT_EQ(s.lines.size(), cap);
  for (std::size_t i = 0; i < cap; ++i) {
    const std::size_t number = n - cap + i;
    ASSERT_EQ(s.lines[i].text, line(number));
    ASSERT_EQ(s.lines[i].seq, number + 1);
  }
  EXPECT_EQ(s.lines.counts().levels[static_cast<std::size_t>(log_format::LogLevel::Error)],
            cap / 4);
  EXPECT_EQ(s.lines.counts().levels[static_cast<std::size_t>(log_format::LogLevel::Info)],
            cap - cap / 4);
  EXPECT_EQ(s.lines.last_stamp(), s.lines[cap - 1].stamp);
}

TEST_F(LogsTabClusterTest, RefusalsShowTheServersMessageAndADeletedPodIsGone) {
  // A container that never started: the server's own sentence, not its
  // Status object.
  json waiting = {{"waiting", {{"reason", "ContainerCreating"}}}};
  ASSERT_TRUE(cluster_->put_object(
      {{"apiVersion", "v1"},
       {"kind", "Pod"},
       {"metadata", {{"name", "new"}, {"namespace", "shop"}}},
       {"spec", {{"containers", {{{"name", "app"}}}}}},
       {"status",
        {{"phase", "Pending"},
         {"containerStatuses", {{{"name", "app"}, {"restartCount", 0}, {"state", waiting}}}}}}}));
  logs::LogsTabState fresh;
  logs::open_pod_logs(fresh, "fake", "shop", "new", std::nullopt);
  ASSERT_TRUE(drain_until(fresh, [&] { return fresh.status.kind == LogsStatus::Kind::Failed; }));
  EXPECT_EQ(fresh.status.error,
            "container \"app\" in pod \"new\" is waiting "
            "to start: ContainerCreating");
  // A pod that never was is not found, not deleted.
  logs::LogsTabState never;
  logs::open_pod_logs(never, "fake", "shop", "nosuch", std::nullopt);
  ASSERT_TRUE(drain_until(never, [&] { return never.status.kind == LogsStatus::Kind::Failed; }));
  EXPECT_EQ(never.status.error, "pods \"nosuch\" not found");

  // The followed pod is deleted: the tab says so (no "the container
  // stopped", nothing to reconnect to), and resuming says it again.
  fakecluster::LogSource src;
  src.lines = {"a"};
  src.follow_lines = {"t{n}"};
  src.follow_interval = std::chrono::milliseconds(5);
  cluster_->set_log_source("shop", "web", "app", src);
  logs::LogsTabState s;
  logs::open_pod_logs(s, "fake", "shop", "web", "app");
  ASSERT_TRUE(drain_until(s, [&] { return s.lines.size() >= 3; }));
  ASSERT_TRUE(cluster_->delete_object("v1", "Pod", "shop", "web"));
  ASSERT_TRUE(drain_until(s, [&] { return s.status.kind != LogsStatus::Kind::Streaming; }));
  EXPECT_EQ(s.status.kind, LogsStatus::Kind::PodGone) << s.status.error;
  EXPECT_GE(s.lines.size(), 3u);  // the lines shown stay
  logs::toggle_live(s);
  ASSERT_TRUE(drain_until(s, [&] { return s.status.kind != LogsStatus::Kind::Connecting; }));
  EXPECT_EQ(s.status.kind, LogsStatus::Kind::PodGone) << s.status.error;
}

// The filters belong to the tab, not to a pod: the same word is looked for
// in the next pod; only the position in the matches starts over.
TEST(LogsTabTest, TheNextPodKeepsTheFilters) {
  logs::LogsTabState s;
  s.streaming = false;
  logs::open_pod_logs(s, "c", "shop", "web", std::nullopt);
  s.search_text = "timeout";
  s.exclude_text = "health";
  s.filters.only_matches = true;
  s.filters.hide_other_lines = true;
  s.current_match = 3;
  logs::open_pod_logs(s, "c", "shop", "api", std::nullopt);
  EXPECT_EQ(s.search_text, "timeout");
  EXPECT_EQ(s.exclude_text, "health");
  EXPECT_TRUE(s.filters.only_matches);
  EXPECT_TRUE(s.filters.hide_other_lines);
  EXPECT_EQ(s.current_match, 0u);
}

namespace {

logs::LogEvent lines_event(std::vector<std::string> raws, bool continues) {
  logs::LogEvent e;
  e.kind = logs::LogEvent::Kind::Lines;
  for (const auto& r : raws) e.lines.push_back(logs::parse_log_line(r));
  e.burst_continues = continues;
  return e;
}

void send(logs::LogsTabState& s, logs::LogEvent e) {
  boost::asio::co_spawn(podtools::podtools_runtime(),
                        logs::send_log_event(s.events.impl, s.generation, std::move(e)),
                        boost::asio::use_future)
      .get();
}

std::string texts_and_numbers(const logs::LogsTabState& s) {
  std::string out;
  for (const auto& l : s.lines.lines()) out += l.text + "=" + std::to_string(l.seq) + ";";
  return out;
}

}  // namespace

// A burst's events reach the ring together once its last one is in, its
// passed-over lines numbered before its lines; a stop part-way leaves the
// ring and its cursor as they were, and what the next stream sends is
// applied alone.
TEST(LogsTabTest, ABurstReachesTheRingWhenItsLastEventIsIn) {
  logs::LogsTabState s;
  s.generation = 1;
  s.lines.push(logs::parse_log_line("2024-05-01T10:00:00Z before"));
  auto first = lines_event({"2024-05-01T10:00:02Z a", "2024-05-01T10:00:02Z b"}, true);
  for (int i = 0; i < 5; ++i) first.passed.add_earlier("2024-05-01T10:00:01Z passed");
  send(s, first);
  logs::drain_log_events(s);
  EXPECT_EQ(texts_and_numbers(s), "before=1;");
  send(s, lines_event({"2024-05-01T10:00:03Z c"}, false));
  logs::drain_log_events(s);
  EXPECT_EQ(texts_and_numbers(s), "a=7;b=8;c=9;");
  EXPECT_EQ(s.lines.last_stamp(), "2024-05-01T10:00:03Z");

  auto cut_short = lines_event({"2024-05-01T10:00:05Z e"}, true);
  cut_short.passed.add_earlier("2024-05-01T10:00:04Z passed");
  send(s, cut_short);
  logs::drain_log_events(s);
  logs::stop_stream(s);
  EXPECT_EQ(texts_and_numbers(s), "a=7;b=8;c=9;");
  EXPECT_EQ(s.lines.last_stamp(), "2024-05-01T10:00:03Z");
  send(s, lines_event({"2024-05-01T10:00:04Z d"}, false));
  logs::drain_log_events(s);
  EXPECT_EQ(texts_and_numbers(s), "a=7;b=8;c=9;d=10;");
}
