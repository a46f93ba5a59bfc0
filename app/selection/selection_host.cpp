/*
 * Brings the kubeconfig's contexts and the clusters' namespace lists from background reads into
 * the shared scope. selection_frame drives it: it takes finished reads first, then sends a new
 * contexts read if the dialog has just opened, and last lets the scope ask for namespace lists. A
 * read ends with an answer, a lost sender or a timeout, and failures go through the same apply
 * functions as answers. The loaders are plain function objects held by the host, so the polling
 * code does not depend on where the lists come from.
 */
#include "app/selection/selection_host.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "app/shell/bg_async.hpp"
#include "core/cluster/cluster_reads.hpp"
#include "core/cluster/join.hpp"
#include "core/cluster/read.hpp"

namespace quillfen::objects_selection {

namespace {

// Rounds up to whole seconds: a limit of 1500 ms is reported as 2, and a positive limit below one
// second as 1 instead of 0.
std::string no_answer(std::chrono::milliseconds timeout) {
  return fmt::format("No answer from the cluster within {} seconds",
                     std::chrono::ceil<std::chrono::seconds>(timeout).count());
}

// One contexts read at a time: while one is pending, another request is dropped. The very first
// read does not count as rereading, since there is no earlier outcome to keep on screen.
void send_contexts_read(SelectionHost& host, std::chrono::steady_clock::time_point now) {
  if (!host.load_contexts || host.pending_contexts) return;
  host.pending_contexts = SelectionHost::PendingContexts{host.load_contexts(), now};
  host.contexts.rereading = host.contexts.phase != ContextsStatus::Phase::NotRead;
}

void poll_contexts(SelectionHost& host, std::chrono::steady_clock::time_point now) {
  if (!host.pending_contexts) return;
  auto& p = *host.pending_contexts;
  std::optional<ContextsResult> result;
  // The receiver is asked before the clock, so an answer that is already there is used even when
  // the time limit has passed.
  if (auto v = p.receiver.try_recv())
    result = std::move(*v);
  else if (v.error() == bg::Pending::Disconnected)
    result = std::unexpected(std::string("The kubeconfig read ended without an answer"));
  else if (now - p.sent >= host.answer_timeout)
    result = std::unexpected(no_answer(host.answer_timeout));
  if (!result) return;
  // This destroys what p refers to, so p must not be used below; the result was moved out before.
  host.pending_contexts.reset();
  apply_contexts(host, std::move(*result));
}

void poll_namespaces(SelectionHost& host, std::chrono::steady_clock::time_point now) {
  if (!host.pending_namespaces) return;
  auto& p = *host.pending_namespaces;
  std::optional<std::vector<NamespaceListResult>> results;
  // A failure of the whole read becomes one failed result per requested context. Each then gets
  // its own error in the scope and counts as answered, so sync_scope_namespaces does not send the
  // same request again on the next frame.
  auto fail_all = [&](const std::string& message) {
    std::vector<NamespaceListResult> out;
    for (const auto& c : p.contexts) out.push_back({c, std::unexpected(message)});
    return out;
  };
  if (auto v = p.receiver.try_recv())
    results = std::move(*v);
  else if (v.error() == bg::Pending::Disconnected)
    results = fail_all("The namespace read ended without an answer");
  else if (now - p.sent >= host.answer_timeout)
    results = fail_all(no_answer(host.answer_timeout));
  if (!results) return;
  // Copied out first because the reset destroys p. The number lets apply_namespace_list drop an
  // answer to a request that is no longer the latest.
  const auto seq = p.seq;
  host.pending_namespaces.reset();
  objects::apply_namespace_list(host.scope, seq, *results);
}

}  // namespace

ContextsLoader kubeconfig_contexts_loader() {
  return [] {
    return bg::spawn_background([]() -> boost::asio::awaitable<ContextsResult> {
      auto op = resources::list_contexts();
      co_return co_await std::move(op);
    });
  };
}

NamespacesLoader cluster_namespaces_loader() {
  return [](std::vector<std::string> contexts) {
    // Each context's read carries its own list or error, so one cluster that fails leaves the
    // lists of the others usable.
    return bg::spawn_background(
        [contexts]() -> boost::asio::awaitable<std::vector<NamespaceListResult>> {
          std::vector<kube::Task<std::pair<
              std::string, std::expected<std::vector<k8s_read::NamespaceEntry>, std::string>>>>
              reads;
          for (const auto& c : contexts) reads.push_back(k8s_read::list_namespaces(c));
          auto op = k8s_join::join_all(std::move(reads));
          auto lists = co_await std::move(op);
          std::vector<NamespaceListResult> out;
          for (auto& [context, entries] : lists) out.push_back({context, std::move(entries)});
          // Gives the answer a fixed order by context, which scope.namespaces and scope.errors
          // then keep.
          std::sort(out.begin(), out.end(),
                    [](const auto& a, const auto& b) { return a.context < b.context; });
          co_return out;
        });
  };
}

SelectionHost make_selection_host(std::vector<std::string> default_contexts,
                                  const std::vector<std::string>& default_namespaces,
                                  ContextsLoader contexts, NamespacesLoader namespaces,
                                  std::chrono::steady_clock::time_point now) {
  SelectionHost host;
  host.preferred_contexts = std::move(default_contexts);
  host.load_contexts = std::move(contexts);
  host.load_namespaces = std::move(namespaces);
  // The scope starts without contexts: the preferred names wait in the host until the first list
  // shows which of them exist, and the default namespaces wait in the scope for the first
  // namespace answer.
  objects::init_scope(host.scope, {}, default_namespaces);
  send_contexts_read(host, now);
  return host;
}

void apply_contexts(SelectionHost& host, ContextsResult result) {
  host.contexts.rereading = false;
  // A failed read empties the shown list but leaves the scope's chosen contexts alone. It does not
  // set initial_chosen either, so a later successful read can still make the first choice.
  if (!result) {
    host.contexts.phase = ContextsStatus::Phase::Failed;
    host.contexts.error = std::move(result.error());
    host.contexts.contexts.clear();
    return;
  }
  // Only the first list chooses: the lists read again when the dialog opens
  // never bring back a context the user unchecked.
  if (!host.initial_chosen && host.scope.contexts.empty()) {
    host.initial_chosen = true;
    std::vector<std::string> first;
    // With preferred a and b and a kubeconfig of b and c, where c is current, only b is chosen.
    // Had neither a nor b been there, c would be. The preferred order is kept, and with no match
    // and no current context the choice stays empty.
    for (const auto& name : host.preferred_contexts)
      if (std::any_of(result->begin(), result->end(),
                      [&](const auto& c) { return c.name == name; }))
        first.push_back(name);
    if (first.empty())
      for (const auto& c : *result)
        if (c.current) first.push_back(c.name);
    objects::set_scope_contexts(host.scope, first);
  }
  host.contexts.phase = ContextsStatus::Phase::Read;
  // The list is moved only here, after the choice above has read its names.
  host.contexts.contexts = std::move(*result);
  host.contexts.error.clear();
}

void selection_frame(SelectionHost& host, std::chrono::steady_clock::time_point now) {
  poll_contexts(host, now);
  poll_namespaces(host, now);
  // The kubeconfig may have changed since it was read: opening the dialog
  // reads it again (the list on screen stays until the answer).
  if (host.scope.contexts_dialog_open && !host.dialog_was_open) send_contexts_read(host, now);
  // Remembering the flag makes the read go out only on the frame where the dialog turns from
  // closed to open, not on each frame it stays open.
  host.dialog_was_open = host.scope.contexts_dialog_open;
  // Runs after the polls, so contexts chosen by an answer in this frame get their namespace
  // request in the same frame.
  objects::sync_scope_namespaces(host.scope, [&](objects::NamespaceListRequest request) {
    if (!host.load_namespaces) return false;
    host.pending_namespaces = SelectionHost::PendingNamespaces{
        request.seq, request.contexts, host.load_namespaces(request.contexts), now};
    return true;
  });
}

std::vector<std::pair<std::string, std::string>> namespace_pairs(const SelectionScope& scope) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& c : scope.contexts) {
    auto filter = objects::namespace_filter_for_context(scope, c);
    if (!filter) continue;
    for (auto& ns : *filter) out.emplace_back(c, std::move(ns));
  }
  return out;
}

// If a has x and y chosen and b has y and z, the result is (a, b) with (x, y, z): the set merges
// repeats and sorts. If a further context has no filter, it joins the contexts and the names
// become empty, which drops the limits of a and b too.
std::pair<std::vector<std::string>, std::vector<std::string>> shown_scope(const SelectionScope& scope) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  std::set<std::string> names;
  bool every = false;
  for (const auto& c : scope.contexts) {
    auto filter = objects::namespace_filter_for_context(scope, c);
    if (filter && filter->empty()) continue;
    out.first.push_back(c);
    if (!filter) every = true;
    else names.insert(filter->begin(), filter->end());
  }
  if (!every) out.second.assign(names.begin(), names.end());
  return out;
}

}  // namespace quillfen::objects_selection
