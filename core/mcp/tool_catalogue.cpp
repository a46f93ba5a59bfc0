/*
 * Holds the definitions of the MCP tools and turns them into the JSON a client gets from
 * tools/list. One table, built on first use and never changed afterwards, feeds both the listing
 * and the lookup by name, so a tool added to it is listed and known at once. The small schema
 * helpers shape each argument, tool_object wraps a definition in its input schema and behaviour
 * hints, and listing drops the tools that act on the cluster unless they are asked for. tools_list
 * keeps both finished variants and picks one by the allow_actions setting.
 */
#include "core/mcp/tool_catalogue.hpp"

namespace quillfen::mcp_tools {

using nlohmann::json;

namespace {

// Makes the JSON Schema of a free-text argument. It sets no length or pattern, so any rule on the
// content, such as the selector syntax or "required for namespaced kinds", reaches the client only
// through the description.
json text_argument(std::string_view description) {
  return json{{"description", description}, {"type", "string"}};
}

// Two states only: what an omitted flag means has to be said in the description, as "Default
// false." is for both flags in the table.
json flag_argument(std::string_view description) {
  return json{{"description", description}, {"type", "boolean"}};
}

// Both bounds are inclusive in JSON Schema, so a minimum of 0 lets replicas scale a deployment to
// nothing. Some maximums are a unit converted: 10080 minutes is 7 * 24 * 60, the week
// get_timeline's text promises, and 720 hours is 30 * 24, the 30 days get_history's text names.
// Change such a number and its text together.
json integer_argument(long long minimum, std::optional<long long> maximum,
                      std::string_view description) {
  json out{{"description", description}, {"minimum", minimum}, {"type", "integer"}};
  // The key is left out when there is no upper bound, as for since_seconds, because a null maximum
  // would not be valid JSON Schema.
  if (maximum) out["maximum"] = *maximum;
  return out;
}

// Schema enum values match exactly, case included. The kind of get_history and restart_workload is
// therefore "Pod" or "Deployment" as spelled here, whereas the free-text kind of kind_schema may
// come in any case.
json enum_argument(std::initializer_list<std::string_view> values, std::string_view description) {
  json list = json::array();
  for (auto v : values) list.push_back(v);
  return json{{"description", description}, {"enum", std::move(list)}, {"type", "string"}};
}

// Builds the table: twelve reading tools, then three that change the cluster. The last field of an
// entry decides which it is: nullopt means the tool only reads, true an action that can be
// repeated to the same effect, false one that cannot. Restarting is the false case, since each
// call replaces the pods again. Names must be unique because find_tool stops at the first match.
// No schema carries a default key, so default values are told to the client only in the
// descriptions.
std::vector<ToolDefinition> build_catalogue() {
  // The order here is the order clients see in the listing. Each name in an entry's required list
  // must also be a key of its properties: tool_object forbids additional properties, so a required
  // name without a property could never be satisfied. Needs that depend on another argument, such
  // as name needing kind in get_events, cannot go in that list and are stated in the text. A tool
  // without arguments uses json::object({}), because an empty json value would be null, not an
  // object.
  return {
      ToolDefinition{json::object({}),
                     "list_contexts",
                     "List Kubernetes contexts",
                     "Lists the kube contexts this server may read: name, cluster, API server URL, "
                     "default namespace, and which one is current (used when a tool's `context` is "
                     "omitted). Call this first when the user names a cluster.",
                     {},
                     std::nullopt},
      ToolDefinition{
          json::object({{"context", context_schema()}}),
          "list_namespaces",
          "List namespaces",
          "Lists the namespaces of one context with their phase (Active or Terminating) and age.",
          {},
          std::nullopt},
      ToolDefinition{
          json::object({{"context", context_schema()},
                        {"search", text_argument("Case-insensitive substring matched against kind, "
                                                 "plural and group, e.g. `cert` or `istio`.")}}),
          "list_api_resources",
          "List API resources",
          "Lists the resource types the cluster serves, custom resources (CRDs) included: kind, "
          "plural, API group, version and whether it is namespaced. Use it to find the exact kind "
          "or group for list_objects and get_object. Filter with `search` to keep the answer "
          "short.",
          {},
          std::nullopt},
      ToolDefinition{
          json::object(
              {{"context", context_schema()},
               {"kind", kind_schema()},
               {"api_group", api_group_schema()},
               {"namespace", text_argument("Namespace to list. Omit for every namespace. Ignored "
                                           "for cluster-scoped kinds.")},
               {"label_selector",
                text_argument("Kubernetes label selector, e.g. `app=web,tier!=cache` or `env in "
                              "(prod,staging)`.")},
               {"field_selector",
                text_argument("Kubernetes field selector, e.g. `status.phase!=Running` or "
                              "`spec.nodeName=worker-1` for pods.")},
               {"limit", integer_argument(1, 500, "Maximum rows, default 100.")},
               {"continue_token",
                text_argument("Token from a previous truncated answer, to read the next page.")}}),
          "list_objects",
          "List objects of a kind",
          "Lists objects of any kind, namespaced or cluster-scoped, as compact rows: name, "
          "namespace, status, age, labels, and kind-specific facts (pod containers, restarts and "
          "node; deployment replicas; service ports; node roles and conditions...). Secret rows "
          "show the type and key count only. Returns at most `limit` rows (default 100, max 500); "
          "a truncated answer says how many remain and gives a `continue_token`. Narrow with "
          "`namespace`, `label_selector` or `field_selector` rather than paging.",
          {"kind"},
          std::nullopt},
      ToolDefinition{
          json::object(
              {{"context", context_schema()},
               {"kind", kind_schema()},
               {"api_group", api_group_schema()},
               {"name", text_argument("Object name.")},
               {"namespace",
                text_argument("Namespace of a namespaced object. Required for namespaced kinds.")},
               {"format", enum_argument({"yaml", "json"}, "Output format, default yaml.")}}),
          "get_object",
          "Get one object",
          "Returns one object in full as YAML (default) or JSON, without managedFields and without "
          "the last-applied-configuration annotation. Secret values are replaced by `<redacted N "
          "bytes>`, and ConfigMap values whose key looks like a password, token or key likewise, "
          "unless the user allowed Secret values in Quillfen. Very large objects are cut at about "
          "60,000 characters with a notice.",
          {"kind", "name"},
          std::nullopt},
      ToolDefinition{
          json::object(
              {{"context", context_schema()},
               {"kind", kind_schema()},
               {"name", text_argument("Name of the object whose events to return. Needs `kind`.")},
               {"namespace", text_argument("Namespace of the object, or the namespace to read all "
                                           "events from. Omit for cluster-wide.")},
               {"warnings_only", flag_argument("Only events of type Warning. Default false.")},
               {"limit", integer_argument(1, 500, "Maximum events, default 50.")}}),
          "get_events",
          "Get events",
          "Kubernetes events, newest first: when last seen, type (Normal or Warning), reason, the "
          "object involved, message and occurrence count. With `kind` and `name` the events of "
          "that object (for a Deployment also those of its ReplicaSets and Pods; for a Node those "
          "recorded against the node). Without them, every event of `namespace` (or of the whole "
          "cluster). At most `limit` events (default 50, max 500).",
          {},
          std::nullopt},
      ToolDefinition{
          json::object(
              {{"context", context_schema()},
               {"namespace", text_argument("Namespace of the pod.")},
               {"pod", text_argument("Pod name (not the deployment name: list_objects with kind "
                                     "Pod and a label_selector finds it).")},
               {"container", text_argument("Container name. Omit for the default container.")},
               {"previous",
                flag_argument(
                    "Read the previous, terminated instance of the container. Default false.")},
               {"tail_lines",
                integer_argument(1, 5000, "Number of lines from the end, default 200.")},
               {"since_seconds",
                integer_argument(1, std::nullopt, "Only lines newer than this many seconds.")}}),
          "get_pod_logs",
          "Get pod logs",
          "The last lines of a container's log. Without `container`, the pod's default container "
          "is read and the answer names the others. `previous: true` reads the instance that ran "
          "before the last restart, which is where a crash-looping container's error is. At most "
          "`tail_lines` lines (default 200, max 5000) and about 128 KiB; the oldest lines are "
          "dropped first.",
          {"namespace", "pod"},
          std::nullopt},
      ToolDefinition{
          json::object({{"context", context_schema()},
                        {"namespace", text_argument("Namespace of the pod.")},
                        {"pod", text_argument("Pod name.")}}),
          "get_pod_metrics",
          "Get pod CPU and memory",
          "Live CPU (millicores) and memory (MiB) of each container of a pod from metrics-server, "
          "next to its declared requests and limits, with usage as a percentage of the limit. When "
          "metrics-server is missing the requests and limits are still returned, with a note.",
          {"namespace", "pod"},
          std::nullopt},
      ToolDefinition{
          json::object({{"context", context_schema()}, {"namespaces", namespaces_schema()}}),
          "get_cluster_diagnostics",
          "Diagnose the cluster",
          "The first thing to call when something is wrong, or when asked \"is the cluster "
          "healthy\". One snapshot of a context, already triaged, in a single call:\n- `summary`: "
          "counts of nodes, nodes not ready, pods, pods with problems, Warning events.\n- `nodes`: "
          "every node with ready, cordoned, pressure conditions (MemoryPressure, DiskPressure, "
          "PIDPressure), CPU in millicores and memory in MiB as allocatable / requested / limits / "
          "used (used needs metrics-server), pods running against capacity. Requested above "
          "allocatable means nothing more schedules; limits above allocatable means "
          "overcommitted.\n- `problem_pods`: pods that are broken (`critical`: CrashLoopBackOff, "
          "image pull errors, OOMKilled, Error, Evicted...) or degraded (`warning`: Pending, not "
          "all containers ready, restarted), critical first then by restarts, at most 100. Each "
          "has its status as kubectl prints it, ready containers, restarts, node, owning workload, "
          "last termination reason and exit code (137 = killed, often memory), the scheduler's "
          "message when Pending, and memory used against its limit. Healthy pods are only "
          "counted.\n- `warning_events`: the most repeated Warning events, at most 40, with "
          "object, reason, count, last seen and message.\n- `errors`: what could not be read (a "
          "context that failed, missing metrics).\nFollow up with get_pod_logs (`previous: true` "
          "for a crash), get_events on one object, or get_history for how long it has been going "
          "on.",
          {},
          std::nullopt},
      ToolDefinition{
          json::object(
              {{"context", context_schema()},
               {"namespaces", namespaces_schema()},
               {"since_minutes", integer_argument(1, 10080, "Window in minutes, default 60.")},
               {"limit", integer_argument(1, 500, "Maximum entries, default 100.")}}),
          "get_timeline",
          "Get the recent timeline",
          "What changed recently, newest first: rollouts, container restarts and Warning events, "
          "each with its time, severity (critical, warning, info), object and detail. Covers the "
          "last `since_minutes` (default 60, max one week) from what the API server still holds. "
          "At most `limit` entries (default 100, max 500).",
          {},
          std::nullopt},
      ToolDefinition{
          json::object({{"context", context_schema()},
                        {"namespaces", namespaces_schema()},
                        {"limit", integer_argument(1, 1000, "Maximum objects, default 300.")}}),
          "get_topology",
          "Get the topology",
          "How objects connect, to answer \"what is behind this URL\", \"what breaks if this node "
          "goes\" or \"why does this Service have no endpoint\". Built from owner references, "
          "Service selectors, Ingress backends, pod scheduling and volume claims:\n- `nodes`: "
          "`{id, kind, name, namespace, status, detail, restarts}` for Namespace, Ingress, "
          "Service, Deployment, StatefulSet, DaemonSet, CronJob, Job, ReplicaSet, Pod, "
          "PersistentVolumeClaim, ConfigMap, Secret and Node. `status` is normalised (Ready, "
          "Warning, Failed, Unknown); `detail` is the raw phase or condition. ReplicaSets owned by "
          "a Deployment are folded into it.\n- `links`: `[source id, target id, relation]` with "
          "relation `contains` (Namespace to object), `routes` (Ingress to Service, Service to "
          "Pod), `owns` (workload to Job or Pod), `schedules` (Pod to the Node it runs on) or "
          "`mounts` (Pod to the claim, ConfigMap or Secret it mounts).\n- `by_status`: how many "
          "objects are in each status.\nA Service with no `routes` link to a pod selects nothing; "
          "a Ready Ingress routing to a Service whose pods are Failed is down. Restrict "
          "`namespaces` on a large cluster; at most `limit` objects (default 300, max 1000), "
          "unhealthy ones kept first, and links only between kept objects.",
          {},
          std::nullopt},
      ToolDefinition{
          json::object(
              {{"context", context_schema()},
               {"namespaces", namespaces_schema()},
               {"view", enum_argument({"events", "pod_states", "metrics"},
                                      "What to read, default `events`.")},
               {"kind", enum_argument({"Pod", "Node"}, "For `metrics`: kind of the object.")},
               {"name",
                text_argument(
                    "For `metrics`: the pod or node. For `pod_states`: restrict to this pod.")},
               {"since_hours", integer_argument(1, 720, "Window in hours, default 24.")},
               {"limit", integer_argument(1, 500,
                                          "For `events`: maximum entries, default 100. For "
                                          "`pod_states`: maximum pods, default 100.")}}),
          "get_history",
          "Get recorded history",
          "The past the API server has already forgotten. Kubernetes keeps events about an hour "
          "and no metrics at all; the Quillfen app records them on this machine while it runs (up "
          "to 30 days), and this tool reads that record. Use it for \"since when\", \"how often\" "
          "and \"what happened last night\" questions. Three views:\n- `events` (default): "
          "recorded restarts, rollouts and Warning events, newest first, each with its time, "
          "severity, object, detail and occurrence count. At most `limit` (default 100, max "
          "500).\n- `pod_states`: for each pod that was not Ready at some point in the window, the "
          "stretches it spent in each state (Pending, Waiting with reason such as "
          "CrashLoopBackOff, NotReady, Failed...) as `[state, reason, from, to]`, plus the total "
          "time not Ready. Pass `name` for one pod. Boundaries are sampling instants, accurate to "
          "the collector's interval.\n- `metrics`: CPU (millicores) and memory (MiB) samples of "
          "one Pod or Node (`kind` and `name` required), evenly reduced to at most 120 points, "
          "with min, max and last.\nEvery answer says from when the record starts; an empty record "
          "means the app was not collecting then, not that nothing happened.",
          {},
          std::nullopt},
      ToolDefinition{
          json::object({{"context", context_schema()},
                        {"kind", kind_schema()},
                        {"api_group", api_group_schema()},
                        {"name", text_argument("Exact object name.")},
                        {"namespace", text_argument("Namespace, required for namespaced kinds.")}}),
          "delete_object",
          "Delete an object",
          "Deletes one object of any kind. Destructive: only call it when the user explicitly "
          "asked for this deletion, and name the object back to them. Deleting a pod owned by a "
          "controller makes the controller create a new one.",
          {"kind", "name"},
          true},
      ToolDefinition{
          json::object({{"context", context_schema()},
                        {"namespace", text_argument("Namespace of the deployment.")},
                        {"name", text_argument("Deployment name.")},
                        {"replicas", integer_argument(0, 1000, "Desired number of replicas.")}}),
          "scale_deployment",
          "Scale a deployment",
          "Sets the replica count of a Deployment. Scaling to 0 stops every pod of it. Only call "
          "it when the user asked for it. A HorizontalPodAutoscaler on the deployment may change "
          "the count back.",
          {"namespace", "name", "replicas"},
          true},
      ToolDefinition{
          json::object({{"context", context_schema()},
                        {"namespace", text_argument("Namespace of the workload.")},
                        {"kind", enum_argument({"Deployment", "StatefulSet", "DaemonSet"},
                                               "Workload kind.")},
                        {"name", text_argument("Workload name.")}}),
          "restart_workload",
          "Restart a workload",
          "Rolling restart of a Deployment, StatefulSet or DaemonSet, like `kubectl rollout "
          "restart`: the controller replaces its pods following its rollout strategy. Only call it "
          "when the user asked for it.",
          {"namespace", "kind", "name"},
          false},
  };
}

// Builds one entry of the tools/list answer. nlohmann::json keeps object keys sorted by default,
// so the arguments of a tool appear in alphabetical order, not in the order the table gives them;
// only the arrays, such as required and enum, keep their order.
json tool_object(const ToolDefinition& d) {
  // Tests whether the optional holds a value, not the value: an action holding false is still an
  // action.
  const bool read_only = !d.action.has_value();
  // Starting from an explicit array makes a tool without required arguments publish [] rather than
  // null.
  json required = json::array();
  for (auto r : d.required) required.push_back(r);
  // The hints follow from action alone. get_object (nullopt) is read-only, idempotent and not
  // destructive; delete_object (true) is destructive and idempotent; restart_workload (false) is
  // destructive and not idempotent. Scaling counts as destructive too, as every action does. The
  // order of the || matters: action may be dereferenced only after read_only has ruled out an
  // empty optional.
  json annotations{{"destructiveHint", !read_only},
                   {"idempotentHint", read_only || *d.action},
                   {"openWorldHint", false},
                   {"readOnlyHint", read_only},
                   {"title", d.title}};
  // Forbidding additional properties lets a client that validates catch a misspelled argument, for
  // instance "label_selectors", instead of sending a call whose filter goes unnoticed.
  json schema{{"additionalProperties", false},
              {"properties", d.properties},
              {"required", std::move(required)},
              {"type", "object"}};
  return json{{"annotations", std::move(annotations)},
              {"description", d.description},
              {"inputSchema", std::move(schema)},
              {"name", d.name},
              {"title", d.title}};
}

// Walks the table in order and keeps all fifteen tools with actions, or the twelve reading ones
// without. The result starts as an array so that it stays one even if nothing were kept.
json listing(bool with_actions) {
  json out = json::array();
  for (const auto& d : tool_catalogue())
    if (!d.action || with_actions) out.push_back(tool_object(d));
  return out;
}

}  // namespace

// Shared by every tool except list_contexts, so the argument reads the same everywhere. It is in
// no required list: leaving it out selects the current context.
json context_schema() {
  return text_argument(
      "Kube context to read, as named by list_contexts. Omit to use the kubeconfig's current "
      "context.");
}

// For the tools that look across namespaces, unlike the single namespace string of the object
// tools. An omitted list and an empty one mean the same thing, so a caller has no way to ask for
// no namespace at all.
json namespaces_schema() {
  // The double braces around the items type matter: a list of one pair becomes an object, while a
  // single pair of braces would give the array ["type", "string"], which is not a schema.
  return json{{"description", "Namespaces to include. Omit or pass [] for every namespace."},
              {"items", {{"type", "string"}}},
              {"type", "array"}};
}

// The forms promised here are those mcp_resolve::resolve_kind understands: it folds case, matches
// kind, plural or short name, and splits a dotted name at its first dot. Short names work for the
// built-in kinds only, because served_kinds clears them, so a custom resource needs its kind or
// plural. Keep this text in step with that matching.
json kind_schema() {
  return text_argument(
      "Resource kind, plural or short name: `Pod`, `pods`, `po`, `Deployment`, `deploy`, `hpa`, "
      "or a custom resource such as `Certificate` or `certificates.cert-manager.io`. "
      "Case-insensitive. list_api_resources lists what the cluster serves.");
}

// Leaving the group out and giving an empty one differ in resolve_kind: without a group, all
// groups are searched and core is preferred; an empty group searches core alone. get_events takes
// a kind but not this argument.
json api_group_schema() {
  return text_argument(
      "API group, only needed when two groups serve the same kind (`` for core, `apps`, "
      "`cert-manager.io`).");
}

// The local static is built once, on the first call, and C++ makes that initialization
// thread-safe. Since the vector is const and lives until the program ends, references to it and
// pointers into it stay valid, which find_tool depends on.
const std::vector<ToolDefinition>& tool_catalogue() {
  static const std::vector<ToolDefinition> catalogue = build_catalogue();
  return catalogue;
}

// Returns a copy the caller may change without touching the shared table. Pointers into the copy
// last only as long as the copy.
std::vector<ToolDefinition> mcp_tool_catalogue() {
  return tool_catalogue();
}

// The name must match exactly, case included. The pointer refers into the shared table, so the
// caller must not free it and may keep it; an unknown name gives null.
const ToolDefinition* find_tool(std::string_view name) {
  for (const auto& d : tool_catalogue())
    if (d.name == name) return &d;
  return nullptr;
}

// Does not look at the settings: delete_object is known even while allow_actions is off and the
// listing hides it. A caller that needs to tell "unknown" from "not allowed" has to check the
// setting separately.
bool is_known_tool(std::string_view name) {
  return find_tool(name) != nullptr;
}

// Only allow_actions affects the answer, which is why two cached variants are enough. A further
// setting that changed the listing would need its own variants, or the first call would fix its
// value for all later ones.
json tools_list(const mcp_protocol::McpToolSettings& settings) {
  // Both answers are made once: tools/list is asked often and never changes.
  static const json read_only = listing(false);
  // The first call builds both lists, whichever one it returns, so switching the setting later
  // costs no rebuild.
  static const json all = listing(true);
  // The chosen list is copied out, so a caller may edit its answer without altering the cached
  // one.
  return settings.allow_actions ? all : read_only;
}

}  // namespace quillfen::mcp_tools
