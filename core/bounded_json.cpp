#include "core/bounded_json.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quillfen::bounded_json {

std::optional<std::size_t> too_deep_at(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

std::string position_text(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("line {} column {}", line, offset - line_start + 1);
}

namespace {

// The reason of a parse error without the text it quotes. nlohmann writes
// "[json.exception.parse_error.101] parse error at line 1, column 5: syntax
// error while parsing value - <why>; last read: '<the text>'...": the part
// from "last read" on holds data.
std::string reason_of(const nlohmann::json::parse_error& e) {
  std::string_view what = e.what();
  if (auto colon = what.find(": "); colon != std::string_view::npos)
    what.remove_prefix(colon + 2);
  if (auto quoted = what.find("; last read: '"); quoted != std::string_view::npos)
    what = what.substr(0, quoted);
  return std::string(what);
}

}  // namespace

std::expected<nlohmann::json, std::string> parse(std::string_view text) {
  if (auto at = too_deep_at(text))
    return std::unexpected(
        fmt::format("the JSON nests deeper than {} levels at {}", kMaxDepth, position_text(text, *at)));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // `byte` counts from 1 and points at the byte that stopped the reader.
    const std::size_t at = e.byte > 0 ? e.byte - 1 : 0;
    return std::unexpected(
        fmt::format("invalid JSON at {}: {}", position_text(text, at), reason_of(e)));
  } catch (const nlohmann::json::out_of_range&) {
    return std::unexpected(std::string("invalid JSON: a number is out of range"));
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(std::string("invalid JSON"));
  }
}

}  // namespace quillfen::bounded_json
