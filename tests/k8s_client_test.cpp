// The per-context client cache and its kubeconfig fingerprint, against the
// fake API server.
#include "core/cluster/client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <future>

#include "tests/catalogue_cluster.hpp"

using namespace quillfen;
namespace fs = std::filesystem;
using catalogue_test::ClusterTest;

namespace {

// Checks when a per-context client is reused, dropped or refused, by fetching clients through
// run() and comparing handles, counters and logged lines. The kubeconfig's modification time is
// the fingerprint, so the tests move that time or rename the file instead of editing its content.
// Handles are compared through same(), while cached_clients(), kubeconfig_reads() and the two
// messages here, counted in sink_, show what happened inside the cache. Several tests expect
// absolute entry counts, so they need an empty cache when they start.
constexpr const char* kDropped = "kubeconfig changed on disk, dropping cached Kubernetes clients";
constexpr const char* kBypass = "Could not stat kubeconfig, bypassing client cache";

// Moves the file's modification time by `delta` (forwards or backwards).
void shift_mtime(const fs::path& p, std::chrono::nanoseconds delta) {
  // The shift is relative to the time the file already has, so the fingerprint is sure to differ
  // without sleeping past the clock's granularity.
  fs::last_write_time(p, fs::last_write_time(p) + delta);
}

class ClientCacheTest : public ClusterTest {
 protected:
  // For calls expected to succeed; tests of failures call client_for_context themselves to keep
  // the error.
  kube::Client client(const std::string& context) {
    auto c = run(k8s_client::client_for_context(context));
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }
  // Two handles are copies of one client when they share its configuration.
  static bool same(const kube::Client& a, const kube::Client& b) {
    // Compares addresses, so two clients built apart from equal settings still differ. Both
    // handles must be alive, since a freed configuration's address could be handed out again.
    return &a.config() == &b.config();
  }
};

}  // namespace

TEST_F(ClientCacheTest, EnvironmentContextsBypassTheCache) {
  const auto cached = k8s_client::testing::cached_clients();
  auto a = client("");
  auto b = client("in-cluster");
  EXPECT_FALSE(same(a, b));               // built anew every time
  EXPECT_EQ(a.config().context, "fake");  // the current context of ~/.kube/config
  EXPECT_EQ(k8s_client::testing::cached_clients(), cached);

  // Without the file the empty name fails with its own message and logs no bypass, because this
  // path does not consult the fingerprint.
  fs::remove(kubeconfig());
  sink_.clear();
  auto none = run(k8s_client::client_for_context(""));
  ASSERT_FALSE(none);
  // rfind with position 0 can match at the start alone, which makes it a prefix test; the detail
  // after the prefix is left open.
  EXPECT_EQ(none.error().rfind("Failed to create a client from the environment: ", 0), 0u);
  EXPECT_EQ(sink_.count(kBypass), 0u);
}

TEST_F(ClientCacheTest, HitsDropsAndRebuilds) {
  auto first = client("fake");
  EXPECT_EQ(sink_.count(kDropped), 0u);  // the first fingerprint is stored silently
  const auto reads = k8s_client::testing::kubeconfig_reads();
  auto again = client("fake");
  EXPECT_TRUE(same(first, again));
  EXPECT_EQ(k8s_client::testing::kubeconfig_reads(), reads);  // no read on a hit
  client("fake-token");
  EXPECT_EQ(k8s_client::testing::cached_clients(), 2u);

  // Saved again (new time, same content): everything goes, once.
  shift_mtime(kubeconfig(), std::chrono::seconds(1));
  auto rebuilt = client("fake-token");
  EXPECT_EQ(sink_.count(kDropped), 1u);
  // The count went from 2 to 0 to 1: asking for "fake-token" dropped the entry of "fake" as well.
  EXPECT_EQ(k8s_client::testing::cached_clients(), 1u);
  auto fake_again = client("fake");
  EXPECT_FALSE(same(first, fake_again));
  // Still one drop: the first call after the change stored the new fingerprint, so this one finds
  // it unchanged.
  EXPECT_EQ(sink_.count(kDropped), 1u);

  // A time that moves backwards is a change too.
  shift_mtime(kubeconfig(), -std::chrono::seconds(5));
  // The file is now four seconds older than at the start (+1, then -5), so a test for "newer"
  // would miss this change.
  client("fake");
  EXPECT_EQ(sink_.count(kDropped), 2u);

  // The client works.
  auto ns = run(fake_again.list(kube::resources::namespaces(), std::nullopt, {}));
  EXPECT_TRUE(ns) << ns.error().to_string();
}

TEST_F(ClientCacheTest, ContextNamesAreExact) {
  // A wrong capital, a leading space and a trailing space: names are neither trimmed nor
  // case-folded before they are looked up.
  for (const char* name : {"nope", "In-cluster", " in-cluster", "fake "}) {
    auto c = run(k8s_client::client_for_context(name));
    ASSERT_FALSE(c) << name;
    EXPECT_EQ(c.error().rfind(fmt::format("Failed to load config for context '{}': ", name), 0), 0u)
        << c.error();
  }
  // A context that fails to load leaves no entry behind.
  EXPECT_EQ(k8s_client::testing::cached_clients(), 0u);
}

TEST_F(ClientCacheTest, MissingKubeconfigBypassesEveryCall) {
  client("fake");
  const auto saved = kubeconfig().string() + ".saved";
  // A rename keeps the modification time, which the last part of this test depends on.
  fs::rename(kubeconfig(), saved);
  sink_.clear();
  // Two rounds show that the warning is logged per call, and that the cached "fake" client is not
  // served while the file cannot be checked.
  for (int i = 0; i < 2; ++i) {
    auto c = run(k8s_client::client_for_context("fake"));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().rfind("Failed to read kubeconfig: ", 0), 0u) << c.error();
  }
  EXPECT_EQ(sink_.count(kBypass), 2u);
  EXPECT_EQ(k8s_client::testing::cached_clients(), 1u);  // left as it was
  // The file returns with the same time: the old entry serves again.
  fs::rename(saved, kubeconfig());
  const auto reads = k8s_client::testing::kubeconfig_reads();
  client("fake");
  EXPECT_EQ(k8s_client::testing::kubeconfig_reads(), reads);
  EXPECT_EQ(sink_.count(kDropped), 0u);
}

TEST_F(ClientCacheTest, OnlyTheFirstListedFileIsWatched) {
  const auto second = home_ / "second.yaml";
  std::ofstream(second) << "apiVersion: v1\nkind: Config\ncontexts: []\n";
  setenv("KUBECONFIG", (kubeconfig().string() + ":" + second.string()).c_str(), 1);
  auto first = client("fake");
  shift_mtime(second, std::chrono::seconds(3));
  // The second file's new time goes unnoticed, so a change made there alone keeps the old client
  // in use.
  EXPECT_TRUE(same(first, client("fake")));
  shift_mtime(kubeconfig(), std::chrono::seconds(3));
  EXPECT_FALSE(same(first, client("fake")));

  // Set but empty: the default file is watched.
  setenv("KUBECONFIG", "", 1);
  EXPECT_EQ(k8s_client::kubeconfig_fingerprint(), fs::last_write_time(kubeconfig()));
  unsetenv("HOME");
  // The list holds nothing but empty entries and HOME is unset, so there is no path to take a time
  // from and the fingerprint is empty.
  setenv("KUBECONFIG", ":", 1);
  EXPECT_FALSE(k8s_client::kubeconfig_fingerprint());
  unsetenv("KUBECONFIG");
}

TEST_F(ClientCacheTest, ReadKubeconfigErrors) {
  // An unclosed bracket is invalid YAML; the parse error carries the same prefix as a file that
  // cannot be read.
  std::ofstream(kubeconfig()) << "contexts: [unclosed\n";
  auto bad = run(k8s_client::read_kubeconfig());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Failed to read kubeconfig: ", 0), 0u);
}

namespace {
// The result crosses from the pool thread to the test thread through the promise, which the caller
// owns and must keep alive until set_value has returned.
boost::asio::awaitable<void> fetch(std::promise<std::expected<kube::Client, std::string>>* out) {
  auto op = k8s_client::client_for_context("fake-token");
  auto client = co_await std::move(op);
  out->set_value(std::move(client));
}
}  // namespace

TEST_F(ClientCacheTest, SimultaneousFirstCallsBothSucceed) {
  // Two threads let both fetches meet the empty cache at the same time.
  boost::asio::thread_pool threads(2);
  std::promise<std::expected<kube::Client, std::string>> a, b;
  auto fa = a.get_future();
  auto fb = b.get_future();
  boost::asio::co_spawn(threads, fetch(&a), boost::asio::detached);
  boost::asio::co_spawn(threads, fetch(&b), boost::asio::detached);
  auto ca = fa.get();
  auto cb = fb.get();
  ASSERT_TRUE(ca) << ca.error();
  ASSERT_TRUE(cb) << cb.error();
  // Whichever call stored its client first, one context ends with one entry.
  EXPECT_EQ(k8s_client::testing::cached_clients(), 1u);
  // get() can return while set_value is still finishing on a pool thread; joining ends that before
  // the promises go out of scope.
  threads.join();
}
