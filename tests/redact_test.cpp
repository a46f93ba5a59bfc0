#include "core/redact/redact.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/build_paths.hpp"
#include "tests/credential_forms.hpp"

namespace {

using nlohmann::json;
namespace redact = quillfen::redact;

constexpr const char* kLastApplied = "kubectl.kubernetes.io/last-applied-configuration";

json fixture(const char* file) {
  std::ifstream in(std::string(quillfen::build_paths::k8s_fixtures_dir()) + "/" + file);
  return json::parse(in);
}

TEST(RedactKeys, SecretLikeNamesMatchAnywhereCaseBlind) {
  for (auto key : {"apiKey", "db_password", "TOKEN_FILE", "keystore", "monkey", "AWS_Credentials",
                   "client-secret"})
    EXPECT_TRUE(redact::is_secret_key(key)) << key;
  for (auto key : {"LOG_LEVEL", "username", "", "passwd", "kee"})
    EXPECT_FALSE(redact::is_secret_key(key)) << key;
}

TEST(RedactMarker, CountsTheStoredTextOrTheCompactJson) {
  EXPECT_EQ(redact::redacted_marker("YWRtaW4xMjM0"), "<redacted 12 bytes>");
  EXPECT_EQ(redact::redacted_marker(12345), "<redacted 5 bytes>");
  EXPECT_EQ(redact::redacted_marker(json{{"a", 1}}), "<redacted 7 bytes>");
  EXPECT_EQ(redact::redacted_marker(""), "<redacted 0 bytes>");
}

TEST(RedactObject, SecretValuesAndTheirLastAppliedCopyAreMasked) {
  json secret = fixture("sec.json");
  secret["metadata"]["managedFields"] = json::array({{{"manager", "kubectl"}}});
  secret["stringData"] = {{"pin", 1234}};
  EXPECT_EQ(redact::redact_object_for_ai("Secret", secret), 5u);

  EXPECT_EQ(secret["data"]["password"], "<redacted 20 bytes>");  // the base64 text's size
  EXPECT_EQ(secret["data"]["token"], "<redacted 12 bytes>");
  EXPECT_EQ(secret["stringData"]["pin"], "<redacted 4 bytes>");
  EXPECT_FALSE(secret["metadata"].contains("managedFields"));
  json copy = json::parse(secret["metadata"]["annotations"][kLastApplied].get<std::string>());
  EXPECT_EQ(copy["data"]["password"], "<redacted 20 bytes>");
  EXPECT_EQ(copy["metadata"]["name"], "s1");
  EXPECT_EQ(secret.dump().find("YnVtYmxlYmVldHVuYQo"), std::string::npos);

  // Masking again changes nothing and counts nothing.
  json again = secret;
  EXPECT_EQ(redact::redact_object_for_ai("Secret", again), 0u);
  EXPECT_EQ(again, secret);
}

TEST(RedactObject, LastAppliedThatIsNotJsonIsMaskedWhole) {
  for (json value : {json("{not json"), json(42)}) {
    json secret = {{"kind", "Secret"}, {"metadata", {{"annotations", {{kLastApplied, value}}}}}};
    redact::redact_object_for_ai("Secret", secret);
    EXPECT_EQ(secret["metadata"]["annotations"][kLastApplied], redact::redacted_marker(value));
  }
}

TEST(RedactObject, ConfigMapMasksOnlySecretLikeKeysInDataAndBinaryData) {
  json cm = {{"kind", "ConfigMap"},
             {"data", {{"DB_PASSWORD", "hunter2"}, {"apiKey", "k-1"}, {"LOG_LEVEL", "debug"}}},
             {"binaryData", {{"tls.key", "AAAA"}, {"logo.png", "iVBO"}}}};
  EXPECT_EQ(redact::redact_object_for_ai("ConfigMap", cm), 3u);
  EXPECT_EQ(cm["data"]["DB_PASSWORD"], "<redacted 7 bytes>");
  EXPECT_EQ(cm["data"]["apiKey"], "<redacted 3 bytes>");
  EXPECT_EQ(cm["data"]["LOG_LEVEL"], "debug");
  EXPECT_EQ(cm["binaryData"]["tls.key"], "<redacted 4 bytes>");
  EXPECT_EQ(cm["binaryData"]["logo.png"], "iVBO");
}

// The ConfigMap's rule knows no shape: under a secret-like key a number, a
// path, a boolean, a duration and a reference are masked as any value is,
// in data, in binaryData and in the last-applied copy kubectl keeps.
TEST(RedactObject, ConfigMapMasksSecretLikeKeysWhateverTheValue) {
  json data = json::object(), binary = json::object(), masked_data = json::object(),
       masked_binary = json::object();
  for (const auto& e : credential_forms::config_map_data()) {
    data[e.key] = e.value;
    masked_data[e.key] = e.masked ? credential_forms::marker_of(e.value) : e.value;
    // binaryData holds base64; the rule is the key's all the same.
    binary[e.key + ".bin"] = e.value;
    masked_binary[e.key + ".bin"] = masked_data[e.key];
  }
  const json applied = {{"apiVersion", "v1"},
                        {"kind", "ConfigMap"},
                        {"metadata", {{"name", "app"}}},
                        {"data", data},
                        {"binaryData", binary}};
  json cm = applied;
  cm["metadata"]["annotations"] = {{kLastApplied, applied.dump() + "\n"}};
  redact::redact_object_for_ai("ConfigMap", cm);
  EXPECT_EQ(cm["data"], masked_data);
  EXPECT_EQ(cm["binaryData"], masked_binary);
  const json copy = json::parse(cm["metadata"]["annotations"][kLastApplied].get<std::string>());
  EXPECT_EQ(copy["data"], masked_data);
  EXPECT_EQ(copy["binaryData"], masked_binary);
  EXPECT_EQ(copy["metadata"], applied["metadata"]);

  json again = cm;
  EXPECT_EQ(redact::redact_object_for_ai("ConfigMap", again), 0u);
  EXPECT_EQ(again, cm);
}

// An environment variable's value and an annotation's are masked when a
// credential word ends the name and the value is not plainly something
// else: a number only where the name's other words make it a quantity,
// a boolean, a path, a reference to where the value comes from.
TEST(RedactObject, EnvAndAnnotationsKeepOnlyPlainValuesUnderCredentialNames) {
  enum Place { kEnv, kAnnotation };
  const struct {
    Place place;
    std::string name, value;
    bool masked;
  } rows[] = {
      {kEnv, "DB_PASSWORD", "hunter2", true},
      {kEnv, "DB_PASSWORD", "12345678", true},
      {kEnv, "API_TOKEN", "1234567890", true},
      {kEnv, "apiKey", "12345678", true},
      {kEnv, "SIGNING_KEY", "c2lnbmluZy1rZXktMQ==", true},
      {kEnv, "ADMIN_PASSWORD", "$Tr0ub4dor3", true},
      {kEnv, "ADMIN_PASSWORD", "${ADMIN_PASSWORD:-hunter2}", true},
      {kEnv, "TOKEN_TTL", "3600", false},
      {kEnv, "MAX_TOKENS", "4096", false},
      {kEnv, "PASSWORD_MIN_LENGTH", "12", false},
      {kEnv, "API_KEY_ENABLED", "true", false},
      {kEnv, "VAULT_TOKEN_ROTATE", "false", false},
      {kEnv, "GOOGLE_APPLICATION_CREDENTIALS", "/etc/gcp/sa.json", false},
      {kEnv, "PGPASSWORD", "$(DB_PASSWORD)", false},
      {kEnv, "API_TOKEN", "${API_TOKEN}", false},
      {kEnv, "VAULT_TOKEN", "$(cat /run/secrets/vault-token)", false},
      {kEnv, "TOKENIZER", "bpe", false},
      {kEnv, "KEYCLOAK_REALM", "shop", false},
      {kAnnotation, "vault.example.com/token", "1234567890", true},
      {kAnnotation, "example.com/api-key", "hvs.CAESIJx0u2s", true},
      {kAnnotation, "example.com/tokenizer", "bpe", false},
      {kAnnotation, "example.com/token-ttl", "3600", false},
      {kAnnotation, "example.com/max-tokens", "4096", false},
  };
  json env = json::array(), masked_env = json::array(), annotations = json::object(),
       masked_annotations = json::object();
  for (const auto& row : rows) {
    const std::string shown = row.masked ? credential_forms::marker_of(row.value) : row.value;
    if (row.place == kEnv) {
      env.push_back({{"name", row.name}, {"value", row.value}});
      masked_env.push_back({{"name", row.name}, {"value", shown}});
    } else {
      annotations[row.name] = row.value;
      masked_annotations[row.name] = shown;
    }
  }
  auto deployment = [](const json& notes, const json& env) {
    return json{{"kind", "Deployment"},
                {"metadata", {{"name", "api"}, {"annotations", notes}}},
                {"spec",
                 {{"template",
                   {{"spec", {{"containers", {{{"name", "api"}, {"env", env}}}}}}}}}}};
  };
  json object = deployment(annotations, env);
  redact::redact_object_for_ai("Deployment", object);
  EXPECT_EQ(object, deployment(masked_annotations, masked_env));
}

TEST(RedactObject, KindIsComparedExactly) {
  json lower = {{"data", {{"password", "x"}}}};
  EXPECT_EQ(redact::redact_object_for_ai("secret", lower), 0u);
  EXPECT_EQ(lower["data"]["password"], "x");
  json bare = {{"data", {{"a", "b"}}}};  // no metadata at all
  redact::redact_object_for_ai("Secret", bare);
  EXPECT_EQ(bare, (json{{"data", {{"a", "<redacted 1 bytes>"}}}}));
}

// Every container list of every pod spec and template, in any kind, with the
// last-applied copy and secret-like annotations: the workload kinds carry
// secrets in the clear there.
TEST(RedactObject, WorkloadEnvValuesAnnotationsAndLastAppliedAreMasked) {
  auto pod_spec = [](const char* value) {
    return json{{"initContainers",
                 {{{"name", "init"}, {"env", {{{"name", "INIT_TOKEN"}, {"value", value}}}}}}},
                {"containers",
                 {{{"name", "app"},
                   {"env",
                    {{{"name", "DB_PASSWORD"}, {"value", value}},
                     {{"name", "LOG_LEVEL"}, {"value", "info"}},
                     {{"name", "API_KEY"}, {"valueFrom", {{"secretKeyRef", {{"name", "s"}}}}}}}}}}},
                {"ephemeralContainers",
                 {{{"name", "dbg"}, {"env", {{{"name", "secret"}, {"value", value}}}}}}}};
  };
  json applied = {
      {"kind", "CronJob"},
      {"spec", {{"jobTemplate", {{"spec", {{"template", {{"spec", pod_spec("s3cr3t")}}}}}}}}}};
  json cron = applied;
  cron["metadata"] = {{"annotations",
                       {{kLastApplied, applied.dump()},
                        {"vault.example.com/token", "hvs.abc"},
                        {"team", "payments"}}},
                      {"managedFields", json::array()}};
  json deployment = {{"kind", "Deployment"},
                     {"spec", {{"template", {{"spec", pod_spec("s3cr3t")}}}}}};
  json pod = {{"kind", "Pod"}, {"spec", pod_spec("s3cr3t")}};

  EXPECT_EQ(redact::redact_object_for_ai("CronJob", cron), 3u + 3u + 1u);
  EXPECT_EQ(redact::redact_object_for_ai("Deployment", deployment), 3u);
  EXPECT_EQ(redact::redact_object_for_ai("Pod", pod), 3u);
  for (const json* object : {&cron, &deployment, &pod})
    EXPECT_EQ(object->dump().find("s3cr3t"), std::string::npos) << object->dump();

  const json& env = pod["spec"]["containers"][0]["env"];
  EXPECT_EQ(env[0]["value"], "<redacted 6 bytes>");
  EXPECT_EQ(env[1]["value"], "info");
  EXPECT_EQ(env[2]["valueFrom"]["secretKeyRef"]["name"], "s");
  EXPECT_EQ(cron["metadata"]["annotations"]["vault.example.com/token"], "<redacted 7 bytes>");
  EXPECT_EQ(cron["metadata"]["annotations"]["team"], "payments");
  EXPECT_FALSE(cron["metadata"].contains("managedFields"));
}

TEST(RedactObject, AnObjectWithNothingSecretIsLeftAsItWas) {
  json deployment = fixture("dp.json");
  deployment["metadata"].erase("managedFields");
  json before = deployment;
  EXPECT_EQ(redact::redact_object_for_ai("Deployment", deployment), 0u);
  // The last-applied text keeps kubectl's own bytes when nothing in it was masked.
  EXPECT_EQ(deployment, before);
}

TEST(RedactObject, StatusAndEventMessagesAreScrubbed) {
  json pod = {
      {"kind", "Pod"},
      {"status",
       {{"message", "token=abc123"},
        {"conditions", {{{"type", "Ready"}, {"message", "password: pw"}}}},
        {"containerStatuses",
         {{{"name", "app"},
           {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}, {"message", "api_key=k9"}}}}},
           {"lastState", {{"terminated", {{"message", "pwd=p1 exit"}}}}}}}}}}};
  EXPECT_EQ(redact::redact_object_for_ai("Pod", pod), 4u);
  EXPECT_EQ(pod["status"]["message"], "token=<redacted 6 bytes>");
  EXPECT_EQ(pod["status"]["containerStatuses"][0]["lastState"]["terminated"]["message"],
            "pwd=<redacted 2 bytes> exit");
  json event = {{"kind", "Event"}, {"message", "Authorization: Bearer abc.def"}, {"note", "x"}};
  EXPECT_EQ(redact::redact_object_for_ai("Event", event), 1u);
  EXPECT_EQ(event["message"], "Authorization: <redacted 14 bytes>");
}

// A credential sits in values under any name: each form the scrub knows is
// masked in every string of an object of any kind (an argument, a value of
// JAVA_OPTS, an annotation, a JSON text inside an annotation), and the
// object keeps its shape, its ordinary values as they were.
TEST(RedactObject, CredentialsUnderAnyNameAreMaskedAndTheShapeKept) {
  auto pod = [](const std::string& value, const json& config) {
    const json projected = {
        {"sources", {{{"serviceAccountToken", {{"expirationSeconds", 3607}, {"path", "token"}}}}}}};
    return json{
        {"kind", "Pod"},
        {"metadata",
         {{"name", "api"},
          {"annotations", {{"example.com/note", value}, {"example.com/config", config.dump()}}}}},
        {"spec",
         {{"automountServiceAccountToken", true},
          {"containers",
           {{{"name", "api"},
             {"image", "shop/api:1.4"},
             {"args", {"--mode=serve", value}},
             {"env",
              {{{"name", "JAVA_OPTS"}, {"value", value}},
               {{"name", "LOG_LEVEL"}, {"value", "debug"}},
               {{"name", "DATABASE_URL"}, {"value", "postgres://db:5432/x"}}}}}}},
          {"volumes", {{{"name", "kube-api-access"}, {"projected", projected}}}}}}};
  };
  for (const auto& form : credential_forms::forms()) {
    json object =
        pod(form.text, {{"retries", 3}, {"token", "plain-looking"}, {"upstream", form.text}});
    // The note, the argument, JAVA_OPTS, and the config's upstream and token.
    EXPECT_EQ(redact::redact_object_for_ai("Pod", object), 5u) << form.name;
    EXPECT_EQ(object,
              pod(form.masked,
                  {{"retries", 3}, {"token", "<redacted 13 bytes>"}, {"upstream", form.masked}}))
        << form.name;
    EXPECT_EQ(object.dump().find(form.secret), std::string::npos) << form.name;
    json again = object;
    EXPECT_EQ(redact::redact_object_for_ai("Pod", again), 0u) << form.name;
  }
}

// Both tables in every place a cluster holds a text: free text (a log, a
// message), and a Pod's annotation, arguments, environment and condition
// message and a ConfigMap's data; a credential leaves masked in its place,
// every other byte as it was, and a look-alike leaves as it came.
TEST(RedactForms, EachCredentialIsMaskedInItsPlaceAndEachLookAlikeStays) {
  auto objects = [](const credential_forms::Form& form, const std::string& text, const json& args) {
    json env = {{{"name", "JAVA_OPTS"}, {"value", text}}};
    if (!form.env_name.empty()) env.push_back({{"name", form.env_name}, {"value", text}});
    const json pod = {
        {"kind", "Pod"},
        {"metadata", {{"name", "api"}, {"annotations", {{"example.com/note", text}}}}},
        {"spec", {{"containers", {{{"name", "api"}, {"args", args}, {"env", env}}}}}},
        {"status", {{"conditions", {{{"type", "Ready"}, {"message", text}}}}}}};
    const json config_map = {{"kind", "ConfigMap"}, {"data", {{"notes.txt", text}}}};
    return std::pair{pod, config_map};
  };
  auto tables = credential_forms::forms();
  for (auto& look_alike : credential_forms::look_alikes()) tables.push_back(look_alike);
  for (const auto& form : tables) {
    SCOPED_TRACE(form.name);
    EXPECT_EQ(redact::scrub_text(form.text), form.masked);
    EXPECT_EQ(redact::scrub_text(form.masked), form.masked);

    const json args = credential_forms::args_of(form, false);
    const json masked_args = credential_forms::args_of(form, true);
    auto [pod, config_map] = objects(form, form.text, args);
    const auto [masked_pod, masked_config_map] = objects(form, form.masked, masked_args);
    const std::size_t places = form.secret.empty() ? 0 : 4;  // note, args, JAVA_OPTS, message
    EXPECT_EQ(redact::redact_object_for_ai("Pod", pod), places);
    EXPECT_EQ(pod, masked_pod);
    EXPECT_EQ(redact::redact_object_for_ai("ConfigMap", config_map), places / 4);
    EXPECT_EQ(config_map, masked_config_map);
  }
}

// A JSON text held in a string loses its credentials in their places:
// read back it is the text as written with those values masked, and every
// other byte (the keys' order, blanks, escapes, 1e3, 1.50, kubectl's last
// line feed) stays. So for a JSON text in an annotation and for the
// last-applied copy of the object, which is redacted by the object's rules.
TEST(RedactObject, AJsonTextKeepsEveryByteButTheMaskedValues) {
  const std::string config =
      "{\n  \"zone\": \"eu-1\",\n  \"limit\": 1e3,\n  \"ratio\": 1.50,\n  \"caf\\u00e9\": "
      "\"\\/srv password=hunter2\",\n  \"token\": \"tk-9Hq2LmX7\"\n}";
  const std::string applied =
      R"({"kind":"Pod","metadata":{"name":"api","managedFields":[{"manager":"kubectl"}],)"
      R"("annotations":{}},"spec":{"containers":[{"name":"api","resources":{"limits":{"cpu":1.50}},)"
      R"("env":[{"value":"s3cr3t","name":"DB_PASSWORD"},{"name":"PASSWORD_FILE","value":"/run/db"}]}]}})"
      "\n";
  json pod = {
      {"kind", "Pod"},
      {"metadata",
       {{"name", "api"},
        {"annotations", {{"example.com/config", config}, {std::string(kLastApplied), applied}}}}}};
  EXPECT_EQ(redact::redact_object_for_ai("Pod", pod), 3u);

  auto replaced = [](std::string text,
                     const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& [from, to] : edits) {
      const auto at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
  };
  const auto& annotations = pod["metadata"]["annotations"];
  const std::string config_out = annotations["example.com/config"];
  EXPECT_EQ(config_out, replaced(config, {{"hunter2", "<redacted 7 bytes>"},
                                          {"tk-9Hq2LmX7", "<redacted 11 bytes>"}}));
  json config_read = json::parse(config);
  config_read["café"] = "/srv password=<redacted 7 bytes>";
  config_read["token"] = "<redacted 11 bytes>";
  EXPECT_EQ(json::parse(config_out), config_read);

  const std::string applied_out = annotations[kLastApplied];
  EXPECT_EQ(applied_out, replaced(applied, {{R"(,"managedFields":[{"manager":"kubectl"}])", ""},
                                            {"s3cr3t", "<redacted 6 bytes>"}}));
  json applied_read = json::parse(applied);
  applied_read["metadata"].erase("managedFields");
  applied_read["spec"]["containers"][0]["env"][0]["value"] = "<redacted 6 bytes>";
  EXPECT_EQ(json::parse(applied_out), applied_read);

  json again = pod;
  EXPECT_EQ(redact::redact_object_for_ai("Pod", again), 0u);
  EXPECT_EQ(again, pod);
}

TEST(RedactStrings, JsonTextsStayJsonAndOtherTextIsScrubbedAsText) {
  struct Case {
    json in, out;
  } cases[] = {
      // Nothing masked: the text stays as it was written, blanks and all.
      {R"({ "a" : "x" })", R"({ "a" : "x" })"},
      // Masked in their places: the blanks, the keys' order and the other values stay.
      {R"({"auth": {"Authorization": "Basic abc"}, "n": [1, "token=abc"]})",
       R"({"auth": {"Authorization": "<redacted 9 bytes>"}, "n": [1, "token=<redacted 3 bytes>"]})"},
      // Not JSON after all: scrubbed as text.
      {"{not json, token=abc}", "{not json, token=<redacted 4 bytes>"},
      // JSON once a masked password took what broke it: read as JSON then.
      {R"({"u": "s://b:x":"y@h", "nested": "{\"token\": \"abc\"}"})",
       R"({"u": "s://b:<redacted 5 bytes>@h", "nested": "{\"token\": \"<redacted 3 bytes>\"}"})"},
      // Keys are no values, and values of other types stay.
      {json{{"password=x", "v"}, {"n", 5}, {"list", {true, "pwd=p"}}},
       json{{"password=x", "v"}, {"n", 5}, {"list", {true, "pwd=<redacted 1 bytes>"}}}},
  };
  for (auto& c : cases) {
    json value = c.in;
    redact::scrub_strings(value);
    EXPECT_EQ(value, c.out) << c.in.dump();
    EXPECT_EQ(redact::scrub_strings(value), 0u) << "scrubbing twice: " << value.dump();
  }
}

TEST(RedactScrub, CredentialPatternsBecomeMarkers) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Authorization: Bearer abc.def rest", "Authorization: <redacted 14 bytes> rest"},
      {"AUTHORIZATION=Basic dXNlcjpwYXNz", "AUTHORIZATION=<redacted 18 bytes>"},
      {"login password=hunter2 ok", "login password=<redacted 7 bytes> ok"},
      {"PASSWD : x", "PASSWD : <redacted 1 bytes>"},
      {"Secret=s; Token:t", "Secret=<redacted 2 bytes> Token:<redacted 1 bytes>"},
      {"api-key=a API_KEY=b apikey:c access_key=d Access-Key=e",
       "api-key=<redacted 1 bytes> API_KEY=<redacted 1 bytes> apikey:<redacted 1 bytes> "
       "access_key=<redacted 1 bytes> Access-Key=<redacted 1 bytes>"},
      {R"({"level":"info","token":"a b\"c","user":"bo"})",
       R"({"level":"info","token":"<redacted 6 bytes>","user":"bo"})"},
      {"dial postgres://app:s3cr3t@db:5432/x", "dial postgres://app:<redacted 6 bytes>@db:5432/x"},
      {"see https://host:8080/path and HTTPS://u:P@h",
       "see https://host:8080/path and HTTPS://u:<redacted 1 bytes>@h"},
      {"jwt " + jwt + " end", "jwt <redacted " + std::to_string(jwt.size()) + " bytes> end"},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIE\nAAAA\n-----END RSA PRIVATE KEY-----\nnext",
       "-----BEGIN RSA PRIVATE KEY-----\n<redacted 9 bytes>\n-----END RSA PRIVATE KEY-----\nnext"},
      {"-----begin private key-----\nMIIE\ncut off",
       "-----begin private key-----\n<redacted 12 bytes>"},
      // Masked before (the stored key, by without_secret): masked once.
      {"Authorization: Bearer <redacted 32 bytes>", "Authorization: Bearer <redacted 32 bytes>"},
      {R"({"Authorization": "Basic <redacted 12 bytes>"})",
       R"({"Authorization": "Basic <redacted 12 bytes>"})"},
      // A marker's blank is no gap between a scheme and credentials.
      {"Authorization:token:}", "Authorization:token:<redacted 1 bytes>"},
      {"Authorization:\vtoken:e", "Authorization:\vtoken:<redacted 1 bytes>"},
      // A masked password keeps its address whole, with what the address held.
      {R"(s://authorization="=":s@h)", R"(s://authorization="=":<redacted 1 bytes>@h)"},
      {"tokens: 5, max_tokens=10 keyword=x url https://example.com/a",
       "tokens: 5, max_tokens=10 keyword=x url https://example.com/a"},
      // A command that holds a credential is no mere reference: its word is
      // masked as any value's, and what it holds is read on, a key block
      // begun inside it to its end.
      {"--secret=$(echo password=hunter2hunter2) --verbose",
       "--secret=<redacted 6 bytes> password=<redacted 15 bytes> --verbose"},
      {"--secret=$(echo -----BEGIN PRIVATE KEY-----)\nMIIEvQIBADANBgkq\n-----END PRIVATE KEY-----",
       "--secret=<redacted 6 bytes> -----BEGIN PRIVATE KEY-----<redacted 18 bytes>\n-----END "
       "PRIVATE KEY-----"},
      // Two slashes after a credential word's colon begin an address's
      // authority, not a path.
      {"the_secret://bot:pw\"x@h", "the_secret:<redacted 8 bytes>\"x@h"},
      {"--password=$(printf https://u:pw)\"@h",
       "--password=<redacted 8 bytes> https://u:<redacted 4 bytes>@h"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact::scrub_text(c.in), c.out) << c.in;
    EXPECT_EQ(redact::scrub_text(c.out), c.out) << "scrubbing twice: " << c.out;
  }
}

TEST(RedactScrub, CountsAndLeavesCleanTextUntouched) {
  std::string text = "token=a\ntoken=b\nfine";
  EXPECT_EQ(redact::scrub_in_place(text), 2u);
  EXPECT_EQ(text, "token=<redacted 1 bytes>\ntoken=<redacted 1 bytes>\nfine");
  std::string clean = "Back-off restarting failed container";
  EXPECT_EQ(redact::scrub_in_place(clean), 0u);
  // Bytes that are not UTF-8 pass through and are counted as bytes.
  EXPECT_EQ(redact::scrub_text("\xff token=\xc3\xa9\xff"), "\xff token=<redacted 3 bytes>");
}

TEST(RedactScrub, AddressesOnlyLoseTheirPasswords) {
  struct Case {
    std::string in, out;
    std::size_t masked;
  } cases[] = {
      {"        value: postgres://bob:s3cretpw@db:5432/x\n",
       "        value: postgres://bob:<redacted 8 bytes>@db:5432/x\n", 1},
      {R"({"name":"DSN","value":"mysql://u:p%40ss@h/d"},{"url":"redis://:pw@cache:6379"})",
       R"({"name":"DSN","value":"mysql://u:<redacted 6 bytes>@h/d"},{"url":"redis://:<redacted 2 bytes>@cache:6379"})",
       2},
      // Only addresses: the other patterns are the scrub's, and markers stay.
      {"password=hunter2 https://host:8080/x amqp://u:<redacted 3 bytes>@mq",
       "password=hunter2 https://host:8080/x amqp://u:<redacted 3 bytes>@mq", 0},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(redact::scrub_addresses_in_place(text), c.masked) << c.in;
    EXPECT_EQ(text, c.out);
    EXPECT_EQ(redact::scrub_addresses_in_place(text), 0u) << "twice: " << c.out;
  }
}

TEST(RedactScrub, WithoutSecretMasksTheKeyAndThePatterns) {
  EXPECT_EQ(redact::without_secret("bad key sk-live-123 (sk-live-123) password=p", "sk-live-123"),
            "bad key <redacted 11 bytes> (<redacted 11 bytes>) password=<redacted 1 bytes>");
  // The key masked first, inside an authorization the scrub masks after.
  EXPECT_EQ(
      redact::without_secret("sent Authorization: Bearer sk-live-123, refused", "sk-live-123"),
      "sent Authorization: Bearer <redacted 11 bytes>, refused");
  EXPECT_EQ(redact::without_secret("nothing here", ""), "nothing here");
}

}  // namespace
