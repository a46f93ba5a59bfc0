// The objects tab's header and dialogs drawn headless: the scale dialog
// offers Scale only for a changed count and only on a click on it, the read-state slot keeps its
// width whether the "slow to answer" note shows or not, the search block
// goes to a line of its own in a narrow panel, the search field keeps at
// most 50 characters, and the read time's text.
#include "app/objects/objects_view.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/objects/objects_model.hpp"
#include "app/objects/objects_tab.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "tests/details_headless.hpp"
#include "tests/scoped_env.hpp"
#include "tests/ui_context.hpp"

using namespace quillfen;
using quillfen::details_testing::Headless;

namespace {

ImVec2 centre(const ImRect& r) {
  return ImVec2((r.Min.x + r.Max.x) / 2, (r.Min.y + r.Max.y) / 2);
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

TEST_F(Headless, ScaleIsOfferedOnlyForAChangedCount) {
  std::int32_t count = 3;
  bool negative = false;
  objects::ScaleAnswer answer = objects::ScaleAnswer::Open;
  ImRect scale;
  bool disabled = false;
  auto body = [&] {
    answer = objects::scale_dialog_body(i18n::Language::En, std::string("shop"), "api", 3, count,
                                        negative);
    scale = GImGui->LastItemData.Rect;  // the Scale button is the body's last item
    disabled = (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
  };
  frame(body);
  frame(body);
  EXPECT_TRUE(disabled);
  frame(body, centre(scale), true);
  frame(body, centre(scale), false);
  EXPECT_EQ(answer, objects::ScaleAnswer::Open) << "a click on the disabled button does nothing";
  count = 4;
  frame(body);
  EXPECT_FALSE(disabled);
  // A press elsewhere dragged onto the button and released there is no click.
  frame(body, ImVec2(scale.Min.x - 40, scale.Min.y - 40), true);
  frame(body, centre(scale), true);
  frame(body, centre(scale), false);
  EXPECT_EQ(answer, objects::ScaleAnswer::Open) << "a release after a drag onto the button";
  frame(body);
  frame(body, centre(scale), true);
  frame(body, centre(scale), false);
  EXPECT_EQ(answer, objects::ScaleAnswer::Confirm);
}

// A count typed into the field: a negative one never scales (kubectl refuses
// --replicas=-2 too) and the count row stays at 0; a count above the range
// is held at its top; Increase, or a count that can be had, lifts the refusal.
TEST_F(Headless, ATypedNegativeCountIsRefused) {
  std::int32_t count = 3;
  bool negative = false;
  bool confirmed = false;
  ImRect scale;
  bool disabled = false;
  auto body = [&] {
    confirmed |= objects::scale_dialog_body(i18n::Language::En, std::string("shop"), "frontend", 3,
                                            count, negative) == objects::ScaleAnswer::Confirm;
    scale = GImGui->LastItemData.Rect;
    disabled = (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
  };
  // Where an item of the body is, found by hovering a grid over it.
  const auto find = [&](const char* label, const char* inner) -> std::optional<ImVec2> {
    ImGuiID id = 0;
    frame([&] {
      body();
      ImGui::PushID("scale-dialog-body");
      if (inner) ImGui::PushID(label);
      id = ImGui::GetID(inner ? inner : label);
      if (inner) ImGui::PopID();
      ImGui::PopID();
    });
    return quillfen::testing::HeadlessGui::find_hovered(id, ImVec2(380, 300), ImVec2(4, 3),
                                                        [&](ImVec2 at) { frame(body, at); });
  };
  const auto field = find("##count", nullptr);
  const auto increase = find("increase", "icon");  // an icon button's own id
  ASSERT_TRUE(field && increase);
  auto& io = ImGui::GetIO();
  const auto type = [&](const char* text) {
    io.KeyCtrl = true;  // Ctrl+click turns the field into a text field
    frame(body, *field, true);
    frame(body, *field, false);
    io.KeyCtrl = false;
    io.AddInputCharactersUTF8(text);  // over the selected text
    frame(body, *field);
    frame(body, *field);
  };
  const auto click = [&](ImVec2 at) {
    frame(body, at, true);  // the press ends the typing, the release clicks
    frame(body, at, false);
    frame(body);
  };
  struct Case {
    const char* typed;
    std::int32_t count;
    bool offered;
  };
  for (const Case& c : {Case{"-2", 0, false}, Case{"5000", 1000, true}, Case{"-0", 0, true},
                        Case{"-99999999999", 0, false}, Case{"-1", 0, false}}) {
    type(c.typed);
    EXPECT_EQ(count, c.count) << c.typed;
    confirmed = false;
    click(centre(scale));
    EXPECT_EQ(count, c.count) << c.typed;
    EXPECT_EQ(disabled, !c.offered) << c.typed;
    EXPECT_EQ(confirmed, c.offered) << c.typed;
  }
  const auto drawn = [&] {
    frame([&] {
      capture::begin_frame();
      body();
    });
    return nlohmann::json::parse(capture::finish_frame())["views"]["window"]["lines"].dump();
  };
  EXPECT_NE(drawn().find("A replica count cannot be negative"), std::string::npos);
  EXPECT_EQ(drawn().find("0 replicas stops every pod"), std::string::npos);
  click(*increase);
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(disabled) << "Increase set a count that can be scaled to";
  EXPECT_EQ(drawn().find("A replica count cannot be negative"), std::string::npos);
}

TEST_F(Headless, ReadStateKeepsItsWidthWhileTheSlowNoteComesAndGoes) {
  objects::ObjectListState list;
  list.loaded = true;
  objects_view::HeaderInputs in;
  in.period = std::chrono::milliseconds(500);
  auto right_edge = [&](std::uint64_t answered_ms) {
    list.loaded_at->store(answered_ms);
    float edge = 0;
    frame([&] {
      ImGui::Button("before");
      ImGui::SameLine(0, 10);
      objects_view::read_state_slot(list, i18n::Language::En, in, ImGui::GetCursorPosY());
      ImGui::SameLine(0, 12);
      edge = ImGui::GetCursorPosX();  // where the Columns button goes
    });
    return edge;
  };
  const float fresh = right_edge(now_ms());
  const float late = right_edge(now_ms() - 10'000);
  list.loaded = false;
  list.busy = true;
  const float spinning = right_edge(0);
  EXPECT_GT(fresh, 100.0f);
  EXPECT_EQ(fresh, late);
  EXPECT_EQ(fresh, spinning);
}

TEST_F(Headless, SearchFieldKeepsFiftyCharacters) {
  objects::ObjectListState list;
  ImRect field;
  auto bar = [&] {
    objects_view::search_bar(list, i18n::Language::En);
    field = GImGui->LastItemData.Rect;  // no read yet: the field is the last item
  };
  frame(bar);
  frame(bar, centre(field), true);
  frame(bar, centre(field), false);
  std::string typed;
  for (int i = 0; i < 60; ++i) typed += "\xc3\xa9";  // é, two bytes each
  ImGui::GetIO().AddInputCharactersUTF8(typed.c_str());
  frame(bar, centre(field), false);
  EXPECT_EQ(fonts::code_points(list.filter.search).size(), 50u);
  EXPECT_EQ(list.filter.search.size(), 100u);
}

// A panel too narrow for the whole header puts the search block (field, read
// time, duration, count) on a line of its own instead of over the buttons;
// a wide one keeps it on the buttons' line.
TEST_F(Headless, TheSearchBlockWrapsInANarrowPanel) {
  objects::ObjectListState list;
  list.loaded = true;
  list.loaded_at->store(now_ms());
  objects_view::HeaderInputs in;
  const std::function<void(i18n::Language)> picker = [](i18n::Language) {
    ImGui::Button("Contexts 1");
  };
  in.scope_picker = &picker;  // as under the window's scope bar
  auto lines_at = [&](float width) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 300));
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
    capture::begin_frame();
    objects_view::header_row(list, i18n::Language::En, in);
    ImGui::End();
    ImGui::Render();
    return nlohmann::json::parse(capture::finish_frame())["views"]["window"]["lines"]
        .get<std::vector<std::string>>();
  };
  auto line_with = [](const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return l;
    return std::string();
  };
  const auto wide = lines_at(1200);
  EXPECT_NE(line_with(wide, "Columns").find("read at"), std::string::npos)
      << "a wide panel keeps the block on the buttons' line";
  const auto narrow = lines_at(560);
  ASSERT_FALSE(line_with(narrow, "Columns").empty()) << ::testing::PrintToString(narrow);
  EXPECT_EQ(line_with(narrow, "Columns").find("read at"), std::string::npos)
      << line_with(narrow, "Columns");
  EXPECT_FALSE(line_with(narrow, "read at").empty());
}

TEST(ObjectsViewText, ReadTimeAndCharacterCuts) {
  quillfen::testing::ScopedEnv tz("TZ", "UTC");
  tzset();
  EXPECT_EQ(objects_view::read_time_text(0), "00:00:00");
  EXPECT_EQ(objects_view::read_time_text(1'700'000'000'123), "22:13:20");
  tzset();

  EXPECT_EQ(fonts::utf8_prefix_bytes("abc", 2), 2u);
  EXPECT_EQ(fonts::utf8_prefix_bytes("abc", 5), 3u);
  EXPECT_EQ(fonts::utf8_prefix_bytes("\xc3\xa9\xe6\x97\xa5x", 2), 5u);  // é, 日 whole
  EXPECT_EQ(fonts::utf8_prefix_bytes("", 0), 0u);
}

}  // namespace

// Under the window's scope picker the header starts with the link button: a
// click detaches the panel (it picks its own contexts), another links it.
// The link button: its hover text says what a click does; a click detaches
// the panel, which then shows its own context menu (keeping the contexts it
// had) in place of the window's picker, and a second click links it back.
TEST_F(Headless, TheLinkButtonDetachesAndLinksThePanel) {
  objects::ObjectListState list;
  list.contexts = {"demo"};
  objects_view::HeaderInputs in;
  const std::function<void(i18n::Language)> picker = [](i18n::Language) {
    ImGui::Button("Shared scope");
  };
  in.scope_picker = &picker;
  ImVec2 start;
  auto body = [&] {
    start = ImGui::GetCursorScreenPos();
    objects_view::header_row(list, i18n::Language::En, in);
  };
  frame(body);
  const ImVec2 at(start.x + 7, start.y + ImGui::GetFrameHeight() / 2);
  // What a frame with the pointer on the button drew.
  const auto drawn = [&] {
    frame(body, at);
    frame(
        [&] {
          capture::begin_frame();
          body();
        },
        at);
    return nlohmann::json::parse(capture::finish_frame())["views"]["window"]["lines"].dump();
  };
  struct Step {
    bool detached;
    const char* hover;
    const char* scope;  // drawn in the header
    const char* not_drawn;
  };
  for (const Step& s :
       {Step{true, "Link back to global contexts", "demo", "Shared scope"},
        Step{false, "Detach panel (local contexts)", "Shared scope", "Link back"}}) {
    const std::string before = drawn();
    EXPECT_NE(
        before.find(s.detached ? "Detach panel (local contexts)" : "Link back to global contexts"),
        std::string::npos)
        << before;
    frame(body, at, true);
    frame(body, at, false);
    EXPECT_EQ(list.detached, s.detached);
    const std::string after = drawn();
    EXPECT_NE(after.find(s.hover), std::string::npos) << after;
    EXPECT_NE(after.find(s.scope), std::string::npos) << after;
    EXPECT_EQ(after.find(s.not_drawn), std::string::npos) << after;
    EXPECT_EQ(list.contexts, std::vector<std::string>{"demo"});
  }
}

namespace {

// The pods' table at a width: the lines the shot frame's record reads, and
// the name column's width.
std::pair<std::vector<std::string>, float> table_lines(const std::vector<std::string>& names,
                                                       float width) {
  quillfen::testing::HeadlessGui gui(ImVec2(width, 800));
  objects::ObjectListState list;
  list.selected_types = objects::kinds_with_group_version({"Pod"});
  std::vector<ObjectSummary> pods;
  for (const auto& n : names) {
    ObjectSummary s;
    s.name = n;
    s.namespace_ = "shop";
    s.kind = "Pod";
    s.context = "demo";
    s.status = "Running";
    s.api_version = "v1";
    s.resource_plural = "pods";
    pods.push_back(std::move(s));
  }
  list.rows = objects_model::build_row_views(i18n::Language::En, std::move(pods), 0);
  objects::refresh_order(list);
  objects::ObjectListActions actions;
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i)
    quillfen::testing::HeadlessGui::frame(ImVec2(width, 800), [&] {
      if (i == 2) capture::begin_frame();
      objects_view::objects_table(list, i18n::Language::En, actions);
    });
  const float column = GImGui->Tables.GetByIndex(0)->Columns[1].WidthGiven;
  return {nlohmann::json::parse(capture::finish_frame())["views"]["window"]["lines"]
              .get<std::vector<std::string>>(),
          column};
}

// A name's width in the table's face (a context must be current).
float mono_width(const std::string& name) {
  quillfen::testing::HeadlessGui gui;
  ImGui::NewFrame();
  ImGui::PushFont(fonts::get(fonts::Face::Mono, fonts::kBody));
  const float w = ImGui::CalcTextSize(name.c_str()).x;
  ImGui::PopFont();
  ImGui::EndFrame();
  return w;
}

bool drawn(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

}  // namespace

// Generated pod names differ only at their end: the name column is as wide
// as the longest name shown needs (up to its cap), so each reads whole; a
// name past the cap ends with an ellipsis instead of being cut unmarked.
TEST(ObjectsTable, NamesReadWholeOrEndWithAnEllipsis) {
  const std::vector<std::string> names{"payments-ttvvpjlnh6-x2k4p", "payments-ttvvpjlnh6-q9z7m",
                                       "frontend-fc64njgzkw-7hd2s", "frontend-fc64njgzkw-m4t8x"};
  for (const float width : {1536.0f, 1100.0f, 700.0f}) {
    const auto [lines, column] = table_lines(names, width);
    for (const auto& n : names) EXPECT_TRUE(drawn(lines, n + " ")) << n << " at " << width;
    EXPECT_GE(column, mono_width(names[0])) << width;
  }
  const std::string longest = "batch-" + std::string(80, 'q') + "-z9";
  const auto [lines, column] = table_lines({longest, "web-1"}, 1536);
  EXPECT_EQ(column, 420.0f) << "the column's cap";
  EXPECT_FALSE(drawn(lines, longest));
  EXPECT_TRUE(drawn(lines, "batch-qqqq")) << "the cut name still shows its start";
  EXPECT_TRUE(drawn(lines, "qq\xe2\x80\xa6 ")) << "and ends with an ellipsis";
  EXPECT_TRUE(drawn(lines, "web-1 "));
}
