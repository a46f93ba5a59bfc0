// The frame of the cluster tools (context choice and exposure, the answer's
// form), the orientation tools and the two object tools, against the fake.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "core/mcp/exec_tools.hpp"
#include "tests/mcp_tools_fixture.hpp"

using namespace quillfen;
using mcp_tools_test::ToolsTest;
using nlohmann::json;

namespace {

// Checks the frame around the cluster tools and the tools for contexts, namespaces, resource types
// and objects. The McpFrame tests call the helpers directly: the choice of context, JSON encoding,
// and fitting rows into a budget. The tests on a fixture run whole tools against the fake server,
// comparing the answer with the requests it caused; clear_requests() goes before a call whose
// requests are to be counted. Much of it turns on the 60,000 characters an answer may hold: rows
// are dropped, pages are asked for again in a smaller size, and an object that cannot be shortened
// becomes an error.
TEST(McpFrame, ContextChoiceAndExposure) {
  // "a" is the current context and comes first; the exposure lists below either contain it or
  // leave it out.
  std::vector<KubeContextInfo> kubeconfig = {
      {"a", {}, {}, {}, {}, true}, {"b", {}, {}, {}, {}, false}, {"c", {}, {}, {}, {}, false}};
  using mcp_exec::check_context_exposed;
  // An empty exposure list hides nothing, so the current context is chosen.
  EXPECT_EQ(check_context_exposed(std::nullopt, kubeconfig, {}), "a");
  // The current context is not exposed, so the first exposed one in kubeconfig order is taken:
  // "b", although the list names "c" first.
  EXPECT_EQ(check_context_exposed(std::nullopt, kubeconfig, {"c", "b"}), "b");
  // The current context wins wherever it stands in the list.
  EXPECT_EQ(check_context_exposed(std::nullopt, kubeconfig, {"c", "a"}), "a");
  // A context that exists but is hidden gets a different message from an unknown one. Both
  // messages list just the exposed names, so here "a" is not mentioned.
  EXPECT_EQ(check_context_exposed("b", kubeconfig, {"c"}).error(),
            "Context 'b' is not exposed by the Quillfen settings. Available: c.");
  EXPECT_EQ(check_context_exposed("x", kubeconfig, {"c"}).error(),
            "No context named 'x' in the kubeconfig. Available: c.");
  // Exposed names missing from the kubeconfig do not count as available, which leaves "none".
  EXPECT_EQ(check_context_exposed("x", kubeconfig, {"gone"}).error(),
            "No context named 'x' in the kubeconfig. Available: none.");
  EXPECT_EQ(check_context_exposed(std::nullopt, kubeconfig, {"gone"}).error(),
            "No kube context is available: the kubeconfig has none, or the Quillfen settings "
            "expose none.");
  EXPECT_EQ(check_context_exposed(std::nullopt, {}, {}).error(),
            check_context_exposed(std::nullopt, kubeconfig, {"gone"}).error());
}

TEST(McpFrame, AnswersAreWholeJsonOrAnError) {
  // Bytes that are not UTF-8 make the encoding fail; no repaired text is answered.
  EXPECT_FALSE(mcp_exec::encode_answer(json{{"text", std::string("\xff\xfe")}}, true));
  EXPECT_EQ(mcp_exec::encode_answer(json{{"a", 1}}, true), R"({"a":1})");
  // "e" is an array, since its first element is not a string. Nulls are removed from objects at
  // every depth but stay in arrays, where removing one would shift the positions of the others.
  json nested{{"a", nullptr}, {"b", {{"c", nullptr}, {"d", 1}}}, {"e", {nullptr, 2}}};
  mcp_exec::strip_nulls(nested);
  EXPECT_EQ(nested.dump(), R"({"b":{"d":1},"e":[null,2]})");
  // The ellipsis is three bytes but one character, so the result is 2, not 4.
  EXPECT_EQ(mcp_exec::chars("a\xE2\x80\xA6"), 2u);

  // fit_rows keeps the longest prefix that fits with its note.
  std::vector<json> rows;
  // A row encodes to 98 characters, or 99 with its comma. The other members and the note take 52,
  // so 19 rows give 1932 characters and 20 would give 2031, over the budget of 2000.
  for (int i = 0; i < 100; ++i) rows.push_back(json{{"n", std::string(90, 'x')}});
  std::size_t noted = 0;
  auto fitted = mcp_exec::fit_rows(
      json{{"k", "v"}}, "rows", rows,
      [&](json& a, std::size_t shown) {
        // Records the count of the latest call. The checks below need that to be the count finally
        // answered, so the note cannot be left over from another attempted size.
        noted = shown;
        a["truncated"] = fmt::format("{} rows; {} shown", rows.size(), shown);
      },
      2'000, true);
  ASSERT_TRUE(fitted);
  EXPECT_LE(mcp_exec::chars(*fitted), 2'000u);
  auto parsed = json::parse(*fitted);
  EXPECT_EQ(parsed["rows"].size(), noted);
  EXPECT_GE(noted, 18u);
  EXPECT_LE(noted, 20u);
  EXPECT_EQ(parsed["truncated"], fmt::format("100 rows; {} shown", noted));
  // When everything fits, the note callback must not run at all, and the answer gets no extra
  // member.
  auto whole = mcp_exec::fit_rows(
      json::object(), "rows", {json(1)}, [](json&, std::size_t) { ADD_FAILURE(); }, 100, true);
  EXPECT_EQ(whole, R"({"rows":[1]})");
}

TEST_F(ToolsTest, ContextsAndNamespaces) {
  auto all = answer("list_contexts", json::object());
  ASSERT_TRUE(all["contexts"].is_array());
  // Counted while nothing is hidden; the note further down is checked against this total less the
  // one context left visible.
  const std::size_t total = all["contexts"].size();
  EXPECT_GE(total, 2u);
  EXPECT_EQ(all["contexts"][0]["name"], "fake");
  EXPECT_EQ(all["contexts"][0]["current"], true);
  EXPECT_FALSE(all.contains("note"));

  settings_.contexts = {"fake"};
  auto one = answer("list_contexts", json::object());
  EXPECT_EQ(one["contexts"].size(), 1u);
  EXPECT_EQ(one["note"],
            fmt::format("{} other context(s) are hidden by the Quillfen settings.", total - 1));
  // The name comes from the earlier, unrestricted answer. It really exists in the kubeconfig, so
  // the refusal is about exposure, unlike that for "nope".
  auto hidden = all["contexts"][1]["name"].get<std::string>();
  EXPECT_EQ(error("list_namespaces", json{{"context", hidden}}),
            fmt::format("Context '{}' is not exposed by the Quillfen settings. Available: fake.",
                        hidden));
  EXPECT_EQ(error("list_namespaces", json{{"context", "nope"}}),
            "No context named 'nope' in the kubeconfig. Available: fake.");

  put_namespace("shop");
  cluster_->clear_requests();
  auto ns = answer("list_namespaces", json::object());
  EXPECT_EQ(ns["context"], "fake");
  bool shop = false;
  for (const auto& row : ns["namespaces"]) {
    // Looks for the name at any position, because the cluster may hold other namespaces, while the
    // keys are checked on every row.
    shop |= row["name"] == "shop";
    EXPECT_TRUE(row.contains("age") && row.contains("phase"));
  }
  EXPECT_TRUE(shop);
  ASSERT_EQ(requests("/api/v1/namespaces").size(), 1u);

  // Many namespaces are cut to fit, and the answer says so.
  for (int i = 0; i < 1'600; ++i)
    put_namespace(fmt::format("team-{:04}-{}", i, std::string(30, 'n')));
  // The added names are 40 characters long, so 1600 of them take 64,000 before any JSON around
  // them, already over the size of an answer.
  auto many = answer("list_namespaces", json::object());
  ASSERT_TRUE(many.contains("truncated"));
  EXPECT_LT(many["namespaces"].size(), 1'600u);
  // The total is what the cluster held before plus the 1600 added; the number listed is read from
  // the answer itself.
  EXPECT_EQ(many["truncated"],
            fmt::format("{} namespaces; the first {} are listed.", ns["namespaces"].size() + 1'600,
                        many["namespaces"].size()));
}

TEST_F(ToolsTest, ApiResources) {
  auto all = tool("list_api_resources", json::object());
  ASSERT_TRUE(all) << all.error();
  EXPECT_TRUE(
      all->starts_with("resource types in context fake (kind, plural.group, apiVersion, "
                       "scope):\n") ||
      all->find(" resource types in context fake (kind, plural.group, apiVersion, scope):\n") !=
          std::string::npos);
  EXPECT_NE(all->find("Deployment\tdeployments.apps\tapps/v1\tnamespaced\n"), std::string::npos);
  // Subresources such as pods/log are left out, as they are not kinds of their own to list or get.
  EXPECT_EQ(all->find("pods/log"), std::string::npos);
  // The spaces around the search word are trimmed; kept, they would match no name.
  auto cert = tool("list_api_resources", json{{"search", " Lease "}});
  ASSERT_TRUE(cert) << cert.error();
  EXPECT_TRUE(cert->starts_with("1 resource types in context fake")) << *cert;
  EXPECT_NE(cert->find("Lease\tleases.coordination.k8s.io\tcoordination.k8s.io/v1\tnamespaced\n"),
            std::string::npos);

  // Past what fits, the lines stop and the answer says how many it lists.
  std::vector<mcp_resolve::KindInfo> kinds;
  // A line comes to about 159 characters, mostly the group, which appears in two columns. The 900
  // lines would need some 143,000.
  for (int i = 0; i < 900; ++i)
    kinds.push_back({fmt::format("Kind{:03}", i),
                     fmt::format("kinds{:03}", i),
                     std::string(60, 'g') + ".io",
                     "v1",
                     {},
                     true});
  auto text = mcp_exec::api_resources_text(kinds, std::nullopt, "c");
  EXPECT_LE(mcp_exec::chars(text), 60'000u);
  EXPECT_NE(text.find("[Only the first "), std::string::npos);
}

class ObjectsTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    put_namespace("shop");
  }
  // Pods made here differ in name and labels alone; tests use long labels to make the rows of a
  // listing bigger.
  void put_pod(const std::string& name, json labels = json::object()) {
    put({{"apiVersion", "v1"},
         {"kind", "Pod"},
         {"metadata", {{"name", name}, {"namespace", "shop"}, {"labels", labels}}},
         {"spec", {{"containers", {{{"name", "app"}, {"image", "nginx"}}}}}},
         {"status", {{"phase", "Running"}}}});
  }
  // Gives the names as a set, so it says which objects were listed but nothing of their order.
  std::set<std::string> names(const json& listed) {
    std::set<std::string> out;
    for (const auto& row : listed["items"]) out.insert(row["name"].get<std::string>());
    return out;
  }
};

TEST_F(ObjectsTest, ListRequestAndPaging) {
  // p0 to p2 carry "a", p3 and p4 carry "b". The selector below names both values, so it matches
  // all five and the limit of 2 leaves a remainder.
  for (int i = 0; i < 5; ++i) put_pod(fmt::format("p{}", i), json{{"app", i < 3 ? "a" : "b"}});
  cluster_->clear_requests();
  auto first = answer("list_objects", json{{"kind", "po"},
                                           {"namespace", "shop"},
                                           {"limit", 2},
                                           {"label_selector", "app in (a,b)"},
                                           {"field_selector", "status.phase=Running"}});
  auto reqs = requests("/api/v1/namespaces/shop/pods");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].query.find("limit=2"), std::string::npos);
  // Spaces, parentheses and the comma have to be percent-encoded, and a space becomes %20, not a
  // plus sign.
  EXPECT_NE(reqs[0].query.find("labelSelector=app%20in%20%28a%2Cb%29"), std::string::npos)
      << reqs[0].query;
  EXPECT_NE(reqs[0].query.find("fieldSelector=status.phase%3DRunning"), std::string::npos)
      << reqs[0].query;
  EXPECT_EQ(first["kind"], "Pod");
  EXPECT_EQ(first["apiVersion"], "v1");
  EXPECT_EQ(first["scope"], "shop");
  EXPECT_EQ(first["count"], 2);
  // The kind stands once at the top of the answer, so the rows do not repeat it.
  EXPECT_FALSE(first["items"][0].contains("kind"));
  ASSERT_TRUE(first.contains("truncated"));
  // A selector leaves the remaining count out, as an API server does.
  EXPECT_TRUE(first["truncated"]["remaining"].is_null());
  EXPECT_EQ(
      answer("list_objects",
             json{{"kind", "po"}, {"namespace", "shop"}, {"limit", 2}})["truncated"]["remaining"],
      3);
  const std::string token = first["truncated"]["continue_token"];

  cluster_->clear_requests();
  auto second = answer(
      "list_objects",
      json{{"kind", "pods"}, {"namespace", "shop"}, {"limit", 500}, {"continue_token", token}});
  EXPECT_NE(requests("/api/v1/namespaces/shop/pods")[0].query.find("continue="), std::string::npos);
  EXPECT_FALSE(second.contains("truncated"));
  auto seen = names(first);
  // insert() reports false for a name already seen, so a pod returned on both pages fails here;
  // the total of five then shows that none was skipped.
  for (const auto& n : names(second)) EXPECT_TRUE(seen.insert(n).second) << n;
  EXPECT_EQ(seen.size(), 5u);

  // A token is a query value, never spliced into the query.
  cluster_->clear_requests();
  (void)tool("list_objects", json{{"kind", "pods"}, {"continue_token", "a&limit=7 b"}});
  auto spliced = requests("/api/v1/pods");
  ASSERT_EQ(spliced.size(), 1u);
  // The ampersand and the equals sign are encoded, so the token cannot add a second limit to the
  // query. Whether the server accepts such a token does not matter here, which is why the result
  // of the call is discarded.
  EXPECT_NE(spliced[0].query.find("continue=a%26limit%3D7%20b"), std::string::npos)
      << spliced[0].query;
  EXPECT_EQ(spliced[0].query.find("limit=7&"), std::string::npos);

  auto everywhere = answer("list_objects", json{{"kind", "Pod"}});
  EXPECT_EQ(everywhere["scope"], "all namespaces");
  // A namespace given for a cluster-scoped kind is ignored, and the scope in the answer says so.
  auto nodes = answer("list_objects", json{{"kind", "nodes"}, {"namespace", "shop"}});
  EXPECT_EQ(nodes["scope"], "cluster-scoped");
  EXPECT_EQ(error("list_objects", json{{"kind", "gizmos"}}),
            "Context fake serves no resource named 'gizmos'. list_api_resources lists the kinds it "
            "serves.");
}

TEST_F(ObjectsTest, AListTooLongIsReadAgainWithTheRowsThatFit) {
  // Twelve values of 60 characters are 720 per pod, so a default page of 100 holds at least 72,000
  // and cannot fit in one answer.
  json labels;
  for (int k = 0; k < 12; ++k) labels[fmt::format("label-{:02}", k)] = std::string(60, 'v');
  for (int i = 0; i < 120; ++i) put_pod(fmt::format("pod-{:03}", i), labels);
  cluster_->clear_requests();
  std::set<std::string> seen;
  std::optional<std::string> token;
  int pages = 0;
  do {
    json args{{"kind", "pods"}, {"namespace", "shop"}};
    if (token) args["continue_token"] = *token;
    // Cleared on every round, so that reqs holds the requests of this page alone.
    cluster_->clear_requests();
    auto page = answer("list_objects", args);
    ++pages;
    auto reqs = requests("/api/v1/namespaces/shop/pods");
    if (pages == 1) {
      // The first read asks for the default 100, the second for what fits,
      // from the same place.
      ASSERT_EQ(reqs.size(), 2u);
      EXPECT_NE(reqs[0].query.find("limit=100"), std::string::npos);
      EXPECT_EQ(reqs[1].query.find("limit=100"), std::string::npos);
      EXPECT_EQ(reqs[1].query.find("continue="), std::string::npos);
      EXPECT_LT(page["count"].get<int>(), 100);
    } else {
      // Later pages are asked for as many as fit, so each pod is read once.
      ASSERT_EQ(reqs.size(), 1u) << "page " << pages;
      EXPECT_EQ(reqs[0].query.find("limit=100"), std::string::npos);
    }
    for (const auto& n : names(page)) EXPECT_TRUE(seen.insert(n).second) << n;
    token.reset();
    // An answer without "truncated" leaves the token empty and ends the loop; the bound of 10
    // pages stops it should the tokens never run out.
    if (page.contains("truncated")) token = page["truncated"]["continue_token"];
  } while (token && pages < 10);
  EXPECT_EQ(seen.size(), 120u);
  EXPECT_GE(pages, 3);
}

TEST_F(ObjectsTest, RowsThatGrowAndShrinkArePagedWholeAndEachReadAboutOnce) {
  // Runs of 40 pods without labels, with a few and with many: a page asked
  // for from the last answer's rows meets rows longer than those.
  for (int i = 0; i < 240; ++i) {
    json labels = json::object();
    // Pods 0 to 39 are run 0 without labels, 40 to 79 run 1 with 4, 80 to 119 run 2 with 14, and
    // from pod 120 the pattern repeats. A size guessed from short rows is thus soon too large, and
    // one from long rows too small.
    const int run = (i / 40) % 3;
    for (int k = 0; k < (run == 0 ? 0 : run == 1 ? 4 : 14); ++k)
      labels[fmt::format("label-{:02}", k)] = std::string(60, 'v');
    put_pod(fmt::format("pod-{:03}", i), labels);
  }
  cluster_->clear_requests();
  std::vector<std::string> seen;
  std::optional<std::string> token;
  for (int pages = 0; pages < 40; ++pages) {
    json args{{"kind", "pods"}, {"namespace", "shop"}, {"limit", 500}};
    if (token) args["continue_token"] = *token;
    auto page = answer("list_objects", args);
    for (const auto& row : page["items"]) seen.push_back(row["name"]);
    token.reset();
    if (!page.contains("truncated")) break;
    token = page["truncated"]["continue_token"];
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 240; ++i) expected.push_back(fmt::format("pod-{:03}", i));
  // Comparing the sequence catches a skipped pod, a repeated one and a wrong order at once.
  EXPECT_EQ(seen, expected);
  // Adds up the limits of all requests, repeated reads included. stoul stops at the first
  // character that is not a digit, so parameters after the limit do no harm. The bound is 500 +
  // 480 = 980.
  std::size_t asked = 0;
  for (const auto& r : requests("/api/v1/namespaces/shop/pods"))
    asked += std::stoul(r.query.substr(r.query.find("limit=") + 6));
  // The first page is asked for at the limit; the rest about once each.
  EXPECT_LT(asked, 500u + 2 * 240u) << asked;
}

TEST_F(ObjectsTest, ALimitTheServerIgnoresIsKeptAndTheRestCounted) {
  for (int i = 0; i < 4; ++i) put_pod(fmt::format("m{}", i));
  // The metrics API answers every pod whatever the limit, without a token.
  auto one = answer("list_objects",
                    json{{"kind", "pods.metrics.k8s.io"}, {"namespace", "shop"}, {"limit", 1}});
  EXPECT_EQ(one["kind"], "PodMetrics");
  // The server sends four rows, so the tool itself keeps the limit: it shows one and counts the
  // other 4 - 1 = 3 as remaining.
  EXPECT_EQ(one["count"], 1);
  EXPECT_EQ(one["items"].size(), 1u);
  ASSERT_TRUE(one.contains("truncated")) << one.dump();
  EXPECT_EQ(one["truncated"]["remaining"], 3);
  // The server gave no token, so there is nothing to continue with, and the hint advises narrowing
  // the request instead.
  EXPECT_FALSE(one["truncated"].contains("continue_token"));
  EXPECT_EQ(one["truncated"]["hint"],
            "More objects exist than one answer holds, and the server does not page this kind. "
            "Narrow with namespace, label_selector or field_selector.");
  auto all = answer("list_objects", json{{"kind", "pods.metrics.k8s.io"}, {"namespace", "shop"}});
  EXPECT_EQ(all["count"], 4);
  EXPECT_FALSE(all.contains("truncated"));
}

TEST_F(ObjectsTest, OneObjectWithoutNoiseAndRedacted) {
  // The annotation is the only one, so removing it as noise leaves an empty map, which matters for
  // the check on "annotations" below.
  put({{"apiVersion", "v1"},
       {"kind", "Secret"},
       {"metadata",
        {{"name", "db"},
         {"namespace", "shop"},
         {"annotations", {{"kubectl.kubernetes.io/last-applied-configuration", "{}"}}}}},
       {"data", {{"password", "aHVudGVyMg=="}}}});
  cluster_->clear_requests();
  auto yaml = tool("get_object", json{{"kind", "secret"}, {"name", "db"}, {"namespace", "shop"}});
  ASSERT_TRUE(yaml) << yaml.error();
  EXPECT_EQ(requests("/api/v1/namespaces/shop/secrets/db").size(), 1u);
  // In YAML the note is a comment line, so the text still parses as the object. JSON has no
  // comments, so there the note is a member beside "object".
  EXPECT_TRUE(
      yaml->starts_with("# Sensitive values are redacted by Quillfen. The user can allow "
                        "Secret values in Quillfen settings > MCP server.\n"));
  EXPECT_EQ(yaml->find("aHVudGVyMg=="), std::string::npos);
  EXPECT_EQ(yaml->find("managedFields"), std::string::npos);
  EXPECT_EQ(yaml->find("last-applied"), std::string::npos);
  // The keys keep the object's own order: apiVersion and kind lead.
  EXPECT_LT(yaml->find("apiVersion:"), yaml->find("metadata:"));

  auto as_json =
      answer("get_object",
             json{{"kind", "Secret"}, {"name", "db"}, {"namespace", "shop"}, {"format", "json"}});
  // The number is the length of the value as it stands in the object, 12 characters.
  EXPECT_EQ(as_json["object"]["data"]["password"], "<redacted 12 bytes>");
  EXPECT_TRUE(as_json.contains("note"));

  settings_.expose_secret_values = true;
  auto exposed =
      answer("get_object",
             json{{"kind", "Secret"}, {"name", "db"}, {"namespace", "shop"}, {"format", "json"}});
  EXPECT_EQ(exposed["object"]["data"]["password"], "aHVudGVyMg==");
  EXPECT_FALSE(exposed.contains("note"));
  // Removing noise does not depend on the exposure setting, and the emptied annotations map goes
  // too.
  EXPECT_FALSE(exposed["object"]["metadata"].contains("annotations"));
  // Redaction has to be on again for the Pod checks that follow.
  settings_.expose_secret_values = false;

  // Any kind in which a value was replaced carries the note; others do not.
  put({{"apiVersion", "v1"},
       {"kind", "Pod"},
       {"metadata", {{"name", "env"}, {"namespace", "shop"}}},
       {"spec",
        {{"containers",
          {{{"name", "app"}, {"env", {{{"name", "API_TOKEN"}, {"value", "s3cr3t-value"}}}}}}}}}});
  auto pod = tool("get_object", json{{"kind", "Pod"}, {"name", "env"}, {"namespace", "shop"}});
  ASSERT_TRUE(pod) << pod.error();
  EXPECT_TRUE(pod->starts_with("# Sensitive values"));
  EXPECT_EQ(pod->find("s3cr3t-value"), std::string::npos);
  put_pod("plain");
  auto plain = tool("get_object", json{{"kind", "Pod"}, {"name", "plain"}, {"namespace", "shop"}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->starts_with("#"));

  // The missing namespace is reported to the caller; none is assumed.
  EXPECT_EQ(error("get_object", json{{"kind", "Pod"}, {"name", "plain"}}),
            "Pod is namespaced: pass `namespace`.");
  auto missing =
      error("get_object", json{{"kind", "Pod"}, {"name", "gone"}, {"namespace", "shop"}});
  EXPECT_NE(missing.find("not found"), std::string::npos) << missing;

  // A name with ':' (RBAC) reaches its path segment as it is, ':' being a
  // path character; the 404 is the server's.
  cluster_->clear_requests();
  // Uses tool(), not answer(), because the role does not exist and a failure is expected; the path
  // of the request is what counts.
  auto role = tool("get_object", json{{"kind", "ClusterRole"}, {"name", "system:view"}});
  EXPECT_FALSE(role);
  EXPECT_EQ(requests("/apis/rbac.authorization.k8s.io/v1/clusterroles/system:view").size(), 1u);
}

TEST_F(ObjectsTest, AnObjectTooLongForJsonIsAnError) {
  // 40 values of 2000 characters make 80,000, over the limit before any keys are counted.
  json data;
  for (int i = 0; i < 40; ++i) data[fmt::format("part{:02}", i)] = std::string(2'000, 'd');
  put({{"apiVersion", "v1"},
       {"kind", "ConfigMap"},
       {"metadata", {{"name", "big"}, {"namespace", "shop"}}},
       {"data", data}});
  auto too_long =
      error("get_object",
            json{{"kind", "cm"}, {"name", "big"}, {"namespace", "shop"}, {"format", "json"}});
  // JSON cut short would no longer parse, so the tool refuses and names the object and its size.
  EXPECT_TRUE(too_long.starts_with("ConfigMap big is ")) << too_long;
  EXPECT_NE(too_long.find("more than the 60000 an answer may hold"), std::string::npos);
  // YAML is text: it is cut by the frame, and so answers.
  EXPECT_TRUE(tool("get_object", json{{"kind", "cm"}, {"name", "big"}, {"namespace", "shop"}}));
}

}  // namespace
