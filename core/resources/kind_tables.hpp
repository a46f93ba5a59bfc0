#pragma once
// Built-in answers for the common kinds: the resource plural of a kind and
// its API group and version, without asking the cluster. Discovery results
// take precedence wherever a caller has them.
//
// `resources` (kind tables): built-in kind tables: `kind_plural`, `kind_group_version`.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillfen::resources {

// Resource plural of a kind (exact, case-sensitive). A few kinds have fixed
// plurals; any other kind is lower-cased and pluralised the way the API
// server guesses resources ("Policy" -> "policies", "PriorityClass" ->
// "priorityclasses", "Pod" -> "pods").
std::string kind_plural(std::string_view kind);

// (group, version) of a built-in kind; the empty group is the core group.
// Nothing for any other kind.
std::optional<std::pair<std::string, std::string>> kind_group_version(std::string_view kind);

}  // namespace quillfen::resources
