#pragma once
// The shared selection scope with what keeps it alive: the kubeconfig's
// context list (read at start and again each time the contexts dialog
// opens, so edits of the kubeconfig show up), the namespace-list reads of
// the chosen contexts, and the choice of the first contexts. UI thread
// only; the reads run on the shell runtime and come back through receivers.
//
// `objects_selection`: `SelectionHost`: the shared scope with the kubeconfig's contexts (read at
// start and again each time the contexts dialog opens), the namespace reads (30 s without an
// answer fails them) and the first contexts; the contexts table (chosen contexts the kubeconfig
// lost keep a row), the namespaces picker, their modals and the compact picker.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/selection/selection_scope.hpp"
#include "app/shell/bg.hpp"
#include "core/resources/types.hpp"

namespace quillfen::objects_selection {

using objects::NamespaceListResult;
using objects::SelectionScope;

// The kubeconfig's contexts as the dialogs show them.
struct ContextsStatus {
  enum class Phase : std::uint8_t { NotRead, Read, Failed };
  Phase phase = Phase::NotRead;
  std::vector<KubeContextInfo> contexts;  // Read
  std::string error;                      // Failed
  bool rereading = false;                 // a newer read is out; the list above stays shown
};

using ContextsResult = std::expected<std::vector<KubeContextInfo>, std::string>;
using ContextsLoader = std::function<bg::Receiver<ContextsResult>()>;
using NamespacesLoader =
    std::function<bg::Receiver<std::vector<NamespaceListResult>>(std::vector<std::string>)>;

// Reads from the kubeconfig and the clusters.
ContextsLoader kubeconfig_contexts_loader();
NamespacesLoader cluster_namespaces_loader();

// A read that gives no answer in this time fails, so the dialogs leave
// their loading rows.
inline constexpr std::chrono::seconds kSelectionAnswerTimeout{30};

struct SelectionHost {
  SelectionScope scope;
  ContextsStatus contexts;
  std::vector<std::string> preferred_contexts;  // the default_contexts setting
  ContextsLoader load_contexts;
  NamespacesLoader load_namespaces;
  std::chrono::milliseconds answer_timeout = kSelectionAnswerTimeout;

  struct PendingContexts {
    bg::Receiver<ContextsResult> receiver;
    std::chrono::steady_clock::time_point sent;
  };
  struct PendingNamespaces {
    std::uint64_t seq = 0;
    std::vector<std::string> contexts;
    bg::Receiver<std::vector<NamespaceListResult>> receiver;
    std::chrono::steady_clock::time_point sent;
  };
  std::optional<PendingContexts> pending_contexts;
  std::optional<PendingNamespaces> pending_namespaces;
  bool dialog_was_open = false;
  bool initial_chosen = false;  // the first list that arrived chose the first contexts
};

// Builds the host and sends the first contexts read.
SelectionHost make_selection_host(std::vector<std::string> default_contexts,
                                  const std::vector<std::string>& default_namespaces,
                                  ContextsLoader contexts, NamespacesLoader namespaces,
                                  std::chrono::steady_clock::time_point now);

// Applies a contexts answer: the first list chooses the initial contexts
// (the preferred ones the kubeconfig has, else its current context).
void apply_contexts(SelectionHost& host, ContextsResult result);
// Once per frame: takes the answers, re-reads the contexts when the
// contexts dialog has just opened, keeps the namespace lists in step.
void selection_frame(SelectionHost& host, std::chrono::steady_clock::time_point now);

// The objects list's scope: per chosen context the namespaces to read, or
// none for all of them.
std::vector<std::pair<std::string, std::string>> namespace_pairs(const SelectionScope& scope);

// What the scope shows, as one list of contexts and one of namespace names
// (empty: every namespace): a context with no namespace chosen is left out,
// and one read whole makes the names every namespace.
std::pair<std::vector<std::string>, std::vector<std::string>> shown_scope(const SelectionScope& scope);

}  // namespace quillfen::objects_selection
