/*
 * Turns resource descriptions, names and parameter structs into the text of a Kubernetes request:
 * its path, query string, patch content type and delete body. object_path checks the names as it
 * joins them and stops at the first bad one with a message. Each append_to adds the fields that
 * are set to a Query, which escapes keys and values as they come in. The functions share no state,
 * so a result depends on the arguments and the object alone.
 */
#include "core/api_client/resource.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace quillfen::kube {

// A version that already holds a group is returned as it stands, so the group "apps" gives
// "apps/v1" from both "v1" and "apps/v1", not "apps/apps/v1".
std::string Resource::api_version() const {
  if (group.empty() || version.find('/') != std::string::npos) return version;
  return group + "/" + version;
}

std::string Resource::base_path() const {
  return (group.empty() ? "/api/" : "/apis/") + api_version();
}

namespace resources {
Resource pods() {
  return {"", "v1", "pods", "Pod", true};
}
Resource events() {
  return {"", "v1", "events", "Event", true};
}
Resource services() {
  return {"", "v1", "services", "Service", true};
}
Resource namespaces() {
  // The false marks a cluster-scoped kind: object_path then leaves out the "/namespaces/" part
  // even when a namespace is given.
  return {"", "v1", "namespaces", "Namespace", false};
}
Resource nodes() {
  return {"", "v1", "nodes", "Node", false};
}
Resource deployments() {
  return {"apps", "v1", "deployments", "Deployment", true};
}
}  // namespace resources

namespace {
bool lower_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
}  // namespace

std::expected<void, std::string> validate_namespace(std::string_view ns) {
  if (ns.empty()) return std::unexpected("namespace name is empty");
  if (ns.size() > 63)
    return std::unexpected(fmt::format("namespace name '{}' is longer than 63 characters", ns));
  for (char c : ns) {
    if (!lower_alnum(c) && c != '-')
      return std::unexpected(
          fmt::format("namespace name '{}' may only hold lower-case letters, digits and '-'", ns));
  }
  if (ns.front() == '-' || ns.back() == '-')
    return std::unexpected(
        fmt::format("namespace name '{}' must start and end with a letter or digit", ns));
  return {};
}

std::expected<void, std::string> validate_name(std::string_view name) {
  if (name.empty()) return std::unexpected("object name is empty");
  if (name == "." || name == "..")
    return std::unexpected(fmt::format("object name '{}' is not allowed", name));
  // The message shows the first 32 bytes, so that an overlong name does not flood it.
  if (name.size() > 253)
    return std::unexpected(
        fmt::format("object name '{}...' is longer than 253 characters", name.substr(0, 32)));
  for (char c : name) {
    if (c == '/' || c == '%')
      return std::unexpected(fmt::format("object name '{}' may not hold '{}'", name, c));
    // The name is left out of this message, as it would carry the control character into the
    // output. The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and
    // so as below 0x20.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return std::unexpected("object name holds a control character");
  }
  return {};
}

std::expected<void, std::string> validate_subresource(std::string_view sub) {
  if (sub.empty()) return std::unexpected("sub-resource name is empty");
  for (char c : sub)
    if (!lower_alnum(c) && c != '-')
      return std::unexpected(fmt::format("sub-resource name '{}' is not valid", sub));
  return {};
}

namespace {
// Works byte by byte, so a multi-byte character becomes one escape for each of its bytes. The
// unsigned loop variable keeps both table indexes within 0 to 15: the byte 0xC3 gives hex[12] and
// hex[3], thus %C3.
std::string escape(std::string_view s, bool query) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    // ':' and '@' are allowed in a path segment and common in RBAC names.
    if (unreserved || (!query && (c == ':' || c == '@'))) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
}  // namespace

std::string escape_segment(std::string_view s) {
  return escape(s, false);
}
std::string escape_query(std::string_view s) {
  return escape(s, true);
}

Query& Query::add(std::string_view key, std::string_view value) {
  // The first parameter brings the '?', so the text can follow a path directly, and a query
  // without parameters stays empty.
  text_ += text_.empty() ? '?' : '&';
  text_ += escape_query(key);
  text_ += '=';
  text_ += escape_query(value);
  return *this;
}

// For pods in "web", the name "api-0" and the sub-resource "log" give
// "/api/v1/namespaces/web/pods/api-0/log". Without a name and a sub-resource the path ends at
// "/pods", the collection.
std::expected<std::string, std::string> object_path(const Resource& r,
                                                    const std::optional<std::string>& ns,
                                                    std::string_view name,
                                                    std::string_view subresource) {
  if (r.version.empty()) return std::unexpected("resource has no version");
  if (auto v = validate_subresource(r.plural); !v)
    return std::unexpected(fmt::format("resource name '{}' is not valid", r.plural));
  std::string path = r.base_path();
  // A namespace given for a cluster-scoped resource is ignored without being checked.
  if (r.namespaced && ns) {
    if (auto v = validate_namespace(*ns); !v) return std::unexpected(v.error());
    path += "/namespaces/";
    path += *ns;
  }
  path += '/';
  path += r.plural;
  // A sub-resource without a name comes in here too, so that validate_name refuses the empty name.
  // Otherwise the sub-resource would stand where the object's name belongs.
  if (!name.empty() || !subresource.empty()) {
    if (auto v = validate_name(name); !v) return std::unexpected(v.error());
    path += '/';
    path += escape_segment(name);
  }
  if (!subresource.empty()) {
    if (auto v = validate_subresource(subresource); !v) return std::unexpected(v.error());
    path += '/';
    path += subresource;
  }
  return path;
}

void ListParams::append_to(Query& q) const {
  q.add_if(!label_selector.empty(), "labelSelector", label_selector);
  q.add_if(!field_selector.empty(), "fieldSelector", field_selector);
  // The optional numbers are tested for presence, not value: a limit of 0 is still sent, while an
  // empty string leaves its parameter out.
  if (limit) q.add("limit", std::to_string(*limit));
  q.add_if(!continue_token.empty(), "continue", continue_token);
  q.add_if(!resource_version.empty(), "resourceVersion", resource_version);
  q.add_if(!resource_version_match.empty(), "resourceVersionMatch", resource_version_match);
  if (timeout_seconds) q.add("timeoutSeconds", std::to_string(*timeout_seconds));
}

void WatchParams::append_to(Query& q) const {
  q.add("watch", "true");
  q.add_if(!label_selector.empty(), "labelSelector", label_selector);
  q.add_if(!field_selector.empty(), "fieldSelector", field_selector);
  q.add_if(!resource_version.empty(), "resourceVersion", resource_version);
  q.add_if(bookmarks, "allowWatchBookmarks", "true");
  if (timeout_seconds) q.add("timeoutSeconds", std::to_string(*timeout_seconds));
}

void PostParams::append_to(Query& q) const {
  q.add_if(dry_run, "dryRun", "All");
  q.add_if(!field_manager.empty(), "fieldManager", field_manager);
}

std::string_view patch_content_type(PatchType t) {
  switch (t) {
    case PatchType::Merge:
      return "application/merge-patch+json";
    case PatchType::Json:
      return "application/json-patch+json";
    case PatchType::StrategicMerge:
      return "application/strategic-merge-patch+json";
    case PatchType::Apply:
      return "application/apply-patch+yaml";
  }
  // Reached only by a value that is none of the enumerators, such as one made by a cast.
  return "application/merge-patch+json";
}

void PatchParams::append_to(Query& q) const {
  q.add_if(dry_run, "dryRun", "All");
  q.add_if(force, "force", "true");
  q.add_if(!field_manager.empty(), "fieldManager", field_manager);
}

std::string DeleteParams::body() const {
  if (empty()) return {};
  nlohmann::json j = {{"apiVersion", "v1"}, {"kind", "DeleteOptions"}};
  if (propagation_policy) j["propagationPolicy"] = *propagation_policy;
  if (grace_period_seconds) j["gracePeriodSeconds"] = *grace_period_seconds;
  // In the body dryRun is a list, unlike the plain "All" that post and patch requests carry in
  // their query.
  if (dry_run) j["dryRun"] = nlohmann::json::array({"All"});
  if (precondition_uid || precondition_resource_version) {
    nlohmann::json p = nlohmann::json::object();
    if (precondition_uid) p["uid"] = *precondition_uid;
    if (precondition_resource_version) p["resourceVersion"] = *precondition_resource_version;
    j["preconditions"] = p;
  }
  return j.dump();
}

void LogParams::append_to(Query& q) const {
  if (container) q.add("container", *container);
  q.add_if(follow, "follow", "true");
  q.add_if(previous, "previous", "true");
  if (since_time) q.add("sinceTime", *since_time);
  if (since_seconds) q.add("sinceSeconds", std::to_string(*since_seconds));
  if (tail_lines) q.add("tailLines", std::to_string(*tail_lines));
  if (limit_bytes) q.add("limitBytes", std::to_string(*limit_bytes));
  q.add_if(timestamps, "timestamps", "true");
}

void ExecParams::append_to(Query& q) const {
  // One parameter for each argument, in order: "ls" and "-l" give command=ls&command=-l. Joined
  // into one value, they would reach the container as a single argument.
  for (const auto& c : command) q.add("command", c);
  if (container) q.add("container", *container);
  q.add_if(stdin, "stdin", "true");
  q.add_if(stdout, "stdout", "true");
  q.add_if(stderr, "stderr", "true");
  q.add_if(tty, "tty", "true");
}

}  // namespace quillfen::kube
