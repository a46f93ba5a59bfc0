// Reading the manifest's documents into JSON objects with yaml-cpp, the
// scalars typed as a Kubernetes client reads them.
#include "core/collector_install/manifest_objects.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <regex>

namespace quillfen::collector_install {

namespace {

using nlohmann::json;

// A plain (unquoted) scalar as YAML's core schema types it.
json plain_scalar(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  static const std::regex integer("[-+]?[0-9]+");
  static const std::regex real(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  if (std::regex_match(s, integer)) {
    std::int64_t v = 0;
    const char* begin = s.data() + (s.front() == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v);
    if (ec == std::errc() && end == s.data() + s.size()) return v;
  }
  if (std::regex_match(s, real)) {
    try {
      return std::stod(s);
    } catch (...) {
    }
  }
  return s;
}

std::expected<json, std::string> to_json(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return nullptr;
    case YAML::NodeType::Scalar:
      // "!" marks a quoted scalar: always text.
      if (node.Tag() == "!") return node.Scalar();
      return plain_scalar(node.Scalar());
    case YAML::NodeType::Sequence: {
      json out = json::array();
      for (const auto& item : node) {
        auto v = to_json(item);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
      return out;
    }
    case YAML::NodeType::Map: {
      json out = json::object();
      for (const auto& kv : node) {
        if (!kv.first.IsScalar()) return std::unexpected(std::string("a key is not a text"));
        auto v = to_json(kv.second);
        if (!v) return v;
        out[kv.first.Scalar()] = std::move(*v);
      }
      return out;
    }
  }
  return nullptr;
}

std::expected<json, std::string> read_document(const std::string& text) {
  YAML::Node node;
  try {
    node = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (node.IsNull() || !node.IsDefined()) return json::object();
  if (!node.IsMap()) return std::unexpected(std::string("it is not an object"));
  auto object = to_json(node);
  if (!object) return object;
  if (object->contains("metadata")) {
    const json& m = (*object)["metadata"];
    if (!m.is_object()) return std::unexpected(std::string("its metadata is not an object"));
    for (const char* key : {"name", "namespace"})
      if (m.contains(key) && !m[key].is_string())
        return std::unexpected(fmt::format("its metadata.{} is not a text", key));
  }
  for (const char* key : {"apiVersion", "kind"})
    if (object->contains(key) && !(*object)[key].is_string())
      return std::unexpected(fmt::format("its {} is not a text", key));
  return object;
}

}  // namespace

std::expected<std::vector<json>, std::string> manifest_objects(std::string_view text) {
  std::vector<std::string> documents(1);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "---")
      documents.emplace_back();
    else
      documents.back().append(line).push_back('\n');
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  std::vector<json> out;
  out.reserve(documents.size());
  for (std::size_t i = 0; i < documents.size(); ++i) {
    auto object = read_document(documents[i]);
    if (!object)
      return std::unexpected(
          fmt::format("The collector manifest could not be read (document {}): {}", i + 1, object.error()));
    out.push_back(std::move(*object));
  }
  return out;
}

std::optional<GroupVersion> group_version(std::string_view api_version) {
  if (api_version.empty()) return std::nullopt;
  const auto slash = api_version.find('/');
  if (slash == std::string_view::npos) return GroupVersion{"", std::string(api_version)};
  GroupVersion gv{std::string(api_version.substr(0, slash)), std::string(api_version.substr(slash + 1))};
  if (gv.group.empty() || gv.version.empty()) return std::nullopt;
  return gv;
}

bool has_type(const json& object) {
  return object.is_object() && object.contains("apiVersion") && object["apiVersion"].is_string() &&
         object.contains("kind") && object["kind"].is_string();
}

}  // namespace quillfen::collector_install
