#include "core/resources/discovery.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

namespace quillfen {

namespace {
std::string quoted_list(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += nlohmann::json(list[i]).dump();
  }
  out += "]";
  return out;
}
}  // namespace

std::string ApiResourceInfoWithContexts::debug_text() const {
  return fmt::format(
      "ApiResourceInfoWithContexts {{ group: {}, version: {}, kind: {}, plural: {}, namespaced: "
      "{}, contexts: {} }}",
      nlohmann::json(group).dump(), nlohmann::json(version).dump(), nlohmann::json(kind).dump(),
      nlohmann::json(plural).dump(), namespaced, quoted_list(contexts));
}

}  // namespace quillfen

namespace quillfen::resources {
namespace {

using nlohmann::json;

std::unexpected<std::string> missing(std::string_view field) {
  return std::unexpected(fmt::format("Error deserializing response: missing field `{}`", field));
}
std::unexpected<std::string> wrong_type(std::string_view field, std::string_view expected) {
  return std::unexpected(fmt::format(
      "Error deserializing response: invalid type for `{}`, expected {}", field, expected));
}

const json* find(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> required_string(const json& obj, std::string_view key) {
  const json* v = find(obj, key);
  if (!v) return missing(key);
  if (!v->is_string()) return wrong_type(key, "a string");
  return v->get<std::string>();
}

std::vector<ApiResourceInfoWithContexts> take_all(
    std::unordered_map<std::string, ApiResourceInfoWithContexts>& records) {
  std::vector<ApiResourceInfoWithContexts> out;
  out.reserve(records.size());
  for (auto& [key, record] : records) out.push_back(std::move(record));
  records.clear();
  return out;
}

}  // namespace

std::string entry_key(std::string_view group, std::string_view version, std::string_view kind) {
  if (group.empty()) return fmt::format("/{}/{}", version, kind);
  return fmt::format("{}/{}/{}", group, version, kind);
}

std::expected<std::vector<std::string>, std::string> parse_api_versions(const json& doc) {
  if (!doc.is_object()) return wrong_type("APIVersions", "an object");
  const json* versions = find(doc, "versions");
  if (!versions) return missing("versions");
  if (!versions->is_array()) return wrong_type("versions", "a list");
  std::vector<std::string> out;
  for (const auto& v : *versions) {
    if (!v.is_string()) return wrong_type("versions", "a list of strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::expected<std::vector<ApiGroupRef>, std::string> parse_api_group_list(const json& doc) {
  if (!doc.is_object()) return wrong_type("APIGroupList", "an object");
  const json* groups = find(doc, "groups");
  if (!groups) return missing("groups");
  if (!groups->is_array()) return wrong_type("groups", "a list");
  std::vector<ApiGroupRef> out;
  for (const auto& g : *groups) {
    auto name = required_string(g, "name");
    if (!name) return std::unexpected(name.error());
    ApiGroupRef group{std::move(*name), {}};
    const json* versions = find(g, "versions");
    if (!versions) return missing("versions");
    if (!versions->is_array()) return wrong_type("versions", "a list");
    for (const auto& v : *versions) {
      auto gv = required_string(v, "groupVersion");
      if (!gv) return std::unexpected(gv.error());
      auto version = required_string(v, "version");
      if (!version) return std::unexpected(version.error());
      group.versions.push_back({std::move(*gv), std::move(*version)});
    }
    out.push_back(std::move(group));
  }
  return out;
}

std::expected<std::vector<ApiResourceRef>, std::string> parse_api_resource_list(const json& doc) {
  if (!doc.is_object()) return wrong_type("APIResourceList", "an object");
  const json* resources = find(doc, "resources");
  if (!resources) return missing("resources");
  if (!resources->is_array()) return wrong_type("resources", "a list");
  std::vector<ApiResourceRef> out;
  out.reserve(resources->size());
  for (const auto& r : *resources) {
    ApiResourceRef ref;
    auto name = required_string(r, "name");
    if (!name) return std::unexpected(name.error());
    auto kind = required_string(r, "kind");
    if (!kind) return std::unexpected(kind.error());
    const json* namespaced = find(r, "namespaced");
    if (!namespaced) return missing("namespaced");
    if (!namespaced->is_boolean()) return wrong_type("namespaced", "a boolean");
    ref.name = std::move(*name);
    ref.kind = std::move(*kind);
    ref.namespaced = namespaced->get<bool>();
    if (const json* shorts = find(r, "shortNames"); shorts && shorts->is_array()) {
      for (const auto& s : *shorts) {
        if (s.is_string()) ref.short_names.push_back(s.get<std::string>());
      }
    }
    out.push_back(std::move(ref));
  }
  return out;
}

void DiscoveryRecords::add(std::string_view group, std::string_view version,
                           const ApiResourceRef& resource) {
  auto [it, inserted] = records_.try_emplace(entry_key(group, version, resource.kind));
  auto& record = it->second;
  if (inserted) {
    record.group = group;
    record.version = version;
    record.kind = resource.kind;
    record.plural = resource.name;
    record.namespaced = resource.namespaced;
  }
  // Short names belong to the main resource, which sub-resources follow.
  for (const auto& s : resource.short_names) {
    if (std::find(record.short_names.begin(), record.short_names.end(), s) ==
        record.short_names.end()) {
      record.short_names.push_back(s);
    }
  }
  if (std::find(record.contexts.begin(), record.contexts.end(), context_) ==
      record.contexts.end()) {
    record.contexts.push_back(context_);
  }
}

std::vector<ApiResourceInfoWithContexts> DiscoveryRecords::take() {
  return take_all(records_);
}

void CatalogueMerge::add(const std::vector<ApiResourceInfoWithContexts>& records) {
  for (const auto& incoming : records) {
    auto [it, inserted] = index_.try_emplace(
        entry_key(incoming.group, incoming.version, incoming.kind), records_.size());
    if (inserted) {
      records_.push_back(incoming);
      continue;
    }
    auto& merged = records_[it->second];
    for (const auto& c : incoming.contexts) {
      if (std::find(merged.contexts.begin(), merged.contexts.end(), c) == merged.contexts.end()) {
        merged.contexts.push_back(c);
      }
    }
    for (const auto& s : incoming.short_names) {
      if (std::find(merged.short_names.begin(), merged.short_names.end(), s) ==
          merged.short_names.end()) {
        merged.short_names.push_back(s);
      }
    }
  }
}

std::vector<ApiResourceInfoWithContexts> CatalogueMerge::take() {
  index_.clear();
  return std::exchange(records_, {});
}

}  // namespace quillfen::resources
