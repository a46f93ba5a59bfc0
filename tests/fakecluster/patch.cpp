#include "tests/fakecluster/patch.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <map>

namespace quillfen::fakecluster {
namespace {

// The keys real objects' lists merge on, by field name.
const std::map<std::string, std::string>& merge_keys() {
  static const std::map<std::string, std::string> keys = {
      {"containers", "name"},
      {"initContainers", "name"},
      {"ephemeralContainers", "name"},
      {"env", "name"},
      {"volumes", "name"},
      {"volumeMounts", "mountPath"},
      {"volumeDevices", "devicePath"},
      {"ports", "containerPort"},
      {"imagePullSecrets", "name"},
      {"conditions", "type"},
      {"hostAliases", "ip"},
      {"topologySpreadConstraints", "topologyKey"},
      {"finalizers", ""},
      {"ownerReferences", "uid"},
      {"tolerations", "key"},
  };
  return keys;
}

json strategic(json target, const json& patch);

json merge_list(const json& target, const json& patch, const std::string& key) {
  json out = target.is_array() ? target : json::array();
  for (const auto& item : patch) {
    if (!item.is_object() || !item.contains(key)) {
      out.push_back(item);
      continue;
    }
    bool remove = item.value("$patch", "") == "delete";
    bool found = false;
    for (auto it = out.begin(); it != out.end(); ++it) {
      if (it->is_object() && it->contains(key) && (*it)[key] == item[key]) {
        found = true;
        if (remove)
          out.erase(it);
        else
          *it = strategic(*it, item);
        break;
      }
    }
    if (!found && !remove) {
      json clean = strategic(json::object(), item);
      out.push_back(clean);
    }
  }
  return out;
}

json strategic(json target, const json& patch) {
  if (!patch.is_object()) return patch;
  if (!target.is_object()) target = json::object();
  if (patch.value("$patch", "") == "replace") {
    json copy = patch;
    copy.erase("$patch");
    return copy;
  }
  if (patch.value("$patch", "") == "delete") return json::object();
  for (const auto& [k, v] : patch.items()) {
    if (k == "$patch" || k == "$retainKeys" || k.starts_with("$setElementOrder/")) continue;
    if (k.starts_with("$deleteFromPrimitiveList/")) {
      std::string field = k.substr(std::string("$deleteFromPrimitiveList/").size());
      if (target.contains(field) && target[field].is_array() && v.is_array()) {
        json kept = json::array();
        for (const auto& e : target[field])
          if (std::find(v.begin(), v.end(), e) == v.end()) kept.push_back(e);
        target[field] = kept;
      }
      continue;
    }
    if (v.is_null()) {
      target.erase(k);
      continue;
    }
    auto mk = merge_keys().find(k);
    if (v.is_array() && mk != merge_keys().end()) {
      if (mk->second.empty()) {
        json merged = target.contains(k) && target[k].is_array() ? target[k] : json::array();
        for (const auto& e : v)
          if (std::find(merged.begin(), merged.end(), e) == merged.end()) merged.push_back(e);
        target[k] = merged;
      } else {
        target[k] = merge_list(target.contains(k) ? target[k] : json(), v, mk->second);
      }
    } else if (v.is_object()) {
      target[k] = strategic(target.contains(k) ? target[k] : json::object(), v);
    } else {
      target[k] = v;
    }
  }
  if (patch.contains("$retainKeys") && patch["$retainKeys"].is_array()) {
    const json& keep = patch["$retainKeys"];
    for (auto it = target.begin(); it != target.end();) {
      if (std::find(keep.begin(), keep.end(), it.key()) == keep.end())
        it = target.erase(it);
      else
        ++it;
    }
  }
  return target;
}

json yaml_to_json(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return nullptr;
    case YAML::NodeType::Sequence: {
      json a = json::array();
      for (const auto& n : node) a.push_back(yaml_to_json(n));
      return a;
    }
    case YAML::NodeType::Map: {
      json o = json::object();
      for (const auto& kv : node) o[kv.first.as<std::string>()] = yaml_to_json(kv.second);
      return o;
    }
    case YAML::NodeType::Scalar: {
      const std::string& s = node.Scalar();
      if (node.Tag() == "!") return s;  // quoted
      if (s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
      if (s == "true" || s == "True" || s == "TRUE") return true;
      if (s == "false" || s == "False" || s == "FALSE") return false;
      if (!s.empty() &&
          (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+')) {
        char* end = nullptr;
        long long i = std::strtoll(s.c_str(), &end, 10);
        if (end && *end == '\0') return i;
        double d = std::strtod(s.c_str(), &end);
        if (end && *end == '\0' && s.find_first_of(".eE") != std::string::npos) return d;
      }
      return s;
    }
  }
  return nullptr;
}

}  // namespace

json merge_patch(json target, const json& patch) {
  target.merge_patch(patch);
  return target;
}

Result<> json_patch(const json& target, const json& patch) {
  if (!patch.is_array())
    return std::unexpected(
        bad_request("json: cannot unmarshal object into Go value of type jsonpatch.Patch"));
  try {
    return target.patch(patch);
  } catch (const std::exception& e) {
    return std::unexpected(status_for_code(422, "Invalid",
                                           fmt::format("the server rejected our request due to an "
                                                       "error in our request: {}",
                                                       e.what())));
  }
}

json strategic_merge_patch(json target, const json& patch) {
  return strategic(std::move(target), patch);
}

Result<std::vector<json>> parse_yaml_documents(std::string_view text) {
  std::vector<json> out;
  try {
    for (const auto& doc : YAML::LoadAll(std::string(text))) {
      json j = yaml_to_json(doc);
      if (!j.is_null()) out.push_back(std::move(j));
    }
  } catch (const std::exception& e) {
    return std::unexpected(bad_request(fmt::format("error converting YAML to JSON: {}", e.what())));
  }
  return out;
}

}  // namespace quillfen::fakecluster
