#pragma once
// The frame every cluster tool runs in: the choice of the kube context and
// its check against what the user exposes, the JSON form of answers, and
// the one execution that picks the tool by the `ToolCall` variant. The
// tools themselves are in exec_*.cpp, one file per family, declared in
// exec_tools.hpp.
//
// Answers are sized by the tools to fit the dispatcher's cut (60,000
// characters), which stays the last guard only: JSON answers are always
// whole, valid JSON.
//
// What leaves for the client loses the credentials in it unless the user
// exposes Secret values (`scrub`, `!expose_secret_values`): every JSON
// answer is written by `encode_answer`, which scrubs each string of the
// value as it writes it, so the sizing measures what is sent and the JSON
// keeps its shape. An answer sized to fit by encoding it again and again
// (`fit_rows`, the diagnostics, the topology) scrubs its parts once before
// it measures them and encodes unscrubbed, as list_objects does with its
// rows as it reads them (the server's continue token around them must go
// back to it as it came);
// the text answers scrub their own text before they cut it (a log) or write
// it (an object's YAML, from its redacted value); and `execute_tool`
// scrubs every error text, which may quote the server.
//
// `mcp_exec` (frame): `execute_tool`, `exposed_context`, `check_context_exposed`,
// `exposed_context_names`, `encode_answer`, `strip_nulls`, `dynamic_api`, `chars`,
// `fit_rows`. No state of its own; the settings come with each call.
#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/mcp/resolve.hpp"
#include "core/mcp/tools.hpp"
#include "core/mcp_server/tool_set.hpp"
#include "core/resources/types.hpp"

namespace quillfen::mcp_exec {

using mcp_protocol::McpToolSettings;
using mcp_protocol::ToolOutcome;

// The tool named by the variant, after the context check (every tool but
// list_contexts). Ends with an answer or an error text; never throws.
kube::Task<ToolOutcome> execute_tool(mcp_tools::ToolCall call, McpToolSettings settings);

// The names of the kubeconfig's contexts that the settings expose, in
// kubeconfig order (every one when `exposed` is empty).
std::vector<std::string> exposed_context_names(const std::vector<KubeContextInfo>& contexts,
                                               const std::vector<std::string>& exposed);
// The context to use: the requested one when it exists and is exposed, else
// the current context when exposed, else the first exposed one.
std::expected<std::string, std::string> check_context_exposed(
    const std::optional<std::string>& requested, const std::vector<KubeContextInfo>& contexts,
    const std::vector<std::string>& exposed);
// The same over the kubeconfig, read afresh.
kube::Task<std::expected<std::string, std::string>> exposed_context(
    McpToolSettings settings, std::optional<std::string> requested);

// The compact JSON text of an answer, with `scrub` each of its strings
// scrubbed of credentials (redact::scrub_strings); a value that cannot be
// written (text that is no UTF-8) is an error, never an answer.
std::expected<std::string, std::string> encode_answer(const nlohmann::json& value, bool scrub);
// Removes every member whose value is null, at every depth.
void strip_nulls(nlohmann::json& value);

// Characters (Unicode scalar values) of UTF-8 text.
std::size_t chars(std::string_view text);

// The collection of a resolved kind, and the namespace it is read in: bound
// only for a namespaced kind with a namespace given.
struct DynamicApi {
  kube::Resource resource;
  std::optional<std::string> namespace_;
};
DynamicApi dynamic_api(const mcp_resolve::KindInfo& kind, std::optional<std::string> ns);

// Encodes `answer` with the longest prefix of `rows` under `key` that lets
// it fit in `max_chars`; when rows had to go, `on_cut(answer, shown)` writes
// the note that says so (it is called before the fit is measured). `scrub`
// as for encode_answer, whose texts are what is measured.
std::expected<std::string, std::string> fit_rows(
    nlohmann::json answer, const std::string& key, std::vector<nlohmann::json> rows,
    const std::function<void(nlohmann::json&, std::size_t)>& on_cut, std::size_t max_chars,
    bool scrub);

}  // namespace quillfen::mcp_exec
