// The client side of the MCP benchmarks (bench/mcp_server.sh): the same raw
// JSON-RPC client for Quillfen's server and the SDK's, timing each answer.
// Prints one JSON line of figures in milliseconds.
//   node bench.mjs stdio-pings N PROGRAM [ARG...]   N pings, one after another
//   node bench.mjs sdk-stdio-pings N PROGRAM [ARG...]  the same through the
//                                                   SDK's own client
//   node bench.mjs stdio-line BYTES N PROGRAM [ARG...]  N pings each padded
//                                                   to a line of BYTES
//   node bench.mjs http-pings N URL TOKEN           N pings on one kept-alive
//                                                   connection
//   node bench.mjs sdk-parse BYTES N                the SDK stdio transport's
//                                                   reading of a BYTES line
//   node bench.mjs slow-heads N M URL TOKEN         N connections that send
//                                                   half a head and stall and
//                                                   M without the token that
//                                                   keep (or reopen) theirs,
//                                                   then 20 pings of a new
//                                                   client with the token
//   node bench.mjs idle-flood N R URL TOKEN P       N connections that send
//                                                   nothing and reconnect as
//                                                   soon as they are closed,
//                                                   from P processes, and R
//                                                   pings by curl with the
//                                                   token, each on a
//                                                   connection of its own
//                                                   (each given 10 s, all of
//                                                   them two minutes)
//   node bench.mjs flood KINDS N R URL TOKEN P      the same with connections
//                                                   of KINDS, joined by "+":
//                                                   silent (sends nothing),
//                                                   byte (one byte of a head),
//                                                   head (half a head),
//                                                   hangup (connects and
//                                                   hangs up at once),
//                                                   request (a whole request
//                                                   without the token, then
//                                                   nothing), body (a
//                                                   head without the token
//                                                   for a 2 GB body, then the
//                                                   body as fast as taken) and
//                                                   chunked (the same with an
//                                                   endless chunked body),
//                                                   taken in turn
import { spawn } from "node:child_process";
import http from "node:http";
import net from "node:net";
import { once } from "node:events";
import { ReadBuffer } from "@modelcontextprotocol/sdk/shared/stdio.js";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [mode, ...args] = process.argv.slice(2);
const VERSION = "2025-06-18";
const init = {
  jsonrpc: "2.0",
  id: 0,
  method: "initialize",
  params: { protocolVersion: VERSION, capabilities: {}, clientInfo: { name: "bench", version: "1" } },
};
const ping = (id, pad) => ({ jsonrpc: "2.0", id, method: "ping", ...(pad !== null && pad !== undefined ? { params: { _meta: { pad } } } : {}) });

function figures(times) {
  const s = [...times].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median_ms: at(0.5), p99_ms: at(0.99), total_ms: s.reduce((a, b) => a + b, 0) };
}
const now = () => Number(process.hrtime.bigint()) / 1e6;

// A child speaking newline-framed JSON-RPC.
function stdioPeer(program, programArgs) {
  const child = spawn(program, programArgs, { stdio: ["pipe", "pipe", "ignore"] });
  let buffer = "";
  const waiting = [];
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    buffer += chunk;
    let feed;
    while ((feed = buffer.indexOf("\n")) >= 0) {
      const line = buffer.slice(0, feed);
      buffer = buffer.slice(feed + 1);
      if (line.trim()) waiting.shift()?.(JSON.parse(line));
    }
  });
  const ask = (message) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write(JSON.stringify(message) + "\n");
    });
  const tell = (message) => child.stdin.write(JSON.stringify(message) + "\n");
  return { child, ask, tell };
}

async function stdioRun(count, pad, program, programArgs) {
  const peer = stdioPeer(program, programArgs);
  await peer.ask(init);
  peer.tell({ jsonrpc: "2.0", method: "notifications/initialized" });
  const times = [];
  for (let i = 1; i <= count; ++i) {
    const start = now();
    const answer = await peer.ask(ping(i, pad));
    times.push(now() - start);
    if (answer.id !== i || !answer.result) throw new Error(`ping ${i}: ${JSON.stringify(answer).slice(0, 200)}`);
  }
  peer.child.stdin.end();
  await once(peer.child, "exit");
  return figures(times);
}

function post(agent, url, token, session, message) {
  const body = JSON.stringify(message);
  const headers = {
    "Content-Type": "application/json",
    Accept: "application/json, text/event-stream",
    "Content-Length": Buffer.byteLength(body),
    "MCP-Protocol-Version": VERSION,
  };
  if (token !== "-") headers.Authorization = `Bearer ${token}`;
  if (session) headers["Mcp-Session-Id"] = session;
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method: "POST", agent, headers }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (c) => (text += c));
      res.on("end", () => resolve({ status: res.statusCode, session: res.headers["mcp-session-id"], text }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

async function httpSession(agent, url, token) {
  const first = await post(agent, url, token, undefined, init);
  if (first.status !== 200) throw new Error(`initialize: ${first.status} ${first.text}`);
  await post(agent, url, token, first.session, { jsonrpc: "2.0", method: "notifications/initialized" });
  return first.session;
}

async function httpPings(count, url, token) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const session = await httpSession(agent, url, token);
  const times = [];
  for (let i = 1; i <= count; ++i) {
    const start = now();
    const answer = await post(agent, url, token, session, ping(i));
    times.push(now() - start);
    if (answer.status !== 200 || JSON.parse(answer.text).id !== i) throw new Error(`ping ${i}: ${answer.status}`);
  }
  agent.destroy();
  return figures(times);
}

async function slowHeads(count, tokenless, url, token) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const session = await httpSession(agent, url, token);
  agent.destroy();
  const { hostname, port } = new URL(url);
  const start = now();
  const closed = [];
  const sockets = [];
  for (let i = 0; i < count; ++i) {
    const socket = net.connect(Number(port), hostname);
    await once(socket, "connect");
    socket.write(`POST /mcp HTTP/1.1\r\nHost: ${hostname}:${port}\r\n`);
    socket.on("error", () => {});
    socket.on("close", () => closed.push(now() - start));
    sockets.push(socket);
  }
  // Connections without the token, each sending a request with no body and
  // keeping its connection; one the server closes comes back at once, as an
  // attacker's would.
  let refusedClosed = 0;
  let attacking = true;
  const attackers = [];
  const attack = () => {
    const socket = net.connect(Number(port), hostname);
    socket.on("error", () => {});
    socket.on("connect", () =>
      socket.write(`POST /mcp HTTP/1.1\r\nHost: ${hostname}:${port}\r\nContent-Length: 0\r\n\r\n`));
    socket.on("data", () => {});
    socket.on("close", () => {
      ++refusedClosed;
      if (attacking) attack();
    });
    attackers.push(socket);
  };
  for (let i = 0; i < tokenless; ++i) attack();
  await new Promise((r) => setTimeout(r, 300));
  // The client with the token: pings on new connections, one after another.
  const times = [];
  for (let i = 0; i < 20; ++i) {
    const fresh = new http.Agent({ keepAlive: false });
    const asked = now();
    const answer = await post(fresh, url, token, session, ping(i + 1));
    times.push(now() - asked);
    if (answer.status !== 200) throw new Error(`the new client's ping: ${answer.status}`);
  }
  attacking = false;
  for (const s of attackers) s.destroy();
  // Up to 15 s for the stalled connections to be closed.
  while (closed.length < count && now() - start < 15000) await new Promise((r) => setTimeout(r, 50));
  for (const s of sockets) s.destroy();
  const c = [...closed].sort((a, b) => a - b);
  const t = figures(times);
  return {
    stalled: count,
    tokenless,
    new_client_median_ms: t.median_ms,
    new_client_max_ms: Math.max(...times),
    tokenless_closed: refusedClosed,
    closed_within_15s: c.length,
    first_closed_ms: c[0] ?? null,
    last_closed_ms: c.length === count ? c[c.length - 1] : null,
  };
}

// Flood connections, in processes of their own so that the client with the
// token is not held up behind them: each sends what its kind says (nothing,
// one byte of a head, or half a head, and then nothing more; or nothing and
// its end at once; or a head without the token and then a body as fast as
// the server takes it) and reconnects as soon as the server closes it.
// Prints "ready" once the first ones are connected; on a line on its
// standard input (or its end) it stops and prints how often it reconnected.
// How long the pings of one flood row may take in all.
const ROW_SECONDS = 120;
const FLOOD_KINDS = ["silent", "byte", "head", "hangup", "request", "body", "chunked"];
function floodProcess(count, hostname, port, kinds) {
  let flooding = true;
  let reconnects = 0;
  const idle = new Set();
  const host = `Host: ${hostname}:${port}\r\n`;
  const said = {
    silent: "",
    byte: "P",
    head: `POST /mcp HTTP/1.1\r\n${host}`,
    request: `POST /mcp HTTP/1.1\r\n${host}Content-Length: 0\r\n\r\n`,
    body: `POST /mcp HTTP/1.1\r\n${host}Content-Type: application/json\r\nContent-Length: 2147483648\r\n\r\n`,
    chunked: `POST /mcp HTTP/1.1\r\n${host}Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n`,
  };
  // What follows the head of a body kind, again and again while the socket
  // takes it.
  const piece = Buffer.alloc(65536, "x");
  const more = { body: piece, chunked: Buffer.concat([Buffer.from("10000\r\n"), piece, Buffer.from("\r\n")]) };
  const pour = (socket, kind) => {
    while (!socket.destroyed && socket.write(more[kind])) {}
  };
  const open = (kind, first) => {
    const socket = net.connect(Number(port), hostname);
    idle.add(socket);
    // The first connection of each place counts as there once it connected
    // or failed to.
    let told = !first;
    const tell = () => {
      if (!told) first();
      told = true;
    };
    socket.on("error", () => {});
    socket.on("connect", () => {
      if (said[kind]) socket.write(said[kind]);
      if (kind === "hangup") socket.end();
      if (more[kind]) {
        socket.on("drain", () => pour(socket, kind));
        pour(socket, kind);
      }
      tell();
    });
    // The answer to a whole request or a body is read, as a client's would be.
    if (kind === "request" || more[kind]) socket.on("data", () => {});
    socket.on("close", () => {
      tell();
      idle.delete(socket);
      if (!flooding) return;
      ++reconnects;
      open(kind);
    });
  };
  let connected = 0;
  for (let i = 0; i < count; ++i)
    open(kinds[i % kinds.length], () => {
      if (++connected === count) console.log("ready");
    });
  // Told to stop, left alone (the bench gone), or after longer than a row
  // takes.
  const stop = () => {
    flooding = false;
    for (const s of idle) s.destroy();
    console.log(JSON.stringify({ reconnects }));
    process.exit(0);
  };
  process.stdin.once("data", stop);
  process.stdin.once("end", stop);
  setTimeout(stop, (ROW_SECONDS + 600) * 1000);
}

async function idleFlood(count, requests, url, token, processes, kinds = ["silent"]) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const session = await httpSession(agent, url, token);
  agent.destroy();
  const { hostname, port } = new URL(url);
  const floods = [];
  for (let p = 0; p < processes; ++p) {
    const share = Math.floor(count / processes) + (p < count % processes ? 1 : 0);
    const flood = spawn(process.execPath, [process.argv[1], "flood-process", String(share), hostname, port, kinds.join("+")], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    flood.stdout.setEncoding("utf8");
    flood.said = "";
    flood.stdout.on("data", (c) => (flood.said += c));
    flood.ended = false;
    flood.on("exit", () => (flood.ended = true));
    floods.push(flood);
  }
  while (!floods.every((f) => f.said.includes("ready\n"))) await new Promise((r) => setTimeout(r, 10));
  await new Promise((r) => setTimeout(r, 500));
  // The client with the token: curl, one ping after another, each on a
  // connection of its own; one closed without an answer is lost, and the
  // next one is asked.
  const headers = ["Content-Type: application/json", "Accept: application/json, text/event-stream",
                   `MCP-Protocol-Version: ${VERSION}`, "Connection: close"];
  if (token !== "-") headers.push(`Authorization: Bearer ${token}`);
  if (session) headers.push(`Mcp-Session-Id: ${session}`);
  // A ping unanswered after 10 s counts as failed (curl's 28), so that a
  // server the flood stalls still ends its row.
  const curlArgs = ["-s", "--max-time", "10", "-w", "%{http_code} %{time_total} %{exitcode}\\n", "--data",
                    JSON.stringify(ping(1))];
  for (const h of headers) curlArgs.push("-H", h);
  for (let i = 0; i < requests; ++i) curlArgs.push("-o", "/dev/null", url);
  const started = now();
  // Line by line (stdbuf), so that what curl wrote before it is stopped
  // at the row's end is there.
  const curl = spawn("stdbuf", ["-oL", "curl", ...curlArgs], { stdio: ["ignore", "pipe", "inherit"] });
  let written = "";
  curl.stdout.setEncoding("utf8");
  curl.stdout.on("data", (c) => (written += c));
  // Two minutes for the row: the pings not done by then are not asked.
  let outOfTime = false;
  const budget = setTimeout(() => {
    outOfTime = true;
    curl.kill();
  }, ROW_SECONDS * 1000);
  await once(curl, "exit");
  clearTimeout(budget);
  // Lost: the connection was taken and closed with no answer (curl's 52 and
  // 56); refused: the system turned the connection away before the server
  // saw it (curl's 7).
  const times = [];
  let lost = 0;
  let refused = 0;
  let other = 0;
  for (const line of written.split("\n").filter((l) => l)) {
    const [status, seconds, exit] = line.split(" ");
    if (status === "200") times.push(Number(seconds) * 1000);
    else if (exit === "52" || exit === "56") ++lost;
    else if (exit === "7") ++refused;
    else ++other;
  }
  const done = times.length + lost + refused + other;
  if (done !== requests && !outOfTime) throw new Error(`curl told of ${done} of ${requests} pings`);
  const seconds = (now() - started) / 1000;
  // A flood that stopped on its own left curl's last pings unflooded: no
  // figure then.
  if (floods.some((f) => f.ended)) throw new Error("the flood ended before curl's pings did");
  let reconnects = 0;
  for (const flood of floods) {
    flood.stdin.write("stop\n");
    await once(flood, "exit");
    reconnects += JSON.parse(flood.said.split("\n").find((l) => l.startsWith("{"))).reconnects;
  }
  const s = [...times].sort((a, b) => a - b);
  const at = (q) => (s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : null);
  return {
    kinds: kinds.join("+"),
    idle: count,
    requests,
    done,
    lost,
    refused,
    other,
    p50_ms: at(0.5),
    p99_ms: at(0.99),
    max_ms: s.length ? s[s.length - 1] : null,
    over_100ms: s.filter((t) => t > 100).length,
    idle_reconnects_per_s: reconnects / seconds,
  };
}

async function sdkStdioPings(count, program, programArgs) {
  const client = new Client({ name: "bench", version: "1" });
  await client.connect(new StdioClientTransport({ command: program, args: programArgs, stderr: "ignore" }));
  const times = [];
  for (let i = 0; i < count; ++i) {
    const start = now();
    await client.ping();
    times.push(now() - start);
  }
  await client.close();
  return figures(times);
}

let result;
if (mode === "sdk-stdio-pings") result = await sdkStdioPings(Number(args[0]), args[1], args.slice(2));
else if (mode === "stdio-pings") result = await stdioRun(Number(args[0]), null, args[1], args.slice(2));
else if (mode === "stdio-line") {
  const bytes = Number(args[0]);
  const frame = JSON.stringify(ping(1000000, "")).length + 1;
  result = await stdioRun(Number(args[1]), "x".repeat(bytes - frame), args[2], args.slice(3));
} else if (mode === "http-pings") result = await httpPings(Number(args[0]), args[1], args[2]);
else if (mode === "sdk-parse") {
  // The same line as bench/mcp_server_bench.cpp, in the 64 KiB pieces a
  // pipe gives a node stream.
  const head = '{"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":{"pad":"';
  const tail = '"}}}';
  const line = Buffer.from(head + "x".repeat(Number(args[0]) - head.length - tail.length) + tail + "\n");
  const times = [];
  for (let i = 0; i < Number(args[1]); ++i) {
    const start = now();
    const reader = new ReadBuffer();
    for (let at = 0; at < line.length; at += 65536) reader.append(line.subarray(at, at + 65536));
    const message = reader.readMessage();
    times.push(now() - start);
    if (message?.method !== "ping") throw new Error("the line was not read as a message");
  }
  result = figures(times);
} else if (mode === "flood-process") floodProcess(Number(args[0]), args[1], args[2], args[3].split("+"));
else if (mode === "idle-flood") result = await idleFlood(Number(args[0]), Number(args[1]), args[2], args[3], Number(args[4] ?? 1));
else if (mode === "flood") {
  const kinds = args[0].split("+");
  if (!kinds.every((k) => FLOOD_KINDS.includes(k))) throw new Error(`flood kinds: ${FLOOD_KINDS.join(", ")}`);
  result = await idleFlood(Number(args[1]), Number(args[2]), args[3], args[4], Number(args[5] ?? 1), kinds);
}
else if (mode === "slow-heads") result = await slowHeads(Number(args[0]), Number(args[1]), args[2], args[3]);
else {
  console.error("usage: see the head of bench.mjs");
  process.exit(2);
}
if (result !== undefined) console.log(JSON.stringify(result));
