// The context identity (classes, colours, grids), the selection host
// (initial contexts, re-reading the kubeconfig on opening, namespace reads
// that never answer), the dialogs' rules, and both dialogs drawn headless.
#include "app/selection/selection_dialogs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/ui/context_identity.hpp"

using namespace quillfen;
using namespace std::chrono_literals;
using context_identity::ContextEnvironment;
using objects_selection::ContextsResult;

namespace {

// Two lowercase hex digits per channel, zero-padded, so a colour compares as text: channels 42,
// 22, 60 give "#2a163c". A mismatch then prints as a readable colour.
std::string hex(const palette::Color& c) {
  return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b);
}

// The mixed names fix the precedence between classes: "prod-staging" is Staging, so staging beats
// production; "kind-prod" is Production, so production beats local; "kind-dev" is Local, so local
// beats development. Case does not matter ("Prod"), and a name with no known word, no letters or
// no characters at all falls to Other.
TEST(ContextIdentityTest, EnvironmentClasses) {
  const std::vector<std::pair<std::string, ContextEnvironment>> cases = {
      {"staging", ContextEnvironment::Staging},
      {"pre-prod-eu", ContextEnvironment::Staging},
      {"qa-eu", ContextEnvironment::Staging},
      {"prod-staging", ContextEnvironment::Staging},
      {"prod-eu-1", ContextEnvironment::Production},
      {"Prod", ContextEnvironment::Production},
      {"prod1", ContextEnvironment::Production},
      {"kind-prod", ContextEnvironment::Production},
      {"Zürich-prod", ContextEnvironment::Production},
      {"team-dev", ContextEnvironment::Development},
      {"minikube", ContextEnvironment::Local},
      {"kind-dev", ContextEnvironment::Local},
      {"docker-desktop", ContextEnvironment::Local},
      {"my-rancher-desktop", ContextEnvironment::Local},
      {"my-cluster", ContextEnvironment::Other},
      {"abc", ContextEnvironment::Other},
      {"", ContextEnvironment::Other},
      {"1-2-3", ContextEnvironment::Other},
  };
  // The name is streamed into the failure message, since the loop would otherwise not tell which
  // row failed.
  for (const auto& [name, env] : cases)
    EXPECT_EQ(context_identity::context_environment(name), env) << name;
}

// Pins the whole chain from name to hash to hue to three colours with literal values, so a change
// in any step shows up here. The empty name is a valid input with its own hash and hue (272).
TEST(ContextIdentityTest, HashesHuesAndColours) {
  struct Case {
    std::string name;
    std::uint32_t hash;
    unsigned hue;
    std::string dark, main, light;
  };
  const std::vector<Case> cases = {
      {"", 0x811C9DC5u, 272, "#2a163c", "#a260dc", "#e98dec"},
      {"abc", 0x1A47E90Bu, 352, "#3c161b", "#dc6071", "#ecaa8d"},
      {"minikube", 0x10B79F3Fu, 174, "#163c38", "#60dcd0", "#8dcdec"},
      {"prod-eu-1", 0x100ABD53u, 3, "#45100d", "#f1534b", "#fbbb7e"},
      {"staging", 0x9AD76926u, 29, "#46280b", "#f59b47", "#fcf27d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(context_identity::context_name_hash(c.name), c.hash) << c.name;
    EXPECT_EQ(context_identity::context_hue(c.name), c.hue) << c.name;
    const auto colours = context_identity::context_colors(c.name);
    EXPECT_EQ(hex(colours.dark), c.dark) << c.name;
    EXPECT_EQ(hex(colours.main), c.main) << c.name;
    EXPECT_EQ(hex(colours.light), c.light) << c.name;
  }
  // The hash sees the name as written: "Prod" and "prod" get different hues although the
  // environment class ignores case.
  EXPECT_NE(context_identity::context_hue("Prod"), context_identity::context_hue("prod"));
  // A character outside the basic plane hashes as its two surrogates.
  EXPECT_NE(context_identity::context_name_hash("\xF0\x9F\x9A\x80"),
            context_identity::context_name_hash("\xEF\xBF\xBD"));
}

// In the expected grids each row reads the same from both ends (1001, 0110), so the pictures are
// mirrored left to right. A row may also be blank or full, as "docker-desktop" shows with 1111 and
// 0000.
TEST(ContextIdentityTest, Grids) {
  // Flattens the grid into one string, rows from the top joined by '/', so that a whole picture
  // compares in a single line.
  auto grid = [](std::string_view name) {
    std::string out;
    for (const auto& row : context_identity::identicon_cells(name)) {
      // The separator goes before every row but the first, which is recognised by the output still
      // being empty.
      if (!out.empty()) out += '/';
      for (bool b : row) out += b ? '1' : '0';
    }
    return out;
  };
  EXPECT_EQ(grid("abc"), "0000/1001/1001/1001");
  EXPECT_EQ(grid("minikube"), "0000/1001/0110/1001");
  EXPECT_EQ(grid("docker-desktop"), "1111/0000/0000/1111");
  EXPECT_EQ(grid("ctx-34"), "0000/1001/0110/0000");
}

KubeContextInfo ctx(std::string name, bool current = false) {
  KubeContextInfo c;
  c.name = std::move(name);
  c.current = current;
  return c;
}

// Loaders whose answers the test hands in.
struct Fakes {
  // The sending ends of the reads asked for so far, in order of request. Their count tells how
  // many reads the host started, and holding one without sending keeps that read unanswered.
  std::vector<bg::Sender<ContextsResult>> contexts;
  std::vector<
      std::pair<std::vector<std::string>, bg::Sender<std::vector<objects::NamespaceListResult>>>>
      namespaces;
  // The loaders capture `this`, so the Fakes object has to stay in place and outlive the host made
  // from it.
  objects_selection::SelectionHost host(std::vector<std::string> preferred = {},
                                        std::vector<std::string> defaults = {}) {
    return objects_selection::make_selection_host(
        std::move(preferred), defaults,
        [this] {
          auto [tx, rx] = bg::channel<ContextsResult>();
          contexts.push_back(std::move(tx));
          return rx;
        },
        [this](std::vector<std::string> cs) {
          auto [tx, rx] = bg::channel<std::vector<objects::NamespaceListResult>>();
          // The requested contexts are kept beside the sender, so a test can check what was asked
          // before it answers.
          namespaces.emplace_back(std::move(cs), std::move(tx));
          return rx;
        },
        std::chrono::steady_clock::now());
  }
};

TEST(SelectionHostTest, FirstContextsThenNamespacesAllSelected) {
  Fakes f;
  auto now = std::chrono::steady_clock::now();
  // Preferred contexts the kubeconfig has win, in their order.
  auto host = f.host({"b", "gone", "a"});
  // Making the host already starts the kubeconfig read; no frame has run yet.
  ASSERT_EQ(f.contexts.size(), 1u);
  f.contexts[0].send(std::vector{ctx("a", true), ctx("b")});
  // One frame both takes the contexts answer and sends the namespace request that follows from it,
  // which is why the request is there right after.
  objects_selection::selection_frame(host, now);
  // "gone" is dropped because the kubeconfig lacks it, and the current context "a" gets no
  // priority over the preferred order.
  EXPECT_EQ(host.scope.contexts, (std::vector<std::string>{"b", "a"}));
  ASSERT_EQ(f.namespaces.size(), 1u);
  EXPECT_EQ(f.namespaces[0].first, (std::vector<std::string>{"b", "a"}));
  f.namespaces[0].second.send(
      {{"a", std::vector<std::pair<std::string, std::string>>{{"default", "Active"},
                                                              {"old", "Terminating"}}},
       {"b", std::unexpected(std::string("forbidden"))}});
  objects_selection::selection_frame(host, now);
  // Both namespaces of "a" are selected, the Terminating one included. The refused context "b"
  // adds an error and no pairs, and does not keep the scope loading.
  EXPECT_EQ(host.scope.selected.size(), 2u);
  EXPECT_EQ(host.scope.errors.size(), 1u);
  EXPECT_FALSE(host.scope.loading);

  // Without preferred contexts: the kubeconfig's current one.
  Fakes g;
  auto other = g.host();
  g.contexts[0].send(std::vector{ctx("x"), ctx("y", true)});
  objects_selection::selection_frame(other, now);
  // "x" is listed first, so the choice follows the current flag and not the position.
  EXPECT_EQ(other.scope.contexts, (std::vector<std::string>{"y"}));
}

TEST(SelectionHostTest, OpeningTheDialogReadsTheKubeconfigAgain) {
  Fakes f;
  auto now = std::chrono::steady_clock::now();
  auto host = f.host();
  f.contexts[0].send(std::vector{ctx("a", true)});
  objects_selection::selection_frame(host, now);
  host.scope.contexts_dialog_open = true;
  // The host notices the open flag in its frame, not when it is set, so the second read starts
  // here.
  objects_selection::selection_frame(host, now);
  ASSERT_EQ(f.contexts.size(), 2u);
  // The old list stays on screen while the new read is out.
  EXPECT_TRUE(host.contexts.rereading);
  EXPECT_EQ(host.contexts.contexts.size(), 1u);
  objects_selection::selection_frame(host, now);
  EXPECT_EQ(f.contexts.size(), 2u);  // one read per opening
  f.contexts[1].send(std::vector{ctx("b", true)});
  objects_selection::selection_frame(host, now);
  EXPECT_EQ(host.contexts.contexts.front().name, "b");
  // The choice made before stays: a later list never re-chooses.
  EXPECT_EQ(host.scope.contexts, (std::vector<std::string>{"a"}));
  // The chosen context the kubeconfig lost still has a row to uncheck.
  const auto rows = objects_selection::context_rows(host.scope, host.contexts.contexts);
  // Rows follow the kubeconfig first and the lost choices after it: "b" is listed but unchecked,
  // "a" is missing but still checked.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].checked);
  EXPECT_TRUE(rows[1].missing && rows[1].checked);
  EXPECT_EQ(rows[1].info.name, "a");
}

TEST(SelectionHostTest, ReadsWithoutAnswerFailInTime) {
  Fakes f;
  auto now = std::chrono::steady_clock::now();
  auto host = f.host();
  // The contexts request is never answered. 31 seconds is just over the 30-second limit named in
  // the error text, with room for the host having been made slightly after `now`.
  objects_selection::selection_frame(host, now + 31s);
  EXPECT_EQ(host.contexts.phase, objects_selection::ContextsStatus::Phase::Failed);
  // A later good read (the dialog opened again) still chooses the first contexts.
  objects_selection::apply_contexts(host, std::vector{ctx("c", true)});
  EXPECT_EQ(host.scope.contexts, (std::vector<std::string>{"c"}));
  // No frame runs between these two calls, so the next frame sends one request, for "a" alone.
  objects::set_scope_contexts(host.scope, {});
  objects::set_scope_contexts(host.scope, {"a"});
  // This frame sends the request at `now`, and the frame 31 seconds later gives it up. Time is
  // passed in, so the test does not wait.
  objects_selection::selection_frame(host, now);
  ASSERT_TRUE(host.scope.loading);
  objects_selection::selection_frame(host, now + 31s);
  EXPECT_FALSE(host.scope.loading);
  ASSERT_EQ(host.scope.errors.size(), 1u);
  EXPECT_NE(host.scope.errors[0].second.find("30 seconds"), std::string::npos);
}

// A scope as it looks after an answered request: loaded_contexts equals contexts and everything is
// selected. "default" exists in both contexts, which makes three separate pairs, as a selection is
// keyed by context and name.
objects::SelectionScope listed_scope() {
  objects::SelectionScope s;
  s.contexts = {"a", "b"};
  s.loaded_contexts = s.contexts;
  s.namespaces = {{"a", "default", "Active"}, {"a", "shop", "Active"}, {"b", "default", "Active"}};
  for (const auto& e : s.namespaces) s.selected.emplace(e.context, e.name);
  return s;
}

TEST(NamespacesPickerTest, ActionsAndSearch) {
  auto s = listed_scope();
  const auto g = s.generation;
  // Select All with everything selected changes nothing but counts.
  objects_selection::set_all_namespaces(s, true);
  EXPECT_EQ(s.selected.size(), 3u);
  // The generation counts the action and not its effect, so code watching it must accept a step
  // with an unchanged selection.
  EXPECT_EQ(s.generation, g + 1);
  objects_selection::NamespaceActions a;
  a.toggles = {{"a", "shop"}};
  a.context_actions = {{"b", false}};
  // Both kinds of action apply in one call: the toggle removes a/shop, the `false` for "b" removes
  // b/default, and a/default is left. The counts checked below are selected first, then listed: 1
  // of 2.
  objects_selection::apply_namespace_actions(s, a);
  EXPECT_EQ(s.selected, (std::set<objects::NamespacePair>{{"a", "default"}}));
  EXPECT_EQ(objects_selection::context_counts(s, "a"), (std::pair<std::size_t, std::size_t>{1, 2}));
  // Deselect All keeps pairs the list does not have.
  s.selected.emplace("c", "x");
  objects_selection::set_all_namespaces(s, false);
  EXPECT_EQ(s.selected, (std::set<objects::NamespacePair>{{"c", "x"}}));
  // The search text has to be lowered by the caller, while the namespace name is passed as it is;
  // "sys" then matches inside "Kube-System". An empty search shows everything.
  EXPECT_TRUE(
      objects_selection::namespace_shown("Kube-System", objects_selection::lower_text("SYS")));
  EXPECT_FALSE(objects_selection::namespace_shown("default", "shop"));
  EXPECT_TRUE(objects_selection::namespace_shown("default", ""));
  EXPECT_EQ(objects_selection::cell_or(std::nullopt, "default"), "default");
}

TEST(NamespacesPickerTest, ButtonText) {
  auto s = listed_scope();
  // With all three selected the button shows a single number; once one is missing it shows
  // selected / listed.
  EXPECT_EQ(objects_selection::namespaces_button_text(i18n::Language::En, s), "Namespaces 3");
  s.selected.erase({"a", "shop"});
  EXPECT_EQ(objects_selection::namespaces_button_text(i18n::Language::En, s), "Namespaces 2 / 3");
  // The selection still holds two pairs here, yet with an empty list and a request under way the
  // text is the loading notice and not a count.
  s.namespaces.clear();
  s.loading = true;
  EXPECT_EQ(objects_selection::namespaces_button_text(i18n::Language::En, s),
            "Loading namespaces...");
}

}  // namespace
