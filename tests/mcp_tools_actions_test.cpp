// The action tools against the fake: what they change, their answers, the
// gate, and names that never reach a path unchecked.
#include <gtest/gtest.h>

#include "tests/mcp_tools_fixture.hpp"

using namespace quillfen;
using mcp_tools_test::ToolsTest;
using nlohmann::json;

namespace {

// Runs the three action tools against a fake cluster holding one Deployment and one Pod, and
// checks the answer text, the object left behind and the requests sent. SetUp allows actions,
// stores both objects and empties the request log, so each test starts from the same state. The
// first test changes that state step by step, so its order matters: the Deployment is scaled and
// restarted before it is deleted, and the namespace goes last.
class ActionsTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    settings_.allow_actions = true;
    put_namespace("shop");
    put({{"apiVersion", "apps/v1"},
         {"kind", "Deployment"},
         {"metadata", {{"name", "web"}, {"namespace", "shop"}}},
         {"spec",
          {{"replicas", 2},
           {"selector", {{"matchLabels", {{"app", "web"}}}}},
           {"template",
            {{"metadata", {{"labels", {{"app", "web"}}}}},
             {"spec", {{"containers", {{{"name", "app"}, {"image", "nginx"}}}}}}}}}}});
    put({{"apiVersion", "v1"},
         {"kind", "Pod"},
         {"metadata", {{"name", "web-1"}, {"namespace", "shop"}}},
         {"spec", {{"containers", {{{"name", "app"}}}}}}});
    cluster_->clear_requests();
  }
  std::optional<json> deployment() {
    return cluster_->get_object("apps/v1", "Deployment", "shop", "web");
  }
};

TEST_F(ActionsTest, ScaleRestartDelete) {
  // Zero is a real replica count here, not a missing argument: the stored value goes from 2 to 0.
  EXPECT_EQ(tool("scale_deployment", json{{"namespace", "shop"}, {"name", "web"}, {"replicas", 0}}),
            "Deployment shop/web scaled to 0 replicas in context fake.");
  EXPECT_EQ((*deployment())["spec"]["replicas"], 0);
  EXPECT_NE(
      error("scale_deployment", json{{"namespace", "shop"}, {"name", "nope"}, {"replicas", 1}})
          .find("not found"),
      std::string::npos);
  // A failed scale must not create the object it did not find.
  EXPECT_FALSE(cluster_->get_object("apps/v1", "Deployment", "shop", "nope"));

  EXPECT_EQ(tool("restart_workload",
                 json{{"namespace", "shop"}, {"kind", "Deployment"}, {"name", "web"}}),
            "Deployment shop/web is restarting in context fake: its controller replaces the pods "
            "following its rollout strategy.");
  // The stamp sits on the pod template, not on the Deployment's own metadata, because a changed
  // template is what makes the controller replace the pods.
  const auto stamped = (*deployment())["spec"]["template"]["metadata"]["annotations"];
  EXPECT_TRUE(stamped.contains("kubectl.kubernetes.io/restartedAt")) << stamped.dump();
  EXPECT_EQ(error("restart_workload",
                  json{{"namespace", "shop"}, {"kind", "Deployment"}, {"name", "Web"}}),
            "(arguments) Invalid Deployment name 'Web': only lowercase alphanumerics, '-' and '.' "
            "are allowed");

  EXPECT_EQ(error("delete_object", json{{"kind", "Pod"}, {"name", "web-1"}}),
            "Pod is namespaced: pass `namespace`.");
  // The refusal for the missing namespace comes before any request for the pod.
  EXPECT_TRUE(requests("/api/v1/namespaces/shop/pods").empty());
  // The short names po and deploy are accepted, and the answers give the full kind.
  EXPECT_EQ(tool("delete_object", json{{"kind", "po"}, {"name", "web-1"}, {"namespace", "shop"}}),
            "Deleted Pod shop/web-1 in context fake.");
  EXPECT_FALSE(cluster_->get_object("v1", "Pod", "shop", "web-1"));
  EXPECT_EQ(tool("delete_object", json{{"kind", "deploy"}, {"name", "web"}, {"namespace", "shop"}}),
            "Deleted Deployment shop/web in context fake.");
  EXPECT_FALSE(deployment());
  // A cluster-scoped kind ignores the namespace.
  cluster_->clear_requests();
  EXPECT_EQ(
      tool("delete_object", json{{"kind", "Namespace"}, {"name", "shop"}, {"namespace", "x"}}),
      "Deleted Namespace shop in context fake.");
  auto reqs = requests("/api/v1/namespaces/shop");
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().method, "DELETE");
  EXPECT_EQ(reqs.back().path, "/api/v1/namespaces/shop");
}

TEST_F(ActionsTest, NamesThatAreNoNamesNeverReachAPath) {
  // Each value is tried first as the name, then as the namespace. In a URL path, a/b would add a
  // segment, the dots would be resolved as relative segments, and %2e is an encoded dot.
  for (std::string name : {".", "..", "a/b", "%2e", ""}) {
    EXPECT_NE(error("delete_object", json{{"kind", "Pod"}, {"name", name}, {"namespace", "shop"}}),
              "");
    EXPECT_NE(error("delete_object", json{{"kind", "Pod"}, {"name", "web-1"}, {"namespace", name}}),
              "");
  }
  EXPECT_TRUE(requests("/api").empty());
  EXPECT_TRUE(cluster_->get_object("v1", "Pod", "shop", "web-1"));
}

TEST_F(ActionsTest, WithActionsOffTheyAreRefused) {
  settings_.allow_actions = false;
  // These arguments lack the kind or the replica count the tools take, yet the answer is the
  // refusal for disabled actions, so that gate speaks before the arguments are judged.
  for (const char* t : {"delete_object", "scale_deployment", "restart_workload"})
    EXPECT_TRUE(error(t, json{{"namespace", "shop"}, {"name", "web"}})
                    .ends_with(" is disabled: the user has not allowed actions in Quillfen "
                               "settings (MCP server > Allow "
                               "actions). Tell the user what you would do instead."));
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ((*deployment())["spec"]["replicas"], 2);
}

}  // namespace
