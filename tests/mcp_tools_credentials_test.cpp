// What the tools hand a client keeps no credential, whatever name it sits
// under, unless the user exposes Secret values: each form the scrub knows,
// through every tool whose answer carries an object's text, an event's
// message or a log line, against the fake. What reads like a credential and
// is none (a look-alike) reaches the client as it came.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "core/history_store/access.hpp"
#include "tests/credential_forms.hpp"
#include "tests/history_test_support.hpp"
#include "tests/mcp_tools_fixture.hpp"

using namespace quillfen;
using credential_forms::Form;
using mcp_tools_test::ToolsTest;
using nlohmann::json;

namespace {

// Whether a string of `value`, at any depth, is `text`.
bool holds_string(const json& value, const std::string& text) {
  if (value.is_string()) return value.get_ref<const std::string&>() == text;
  if (!value.is_structured()) return false;
  for (const auto& element : value)
    if (holds_string(element, text)) return true;
  return false;
}

class CredentialsToolTest : public ToolsTest {
 protected:
  fakecluster::Options options() override {
    fakecluster::Options o;
    o.controller = false;  // the pods stay pending, as put, their messages with them
    return o;
  }
  void SetUp() override {
    ToolsTest::SetUp();
    put_namespace("shop");
    const std::int64_t now = store::now_seconds();
    const std::string recent =
        fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(static_cast<std::time_t>(now - 60)));
    std::vector<Observation> observations;
    for (std::size_t i = 0; i < forms_.size(); ++i) {
      const Form& form = forms_[i];
      const std::string& text = form.text;
      const std::string name = pod_name(i);
      const std::string ns = namespace_of(i);
      put_namespace(ns);
      json env = {{{"name", "JAVA_OPTS"}, {"value", text}},
                  {{"name", "LOG_LEVEL"}, {"value", "debug"}}};
      if (!form.env_name.empty()) env.push_back({{"name", form.env_name}, {"value", text}});
      put({{"apiVersion", "v1"},
           {"kind", "Pod"},
           {"metadata",
            {{"name", name}, {"namespace", ns}, {"annotations", {{"example.com/note", text}}}}},
           {"spec",
            {{"containers",
              {{{"name", "app"},
                {"image", "shop/api:1.4"},
                {"args", credential_forms::args_of(form, false)},
                {"env", env}}}}}},
           {"status",
            {{"phase", "Pending"},
             {"conditions",
              {{{"type", "PodScheduled"},
                {"status", "False"},
                {"reason", "Unschedulable"},
                {"message", text},
                {"lastTransitionTime", recent}}}},
             {"containerStatuses",
              {{{"name", "app"},
                {"ready", false},
                {"restartCount", 1},
                {"state", {{"waiting", {{"reason", "ContainerCreating"}}}}},
                {"lastState",
                 {{"terminated",
                   {{"exitCode", 1},
                    {"reason", "Error"},
                    {"message", text},
                    {"finishedAt", recent}}}}}}}}}}});
      put({{"apiVersion", "v1"},
           {"kind", "Event"},
           {"metadata", {{"name", name + ".1"}, {"namespace", ns}}},
           {"involvedObject", {{"kind", "Pod"}, {"name", name}, {"namespace", ns}}},
           {"type", "Warning"},
           {"reason", "Failed"},
           {"message", text},
           {"count", 1},
           {"lastTimestamp", recent}});
      put({{"apiVersion", "v1"},
           {"kind", "ConfigMap"},
           {"metadata", {{"name", name}, {"namespace", ns}}},
           {"data", {{"notes.txt", text}}}});
      fakecluster::LogSource log;
      log.lines = {"starting", text};
      cluster_->set_log_source(ns, name, "app", log);
      Observation seen = history_test::observation(name, now - 60, 1, "event", "fake", ns);
      seen.detail = text;
      observations.push_back(std::move(seen));
    }
    const std::string db = (home_ / "history.sqlite").string();
    env_.set("QUILLFEN_HISTORY_DB", db);
    store::set_history_db_path(db);
    ASSERT_TRUE(store::task_record_pass({}, std::move(observations), {}, 3'600));
  }
  static std::string pod_name(std::size_t i) { return fmt::format("creds-{}", i); }
  // Each form in a namespace of its own, so that every answer over a
  // namespace holds one form whole, however many the tables hold.
  static std::string namespace_of(std::size_t i) { return fmt::format("shop-{}", i); }
  static std::vector<Form> both_tables() {
    auto all = credential_forms::forms();
    for (auto& form : credential_forms::look_alikes()) all.push_back(std::move(form));
    return all;
  }
  const std::vector<Form> forms_ = both_tables();
};

TEST_F(CredentialsToolTest, NoAnswerHoldsACredentialUnlessSecretValuesAreExposed) {
  for (bool exposed : {false, true}) {
    settings_.expose_secret_values = exposed;
    for (std::size_t i = 0; i < forms_.size(); ++i) {
      const Form& form = forms_[i];
      SCOPED_TRACE(fmt::format("{}, Secret values {}", form.name, exposed ? "exposed" : "hidden"));
      // The user's choice: the values as the cluster holds them.
      const std::string& shown = exposed ? form.text : form.masked;
      const std::string ns = namespace_of(i);
      // The answers over the form's namespace, and over its pod.
      const std::vector<std::pair<std::string, json>> shared = {
          {"list_objects", answer("list_objects", {{"kind", "Pod"}, {"namespace", ns}})},
          {"get_events", answer("get_events", {{"namespace", ns}})},
          {"get_cluster_diagnostics", answer("get_cluster_diagnostics", {{"namespaces", {ns}}})},
          {"get_timeline", answer("get_timeline", {{"namespaces", {ns}}})},
          {"get_history", answer("get_history", {{"namespaces", {ns}}})}};
      const json pod = {{"kind", "Pod"}, {"namespace", ns}, {"name", pod_name(i)}};
      json as_json = pod;
      as_json["format"] = "json";
      std::vector<std::pair<std::string, json>> answers = shared;
      answers.emplace_back("get_object json", answer("get_object", as_json));
      answers.emplace_back("get_events of the pod", answer("get_events", pod));
      for (const auto& [tool, value] : answers) {
        EXPECT_TRUE(holds_string(value, shown)) << tool << ": " << value.dump().substr(0, 2'000);
        if (!exposed && !form.secret.empty()) {
          EXPECT_EQ(value.dump().find(form.secret), std::string::npos) << tool;
        }
      }

      auto logs = tool("get_pod_logs", {{"namespace", ns}, {"pod", pod_name(i)}});
      ASSERT_TRUE(logs) << logs.error();
      EXPECT_NE(logs->find("starting\n" + shown + "\n"), std::string::npos) << *logs;
      // The object's YAML reads back (yaml-cpp) with the text in its places,
      // and the plain values as they were.
      auto yaml = tool("get_object", pod);
      ASSERT_TRUE(yaml) << yaml.error();
      const YAML::Node object = YAML::Load(*yaml);
      const YAML::Node container = object["spec"]["containers"][0];
      EXPECT_EQ(container["env"][0]["value"].as<std::string>(), shown);
      EXPECT_EQ(container["env"][1]["value"].as<std::string>(), "debug");
      EXPECT_EQ(container["image"].as<std::string>(), "shop/api:1.4");
      EXPECT_EQ(object["metadata"]["annotations"]["example.com/note"].as<std::string>(), shown);
      if (!exposed && !form.secret.empty()) {
        for (const std::string* text : {&*logs, &*yaml}) {
          EXPECT_EQ(text->find(form.secret), std::string::npos) << *text;
        }
      }
    }
  }
}

// Each place holds what the cluster holds, a credential's bytes alone
// masked: the pod's annotation, arguments (as the list they are),
// environment and messages, the ConfigMap's data, the event's message and
// the log line, each equal to the text with the masked bytes replaced.
TEST_F(CredentialsToolTest, EachPlaceKeepsEveryByteButTheMaskedOnes) {
  for (std::size_t i = 0; i < forms_.size(); ++i) {
    const Form& form = forms_[i];
    SCOPED_TRACE(form.name);
    const json args = credential_forms::args_of(form, true);
    const json pod = {
        {"kind", "Pod"}, {"namespace", namespace_of(i)}, {"name", pod_name(i)}, {"format", "json"}};
    const json object = answer("get_object", pod)["object"];
    const json& container = object["spec"]["containers"][0];
    EXPECT_EQ(object["metadata"]["annotations"]["example.com/note"], form.masked);
    EXPECT_EQ(container["args"], args);
    EXPECT_EQ(container["env"][0]["value"], form.masked);
    EXPECT_EQ(container["env"][1]["value"], "debug");
    if (!form.env_name.empty()) {
      EXPECT_EQ(container["env"][2], (json{{"name", form.env_name}, {"value", form.masked}}));
    }
    EXPECT_EQ(object["status"]["conditions"][0]["message"], form.masked);
    EXPECT_EQ(object["status"]["containerStatuses"][0]["lastState"]["terminated"]["message"],
              form.masked);

    json config_map = pod;
    config_map["kind"] = "ConfigMap";
    EXPECT_EQ(answer("get_object", config_map)["object"]["data"]["notes.txt"], form.masked);

    const json events = answer(
        "get_events", {{"kind", "Pod"}, {"namespace", namespace_of(i)}, {"name", pod_name(i)}});
    ASSERT_EQ(events["events"].size(), 1u) << events.dump();
    EXPECT_EQ(events["events"][0]["message"], form.masked);

    auto logs = tool("get_pod_logs", {{"namespace", namespace_of(i)}, {"pod", pod_name(i)}});
    ASSERT_TRUE(logs) << logs.error();
    EXPECT_NE(logs->find("starting\n" + form.masked + "\n"), std::string::npos) << *logs;
  }
}

// A ConfigMap's values under secret-like keys leave masked whatever their
// shape, as JSON and as YAML (read back by yaml-cpp); the other entries
// leave as they are.
TEST_F(CredentialsToolTest, AConfigMapsSecretLikeKeysAreMaskedWhateverTheValue) {
  put(credential_forms::config_map("settings", "shop"));
  const json target = {{"kind", "ConfigMap"}, {"namespace", "shop"}, {"name", "settings"}};
  json as_json = target;
  as_json["format"] = "json";
  const json object = answer("get_object", as_json)["object"];
  auto yaml = tool("get_object", target);
  ASSERT_TRUE(yaml) << yaml.error();
  const YAML::Node read = YAML::Load(*yaml);
  for (const auto& e : credential_forms::config_map_data()) {
    SCOPED_TRACE(e.key);
    const std::string shown = e.masked ? credential_forms::marker_of(e.value) : e.value;
    EXPECT_EQ(object["data"][e.key], shown);
    EXPECT_EQ(read["data"][e.key].as<std::string>(), shown);
  }
}

// What a client sent and was refused for is not quoted back when it holds a
// credential (a name that is a JSON web token, a password given as a name).
TEST_F(CredentialsToolTest, ARefusedArgumentIsNotQuotedWithItsCredential) {
  const std::string jwt = credential_forms::kJwt;
  for (const json& args :
       {json{{"kind", "Pod"}, {"namespace", "shop"}, {"name", "password=hunter2hunter2"}},
        json{{"kind", "Pod"}, {"namespace", "shop"}, {"name", jwt}},
        json{{"kind", "Pod"}, {"namespace", "password=hunter2hunter2"}, {"name", "api"}}}) {
    const std::string refused = error("get_object", args);
    EXPECT_NE(refused.find("Invalid"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("hunter2hunter2"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c"), std::string::npos)
        << refused;
  }
}

// A refusal of the server may quote what it refused: an error text is
// scrubbed as an answer is.
TEST_F(CredentialsToolTest, ARefusalQuotingACredentialIsScrubbed) {
  settings_.allow_actions = true;
  put({{"apiVersion", "apps/v1"},
       {"kind", "Deployment"},
       {"metadata", {{"name", "web"}, {"namespace", "shop"}}},
       {"spec", {{"replicas", 1}, {"selector", {{"matchLabels", {{"app", "web"}}}}}}}});
  const Form& form = forms_[3];
  fakecluster::FaultRule denied;
  denied.method = "PATCH";
  denied.path_regex = "/deployments/web$";
  denied.status = 400;
  denied.message =
      "admission webhook \"policy.example.com\" denied the request: the probe sends " + form.text;
  cluster_->add_fault(denied);
  for (bool exposed : {false, true}) {
    settings_.expose_secret_values = exposed;
    const std::string refused =
        error("restart_workload", {{"namespace", "shop"}, {"kind", "Deployment"}, {"name", "web"}});
    if (exposed)
      EXPECT_NE(refused.find(form.text), std::string::npos) << refused;
    else
      EXPECT_EQ(refused.find(form.secret), std::string::npos) << refused;
  }
}

}  // namespace
