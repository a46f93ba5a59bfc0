// The arguments of tools/call: the action gate, unknown and required
// arguments, the readers and each tool's own reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/mcp/tools.hpp"

using namespace quillfen;
using namespace quillfen::mcp_tools;
using nlohmann::json;

namespace {

// Checks how the arguments of a tool call become a typed request or a refusal text. The tests look
// at nothing but the value mcp_call_tool returns: a ToolCall variant on acceptance, an error
// string otherwise. call() builds fresh settings for each request, error_of() reduces the outcome
// to text and parsed() takes out the expected struct, so no state passes from one check to the
// next. The last test also calls mcp_call_tool directly, because it needs a setting these helpers
// leave alone. Many refusals are compared word for word, so rewording a message means changing its
// expectation here.
mcp_protocol::McpToolSettings allowed(bool actions = true) {
  mcp_protocol::McpToolSettings s;
  s.allow_actions = actions;
  return s;
}

// Actions are allowed by default, so that a test about arguments gets past the gate for action
// tools and reaches the checks it is about. The gate's own test passes false.
std::expected<ToolCall, std::string> call(std::string_view tool, const json& args,
                                          bool actions = true) {
  return mcp_call_tool(tool, args, allowed(actions));
}

// Acceptance is turned into the text "(accepted)", so one string comparison covers both outcomes.
// EXPECT_EQ with a message pins the exact refusal, while EXPECT_NE with "(accepted)" asks for a
// refusal and leaves its wording free.
std::string error_of(std::string_view tool, const json& args, bool actions = true) {
  auto r = call(tool, args, actions);
  return r ? std::string("(accepted)") : r.error();
}

// A refusal is recorded as a test failure and then yields a default T, so that the caller's own
// comparisons still run. The held type is tested before std::get, which would throw for another
// alternative.
template <class T>
T parsed(std::string_view tool, const json& args) {
  auto r = call(tool, args);
  // The error is read only when there is one: calling error() on an expected that holds a value is
  // undefined.
  EXPECT_TRUE(r.has_value()) << tool << ": " << (r ? "" : r.error());
  if (!r || !std::holds_alternative<T>(*r)) return T{};
  return std::get<T>(*r);
}

TEST(McpArguments, TheActionGateComesFirstAndOnlyForActionTools) {
  const std::string disabled =
      "delete_object is disabled: the user has not allowed actions in Quillfen settings (MCP "
      "server > Allow actions). Tell the user what you would do instead.";
  // The unknown `bogus` and the missing `kind` would each earn a refusal of their own. Getting the
  // disabled text instead shows that the gate is tested before any argument is looked at.
  EXPECT_EQ(error_of("delete_object", json{{"bogus", 1}}, false), disabled);
  EXPECT_EQ(error_of("delete_object", json::object(), false), disabled);
  // The start is enough here: the full sentence is pinned above, and this shows that the tool's
  // own name is put into it.
  EXPECT_TRUE(error_of("scale_deployment", json::object(), false)
                  .starts_with("scale_deployment is disabled"));
  EXPECT_TRUE(error_of("restart_workload", json::object(), false)
                  .starts_with("restart_workload is disabled"));
  // The same setting with a tool that only reads: the call passes, so the gate depends on the tool
  // as well as on the setting.
  EXPECT_EQ(error_of("list_contexts", json::object(), false), "(accepted)");
  EXPECT_EQ(error_of("delete_object", json{{"kind", "Pod"}, {"name", "a"}}, true), "(accepted)");
}

TEST(McpArguments, UnknownThenRequiredArguments) {
  // A tool that takes no arguments says "none" rather than ending in an empty list.
  EXPECT_EQ(error_of("list_contexts", json{{"x", 1}}),
            "Unknown argument `x` for list_contexts. Accepted: none.");
  // The accepted names are listed alphabetically, so an argument added to this tool belongs in its
  // sorted place in this text.
  EXPECT_EQ(error_of("list_objects", json{{"kind", "Pod"}, {"lable_selector", "a=b"}}),
            "Unknown argument `lable_selector` for list_objects. Accepted: api_group, context, "
            "continue_token, field_selector, kind, label_selector, limit, namespace.");
  // One unknown argument is reported per call. The JSON library keeps object keys sorted, so
  // `alpha` is met before `zeta` although it was written second.
  EXPECT_EQ(error_of("list_namespaces", json{{"zeta", 1}, {"alpha", 2}}),
            "Unknown argument `alpha` for list_namespaces. Accepted: context.");
  // An unknown argument is named before a missing required one.
  EXPECT_TRUE(error_of("get_object", json{{"zz", 1}}).starts_with("Unknown argument `zz`"));
  // A null counts as an argument that was not given: the answer is "needs", not a complaint about
  // its type.
  EXPECT_EQ(error_of("get_object", json{{"kind", "Pod"}, {"name", nullptr}}),
            "get_object needs `name`.");
  // With both `kind` and `name` missing, `kind` is the one named.
  EXPECT_EQ(error_of("get_object", json::object()), "get_object needs `kind`.");
  // Blank text is told apart from a missing argument: it was given, but nothing is left of it
  // after trimming.
  EXPECT_EQ(error_of("get_object", json{{"kind", "Pod"}, {"name", "  "}}),
            "`name` must not be empty.");
  EXPECT_EQ(error_of("scale_deployment", json{{"namespace", "a"}, {"name", "b"}}),
            "scale_deployment needs `replicas`.");
  // `kind` is absent here as well, yet `namespace` is what the refusal names.
  EXPECT_EQ(error_of("restart_workload", json{{"name", "b"}}),
            "restart_workload needs `namespace`.");
}

TEST(McpArguments, Integers) {
  // `kind` is filled in so that `limit` is the sole reason a call can be refused.
  auto limit = [](const json& v) {
    return error_of("list_objects", json{{"kind", "Pod"}, {"limit", v}});
  };
  // JSON has one number type, and some clients write whole numbers with a fraction part. 50.0 has
  // a whole value and is read as 50, while 50.5 below is refused rather than rounded.
  EXPECT_EQ(parsed<ListObjects>("list_objects", json{{"kind", "Pod"}, {"limit", 50.0}}).limit, 50u);
  EXPECT_EQ(parsed<ListObjects>("list_objects", json{{"kind", "Pod"}}).limit, 100u);
  // An explicit null gives the same default of 100 as leaving the argument out.
  EXPECT_EQ(parsed<ListObjects>("list_objects", json{{"kind", "Pod"}, {"limit", nullptr}}).limit,
            100u);
  EXPECT_EQ(limit(50.5), "`limit` must be an integer.");
  // Text that looks like a number is not converted, nor is a boolean taken as 1.
  EXPECT_EQ(limit("50"), "`limit` must be an integer.");
  EXPECT_EQ(limit(true), "`limit` must be an integer.");
  EXPECT_EQ(limit(0), "`limit` must be between 1 and 500, got 0.");
  EXPECT_EQ(limit(-3), "`limit` must be between 1 and 500, got -3.");
  // This is 2^64 - 1, which no signed 64-bit integer can hold. It is reported as the largest one,
  // 2^63 - 1; a plain cast would wrap it to -1 and the message would quote a number nobody sent.
  EXPECT_EQ(limit(18446744073709551615ull),
            "`limit` must be between 1 and 500, got 9223372036854775807.");
  // Converting a floating value outside the integer's range is undefined in C++, so it has to be
  // clamped before the conversion. The two signs end at the two ends of the 64-bit range.
  EXPECT_EQ(limit(1e300), "`limit` must be between 1 and 500, got 9223372036854775807.");
  EXPECT_EQ(limit(-1e300), "`limit` must be between 1 and 500, got -9223372036854775808.");
  // Zero is a valid replica count, unlike a limit, whose range starts at 1. It must arrive as a
  // given 0 and not be mistaken for a missing argument.
  EXPECT_EQ(parsed<ScaleDeployment>("scale_deployment",
                                    json{{"namespace", "a"}, {"name", "b"}, {"replicas", 0}})
                .replicas,
            0u);
  EXPECT_EQ(
      error_of("scale_deployment", json{{"namespace", "a"}, {"name", "b"}, {"replicas", 1001}}),
      "`replicas` must be between 0 and 1000, got 1001.");
  // 2147483647 is 2^31 - 1, and it is accepted unchanged. `tail_lines` is left out of the same
  // call, to show its default of 200.
  auto logs = parsed<GetPodLogs>(
      "get_pod_logs", json{{"namespace", "a"}, {"pod", "p"}, {"since_seconds", 2147483647}});
  EXPECT_EQ(logs.since_seconds, 2147483647u);
  EXPECT_EQ(logs.tail_lines, 200u);
  EXPECT_EQ(error_of("get_pod_logs", json{{"namespace", "a"}, {"pod", "p"}, {"tail_lines", 5001}}),
            "`tail_lines` must be between 1 and 5000, got 5001.");
}

TEST(McpArguments, NamespacesKindsAndGroups) {
  auto ns = [](const json& v) {
    return parsed<GetTopology>("get_topology", json{{"namespaces", v}}).namespaces;
  };
  // A bare string stands for a list of one name, so a client that forgets the brackets is still
  // understood.
  EXPECT_EQ(ns("default"), std::vector<std::string>{"default"});
  // An empty array is accepted and stays empty; it is not an error like an empty name.
  EXPECT_TRUE(ns(json::array()).empty());
  // The inner braces build the array [1], so the shape is right and the element's type is refused.
  // The object in the next check fails on the shape itself.
  EXPECT_EQ(error_of("get_topology", json{{"namespaces", {1}}}), "`namespaces` must hold strings.");
  EXPECT_EQ(error_of("get_topology", json{{"namespaces", json::object()}}),
            "`namespaces` must be an array of namespace names.");
  EXPECT_EQ(error_of("get_topology", json{{"namespaces", {"Default"}}}),
            "Invalid namespace name 'Default': only lowercase alphanumerics, '-' and '.' are "
            "allowed");
  // An empty name inside the array is refused too. The wording is left open, as it is in the path
  // checks that follow.
  EXPECT_NE(error_of("get_topology", json{{"namespaces", {""}}}), "(accepted)");
  // Names are checked before they reach a path: "." and ".." are no names.
  EXPECT_NE(error_of("list_objects", json{{"kind", "Pod"}, {"namespace", ".."}}), "(accepted)");
  EXPECT_NE(error_of("delete_object", json{{"kind", "Pod"}, {"name", "."}}), "(accepted)");
  EXPECT_NE(error_of("get_object", json{{"kind", "Pod"}, {"name", ".."}}), "(accepted)");
  // A slash inside a name would add a segment to a path built from it.
  EXPECT_NE(error_of("get_pod_logs", json{{"namespace", "a"}, {"pod", "a/b"}}), "(accepted)");

  auto kind = [](const json& args) { return parsed<ListObjects>("list_objects", args).kind; };
  // The kind is trimmed but keeps its letter case. With no `api_group` the group is nullopt,
  // meaning that the client did not say.
  EXPECT_EQ(kind(json{{"kind", " Deployment "}}), (KindSelector{"Deployment", std::nullopt}));
  // An empty group is a value of its own: in Kubernetes it names the core group, which holds pods.
  // It must stay distinct from nullopt, and blank text trims to the same empty value.
  EXPECT_EQ(kind(json{{"kind", "pods"}, {"api_group", ""}}), (KindSelector{"pods", ""}));
  EXPECT_EQ(kind(json{{"kind", "pods"}, {"api_group", "  "}}), (KindSelector{"pods", ""}));
  // A group that is not a string reads as not given, whereas `kind` with a number is refused
  // below.
  EXPECT_EQ(kind(json{{"kind", "pods"}, {"api_group", 5}}), (KindSelector{"pods", std::nullopt}));
  EXPECT_EQ(kind(json{{"kind", "deploy"}, {"api_group", "apps"}}),
            (KindSelector{"deploy", "apps"}));
  EXPECT_TRUE(error_of("list_objects", json{{"kind", "pods"}, {"api_group", "Apps"}})
                  .starts_with("Invalid API group name 'Apps'"));
  const std::string bad_kind =
      "Invalid kind 'a/b': use a kind, plural or short name such as Pod, deployments or hpa.";
  EXPECT_EQ(error_of("list_objects", json{{"kind", "a/b"}}), bad_kind);
  EXPECT_EQ(error_of("list_objects", json{{"kind", 3}}), "`kind` must be a string.");
  EXPECT_EQ(error_of("list_objects", json{{"kind", " "}}), "`kind` must not be empty.");
  // 254 characters are too many for a kind. Just the first 14 characters are compared, which is
  // the length of the expected opening up to and including the quote mark.
  EXPECT_EQ(error_of("list_objects", json{{"kind", std::string(254, 'a')}}).substr(0, 14),
            "Invalid kind '");
}

TEST(McpArguments, TextsLinesAndContexts) {
  // The search text is trimmed at both ends, tabs included, and lower-cased.
  EXPECT_EQ(parsed<ListApiResources>("list_api_resources", json{{"search", "  Cert \t"}}).search,
            "cert");
  // Lower-casing covers letters beyond ASCII: a byte-wise tolower would leave the accented capital
  // as it was.
  EXPECT_EQ(parsed<ListApiResources>("list_api_resources", json{{"search", "ÉTAT"}}).search,
            "état");
  // U+2003 is an em space. Trimming knows Unicode white space, so nothing remains, and a blank
  // search becomes no search at all instead of an error.
  EXPECT_EQ(parsed<ListApiResources>("list_api_resources", json{{"search", "\u2003"}}).search,
            std::nullopt);
  // One sentence serves both faults, too long and more than one line, so the checks below share
  // it.
  const std::string line = "`label_selector` must be one line of at most 1024 characters.";
  EXPECT_EQ(
      error_of("list_objects", json{{"kind", "Pod"}, {"label_selector", std::string(1025, 'a')}}),
      line);
  EXPECT_EQ(error_of("list_objects", json{{"kind", "Pod"}, {"label_selector", "a=b\nc=d"}}), line);
  // U+0085 is the Unicode control character "next line": it breaks a line without being '\n' and
  // takes two bytes in UTF-8.
  EXPECT_EQ(error_of("list_objects", json{{"kind", "Pod"}, {"label_selector", "a\u0085b"}}), line);
  // 1024 characters is the longest selector accepted, one fewer than the refused one above. The
  // token loses its outer spaces but keeps '&' and '=' as sent, with no escaping at this stage.
  auto ok = parsed<ListObjects>("list_objects", json{{"kind", "Pod"},
                                                     {"label_selector", std::string(1024, 'a')},
                                                     {"continue_token", " tok&en= "},
                                                     {"field_selector", "status.phase!=Running"}});
  EXPECT_EQ(ok.label_selector->size(), 1024u);
  EXPECT_EQ(ok.continue_token, "tok&en=");
  // The tab stands inside the name, where trimming cannot remove it, and the refusal quotes it
  // unescaped.
  EXPECT_EQ(error_of("list_namespaces", json{{"context", "a\tb"}}), "Invalid context name 'a\tb'.");
  EXPECT_EQ(error_of("list_namespaces", json{{"context", std::string(254, 'c')}}),
            "Invalid context name '" + std::string(254, 'c') + "'.");
  EXPECT_EQ(parsed<ListNamespaces>("list_namespaces", json{{"context", " kind-a "}}).context,
            "kind-a");
  EXPECT_EQ(error_of("list_namespaces", json{{"context", 1}}), "`context` must be a string.");
  // The word "true" is a string, and it is not converted to a boolean.
  EXPECT_EQ(error_of("get_events", json{{"warnings_only", "true"}}),
            "`warnings_only` must be true or false.");
}

TEST(McpArguments, EachToolsOwnReads) {
  // ':' is accepted where RBAC names are read, not where they are deleted.
  auto role =
      parsed<GetObject>("get_object", json{{"kind", "ClusterRole"}, {"name", "system:admin"}});
  EXPECT_EQ(role.name, "system:admin");
  EXPECT_EQ(role.format, ObjectFormat::Yaml);
  EXPECT_EQ(error_of("delete_object", json{{"kind", "ClusterRole"}, {"name", "system:admin"}}),
            "Invalid ClusterRole name 'system:admin': only lowercase alphanumerics, '-' and '.' "
            "are allowed");
  EXPECT_EQ(
      parsed<GetObject>("get_object", json{{"kind", "Pod"}, {"name", "a"}, {"format", "json"}})
          .format,
      ObjectFormat::Json);
  // The format is matched with its letter case, and the refusal quotes what was sent.
  EXPECT_EQ(error_of("get_object", json{{"kind", "Pod"}, {"name", "a"}, {"format", "JSON"}}),
            "`format` must be yaml or json, got JSON.");

  EXPECT_EQ(error_of("get_events", json{{"kind", "Pod"}}),
            "`kind` needs `name`; omit both for every event of a namespace.");
  EXPECT_EQ(error_of("get_events", json{{"name", "web"}}),
            "`name` needs `kind` (for example Pod).");
  auto events =
      parsed<GetEvents>("get_events", json{{"kind", "Pod"}, {"name", "a:b"}, {"limit", 500}});
  // Stops the test here, since the lines below dereference the optional.
  ASSERT_TRUE(events.object);
  EXPECT_EQ(events.object->kind, (KindSelector{"Pod", std::nullopt}));
  EXPECT_EQ(events.object->name, "a:b");
  EXPECT_EQ(events.limit, 500u);
  EXPECT_FALSE(parsed<GetEvents>("get_events", json::object()).object);

  EXPECT_EQ(error_of("get_history", json{{"view", "metrics"}, {"kind", "pod"}, {"name", "web"}}),
            "`kind` must be Pod or Node, got pod.");
  EXPECT_EQ(error_of("get_history", json{{"view", "metrics"}, {"kind", "Pod"}}),
            "The `metrics` view needs `kind` (Pod or Node) and `name`.");
  // Without `view` the events view applies, which has no use for `kind`. The argument is refused
  // rather than ignored, so that the client does not take the answer for a filtered one.
  EXPECT_EQ(error_of("get_history", json{{"kind", "Pod"}}),
            "`kind` and `name` belong to the `metrics` and `pod_states` views; pass `view`.");
  EXPECT_EQ(error_of("get_history", json{{"view", "pod_states"}, {"kind", "Node"}}),
            "`pod_states` is about pods: omit `kind` or pass Pod.");
  // The view is trimmed before it is compared and quoted, but its letter case counts: " Events "
  // is reported as Events.
  EXPECT_EQ(error_of("get_history", json{{"view", " Events "}}),
            "`view` must be events, pod_states or metrics, got Events.");
  auto states = parsed<GetHistory>("get_history", json{{"view", "pod_states"}, {"name", "web"}});
  // std::get throws if another view was chosen, which the test framework reports as a failure.
  EXPECT_EQ(std::get<HistoryPodStates>(states.view).pod, "web");
  auto metrics = parsed<GetHistory>("get_history",
                                    json{{"view", "metrics"}, {"kind", "Node"}, {"name", "n1"}});
  EXPECT_EQ(std::get<HistoryMetrics>(metrics.view), (HistoryMetrics{"Node", "n1"}));
  EXPECT_TRUE(std::holds_alternative<HistoryEvents>(
      parsed<GetHistory>("get_history", json::object()).view));

  EXPECT_EQ(error_of("restart_workload",
                     json{{"namespace", "a"}, {"kind", "deployment"}, {"name", "web"}}),
            "`kind` must be Deployment, StatefulSet or DaemonSet, got deployment.");
  auto restart = parsed<RestartWorkload>(
      "restart_workload", json{{"namespace", "a"}, {"kind", "DaemonSet"}, {"name", "agent"}});
  EXPECT_EQ(restart, (RestartWorkload{"a", "DaemonSet", "agent", std::nullopt}));
  EXPECT_TRUE(error_of("get_pod_logs", json{{"namespace", "a"}, {"pod", "p"}, {"container", "C"}})
                  .starts_with("Invalid container name 'C'"));
  // 10080 minutes are 7 * 24 * 60, one week, and are accepted.
  auto timeline = parsed<GetTimeline>("get_timeline", json{{"since_minutes", 10080}});
  EXPECT_EQ(timeline.since_minutes, 10080u);
  EXPECT_EQ(timeline.limit, 100u);
}

// A refused argument is quoted as the client sent it, through the scrub
// of every answer: its credentials alone are masked, and with Secret values
// exposed nothing is. The expected quote is the text sent with the masked
// bytes replaced by their marker.
TEST(McpArguments, ARefusalQuotesWhatWasSentScrubbed) {
  const std::string jwt =
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJib2IifQ."
      "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
  const std::string name_rule = "': only lowercase alphanumerics, '-' and '.' are allowed";
  const std::string slack = std::string("xo") + "xb-77600391053-478510875750-2ax67HUhmSOZPCLWRLzkVjMb";
  const std::string github = std::string("gh") + "p_rhGEKlDtLeFzHGmChbqAX2bAwJBFJBl2d7qK";
  const std::string stripe = std::string("sk") + "_live_jEaYlYxz38FfCHWrgk2xGU9j";
  // `sent` is the text the refusal quotes, and `secret` is the part of it to be masked, empty
  // where nothing is. `before` and `after` are the message around the quote. `args` carries `sent`
  // in whichever argument the row is about, once as an argument's name.
  const struct {
    std::string tool;
    json args;
    std::string sent, secret, before, after;
  } rows[] = {
      {"get_object", {{"kind", "Pod"}, {"name", "postgres://u:pw@h/db"}}, "postgres://u:pw@h/db",
       "pw", "Invalid Pod name '", name_rule},
      {"get_events",
       {{"kind", "Pod"}, {"name", "mysql://root:S3cretPw9@db:3306/shop"}},
       "mysql://root:S3cretPw9@db:3306/shop", "S3cretPw9", "Invalid Pod name '", name_rule},
      {"get_object", {{"kind", "ClusterRole"}, {"name", "system:Admin"}}, "system:Admin", "",
       "Invalid ClusterRole name '", name_rule},
      {"get_pod_logs", {{"namespace", "shop"}, {"pod", "password=hunter2hunter2"}},
       "password=hunter2hunter2", "hunter2hunter2", "Invalid pod name '", name_rule},
      {"get_object",
       {{"kind", "Pod"}, {"name", "api"}, {"namespace", "Authorization: Bearer tk_9Hq2LmX7pQ"}},
       "Authorization: Bearer tk_9Hq2LmX7pQ", "Bearer tk_9Hq2LmX7pQ", "Invalid namespace name '",
       name_rule},
      {"list_objects", {{"kind", "token=q8Xv2LmN4pR7"}}, "token=q8Xv2LmN4pR7", "q8Xv2LmN4pR7",
       "Invalid kind '",
       "': use a kind, plural or short name such as Pod, deployments or hpa."},
      // Vendors' tokens and a bearer token in prose, written in two pieces
      // so that no scanner of this source takes them for leaked keys.
      {"get_object", {{"kind", "Pod"}, {"name", "Bearer 8f2Kd93ksl20QpZx"}},
       "Bearer 8f2Kd93ksl20QpZx", "8f2Kd93ksl20QpZx", "Invalid Pod name '", name_rule},
      {"get_events", {{"kind", "Pod"}, {"name", slack}}, slack, slack, "Invalid Pod name '",
       name_rule},
      {"get_object", {{"kind", "Pod"}, {"name", github}}, github, github, "Invalid Pod name '",
       name_rule},
      {"get_pod_logs", {{"namespace", "shop"}, {"pod", stripe}}, stripe, stripe,
       "Invalid pod name '", name_rule},
      {"list_contexts", {{jwt, 1}}, jwt, jwt, "Unknown argument `",
       "` for list_contexts. Accepted: none."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sent);
    std::string quoted = row.sent;
    if (!row.secret.empty()) {
      const auto at = quoted.find(row.secret);
      // Catches a row whose `secret` does not occur in its `sent` text; replace() would throw on
      // npos.
      ASSERT_NE(at, std::string::npos);
      quoted.replace(at, row.secret.size(),
                     "<redacted " + std::to_string(row.secret.size()) + " bytes>");
    }
    // The whole message is compared, so masking too much fails just as masking too little does.
    EXPECT_EQ(error_of(row.tool, row.args), row.before + quoted + row.after);
    mcp_protocol::McpToolSettings exposed = allowed();
    exposed.expose_secret_values = true;
    // The same arguments again with Secret values exposed: the call must still be refused, now
    // with the text quoted unmasked.
    auto refused = mcp_call_tool(row.tool, row.args, exposed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), row.before + row.sent + row.after);
  }
}

}  // namespace
