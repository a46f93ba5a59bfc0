// Kind resolution: the built-in table without a request, the served kinds
// of the context through the cache and its expiry, groups and versions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/mcp/resolve.hpp"
#include "tests/catalogue_cluster.hpp"

using namespace quillfen;
using catalogue_test::ClusterTest;
using mcp_resolve::KindInfo;
using mcp_tools::KindSelector;
using nlohmann::json;

namespace {

// Checks how a kind name, with or without an API group, is turned into one served resource. The
// first tests call the resolver directly, on the built-in table or on hand-made lists from `info`,
// and `resolved` flattens its three outcomes to one string to compare. The cluster test takes the
// whole path for a context: built-in table, then cached list, then requests. It shares one fake
// cluster from start to end, so its steps depend on their order and on when the request log is
// cleared.
KindInfo info(std::string kind, std::string plural, std::string group, std::string version) {
  return KindInfo{
      std::move(kind), std::move(plural), std::move(group), std::move(version), {}, true};
}

std::string resolved(const KindSelector& s, const std::vector<KindInfo>& kinds) {
  auto r = mcp_resolve::resolve_kind(s, kinds);
  if (auto* k = std::get_if<KindInfo>(&r)) return k->group + "/" + k->version + " " + k->kind;
  if (auto* a = std::get_if<mcp_resolve::Ambiguous>(&r)) return a->text;
  return "(none)";
}

TEST(McpResolve, TheBuiltInTable) {
  const auto builtin = mcp_resolve::builtin_kinds();
  EXPECT_EQ(builtin.size(), 34u);
  for (std::string k : {"deploy", "Deployment", "DEPLOYMENTS", "deployments.apps"})
    EXPECT_EQ(resolved({k, std::nullopt}, builtin), "apps/v1 Deployment") << k;
  EXPECT_EQ(resolved({"hpa", std::nullopt}, builtin), "autoscaling/v2 HorizontalPodAutoscaler");
  // An empty group is a real choice, the core group, and differs from `nullopt`, which leaves the
  // group open. Core kinds therefore print with nothing before the slash.
  EXPECT_EQ(resolved({"po", ""}, builtin), "/v1 Pod");
  EXPECT_EQ(resolved({"pods", "metrics.k8s.io"}, builtin), "(none)");
  // The part after the first dot is read as the group. The table has pods in the core group only,
  // so `apps` rules them out rather than being ignored.
  EXPECT_EQ(resolved({"pods.apps", std::nullopt}, builtin), "(none)");
}

TEST(McpResolve, GroupsVersionsAndSubresources) {
  using P = mcp_resolve::VersionPriority;
  // The fields compare in order: stability (2 stable, 1 beta, 0 alpha), then the major number,
  // then the beta or alpha number.
  EXPECT_EQ(mcp_resolve::version_priority("v1"), (P{2, 1, 0}));
  EXPECT_EQ(mcp_resolve::version_priority("v2beta2"), (P{1, 2, 2}));
  EXPECT_EQ(mcp_resolve::version_priority("v1alpha1"), (P{0, 1, 1}));
  // A number too large for 32 bits counts as 0, while the version keeps its stable rank.
  EXPECT_EQ(mcp_resolve::version_priority("v99999999999"), (P{2, 0, 0}));

  // The stable version stands last in each pair, so taking the first match would fail. For Scaler,
  // {2, 1, 0} beats {1, 2, 2}: stability outweighs the higher major number.
  std::vector<KindInfo> served = {
      info("Widget", "widgets", "a.io", "v1beta1"), info("Widget", "widgets", "a.io", "v1"),
      info("Scaler", "scalers", "b.io", "v2beta2"), info("Scaler", "scalers", "b.io", "v1")};
  EXPECT_EQ(resolved({"widget", std::nullopt}, served), "a.io/v1 Widget");
  EXPECT_EQ(resolved({"scalers", std::nullopt}, served), "b.io/v1 Scaler");

  served.push_back(info("Widget", "widgets", "c.io", "v1"));
  // Versions are settled within a group, so the two a.io entries count once and only the group is
  // left open.
  EXPECT_EQ(resolved({"Widget", std::nullopt}, served),
            "'Widget' is served by several API groups: widgets.a.io, widgets.c.io. Pass "
            "`api_group` or the qualified name.");
  EXPECT_EQ(resolved({"Widget", "c.io"}, served), "c.io/v1 Widget");
  EXPECT_EQ(resolved({"widgets.c.io", std::nullopt}, served), "c.io/v1 Widget");
  // The core group wins over others.
  served.push_back(info("Widget", "widgets", "", "v1"));
  EXPECT_EQ(resolved({"Widget", std::nullopt}, served), "/v1 Widget");

  // The subresource `pods/log` comes first and has the kind Pod too. It must be passed over, and
  // Binding, which exists only as a subresource, must not be found.
  std::vector<KindInfo> pods = {info("Pod", "pods/log", "", "v1"), info("Pod", "pods", "", "v1"),
                                info("Binding", "pods/binding", "", "v1")};
  auto pod = mcp_resolve::resolve_kind({"Pod", std::nullopt}, pods);
  ASSERT_TRUE(std::holds_alternative<KindInfo>(pod));
  EXPECT_EQ(std::get<KindInfo>(pod).plural, "pods");
  EXPECT_EQ(resolved({"Binding", std::nullopt}, pods), "(none)");
}

class McpResolveCluster : public ClusterTest {};

TEST_F(McpResolveCluster, ServedKindsThroughTheCacheAndItsExpiry) {
  ASSERT_TRUE(cluster_->put_object(
      {{"apiVersion", "apiextensions.k8s.io/v1"},
       {"kind", "CustomResourceDefinition"},
       {"metadata", {{"name", "gadgets.example.io"}}},
       {"spec",
        {{"group", "example.io"},
         {"scope", "Namespaced"},
         {"names", {{"kind", "Gadget"}, {"plural", "gadgets"}, {"shortNames", {"gd"}}}},
         {"versions", {{{"name", "v1"}, {"served", true}, {"storage", true}}}}}}}));
  // Empties the log after the set-up, so that the check below speaks of the resolution alone.
  cluster_->clear_requests();
  auto resolve = [&](std::string kind, std::optional<std::string> group = std::nullopt) {
    return run(mcp_exec::resolve_kind_for_context("fake", KindSelector{std::move(kind), group}));
  };
  // The built-in table answers without asking the cluster.
  auto deploy = resolve("deploy");
  ASSERT_TRUE(deploy) << deploy.error();
  EXPECT_EQ(deploy->plural, "deployments");
  EXPECT_TRUE(requests().empty());

  for (std::string k : {"Gadget", "gadgets", "gadgets.example.io"}) {
    auto g = resolve(k);
    ASSERT_TRUE(g) << k << ": " << g.error();
    EXPECT_EQ(g->group, "example.io");
  }
  auto short_name = resolve("gd");
  // The definition above declares `gd`, yet short names of served kinds are not matched; only
  // those of the built-in table are.
  ASSERT_FALSE(short_name);
  EXPECT_EQ(short_name.error(),
            "Context fake serves no resource named 'gd'. list_api_resources lists the kinds it "
            "serves.");
  // The explicit group keeps the built-in core pods from answering.
  auto metrics = resolve("pods", "metrics.k8s.io");
  ASSERT_TRUE(metrics) << metrics.error();
  EXPECT_EQ(metrics->kind, "PodMetrics");

  // Within 300 s an unknown kind is answered from the cache; after, asked again.
  cluster_->clear_requests();
  mcp_catalogue::testing::age_entry("fake", std::chrono::seconds(299));
  EXPECT_FALSE(resolve("nothing"));
  EXPECT_TRUE(requests().empty());
  // Ageing adds up: 299 + 2 = 301 s, just past the limit. The lookup in between did not renew the
  // entry.
  mcp_catalogue::testing::age_entry("fake", std::chrono::seconds(2));
  EXPECT_FALSE(resolve("nothing"));
  EXPECT_FALSE(requests().empty());

  // Gadget is not in the built-in table, so the lookup has to list the resources of the context;
  // `deploy` would be answered without them.
  auto unreachable = run(mcp_exec::resolve_kind_for_context("nope", KindSelector{"Gadget", {}}));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(),
            "Could not list the API resources of context nope: the cluster may be unreachable.");
}

}  // namespace
