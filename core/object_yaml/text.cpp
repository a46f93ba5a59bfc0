#include "core/object_yaml/text.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
#include "core/object_yaml/scalar.hpp"
#include "core/resources/kind_tables.hpp"

namespace quillfen::object_yaml {

ApiCoordinates resolve_api_coordinates(std::string_view kind, std::string_view api_group,
                                       std::string_view api_version,
                                       std::string_view resource_plural) {
  ApiCoordinates c;
  if (!api_group.empty()) {
    c.group = api_group;
    c.version = api_version;
  } else if (auto gv = resources::kind_group_version(kind)) {
    if (gv->first.empty()) {
      c.version = api_version.empty() ? gv->second : std::string(api_version);
    } else {
      c.group = gv->first;
      c.version = gv->second;
    }
  } else {
    c.version = api_version;
  }
  c.plural = resource_plural.empty() ? resources::kind_plural(kind) : std::string(resource_plural);
  return c;
}

namespace {

using nlohmann::json;

// Writes JSON values as block YAML, two spaces a level: a map's members in
// its key order, a value that is a collection on the lines below its key or
// "-", an empty one as {} or [], null as ~; strings as `scalar_style` says.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void newline(std::size_t indent) {
    out_ += '\n';
    out_.append(indent, ' ');
  }

  // "key: value" for a key written where the output stands, in a mapping at
  // column `indent`.
  void entry(std::string_view key, const json& value, std::size_t indent) {
    const std::size_t key_start = out_.size();
    put_string(key, indent, true);
    // Readers take a key on its line for at most 1024 characters: a longer
    // one is written as an explicit key.
    if (out_.size() - key_start > 1024) {
      out_.insert(key_start, "? ");
      newline(indent);
    }
    out_ += ':';
    value_after(value, indent, false);
  }

 private:
  // The value after the ':' of a key or the '-' of an item at column
  // `indent`: a collection on the lines below, 2 further in, except that a
  // map in a sequence starts on the item's line, and an empty one stays there.
  void value_after(const json& value, std::size_t indent, bool item) {
    if (value.is_object() && !value.empty()) {
      bool first = true;
      for (const auto& [k, child] : value.items()) {
        if (first && item) {
          out_ += ' ';
        } else {
          newline(indent + 2);
        }
        first = false;
        entry(k, child, indent + 2);
      }
    } else if (value.is_object()) {
      if (!item) newline(indent + 2);
      out_ += item ? " {}" : "{}";
    } else if (value.is_array()) {
      if (value.empty()) {
        newline(indent + 2);
        out_ += "[]";
      }
      for (const auto& child : value) {
        newline(indent + 2);
        out_ += '-';
        value_after(child, indent + 2, true);
      }
    } else {
      out_ += ' ';
      scalar(value, indent);
    }
  }

  void put_string(std::string_view s, std::size_t indent, bool key) {
    switch (scalar_style(s, key)) {
      case ScalarStyle::Plain:
        out_ += s;
        break;
      case ScalarStyle::DoubleQuoted:
        append_double_quoted(out_, s);
        break;
      case ScalarStyle::Literal:
        append_literal(out_, s, indent);
        break;
    }
  }

  void scalar(const json& v, std::size_t indent) {
    switch (v.type()) {
      case json::value_t::string:
        put_string(v.get_ref<const std::string&>(), indent, false);
        break;
      case json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        break;
      case json::value_t::number_integer:
        number(v.get<std::int64_t>());
        break;
      case json::value_t::number_unsigned:
        number(v.get<std::uint64_t>());
        break;
      case json::value_t::number_float:
        floating(v);
        break;
      default:
        out_ += '~';
    }
  }

  template <class Int>
  void number(Int n) {
    std::array<char, 24> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), n).ptr;
    out_.append(digits.data(), end);
  }

  // The JSON form keeps the round-trip digits. YAML 1.1 reads a float only
  // with a '.': 1e+100 is written 1.0e+100. What JSON cannot hold (NaN, the
  // infinities) it writes as null.
  void floating(const json& v) {
    std::string text = v.dump();
    if (text == "null") {
      out_ += '~';
      return;
    }
    const auto e = text.find_first_of("eE");
    if (e != std::string::npos && text.find('.') == std::string::npos) text.insert(e, ".0");
    out_ += text;
  }

  std::string& out_;
};

// True when `v` nests arrays and objects deeper than `limit` levels. It
// descends at most `limit` + 1 levels itself, so any input is safe.
bool nests_deeper_than(const json& v, std::size_t limit) {
  if (!v.is_structured()) return false;
  if (limit == 0) return true;
  for (const auto& child : v)
    if (nests_deeper_than(child, limit - 1)) return true;
  return false;
}

bool is_secret(const json& object) {
  auto kind = object.find("kind");
  return kind != object.end() && kind->is_string() && *kind == "Secret";
}

json masked_values(const json& map) {
  json masked = json::object();
  for (const auto& [k, ignored] : map.items()) masked[k] = kMaskedValue;
  return masked;
}

// `kubectl apply` keeps the whole applied object, values included, in an
// annotation: a Secret's copy there is masked the same way.
void mask_last_applied(json& metadata) {
  static constexpr const char* kLastApplied = "kubectl.kubernetes.io/last-applied-configuration";
  if (!metadata.is_object()) return;
  auto ann = metadata.find("annotations");
  if (ann == metadata.end() || !ann->is_object()) return;
  auto last = ann->find(kLastApplied);
  if (last == ann->end() || !last->is_string()) return;
  json applied = bounded_json::parse(last->get_ref<const std::string&>()).value_or(json());
  if (!applied.is_object()) {
    *last = kMaskedValue;
    return;
  }
  for (const char* key : {"data", "stringData"}) {
    if (auto it = applied.find(key); it != applied.end() && it->is_object()) {
      *it = masked_values(*it);
    }
  }
  *last = applied.dump() + "\n";
}

}  // namespace

namespace {

// The writer's checks, and the document around `write_members`.
template <class Write>
std::expected<std::string, std::string> write_yaml(const json& object, Write write_members) {
  if (!object.is_object()) return std::unexpected("the object is not a JSON object");
  // The writer recurses once per level: far past what a real object holds,
  // the object is refused instead of running out of stack.
  if (nests_deeper_than(object, bounded_json::kMaxDepth))
    return std::unexpected(
        fmt::format("the object nests deeper than {} levels", bounded_json::kMaxDepth));
  try {
    std::string text;
    if (object.empty()) {
      text = "{}";
    } else {
      Writer writer(text);
      bool first = true;
      write_members([&](std::string_view key, const json& value) {
        if (!first) writer.newline(0);
        first = false;
        writer.entry(key, value, 0);
      });
    }
    text.push_back('\n');
    return text;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<std::string, std::string> to_yaml(const json& object, bool reveal_secrets) {
  const bool mask = !reveal_secrets && object.is_object() && is_secret(object);
  return write_yaml(object, [&](auto put_member) {
    auto put = [&](const std::string& key, const json& value) {
      if (mask && (key == "data" || key == "stringData") && value.is_object()) {
        put_member(key, masked_values(value));
      } else if (mask && key == "metadata") {
        json metadata = value;
        mask_last_applied(metadata);
        put_member(key, metadata);
      } else {
        put_member(key, value);
      }
    };
    for (const char* first : {"apiVersion", "kind", "metadata"}) {
      if (auto it = object.find(first); it != object.end()) put(first, *it);
    }
    for (const auto& [key, value] : object.items()) {
      if (key == "apiVersion" || key == "kind" || key == "metadata") continue;
      put(key, value);
    }
  });
}

std::expected<std::string, std::string> to_yaml_in_key_order(const json& object) {
  return write_yaml(object, [&](auto put_member) {
    for (const auto& [key, value] : object.items()) put_member(key, value);
  });
}

}  // namespace quillfen::object_yaml
