#pragma once
// The arguments of one tools/call: checked, normalised and defaulted before
// anything touches a cluster, into one `ToolCall` (a variant per tool, in
// catalogue order), or one error text for the AI client. Action tools are
// refused here when the user has not allowed actions, before any argument
// is looked at.
//
// `mcp_tools` (arguments): `ToolCall` and its variants, `mcp_call_tool`, the argument readers
// (`arg_string`, `arg_required_string`, `arg_flag`, `arg_integer`, `arg_line`, `arg_context`,
// `arg_namespace`, `arg_namespaces`, `arg_kind`) and `validate_name_colons_allowed`. Pure: no
// clock, no cluster, no state.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/mcp_server/tool_set.hpp"

namespace quillfen::mcp_tools {

// A kind as the client wrote it (trimmed, case kept) and the API group that
// narrows it: absent means any group, present and empty the core group.
struct KindSelector {
  std::string kind;
  std::optional<std::string> api_group;
  bool operator==(const KindSelector&) const = default;
};

enum class ObjectFormat { Yaml, Json };

struct ListContexts {
  bool operator==(const ListContexts&) const = default;
};
struct ListNamespaces {
  std::optional<std::string> context;
  bool operator==(const ListNamespaces&) const = default;
};
struct ListApiResources {
  std::optional<std::string> context;
  std::optional<std::string> search;  // lower-cased
  bool operator==(const ListApiResources&) const = default;
};
struct ListObjects {
  std::optional<std::string> context;
  KindSelector kind;
  std::optional<std::string> namespace_;
  std::optional<std::string> label_selector;
  std::optional<std::string> field_selector;
  std::uint64_t limit = 100;
  std::optional<std::string> continue_token;
  bool operator==(const ListObjects&) const = default;
};
struct GetObject {
  KindSelector kind;
  std::string name;
  ObjectFormat format = ObjectFormat::Yaml;
  std::optional<std::string> context;
  std::optional<std::string> namespace_;
  bool operator==(const GetObject&) const = default;
};
struct EventObject {
  KindSelector kind;
  std::string name;
  bool operator==(const EventObject&) const = default;
};
struct GetEvents {
  std::optional<EventObject> object;
  std::optional<std::string> context;
  std::optional<std::string> namespace_;
  bool warnings_only = false;
  std::uint64_t limit = 50;
  bool operator==(const GetEvents&) const = default;
};
struct GetPodLogs {
  std::string namespace_;
  std::string pod;
  std::optional<std::string> container;
  std::optional<std::string> context;
  bool previous = false;
  std::uint64_t tail_lines = 200;
  std::optional<std::uint64_t> since_seconds;
  bool operator==(const GetPodLogs&) const = default;
};
struct GetPodMetrics {
  std::string namespace_;
  std::string pod;
  std::optional<std::string> context;
  bool operator==(const GetPodMetrics&) const = default;
};
struct GetClusterDiagnostics {
  std::optional<std::string> context;
  std::vector<std::string> namespaces;  // empty: every namespace
  bool operator==(const GetClusterDiagnostics&) const = default;
};
struct GetTimeline {
  std::optional<std::string> context;
  std::vector<std::string> namespaces;
  std::uint64_t since_minutes = 60;
  std::uint64_t limit = 100;
  bool operator==(const GetTimeline&) const = default;
};
struct GetTopology {
  std::optional<std::string> context;
  std::vector<std::string> namespaces;
  std::uint64_t limit = 300;
  bool operator==(const GetTopology&) const = default;
};

struct HistoryEvents {
  bool operator==(const HistoryEvents&) const = default;
};
struct HistoryPodStates {
  std::optional<std::string> pod;
  bool operator==(const HistoryPodStates&) const = default;
};
struct HistoryMetrics {
  std::string kind;  // "Pod" or "Node"
  std::string name;
  bool operator==(const HistoryMetrics&) const = default;
};
using HistoryView = std::variant<HistoryEvents, HistoryPodStates, HistoryMetrics>;

struct GetHistory {
  HistoryView view;
  std::optional<std::string> context;
  std::vector<std::string> namespaces;
  std::uint64_t since_hours = 24;
  std::uint64_t limit = 100;
  bool operator==(const GetHistory&) const = default;
};
struct DeleteObject {
  KindSelector kind;
  std::string name;
  std::optional<std::string> context;
  std::optional<std::string> namespace_;
  bool operator==(const DeleteObject&) const = default;
};
struct ScaleDeployment {
  std::string namespace_;
  std::string name;
  std::uint32_t replicas = 0;
  std::optional<std::string> context;
  bool operator==(const ScaleDeployment&) const = default;
};
struct RestartWorkload {
  std::string namespace_;
  std::string kind;  // exactly Deployment, StatefulSet or DaemonSet
  std::string name;
  std::optional<std::string> context;
  bool operator==(const RestartWorkload&) const = default;
};

// One variant per tool; the index is the tool's place in the catalogue.
using ToolCall =
    std::variant<ListContexts, ListNamespaces, ListApiResources, ListObjects, GetObject, GetEvents,
                 GetPodLogs, GetPodMetrics, GetClusterDiagnostics, GetTimeline, GetTopology,
                 GetHistory, DeleteObject, ScaleDeployment, RestartWorkload>;

// `name` is a catalogue name (the dispatcher answers any other itself);
// `arguments` a JSON object. The first failed check is the error: the action
// gate, an unknown argument (lowest name first), a missing required one (in
// the published order), then the tool's own reads. Unless Secret values are
// exposed, the error is scrubbed of credentials (redact::scrub_in_place): it
// may quote a value the client sent.
std::expected<ToolCall, std::string> mcp_call_tool(std::string_view name,
                                                   const nlohmann::json& arguments,
                                                   const mcp_protocol::McpToolSettings& settings);

// The readers: each looks `name` up in the arguments object.
using Text = std::expected<std::optional<std::string>, std::string>;
// A string, trimmed of Unicode white space; blank counts as absent.
Text arg_string(const nlohmann::json& arguments, std::string_view name);
std::expected<std::string, std::string> arg_required_string(const nlohmann::json& arguments,
                                                            std::string_view name);
std::expected<bool, std::string> arg_flag(const nlohmann::json& arguments, std::string_view name);
// A number without fractional part within [minimum, maximum]; values past
// the signed 64-bit range are held at its ends.
std::expected<std::optional<std::int64_t>, std::string> arg_integer(const nlohmann::json& arguments,
                                                                    std::string_view name,
                                                                    std::int64_t minimum,
                                                                    std::int64_t maximum);
// One line of at most 1024 bytes without control characters.
Text arg_line(const nlohmann::json& arguments, std::string_view name);
Text arg_context(const nlohmann::json& arguments);
Text arg_namespace(const nlohmann::json& arguments);
// "namespaces": an array of names or one name; empty when absent.
std::expected<std::vector<std::string>, std::string> arg_namespaces(
    const nlohmann::json& arguments);
std::expected<KindSelector, std::string> arg_kind(const nlohmann::json& arguments);

// The object-name check with ':' allowed (RBAC names hold it).
std::expected<void, std::string> validate_name_colons_allowed(std::string_view word,
                                                              std::string_view name);

}  // namespace quillfen::mcp_tools
