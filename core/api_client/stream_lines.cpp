/*
 * Cuts the bytes of a streamed answer into lines and decodes a line of a watch into an event. The
 * caller appends bytes to the buffer and calls line() until it yields nothing, then appends more;
 * rest() belongs after the end of the body.
 */
#include "core/api_client/stream_lines.hpp"

#include <fmt/format.h>

#include "core/bounded_json.hpp"
#include "core/bounded_text.hpp"

namespace quillfen::kube {

Result<std::optional<WatchEvent>> read_watch_event(std::string_view line) {
  if (line.find_first_not_of(" \r\n") == std::string_view::npos) return std::nullopt;
  // The line may be cut anywhere, even inside a Secret's value: the error
  // says where reading stopped, never what was read there.
  auto j = bounded_json::parse(line);
  if (!j) return std::unexpected(Error::decode(std::move(j.error())));
  if (!j->is_object() || !j->contains("type") || !(*j)["type"].is_string())
    return std::unexpected(Error::decode("a watch event has no type"));
  const std::string& type = (*j)["type"].get_ref<const std::string&>();
  WatchEvent ev;
  if (type == "ADDED")
    ev.type = WatchEventType::Added;
  else if (type == "MODIFIED")
    ev.type = WatchEventType::Modified;
  else if (type == "DELETED")
    ev.type = WatchEventType::Deleted;
  else if (type == "BOOKMARK")
    ev.type = WatchEventType::Bookmark;
  else if (type == "ERROR")
    ev.type = WatchEventType::Error;
  else
    return std::unexpected(
        Error::decode(fmt::format("unknown watch event type '{}'", bounded_text::cut(type))));
  // An event without an object is not refused: its object stays null.
  if (auto it = j->find("object"); it != j->end()) ev.object = std::move(*it);
  return ev;
}

Result<std::optional<std::string>> StreamLines::line() {
  // The search skips bytes already looked through. With "abc" held and no line feed, the next call
  // starts at 3, so a long line that comes in pieces is not scanned again from its start.
  const auto nl = pending_.find('\n', scanned_);
  // A line's length without its line feed, whether or not that has come.
  if ((nl == std::string::npos ? pending_.size() : nl) > max_line_)
    return std::unexpected(Error::decode(
        fmt::format("a line of the answer is longer than {} MiB, the most this client reads",
                    max_line_ >> 20)));
  if (nl == std::string::npos) {
    scanned_ = pending_.size();
    return std::nullopt;
  }
  std::string line = pending_.substr(0, nl + 1);
  pending_.erase(0, nl + 1);
  scanned_ = 0;
  return line;
}

std::optional<std::string> StreamLines::rest() {
  if (pending_.empty()) return std::nullopt;
  return take();
}

std::string StreamLines::take() {
  std::string out = std::move(pending_);
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  pending_.clear();
  scanned_ = 0;
  return out;
}

}  // namespace quillfen::kube
