#pragma once
// A streamed answer (a watch, a log) read apart from its connection, so that
// the fuzz targets, built on the parsers alone, reach it: the body cut into
// lines, none held past a limit, and a watch's line read as one event.
// Light header: no Asio.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_client/error.hpp"

namespace quillfen::kube {

enum class WatchEventType { Added, Modified, Deleted, Bookmark, Error };

struct WatchEvent {
  WatchEventType type = WatchEventType::Added;
  nlohmann::json object;  // the object; for Error the Status object
};

// One line of a watch: nothing for a blank line, else its event, or the
// decode error of a line that is no event.
Result<std::optional<WatchEvent>> read_watch_event(std::string_view line);

// The lines of a streamed body. The body's bytes are appended to `input()`;
// a server that never sends a line feed is refused once the line it sends
// is longer than `max_line`, instead of being held without end.
class StreamLines {
 public:
  explicit StreamLines(std::size_t max_line) : max_line_(max_line) {}
  std::string& input() { return pending_; }
  // The next whole line with its line feed; nothing when none has come
  // whole yet; the error once the line held is past the limit.
  Result<std::optional<std::string>> line();
  // At the end of the body: what is left (a last line without a line feed).
  std::optional<std::string> rest();
  // Everything held, as it came (for a reader of pieces).
  std::string take();

 private:
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
  std::size_t max_line_;
};

}  // namespace quillfen::kube
