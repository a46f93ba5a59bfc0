// Object YAML: coordinates of a kind, member order, Secret masking, and
// strings, numbers and recorded objects that read back as they were.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/object_yaml/text.hpp"
#include "tests/build_paths.hpp"
#include "tests/fuzz/object_yaml_readback.hpp"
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

namespace {

// tests/fixtures/object_yaml/scalars.json: rows of [value, how it is written
// as the value of a top-level key], the values whose YAML this writer mended
// ("changed") and those it keeps as it was ("kept"); also read by PyYAML,
// libyaml and kubectl in tests/scripts/object_yaml_readers.sh.
json yaml_scalar_table() {
  std::ifstream in(std::string(build_paths::source_dir()) +
                   "/tests/fixtures/object_yaml/scalars.json");
  return json::parse(in);
}

// `text` wherever a string can stand in an object: a value at two depths, a
// sequence item, a value in a sequence's map, a key of each kind of map.
json object_holding(const json& text) {
  json object = {{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"data", {{"value", text}}}};
  object["list"] = json::array({text, {{"k", text}}, json::array({text})});
  if (text.is_string()) {
    object["metadata"] = {{"name", "x"}, {"annotations", {{text.get<std::string>(), "v"}}}};
    object["list"].push_back({{text.get<std::string>(), text}});
  }
  return object;
}

}  // namespace

TEST(ObjectYaml, ValuesReadBackAsTheyWere) {
  const json table = yaml_scalar_table();
  for (const char* part : {"changed", "kept"}) {
    for (const auto& row : table.at(part)) {
      const json& value = row.at(0);
      SCOPED_TRACE(value.dump());
      auto alone = object_yaml::to_yaml_in_key_order({{"value", value}});
      ASSERT_TRUE(alone) << alone.error();
      EXPECT_EQ(*alone, "value: " + row.at(1).get<std::string>() + "\n");
      const json object = object_holding(value);
      for (bool revealed : {false, true}) {
        auto text = object_yaml::to_yaml(object, revealed);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(fuzz::read_back_yaml(*text), object) << *text;
      }
    }
  }
}

TEST(ObjectYaml, KeysPastTheImplicitKeyLengthAreExplicit) {
  // Readers take at most 1024 characters for a key on its line.
  for (std::size_t length : {1024u, 1025u, 5000u}) {
    const std::string key(length, 'k');
    const json object = {{"data", {{key, "v"}, {"b", {{key, {1, 2}}}}}}};
    auto text = object_yaml::to_yaml_in_key_order(object);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("? " + key) != std::string::npos, length > 1024) << length;
    EXPECT_EQ(fuzz::read_back_yaml(*text), object) << length;
  }
}

TEST(ObjectYaml, RecordedObjectsReadBackAsThemselves) {
  namespace fs = std::filesystem;
  std::size_t read = 0;
  for (const auto& file :
       fs::recursive_directory_iterator(fs::path(build_paths::source_dir()) / "tests/fixtures")) {
    if (file.path().extension() != ".json") continue;
    std::ifstream in(file.path());
    json value = json::parse(in);
    const json object = value.is_object() ? value : json{{"items", value}};
    for (bool revealed : {false, true}) {
      if (!revealed && object.value("kind", "") == "Secret") continue;  // masked: not the same
      auto text = object_yaml::to_yaml(object, revealed);
      ASSERT_TRUE(text) << file.path();
      EXPECT_EQ(fuzz::read_back_yaml(*text), object) << file.path() << "\n" << *text;
    }
    ++read;
  }
  EXPECT_GT(read, 0u);
}
