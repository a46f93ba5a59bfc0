// The official MCP SDK's server with no tools: the peer the MCP benchmarks
// (bench/mcp_server.sh) measure Quillfen's server beside.
//   node sdk_server.mjs stdio
//   node sdk_server.mjs http PORT     Streamable HTTP, JSON answers, a server
//                                     per session; prints the port, ends with
//                                     stdin
import http from "node:http";
import { randomUUID } from "node:crypto";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";

const [mode, port] = process.argv.slice(2);
const newServer = () => new McpServer({ name: "sdk-peer", version: "1.0.0" });

if (mode === "stdio") {
  await newServer().connect(new StdioServerTransport());
} else if (mode === "http") {
  // As the SDK's examples: a request without a session starts one.
  const sessions = new Map();
  const listener = http.createServer(async (req, res) => {
    let transport = sessions.get(req.headers["mcp-session-id"]);
    if (!transport) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: true,
        onsessioninitialized: (id) => sessions.set(id, transport),
      });
      await newServer().connect(transport);
    }
    await transport.handleRequest(req, res);
  });
  listener.listen(Number(port), "127.0.0.1", () => {
    console.log(listener.address().port);
  });
  process.stdin.resume();
  process.stdin.on("end", () => process.exit(0));
} else {
  console.error("usage: node sdk_server.mjs stdio | http PORT");
  process.exit(2);
}
