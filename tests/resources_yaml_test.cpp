// Object YAML: coordinates of a kind, member order, Secret masking.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>

#include "core/object_yaml/text.hpp"
#include "tests/k8s_fixture.hpp"

using namespace quillfen;
using nlohmann::json;

TEST(ObjectYaml, ResolvesCoordinates) {
  using object_yaml::ApiCoordinates;
  using object_yaml::resolve_api_coordinates;
  EXPECT_EQ(resolve_api_coordinates("Deployment", "", "", ""),
            (ApiCoordinates{"apps", "v1", "deployments"}));
  EXPECT_EQ(resolve_api_coordinates("Deployment", "", "v1beta1", ""),
            (ApiCoordinates{"apps", "v1", "deployments"}));
  EXPECT_EQ(resolve_api_coordinates("Pod", "", "v1", ""), (ApiCoordinates{"", "v1", "pods"}));
  EXPECT_EQ(resolve_api_coordinates("Pod", "", "", ""), (ApiCoordinates{"", "v1", "pods"}));
  EXPECT_EQ(resolve_api_coordinates("Ingress", "", "", ""),
            (ApiCoordinates{"networking.k8s.io", "v1", "ingresses"}));
  EXPECT_EQ(resolve_api_coordinates("Widget", "", "v2", ""), (ApiCoordinates{"", "v2", "widgets"}));
  EXPECT_EQ(resolve_api_coordinates("PodMetrics", "metrics.k8s.io", "v1beta1", "pods"),
            (ApiCoordinates{"metrics.k8s.io", "v1beta1", "pods"}));
}

TEST(ObjectYaml, OrderAndRoundTrip) {
  auto dp = k8s_fixture("dp.json");
  dp["metadata"]["managedFields"] = json::array({{{"manager", "kubectl"}}});
  dp["metadata"]["annotations"]["number-like"] = "0123";
  dp["metadata"]["annotations"]["bool-like"] = "true";
  dp["metadata"]["annotations"]["multi"] = "line one\nline two\n";
  auto text = object_yaml::to_yaml(dp, false);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->rfind("apiVersion: apps/v1\nkind: Deployment\nmetadata:", 0), 0u) << *text;
  EXPECT_LT(text->find("\nspec:"), text->find("\nstatus:"));
  EXPECT_NE(text->find("managedFields"), std::string::npos);

  // Reading the YAML back gives the same strings, not numbers or booleans.
  YAML::Node node = YAML::Load(*text);
  auto ann = node["metadata"]["annotations"];
  EXPECT_EQ(ann["number-like"].as<std::string>(), "0123");
  EXPECT_EQ(ann["bool-like"].Tag(), "!");  // quoted: a string
  EXPECT_EQ(ann["multi"].as<std::string>(), "line one\nline two\n");
  EXPECT_EQ(node["spec"]["replicas"].as<int>(), 1);
}

TEST(ObjectYaml, SecretValuesMaskedUnlessRevealed) {
  auto sec = k8s_fixture("sec.json");
  sec["stringData"] = {{"plain", "hunter2"}};
  const auto secret_value = sec["data"]["password"].get<std::string>();
  auto masked = object_yaml::to_yaml(sec, false);
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->find(secret_value), std::string::npos);
  EXPECT_EQ(masked->find("hunter2"), std::string::npos);
  EXPECT_NE(masked->find("password: \"********\""), std::string::npos) << *masked;
  YAML::Node node = YAML::Load(*masked);
  EXPECT_EQ(node["data"].size(), 2u);

  auto revealed = object_yaml::to_yaml(sec, true);
  ASSERT_TRUE(revealed);
  EXPECT_NE(revealed->find(secret_value), std::string::npos);
  EXPECT_NE(revealed->find("hunter2"), std::string::npos);

  // Other kinds keep their data.
  auto cm = object_yaml::to_yaml(k8s_fixture("cm.json"), false);
  ASSERT_TRUE(cm);
  EXPECT_EQ(cm->find("********"), std::string::npos);
}
