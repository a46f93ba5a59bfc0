#pragma once
// What yaml-cpp's reader makes of a YAML document, as JSON: the reference
// the object YAML writer is held to. A quoted or block scalar is a string; a
// plain one is what yaml-cpp's own conversions make of it (null, a boolean,
// a signed or unsigned integer, a float, in that order), else a string. A
// key must read back as a string: one that does not gives no JSON.
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillfen::fuzz {

inline std::optional<nlohmann::json> json_of_yaml(const YAML::Node& node) {
  using nlohmann::json;
  switch (node.Type()) {
    case YAML::NodeType::Null:
      return json();
    case YAML::NodeType::Scalar: {
      if (node.Tag() != "?") return json(node.Scalar());  // quoted or a block
      if (bool b; YAML::convert<bool>::decode(node, b)) return json(b);
      if (long long i; YAML::convert<long long>::decode(node, i)) return json(std::int64_t{i});
      if (unsigned long long u; YAML::convert<unsigned long long>::decode(node, u))
        return json(std::uint64_t{u});
      if (double d; YAML::convert<double>::decode(node, d)) return json(d);
      return json(node.Scalar());
    }
    case YAML::NodeType::Sequence: {
      json out = json::array();
      for (const auto& item : node) {
        auto value = json_of_yaml(item);
        if (!value) return std::nullopt;
        out.push_back(std::move(*value));
      }
      return out;
    }
    case YAML::NodeType::Map: {
      json out = json::object();
      for (const auto& member : node) {
        auto key = json_of_yaml(member.first);
        auto value = json_of_yaml(member.second);
        if (!key || !key->is_string() || !value) return std::nullopt;
        out[key->get<std::string>()] = std::move(*value);
      }
      return out;
    }
    default:
      return std::nullopt;
  }
}

// The JSON of YAML text; nothing when yaml-cpp cannot read it.
inline std::optional<nlohmann::json> read_back_yaml(const std::string& text) {
  try {
    return json_of_yaml(YAML::Load(text));
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

}  // namespace quillfen::fuzz
