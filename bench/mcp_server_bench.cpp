// The MCP stdio transport's reading of one line of 4 MiB (a ping whose
// params carry the padding): cut from the input and parsed into the message
// the dispatcher gets. The SDK server's parse of the same line is measured
// beside it by bench/mcp_server.sh. Target: under 100 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <variant>

#include "bench/suite.hpp"
#include "core/mcp_server/lines.hpp"

using namespace quillfen;

static void BM_McpLine4MiB(benchmark::State& state) {
  const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":{"pad":")";
  const std::string tail = "\"}}}";
  std::string line = head;
  line.append(mcp_stdio::kMaxLineBytes - head.size() - tail.size(), 'x');
  line += tail;
  line += '\n';
  for (auto _ : state) {
    mcp_stdio::LineReader reader;
    bool parsed = false;
    auto sink = [&](const mcp_stdio::LineReader::Line& l) {
      parsed = std::holds_alternative<mcp_stdio::Dispatch>(mcp_stdio::classify_line(l));
    };
    // In the reads' pieces, as from the pipe.
    for (std::size_t at = 0; at < line.size(); at += mcp_stdio::kReadBufferBytes)
      reader.feed(std::string_view(line).substr(at, mcp_stdio::kReadBufferBytes), sink);
    if (!parsed) state.SkipWithError("the line was not read as a message");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
QUILLFEN_BENCHMARK(BM_McpLine4MiB)->Unit(benchmark::kMillisecond);
