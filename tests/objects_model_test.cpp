// Rows, columns, cell texts, column preferences, resource types, filter and
// display order of the object browser.
#include "app/objects/objects_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "app/ui/time_text.hpp"
#include "core/resources/summary.hpp"
#include "tests/pod_state_cases.hpp"

using namespace quillfen;
using namespace quillfen::objects_model;
using L = i18n::Language;

namespace {

// Follows object summaries through the browser's model: small helpers make summaries, these become
// rows with health and search cells worked out in advance, and filtering and sorting return
// indexes into the row vector. Column preferences and resource types are checked apart from that
// path. Short lists are compared with literals, long ones with rows built singly or with a plain
// stable sort. OrderKeys carries work from one call to the next under a generation number, which
// the tests raise after changing rows. This helper gives its containers the same restart count, so
// a pod's total is that count times the number of containers.
ObjectSummary pod(std::string name, std::string ns, std::string status,
                  std::vector<bool> ready = {true}, std::int64_t restarts = 0,
                  std::string node = "node-1") {
  ObjectSummary s;
  s.name = std::move(name);
  s.namespace_ = std::move(ns);
  s.kind = "Pod";
  s.status = status;
  s.age = "2024-01-01T00:00:00Z";
  PodDetails d;
  d.phase = status;
  d.node_name = std::move(node);
  for (bool r : ready) {
    d.containers.push_back({"c", r, restarts, "running", std::nullopt});
    d.ready_containers += r;
    d.restarts += restarts;
  }
  d.total_containers = static_cast<std::int32_t>(ready.size());
  s.pod_details = std::move(d);
  return s;
}

// The status stays "Available" whatever the counts, so a Bad health for 0 of 3 has to come from
// the replicas.
ObjectSummary deployment(std::string name, int ready, int desired) {
  ObjectSummary s;
  s.name = std::move(name);
  s.namespace_ = "default";
  s.kind = "Deployment";
  s.status = "Available";
  DeploymentDetails d;
  d.ready_replicas = ready;
  d.desired_replicas = desired;
  s.deployment_details = d;
  return s;
}

// The default time of 0 serves tests that do not look at the age; the others pass a real time.
ObjectRow row(ObjectSummary s, std::int64_t now = 0) {
  return build_row_view(L::En, std::move(s), now);
}

}  // namespace

TEST(ObjectsHealth, StatusAndRow) {
  struct Case {
    const char* status;
    HealthClass want;
  };
  // The pairs that share a prefix matter most: "Init:0/1" is progress but "Init:ExitCode:2" is a
  // failure, and "ExitCode:0" is a normal end while 137 is not. A plain prefix test would mix them
  // up.
  const Case cases[] = {
      {"CrashLoopBackOff", HealthClass::Bad}, {"ContainerCreating", HealthClass::Progressing},
      {"Running", HealthClass::Good},         {"Terminated", HealthClass::Neutral},
      {"Unknown", HealthClass::Progressing},  {"", HealthClass::Neutral},
      {"NotReady", HealthClass::Bad},         {"Init:0/1", HealthClass::Progressing},
      {"ExitCode:137", HealthClass::Bad},     {"Signal:9", HealthClass::Bad},
      {"Init:ExitCode:2", HealthClass::Bad},  {"ExitCode:0", HealthClass::Neutral},
  };
  for (const auto& c : cases) EXPECT_EQ(status_health(c.status), c.want) << c.status;

  EXPECT_EQ(row_health(deployment("d", 0, 3)), HealthClass::Bad);
  EXPECT_EQ(row_health(deployment("d", 2, 3)), HealthClass::Progressing);
  EXPECT_EQ(row_health(deployment("d", 3, 3)), HealthClass::Good);
  // Nothing is desired, so nothing is missing: 0 of 0 must not fall into the none-ready case that
  // makes 0 of 3 Bad.
  EXPECT_EQ(row_health(deployment("d", 0, 0)), HealthClass::Good);
  // One of two containers ready holds a Running pod back to Progressing. With no containers listed
  // there is nothing to hold it back, and the status decides.
  EXPECT_EQ(row_health(pod("p", "a", "Running", {true, false})), HealthClass::Progressing);
  EXPECT_EQ(row_health(pod("p", "a", "Running", {})), HealthClass::Good);
}

TEST(ObjectsHealth, NotFoundMessages) {
  EXPECT_TRUE(is_not_found_error("pods \"x\" not found"));
  EXPECT_TRUE(is_not_found_error("ApiError: NotFound"));
  EXPECT_TRUE(is_not_found_error("Status 404: gone"));
  EXPECT_TRUE(is_not_found_error("code=404"));
  // The number has to stand alone: a digit after it or a letter before it rules it out, while the
  // "=" in "code=404" counts as a boundary.
  EXPECT_FALSE(is_not_found_error("code 4040"));
  EXPECT_FALSE(is_not_found_error("x404"));
  EXPECT_FALSE(is_not_found_error("forbidden"));
}

TEST(ObjectsRows, LabelsAndSearchCells) {
  ObjectSummary s = pod("web-1", "shop", "Running");
  // The labels are given with "b" first to show that the text comes out ordered by key.
  s.labels = {{"b", "2"}, {"a", "1"}};
  // The helper's pods are created at midnight, so this time makes the age cell "5min".
  ObjectRow r = row(std::move(s), *time_text::parse_timestamp("2024-01-01T00:05:00Z"));
  EXPECT_EQ(r.labels_text, "a=1, b=2");
  // The cells are name, namespace, kind, age and labels, in that order. The status is not among
  // them, and the reference sort further down relies on the namespace being at index 1.
  EXPECT_EQ(r.search_cells,
            (std::array<std::string, 5>{"web-1", "shop", "Pod", "5min", "a=1, b=2"}));
  EXPECT_EQ(r.health, HealthClass::Good);
  EXPECT_EQ(labels_text({}), "");
}

// Rows built in parts on several threads are the rows built one by one,
// in their order, for lists short and long (parts of unequal length).
TEST(ObjectsRows, ManyRowsBuiltInPartsKeepTheirOrder) {
  const std::int64_t now = *time_text::parse_timestamp("2024-01-02T00:00:00Z");
  for (std::size_t n : {0u, 3u, 50001u}) {
    std::vector<ObjectSummary> summaries;
    // The index is part of the name, so a row that lands in the wrong place cannot equal the one
    // expected there.
    for (std::size_t i = 0; i < n; ++i)
      summaries.push_back(pod("web-" + std::to_string(i), "ns-" + std::to_string(i % 7),
                              i % 3 ? "Running" : "Pending", {i % 2 == 0}));
    // The copy is needed because the summaries are moved into the call and are compared again
    // afterwards.
    const std::vector<ObjectSummary> copies = summaries;
    const auto rows = build_row_views(L::En, std::move(summaries), now);
    // The size is asserted first, since the loop indexes rows up to n.
    ASSERT_EQ(rows.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const ObjectRow one = build_row_view(L::En, copies[i], now);
      ASSERT_TRUE(rows[i].summary == one.summary) << i;
      ASSERT_EQ(rows[i].search_folded, one.search_folded) << i;
      ASSERT_EQ(rows[i].search_cells, one.search_cells) << i;
      ASSERT_EQ(rows[i].health, one.health) << i;
      ASSERT_EQ(rows[i].created, one.created) << i;
    }
  }
}

// A pass's runs over the shown rows give the rows built anew from the whole
// list, the kept ones moved as they are; runs that do not fit the shown
// rows or the new ones give nothing and leave the shown rows be.
TEST(ObjectsRows, RunsOverTheShownRowsAreTheWholeList) {
  using Run = k8s_read::RowRun;
  const std::int64_t now = *time_text::parse_timestamp("2024-01-02T00:00:00Z");
  // Summaries made for the same index differ only by status, so changing the status is enough to
  // make a row count as changed.
  auto summaries = [](std::size_t from, std::size_t n, const char* status) {
    std::vector<ObjectSummary> out;
    for (std::size_t i = from; i < from + n; ++i)
      out.push_back(pod("web-" + std::to_string(i), "ns", status));
    return out;
  };
  std::vector<ObjectSummary> last = summaries(0, 30, "Running");
  // The new list: rows 0-9 as before, 10-19 changed, 20-29 as before, two more.
  std::vector<ObjectSummary> whole = last;
  for (std::size_t i = 10; i < 20; ++i) whole[i].status = "Pending";
  for (auto& s : summaries(30, 2, "Running")) whole.push_back(s);
  // A run reads as kept or new, start, count. Kept runs point into the shown rows; new runs take
  // the next unused rows of made, so the second one also starts at 0 although its rows begin at
  // made[10]. Together they cover 10 + 10 + 10 + 2 = 32 rows.
  const std::vector<Run> runs = {{true, 0, 10}, {false, 0, 10}, {true, 20, 10}, {false, 0, 2}};
  // Holds just the new rows, in the order the runs use them up: the ten changed ones, then the two
  // added at the end.
  std::vector<ObjectSummary> made(whole.begin() + 10, whole.begin() + 20);
  made.push_back(whole[30]);
  made.push_back(whole[31]);

  // A successful splice moves the kept rows out of this vector, so the result is compared with
  // rows built afresh and not with these.
  std::vector<ObjectRow> shown = build_row_views(L::En, last, now);
  const auto got = splice_row_views(L::En, shown, runs, made, now);
  ASSERT_TRUE(got);
  const auto want = build_row_views(L::En, whole, now);
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE((*got)[i].summary == want[i].summary) << i;
    EXPECT_EQ((*got)[i].search_folded, want[i].search_folded) << i;
    EXPECT_EQ((*got)[i].health, want[i].health) << i;
  }

  // There are 30 shown rows and 12 new ones. The cases reach row 35, take rows 5 to 9 twice, ask
  // for 13 new rows, and use just 11 of the 12.
  const std::pair<const char*, std::vector<Run>> misfits[] = {
      {"past the shown rows", {{true, 25, 10}, {false, 0, 12}}},
      {"a shown row taken twice", {{true, 0, 10}, {true, 5, 10}, {false, 0, 12}}},
      {"more new rows than sent", {{true, 0, 10}, {false, 0, 13}}},
      {"fewer new rows than sent", {{true, 0, 10}, {false, 0, 11}}},
  };
  for (const auto& [name, bad] : misfits) {
    // Fresh rows are built for each case, and the loop below finds all of them unchanged. A misfit
    // therefore has to be noticed before the first row is moved, even when the earlier runs are
    // valid.
    std::vector<ObjectRow> again = build_row_views(L::En, last, now);
    EXPECT_FALSE(splice_row_views(L::En, again, bad, made, now)) << name;
    ASSERT_EQ(again.size(), last.size()) << name;
    for (std::size_t i = 0; i < last.size(); ++i)
      ASSERT_TRUE(again[i].summary == last[i]) << name << " " << i;
  }
}

TEST(ObjectsColumns, KindSets) {
  // Turns ids into their stored keys so that a failed comparison prints readable names.
  auto names = [](std::vector<ColumnId> cols) {
    std::vector<std::string> out;
    for (auto c : cols) out.emplace_back(column_key(c));
    return out;
  };
  std::vector<std::string> both = {"Pod", "Deployment"};
  // With more than one kind the set shrinks to the columns that suit them all; Ready is missing
  // although both kinds have it.
  EXPECT_EQ(names(kind_columns(both)),
            (std::vector<std::string>{"columnName", "columnNamespace", "columnKind", "columnStatus",
                                      "columnAge", "labels"}));
  std::vector<std::string> lower_pod = {"pod"};
  // Kinds are matched by exact case: "pod" gets the six general columns and "Pod" twelve.
  EXPECT_EQ(kind_columns(lower_pod).size(), 6u);
  std::vector<std::string> pods = {"Pod"};
  auto cols = kind_columns(pods);
  ASSERT_EQ(cols.size(), 12u);
  EXPECT_EQ(cols.front(), ColumnId::Name);
  EXPECT_EQ(cols[5], ColumnId::Cpu);
  EXPECT_EQ(cols.back(), ColumnId::Labels);
  EXPECT_EQ(column_from_key("columnNetOut"), ColumnId::NetOut);
  EXPECT_EQ(column_from_key("nope"), std::nullopt);
}

TEST(ObjectsColumns, CellTexts) {
  ObjectRow dep = row(deployment("api", 2, 3));
  EXPECT_EQ(cell_text(L::En, dep, ColumnId::Ready, 0), "2/3");
  // No strategy was set in the details, so the cell reads "-".
  EXPECT_EQ(cell_text(L::En, dep, ColumnId::Strategy, 0), "-");
  // One of three containers is ready, and 4 restarts in each make 12.
  ObjectRow p = row(pod("p", "a", "Running", {true, false, false}, 4));
  EXPECT_EQ(cell_text(L::En, p, ColumnId::Ready, 0), "1/3");
  EXPECT_EQ(cell_text(L::En, p, ColumnId::Restarts, 0), "12");
  EXPECT_EQ(cell_text(L::En, p, ColumnId::Node, 0), "node-1");
  // Usage is not part of the row, so the model has nothing to show here. Hosts and Roles have
  // fallbacks of their own, "*" and "worker", even for a kind that lacks them.
  EXPECT_EQ(cell_text(L::En, p, ColumnId::Cpu, 0), "-");
  EXPECT_EQ(cell_text(L::En, p, ColumnId::Hosts, 0), "*");
  EXPECT_EQ(cell_text(L::En, p, ColumnId::Roles, 0), "worker");
  // Read from pods as listed, READY and RESTARTS are kubectl's: a started
  // native sidecar is one of the containers, an init container that still
  // crash-loops is where the restarts are.
  for (const auto& c : pod_state_cases::cases()) {
    // These rows start from a pod as the API lists it and pass through the summary step, so
    // reading and display are tested together.
    const ObjectRow listed =
        row(resources::object_status_summary(c.pod, "ctx", "Pod", "", "v1", "pods"));
    // The expected status comes from a function of the case, while readiness and restarts are
    // compared with the case's own values.
    EXPECT_EQ(cell_text(L::En, listed, ColumnId::Status, 0), pod_state_cases::our_status(c))
        << c.name;
    EXPECT_EQ(cell_text(L::En, listed, ColumnId::Ready, 0), c.ready) << c.name;
    EXPECT_EQ(cell_text(L::En, listed, ColumnId::Restarts, 0), std::to_string(c.restarts))
        << c.name;
  }

  ObjectSummary svc;
  svc.kind = "Service";
  // The fields are positional; the third, left unset, is the external address that reads "-"
  // below.
  svc.service_details =
      ServiceDetails{"ClusterIP", "10.0.0.1", std::nullopt, {"80/TCP", "443/TCP"}, {}};
  ObjectRow s = row(std::move(svc));
  EXPECT_EQ(cell_text(L::En, s, ColumnId::ExternalIp, 0), "-");
  EXPECT_EQ(cell_text(L::En, s, ColumnId::Ports, 0), "80/TCP, 443/TCP");
  EXPECT_EQ(cell_text(L::En, s, ColumnId::Type, 0), "ClusterIP");
  EXPECT_EQ(cell_text(L::En, s, ColumnId::Namespace, 0), "-");

  ObjectSummary node;
  // One summary is reused with its kind changed. It never gets a status, so the status cell shows
  // what each kind falls back to: "Unknown", "Active" or "-".
  node.kind = "Node";
  EXPECT_EQ(cell_text(L::En, row(node), ColumnId::Status, 0), "Unknown");
  node.kind = "Namespace";
  EXPECT_EQ(cell_text(L::En, row(node), ColumnId::Status, 0), "Active");
  node.kind = "ConfigMap";
  node.configmap_details = ConfigMapDetails{3};
  EXPECT_EQ(cell_text(L::En, row(node), ColumnId::Status, 0), "-");
  EXPECT_EQ(cell_text(L::En, row(node), ColumnId::Data, 0), "3");
}

TEST(ObjectsPrefs, VisibleColumnsWidthsAndMoves) {
  std::vector<std::string> pods = {"Pod"};
  const auto set = kind_columns(pods);
  ColumnPrefs prefs;
  // Only two columns are placed. The rest follow in the kind's own order, which leaves Labels
  // last.
  prefs.order = {"columnAge", "columnName"};
  auto vis = visible_columns(prefs, set);
  ASSERT_GE(vis.size(), 4u);
  EXPECT_EQ(vis[0], ColumnId::Age);
  EXPECT_EQ(vis[1], ColumnId::Name);
  EXPECT_EQ(vis[2], ColumnId::Namespace);
  EXPECT_EQ(vis.back(), ColumnId::Labels);

  prefs = {};
  prefs.hidden = {"columnName", "columnKind"};
  // The name column stays visible even when the stored list hides it; other columns obey the list.
  EXPECT_FALSE(is_column_hidden(prefs, ColumnId::Name));
  EXPECT_TRUE(is_column_hidden(prefs, ColumnId::Kind));
  // A width of 10 is too small and gives the default of 300 instead of being raised to a minimum.
  // 24 is accepted as it is, and a value that is not a number also falls back to the default.
  prefs.widths = {{"columnName", 10.0f}, {"columnAge", 24.0f}, {"columnKind", NAN}};
  EXPECT_EQ(column_width(prefs, ColumnId::Name), 300.0f);
  EXPECT_EQ(column_width(prefs, ColumnId::Age), 24.0f);
  EXPECT_EQ(column_width(prefs, ColumnId::Kind), 110.0f);

  // Dragging Status behind Ready: other kinds' keys already in order stay behind.
  prefs = {};
  prefs.order = {"columnSchedule"};
  const std::vector<ColumnId> shown = {ColumnId::Name, ColumnId::Namespace, ColumnId::Ready,
                                       ColumnId::Restarts, ColumnId::Status};
  // The last argument places the moved column after its target. The full shown sequence is written
  // to the order, not just the moved key, so the result no longer depends on default positions.
  move_column(prefs, shown, ColumnId::Status, ColumnId::Ready, true);
  EXPECT_EQ(prefs.order,
            (std::vector<std::string>{"columnName", "columnNamespace", "columnReady",
                                      "columnStatus", "columnRestarts", "columnSchedule"}));
  // Dropping a column on itself, or moving one that is not shown, must leave the preferences
  // untouched.
  auto before = prefs;
  move_column(prefs, shown, ColumnId::Status, ColumnId::Status, false);
  move_column(prefs, shown, ColumnId::Age, ColumnId::Ready, false);
  EXPECT_EQ(prefs, before);
}

TEST(ObjectsPrefs, StoredForm) {
  const ColumnPrefs defaults;
  // The exact text is fixed, including null for a choice not made yet, which is distinct from
  // false.
  EXPECT_EQ(column_prefs_json(defaults),
            "{\n  \"order\": [],\n  \"hidden\": [],\n  \"widths\": {},\n  \"problems_first\": "
            "null\n}");
  EXPECT_EQ(parse_column_prefs(column_prefs_json(defaults)), defaults);

  ColumnPrefs p;
  p.order = {"columnAge"};
  // Hidden keys form a set, so they are written in sorted order whatever the order given here.
  p.hidden = {"columnKind", "columnAge"};
  p.widths = {{"columnName", 300.0f}, {"columnAge", 61.3f}};
  p.problems_first = false;
  const std::string text = column_prefs_json(p);
  // Widths keep one decimal: 300 is written as 300.0, and 61.3, which a float cannot hold exactly,
  // must not turn into a long fraction.
  EXPECT_NE(text.find("\"columnName\": 300.0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"columnAge\": 61.3"), std::string::npos) << text;
  // The comma picks out the entry in the hidden list, because the sole entry in the order list has
  // none after it.
  EXPECT_LT(text.find("\"columnAge\",\n"), text.find("\"columnKind\"\n"));
  EXPECT_EQ(parse_column_prefs(text), p);

  // Absent fields keep their defaults and an unknown key is ignored, so a partly filled object is
  // still accepted.
  auto only_hidden = parse_column_prefs(R"({"hidden":["columnKind"],"extra":1})");
  ASSERT_TRUE(only_hidden);
  EXPECT_EQ(only_hidden->hidden, (std::set<std::string>{"columnKind"}));
  EXPECT_FALSE(only_hidden->problems_first);
  // The fields may also come as an array in the order they are written, and trailing ones may be
  // left out.
  auto array_form = parse_column_prefs(R"([["columnAge"], []])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->order, (std::vector<std::string>{"columnAge"}));

  // Rejected are text after the object, a choice that is no boolean, a width of null, a key given
  // twice, and an array of five where there are four fields. One bad field makes the whole text
  // fail.
  for (const char* bad :
       {R"({"order":[]} x)", R"({"problems_first":"yes"})", R"({"widths":{"a":null}})",
        R"({"order":[],"order":[]})", R"([[],[],{},null,1])"}) {
    EXPECT_FALSE(parse_column_prefs(bad)) << bad;
  }
}

TEST(ObjectsPrefs, FileRoundTripAndUnreadableFile) {
  // The process id keeps test runs that go on at the same time out of each other's directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("quillfen-prefs-" + std::to_string(::getpid()));
  // The first load expects no file, so leftovers under the same name have to go first.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(load_column_prefs(dir.string()), ColumnPrefs{});
  ColumnPrefs p;
  p.hidden = {"columnNode"};
  p.problems_first = true;
  // Nothing in the test makes the directory, so saving has to create it.
  ASSERT_TRUE(save_column_prefs(dir.string(), p));
  EXPECT_EQ(load_column_prefs(dir.string()), p);
  // The temporary stream is closed at the end of this statement, so the broken text is in the file
  // before the next load.
  std::ofstream(dir / "object_list_columns.json") << "{ not json";
  EXPECT_EQ(load_column_prefs(dir.string()), ColumnPrefs{});
  std::filesystem::remove_all(dir);
}

TEST(ObjectsTypes, VersionRankAndCollect) {
  // A rank holds the major number, the stability (2 stable, 1 beta, 0 alpha) and the number after
  // the stability word.
  EXPECT_EQ(version_rank("v1"), (VersionRank{1, 2, 0}));
  EXPECT_EQ(version_rank("v1beta2"), (VersionRank{1, 1, 2}));
  EXPECT_EQ(version_rank("v1alpha1"), (VersionRank{1, 0, 1}));
  // An unknown suffix is ignored and ranks as stable. A capital "V" is not recognised as the
  // prefix, so the major number becomes 0.
  EXPECT_EQ(version_rank("v1rc1"), (VersionRank{1, 2, 0}));
  EXPECT_EQ(version_rank("V1"), (VersionRank{0, 2, 0}));
  // The major number is compared before the stability, so a beta of version 2 outranks a stable
  // version 1.
  EXPECT_GT(version_rank("v2beta1"), version_rank("v1"));

  auto e = [](std::string g, std::string v, std::string k, std::string p) {
    ApiResourceInfoWithContexts r;
    r.group = g, r.version = v, r.kind = k, r.plural = p, r.namespaced = true;
    return r;
  };
  // The best version is listed first for one kind and last for another, so the choice cannot rest
  // on position. "pods/log" is a subresource and drops out, as do TokenReview and Binding.
  std::vector<ApiResourceInfoWithContexts> found = {
      e("autoscaling", "v2", "HorizontalPodAutoscaler", "horizontalpodautoscalers"),
      e("autoscaling", "v2beta2", "HorizontalPodAutoscaler", "horizontalpodautoscalers"),
      e("autoscaling", "v1", "HorizontalPodAutoscaler", "horizontalpodautoscalers"),
      e("batch", "v1beta1", "CronJob", "cronjobs"),
      e("batch", "v1", "CronJob", "cronjobs"),
      e("", "v1", "Pod", "pods"),
      e("", "v1", "Pod", "pods/log"),
      e("authentication.k8s.io", "v1", "TokenReview", "tokenreviews"),
      e("", "v1", "Binding", "bindings"),
      e("events.k8s.io", "v1", "Event", "events"),
      e("", "v1", "Event", "events"),
  };
  auto types = collect_resource_types(found);
  // Eleven entries shrink to five: versions of one kind in one group merge into the best one,
  // while the two Event types stay apart because their groups differ.
  ASSERT_EQ(types.size(), 5u);
  EXPECT_EQ(types[0].kind, "CronJob");
  EXPECT_EQ(types[0].version, "v1");
  EXPECT_EQ(types[1].kind, "Event");
  EXPECT_EQ(types[1].group, "");
  EXPECT_EQ(types[2].group, "events.k8s.io");
  EXPECT_EQ(types[3].version, "v2");
  EXPECT_EQ(types[4].kind, "Pod");
}

// Holds five rows shared by the tests below: four pods, one of them failing, and a ConfigMap that
// has neither node nor restarts. The tests compare names instead of indexes, so they do not depend
// on the order in which rows are added here.
class ObjectsOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto add = [&](ObjectSummary s, LabelMap labels = {}) {
      // Labels have to be set before the row is built, because the row's label text and search
      // cells are made at that moment.
      s.labels = std::move(labels);
      rows.push_back(row(std::move(s)));
    };
    add(pod("nginx-1", "a", "Running", {true}, 3), {{"app", "web"}, {"tier", "front"}});
    add(pod("Zeta", "b", "Running", {true}, 12), {{"app", "web"}});
    add(pod("alpha", "a", "Running", {true}, 0));
    add(pod("kube-proxy", "kube-system", "CrashLoopBackOff", {false}, 1));
    ObjectSummary cm;
    cm.name = "settings";
    cm.namespace_ = "b";
    cm.kind = "ConfigMap";
    add(std::move(cm));
  }
  std::vector<std::string> names(const ObjectFilter& f, bool desc = false,
                                 std::optional<ColumnId> col = std::nullopt) {
    std::vector<std::string> out;
    // The order is a list of indexes; the rows themselves are not moved.
    for (auto i : display_order(rows, f, desc, col)) out.push_back(rows[i].summary.name);
    return out;
  }
  std::vector<ObjectRow> rows;
};

TEST_F(ObjectsOrder, DefaultOrderPutsProblemsFirstThenBytes) {
  // The failing pod leads, then the ConfigMap, whose neutral health comes before the healthy pods.
  // Names are compared by bytes, which puts the capital of "Zeta" ahead of "alpha".
  EXPECT_EQ(names({}),
            (std::vector<std::string>{"kube-proxy", "settings", "Zeta", "alpha", "nginx-1"}));
}

TEST_F(ObjectsOrder, SortByColumns) {
  // Restarts are compared as numbers: 12 comes before 3, which a comparison of texts would turn
  // round.
  EXPECT_EQ(names({}, true, ColumnId::Restarts)[0], "Zeta");
  EXPECT_EQ(names({}, true, ColumnId::Restarts)[1], "nginx-1");
  // Lower-cased names: Zeta after alpha.
  auto by_name = names({}, false, ColumnId::Name);
  EXPECT_EQ(by_name.front(), "alpha");
  EXPECT_EQ(by_name.back(), "Zeta");
  // Usage columns fall back to the default order (the table sorts them).
  EXPECT_EQ(names({}, false, ColumnId::Cpu), names({}));
}

TEST_F(ObjectsOrder, Filters) {
  ObjectFilter f;
  // Surrounding spaces and letter case do not count in a search.
  f.search = "  NGINX ";
  EXPECT_EQ(names(f), (std::vector<std::string>{"nginx-1"}));
  f.search = "api-(";  // no valid pattern: plain text
  EXPECT_EQ(compile_search(f.search).mode, SearchMatcher::Mode::Plain);
  EXPECT_TRUE(names(f).empty());
  // This is a valid pattern, so "^" anchors the match; taken as plain text it would find no row.
  f.search = "^kube-";
  EXPECT_EQ(names(f), (std::vector<std::string>{"kube-proxy"}));

  // Assigning an empty filter clears the previous case, since the conditions of a filter are
  // combined.
  f = {};
  f.problems_only = true;
  EXPECT_EQ(names(f), (std::vector<std::string>{"kube-proxy"}));

  f = {};
  // All label filters have to match: "Zeta" carries app=web but not tier=front.
  f.label_filters = {"app=web", "tier=front"};
  EXPECT_EQ(names(f), (std::vector<std::string>{"nginx-1"}));

  f = {};
  // Values of one facet are alternatives: two rows in "a" and two in "b" make four, and "-" adds
  // none. Toggling "a" again takes it out.
  toggle_facet_value(f, FacetKind::Namespace, "a");
  toggle_facet_value(f, FacetKind::Namespace, "b");
  toggle_facet_value(f, FacetKind::Namespace, "-");
  EXPECT_EQ(names(f).size(), 4u);
  toggle_facet_value(f, FacetKind::Namespace, "a");
  EXPECT_EQ(f.facets[FacetKind::Namespace], (std::set<std::string>{"b"}));

  f = {};
  f.name_filter = " ZET ";
  EXPECT_EQ(names(f), (std::vector<std::string>{"Zeta"}));

  // Toggling removes the first occurrence and leaves a later duplicate; a value not in the list
  // goes to the end.
  std::vector<std::string> list = {"a=1", "b=2", "a=1"};
  toggle_in_list(list, "a=1");
  EXPECT_EQ(list, (std::vector<std::string>{"b=2", "a=1"}));
  toggle_in_list(list, "c=3");
  EXPECT_EQ(list.back(), "c=3");
}

TEST_F(ObjectsOrder, FacetValues) {
  auto ns = facet_values(rows, FacetKind::Namespace);
  ASSERT_EQ(ns.size(), 3u);
  EXPECT_EQ(ns[0], (std::pair<std::string, std::size_t>{"a", 2}));
  EXPECT_EQ(ns[1], (std::pair<std::string, std::size_t>{"b", 2}));
  EXPECT_EQ(ns[2].first, "kube-system");
  auto nodes = facet_values(rows, FacetKind::Node);
  // The ConfigMap has no node and is left out of the count, so the single node value stands for
  // four of the five rows.
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].second, 4u);
}

// The kept order, filtered again and again, is the order a fresh filter and
// stable sort give: on rows with equal keys, equal names, long shared name
// prefixes, numbers and texts, in both directions and for every column kind.
// A plain search over kept keys: it finds texts in the first and last cells
// of the first and last rows, a row matching twice once, never a match made
// of one row's end and the next row's start, and after new rows it searches
// the new ones.
TEST(ObjectsOrderKeys, PlainSearchOverKeptRows) {
  std::vector<ObjectRow> rows;
  rows.push_back(row(pod("alpha", "one", "Running")));
  auto twice = pod("beta-beta", "two", "Running");
  // The text now occurs twice in the name and once in the labels, and the row must still be listed
  // once.
  twice.labels = {{"app", "beta"}};
  rows.push_back(row(std::move(twice)));
  auto last = pod("gamma", "three", "Running");
  last.labels = {{"tier", "omega"}};
  rows.push_back(row(std::move(last)));
  // One object serves all the searches below, so later calls can reuse what earlier ones kept.
  OrderKeys keys;
  // The generation tells display_order whether the kept keys still belong to these rows.
  auto shown = [&](std::string search, std::uint64_t generation) {
    ObjectFilter filter;
    filter.search = std::move(search);
    std::vector<std::string> names;
    for (auto i : display_order(rows, filter, false, ColumnId::Name, keys, generation))
      names.push_back(rows[i].summary.name);
    return names;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(shown("ALPHA", 1), V{"alpha"});
  EXPECT_EQ(shown("omega", 1), V{"gamma"});
  EXPECT_EQ(shown("beta", 1), V{"beta-beta"});
  // "Pod" is the kind cell of all three rows, so the search finds them all, in name order.
  EXPECT_EQ(shown("pod", 1), (V{"alpha", "beta-beta", "gamma"}));
  // "tier=omega" ends the last cell of a row; nothing follows it into "gamma".
  EXPECT_EQ(shown("omegaalpha", 1), V{});
  EXPECT_EQ(shown("nothing", 1), V{});
  // The number of rows stays the same, so the new generation is what shows that the kept texts are
  // out of date.
  rows[0] = row(pod("delta", "one", "Running"));
  EXPECT_EQ(shown("alpha", 2), V{});
  EXPECT_EQ(shown("delta", 2), V{"delta"});
}

// The display order by its rules, as a stable sort of the rows that pass
// with keys made afresh for every comparison.
std::vector<std::uint32_t> reference_order(const std::vector<ObjectRow>& rows,
                                           const ObjectFilter& filter, bool descending,
                                           std::optional<ColumnId> column) {
  const SearchMatcher matcher = compile_search(filter.search);
  // Indexes are collected in row order, and the stable sort keeps that order for rows that tie
  // completely, whatever the direction.
  std::vector<std::uint32_t> order;
  for (std::uint32_t i = 0; i < rows.size(); ++i)
    if (row_matches(rows[i], filter, matcher)) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const ObjectRow& ra = rows[a];
    const ObjectRow& rb = rows[b];
    // Without a column the order is health, name, then namespace, and the direction is ignored.
    if (!column) {
      if (ra.health != rb.health) return ra.health < rb.health;
      if (ra.summary.name != rb.summary.name) return ra.summary.name < rb.summary.name;
      return ra.search_cells[1] < rb.search_cells[1];
    }
    const SortKey ka = sort_key(ra, *column), kb = sort_key(rb, *column);
    // Only the column's key is reversed. Rows with equal keys stay in ascending name order when
    // the sort is descending.
    if (ka != kb) return descending ? kb < ka : ka < kb;
    return ra.summary.name < rb.summary.name;
  });
  return order;
}

TEST(ObjectsOrderKeys, KeptOrderEqualsAFreshStableSort) {
  std::vector<ObjectRow> rows;
  const char* statuses[] = {"Running", "Pending", "CrashLoopBackOff", "Succeeded"};
  for (int i = 0; i < 300; ++i) {
    // Names longer than eight bytes that share them, repeats across namespaces.
    auto s =
        pod("web-frontend-" + std::to_string(i % 97), "ns-" + std::to_string(i % 7),
            statuses[i % 4], {i % 3 != 0, i % 5 != 0}, i % 11, "node-" + std::to_string(i % 13));
    s.labels = {{"app", "web-" + std::to_string(i % 5)}};
    // Every ninth pod has an age that is not a time, so sorting by age also meets rows without a
    // creation time.
    if (i % 9 == 0) s.age = "not a time";
    // A fixed time keeps the age cells the same on every run.
    rows.push_back(row(std::move(s), 1735689600));
  }
  // More distinct names than a column is ranked by, some in capitals: the
  // names are compared themselves.
  for (int i = 0; i < 300; ++i)
    rows.push_back(row(pod((i % 3 ? "web-backend-" : "Web-Backend-") + std::to_string(i % 150 * 7),
                           "ns-" + std::to_string(i % 5), statuses[i % 4]),
                       1735689600));
  // Names and label texts longer than sixteen bytes that share them (pods
  // of one replica set), in both cases, some equal across namespaces: more
  // distinct names than a column is ranked by, few label texts (ranked);
  // one name holds a NUL byte where a shorter name would end.
  for (int i = 0; i < 400; ++i) {
    auto s = pod((i % 4 ? "checkout-7d9f8c6b4-" : "Checkout-7D9F8C6B4-") + std::to_string(i % 130),
                 "ns-" + std::to_string(i % 3), statuses[i % 4], {i % 2 == 0}, i % 5);
    s.labels = {{"app.kubernetes.io/instance", (i % 7 ? "checkout-" : "Checkout-") +
                                                   std::to_string(i % 40)}};
    rows.push_back(row(std::move(s), 1735689600));
  }
  // The length of 17 is given because a plain literal would end at the NUL. The name is then the
  // 16 characters of the next row plus one zero byte, and the two must not be taken as equal.
  rows.push_back(row(pod(std::string("checkout-7d9f8c6\0", 17), "ns-0", "Running"), 1735689600));
  rows.push_back(row(pod("checkout-7d9f8c6", "ns-0", "Running"), 1735689600));
  ObjectSummary cm;  // a kind without pod details: text keys beside numbers
  cm.name = "web-frontend-3";
  cm.namespace_ = "ns-1";
  cm.kind = "ConfigMap";
  rows.push_back(row(std::move(cm), 1735689600));
  // Kinds whose cells are fields, absent fields and fields in capitals,
  // made cells (joined lists) and cells that read "-" or a default.
  for (int i = 0; i < 6; ++i) {
    ObjectSummary svc;
    // Six services share four names, so numbers 4 and 5 tie with 0 and 1 on name.
    svc.name = "Svc-" + std::to_string(i % 4);
    svc.kind = "Service";
    svc.namespace_ = i % 2 ? std::optional<std::string>("NS-1") : std::nullopt;
    ServiceDetails d;
    // Services 0 and 3 leave the address unset, while 1 and 5 get a real one, so present and
    // absent values meet in one sort.
    if (i % 3) d.cluster_ip = i % 2 ? "10.0.0." + std::to_string(i) : "";
    if (i == 4) d.external_ip = "LB-Host";
    d.ports = {std::to_string(80 + i % 2) + "/TCP"};
    svc.service_details = d;
    rows.push_back(row(std::move(svc), 1735689600));
    ObjectSummary node;
    node.name = "node-" + std::to_string(i);
    node.kind = "Node";
    // Even nodes have no status and show the default; 1 and 5 are "Ready" and 3 is "NotReady".
    if (i % 2) node.status = i % 4 == 1 ? "Ready" : "NotReady";
    rows.push_back(row(std::move(node), 1735689600));
  }

  // The rows are captured by reference, so this also gives the right answer after they are
  // reversed further down.
  auto reference = [&](const ObjectFilter& filter, bool descending,
                       std::optional<ColumnId> column) {
    return reference_order(rows, filter, descending, column);
  };

  // The first filter stays empty and lets all rows through. The others cover plain text in
  // capitals, problems only, and a pattern that fits label texts such as "app=web-3" but not
  // "web-frontend".
  std::vector<ObjectFilter> filters(4);
  filters[1].search = "FRONTEND-1";
  filters[2].problems_only = true;
  filters[3].search = "web-[0-9]";
  const std::optional<ColumnId> columns[] = {
      std::nullopt,         ColumnId::Name,   ColumnId::Namespace, ColumnId::Kind,
      ColumnId::Status,     ColumnId::Age,    ColumnId::Node,      ColumnId::Ready,
      ColumnId::Restarts,   ColumnId::Labels, ColumnId::Data,      ColumnId::ClusterIp,
      ColumnId::ExternalIp, ColumnId::Ports,  ColumnId::Roles};
  // The same keys and generation serve 15 columns, 2 directions, 4 filters and 2 passes, 240 calls
  // in all, so anything wrongly kept from one call would show in a later one.
  OrderKeys keys;
  std::uint64_t generation = 1;
  // Filters first to last, then last to first: a sort made while a filter is
  // active must serve the filters that follow it as well.
  for (bool backwards : {false, true}) {
    if (backwards) std::reverse(filters.begin(), filters.end());
    for (const auto& column : columns) {
      for (bool descending : {false, true}) {
        for (const auto& filter : filters) {
          // The trace names the combination, without which a failure inside four nested loops
          // could not be placed.
          SCOPED_TRACE(::testing::Message() << (column ? column_key(*column) : "default") << " desc "
                                          << descending << " search '" << filter.search << "'"
                                          << " backwards " << backwards);
          EXPECT_EQ(display_order(rows, filter, descending, column, keys, generation),
                    reference(filter, descending, column));
        }
      }
    }
  }
  // New rows under the same generation and size would be a caller's fault;
  // a new generation recomputes.
  std::reverse(rows.begin(), rows.end());
  ++generation;
  // Reversing the rows gives old indexes a different meaning, so an order kept from before would
  // not match the reference.
  EXPECT_EQ(display_order(rows, {}, false, ColumnId::Restarts, keys, generation),
            reference({}, false, ColumnId::Restarts));
}

// A list long enough to be keyed and sorted in parts on several threads:
// the parts, merged, and the runs tied across them give the one order.
TEST(ObjectsOrderKeys, ListSortedInPartsEqualsAFreshStableSort) {
  const char* statuses[] = {"Running", "Pending", "CrashLoopBackOff", "Succeeded"};
  std::vector<ObjectRow> rows;
  // 7919 shares no factor with 20000, so the number at the end of the name takes each value from 0
  // to 19999 once, in scattered order. The product stays below 160 million and fits an int.
  for (int i = 0; i < 20000; ++i) {
    // Names alike for their first sixteen bytes, told apart after them.
    auto s = pod((i % 3 ? "api-5d4f8b9c6d-" : "API-5D4F8B9C6D-") + std::to_string(i * 7919 % 20000),
                 "ns-" + std::to_string(i % 11), statuses[i % 4], {i % 2 == 0}, i % 7,
                 "node-" + std::to_string(i % 37));
    // With 23 label values, about 870 rows share each one, so ties are bound to run across the
    // sorted parts.
    s.labels = {{"app.kubernetes.io/instance", "api-" + std::to_string(i % 23)}};
    rows.push_back(row(std::move(s), 1735689600));
  }
  for (const std::optional<ColumnId> column :
       {std::optional<ColumnId>(), std::optional(ColumnId::Name), std::optional(ColumnId::Status),
        std::optional(ColumnId::Node), std::optional(ColumnId::Ready),
        std::optional(ColumnId::Labels)}) {
    for (bool descending : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (column ? column_key(*column) : "default") << " desc "
                                      << descending);
      // This call takes no kept keys, so each order is worked out from nothing.
      EXPECT_EQ(display_order(rows, {}, descending, column),
                reference_order(rows, {}, descending, column));
    }
  }
}

// The row menu and the actions cell by kind and status: a pod's logs are
// greyed while Pending, its terminal greyed (not hidden) unless Running,
// and its metrics and start-up breakdown always offered.
TEST(ObjectsModelRowActions, EntriesByKindAndStatus) {
  using A = RowAction;
  // Passing false leaves the namespace unset, which is enough to change the entries offered for a
  // kind.
  auto summary = [](std::string kind, std::optional<std::string> status, bool namespaced = true) {
    ObjectSummary s;
    s.kind = std::move(kind);
    s.name = "x";
    s.status = std::move(status);
    if (namespaced) s.namespace_ = "ns";
    return s;
  };
  // Reduces entries to action and enabled state; the order counts as well, because the lists are
  // compared whole.
  auto menu = [](const ObjectSummary& s) {
    std::vector<std::pair<A, bool>> out;
    for (const auto& e : row_menu_entries(s)) out.emplace_back(e.action, e.enabled);
    return out;
  };
  using M = std::vector<std::pair<A, bool>>;
  const std::pair<A, bool> sep{A::Separator, true};
  EXPECT_EQ(menu(summary("Pod", "Pending")),
            (M{{A::Details, true}, {A::Yaml, true}, {A::AskAi, true}, sep, {A::Logs, false}, {A::Terminal, false},
               {A::Metrics, true}, {A::Startup, true}, sep, {A::Delete, true}}));
  // Deletion is already under way, so Delete is greyed, while the logs can still be opened.
  EXPECT_EQ(menu(summary("Pod", "Terminating")),
            (M{{A::Details, true}, {A::Yaml, true}, {A::AskAi, true}, sep, {A::Logs, true}, {A::Terminal, false},
               {A::Metrics, true}, {A::Startup, true}, sep, {A::Delete, false}}));
  // Without a namespace a Deployment is offered neither Restart nor Scale.
  EXPECT_EQ(menu(summary("Deployment", "Running", false)),
            (M{{A::Details, true}, {A::Yaml, true}, {A::AskAi, true}, sep, {A::Events, true}, sep,
               {A::Delete, true}}));
  EXPECT_EQ(menu(summary("StatefulSet", std::nullopt)),
            (M{{A::Details, true}, {A::Yaml, true}, {A::Restart, true}, {A::AskAi, true}, sep,
               {A::Delete, true}}));
  // With a namespace, Scale takes the position that Events had in the list above.
  EXPECT_EQ(menu(summary("Deployment", std::nullopt))[4].first, A::Scale);

  auto buttons = [](const ObjectSummary& s) {
    std::vector<std::tuple<A, std::string, bool>> out;
    for (const auto& e : row_button_entries(s)) out.emplace_back(e.action, std::string(e.key), e.enabled);
    return out;
  };
  using B = std::vector<std::tuple<A, std::string, bool>>;
  // The text key follows the state: a greyed button carries an "Unavailable" key that differs from
  // the one used when it is enabled.
  EXPECT_EQ(buttons(summary("Pod", "Pending")),
            (B{{A::Yaml, "yaml", true}, {A::Logs, "logsUnavailable", false},
               {A::Terminal, "terminalUnavailable", false}, {A::Metrics, "viewMetrics", true},
               {A::Delete, "delete", true}}));
  // A crashing pod has logs to read but no running process to open a terminal in.
  EXPECT_EQ(buttons(summary("Pod", "CrashLoopBackOff")),
            (B{{A::Yaml, "yaml", true}, {A::Logs, "viewLogs", true},
               {A::Terminal, "terminalUnavailable", false}, {A::Metrics, "viewMetrics", true},
               {A::Delete, "delete", true}}));
  // Deletion greys only Delete; Scale and Events stay enabled.
  EXPECT_EQ(buttons(summary("Deployment", "Terminating")),
            (B{{A::Yaml, "yaml", true}, {A::Scale, "scale", true}, {A::Events, "viewEvents", true},
               {A::Delete, "deletionUnavailable", false}}));
  EXPECT_EQ(buttons(summary("Service", std::nullopt)),
            (B{{A::Yaml, "yaml", true}, {A::Delete, "delete", true}}));
}
