// The collector manifest and the install's credentials: the choices that
// change the text, the objects it reads back as, and which stored values an
// install keeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "core/api_client/base64.hpp"
#include "core/collector_install/credentials.hpp"
#include "core/collector_install/manifest.hpp"
#include "core/collector_install/manifest_objects.hpp"
#include "core/version.hpp"

using namespace quillfen;
using namespace quillfen::collector_install;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::vector<json> objects_of(const std::string& text) {
  auto objects = manifest_objects(text);
  EXPECT_TRUE(objects) << objects.error();
  return objects ? *objects : std::vector<json>{};
}

// "Kind name" of every typed object, in order.
std::vector<std::string> kinds_and_names(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& o : objects_of(text))
    if (has_type(o)) out.push_back(o["kind"].get<std::string>() + " " + o["metadata"]["name"].get<std::string>());
  return out;
}

const json* find_object(const std::vector<json>& objects, const std::string& kind, const std::string& name) {
  for (const auto& o : objects)
    if (has_type(o) && o["kind"] == kind && o["metadata"]["name"] == name) return &o;
  return nullptr;
}

const json& collector_container(const std::vector<json>& objects) {
  return (*find_object(objects, "Deployment", "quillfen-collector"))["spec"]["template"]["spec"]["containers"][0];
}

}  // namespace

TEST(CollectorManifest, ObjectsInApplyOrderWithAndWithoutTheLogStream) {
  const std::vector<std::string> base = {
      "Namespace quillfen",          "Secret quillfen-postgres",         "Secret quillfen-bridge",
      "ServiceAccount quillfen-vrox", "ServiceAccount quillfen-collector", "ClusterRole quillfen-collector",
      "ClusterRoleBinding quillfen-collector", "ClusterRole quillfen-vrox", "ClusterRoleBinding quillfen-vrox",
      "Role quillfen-history-reader", "ConfigMap quillfen-vrox",          "ConfigMap quillfen-collector",
      "PersistentVolumeClaim quillfen-collector", "ConfigMap quillfen-postgres", "Service quillfen-postgres",
      "Service quillfen-collector",   "NetworkPolicy quillfen-postgres",  "NetworkPolicy quillfen-collector",
      "StatefulSet quillfen-postgres", "Deployment quillfen-vrox",        "Deployment quillfen-collector"};
  const std::string off = manifest_preview(std::nullopt, {});
  EXPECT_EQ(kinds_and_names(off), base);
  // The opening comment reads as an empty object, first.
  EXPECT_EQ(objects_of(off).front(), json::object());
  for (const char* trace : {"pods/log", "vrox-logs.toml", "quillfen-vrox-logs", "__VROX_IMAGE__", "{{"})
    EXPECT_THAT(off, Not(HasSubstr(trace))) << trace;

  auto with_logs = base;
  with_logs.insert(with_logs.end() - 1, "Deployment quillfen-vrox-logs");
  const std::string on = manifest_preview("registry.example/collector:9.9", {std::nullopt, true});
  EXPECT_EQ(kinds_and_names(on), with_logs);
  const auto objects = objects_of(on);
  // The log stream runs the rule engine's image whatever the collector's is.
  EXPECT_EQ((*find_object(objects, "Deployment", "quillfen-vrox-logs"))["spec"]["template"]["spec"]["containers"][0]["image"],
            "lintar/vrox:v0.58.0");
  EXPECT_EQ(collector_container(objects)["image"], "registry.example/collector:9.9");
  bool log_rule = false;
  for (const auto& rule : (*find_object(objects, "ClusterRole", "quillfen-vrox"))["rules"])
    log_rule |= rule["resources"] == json::array({"pods/log"});
  EXPECT_TRUE(log_rule);
  const json& vrox_config = (*find_object(objects, "ConfigMap", "quillfen-vrox"))["data"];
  EXPECT_EQ(vrox_config.size(), 3u);
  EXPECT_THAT(vrox_config["vrox-logs.toml"].get<std::string>(), HasSubstr("origin = \"quillfen-logs\""));
  EXPECT_THAT(vrox_config["vrox.toml"].get<std::string>(), HasSubstr("usage_1h = \"730d\""));
}

TEST(CollectorManifest, TheReaderRoleAndTheBridgePort) {
  const auto objects = objects_of(manifest_preview(std::nullopt, {}));
  const json& role = *find_object(objects, "Role", "quillfen-history-reader");
  EXPECT_EQ(role["rules"],
            json::parse(R"([{"apiGroups":[""],"resources":["secrets"],"resourceNames":["quillfen-bridge"],"verbs":["get"]},
                            {"apiGroups":[""],"resources":["pods"],"verbs":["get","list"]},
                            {"apiGroups":[""],"resources":["pods/portforward"],"verbs":["get","create"]}])"));
  const json& c = collector_container(objects);
  EXPECT_EQ(c["ports"], json::parse(R"([{"name":"http","containerPort":8787}])"));
  EXPECT_EQ(c["readinessProbe"]["httpGet"]["path"], "/healthz");
  // Typed as the API reads them: numbers, flags and texts.
  const json& db = *find_object(objects, "StatefulSet", "quillfen-postgres");
  EXPECT_EQ(db["spec"]["replicas"], 1);
  EXPECT_EQ(db["spec"]["template"]["spec"]["automountServiceAccountToken"], false);
  EXPECT_EQ(db["spec"]["volumeClaimTemplates"][0]["spec"]["resources"]["requests"]["storage"], "10Gi");
  const json& policy = *find_object(objects, "NetworkPolicy", "quillfen-postgres");
  EXPECT_EQ(policy["spec"]["ingress"][0]["from"][0]["podSelector"]["matchLabels"]["quillfen.example/database-client"],
            "true");
}

TEST(CollectorManifest, AnUnusableImageFallsBackToTheDefault) {
  const std::string fallback = default_collector_image();
  EXPECT_EQ(fallback, "ghcr.io/quillfen/quillfen-collector:" + std::string(version::text()));
  for (const std::optional<std::string>& image :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("repo/img:1 2"),
        std::optional<std::string>("repo/img:1\"x"), std::optional<std::string>(std::string(513, 'a'))})
    EXPECT_EQ(collector_container(objects_of(manifest_preview(image, {})))["image"], fallback);
  EXPECT_TRUE(is_valid_image_ref(std::string(512, 'a')));
  EXPECT_EQ(collector_image("  1.2.3 "), "ghcr.io/quillfen/quillfen-collector:1.2.3");
}

TEST(CollectorManifest, OddImageReferencesStayQuotedAndKeepEveryObject) {
  // "@x" reads as a reserved indicator unquoted: it must not drop the
  // collector's Deployment.
  for (const char* image : {"@x", "repo@sha256:0123", "x:y:z", "-dash", "a_b:latest"}) {
    const auto objects = objects_of(manifest_preview(std::string(image), {}));
    ASSERT_NE(find_object(objects, "Deployment", "quillfen-collector"), nullptr) << image;
    EXPECT_EQ(collector_container(objects)["image"], image);
  }
}

TEST(CollectorManifest, OnlyALatestImageIsStampedWithTheInstallTime) {
  auto annotations = [](const std::optional<std::string>& image) {
    const auto objects = objects_of(manifest_preview(image, {}));
    return (*find_object(objects, "Deployment", "quillfen-collector"))["spec"]["template"]["metadata"].value(
        "annotations", json::object());
  };
  const json stamped = annotations("ghcr.io/quillfen/quillfen-collector:latest");
  ASSERT_TRUE(stamped.contains("quillfen.example/installed-at"));
  EXPECT_TRUE(std::regex_match(stamped["quillfen.example/installed-at"].get<std::string>(), std::regex("[0-9]{10,}")));
  EXPECT_EQ(annotations("repo/c:1.0"), json::object());
  EXPECT_EQ(annotations(std::nullopt), json::object());
}

TEST(CollectorManifest, PullSecretOnlyWhenItIsAName) {
  struct Case {
    std::string name;
    bool used;
  };
  for (const auto& c : std::vector<Case>{{"regcred", true},
                                         {"a.b-c", true},
                                         {std::string(253, 'a'), true},
                                         {"RegCred", false},
                                         {"-reg", false},
                                         {"reg-", false},
                                         {"a..b", false},
                                         {std::string(254, 'a'), false},
                                         {"", false}}) {
    const auto objects = objects_of(manifest_preview(std::nullopt, {c.name, false}));
    const json& spec = (*find_object(objects, "Deployment", "quillfen-collector"))["spec"]["template"]["spec"];
    if (c.used)
      EXPECT_EQ(spec["imagePullSecrets"], json::array({{{"name", c.name}}})) << c.name;
    else
      EXPECT_FALSE(spec.contains("imagePullSecrets")) << c.name;
    // Only the collector's pod gets it.
    EXPECT_FALSE(
        (*find_object(objects, "Deployment", "quillfen-vrox"))["spec"]["template"]["spec"].contains("imagePullSecrets"));
  }
}

TEST(CollectorManifest, SecretsCarryTheCredentialsEncodedOrThePreviewMark) {
  const CollectorCredentials credentials{"quillfen_0123abcd", "pa55word"};
  const std::string rendered = render_manifest(std::nullopt, {}, credentials);
  const auto objects = objects_of(rendered);
  EXPECT_EQ((*find_object(objects, "Secret", "quillfen-bridge"))["data"]["token"], kube::base64_encode(credentials.token));
  EXPECT_EQ((*find_object(objects, "Secret", "quillfen-postgres"))["data"]["password"],
            kube::base64_encode(credentials.password));
  EXPECT_THAT(rendered, Not(HasSubstr(credentials.token)));
  EXPECT_THAT(rendered, Not(HasSubstr(credentials.password)));
  const auto preview = objects_of(manifest_preview(std::nullopt, {}));
  EXPECT_EQ((*find_object(preview, "Secret", "quillfen-bridge"))["data"]["token"], "<generated at install>");
  EXPECT_EQ((*find_object(preview, "Secret", "quillfen-postgres"))["data"]["password"], "<generated at install>");
}

TEST(CollectorManifest, ADocumentThatIsNoObjectFailsTheReading) {
  struct Case {
    std::string text;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"# head\n---\napiVersion: v1\nkind: Namespace\nmetadata:\n  name: a\n---\n- a list\n",
            "The collector manifest could not be read (document 3): it is not an object"},
           {"---\njust text\n", "The collector manifest could not be read (document 2): it is not an object"},
           {"kind: Secret\nmetadata: [1]\n", "The collector manifest could not be read (document 1): its metadata is not an object"},
           {"kind: [Secret]\n", "The collector manifest could not be read (document 1): its kind is not a text"},
       }) {
    auto read = manifest_objects(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error);
  }
  // Broken YAML names its document too.
  auto broken = manifest_objects("a: 1\n---\nkey: [unclosed\n");
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), HasSubstr("(document 2): "));
  // A document without kind is an object all the same.
  auto untyped = manifest_objects("metadata:\n  name: x\n");
  ASSERT_TRUE(untyped);
  EXPECT_FALSE(has_type(untyped->front()));
  EXPECT_EQ(group_version("apps/v1"), (GroupVersion{"apps", "v1"}));
  EXPECT_EQ(group_version("v1"), (GroupVersion{"", "v1"}));
  EXPECT_FALSE(group_version("/v1"));
}

TEST(CollectorCredentials, WhatAnInstallKeeps) {
  using Entries = std::optional<SecretEntries>;
  struct Case {
    const char* what;
    Entries bridge, postgres;
    std::string token, password;  // empty token: a fresh one
    std::string error;
  };
  const std::string no_password =
      "The Secret quillfen/quillfen-postgres exists but has no usable 'password'. Delete it (and the database volume) "
      "to start over.";
  for (const auto& c : std::vector<Case>{
           {"old layout", SecretEntries{{"token", "quillfen_t"}, {"postgres-password", "p"}}, std::nullopt,
            "quillfen_t", "p", ""},
           {"both", SecretEntries{{"token", "quillfen_t"}, {"postgres-password", "old"}}, SecretEntries{{"password", "new"}},
            "quillfen_t", "new", ""},
           {"password only", std::nullopt, SecretEntries{{"password", "p"}}, "", "p", ""},
           {"bridge without token", SecretEntries{{"postgres-password", "p"}}, std::nullopt, "", "p", ""},
           {"password Secret without it", SecretEntries{{"token", "quillfen_t"}, {"postgres-password", "p"}},
            SecretEntries{}, "", "", no_password},
           {"bridge alone without it", SecretEntries{{"token", "quillfen_t"}}, std::nullopt, "", "",
            "The Secret quillfen/quillfen-bridge exists but the database password is in neither it nor "
            "quillfen-postgres. Delete it (and the database volume) to start over."},
       }) {
    auto got = generate_credentials(c.bridge, c.postgres);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(got && *got) << c.what;
    EXPECT_EQ((*got)->password, c.password) << c.what;
    if (c.token.empty())
      EXPECT_TRUE(std::regex_match((*got)->token, std::regex("quillfen_[0-9a-f]{64}"))) << c.what;
    else
      EXPECT_EQ((*got)->token, c.token) << c.what;
  }
  auto none = generate_credentials(std::nullopt, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  auto a = fresh_credentials(), b = fresh_credentials();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(a->token, std::regex("quillfen_[0-9a-f]{64}")));
  EXPECT_TRUE(std::regex_match(a->password, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(a->token, b->token);
  EXPECT_NE(a->password, b->password);
}
