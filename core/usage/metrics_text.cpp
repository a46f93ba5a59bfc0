// The PodMetrics list read from its text with simdjson: at 50,000 pods the
// list as JSON values took more memory than the rows of the object list,
// and the whole list as one simdjson document (its tape and a copy of every
// string) still took three times the text, every usage read.
#include <simdjson.h>

#include <limits>

#include "core/api_client/client.hpp"
#include "core/bounded_json.hpp"
#include "core/quantity.hpp"
#include "core/usage/live.hpp"

namespace quillfen::usage {

namespace {

namespace dom = simdjson::dom;

std::optional<std::string_view> text_of(dom::element e, std::string_view key) {
  std::string_view out;
  if (e[key].get_string().get(out) != simdjson::SUCCESS) return std::nullopt;
  return out;
}

// As the values road reads it: 0 without the member, NaN when it does not read.
double amount(dom::object usage, std::string_view key, bool cpu) {
  dom::element member;
  if (usage[key].get(member) != simdjson::SUCCESS) return 0.0;
  std::string_view text;
  if (member.get_string().get(text) != simdjson::SUCCESS)
    return std::numeric_limits<double>::quiet_NaN();
  auto v = cpu ? parse_cpu_quantity(text) : parse_memory_quantity(text);
  return v.value_or(std::numeric_limits<double>::quiet_NaN());
}

using Rows = std::map<PodKey, std::pair<double, double>>;

// One PodMetrics item's row, when it has one.
void add_item(dom::element item, Rows& out) {
  dom::element metadata;
  if (!item.is_object() || item["metadata"].get(metadata) != simdjson::SUCCESS ||
      !metadata.is_object())
    return;
  auto name = text_of(metadata, "name");
  dom::array containers;
  if (!name || item["containers"].get_array().get(containers) != simdjson::SUCCESS) return;
  std::pair<double, double> sum{0.0, 0.0};
  for (dom::element c : containers) {
    dom::object usage;
    if (!c.is_object() || c["usage"].get_object().get(usage) != simdjson::SUCCESS) continue;
    sum.first += amount(usage, "cpu", true);
    sum.second += amount(usage, "memory", false);
  }
  // A list in key order, as an API server's, joins at the end without a search.
  out.insert_or_assign(out.end(),
                       PodKey{std::string(text_of(metadata, "namespace").value_or("")),
                              std::string(*name)},
                       sum);
}

// The list read as one document.
std::optional<Rows> rows_of_document(std::string& body, std::size_t size) {
  dom::parser parser;
  dom::element doc;
  if (parser.allocate(size, bounded_json::kMaxDepth) != simdjson::SUCCESS ||
      parser.parse(body.data(), size, false).get(doc) != simdjson::SUCCESS) {
    // Text simdjson refuses (a byte order mark, say) is read as values.
    auto list = kube::decode_list(body);
    if (!list) return std::nullopt;
    return pod_metrics_rows(list->items);
  }
  dom::object root;
  if (doc.get_object().get(root) != simdjson::SUCCESS) return std::nullopt;
  dom::element items;
  if (root["items"].get(items) != simdjson::SUCCESS) return std::nullopt;
  Rows out;
  if (items.is_null()) return out;
  dom::array array;
  if (items.get_array().get(array) != simdjson::SUCCESS) return std::nullopt;
  for (dom::element item : array) add_item(item, out);
  return out;
}

// The list's text walked at its top two levels, without an index of the
// whole text: simdjson's index of a list of 100,000 PodMetrics took five
// times the text (over 200 MiB) on every usage read. The walk finds where
// each member's name and value stand, and each item of "items"; every one
// of them is then read as a document of its own, so every byte is either
// checked here (the list's own punctuation and spaces) or read by simdjson.
class ListWalk {
 public:
  explicit ListWalk(std::string_view text) : text_(text) {}

  bool at_end() {
    skip_spaces();
    return at_ == text_.size();
  }
  bool take(char c) {
    skip_spaces();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // The text of the value that starts here (a string, an object or an
  // array with what they hold, or a bare word or number), or none when it
  // does not end. Whether it reads is for its own reading to say.
  std::optional<std::string_view> value() {
    skip_spaces();
    const std::size_t begin = at_;
    if (at_ >= text_.size()) return std::nullopt;
    const char c = text_[at_];
    if (c == '"') {
      if (!skip_string()) return std::nullopt;
    } else if (c == '{' || c == '[') {
      std::size_t depth = 0;
      while (at_ < text_.size()) {
        const char d = text_[at_];
        if (d == '"') {
          if (!skip_string()) return std::nullopt;
          continue;
        }
        ++at_;
        if (d == '{' || d == '[') {
          ++depth;
        } else if (d == '}' || d == ']') {
          if (--depth == 0) break;
        }
      }
      if (depth != 0) return std::nullopt;
    } else {
      while (at_ < text_.size() && std::string_view(",:]} \t\r\n{[\"").find(text_[at_]) ==
                                       std::string_view::npos)
        ++at_;
      if (at_ == begin) return std::nullopt;
    }
    return text_.substr(begin, at_ - begin);
  }

 private:
  void skip_spaces() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                  text_[at_] == '\r' || text_[at_] == '\n'))
      ++at_;
  }
  // Past the string that starts here; false when it does not end.
  bool skip_string() {
    for (++at_; at_ < text_.size(); ++at_) {
      if (text_[at_] == '\\') {
        ++at_;
      } else if (text_[at_] == '"') {
        ++at_;
        return true;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The list of the usual shape (an object whose items are an array) read an
// item at a time: each item, each other member of the list and each
// member's name is read as a document of its own, by the same rules and
// limits as the whole list (nesting counted from the list), so exactly the
// texts the whole-list read takes are taken here, with the same rows.
// Nothing when the text is of another shape, or refused anywhere: the
// whole-list read then decides.
std::optional<Rows> rows_by_item(std::string& body, std::size_t size) {
  // A byte order mark is refused by the whole-list read: its road decides.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // An item stands two levels deep in the list, its other members one.
  dom::parser item_parser, member_parser;
  if (item_parser.allocate(4096, bounded_json::kMaxDepth - 2) != simdjson::SUCCESS ||
      member_parser.allocate(4096, bounded_json::kMaxDepth - 1) != simdjson::SUCCESS)
    return std::nullopt;
  // The documents are views into the list's text, which is padded.
  const auto read = [](dom::parser& parser, std::string_view text) -> std::optional<dom::element> {
    dom::element e;
    if (parser.parse(text.data(), text.size(), false).get(e) != simdjson::SUCCESS)
      return std::nullopt;
    return e;
  };
  ListWalk walk(std::string_view(body.data(), size));
  if (!walk.take('{')) return std::nullopt;
  Rows out;
  bool items_read = false;
  // `each()` for every comma-separated entry up to `close`, which may
  // follow the opening at once; false on a fault.
  const auto entries = [&](char close, auto&& each) {
    if (walk.take(close)) return true;
    do {
      if (!each()) return false;
    } while (walk.take(','));
    return walk.take(close);
  };
  const bool read_all = entries('}', [&] {
    // Unescaped, as the whole-list read compares names (and checks them).
    const auto name_text = walk.value();
    if (!name_text || !name_text->starts_with('"')) return false;
    const auto name = read(member_parser, *name_text);
    std::string_view key;
    if (!name || name->get_string().get(key) != simdjson::SUCCESS) return false;
    const bool items = !items_read && key == "items";
    if (!walk.take(':')) return false;
    // The list's first "items" is the one read (a name given twice).
    if (items) {
      items_read = true;
      if (!walk.take('[')) return false;
      return entries(']', [&] {
        const auto text = walk.value();
        const auto e = text ? read(item_parser, *text) : std::nullopt;
        if (e) add_item(*e, out);
        return e.has_value();
      });
    }
    const auto text = walk.value();
    return text && read(member_parser, *text);
  });
  if (!read_all) return std::nullopt;
  if (!walk.at_end() || !items_read) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Rows> pod_metrics_rows_of_text(std::string body) {
  const std::size_t size = body.size();
  body.reserve(size + simdjson::SIMDJSON_PADDING);
  if (auto rows = rows_by_item(body, size)) return rows;
  return rows_of_document(body, size);
}

}  // namespace quillfen::usage
