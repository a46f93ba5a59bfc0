// The frames the window draws after a change: the last one drawn must show
// the settled layout, since the window then waits for the next event. Much
// of the toolkit sizes itself by the previous frame, so each case compares
// what the last frame drew with what further frames draw.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>

#include "app/ui/repaint.hpp"
#include "ui_context.hpp"

using namespace quillfen;

namespace {

using Input = std::function<void(int frame)>;

// The window's loop over the toolkit: frames while the settle count is due,
// `input` run before each one, a release seen in a frame counted after it.
int run_frames(ui::SettleFrames& settle, const Input& input, const std::function<void()>& draw) {
  int drawn = 0;
  while (settle.due()) {
    settle.frame_started();
    input(drawn);
    quillfen::testing::HeadlessGui::frame(ImVec2(800, 600), draw);
    ++drawn;
    for (const bool released : ImGui::GetIO().MouseReleased)
      if (released) settle.released();
  }
  return drawn;
}

void extra_frames(const std::function<void()>& draw) {
  for (int i = 0; i < 6; ++i) quillfen::testing::HeadlessGui::frame(ImVec2(800, 600), draw);
}

const Input kNoInput = [](int) {};

// A quick click: the press seen by the first frame, the release by the next.
Input quick_click(ImVec2 at) {
  return [at](int frame) {
    auto& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = frame == 0;
  };
}

}  // namespace

// A click on a button opens a card the frame after (as the maps open theirs):
// its table of keys and values fits its columns to what they drew.
TEST(SettleFrames, AClickLeavesTheCardItOpenedWithItsColumnsFitted) {
  quillfen::testing::HeadlessGui gui;
  bool asked = false, open = false;
  float key_room = 0, key_width = 0;
  const auto draw = [&] {
    if (asked) open = true;  // the request is carried out in the next frame
    if (ImGui::Button("Open")) asked = true;
    if (!open) return;
    if (ImGui::BeginTable("card", 2, ImGuiTableFlags_SizingFixedFit)) {
      for (const char* key : {"Namespace", "Containers"}) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        key_room = ImGui::GetContentRegionAvail().x;
        key_width = ImGui::CalcTextSize(key).x;
        ImGui::TextUnformatted(key);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("0 / 1 ready");
      }
      ImGui::EndTable();
    }
  };
  ui::SettleFrames settle;
  run_frames(settle, kNoInput, draw);
  ASSERT_FALSE(open);
  settle.input();
  run_frames(settle, quick_click(ImVec2(20, 16)), draw);
  ASSERT_TRUE(open);
  const float shown = key_room;
  EXPECT_GE(shown, key_width) << "the last frame drawn cut the keys";
  extra_frames(draw);
  EXPECT_EQ(shown, key_room);
}

// A key typed into a field whose list is computed at the frame's start (as
// the command palette's): the list grows the frame after, and the window
// that fits its contents the frame after that.
TEST(SettleFrames, AKeyLeavesAFittingWindowAtItsNewSize) {
  quillfen::testing::HeadlessGui gui;
  std::string query;
  const auto draw = [&] {
    const int rows = 3 * static_cast<int>(query.size() + 1);
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    ImGui::Begin("fits", nullptr,
                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoDecoration);
    if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", query.c_str());
    if (ImGui::InputText("##query", buf, sizeof buf)) query = buf;
    ImGui::BeginChild("list", ImVec2(300, 20.0f * static_cast<float>(rows)));
    for (int r = 0; r < rows; ++r) ImGui::Text("row %d", r);
    ImGui::EndChild();
    ImGui::End();
  };
  const auto height = [] { return ImGui::FindWindowByName("fits")->Size.y; };
  ui::SettleFrames settle;
  run_frames(settle, kNoInput, draw);
  const float before = height();
  settle.input();
  run_frames(settle, [](int frame) { if (frame == 0) ImGui::GetIO().AddInputCharacter('b'); },
             draw);
  ASSERT_EQ(query, "b");
  const float shown = height();
  EXPECT_GT(shown, before) << "the last frame drawn kept the window's old size";
  extra_frames(draw);
  EXPECT_EQ(shown, height());
}
