// The details window's data: kind blocks, container lines, merged pod
// moments and the timeline's cells.
#include "app/details/details_model.hpp"
#include "app/ui/time_text.hpp"

#include <gtest/gtest.h>

using namespace quillfen;
using namespace quillfen::objects;
using i18n::Language;

namespace {

const DetailRow* row(const DetailBlock& b, std::string_view key) {
  for (const auto& r : b.rows)
    if (r.key == key) return &r;
  return nullptr;
}

TEST(KindBlocksTest, PodRestartsAndContainerLines) {
  ObjectSummary o;
  o.kind = "Pod";
  PodDetails p;
  p.containers = {{"a", false, 2, "Waiting", std::string("CrashLoopBackOff")},
                  {"b", false, 3, "Waiting", std::nullopt},
                  {"c", true, 0, "Running", std::string("CrashLoopBackOff")}};
  p.restarts = 5;  // as the summary counts them
  o.pod_details = p;
  auto blocks = kind_detail_blocks(Language::En, o, 0);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].grid_id, "details-pod");
  EXPECT_EQ(row(blocks[0], "restartCount")->value, "5");
  EXPECT_FALSE(row(blocks[0], "nodeName")->value);
  EXPECT_EQ(row(blocks[0], "phase")->value, "");  // an empty phase hides its row

  auto a = container_line(Language::En, p.containers[0]);
  EXPECT_EQ(a.health, HealthClass::Bad);
  EXPECT_EQ(a.state, "CrashLoopBackOff");
  EXPECT_EQ(a.restarts, "2 restarts");
  EXPECT_EQ(container_line(Language::En, p.containers[1]).health, HealthClass::Progressing);
  EXPECT_EQ(container_line(Language::En, p.containers[1]).state, "Waiting");
  EXPECT_EQ(container_line(Language::En, p.containers[2]).health, HealthClass::Good);
  EXPECT_FALSE(container_line(Language::En, p.containers[2]).restarts);
  EXPECT_EQ(container_line(Language::De, p.containers[0]).restarts, "2 Neustarts");

  o.pod_details = PodDetails{};
  EXPECT_EQ(row(kind_detail_blocks(Language::En, o, 0)[0], "restartCount")->value, "0");
}

TEST(KindBlocksTest, OtherKinds) {
  ObjectSummary svc;
  svc.service_details =
      ServiceDetails{"ClusterIP", std::string("10.0.0.1"), std::nullopt, {"80/TCP", "443/TCP"}, {}};
  auto s = kind_detail_blocks(Language::En, svc, 0);
  EXPECT_EQ(row(s[0], "ports")->value, "80/TCP, 443/TCP");
  svc.service_details->ports.clear();
  EXPECT_EQ(row(kind_detail_blocks(Language::En, svc, 0)[0], "ports")->value, "");

  ObjectSummary node;
  node.node_details = NodeDetails{};
  EXPECT_EQ(row(kind_detail_blocks(Language::En, node, 0)[0], "roles")->value, "worker");

  ObjectSummary cj;
  cj.cronjob_details = CronJobDetails{"*/5 * * * *", true, 1, std::nullopt};
  auto c = kind_detail_blocks(Language::En, cj, 0)[0];
  EXPECT_EQ(row(c, "suspended")->value, "Yes");
  EXPECT_FALSE(row(c, "lastSchedule")->value);
  cj.cronjob_details->last_schedule = "2024-05-01T10:00:00Z";
  auto when = row(kind_detail_blocks(Language::En, cj, 1714557600 + 300)[0], "lastSchedule")->value;
  ASSERT_TRUE(when);
  EXPECT_TRUE(when->starts_with("2024-05-01 10:00:00 (")) << *when;

  ObjectSummary cm;
  cm.configmap_details = ConfigMapDetails{3};
  auto m = kind_detail_blocks(Language::En, cm, 0);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_FALSE(m[0].title_key);
  EXPECT_EQ(row(m[0], "columnData")->value, "3");

  ObjectSummary pv;
  pv.pv_details = PvDetails{
      std::string("5Gi"), {"RWO"}, std::string("Retain"), std::nullopt, std::string("shop/data")};
  auto v = kind_detail_blocks(Language::En, pv, 0)[0];
  EXPECT_EQ(v.title_key, "persistentVolume");
  EXPECT_EQ(row(v, "claim")->value, "shop/data");
  // Every key a block shows has a text.
  for (const auto& b : {v, m[0], c, s[0]}) {
    if (b.title_key) {
      EXPECT_NE(i18n::tr(Language::En, *b.title_key), *b.title_key);
    }
    for (const auto& r : b.rows) EXPECT_NE(i18n::tr(Language::En, r.key), r.key) << r.key;
  }
}

// Each kind draws its own block, and every title and row label of every
// block has a text of its own (none shows its key).
TEST(KindBlocksTest, EveryKindHasItsBlockAndTexts) {
  std::vector<ObjectSummary> objs(11);
  objs[0].pod_details = PodDetails{};
  objs[1].deployment_details = DeploymentDetails{};
  objs[2].service_details = ServiceDetails{};
  objs[3].ingress_details = IngressDetails{};
  objs[4].pvc_details = PvcDetails{};
  objs[5].statefulset_details = StatefulSetDetails{};
  objs[6].cronjob_details = CronJobDetails{};
  objs[7].node_details = NodeDetails{};
  objs[8].pv_details = PvDetails{};
  objs[9].configmap_details = ConfigMapDetails{};
  objs[10].secret_details = SecretDetails{};
  const char* grids[] = {"details-pod", "details-deploy", "details-svc",   "details-ing",
                         "details-pvc", "details-sts",    "details-cj",    "details-node",
                         "details-pv",  "details-cm",     "details-secret"};
  for (std::size_t i = 0; i < objs.size(); ++i) {
    const auto blocks = kind_detail_blocks(Language::En, objs[i], 0);
    ASSERT_EQ(blocks.size(), 1u) << grids[i];
    EXPECT_EQ(blocks[0].grid_id, grids[i]);
    EXPECT_EQ(blocks[0].title_key.has_value(), i < 9) << grids[i];
    for (auto language : {Language::En, Language::De, Language::Ja}) {
      if (blocks[0].title_key) {
        EXPECT_NE(i18n::tr(language, *blocks[0].title_key), *blocks[0].title_key);
      }
      for (const auto& r : blocks[0].rows)
        EXPECT_NE(i18n::tr(language, r.key), r.key) << grids[i] << " " << r.key;
    }
  }
  EXPECT_NE(i18n::tr(Language::Ko, "restarts"), "restarts");
}

PodMoment moment(std::string at, PodMomentKind kind, std::optional<std::string> c = std::nullopt) {
  PodMoment m;
  m.at = std::move(at);
  m.kind = kind;
  m.container = std::move(c);
  return m;
}

TEST(PodTimelineTest, MergeDropsRepeatsAndOrdersByTimeThenKind) {
  std::vector<PodMoment> own = {
      moment("2024-05-01T10:00:05Z", PodMomentKind::ContainerStarted, "app"),
      moment("2024-05-01T10:00:05Z", PodMomentKind::Scheduled)};
  std::vector<PodMoment> recorded = {
      moment("2024-05-01T10:00:05Z", PodMomentKind::Scheduled),
      moment("2024-05-01T10:00:00Z", PodMomentKind::Created),
      moment("2024-05-01T10:00:05Z", PodMomentKind::ContainerStarted, "side")};
  auto merged = merge_pod_moments(own, recorded);
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0].kind, PodMomentKind::Created);
  EXPECT_EQ(merged[1].kind, PodMomentKind::Scheduled);
  EXPECT_EQ(merged[2].container, "app");
  EXPECT_EQ(merged[3].container, "side");
}

// A pod made again under the same name: what the history kept of the earlier
// one stays out of the new one's timeline.
TEST(PodTimelineTest, AnEarlierPodOfTheSameNameIsLeftOut) {
  std::vector<PodMoment> own = {moment("2024-05-02T08:00:00Z", PodMomentKind::Created),
                                moment("2024-05-02T08:00:01Z", PodMomentKind::Scheduled)};
  std::vector<PodMoment> recorded = {
      moment("2024-05-01T10:00:00Z", PodMomentKind::Created),
      moment("2024-05-01T10:00:01Z", PodMomentKind::Scheduled),
      moment("2024-05-01T10:00:02Z", PodMomentKind::ContainerStarted, "app"),
      moment("2024-05-02T08:00:00Z", PodMomentKind::Created),
      moment("2024-05-02T08:00:02Z", PodMomentKind::ContainerStarted, "app"),
      moment("2024-05-02T09:30:00Z", PodMomentKind::NotReady)};
  auto merged = merge_pod_moments(own, recorded);
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0].at, "2024-05-02T08:00:00Z");
  EXPECT_EQ(merged[0].kind, PodMomentKind::Created);
  EXPECT_EQ(merged[2].at, "2024-05-02T08:00:02Z");
  EXPECT_EQ(merged[3].kind, PodMomentKind::NotReady);
}

TEST(PodTimelineTest, RowsAndLabels) {
  std::vector<PodMoment> ms = {moment("2024-05-01T10:00:00Z", PodMomentKind::Created),
                               moment("2024-05-01T10:01:30Z", PodMomentKind::Scheduled),
                               moment("2024-05-01T13:00:00Z", PodMomentKind::Ready),
                               moment("2024-05-02T09:00:00Z", PodMomentKind::NotReady),
                               moment("2024-05-02T09:00:00Z", PodMomentKind::Deleting)};
  ms[1].reason = "Scheduled";
  ms[2].reason = "Ok";
  ms[2].message = "all good";
  auto rows = pod_timeline_rows(Language::En, ms);
  EXPECT_EQ(rows[0].time, "2024-05-01 10:00:00");
  EXPECT_EQ(rows[1].time, "10:01:30");
  EXPECT_EQ(rows[3].time, "2024-05-02 09:00:00");
  EXPECT_EQ(rows[4].time, "09:00:00");
  // The shown time, cut to the clock, hovers its moment's whole stamp.
  EXPECT_EQ(rows[4].stamp, "2024-05-02T09:00:00Z");
  EXPECT_EQ(rows[0].offset, "");
  EXPECT_EQ(rows[1].offset, "+" + time_text::age_text(Language::En, ms[0].at, 1714557690));
  EXPECT_NE(rows[2].offset, rows[1].offset);
  EXPECT_EQ(rows[1].detail, "Scheduled");
  EXPECT_EQ(rows[1].hover, "");
  EXPECT_EQ(rows[2].detail, "Ok: all good");
  EXPECT_EQ(rows[2].hover, "all good");
  EXPECT_EQ(rows[2].label.health, HealthClass::Good);
  EXPECT_EQ(rows[3].label.health, HealthClass::Progressing);

  auto exited = moment("t", PodMomentKind::ContainerExited, "app");
  exited.exit_code = 137;
  auto bad = pod_timeline_label(Language::En, exited);
  EXPECT_EQ(bad.text, "app exited with code 137");
  EXPECT_EQ(bad.health, HealthClass::Bad);
  exited.exit_code = 0;
  EXPECT_EQ(pod_timeline_label(Language::En, exited).health, HealthClass::Good);
  exited.exit_code.reset();
  auto unknown = pod_timeline_label(Language::En, exited);
  EXPECT_EQ(unknown.text, "app exited");  // no code is not a clean exit
  EXPECT_EQ(unknown.health, HealthClass::Neutral);
  auto init = moment("t", PodMomentKind::ContainerStarted);
  init.init = true;
  EXPECT_EQ(pod_timeline_label(Language::En, init).text, "Init container - started");
  EXPECT_TRUE(pod_timeline_rows(Language::En, {}).empty());
}

}  // namespace
