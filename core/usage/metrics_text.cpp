// The PodMetrics list read from its text with simdjson: at 50,000 pods the
// list as JSON values took more memory than the rows of the object list,
// and the whole list as one simdjson document (its tape and a copy of every
// string) still took three times the text, every usage read.
#include <simdjson.h>

#include <array>
#include <limits>

#include "core/api_client/client.hpp"
#include "core/bounded_json.hpp"
#include "core/plain_json.hpp"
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

void add_row(Rows& out, std::string_view ns, std::string_view name, std::pair<double, double> sum) {
  // A list in key order, as an API server's, joins at the end without a search.
  out.insert_or_assign(out.end(), PodKey{std::string(ns), std::string(name)}, sum);
}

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
  add_row(out, text_of(metadata, "namespace").value_or(""), *name, sum);
}

// One PodMetrics item of the plain form metrics-server writes, read straight
// from the list's text with the rules of a simdjson document of it: strings
// of printable ASCII without escapes, numbers without an exponent and of 18
// digits at most before the point, nesting under 32 levels, and in an
// object the first member of a name counts. Within that every byte is
// checked as simdjson checks it; on anything else it gives up and the item
// is read as a document of its own, so the two give the same row for any
// item. A document per item was most of the list's reading at 100,000 pods.
class PlainItem : plain_json::Scanner {
 public:
  PlainItem(const char* at, const char* end) : Scanner(at, end, kMaxDepth, Numbers::Decimal) {}

  // The item read and its row added (when it has one); where it ended.
  std::optional<const char*> read(Rows& out) {
    if (!next_is('{')) {
      if (!skip()) return std::nullopt;
      return at();
    }
    bool metadata_seen = false, metadata_object = false, containers_seen = false,
         containers_array = false;
    Member name, ns;
    std::pair<double, double> sum{0.0, 0.0};
    const bool read = object([&](std::string_view key) {
      if (same(key, "metadata") && !metadata_seen) {
        metadata_seen = true;
        if (!next_is('{')) return skip();
        metadata_object = true;
        return members({"name", "namespace"}, {&name, &ns});
      }
      if (same(key, "containers") && !containers_seen) {
        containers_seen = true;
        if (!next_is('[')) return skip();
        containers_array = true;
        return array([&] { return container(sum); });
      }
      return skip();
    });
    if (!read) return std::nullopt;
    if (metadata_object && name.text && containers_array) {
      add_row(out, ns.text.value_or(""), *name.text, sum);
    }
    return at();
  }

 private:
  static constexpr int kMaxDepth = 32;

  // The first member of a name: whether there is one, and its text when it
  // is a string.
  struct Member {
    bool present = false;
    std::optional<std::string_view> text;
  };

  bool container(std::pair<double, double>& sum) {
    if (!next_is('{')) return skip();
    bool usage_seen = false, usage_object = false;
    Member cpu, memory;
    const bool read = object([&](std::string_view key) {
      if (!same(key, "usage") || usage_seen) return skip();
      usage_seen = true;
      if (!next_is('{')) return skip();
      usage_object = true;
      return members({"cpu", "memory"}, {&cpu, &memory});
    });
    if (!read) return false;
    if (usage_object) {
      sum.first += amount(cpu, true);
      sum.second += amount(memory, false);
    }
    return true;
  }

  // As the document road reads it: 0 without the member, NaN when it does not read.
  static double amount(const Member& m, bool cpu) {
    if (!m.present) return 0.0;
    if (!m.text) return std::numeric_limits<double>::quiet_NaN();
    auto v = cpu ? parse_cpu_quantity(*m.text) : parse_memory_quantity(*m.text);
    return v.value_or(std::numeric_limits<double>::quiet_NaN());
  }

  // An object's first members of two names.
  bool members(std::array<std::string_view, 2> keys, std::array<Member*, 2> out) {
    return object([&](std::string_view key) {
      for (std::size_t i = 0; i < 2; ++i) {
        if (!same(key, keys[i]) || out[i]->present) continue;
        out[i]->present = true;
        if (!next_is('"')) return skip();
        std::string_view t;
        if (!text(t)) return false;
        out[i]->text = t;
        return true;
      }
      return skip();
    });
  }
};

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
// of them is then read by PlainItem or as a document of its own, so every
// byte is either checked here (the list's own punctuation and spaces) or
// read by a reader with simdjson's rules.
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
  // Where the walk stands, past spaces, and the text's end, for a reader
  // of a value; the walk then goes on after what it read.
  const char* here() {
    skip_spaces();
    return text_.data() + at_;
  }
  const char* end() const { return text_.data() + text_.size(); }
  void move_to(const char* at) { at_ = static_cast<std::size_t>(at - text_.data()); }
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
      while (at_ < text_.size() &&
             std::string_view(",:]} \t\r\n{[\"").find(text_[at_]) == std::string_view::npos)
        ++at_;
      if (at_ == begin) return std::nullopt;
    }
    return text_.substr(begin, at_ - begin);
  }

 private:
  void skip_spaces() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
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
  // The documents are copies of their texts, padded as simdjson needs: only
  // the list's few other members and the rare item of another form are read
  // so, and the list's text itself is then never copied to be padded.
  const auto read = [](dom::parser& parser, std::string_view text) -> std::optional<dom::element> {
    dom::element e;
    if (parser.parse(text.data(), text.size(), true).get(e) != simdjson::SUCCESS)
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
        if (const auto end = PlainItem(walk.here(), walk.end()).read(out)) {
          walk.move_to(*end);
          return true;
        }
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
  if (auto rows = rows_by_item(body, size)) return rows;
  body.reserve(size + simdjson::SIMDJSON_PADDING);
  return rows_of_document(body, size);
}

}  // namespace quillfen::usage
