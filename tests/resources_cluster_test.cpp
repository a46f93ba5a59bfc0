// The catalogue's reads and operations against the fake API server:
// contexts, discovery and the catalogue, namespaces, objects through the
// read road by namespace and by page, object YAML and the workload
// operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>

#include "app/shell/file_logger.hpp"
#include "core/cluster/client.hpp"
#include "core/cluster/cluster_reads.hpp"
#include "core/cluster/read.hpp"
#include "core/mcp/catalogue.hpp"
#include "core/object_yaml/get.hpp"
#include "core/workloads/ops.hpp"
#include "tests/catalogue_cluster.hpp"
#include "tests/k8s_fixture.hpp"

using namespace quillfen;
using catalogue_test::ClusterTest;
using nlohmann::json;
using quillfen::fakecluster::FaultRule;
using quillfen::log::Level;
namespace fs = std::filesystem;

namespace {

// Fills a fake API server with a small, known set of objects and gives the tests helpers to break
// it and to look things up. A test runs one core operation through run(), then checks three
// things: the result, the requests the server recorded and the log lines caught in sink_.
// Requests, log lines and fault rules build up over a test, so one with several steps clears them
// in between, or a later count would include the earlier steps.
class CatalogueTest : public ClusterTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, since the objects below go into the server held by the
    // inherited cluster_.
    ClusterTest::SetUp();
    for (const char* ns : {"team-a", "team-b"}) {
      ASSERT_TRUE(cluster_->put_object(
          {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}}));
    }
    auto pod = k8s_fixture("po.json");
    for (int i = 0; i < 5; ++i) {
      // Assigning metadata replaces the fixture's whole block, so one document can be stored five
      // times under new names. p0 to p2 land in team-a, p3 and p4 in team-b; the row counts 5 and
      // 2 and the name lists in later tests rest on this split.
      pod["metadata"] = {{"name", fmt::format("p{}", i)},
                         {"namespace", i < 3 ? "team-a" : "team-b"}};
      ASSERT_TRUE(cluster_->put_object(pod));
    }
    auto dp = k8s_fixture("dp.json");
    dp["metadata"] = {{"name", "web"}, {"namespace", "default"}};
    ASSERT_TRUE(cluster_->put_object(dp));
    auto sec = k8s_fixture("sec.json");
    sec["metadata"] = {{"name", "s1"}, {"namespace", "default"}};
    ASSERT_TRUE(cluster_->put_object(sec));
    // Drops what the set-up itself caused, so that exact counts in a test, such as one request or
    // one log line, start from zero.
    cluster_->clear_requests();
    sink_.clear();
  }

  // Makes the server answer matching requests with an error status. The path is a regular
  // expression, so callers anchor it with ^ and $ to hit one endpoint and not its children. A rule
  // stays in force until clear_faults().
  void fail(const std::string& path_regex, int status, const std::string& method = "") {
    FaultRule f;
    f.path_regex = path_regex;
    f.status = status;
    f.method = method;
    cluster_->add_fault(f);
  }

  // Looks a kind up by the key that entry_key builds, for example "apps/v1/Deployment". The core
  // group is empty, so its keys begin with a slash, as in "/v1/Pod". The result points into v and
  // lasts only as long as that vector; null means the kind is absent.
  static const ApiResourceInfoWithContexts* find(const std::vector<ApiResourceInfoWithContexts>& v,
                                                 std::string_view key) {
    for (const auto& r : v) {
      if (resources::entry_key(r.group, r.version, r.kind) == key) return &r;
    }
    return nullptr;
  }
  // Keeps the order of the rows, so comparing with a fixed list checks the order as well as the
  // content.
  static std::vector<std::string> names(const std::vector<ObjectSummary>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
  }
};

}  // namespace

TEST_F(CatalogueTest, Contexts) {
  auto contexts = run(resources::list_contexts());
  ASSERT_TRUE(contexts) << contexts.error();
  ASSERT_GE(contexts->size(), 2u);
  const auto& first = (*contexts)[0];
  EXPECT_EQ(first.name, "fake");
  EXPECT_TRUE(first.current);
  EXPECT_EQ(first.server, cluster_->server_url());
  EXPECT_EQ(first.namespace_, "default");
  // Exactly one context may be current; a flag set on every entry would pass the check of the
  // first one alone.
  EXPECT_EQ(std::count_if(contexts->begin(), contexts->end(), [](auto& c) { return c.current; }),
            1);
  EXPECT_EQ(sink_.count_prefix("Fetching Kubernetes contexts", Level::Debug), 1u);
  EXPECT_EQ(sink_.count_prefix(fmt::format("Found {} contexts", contexts->size()), Level::Debug),
            1u);

  // Three contexts, one case each: "lost" names a cluster that is not defined, "bare" has a
  // cluster without a server and no user, and "ok" is complete. There is no current-context, so
  // none of them may be marked current.
  auto doc = kube::parse_kubeconfig(R"(
apiVersion: v1
kind: Config
clusters:
- name: c1
  cluster: {server: https://one}
- name: c2
  cluster: {}
contexts:
- name: lost
  context: {cluster: missing, user: u}
- name: bare
  context: {cluster: c2}
- name: ok
  context: {cluster: c1, user: u, namespace: ns}
)",
                                    home_);
  ASSERT_TRUE(doc) << doc.error();
  // A broken reference does not drop a context or fail the read: all three come back in file
  // order, with the server left unset where it can't be found.
  auto infos = resources::contexts_of(*doc);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0].cluster, "missing");
  EXPECT_FALSE(infos[0].server);
  EXPECT_FALSE(infos[1].server);
  EXPECT_FALSE(infos[1].user);
  EXPECT_EQ(infos[2].server, "https://one");
  EXPECT_EQ(infos[2].namespace_, "ns");
  for (const auto& i : infos) EXPECT_FALSE(i.current);

  // The list is read from the file on each call, so removing it makes the next call fail. This has
  // to stay the last step, as the kubeconfig is gone afterwards.
  fs::remove(kubeconfig());
  auto missing = run(resources::list_contexts());
  ASSERT_FALSE(missing);
  // rfind with position 0 can match only at the very start, so this is a test for a prefix; the
  // tail of the message is left open.
  EXPECT_EQ(missing.error().rfind("Failed to read kubeconfig: ", 0), 0u);
}

// The contexts are read for every MCP call: the program's log file, which
// keeps Info and more severe, holds none of the read's lines however many
// calls come, while a debug log still has both lines of each.
TEST_F(CatalogueTest, EveryContextReadLogsAtDebugOnly) {
  constexpr std::size_t kCalls = 50;
  const fs::path file = home_ / "quillfen.log";
  {
    startup::FileLogger logger(file);
    // Declared after the logger, so it is destroyed first and the log never points at a logger
    // that is already gone.
    const log::testing::ScopedSink to_file(&logger);
    log::set_max_level(Level::Info);  // as the program's start-up sets it
    for (std::size_t i = 0; i < kCalls; ++i) ASSERT_TRUE(run(resources::list_contexts()));
    // Without this line an empty file would also pass, even if the logger wrote nothing at all.
    log::info("quillfen_core::resources", "written");  // the file does take Info
    logger.flush();
  }
  std::ifstream in(file);
  std::vector<std::string> messages;
  // The log file holds one JSON object per line. The block above has ended by now, so the logger
  // is flushed and destroyed before the file is read.
  for (std::string line; std::getline(in, line);)
    messages.push_back(json::parse(line).at("message").get<std::string>());
  EXPECT_EQ(messages, std::vector<std::string>{"written"});

  // The same 50 calls again, now with the test's own sink back in place, which does take debug
  // lines: 50 of each message are expected.
  for (std::size_t i = 0; i < kCalls; ++i) ASSERT_TRUE(run(resources::list_contexts()));
  EXPECT_EQ(sink_.count_prefix("Fetching Kubernetes contexts", Level::Debug), kCalls);
  EXPECT_EQ(sink_.count_prefix("Found ", Level::Debug), kCalls);
  // The empty prefix fits any message, so no line at Info may have arrived. The "written" line is
  // not among them, because the file logger stood in for sink_ at that time.
  EXPECT_EQ(sink_.count_prefix("", Level::Info), 0u);
}

TEST_F(CatalogueTest, DiscoveryOfOneContext) {
  auto found = run(resources::discover_api_resources("fake"));
  ASSERT_TRUE(found) << found.error();
  auto pod = find(*found, "/v1/Pod");
  ASSERT_TRUE(pod);
  EXPECT_EQ(pod->plural, "pods");
  EXPECT_TRUE(pod->namespaced);
  EXPECT_NE(std::find(pod->short_names.begin(), pod->short_names.end(), "po"),
            pod->short_names.end());
  auto dep = find(*found, "apps/v1/Deployment");
  ASSERT_TRUE(dep);
  EXPECT_EQ(dep->plural, "deployments");
  EXPECT_FALSE(find(*found, "/v1/Node")->namespaced);
  // Subresources, whose plural holds a slash as in "deployments/scale", are part of the discovered
  // list and are not filtered out.
  EXPECT_TRUE(std::any_of(found->begin(), found->end(),
                          [](auto& r) { return r.plural.find('/') != std::string::npos; }));
  for (const auto& r : *found) EXPECT_EQ(r.contexts, std::vector<std::string>{"fake"});
  // /api and /apis first, then every resource list once.
  auto sent = requests("/api");
  // The two root documents plus at least the core v1 and apps/v1 lists make four.
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[0].path, "/api");
  EXPECT_EQ(sent[1].path, "/apis");
  std::set<std::string> lists;
  // insert() reports false for a path already in the set, so a list fetched twice fails here.
  // Using a set also leaves the order of the lists open, as they are read in parallel.
  for (std::size_t i = 2; i < sent.size(); ++i) EXPECT_TRUE(lists.insert(sent[i].path).second);
  EXPECT_TRUE(lists.contains("/api/v1"));
  EXPECT_TRUE(lists.contains("/apis/apps/v1"));
}

// A server slow to answer each group version: the lists are read several at
// a time, but never more than eight (one after another this took a second per
// group version, 80 s on a real cluster with 20 of them at 4 s). Each request
// is held a second, so all that arrive within one second of each other were
// in flight together.
TEST_F(CatalogueTest, DiscoveryReadsGroupVersionsSeveralAtATime) {
  FaultRule slow;
  // The pattern needs something after "/apis/", so the group versions are held back while the root
  // documents and the core list answer at once.
  slow.path_regex = "^/apis/.+";
  slow.delay = std::chrono::seconds(1);
  cluster_->add_fault(slow);
  auto found = run(resources::discover_api_resources("fake"));
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(find(*found, "apps/v1/Deployment"));
  const auto sent = requests("/apis/");
  // With eight lists or fewer the upper bound below could never be broken, and the check would
  // prove nothing.
  ASSERT_GE(sent.size(), 9u) << "too few group versions to see the bound";
  std::size_t most_at_once = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    std::size_t together = 0;
    // Counts the requests that arrive from this one's arrival up to, but not including, one second
    // later. It counts itself, so strictly serial reads give 1. With arrivals at 0.0, 0.4 and 1.1
    // s the counts are 2, 2 and 1, and the highest is 2.
    for (const auto& other : sent)
      if (other.arrived >= sent[i].arrived && other.arrived < sent[i].arrived + slow.delay)
        ++together;
    most_at_once = std::max(most_at_once, together);
  }
  EXPECT_GE(most_at_once, 2u) << "group versions were read one after another";
  EXPECT_LE(most_at_once, 8u) << "more group versions in flight than the bound";
}

// Discovery treats its two levels differently: a group version that fails is skipped with a
// warning and the rest is still returned, while a failing root document fails the whole call.
TEST_F(CatalogueTest, DiscoverySkipsAFailingGroupVersion) {
  fail("^/apis/metrics\\.k8s\\.io/v1beta1$", 503);
  auto found = run(resources::discover_api_resources("fake"));
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(find(*found, "apps/v1/Deployment"));
  EXPECT_FALSE(find(*found, "metrics.k8s.io/v1beta1/PodMetrics"));
  auto warns = sink_.lines();
  auto skipped = std::count_if(warns.begin(), warns.end(), [](const catalogue_test::Line& l) {
    return l.level == Level::Warn &&
           l.message.starts_with("Skipping API group metrics.k8s.io/v1beta1 in context fake: ");
  });
  EXPECT_EQ(skipped, 1);

  // Removes the 503 rule first, so that the failure below can come only from the root document.
  cluster_->clear_faults();
  fail("^/apis$", 500);
  auto failed = run(resources::discover_api_resources("fake"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("ApiError: ", 0), 0u) << failed.error();
}

TEST_F(CatalogueTest, CatalogueAcrossContexts) {
  // "nope" has no configuration and "fake" is given twice. The merge returns a plain list and not
  // a result: a context that fails costs one error line, and a repeated one is not listed twice in
  // a record's contexts.
  auto merged = run(resources::list_api_resources({"fake", "nope", "fake-second", "fake"}));
  auto dep = find(merged, "apps/v1/Deployment");
  ASSERT_TRUE(dep);
  EXPECT_EQ(dep->contexts, (std::vector<std::string>{"fake", "fake-second"}));
  // The log shows the request as it was given, with the duplicate and the unknown name still in
  // it.
  EXPECT_EQ(sink_.count(
                R"(Fetching API resources for contexts: ["fake", "nope", "fake-second", "fake"])"),
            1u);
  EXPECT_EQ(sink_.count_prefix("Error fetching API resources for a context: Failed to load config "
                               "for context 'nope'",
                               Level::Error),
            1u);
  EXPECT_EQ(sink_.count(fmt::format("Found {} unique API resources", merged.size())), 1u);

  sink_.clear();
  EXPECT_TRUE(run(resources::list_api_resources({})).empty());
  EXPECT_EQ(sink_.count("Fetching API resources for contexts: []"), 1u);
  EXPECT_EQ(sink_.count("Found 0 unique API resources"), 1u);

  // The task for one context returns its name along with the list, so the caller can tell the
  // answers apart. A failure becomes an empty list here, not an error.
  auto [name, list] = run(resources::context_catalogue_task("nope"));
  EXPECT_EQ(name, "nope");
  EXPECT_TRUE(list.empty());
}

TEST_F(CatalogueTest, McpCatalogueIsCachedForFiveMinutes) {
  auto first = run(mcp_catalogue::cached_api_resources("fake"));
  ASSERT_TRUE(first) << first.error();
  auto deploy = std::find_if(first->begin(), first->end(), [](const mcp_catalogue::McpApiResource& r) {
    return std::find(r.short_names.begin(), r.short_names.end(), "deploy") != r.short_names.end();
  });
  ASSERT_NE(deploy, first->end());
  EXPECT_EQ(deploy->plural, "deployments");

  // The first call filled the cache. From here on, any recorded request means that the cache was
  // not used.
  cluster_->clear_requests();
  // Ages the entry by 299.9 s instead of waiting. The limit is 300 s, which leaves 0.1 s for the
  // test's own running time, and the call must be answered without a request.
  mcp_catalogue::testing::age_entry("fake", std::chrono::milliseconds(299'900));
  EXPECT_TRUE(run(mcp_catalogue::cached_api_resources("fake")));
  EXPECT_TRUE(requests("/api").empty());
  // Ageing adds up: 299,900 + 100 = 300,000 ms, which is the full five minutes, so the entry has
  // expired and the server is asked again.
  mcp_catalogue::testing::age_entry("fake", std::chrono::milliseconds(100));
  EXPECT_TRUE(run(mcp_catalogue::cached_api_resources("fake")));
  EXPECT_FALSE(requests("/api").empty());

  auto unreachable = run(mcp_catalogue::cached_api_resources("nope"));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(),
            "Could not list the API resources of context nope: the cluster may be unreachable.");
  // Returns false because there is no entry to age: a failed read is not cached, so the next call
  // can try again.
  EXPECT_FALSE(mcp_catalogue::testing::age_entry("nope", {}));
}

TEST_F(CatalogueTest, NamespacesOfContexts) {
  // Unlike the catalogue, this list does not merge repeated contexts. "fake" is read twice and
  // each of its namespaces appears twice, while "nope" adds only an error line.
  auto all = run(resources::list_namespaces(std::vector<std::string>{"fake", "nope", "fake"}));
  size_t team_a = 0;
  for (const auto& n : all) {
    EXPECT_EQ(n.context, "fake");
    // The comparison adds 1 or 0, so team_a ends at 2, one for each read of "fake".
    team_a += n.object["metadata"]["name"] == "team-a";
  }
  EXPECT_EQ(team_a, 2u);
  EXPECT_EQ(
      sink_.count_prefix("Error fetching namespaces: Failed to load config for context 'nope'",
                         Level::Error),
      1u);
  EXPECT_EQ(sink_.count("Fetching namespaces for 3 contexts"), 1u);
  EXPECT_EQ(sink_.count(fmt::format("Total namespaces found: {}", all.size())), 1u);
  // One line for each read that succeeded: three contexts were asked for, "nope" failed, and two
  // remain.
  EXPECT_EQ(sink_.count_prefix("Found ", Level::Info), 2u);

  // Given a single name, the call returns a result that can hold an error; given a vector, it
  // returns a bare list and only logs failures.
  auto one = run(resources::list_namespaces(std::string("fake")));
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->size() * 2, all.size());
  EXPECT_FALSE(run(resources::list_namespaces(std::string("nope"))));

  sink_.clear();
  // The server refuses this user, and for the caller that looks the same as a context without
  // namespaces. Only the log tells the two apart.
  EXPECT_TRUE(run(resources::list_namespaces(std::vector<std::string>{"fake-viewer"}))
                  .empty());  // may not list them
  EXPECT_EQ(sink_.count_prefix("Error fetching namespaces: ApiError: ", Level::Error), 1u);
}

// The read road over every namespace of a context (the data worker's pods)
// and over chosen namespaces (a job).
TEST_F(CatalogueTest, ObjectsByNamespace) {
  const auto pods_api = [] {
    ApiResourceInfoWithContexts a;
    a.version = "v1", a.kind = "Pod", a.plural = "pods", a.namespaced = true;
    return a;
  };
  auto pods = run(k8s_read::list_every_namespace("fake", pods_api()));
  ASSERT_TRUE(pods) << pods.error();
  EXPECT_EQ(pods->rows.size(), 5u);
  for (const auto& r : pods->rows) {
    EXPECT_EQ(r.kind, "Pod");
    EXPECT_EQ(r.context, "fake");
    EXPECT_EQ(r.status, "Running");
  }

  cluster_->clear_requests();
  // A namespace that does not exist contributes no rows and does not disturb the others, so only
  // p3 and p4 of team-b are left.
  auto narrowed = run(
      k8s_read::list_job({"fake", pods_api(), std::vector<std::string>{"team-b", "ghost"}, {}}));
  EXPECT_EQ(names(narrowed.rows), (std::vector<std::string>{"p3", "p4"}));
  EXPECT_EQ(requests("/api/v1/namespaces/team-b/").size(), 1u);

  // An empty vector means "no namespaces", not "all of them": the job ends with no rows and no
  // errors.
  auto none = run(k8s_read::list_job({"fake", pods_api(), std::vector<std::string>{}, {}}));
  EXPECT_TRUE(none.rows.empty());
  EXPECT_TRUE(none.errors.empty());

  ApiResourceInfoWithContexts deployments_api;
  deployments_api.group = "apps", deployments_api.version = "v1";
  deployments_api.kind = "Deployment", deployments_api.plural = "deployments";
  deployments_api.namespaced = true;
  auto deployments =
      run(k8s_read::list_job({"fake", deployments_api, std::vector<std::string>{"default"}, {}}));
  EXPECT_EQ(names(deployments.rows), std::vector<std::string>{"web"});
  // A kind in a named group is read below /apis/<group>/<version>, while the core group's pods
  // above are read below /api/v1.
  EXPECT_EQ(requests("/apis/").back().path, "/apis/apps/v1/namespaces/default/deployments");

  // Each namespace is read by its own request, so refusing one of them leaves the rest usable: the
  // call succeeds with team-b's two pods and carries one error for team-a.
  fail("^/api/v1/namespaces/team-a/pods$", 403);
  sink_.clear();
  auto partial = run(k8s_read::list_every_namespace("fake", pods_api()));
  ASSERT_TRUE(partial);
  EXPECT_EQ(names(partial->rows), (std::vector<std::string>{"p3", "p4"}));
  ASSERT_EQ(partial->errors.size(), 1u);
  EXPECT_TRUE(partial->errors[0].starts_with("team-a: ")) << partial->errors[0];
  // "team-a: " is 8 characters long; cutting it off leaves the server's text, which the log line
  // repeats after a prefix of its own.
  EXPECT_EQ(sink_.count_prefix("Error fetching pods in ns team-a: " + partial->errors[0].substr(8),
                               Level::Warn),
            1u);

  // Without a client no namespace can be read at all, so here the whole call fails and there is no
  // partial result.
  auto no_client = run(k8s_read::list_every_namespace("nope", pods_api()));
  ASSERT_FALSE(no_client);
  EXPECT_EQ(no_client.error().rfind("Failed to load config for context 'nope'", 0), 0u);
}

// Pages of 500 across the cluster or in a namespace; cluster-scoped kinds
// ignore the namespace; an unserved kind is an empty list; a refusal fails.
TEST_F(CatalogueTest, PagesOfAKind) {
  auto all = run(k8s_read::list_rows("fake", std::nullopt, "", "v1", "Pod", "pods"));
  EXPECT_TRUE(all.errors.empty());
  EXPECT_EQ(all.rows.size(), 5u);
  auto sent = requests("/api/v1/pods");
  // Five pods fit into one page of 500, so a second request would mean that the paging does not
  // stop at the last page.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].query.find("limit=500"), std::string::npos);

  cluster_->clear_requests();
  auto in_ns = run(k8s_read::list_rows("fake", std::string("team-b"), "", "v1", "Pod", "pods"));
  EXPECT_EQ(in_ns.rows.size(), 2u);
  EXPECT_EQ(requests("/api/").back().path, "/api/v1/namespaces/team-b/pods");

  // namespaced is not set for nodes, unlike for the pods and deployments of the other tests. The
  // job names team-b, yet the request must go to the cluster-wide path.
  auto nodes = run(k8s_read::list_job({"fake",
                                       [] {
                                         ApiResourceInfoWithContexts a;
                                         a.version = "v1", a.kind = "Node", a.plural = "nodes";
                                         return a;
                                       }(),
                                       std::vector<std::string>{"team-b"},
                                       {}}));
  EXPECT_EQ(requests("/api/").back().path, "/api/v1/nodes");
  ASSERT_FALSE(nodes.rows.empty());
  EXPECT_TRUE(nodes.rows[0].node_details);

  auto deployments =
      run(k8s_read::list_rows("fake", std::nullopt, "apps", "v1", "Deployment", "deployments"));
  EXPECT_EQ(requests("/apis/").back().path, "/apis/apps/v1/deployments");
  ASSERT_FALSE(deployments.rows.empty());
  EXPECT_EQ(deployments.rows.at(0).status, "1/1");

  // The server does not know this kind. That counts as having none of it, so both lists stay empty
  // and the caller sees no error.
  auto unserved =
      run(k8s_read::list_rows("fake", std::nullopt, "example.com", "v1", "Widget", "widgets"));
  EXPECT_TRUE(unserved.errors.empty());
  EXPECT_TRUE(unserved.rows.empty());

  // list_rows reports a refusal inside its errors list. The text is the server's own message, with
  // no "ApiError: " in front.
  auto forbidden = run(k8s_read::list_rows("fake-viewer", std::nullopt, "", "v1", "Pod", "pods"));
  ASSERT_EQ(forbidden.errors.size(), 1u);
  EXPECT_EQ(forbidden.errors[0],
            "pods is forbidden: User \"viewer\" cannot list resource \"pods\" in API group \"\" at "
            "the cluster scope");
}

TEST_F(CatalogueTest, ObjectYaml) {
  auto yaml = run(object_yaml::get_object_yaml("fake", "web", std::string("default"), "Deployment",
                                               "apps", "v1", "deployments"));
  ASSERT_TRUE(yaml) << yaml.error();
  EXPECT_EQ(yaml->rfind("apiVersion: apps/v1\nkind: Deployment\nmetadata:", 0), 0u);
  EXPECT_EQ(requests("/apis/").back().path, "/apis/apps/v1/namespaces/default/deployments/web");
  EXPECT_EQ(sink_.count("=== GET_OBJECT_YAML START ==="), 1u);
  EXPECT_EQ(sink_.count(R"(  namespace: Some("default"))"), 1u);
  EXPECT_EQ(sink_.count("=== Successfully fetched YAML for Deployment 'web' ==="), 1u);

  // An empty namespace counts as none: the path has no namespace part and the log says None.
  // Deleting is stricter and refuses an empty one.
  auto node = run(object_yaml::get_object_yaml(
      "fake", cluster_->list_objects("v1", "Node").at(0)["metadata"]["name"], std::string(""),
      "Node", "", "v1", "nodes"));
  ASSERT_TRUE(node) << node.error();
  EXPECT_TRUE(requests("/api/").back().path.starts_with("/api/v1/nodes/"));
  EXPECT_EQ(sink_.count("  namespace: None"), 1u);

  // Without the last argument the Secret's value must not appear in the YAML.
  auto secret = run(object_yaml::get_object_yaml("fake", "s1", std::string("default"), "Secret", "",
                                                 "v1", "secrets"));
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->find("YnVtYmxlYmVldHVuYQo="), std::string::npos);
  // The same Secret with revealing switched on. Finding the value here shows that it was really
  // stored, so its absence above comes from the masking.
  auto revealed = run(object_yaml::get_object_yaml("fake", "s1", std::string("default"), "Secret",
                                                   "", "v1", "secrets", true));
  ASSERT_TRUE(revealed);
  EXPECT_NE(revealed->find("YnVtYmxlYmVldHVuYQo="), std::string::npos);

  sink_.clear();
  auto missing = run(object_yaml::get_object_yaml("fake", "ghost", std::string("default"),
                                                  "Deployment", "apps", "v1", "deployments"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("ApiError: ", 0), 0u) << missing.error();
  EXPECT_NE(missing.error().find("NotFound"), std::string::npos);
  EXPECT_EQ(sink_.count_prefix("Failed to get object 'ghost': ApiError: ", Level::Error), 1u);

  // As a path segment ".." would climb out of the collection, so the name is turned down while the
  // request is being built and is not looked up as an object.
  auto traversal = run(object_yaml::get_object_yaml("fake", "..", std::string("default"),
                                                    "Deployment", "apps", "v1", "deployments"));
  ASSERT_FALSE(traversal);
  EXPECT_EQ(traversal.error().rfind("Failed to build request: ", 0), 0u);
}

TEST_F(CatalogueTest, DeleteRequests) {
  ASSERT_TRUE(cluster_->put_object({{"apiVersion", "v1"},
                                    {"kind", "ConfigMap"},
                                    {"metadata", {{"name", "c"}, {"namespace", "team-a"}}}}));
  // Copied out as a string while the node still exists, because the test deletes that node further
  // down and needs the name for the path.
  auto node_name =
      cluster_->list_objects("v1", "Node").at(0)["metadata"]["name"].get<std::string>();
  cluster_->clear_requests();
  auto ok = run(workloads::delete_object("fake", "ConfigMap", "c", "", "v1", "configmaps",
                                         std::string("team-a")));
  ASSERT_TRUE(ok) << ok.error();
  auto sent = requests("/api/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "DELETE");
  EXPECT_EQ(sent[0].path, "/api/v1/namespaces/team-a/configmaps/c");
  EXPECT_FALSE(cluster_->get_object("v1", "ConfigMap", "team-a", "c"));
  EXPECT_EQ(sink_.count("Deleting ConfigMap 'c' in context 'fake'"), 1u);
  EXPECT_EQ(sink_.count("Successfully deleted ConfigMap 'c'"), 1u);

  // A cluster-scoped object is deleted with no namespace given, which is different from giving an
  // empty one.
  ASSERT_TRUE(
      run(workloads::delete_object("fake", "Node", node_name, "", "v1", "nodes", std::nullopt)));
  EXPECT_EQ(requests("/api/").back().path, "/api/v1/nodes/" + node_name);

  // "c" was deleted above, so deleting it again has to report NotFound; a missing object does not
  // count as success.
  auto missing = run(workloads::delete_object("fake", "ConfigMap", "c", "", "v1", "configmaps",
                                              std::string("team-a")));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("NotFound"), std::string::npos);

  // A Status saying Failure is a failure even on a 2xx answer.
  ASSERT_TRUE(cluster_->put_object({{"apiVersion", "v1"},
                                    {"kind", "ConfigMap"},
                                    {"metadata", {{"name", "held"}, {"namespace", "team-a"}}}}));
  // The rule matches only DELETE on this one object, and the HTTP status alone looks like success.
  // The operation has to read the body to notice the refusal.
  FaultRule held;
  held.method = "DELETE";
  held.path_regex = "/configmaps/held$";
  held.status = 200;
  held.message = "deletion refused by a webhook";
  cluster_->add_fault(held);
  auto refused_by_status = run(workloads::delete_object("fake", "ConfigMap", "held", "", "v1",
                                                        "configmaps", std::string("team-a")));
  ASSERT_FALSE(refused_by_status);
  EXPECT_NE(refused_by_status.error().find("deletion refused by a webhook"), std::string::npos)
      << refused_by_status.error();
  EXPECT_EQ(sink_.count("Successfully deleted ConfigMap 'held'"), 0u);

  // Nothing after this may reach the server; the empty request list at the end covers all four
  // refused calls together.
  cluster_->clear_requests();
  // Each name would change the path instead of naming one object: ".." goes up a level, "." stays
  // on the collection and "a/b" adds a segment.
  for (const char* bad : {"..", ".", "a/b"}) {
    auto refused = run(workloads::delete_object("fake", "ConfigMap", bad, "", "v1", "configmaps",
                                                std::string("team-a")));
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().rfind("Failed to build request: ", 0), 0u);
  }
  auto empty_ns = run(
      workloads::delete_object("fake", "ConfigMap", "c", "", "v1", "configmaps", std::string("")));
  ASSERT_FALSE(empty_ns);
  EXPECT_TRUE(requests("/api/").empty());
}

TEST_F(CatalogueTest, ScaleAndRestartRequests) {
  // Zero is an ordinary count and has to be sent; leaving it out as an empty value would turn the
  // patch into one that changes nothing.
  auto scaled = run(workloads::scale_deployment("fake", "default", "web", 0));
  ASSERT_TRUE(scaled) << scaled.error();
  auto sent = requests("/apis/apps/v1/namespaces/default/deployments/web");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PATCH");
  EXPECT_EQ(sent[0].content_type, "application/merge-patch+json");
  // Compared as parsed JSON, so spacing does not matter. The merge patch carries nothing but the
  // replica count and leaves the rest of the deployment alone.
  EXPECT_EQ(json::parse(sent[0].body), json::parse(R"({"spec":{"replicas":0}})"));
  EXPECT_EQ(sent[0].query, "");
  EXPECT_EQ(
      cluster_->get_object("apps/v1", "Deployment", "default", "web")->at("spec").at("replicas"),
      0);
  EXPECT_EQ(sink_.count("Successfully scaled deployment 'web' to 0 replicas"), 1u);

  // A negative count is sent as it is; the server's refusal comes back as the text.
  cluster_->clear_requests();
  // Limited to PATCH, the method that scaling uses.
  fail("^/apis/apps/v1/namespaces/default/deployments/web$", 422, "PATCH");
  auto negative = run(workloads::scale_deployment("fake", "default", "web", -1));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().rfind("ApiError: ", 0), 0u) << negative.error();
  EXPECT_EQ(json::parse(requests("/apis/").back().body),
            json::parse(R"({"spec":{"replicas":-1}})"));
  // The restart below patches the same path, so the 422 rule has to go first or the restart would
  // be refused too.
  cluster_->clear_faults();

  cluster_->clear_requests();
  auto restarted = run(workloads::restart_workload("fake", "default", "Deployment", "web"));
  ASSERT_TRUE(restarted) << restarted.error();
  sent = requests("/apis/apps/v1/namespaces/default/deployments/web");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].content_type, "application/merge-patch+json");
  auto body = json::parse(sent[0].body);
  // A restart changes only this annotation on the pod template; a changed template is what makes
  // Kubernetes roll the pods.
  const std::string at =
      body["spec"]["template"]["metadata"]["annotations"]["kubectl.kubernetes.io/restartedAt"];
  // The time is in UTC and written with a numeric offset, not with a closing Z.
  EXPECT_TRUE(at.ends_with("+00:00")) << at;

  cluster_->clear_requests();
  sink_.clear();
  // The kind is checked before anything is sent, so the refusal leaves no request behind.
  auto pod = run(workloads::restart_workload("fake", "default", "Pod", "p0"));
  ASSERT_FALSE(pod);
  EXPECT_EQ(pod.error(),
            "Restart is only supported for Deployment, StatefulSet and DaemonSet, not 'Pod'");
  EXPECT_EQ(sink_.count("Cannot restart unsupported kind 'Pod'"), 1u);
  EXPECT_TRUE(requests("/api").empty());
  // Kinds are matched with their exact case, so "deployment" is as unsupported as "Pod".
  EXPECT_FALSE(run(workloads::restart_workload("fake", "default", "deployment", "web")));

  // Both the context and the kind are wrong here. The context's error comes back, which fixes the
  // order: the configuration is loaded before the kind is checked.
  auto unknown = run(workloads::restart_workload("nope", "default", "Pod", "p0"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().rfind("Failed to load config for context 'nope'", 0), 0u);
  // Names are checked before use, and the text says which one failed and why: the empty namespace
  // breaks the length rule, "Web" below the rule on lowercase letters.
  EXPECT_EQ(run(workloads::restart_workload("fake", "", "Deployment", "web")).error(),
            "Invalid namespace name '': must be between 1 and 253 characters");
  EXPECT_EQ(run(workloads::restart_workload("fake", "default", "Deployment", "Web")).error(),
            "Invalid Deployment name 'Web': only lowercase alphanumerics, '-' and '.' are allowed");
}
