// The logs tab drawn headless: where the list scrolls to while Live, what
// "Clear filters" clears, and the toolbar keeping its places under the
// pointer.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/logs/logs_state.hpp"
#include "app/logs/logs_tab.hpp"
#include "app/ui/capture.hpp"
#include "tests/ui_context.hpp"

namespace quillfen::logs {
namespace {

const ImVec2 kSize(1280, 700);

class LogsView : public ::testing::Test {
 protected:
  LogsView() {
    state_.target = LogTarget{"c", "shop", "web"};
    state_.status = {LogsStatus::Kind::Streaming, {}};
    for (int i = 0; i < 2000; ++i)
      state_.lines.push(parse_log_line((i == 100 ? "ERROR needle " : "INFO line ") +
                                       std::to_string(i)));
  }

  // One frame of the tab with the pointer at `mouse`, the button down or not.
  void frame(ImVec2 mouse = ImVec2(-100, -100), bool down = false) {
    auto& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    quillfen::testing::HeadlessGui::frame(kSize, [&] {
      PodSnapshot snap;
      snap.context = "c";
      logs_tab_ui(i18n::Language::En, &snap, state_);
    });
  }
  void click(ImVec2 at) {
    frame(at);
    frame(at, true);
    frame(at, false);
  }
  // Where the item of `label` is, found by hovering: the first point of a
  // coarse grid over the tab's top where the toolkit says it is hovered.
  std::optional<ImVec2> find(const char* label) {
    ImGuiID id = 0;
    quillfen::testing::HeadlessGui::frame(kSize, [&] { id = ImGui::GetID(label); });
    return quillfen::testing::HeadlessGui::find_hovered(id, ImVec2(kSize.x, 140), ImVec2(6, 5),
                                                        [&](ImVec2 at) { frame(at); });
  }
  // What one frame drew, as a capture's record holds it.
  nlohmann::json recorded_frame(ImVec2 mouse = ImVec2(-100, -100)) {
    ImGui::GetIO().MousePos = mouse;
    quillfen::testing::HeadlessGui::frame(kSize, [&] {
      capture::begin_frame();
      PodSnapshot snap;
      snap.context = "c";
      logs_tab_ui(i18n::Language::En, &snap, state_);
    });
    return nlohmann::json::parse(capture::finish_frame());
  }
  float list_scroll() {
    for (auto* w : GImGui->Windows)
      if (std::string_view(w->Name).find("logs-list") != std::string_view::npos) return w->Scroll.y;
    return -1;
  }

  quillfen::testing::HeadlessGui gui_{kSize};
  LogsTabState state_;
};

TEST_F(LogsView, WhileLiveTheNextMatchIsScrolledTo) {
  for (int i = 0; i < 4; ++i) frame();
  const float bottom = list_scroll();
  ASSERT_GT(bottom, 1000);  // following the newest line
  state_.search_text = "needle";
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(state_.shown.matches().size(), 1u);
  // What Next and Enter ask for.
  state_.scroll_request = LogScrollRequest{LogScrollRequest::Kind::ToRow, 100};
  for (int i = 0; i < 3; ++i) frame();
  const float pitch = ImGui::GetFontSize();
  EXPECT_LT(list_scroll(), 100 * pitch * 2) << "bottom " << bottom;
  EXPECT_LT(list_scroll(), bottom / 2);
}

// "Clear filters" shows every line again: the facets and the exclusion go,
// and so does "Matching lines only", which may be all that narrowed the
// list; the search stays, its matches marked among all the lines.
TEST_F(LogsView, ClearFiltersShowsEveryLineAndKeepsTheSearch) {
  state_.search_text = "needle";
  state_.filters.only_matches = true;
  for (const char* exclude : {"line 7", ""}) {
    state_.exclude_text = exclude;
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_LT(state_.shown.shown().size(), state_.lines.size());
    auto button = find("Clear filters##logs-clear-filters");
    ASSERT_TRUE(button) << exclude;
    click(*button);
    frame();
    EXPECT_EQ(state_.search_text, "needle") << exclude;
    EXPECT_FALSE(state_.filters.only_matches) << exclude;
    EXPECT_EQ(state_.exclude_text, "") << exclude;
    EXPECT_EQ(state_.shown.shown().size(), state_.lines.size()) << exclude;
    EXPECT_EQ(state_.shown.matches().size(), 1u) << exclude;
    state_.filters.only_matches = true;
  }
}

TEST_F(LogsView, TheToolbarKeepsItsPlaces) {
  frame();
  auto idle = find("Live");
  ASSERT_TRUE(idle);
  // A search typed, and its counts changing as lines arrive: Live stays
  // under the pointer.
  for (const char* search : {"needle", "line", "line 1"}) {
    state_.search_text = search;
    frame();
    frame(*idle);
    frame(*idle);
    ImGuiID live = 0;
    quillfen::testing::HeadlessGui::frame(kSize, [&] { live = ImGui::GetID("Live"); });
    frame(*idle);
    frame(*idle);
    EXPECT_EQ(GImGui->HoveredIdPreviousFrame, live) << search;
  }
}

TEST_F(LogsView, TheRecordNamesEachStatusAndTheHistoryButtonExplainsItself) {
  using K = LogsStatus::Kind;
  auto states = [](const nlohmann::json& record) {
    std::vector<std::string> out;
    for (const auto& [view, drawn] : record["views"].items())
      for (const auto& s : drawn.value("states", nlohmann::json::array())) out.push_back(s);
    return out;
  };
  for (const auto& [kind, word] : std::vector<std::pair<K, std::string>>{
           {K::Streaming, "streaming"}, {K::Ended, "ended"}, {K::PodGone, "pod-gone"}, {K::Idle, "idle"}}) {
    state_.status = {kind, {}};
    frame();
    EXPECT_EQ(states(recorded_frame()), std::vector<std::string>{word}) << word;
  }

  auto button = find("Cluster history##logs-history");
  ASSERT_TRUE(button);
  const std::string hint = "The lines the cluster's collector kept for this pod";
  auto drew_hint = [&](const nlohmann::json& record) {
    return record.dump().find(hint) != std::string::npos;
  };
  EXPECT_FALSE(drew_hint(recorded_frame()));
  frame(*button);
  EXPECT_TRUE(drew_hint(recorded_frame(*button)));
}

}  // namespace
}  // namespace quillfen::logs
