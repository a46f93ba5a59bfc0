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
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/mcp_server/protocol.hpp"

namespace quillfen::mcp_stdio {

inline constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kReadBufferBytes = 8192;

// Cuts a byte stream into lines at line feeds (a carriage return before the
// feed is dropped). A line over the limit is reported as too large; at most
// `max_bytes` + 1 bytes of it are kept while its end is looked for.
class LineReader {
 public:
  struct Line {
    bool too_large = false;
    std::string_view text;  // empty when too large
  };
  using Sink = std::function<void(const Line&)>;

  explicit LineReader(std::size_t max_bytes = kMaxLineBytes) : max_bytes_(max_bytes) {}
  void feed(std::string_view bytes, const Sink& sink);
  // End of input: a last line without a line feed is still a line.
  void finish(const Sink& sink);
  // Bytes held for the line not finished yet.
  std::size_t held() const { return line_.size(); }

 private:
  void end_line(const Sink& sink);
  std::size_t max_bytes_;
  std::string line_;
  bool overflow_ = false;
  bool pending_ = false;  // bytes of an unfinished line were seen
};

// What one line asks for.
struct Skip {};
struct Answer {
  nlohmann::json message;  // an error answer the transport writes itself
};
struct Cancel {
  std::string id_text;
};
struct Dispatch {
  nlohmann::json message;
  std::optional<std::string> id_text;
};
using LineAction = std::variant<Skip, Answer, Cancel, Dispatch>;

LineAction classify_line(const LineReader::Line& line);

// The compact JSON text of an id: 7, "7" and null stay distinct.
std::string id_text(const nlohmann::json& id);

struct StdioEnd {
  bool read_failed = false;
};

// Serves the dispatcher on two file descriptors until the input ends and
// every answer is written. `failure` receives the transport's messages for
// standard error ("stdin read failed: ...").
StdioEnd serve_stdio(mcp_protocol::McpServerContext context, int in_fd, int out_fd,
                     const std::function<void(std::string_view)>& failure);

// The tool settings of a stdio server: settings.json read afresh each call.
mcp_protocol::McpToolSettings stdio_tool_settings();

// "quillfen mcp 0.1.0: serving MCP on stdio (protocol 2026-07-28 and ...)".
std::string banner();

// The `mcp` command: serves standard input and output with these tools and
// gives the exit code (0 after the input ended, 1 when the runtime could not
// be made or reading the input failed).
int run_mcp_stdio(std::shared_ptr<const mcp_protocol::ToolSet> tools);

}  // namespace quillfen::mcp_stdio
