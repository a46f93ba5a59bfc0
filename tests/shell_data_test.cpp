/*
 * These tests follow cluster data from a request to the answer a view reads. The first group feeds
 * a worker's two mailboxes by hand and checks how draining answers moves the latest answer and the
 * pending context, then what the answer fingerprint covers. A single test then runs the real
 * worker thread with a loader of its own. The last group starts a fake API server for each test
 * and calls load_answer directly or through a worker. On the view's side the order is the same
 * throughout: request_context sends a name, and drain_answers has to be called again and again for
 * the pending state to end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/bg.hpp"
#include "app/shell/data_worker.hpp"
#include "core/log.hpp"
#include "core/siphash.hpp"
#include "tests/build_paths.hpp"
#include "tests/fakecluster/fake_cluster.hpp"
#include "tests/scoped_env.hpp"

namespace data = quillfen::data;
using namespace std::chrono_literals;

namespace {

// Builds an answer as a load would leave it. Without a context the objects become an error, so
// answer_for(std::nullopt, "gone") stands for a request for "gone" that failed, and
// answer_for("b", "b") for one that was served.
data::DataAnswer answer_for(std::optional<std::string> context,
                            std::optional<std::string> requested = {}) {
  data::DataAnswer a;
  a.objects = std::vector<quillfen::ObjectSummary>{};
  if (!context) a.objects = std::unexpected(std::string("x: unreachable"));
  a.context = std::move(context);
  a.requested = std::move(requested);
  return a;
}

// A worker whose answers the test feeds by hand: the mailboxes without a thread.
struct HandFed {
  // The test keeps a share of both mailboxes and so holds the far end of each. They are declared
  // before worker because members are initialised in that order and worker is built from them.
  std::shared_ptr<data::detail::Mailbox<std::string>> requests =
      std::make_shared<data::detail::Mailbox<std::string>>();
  std::shared_ptr<data::detail::Mailbox<data::DataAnswer>> answers =
      std::make_shared<data::detail::Mailbox<data::DataAnswer>>();
  data::DataWorker worker{requests, answers};
  // Empties the mailbox, so a second call returns only the requests sent since the first.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    while (auto r = requests->try_pop()) out.push_back(*r);
    return out;
  }
};

}  // namespace

TEST(ShellData, DrainKeepsTheNewestAnswer) {
  HandFed w;
  EXPECT_EQ(data::drain_answers(w.worker), nullptr);  // before the first answer
  w.answers->push(answer_for("a"));
  w.answers->push(answer_for("b"));
  // One drain takes both queued answers and keeps the last; "a" is passed over and does not turn
  // up in a later drain.
  const auto* latest = data::drain_answers(w.worker);
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(latest->context, "b");
  EXPECT_EQ(data::drain_answers(w.worker)->context, "b");  // kept until a newer one
}

TEST(ShellData, PendingContextFollowsRequestsAndAnswers) {
  HandFed w;
  // Drained before the first request, so that "a" is the context being served when the requests
  // below are made.
  w.answers->push(answer_for("a"));
  data::drain_answers(w.worker);

  data::request_context(w.worker, "a");  // already served: sent, nothing pending
  EXPECT_FALSE(w.worker.pending_context());
  data::request_context(w.worker, "b");
  EXPECT_EQ(w.worker.pending_context(), "b");
  // The request for the context already served was sent as well: only the pending state ignores
  // it, not the mailbox.
  EXPECT_EQ(w.sent(), (std::vector<std::string>{"a", "b"}));

  w.answers->push(answer_for("a"));  // still a: stays pending
  data::drain_answers(w.worker);
  EXPECT_EQ(w.worker.pending_context(), "b");
  // Asking for the served context neither becomes the pending request nor cancels the one for "b".
  data::request_context(w.worker, "a");  // a is served: b stays pending
  EXPECT_EQ(w.worker.pending_context(), "b");

  // This failure names no requested context, so it cannot be the reply to "b" and must leave it
  // pending, although it does replace the latest answer.
  w.answers->push(answer_for(std::nullopt));  // the first-readable search failed
  data::drain_answers(w.worker);
  EXPECT_EQ(w.worker.pending_context(), "b");
  EXPECT_FALSE(w.worker.latest_answer()->objects.has_value());

  w.answers->push(answer_for("b", "b"));
  data::drain_answers(w.worker);
  EXPECT_FALSE(w.worker.pending_context());

  // Only the newest request is tracked. The answer to "c" arrives after "d" was asked for, so it
  // must not end the wait for "d".
  data::request_context(w.worker, "c");
  data::request_context(w.worker, "d");
  w.answers->push(answer_for("c", "c"));
  data::drain_answers(w.worker);
  EXPECT_EQ(w.worker.pending_context(), "d");
}

// A requested context that cannot be read ends the pending state, so the
// scope bar's spinner stops.
TEST(ShellData, FailedRequestedContextClearsPending) {
  HandFed w;
  data::request_context(w.worker, "gone");
  // The answer has no context, so the pending name can only be matched through its requested
  // field.
  w.answers->push(answer_for(std::nullopt, "gone"));
  const auto* latest = data::drain_answers(w.worker);
  EXPECT_FALSE(w.worker.pending_context());
  EXPECT_EQ(latest->objects.error(), "x: unreachable");
}

TEST(ShellData, EndedWorkerDropsRequestsQuietly) {
  HandFed w;
  w.requests->close();
  // The closed mailbox takes nothing, yet the call neither fails nor blocks, and the name is still
  // recorded as pending.
  data::request_context(w.worker, "b");
  EXPECT_EQ(w.worker.pending_context(), "b");
  EXPECT_TRUE(w.sent().empty());
}

TEST(ShellData, FingerprintIgnoresContextsOnly) {
  auto a = answer_for("ctx");
  auto b = answer_for("ctx");
  // A single empty entry is enough: if the context list took part, its length alone would change
  // the value.
  b.contexts.push_back({});
  EXPECT_EQ(data::answer_fingerprint(a), data::answer_fingerprint(b));
  EXPECT_NE(data::answer_fingerprint(a), data::answer_fingerprint(answer_for("other")));
  // Differs in two ways, the absent context and the error in place of the rows.
  EXPECT_NE(data::answer_fingerprint(a), data::answer_fingerprint(answer_for(std::nullopt)));
  // SipHash-1-3 with zero keys; the second value is Python 3.11's hash(b"abcdefghijk")
  // under PYTHONHASHSEED=0.
  EXPECT_EQ(quillfen::siphash::siphash13(""), 0xd1fba762150c532cULL);
  EXPECT_EQ(quillfen::siphash::siphash13("abcdefghijk"), 0x14215fc65e2c3bd4ULL);
  // Fed in pieces, the same value.
  quillfen::siphash::SipHash13 pieces;
  // The pieces make 3, 0, 5 and 3 bytes. The third fills the first 8-byte word exactly and the
  // last leaves 3 bytes over, so both a full word and a remainder are covered, and the empty piece
  // must change nothing.
  for (std::string_view piece : {"abc", "", "defgh", "ijk"}) pieces.add(piece);
  EXPECT_EQ(pieces.finish(), 0x14215fc65e2c3bd4ULL);
}

// Every field of a row takes part, down to a container's restart count;
// the boundaries between texts count (no two rows hash alike by shifting a
// character from one field to the next).
TEST(ShellData, FingerprintSeesEveryFieldOfTheRows) {
  // Holds the context fixed, so two results can differ only through the rows.
  const auto with_rows = [](std::vector<quillfen::ObjectSummary> rows) {
    auto a = answer_for("ctx");
    a.objects = std::move(rows);
    return data::answer_fingerprint(a);
  };
  quillfen::ObjectSummary pod;
  pod.name = "web-1";
  pod.kind = "Pod";
  pod.pod_details = quillfen::PodDetails{};
  pod.pod_details->containers.push_back({"app", true, 0, "running", std::nullopt});
  const std::uint64_t base = with_rows({pod});
  // A separate copy of the same row must give the same value, so nothing tied to an object's
  // address may take part.
  EXPECT_EQ(base, with_rows({pod}));
  auto restarted = pod;
  restarted.pod_details->containers[0].restart_count = 1;
  EXPECT_NE(base, with_rows({restarted}));
  // Run together, "web-" and "1" read the same as "web-1" and "", so only the field boundary
  // separates these two rows. The namespace of the second is set to an empty text, not left unset,
  // to keep presence from making the difference.
  auto shifted = pod;
  shifted.name = "web-";
  shifted.namespace_ = "1";
  auto named = pod;
  named.namespace_ = "";
  EXPECT_NE(with_rows({shifted}), with_rows({named}));
  // The same row twice is not the same list as the row once.
  EXPECT_NE(base, with_rows({pod, pod}));
  // An absent block has to hash differently from one that is there.
  auto no_block = pod;
  no_block.pod_details = std::nullopt;
  EXPECT_NE(base, with_rows({no_block}));
}

// The real thread: first cycle at once, the newest request wins, unchanged
// answers come without a repaint, and the worker ends with its handle.
TEST(ShellData, WorkerThreadCycles) {
  std::atomic<int> repaints{0};
  // The hook refers to a local counter, so it has to be removed before the test returns, which the
  // last line does once the worker is gone.
  quillfen::bg::set_repaint_hook([&] { ++repaints; });
  std::mutex mutex;
  std::vector<std::optional<std::string>> loads;
  std::atomic<bool> ended{false};
  {
    // Takes the place of the cluster reads and runs on the worker's thread, hence the lock around
    // loads. It answers a cycle without a request as "first" and otherwise echoes the name, so
    // every change of request gives a different answer.
    auto worker = data::spawn_data_worker([&](const std::optional<std::string>& requested) {
      {
        std::lock_guard lock(mutex);
        loads.push_back(requested);
      }
      return answer_for(requested.value_or("first"), requested);
    });
    for (int i = 0; i < 200 && !data::drain_answers(worker); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_NE(data::drain_answers(worker), nullptr);
    EXPECT_EQ(data::drain_answers(worker)->context, "first");
    // Sent back to back so that "y" overtakes "x" before the worker picks up a request; the check
    // on loads below relies on this.
    data::request_context(worker, "x");
    data::request_context(worker, "y");
    // The drain inside the loop is what clears the pending context. Without it the loop would run
    // its full three seconds and the check after it would fail.
    for (int i = 0; i < 300 && worker.pending_context(); ++i) {
      data::drain_answers(worker);
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(worker.pending_context());
    EXPECT_EQ(data::drain_answers(worker)->context, "y");
  }
  // The worker's handle is gone by now, so loads and repaints have stopped growing and can be
  // compared exactly.
  std::lock_guard lock(mutex);
  ASSERT_GE(loads.size(), 2u);
  // The first cycle starts before any request and so carries none.
  EXPECT_EQ(loads[0], std::nullopt);
  for (const auto& l : loads) EXPECT_NE(l, std::optional<std::string>("x")) << "x was overtaken";
  EXPECT_EQ(repaints.load(), static_cast<int>(loads.size()));  // each answer differed
  quillfen::bg::set_repaint_hook(nullptr);
}

// ---- Against the fake API server ------------------------------------------

namespace {

namespace fake = quillfen::fakecluster;
namespace fs = std::filesystem;

// Keeps "LEVEL message" lines. Tests look them up by prefix, because a message can end in error
// text that they do not want to fix word for word.
struct Records : quillfen::log::Sink {
  bool enabled(quillfen::log::Level, std::string_view) const override { return true; }
  void write(const quillfen::log::Record& r) override {
    std::lock_guard lock(mutex);
    lines.push_back(std::string(quillfen::log::level_text(r.level)) + " " + std::string(r.message));
  }
  void flush() override {}
  bool has(std::string_view prefix) {
    std::lock_guard lock(mutex);
    for (const auto& l : lines)
      if (l.starts_with(prefix)) return true;
    return false;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// A fake cluster with one pod in "default" and one in "kube-system", and a
// kubeconfig naming it (contexts fake, fake-token, fake-viewer, fake-second)
// in KUBECONFIG; HOME points to a private folder.
class ShellDataCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test programs running side by side, and the tests
    // within one, out of each other's folders. A folder left over under the same name is removed
    // first.
    dir_ = fs::temp_directory_path() /
           ("quillfen-data-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    env_.set("HOME", (dir_ / "home").string());
    fake::Options options;
    options.controller = false;
    auto started = fake::FakeCluster::start(options);
    // A failed assertion here leaves SetUp, and GoogleTest then skips the test body but still
    // calls TearDown, which therefore has to cope with a null cluster_.
    ASSERT_TRUE(started.has_value()) << started.error();
    cluster_ = std::move(*started);
    std::ifstream in(fs::path(quillfen::build_paths::k8s_fixtures_dir()) / "po.json");
    nlohmann::json pod = nlohmann::json::parse(in);
    for (const char* ns : {"default", "kube-system"}) {
      nlohmann::json p = pod;
      // Both pods are made from one recorded object. These fields are assigned by a Kubernetes
      // server, and kept they would give the two copies the same identity.
      p["metadata"].erase("resourceVersion");
      p["metadata"].erase("uid");
      p["metadata"].erase("selfLink");
      p["metadata"]["namespace"] = ns;
      p["metadata"]["name"] = std::string("web-") + ns;
      ASSERT_TRUE(cluster_->put_object(p).has_value());
    }
    use_kubeconfig(true);
  }
  void TearDown() override {
    unsetenv("KUBECONFIG");
    cluster_.reset();
    std::error_code ignored;
    // The overload with an error code is used so that a failed removal does not throw out of
    // TearDown.
    fs::remove_all(dir_, ignored);
  }

  // The two kinds of file have different names, so a test can switch after SetUp, and the next
  // load follows the changed variable. The file is complete before the variable points to it.
  void use_kubeconfig(bool with_contexts) {
    const fs::path path = dir_ / (with_contexts ? "kubeconfig" : "empty-kubeconfig");
    if (with_contexts)
      ASSERT_TRUE(cluster_->write_kubeconfig(path).has_value());
    else
      std::ofstream(path)
          << "apiVersion: v1\nkind: Config\nclusters: []\ncontexts: []\nusers: []\n";
    setenv("KUBECONFIG", path.c_str(), 1);
  }

  // Reads objects without a check, so the caller must have made sure that they hold a value. A row
  // without a namespace comes out as "/name".
  static std::vector<std::string> names(const data::DataAnswer& a) {
    std::vector<std::string> out;
    for (const auto& row : *a.objects) out.push_back(row.namespace_.value_or("") + "/" + row.name);
    return out;
  }

  quillfen::testing::ScopedEnvSet env_;  // HOME put back after the test
  fs::path dir_;
  std::unique_ptr<fake::FakeCluster> cluster_;
};

}  // namespace

TEST_F(ShellDataCluster, FirstReadableContextWithoutRequest) {
  auto answer = data::load_answer(std::nullopt);
  ASSERT_TRUE(answer.objects.has_value()) << answer.objects.error();
  EXPECT_EQ(answer.context, "fake");
  // The answer tells a context found by searching from one that was asked for: here context is set
  // and requested stays empty.
  EXPECT_EQ(answer.requested, std::nullopt);
  EXPECT_EQ(names(answer),
            (std::vector<std::string>{"default/web-default", "kube-system/web-kube-system"}));
  EXPECT_EQ(answer.failed_reads, 0u);
  EXPECT_EQ(data::context_names(answer.contexts),
            (std::vector<std::string>{"fake", "fake-second", "fake-token", "fake-viewer"}));
}

// Listing namespaces is forbidden to the viewer: its own namespace is read.
TEST_F(ShellDataCluster, ForbiddenNamespaceListReadsTheContextsNamespace) {
  Records records;
  quillfen::log::testing::ScopedSink scoped(&records);
  auto answer = data::load_answer(std::string("fake-viewer"));
  ASSERT_TRUE(answer.objects.has_value()) << answer.objects.error();
  EXPECT_EQ(answer.context, "fake-viewer");
  // The pod in kube-system exists but is left out, and the answer still counts as a success.
  EXPECT_EQ(names(answer), (std::vector<std::string>{"default/web-default"}));
  EXPECT_TRUE(records.has("WARN Namespaces of context fake-viewer cannot be listed"));
}

// One namespace failing leaves a partial list, said in the answer and logged.
TEST_F(ShellDataCluster, FailingNamespaceMakesThePartialList) {
  Records records;
  quillfen::log::testing::ScopedSink scoped(&records);
  fake::FaultRule fault;
  fault.method = "GET";
  // Anchored at both ends, so the list of namespaces and the pods of "default" are still answered.
  fault.path_regex = "^/api/v1/namespaces/kube-system/pods$";
  fault.status = 500;
  cluster_->add_fault(fault);
  auto answer = data::load_answer(std::string("fake"));
  ASSERT_TRUE(answer.objects.has_value()) << answer.objects.error();
  EXPECT_EQ(names(answer), (std::vector<std::string>{"default/web-default"}));
  // The count is what tells this shortened list from a complete one, since objects holds a value
  // in both cases.
  EXPECT_EQ(answer.failed_reads, 1u);
  EXPECT_TRUE(records.has("WARN Error fetching pods in ns kube-system: "));
}

// A requested context that fails is not replaced by another; the UI's
// pending state ends with its answer.
TEST_F(ShellDataCluster, RequestedContextThatFails) {
  auto answer = data::load_answer(std::string("nope"));
  ASSERT_FALSE(answer.objects.has_value());
  EXPECT_TRUE(answer.objects.error().starts_with("nope: ")) << answer.objects.error();
  EXPECT_EQ(answer.context, std::nullopt);
  // The contexts are filled in even though the load failed, so a view can still offer the others.
  EXPECT_EQ(answer.contexts.size(), 4u);

  auto worker = data::spawn_data_worker();
  data::request_context(worker, "nope");
  for (int i = 0; i < 500 && worker.pending_context(); ++i) {
    data::drain_answers(worker);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(worker.pending_context());
  ASSERT_NE(data::drain_answers(worker), nullptr);
  // The same worker gets a second request, to show that a failed cycle does not end it.
  data::request_context(worker, "fake-token");
  for (int i = 0; i < 500 && worker.pending_context(); ++i) {
    data::drain_answers(worker);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(data::drain_answers(worker)->context, "fake-token");
}

TEST_F(ShellDataCluster, KubeconfigWithoutContexts) {
  // SetUp has already chosen the full kubeconfig, so the switch has to come before the load.
  use_kubeconfig(false);
  auto answer = data::load_answer(std::nullopt);
  ASSERT_FALSE(answer.objects.has_value());
  EXPECT_EQ(answer.objects.error(), "no context in the kubeconfig");
  EXPECT_TRUE(answer.contexts.empty());
  EXPECT_EQ(answer.context, std::nullopt);
}

// Nothing reads the pods: a cycle reaches the context with one small list
// and lists no pod; a refused Namespace list still counts as reached.
TEST_F(ShellDataCluster, WithoutPodReadersNoPodIsListed) {
  // Forgets the requests recorded so far, so the path check below covers this load alone.
  cluster_->clear_requests();
  auto answer = data::load_answer(std::nullopt, data::PodReads::Skip);
  ASSERT_TRUE(answer.objects.has_value()) << answer.objects.error();
  EXPECT_EQ(answer.context, "fake");
  // The list is present but empty, as it would be for a cluster without pods; pods_read is what
  // tells the two apart.
  EXPECT_FALSE(answer.pods_read);
  EXPECT_TRUE(answer.objects->empty());
  for (const auto& r : cluster_->requests()) EXPECT_FALSE(r.path.ends_with("/pods")) << r.path;

  auto viewer = data::load_answer(std::string("fake-viewer"), data::PodReads::Skip);
  EXPECT_EQ(viewer.context, "fake-viewer");
  auto missing = data::load_answer(std::string("nope"), data::PodReads::Skip);
  EXPECT_EQ(missing.context, std::nullopt);
  ASSERT_FALSE(missing.objects.has_value());
  EXPECT_TRUE(missing.objects.error().starts_with("nope: ")) << missing.objects.error();

  // The worker lists pods only once a view asks for them.
  auto worker = data::spawn_data_worker();
  const data::DataAnswer* first = nullptr;
  // The assignment in the condition keeps the pointer from the last drain, which is still null if
  // no answer comes in about five seconds.
  for (int i = 0; i < 500 && !(first = data::drain_answers(worker)); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->pods_read);
  // The wish is set before the request, so that a cycle started by the request already finds it.
  data::want_pods(worker, true);
  data::request_context(worker, "fake");
  const data::DataAnswer* read = nullptr;
  // Waiting for the pending context to clear would prove nothing here, as a request for the served
  // context leaves nothing pending. An answer without pods may also come first, so the loop looks
  // at pods_read itself.
  for (int i = 0; i < 500; ++i) {
    read = data::drain_answers(worker);
    if (read && read->pods_read) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(read && read->pods_read);
  EXPECT_EQ(names(*read),
            (std::vector<std::string>{"default/web-default", "kube-system/web-kube-system"}));
}
