// The arguments of a tools/call as an AI client sends them: the first byte
// picks the tool, the second the user's choices (actions, Secret values),
// the rest is the JSON of the arguments. Whatever the client sends, an
// action tool is refused without actions, and an accepted call never
// carries a name or namespace that is no name ("", ".", "..", one with a
// slash) towards a path, nor a line with a control character.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/mcp/tool_catalogue.hpp"
#include "core/mcp/tools.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using namespace quillfen;

void argument_name_check(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    quillfen::fuzz::broken("a name that is no name was accepted");
}
void argument_optional_name_check(const std::optional<std::string>& name) {
  if (name) argument_name_check(*name);
}
void argument_line_check(const std::optional<std::string>& line) {
  if (!line) return;
  for (const char c : *line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      quillfen::fuzz::broken("a line with a control character was accepted");
}

void argument_names_check(const std::string& name) { argument_name_check(name); }
void argument_names_check(const std::optional<std::string>& name) {
  argument_optional_name_check(name);
}

template <class Call>
void argument_call_check(const Call& c) {
  if constexpr (requires { c.name; }) argument_names_check(c.name);
  if constexpr (requires { c.pod; }) argument_names_check(c.pod);
  if constexpr (requires { c.namespace_; }) argument_names_check(c.namespace_);
  if constexpr (requires { c.namespaces; })
    for (const auto& ns : c.namespaces) argument_name_check(ns);
  if constexpr (requires { c.label_selector; }) argument_line_check(c.label_selector);
  if constexpr (requires { c.field_selector; }) argument_line_check(c.field_selector);
  if constexpr (requires { c.continue_token; }) argument_line_check(c.continue_token);
  if constexpr (requires { c.object; })
    if (c.object) argument_name_check(c.object->name);
}

}  // namespace

QUILLFEN_FUZZ_TARGET(mcp_arguments) {
  if (size < 2) return 0;
  const auto& catalogue = mcp_tools::tool_catalogue();
  const auto& tool = catalogue[data[0] % catalogue.size()];
  mcp_protocol::McpToolSettings settings;
  settings.allow_actions = (data[1] & 1) != 0;
  settings.expose_secret_values = (data[1] & 2) != 0;
  const std::string_view text = quillfen::fuzz::text_of(data + 2, size - 2);
  nlohmann::json arguments = nlohmann::json::parse(text, nullptr, false);
  if (arguments.is_discarded()) return 0;
  auto call = mcp_tools::mcp_call_tool(tool.name, arguments, settings);
  if (!call) {
    if (call.error().empty()) quillfen::fuzz::broken("a refusal without a sentence");
    return 0;
  }
  if (tool.action && !settings.allow_actions) quillfen::fuzz::broken("an action without actions allowed");
  std::visit([](const auto& c) { argument_call_check(c); }, *call);
  return 0;
}
