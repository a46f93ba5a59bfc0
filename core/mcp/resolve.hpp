#pragma once
// Kind resolution: the `kind` text of a tool (kind name, plural, short name
// or plural.group, any letter case) with its optional `api_group`, to
// exactly one API resource. First the 34 common kinds of a built-in table,
// which cost no request; only when they do not answer, the kinds the
// context serves (the served-kinds cache of catalogue.hpp, 300 s a context).
// Between groups the core group wins, else the caller must choose; between
// versions of one group the highest (GA over beta over alpha) wins.
//
// `mcp_resolve`: `builtin_kinds`, `kind_matches`, `version_priority`, `resolve_kind` (pure);
// `mcp_exec::served_kinds`, `mcp_exec::resolve_kind_for_context` (the awaited two stages).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/api_client/client.hpp"
#include "core/mcp/catalogue.hpp"
#include "core/mcp/tools.hpp"

namespace quillfen::mcp_resolve {

using KindInfo = mcp_catalogue::McpApiResource;

// The built-in table in its order, as a fresh list.
std::vector<KindInfo> builtin_kinds();

// The name equals the kind, the plural or a short name, ASCII case folded.
bool kind_matches(const KindInfo& candidate, std::string_view name);

// (stage, major, minor): stage 2 for GA, 1 for beta, 0 for alpha or other.
using VersionPriority = std::tuple<int, std::uint32_t, std::uint32_t>;
VersionPriority version_priority(std::string_view version);

struct NotFound {};
struct Ambiguous {
  std::string text;
};
using Resolution = std::variant<KindInfo, NotFound, Ambiguous>;

Resolution resolve_kind(const mcp_tools::KindSelector& selector,
                        const std::vector<KindInfo>& candidates);

}  // namespace quillfen::mcp_resolve

namespace quillfen::mcp_exec {

// The kinds the context serves, through the cache; served kinds carry no
// short names (only the built-in table's do).
kube::Task<std::expected<std::vector<mcp_resolve::KindInfo>, std::string>> served_kinds(
    std::string context);

// The resource of the selector in the context; the error is the tool's
// error answer ("... serves no resource named ...", the ambiguity, or the
// failed discovery).
kube::Task<std::expected<mcp_resolve::KindInfo, std::string>> resolve_kind_for_context(
    std::string context, mcp_tools::KindSelector selector);

}  // namespace quillfen::mcp_exec
