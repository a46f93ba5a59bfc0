// The cluster graph from objects already read: the accumulator, the single
// object rules, warnings, relation helpers and one namespace's nodes and
// edges, from recorded objects.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "core/graph/build.hpp"
#include "core/graph/health.hpp"
#include "core/graph/namespace_objects.hpp"
#include "core/graph/reads.hpp"
#include "core/graph/records.hpp"
#include "core/graph/relations.hpp"
#include "core/graph/warnings.hpp"
#include "core/time_stamps.hpp"
#include "tests/k8s_fixture.hpp"

using namespace quillfen;
using namespace quillfen::core_graph;
using nlohmann::json;
using ::testing::ElementsAre;

namespace {

// ---- helpers ---------------------------------------------------------------

json with_meta(json object, const std::string& name, const std::string& uid = "") {
  // The object is a copy, so the caller's value stays as it was. Owner references are removed
  // here, which means owned_by has to be applied to the result of this function and not before it.
  object["metadata"]["name"] = name;
  object["metadata"]["namespace"] = "shop";
  object["metadata"].erase("ownerReferences");
  // Without a uid the recorded one is removed rather than kept. Several objects made from one
  // recording would otherwise share a uid, and the uid index can hold only one entry for each.
  if (uid.empty())
    object["metadata"].erase("uid");
  else
    object["metadata"]["uid"] = uid;
  return object;
}

// Replaces the whole owner list with one controlling reference. Owners are found by uid alone: the
// name "x" matches no object in these tests, and the "owns" edges still appear.
json owned_by(json object, const std::string& kind, const std::string& uid) {
  object["metadata"]["ownerReferences"] = json::array({{{"apiVersion", "apps/v1"},
                                                        {"kind", kind},
                                                        {"name", "x"},
                                                        {"uid", uid},
                                                        {"controller", true}}});
  return object;
}

// A recorded pod, renamed, with its volumes replaced.
json pod(const std::string& name, const std::string& uid = "") {
  json p = with_meta(k8s_fixture("po.json"), name, uid);
  // The recorded volumes would add a Secret node and a "mounts" edge, and the recorded node name
  // could add a "schedules" edge. Removing both lets the tests count edges exactly.
  p["spec"]["volumes"] = json::array();
  p["spec"].erase("nodeName");
  return p;
}

// A finished graph with lookups for the tests. node() returns a pointer into g.nodes, or null for
// an unknown id, so the pointer is good only while this object lives and its nodes are left alone.
struct Graph {
  ClusterGraph g;
  const GraphNode* node(const std::string& id) const {
    for (const auto& n : g.nodes)
      if (n.id == id) return &n;
    return nullptr;
  }
  bool edge(const std::string& from, const std::string& to, std::string_view rel) const {
    for (const auto& e : g.edges)
      if (e.from == from && e.to == to && e.relation == rel) return true;
    return false;
  }
  // Returns every edge into a node as "from relation", in the order stored. Comparing the whole
  // list shows that an edge is there and also that no second parent was added, which edge() alone
  // can't show.
  std::vector<std::string> edges_to(const std::string& to) const {
    std::vector<std::string> out;
    for (const auto& e : g.edges)
      if (e.to == to) out.push_back(e.from + " " + e.relation);
    return out;
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& n : g.nodes) out.push_back(n.id);
    return out;
  }
};

// The invariants every reader relies on.
void expect_model_invariants(const ClusterGraph& g) {
  std::set<std::string> ids;
  for (const auto& n : g.nodes) {
    // insert reports false in its second member when the id was already there, so this line both
    // collects the ids for the edge checks below and finds repeats.
    EXPECT_TRUE(ids.insert(n.id).second) << "repeated node " << n.id;
    EXPECT_EQ(n.kind, n.kind_label);
    EXPECT_THAT(n.health, ::testing::AnyOf("Ready", "Warning", "Failed", "Unknown")) << n.id;
    // A node without warnings has no list at all instead of an empty one. When there is a list, it
    // has one reason for each warning.
    EXPECT_EQ(n.warning_reasons.size(), n.warnings ? n.warnings->size() : 0u);
    if (n.warnings) {
      EXPECT_FALSE(n.warnings->empty());
    }
    // Restarts are set for pods and for no other kind, so a pod with 0 restarts can be told from a
    // node to which the figure does not apply.
    EXPECT_EQ(n.restarts.has_value(), n.kind == "Pod") << n.id;
  }
  std::set<std::string> edges;
  for (const auto& e : g.edges) {
    // An edge is identified by its two ends and its relation together. Two nodes may therefore be
    // joined by "mounts" and by "owns", but not twice by the same relation.
    EXPECT_TRUE(edges.insert(e.from + "|" + e.to + "|" + e.relation).second);
    EXPECT_EQ(e.relation, e.label);
    // GraphBuilder stores an edge whose end has no node, so the code that adds objects must create
    // both ends itself. This check catches an edge to a node that was left out.
    EXPECT_TRUE(ids.contains(e.from)) << e.from;
    EXPECT_TRUE(ids.contains(e.to)) << e.to;
  }
  EXPECT_EQ(g.kind_order, graph_kinds());
}

// Shared by the tests of this program and passed on by reference. A test that needs other figures
// should make its own ClusterUsage, as a change here would reach the tests that run after it.
usage::ClusterUsage no_usage;
// Only this node counts as listed, so a pod placed on any other node gets no "schedules" edge.
std::unordered_set<std::string> nodes_listed{"minikube"};

// A namespace's lists as parsed values, the way the tests write them.
struct NamespaceValues {
  std::vector<json> pods, services, ingresses, deployments, stateful_sets, daemon_sets,
      replica_sets, cron_jobs, jobs, persistent_volume_claims, events;
  PodMetricsMap pod_metrics;
  std::unordered_set<std::string> config_map_names, secret_names;
  // True means that the list was read, so a name absent from it is known to be missing. With
  // false, an absent name says nothing and its node becomes Unknown.
  bool claims_listed = true, config_maps_listed = true, secrets_listed = true;
};

std::string list_answer(const std::vector<json>& items) {
  return json{
      {"apiVersion", "v1"}, {"kind", "List"}, {"metadata", json::object()}, {"items", items}}
      .dump();
}

// The records of a list, read from the values and from the list answer's
// text: both must read the same.
template <class Record, class FromValue, class FromText>
std::vector<Record> records_both_ways(const std::vector<json>& items, FromValue from_value,
                                      FromText from_text) {
  // The records returned are those from the parsed values. The text is read only to be compared
  // with them, so each namespace test also checks the text readers on its own objects.
  std::vector<Record> values;
  for (const auto& item : items) values.push_back(from_value(item));
  auto texts = from_text(list_answer(items));
  EXPECT_TRUE(texts) << texts.error();
  // Compared only when the text was read, as a failed result has no records to look at. The
  // failure is already reported above, and the test goes on with the records from the values.
  if (texts) EXPECT_TRUE(*texts == values) << list_answer(items);
  return values;
}

NamespaceObjects namespace_records(const NamespaceValues& o) {
  NamespaceObjects r;
  // The three workload kinds share one text reader that is told the kind, but each has its own
  // function for parsed values. The two arguments must name the same kind, or the comparison would
  // set different rules against each other.
  auto workloads = [](const std::vector<json>& items, WorkloadKind kind,
                      WorkloadRecord (*from_value)(const json&)) {
    return records_both_ways<WorkloadRecord>(items, from_value, [&](std::string text) {
      return workload_records_from_text(std::move(text), kind);
    });
  };
  r.pods = records_both_ways<PodRecord>(o.pods, pod_record, pod_records_from_text);
  r.services =
      records_both_ways<ServiceRecord>(o.services, service_record, service_records_from_text);
  r.ingresses =
      records_both_ways<IngressRecord>(o.ingresses, ingress_record, ingress_records_from_text);
  r.deployments = workloads(o.deployments, WorkloadKind::Deployment, deployment_record);
  r.stateful_sets = workloads(o.stateful_sets, WorkloadKind::StatefulSet, stateful_set_record);
  r.daemon_sets = workloads(o.daemon_sets, WorkloadKind::DaemonSet, daemon_set_record);
  r.replica_sets = records_both_ways<ReplicaSetRecord>(o.replica_sets, replica_set_record,
                                                       replica_set_records_from_text);
  r.cron_jobs =
      records_both_ways<CronJobRecord>(o.cron_jobs, cron_job_record, cron_job_records_from_text);
  r.jobs = records_both_ways<JobRecord>(o.jobs, job_record, job_records_from_text);
  r.persistent_volume_claims = records_both_ways<ClaimRecord>(
      o.persistent_volume_claims, claim_record, claim_records_from_text);
  // Events can't use records_both_ways, which makes one record for each item. Events of other
  // types and events without an object name give no record, so the whole list is converted at once
  // and then compared.
  r.events = warning_records(o.events);
  auto texts = warning_records_from_text(list_answer(o.events));
  EXPECT_TRUE(texts && *texts == r.events);
  // Metrics and names are already in the form the build takes, so they are copied without a
  // reading step.
  r.pod_metrics = o.pod_metrics;
  r.config_map_names = o.config_map_names;
  r.secret_names = o.secret_names;
  r.claims_listed = o.claims_listed;
  r.config_maps_listed = o.config_maps_listed;
  r.secrets_listed = o.secrets_listed;
  return r;
}

// Runs values through the records, the builder and finish(), then checks the invariants. A test
// that gets its graph from here need only look at its own nodes and edges.
Graph namespace_graph(const NamespaceValues& objects, bool collapse = false,
                      const usage::ClusterUsage& usage = no_usage) {
  // As in a build: the context's Node first, then the namespace.
  GraphBuilder builder;
  // The Node must be in the graph before a pod can be joined to it: the "schedules" edge would
  // otherwise end at no node and fail the invariants.
  add_context_nodes(builder, "ctx", {k8s_fixture("no.json")});
  std::string ns = "shop";
  add_namespace_objects(builder, NamespaceInput{"ctx", ns, nodes_listed, usage, collapse},
                        namespace_records(objects));
  // finish() hands the graph over and leaves the builder without nodes, so everything has to be
  // added before this line.
  Graph out{builder.finish()};
  expect_model_invariants(out.g);
  return out;
}

// An id is context, kind, namespace and name. Namespaces and Nodes belong to no namespace, so
// their third part is empty and two slashes meet.
const std::string kNs = "ctx/Namespace//shop";
const std::string kNode = "ctx/Node//minikube";
// Fits objects inside "shop" only. For the Namespace and the Node use the two constants above,
// whose namespace part is empty.
std::string id(const char* kind, const std::string& name) {
  return std::string("ctx/") + kind + "/shop/" + name;
}

}  // namespace

// ---- accumulator and node records -----------------------------------------

TEST(GraphBuilder, KeepsTheFirstNodeOfAnIdAndEachEdgeOnce) {
  GraphBuilder b;
  b.add_node(new_node("ctx", "ConfigMap", "shop", "cfg", "Ready", {}, {}, {}, 18));
  // Has the same id as the first node, so all of it is dropped: health stays Ready and size stays
  // 18. Nothing is merged from the later record.
  b.add_node(new_node("ctx", "ConfigMap", "shop", "cfg", "Failed", "other", {}, {}, 99));
  b.add_edge("a", "b", "mounts");
  b.add_edge("a", "b", "mounts");
  b.add_edge("a", "b", "owns");
  b.add_edge("a", "nowhere", "routes");  // an end without a node is stored all the same
  ASSERT_EQ(b.nodes().size(), 1u);
  EXPECT_EQ(b.nodes()[0].health, "Ready");
  EXPECT_EQ(b.nodes()[0].size, 18);
  // Five nodes or edges would be wrong here: the two equal "mounts" calls count once, and "owns"
  // and "routes" once each, which makes 3 edges.
  ASSERT_EQ(b.edges().size(), 3u);
  EXPECT_EQ(b.edges()[1].relation, "owns");
  EXPECT_EQ(b.edges()[1].label, "owns");
  ClusterGraph g = b.finish();
  EXPECT_EQ(g.nodes.size(), 1u);
  EXPECT_TRUE(b.nodes().empty());
}

TEST(GraphBuilder, NodeIdsAndRecords) {
  // The namespace part is kept even when it is empty, so an id has its four parts in fixed places.
  // An empty name likewise leaves only the last slash.
  EXPECT_EQ(node_id("prod", "Node", std::nullopt, "worker"), "prod/Node//worker");
  EXPECT_EQ(node_id("prod", "Pod", "shop", ""), "prod/Pod/shop/");
  GraphNode n = new_node("c", "Pod", "ns", "p", "Warning", "Pending", "5m",
                         {{"BackOff", "again", "Warning"}, {"Failed", "", "Warning"}}, 24);
  EXPECT_EQ(n.id, "c/Pod/ns/p");
  EXPECT_EQ(n.kind_label, "Pod");
  EXPECT_EQ(n.namespace_, "ns");
  // The reasons are taken from the warnings, in the same order, so callers pass the warnings
  // alone.
  EXPECT_THAT(n.warning_reasons, ElementsAre("BackOff", "Failed"));
  ASSERT_TRUE(n.warnings);
  // new_node leaves the figures of pods unset. The one expression covers three optionals and fails
  // if any of them has a value.
  EXPECT_FALSE(n.cpu_millicores || n.restarts || n.containers);
  GraphNode quiet = new_node("c", "Namespace", std::nullopt, "ns", "Ready", {}, {}, {}, 40);
  EXPECT_FALSE(quiet.warnings);
  EXPECT_TRUE(quiet.warning_reasons.empty());
  EXPECT_FALSE(quiet.namespace_);
}

TEST(GraphBuilder, ControllingOwnerIsTheMarkedOneElseTheFirst) {
  auto refs = [](json a, json b) { return json{{"ownerReferences", {a, b}}}; };
  // A reference with controller set to false is not marked. Neither of the two is then, so the
  // first, A, is taken.
  EXPECT_EQ(controller_owner_uid(refs({{"uid", "A"}, {"controller", false}}, {{"uid", "B"}})), "A");
  // Here the mark decides over the order: B is second in the list but is the controller.
  EXPECT_EQ(controller_owner_uid(refs({{"uid", "A"}}, {{"uid", "B"}, {"controller", true}})), "B");
  EXPECT_EQ(controller_owner_uid(json::object()), std::nullopt);
  EXPECT_EQ(controller_owner_uid(json{{"ownerReferences", json::array()}}), std::nullopt);
}

TEST(GraphBuilder, ObjectNodeRegistersItsUidAndReturnsItsIdEvenAsARepeat) {
  GraphBuilder b;
  UidIndex uids;
  json rs = k8s_fixture("rs.json");
  auto first =
      add_object_node(b, uids, "ctx", "ReplicaSet", "icx", object_meta(rs), "Ready", "1/1", {});
  auto again =
      add_object_node(b, uids, "ctx", "ReplicaSet", "icx", object_meta(rs), "Failed", "0/1", {});
  EXPECT_EQ(first, "ctx/ReplicaSet/icx/icx-db-7d4b578979");
  // The repeat returns the same id as the first call, so a caller can add edges from the result
  // without knowing whether the node was new. The node itself stays as first added.
  EXPECT_EQ(again, first);
  ASSERT_EQ(b.nodes().size(), 1u);
  EXPECT_EQ(b.nodes()[0].size, 34);
  EXPECT_TRUE(b.nodes()[0].age);
  // The uid leads to the node's id, its kind and the uid of its owner. These are what
  // resolve_owner needs to walk from a pod's owner upwards.
  const auto& entry = uids.at("6f637a60-a5f3-11e9-990f-42010a800218");
  EXPECT_EQ(entry.id, first);
  EXPECT_EQ(entry.kind, "ReplicaSet");
  EXPECT_EQ(entry.owner_uid, "6f6143bc-a5f3-11e9-990f-42010a800218");

  // An object without metadata still becomes a node, with an empty name at the end of its id.
  // Having no uid, it can't be found as anyone's owner.
  json nameless = json::object();
  EXPECT_EQ(add_object_node(b, uids, "ctx", "Job", "icx", object_meta(nameless), "Unknown", {}, {}),
            "ctx/Job/icx/");
  EXPECT_EQ(uids.size(), 1u);  // no uid: not registered
}

TEST(GraphBuilder, ProgressIsThrottledByTimeAndNewNodes) {
  std::vector<std::size_t> seen;
  GraphProgress progress = [&](ClusterGraph g) {
    EXPECT_EQ(g.kind_order, graph_kinds());
    seen.push_back(g.nodes.size());
  };
  GraphBuilder b;
  // The throttle keeps its state between calls, and the time is passed in, so the test needs no
  // waiting. The delay counts from the last report sent, at t0: 100 ms later is too soon and 400
  // ms is enough, although a call at 1000 ms came in between and sent nothing.
  ProgressThrottle t;
  auto t0 = std::chrono::steady_clock::now();
  using std::chrono::milliseconds;
  report_progress(&progress, t, b, t0);  // nothing built yet
  EXPECT_TRUE(seen.empty());
  b.add_node(new_node("c", "Node", std::nullopt, "a", "Ready", {}, {}, {}, 46));
  report_progress(&progress, t, b, t0);  // the first with nodes always goes out
  report_progress(&progress, t, b, t0 + milliseconds(1000));  // nothing new
  b.add_node(new_node("c", "Node", std::nullopt, "b", "Ready", {}, {}, {}, 46));
  report_progress(&progress, t, b, t0 + milliseconds(100));  // too soon
  report_progress(&progress, t, b, t0 + milliseconds(400));
  // Two reports went out, with one node and with two. Each carries the graph as it stood at that
  // moment.
  EXPECT_THAT(seen, ElementsAre(1u, 2u));
  // Neither a null pointer nor a callback without a target may be called. Both have to pass
  // without effect.
  report_progress(nullptr, t, b, t0 + milliseconds(5000));
  GraphProgress empty;
  report_progress(&empty, t, b, t0 + milliseconds(5000));
}

// ---- single objects --------------------------------------------------------

TEST(NodeHealth, Pods) {
  struct Case {
    const char* what;
    json status;
    // Set apart from the container statuses, because the number of containers comes from the spec.
    // One ready status with 2 here is one of two ready.
    int spec_containers;
    const char* owner_kind;
    std::string_view health;
    std::string detail;
  };
  // Builds a container status that waits for the given reason. The restart count is fixed, since
  // these cases look only at health and detail.
  auto waiting = [](const char* reason, bool ready = false) {
    return json{
        {"ready", ready}, {"restartCount", 2}, {"state", {{"waiting", {{"reason", reason}}}}}};
  };
  auto running = [](bool ready) {
    return json{{"ready", ready}, {"restartCount", 1}, {"state", {{"running", json::object()}}}};
  };
  // A running pod is Ready only if all containers of its spec are ready and there is at least one,
  // so 1 of 2 and 0 of 0 both warn. A failed pod is only a warning when a Job owns it, unless it
  // waits for a failing reason such as ImagePullBackOff. With several waiting containers, any of
  // them can make the pod Failed, but the detail names the first: ContainerCreating, although
  // CrashLoopBackOff decided the health.
  const std::vector<Case> cases = {
      {"status without phase", json{{"conditions", json::array()}}, 1, nullptr, kUnknown,
       "Unknown"},
      {"no status", nullptr, 1, nullptr, kUnknown, "Unknown"},
      {"running, one of two ready",
       {{"phase", "Running"}, {"containerStatuses", {running(true)}}},
       2,
       nullptr,
       kWarning,
       "Running"},
      {"running, no containers in spec",
       {{"phase", "Running"}, {"containerStatuses", json::array()}},
       0,
       nullptr,
       kWarning,
       "Running"},
      {"running, all ready",
       {{"phase", "Running"}, {"containerStatuses", {running(true)}}},
       1,
       nullptr,
       kReady,
       "Running"},
      {"failed pod of a Job", {{"phase", "Failed"}}, 1, "Job", kWarning, "Failed"},
      {"failed pod of a Job that cannot pull",
       {{"phase", "Failed"}, {"containerStatuses", {waiting("ImagePullBackOff")}}},
       1,
       "Job",
       kFailed,
       "ImagePullBackOff"},
      {"failed pod of a ReplicaSet", {{"phase", "Failed"}}, 1, "ReplicaSet", kFailed, "Failed"},
      {"pending, first waits creating, second crash-loops",
       {{"phase", "Pending"},
        {"containerStatuses", {waiting("ContainerCreating"), waiting("CrashLoopBackOff")}}},
       2,
       nullptr,
       kFailed,
       "ContainerCreating"},
      {"lower-case reason is not failing",
       {{"phase", "Running"}, {"containerStatuses", {waiting("crashloopbackoff")}}},
       1,
       nullptr,
       kWarning,
       "Running"},
      {"pending", {{"phase", "Pending"}}, 1, nullptr, kWarning, "Pending"},
      {"succeeded", {{"phase", "Succeeded"}}, 1, nullptr, kReady, "Succeeded"},
  };
  for (const auto& c : cases) {
    json p = k8s_fixture("po.json");
    // A null in the table means that the pod has no status member at all, which differs from a
    // status without a phase.
    if (c.status.is_null())
      p.erase("status");
    else
      p["status"] = c.status;
    // The recorded containers are replaced by the wanted number of bare ones, so that ready
    // containers are counted against the case's figure and not the recording's.
    p["spec"]["containers"] = json::array();
    for (int i = 0; i < c.spec_containers; ++i) p["spec"]["containers"].push_back({{"name", "c"}});
    // The pod's health reads the owner's kind from its references. A case without an owner kind
    // leaves the recorded references as they are.
    if (c.owner_kind) p = owned_by(p, c.owner_kind, "u1");
    PodHealth h = pod_health(p);
    EXPECT_EQ(h.health, c.health) << c.what;
    EXPECT_EQ(h.detail, c.detail) << c.what;
    EXPECT_EQ(h.containers, c.spec_containers) << c.what;
  }
  // Counters from the recorded pod.
  PodHealth recorded = pod_health(k8s_fixture("po.json"));
  EXPECT_EQ(recorded.health, kReady);
  EXPECT_EQ(recorded.ready, 1);
  EXPECT_EQ(recorded.containers, 1);
  json two = {
      {"status", {{"phase", "Running"}, {"containerStatuses", {running(true), running(false)}}}}};
  // Restarts are summed over all containers, 1 and 1, whether ready or not, while only one of the
  // two is counted as ready.
  EXPECT_EQ(pod_health(two).restarts, 2);
  EXPECT_EQ(pod_health(two).ready, 1);
}

TEST(NodeHealth, Jobs) {
  struct Case {
    json status;
    std::string_view health;
    std::string summary;
  };
  json complete = {{"type", "Complete"}, {"status", "True"}};
  json failed = {{"type", "Failed"}, {"status", "True"}, {"reason", "BackoffLimitExceeded"}};
  // Succeeded pods count first: 3 succeeded and 2 failed is Ready, and a Complete condition wins
  // over a Failed one listed before it. Active pods come next, so 1 active and 1 failed reads "1
  // active". A failed Job is a Warning, not Failed, and its text starts with the condition's
  // reason, or with the word Failed when there is none.
  const std::vector<Case> cases = {
      {nullptr, kUnknown, "Unknown"},
      {{{"succeeded", 3}, {"failed", 2}}, kReady, "3 succeeded after 2 failed"},
      {{{"succeeded", 1}}, kReady, "1 succeeded"},
      {{{"active", 1}, {"failed", 1}}, kWarning, "1 active"},
      {{{"failed", 4}, {"conditions", {{{"type", "Failed"}, {"status", "True"}}}}},
       kWarning,
       "Failed: 4 failed"},
      {{{"failed", 6}, {"conditions", {failed}}}, kWarning, "BackoffLimitExceeded: 6 failed"},
      {{{"succeeded", 1}, {"conditions", {failed, complete}}}, kReady, "1 succeeded"},
      {{{"failed", 2}}, kWarning, "2 failed"},
      {json::object(), kUnknown, "Unknown"},
  };
  for (const auto& c : cases) {
    // A missing status is passed as a null pointer, which gives Unknown just as an empty status
    // does.
    JobHealth h = job_health(c.status.is_null() ? nullptr : &c.status);
    EXPECT_EQ(h.health, c.health) << c.status.dump();
    EXPECT_EQ(h.summary, c.summary) << c.status.dump();
  }
}

TEST(NodeHealth, ResourceFiguresSumReadableValues) {
  json p = {{"spec",
             {{"containers",
               {{{"resources",
                  {{"limits", {{"cpu", "500m"}, {"memory", "bad"}}},
                   {"requests", {{"memory", "128Mi"}}}}}},
                {{"resources", {{"limits", {{"cpu", "1"}, {"nvidia.com/gpu", "1"}}}}}},
                {{"name", "no-resources"}}}},
              {"initContainers", {{{"resources", {{"requests", {{"cpu", "4"}}}}}}}}}}};
  PodResourceFigures f = pod_resource_figures(p);
  // 500m and 1 whole CPU are 500 and 1000 millicores, so 1500 in all. The GPU limit beside them
  // has no figure here.
  EXPECT_EQ(f.cpu_limit, 1500.0);
  // 128Mi is 128 times 1048576 bytes. The containers that name no memory request leave the sum
  // alone instead of clearing it.
  EXPECT_EQ(f.memory_request, 134217728.0);
  EXPECT_EQ(f.cpu_request, std::nullopt);   // init containers do not count
  EXPECT_EQ(f.memory_limit, std::nullopt);  // the one value did not read
  json q = {{"spec",
             {{"containers",
               {{{"resources", {{"limits", {{"cpu", "x"}}}}}},
                {{"resources", {{"limits", {{"cpu", "250m"}}}}}}}}}}};
  // A value that doesn't read is passed over, so "x" and 250m give 250. The figure is unset only
  // if no container has a readable value.
  EXPECT_EQ(pod_resource_figures(q).cpu_limit, 250.0);
  EXPECT_EQ(pod_resource_figures(json::object()), PodResourceFigures{});
}

TEST(NodeHealth, AgeInItsLargestWholeUnit) {
  // A fixed present makes the results independent of when the test runs. age() turns a number of
  // seconds into the text of a time that long ago, so reading the time is tested along with it.
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  auto age = [&](std::int64_t seconds) {
    json ts = k8s_time::format_rfc3339(k8s_time::Instant(now - std::chrono::seconds(seconds)));
    return age_text(&ts, now);
  };
  // The pairs lie on both sides of each change of unit. Parts of a unit are cut off, not rounded:
  // 3599 seconds are 59 minutes and 59 seconds and give "59m", and 10 days and 5 hours give "10d".
  EXPECT_EQ(age(59), "59s");
  EXPECT_EQ(age(60), "1m");
  EXPECT_EQ(age(3599), "59m");
  EXPECT_EQ(age(3600), "1h");
  EXPECT_EQ(age(86399), "23h");
  EXPECT_EQ(age(86400), "1d");
  EXPECT_EQ(age(10 * 86400 + 5 * 3600), "10d");
  // A time 30 seconds ahead of the present, as clocks that disagree can give, counts as no age and
  // not as a negative one.
  EXPECT_EQ(age(-30), "0s");
  EXPECT_EQ(age_text(nullptr, now), std::nullopt);
  json bad = "yesterday";
  EXPECT_EQ(age_text(&bad, now), std::nullopt);
}

// ---- warnings --------------------------------------------------------------

namespace {
// Makes a Warning about an object in "shop". The minute sets its place in time, must stay below
// 60, and is what the newest-first order is judged by.
json warning(const std::string& name, const std::string& reason, int minute,
             const char* uid = nullptr, const char* kind = "Pod") {
  json e = k8s_fixture("ev.json");
  e["type"] = "Warning";
  e["reason"] = reason;
  e["message"] = "about " + reason;
  // The recorded object reference is replaced as a whole, so without a uid argument the event
  // names no uid at all.
  e["involvedObject"] = {{"kind", kind}, {"name", name}, {"namespace", "shop"}};
  if (uid) e["involvedObject"]["uid"] = uid;
  e["lastTimestamp"] = fmt::format("2026-12-01T10:{:02}:00Z", minute);
  return e;
}
std::vector<std::string> reasons(const std::vector<NodeWarning>& w) {
  return warning_reasons(w);
}
}  // namespace

TEST(GraphWarnings, TheThreeNewestOfTheObject) {
  // Listed out of time order: the index keeps the newest three, newest first.
  std::vector<json> events = {warning("web", "A", 1), warning("web", "E", 5),
                              warning("web", "B", 2), warning("web", "D", 4),
                              warning("web", "C", 3)};
  const auto records = warning_records(events);
  auto index = attach_warning_events(records);
  // Minutes 5, 4 and 3 are E, D and C. A and B are older and fall out, wherever they stood in the
  // list.
  EXPECT_THAT(reasons(warnings_for(index, "Pod", "shop", "web", std::nullopt)),
              ElementsAre("E", "D", "C"));
  // The lookup needs kind, namespace and name together: another name finds nothing, and neither
  // does the same name in another namespace.
  EXPECT_TRUE(warnings_for(index, "Pod", "shop", "other", std::nullopt).empty());
  EXPECT_TRUE(warnings_for(index, "Pod", "batch", "web", std::nullopt).empty());
}

TEST(GraphWarnings, WhichEventsAreKept) {
  json bare = warning("web", "x", 1);
  bare.erase("reason");
  bare.erase("message");
  json normal = warning("web", "Normal", 2);
  normal["type"] = "Normal";
  json untyped = warning("web", "Untyped", 3);
  untyped.erase("type");
  json lower = warning("web", "Lower", 4);
  // The type is compared exactly, so "warning" in lower case is no Warning.
  lower["type"] = "warning";
  json nameless = warning("web", "Nameless", 5);
  nameless["involvedObject"].erase("name");
  json deployment = warning("web", "ScalingFailed", 6, nullptr, "Deployment");
  const std::vector<json> events = {bare, normal, untyped, lower, nameless, deployment};
  const auto records = warning_records(events);
  auto index = attach_warning_events(records);
  auto pod_warnings = warnings_for(index, "Pod", "shop", "web", std::nullopt);
  // Of the six events only the bare one is left for the pod. Three have another type or none, one
  // names no object, and one is about a Deployment with the pod's name.
  ASSERT_EQ(pod_warnings.size(), 1u);
  // An event without a reason gets "Unknown" and one without a message gets an empty text, so the
  // warning is still shown.
  EXPECT_EQ(pod_warnings[0], (NodeWarning{"Unknown", "", "Warning"}));
  EXPECT_THAT(reasons(warnings_for(index, "Deployment", "shop", "web", std::nullopt)),
              ElementsAre("ScalingFailed"));
}

TEST(GraphWarnings, ARecreatedPodDoesNotInheritItsPredecessorsWarnings) {
  const std::vector<json> events = {warning("web", "OldCrash", 1, "uid-old"),
                                    warning("web", "NewPull", 2, "uid-new"),
                                    warning("web", "NoUid", 3)};
  const auto records = warning_records(events);
  auto index = attach_warning_events(records);
  // An event that names no uid may concern either pod, so both lookups find it. It leads the list
  // because it is the newest, at minute 3, while the other pod's event stays out.
  EXPECT_THAT(reasons(warnings_for(index, "Pod", "shop", "web", "uid-new")),
              ElementsAre("NoUid", "NewPull"));
  EXPECT_THAT(reasons(warnings_for(index, "Pod", "shop", "web", "uid-old")),
              ElementsAre("NoUid", "OldCrash"));
  // An object without a uid finds only the events that name none.
  EXPECT_THAT(reasons(warnings_for(index, "Pod", "shop", "web", std::nullopt)),
              ElementsAre("NoUid"));
}

// ---- relation helpers ------------------------------------------------------

namespace {
UidIndex chain_of_replica_sets(int length) {
  // rs0 owned by rs1 ... owned by rs<length>, which is a Deployment.
  UidIndex uids;
  // Each ReplicaSet names the next as its owner, so the length is also the number of steps from
  // rs0 to the Deployment. A length of 7 makes rs0 to rs6 ReplicaSets and rs7 the Deployment.
  for (int i = 0; i < length; ++i)
    uids[fmt::format("rs{}", i)] = {fmt::format("id-rs{}", i), "ReplicaSet",
                                    fmt::format("rs{}", i + 1)};
  uids[fmt::format("rs{}", length)] = {"id-top", "Deployment", std::nullopt};
  return uids;
}
}  // namespace

TEST(GraphRelations, OwnerWalk) {
  UidIndex uids = {{"dep", {"id-dep", "Deployment", std::nullopt}},
                   {"rs", {"id-rs", "ReplicaSet", "dep"}},
                   {"orphan-rs", {"id-orphan", "ReplicaSet", "missing"}},
                   {"bare-rs", {"id-bare", "ReplicaSet", std::nullopt}}};
  // With the last argument true the walk goes through a ReplicaSet to its owner, so rs gives the
  // Deployment. With false it stops at the object the uid names.
  EXPECT_EQ(resolve_owner("rs", uids, true), "id-dep");
  EXPECT_EQ(resolve_owner("rs", uids, false), "id-rs");
  // The owner isn't in the index, so the ReplicaSet itself is the answer. Its pods keep a parent
  // that has a node, instead of pointing at one nobody read.
  EXPECT_EQ(resolve_owner("orphan-rs", uids, true), "id-orphan");
  EXPECT_EQ(resolve_owner("bare-rs", uids, true), "id-bare");
  EXPECT_EQ(resolve_owner("dep", uids, true), "id-dep");
  // A uid that isn't in the index has no node to give. This is the case in which the namespace
  // holds the pod itself.
  EXPECT_EQ(resolve_owner("nobody", uids, true), std::nullopt);

  // Seven redirections are followed; the eighth gives up.
  EXPECT_EQ(resolve_owner("rs0", chain_of_replica_sets(7), true), "id-top");
  EXPECT_EQ(resolve_owner("rs0", chain_of_replica_sets(8), true), std::nullopt);
  // A cycle of owner references ends instead of looping.
  UidIndex cycle = {{"a", {"id-a", "ReplicaSet", "b"}}, {"b", {"id-b", "ReplicaSet", "a"}}};
  // The walk goes from a to b and back until its steps are used up, then gives no owner, as for a
  // chain that is too long.
  EXPECT_EQ(resolve_owner("a", cycle, true), std::nullopt);
  // Without collapsing no step is taken, so the cycle doesn't matter.
  EXPECT_EQ(resolve_owner("a", cycle, false), "id-a");
}

TEST(GraphRelations, HiddenReplicaSetsAreThoseWhoseOwnerIsIndexed) {
  UidIndex uids = {{"dep", {"id-dep", "Deployment", std::nullopt}},
                   {"rs", {"id-rs", "ReplicaSet", "dep"}},
                   {"orphan-rs", {"id-orphan", "ReplicaSet", "missing"}},
                   {"job", {"id-job", "Job", "dep"}}};
  // Only rs is a ReplicaSet with an indexed owner. This has to agree with resolve_owner: rs is
  // hidden and its pods go to the Deployment, while orphan-rs stays visible and keeps its own. The
  // Job has an indexed owner too, but only ReplicaSets are hidden.
  EXPECT_EQ(hidden_replica_sets(uids, true), (std::unordered_set<std::string>{"rs"}));
  EXPECT_TRUE(hidden_replica_sets(uids, false).empty());
}

TEST(GraphRelations, Selectors) {
  json web = {{"app", "web"}};
  json web_front = {{"app", "web"}, {"tier", "front"}};
  json api = {{"app", "api"}};
  json empty = json::object();
  // Every pair of the selector must be among the labels, and further labels such as the tier do no
  // harm. The reverse at the end fails, because the tier is asked for and absent.
  EXPECT_TRUE(selector_matches(&web, &web_front));
  EXPECT_FALSE(selector_matches(&web, &api));
  EXPECT_FALSE(selector_matches(&web, nullptr));
  EXPECT_FALSE(selector_matches(&web, &empty));
  // An empty selector asks for nothing, yet it matches nothing. Treating it as met by all labels
  // would join a Service without a selection to every pod of its namespace.
  EXPECT_FALSE(selector_matches(&empty, &web));
  EXPECT_FALSE(selector_matches(nullptr, &web));
  EXPECT_FALSE(selector_matches(&web_front, &web));

  // The pod entries hold pointers to these labels, so the labels have to be named variables that
  // outlive the list.
  const Labels web_front_labels = labels_of(&web_front), api_labels = labels_of(&api),
               web_labels = labels_of(&web);
  std::vector<PodEntry> pods = {
      {"p1", &web_front_labels}, {"p2", &api_labels}, {"p3", &web_labels}};
  auto matched = pods_for_selector(pods, selector_of(&web));
  // Both pods labelled "web" are found, in the order of the list. The extra tier label on p1 does
  // not exclude it.
  ASSERT_EQ(matched.size(), 2u);
  EXPECT_EQ(matched[0]->id, "p1");
  EXPECT_EQ(matched[1]->id, "p3");
  EXPECT_TRUE(pods_for_selector(pods, selector_of(&empty)).empty());
}

TEST(GraphRelations, IngressBackends) {
  auto path = [](const char* service) {
    return json{{"path", "/"},
                {"backend", {{"service", {{"name", service}, {"port", {{"number", 80}}}}}}}};
  };
  json ingress = {
      {"spec",
       {{"defaultBackend", {{"service", {{"name", "web"}}}}},
        {"rules",
         {{{"http", {{"paths", {path("web"), path("web")}}}}},
          {{"host", "no-paths"}},
          {{"http",
            {{"paths", {{{"backend", {{"resource", {{"kind", "Bucket"}}}}}}, path("api")}}}}}}}}}};
  // The names come back sorted and once each: "web" is named three times, as the default and in
  // two paths, and "api" comes last in the rules but first here. A rule without paths and a
  // backend that is a resource add no name.
  EXPECT_THAT(ingress_backend_services(ingress), ElementsAre("api", "web"));
  EXPECT_TRUE(ingress_backend_services(json::object()).empty());
  // The recorded Ingress has only the old-style backend fields: no Service names.
  EXPECT_TRUE(ingress_backend_services(k8s_fixture("ing.json")).empty());

  std::unordered_map<std::string, std::string> services = {{"web", "id-web"}};
  // Names without a Service are left out, so of "api" and "web" only the id of "web" remains. An
  // Ingress therefore gets no edge to a Service that doesn't exist.
  auto known = known_service_ids({"api", "web"}, services);
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(*known[0], "id-web");
}

TEST(GraphRelations, PodReferences) {
  json p = {{"spec",
             {{"volumes",
               {{{"name", "kube-api-access-x7k2p"},
                 {"projected", {{"sources", {{{"configMap", {{"name", "kube-root-ca.crt"}}}}}}}}},
                {{"name", "ca"}, {"configMap", {{"name", "kube-root-ca.crt"}}}},
                {{"name", "bundle"},
                 {"projected",
                  {{"sources",
                    {{{"configMap", {{"name", "bundle-cm"}}}},
                     {{"secret", {{"name", "bundle-secret"}}}}}}}}},
                {{"name", "tls"}, {"secret", {{"secretName", "tls"}}}},
                {{"name", "data"}, {"persistentVolumeClaim", {{"claimName", "data"}}}},
                {{"name", "tmp"}, {"emptyDir", json::object()}}}},
              {"containers",
               {{{"name", "a"},
                 {"env",
                  {{{"name", "K"}, {"valueFrom", {{"secretKeyRef", {{"name", "tls"}}}}}},
                   {{"name", "V"}, {"value", "plain"}}}}},
                {{"name", "b"},
                 {"env",
                  {{{"name", "K"}, {"valueFrom", {{"secretKeyRef", {{"name", "tls"}}}}}},
                   {{"name", "C"}, {"valueFrom", {{"configMapKeyRef", {{"name", "app"}}}}}}}}}}},
              {"initContainers",
               {{{"name", "init"},
                 {"envFrom",
                  {{{"secretRef", {{"name", "init-secret"}}}},
                   {{"configMapRef", {{"name", "init-cm"}}}}}}}}},
              {"ephemeralContainers",
               {{{"name", "debug"}, {"envFrom", {{{"secretRef", {{"name", "debug"}}}}}}}}}}}};
  // References are gathered from volumes, from the sources of projected volumes, and from env and
  // envFrom of containers and init containers. Each name is kept once and in sorted order, so
  // "tls", named by a volume and two containers, appears once.
  PodReferences refs = pod_volumes(p);
  EXPECT_THAT(refs.claims, ElementsAre("data"));
  EXPECT_THAT(refs.config_maps, ElementsAre("app", "bundle-cm", "init-cm", "kube-root-ca.crt"));
  // The "debug" Secret is named by an ephemeral container only and is not expected here, as those
  // containers are not looked at.
  EXPECT_THAT(refs.secrets, ElementsAre("bundle-secret", "init-secret", "tls"));
  EXPECT_EQ(pod_volumes(json::object()), PodReferences{});
  // The recorded pod's service account token volume is an ordinary secret volume.
  EXPECT_THAT(pod_volumes(k8s_fixture("po.json")).secrets, ElementsAre("default-token-9ph8s"));
}

// ---- records from list texts -----------------------------------------------

namespace {
// The records of one item read from a list answer's text and from the same
// item parsed: the two must agree.
template <class FromValue, class FromText>
void expect_read_alike(const char* what, std::string_view item, FromValue from_value,
                       FromText from_text) {
  // The item's text is put in as it stands. Parsing and writing it first would lose the repeated
  // keys and alter the huge numbers that the text reader has to handle here. Doubled braces are
  // how fmt writes a single one.
  auto texts = from_text(fmt::format(R"({{"kind":"List","items":[{}]}})", item));
  ASSERT_TRUE(texts) << what << ": " << texts.error();
  // The comparison below takes the first record, so there must be exactly one. Items that may give
  // no record, as some events do, can't be tested with this helper.
  ASSERT_EQ(texts->size(), 1u) << what;
  EXPECT_TRUE(texts->front() == from_value(json::parse(item))) << what;
}
}  // namespace

TEST(GraphRecords, ListTextsReadAsParsedValuesDo) {
  // Nulls, members of other types, repeated keys (the last one counts),
  // integers beyond every range and times that do not read.
  const std::vector<std::pair<const char*, const char*>> pods = {
      {"nulls", R"({"metadata":null,"spec":null,"status":null})"},
      {"empty", "{}"},
      {"not an object", "[1,2]"},
      {"mistyped members",
       R"({"metadata":{"name":5,"uid":null,"labels":{"app":"web","n":1},"ownerReferences":"x",
           "creationTimestamp":"not a time"},
           "spec":{"nodeName":7,"containers":[null,{"resources":{"limits":{"cpu":2,"memory":"1Gi"}}}],
                   "volumes":"none","initContainers":{"envFrom":[]}},
           "status":{"phase":3,"containerStatuses":[{"ready":"true","restartCount":9223372036854775808},
                     {"ready":true,"restartCount":-2147483649,"state":{"waiting":{"reason":null}}}]}})"},
      {"repeated keys",
       R"({"metadata":{"name":"a","name":"b","labels":{"zone":"z","app":"web","tier":"x","app":"api","tier":1},
           "ownerReferences":[null,{"uid":"u2","controller":true,"kind":"Job"},{"uid":"u3","controller":true}]},
           "spec":{"nodeName":"n1","nodeName":"n2","volumes":[{"name":"v","configMap":{"name":"a","name":"b"}}]},
           "status":{"phase":"Pending","phase":"Failed"}})"},
      {"references of every kind",
       R"({"metadata":{"name":"p","uid":"","creationTimestamp":"2026-01-02T03:04:05Z"},
           "spec":{"volumes":[{"name":"kube-api-access-1","projected":{"sources":[{"configMap":{"name":"ca"}}]}},
                              {"name":"b","projected":{"sources":[{"secret":{"name":"s"}},null]}},
                              {"name":"c","persistentVolumeClaim":{"claimName":"data"}},
                              {"name":"d","secret":{"secretName":"tls"}}],
                   "containers":[{"env":[{"valueFrom":{"configMapKeyRef":{"name":"env-cm"}}},{"value":"x"}],
                                  "resources":{"requests":{"cpu":"250m","memory":"64Mi"}}}],
                   "initContainers":[{"envFrom":[{"secretRef":{"name":"init"}}]}]},
           "status":{"phase":"Running","containerStatuses":[{"ready":true,"restartCount":4,
                     "state":{"waiting":{"reason":"CrashLoopBackOff"}}}]}})"},
  };
  for (const auto& [what, item] : pods)
    expect_read_alike(what, item, pod_record, pod_records_from_text);

  const std::vector<std::pair<const char*, const char*>> workloads = {
      {"float and huge counts",
       R"({"spec":{"replicas":3.0},"status":{"readyReplicas":4294967296}})"},
      {"negative and text counts", R"({"spec":{"replicas":-1},"status":{"readyReplicas":"2"}})"},
      {"no spec", R"({"metadata":{"name":"d"},"status":{"readyReplicas":2,"numberReady":1}})"},
  };
  for (const auto& [what, item] : workloads) {
    // The item without a spec has both readyReplicas 2 and numberReady 1. With different numbers,
    // a reader that takes the count of the other kind no longer agrees with the one that takes its
    // own.
    for (auto kind : {WorkloadKind::Deployment, WorkloadKind::DaemonSet})
      expect_read_alike(
          what, item,
          [&](const json& v) {
            // The function for values has to be chosen by the same kind that the text reader is
            // given, or the two would rightly differ.
            return kind == WorkloadKind::Deployment ? deployment_record(v) : daemon_set_record(v);
          },
          [&](std::string text) { return workload_records_from_text(std::move(text), kind); });
    expect_read_alike(what, item, replica_set_record, replica_set_records_from_text);
  }
  // The reference marked as controller has no uid, and the one with a uid isn't marked. Both
  // readers have to settle this in the same way.
  expect_read_alike("owner without uid",
                    R"({"metadata":{"ownerReferences":[{"controller":true},{"uid":"b"}]}})",
                    replica_set_record, replica_set_records_from_text);
  // The item serves as its own name in the failure message. Between them these have a status that
  // is a list, conditions that are null and a reason that is a number.
  for (const char* item :
       {R"({"status":[]})", R"({"status":{"conditions":null,"failed":2}})",
        R"({"status":{"conditions":[{"type":"Failed","status":"True","reason":7}],"failed":1}})"})
    expect_read_alike(item, item, job_record, job_records_from_text);
  for (const char* item : {R"({"spec":{"suspend":"true"}})", R"({"spec":{"suspend":true}})"})
    expect_read_alike(item, item, cron_job_record, cron_job_records_from_text);
  for (const char* item : {R"({"status":{"phase":null}})", R"({"status":"Bound"})"})
    expect_read_alike(item, item, claim_record, claim_records_from_text);
  for (const char* item : {R"({"spec":{"selector":{"tier":"db","app":"web","app":null}}})",
                           R"({"spec":{"selector":[]}})", R"({"spec":{"selector":{"n":1}}})"})
    expect_read_alike(item, item, service_record, service_records_from_text);
  for (const char* item :
       {R"({"spec":{"defaultBackend":{"service":{"name":1}},"rules":[{"http":{"paths":null}},
           {"http":{"paths":[{"backend":{"service":{"name":"b"}}},{"backend":{"service":{"name":"a"}}}]}}]}})",
        R"({"spec":null})"})
    expect_read_alike(item, item, ingress_record, ingress_records_from_text);

  // Events: only Warnings about a named object make records; the first
  // time that reads is the event's.
  auto one_warning = [](const json& e) { return warning_records({e}); };
  for (
      const char* item :
      {R"({"type":"Warning","involvedObject":{"kind":"Pod","name":"p","uid":null},"reason":null,
           "lastTimestamp":"soon","series":{"lastObservedTime":"2026-01-02T03:04:05.123456Z"}})",
       R"({"type":"Warning","involvedObject":{"kind":"Pod","name":"p","namespace":"shop","uid":"u"},
           "message":"m","eventTime":"2026-01-02T03:04:05Z","firstTimestamp":"2025-01-01T00:00:00Z"})",
       R"({"type":"Warning","type":"Normal","involvedObject":{"kind":"Pod","name":"p"}})",
       R"({"type":"Warning","involvedObject":{"kind":"Pod","name":null}})"}) {
    auto texts = warning_records_from_text(fmt::format(R"({{"items":[{}]}})", item));
    ASSERT_TRUE(texts) << item;
    EXPECT_TRUE(*texts == one_warning(json::parse(item))) << item;
  }
  auto with_series =
      warning_records({json::parse(R"({"type":"Warning","involvedObject":{"kind":"Pod","name":"p"},
                      "lastTimestamp":"soon","series":{"lastObservedTime":"2026-01-02T03:04:05Z"}})")});
  // The one event must make one record before its fields are looked at. It has no reason, so
  // "Unknown" stands in.
  ASSERT_EQ(with_series.size(), 1u);
  EXPECT_EQ(with_series[0].reason, "Unknown");
  // "soon" is no time, so the series' time is taken. The count can be compared with time_ns
  // directly only as long as the parsed time is counted in nanoseconds.
  EXPECT_EQ(with_series[0].time_ns,
            k8s_time::parse_rfc3339("2026-01-02T03:04:05Z")->time_since_epoch().count());

  // A selector value that is not a text matches no pod.
  const json one = {{"app", 1}};
  EXPECT_FALSE(selector_matches(selector_of(&one), labels_of(&one)));
}

TEST(GraphRecords, TextsTheFastReaderRefusesStillRead) {
  // An integer beyond 64 bits, and a byte order mark: read the way of
  // parsed values, to the same records.
  const std::string huge =
      R"({"items":[{"metadata":{"name":"p","resourceVersion":1},"spec":{"priority":18446744073709551616},
          "status":{"phase":"Running","containerStatuses":[{"ready":true,"restartCount":1}]}}]})";
  // The priority is 2 to the power of 64, one more than the largest unsigned 64-bit integer. No
  // record uses it, but it must not cost the pod around it.
  auto pods = pod_records_from_text(huge);
  ASSERT_TRUE(pods) << pods.error();
  ASSERT_EQ(pods->size(), 1u);
  EXPECT_EQ(pods->front().meta.name, "p");
  EXPECT_EQ(pods->front().health.restarts, 1);
  // Agreement with the parsed item shows that the second way of reading gives the same record, not
  // merely some record.
  EXPECT_TRUE(pods->front() == pod_record(json::parse(huge)["items"][0]));

  auto names = names_from_text(
      "\xEF\xBB\xBF"
      R"({"items":[{"metadata":{"name":"cfg"}},{"metadata":{}}]})");
  ASSERT_TRUE(names) << names.error();
  // The second item has no name and is left out instead of adding an empty one.
  EXPECT_THAT(*names, ElementsAre("cfg"));

  // What is no list is refused as decoding refuses it.
  EXPECT_FALSE(pod_records_from_text("[]"));
  EXPECT_FALSE(pod_records_from_text(R"({"kind":"Status"})"));
  EXPECT_FALSE(pod_records_from_text("{"));
  // Null items are an empty list, and reading succeeds. That differs from the Status object above,
  // which has no items at all and is an error: taking it for an empty list would hide a failed
  // request.
  auto none = pod_records_from_text(R"({"items":null})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// ---- one namespace's nodes and edges ---------------------------------------

TEST(NamespaceGraph, AnEmptyNamespaceStillHasItsReadyNode) {
  Graph g = namespace_graph({});
  EXPECT_THAT(g.ids(), ElementsAre(kNode, kNs));
  const GraphNode* ns = g.node(kNs);
  EXPECT_EQ(ns->health, "Ready");
  // The Namespace node has its own name but no namespace, in line with the empty part in its id.
  EXPECT_FALSE(ns->namespace_);
  EXPECT_FALSE(ns->status || ns->age);
  EXPECT_EQ(ns->size, 40);
  EXPECT_TRUE(g.g.edges.empty());
}

TEST(NamespaceGraph, ReplicaCountsGiveHealthAndStatus) {
  struct Case {
    json replicas, ready;
    const char* health;
    const char* status;
  };
  // All wanted replicas ready gives Ready, some gives Warning, none gives Failed, and none wanted
  // gives Unknown. A missing ready count is 0. A Deployment without a replica count wants 1, so 1
  // ready reads "1/1".
  const std::vector<Case> cases = {{3, 3, "Ready", "3/3"},   {3, 1, "Warning", "1/3"},
                                   {3, 0, "Failed", "0/3"},  {3, nullptr, "Failed", "0/3"},
                                   {0, 0, "Unknown", "0/0"}, {nullptr, 1, "Ready", "1/1"}};
  NamespaceValues objects;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case needs its own name and uid: with a repeated name the builder would keep only the
    // first Deployment, and the later cases would be checked against its figures.
    json d = with_meta(k8s_fixture("dp.json"), fmt::format("d{}", i), fmt::format("u{}", i));
    if (cases[i].replicas.is_null())
      d["spec"].erase("replicas");
    else
      d["spec"]["replicas"] = cases[i].replicas;
    // Null removes the member, which is how a missing count differs from a count of 0 in this
    // table.
    if (cases[i].ready.is_null())
      d["status"].erase("readyReplicas");
    else
      d["status"]["readyReplicas"] = cases[i].ready;
    objects.deployments.push_back(d);
  }
  json rs = with_meta(k8s_fixture("rs.json"), "lone-rs", "rs-uid");
  rs["spec"].erase("replicas");
  rs["status"].erase("readyReplicas");
  objects.replica_sets.push_back(rs);
  objects.daemon_sets.push_back(with_meta(k8s_fixture("ds.json"), "ds", "ds-uid"));
  objects.stateful_sets.push_back(with_meta(k8s_fixture("sts.json"), "sts", "sts-uid"));
  Graph g = namespace_graph(objects);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const GraphNode* n = g.node(id("Deployment", fmt::format("d{}", i)));
    ASSERT_TRUE(n) << i;
    EXPECT_EQ(n->health, cases[i].health) << i;
    EXPECT_EQ(n->status, cases[i].status) << i;
    EXPECT_EQ(n->size, 34);
    EXPECT_TRUE(g.edge(kNs, n->id, "contains"));
  }
  // A ReplicaSet without replicas wants none, unlike a Deployment.
  EXPECT_EQ(g.node(id("ReplicaSet", "lone-rs"))->health, "Unknown");
  EXPECT_EQ(g.node(id("ReplicaSet", "lone-rs"))->status, "0/0");
  EXPECT_EQ(g.node(id("DaemonSet", "ds"))->status, "2/2");
  EXPECT_EQ(g.node(id("StatefulSet", "sts"))->health, "Ready");
  EXPECT_EQ(g.node(id("StatefulSet", "sts"))->status, "4/4");
}

namespace {
// Deployment D, its ReplicaSet R and R's pods P1 and P2.
NamespaceValues deployment_with_pods() {
  // The objects are chained by uid: both pods name r-uid and the ReplicaSet names d-uid. owned_by
  // goes around with_meta, which would otherwise remove the reference again.
  NamespaceValues o;
  o.deployments.push_back(with_meta(k8s_fixture("dp.json"), "d", "d-uid"));
  o.replica_sets.push_back(
      owned_by(with_meta(k8s_fixture("rs.json"), "r", "r-uid"), "Deployment", "d-uid"));
  o.pods.push_back(owned_by(pod("p1", "p1-uid"), "ReplicaSet", "r-uid"));
  o.pods.push_back(owned_by(pod("p2", "p2-uid"), "ReplicaSet", "r-uid"));
  return o;
}
}  // namespace

TEST(NamespaceGraph, DeploymentOwnsReplicaSetOwnsPods) {
  Graph g = namespace_graph(deployment_with_pods(), false);
  // The order is fixed too: the Node, the Namespace, then the owners before the pods they own.
  EXPECT_THAT(g.ids(), ElementsAre(kNode, kNs, id("Deployment", "d"), id("ReplicaSet", "r"),
                                   id("Pod", "p1"), id("Pod", "p2")));
  EXPECT_TRUE(g.edge(id("Deployment", "d"), id("ReplicaSet", "r"), "owns"));
  EXPECT_TRUE(g.edge(id("ReplicaSet", "r"), id("Pod", "p1"), "owns"));
  EXPECT_TRUE(g.edge(id("ReplicaSet", "r"), id("Pod", "p2"), "owns"));
  EXPECT_TRUE(g.edge(kNs, id("Deployment", "d"), "contains"));
  // The namespace contains the Deployment, which owns the ReplicaSet, which owns two pods: 1 + 1 +
  // 2. Objects with an owner in the graph get no "contains" edge of their own.
  EXPECT_EQ(g.g.edges.size(), 4u);
}

TEST(NamespaceGraph, CollapsingHidesReplicaSetsWhoseOwnerIsThere) {
  Graph g = namespace_graph(deployment_with_pods(), true);
  EXPECT_THAT(g.ids(),
              ElementsAre(kNode, kNs, id("Deployment", "d"), id("Pod", "p1"), id("Pod", "p2")));
  // The pods still name the ReplicaSet as their owner. The edge goes to the Deployment because the
  // walk passes through the hidden ReplicaSet.
  EXPECT_TRUE(g.edge(id("Deployment", "d"), id("Pod", "p1"), "owns"));
  EXPECT_TRUE(g.edge(id("Deployment", "d"), id("Pod", "p2"), "owns"));
  EXPECT_TRUE(g.edge(kNs, id("Deployment", "d"), "contains"));
  // One "contains" and two "owns". A fourth edge would mean that something still refers to the
  // hidden ReplicaSet.
  EXPECT_EQ(g.g.edges.size(), 3u);

  // Without its Deployment the ReplicaSet stays, contained by the namespace.
  NamespaceValues alone = deployment_with_pods();
  // d-uid is no longer in the index, so the ReplicaSet may not be hidden even when collapsing.
  // Hiding it would leave its two pods without a parent.
  alone.deployments.clear();
  Graph h = namespace_graph(alone, true);
  EXPECT_TRUE(h.edge(kNs, id("ReplicaSet", "r"), "contains"));
  EXPECT_TRUE(h.edge(id("ReplicaSet", "r"), id("Pod", "p1"), "owns"));
}

TEST(NamespaceGraph, CronJobOwnsItsJobsEvenBeforeTheyHavePods) {
  NamespaceValues o;
  json cj = with_meta(k8s_fixture("cj.json"), "hello", "cj-uid");
  // A suspended CronJob is a Warning with the status "Suspended", whatever its Jobs did.
  cj["spec"]["suspend"] = true;
  o.cron_jobs.push_back(cj);
  o.jobs.push_back(
      owned_by(with_meta(k8s_fixture("job.json"), "hello-1", "j1"), "CronJob", "cj-uid"));
  o.jobs.push_back(
      owned_by(with_meta(k8s_fixture("job.json"), "hello-2", "j2"), "CronJob", "cj-uid"));
  // The uid "gone" belongs to no object read. The Job is therefore treated like one without an
  // owner.
  o.jobs.push_back(owned_by(with_meta(k8s_fixture("job.json"), "stray", "j3"), "CronJob", "gone"));
  o.pods.push_back(owned_by(pod("hello-1-abc"), "Job", "j1"));
  Graph g = namespace_graph(o);
  const GraphNode* cron = g.node(id("CronJob", "hello"));
  ASSERT_TRUE(cron);
  EXPECT_EQ(cron->health, "Warning");
  EXPECT_EQ(cron->status, "Suspended");
  // The whole list is compared, so this also shows that an owned Job has no "contains" edge beside
  // its "owns" edge.
  EXPECT_THAT(g.edges_to(id("Job", "hello-1")), ElementsAre(id("CronJob", "hello") + " owns"));
  EXPECT_THAT(g.edges_to(id("Job", "hello-2")), ElementsAre(id("CronJob", "hello") + " owns"));
  EXPECT_THAT(g.edges_to(id("Pod", "hello-1-abc")), ElementsAre(id("Job", "hello-1") + " owns"));
  // A Job whose owner was not read does not float: the namespace holds it.
  EXPECT_THAT(g.edges_to(id("Job", "stray")), ElementsAre(kNs + " contains"));
  EXPECT_EQ(g.node(id("Job", "hello-1"))->status, "1 succeeded");
}

TEST(NamespaceGraph, PodsWithoutAReadOwnerAndPlacement) {
  NamespaceValues o;
  json bare = pod("bare");
  bare["spec"]["nodeName"] = "minikube";
  // Its owner is a Node, whose uid isn't among those of the namespace's objects, so the namespace
  // holds the pod as it does one without an owner.
  json static_pod = owned_by(pod("static"), "Node", "node-uid");
  static_pod["spec"]["nodeName"] = "unlisted";
  json unscheduled = pod("unscheduled");
  unscheduled["spec"].erase("nodeName");
  o.pods = {bare, static_pod, unscheduled};
  Graph g = namespace_graph(o);
  for (const char* name : {"bare", "static", "unscheduled"})
    EXPECT_TRUE(g.edge(kNs, id("Pod", name), "contains")) << name;
  EXPECT_TRUE(g.edge(id("Pod", "bare"), kNode, "schedules"));
  // Three "contains" edges and one "schedules" edge. The node "unlisted" gets none, since there is
  // no Node in the graph for it to end at.
  EXPECT_EQ(g.g.edges.size(), 4u);
}

TEST(NamespaceGraph, MountsAndMissingReferences) {
  NamespaceValues o;
  json claim = with_meta(k8s_fixture("pvc.json"), "data");
  json pending = with_meta(k8s_fixture("pvc.json"), "pending");
  pending["status"]["phase"] = "Pending";
  json unknown = with_meta(k8s_fixture("pvc.json"), "nostatus");
  unknown.erase("status");
  o.persistent_volume_claims = {claim, pending, unknown};
  json p = pod("p");
  // Each kind is named twice, once with a name that exists and once with one that doesn't, so a
  // single pod shows both outcomes for all three kinds.
  p["spec"]["volumes"] = {{{"name", "a"}, {"persistentVolumeClaim", {{"claimName", "data"}}}},
                          {{"name", "b"}, {"persistentVolumeClaim", {{"claimName", "gone"}}}},
                          {{"name", "c"}, {"configMap", {{"name", "cfg"}}}},
                          {{"name", "d"}, {"configMap", {{"name", "no-cfg"}}}},
                          {{"name", "e"}, {"secret", {{"secretName", "tls"}}}},
                          {{"name", "f"}, {"secret", {{"secretName", "no-tls"}}}}};
  // Names a ConfigMap that the first pod already names, to check that one node serves both pods.
  json q = pod("q");
  q["spec"]["volumes"] = {{{"name", "c"}, {"configMap", {{"name", "cfg"}}}}};
  o.pods = {p, q};
  o.config_map_names = {"cfg"};
  o.secret_names = {"tls"};
  Graph g = namespace_graph(o);

  EXPECT_EQ(g.node(id("PersistentVolumeClaim", "data"))->health, "Ready");
  EXPECT_EQ(g.node(id("PersistentVolumeClaim", "data"))->status, "Bound");
  EXPECT_EQ(g.node(id("PersistentVolumeClaim", "pending"))->health, "Warning");
  EXPECT_EQ(g.node(id("PersistentVolumeClaim", "nostatus"))->status, "Unknown");
  EXPECT_EQ(g.node(id("PersistentVolumeClaim", "nostatus"))->health, "Unknown");
  // An existing ConfigMap or Secret has no status text, because only its name is known. A missing
  // one still gets a node, Failed and "Missing", so that the pod's "mounts" edge has an end and
  // the fault can be seen.
  for (const auto& [kind, name, health, status] :
       std::vector<std::tuple<const char*, const char*, const char*, std::optional<std::string>>>{
           {"PersistentVolumeClaim", "gone", "Failed", "Missing"},
           {"ConfigMap", "cfg", "Ready", std::nullopt},
           {"ConfigMap", "no-cfg", "Failed", "Missing"},
           {"Secret", "tls", "Ready", std::nullopt},
           {"Secret", "no-tls", "Failed", "Missing"}}) {
    const GraphNode* n = g.node(id(kind, name));
    ASSERT_TRUE(n) << name;
    EXPECT_EQ(n->health, health) << name;
    EXPECT_EQ(n->status, status) << name;
    EXPECT_FALSE(n->age) << name;
    EXPECT_TRUE(g.edge(id("Pod", "p"), n->id, "mounts")) << name;
  }
  EXPECT_EQ(g.node(id("ConfigMap", "cfg"))->size, 18);
  // A second pod's reference adds an edge, not a node.
  EXPECT_TRUE(g.edge(id("Pod", "q"), id("ConfigMap", "cfg"), "mounts"));
  // These are "cfg" and "no-cfg". The second pod's reference to "cfg" must not make a third.
  EXPECT_EQ(std::count_if(g.g.nodes.begin(), g.g.nodes.end(),
                          [](const GraphNode& n) { return n.kind == "ConfigMap"; }),
            2);

  // When the namespace's lists could not be read, nothing is known missing.
  NamespaceValues unread;
  unread.pods = {p};
  // The names are just as absent as before, but now the lists count as unread. The same references
  // must therefore give Unknown without a status, instead of Failed and "Missing".
  unread.claims_listed = unread.config_maps_listed = unread.secrets_listed = false;
  Graph u = namespace_graph(unread);
  for (const auto& [kind, name] : std::vector<std::pair<const char*, const char*>>{
           {"PersistentVolumeClaim", "gone"}, {"ConfigMap", "cfg"}, {"Secret", "no-tls"}}) {
    EXPECT_EQ(u.node(id(kind, name))->health, "Unknown") << name;
    EXPECT_EQ(u.node(id(kind, name))->status, std::nullopt) << name;
  }
}

// A ConfigMap or Secret a pod names with `optional: true` is no fault when
// it is absent, wherever the pod names it; one that exists is still mounted,
// and a name that another reference requires is still missing.
TEST(NamespaceGraph, OptionalReferencesAreNeverMissing) {
  NamespaceValues o;
  json p = pod("p");
  p["spec"]["volumes"] = {
      {{"name", "a"}, {"configMap", {{"name", "opt-vol"}, {"optional", true}}}},
      {{"name", "b"}, {"secret", {{"secretName", "opt-secret"}, {"optional", true}}}},
      {{"name", "c"},
       {"projected",
        {{"sources", {{{"configMap", {{"name", "opt-projected"}, {"optional", true}}}}}}}}},
      {{"name", "d"}, {"configMap", {{"name", "cfg"}, {"optional", true}}}}};
  // The ConfigMap "both" is optional here and required by the env entry below, which is the case
  // where the two have to be weighed against each other.
  p["spec"]["containers"][0]["envFrom"] = {
      {{"secretRef", {{"name", "opt-env"}, {"optional", true}}}},
      {{"configMapRef", {{"name", "both"}, {"optional", true}}}}};
  p["spec"]["containers"][0]["env"] = {
      {{"name", "K"},
       {"valueFrom", {{"configMapKeyRef", {{"name", "opt-key"}, {"optional", true}}}}}},
      {{"name", "R"}, {"valueFrom", {{"configMapKeyRef", {{"name", "both"}}}}}}};
  o.pods = {p};
  o.config_map_names = {"cfg"};
  PodReferences refs = pod_volumes(p);
  // One required reference is enough to make a name required, and it is then left out of the
  // optional names, so "both" stands only here.
  EXPECT_THAT(refs.config_maps, ElementsAre("both"));
  EXPECT_THAT(refs.optional_config_maps, ElementsAre("cfg", "opt-key", "opt-projected", "opt-vol"));
  EXPECT_THAT(refs.optional_secrets, ElementsAre("opt-env", "opt-secret"));

  Graph g = namespace_graph(o);
  for (const auto& [kind, name] : std::vector<std::pair<const char*, const char*>>{
           {"ConfigMap", "opt-vol"},
           {"Secret", "opt-secret"},
           {"ConfigMap", "opt-projected"},
           {"Secret", "opt-env"},
           {"ConfigMap", "opt-key"}})
    EXPECT_FALSE(g.node(id(kind, name))) << name;
  // An optional reference to something that exists is treated like any other, with a node and a
  // "mounts" edge.
  EXPECT_EQ(g.node(id("ConfigMap", "cfg"))->health, "Ready");
  EXPECT_TRUE(g.edge(id("Pod", "p"), id("ConfigMap", "cfg"), "mounts"));
  // Absent from the known names and required by one reference, so it is a fault although another
  // reference calls it optional.
  EXPECT_EQ(g.node(id("ConfigMap", "both"))->status, "Missing");

  // Unread lists leave an optional reference unknown, as any other.
  NamespaceValues unread;
  unread.pods = {p};
  unread.config_maps_listed = unread.secrets_listed = false;
  EXPECT_EQ(namespace_graph(unread).node(id("Secret", "opt-env"))->health, "Unknown");
}

TEST(NamespaceGraph, ServicesRouteToThePodsTheySelect) {
  NamespaceValues o;
  json web = pod("web-1");
  web["metadata"]["labels"] = {{"app", "web"}, {"tier", "front"}};
  json api = pod("api-1");
  api["metadata"]["labels"] = {{"app", "api"}};
  o.pods = {web, api};
  // A null selector removes the member, so that a Service without a selector can be told from one
  // whose selector is empty.
  auto service = [](const char* name, json selector) {
    json s = with_meta(k8s_fixture("svc.json"), name);
    if (selector.is_null())
      s["spec"].erase("selector");
    else
      s["spec"]["selector"] = selector;
    return s;
  };
  o.services = {service("web", {{"app", "web"}}), service("none", nullptr),
                service("empty", json::object()), service("nobody", {{"app", "db"}})};
  Graph g = namespace_graph(o);
  EXPECT_EQ(g.node(id("Service", "web"))->health, "Ready");
  // The number is that of the pods selected: web-1 has the label and api-1 does not.
  EXPECT_EQ(g.node(id("Service", "web"))->status, "1 endpoint(s)");
  EXPECT_TRUE(g.edge(id("Service", "web"), id("Pod", "web-1"), "routes"));
  EXPECT_FALSE(g.edge(id("Service", "web"), id("Pod", "api-1"), "routes"));
  // Without a selector, or with an empty one, there is nothing to judge the Service by. It has no
  // pods, but that makes it Unknown and not Failed.
  for (const char* name : {"none", "empty"}) {
    EXPECT_EQ(g.node(id("Service", name))->health, "Unknown") << name;
    EXPECT_EQ(g.node(id("Service", name))->status, "0 endpoint(s)") << name;
  }
  // This one does ask for pods, by a label that neither pod has. Selecting none is a fault here.
  EXPECT_EQ(g.node(id("Service", "nobody"))->health, "Failed");
  for (const char* name : {"web", "none", "empty", "nobody"})
    EXPECT_TRUE(g.edge(kNs, id("Service", name), "contains")) << name;
}

TEST(NamespaceGraph, IngressesRouteToTheirServices) {
  NamespaceValues o;
  o.services = {with_meta(k8s_fixture("svc.json"), "web")};
  // Puts all backends into the paths of one rule. An empty list still makes the rule, only without
  // paths, which has to count as no backend.
  auto ingress = [](const char* name, std::vector<const char*> backends) {
    json i = with_meta(k8s_fixture("ing.json"), name);
    json paths = json::array();
    for (const char* b : backends)
      paths.push_back({{"path", "/"}, {"backend", {{"service", {{"name", b}}}}}});
    i["spec"]["rules"] = {{{"http", {{"paths", paths}}}}};
    return i;
  };
  o.ingresses = {ingress("both", {"web", "api"}), ingress("web-only", {"web"}),
                 ingress("none", {})};
  Graph g = namespace_graph(o);
  const GraphNode* both = g.node(id("Ingress", "both"));
  // "web" has a Service and "api" has none, so part of the Ingress works. The status still counts
  // both names, while the only "routes" edge goes to "web".
  EXPECT_EQ(both->health, "Warning");
  EXPECT_EQ(both->status, "2 backend(s)");
  EXPECT_EQ(both->size, 32);
  EXPECT_TRUE(g.edge(both->id, id("Service", "web"), "routes"));
  EXPECT_EQ(g.node(id("Ingress", "web-only"))->health, "Ready");
  // An Ingress that names no backend can't be right or wrong, so it is Unknown like a Service
  // without a selector.
  EXPECT_EQ(g.node(id("Ingress", "none"))->health, "Unknown");
  EXPECT_EQ(g.node(id("Ingress", "none"))->status, "0 backend(s)");
  for (const char* name : {"both", "web-only", "none"})
    EXPECT_TRUE(g.edge(kNs, id("Ingress", name), "contains"));
}

TEST(NamespaceGraph, PodFiguresFromMetricsAndUsage) {
  usage::ClusterUsage u;
  usage::PodUsage reading;
  // Differs on purpose from the 250 in pod_metrics below, so that the test shows which of the two
  // sources the node takes.
  reading.cpu_millicores = 900;
  reading.memory_bytes = 1e9;
  reading.network = usage::PodNetworkUsage{100.0, 50.0, 2, 3};
  u.pods[{"shop", "measured"}] = reading;
  usage::PodUsage first;
  first.cpu_millicores = 10;
  // Has error counts but no rates. The two are set apart so that a missing rate does not hide the
  // errors.
  first.network = usage::PodNetworkUsage{std::nullopt, std::nullopt, 1, 0};
  u.pods[{"shop", "first-reading"}] = first;
  u.pods[{"other", "unmeasured"}] = reading;  // another namespace's pod of the same name

  NamespaceValues o;
  json measured = pod("measured");
  measured["spec"]["containers"][0]["resources"] = {{"limits", {{"cpu", "1"}, {"memory", "1Gi"}}}};
  o.pods = {measured, pod("first-reading"), pod("unmeasured")};
  o.pod_metrics["measured"] = {250.0, 100.0 * 1024 * 1024};
  Graph g = namespace_graph(o, false, u);

  const GraphNode* m = g.node(id("Pod", "measured"));
  // The value from the pod metrics wins over the 900 in the usage reading, and so does the memory.
  // The network figures come from the usage reading, as the metrics have none.
  EXPECT_EQ(m->cpu_millicores, 250.0);
  EXPECT_EQ(m->memory_bytes, 100.0 * 1024 * 1024);
  EXPECT_EQ(m->net_rx_bps, 100.0);
  EXPECT_EQ(m->net_tx_bps, 50.0);
  // Received and sent errors are added up, 2 and 3. The limits below come from the spec: 1 CPU is
  // 1000 millicores and 1Gi is 1073741824 bytes.
  EXPECT_EQ(m->net_errors, 5.0);
  EXPECT_EQ(m->cpu_limit_millicores, 1000.0);
  EXPECT_EQ(m->memory_limit_bytes, 1073741824.0);
  EXPECT_EQ(m->size, 24);

  const GraphNode* f = g.node(id("Pod", "first-reading"));
  // This pod has no entry in the pod metrics, so the usage reading fills in. Its memory stays
  // unset, not 0, because neither source has it.
  EXPECT_EQ(f->cpu_millicores, 10.0);
  EXPECT_EQ(f->memory_bytes, std::nullopt);
  EXPECT_EQ(f->net_rx_bps, std::nullopt);
  EXPECT_EQ(f->net_errors, 1.0);

  const GraphNode* none = g.node(id("Pod", "unmeasured"));
  // The reading under the same name belongs to the namespace "other" and must not show up here.
  // Restarts and containers are set all the same, since they come from the pod and not from usage.
  EXPECT_FALSE(none->cpu_millicores || none->memory_bytes || none->net_errors);
  EXPECT_EQ(none->restarts, 0);
  EXPECT_EQ(none->containers, 1);
}

// A refresh whose lists read as before but whose usage read differs brings
// the last graph's pods to the new figures in place: what a build from the
// same lists and the new usage gives, namespace by namespace, a figure that
// went included.
TEST(NamespaceGraph, NewUsageFiguresInPlaceAreABuildsWithThem) {
  NamespaceValues o;
  o.pods = {pod("a"), pod("b"), pod("c"), pod("d")};
  const NamespaceObjects records = namespace_records(o);
  // Two namespaces of the same pods, as a build adds them.
  auto graph_with = [&](const usage::ClusterUsage& usage) {
    GraphBuilder builder;
    add_context_nodes(builder, "ctx", {k8s_fixture("no.json")});
    // The same records are added under both names, so each pod exists twice and only the namespace
    // tells the two apart. The node takes its namespace from the input: the recorded objects all
    // say "shop".
    for (std::string ns : {"other", "shop"})
      add_namespace_objects(builder, NamespaceInput{"ctx", ns, nodes_listed, usage, false},
                            records);
    return builder.finish();
  };
  auto reading = [](std::optional<double> cpu, std::optional<double> memory,
                    std::optional<usage::PodNetworkUsage> net = std::nullopt) {
    usage::PodUsage u;
    u.cpu_millicores = cpu;
    u.memory_bytes = memory;
    u.network = net;
    return u;
  };
  usage::ClusterUsage before;
  before.metrics_api_answered = true;
  before.pods[{"shop", "a"}] = reading(10, 1e6);
  before.pods[{"shop", "b"}] = reading(20, std::nullopt, usage::PodNetworkUsage{1, 2, 0, 0});
  before.pods[{"other", "c"}] = reading(5, 5);
  // Starts as a copy, so only the lines below differ. Pod a gets another CPU figure, b loses its
  // sending rate and gains errors, c gets its first reading in "shop" and loses the one in
  // "other", and d never has any.
  usage::ClusterUsage after = before;
  after.pods[{"shop", "a"}].cpu_millicores = 15;
  after.pods[{"shop", "b"}].network = usage::PodNetworkUsage{3, std::nullopt, 1, 4};
  after.pods[{"shop", "c"}] = reading(std::nullopt, 7e6, usage::PodNetworkUsage{{}, 4, 0, 2});
  after.pods.erase({"other", "c"});
  usage::ClusterUsage none;
  none.metrics_api_answered = true;
  usage::ClusterUsage kubelet_only = before;  // a difference no pod shows
  // Changes the usage read itself but no pod's figure. It must count as no change, or each such
  // difference would make the graph look new.
  kubelet_only.kubelet.kind = usage::KubeletSourceStatus::Kind::Unreachable;

  const struct {
    const char* name;
    const usage::ClusterUsage& from;
    const usage::ClusterUsage& to;
    bool changed;
  } cases[] = {
      {"figures move, come and go", before, after, true},
      {"back again", after, before, true},
      {"every reading gone", after, none, true},
      {"the first readings", none, before, true},
      {"the same figures", before, kubelet_only, false},
  };
  for (const auto& c : cases) {
    // Starts from a build with the old figures, which are then changed in place. The second build,
    // with the new figures, is what the result is measured against.
    std::vector<GraphNode> nodes = graph_with(c.from).nodes;
    const ClusterGraph built = graph_with(c.to);
    // The result tells whether any node's figure changed, so that a caller can keep what it has
    // when nothing did.
    EXPECT_EQ(refresh_usage_figures(nodes, c.to), c.changed) << c.name;
    // Whole nodes are compared, so a figure left over from the old usage fails here, and so does
    // any other member the update should not have touched.
    EXPECT_EQ(nodes, built.nodes) << c.name;
  }
  // The new figures are there, in their own namespace only.
  const ClusterGraph g = graph_with(after);
  const Graph view{g};
  EXPECT_EQ(view.node("ctx/Pod/shop/a")->cpu_millicores, 15.0);
  // Errors 1 and 4 are added up, as in a build. That b's sending rate went away at the same time
  // makes no difference to them.
  EXPECT_EQ(view.node("ctx/Pod/shop/b")->net_errors, 5.0);
  EXPECT_EQ(view.node("ctx/Pod/shop/c")->net_tx_bps, 4.0);
  // The reading for c was taken out of "other" and put into "shop". A lookup by pod name alone
  // would show figures here.
  EXPECT_FALSE(view.node("ctx/Pod/other/c")->cpu_millicores);
}

TEST(NamespaceGraph, NodesCarryTheWarningsOfTheirOwnObject) {
  NamespaceValues o;
  o.pods = {pod("web", "pod-uid-2")};
  o.deployments = {with_meta(k8s_fixture("dp.json"), "web", "dep-uid")};
  o.events = {warning("web", "BackOff", 3, "pod-uid-2"),
              warning("web", "Predecessor", 4, "pod-uid-1"),
              warning("web", "Failed", 2, "pod-uid-2"),
              warning("web", "ScalingFailed", 1, "dep-uid", "Deployment")};
  Graph g = namespace_graph(o);
  // Minutes 3 and 2, newest first. The event at minute 4 is newer than both but names the uid of
  // an earlier pod of that name, and the Deployment's event is kept apart by its kind.
  EXPECT_THAT(g.node(id("Pod", "web"))->warning_reasons, ElementsAre("BackOff", "Failed"));
  EXPECT_THAT(g.node(id("Deployment", "web"))->warning_reasons, ElementsAre("ScalingFailed"));
  EXPECT_FALSE(g.node(kNs)->warnings);
}

TEST(ClusterNodes, ReadyConditionGivesHealthAndStatus) {
  struct Case {
    json conditions;
    const char* health;
    const char* status;
  };
  // Only the condition of type Ready counts, wherever it stands in the list. "True" is Ready, and
  // "False" and "Unknown" are both Failed with "NotReady". With no such condition, or no status,
  // the node's state is Unknown.
  const std::vector<Case> cases = {
      {{{{"type", "Ready"}, {"status", "True"}}}, "Ready", "Ready"},
      {{{{"type", "Ready"}, {"status", "False"}}}, "Failed", "NotReady"},
      {{{{"type", "MemoryPressure"}, {"status", "False"}},
        {{"type", "Ready"}, {"status", "Unknown"}}},
       "Failed",
       "NotReady"},
      {json::array(), "Unknown", "Unknown"},
      {nullptr, "Unknown", "Unknown"},
  };
  for (const auto& c : cases) {
    json n = k8s_fixture("no.json");
    if (c.conditions.is_null())
      n.erase("status");
    else
      n["status"]["conditions"] = c.conditions;
    GraphBuilder b;
    // The names returned have the form in which a namespace's input takes its listed nodes, where
    // they decide which pods get a "schedules" edge.
    auto names = add_context_nodes(b, "prod", {n});
    EXPECT_EQ(names, (std::unordered_set<std::string>{"minikube"}));
    ASSERT_EQ(b.nodes().size(), 1u);
    const GraphNode& node = b.nodes()[0];
    EXPECT_EQ(node.id, "prod/Node//minikube");
    EXPECT_EQ(node.health, c.health) << c.conditions.dump();
    EXPECT_EQ(node.status, c.status) << c.conditions.dump();
    EXPECT_EQ(node.size, 46);
    EXPECT_TRUE(node.age);
  }
}

TEST(NamespaceGraph, TheSameNamespaceTwiceAddsNothingNew) {
  GraphBuilder b;
  std::string ns = "shop";
  NamespaceInput in{"ctx", ns, nodes_listed, no_usage, false};
  const NamespaceObjects objects = namespace_records(deployment_with_pods());
  add_namespace_objects(b, in, objects);
  // Counted between the two passes. The second pass offers every node and edge again, and the
  // builder drops them by id and by ends and relation, so both counts must stay the same.
  const auto nodes = b.nodes().size(), edges = b.edges().size();
  add_namespace_objects(b, in, objects);
  EXPECT_EQ(b.nodes().size(), nodes);
  EXPECT_EQ(b.edges().size(), edges);
}

TEST(GraphReads, PodMetricsSumTheirContainers) {
  auto item = [](const char* name, json containers) {
    json i = {{"metadata", {{"name", name}, {"namespace", "shop"}}}};
    if (!containers.is_null()) i["containers"] = containers;
    return i;
  };
  auto usage = [](json cpu, json memory) {
    return json{{"usage", {{"cpu", cpu}, {"memory", memory}}}};
  };
  // The items cover several units, values that aren't text, containers that can't be used, missing
  // and empty container lists, a repeated name and an item without a name.
  std::vector<json> items = {
      item("two", {usage("250m", "1Ki"), usage("1", "1Mi")}),
      item("nano", {usage("1500000n", "0"), usage("2u", "0")}),
      item("number", {usage(5, "1Ki"), json{{"name", "no-usage"}}, "not-an-object"}),
      item("none", nullptr),
      item("empty", json::array()),
      item("twice", {usage("1", "1")}),
      item("twice", {usage("2", "2")}),
      json{{"containers", {usage("1", "1")}}},
  };
  PodMetricsMap map = pod_metrics_map(items);
  // 250m and 1 CPU are 1250 millicores, and 1Ki and 1Mi are 1024 + 1048576 = 1049600 bytes.
  EXPECT_EQ(map.at("two"), (std::pair{1250.0, 1049600.0}));
  // 1500000n is 1.5 millicores and 2u is 0.002. The sum isn't exact in binary, so it is compared
  // with a tolerance.
  EXPECT_DOUBLE_EQ(map.at("nano").first, 1.502);
  // The CPU usage is the number 5 and not a text, so it adds nothing, while the memory beside it
  // still counts. The container without usage and the entry that is no object are passed over.
  EXPECT_EQ(map.at("number"), (std::pair{0.0, 1024.0}));
  EXPECT_FALSE(map.contains("none"));
  // An empty container list is a reading of zero and gets an entry. The item above without any
  // list is no reading and gets none, which keeps "uses nothing" apart from "not known".
  EXPECT_EQ(map.at("empty"), (std::pair{0.0, 0.0}));
  // For a repeated name the later item replaces the earlier one. Adding them up would give 3000
  // and 3.
  EXPECT_EQ(map.at("twice"), (std::pair{2000.0, 2.0}));
  // "two", "nano", "number", "empty" and "twice". The item without containers and the one without
  // a name have no entry.
  EXPECT_EQ(map.size(), 5u);
}
