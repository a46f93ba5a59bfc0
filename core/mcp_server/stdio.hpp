#pragma once
// MCP over standard input and output: one JSON-RPC message a line in, one
// answer a line out. Requests run concurrently on a runtime of two threads,
// so answers come in the order the requests finish; one writer owns the
// output, so answer lines never interleave. "notifications/cancelled" aborts
// the request it names while it runs. At the end of input every running
// request is still answered before the server returns.
//
// Lines are at most 4 MiB (after the line ending is removed); a longer one is
// answered with "Message too large" and skipped without keeping more than
// 4 MiB of it. A line that is not UTF-8 is answered as a parse error and
// reading goes on. A failed read of the input ends reading; the server then
// ends with exit code 1 once the running requests are answered.
//
// `mcp_stdio`: `quillfen mcp`: lines of at most 4 MiB (`LineReader` keeps no more), each request
// a task on two threads, one output writer, `notifications/cancelled`, the drain at the end of
// input.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/mcp_server/lines.hpp"
#include "core/mcp_server/protocol.hpp"

namespace quillfen::mcp_stdio {

struct StdioEnd {
  bool read_failed = false;
};

// Serves the dispatcher on two file descriptors until the input ends and
// every answer is written. `failure` receives the transport's messages for
// standard error ("stdin read failed: ..."). `end_fd`, when not -1, ends the
// reading as the end of input does once it is readable (the program was
// asked to end): what was read is still answered.
StdioEnd serve_stdio(mcp_protocol::McpServerContext context, int in_fd, int out_fd,
                     const std::function<void(std::string_view)>& failure, int end_fd = -1);

// The tool settings of a stdio server: settings.json read afresh each call.
mcp_protocol::McpToolSettings stdio_tool_settings();

// "quillfen mcp 0.1.0: serving MCP on stdio (protocol 2026-07-28 and ...)".
std::string banner();

// The `mcp` command: serves standard input and output with these tools and
// gives the exit code (0 after the input ended or `end_fd` became readable,
// 1 when the runtime could not be made or reading the input failed).
int run_mcp_stdio(std::shared_ptr<const mcp_protocol::ToolSet> tools, int end_fd = -1);

}  // namespace quillfen::mcp_stdio
