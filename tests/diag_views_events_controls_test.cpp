// Pieces other views borrow from the diagnostics views: one-line cells that
// cut long titles, the namespaces dialog's group counts and buttons, and the
// graph panel's loading content; drawn in a toolkit context without a window.
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/map/map_loading.hpp"
#include "app/selection/selection_headers.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "tests/ui_context.hpp"

using namespace quillfen;
using namespace quillfen::objects_selection;

namespace {

SelectionScope scope_of() {
  SelectionScope s;
  s.contexts = {"prod", "dev", "empty"};
  for (const char* n : {"a", "b", "c", "d", "e", "f", "g"}) s.namespaces.push_back({"prod", n, "Active"});
  s.namespaces.push_back({"dev", "a", "Active"});
  s.selected = {{"prod", "a"}, {"prod", "c"}, {"dev", "a"}, {"prod", "gone"}};
  return s;
}

// One frame of `body` in a child `width` points wide; the last item's size.
template <class Body>
ImVec2 last_item_in(float width, Body body) {
  ImVec2 size;
  quillfen::testing::HeadlessGui::frame(ImVec2(800, 400), [&] {
    ImGui::BeginChild("cell", ImVec2(width, 100));
    body();
    size = ImGui::GetItemRectSize();
    ImGui::EndChild();
  });
  return size;
}

}  // namespace

TEST(DiagViewsEventsPieces, NamespaceGroupCounts) {
  const auto s = scope_of();
  // Chosen pairs of other contexts, and of namespaces no longer listed, do not count.
  EXPECT_EQ(context_counts(s, "prod"), (std::pair<std::size_t, std::size_t>{2, 7}));
  EXPECT_EQ(context_counts(s, "dev"), (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_EQ(context_counts(s, "empty"), (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_EQ(context_count_line(i18n::Language::En, 2, 7), "2 / 7 Namespaces");
  EXPECT_EQ(context_count_line(i18n::Language::En, 0, 0), "0 / 0 Namespaces");
}

TEST(DiagViewsEventsPieces, GroupButtonsQueueTheirAction) {
  quillfen::testing::HeadlessGui gui;
  const auto s = scope_of();
  NamespaceActions actions;
  ImVec2 select_all_at;
  auto draw = [&] {
    context_group_header("prod", s, i18n::Language::En, actions);
    select_all_at = ImGui::GetItemRectMin();  // the last button drawn is Select All
  };
  auto& io = ImGui::GetIO();
  io.MousePos = ImVec2(-100, -100);
  quillfen::testing::HeadlessGui::frame(ImVec2(800, 400), draw);
  const ImVec2 at(select_all_at.x + 4, select_all_at.y + 4);
  for (bool down : {false, true, false}) {
    io.MousePos = at;
    io.MouseDown[0] = down;
    quillfen::testing::HeadlessGui::frame(ImVec2(800, 400), draw);
  }
  ASSERT_EQ(actions.context_actions.size(), 1u);
  EXPECT_EQ(actions.context_actions[0], (std::pair<std::string, bool>{"prod", true}));
}

TEST(DiagViewsEventsPieces, OneLineCellsCutLongTitles) {
  quillfen::testing::HeadlessGui gui;
  const std::string long_title(80, 'x');
  const ImVec2 cut = last_item_in(60, [&] { contexts_header_cell("namespace", i18n::Language::En); });
  EXPECT_LE(cut.x, 60);
  const ImVec2 wide = last_item_in(
      60, [&] { widgets::one_line_text(long_title, fonts::small(), 0xffffffff, true); });
  EXPECT_LE(wide.x, 60);
  EXPECT_LT(wide.y, 20);  // one line, not wrapped
  const ImVec2 whole = last_item_in(
      600, [&] { widgets::one_line_text("short", fonts::small(), 0xffffffff, true); });
  EXPECT_GT(whole.x, 0);
  EXPECT_LT(whole.x, 60);

  // The first column's empty key adds no item at all.
  float before = 0, after = 0;
  quillfen::testing::HeadlessGui::frame(ImVec2(800, 400), [&] {
    before = ImGui::GetCursorPosY();
    contexts_header_cell("", i18n::Language::En);
    after = ImGui::GetCursorPosY();
  });
  EXPECT_EQ(before, after);
}

TEST(DiagViewsEventsPieces, GraphLoadingRowTakesSpaceSpinnerAndMessage) {
  quillfen::testing::HeadlessGui gui;
  float top = 0, bottom = 0;
  quillfen::testing::HeadlessGui::frame(ImVec2(800, 400), [&] {
    top = ImGui::GetCursorPosY();
    graph::loading_row("Loading Kubernetes resources...");
    bottom = ImGui::GetCursorPosY();
  });
  EXPECT_GE(bottom - top, 24 + 18 + fonts::kBody);
}
