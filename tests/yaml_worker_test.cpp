// The YAML tab's worker: the newest request of a burst is served, stale
// answers are dropped, reopening after a failure reads again, and a read
// that hangs is answered with a failure.
#include "app/yaml/yaml_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "tests/catalogue_cluster.hpp"

using namespace quillfen;
using namespace quillfen::yaml;
using namespace std::chrono_literals;

namespace {

// Targets built here differ in name alone, so when a test opens "a" and then "b", the name is what
// makes them different objects.
ObjectTarget config_map_target(const std::string& name) {
  return {"ctx", "default", "ConfigMap", name, "", "v1", "configmaps"};
}

// Waits until the state's view leaves busy.
void settle(YamlTabState& s) {
  // Waits at most 500 x 10 ms, about 5 seconds, and then returns without reporting anything, so
  // callers must check which alternative the view holds. Answers are taken on the test's own
  // thread, inside this loop.
  for (int i = 0; i < 500 && yaml_busy(s); ++i) {
    std::this_thread::sleep_for(10ms);
    take_yaml_answers(s);
  }
}

TEST(YamlWorkerTest, OnlyTheNewestOfABurstIsRead) {
  std::mutex mutex;
  std::vector<std::string> reads;
  std::atomic<bool> release{false};
  YamlWorkerOptions o;
  o.repaint = [] {};
  o.fetch = [&](const YamlRequest& r) -> std::expected<std::string, std::string> {
    {
      // The lock covers just the push. Held through the wait below, it would block the test
      // thread's polling of reads, and release would never be set.
      std::lock_guard lock(mutex);
      reads.push_back(r.target.name);
    }
    while (r.target.name == "a" && !release) std::this_thread::sleep_for(5ms);
    return "name: " + r.target.name + "\n";
  };
  auto s = spawn_yaml_worker(o);
  open_yaml(s, config_map_target("a"));
  // The worker holds "a" once its read has begun.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // If the read never starts, the loop ends after 20 seconds with reads still empty, and the
  // assertion after it fails instead of the test hanging.
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex);
      if (!reads.empty()) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(reads, std::vector<std::string>{"a"});
  }
  // Both requests arrive while the worker is held in "a". When it comes free, "b" is already
  // outdated, so reads must end as a, c.
  open_yaml(s, config_map_target("b"));
  open_yaml(s, config_map_target("c"));
  // Release comes after both opens. Set earlier, it could let the worker finish "a" and start on
  // "b" before "c" was requested.
  release = true;
  settle(s);
  ASSERT_TRUE(std::holds_alternative<YamlLoaded>(s.view))
      << (std::holds_alternative<YamlFailed>(s.view) ? std::get<YamlFailed>(s.view).message : "");
  EXPECT_EQ(std::get<YamlLoaded>(s.view).text, "name: c\n");
  std::lock_guard lock(mutex);
  EXPECT_EQ(reads, (std::vector<std::string>{"a", "c"}));
}

TEST(YamlWorkerTest, ReopeningReadsAgainOnlyAfterAFailure) {
  std::atomic<int> calls{0};
  std::atomic<bool> fail{true};
  YamlWorkerOptions o;
  o.repaint = [] {};
  o.fetch = [&](const YamlRequest& r) -> std::expected<std::string, std::string> {
    // Counts reads that reach the fetch: the failed open makes 1, the reopen 2, and the refresh 3.
    ++calls;
    if (fail) return std::unexpected("Failed to get object '" + r.target.name + "': 404");
    return std::string("x: 1");
  };
  auto s = spawn_yaml_worker(o);
  open_yaml(s, config_map_target("a"));
  settle(s);
  ASSERT_TRUE(std::holds_alternative<YamlFailed>(s.view));
  fail = false;
  open_yaml(s, config_map_target("a"));
  settle(s);
  ASSERT_TRUE(std::holds_alternative<YamlLoaded>(s.view))
      << (std::holds_alternative<YamlFailed>(s.view) ? std::get<YamlFailed>(s.view).message : "");
  EXPECT_EQ(calls, 2);
  open_yaml(s, config_map_target("a"));
  // Checked with no settling in between: opening a target that is already loaded must not even
  // start a request. The id staying at 2 confirms it.
  EXPECT_FALSE(yaml_busy(s));
  EXPECT_EQ(s.request_id, 2u);
  refresh_yaml(s);
  settle(s);
  EXPECT_EQ(calls, 3);
  open_yaml(s, std::nullopt);
  EXPECT_FALSE(s.target);
}

TEST(YamlWorkerTest, AHangingReadFailsAndRefreshWorksAgain) {
  std::atomic<bool> hang{true};
  YamlWorkerOptions o;
  o.repaint = [] {};
  // Far below the 2 second sleep in the fetch, so the time limit always expires first. The failure
  // message gives this limit as 1 second.
  o.answer_timeout = 200ms;
  o.fetch = [&](const YamlRequest&) -> std::expected<std::string, std::string> {
    if (hang) {
      std::this_thread::sleep_for(2s);
      return std::string("late");
    }
    return std::string("now");
  };
  auto s = spawn_yaml_worker(o);
  open_yaml(s, config_map_target("a"));
  settle(s);
  ASSERT_TRUE(std::holds_alternative<YamlFailed>(s.view));
  EXPECT_EQ(std::get<YamlFailed>(s.view).message, "No answer from the cluster within 1 seconds");
  // The first read is already past its check of this flag, so it still sleeps on and returns
  // "late". The final view must hold "now" regardless.
  hang = false;
  refresh_yaml(s);
  settle(s);
  ASSERT_TRUE(std::holds_alternative<YamlLoaded>(s.view))
      << (std::holds_alternative<YamlFailed>(s.view) ? std::get<YamlFailed>(s.view).message : "");
  EXPECT_EQ(std::get<YamlLoaded>(s.view).text, "now");
}

TEST(YamlWorkerTest, RevealingASecretReadsItAgainInTheClear) {
  std::mutex mutex;
  std::vector<bool> reveals;
  YamlWorkerOptions o;
  o.repaint = [] {};
  o.fetch = [&](const YamlRequest& r) -> std::expected<std::string, std::string> {
    std::lock_guard lock(mutex);
    // Records the flag as each read received it, so the final comparison covers what was asked for
    // as well as what was shown.
    reveals.push_back(r.reveal_secrets);
    return std::string(r.reveal_secrets ? "data:\n  k: dg==\n" : "data:\n  k: '********'\n");
  };
  auto s = spawn_yaml_worker(o);
  open_yaml(s, config_map_target("s"));
  settle(s);
  // Changing the flag has to trigger a read by itself, as no refresh follows. Otherwise the view
  // would keep the masked text.
  set_reveal_secrets(s, true);
  settle(s);
  EXPECT_EQ(std::get<YamlLoaded>(s.view).text, "data:\n  k: dg==\n");
  // Another object starts hidden again.
  open_yaml(s, config_map_target("t"));
  // Tested before settling, because open_yaml itself must reset the flag. The last false in
  // reveals then shows that the request carried the reset value.
  EXPECT_FALSE(s.reveal_secrets);
  settle(s);
  std::lock_guard lock(mutex);
  EXPECT_EQ(reveals, (std::vector<bool>{false, true, false}));
}

}  // namespace

// Without a fetch of its own the worker reads through core's coroutine on
// the shell runtime: the object as YAML, or the API's error.
class YamlWorkerClusterTest : public catalogue_test::ClusterTest {};

TEST_F(YamlWorkerClusterTest, ReadsTheObjectFromTheCluster) {
  ASSERT_TRUE(cluster_->put_object(nlohmann::json::parse(R"({"apiVersion":"v1","kind":"ConfigMap",
    "metadata":{"name":"app-settings","namespace":"default"},"data":{"mode":"fast"}})")));
  YamlTabState s = spawn_yaml_worker();
  auto wait = [&] {
    // Allows up to 3000 x 10 ms, about 30 seconds, where settle stops after 5.
    for (int i = 0; i < 3000 && yaml_busy(s); ++i) {
      std::this_thread::sleep_for(10ms);
      take_yaml_answers(s);
    }
  };
  open_yaml(s, ObjectTarget{"fake", "default", "ConfigMap", "app-settings", "", "v1", "configmaps"});
  wait();
  ASSERT_TRUE(std::holds_alternative<YamlLoaded>(s.view))
      << (std::holds_alternative<YamlFailed>(s.view) ? std::get<YamlFailed>(s.view).message : "");
  // This reference points into the view, so it must not be used once a later request replaces the
  // loaded text.
  const std::string& text = std::get<YamlLoaded>(s.view).text;
  EXPECT_NE(text.find("kind: ConfigMap"), std::string::npos) << text;
  EXPECT_NE(text.find("name: app-settings"), std::string::npos) << text;

  // The same state is reused with a loaded view, so the failure expected below can come only from
  // this second request.
  open_yaml(s, ObjectTarget{"fake", "default", "ConfigMap", "no-such-map", "", "v1", "configmaps"});
  wait();
  ASSERT_TRUE(std::holds_alternative<YamlFailed>(s.view));
  EXPECT_NE(std::get<YamlFailed>(s.view).message.find("not found"), std::string::npos)
      << std::get<YamlFailed>(s.view).message;
}
