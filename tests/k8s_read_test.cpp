// The per-kind list read across the cluster and over namespace lists.
#include <gtest/gtest.h>

#include "core/cluster/client.hpp"
#include "core/cluster/read.hpp"
#include "tests/catalogue_cluster.hpp"
#include "tests/k8s_fixture.hpp"

using namespace quillfen;
using catalogue_test::ClusterTest;
using nlohmann::json;

namespace {

// Checks which requests a list read sends and how it merges answers and failures, on a fake
// cluster seeded with a0 to a2 in team-a, b0 in team-b and a namespace without pods. SetUp clears
// the recorded requests last, so a test sees just its own. pods() fetches a client and runs the
// read, where an empty namespace list means the whole cluster, and names() reduces the answer to
// what the order checks need. Failures come from fault rules or from a context with fewer rights.
// The last test needs no cluster and compares a result's fingerprint with the hash of its text.
class ListKindTest : public ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    for (const char* ns : {"team-a", "team-b", "empty"}) {
      ASSERT_TRUE(cluster_->put_object(
          {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}}));
    }
    auto pod = k8s_fixture("po.json");
    for (int i = 0; i < 3; ++i) put_pod(pod, "team-a", fmt::format("a{}", i));
    put_pod(pod, "team-b", "b0");
    cluster_->clear_requests();
  }
  void put_pod(json pod, const char* ns, std::string name) {
    // Replaces the whole metadata, so nothing of the recorded pod's identity is shared between the
    // copies. The pod is taken by value, which leaves the caller's object unchanged for the next
    // call.
    pod["metadata"] = {{"name", name}, {"namespace", ns}};
    ASSERT_TRUE(cluster_->put_object(pod));
  }
  kube::Client client(const char* context = "fake") {
    return *run(k8s_client::client_for_context(context));
  }
  std::expected<std::vector<json>, std::string> pods(std::vector<std::string> namespaces,
                                                     const char* context = "fake") {
    return run(k8s_read::list_kind<k8s_read::kinds::Pod>(client(context), std::move(namespaces)));
  }
  static std::vector<std::string> names(const std::vector<json>& objects) {
    std::vector<std::string> out;
    for (const auto& o : objects) out.push_back(o["metadata"]["name"]);
    return out;
  }
};

}  // namespace

TEST_F(ListKindTest, AcrossTheClusterIsOneRequest) {
  auto all = pods({});
  ASSERT_TRUE(all) << all.error();
  // A lower bound, because the four seeded pods are all this fixture can vouch for.
  EXPECT_GE(all->size(), 4u);
  auto sent = requests("/api/v1/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/api/v1/pods");
  // No limit or continue token is sent, so the list is not read in pages.
  EXPECT_EQ(sent[0].query, "");
}

TEST_F(ListKindTest, NamespacesInListOrderEachReadOnce) {
  // The names are out of alphabetical order and team-b comes twice: four names give three
  // requests, and b0 appears once, ahead of team-a's pods.
  auto listed = pods({"team-b", "team-a", "team-b", "empty"});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"b0", "a0", "a1", "a2"}));
  auto sent = requests("/api/v1/");
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& r : sent) EXPECT_TRUE(r.path.starts_with("/api/v1/namespaces/")) << r.path;

  auto other = run(k8s_read::list_kind<k8s_read::kinds::Deployment>(client(), {"team-a"}));
  ASSERT_TRUE(other);
  // A namespace with no object of the kind is a success with an empty list, not an error.
  EXPECT_TRUE(other->empty());
  EXPECT_EQ(requests("/apis/").back().path, "/apis/apps/v1/namespaces/team-a/deployments");
}

TEST_F(ListKindTest, PartialAndTotalFailures) {
  // The viewer may list only in "default".
  auto partial = pods({"default", "team-a"}, "fake-viewer");
  ASSERT_TRUE(partial) << partial.error();

  quillfen::fakecluster::FaultRule a;
  a.path_regex = "^/api/v1/namespaces/team-a/pods$";
  a.status = 500;
  a.message = "first failure";
  a.delay = std::chrono::milliseconds(200);  // fails last in time
  cluster_->add_fault(a);
  // Copied from the first rule, so the status 500 carries over; path, message and delay are then
  // replaced, and this one fails at once.
  quillfen::fakecluster::FaultRule b = a;
  b.path_regex = "^/api/v1/namespaces/team-b/pods$";
  b.message = "second failure";
  b.delay = {};
  cluster_->add_fault(b);

  auto one_failed = pods({"team-a", "empty"});
  ASSERT_TRUE(one_failed);
  EXPECT_TRUE(one_failed->empty());
  // The answer cannot say that team-a failed: the log does.
  EXPECT_EQ(sink_.count_prefix("Listing pods in namespace team-a failed: ApiError: first failure",
                               quillfen::log::Level::Warn),
            1u);

  // When every namespace fails, the error is that of the last one listed. Here that is team-a; in
  // the reversed call it is team-b, although team-b fails 200 ms sooner. Choosing by time would
  // give the same message in both calls.
  auto all_failed = pods({"team-b", "team-a"});
  ASSERT_FALSE(all_failed);
  EXPECT_EQ(all_failed.error().rfind("ApiError: first failure", 0), 0u) << all_failed.error();
  auto reversed = pods({"team-a", "team-b"});
  ASSERT_FALSE(reversed);
  EXPECT_EQ(reversed.error().rfind("ApiError: second failure", 0), 0u) << reversed.error();

  // The cluster-wide read is a single request, so its refusal is the error of the whole call.
  auto refused = pods({}, "fake-viewer");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Forbidden"), std::string::npos) << refused.error();
}

TEST_F(ListKindTest, BadNamespaceNamesNeverReachThePath) {
  for (const char* bad : {"..", "a/b", ""}) {
    // A list of one bad name is not an empty list, so it must not turn into a cluster-wide read.
    auto r = pods({bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().rfind("Failed to build request: ", 0), 0u) << r.error();
  }
  EXPECT_TRUE(requests("/api/v1/").empty());
}

namespace {

// The fingerprint is the hash of the text "[rows,errors]" (",refused" when a
// list was refused), however it is fed.
TEST(ResultFingerprint, IsTheHashOfTheResultText) {
  // The label holds a newline and quotes, so a fingerprint that skipped JSON escaping would not
  // match.
  auto row = [](std::string name, std::string status) {
    ObjectSummary s;
    s.name = std::move(name);
    s.namespace_ = "default";
    s.kind = "Pod";
    s.context = "c";
    s.status = std::move(status);
    s.labels = {{"app", "web\n\"quoted\""}};
    return s;
  };
  // Builds the reference text in one piece. For the result with one error and one refusal it ends
  // in ,["c Pod: boom"],[["c","Pod",["default","kube-system"]]]] where the last bracket closes the
  // outer list.
  auto text_of = [](const k8s_read::ListResult& r) {
    std::string text = "[";
    write_json_list(r.rows, text);
    text += ',' + json(r.errors).dump();
    // The third part is left out, not written as an empty list, when nothing was refused; writing
    // it would change the hash of such results.
    if (!r.refused.empty()) {
      json refused = json::array();
      for (const auto& x : r.refused) refused.push_back({x.context, x.kind, x.read_instead});
      text += ',' + refused.dump();
    }
    return text + ']';
  };
  k8s_read::ListResult empty;
  k8s_read::ListResult rows;
  rows.rows = {row("a", "Running"), row("b", "Pending"), row("c", "Failed")};
  k8s_read::ListResult all = rows;
  all.errors = {"c Pod: boom"};
  all.refused = {{"c", "Pod", {"default", "kube-system"}}};
  for (const auto* r : {&empty, &rows, &all})
    EXPECT_EQ(k8s_read::result_fingerprint(*r), k8s_read::text_hash(text_of(*r)));
  // One field of the last row differs, so the hash has to cover the rows to their end.
  k8s_read::ListResult changed = rows;
  changed.rows[2].status = "Running";
  EXPECT_NE(k8s_read::result_fingerprint(changed), k8s_read::result_fingerprint(rows));
}

}  // namespace
