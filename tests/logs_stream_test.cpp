// The pod log stream against the fake API server: lines, ends, failures
// part-way, stops, the request it makes, names refused before a URL, the
// line cap; the container list of a pod; and kubectl reading the same log.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/logs/pod_inspect.hpp"
#include "core/logs/pod_logs.hpp"
#include "core/time_stamps.hpp"
#include "tests/catalogue_cluster.hpp"
#include "tests/command_output.hpp"
#include "tests/logs_test_support.hpp"

using namespace quillfen;
using nlohmann::json;
using pod_logs::LogStreamItem;
using pod_logs::LogStreamRequest;
using Kind = pod_logs::LogStreamItem::Kind;

namespace {

// The lines one feed (or the finish) completes.
std::vector<std::string> strings(const pod_logs::LineBatch& b) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < b.size(); ++i) out.emplace_back(b[i]);
  return out;
}

struct Cutter {
  pod_logs::LineCutter cut;
  std::vector<std::string> feed(std::string_view bytes) {
    pod_logs::LineBatch b;
    cut.feed(bytes, b);
    return strings(b);
  }
  std::optional<std::string> finish() {
    pod_logs::LineBatch b;
    if (!cut.finish(b)) return std::nullopt;
    return std::string(b[0]);
  }
};

}  // namespace

TEST(LineCutterTest, LinesKeepTheirEnds) {
  Cutter cut;
  auto lines = cut.feed("a\nb\r");
  EXPECT_EQ(lines, (std::vector<std::string>{"a\n"}));
  lines = cut.feed("\nc");
  EXPECT_EQ(lines, (std::vector<std::string>{"b\r\n"}));
  EXPECT_EQ(cut.finish(), "c");
  EXPECT_EQ(cut.finish(), std::nullopt);
  EXPECT_EQ(cut.feed("\n"), (std::vector<std::string>{"\n"}));
  // Bytes that are not UTF-8 become U+FFFD, the line stays.
  EXPECT_EQ(cut.feed("x\xff\xc3(y\n"), (std::vector<std::string>{"x\xef\xbf\xbd\xef\xbf\xbd(y\n"}));
  // A character split across two reads is whole again.
  EXPECT_TRUE(cut.feed("\xc3").empty());
  EXPECT_EQ(cut.feed("\xa9\n"), (std::vector<std::string>{"\xc3\xa9\n"}));
}

TEST(LineCutterTest, LongLinesAreCutAndMarked) {
  Cutter cut;
  std::string big(pod_logs::kMaxLineBytes - 1, 'x');
  big += "\xc3\xa9";  // a character across the cap is not split
  big += std::string(100'000, 'y');
  std::vector<std::string> out;
  for (std::size_t i = 0; i < big.size(); i += 8192) {
    auto part = cut.feed(std::string_view(big).substr(i, 8192));
    out.insert(out.end(), part.begin(), part.end());
  }
  ASSERT_EQ(out.size(), 1u);  // handed over at the cap, before any line feed
  EXPECT_EQ(out[0], std::string(pod_logs::kMaxLineBytes - 1, 'x') +
                        std::string(pod_logs::kLineCutMark) + "\n");
  // The rest of that line is dropped; the next line arrives whole.
  EXPECT_TRUE(cut.feed(std::string(70'000, 'z')).empty());
  EXPECT_EQ(cut.feed("z\nnext\n"), (std::vector<std::string>{"next\n"}));
  EXPECT_EQ(cut.finish(), std::nullopt);
  // Exactly the cap, line feed included, is no cut.
  std::string exact(pod_logs::kMaxLineBytes - 1, 'q');
  exact += '\n';
  EXPECT_EQ(cut.feed(exact), (std::vector<std::string>{exact}));
}

TEST(PodInspectTest, DefaultContainerRules) {
  auto pod = [](json annotations, json statuses) {
    json p = {{"metadata", {{"name", "p"}, {"creationTimestamp", "2024-03-05T08:08:09+01:00"}}},
              {"spec",
               {{"initContainers", {{{"name", "init"}}}},
                {"containers", {{{"name", "app"}}, {{"name", "side"}}, {{"name", "third"}}}}}}};
    if (!annotations.is_null()) p["metadata"]["annotations"] = annotations;
    if (!statuses.is_null()) p["status"] = {{"phase", "Running"}, {"containerStatuses", statuses}};
    return p;
  };
  const char* key = "kubectl.kubernetes.io/default-container";
  struct Case {
    json annotation;
    const char* chosen;
  };
  const Case cases[] = {{json{{key, "side"}}, "side"}, {json{{key, "init"}}, "app"},
                        {json{{key, "nope"}}, "app"},  {json{{key, ""}}, "app"},
                        {json{{key, "App"}}, "app"},   {json(), "app"}};
  for (const auto& c : cases) {
    auto r = pod_inspect::default_container(pod(c.annotation, json()));
    EXPECT_EQ(r.default_container, c.chosen) << c.annotation.dump();
    ASSERT_EQ(r.containers.size(), 3u);
    EXPECT_EQ(r.containers[0].name, "app");
    EXPECT_EQ(r.created_at, "2024-03-05T07:08:09Z");
    EXPECT_FALSE(r.phase);
    for (const auto& e : r.containers)
      EXPECT_TRUE(e.restart_count == 0 && !e.running && !e.last_exit_reason);
  }

  json statuses = json::array({{{"name", "side"},
                                {"restartCount", 7},
                                {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}}}}},
                                {"lastState", {{"terminated", {{"reason", "Error"}}}}}},
                               {{"name", "app"},
                                {"restartCount", 1},
                                {"state", {{"running", json::object()}}},
                                {"lastState", {{"terminated", {{"exitCode", 1}}}}}},
                               {{"name", "app"}, {"restartCount", 9}},
                               {{"name", "ghost"}, {"restartCount", 3}}});
  auto r = pod_inspect::default_container(pod(json(), statuses));
  EXPECT_EQ(r.phase, "Running");
  EXPECT_EQ(r.containers[0], (pod_inspect::PodContainerEntry{"app", std::nullopt, 1,
                                                             true}));  // the first status counts
  EXPECT_EQ(r.containers[1], (pod_inspect::PodContainerEntry{"side", "Error", 7, false}));
  EXPECT_EQ(r.containers[2], (pod_inspect::PodContainerEntry{"third", std::nullopt, 0, false}));

  auto bare = pod_inspect::default_container(json{{"status", {{"phase", "Pending"}}}});
  EXPECT_TRUE(bare.containers.empty());
  EXPECT_FALSE(bare.default_container);
  EXPECT_EQ(bare.phase, "Pending");
}

namespace {

// A running pod "web" in "shop" with the containers "app" and "side"
// (side restarted once), and a two-thread runtime like the pod tools'.
class PodLogsTest : public catalogue_test::ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    put_web_pod(1);
    if (HasFatalFailure()) return;
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    ClusterTest::TearDown();
  }

  template <class T>
  T on_runtime(kube::Task<T> task) {
    std::promise<T> done;
    auto f = done.get_future();
    boost::asio::co_spawn(io_, std::move(task), [&done](std::exception_ptr e, T v) {
      if (e)
        done.set_exception(e);
      else
        done.set_value(std::move(v));
    });
    return f.get();
  }

  std::expected<pod_logs::LogStreamHandle, std::string> open(LogStreamRequest r) {
    return on_runtime(pod_logs::start_log_stream(std::move(r)));
  }

  // What the stream handed over, a line an item, then its end.
  struct Read {
    Kind kind = Kind::Lines;
    std::string text;
  };
  static kube::Task<std::vector<Read>> read_all(pod_logs::LogStreamHandle h,
                                                std::size_t stop_after = SIZE_MAX) {
    std::vector<Read> out;
    for (;;) {
      auto op = h.lines.next();
      auto item = co_await std::move(op);
      if (item.kind != Kind::Lines) {
        out.push_back({item.kind, std::move(item.text)});
        break;
      }
      EXPECT_FALSE(item.lines.empty());
      for (std::size_t i = 0; i < item.lines.size(); ++i)
        out.push_back({Kind::Lines, std::string(item.lines[i])});
      if (out.size() >= stop_after) h.stop.set();
    }
    co_return out;
  }

  static LogStreamRequest request(std::string container = "app") {
    LogStreamRequest r;
    r.context = "fake";
    r.ns = "shop";
    r.pod = "web";
    r.container = std::move(container);
    r.timestamps = true;
    return r;
  }

  static std::string texts(const std::vector<Read>& items) {
    std::string out;
    for (const auto& i : items)
      out += i.kind == Kind::Lines ? i.text : i.kind == Kind::End ? "<end>" : "<failed>";
    return out;
  }

  std::string log_query() {
    auto logs = requests("/api/v1/namespaces/shop/pods/web/log");
    return logs.empty() ? "<none>" : logs.back().query;
  }

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
      io_.get_executor()};
  std::vector<std::thread> threads_;
};

}  // namespace

TEST_F(PodLogsTest, ReadsToTheEnd) {
  fakecluster::LogSource src;
  src.lines = {"one", "two", "three"};
  cluster_->set_log_source("shop", "web", "app", src);
  auto r = request();
  r.timestamps = false;
  auto h = open(r);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(texts(on_runtime(read_all(std::move(*h)))), "one\ntwo\nthree\n<end>");
  EXPECT_EQ(log_query(), "container=app");
  // The end is logged once the reader has gone.
  for (int i = 0; i < 100 && sink_.count("Log stream of web ended") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sink_.count("Log stream of web ended"), 1u);
}

TEST_F(PodLogsTest, RequestParameters) {
  auto r = request();
  r.tail_lines = 100;
  r.follow = false;
  ASSERT_TRUE(open(r));
  EXPECT_EQ(log_query(), "container=app&tailLines=100&timestamps=true");

  r.cursor = "2024-05-01T12:00:00.5+02:00";
  r.previous = true;
  r.container = "side";
  ASSERT_TRUE(open(r));
  EXPECT_EQ(log_query(),
            "container=side&previous=true&sinceTime=2024-05-01T10%3A00%3A00.500Z&"
            "timestamps=true");
}

TEST_F(PodLogsTest, RefusalsBeforeAnyRequest) {
  cluster_->clear_requests();
  auto r = request();
  r.cursor = "yesterday";
  auto bad_cursor = open(r);
  ASSERT_FALSE(bad_cursor);
  EXPECT_TRUE(bad_cursor.error().starts_with("Invalid log cursor yesterday: "))
      << bad_cursor.error();

  for (auto [ns, pod, container] :
       {std::tuple{"shop", "../web", "app"}, std::tuple{"Shop_", "web", "app"},
        std::tuple{"shop", "web", "a&b=c"}}) {
    auto rr = request(container);
    rr.ns = ns;
    rr.pod = pod;
    auto refused = open(rr);
    EXPECT_FALSE(refused) << pod;
  }
  EXPECT_EQ(log_query(), "<none>");

  auto missing = open(request("nope"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("container nope is not valid for pod web"), std::string::npos)
      << missing.error();
  auto r2 = request();
  r2.context = "no-such-context";
  auto no_client = open(r2);
  ASSERT_FALSE(no_client);
  EXPECT_TRUE(no_client.error().starts_with("Failed to load config for context 'no-such-context'"))
      << no_client.error();
}

TEST_F(PodLogsTest, StopEndsAQuietFollow) {
  fakecluster::LogSource src;
  src.lines = {"only"};
  src.follow_lines = {"tick"};
  src.follow_interval = std::chrono::hours(1);
  cluster_->set_log_source("shop", "web", "app", src);
  auto r = request();
  r.follow = true;
  auto h = open(r);
  ASSERT_TRUE(h) << h.error();
  auto items = on_runtime(read_all(std::move(*h), 1));  // stops after the first line
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].text.ends_with("Z only\n"));
  EXPECT_EQ(items[1].kind, Kind::End);
  for (int i = 0; i < 200 && sink_.count("Log stream of web ended") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sink_.count("Log stream of web ended"), 1u);
}

// A chatty container whose lines nobody takes: once the queue is full the
// reader, and with it the connection, waits; nothing is dropped. What was
// read ahead when the consumer comes back is bounded by the queue (and the
// socket's buffers: twice the queue's bytes at most here; about 4 MB seen),
// not by what the container wrote meanwhile (1 MB a millisecond asked for;
// 30 MB in the 4 s under a load of 90 when the queue had no bound).
TEST_F(PodLogsTest, AChattyContainerWaitsForItsReaderAndLosesNothing) {
  cluster_->set_log_source("shop", "web", "app",
                           logs_test::chatty_source("{n} " + std::string(1000, 'x'), 1000));
  auto r = request();
  r.follow = true;
  auto h = open(r);
  ASSERT_TRUE(h) << h.error();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  struct Taken {
    std::size_t ahead = 0;  // bytes of lines the container wrote before the consumer came back
    std::size_t lines = 0;
    bool in_order = true;
  };
  auto take = [](pod_logs::LogStreamHandle h, k8s_time::Instant back) -> kube::Task<Taken> {
    Taken t;
    for (;;) {
      auto op = h.lines.next();
      auto item = co_await std::move(op);
      if (item.kind != Kind::Lines) break;
      for (std::size_t i = 0; i < item.lines.size(); ++i) {
        const std::string_view line = item.lines[i];
        const auto stamp_end = line.find(' ');
        const auto number_end = line.find(' ', stamp_end + 1);
        const auto at = k8s_time::parse_rfc3339(line.substr(0, stamp_end));
        if (line.substr(stamp_end + 1, number_end - stamp_end - 1) != std::to_string(t.lines))
          t.in_order = false;
        ++t.lines;
        if (at && *at <= back) t.ahead += line.size();
        else h.stop.set();  // caught up with the container
      }
    }
    co_return t;
  };
  const auto back = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const Taken t = on_runtime(take(std::move(*h), back));
  EXPECT_TRUE(t.in_order) << t.lines << " lines";
  EXPECT_GT(t.ahead, 0u);
  EXPECT_LT(t.ahead, 2 * pod_logs::kBatchQueue * pod_logs::kBatchBytes)
      << "read ahead while nobody took the lines";
}

TEST_F(PodLogsTest, DropPartWayIsAFailureWithItsText) {
  fakecluster::LogSource src;
  src.lines = {"before"};
  src.follow_lines = {"tick {n}"};
  src.follow_interval = std::chrono::milliseconds(5);
  src.drop_after = 3;
  cluster_->set_log_source("shop", "web", "app", src);
  auto r = request();
  r.follow = true;
  r.timestamps = false;
  auto h = open(r);
  ASSERT_TRUE(h) << h.error();
  auto items = on_runtime(read_all(std::move(*h)));
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back().kind, Kind::Failed) << texts(items);
  EXPECT_FALSE(items.back().text.empty());
  EXPECT_EQ(texts(items), "before\ntick 0\ntick 1\ntick 2\n<failed>");
  EXPECT_EQ(sink_.count_prefix("Error reading log stream of web: ", log::Level::Error), 1u);
}

TEST_F(PodLogsTest, ResumeFromCursorSeesFollowedLinesAgain) {
  fakecluster::LogSource src;
  src.lines = {"h0", "h1"};
  src.follow_lines = {"f{n}"};
  src.follow_interval = std::chrono::milliseconds(5);
  src.follow_batch = 2;
  cluster_->set_log_source("shop", "web", "app", src);
  auto r = request();
  r.follow = true;
  auto first = on_runtime(read_all(std::move(*open(r)), 6));
  ASSERT_GE(first.size(), 6u);
  // The followed lines stay in the log, with their stamps: a later read
  // from the last stamp seen has that line again. The server reads the
  // cursor to the second, as a real one does, so lines of that second
  // come again too (the ring drops them).
  std::string last = first[5].text;
  std::string cursor = last.substr(0, last.find(' '));
  r.cursor = cursor;
  r.follow = false;
  auto again = on_runtime(read_all(std::move(*open(r))));
  bool found = false;
  auto second = std::chrono::floor<std::chrono::seconds>(*k8s_time::parse_rfc3339(cursor));
  for (const auto& item : again) {
    if (item.kind != Kind::Lines) continue;
    found = found || item.text == last;
    auto at = k8s_time::parse_rfc3339(item.text.substr(0, item.text.find(' ')));
    ASSERT_TRUE(at);
    EXPECT_GE(*at, second) << item.text;
  }
  EXPECT_TRUE(found) << texts(again);
}

namespace {

// Opens the log, then keeps its strand busy (never yielding) and takes
// what the reader has cut meanwhile, until the end is at hand or 5 s.
kube::Task<std::size_t> lines_cut_while_busy(LogStreamRequest r) {
  auto opening = pod_logs::start_log_stream(std::move(r));
  auto h = co_await std::move(opening);
  if (!h) co_return 0;
  std::size_t lines = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    auto item = h->lines.try_next();
    if (!item) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (item->kind != Kind::Lines) break;
    lines += item->lines.size();
  }
  co_return lines;
}

}  // namespace

// The reader does not wait for the strand of the task that opened the
// stream: the lines are cut while that task is busy with earlier ones.
TEST_F(PodLogsTest, TheReaderCutsWhileItsOpenersStrandIsBusy) {
  fakecluster::LogSource src;
  for (int i = 0; i < 3000; ++i) src.lines.push_back("line " + std::to_string(i));
  cluster_->set_log_source("shop", "web", "app", src);
  auto strand = boost::asio::make_strand(io_);
  auto lines = boost::asio::co_spawn(strand, lines_cut_while_busy(request()), boost::asio::use_future);
  EXPECT_EQ(lines.get(), 3000u);
}

TEST_F(PodLogsTest, PodContainersFromTheCluster) {
  auto r = on_runtime(pod_inspect::list_pod_containers("fake", "shop", "web"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->default_container, "app");
  ASSERT_EQ(r->containers.size(), 2u);
  EXPECT_EQ(r->containers[1].restart_count, 1);
  auto missing = on_runtime(pod_inspect::list_pod_containers("fake", "shop", "gone"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("pods \"gone\" not found"), std::string::npos) << missing.error();
}

using quillfen::testing::run_command;

// kubectl, the real client, reads the same lines from the fake as our stream.
TEST_F(PodLogsTest, KubectlAgrees) {
  if (run_command("command -v kubectl").empty()) GTEST_SKIP() << "no kubectl";
  fakecluster::LogSource src;
  for (int i = 0; i < 50; ++i) src.lines.push_back("line " + std::to_string(i));
  cluster_->set_log_source("shop", "web", "app", src);
  // The stamps of the log, read once in full.
  auto all = on_runtime(read_all(std::move(*open(request()))));
  ASSERT_EQ(all.size(), 51u);
  std::string since = all[20].text.substr(0, all[20].text.find(' '));
  struct Case {
    std::string flags;
    std::optional<std::string> cursor;
    std::optional<std::int64_t> tail;
  };
  const Case cases[] = {{"--tail=5", std::nullopt, 5},
                        {"--since-time=" + since, since, std::nullopt},
                        {"-f --since-time=" + since, since, std::nullopt},
                        {"-f --tail=7", std::nullopt, 7}};
  for (const auto& c : cases) {
    auto r = request();
    r.cursor = c.cursor;
    r.tail_lines = c.tail;
    r.follow = c.flags.starts_with("-f");
    auto ours = texts(on_runtime(read_all(std::move(*open(r)))));
    std::string theirs =
        run_command(fmt::format("kubectl --kubeconfig {} --request-timeout=20s -n shop logs web -c "
                                "app --timestamps {} 2>&1",
                                kubeconfig().string(), c.flags));
    EXPECT_EQ(ours, theirs + "<end>") << c.flags;
  }
}
