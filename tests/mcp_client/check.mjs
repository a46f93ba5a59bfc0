// The official MCP SDK client against Quillfen's MCP server.
//   node check.mjs stdio PROGRAM [ARG...]     a server started over stdio
//   node check.mjs http URL TOKEN             a running HTTP server
// MCP_TOOLS=test: the server serves the tests' tool set (echo, slow, long,
// refuse, fail, throws), so calls, refusals, the answer cut, a tool that
// throws and cancellation are checked too; otherwise the program's own catalogue is only listed.
// Prints one line per check; exits 1 on the first failure.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { EmptyResultSchema } from "@modelcontextprotocol/sdk/types.js";

const [mode, target, ...rest] = process.argv.slice(2);
const testTools = process.env.MCP_TOOLS === "test";

function ok(what) {
  console.log(`ok ${mode}: ${what}`);
}
function fail(what) {
  console.log(`FAIL ${mode}: ${what}`);
  process.exit(1);
}
async function rejects(promise, test, what) {
  try {
    await promise;
  } catch (e) {
    if (test(e)) return ok(what);
    fail(`${what}: ${e?.code} ${e?.message}`);
  }
  fail(`${what}: no error`);
}

function transport() {
  if (mode === "stdio") return new StdioClientTransport({ command: target, args: rest, stderr: "pipe" });
  return new StreamableHTTPClientTransport(new URL(target), {
    requestInit: { headers: { Authorization: `Bearer ${rest[0]}` } },
  });
}

const client = new Client({ name: "quillfen-check", version: "1.0.0" });
await client.connect(transport());
const info = client.getServerVersion();
if (info?.name !== "quillfen" || info?.title !== "Quillfen") fail(`server info ${JSON.stringify(info)}`);
ok(`initialize: ${info.name} ${info.version}, tools capability ${JSON.stringify(client.getServerCapabilities()?.tools)}`);
if (!client.getInstructions()?.startsWith("Quillfen exposes")) fail("instructions");

await client.ping();
ok("ping");

const listed = await client.listTools();
if (!Array.isArray(listed.tools)) fail("tools/list");
ok(`tools/list: ${listed.tools.length} tools`);

await rejects(client.request({ method: "no/such/method", params: {} }, EmptyResultSchema),
              (e) => e.code === -32601 && e.message.includes("Method not found: no/such/method"),
              "a method outside the table: -32601");
await rejects(client.callTool({ name: "no_such_tool", arguments: {} }),
              (e) => e.code === -32602 && e.message.includes("Unknown tool: no_such_tool"),
              "an unknown tool: -32602");

if (testTools) {
  const names = listed.tools.map((t) => t.name).sort();
  if (names.join(",") !== "echo,fail,long,refuse,slow,throws") fail(`tool names ${names}`);
  const echoed = await client.callTool({ name: "echo", arguments: { text: "héllo" } });
  if (echoed.isError || echoed.content[0].text !== "héllo") fail(`echo ${JSON.stringify(echoed)}`);
  ok("tools/call echo");
  const refused = await client.callTool({ name: "refuse", arguments: {} });
  if (!refused.isError || !refused.content[0].text.includes("is not a thing")) fail("refuse");
  ok("tools/call refused: a result with isError");
  const long = await client.callTool({ name: "long", arguments: { chars: 60001 } });
  const text = long.content[0].text;
  if ([...text].length !== 60000 || !text.endsWith("Narrow the query.]")) fail(`long: ${[...text].length}`);
  ok("tools/call cut at 60,000 characters");
  for (const at of ["prepare", "run"])
    await rejects(client.callTool({ name: "throws", arguments: { at } }),
                  (e) => e.code === -32603 && e.message.includes("Internal error: thrown while"),
                  `a tool that throws while it is ${at === "run" ? "running" : "prepared"}: -32603`);
  await client.ping();

  // Cancellation: the client aborts a slow call; the server stays answering.
  const abort = new AbortController();
  const started = Date.now();
  const slow = client.callTool({ name: "slow", arguments: { ms: 20000 } }, undefined, { signal: abort.signal });
  setTimeout(() => abort.abort("no longer needed"), 200);
  await rejects(slow, () => true, "a cancelled call ends on the client");
  await client.ping();
  const after = await client.callTool({ name: "slow", arguments: { ms: 50 } });
  if (after.content[0].text !== "slept" || Date.now() - started > 5000) fail("after the cancellation");
  ok("cancellation: the next calls answer at once");
}
await client.close();

if (mode === "http") {
  // The SDK opens its event stream with GET, which is refused with 405.
  const get = await fetch(target, { headers: { Authorization: `Bearer ${rest[0]}`, Accept: "text/event-stream" } });
  if (get.status !== 405 || get.headers.get("allow") !== "POST") fail(`GET answered ${get.status}`);
  ok("GET: 405 with Allow: POST");
  const wrong = new Client({ name: "quillfen-check", version: "1.0.0" });
  await rejects(wrong.connect(new StreamableHTTPClientTransport(new URL(target), {
                  requestInit: { headers: { Authorization: "Bearer quillfen_wrong" } } })),
                (e) => String(e?.message ?? e).includes("401") || e?.code === 401,
                "a wrong token: 401");
}
console.log(`${mode}: all checks passed`);
