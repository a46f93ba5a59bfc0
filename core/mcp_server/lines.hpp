#pragma once
// The stdio transport's reading of its input: bytes cut into lines of at
// most 4 MiB (a longer line is refused without keeping more than 4 MiB of
// it), and what each line asks for: nothing (blank), an answer the transport
// writes itself (too large, not UTF-8, not JSON), a cancellation, or a
// message for the dispatcher. No network code: the fuzz build reads it too.
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

}  // namespace quillfen::mcp_stdio
