// The selection scope: choosing contexts, the namespace-list requests and
// answers, default namespaces, copies and the namespace filter.
#include "app/selection/selection_scope.hpp"

#include <gtest/gtest.h>

#include "app/selection/selection_host.hpp"

using namespace quillfen::objects;

namespace {

using Pairs = std::set<NamespacePair>;

NamespaceListResult ok(const std::string& ctx, std::vector<std::string> names) {
  std::vector<std::pair<std::string, std::string>> list;
  for (auto& n : names) list.emplace_back(n, "Active");
  return {ctx, list};
}

// Sends the scope's request and answers it with `results`.
void round(SelectionScope& s, std::vector<NamespaceListResult> results) {
  std::vector<NamespaceListRequest> sent;
  sync_scope_namespaces(s, [&](NamespaceListRequest r) {
    sent.push_back(r);
    return true;
  });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].contexts, s.contexts);
  apply_namespace_list(s, sent[0].seq, results);
}

TEST(SelectionScopeTest, NewContextsStartFullySelected) {
  SelectionScope s;
  toggle_scope_context(s, "a");
  EXPECT_EQ(s.generation, 1u);
  round(s, {ok("a", {"n1", "n2"})});
  EXPECT_EQ(s.selected, (Pairs{{"a", "n1"}, {"a", "n2"}}));
  EXPECT_EQ(s.loaded_contexts, std::vector<std::string>{"a"});

  // Nothing more is asked while the list answers for the contexts.
  int sends = 0;
  sync_scope_namespaces(s, [&](auto) { return ++sends, true; });
  EXPECT_EQ(sends, 0);

  s.selected.erase({"a", "n2"});
  toggle_scope_context(s, "b");
  round(s, {ok("a", {"n1", "n2"}), ok("b", {"m1"})});
  EXPECT_EQ(s.selected, (Pairs{{"a", "n1"}, {"b", "m1"}}));
  EXPECT_EQ(namespace_filter_for_context(s, "a"), std::vector<std::string>{"n1"});
  EXPECT_EQ(namespace_filter_for_context(s, "b"), std::nullopt);
  EXPECT_EQ(namespace_filter_for_context(s, "zzz"), std::nullopt);

  // Deselecting everything, then adding a context: all come back.
  set_context_namespaces(s, "a", false);
  set_context_namespaces(s, "b", false);
  EXPECT_EQ(namespace_filter_for_context(s, "a"), std::vector<std::string>{});
  toggle_scope_context(s, "c");
  round(s, {ok("a", {"n1", "n2"}), ok("b", {"m1"}), ok("c", {"k"})});
  EXPECT_EQ(s.selected.size(), 4u);

  // Removing the last contexts empties everything.
  for (auto c : {"a", "b", "c"}) toggle_scope_context(s, c);
  auto g = s.generation;
  sync_scope_namespaces(s, {});
  EXPECT_TRUE(s.namespaces.empty() && s.selected.empty() && s.loaded_contexts.empty());
  EXPECT_EQ(s.generation, g + 1);
}

TEST(SelectionScopeTest, OneRequestAtATimeAndStaleAnswersDropped) {
  SelectionScope s;
  toggle_scope_context(s, "a");
  std::vector<NamespaceListRequest> sent;
  auto send = [&](NamespaceListRequest r) { return sent.push_back(r), true; };
  sync_scope_namespaces(s, send);
  toggle_scope_context(s, "b");
  sync_scope_namespaces(s, send);
  ASSERT_EQ(sent.size(), 1u);
  apply_namespace_list(s, sent[0].seq + 5, {ok("a", {"x"})});
  EXPECT_TRUE(s.loading);
  EXPECT_TRUE(s.namespaces.empty());
  apply_namespace_list(s, sent[0].seq, {ok("a", {"x"})});
  EXPECT_FALSE(s.loading);
  sync_scope_namespaces(s, send);  // contexts changed meanwhile
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].contexts, (std::vector<std::string>{"a", "b"}));
  apply_namespace_list(s, sent[1].seq,
                       {ok("a", {"x"}), {"b", std::unexpected(std::string("Forbidden"))}});
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0], (std::pair<std::string, std::string>{"b", "Forbidden"}));
  EXPECT_EQ(s.loaded_contexts, (std::vector<std::string>{"a", "b"}));
}

TEST(SelectionScopeTest, DefaultNamespaces) {
  SelectionScope s;
  init_scope(s, {"c", "d"}, {"n2@@c", "bad", "@@c", "x@@", "n2@@c"});
  ASSERT_TRUE(s.pending_namespaces);
  EXPECT_EQ(*s.pending_namespaces, (Pairs{{"c", "n2"}}));
  round(s, {ok("c", {"n1", "n2"}), ok("d", {"m"})});
  EXPECT_EQ(s.selected, (Pairs{{"c", "n2"}, {"d", "m"}}));
  EXPECT_FALSE(s.pending_namespaces);

  // Defaults that match nothing are dropped and the normal rule applies.
  SelectionScope t;
  init_scope(t, {"c"}, {"gone@@c"});
  round(t, {ok("c", {"n1"})});
  EXPECT_EQ(t.selected, (Pairs{{"c", "n1"}}));

  SelectionScope u;
  init_scope(u, {"c"}, {"nothing"});
  EXPECT_FALSE(u.pending_namespaces);
}

TEST(SelectionScopeTest, ScopedEntriesSplitAtTheFirstMark) {
  using quillfen::objects_selection::namespace_pairs_from_keys;
  struct Case {
    std::vector<std::string> entries;
    Pairs pairs;
  };
  const Case cases[] = {
      {{}, {}},
      {{"web", "db"}, {}},
      {{"web@@staging"}, {{"staging", "web"}}},
      {{"@@", "@@staging", "web@@", "plain"}, {}},
      {{"web@@@staging"}, {{"@staging", "web"}}},
      {{"web@@a@@b"}, {{"a@@b", "web"}}},
      {{"a@@b@@"}, {{"b@@", "a"}}},
      {{"web@@s", "web@@s"}, {{"s", "web"}}},
      {{"b@@ctx2", "a@@ctx1"}, {{"ctx1", "a"}, {"ctx2", "b"}}},
      {{"Web@@staging", "web@@staging"}, {{"staging", "Web"}, {"staging", "web"}}},
  };
  for (const auto& c : cases) {
    const auto got = namespace_pairs_from_keys(c.entries);
    EXPECT_EQ(got, c.pairs) << (c.entries.empty() ? "" : c.entries.front());
  }
  const auto b_then_a = namespace_pairs_from_keys({"b@@ctx2", "a@@ctx1"});
  EXPECT_EQ(b_then_a.begin()->first, "ctx1");

  const std::vector<quillfen::objects::NamespaceEntry> records{
      {"c1", "ns1", "x"}, {"c1", "ns1", "y"}, {"c1", "ns2", "x"}};
  EXPECT_EQ(quillfen::objects_selection::available_namespace_pairs(records),
            (Pairs{{"c1", "ns1"}, {"c1", "ns2"}}));
  EXPECT_TRUE(quillfen::objects_selection::available_namespace_pairs({}).empty());
}

// The picker stores namespaces by name: each picks that namespace in every
// chosen context that lists it; a scoped entry stays with its context; a
// context with none of them keeps all of its namespaces.
TEST(SelectionScopeTest, PlainDefaultNamespacesApplyToEveryListedContext) {
  SelectionScope s;
  init_scope(s, {"a", "b", "c"}, {"web", "db@@b", "web", ""});
  EXPECT_EQ(s.pending_plain_namespaces, std::vector<std::string>{"web"});
  round(s, {ok("a", {"web", "x"}), ok("b", {"db", "web", "y"}), ok("c", {"z", "q"})});
  EXPECT_EQ(s.selected, (Pairs{{"a", "web"}, {"b", "db"}, {"b", "web"}, {"c", "q"}, {"c", "z"}}));
  EXPECT_TRUE(s.pending_plain_namespaces.empty());
  EXPECT_FALSE(s.pending_namespaces);
  EXPECT_EQ(namespace_filter_for_context(s, "a"), std::vector<std::string>{"web"});

  // Used once: the next list keeps the user's choice.
  s.selected.erase({"b", "web"});
  toggle_scope_context(s, "c");
  round(s, {ok("a", {"web", "x"}), ok("b", {"db", "web", "y"})});
  EXPECT_EQ(s.selected, (Pairs{{"a", "web"}, {"b", "db"}}));

  // A name no chosen context lists is dropped and the normal rule applies.
  SelectionScope t;
  init_scope(t, {"a"}, {"gone"});
  round(t, {ok("a", {"n1", "n2"})});
  EXPECT_EQ(t.selected, (Pairs{{"a", "n1"}, {"a", "n2"}}));
}

TEST(SelectionScopeTest, CopyForAPanel) {
  SelectionScope s;
  toggle_scope_context(s, "a");
  round(s, {ok("a", {"n1"})});
  s.search = "x";
  s.contexts_dialog_open = true;
  auto copy = copy_scope(s, 1);
  EXPECT_EQ(copy.is_panel_scope, 1);
  EXPECT_EQ(copy.selected, s.selected);
  EXPECT_TRUE(copy.search.empty());
  EXPECT_FALSE(copy.contexts_dialog_open);
  EXPECT_EQ(copy.request_seq, 0u);
  int sends = 0;
  sync_scope_namespaces(copy, [&](auto) { return ++sends, true; });
  EXPECT_EQ(sends, 0);
}

TEST(SelectionScopeTest, SameContextsAreNoChange) {
  SelectionScope s;
  set_scope_contexts(s, {"a", "b"});
  set_scope_contexts(s, {"a", "b"});
  EXPECT_EQ(s.generation, 1u);
  set_scope_contexts(s, {"b", "a"});
  EXPECT_EQ(s.generation, 2u);
  // Select All on a fully selected context still counts as a change.
  round(s, {ok("a", {"n"}), ok("b", {"m"})});
  auto g = s.generation;
  auto before = s.selected;
  set_context_namespaces(s, "a", true);
  EXPECT_EQ(s.selected, before);
  EXPECT_EQ(s.generation, g + 1);
}

// What the history collector is handed of the scope bar.
TEST(SelectionScopeTest, ShownScope) {
  using quillfen::objects_selection::shown_scope;
  using Shown = std::pair<std::vector<std::string>, std::vector<std::string>>;
  SelectionScope s;
  EXPECT_EQ(shown_scope(s), Shown{});
  set_scope_contexts(s, {"a", "b"});
  round(s, {ok("a", {"shop", "web"}), ok("b", {"shop", "db"})});
  EXPECT_EQ(shown_scope(s), (Shown{{"a", "b"}, {}}));  // read whole: every namespace
  s.selected = {{"a", "shop"}, {"b", "db"}};
  EXPECT_EQ(shown_scope(s), (Shown{{"a", "b"}, {"db", "shop"}}));
  s.selected = {{"a", "web"}};
  EXPECT_EQ(shown_scope(s), (Shown{{"a"}, {"web"}}));  // b shows nothing
}

}  // namespace
