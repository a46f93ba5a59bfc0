/*
 * Checks the diagnostic text built for a Kubernetes object, along with the helpers that cut it to
 * size and word its rows. The fixture's tests store objects, events and log lines in the fake
 * cluster, build the bundle for a target and search the result, while the plain tests at the end
 * call the helpers directly. Much of the text is compared literally, so the builder's headings,
 * blank lines and placeholder sentences are a contract that these tests hold. The redaction tests
 * look in both directions: the credential must be gone, and the marker and the harmless text
 * around it must be there.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "core/ai/bundle.hpp"
#include "core/ai/target.hpp"
#include "core/text.hpp"
#include "tests/catalogue_cluster.hpp"
#include "tests/credential_forms.hpp"

namespace {

namespace ai = quillfen::ai;
using nlohmann::json;
using quillfen::ObjectTarget;

// The bundle built from the fake cluster; each test puts what it needs.
class AiBundleTest : public catalogue_test::ClusterTest {
 protected:
  // The base class goes first because `put` works on `cluster_`. The namespace "shop" is the
  // default of `target`, so a test names a namespace only when it needs another one.
  void SetUp() override {
    ClusterTest::SetUp();
    put({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "shop"}}}});
  }
  // Returns the stored object, not the argument, so that a test can read what the cluster filled
  // in, such as `metadata.uid`. If storing fails, the test is marked as failed and goes on with a
  // null value; `error()` is evaluated only in that case.
  json put(json object) {
    auto stored = cluster_->put_object(std::move(object));
    EXPECT_TRUE(stored) << stored.error();
    return stored ? *stored : json();
  }
  // `n` is both the suffix of the event's name and its count: it keeps several events of one
  // object apart, and "(x7)" in the bundle then tells which event a line came from. Without `last`
  // the event has no time stamp at all. The message is stored with spaces around it, so an
  // expected line also proves that the section trims it.
  void event(const std::string& name, const std::string& kind, const std::string& ns, int n,
             std::optional<std::string> last, std::string message = "happened") {
    json e = {{"apiVersion", "v1"},
              {"kind", "Event"},
              {"metadata", {{"name", fmt::format("{}.{}", name, n)}, {"namespace", ns}}},
              {"involvedObject", {{"kind", kind}, {"name", name}, {"namespace", ns}}},
              {"type", "Warning"},
              {"reason", "BackOff"},
              {"message", "  " + message + "  "},
              {"count", n}};
    if (last) e["lastTimestamp"] = *last;
    put(std::move(e));
  }
  // The default of 100 lines is what the expected "Last 100 log lines" headings rest on. A failed
  // build is recorded and yields an empty string, so later searches fail as well instead of
  // reading a missing value.
  std::string bundle(const ObjectTarget& target, std::uint32_t lines = 100) {
    quillfen::settings::AiConfig config;
    config.max_context_lines = lines;
    auto text = run(ai::build_diagnostic_bundle(target, config));
    EXPECT_TRUE(text) << text.error();
    return text.value_or("");
  }
  // The context is "fake" for every target made here; pass `std::nullopt` as `ns` for a
  // cluster-scoped kind.
  static ObjectTarget target(std::string kind, std::string name,
                             std::optional<std::string> ns = "shop") {
    return ai::kind_api_resource("fake", std::move(ns), std::move(kind), std::move(name));
  }
};

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa". The searched phrases must therefore be distinctive enough not to turn up in another
// section.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One pod reaches nearly every section at once: a finished init container, a crashing container
// with an earlier run, a quiet one, a node and more events than the bundle shows.
TEST_F(AiBundleTest, PodSectionsInOrderWithLogsNodeAndEvents) {
  // Five conditions are stored, but the expected text goes straight from PIDPressure to the owner
  // chain, so NetworkUnavailable must not be listed.
  put({{"apiVersion", "v1"},
       {"kind", "Node"},
       {"metadata", {{"name", "node-a"}}},
       {"status",
        {{"conditions",
          {{{"type", "Ready"}, {"status", "True"}, {"reason", "KubeletReady"}},
           {{"type", "MemoryPressure"}, {"status", "False"}},
           {{"type", "DiskPressure"}, {"status", "False"}},
           {{"type", "PIDPressure"}, {"status", "False"}},
           {{"type", "NetworkUnavailable"}, {"status", "False"}}}}}}});
  // A made-up secret sits in the environment of `app` and another in its waiting message; a third
  // follows in its log. They take different ways into the text, so masking just one of the
  // sections would not pass.
  const json pod =
      put({{"apiVersion", "v1"},
           {"kind", "Pod"},
           {"metadata", {{"name", "payments"}, {"namespace", "shop"}}},
           {"spec",
            {{"nodeName", "node-a"},
             {"initContainers", {{{"name", "migrate"}}}},
             {"containers",
              {{{"name", "app"}, {"env", {{{"name", "DB_PASSWORD"}, {"value", "hunter2-env"}}}}},
               {{"name", "side"}}}}}},
           {"status",
            {{"phase", "Running"},
             {"initContainerStatuses",
              {{{"name", "migrate"},
                {"ready", true},
                {"restartCount", 0},
                {"state", {{"terminated", {{"reason", "Completed"}, {"exitCode", 0}}}}}}}},
             {"containerStatuses",
              {{{"name", "app"},
                {"ready", false},
                {"restartCount", 3},
                {"state",
                 {{"waiting",
                   {{"reason", "CrashLoopBackOff"}, {"message", "back-off token=tok-state"}}}}},
                {"lastState", {{"terminated", {{"reason", "Error"}, {"exitCode", 1}}}}}},
               {{"name", "side"},
                {"ready", true},
                {"restartCount", 0},
                {"state", {{"running", {{"startedAt", "2024-05-01T10:00:00Z"}}}}}}}}}}});
  // `app` has restarted three times, which is why its previous lines are expected too; `side` and
  // `migrate` have not, and the count of "### Previous instance" further down must stay at 1.
  quillfen::fakecluster::LogSource app;
  app.lines = {"starting", "password=hunter2-log", "fatal: cannot connect"};
  app.previous_lines = {"previous run died"};
  cluster_->set_log_source("shop", "payments", "app", app);
  // An empty log must still give its heading, followed by "(no log output)". `migrate` gets no log
  // source, and just its heading is looked for.
  quillfen::fakecluster::LogSource blank;
  blank.lines = {};
  cluster_->set_log_source("shop", "payments", "side", blank);
  // The minute rises with the count, so the newest event is 10:24 with x24. Of these 24 and the
  // undated one below, the 20 kept are x24 down to x5.
  for (int i = 1; i <= 24; ++i)
    event("payments", "Pod", "shop", i, fmt::format("2024-05-01T10:{:02}:00Z", i));
  event("payments", "Pod", "shop", 99, std::nullopt, "no time at all");
  // This event has the pod's name and the latest time of all, so it would head the list if events
  // were picked by name alone.
  event("payments", "Service", "shop", 7, "2030-01-01T00:00:00Z", "another kind");

  const std::string text = bundle(target("Pod", "payments"));
  const std::vector<std::string> order = {
      "# Kubernetes diagnostic bundle\n\ncontext: fake\nkind: Pod\napiVersion: v1\nname: "
      "payments\nnamespace: shop\n",
      "\n## Object (YAML, managedFields removed, secrets redacted)\n```yaml\n",
      "\n## Events (newest first)\n- [2024-05-01T10:24:00Z] Warning BackOff (x24): happened\n",
      "\n## Container statuses for pod payments\nphase: Running\n"
      "- migrate: ready=true, restarts=0, state=terminated (reason: Completed, exit code: 0, "
      "signal: none, "
      "message: none)\n"
      "- app: ready=false, restarts=3, state=waiting (reason: CrashLoopBackOff, message: back-off "
      "token=<redacted 9 bytes>)\n  last termination: reason=Error, exit code=1\n"
      "- side: ready=true, restarts=0, state=running since 2024-05-01T10:00:00Z\n",
      "\n### Last 100 log lines - container migrate\n",
      "\n### Last 100 log lines - container app\n",
      "\n### Previous instance logs - container app (restarted 3 times)\n",
      "previous run died\n",
      "\n### Last 100 log lines - container side\n(no log output)\n",
      "\n## Node node-a conditions\n- Ready: True (reason: KubeletReady, message: none)\n"
      "- MemoryPressure: False (reason: none, message: none)\n- DiskPressure: False (reason: none, "
      "message: "
      "none)\n- PIDPressure: False (reason: none, message: none)\n\n## Owner chain\n"
      "(no owner references; this is a root object)\n",
      "\n## Question\nDiagnose the object above using only the data in this bundle.\n"};
  // Every search starts where the last match ended, which proves the order of the sections and not
  // just their presence. Other text may stand between two pieces, but within a piece each
  // character counts.
  std::size_t at = 0;
  for (const auto& piece : order) {
    auto found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing after " << at << ":\n"
                                        << piece << "\n---\n"
                                        << text;
    at = found + piece.size();
  }
  // Nothing may follow the question, so a section added later has to go before it.
  EXPECT_TRUE(text.ends_with(order.back()));
  // The leading "]" ties the match to event lines; "CrashLoopBackOff" in the container section
  // does not count.
  EXPECT_EQ(count(text, "] Warning BackOff"), 20u);  // 25 of the pod's, cut to 20
  EXPECT_EQ(text.find("another kind"), std::string::npos);
  EXPECT_EQ(text.find("no time at all"), std::string::npos);  // unknown times sort last
  EXPECT_EQ(count(text, "### Previous instance"), 1u);
  // Nothing secret reached the text: the env value in the YAML, the log line, the state message.
  for (auto secret : {"hunter2-env", "hunter2-log", "tok-state"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  // The marker states the length of what it replaced, here the 11 bytes after "password=", and the
  // key stays readable.
  EXPECT_NE(text.find("password=<redacted 11 bytes>"), std::string::npos);
  // Log lines carry their time stamps; the selector names the kind.
  EXPECT_NE(text.find("Z fatal: cannot connect\n"), std::string::npos);
  // The absence of the Service's event could also come from sorting it out after the read. This
  // shows that the kind went to the server as a field selector; '=' is accepted both plain and
  // percent-encoded, and one matching request is enough.
  bool kind_selected = false;
  for (const auto& r : requests("/api/v1/namespaces/shop/events"))
    kind_selected |= r.query.find("involvedObject.kind%3DPod") != std::string::npos ||
                     r.query.find("involvedObject.kind=Pod") != std::string::npos;
  EXPECT_TRUE(kind_selected);
}

TEST_F(AiBundleTest, UnknownTimesComeLastAndEventsOfNothingSayso) {
  // The undated event is stored first, so the expected order cannot simply be the order of
  // storing.
  event("lone", "Pod", "shop", 1, std::nullopt, "timeless");
  event("lone", "Pod", "shop", 2, "2024-01-01T00:00:00Z", "dated");
  // With neither status nor spec, the pod makes the container and node sections fall back to their
  // placeholder sentences.
  put({{"apiVersion", "v1"},
       {"kind", "Pod"},
       {"metadata", {{"name", "lone"}, {"namespace", "shop"}}}});
  const std::string text = bundle(target("Pod", "lone"));
  EXPECT_NE(text.find("- [2024-01-01T00:00:00Z] Warning BackOff (x2): dated\n- [unknown] Warning "
                      "BackOff (x1): timeless\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("phase: unknown\n(no container statuses reported)\n"), std::string::npos);
  EXPECT_NE(text.find("\n## Node\n(pod is not scheduled to a node)\n"), std::string::npos);
  put({{"apiVersion", "v1"},
       {"kind", "ConfigMap"},
       {"metadata", {{"name", "quiet"}, {"namespace", "shop"}}}});
  EXPECT_NE(
      bundle(target("ConfigMap", "quiet")).find("\n## Events (newest first)\n(no events found)\n"),
      std::string::npos);
}

// Follows ownership downwards, from the Deployment to its ReplicaSet to the pods, and checks the
// two limits on the way: ten pods listed and three failing pods with events of their own.
TEST_F(AiBundleTest, DeploymentListsItsReplicaSetsPodsAndFailingPodEvents) {
  const json deployment = put({{"apiVersion", "apps/v1"},
                               {"kind", "Deployment"},
                               {"metadata", {{"name", "web"}, {"namespace", "shop"}}},
                               {"spec", {{"replicas", 12}}}});
  // The cluster assigns the uid, so the owner reference below has to take it from the stored copy.
  const std::string duid = deployment["metadata"]["uid"];
  // The status claims 7 ready replicas while six of the pods below are ready, so "ready=7" must be
  // quoted from the ReplicaSet and not counted from pods.
  const json rs = put({{"apiVersion", "apps/v1"},
                       {"kind", "ReplicaSet"},
                       {"metadata",
                        {{"name", "web-7c9"},
                         {"namespace", "shop"},
                         {"ownerReferences",
                          {{{"apiVersion", "apps/v1"},
                            {"kind", "Deployment"},
                            {"name", "web"},
                            {"uid", duid},
                            {"controller", true}}}}}},
                       {"status", {{"replicas", 12}, {"readyReplicas", 7}}}});
  const std::string rsuid = rs["metadata"]["uid"];
  for (int i = 0; i < 12; ++i) {
    // True for 1, 3, 5, 7 and 9. Pod 11 is not ready either, but it has Succeeded, so it stands
    // for a finished pod and not a failing one.
    const bool failing = i % 2 == 1 && i < 10;  // five failing pods
    put({{"apiVersion", "v1"},
         {"kind", "Pod"},
         {"metadata",
          {{"name", fmt::format("web-7c9-{:02}", i)},
           {"namespace", "shop"},
           {"ownerReferences",
            {{{"apiVersion", "apps/v1"},
              {"kind", "ReplicaSet"},
              {"name", "web-7c9"},
              {"uid", rsuid},
              {"controller", true}}}}}},
         {"status",
          {{"phase", i == 11 ? "Succeeded" : "Running"},
           {"containerStatuses",
            {{{"name", "app"},
              {"ready", !failing && i != 11},
              {"restartCount", failing ? 2 : 0},
              {"state", failing ? json{{"waiting", {{"reason", "CrashLoopBackOff"}}}}
                                : json{{"running", json::object()}}}}}}}}});
  }
  // A pod in the same namespace without an owner: listing the namespace's pods without matching
  // owners would bring it in.
  put({{"apiVersion", "v1"},
       {"kind", "Pod"},
       {"metadata", {{"name", "stranger"}, {"namespace", "shop"}}}});
  const std::string text = bundle(target("Deployment", "web"));
  EXPECT_NE(text.find("\n## Owned ReplicaSets\n- replicaset web-7c9: replicas=12, ready=7\n"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("- pod web-7c9-01: phase=Running, restarts=2, waiting: app=CrashLoopBackOff\n"),
      std::string::npos);
  // Twelve pods less the ten shown leave the "2 further pods omitted" below. The "- pod " prefix
  // keeps the headings for failing pods out of the count.
  EXPECT_EQ(count(text, "- pod web-7c9-"), 10u);
  EXPECT_NE(text.find("- pod web-7c9-09: phase=Running, restarts=2, waiting: app=CrashLoopBackOff\n"
                      "(2 further pods omitted)\n"),
            std::string::npos);
  EXPECT_EQ(text.find("stranger"), std::string::npos);
  // Five pods fail but three sections are allowed, so 07 and 09 get none; the count below holds
  // that limit.
  for (auto pod : {"web-7c9-01", "web-7c9-03", "web-7c9-05"})
    EXPECT_NE(text.find(fmt::format("\n## Events for failing pod {}\n(no events found)\n", pod)),
              std::string::npos);
  EXPECT_EQ(count(text, "## Events for failing pod"), 3u);
  EXPECT_NE(text.find("\n## Owner chain\n(no owner references; this is a root object)\n"),
            std::string::npos);
}

TEST_F(AiBundleTest, OwnerChainFollowsFirstOwnersUpToEightLevels) {
  // ConfigMaps owning ConfigMaps: cm0 -> cm1 -> ... -> cm9.
  std::string uid_above;
  std::vector<std::string> uids(10);
  // Runs from cm9 down to cm0 because each child needs the uid of an owner that is already stored.
  // cm9 is the root and gets no references.
  for (int i = 9; i >= 0; --i) {
    json metadata = {{"name", fmt::format("cm{}", i)}, {"namespace", "shop"}};
    // The second reference is a decoy: the chain follows the first owner, and "Secret second" must
    // not show up anywhere.
    if (i < 9)
      metadata["ownerReferences"] = {
          {{"apiVersion", "v1"},
           {"kind", "ConfigMap"},
           {"name", fmt::format("cm{}", i + 1)},
           {"uid", uids[i + 1]}},
          {{"apiVersion", "v1"}, {"kind", "Secret"}, {"name", "second"}, {"uid", "x"}}};
    uids[i] = put(
        {{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", metadata}})["metadata"]["uid"];
  }
  const std::string text = bundle(target("ConfigMap", "cm0"));
  // Starting from cm0 the eight owners are cm1 to cm8. cm8 still has an owner, cm9, and in its
  // place the truncation note is expected. "controller: false" is how a reference without that
  // field is shown.
  EXPECT_EQ(count(text, "- owned by ConfigMap cm"), 8u) << text;
  EXPECT_NE(text.find("- owned by ConfigMap cm8 (controller: false)\n(owner chain truncated)\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Secret second"), std::string::npos);

  // A mirror pod's owner is its Node, read cluster-wide; a kind no API serves ends the chain.
  put({{"apiVersion", "v1"}, {"kind", "Node"}, {"metadata", {{"name", "node-m"}}}});
  put({{"apiVersion", "v1"},
       {"kind", "Pod"},
       {"metadata",
        {{"name", "etcd-node-m"},
         {"namespace", "shop"},
         {"ownerReferences",
          {{{"apiVersion", "v1"},
            {"kind", "Node"},
            {"name", "node-m"},
            {"uid", "u"},
            {"controller", true}}}}}}});
  // The Node has no owners itself, yet no sentence about a root object follows; the next section
  // starts at once. That sentence is expected where the target itself has no owners.
  EXPECT_NE(
      bundle(target("Pod", "etcd-node-m"))
          .find("\n## Owner chain\n- owned by Node node-m (controller: true)\n\n## Question\n"),
      std::string::npos);
  put({{"apiVersion", "v1"},
       {"kind", "ConfigMap"},
       {"metadata",
        {{"name", "orphan"},
         {"namespace", "shop"},
         {"ownerReferences",
          {{{"apiVersion", "v1"}, {"kind", "Widget"}, {"name", "w"}, {"uid", "u"}}}}}}});
  // An owner that cannot be looked up is still named, and the reason is written into the chain.
  // The bundle as a whole succeeds, unlike when the target itself cannot be read.
  EXPECT_NE(bundle(target("ConfigMap", "orphan"))
                .find("- owned by Widget w (controller: false)\n  (cannot resolve Widget to an API "
                      "resource: the API "
                      "v1 serves no kind Widget)\n"),
            std::string::npos);
}

TEST_F(AiBundleTest, ClusterScopedTargetsAndFailures) {
  put({{"apiVersion", "v1"}, {"kind", "Node"}, {"metadata", {{"name", "node-z"}}}});
  // Kubernetes keeps the events of cluster-scoped objects in a namespace, usually "default", while
  // the target has none. A lookup bound to the target's namespace would have nothing to go by.
  event("node-z", "Node", "default", 1, "2024-02-02T00:00:00Z", "node event");
  const std::string text = bundle(target("Node", "node-z", std::nullopt));
  EXPECT_NE(text.find("name: node-z\nnamespace: (cluster-scoped)\n"), std::string::npos);
  EXPECT_NE(text.find("node event"), std::string::npos);  // from every namespace

  // A refused read says the server's sentence (what kubectl prints after
  // "Error from server (...): "), not the client's text with the Status in it.
  const std::string forbidden =
      R"(pods "guarded" is forbidden: User "viewer" cannot get resource "pods" in API group "" )"
      R"(in the namespace "shop")";
  // The `$` limits the rule to reading the pod itself, so paths below it, such as its log, do not
  // match. The pod is never stored: the refusal comes from this rule alone.
  quillfen::fakecluster::FaultRule refuse;
  refuse.method = "GET";
  refuse.path_regex = "/namespaces/shop/pods/guarded$";
  refuse.status = 403;
  refuse.message = forbidden;
  cluster_->add_fault(refuse);
  quillfen::settings::AiConfig config;
  for (auto [name, said] : {std::pair<std::string, std::string>{"nope", R"(pods "nope" not found)"},
                            {"guarded", forbidden}}) {
    // Both failures must come out in one form, for example: Failed to fetch Pod 'nope': pods
    // "nope" not found. No partial bundle is returned when the target cannot be read.
    auto failed = run(ai::build_diagnostic_bundle(target("Pod", name), config));
    ASSERT_FALSE(failed) << name;
    EXPECT_EQ(failed.error(), "Failed to fetch Pod '" + name + "': " + said);
  }
  // The context is replaced after the target is made because the helper always sets "fake". Any
  // error will do here, as the wording is not compared.
  ObjectTarget elsewhere = target("Pod", "x");
  elsewhere.context = "no-such-context";
  EXPECT_FALSE(run(ai::build_diagnostic_bundle(elsewhere, config)));
}

// The names `DSN` and `backup.example.com/target` do not hint at a credential, so the passwords
// have to be recognised by the shape of the address that holds them.
TEST_F(AiBundleTest, AnAddressKeepsNoPasswordUnderAnyName) {
  const json container = {
      {"name", "api"},
      {"image", "shop/api:1.4"},
      {"env", {{{"name", "DSN"}, {"value", "postgres://bob:s3cretpw@db:5432/x"}}}}};
  json deployment = {
      {"apiVersion", "apps/v1"},
      {"kind", "Deployment"},
      {"metadata",
       {{"name", "api"},
        {"namespace", "shop"},
        {"annotations",
         {{"backup.example.com/target", "s3://AKIDEXAMPLE:wJalrXUtnFEMI@bucket/x"}}}}},
      {"spec",
       {{"selector", {{"matchLabels", {{"app", "api"}}}}},
        {"template",
         {{"metadata", {{"labels", {{"app", "api"}}}}},
          {"spec", {{"containers", {container}}}}}}}}};
  // kubectl apply keeps the object as it was sent, env and all.
  json applied = deployment;
  // The copy was taken before this annotation was added, so it does not contain itself. It is JSON
  // inside a string, where the same addresses stand between escaped quotes.
  deployment["metadata"]["annotations"]["kubectl.kubernetes.io/last-applied-configuration"] =
      applied.dump();
  put(deployment);
  const std::string text = bundle(target("Deployment", "api"));
  EXPECT_EQ(text.find("s3cretpw"), std::string::npos) << text;
  EXPECT_EQ(text.find("wJalrXUtnFEMI"), std::string::npos) << text;
  // Two matches are needed: one in the object's own field and one in the last-applied copy. The
  // user name, host and path stay readable; just the part between ':' and '@' is replaced, 8 bytes
  // here and 13 in the annotation.
  EXPECT_EQ(count(text, "postgres://bob:<redacted 8 bytes>@db:5432/x"), 2u) << text;
  EXPECT_EQ(count(text, "s3://AKIDEXAMPLE:<redacted 13 bytes>@bucket/x"), 2u) << text;
}

// The bundle of a ConfigMap shows its values under secret-like keys masked
// whatever their shape, and the rest as they are (read back by yaml-cpp).
TEST_F(AiBundleTest, AConfigMapsSecretLikeKeysAreMaskedWhateverTheValue) {
  put(credential_forms::config_map("settings", "shop"));
  const std::string text = bundle(target("ConfigMap", "settings"));
  // Cuts out the text between the opening fence and the next closing one, so that what is parsed
  // is the object's section alone.
  const std::string open = "```yaml\n";
  const auto from = text.find(open);
  const auto to = text.find("```\n", from + open.size());
  ASSERT_NE(to, std::string::npos) << text;
  // Parsing undoes whatever quoting the writer chose, so values are compared and not their
  // spelling in YAML. It also fails if masking left the document unreadable.
  const YAML::Node object = YAML::Load(text.substr(from + open.size(), to - from - open.size()));
  for (const auto& e : credential_forms::config_map_data()) {
    SCOPED_TRACE(e.key);
    EXPECT_EQ(object["data"][e.key].as<std::string>(),
              e.masked ? credential_forms::marker_of(e.value) : e.value);
  }
}

// Each form of credential, in a pod's environment under a plain name, an
// annotation, the last-applied copy kubectl keeps, a container's state
// message, an event and a log line: none reaches the model, and the
// object's section reads back as YAML (yaml-cpp) with the masked text in
// the place of each and the plain values as they were. Each look-alike
// reaches the model in every place as it was.
TEST_F(AiBundleTest, NoCredentialReachesTheModelUnderAnyName) {
  auto forms = credential_forms::forms();
  // The look-alikes go through the same loop as the real forms, so masking too much fails here
  // just as masking too little does.
  for (auto& look_alike : credential_forms::look_alikes()) forms.push_back(std::move(look_alike));
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const auto& form = forms[i];
    SCOPED_TRACE(form.name);
    // The index gives every form a pod of its own, so events and logs of earlier rounds in the
    // same namespace do not mix with this one's.
    const std::string name = fmt::format("creds-{}", i);
    json pod = credential_forms::pod_of(form, name, "shop");
    // Copied before the annotation and the status are set: the last-applied text holds the spec
    // and the earlier annotations, but no container states.
    json applied = pod;
    pod["metadata"]["annotations"]["kubectl.kubernetes.io/last-applied-configuration"] =
        applied.dump();
    pod["status"] = {
        {"phase", "Running"},
        {"containerStatuses",
         {{{"name", "app"},
           {"ready", false},
           {"restartCount", 0},
           {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}, {"message", form.text}}}}}},
          {{"name", "log"},
           {"ready", true},
           {"restartCount", 0},
           {"state", {{"running", {{"startedAt", "2024-05-01T09:00:00Z"}}}}}}}}};
    put(pod);
    event(name, "Pod", "shop", 1, "2024-05-01T10:00:00Z", form.text);
    quillfen::fakecluster::LogSource log;
    log.lines = {"starting", form.text};
    cluster_->set_log_source("shop", name, "log", log);

    const std::string text = bundle(target("Pod", name));
    // A form without a secret has to skip this check, because searching for an empty string always
    // succeeds at position 0.
    if (!form.secret.empty()) {
      EXPECT_EQ(text.find(form.secret), std::string::npos) << form.name << ":\n" << text;
    }
    // The event's message (trimmed by the section) and the log line.
    const std::string message(quillfen::text::trim(form.masked));
    EXPECT_NE(text.find("(x1): " + message + "\n"), std::string::npos) << text;
    // Unlike the event's message, the state message is expected untrimmed, with any spaces at its
    // ends still in place.
    EXPECT_NE(text.find("state=waiting (reason: CrashLoopBackOff, message: " + form.masked + ")"),
              std::string::npos)
        << text;
    // The log line after its time stamp.
    EXPECT_NE(text.find("Z " + form.masked, text.find("container log\n")), std::string::npos)
        << text;
    const std::string open = "```yaml\n";
    const auto from = text.find(open);
    const auto to = text.find("```\n", from + open.size());
    ASSERT_NE(to, std::string::npos) << text;
    const YAML::Node object = YAML::Load(text.substr(from + open.size(), to - from - open.size()));
    const YAML::Node env = object["spec"]["containers"][0]["env"];
    EXPECT_EQ(env[0]["value"].as<std::string>(), form.masked) << form.name;
    // Index 2 is read just for forms that bring a variable name of their own; indexes 0 and 1 are
    // checked for all forms.
    if (!form.env_name.empty()) {
      EXPECT_EQ(env[2]["value"].as<std::string>(), form.masked);
    }
    EXPECT_EQ(object["spec"]["containers"][1]["args"].as<std::vector<std::string>>(),
              credential_forms::args_of(form, true));
    // The neighbours of a masked value must come through unchanged, here a plain variable and the
    // image with its tag.
    EXPECT_EQ(env[1]["value"].as<std::string>(), "debug");
    EXPECT_EQ(object["spec"]["containers"][0]["image"].as<std::string>(), "shop/api:1.4");
    const YAML::Node annotations = object["metadata"]["annotations"];
    EXPECT_EQ(annotations["example.com/note"].as<std::string>(), form.masked) << form.name;
    // A second parse, now of the JSON held in the YAML string: masking inside it must keep its
    // quotes and escapes valid, or `parse` throws and the test fails.
    const json copy = json::parse(
        annotations["kubectl.kubernetes.io/last-applied-configuration"].as<std::string>());
    EXPECT_EQ(copy["spec"]["containers"][0]["env"][0]["value"], form.masked) << form.name;
    EXPECT_EQ(copy["spec"]["containers"][0]["env"][1]["value"], "debug");
  }
}

// The limit counts characters and includes the note: 60,000 pass unchanged, while 60,001 become
// 59,845 of the text plus the 155 of the note.
TEST(AiBundleCut, SixtyThousandCharactersAtMost) {
  const std::string exact(60000, 'a');
  EXPECT_EQ(ai::truncate_bundle(exact), exact);
  const std::string cut = ai::truncate_bundle(exact + "b");
  EXPECT_EQ(ai::char_count(cut), 60000u);
  EXPECT_TRUE(cut.ends_with(ai::kTruncatedNote));
  EXPECT_EQ(cut.substr(0, 59845), std::string(59845, 'a'));
  EXPECT_EQ(ai::char_count(ai::kTruncatedNote), 155u);
  std::string wide;
  for (int i = 0; i < 30001; ++i) wide += "дж";  // 60,002 characters, 120,004 bytes
  // A cut counted in bytes would leave about 60,000 bytes; counted in characters it leaves 59,845
  // two-byte letters, or 119,690 bytes, and the note.
  const std::string cut_wide = ai::truncate_bundle(wide);
  EXPECT_EQ(ai::char_count(cut_wide), 60000u);
  EXPECT_GT(cut_wide.size(), 110000u);
  // An even number of bytes before the note means that no two-byte letter was split in half.
  EXPECT_EQ(cut_wide.substr(0, cut_wide.size() - ai::kTruncatedNote.size()).size() % 2, 0u);
}

TEST(AiBundleRows, FailingPodsAndSummaries) {
  // A pod without any status counts as failing, since its phase is unknown.
  EXPECT_TRUE(ai::is_failing_pod(json::object()));
  // Succeeded outweighs a container that is not ready, as the containers of a finished pod have
  // stopped.
  EXPECT_FALSE(ai::is_failing_pod(
      json{{"status", {{"phase", "Succeeded"}, {"containerStatuses", {{{"ready", false}}}}}}}));
  EXPECT_TRUE(ai::is_failing_pod(json{{"status", {{"phase", "Pending"}}}}));
  // Running without container statuses gives no sign of trouble, whereas Pending above is enough
  // by itself.
  EXPECT_FALSE(ai::is_failing_pod(json{{"status", {{"phase", "Running"}}}}));
  EXPECT_FALSE(ai::is_failing_pod(json{
      {"status",
       {{"phase", "Running"}, {"containerStatuses", {{{"ready", true}, {"restartCount", 0}}}}}}}));
  // One restart marks the pod as failing even though its container is ready again; the case above
  // differs in that number alone.
  EXPECT_TRUE(ai::is_failing_pod(json{
      {"status",
       {{"phase", "Running"}, {"containerStatuses", {{{"ready", true}, {"restartCount", 1}}}}}}}));
  EXPECT_EQ(ai::pod_summary_line(json::object()), "- pod <unnamed>: phase=unknown, restarts=0\n");
  EXPECT_EQ(ai::event_time_text(json{{"eventTime", "2024-03-01T00:00:00.123456Z"}}),
            "2024-03-01T00:00:00.123456Z");
  // The series' last observation wins over the first time stamp. Its fraction of zeros is dropped,
  // while the .123456 above is kept.
  EXPECT_EQ(
      ai::event_time_text(json{{"firstTimestamp", "2024-03-01T00:00:00Z"},
                               {"series", {{"lastObservedTime", "2024-03-02T00:00:00.000000Z"}}}}),
      "2024-03-02T00:00:00Z");
}

}  // namespace
