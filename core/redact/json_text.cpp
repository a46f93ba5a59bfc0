/*
 * Parses a JSON text in a single forward pass into a flat list of nodes that record byte spans,
 * and carries edits of a string's decoded text back to the source bytes. Reader checks the grammar
 * strictly and gives up on the first mismatch, so read() yields either a whole tree or nothing.
 * Text then serves string nodes: decoded() gives the value, and in_source() decodes again with
 * offset maps to place edits. Text holds a view of the source, so the caller must keep those bytes
 * alive and unchanged while using it.
 */
#include "core/redact/json_text.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/bounded_json.hpp"
#include "core/text.hpp"

namespace quillfen::redact::json_text {
namespace {

// Just the four blanks JSON allows; isspace would also let through a vertical tab or form feed.
bool json_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int h = hex_value(s[i]);
    if (h < 0) return std::nullopt;
    v = (v << 4) | static_cast<std::uint32_t>(h);
  }
  return v;
}

// The inside of a string literal decoded; with `from` and `to`, each decoded
// byte's source bytes (offsets into `raw`).
void decode(std::string_view raw, std::string& out, std::vector<std::size_t>* from,
            std::vector<std::size_t>* to) {
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t unit = i;
    // A backslash as the last byte has nothing to escape and is copied as it is, which keeps raw[i
    // + 1] in bounds.
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += raw[i++];
    } else {
      const char e = raw[i + 1];
      i += 2;
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t cp = hex4(raw, i).value_or(0xfffd);
          i = std::min(i + 4, raw.size());
          if (cp >= 0xd800 && cp < 0xdc00) {
            const auto low = raw.substr(i).starts_with("\\u") ? hex4(raw, i + 2) : std::nullopt;
            if (low && *low >= 0xdc00 && *low < 0xe000) {
              cp = 0x10000 + ((cp - 0xd800) << 10) + (*low - 0xdc00);
              i += 6;
            } else {
              cp = 0xfffd;
            }
          } else if (cp >= 0xdc00 && cp < 0xe000) {
            cp = 0xfffd;
          }
          text::append_utf8(out, cp);
          break;
        }
        default:
          out += e;
          break;  // \" \\ \/
      }
    }
    if (from) {
      from->resize(out.size(), unit);
      to->resize(out.size(), i);
    }
  }
}

// The inside of a JSON string holding `text`.
std::string string_inside(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : text) {
    // char may be signed; without the cast a UTF-8 byte such as 0xc3 would compare as negative,
    // below 0x20, and be escaped as a control character.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  std::optional<Text> run() {
    Text text{s_, {}, false};
    // Points into the local text, so it is valid only until run() returns; a Reader serves one
    // run.
    nodes_ = &text.nodes;
    blanks();
    if (!value(0)) return std::nullopt;
    blanks();
    if (at_ != s_.size()) return std::nullopt;
    text.duplicate_keys = duplicates_;
    return text;
  }

 private:
  void blanks() {
    while (at_ < s_.size() && json_blank(s_[at_])) ++at_;
  }
  bool take(char c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (!s_.substr(at_).starts_with(w)) return false;
    at_ += w.size();
    return true;
  }
  // Returns an index, not a reference, because nodes added later may reallocate the vector. The
  // end is provisional until value() has read the whole value.
  std::size_t add(Type type) {
    nodes_->push_back(Node{type, at_, at_, {}, {}, {}, false});
    return nodes_->size() - 1;
  }

  // A string literal from its opening quote; whether it holds an escape.
  std::optional<bool> literal() {
    // An empty result means a malformed literal, while false means a good one without escapes;
    // callers must test presence before the value.
    if (!take('"')) return std::nullopt;
    bool escapes = false;
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == '"') {
        ++at_;
        return escapes;
      }
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c == '\\') {
        escapes = true;
        if (at_ + 1 >= s_.size()) return std::nullopt;
        const char e = s_[at_ + 1];
        if (e == 'u') {
          if (!hex4(s_, at_ + 2)) return std::nullopt;
          at_ += 6;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return std::nullopt;
        at_ += 2;
        continue;
      }
      ++at_;
    }
    return std::nullopt;
  }

  bool digits() {
    const std::size_t from = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    return at_ > from;
  }

  bool number() {
    take('-');
    // A leading zero stands alone: for 01 the number ends after the 0, and the 1 left over makes
    // the caller refuse the text.
    if (take('0')) {
    } else if (!digits()) {
      return false;
    }
    if (take('.') && !digits()) return false;
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  // Adds its own node before reading any children, so parents precede their children and the root
  // is node 0. On failure, half-built nodes remain in the list, but run() drops them all.
  bool value(std::size_t depth) {
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    std::size_t n = 0;
    if (c == '{' || c == '[') {
      // Bounds the recursion, so deeply nested input is refused before it can exhaust the stack.
      if (depth >= bounded_json::kMaxDepth) return false;
      n = add(c == '{' ? Type::kObject : Type::kArray);
      ++at_;
      blanks();
      const char close = c == '{' ? '}' : ']';
      std::unordered_set<std::string> seen;
      if (!take(close)) {
        for (;;) {
          if (c == '{') {
            const std::size_t key_at = at_;
            auto key_escapes = literal();
            if (!key_escapes) return false;
            std::string key;
            decode(s_.substr(key_at + 1, at_ - key_at - 2), key, nullptr, nullptr);
            if (!seen.insert(key).second) duplicates_ = true;
            (*nodes_)[n].keys.push_back(std::move(key));
            (*nodes_)[n].key_begins.push_back(key_at);
            blanks();
            if (!take(':')) return false;
            blanks();
          }
          // The index the child is about to get, taken before value() adds it and its descendants.
          const std::size_t child = nodes_->size();
          if (!value(depth + 1)) return false;
          (*nodes_)[n].children.push_back(child);
          blanks();
          if (take(close)) break;
          // After a comma another element must follow: in [1,] the closing bracket is read as a
          // value and refused.
          if (!take(',')) return false;
          blanks();
        }
      }
    } else if (c == '"') {
      n = add(Type::kString);
      auto escapes = literal();
      if (!escapes) return false;
      (*nodes_)[n].escaped = *escapes;
    } else if (c == 't' || c == 'f') {
      n = add(Type::kBoolean);
      if (!word(c == 't' ? "true" : "false")) return false;
    } else if (c == 'n') {
      n = add(Type::kNull);
      if (!word("null")) return false;
    } else {
      n = add(Type::kNumber);
      if (!number()) return false;
    }
    (*nodes_)[n].end = at_;
    return true;
  }

  std::string_view s_;
  std::size_t at_ = 0;
  std::vector<Node>* nodes_ = nullptr;
  bool duplicates_ = false;
};

}  // namespace

std::string Text::decoded(const Node& node) const {
  // Only for string nodes: their span includes both quotes, so the subtraction cannot go below
  // zero.
  const std::string_view raw = source.substr(node.begin + 1, node.end - node.begin - 2);
  if (!node.escaped) return std::string(raw);
  std::string out;
  decode(raw, out, nullptr, nullptr);
  return out;
}

// Expects edits in ascending order, since an overlap is looked for only against the last edit
// written.
std::vector<forms::Edit> Text::in_source(const Node& node,
                                         const std::vector<forms::Edit>& edits) const {
  const std::size_t content = node.begin + 1;
  std::vector<forms::Edit> out;
  out.reserve(edits.size());
  // Without escapes, decoded and source offsets differ only by the opening quote, so no maps are
  // needed.
  if (!node.escaped) {
    for (const auto& e : edits)
      out.push_back({content + e.begin, content + e.end, string_inside(e.text)});
    return out;
  }
  const std::string_view raw = source.substr(content, node.end - node.begin - 2);
  std::string text;
  std::vector<std::size_t> from, to;
  decode(raw, text, &from, &to);
  for (const auto& e : edits) {
    // Empty edits and those past the decoded text are dropped, since the lookups below need a
    // first and a last byte.
    if (e.end <= e.begin || e.end > text.size()) continue;
    // The end comes from the last byte covered, as e.end itself may lie one past the map. With
    // content at 10 and the raw text x\nab, the edit [1, 3) covers the newline and the a, and maps
    // to [11, 14).
    forms::Edit mapped{content + from[e.begin], content + to[e.end - 1], string_inside(e.text)};
    // Two edits inside one escape's bytes become one.
    if (!out.empty() && mapped.begin < out.back().end) {
      out.back().end = std::max(out.back().end, mapped.end);
      out.back().text += mapped.text;
    } else {
      out.push_back(std::move(mapped));
    }
  }
  return out;
}

std::optional<Text> read(std::string_view source) {
  return Reader(source).run();
}

}  // namespace quillfen::redact::json_text
