// The details window, events tab and YAML tab drawn headless for a few
// frames in each state, plus their small rules: line numbers, the pod
// action buttons and the details window's overdue events read; the
// selection dialogs in each of their states.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <map>
#include <thread>

#include "app/details/details_window.hpp"
#include "app/events/events_view.hpp"
#include "app/selection/selection_dialogs.hpp"
#include "app/ui/palette.hpp"
#include "app/yaml/yaml_tab.hpp"
#include "tests/details_headless.hpp"

using namespace quillfen;
using namespace std::chrono_literals;

namespace {

using details_testing::Headless;

// The summary status says Running while the one container waits in CrashLoopBackOff, so the window
// has to show a pod status and a container state that disagree.
ObjectSummary pod() {
  ObjectSummary o;
  o.name = "web-1";
  o.namespace_ = "shop";
  o.kind = "Pod";
  o.context = "fake";
  o.status = "Running";
  o.age = "2024-05-01T10:00:00Z";
  o.labels = {{"app", "web"}};
  o.api_version = "v1";
  o.resource_plural = "pods";
  PodDetails p;
  p.phase = "Running";
  p.containers = {{"app", false, 2, "Waiting", std::string("CrashLoopBackOff")}};
  p.timeline = {{"2024-05-01T10:00:00Z", PodMomentKind::Created, {}, false, false, {}, {}, {}}};
  o.pod_details = p;
  return o;
}

// Builds a loader that ignores its target and sends the answer before it hands the receiver back,
// so no thread or wait is involved. The result is captured by copy, which lets each call answer
// again. The sender is destroyed on return, so the sent value must stay readable after it.
objects_events::EventsLoader answered(objects_events::EventsResult result) {
  return [result](const ObjectTarget&) {
    auto [tx, rx] = bg::channel<objects_events::EventsResult>();
    tx.send(result);
    return rx;
  };
}

TEST_F(Headless, DetailsWindowStates) {
  std::vector<objects_events::EventRow> rows = {
      {"2024-05-01T10:00:00Z", {}, "Normal", "Pulled", "Pulled image \"nginx:1\"", 1},
      {"2024-05-01T10:01:00Z",
       {},
       "Warning",
       "BackOff",
       "Back-off restarting failed container",
       4}};
  auto d = objects::open_details(pod(), 7, answered(rows), {});
  objects::DetailsOutcome out;
  // Nothing here calls poll_details, so opening or drawing the window has to take the waiting
  // answer in by itself.
  for (int i = 0; i < 3; ++i)
    frame([&] { out = objects::object_details_window(i18n::Language::En, d, {"app=web"}); });
  ASSERT_TRUE(std::holds_alternative<objects_events::EventsLoaded>(d.events));
  EXPECT_FALSE(out.close);

  // An events read that never answers fails in time.
  auto hanging = [](const ObjectTarget&) {
    // The static pair keeps the sender alive after the lambda returns, so the channel stays open
    // and silent. A local sender would be destroyed at once, which is a closed channel and not a
    // slow answer.
    static auto pair = bg::channel<objects_events::EventsResult>();
    return pair.second;
  };
  auto slow = objects::open_details(pod(), 8, hanging, {});
  // The time is passed in, so the test jumps 31 seconds ahead without sleeping. The read's time
  // limit must not be longer than that.
  objects::poll_details(slow, std::chrono::steady_clock::now() + 31s);
  ASSERT_TRUE(std::holds_alternative<objects_events::EventsFailed>(slow.events));
  frame([&] { objects::object_details_window(i18n::Language::De, slow, {}); });
}

TEST(DetailsRulesTest, PodActions) {
  // Of these phases just Pending turns the first flag off, and just Running turns the second on.
  // An unknown phase is treated like Failed: first on, second off.
  EXPECT_EQ(objects::pod_actions_enabled(std::string("Pending")), std::make_pair(false, false));
  EXPECT_EQ(objects::pod_actions_enabled(std::string("Running")), std::make_pair(true, true));
  EXPECT_EQ(objects::pod_actions_enabled(std::nullopt), std::make_pair(true, false));
  EXPECT_EQ(objects::pod_actions_enabled(std::string("Failed")), std::make_pair(true, false));
}

TEST_F(Headless, EventsTabStates) {
  objects_events::EventsTabState s;
  std::uint64_t counter = 0;
  objects_events::EventsTabEnv env;
  // The env holds a plain pointer to the local counter, so the counter must outlive each frame
  // drawn with this env.
  env.request_counter = &counter;
  // The first field is the word Unknown where other rows have a timestamp, so the table must draw
  // a row whose time can't be parsed.
  env.loader = answered(std::vector<objects_events::EventRow>{
      {"Unknown", {}, "Warning", "Failed", "failed to pull kube-system/coredns", 9}});
  frame([&] { objects_events::events_table(s, env); });  // no target
  // This call gets no env and so no loader; the read is started and collected by the events_table
  // calls in the frames that follow.
  objects_events::set_events_target(s, {"fake", "shop", "Pod", "web-1", "", "v1", "pods"});
  for (int i = 0; i < 3; ++i) frame([&] { objects_events::events_table(s, env); });
  ASSERT_TRUE(std::holds_alternative<objects_events::EventsLoaded>(s.load));
  // No field of the loaded row contains this text, so the frame draws a loaded list with no row
  // left to show.
  s.filter = "nothing";
  frame([&] { objects_events::events_table(s, env); });
  // Writing the state directly reaches the error drawing without a failing loader. The filter from
  // the step before is still set.
  s.load = objects_events::EventsFailed{"Failed to list events: boom"};
  frame([&] { objects_events::events_table(s, env); });
}

TEST(YamlLinesTest, SplitAndNumbers) {
  // Empty text still counts as one line, and a final newline adds an empty last line. Only the
  // newline splits, so a carriage return stays at the end of its line. The results are
  // string_views and own no text, so the source must outlive them.
  EXPECT_EQ(yaml::split_lines("").size(), 1u);
  EXPECT_EQ(yaml::split_lines("a\nb\n"), (std::vector<std::string_view>{"a", "b", ""}));
  EXPECT_EQ(yaml::split_lines("a\r\nb"), (std::vector<std::string_view>{"a\r", "b"}));
  // Zero still takes one digit, and the width grows between 9 and 10. Numbers are padded on the
  // left: 1 in width 2 becomes a space and 1.
  EXPECT_EQ(yaml::number_width(0), 1u);
  EXPECT_EQ(yaml::number_width(9), 1u);
  EXPECT_EQ(yaml::number_width(10), 2u);
  EXPECT_EQ(yaml::line_number(1, 2), " 1");
}

TEST_F(Headless, YamlTabStates) {
  yaml::YamlWorkerOptions o;
  o.repaint = [] {};
  o.fetch = [](const yaml::YamlRequest&) -> std::expected<std::string, std::string> {
    return std::string("apiVersion: v1\nkind: Secret\ndata:\n  k: '********'\n");
  };
  auto s = yaml::spawn_yaml_worker(o);
  frame([&] { yaml::yaml_tab_ui(i18n::Language::En, s); });
  yaml::open_yaml(s, ObjectTarget{"fake", "shop", "Secret", "s1", "", "v1", "secrets"});
  // Waits at least 200 times 5 ms, about a second, before giving up, so a stuck worker fails the
  // check below and doesn't hang the run. Frames go on being drawn meanwhile, which covers the
  // busy state.
  for (int i = 0; i < 200 && yaml::yaml_busy(s); ++i) {
    frame([&] { yaml::yaml_tab_ui(i18n::Language::En, s); });
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(std::holds_alternative<yaml::YamlLoaded>(s.view));
  // The loop can end before any frame has shown the loaded text, so one more is drawn.
  frame([&] { yaml::yaml_tab_ui(i18n::Language::En, s); });
}

// Each state draws its dialogs: both modal windows are on screen with
// their content, the namespaces list shows its rows, and a failed kubeconfig
// read adds its error line to the contexts dialog.
TEST_F(Headless, SelectionDialogsEveryState) {
  using Phase = objects_selection::ContextsStatus::Phase;
  // ImGui keeps a window object after the code stops submitting it, so finding the name isn't
  // enough. Active tells whether the last frame submitted it, and the vertex count whether it drew
  // anything.
  auto drawn = [](const char* name) -> const ImGuiWindow* {
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w && w->Active && w->DrawList->VtxBuffer.Size > 0 ? w : nullptr;
  };
  // ImGui builds a child window's name from its parent's name, its own and an id, so the list is
  // found by part of its name.
  auto child_drawn = [](std::string_view part) {
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(w->Name).find(part) != std::string_view::npos && w->Active &&
          w->DrawList->VtxBuffer.Size > 0)
        return true;
    return false;
  };
  objects::SelectionScope s;
  s.contexts = {"a", "b"};
  s.loaded_contexts = s.contexts;
  // The name default occurs in both contexts, so a row is identified by context and name together;
  // the selection below uses the same pairs.
  s.namespaces = {
      {"a", "default", "Active"}, {"a", "old", "Terminating"}, {"b", "default", "Active"}};
  for (const auto& e : s.namespaces) s.selected.emplace(e.context, e.name);
  s.contexts_dialog_open = s.namespaces_dialog_open = true;
  s.errors = {{"b", "forbidden"}};
  objects_selection::ContextsStatus status;
  std::map<Phase, float> heights;
  for (auto phase : {Phase::NotRead, Phase::Failed, Phase::Read}) {
    status.phase = phase;
    // The error text and the contexts are the same in each phase, so a difference in height can
    // come from the phase alone.
    status.error = "Failed to read kubeconfig: boom";
    status.contexts = {KubeContextInfo{"a", "a", "admin", std::nullopt, "https://x", true}};
    for (int i = 0; i < 2; ++i)  // auto-sized windows settle in their second frame
      frame([&] {
        objects_selection::context_picker(i18n::Language::En, s);
        objects_selection::contexts_dialog(i18n::Language::En, s, status);
        objects_selection::namespaces_dialog(i18n::Language::Ja, s);
      });
    const ImGuiWindow* contexts = drawn("contexts-dialog");
    ASSERT_NE(contexts, nullptr) << static_cast<int>(phase);
    ASSERT_NE(drawn("namespaces-dialog"), nullptr) << static_cast<int>(phase);
    EXPECT_TRUE(child_drawn("namespaces-list")) << static_cast<int>(phase);
    // ImGui works ContentSize out at Begin from the layout of the frame before. After two frames
    // it therefore describes this phase; after one it would still hold the previous phase's
    // height.
    heights[phase] = contexts->ContentSize.y;
  }
  EXPECT_GT(heights[Phase::Failed], heights[Phase::NotRead]) << "the error line is drawn";
  s.search = "nothing";
  s.loading = true;
  frame([&] { objects_selection::namespaces_dialog(i18n::Language::En, s); });
  EXPECT_NE(drawn("namespaces-dialog"), nullptr);
  EXPECT_EQ(drawn("contexts-dialog"), nullptr) << "not drawn this frame";
  s.contexts.clear();
  frame([&] { objects_selection::namespaces_dialog(i18n::Language::En, s); });
  EXPECT_NE(drawn("namespaces-dialog"), nullptr);
  // The contexts dialog was left out of the last two frames, yet its open flag must survive:
  // drawing the namespaces dialog doesn't touch it.
  EXPECT_TRUE(s.contexts_dialog_open);
}

// Every span style of a highlighted message stays readable on the event
// cards and the panel in each theme (contrast at least 3:1), also the
// quoted texts, which are white on the dark themes only.
TEST_F(Headless, HighlightedSpansReadableInEveryTheme) {
  // WCAG relative luminance: each sRGB channel is made linear, then weighted, with green counting
  // most. Alpha plays no part.
  auto luminance = [](const ImVec4& c) {
    auto lin = [](float v) {
      return v <= 0.03928f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    };
    return 0.2126f * lin(c.x) + 0.7152f * lin(c.y) + 0.0722f * lin(c.z);
  };
  // The lighter colour goes on top whatever the argument order, so the ratio is at least 1: black
  // on white gives 1.05 / 0.05 = 21, equal colours give 1.
  auto contrast = [&](const ImVec4& a, const ImVec4& b) {
    const float la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
  };
  using objects_events::MessageStyle;
  for (auto theme :
       {palette::ThemeMode::Dark, palette::ThemeMode::Light, palette::ThemeMode::Contrast}) {
    palette::apply_theme(theme);
    // Colours are read after apply_theme because they follow the current theme; read earlier, they
    // would belong to the previous one.
    const auto c = view_look::view_colours();
    const auto& p = palette::current_palette();
    for (auto style : {MessageStyle::Plain, MessageStyle::Quoted, MessageStyle::Error,
                       MessageStyle::Warning, MessageStyle::Success})
      for (const auto& bg : {p.bg1.vec4(), p.bg2.vec4()})
        EXPECT_GE(contrast(objects_events::span_colour(style, c), bg), 3.0f)
            << static_cast<int>(theme) << " style " << static_cast<int>(style);
  }
  // The theme is shared state, so it is set back to Dark for later tests. A failed EXPECT doesn't
  // leave the test, so this line is still reached.
  palette::apply_theme(palette::ThemeMode::Dark);
}

}  // namespace
