#pragma once
// The catalogue of kinds: what API discovery finds in one context, and the
// merge of several contexts' answers. The reading of the discovery
// documents and the merge are pure; the requests live in core/cluster/cluster_reads.hpp.
//
// `resources`: `ApiResourceInfoWithContexts`, discovery documents, per-context records and the
// merge across contexts.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillfen {

// One resource type of one group version, with the contexts that serve it.
struct ApiResourceInfoWithContexts {
  std::string group;    // empty for the core group
  std::string version;  // never carries the group
  std::string kind;
  std::string plural;  // holds a slash for a sub-resource (pods/log)
  bool namespaced = false;
  std::vector<std::string> contexts;
  // Short names the server lists for the resource ("deploy", "po").
  std::vector<std::string> short_names;

  bool operator==(const ApiResourceInfoWithContexts&) const = default;
  // "ApiResourceInfoWithContexts { group: \"apps\", version: ... }"
  std::string debug_text() const;
};

}  // namespace quillfen

namespace quillfen::resources {

// "/v1/Pod" for the core group, "apps/v1/Deployment" otherwise.
std::string entry_key(std::string_view group, std::string_view version, std::string_view kind);

// Discovery documents, reduced to the fields the walk needs. A document that
// lacks a required field fails with "Error deserializing response: ...".
struct GroupVersionRef {
  std::string group_version;  // apps/v1
  std::string version;        // v1
};
struct ApiGroupRef {
  std::string name;
  std::vector<GroupVersionRef> versions;
};
struct ApiResourceRef {
  std::string name;
  std::string kind;
  bool namespaced = false;
  std::vector<std::string> short_names;
};

std::expected<std::vector<std::string>, std::string> parse_api_versions(const nlohmann::json& doc);
std::expected<std::vector<ApiGroupRef>, std::string> parse_api_group_list(
    const nlohmann::json& doc);
std::expected<std::vector<ApiResourceRef>, std::string> parse_api_resource_list(
    const nlohmann::json& doc);

// The records of one context's discovery, one per group, version and kind:
// the first resource of a key decides plural and scope.
class DiscoveryRecords {
 public:
  explicit DiscoveryRecords(std::string context) : context_(std::move(context)) {}
  void add(std::string_view group, std::string_view version, const ApiResourceRef& resource);
  std::vector<ApiResourceInfoWithContexts> take();

 private:
  std::string context_;
  std::unordered_map<std::string, ApiResourceInfoWithContexts> records_;
};

// The merge across contexts: one record per key, whose plural and scope are
// those of the first context that served it, and whose contexts list every
// serving context once, in the order they were added. Records come out in
// the order their key first came in.
class CatalogueMerge {
 public:
  void add(const std::vector<ApiResourceInfoWithContexts>& records);
  std::vector<ApiResourceInfoWithContexts> take();

 private:
  std::vector<ApiResourceInfoWithContexts> records_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace quillfen::resources
