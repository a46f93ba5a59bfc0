// List answers read with simdjson straight into rows: the largest cost of
// showing a long object list was building JSON values only to read a few
// members of each. Text simdjson refuses (a byte order mark, an integer
// beyond 64 bits) goes the way of parsed values, so every text reads as it
// always did.
#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/api_client/client.hpp"
#include "core/bounded_json.hpp"
#include "core/resources/pod_totals.hpp"
#include "core/resources/summary.hpp"
#include "core/resources/summary_rules.hpp"
#include "core/resources/text_node.hpp"
#include "core/siphash.hpp"

namespace quillfen::resources {
namespace rules {

namespace dom = simdjson::dom;
using simdjson::dom::element_type;

nlohmann::json to_value(dom::element e) {
  switch (e.type()) {
    case element_type::OBJECT: {
      nlohmann::json o = nlohmann::json::object();
      for (auto field : dom::object(e)) o[std::string(field.key)] = to_value(field.value);
      return o;
    }
    case element_type::ARRAY: {
      nlohmann::json a = nlohmann::json::array();
      for (dom::element v : dom::array(e)) a.push_back(to_value(v));
      return a;
    }
    case element_type::STRING:
      return std::string(e.get_string().value_unsafe());
    case element_type::INT64: {
      const std::int64_t v = e.get_int64().value_unsafe();
      if (v >= 0) return static_cast<std::uint64_t>(v);
      return v;
    }
    case element_type::UINT64:
      return e.get_uint64().value_unsafe();
    case element_type::DOUBLE:
      return e.get_double().value_unsafe();
    case element_type::BOOL:
      return e.get_bool().value_unsafe();
    case element_type::NULL_VALUE:
      break;
  }
  return nullptr;
}

// The pod totals read parsed values: hand them the few members they read
// (each container's resources and restart policy, the overhead).
ResourceBounds pod_bounds(TextNode spec) {
  nlohmann::json reduced = nlohmann::json::object();
  for (const char* list : {"containers", "initContainers"}) {
    const TextNode containers = spec[list];
    if (!containers.is_array()) continue;
    nlohmann::json& out = reduced[list] = nlohmann::json::array();
    containers.for_each([&](TextNode c) {
      nlohmann::json& one = out.emplace_back();
      if (!c.is_object()) return;
      one = nlohmann::json::object();
      for (const char* key : {"resources", "restartPolicy"})
        if (const TextNode v = c[key]) one[key] = to_value(v.element());
    });
  }
  if (const TextNode overhead = spec["overhead"])
    reduced["overhead"] = to_value(overhead.element());
  return pod_totals::sum_pod_resources(reduced);
}

}  // namespace rules

ListText::ListText(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ListText::ListText(ListText&&) noexcept = default;
ListText& ListText::operator=(ListText&&) noexcept = default;
ListText::~ListText() = default;
std::unique_ptr<ListText::Impl> ListText::release() {
  return std::move(impl_);
}

std::expected<ListText, kube::Error> ListText::parse(std::string body) {
  using rules::TextNode;
  auto impl = std::make_unique<Impl>();
  impl->body = std::move(body);
  std::string& text = impl->body;
  const std::size_t size = text.size();
  text.reserve(size + simdjson::SIMDJSON_PADDING);
  simdjson::dom::element doc;
  // Nesting past the value road's limit is refused there, with its error.
  if (impl->parser.allocate(size, bounded_json::kMaxDepth) != simdjson::SUCCESS ||
      impl->parser.parse(text.data(), size, false).get(doc) != simdjson::SUCCESS) {
    auto list = kube::decode_list(text);
    if (!list) return std::unexpected(std::move(list.error()));
    ListText out(std::move(impl));
    out.resource_version = std::move(list->resource_version);
    out.continue_token = std::move(list->continue_token);
    out.remaining_item_count = list->remaining_item_count;
    out.impl_->values = std::move(list->items);
    return out;
  }
  const TextNode root(doc);
  if (!root.is_object())
    return std::unexpected(kube::Error::decode("the answer is not a JSON object"));
  const TextNode items = root["items"];
  if (!items) return std::unexpected(kube::Error::decode("the answer is not a list: no items"));
  if (!items.is_array() && items.element().type() != simdjson::dom::element_type::NULL_VALUE)
    return std::unexpected(kube::Error::decode("the list's items are not an array"));
  impl->items = items.element();
  std::string().swap(impl->body);  // the parsed form keeps its own copy of the strings
  ListText out(std::move(impl));
  if (const TextNode md = root["metadata"]; md.is_object()) {
    if (const TextNode v = md["resourceVersion"]; v.is_string())
      out.resource_version = std::string(v.str());
    if (const TextNode v = md["continue"]; v.is_string()) out.continue_token = std::string(v.str());
    if (const TextNode v = md["remainingItemCount"]; v.is_integer())
      out.remaining_item_count =
          v.int64().value_or(static_cast<std::int64_t>(v.element().get_uint64().value_unsafe()));
  }
  return out;
}

namespace {

// The structural characters of a text (its brackets, colons, commas and the
// first byte of every string and scalar), found by simdjson's first stage in
// the kernel this processor runs best; its reader of parts, compiled for any
// x86-64 processor, took four times as long to walk a page.
class Structure {
 public:
  // False when the text is no JSON simdjson's first stage takes (an
  // unclosed string, bytes that are no UTF-8, nothing at all). `text` must
  // be readable for SIMDJSON_PADDING bytes past its end.
  bool index(std::string_view text) {
    if (!stage_ || capacity_ < text.size()) {
      std::unique_ptr<simdjson::internal::dom_parser_implementation> made;
      if (simdjson::get_active_implementation()->create_dom_parser_implementation(
              text.size(), bounded_json::kMaxDepth, made) != simdjson::SUCCESS)
        return false;
      stage_ = std::move(made);
      capacity_ = text.size();
    }
    text_ = text;
    return stage_->stage1(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                          simdjson::stage1_mode::regular) == simdjson::SUCCESS;
  }
  std::size_t size() const { return stage_->n_structural_indexes; }
  std::size_t at(std::size_t k) const { return stage_->structural_indexes[k]; }
  char operator[](std::size_t k) const { return text_[at(k)]; }

  // The index past the value that starts at `k`, or nothing when it does
  // not end.
  std::optional<std::size_t> skip(std::size_t k) const {
    const char c = (*this)[k];
    if (c == '}' || c == ']' || c == ',' || c == ':') return std::nullopt;
    if (c != '{' && c != '[') return k + 1;
    std::size_t depth = 0;
    for (const std::size_t n = size(); k < n; ++k) {
      const char d = (*this)[k];
      if (d == '{' || d == '[')
        ++depth;
      else if ((d == '}' || d == ']') && --depth == 0)
        return k + 1;
    }
    return std::nullopt;
  }
  // The string that starts at `k`, when it holds no escape (which only
  // reading it whole would decode).
  std::optional<std::string_view> plain_string(std::size_t k) const {
    if ((*this)[k] != '"') return std::nullopt;
    const std::size_t from = at(k) + 1;
    const std::size_t close = text_.find_first_of("\\\"", from);
    if (close == std::string_view::npos || text_[close] != '"') return std::nullopt;
    return text_.substr(from, close - from);
  }
  // The member name at `k` and where its value starts (past the colon).
  std::optional<std::pair<std::string_view, std::size_t>> member(std::size_t k) const {
    if (k + 2 >= size() || (*this)[k + 1] != ':') return std::nullopt;
    auto name = plain_string(k);
    if (!name) return std::nullopt;
    return std::pair{*name, k + 2};
  }

 private:
  std::unique_ptr<simdjson::internal::dom_parser_implementation> stage_;
  std::size_t capacity_ = 0;
  std::string_view text_;
};

// The members of the object that opens at `k`, each handed to `each(name,
// value index)`, which answers the index past the value or nothing to give
// up; the index past the object, or nothing.
template <typename Each>
std::optional<std::size_t> for_members(const Structure& s, std::size_t k, Each&& each) {
  if (k >= s.size() || s[k] != '{') return std::nullopt;
  ++k;
  if (k < s.size() && s[k] == '}') return k + 1;
  for (;;) {
    auto m = s.member(k);
    if (!m) return std::nullopt;
    auto past = each(m->first, m->second);
    if (!past || *past >= s.size()) return std::nullopt;
    k = *past;
    if (s[k] == '}') return k + 1;
    if (s[k] != ',') return std::nullopt;
    ++k;
  }
}

// The hash of a page's items: two lanes, each taking sixteen bytes at a time
// into a 64x64->128-bit product folded to 64 bits. SipHash's rounds over the
// items were half of an unchanged pass's digest at 100,000 pods; this is a
// few times faster. It is keyed by nothing and guards nothing: it tells a
// page from the one the last pass read, both as the server sent them. A
// product loses its lane's past only when a word equals its lane's constant,
// and each constant's first byte (in memory) leads a UTF-8 sequence that its
// second does not continue, which text that passed the structure's reading
// (it checks the encoding) never holds.
std::uint64_t items_hash(std::string_view bytes) {
  constexpr std::uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull,
                          k2 = 0x8ebc6af09c88c6e3ull, k3 = 0x589965cc75374cc3ull;
  const auto fold = [](std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
  };
  const auto word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::uint64_t a = k0 ^ n, b = k3;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    a = fold(word(p + i) ^ k1, word(p + i + 8) ^ a);
    b = fold(word(p + i + 16) ^ k2, word(p + i + 24) ^ b);
  }
  // The last bytes, padded with zeros: the length, in both ends, tells a
  // text from the same text with zeros after it.
  char tail[32] = {};
  std::memcpy(tail, p + i, n - i);
  a = fold(word(tail) ^ k1, word(tail + 8) ^ a);
  b = fold(word(tail + 16) ^ k2, word(tail + 24) ^ b);
  return fold(a ^ k3, b ^ n ^ k0);
}

// The members a list names before its items, as API servers write them:
// `{`, then members whose names and values are plain (strings without
// escapes or control characters, JSON numbers, true, false, null), one of
// them "metadata", an object of such members. Anything else is left to a
// reading of the whole text.
struct PlainHead {
  std::string_view text;
  std::size_t i = 0;

  bool at(char c) {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
      ++i;
    return i < text.size() && text[i] == c;
  }
  std::optional<std::string_view> plain_string() {
    if (!at('"')) return std::nullopt;
    std::size_t end = i + 1;
    while (end < text.size() && text[end] != '"') {
      const auto c = static_cast<unsigned char>(text[end]);
      if (c == '\\' || c < 0x20) return std::nullopt;
      ++end;
    }
    if (end == text.size()) return std::nullopt;
    const std::string_view s = text.substr(i + 1, end - i - 1);
    i = end + 1;
    return s;
  }
  bool digits() {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > start;
  }
  // A number as JSON writes one, true, false or null.
  bool scalar() {
    at(' ');
    for (std::string_view word : {"true", "false", "null"}) {
      if (text.substr(i, word.size()) == word) {
        i += word.size();
        return true;
      }
    }
    if (i < text.size() && text[i] == '-') ++i;
    if (i < text.size() && text[i] == '0')
      ++i;
    else if (!digits())
      return false;
    if (i < text.size() && text[i] == '.' && (++i, !digits())) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
      if (!digits()) return false;
    }
    return true;
  }

  struct Found {
    std::string_view token;  // empty when the metadata names none
    std::size_t items = 0;   // where the items' value begins, when looked for
  };
  // The metadata's continue token; with `to_items`, the members after the
  // metadata too, up to the items' value. Nothing when the items come
  // before the metadata, or the text is not of this form that far.
  std::optional<Found> scan(bool to_items) {
    Found found;
    bool metadata = false;
    if (!at('{')) return std::nullopt;
    ++i;
    for (;;) {
      const auto key = plain_string();
      if (!key || !at(':')) return std::nullopt;
      ++i;
      if (*key == "items") {
        if (!metadata) return std::nullopt;
        at(' ');
        found.items = i;
        return found;
      }
      if (*key == "metadata") {
        if (metadata || !at('{')) return std::nullopt;
        metadata = true;
        if (!members(found.token)) return std::nullopt;
        if (!to_items) return found;
      } else if (!plain_string() && !scalar()) {
        return std::nullopt;
      }
      if (!at(',')) return std::nullopt;
      ++i;
    }
  }
  // The metadata object's members, from its `{` past its `}`.
  bool members(std::string_view& token) {
    ++i;
    if (at('}')) return ++i, true;
    bool named = false;
    for (;;) {
      const auto name = plain_string();
      if (!name || !at(':')) return false;
      ++i;
      if (at('"')) {
        const auto value = plain_string();
        if (!value) return false;
        if (*name == "continue") {
          if (named) return false;
          named = true;
          token = *value;
        }
      } else if (*name == "continue" || !scalar()) {
        return false;
      }
      if (at(',')) {
        ++i;
        continue;
      }
      if (!at('}')) return false;
      ++i;
      return true;
    }
  }
};

std::uint64_t digest_hash(std::string_view items, bool has_next) {
  siphash::SipHash13 h;
  const std::uint64_t hashed = items_hash(items);
  for (int k = 0; k < 8; ++k) h.add_byte(static_cast<std::uint8_t>(hashed >> (8 * k)));
  h.add_byte(has_next ? 1 : 0);
  return h.finish();
}

// The digest of a page in the form API servers write, without its
// structure: the plain members before the items, the text ending in `]`
// and `}`, and valid UTF-8. The bytes from the items' `[` to that last `]`
// are hashed: when the items are the last member, as servers write them,
// those are the items and the hash is the one the structure gives. Their
// inside is not checked here: a page whose bytes hash as a page that was
// read into rows is that page, and one that does not is read (and refused
// there when it is no list). The structure cost five times a hash of the
// same bytes, and this is done to every page of every refresh.
std::optional<PageDigest> plain_page_digest(std::string_view body) {
  PlainHead head{body};
  const auto found = head.scan(true);
  if (!found || found->items >= body.size() || body[found->items] != '[') return std::nullopt;
  std::size_t end = body.size();
  const auto space = [&](std::size_t k) {
    const char c = body[k - 1];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  };
  while (end > found->items && space(end)) --end;
  if (end == found->items || body[end - 1] != '}') return std::nullopt;
  --end;
  while (end > found->items && space(end)) --end;
  if (end <= found->items + 1 || body[end - 1] != ']') return std::nullopt;
  if (!simdjson::validate_utf8(body.data(), body.size())) return std::nullopt;
  PageDigest out;
  out.continue_token = std::string(found->token);
  out.items_hash =
      digest_hash(body.substr(found->items, end - found->items), !out.continue_token.empty());
  return out;
}

}  // namespace

std::optional<PageDigest> page_digest(std::string& body) {
  // Only the items' span is hashed: the list's own fields (its resource
  // version, the continue token) change with every read of an unchanged
  // list. The page is not parsed: its plain form, else its structure,
  // finds the span, and a page whose items hash as a page the last pass
  // read into rows is that page. A name given twice, or escaped, is left to
  // the row road.
  const std::size_t size = body.size();
  body.reserve(size + simdjson::SIMDJSON_PADDING);
  if (auto plain = plain_page_digest(body)) return plain;
  // The index holds four bytes for each byte of the page, and is made for
  // this page alone: kept for the next (one a thread, as it was), it stayed
  // beside the page's parsed form whenever the page was read into rows too,
  // and held that much more for good on every thread that ever digested one.
  Structure s;
  if (!s.index(body)) return std::nullopt;
  PageDigest out;
  std::optional<std::string_view> items;
  bool metadata = false, token = false;
  auto end = for_members(s, 0, [&](std::string_view key, std::size_t v) -> std::optional<std::size_t> {
    const auto past = s.skip(v);
    if (!past) return std::nullopt;
    if (key == "items") {
      if (items || s[v] != '[') return std::nullopt;
      items = std::string_view(body).substr(s.at(v), s.at(*past - 1) + 1 - s.at(v));
    } else if (key == "metadata") {
      if (metadata) return std::nullopt;
      metadata = true;
      return for_members(s, v, [&](std::string_view name, std::size_t w) -> std::optional<std::size_t> {
        if (name == "continue") {
          auto text = s.plain_string(w);
          if (token || !text) return std::nullopt;
          token = true;
          out.continue_token = std::string(*text);
        }
        return s.skip(w);
      });
    }
    return past;
  });
  // Text after the list is refused by the row road: here too.
  if (!end || *end != s.size() || !items) return std::nullopt;
  out.items_hash = digest_hash(*items, !out.continue_token.empty());
  return out;
}

std::optional<std::string> leading_continue_token(std::string_view text) {
  PlainHead head{text};
  const auto found = head.scan(false);
  if (!found) return std::nullopt;
  return std::string(found->token);
}

std::vector<ObjectSummary> ListText::rows(std::string_view context, std::string_view kind,
                                          std::string_view group, std::string_view version,
                                          std::string_view plural) {
  std::vector<ObjectSummary> out;
  if (!impl_) return out;
  if (impl_->values) {
    out = summarize_objects(std::move(*impl_->values), context, kind, group, version, plural);
  } else if (const rules::TextNode items(impl_->items); items.is_array()) {
    out.reserve(items.size());
    items.for_each([&](rules::TextNode item) {
      out.push_back(rules::object_status_summary(item, context, kind, group, version, plural));
    });
  }
  impl_.reset();  // the text and its parsed form are no longer needed
  return out;
}

std::expected<ListPage, kube::Error> summarize_list_text(std::string body, std::string_view context,
                                                         std::string_view kind,
                                                         std::string_view group,
                                                         std::string_view version,
                                                         std::string_view plural) {
  auto text = ListText::parse(std::move(body));
  if (!text) return std::unexpected(std::move(text.error()));
  ListPage page;
  page.rows = text->rows(context, kind, group, version, plural);
  page.resource_version = std::move(text->resource_version);
  page.continue_token = std::move(text->continue_token);
  page.remaining_item_count = text->remaining_item_count;
  return page;
}

}  // namespace quillfen::resources
