#pragma once
// The two selection dialogs over a SelectionScope: the contexts table (one
// row per kubeconfig context with a check box) and the namespaces picker
// (per chosen context, its namespaces with check boxes), their modal
// windows, and the compact picker that opens them. UI thread only.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/i18n.hpp"
#include "app/selection/selection_host.hpp"

namespace quillfen::objects_selection {

// One row of the contexts table: the kubeconfig's contexts in its order,
// then every chosen context the kubeconfig no longer has, so it can still
// be unchecked.
struct ContextRow {
  KubeContextInfo info;
  bool checked = false;
  bool missing = false;  // chosen, but not in the kubeconfig
};
std::vector<ContextRow> context_rows(const SelectionScope& scope,
                                     const std::vector<KubeContextInfo>& contexts);
// The text of an optional column: the value, or the given placeholder.
std::string cell_or(const std::optional<std::string>& value, std::string_view placeholder);

// What one frame of the namespaces picker asked for, applied after the list
// is drawn: check box toggles, then per-context select / deselect.
struct NamespaceActions {
  std::vector<objects::NamespacePair> toggles;
  std::vector<std::pair<std::string, bool>> context_actions;
};
void apply_namespace_actions(SelectionScope& scope, const NamespaceActions& actions);
// "Select All" / "Deselect All" over every listed namespace, search or not.
void set_all_namespaces(SelectionScope& scope, bool select);
// Whether a namespace shows under a search text already lower-cased.
bool namespace_shown(std::string_view name, std::string_view lowered_search);
std::string lower_text(std::string_view text);
// (selected, listed) namespaces of one context.
std::pair<std::size_t, std::size_t> context_counts(const SelectionScope& scope,
                                                   const std::string& context);

// The bodies.
void contexts_table(i18n::Language language, SelectionScope& scope, const ContextsStatus& status);
void namespaces_picker(i18n::Language language, SelectionScope& scope);
// The heading of both dialogs: a title and a close icon that clears `open`.
void dialog_heading_row(std::string_view title, bool& open);
void selected_contexts_strip(i18n::Language language, const std::vector<std::string>& contexts);

// The modal windows: each draws nothing unless its flag in the scope is set.
void contexts_dialog(i18n::Language language, SelectionScope& scope, const ContextsStatus& status);
void namespaces_dialog(i18n::Language language, SelectionScope& scope);

// The compact picker: the contexts button, the chosen contexts'
// identicons, the namespaces button and the namespace-list error mark.
void context_picker(i18n::Language language, SelectionScope& scope);
// The namespaces button's text.
std::string namespaces_button_text(i18n::Language language, const SelectionScope& scope);

}  // namespace quillfen::objects_selection
