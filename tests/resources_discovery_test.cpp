// Reading discovery documents, the records of one context and the merge of
// several contexts.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/resources/discovery.hpp"

using namespace quillfen;
using namespace quillfen::resources;
using nlohmann::json;

namespace {

// Builds one entry of a resource list in the JSON form that the parser reads. Short names default
// to an empty array, not null, so the field is present in every entry made here.
json resource(const char* name, const char* kind, bool namespaced = true,
              json shorts = json::array()) {
  return {{"name", name},
          {"kind", kind},
          {"namespaced", namespaced},
          {"verbs", {"get"}},
          {"shortNames", shorts}};
}

// Orders records by their key, so that a test does not depend on the order in which the merge
// hands them out. The vector is taken by value and the caller's copy stays as it was.
std::vector<ApiResourceInfoWithContexts> sorted(std::vector<ApiResourceInfoWithContexts> v) {
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    return entry_key(a.group, a.version, a.kind) < entry_key(b.group, b.version, b.kind);
  });
  return v;
}

// Returns a pointer into v, or null if no record has the key. The vector must outlive the pointer,
// so callers keep the list in a variable first.
const ApiResourceInfoWithContexts* find(const std::vector<ApiResourceInfoWithContexts>& v,
                                        std::string_view key) {
  for (const auto& r : v) {
    if (entry_key(r.group, r.version, r.kind) == key) return &r;
  }
  return nullptr;
}

}  // namespace

TEST(Discovery, ParsesDocuments) {
  EXPECT_EQ(parse_api_versions({{"kind", "APIVersions"}, {"versions", {"v1"}}}),
            std::vector<std::string>{"v1"});
  // The second group has no versions and no preferredVersion; both are accepted, and the group
  // stays in the list with nothing in it.
  auto groups = parse_api_group_list(
      {{"groups",
        {{{"name", "apps"},
          {"versions", {{{"groupVersion", "apps/v1"}, {"version", "v1"}}}},
          {"preferredVersion", {{"groupVersion", "apps/v1"}, {"version", "v1"}}}},
         {{"name", "empty"}, {"versions", json::array()}}}}});
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].versions[0].group_version, "apps/v1");
  EXPECT_TRUE((*groups)[1].versions.empty());

  auto list = parse_api_resource_list({{"resources", {resource("pods", "Pod", true, {"po"})}}});
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0].short_names, std::vector<std::string>{"po"});

  // An entry with only a name lacks its kind, and that one entry fails the whole list. The two
  // checks at the end do the same for an array in place of an object and for a number in place of
  // a name.
  auto bad = parse_api_resource_list({{"resources", {{{"name", "pods"}}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Error deserializing response: ", 0), 0u);
  EXPECT_FALSE(parse_api_versions(json::array()));
  EXPECT_FALSE(parse_api_group_list({{"groups", {{{"name", 3}}}}}));
}

TEST(Discovery, RecordsOfOneContext) {
  DiscoveryRecords records("dev");
  // These five go through the parser, as a server's answer would; the records further down are
  // built directly.
  for (auto& r : {resource("pods", "Pod", true, {"po"}), resource("pods/log", "Pod"),
                  resource("pods/status", "Pod"), resource("pods/eviction", "Eviction"),
                  resource("pods/binding", "Binding")}) {
    auto ref = parse_api_resource_list({{"resources", {r}}});
    records.add("", "v1", ref->front());
  }
  // Three subresources share the key apps/v1/Scale, so only the first one added,
  // "deployments/scale", is kept.
  for (auto name : {"deployments/scale", "replicasets/scale", "statefulsets/scale"}) {
    records.add("apps", "v1", {name, "Scale", true, {}});
  }
  records.add("autoscaling", "v1",
              {"horizontalpodautoscalers", "HorizontalPodAutoscaler", true, {"hpa"}});
  records.add("autoscaling", "v2",
              {"horizontalpodautoscalers", "HorizontalPodAutoscaler", true, {"hpa"}});
  auto out = records.take();
  // Ten entries go in and six keys come out: pods/log and pods/status fall under Pod, and two of
  // the three Scale entries are dropped. The two autoscaling versions have different keys, so both
  // stay.
  ASSERT_EQ(out.size(), 6u);
  auto pod = find(out, "/v1/Pod");
  ASSERT_TRUE(pod);
  EXPECT_EQ(pod->plural, "pods");
  EXPECT_EQ(pod->short_names, std::vector<std::string>{"po"});
  // A subresource with a kind of its own gets its own record, and the full path with the slash is
  // its plural.
  EXPECT_EQ(find(out, "/v1/Eviction")->plural, "pods/eviction");
  auto scale = find(out, "apps/v1/Scale");
  ASSERT_TRUE(scale);
  EXPECT_EQ(scale->group, "apps");
  EXPECT_EQ(scale->plural, "deployments/scale");
  EXPECT_TRUE(find(out, "autoscaling/v1/HorizontalPodAutoscaler"));
  EXPECT_TRUE(find(out, "autoscaling/v2/HorizontalPodAutoscaler"));
  for (const auto& r : out) EXPECT_EQ(r.contexts, std::vector<std::string>{"dev"});
}

TEST(Discovery, MergeAcrossContexts) {
  auto one = [](const char* ctx, const char* group, const char* kind, const char* plural,
                bool namespaced) {
    ApiResourceInfoWithContexts r;
    r.group = group;
    r.version = "v1";
    r.kind = kind;
    r.plural = plural;
    r.namespaced = namespaced;
    r.contexts = {ctx};
    return r;
  };
  CatalogueMerge merge;
  // Six records are added in three calls, but they have only three keys: Deployment, Thing and
  // Crd.
  merge.add({one("dev", "apps", "Deployment", "deployments", true),
             one("dev", "", "Thing", "things", true)});
  // prod describes Thing differently, with another plural and as not namespaced. The first
  // description wins, so dev's "things" and true remain.
  merge.add({one("prod", "apps", "Deployment", "deployments", true),
             one("prod", "", "Thing", "thingz", false), one("prod", "x.io", "Crd", "crds", true)});
  // dev reports Deployment a second time; its name must not be added to the contexts again.
  merge.add({one("dev", "apps", "Deployment", "deployments", true)});
  auto out = sorted(merge.take());
  ASSERT_EQ(out.size(), 3u);
  auto dep = find(out, "apps/v1/Deployment");
  // Contexts stand in the order in which they were first added, not sorted or grouped in some
  // other way.
  EXPECT_EQ(dep->contexts, (std::vector<std::string>{"dev", "prod"}));
  auto thing = find(out, "/v1/Thing");
  EXPECT_EQ(thing->plural, "things");
  EXPECT_TRUE(thing->namespaced);
  EXPECT_EQ(find(out, "x.io/v1/Crd")->contexts, std::vector<std::string>{"prod"});
  EXPECT_EQ(dep->debug_text(),
            "ApiResourceInfoWithContexts { group: \"apps\", version: \"v1\", kind: "
            "\"Deployment\", plural: \"deployments\", namespaced: true, contexts: [\"dev\", "
            "\"prod\"] }");
}
