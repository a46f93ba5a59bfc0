// The object views' host: capture preset texts, tab requests of rows and
// of the details window, and the details preset that reads its object.
#include <gtest/gtest.h>

#include "app/details/object_views.hpp"

using namespace quillfen;

namespace {

TEST(ObjectViewsTest, PresetTargets) {
  auto pod = objects::preset_target("Pod/shop/web-1", "demo");
  ASSERT_TRUE(pod);
  EXPECT_EQ(*pod, (ObjectTarget{"demo", "shop", "Pod", "web-1", "", "v1", "pods"}));
  auto node = objects::preset_target("Node//n1", "demo");
  ASSERT_TRUE(node);
  EXPECT_FALSE(node->namespace_);
  EXPECT_EQ(node->plural, "nodes");
  auto deploy = objects::preset_target("Deployment/shop/a/b", "demo");
  ASSERT_TRUE(deploy);
  EXPECT_EQ(deploy->name, "a/b");
  EXPECT_EQ(deploy->group, "apps");
  auto custom = objects::preset_target("Widget/x/y", "demo");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->version, "v1");
  for (const char* bad : {"Pod/web-1", "Pod", "/shop/web-1", "Pod/shop/"})
    EXPECT_FALSE(objects::preset_target(bad, "demo")) << bad;
}

std::unique_ptr<objects::ObjectViews> quiet_views() {
  auto v = std::make_unique<objects::ObjectViews>();
  v->make_yaml = [] {
    yaml::YamlWorkerOptions o;
    o.repaint = [] {};
    o.fetch = [](const yaml::YamlRequest&) -> std::expected<std::string, std::string> {
      return std::string("kind: Pod\n");
    };
    return yaml::spawn_yaml_worker(o);
  };
  return v;
}

TEST(ObjectViewsTest, TabRequestsPointTheViews) {
  auto v = quiet_views();
  const ObjectTarget t{"demo", "shop", "Pod", "web-1", "", "v1", "pods"};
  EXPECT_EQ(objects::carry_out(*v, {tab_request::ObjectTabRequest::Yaml, t}),
            objects::TabToFront::Yaml);
  ASSERT_TRUE(v->yaml && v->yaml->target);
  EXPECT_EQ(*v->yaml->target, t);
  EXPECT_EQ(objects::carry_out(*v, {tab_request::ObjectTabRequest::Events, t}),
            objects::TabToFront::Events);
  ASSERT_TRUE(v->events.target);
  EXPECT_EQ(*v->events.target, t);
  // Views this build lacks: nothing happens.
  EXPECT_EQ(objects::carry_out(*v, {tab_request::ObjectTabRequest::Logs, t}),
            objects::TabToFront::None);
}

TEST(ObjectViewsTest, DetailsPresetReadsItsObjectOnceAContextIsChosen) {
  auto v = quiet_views();
  v->presets.details = "Pod/shop/web-1";
  std::vector<ObjectTarget> asked;
  std::optional<bg::Sender<std::expected<ObjectSummary, std::string>>> reply;
  v->row_loader = [&](const ObjectTarget& t) {
    asked.push_back(t);
    auto [tx, rx] = bg::channel<std::expected<ObjectSummary, std::string>>();
    reply.emplace(std::move(tx));
    return rx;
  };
  v->events_loader = [](const ObjectTarget&) {
    return bg::Receiver<objects_events::EventsResult>{};
  };
  const auto now = std::chrono::steady_clock::now();
  objects::object_views_frame(*v, now);
  EXPECT_TRUE(asked.empty());  // no context yet
  objects::set_scope_contexts(v->selection.scope, {"demo"});
  objects::object_views_frame(*v, now);
  objects::object_views_frame(*v, now);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].context, "demo");
  ObjectSummary row;
  row.name = "web-1";
  row.kind = "Pod";
  row.context = "demo";
  reply->send(row);
  objects::object_views_frame(*v, now);
  ASSERT_TRUE(v->details);
  EXPECT_EQ(v->details->object.name, "web-1");
  EXPECT_EQ(v->details->request_id, 1u);
  EXPECT_FALSE(v->presets.details);
}

}  // namespace
