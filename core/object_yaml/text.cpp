#include "core/object_yaml/text.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/bounded_json.hpp"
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

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// A plain YAML scalar with this text would read back as something other than
// a string (a number, a boolean, null): such strings are quoted.
bool needs_quotes(std::string_view s) {
  if (s.empty()) return true;
  static constexpr std::array<std::string_view, 14> kWords{"true", "false", "yes",   "no",   "on",
                                                           "off",  "y",     "n",     "null", "~",
                                                           ".inf", "-.inf", "+.inf", ".nan"};
  for (auto w : kWords) {
    if (iequals(s, w)) return true;
  }
  std::string_view body = (s.front() == '+' || s.front() == '-') ? s.substr(1) : s;
  if (body.starts_with("0x") || body.starts_with("0o")) return true;
  double d = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
  if (end == body.data() + body.size() &&
      (ec == std::errc() || ec == std::errc::result_out_of_range)) {
    return true;
  }
  // Texts with ':' or '#' and leading indicators are handled by the emitter.
  return false;
}

void emit_string(YAML::Emitter& out, const std::string& s) {
  if (s.find('\n') != std::string::npos) {
    out << YAML::Literal << s;
  } else if (needs_quotes(s)) {
    out << YAML::DoubleQuoted << s;
  } else {
    out << s;
  }
}

void emit(YAML::Emitter& out, const json& v) {
  switch (v.type()) {
    case json::value_t::object:
      out << YAML::BeginMap;
      for (const auto& [k, child] : v.items()) {
        out << YAML::Key;
        emit_string(out, k);
        out << YAML::Value;
        emit(out, child);
      }
      out << YAML::EndMap;
      break;
    case json::value_t::array:
      out << YAML::BeginSeq;
      for (const auto& child : v) emit(out, child);
      out << YAML::EndSeq;
      break;
    case json::value_t::string:
      emit_string(out, v.get_ref<const std::string&>());
      break;
    case json::value_t::boolean:
      out << v.get<bool>();
      break;
    case json::value_t::number_integer:
      out << v.get<std::int64_t>();
      break;
    case json::value_t::number_unsigned:
      out << v.get<std::uint64_t>();
      break;
    case json::value_t::number_float:
      out << v.dump();  // the JSON form keeps the round-trip digits
      break;
    default:
      out << YAML::Null;
  }
}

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

// The writer's checks and its one emitter, around `write_members`.
template <class Write>
std::expected<std::string, std::string> write_yaml(const json& object, Write write_members) {
  if (!object.is_object()) return std::unexpected("the object is not a JSON object");
  // The writer recurses once per level: far past what a real object holds,
  // the object is refused instead of running out of stack.
  if (nests_deeper_than(object, bounded_json::kMaxDepth))
    return std::unexpected(
        fmt::format("the object nests deeper than {} levels", bounded_json::kMaxDepth));
  try {
    YAML::Emitter out;
    out << YAML::BeginMap;
    write_members(out);
    out << YAML::EndMap;
    if (!out.good()) return std::unexpected(out.GetLastError());
    std::string text = out.c_str();
    text.push_back('\n');
    return text;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<std::string, std::string> to_yaml(const json& object, bool reveal_secrets) {
  const bool mask = !reveal_secrets && object.is_object() && is_secret(object);
  return write_yaml(object, [&](YAML::Emitter& out) {
    auto put = [&](const std::string& key, const json& value) {
      out << YAML::Key;
      emit_string(out, key);
      out << YAML::Value;
      if (mask && (key == "data" || key == "stringData") && value.is_object()) {
        emit(out, masked_values(value));
      } else if (mask && key == "metadata") {
        json metadata = value;
        mask_last_applied(metadata);
        emit(out, metadata);
      } else {
        emit(out, value);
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
  return write_yaml(object, [&](YAML::Emitter& out) {
    for (const auto& [key, value] : object.items()) {
      out << YAML::Key;
      emit_string(out, key);
      out << YAML::Value;
      emit(out, value);
    }
  });
}

}  // namespace quillfen::object_yaml
