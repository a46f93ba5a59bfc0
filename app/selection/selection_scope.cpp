/*
 * Holds the chosen contexts and namespaces and turns namespace-list answers into a new selection.
 * A change of contexts makes them differ from loaded_contexts; sync_scope_namespaces sees that and
 * sends a numbered request, and apply_namespace_list accepts only the answer with the latest
 * number. Default namespaces wait in the pending fields until the first accepted answer uses them
 * up. The functions that change the contexts, lists or selection raise generation, so a reader can
 * notice a change by comparing one number.
 */
#include "app/selection/selection_scope.hpp"

#include <algorithm>

namespace quillfen::objects {

namespace {

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

bool context_has_pair(const std::set<NamespacePair>& pairs, const std::string& context) {
  return std::any_of(pairs.begin(), pairs.end(),
                     [&](const NamespacePair& p) { return p.first == context; });
}

}  // namespace

// Order counts: going from (a, b) to (b, a) is a change. The old lists and selection stay in place
// until sync_scope_namespaces clears them or a new answer replaces them.
void set_scope_contexts(SelectionScope& scope, const std::vector<std::string>& contexts) {
  if (scope.contexts == contexts) return;
  scope.contexts = contexts;
  ++scope.generation;
}

void toggle_scope_context(SelectionScope& scope, const std::string& name) {
  // Edits a copy, because set_scope_contexts compares with the current list and would see no
  // change if that were edited directly. A context checked again goes to the end.
  auto next = scope.contexts;
  if (auto it = std::find(next.begin(), next.end(), name); it != next.end())
    next.erase(it);
  else
    next.push_back(name);
  set_scope_contexts(scope, next);
}

void sync_scope_namespaces(SelectionScope& scope, const NamespaceRequestSender& send) {
  if (scope.contexts.empty()) {
    // Without this early return, a scope with no contexts would raise generation on each call.
    if (scope.namespaces.empty() && scope.selected.empty()) return;
    scope.namespaces.clear();
    scope.selected.clear();
    scope.errors.clear();
    scope.loaded_contexts.clear();
    ++scope.generation;
    return;
  }
  // Contexts changed during a read wait: if b is added while the list for a is out, the answer
  // leaves loaded_contexts as (a), which differs from (a, b), so the next call asks for both.
  if (scope.loaded_contexts == scope.contexts || scope.loading) return;
  ++scope.request_seq;
  scope.loading = true;
  if (send) send({scope.is_panel_scope, scope.request_seq, scope.contexts});
}

void apply_namespace_list(SelectionScope& scope, std::uint64_t seq,
                          const std::vector<NamespaceListResult>& results) {
  if (seq != scope.request_seq) return;
  scope.loading = false;
  scope.namespaces.clear();
  scope.errors.clear();
  std::vector<std::string> answered;
  for (const auto& r : results) {
    answered.push_back(r.context);
    if (!r.namespaces) {
      scope.errors.emplace_back(r.context, r.namespaces.error());
      continue;
    }
    for (const auto& [name, phase] : *r.namespaces)
      scope.namespaces.push_back({r.context, name, phase});
  }
  // Rebuilt in the order of scope.contexts, so the comparison in sync_scope_namespaces can match.
  // A context whose read failed is included and is therefore not asked again at once; one no
  // longer chosen is left out.
  scope.loaded_contexts.clear();
  for (const auto& c : scope.contexts)
    if (contains(answered, c)) scope.loaded_contexts.push_back(c);

  // Must be worked out from the old selection before it is replaced. These contexts have no
  // selected pair yet and get all their namespaces below.
  std::vector<std::string> unselected;
  for (const auto& c : scope.contexts)
    if (!context_has_pair(scope.selected, c)) unselected.push_back(c);

  const std::set<NamespacePair> available = objects_selection::available_namespace_pairs(scope.namespaces);

  std::set<NamespacePair> next;
  bool from_defaults = false;
  // The reset is needed because a moved-from optional still holds a value. The defaults are spent
  // by this answer even if none of them matches.
  auto pending = std::move(scope.pending_namespaces);
  scope.pending_namespaces.reset();
  auto plain = std::move(scope.pending_plain_namespaces);
  scope.pending_plain_namespaces.clear();
  // A plain default names a namespace of whichever listed context has it.
  if (!plain.empty()) {
    if (!pending) pending.emplace();
    for (const auto& c : scope.loaded_contexts)
      for (const auto& name : plain)
        if (available.contains({c, name})) pending->emplace(c, name);
  }
  // Defaults narrow only the contexts they name. With default (a, x) and available (a, x), (a, y),
  // (b, z), the selection becomes (a, x) and (b, z). If no default is available, the old selection
  // decides below.
  if (pending) {
    for (const auto& p : *pending)
      if (available.contains(p)) next.insert(p);
    if (!next.empty()) {
      from_defaults = true;
      for (const auto& p : available)
        if (!context_has_pair(*pending, p.first)) next.insert(p);
    }
  }
  // Keeps the selected pairs that still exist and adds everything from the contexts without a
  // selection. If nothing remains, all available pairs are selected.
  if (!from_defaults) {
    next.clear();
    for (const auto& p : scope.selected)
      if (available.contains(p)) next.insert(p);
    for (const auto& p : available)
      if (contains(unselected, p.first)) next.insert(p);
    if (next.empty()) next = available;
  }
  if (next != scope.selected) scope.selected = std::move(next);
  ++scope.generation;
}

void set_context_namespaces(SelectionScope& scope, const std::string& context, bool select) {
  for (const auto& e : scope.namespaces) {
    if (e.context != context) continue;
    if (select)
      scope.selected.emplace(e.context, e.name);
    else
      scope.selected.erase({e.context, e.name});
  }
  ++scope.generation;
}

void init_scope(SelectionScope& scope, const std::vector<std::string>& contexts,
                const std::vector<std::string>& default_namespaces) {
  scope.contexts = contexts;
  auto pending = objects_selection::namespace_pairs_from_keys(default_namespaces);
  scope.pending_namespaces.reset();
  if (!pending.empty()) scope.pending_namespaces = std::move(pending);
  scope.pending_plain_namespaces.clear();
  // Texts with "@@" belong to namespace_pairs_from_keys, so a malformed one such as "@@dev"
  // becomes neither a pair nor a plain name. Repeated plain names are kept once.
  for (const auto& text : default_namespaces)
    if (!text.empty() && text.find("@@") == std::string::npos &&
        !contains(scope.pending_plain_namespaces, text))
      scope.pending_plain_namespaces.push_back(text);
  ++scope.generation;
}

// Request number, loading flag, search, dialog flags and pending defaults start fresh, so the copy
// does not wait for a read the source has out. The loaded contexts come along, so a fully loaded
// copy needs no request of its own.
SelectionScope copy_scope(const SelectionScope& scope, std::uint8_t panel_flag) {
  SelectionScope copy;
  copy.contexts = scope.contexts;
  copy.namespaces = scope.namespaces;
  copy.errors = scope.errors;
  copy.loaded_contexts = scope.loaded_contexts;
  copy.selected = scope.selected;
  copy.is_panel_scope = panel_flag;
  return copy;
}

std::optional<std::vector<std::string>> namespace_filter_for_context(const SelectionScope& scope,
                                                                     const std::string& context) {
  std::vector<std::string> all;
  std::vector<std::string> chosen;
  for (const auto& e : scope.namespaces) {
    if (e.context != context) continue;
    all.push_back(e.name);
    if (scope.selected.contains({e.context, e.name})) chosen.push_back(e.name);
  }
  // Absent and empty mean different things to callers. Absent means no limit: the context has no
  // list yet, or all its namespaces are chosen. An empty vector means the list is known and
  // nothing in it is chosen.
  if (all.empty() || !contains(scope.loaded_contexts, context)) return std::nullopt;
  if (chosen.size() == all.size()) return std::nullopt;
  return chosen;
}

}  // namespace quillfen::objects

namespace quillfen::objects_selection {

PairSet namespace_pairs_from_keys(const std::vector<std::string>& entries) {
  PairSet out;
  for (const auto& text : entries) {
    const auto at = text.find("@@");
    if (at == std::string::npos || at == 0 || at + 2 == text.size()) continue;
    // The parts change places: "web@@dev" splits at 3 and gives (dev, web).
    out.emplace(text.substr(at + 2), text.substr(0, at));
  }
  return out;
}

PairSet available_namespace_pairs(const std::vector<objects::NamespaceEntry>& records) {
  PairSet out;
  for (const auto& e : records) out.emplace(e.context, e.name);
  return out;
}

}  // namespace quillfen::objects_selection
