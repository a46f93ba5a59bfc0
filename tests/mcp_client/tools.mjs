// The official MCP SDK client calls every cluster tool of `quillfen mcp`
// over stdio against the fake cluster, and kubectl reads the same cluster
// beside it: the pages and their continue tokens pass between the two, the
// events match kubectl's field selector, and the actions leave what
// kubectl's own scale, rollout restart and delete leave.
//   node tools.mjs PROGRAM SETTINGS_JSON
// KUBECONFIG, HOME and XDG_CONFIG_HOME point at the fake and a private
// profile whose settings file is SETTINGS_JSON (read per request, so the
// actions are switched between calls). KUBECTL: kubectl's path.
// Prints one line per check; exits 1 on the first failure.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { isDeepStrictEqual } from "node:util";

const [program, settingsPath] = process.argv.slice(2);
const kubectlPath = process.env.KUBECTL ?? "kubectl";

function ok(what) {
  console.log(`ok tools: ${what}`);
}
function fail(what) {
  console.log(`FAIL tools: ${what}`);
  process.exit(1);
}
function check(cond, what, detail) {
  if (!cond) fail(`${what}${detail === undefined ? "" : `: ${typeof detail === "string" ? detail : JSON.stringify(detail)}`}`);
}
const kubectl = (...args) => execFileSync(kubectlPath, args, { encoding: "utf8", timeout: 60000 });
const raw = (path) => JSON.parse(kubectl("get", "--raw", path));
const names = (list) => list.items.map((o) => o.metadata.name);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function eventually(what, test) {
  const until = Date.now() + 60000;
  for (;;) {
    const got = test();
    if (got === true) return;
    if (Date.now() > until) fail(`${what}: ${JSON.stringify(got)}`);
    await sleep(300);
  }
}

function setMcp(choices) {
  const settings = JSON.parse(readFileSync(settingsPath, "utf8"));
  settings.mcp = { ...(settings.mcp ?? {}), ...choices, http_enabled: false };
  writeFileSync(settingsPath, JSON.stringify(settings, null, 2));
}
const setActions = (allow) => setMcp({ allow_actions: allow });

const client = new Client({ name: "quillfen-tools-check", version: "1.0.0" });
// The SDK passes a child only a few variables unless given them all.
await client.connect(new StdioClientTransport({ command: program, args: ["mcp"], env: { ...process.env }, stderr: "pipe" }));

// A call: its text, or a failure of the run when it is an error and must not be.
async function call(name, args, { error = false } = {}) {
  const result = await client.callTool({ name, arguments: args });
  const text = result.content?.[0]?.text ?? "";
  check(!!result.isError === error, `${name} ${JSON.stringify(args)} ${error ? "answered" : "failed"}`, text.slice(0, 400));
  check([...text].length <= 60000, `${name}: ${[...text].length} characters`);
  return text;
}
async function json(name, args) {
  const text = await call(name, args);
  try {
    return JSON.parse(text);
  } catch (e) {
    fail(`${name}: not JSON: ${text.slice(0, 200)}`);
  }
}

setActions(true);
const context = kubectl("config", "current-context").trim();

// ---- The catalogue with and without actions.
const all = (await client.listTools()).tools.map((t) => t.name);
check(all.length === 15 && all.includes("delete_object"), "tools/list with actions", all);
setActions(false);
const safe = (await client.listTools()).tools.map((t) => t.name);
check(safe.length === 12 && !safe.some((n) => ["delete_object", "scale_deployment", "restart_workload"].includes(n)),
      "tools/list without actions", safe);
for (const [name, args] of [["delete_object", { kind: "Pod", namespace: "shop", name: "x" }],
                            ["scale_deployment", { namespace: "shop", name: "cart", replicas: 1 }],
                            ["restart_workload", { namespace: "shop", kind: "Deployment", name: "cart" }]]) {
  const refused = await client.callTool({ name, arguments: args }).then((r) => r, (e) => e);
  check(refused instanceof Error ? refused.code === -32602 : refused.isError, `${name} refused without actions`, refused);
}
ok("tools/list: 15 tools with actions, 12 without; the three are refused without");

// ---- Contexts, namespaces, kinds.
const contexts = await json("list_contexts", {});
check(JSON.stringify(contexts).includes(`"${context}"`), "list_contexts names the fake's context", contexts);
const namespaces = await json("list_namespaces", {});
const kubectlNamespaces = names(raw("/api/v1/namespaces"));
for (const ns of kubectlNamespaces) check(JSON.stringify(namespaces).includes(`"${ns}"`), `list_namespaces has ${ns}`, namespaces);
const kinds = await call("list_api_resources", { search: "deploy" });
check(kinds.includes("Deployment") && kinds.includes("apps"), "list_api_resources finds Deployment", kinds);
ok(`contexts (${context}), namespaces (${kubectlNamespaces.length} as kubectl lists them), kinds`);

// ---- Pages: a token of kubectl's continues in list_objects and ours in kubectl.
const everyPod = names(raw("/api/v1/namespaces/shop/pods"));
check(everyPod.length >= 5, "the demo's shop pods", everyPod);
const theirs = raw("/api/v1/namespaces/shop/pods?limit=2");
const ours = await json("list_objects", { kind: "Pod", namespace: "shop", limit: 2 });
const rowName = (row) => row.name ?? row.metadata?.name;
check(JSON.stringify(ours.items.map(rowName)) === JSON.stringify(names(theirs)), "the first page as kubectl's", [ours.items, names(theirs)]);
const token = ours.truncated?.continue_token;
check(typeof token === "string" && token.length > 0, "list_objects says the page was cut", ours);
const fromTheirs = await json("list_objects", { kind: "Pod", namespace: "shop", limit: 2, continue_token: theirs.metadata.continue });
const theirsFromOurs = raw(`/api/v1/namespaces/shop/pods?limit=2&continue=${encodeURIComponent(token)}`);
check(JSON.stringify(fromTheirs.items.map(rowName)) === JSON.stringify(everyPod.slice(2, 4)), "kubectl's token continues in list_objects", fromTheirs);
check(JSON.stringify(names(theirsFromOurs)) === JSON.stringify(everyPod.slice(2, 4)), "list_objects' token continues in kubectl", names(theirsFromOurs));
// Paged to the end, list_objects gives every pod once, as kubectl --chunk-size=2 does.
let seen = [];
let next;
do {
  const page = await json("list_objects", { kind: "Pod", namespace: "shop", limit: 2, ...(next ? { continue_token: next } : {}) });
  seen.push(...page.items.map(rowName));
  next = page.truncated?.continue_token;
} while (next);
const chunked = kubectl("get", "pods", "-n", "shop", "--chunk-size=2", "-o", "name").trim().split("\n").map((n) => n.replace(/^pod\//, ""));
check(JSON.stringify(seen) === JSON.stringify(chunked), "paged to the end as kubectl --chunk-size=2", [seen, chunked]);
const labelled = await json("list_objects", { kind: "Pod", namespace: "shop", label_selector: "app=payments" });
check(labelled.items.length > 0 &&
      JSON.stringify(labelled.items.map(rowName).sort()) === JSON.stringify(names(raw("/api/v1/namespaces/shop/pods?labelSelector=app%3Dpayments")).sort()),
      "a label selector as kubectl's", labelled);
ok(`list_objects pages ${everyPod.length} pods as kubectl does, tokens pass both ways`);

// ---- The crash-looping payments pod: diagnostics, logs, events, metrics, history, topology.
const crash = names(raw("/api/v1/namespaces/shop/pods?labelSelector=app%3Dpayments"))[0];
let diagnostics;
for (let i = 0; i < 100; ++i) {
  diagnostics = await json("get_cluster_diagnostics", { namespaces: ["shop"] });
  if (diagnostics.problem_pods?.some((p) => p.pod === `shop/${crash}` && p.severity === "critical")) break;
  await sleep(500);
}
check(diagnostics.problem_pods.some((p) => p.pod === `shop/${crash}` && p.severity === "critical"),
      "get_cluster_diagnostics finds the crash-looping payments pod", diagnostics.problem_pods);
const logs = await call("get_pod_logs", { namespace: "shop", pod: crash, tail_lines: 20 });
check(logs.startsWith(`Pod shop/${crash}, container `), "get_pod_logs' header", logs.slice(0, 200));
const lastLine = kubectl("logs", "-n", "shop", crash, "--tail=1").trim();
check(lastLine === "" || logs.includes(lastLine), "get_pod_logs holds kubectl's last line", [lastLine, logs.slice(-300)]);
const selector = `involvedObject.kind=Pod,involvedObject.name=${crash}`;
const events = await json("get_events", { namespace: "shop", kind: "Pod", name: crash });
const kubectlEvents = JSON.parse(kubectl("get", "events", "-n", "shop", "--field-selector", selector, "-o", "json")).items;
const reasons = (rows) => [...new Set(rows.map((e) => e.reason))].sort();
const eventRows = events.events ?? events.items ?? [];
check(kubectlEvents.length > 0 && JSON.stringify(reasons(eventRows)) === JSON.stringify(reasons(kubectlEvents)),
      "get_events has the reasons of kubectl's --field-selector", [events, reasons(kubectlEvents)]);
const warnings = await json("get_events", { namespace: "shop", warnings_only: true, limit: 5 });
check((warnings.events ?? []).length <= 5 && (warnings.events ?? []).every((e) => e.type === "Warning"), "get_events warnings only, limited", warnings);
const metrics = await json("get_pod_metrics", { namespace: "shop", pod: crash });
check(Array.isArray(metrics.containers) && metrics.containers.length > 0, "get_pod_metrics", metrics);
const history = await json("get_history", { view: "pod_states", namespaces: ["shop"] });
check(typeof history === "object" && history !== null, "get_history", history);
const topology = await json("get_topology", { namespaces: ["shop"] });
check(JSON.stringify(topology).includes(crash), "get_topology holds the pod", Object.keys(topology));
// A namespace kubectl cannot find is an error of the answer, not an object in it.
const missingNs = "no-such-namespace";
let kubectlSays = "";
try {
  execFileSync(kubectlPath, ["get", "namespace", missingNs], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
} catch (e) {
  kubectlSays = String(e.stderr);
}
const notFound = kubectlSays.match(/namespaces "[^"]+" not found/)?.[0];
check(notFound, "kubectl finds no such namespace", kubectlSays);
const missingTopology = await json("get_topology", { namespaces: ["shop", missingNs] });
check((missingTopology.errors ?? []).some((e) => e.includes(notFound)), "get_topology says what kubectl says of a missing namespace",
      [missingTopology.errors, notFound]);
check(!JSON.stringify(missingTopology.nodes).includes(missingNs) && JSON.stringify(missingTopology.nodes).includes(crash),
      "get_topology holds no node of the missing namespace, and the pods of the other", missingTopology.nodes);
// The metrics API answers every pod whatever the limit: the tool keeps the limit and counts the rest.
const podMetrics = raw("/apis/metrics.k8s.io/v1beta1/namespaces/shop/pods?limit=1").items;
check(podMetrics.length > 1, "the metrics API ignores the limit", podMetrics.length);
const oneMetrics = await json("list_objects", { kind: "pods.metrics.k8s.io", namespace: "shop", limit: 1 });
check(oneMetrics.count === 1 && oneMetrics.items.length === 1 && oneMetrics.truncated?.remaining === podMetrics.length - 1 &&
      oneMetrics.truncated?.continue_token === undefined, "list_objects keeps the limit of a server that ignores it", oneMetrics);
const timeline = await json("get_timeline", { namespaces: ["shop"], since_minutes: 60 });
check(typeof timeline === "object", "get_timeline", timeline);
ok(`the crash-looping ${crash}: diagnostics, logs, ${eventRows.length} events as kubectl's, metrics, history, topology, timeline`);
ok(`a missing namespace is an error of get_topology as kubectl's "${notFound}"; list_objects keeps a limit of 1 of ${podMetrics.length} pod metrics`);

// ---- One object; a Secret comes back redacted.
kubectl("create", "secret", "generic", "mcp-check", "-n", "shop", "--from-literal=password=hunter2-very-secret");
const secretYaml = await call("get_object", { kind: "Secret", namespace: "shop", name: "mcp-check" });
check(secretYaml.startsWith("# Sensitive values are redacted") && !secretYaml.includes("hunter2") &&
      !secretYaml.includes(Buffer.from("hunter2-very-secret").toString("base64")), "a Secret's YAML is redacted", secretYaml);
const secret = await json("get_object", { kind: "Secret", namespace: "shop", name: "mcp-check", format: "json" });
const secretText = JSON.stringify(secret);
check(!secretText.includes(Buffer.from("hunter2-very-secret").toString("base64")) && !secretText.includes("hunter2"),
      "a Secret's value never comes back", secret);
check(typeof secret.note === "string" && secret.note.includes("redacted"), "the redaction is noted", secret);
const deployment = await json("get_object", { kind: "Deployment", namespace: "shop", name: "cart", format: "json" });
check(deployment.object?.metadata?.name === "cart" && !("managedFields" in (deployment.object?.metadata ?? {})), "get_object", deployment);
await call("get_object", { kind: "Pod", namespace: "shop", name: ".." }, { error: true });
ok("get_object: a Deployment, a Secret redacted, '..' refused");

// ---- Credentials outside Secrets: a pod applied with kubectl, its environment and
// annotations holding them under plain names. get_object hands none over unless Secret
// values are exposed, and its YAML, read back by PyYAML, is kubectl's own pod with only
// those texts masked: the shape and every other value as they were.
const jwt = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJib2IifQ.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
const keyBody = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\nVJTUt9Us8cKjMzEfYyjiWA4R4/M2bS1GB4t7NXp98C3SC6dV";
const forms = [  // [as the cluster holds it, what must not leave, what leaves instead]
  ["postgres://bob:s3cretpw@db:5432/x", "s3cretpw", "postgres://bob:<redacted 8 bytes>@db:5432/x"],
  ["-Ddb.password=hunter2hunter2", "hunter2hunter2", "-Ddb.password=<redacted 14 bytes>"],
  ["Authorization: Basic Ym9iOnMzY3JldHB3", "Ym9iOnMzY3JldHB3", "Authorization: <redacted 22 bytes>"],
  [`Authorization: Bearer ${jwt}`, jwt.split(".")[2], "Authorization: <redacted 106 bytes>"],
  [jwt, jwt.split(".")[2], "<redacted 99 bytes>"],
  [`-----BEGIN PRIVATE KEY-----\n${keyBody}\n-----END PRIVATE KEY-----`, "VJTUt9Us8cKjMzEfYyjiWA4R4",
   "-----BEGIN PRIVATE KEY-----\n<redacted 101 bytes>\n-----END PRIVATE KEY-----"],
];
execFileSync(kubectlPath, ["apply", "-f", "-"], { encoding: "utf8", timeout: 60000, input: JSON.stringify({
  apiVersion: "v1", kind: "Pod",
  metadata: { name: "creds", namespace: "shop",
              annotations: Object.fromEntries(forms.map(([text], i) => [`example.com/form-${i}`, text])) },
  spec: { containers: [{ name: "app", image: "shop/api:1.4",
                         env: [...forms.map(([text], i) => ({ name: `OPTS_${i}`, value: text })), { name: "LOG_LEVEL", value: "debug" }] }] },
}) });
const kubectlPod = JSON.parse(kubectl("get", "pod", "creds", "-n", "shop", "-o", "json"));
const masked = (v) => typeof v === "string" ? (forms.find(([text]) => text === v)?.[2] ?? v)
  : Array.isArray(v) ? v.map(masked)
  : v !== null && typeof v === "object" ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, masked(x)])) : v;
// What get_object shows of the pod: its spec and annotations (the status moves on), without
// the last-applied copy it leaves out.
const shown = (pod) => {
  const { "kubectl.kubernetes.io/last-applied-configuration": _, ...annotations } = pod.metadata.annotations ?? {};
  return { annotations, spec: pod.spec };
};
const pyyaml = (text) => JSON.parse(execFileSync("python3", ["-c", "import json, sys, yaml; print(json.dumps(yaml.safe_load(sys.stdin)))"],
                                                  { input: text, encoding: "utf8", timeout: 60000 }));
for (const exposed of [false, true]) {
  setMcp({ expose_secret_values: exposed });
  const want = exposed ? shown(kubectlPod) : masked(shown(kubectlPod));
  const yamlText = await call("get_object", { kind: "Pod", namespace: "shop", name: "creds" });
  const asJson = (await json("get_object", { kind: "Pod", namespace: "shop", name: "creds", format: "json" })).object;
  for (const [form, got] of [["YAML read by PyYAML", shown(pyyaml(yamlText))], ["JSON", shown(asJson)]])
    check(isDeepStrictEqual(got, want), `get_object's ${form}, Secret values ${exposed ? "exposed" : "hidden"}, is kubectl's pod${exposed ? "" : " masked"}`, [got, want]);
  if (!exposed)
    for (const [, secret] of forms)
      check(!yamlText.includes(secret) && !JSON.stringify(asJson).includes(secret), `get_object hands over no ${secret}`, yamlText);
}
setMcp({ expose_secret_values: false });
ok(`get_object: ${forms.length} forms of credential under plain names masked, kubectl's pod otherwise whole; as they are when exposed`);

// ---- Actions, beside kubectl's.
setActions(true);
const scaled = await call("scale_deployment", { namespace: "shop", name: "cart", replicas: 3 });
check(scaled.includes("scaled to 3"), "scale_deployment", scaled);
check(kubectl("get", "deploy", "cart", "-n", "shop", "-o", "jsonpath={.spec.replicas}") === "3", "kubectl sees 3 replicas");
kubectl("scale", "deploy", "cart", "-n", "shop", "--replicas=2");
check((await json("get_object", { kind: "Deployment", namespace: "shop", name: "cart", format: "json" })).object.spec.replicas === 2, "kubectl's scale seen by get_object");

const restartedAt = () => kubectl("get", "deploy", "frontend", "-n", "shop", "-o",
                                  "jsonpath={.spec.template.metadata.annotations.kubectl\\.kubernetes\\.io/restartedAt}");
const before = restartedAt();
await call("restart_workload", { namespace: "shop", kind: "Deployment", name: "frontend" });
const ourMark = restartedAt();
check(ourMark !== "" && ourMark !== before && !Number.isNaN(Date.parse(ourMark)), "restart_workload leaves kubectl's restartedAt mark", ourMark);
await sleep(1100);
kubectl("rollout", "restart", "deploy", "frontend", "-n", "shop");
const theirMark = restartedAt();
// Both are RFC 3339 times of the one annotation (ours with +00:00 and a fraction, kubectl's with Z).
check(Date.parse(theirMark) > Date.parse(ourMark), "kubectl's restart follows ours on the same mark", [ourMark, theirMark]);

const victim = names(raw("/api/v1/namespaces/shop/pods?labelSelector=app%3Dcart"))[0];
const deleted = await call("delete_object", { kind: "Pod", namespace: "shop", name: victim });
check(deleted.startsWith(`Deleted Pod shop/${victim}`), "delete_object", deleted);
await eventually("the deleted pod is gone for kubectl", () => {
  const out = execFileSync(kubectlPath, ["get", "pod", victim, "-n", "shop", "--ignore-not-found", "-o", "name"], { encoding: "utf8" }).trim();
  return out === "" || out;
});
for (const name of [".", "..", "a/b"])
  await call("delete_object", { kind: "Pod", namespace: "shop", name }, { error: true });
check(raw("/api/v1/namespaces/shop/pods").items.length > 0, "a refused name deleted nothing");
ok("scale, restart and delete leave what kubectl's leave; '.', '..' and 'a/b' are refused");

await client.close();
console.log("tools: all checks passed");
