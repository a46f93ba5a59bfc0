// The object fetch worker against the fake API server: paging, per-namespace
// and cluster-wide jobs, forbidden fallbacks, partial lists, the load loop
// with its tokens and change tests, and the object actions.
#include "app/objects/objects_fetch.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <thread>

#include "core/cluster/client.hpp"
#include "core/cluster/read.hpp"
#include "core/resources/summary.hpp"
#include "tests/catalogue_cluster.hpp"

using namespace quillfen;
using namespace quillfen::objects_fetch;
using namespace quillfen::k8s_read;
using namespace std::chrono_literals;

namespace {

ApiResourceInfoWithContexts api(std::string kind, std::string plural, bool namespaced,
                                std::string group = "", std::string version = "v1") {
  ApiResourceInfoWithContexts a;
  a.group = group, a.version = version, a.kind = kind, a.plural = plural;
  a.namespaced = namespaced;
  a.contexts = {"fake"};
  return a;
}

nlohmann::json ns_object(const std::string& name) {
  return {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", name}}}};
}

nlohmann::json config_map(const std::string& ns, const std::string& name) {
  return {{"apiVersion", "v1"},
          {"kind", "ConfigMap"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"data", {{"k", "v"}}}};
}

nlohmann::json pod_object(const std::string& ns, const std::string& name) {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"spec",
           {{"nodeName", "node-1"},
            {"containers",
             {{{"name", "c"}, {"image", "nginx"}, {"resources", {{"limits", {{"cpu", "2"}}}}}}}}}},
          {"status", {{"phase", "Running"}}}};
}

std::vector<std::string> names(const std::vector<ObjectSummary>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  std::sort(out.begin(), out.end());
  return out;
}

class ObjectsFetch : public catalogue_test::ClusterTest {
 protected:
  void SetUp() override {
    ClusterTest::SetUp();
    for (auto n : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
      ASSERT_TRUE(cluster_->put_object(ns_object(n)));
      ASSERT_TRUE(cluster_->put_object(config_map(n, std::string("cm-") + n)));
    }
  }
  Job cm_job(std::optional<std::vector<std::string>> namespaces, std::string context = "fake") {
    return Job{context, api("ConfigMap", "configmaps", true), std::move(namespaces), {}};
  }
  // The next later page of the cluster-wide ConfigMap list fails once.
  void lose_next_later_page() {
    quillfen::fakecluster::FaultRule fault;
    fault.path_regex = "/api/v1/configmaps$";
    fault.query_regex = "continue=";
    fault.status = 500;
    fault.times = 1;
    cluster_->add_fault(fault);
  }
  std::size_t lists_of(std::string_view what) {
    std::size_t n = 0;
    for (const auto& r : cluster_->requests()) {
      n += r.method == "GET" && r.path.ends_with(what);
    }
    return n;
  }
};

}  // namespace

TEST(ObjectsFetchPure, ScopesForbiddenAndUsageDue) {
  using V = std::vector<std::string>;
  EXPECT_TRUE(std::holds_alternative<AllNamespaces>(namespace_scope(false, V{"a"})));
  EXPECT_TRUE(std::holds_alternative<AllNamespaces>(namespace_scope(true, std::nullopt)));
  EXPECT_TRUE(std::holds_alternative<NoNamespaces>(namespace_scope(true, V{})));
  EXPECT_TRUE(std::holds_alternative<NamespaceList>(namespace_scope(true, V(6, "x"))));
  EXPECT_TRUE(std::holds_alternative<NamespaceSet>(
      namespace_scope(true, V{"a", "b", "c", "d", "e", "f", "g"})));

  // A refusal is the Status's code or reason; the message takes no part.
  auto api_error = [](int code, std::string reason, std::string message) {
    kube::Status st;
    st.status = "Failure", st.code = code, st.reason = std::move(reason);
    st.message = std::move(message);
    return kube::Error::api(std::move(st));
  };
  EXPECT_TRUE(refused(api_error(403, "Forbidden", "pods is forbidden: user cannot list")));
  EXPECT_TRUE(refused(api_error(403, "", "")));
  EXPECT_FALSE(refused(api_error(500, "InternalError", "Forbidden 403 forbidden")));
  EXPECT_FALSE(refused(api_error(404, "NotFound", "")));
  auto http = kube::Error::http("status 403");
  EXPECT_FALSE(refused(http));  // no answer code: the text is not read
  http.http_status = 403;
  EXPECT_TRUE(refused(http));

  EXPECT_TRUE(usage_due(0, 500ms));
  EXPECT_FALSE(usage_due(19, 500ms));
  EXPECT_TRUE(usage_due(20, 500ms));
  EXPECT_TRUE(usage_due(4, 3000ms));
  EXPECT_FALSE(usage_due(3, 3000ms));
  EXPECT_TRUE(usage_due(7, std::nullopt));

  EXPECT_EQ(text_hash("abc"), text_hash("abc"));
  EXPECT_NE(text_hash("abc"), text_hash("abd"));
  EXPECT_NE(text_hash(""), text_hash(std::string_view("\xFF", 1)));
}

TEST(ObjectsFetchPure, UsageTargetsAndCoarsening) {
  ObjectSummary node;
  node.kind = "Node", node.name = "n1", node.context = "c";
  ObjectSummary pod;
  pod.kind = "Pod", pod.name = "p", pod.namespace_ = "a", pod.context = "c";
  PodDetails d;
  d.node_name = "n1";
  d.bounds.cpu_limit_millicores = 2000;
  pod.pod_details = d;
  ObjectSummary svc;
  svc.kind = "Service", svc.name = "s", svc.context = "other";
  auto targets = usage_targets({node, pod, svc});
  ASSERT_EQ(targets.size(), 1u);
  const auto& t = targets.at("c");
  EXPECT_EQ(t.nodes, (std::vector<std::string>{"n1"}));
  EXPECT_TRUE(t.want_nodes && t.want_pods && t.want_pod_node_stats);

  std::map<std::string, UsageDigest> last;
  auto reading = [](double cpu) {
    usage::ClusterUsage u;
    u.pods[{"a", "p"}].cpu_millicores = cpu;
    return std::expected<usage::ClusterUsage, std::string>(u);
  };
  EXPECT_TRUE(usage_changed(last, "c", reading(231), t));
  EXPECT_FALSE(usage_changed(last, "c", reading(249), t));  // both 200 at a 2000m limit
  EXPECT_TRUE(usage_changed(last, "c", reading(390), t));
  // Without bounds the step is 1: every change counts.
  UsageTarget bare;
  std::map<std::string, UsageDigest> last2;
  EXPECT_TRUE(usage_changed(last2, "c", reading(231), bare));
  EXPECT_TRUE(usage_changed(last2, "c", reading(232), bare));
  EXPECT_TRUE(usage_changed(last2, "c", std::unexpected("down"), bare));
  EXPECT_FALSE(usage_changed(last2, "c", std::unexpected("down"), bare));

  // The targets of a pass's new rows added to the last ones: those of all
  // the rows, a pod's new bounds winning; nothing is taken away.
  ObjectSummary moved = pod;
  moved.pod_details->node_name = "n0";
  moved.pod_details->bounds.cpu_limit_millicores = 500;
  ObjectSummary elsewhere = pod;
  elsewhere.name = "q", elsewhere.context = "d";
  add_usage_targets(targets, {moved, elsewhere});
  EXPECT_EQ(targets.at("c").nodes, (std::vector<std::string>{"n0", "n1"}));
  EXPECT_EQ(targets.at("c").pods.at({"a", "p"}).cpu_limit_millicores, 500);
  EXPECT_EQ(targets.at("d"), usage_targets({elsewhere}).at("d"));
  EXPECT_TRUE(targets.at("c").want_nodes);
}

// What the load loop keeps of the last reading is a digest of its coarsened
// copy: two readings share one exactly when their coarsened copies are equal.
TEST(ObjectsFetchPure, UsageDigestTellsWhatTheCoarsenedCopyTells) {
  UsageTarget t;
  t.pods[{"a", "web"}].cpu_limit_millicores = 2000;
  t.pods[{"b", "cd"}].cpu_request_millicores = 1000;
  t.pods[{"0", "gone"}], t.pods[{"b", "ce"}], t.pods[{"z", "gone"}];  // no reading of these
  usage::ClusterUsage base;
  base.kubelet = {usage::KubeletSourceStatus::Kind::Available, ""};
  auto& n = base.nodes["n1"];
  n.cpu_millicores = 1234, n.memory_bytes = 3e9, n.fs_used_bytes = 5e9, n.fs_capacity_bytes = 1e11;
  n.capacity.cpu_millicores = 4000, n.source = usage::UsageSource::MetricsServer;
  auto& web = base.pods[{"a", "web"}];
  web.cpu_millicores = 231, web.memory_bytes = 2e8, web.ephemeral_used_bytes = 4096;
  web.network = usage::PodNetworkUsage{2048, 0.0, 1, 0};
  base.pods[{"b", "cd"}].cpu_millicores = 5;
  base.node_failures["n2"] = {usage::KubeletFailure::Kind::TimedOut, ""};
  base.metrics_api_answered = true;
  using Change = std::function<void(usage::ClusterUsage&)>;
  const struct {
    const char* what;
    Change change;
    bool same;
  } cases[] = {
      {"nothing", [](auto&) {}, true},
      {"a pod's cpu within its step",
       [](auto& u) {
         u.pods[{"a", "web"}].cpu_millicores = 249;
       },
       true},
      {"a pod's cpu past its step",
       [](auto& u) {
         u.pods[{"a", "web"}].cpu_millicores = 390;
       },
       false},
      {"a later pod's cpu within its step",
       [](auto& u) {
         u.pods[{"b", "cd"}].cpu_millicores = 40;
       },
       true},
      {"a later pod's cpu past its step",
       [](auto& u) {
         u.pods[{"b", "cd"}].cpu_millicores = 60;
       },
       false},
      {"a pod's ephemeral storage",
       [](auto& u) {
         u.pods[{"a", "web"}].ephemeral_used_bytes = 1;
       },
       true},
      {"a rate within its step",
       [](auto& u) {
         u.pods[{"a", "web"}].network->rx_bytes_per_second = 2090;
       },
       true},
      {"a rate past its step",
       [](auto& u) {
         u.pods[{"a", "web"}].network->rx_bytes_per_second = 9000;
       },
       false},
      {"a rate of -0",
       [](auto& u) {
         u.pods[{"a", "web"}].network->tx_bytes_per_second = -0.0;
       },
       true},
      {"a rate gone",
       [](auto& u) {
         u.pods[{"a", "web"}].network->tx_bytes_per_second.reset();
       },
       false},
      {"an error count",
       [](auto& u) {
         u.pods[{"a", "web"}].network->rx_errors = 2;
       },
       false},
      {"no network",
       [](auto& u) {
         u.pods[{"a", "web"}].network.reset();
       },
       false},
      {"a pod's source",
       [](auto& u) {
         u.pods[{"a", "web"}].source = usage::UsageSource::Kubelet;
       },
       false},
      {"a pod's key split elsewhere",
       [](auto& u) {
         u.pods[{"bc", "d"}] = u.pods[{"b", "cd"}];
         u.pods.erase({"b", "cd"});
       },
       false},
      {"a pod more",
       [](auto& u) {
         u.pods[{"c", "x"}];
       },
       false},
      {"a node's cpu within its step", [](auto& u) { u.nodes["n1"].cpu_millicores = 1249; }, true},
      {"a node's cpu past its step", [](auto& u) { u.nodes["n1"].cpu_millicores = 1290; }, false},
      {"a node's capacity", [](auto& u) { u.nodes["n1"].capacity.cpu_millicores = 8000; }, false},
      {"a node's allocatable pods", [](auto& u) { u.nodes["n1"].allocatable.pods = 110; }, false},
      {"a node's disk size", [](auto& u) { u.nodes["n1"].fs_capacity_bytes = 2e11; }, false},
      {"a node's source", [](auto& u) { u.nodes["n1"].source.reset(); }, false},
      {"a node renamed",
       [](auto& u) {
         u.nodes["n3"] = u.nodes["n1"];
         u.nodes.erase("n1");
       },
       false},
      {"a failure's kind",
       [](auto& u) { u.node_failures["n2"].kind = usage::KubeletFailure::Kind::Failed; }, false},
      {"a failure's text", [](auto& u) { u.node_failures["n2"].text = "x"; }, false},
      {"the kubelets' state",
       [](auto& u) { u.kubelet.kind = usage::KubeletSourceStatus::Kind::Forbidden; }, false},
      {"the kubelets' text", [](auto& u) { u.kubelet.text = "no"; }, false},
      {"the metrics API", [](auto& u) { u.metrics_api_answered = false; }, false},
      {"the metrics API refused", [](auto& u) { u.metrics_api_forbidden = true; }, false},
  };
  const auto digest = [&](const usage::ClusterUsage& u) {
    return coarse_usage_digest(std::expected<usage::ClusterUsage, std::string>(u), t);
  };
  for (const auto& c : cases) {
    usage::ClusterUsage changed = base;
    c.change(changed);
    EXPECT_EQ(coarsen_usage(changed, t) == coarsen_usage(base, t), c.same) << c.what;
    EXPECT_EQ(digest(changed) == digest(base), c.same) << c.what;
  }
  using Result = std::expected<usage::ClusterUsage, std::string>;
  EXPECT_EQ(coarse_usage_digest(Result(std::unexpect, "down"), t),
            coarse_usage_digest(Result(std::unexpect, "down"), t));
  EXPECT_NE(coarse_usage_digest(Result(std::unexpect, "down"), t),
            coarse_usage_digest(Result(std::unexpect, "gone"), t));
  EXPECT_NE(coarse_usage_digest(Result(std::unexpect, ""), t), digest(usage::ClusterUsage{}));
}

TEST_F(ObjectsFetch, PagesOfFiveHundred) {
  for (int i = 0; i < 1200; ++i) {
    ASSERT_TRUE(cluster_->put_object(config_map("a", "bulk-" + std::to_string(i))));
  }
  cluster_->clear_requests();
  auto r = run(list_rows("fake", "a", "", "v1", "ConfigMap", "configmaps"));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.rows.size(), 1201u);
  EXPECT_EQ(lists_of("/namespaces/a/configmaps"), 3u);
}

TEST_F(ObjectsFetch, LostLaterPageIsReportedAbsentKindIsNot) {
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(cluster_->put_object(config_map("b", "bulk-" + std::to_string(i))));
  }
  quillfen::fakecluster::FaultRule fault;
  fault.path_regex = "/namespaces/b/configmaps$";
  fault.query_regex = "continue=";
  fault.status = 404;
  cluster_->add_fault(fault);
  auto r = run(list_rows("fake", "b", "", "v1", "ConfigMap", "configmaps"));
  EXPECT_EQ(r.rows.size(), 500u);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].find("page 2"), std::string::npos) << r.errors[0];

  auto absent = run(list_rows("fake", std::nullopt, "nope.example.com", "v1", "Widget", "widgets"));
  EXPECT_TRUE(absent.rows.empty());
  EXPECT_TRUE(absent.errors.empty());
}

// A list of several pages gives the rows one unpaged answer of the same
// list gives, in its order, whatever its length against the page; a page
// lost mid-way (a server error, a continue token expired) keeps the pages
// before it, names the lost one and asks for none after it.
TEST_F(ObjectsFetch, PagedListsGiveTheWholeListsRowsInOrder) {
  auto client = run(k8s_client::client_for_context("fake"));
  ASSERT_TRUE(client) << client.error();
  const kube::Resource configmaps{"", "v1", "configmaps", "ConfigMap", true};
  auto unpaged = [&](const std::string& ns) {
    auto text = run(client->list_text(configmaps, ns, kube::ListParams{}));
    EXPECT_TRUE(text) << text.error().to_string();
    auto list = resources::ListText::parse(text ? std::move(*text) : std::string("{}"));
    EXPECT_TRUE(list);
    return list ? list->rows("fake", "ConfigMap", "", "v1", "configmaps")
                : std::vector<ObjectSummary>{};
  };
  auto fill = [&](const std::string& ns, int n) {
    ASSERT_TRUE(cluster_->put_object(ns_object(ns)));
    for (int i = 0; i < n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "cm-%04d", i);
      ASSERT_TRUE(cluster_->put_object(config_map(ns, name)));
    }
  };
  for (int n : {499, 500, 1001, 1600}) {
    const std::string ns = "paged-" + std::to_string(n);
    fill(ns, n);
    cluster_->clear_requests();
    auto r = run(list_rows("fake", ns, "", "v1", "ConfigMap", "configmaps"));
    EXPECT_TRUE(r.errors.empty()) << n;
    ASSERT_EQ(r.rows.size(), std::size_t(n));
    EXPECT_EQ(lists_of("/namespaces/" + ns + "/configmaps"), std::size_t(n + 499) / 500) << n;
    EXPECT_TRUE(r.rows == unpaged(ns)) << n;
  }

  // The third of four pages fails; its request is the one with the token
  // the second page gave (the same while the list does not change).
  const std::string ns = "paged-1600";
  const auto whole = unpaged(ns);
  cluster_->clear_requests();
  run(list_rows("fake", ns, "", "v1", "ConfigMap", "configmaps"));
  std::vector<std::string> queries;
  for (const auto& q : cluster_->requests())
    if (q.path.ends_with("/namespaces/" + ns + "/configmaps")) queries.push_back(q.query);
  ASSERT_EQ(queries.size(), 4u);
  const auto at = queries[2].find("continue=");
  ASSERT_NE(at, std::string::npos) << queries[2];
  std::string token = queries[2].substr(at, queries[2].find('&', at) - at);
  std::string pattern;
  for (char c : token) {
    if (!std::isalnum(static_cast<unsigned char>(c))) pattern += '\\';
    pattern += c;
  }
  struct Loss {
    int status;
    std::string reason;
  };
  for (const Loss& loss : {Loss{500, ""}, Loss{410, "Expired"}}) {
    quillfen::fakecluster::FaultRule fault;
    fault.path_regex = "/namespaces/" + ns + "/configmaps$";
    fault.query_regex = pattern;
    fault.status = loss.status;
    fault.reason = loss.reason;
    fault.times = 1;
    cluster_->add_fault(fault);
    cluster_->clear_requests();
    auto r = run(list_rows("fake", ns, "", "v1", "ConfigMap", "configmaps"));
    ASSERT_EQ(r.errors.size(), 1u) << loss.status;
    EXPECT_EQ(r.errors[0].rfind("page 3: ", 0), 0u) << r.errors[0];
    ASSERT_EQ(r.rows.size(), 1000u) << loss.status;
    EXPECT_TRUE(std::equal(r.rows.begin(), r.rows.end(), whole.begin())) << loss.status;
    EXPECT_EQ(lists_of("/namespaces/" + ns + "/configmaps"), 3u) << loss.status;
  }
}

// A pass that remembers the last one makes no rows while every list answers
// the same items, with the same requests; once one list changes, every
// list's rows come back as a plain pass reads them, in their places and
// kept to the chosen namespaces, and so does the fingerprint.
TEST_F(ObjectsFetch, RememberedPassesMakeRowsOnlyWhenItemsChange) {
  for (int i = 0; i < 1100; ++i) {
    ASSERT_TRUE(cluster_->put_object(config_map("a", "bulk-" + std::to_string(i))));
  }
  const std::vector<Job> jobs = {
      cm_job(std::nullopt), cm_job(std::vector<std::string>{"a", "b", "c", "d", "e", "f", "h"}),
      Job{"fake", api("Namespace", "namespaces", false), std::nullopt, {}},
      Job{"fake", api("Widget", "widgets", true, "nope.example.com"), std::nullopt, {}}};
  auto memory = std::make_shared<PageMemory>();
  auto expect_plain = [&](const ListResult& got) {
    ListResult plain = run(run_jobs(jobs));
    EXPECT_FALSE(got.as_before);
    EXPECT_TRUE(got.rows == plain.rows);
    EXPECT_EQ(got.errors, plain.errors);
    EXPECT_EQ(result_fingerprint(got), result_fingerprint(plain));
  };
  expect_plain(run(run_jobs(jobs, memory)));
  cluster_->clear_requests();
  auto same = run(run_jobs(jobs, memory));
  EXPECT_TRUE(same.as_before);
  EXPECT_TRUE(same.rows.empty() && same.errors.empty());
  EXPECT_EQ(lists_of("/api/v1/configmaps"), 6u);  // three pages, each list
  EXPECT_TRUE(run(run_jobs(jobs, memory)).as_before);

  // A new namespace changes only the Namespace list: the ConfigMap pages
  // held unread are read after all.
  ASSERT_TRUE(cluster_->put_object(ns_object("zz")));
  expect_plain(run(run_jobs(jobs, memory)));
  EXPECT_TRUE(run(run_jobs(jobs, memory)).as_before);
  // A change on the last page of one list.
  ASSERT_TRUE(cluster_->put_object(config_map("h", "cm-late")));
  expect_plain(run(run_jobs(jobs, memory)));

  // A lost later page: the partial list as a plain pass gives it, and no
  // ground for the next pass, which reads everything again.
  lose_next_later_page();
  auto lost = run(run_jobs(jobs, memory));
  EXPECT_FALSE(lost.as_before);
  ASSERT_EQ(lost.errors.size(), 1u);
  EXPECT_NE(lost.errors[0].find("page 2"), std::string::npos) << lost.errors[0];
  expect_plain(run(run_jobs(jobs, memory)));
  EXPECT_TRUE(run(run_jobs(jobs, memory)).as_before);
}

// A list's pages of 500 as the server sends them now: the bytes a pass holding each of them unread
// keeps (packed when the server packed it), and the size of its text.
struct PageBytes {
  std::size_t held = 0;
  std::size_t text = 0;
};

// Pages the server packs are held packed; the pages held before a changed
// one (or while another list changed) give a plain pass's rows, and a pass
// holds nothing past the changed page.
TEST_F(ObjectsFetch, PackedPagesAreHeldPacked) {
  // Large enough pages for the server to pack them (past 128 KiB).
  auto bulk = [](int i, std::string_view note = "") {
    auto cm = config_map("a", "bulk-" + std::to_string(1000 + i));
    cm["data"]["text"] = std::string(400, 'a' + i % 26) + std::to_string(i) + std::string(note);
    return cm;
  };
  for (int i = 0; i < 1100; ++i) ASSERT_TRUE(cluster_->put_object(bulk(i)));
  const kube::Resource kConfigMaps{"", "v1", "configmaps", "ConfigMap", true};
  const kube::Resource kNamespaces{"", "v1", "namespaces", "Namespace", false};
  auto pages = [&](const kube::Resource& resource) {
    auto client = run(k8s_client::client_for_context("fake"));
    EXPECT_TRUE(client) << client.error();
    std::vector<PageBytes> out;
    kube::ListParams params;
    params.limit = kPageLimit;
    for (;;) {
      auto page = run(client->list_answer(resource, std::nullopt, params));
      EXPECT_TRUE(page);
      if (!page) return out;
      out.push_back(
          {page->packed.empty() ? page->text.size() : page->packed.size(), page->text.size()});
      auto token = resources::leading_continue_token(page->text);
      if (!token || token->empty()) return out;
      params.continue_token = *token;
    }
  };
  auto held_before = [](const std::vector<PageBytes>& p, std::size_t end) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < end; ++i) n += p[i].held;
    return n;
  };
  const std::vector<Job> jobs = {
      cm_job(std::nullopt), Job{"fake", api("Namespace", "namespaces", false), std::nullopt, {}}};
  struct Case {
    const char* name;
    std::function<nlohmann::json()> change;
    std::size_t held_pages;  // of ConfigMaps, held before the change is seen
    bool namespaces_held;
  };
  int round = 0;
  const std::vector<Case> cases = {
      {"first page", [&] { return bulk(7, std::to_string(++round)); }, 0, true},
      {"second page", [&] { return bulk(720, std::to_string(++round)); }, 1, true},
      {"last page", [&] { return config_map("h", "late-" + std::to_string(++round)); }, 2, true},
      {"another list", [&] { return ns_object("zz" + std::to_string(++round)); }, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = std::make_shared<PageMemory>();
    ASSERT_FALSE(run(run_jobs(jobs, memory)).as_before);
    EXPECT_EQ(memory->held_bytes, 0u);
    ASSERT_TRUE(run(run_jobs(jobs, memory)).as_before);
    const auto same = pages(kConfigMaps);
    const auto listed = pages(kNamespaces);
    ASSERT_EQ(same.size(), 3u);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_LT(same[0].held * 4, same[0].text);  // packed
    EXPECT_EQ(same[2].held, same[2].text);      // too short to pack
    EXPECT_EQ(memory->held_bytes, held_before(same, 3) + listed[0].held);

    ASSERT_TRUE(cluster_->put_object(c.change()));
    auto changed = run(run_jobs(jobs, memory));
    const ListResult plain = run(run_jobs(jobs));
    EXPECT_FALSE(changed.as_before);
    EXPECT_TRUE(changed.rows == plain.rows);
    EXPECT_EQ(changed.errors, plain.errors);
    EXPECT_EQ(result_fingerprint(changed), result_fingerprint(plain));
    EXPECT_EQ(memory->held_bytes, held_before(pages(kConfigMaps), c.held_pages) +
                                      (c.namespaces_held ? pages(kNamespaces)[0].held : 0));
  }
}

// A pass of one list across the cluster read with a memory makes its
// fingerprint of its pages' own: the one another memory's first pass of the
// same items gives, through a change on the last page and a lost page.
// Lists whose rows are not the pages' own (kept to chosen namespaces, read
// namespace by namespace, several jobs) leave it to result_fingerprint.
TEST_F(ObjectsFetch, FingerprintMadeAsPagesArriveIsTheResults) {
  for (int i = 0; i < 1100; ++i) {
    ASSERT_TRUE(cluster_->put_object(config_map("a", "bulk-" + std::to_string(i))));
  }
  enum class Made { Paged, Later };
  struct Case {
    const char* name;
    std::vector<Job> jobs;
    Made made;
  };
  const std::vector<Case> cases = {
      {"across the cluster", {cm_job(std::nullopt)}, Made::Paged},
      {"cluster-scoped",
       {Job{"fake", api("Namespace", "namespaces", false), std::nullopt, {}}},
       Made::Paged},
      {"kept to seven namespaces",
       {cm_job(std::vector<std::string>{"a", "b", "c", "d", "e", "f", "h"})},
       Made::Later},
      {"two namespaces", {cm_job(std::vector<std::string>{"a", "b"})}, Made::Later},
      {"refused, read in its namespace", {cm_job(std::nullopt, "fake-viewer")}, Made::Later},
      {"two jobs", {cm_job(std::nullopt), cm_job(std::nullopt)}, Made::Later},
  };
  auto check = [&](const Case& c, const ListResult& got, const char* step) {
    SCOPED_TRACE(std::string(c.name) + ", " + step);
    if (got.as_before) return;
    EXPECT_EQ(got.fingerprint.has_value(), c.made != Made::Later);
    if (!got.fingerprint) return;
    const ListResult fresh = run(run_jobs(c.jobs, std::make_shared<PageMemory>()));
    EXPECT_EQ(got.fingerprint, fresh.fingerprint);
    EXPECT_NE(*got.fingerprint, result_fingerprint(got));  // another hash of the same rows
  };
  for (const auto& c : cases) {
    auto memory = std::make_shared<PageMemory>();
    check(c, run(run_jobs(c.jobs, memory)), "first pass");
    check(c, run(run_jobs(c.jobs, memory)), "same items");
  }
  // The last page changes: only it is read, and the fingerprint follows.
  const Case& wide = cases[0];
  auto memory = std::make_shared<PageMemory>();
  const ListResult before = run(run_jobs(wide.jobs, memory));
  check(wide, before, "before the change");
  ASSERT_TRUE(run(run_jobs(wide.jobs, memory)).as_before);
  ASSERT_TRUE(cluster_->put_object(config_map("h", "cm-late")));
  auto changed = run(run_jobs(wide.jobs, memory));
  ASSERT_FALSE(changed.as_before);
  check(wide, changed, "changed last page");
  EXPECT_NE(changed.fingerprint, before.fingerprint);
  // A lost later page: the partial list's own fingerprint, errors included.
  lose_next_later_page();
  auto lost = run(run_jobs(wide.jobs, memory));
  ASSERT_EQ(lost.errors.size(), 1u);
  EXPECT_TRUE(lost.fingerprint);
  EXPECT_NE(lost.fingerprint, changed.fingerprint);
}

// One list across the cluster read with a memory: a page that answers as
// in the last pass is not read again but stands for the rows it made then.
// The last pass's rows spliced with the new ones are what a plain pass
// reads, through a change on one page, a change no row shows, an object
// added before all others (every later page shifts), one removed from the
// last page and a lost page; only the pages that changed are made into rows.
TEST_F(ObjectsFetch, PagesThatReadAsBeforeStandForTheirRows) {
  for (int i = 0; i < 1100; ++i) {
    ASSERT_TRUE(cluster_->put_object(config_map("a", "bulk-" + std::to_string(i))));
  }
  const std::vector<Job> jobs = {cm_job(std::nullopt)};
  auto memory = std::make_shared<PageMemory>();
  const ListResult first = run(run_jobs(jobs, memory));
  ASSERT_TRUE(first.runs.empty());
  ASSERT_EQ(first.rows.size(), 1108u);
  std::vector<ObjectSummary> shown = first.rows;
  const std::string on_second_page = shown[700].name, on_last_page = shown[1050].name;
  auto spliced = [&](const ListResult& got) {
    if (got.runs.empty()) return got.rows;
    std::vector<ObjectSummary> out;
    std::size_t next = 0;
    for (const auto& r : got.runs) {
      if (r.kept) {
        EXPECT_LE(r.from + r.count, shown.size());
        if (r.from + r.count > shown.size()) return out;
        out.insert(out.end(), shown.begin() + static_cast<std::ptrdiff_t>(r.from),
                   shown.begin() + static_cast<std::ptrdiff_t>(r.from + r.count));
      } else {
        EXPECT_LE(next + r.count, got.rows.size());
        if (next + r.count > got.rows.size()) return out;
        out.insert(out.end(), got.rows.begin() + static_cast<std::ptrdiff_t>(next),
                   got.rows.begin() + static_cast<std::ptrdiff_t>(next + r.count));
        next += r.count;
      }
    }
    EXPECT_EQ(next, got.rows.size());
    return out;
  };
  auto labelled = [](nlohmann::json object, const std::string& value) {
    object["metadata"]["labels"] = {{"touched", value}};
    return object;
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    std::size_t made;  // rows made again
    bool same_rows;
  };
  const std::vector<Case> cases = {
      {"a label on the second page",
       [&] { ASSERT_TRUE(cluster_->put_object(labelled(config_map("a", on_second_page), "1"))); },
       500, false},
      {"data no row shows",
       [&] {
         auto cm = labelled(config_map("a", on_second_page), "1");
         cm["data"]["k"] = "w";
         ASSERT_TRUE(cluster_->put_object(cm));
       },
       500, true},
      {"one removed from the last page",
       [&] { ASSERT_TRUE(cluster_->delete_object("v1", "ConfigMap", "a", on_last_page)); },
       107, false},
      {"one added before all others",
       [&] { ASSERT_TRUE(cluster_->put_object(config_map("a", "aaa"))); }, 1108, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run(run_jobs(jobs, memory)).as_before);
    const auto before = run(run_jobs(jobs, std::make_shared<PageMemory>())).fingerprint;
    c.change();
    const ListResult got = run(run_jobs(jobs, memory));
    const ListResult plain = run(run_jobs(jobs));
    ASSERT_FALSE(got.as_before);
    EXPECT_TRUE(got.errors.empty());
    EXPECT_EQ(got.rows.size(), c.made);
    EXPECT_EQ(got.runs.empty(), c.made == plain.rows.size());
    const std::vector<ObjectSummary> rows = spliced(got);
    EXPECT_TRUE(rows == plain.rows);
    EXPECT_EQ(got.fingerprint, run(run_jobs(jobs, std::make_shared<PageMemory>())).fingerprint);
    EXPECT_EQ(got.fingerprint == before, c.same_rows);
    shown = rows;
  }
  // A lost later page: the rows read up to it, as a plain pass gives them,
  // and the next pass reads every page again.
  ASSERT_TRUE(run(run_jobs(jobs, memory)).as_before);
  ASSERT_TRUE(cluster_->put_object(labelled(config_map("a", on_last_page), "2")));
  lose_next_later_page();
  const ListResult lost = run(run_jobs(jobs, memory));
  ASSERT_EQ(lost.errors.size(), 1u);
  lose_next_later_page();
  const ListResult plain_lost = run(run_jobs(jobs));
  EXPECT_TRUE(spliced(lost) == plain_lost.rows);
  const ListResult again = run(run_jobs(jobs, memory));
  EXPECT_TRUE(again.runs.empty());
  EXPECT_TRUE(again.rows == run(run_jobs(jobs)).rows);
}

// The fingerprint fed in runs of rows is the one of the rows at once.
TEST(ObjectsFetchPure, FingerprintInRunsOfRows) {
  std::vector<ObjectSummary> rows(5);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].name = "r" + std::to_string(i);
  ListResult whole;
  whole.rows = rows;
  whole.errors = {"fake Pod: page 2: lost"};
  whole.refused = {{"fake", "Pod", {"default"}}};
  for (std::size_t cut : {0u, 1u, 3u, 5u}) {
    RowsFingerprint f;
    f.add({rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(cut)});
    f.add({});
    f.add({rows.begin() + static_cast<std::ptrdiff_t>(cut), rows.end()});
    EXPECT_EQ(f.finish(whole.errors, whole.refused), result_fingerprint(whole)) << cut;
  }
  ListResult empty;
  EXPECT_EQ(RowsFingerprint{}.finish({}, {}), result_fingerprint(empty));
  EXPECT_NE(result_fingerprint(empty), result_fingerprint(whole));
}

TEST_F(ObjectsFetch, JobScopes) {
  cluster_->clear_requests();
  auto two = run(list_job(cm_job(std::vector<std::string>{"a", "b"})));
  EXPECT_EQ(names(two.rows), (std::vector<std::string>{"cm-a", "cm-b"}));
  EXPECT_EQ(lists_of("/namespaces/a/configmaps") + lists_of("/namespaces/b/configmaps"), 2u);

  cluster_->clear_requests();
  auto none = run(list_job(cm_job(std::vector<std::string>{})));
  EXPECT_TRUE(none.rows.empty() && none.errors.empty());
  EXPECT_EQ(lists_of("configmaps"), 0u);

  cluster_->clear_requests();
  auto seven = run(list_job(cm_job(std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"})));
  EXPECT_EQ(seven.rows.size(), 7u);
  EXPECT_EQ(lists_of("/api/v1/configmaps"), 1u);
  EXPECT_EQ(lists_of("configmaps"), 1u);

  auto nodes =
      run(list_job(Job{"fake", api("Node", "nodes", false), std::vector<std::string>{"a"}, {}}));
  EXPECT_FALSE(nodes.rows.empty());
}

TEST_F(ObjectsFetch, ForbiddenClusterListFallsBackAndReportsLostNamespaces) {
  ASSERT_TRUE(cluster_->put_object(config_map("default", "cm-default")));
  // The viewer may list in "default" only. Knowing no namespace, it reads
  // its own from the kubeconfig, and the answer names the refused list.
  Job job = cm_job(std::nullopt, "fake-viewer");
  auto alone = run(list_job(job));
  EXPECT_EQ(names(alone.rows), (std::vector<std::string>{"cm-default"}));
  EXPECT_TRUE(alone.errors.empty());
  EXPECT_EQ(alone.refused, (std::vector<RefusedRead>{{"fake-viewer", "ConfigMap", {"default"}}}));

  job.known_namespaces = {"default"};
  auto fallback = run(list_job(job));
  EXPECT_EQ(names(fallback.rows), (std::vector<std::string>{"cm-default"}));
  EXPECT_TRUE(fallback.errors.empty());
  ASSERT_EQ(fallback.refused.size(), 1u);

  // A namespace lost on the way makes the list partial, not complete.
  job.known_namespaces = {"default", "a"};
  auto partial = run(list_job(job));
  EXPECT_EQ(names(partial.rows), (std::vector<std::string>{"cm-default"}));
  ASSERT_EQ(partial.errors.size(), 1u);
  EXPECT_TRUE(partial.errors[0].starts_with("fake-viewer ConfigMap: a: ")) << partial.errors[0];

  // Every namespace lost: one error naming each.
  job.known_namespaces = {"a", "b"};
  auto failed = run(list_job(job));
  EXPECT_TRUE(failed.rows.empty());
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_NE(failed.errors[0].find("; b: "), std::string::npos) << failed.errors[0];
}

TEST_F(ObjectsFetch, NamespaceLists) {
  auto [context, list] = run(list_namespaces("fake"));
  EXPECT_EQ(context, "fake");
  ASSERT_TRUE(list);
  ASSERT_FALSE(list->empty());
  EXPECT_TRUE(std::is_sorted(list->begin(), list->end()));
  EXPECT_EQ(list->front().second, "Active");
  auto [bad, failed] = run(list_namespaces("no-such-context"));
  EXPECT_FALSE(failed);
}

TEST_F(ObjectsFetch, WorkerLoadsOnceWithUsage) {
  ASSERT_TRUE(cluster_->put_object(pod_object("a", "web")));
  FetchWorker worker;
  auto token = std::make_shared<FetchToken>();
  auto loaded_at = std::make_shared<std::atomic<std::uint64_t>>(0);
  Job job{"fake", api("Pod", "pods", true), std::vector<std::string>{"a"}, {}};
  worker.send(LoadObjects{7, token, loaded_at, std::nullopt, {job}});
  auto first = worker.wait(20s);
  ASSERT_TRUE(first);
  auto* objects = std::get_if<ObjectsAnswer>(&*first);
  ASSERT_NE(objects, nullptr);
  EXPECT_EQ(objects->request_id, 7u);
  EXPECT_EQ(names(objects->rows), (std::vector<std::string>{"web"}));
  EXPECT_FALSE(objects->unchanged);
  EXPECT_GT(loaded_at->load(), 0u);
  auto second = worker.wait(20s);
  ASSERT_TRUE(second);
  auto* usage = std::get_if<UsageAnswer>(&*second);
  ASSERT_NE(usage, nullptr);
  EXPECT_EQ(usage->context, "fake");
  ASSERT_TRUE(usage->usage) << usage->usage.error();

  // The same jobs again: answered, and marked unchanged.
  worker.send(LoadObjects{8, token, loaded_at, std::nullopt, {job}});
  auto again = worker.wait(20s);
  ASSERT_TRUE(again);
  ASSERT_TRUE(std::holds_alternative<ObjectsAnswer>(*again));
  EXPECT_TRUE(std::get<ObjectsAnswer>(*again).unchanged);
  worker.wait(20s);  // its usage answer
}

// A user who may read only "default" (the viewer): namespace lists are
// refused too, so the worker knows no namespace; the pods of its own
// namespace come back, with the refused cluster-wide list named.
TEST_F(ObjectsFetch, NamespaceOnlyUserGetsRowsAndTheRefusedRead) {
  ASSERT_TRUE(cluster_->put_object(pod_object("default", "viewer-pod")));
  ASSERT_TRUE(cluster_->put_object(pod_object("a", "hidden-pod")));
  FetchWorker worker;
  worker.send(LoadNamespaces{false, 1, {"fake-viewer"}});
  auto namespaces = worker.wait(20s);
  ASSERT_TRUE(namespaces && std::holds_alternative<NamespacesAnswer>(*namespaces));
  const auto& lists = std::get<NamespacesAnswer>(*namespaces).results;
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_FALSE(lists[0].second);  // listing namespaces is refused

  auto token = std::make_shared<FetchToken>();
  Job job{"fake-viewer", api("Pod", "pods", true), std::nullopt, {}};
  worker.send(LoadObjects{3, token, nullptr, std::nullopt, {job}});
  auto first = worker.wait(20s);
  ASSERT_TRUE(first);
  auto* objects = std::get_if<ObjectsAnswer>(&*first);
  ASSERT_NE(objects, nullptr);
  EXPECT_EQ(names(objects->rows), (std::vector<std::string>{"viewer-pod"}));
  EXPECT_TRUE(objects->errors.empty());
  EXPECT_EQ(objects->refused, (std::vector<RefusedRead>{{"fake-viewer", "Pod", {"default"}}}));
}

TEST_F(ObjectsFetch, DroppedTokenEndsARefreshingLoad) {
  FetchWorker worker;
  auto token = std::make_shared<FetchToken>();
  auto loaded_at = std::make_shared<std::atomic<std::uint64_t>>(0);
  worker.send(LoadObjects{1, token, loaded_at, 200ms, {cm_job(std::vector<std::string>{"a"})}});
  auto first = worker.wait(20s);
  ASSERT_TRUE(first && std::holds_alternative<ObjectsAnswer>(*first));
  // Unchanged data: later passes send nothing.
  EXPECT_FALSE(worker.wait(700ms));
  // A change is sent on the next pass.
  ASSERT_TRUE(cluster_->put_object(config_map("a", "cm-new")));
  auto changed = worker.wait(5s);
  ASSERT_TRUE(changed && std::holds_alternative<ObjectsAnswer>(*changed));
  EXPECT_EQ(std::get<ObjectsAnswer>(*changed).rows.size(), 2u);
  token.reset();
  ASSERT_TRUE(cluster_->put_object(config_map("a", "cm-newer")));
  EXPECT_FALSE(worker.wait(1s));
}

TEST_F(ObjectsFetch, ActionsAnswerAndTellGoneFromFailed) {
  ASSERT_TRUE(cluster_->put_object(config_map("a", "doomed")));
  FetchWorker worker;
  ObjectTarget t{"fake", "a", "ConfigMap", "doomed", "", "v1", "configmaps"};
  worker.send(RunAction{DeleteAction{t}});
  auto done = worker.wait(20s);
  ASSERT_TRUE(done);
  auto& outcome = std::get<ActionOutcome>(*done);
  EXPECT_TRUE(outcome.result) << outcome.result.error();
  EXPECT_FALSE(outcome.already_gone);

  worker.send(RunAction{DeleteAction{t}});
  auto gone = worker.wait(20s);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(std::get<ActionOutcome>(*gone).result);
  EXPECT_TRUE(std::get<ActionOutcome>(*gone).already_gone);

  // A failure that is no 404 stays a failure, even with "not found" words.
  ObjectTarget kept{"fake", "a", "ConfigMap", "cm-a", "", "v1", "configmaps"};
  quillfen::fakecluster::FaultRule fault;
  fault.method = "DELETE";
  fault.status = 500;
  fault.message = "backend not found";
  cluster_->add_fault(fault);
  worker.send(RunAction{DeleteAction{kept}});
  auto failed = worker.wait(20s);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(std::get<ActionOutcome>(*failed).result);
  EXPECT_FALSE(std::get<ActionOutcome>(*failed).already_gone);
}

TEST_F(ObjectsFetch, ContextsAndNamespacesAnswers) {
  FetchWorker worker;
  worker.send(LoadContexts{});
  auto contexts = worker.wait(20s);
  ASSERT_TRUE(contexts);
  auto& c = std::get<ContextsAnswer>(*contexts).contexts;
  ASSERT_TRUE(c);
  EXPECT_GE(c->size(), 2u);

  worker.send(LoadNamespaces{true, 3, {"fake-second", "broken", "fake"}});
  auto ns = worker.wait(30s);
  ASSERT_TRUE(ns);
  auto& answer = std::get<NamespacesAnswer>(*ns);
  EXPECT_EQ(answer.seq, 3u);
  ASSERT_EQ(answer.results.size(), 3u);
  EXPECT_EQ(answer.results[0].first, "broken");
  EXPECT_FALSE(answer.results[0].second);
  EXPECT_EQ(answer.results[1].first, "fake");
  EXPECT_TRUE(answer.results[1].second);
}
