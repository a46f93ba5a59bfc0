/*
 * Checks two lookups by kind name: the plural, which falls back to a guess for kinds it does not
 * know, and the group with its version, which comes back empty for those. Both are called directly
 * on literal names, and the tests share no state.
 */
#include <gtest/gtest.h>

#include "core/resources/kind_tables.hpp"

using quillfen::resources::kind_group_version;
using quillfen::resources::kind_plural;

TEST(KindTables, Plurals) {
  const std::pair<const char*, const char*> cases[] = {
      {"Pod", "pods"},
      {"Deployment", "deployments"},
      {"PersistentVolumeClaim", "persistentvolumeclaims"},
      {"HorizontalPodAutoscaler", "horizontalpodautoscalers"},
      {"Endpoints", "endpoints"},
      {"Ingress", "ingresses"},
      {"NetworkPolicy", "networkpolicies"},
      {"CustomResourceDefinition", "customresourcedefinitions"},
      // The API server's own guess for kinds outside the table.
      {"PriorityClass", "priorityclasses"},
      {"Policy", "policies"},
      {"Status", "statuses"},
      {"pod", "pods"},
      {"Widget", "widgets"},
  };
  for (auto [kind, plural] : cases) EXPECT_EQ(kind_plural(kind), plural) << kind;
}

TEST(KindTables, GroupVersions) {
  using GV = std::pair<std::string, std::string>;
  // The core group is the empty string, so Pod gives a pair with an empty first half, which is not
  // the same as the empty result of an unknown kind.
  EXPECT_EQ(kind_group_version("Pod"), GV("", "v1"));
  EXPECT_EQ(kind_group_version("Event"), GV("", "v1"));
  EXPECT_EQ(kind_group_version("Deployment"), GV("apps", "v1"));
  EXPECT_EQ(kind_group_version("CronJob"), GV("batch", "v1"));
  EXPECT_EQ(kind_group_version("Ingress"), GV("networking.k8s.io", "v1"));
  EXPECT_EQ(kind_group_version("HorizontalPodAutoscaler"), GV("autoscaling", "v2"));
  EXPECT_EQ(kind_group_version("CustomResourceDefinition"), GV("apiextensions.k8s.io", "v1"));
  EXPECT_EQ(kind_group_version("ClusterRoleBinding"), GV("rbac.authorization.k8s.io", "v1"));
  // Case counts here: "pod" finds no group version, though kind_plural still makes "pods" of it.
  EXPECT_FALSE(kind_group_version("pod"));
  EXPECT_FALSE(kind_group_version("Widget"));
  EXPECT_FALSE(kind_group_version(""));
}
