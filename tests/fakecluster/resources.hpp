// The kinds the fake server knows: built-in ones and those that
// CustomResourceDefinitions in the store add. Answers discovery.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::fakecluster {

struct SubResource {
  std::string name;           // "log", "exec", "scale", ...
  std::string kind;           // "Pod", "Scale", ...
  std::string group_version;  // for Scale: autoscaling/v1; empty = the parent's
  std::vector<std::string> verbs;
};

struct ResourceType {
  std::string group;                  // "" for the core group
  std::vector<std::string> versions;  // served versions, preferred first
  std::string kind;
  std::string plural;
  std::string singular;
  bool namespaced = true;
  std::vector<std::string> short_names;
  std::vector<std::string> verbs;
  std::vector<std::string> categories;
  std::vector<SubResource> subresources;
  bool has_generation = false;
  bool has_status = false;  // status is only written through /status
  bool custom = false;
  // The key of another kind whose objects this one shows in its own form
  // (events.k8s.io events are the core events); empty = its own objects.
  std::string stored_as;

  // "pods", "deployments.apps": the form used in messages.
  std::string qualified() const { return group.empty() ? plural : plural + "." + group; }
  std::string key() const { return stored_as.empty() ? group + "/" + plural : stored_as; }
  const SubResource* sub(const std::string& name) const;
};

class Resources {
 public:
  Resources();
  // Adds or replaces the kinds a CustomResourceDefinition defines; false
  // when the object is not a usable CRD.
  bool add_crd(const nlohmann::json& crd);
  void remove_crd(const nlohmann::json& crd);
  // A built-in kind the cluster does not serve after all.
  void remove_builtin(const std::string& group, const std::string& plural);

  const ResourceType* find(const std::string& group, const std::string& version,
                           const std::string& plural) const;
  const ResourceType* find_kind(const std::string& api_version, const std::string& kind) const;
  const std::vector<ResourceType>& all() const { return types_; }

  nlohmann::json api_versions(const std::string& server_address) const;  // /api
  nlohmann::json group_list(bool metrics) const;                         // /apis
  // /api/v1 or /apis/{group}/{version}; nullopt when the group version is unknown.
  std::optional<nlohmann::json> resource_list(const std::string& group, const std::string& version,
                                              bool metrics) const;

 private:
  std::vector<ResourceType> types_;
};

}  // namespace quillfen::fakecluster
