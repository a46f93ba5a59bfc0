#pragma once
// Turning listed Kubernetes objects into ObjectSummary rows. Pure: never
// talks to a cluster and never fails; missing or mistyped members fall back
// to fixed defaults.
//
// `resources`: objects (JSON) to rows: `summarize_objects`, `object_status_summary` (a pod's
// status and counts by `pod_state`, core/resources/pod_state.hpp), `pod_timeline`; list texts
// straight to rows with simdjson (`ListText`, `summarize_list_text`, same rows as the parsed-value
// road); the reading rules once, over a node type (core/resources/summary_rules.hpp; the two node
// types, parsed values and simdjson's DOM, in json_node.hpp and text_node.hpp, the latter with
// `for_each_item` for other readers of a parsed list text).
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_client/error.hpp"
#include "core/object_summary.hpp"

namespace quillfen::resources {

// One row per object, in order. The objects are consumed (released as they
// are turned into rows). `group` is empty for the core group.
std::vector<ObjectSummary> summarize_objects(std::vector<nlohmann::json>&& items,
                                             std::string_view context, std::string_view kind,
                                             std::string_view group, std::string_view version,
                                             std::string_view plural);

// One page of a list answer as rows, with the list's own fields.
struct ListPage {
  std::vector<ObjectSummary> rows;
  std::string resource_version;
  std::string continue_token;
  std::optional<std::int64_t> remaining_item_count;
};

// A list answer's JSON text, checked and parsed: its list fields at once,
// its rows when asked (so a caller may send for the next page first).
// Reads the same rows, fields and errors as kube::decode_list followed by
// summarize_objects.
class ListText {
 public:
  static std::expected<ListText, kube::Error> parse(std::string body);
  ListText(ListText&&) noexcept;
  ListText& operator=(ListText&&) noexcept;
  ~ListText();

  // The rows, once: the text is released after.
  std::vector<ObjectSummary> rows(std::string_view context, std::string_view kind,
                                  std::string_view group, std::string_view version,
                                  std::string_view plural);

  std::string resource_version;
  std::string continue_token;
  std::optional<std::int64_t> remaining_item_count;

  // The parsed text, handed over once to a reader of its own items
  // (core/resources/text_node.hpp); nothing is left behind.
  struct Impl;
  std::unique_ptr<Impl> release();

 private:
  explicit ListText(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What tells one page of a list answer from another without making its
// rows: the hash of its items' text (the rows are made from nothing else),
// with whether a next page follows, and the token of that page. Nothing for
// a text this reader does not take as it stands (it is then read into rows
// as usual). A page as API servers write it (plain metadata first, the
// items last) is hashed without reading its items' inside, which only
// reading it into rows checks. Pads `body` for the reader; its content is
// left as it was.
struct PageDigest {
  std::uint64_t items_hash = 0;
  std::string continue_token;
};
std::optional<PageDigest> page_digest(std::string& body);

// The continue token of a list answer that names its metadata before its
// items, as API servers write lists, read from the first bytes alone: the
// next page can be asked for before this one is read. Empty when the
// metadata has no token (a last page); nothing when the text does not
// begin so plainly (items first, escapes in a name or the token, a token
// given twice): then only reading the page tells.
std::optional<std::string> leading_continue_token(std::string_view text);

// A list answer's JSON text read straight into rows, without building JSON
// values: the same rows and list fields as kube::decode_list followed by
// summarize_objects, and the same errors for text that is no list.
std::expected<ListPage, kube::Error> summarize_list_text(std::string body, std::string_view context,
                                                         std::string_view kind,
                                                         std::string_view group,
                                                         std::string_view version,
                                                         std::string_view plural);

// One object's row; the kind text (exact, case-sensitive) picks the status
// rule and the block of facts.
ObjectSummary object_status_summary(const nlohmann::json& object, std::string_view context,
                                    std::string_view kind, std::string_view group,
                                    std::string_view version, std::string_view plural);

CronJobDetails cronjob_summary(const nlohmann::json& object);

// The moments a pod object records of its life, in time order (times are
// compared as instants; then by kind; a previous run's moment first).
std::vector<PodMoment> pod_timeline(const std::optional<std::string>& created,
                                    const std::optional<std::string>& deleted,
                                    const nlohmann::json& status);

// Same as pod_timeline, under the name the history collector uses.
inline std::vector<PodMoment> pod_container_statuses(const std::optional<std::string>& created,
                                                     const std::optional<std::string>& deleted,
                                                     const nlohmann::json& status) {
  return pod_timeline(created, deleted, status);
}

// Adds the moments of one container state (`state` or `lastState`) to `out`.
void container_state_moments(const nlohmann::json* state, bool previous,
                             const std::optional<std::string>& container, bool init,
                             std::vector<PodMoment>& out);

// A metadata time stamp in the rows' form (RFC 3339, UTC, suffix Z), or
// nothing when the member is missing or not a time stamp.
std::optional<std::string> metadata_time(const nlohmann::json& object, std::string_view key);

}  // namespace quillfen::resources
