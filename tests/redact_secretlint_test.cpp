// The scrub judged by a scanner that is not ours: secretlint with its
// recommended preset, the rule set users of this ecosystem run over their
// own files. Every row of the scrub's table of forms is tested both ways:
// what the peer finds in a credential example is gone once scrubbed (and
// the text is as written but for the masked bytes), and a look-alike stays
// byte for byte. Every credential rule of the preset finds at least one of
// the examples, so that no form the peer knows is left out. Then the same
// judge reads what the MCP tools and the copilot's bundle hand out for the
// demo cluster with every credential of the tables applied: nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "core/ai/bundle.hpp"
#include "core/ai/target.hpp"
#include "core/redact/forms.hpp"
#include "core/redact/redact.hpp"
#include "tests/credential_forms.hpp"
#include "tests/demo_cluster.hpp"
#include "tests/mcp_tools_fixture.hpp"
#include "tests/secretlint.hpp"

namespace {

using nlohmann::json;
namespace forms = quillfen::redact::forms;
namespace redact = quillfen::redact;

// The text with its one secret replaced by the marker of its size.
std::string with_secret_masked(std::string_view text, std::string_view secret) {
  std::string out(text);
  const auto at = out.find(secret);
  EXPECT_NE(at, std::string::npos) << secret;
  EXPECT_EQ(out.find(secret, at + 1), std::string::npos) << "twice in: " << text;
  if (at != std::string::npos)
    out.replace(at, secret.size(), "<redacted " + std::to_string(secret.size()) + " bytes>");
  return out;
}

// A finding of the peer that is our own marker, read as a value (an
// .npmrc's _authToken=<redacted 32 bytes>), holds nothing.
bool of_a_marker(const secretlint::Finding& f) {
  return forms::is_marker(f.value.empty() ? f.text : f.value);
}

std::string described(const secretlint::Finding& f, const std::vector<secretlint::File>& files) {
  return fmt::format("{} ({}) in {}: {} [{}]", f.rule, f.message_id, files[f.file].name,
                     f.text.substr(0, 200), f.value.substr(0, 200));
}

TEST(RedactFormTable, WhatThePeerFindsInACredentialIsGoneAndEachLookAlikeStays) {
  std::vector<secretlint::File> credentials, scrubbed, look_alikes;
  std::vector<const forms::Example*> examples;
  for (const forms::Form& row : forms::table()) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.source.empty());
    EXPECT_FALSE(row.credentials.empty());
    EXPECT_FALSE(row.look_alikes.empty());
    for (const forms::Example& e : row.credentials) {
      const std::string name(e.file.empty() ? "note.txt" : e.file);
      const std::string out = redact::scrub_text(e.text);
      EXPECT_EQ(out, with_secret_masked(e.text, e.secret));
      EXPECT_EQ(redact::scrub_text(out), out) << "scrubbing twice";
      credentials.push_back({name, std::string(e.text)});
      scrubbed.push_back({name, out});
      examples.push_back(&e);
    }
    for (std::string_view text : row.look_alikes) {
      EXPECT_EQ(redact::scrub_text(text), text);
      look_alikes.push_back({"note.txt", std::string(text)});
    }
  }

  const auto found = secretlint::scan(credentials);
  // Each example the table says the peer finds, it finds, by that rule.
  for (std::size_t i = 0; i < examples.size(); ++i) {
    if (examples[i]->rule.empty()) continue;
    const bool by_its_rule = std::any_of(found.begin(), found.end(), [&](const auto& f) {
      return f.file == i && f.rule == examples[i]->rule;
    });
    EXPECT_TRUE(by_its_rule) << examples[i]->rule << " finds nothing in: " << examples[i]->text;
  }
  // Every credential rule of the preset is answered by some example.
  for (const std::string& rule : secretlint::preset_rules()) {
    if (rule == "secretlint-rule-filter-comments") continue;  // lifts findings, finds none
    const bool answered =
        std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.rule == rule; });
    EXPECT_TRUE(answered) << "no example of the table is found by " << rule;
  }
  // What it found is gone, and it finds nothing new.
  for (const auto& f : found) {
    EXPECT_EQ(scrubbed[f.file].text.find(f.text), std::string::npos)
        << described(f, credentials) << "\nscrubbed: " << scrubbed[f.file].text;
    if (!f.value.empty())
      EXPECT_EQ(scrubbed[f.file].text.find(f.value), std::string::npos)
          << described(f, credentials) << "\nscrubbed: " << scrubbed[f.file].text;
  }
  for (const auto& f : secretlint::scan(scrubbed))
    if (!of_a_marker(f)) ADD_FAILURE() << "left: " << described(f, scrubbed);
  for (const auto& f : secretlint::scan(look_alikes))
    ADD_FAILURE() << "a look-alike the peer takes for a credential: " << described(f, look_alikes);
}

// A command line given as a container's argument list is read as the line
// it is: its password flags are masked in their elements, the other
// elements as they were.
TEST(RedactFormTable, ACommandLinesFormsHoldInAnArgumentList) {
  for (const forms::Form& row : forms::table()) {
    if (!row.argv) continue;
    for (const forms::Example& e : row.credentials) {
      SCOPED_TRACE(e.text);
      json pod = {
          {"kind", "Pod"},
          {"spec",
           {{"containers",
             {{{"name", "c"}, {"command", credential_forms::argv_of(std::string(e.text))}}}}}}};
      const json expected = {
          {"kind", "Pod"},
          {"spec",
           {{"containers",
             {{{"name", "c"},
               {"command",
                credential_forms::argv_of(std::string(e.text), std::string(e.secret))}}}}}}};
      EXPECT_EQ(redact::redact_object_for_ai("Pod", pod), 1u);
      EXPECT_EQ(pod, expected);
    }
    for (std::string_view text : row.look_alikes) {
      json args = credential_forms::argv_of(std::string(text));
      const json before = args;
      EXPECT_EQ(redact::scrub_strings(args), 0u) << text;
      EXPECT_EQ(args, before);
    }
  }
}

// The demo cluster with every credential of the tables in a pod's
// annotation, arguments, environment and last-applied copy, a ConfigMap,
// an event and a log line: what the tools answer and what the bundle holds, each
// scanned by the peer, hold nothing it finds; the objects as the cluster
// holds them, scanned the same way, hold what it finds.
class DemoCredentialsTest : public mcp_tools_test::ToolsOn<catalogue_test::DemoClusterTest> {
 protected:
  void SetUp() override {
    ToolsOn::SetUp();
    for (std::size_t i = 0; i < forms_.size(); ++i) {
      const credential_forms::Form& form = forms_[i];
      const std::string name = fmt::format("creds-{}", i);
      json pod = credential_forms::pod_of(form, name, "shop");
      const json applied = pod;
      pod["metadata"]["annotations"]["kubectl.kubernetes.io/last-applied-configuration"] =
          applied.dump();
      put(pod);
      const json config_map = {{"apiVersion", "v1"},
                               {"kind", "ConfigMap"},
                               {"metadata", {{"name", name}, {"namespace", "shop"}}},
                               {"data", {{"notes.txt", form.text}}}};
      put(config_map);
      const json event = {
          {"apiVersion", "v1"},
          {"kind", "Event"},
          {"metadata", {{"name", name + ".1"}, {"namespace", "shop"}}},
          {"involvedObject", {{"kind", "Pod"}, {"name", name}, {"namespace", "shop"}}},
          {"type", "Warning"},
          {"reason", "Failed"},
          {"message", form.text},
          {"count", 1}};
      put(event);
      quillfen::fakecluster::LogSource log;
      log.lines = {"starting", form.text};
      cluster_->set_log_source("shop", name, "log", log);
      for (const json* object : {&std::as_const(pod), &config_map, &event})
        held_.push_back({"object.txt", object->dump(2)});
    }
  }
  void keep(const std::string& what, const std::string& text) {
    answers_.push_back({"answer.txt", text});
    sources_.push_back(what);
  }
  const std::vector<credential_forms::Form> forms_ = credential_forms::forms();
  std::vector<secretlint::File> held_, answers_;
  std::vector<std::string> sources_;
};

TEST_F(DemoCredentialsTest, ThePeerFindsNothingInWhatTheToolsAndTheBundleHandOut) {
  const auto held = secretlint::scan(held_);
  // Every example the peer finds in a file of any name it finds in the objects.
  std::set<std::string> rules;
  for (const auto& f : held) rules.insert(f.rule);
  for (const auto& row : forms::table())
    for (const auto& e : row.credentials)
      if (!e.rule.empty() && e.file.empty() && !credential_forms::escaped(e))
        EXPECT_TRUE(rules.contains(std::string(e.rule)))
            << e.rule << " finds nothing in the objects";

  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"list_objects", {{"kind", "Pod"}, {"namespace", "shop"}}},
           {"list_objects", {{"kind", "ConfigMap"}, {"namespace", "shop"}}},
           {"get_events", {{"namespace", "shop"}}},
           {"get_cluster_diagnostics", json::object()},
           {"get_timeline", json::object()}}) {
    auto text = tool(name, args);
    ASSERT_TRUE(text) << name << ": " << text.error();
    keep(name + " " + args.dump(), *text);
  }
  for (std::size_t i = 0; i < forms_.size(); ++i) {
    const std::string name = fmt::format("creds-{}", i);
    for (const json& args :
         {json{{"kind", "Pod"}, {"namespace", "shop"}, {"name", name}},
          json{{"kind", "Pod"}, {"namespace", "shop"}, {"name", name}, {"format", "json"}},
          json{{"kind", "ConfigMap"}, {"namespace", "shop"}, {"name", name}}}) {
      auto text = tool("get_object", args);
      ASSERT_TRUE(text) << text.error();
      keep("get_object " + args.dump(), *text);
    }
    auto logs = tool("get_pod_logs", {{"namespace", "shop"}, {"pod", name}});
    ASSERT_TRUE(logs) << logs.error();
    keep("get_pod_logs " + name, *logs);
    quillfen::settings::AiConfig config;
    auto bundle = run(quillfen::ai::build_diagnostic_bundle(
        quillfen::ai::kind_api_resource("fake", "shop", "Pod", name), config));
    ASSERT_TRUE(bundle) << bundle.error();
    keep("bundle of " + name, *bundle);
  }
  for (const auto& f : secretlint::scan(answers_))
    if (!of_a_marker(f))
      ADD_FAILURE() << "in " << sources_[f.file] << ": " << described(f, answers_);
  EXPECT_FALSE(held.empty());
}

}  // namespace
