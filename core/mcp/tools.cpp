/*
 * Turns the raw arguments of one tool call into a typed value, or into a single error text,
 * without keeping any state between calls. mcp_call_tool hands the request to checked_call, which
 * applies the checks driven by the catalogue entry, then to parse_tool, which picks the parse
 * function of that tool. Each parse function pulls its fields through the arg_ readers and stops
 * at the first one that fails, so the order of the reads decides which error the client sees.
 * Optional readers keep three outcomes apart: an error, an absent value and a present one.
 * Whatever error comes back passes through mcp_call_tool again, where it may be scrubbed.
 */
#include "core/mcp/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/bounded_text.hpp"
#include "core/mcp/tool_catalogue.hpp"
#include "core/redact/redact.hpp"
#include "core/text.hpp"
#include "core/workloads/patches.hpp"

namespace quillfen::mcp_tools {

using nlohmann::json;

namespace {

// A rejected value as it is quoted back: never more than a few KiB.
std::string quoted_value(std::string_view value) {
  return bounded_text::cut(value);
}

// An explicit JSON null counts as absent, so {"limit": null} gives the default just like {}.
// Arguments that are not an object hold nothing at all. The result points into `arguments` and is
// valid only as long as that value lives unchanged.
const json* argument(const json& arguments, std::string_view name) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(name);
  if (it == arguments.end() || it->is_null()) return nullptr;
  return &*it;
}

// A Unicode control character (U+0000..U+001F, U+007F..U+009F) in UTF-8.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+009F are encoded as the byte 0xC2 followed by 0x80 to 0x9F, so the second byte
    // has to be looked at too: C2 85 is a control character, while C2 A0 (a no-break space)
    // passes. The bound on i keeps a trailing 0xC2 from reading past the end.
    if (c == 0xc2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

// An empty string passes, so arg_kind rules that out first. "deployments.apps" is accepted;
// "apps/v1" is not, because of the slash.
bool kind_characters(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
  });
}

std::expected<void, std::string> valid_name(std::string_view word, const std::string& name) {
  return workloads::validate_object_name(word, name);
}

// ---- One parse per tool ----

using Parsed = std::expected<ToolCall, std::string>;

// Declares `var` in the enclosing scope as the whole expected, so the value is *var, and **var for
// a reader that yields an optional. It expands to several statements and therefore cannot be the
// unbraced body of an if.
#define QF_READ(var, expr) \
  auto var = (expr);       \
  if (!var) return std::unexpected(std::move(var.error()))

// A single if statement whose variable stays inside it, so it can be used repeatedly in one scope
// and as the body of an unbraced if. An else written after such a use would bind to the if inside
// the macro.
#define QF_CHECK(expr) \
  if (auto checked_ = (expr); !checked_) return std::unexpected(std::move(checked_.error()))

// The cast relies on the value not being negative: callers read it through arg_integer with a
// minimum of 1. The fallback is not range-checked, so it has to lie within the limits the caller
// gave the reader.
std::uint64_t or_default(const std::optional<std::int64_t>& v, std::uint64_t fallback) {
  return v ? static_cast<std::uint64_t>(*v) : fallback;
}

Parsed list_api_resources(const json& a) {
  QF_READ(context, arg_context(a));
  QF_READ(search, arg_string(a, "search"));
  ListApiResources out{*context, std::nullopt};
  // Lower-cased here so that the search text has one form whatever case the client typed.
  if (*search) out.search = text::lower_case(**search);
  return out;
}

Parsed list_objects(const json& a) {
  QF_READ(context, arg_context(a));
  QF_READ(kind, arg_kind(a));
  QF_READ(ns, arg_namespace(a));
  QF_READ(labels, arg_line(a, "label_selector"));
  QF_READ(fields, arg_line(a, "field_selector"));
  QF_READ(limit, arg_integer(a, "limit", 1, 500));
  QF_READ(token, arg_line(a, "continue_token"));
  // Filled by position. Several neighbouring members have the same optional string type, so
  // swapping two of them, such as the label and field selectors, would still compile. A limit of 0
  // does not mean the default: it is refused by the range, and only an absent limit becomes 100.
  return ListObjects{*context, *kind, *ns, *labels, *fields, or_default(*limit, 100), *token};
}

Parsed get_object(const json& a) {
  QF_READ(kind, arg_kind(a));
  QF_READ(name, arg_required_string(a, "name"));
  // Uses the variant that tolerates colons, so an object named like "system:node" can be read. The
  // kind is read first because its text is passed along as the word for the check.
  QF_CHECK(validate_name_colons_allowed(kind->kind, *name));
  QF_READ(format_text, arg_string(a, "format"));
  ObjectFormat format = ObjectFormat::Yaml;
  // The comparison is case-sensitive, so "JSON" is refused. A blank format counts as absent and
  // leaves YAML.
  if (*format_text) {
    if (**format_text == "json")
      format = ObjectFormat::Json;
    else if (**format_text != "yaml")
      return std::unexpected(
          fmt::format("`format` must be yaml or json, got {}.", quoted_value(**format_text)));
  }
  QF_READ(context, arg_context(a));
  QF_READ(ns, arg_namespace(a));
  return GetObject{*kind, *name, format, *context, *ns};
}

Parsed get_events(const json& a) {
  QF_READ(name, arg_string(a, "name"));
  QF_READ(kind_text, arg_string(a, "kind"));
  std::optional<EventObject> object;
  if (!*kind_text && *name)
    return std::unexpected(std::string("`name` needs `kind` (for example Pod)."));
  if (*kind_text && !*name)
    return std::unexpected(
        std::string("`kind` needs `name`; omit both for every event of a namespace."));
  // Both texts are present from here on, which makes **name valid. The kind is read a second time
  // through arg_kind because the plain string read above checks neither its characters nor the
  // `api_group` that goes with it. With neither kind nor name, `object` stays empty and
  // `api_group` is not looked at.
  if (*kind_text) {
    QF_READ(kind, arg_kind(a));
    QF_CHECK(validate_name_colons_allowed(kind->kind, **name));
    object = EventObject{*kind, **name};
  }
  QF_READ(context, arg_context(a));
  QF_READ(ns, arg_namespace(a));
  QF_READ(warnings, arg_flag(a, "warnings_only"));
  QF_READ(limit, arg_integer(a, "limit", 1, 500));
  return GetEvents{object, *context, *ns, *warnings, or_default(*limit, 50)};
}

Parsed get_pod_logs(const json& a) {
  QF_READ(ns, arg_required_string(a, "namespace"));
  QF_CHECK(valid_name("namespace", *ns));
  QF_READ(pod, arg_required_string(a, "pod"));
  QF_CHECK(valid_name("pod", *pod));
  QF_READ(container, arg_string(a, "container"));
  if (*container) QF_CHECK(valid_name("container", **container));
  QF_READ(context, arg_context(a));
  QF_READ(previous, arg_flag(a, "previous"));
  QF_READ(tail, arg_integer(a, "tail_lines", 1, 5000));
  // The upper bound is 2^31 - 1. Unlike tail_lines there is no default: an absent value stays
  // absent in the result.
  QF_READ(since, arg_integer(a, "since_seconds", 1, 2'147'483'647));
  GetPodLogs out{*ns, *pod, *container, *context, *previous, or_default(*tail, 200), std::nullopt};
  if (*since) out.since_seconds = static_cast<std::uint64_t>(**since);
  return out;
}

Parsed get_pod_metrics(const json& a) {
  QF_READ(ns, arg_required_string(a, "namespace"));
  QF_CHECK(valid_name("namespace", *ns));
  QF_READ(pod, arg_required_string(a, "pod"));
  QF_CHECK(valid_name("pod", *pod));
  QF_READ(context, arg_context(a));
  return GetPodMetrics{*ns, *pod, *context};
}

Parsed get_cluster_diagnostics(const json& a) {
  QF_READ(context, arg_context(a));
  QF_READ(namespaces, arg_namespaces(a));
  return GetClusterDiagnostics{*context, std::move(*namespaces)};
}

Parsed get_timeline(const json& a) {
  QF_READ(context, arg_context(a));
  QF_READ(namespaces, arg_namespaces(a));
  // 10,080 minutes are 7 days (7 * 24 * 60).
  QF_READ(since, arg_integer(a, "since_minutes", 1, 10'080));
  QF_READ(limit, arg_integer(a, "limit", 1, 500));
  return GetTimeline{*context, std::move(*namespaces), or_default(*since, 60),
                     or_default(*limit, 100)};
}

Parsed get_topology(const json& a) {
  QF_READ(context, arg_context(a));
  QF_READ(namespaces, arg_namespaces(a));
  QF_READ(limit, arg_integer(a, "limit", 1, 1000));
  return GetTopology{*context, std::move(*namespaces), or_default(*limit, 300)};
}

// The view decides what `kind` and `name` mean, so both are read as plain strings first and judged
// per view. A name is checked before the view, so a malformed one is reported even when the view
// would have refused it anyway.
Parsed get_history(const json& a) {
  QF_READ(kind, arg_string(a, "kind"));
  QF_READ(name, arg_string(a, "name"));
  if (*name) QF_CHECK(valid_name("object", **name));
  QF_READ(view_text, arg_string(a, "view"));
  HistoryView view;
  if (!*view_text || **view_text == "events") {
    // Refused instead of ignored, so a client that passes a pod name but forgets `view` learns
    // that its filter would have had no effect.
    if (*kind || *name)
      return std::unexpected(std::string(
          "`kind` and `name` belong to the `metrics` and `pod_states` views; pass `view`."));
    view = HistoryEvents{};
  } else if (**view_text == "metrics") {
    if (!*kind || !*name)
      return std::unexpected(
          std::string("The `metrics` view needs `kind` (Pod or Node) and `name`."));
    // Exact match: "pod" or "nodes" is refused here, since this kind does not go through arg_kind.
    if (**kind != "Pod" && **kind != "Node")
      return std::unexpected(
          fmt::format("`kind` must be Pod or Node, got {}.", quoted_value(**kind)));
    view = HistoryMetrics{**kind, **name};
  } else if (**view_text == "pod_states") {
    if (*kind && **kind != "Pod")
      return std::unexpected(std::string("`pod_states` is about pods: omit `kind` or pass Pod."));
    // The name is optional in this view; without it the pod stays absent.
    view = HistoryPodStates{*name};
  } else {
    return std::unexpected(fmt::format("`view` must be events, pod_states or metrics, got {}.",
                                       quoted_value(**view_text)));
  }
  QF_READ(context, arg_context(a));
  QF_READ(namespaces, arg_namespaces(a));
  // 720 hours are 30 days.
  QF_READ(since, arg_integer(a, "since_hours", 1, 720));
  QF_READ(limit, arg_integer(a, "limit", 1, 500));
  return GetHistory{std::move(view), *context, std::move(*namespaces), or_default(*since, 24),
                    or_default(*limit, 100)};
}

Parsed delete_object(const json& a) {
  QF_READ(kind, arg_kind(a));
  QF_READ(name, arg_required_string(a, "name"));
  // The strict name check, without the allowance for colons that get_object makes.
  QF_CHECK(valid_name(kind->kind, *name));
  QF_READ(context, arg_context(a));
  QF_READ(ns, arg_namespace(a));
  return DeleteObject{*kind, *name, *context, *ns};
}

Parsed scale_deployment(const json& a) {
  QF_READ(ns, arg_required_string(a, "namespace"));
  QF_CHECK(valid_name("namespace", *ns));
  QF_READ(name, arg_required_string(a, "name"));
  QF_CHECK(valid_name("Deployment", *name));
  QF_READ(replicas, arg_integer(a, "replicas", 0, 1000));
  QF_READ(context, arg_context(a));
  // The range of 0 to 1000 makes the narrowing to 32 bits lossless. Zero is a valid count, and an
  // absent `replicas` would also become 0 at this point, so telling the two apart depends on the
  // catalogue entry listing it as required, which checked_call enforces beforehand.
  return ScaleDeployment{*ns, *name, static_cast<std::uint32_t>(replicas->value_or(0)), *context};
}

Parsed restart_workload(const json& a) {
  QF_READ(ns, arg_required_string(a, "namespace"));
  QF_CHECK(valid_name("namespace", *ns));
  QF_READ(kind, arg_required_string(a, "kind"));
  // Compared exactly, so plurals, short names and other spellings such as "deployment" are
  // refused, although arg_kind would let them through.
  if (*kind != "Deployment" && *kind != "StatefulSet" && *kind != "DaemonSet")
    return std::unexpected(fmt::format(
        "`kind` must be Deployment, StatefulSet or DaemonSet, got {}.", quoted_value(*kind)));
  QF_READ(name, arg_required_string(a, "name"));
  QF_CHECK(valid_name(*kind, *name));
  QF_READ(context, arg_context(a));
  return RestartWorkload{*ns, *kind, *name, *context};
}

// The names here must match those of the catalogue. checked_call has already turned away names the
// catalogue lacks, so the last return is reached for a catalogue entry that has no branch here: a
// new tool needs both.
Parsed parse_tool(std::string_view name, const json& a) {
  if (name == "list_contexts") return ListContexts{};
  if (name == "list_namespaces") {
    QF_READ(context, arg_context(a));
    return ListNamespaces{*context};
  }
  if (name == "list_api_resources") return list_api_resources(a);
  if (name == "list_objects") return list_objects(a);
  if (name == "get_object") return get_object(a);
  if (name == "get_events") return get_events(a);
  if (name == "get_pod_logs") return get_pod_logs(a);
  if (name == "get_pod_metrics") return get_pod_metrics(a);
  if (name == "get_cluster_diagnostics") return get_cluster_diagnostics(a);
  if (name == "get_timeline") return get_timeline(a);
  if (name == "get_topology") return get_topology(a);
  if (name == "get_history") return get_history(a);
  if (name == "delete_object") return delete_object(a);
  if (name == "scale_deployment") return scale_deployment(a);
  if (name == "restart_workload") return restart_workload(a);
  return std::unexpected(fmt::format("Unknown tool: {}", name));
}

#undef QF_READ
#undef QF_CHECK

}  // namespace

// Separates a wrong type, which is an error, from nothing useful given, which is an empty
// optional. For example 5 is an error, "  " is absent and " web " becomes "web".
Text arg_string(const json& arguments, std::string_view name) {
  const json* v = argument(arguments, name);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(fmt::format("`{}` must be a string.", name));
  const auto trimmed = text::trim(v->get_ref<const std::string&>());
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

// Absent and blank give the same message here. Within mcp_call_tool, an argument the catalogue
// marks as required is caught earlier when missing, so for those it is the blank string that ends
// up here.
std::expected<std::string, std::string> arg_required_string(const json& arguments,
                                                            std::string_view name) {
  auto v = arg_string(arguments, name);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::unexpected(fmt::format("`{}` must not be empty.", name));
  return std::move(**v);
}

// Absent means false. The string "true" and the number 1 are refused, not converted.
std::expected<bool, std::string> arg_flag(const json& arguments, std::string_view name) {
  const json* v = argument(arguments, name);
  if (!v) return false;
  if (!v->is_boolean()) return std::unexpected(fmt::format("`{}` must be true or false.", name));
  return v->get<bool>();
}

std::expected<std::optional<std::int64_t>, std::string> arg_integer(const json& arguments,
                                                                    std::string_view name,
                                                                    std::int64_t minimum,
                                                                    std::int64_t maximum) {
  const json* v = argument(arguments, name);
  if (!v) return std::optional<std::int64_t>();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  // Must come before the signed test: the JSON library also reports unsigned numbers as integers,
  // and reading one above 2^63 - 1 as signed would turn it negative. Held at the maximum instead,
  // it fails the range check below as too large.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    value = u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
  } else if (v->is_number_integer()) {
    value = v->get<std::int64_t>();
  } else if (v->is_number_float()) {
    // Clients may send whole numbers in floating form: 3.0 and 1e3 are accepted as 3 and 1000, 2.5
    // is not. Infinity equals its own truncation, hence the separate finite test. The clamping
    // that follows is needed because converting a double outside the 64-bit range is undefined
    // behaviour.
    const double d = v->get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d)
      return std::unexpected(fmt::format("`{}` must be an integer.", name));
    // 2^63 is the first double past the range; every double below it fits.
    if (d >= 9'223'372'036'854'775'808.0)
      value = kMax;
    else if (d < -9'223'372'036'854'775'808.0)
      value = kMin;
    else
      value = static_cast<std::int64_t>(d);
  } else {
    return std::unexpected(fmt::format("`{}` must be an integer.", name));
  }
  // Both bounds are inclusive. The message shows the held value, so a huge input is quoted as the
  // end of the 64-bit range, not as it was sent.
  if (value < minimum || value > maximum)
    return std::unexpected(
        fmt::format("`{}` must be between {} and {}, got {}.", name, minimum, maximum, value));
  return std::optional<std::int64_t>(value);
}

// The check sees the trimmed text: "app=web\n" is accepted as "app=web", while a line break in the
// middle is refused. Errors and absent values pass through unchanged.
Text arg_line(const json& arguments, std::string_view name) {
  auto v = arg_string(arguments, name);
  if (!v || !*v) return v;
  if ((*v)->size() > 1024 || has_control(**v))
    return std::unexpected(fmt::format("`{}` must be one line of at most 1024 characters.", name));
  return v;
}

// Looser than the object-name check on purpose of form: only length in bytes and control
// characters are tested, so names with '/', '@' or ':' pass.
Text arg_context(const json& arguments) {
  auto v = arg_string(arguments, "context");
  if (!v || !*v) return v;
  if ((*v)->size() > 253 || has_control(**v))
    return std::unexpected(fmt::format("Invalid context name '{}'.", quoted_value(**v)));
  return v;
}

Text arg_namespace(const json& arguments) {
  auto v = arg_string(arguments, "namespace");
  if (!v || !*v) return v;
  if (auto ok = valid_name("namespace", **v); !ok) return std::unexpected(std::move(ok.error()));
  return v;
}

// Names keep their order and duplicates. An empty array gives the same result as an absent
// argument. One bad element refuses the whole list.
std::expected<std::vector<std::string>, std::string> arg_namespaces(const json& arguments) {
  const json* v = argument(arguments, "namespaces");
  std::vector<std::string> names;
  if (!v) return names;
  // Elements are not trimmed, unlike the single `namespace` argument, and a blank one goes to the
  // name check instead of counting as absent. A null inside the array is refused as a non-string;
  // null means absent only for the argument as a whole.
  auto take = [&](const json& element) -> std::expected<void, std::string> {
    if (!element.is_string())
      return std::unexpected(std::string("`namespaces` must hold strings."));
    const auto& name = element.get_ref<const std::string&>();
    if (auto ok = valid_name("namespace", name); !ok) return std::unexpected(std::move(ok.error()));
    names.push_back(name);
    return {};
  };
  if (v->is_string()) {
    if (auto ok = take(*v); !ok) return std::unexpected(std::move(ok.error()));
    return names;
  }
  if (!v->is_array())
    return std::unexpected(std::string("`namespaces` must be an array of namespace names."));
  for (const auto& element : *v)
    if (auto ok = take(element); !ok) return std::unexpected(std::move(ok.error()));
  return names;
}

std::expected<KindSelector, std::string> arg_kind(const json& arguments) {
  auto kind = arg_string(arguments, "kind");
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (!*kind) return std::unexpected(std::string("`kind` must not be empty."));
  if ((*kind)->size() > 253 || !kind_characters(**kind))
    return std::unexpected(fmt::format(
        "Invalid kind '{}': use a kind, plural or short name such as Pod, deployments or hpa.",
        quoted_value(**kind)));
  KindSelector out{std::move(**kind), std::nullopt};
  // A group of another JSON type is ignored, not reported.
  if (const json* g = argument(arguments, "api_group"); g && g->is_string()) {
    // A blank group is kept as present and empty, which selects the core group, so it must skip
    // the name check but still be assigned. " apps " becomes "apps"; leaving the argument out
    // keeps the optional empty, meaning any group.
    std::string group(text::trim(g->get_ref<const std::string&>()));
    if (!group.empty())
      if (auto ok = valid_name("API group", group); !ok)
        return std::unexpected(std::move(ok.error()));
    out.api_group = std::move(group);
  }
  return out;
}

// Each ':' is replaced by one '-', so the length stays the same and the ordinary check still
// judges everything else: "system:node" is tested as "system-node". The replaced copy serves the
// test alone and is not handed back.
std::expected<void, std::string> validate_name_colons_allowed(std::string_view word,
                                                              std::string_view name) {
  std::string replaced(name);
  std::replace(replaced.begin(), replaced.end(), ':', '-');
  if (workloads::validate_object_name(word, replaced)) return {};
  // Refused for what is wrong besides its colons, the name is quoted as the
  // client sent it (the reasons never name the byte): a rewritten quote is
  // a text the client never sent, and hides a credential from the scrub.
  return workloads::validate_object_name(word, name);
}

namespace {

std::expected<ToolCall, std::string> checked_call(std::string_view name, const json& arguments,
                                                  const mcp_protocol::McpToolSettings& settings) {
  const ToolDefinition* tool = find_tool(name);
  if (!tool) return std::unexpected(fmt::format("Unknown tool: {}", name));
  // Tests whether the hint is present, not its value: a tool whose hint is false also changes the
  // cluster and is gated too.
  if (tool->action && !settings.allow_actions)
    return std::unexpected(fmt::format(
        "{} is disabled: the user has not allowed actions in Quillfen settings (MCP server > "
        "Allow actions). Tell the user what you would do instead.",
        name));
  // Arguments that are not an object skip this loop and then count as having no members, so a tool
  // with required arguments fails below and one without runs on its defaults.
  if (arguments.is_object()) {
    for (const auto& [key, value] : arguments.items()) {
      // The key alone counts, so an unknown argument is refused even when its value is null.
      // Refusing tells the client about a misspelt name, which would otherwise silently fall back
      // to the default.
      if (tool->properties.contains(key)) continue;
      std::string accepted;
      for (const auto& [accepted_name, schema] : tool->properties.items()) {
        if (!accepted.empty()) accepted += ", ";
        accepted += accepted_name;
      }
      return std::unexpected(fmt::format("Unknown argument `{}` for {}. Accepted: {}.",
                                         quoted_value(key), name,
                                         accepted.empty() ? "none" : accepted));
    }
  }
  // Null counts as missing here, but a blank string does not: that is left to the readers.
  for (std::string_view required : tool->required)
    if (!argument(arguments, required))
      return std::unexpected(fmt::format("{} needs `{}`.", name, required));
  return parse_tool(name, arguments);
}

}  // namespace

std::expected<ToolCall, std::string> mcp_call_tool(std::string_view name, const json& arguments,
                                                   const mcp_protocol::McpToolSettings& settings) {
  // All the checks run behind this one call so that every refusal, whichever reader produced it,
  // leaves through the scrub below.
  auto call = checked_call(name, arguments, settings);
  // A refusal quotes what the client sent, which may hold a credential.
  if (!call && !settings.expose_secret_values) redact::scrub_in_place(call.error());
  return call;
}

}  // namespace quillfen::mcp_tools
