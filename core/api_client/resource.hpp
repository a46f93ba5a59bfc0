// Resource descriptions, request parameters and API paths. Light header.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::kube {

// One API resource: what discovery lists for a kind.
struct Resource {
  std::string group;    // empty for the core group
  std::string version;  // v1; a version already holding "group/" is accepted as is
  std::string plural;   // pods, deployments
  std::string kind;     // Pod, Deployment
  bool namespaced = true;

  // "v1" for the core group, "apps/v1" otherwise.
  std::string api_version() const;
  // "/api/v1" or "/apis/apps/v1".
  std::string base_path() const;
};

namespace resources {
Resource pods();
Resource events();
Resource services();
Resource namespaces();
Resource nodes();
Resource deployments();
}  // namespace resources

// Kubernetes name checks, made before any request leaves the client.
// A namespace is a DNS-1123 label: 1 to 63 of [a-z0-9-], starting and
// ending with a letter or digit.
std::expected<void, std::string> validate_namespace(std::string_view ns);
// An object name as a path segment: not empty, not "." or "..", no "/" or
// "%" (what the API server itself refuses in a path), at most 253 bytes.
std::expected<void, std::string> validate_name(std::string_view name);
// A sub-resource name: lower-case letters, digits and '-' only.
std::expected<void, std::string> validate_subresource(std::string_view sub);

// Percent-encodes one path segment (RFC 3986 unreserved characters pass).
std::string escape_segment(std::string_view s);
// Percent-encodes a query component (space becomes %20).
std::string escape_query(std::string_view s);

// Query string builder: "?a=1&b=2", parameters in the order added.
class Query {
 public:
  Query& add(std::string_view key, std::string_view value);
  Query& add_if(bool cond, std::string_view key, std::string_view value) {
    return cond ? add(key, value) : *this;
  }
  std::string str() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// The path of a collection, an object or an object's sub-resource. `ns`
// absent, or the resource cluster-scoped, gives the cluster-wide form.
// Names are checked and escaped; errors are the "Failed to build request"
// causes.
std::expected<std::string, std::string> object_path(const Resource& r,
                                                    const std::optional<std::string>& ns,
                                                    std::string_view name = {},
                                                    std::string_view subresource = {});

struct ListParams {
  std::string label_selector;
  std::string field_selector;
  std::optional<std::int64_t> limit;
  std::string continue_token;
  std::string resource_version;
  std::string resource_version_match;  // NotOlderThan, Exact
  std::optional<std::int64_t> timeout_seconds;
  // The Accept header of the request; empty asks for whole objects as JSON.
  // kMetadataListAccept asks for each item's metadata only.
  std::string accept;
  void append_to(Query& q) const;
};

// A list of metadata only (PartialObjectMetadataList), else plain JSON from
// a server that cannot give it: the items then still carry their metadata,
// so a caller keeping only that sees the same either way.
inline constexpr std::string_view kMetadataListAccept =
    "application/json;as=PartialObjectMetadataList;g=meta.k8s.io;v=v1,application/json";

struct WatchParams {
  std::string label_selector;
  std::string field_selector;
  std::string resource_version;  // start after this version; empty: from now
  bool bookmarks = true;         // allowWatchBookmarks
  std::optional<std::int64_t> timeout_seconds;
  void append_to(Query& q) const;
};

struct PostParams {
  std::string field_manager;
  bool dry_run = false;
  void append_to(Query& q) const;
};

enum class PatchType {
  Merge,           // application/merge-patch+json
  Json,            // application/json-patch+json
  StrategicMerge,  // application/strategic-merge-patch+json
  Apply,           // application/apply-patch+yaml (server-side apply)
};
std::string_view patch_content_type(PatchType t);

struct PatchParams {
  std::string field_manager;  // required by the server for Apply
  bool force = false;         // Apply only: take over conflicting fields
  bool dry_run = false;
  void append_to(Query& q) const;
};

struct DeleteParams {
  std::optional<std::string> propagation_policy;  // Foreground, Background, Orphan
  std::optional<std::int64_t> grace_period_seconds;
  std::optional<std::string> precondition_uid;
  std::optional<std::string> precondition_resource_version;
  bool dry_run = false;
  bool empty() const {
    return !propagation_policy && !grace_period_seconds && !precondition_uid &&
           !precondition_resource_version && !dry_run;
  }
  // The DeleteOptions body; empty when nothing is set.
  std::string body() const;
};

struct LogParams {
  std::optional<std::string> container;
  bool follow = false;
  bool previous = false;
  std::optional<std::string> since_time;  // RFC 3339
  std::optional<std::int64_t> since_seconds;
  std::optional<std::int64_t> tail_lines;
  std::optional<std::int64_t> limit_bytes;
  bool timestamps = false;
  void append_to(Query& q) const;
};

struct ExecParams {
  std::vector<std::string> command;
  std::optional<std::string> container;
  bool stdin = false;
  bool stdout = true;
  bool stderr = true;
  bool tty = false;
  void append_to(Query& q) const;
};

}  // namespace quillfen::kube
