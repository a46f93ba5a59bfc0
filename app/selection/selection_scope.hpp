#pragma once
// Which contexts and which of their namespaces the object views cover: the
// shared scope of the scope bar, or an unlinked objects panel's own copy.
// UI thread only; the namespace lists are read elsewhere and handed in.
//
// `objects` (scope): `SelectionScope`: chosen contexts, namespace-list requests and answers,
// default namespaces, panel copies, `namespace_filter_for_context`.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillfen::objects {

struct NamespaceEntry {
  std::string context;
  std::string name;
  std::string phase;  // "Active", "Terminating", ...

  bool operator==(const NamespaceEntry&) const = default;
};

using NamespacePair = std::pair<std::string, std::string>;  // context, namespace

struct SelectionScope {
  std::optional<std::set<NamespacePair>> pending_namespaces;
  // Default namespaces stored by name alone (what the settings' picker
  // writes): each applies to every chosen context that lists it, once the
  // first namespace list is in. Empty once used.
  std::vector<std::string> pending_plain_namespaces;
  std::vector<std::string> contexts;
  std::vector<NamespaceEntry> namespaces;
  std::vector<std::pair<std::string, std::string>> errors;  // context, message
  std::vector<std::string> loaded_contexts;
  std::string search;
  std::set<NamespacePair> selected;
  std::uint64_t request_seq = 0;
  std::uint64_t generation = 0;
  std::uint8_t is_panel_scope = 0;
  bool loading = false;
  bool contexts_dialog_open = false;
  bool namespaces_dialog_open = false;
};

// The namespace-list request of a scope, and one context's result.
struct NamespaceListRequest {
  std::uint8_t is_panel_scope = 0;
  std::uint64_t seq = 0;
  std::vector<std::string> contexts;
};
struct NamespaceListResult {
  std::string context;
  // (name, phase) pairs sorted by name, or the read's message.
  std::expected<std::vector<std::pair<std::string, std::string>>, std::string> namespaces;
};
// Sends a request to whoever reads the lists; false when it could not.
using NamespaceRequestSender = std::function<bool(NamespaceListRequest)>;

void set_scope_contexts(SelectionScope& scope, const std::vector<std::string>& contexts);
void toggle_scope_context(SelectionScope& scope, const std::string& name);
void sync_scope_namespaces(SelectionScope& scope, const NamespaceRequestSender& send);
void apply_namespace_list(SelectionScope& scope, std::uint64_t seq,
                          const std::vector<NamespaceListResult>& results);
void set_context_namespaces(SelectionScope& scope, const std::string& context, bool select);
// `default_namespaces` holds "namespace@@context" texts, for that context
// alone, and plain namespace names, for every chosen context that has one.
void init_scope(SelectionScope& scope, const std::vector<std::string>& contexts,
                const std::vector<std::string>& default_namespaces);
SelectionScope copy_scope(const SelectionScope& scope, std::uint8_t panel_flag);
// The namespaces to fetch in `context`; absent: all of them.
std::optional<std::vector<std::string>> namespace_filter_for_context(const SelectionScope& scope,
                                                                     const std::string& context);

}  // namespace quillfen::objects

namespace quillfen::objects_selection {

using PairSet = std::set<objects::NamespacePair>;  // (context, namespace), byte order

// The (context, namespace) pairs of the scoped entries ("ns@@ctx", split at
// the first "@@"; both sides non-empty) among `entries`; other entries give
// none.
PairSet namespace_pairs_from_keys(const std::vector<std::string>& entries);
// The (context, namespace) pairs of the records, repeats once.
PairSet available_namespace_pairs(const std::vector<objects::NamespaceEntry>& records);

}  // namespace quillfen::objects_selection
