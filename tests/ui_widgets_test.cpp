// The toolkit layer and the shell's overlays, driven frame by frame in a
// toolkit context without a window.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "app/ui/capture.hpp"
#include "app/ui/confirm.hpp"
#include "app/ui/dock_view.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/input.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/modal.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/widgets.hpp"
#include "app/window/command_palette.hpp"
#include "app/window/layout.hpp"
#include "app/window/toasts.hpp"
#include "ui_context.hpp"

using namespace quillfen;

namespace {

constexpr int kEnter = 257, kEscape = 256, kUp = 265, kDown = 264;

class Gui : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_.emplace();
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    io.KeyMap[ImGuiKey_Escape] = kEscape;
    io.KeyMap[ImGuiKey_UpArrow] = kUp;
    io.KeyMap[ImGuiKey_DownArrow] = kDown;
    io.KeyMap[ImGuiKey_Backspace] = 259;
    io.MousePos = ImVec2(5, 790);
  }
  void TearDown() override { gui_.reset(); }
  std::optional<quillfen::testing::HeadlessGui> gui_;

  // One frame; `keys` are held during it (pressed when not held before).
  void frame(const std::function<void()>& draw, std::initializer_list<int> keys = {},
             bool mouse_down = false) {
    ImGuiIO& io = ImGui::GetIO();
    for (auto& k : io.KeysDown) k = false;
    for (int k : keys) io.KeysDown[k] = true;
    io.MouseDown[0] = mouse_down;
    ImGui::NewFrame();
    draw();
    ui::end_modal_frame();
    ImGui::Render();
  }
  void click(ImVec2 at, const std::function<void()>& draw) {
    ImGui::GetIO().MousePos = at;
    frame(draw);
    frame(draw, {}, true);
    frame(draw);
  }
  static ImRect window_rect(const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w ? w->Rect() : ImRect();
  }
};

widgets::ConfirmRequest question(bool danger = false) {
  return {"Delete pod", "The pod web-1 will be deleted.", "Delete", "Cancel", danger, std::nullopt};
}

}  // namespace

// A text cut to a width: whole when it fits, else the longest start that
// fits with an ellipsis, never splitting a character.
TEST_F(Gui, FitTextCutsWithAnEllipsis) {
  ImGui::NewFrame();
  const auto width = [](const std::string& t) { return ImGui::CalcTextSize(t.c_str()).x; };
  const std::string ellipsis = "\xe2\x80\xa6";
  EXPECT_EQ(widgets::fit_text("web-1", width("web-1")), "web-1");
  EXPECT_EQ(widgets::fit_text("", 0), "");
  for (const std::string t :
       {"payments-ttvvpjlnh6-x2k4p", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"}) {
    for (const float w : {width(t) - 1, width(t) / 2, 1.0f}) {
      const std::string cut = widgets::fit_text(t, w);
      ASSERT_TRUE(cut.ends_with(ellipsis)) << t << " " << w;
      const std::string start = cut.substr(0, cut.size() - ellipsis.size());
      EXPECT_TRUE(t.starts_with(start)) << cut;
      EXPECT_TRUE(start.empty() || width(cut) <= w) << cut;
      // One character more would not fit.
      const std::size_t next =
          start.size() + ((static_cast<unsigned char>(t[start.size()]) >= 0xC0) ? 2 : 1);
      EXPECT_GT(width(t.substr(0, next) + ellipsis), w) << cut;
    }
  }
  ImGui::EndFrame();
}

// A long tooltip is wrapped, so it stays on the display; a short one stays
// one line. (The record keeps a wrapped text as one run: the tooltip's own
// window tells its shape.)
TEST_F(Gui, TooltipsWrapLongTexts) {
  const std::string long_text =
      "Usage unknown on a-context-with-a-long-name: this account may not read the metrics API "
      "(metrics.k8s.io), and node stats need get on nodes/proxy, so nothing here can be shown.";
  float em = 0;
  struct Shown {
    std::string drawn;
    ImVec2 size;
  };
  const auto show = [&](const std::string& text) {
    auto draw = [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 300));
      ImGui::Begin("tooltip-host", nullptr, ImGuiWindowFlags_NoDecoration);
      em = ImGui::GetFontSize();
      widgets::tooltip(text);
      ImGui::End();
    };
    frame(draw);  // a tooltip is measured in its first frame, shown from its second
    frame(draw);
    capture::begin_frame();
    frame(draw);
    Shown out;
    const auto record = nlohmann::json::parse(capture::finish_frame());
    for (const auto& view : record["views"])
      for (const auto& line : view["lines"]) out.drawn += line.get<std::string>() + "\n";
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) out.size = w->Size;
    return out;
  };
  const Shown long_tip = show(long_text);
  EXPECT_NE(long_tip.drawn.find(long_text), std::string::npos) << long_tip.drawn;
  const Shown short_tip = show("Previous container");
  EXPECT_NE(short_tip.drawn.find("Previous container"), std::string::npos);
  EXPECT_LT(short_tip.size.x, 15 * em);
  EXPECT_GT(long_tip.size.x, 20 * em);
  EXPECT_LE(long_tip.size.x, 37 * em);
  EXPECT_GE(long_tip.size.y, short_tip.size.y + 2 * em);  // three lines at least
}

TEST_F(Gui, ConfirmModalAnswers) {
  std::optional<widgets::ConfirmRequest> slot;
  widgets::ConfirmOutcome out = widgets::ConfirmOutcome::Confirmed;
  auto draw = [&] { out = widgets::confirm_modal(slot); };
  frame(draw);
  EXPECT_EQ(out, widgets::ConfirmOutcome::Pending);
  EXPECT_EQ(ImGui::FindWindowByName("confirm-modal"), nullptr) << "an empty slot draws nothing";

  // Enter confirms although the mouse never touched the modal.
  slot = question();
  frame(draw);
  EXPECT_EQ(out, widgets::ConfirmOutcome::Pending);
  frame(draw, {kEnter});
  EXPECT_EQ(out, widgets::ConfirmOutcome::Confirmed);
  EXPECT_FALSE(slot.has_value());

  // Escape cancels; so does a click on the backdrop.
  slot = question();
  frame(draw);
  frame(draw, {kEscape});
  EXPECT_EQ(out, widgets::ConfirmOutcome::Cancelled);
  slot = question();
  frame(draw);
  frame(draw);
  click(ImVec2(20, 20), draw);
  EXPECT_FALSE(slot.has_value());

  // A click on the cancel button wins over Enter in the same frame.
  slot = question(true);
  frame(draw);
  frame(draw);
  ImGuiWindow* w = ImGui::FindWindowByName("confirm-modal");
  ASSERT_NE(w, nullptr);
  // The last row runs from the card's right edge: confirm ("Delete"), then
  // cancel left of it.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float right = w->Pos.x + w->Size.x - 16;
  const float confirm_w = ImGui::CalcTextSize("Delete").x + style.FramePadding.x * 2;
  const float cancel_w = ImGui::CalcTextSize("Cancel").x + style.FramePadding.x * 2;
  const float row_y = w->Pos.y + w->Size.y - 26;
  ImGui::GetIO().MousePos = ImVec2(right - confirm_w - style.ItemSpacing.x - cancel_w / 2, row_y);
  frame(draw);
  frame(draw, {}, true);
  frame(draw, {kEnter}, false);
  EXPECT_EQ(out, widgets::ConfirmOutcome::Cancelled);
  // A click at the right end confirms; the card is 340 points wide at least.
  slot = question();
  frame(draw);
  frame(draw);
  w = ImGui::FindWindowByName("confirm-modal");
  EXPECT_GE(w->Size.x, 340 + 2 * 16);
  click(ImVec2(right - confirm_w / 2, row_y), draw);
  EXPECT_EQ(out, widgets::ConfirmOutcome::Confirmed);
}

// A modal sizes itself on its hidden first frame: opening one asks for the
// next frame, so it shows without waiting for input; one already open does
// not keep the window busy.
TEST_F(Gui, AnOpenedModalAsksForItsFirstVisibleFrame) {
  std::optional<widgets::ConfirmRequest> slot;
  auto draw = [&] { widgets::confirm_modal(slot); };
  frame(draw);
  ui::take_repaint_plan();
  slot = question();
  frame(draw);
  EXPECT_TRUE(ui::take_repaint_plan().now);
  frame(draw);
  EXPECT_FALSE(ui::take_repaint_plan().now);
  slot.reset();
  frame(draw);
}

TEST_F(Gui, EscapeAndBackdropCloseOnlyTheTopmostModal) {
  bool close_a = false, close_b = false;
  bool b_open = true;
  auto draw = [&] {
    ui::begin_modal("modal-a", {}, &close_a);
    ImGui::TextUnformatted("below");
    ui::end_modal();
    if (b_open) {
      ui::begin_modal("modal-b", {}, &close_b);
      ImGui::TextUnformatted("above");
      ui::end_modal();
    }
  };
  frame(draw);
  frame(draw);
  EXPECT_TRUE(ui::modal_is_topmost("modal-b"));
  EXPECT_FALSE(ui::modal_is_topmost("modal-a"));
  frame(draw, {kEscape});
  EXPECT_TRUE(close_b);
  EXPECT_FALSE(close_a);
  b_open = false;
  frame(draw);
  frame(draw);
  frame(draw, {kEscape});
  EXPECT_TRUE(close_a);
}

TEST_F(Gui, PaletteMatchesFiltersAndChooses) {
  window::PaletteItem settings{"tab-settings", "Actions", "Settings", "Ctrl+,", false, false};
  for (const char* q : {"sett", "stg", "ts", "SETT", ""})
    EXPECT_TRUE(window::entry_matches(q, settings)) << q;
  EXPECT_FALSE(window::entry_matches("zz", settings));
  window::PaletteItem ctx{"ctx:prod", "Contexts", "prod", std::nullopt, false, true};
  EXPECT_TRUE(window::entry_matches("CTX", ctx));
  EXPECT_FALSE(window::entry_matches("ctx", settings));
  EXPECT_EQ(window::lower_text("ÄÖÜ Straße"), "äöü straße");

  std::vector<window::PaletteItem> items;
  for (int i = 0; i < 70; ++i)
    items.push_back(
        {"id" + std::to_string(i), "Actions", "Entry " + std::to_string(i), {}, false, false});
  items.push_back(ctx);
  EXPECT_EQ(window::matching_entries(items, "entry", 60).size(), 60u);
  // A title that starts with the query comes first, even past the 60th match.
  std::vector<window::PaletteItem> ranked(70, {"x", "Actions", "Next entry", {}, false, false});
  ranked.push_back({"entry", "Actions", "Entry point", {}, false, false});
  const auto first = window::matching_entries(ranked, "entry", 60);
  ASSERT_EQ(first.size(), 60u);
  EXPECT_EQ(first[0], 70u);

  window::CommandPaletteState state;
  window::PaletteTexts texts{"Search", "No match", "Enter to run"};
  std::optional<window::PaletteItem> chosen;
  auto draw = [&] { chosen = window::command_palette(state, items, texts); };
  window::open_with_query(state, "   ");  // blanks match every entry
  frame(draw);
  frame(draw, {kUp});  // wraps from the first row to the 60th
  EXPECT_EQ(state.selected, 59u);
  frame(draw);
  frame(draw, {kEnter});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->id, "id59");
  EXPECT_FALSE(state.open);

  // A context entry keeps the palette open.
  window::open_with_query(state, "prod");
  frame(draw);
  frame(draw, {kEnter});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->id, "ctx:prod");
  EXPECT_TRUE(state.open);
  // A changed query resets the selection; no match: Enter does nothing.
  state.query = "zzz";
  frame(draw);
  frame(draw, {kDown});
  EXPECT_EQ(state.selected, 0u);
  frame(draw);
  frame(draw, {kEnter});
  EXPECT_FALSE(chosen);
  frame(draw);
  frame(draw, {kEscape});
  EXPECT_FALSE(state.open);
  // Command+K toggles; each opening starts empty at the first row.
  state.query = "old";
  window::toggle_palette(state);
  EXPECT_TRUE(state.open);
  EXPECT_EQ(state.query, "");
  window::toggle_palette(state);
  EXPECT_FALSE(state.open);
}

TEST_F(Gui, ToastsExpireByKindAndStack) {
  using namespace std::chrono;
  const auto t0 = steady_clock::now();
  std::vector<window::Toast> toasts{
      {"error", t0, window::toast_lifetime(window::ToastKind::Error), window::ToastKind::Error},
      {"info", t0, window::toast_lifetime(window::ToastKind::Info), window::ToastKind::Info}};
  auto next = window::expire_toasts(toasts, t0 + seconds(1));
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, seconds(4));
  window::expire_toasts(toasts, t0 + seconds(5));
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].text, "error");
  EXPECT_FALSE(window::expire_toasts(toasts, t0 + seconds(12)));
  EXPECT_TRUE(toasts.empty());
  // Created "in the future" (clock skew): age counts as zero.
  toasts = {{"late", t0 + seconds(3), seconds(5), window::ToastKind::Success}};
  EXPECT_EQ(*window::expire_toasts(toasts, t0), seconds(5));
}

TEST_F(Gui, TextHelpers) {
  EXPECT_EQ(widgets::trim_label("Namespace:  "), "Namespace");
  EXPECT_EQ(widgets::trim_label("a:b"), "a:b");
  EXPECT_EQ(widgets::trim_label(": :: "), "");
  EXPECT_EQ(widgets::ellipsize("  a\n\tb  ", 10), "a b");
  EXPECT_EQ(widgets::ellipsize("abcdefghij", 10), "abcdefghij");
  EXPECT_EQ(widgets::ellipsize("abcdefghijk", 10), "abcdefghi\xe2\x80\xa6");
  EXPECT_EQ(widgets::ellipsize("日本語のテキスト", 4), "日本語\xe2\x80\xa6");
  std::vector<std::string> list{"a", "b", "a"};
  widgets::toggle_string(list, "a");
  EXPECT_EQ(list, (std::vector<std::string>{"b", "a"}));
  std::vector<std::string> one{"b"};
  widgets::toggle_string(one, "a");
  EXPECT_EQ(one, (std::vector<std::string>{"b", "a"}));
}

TEST_F(Gui, SettingRowFlipsOnceOnSwitchOrLabel) {
  bool value = false;
  widgets::Response r;
  ImVec2 at;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("settings-test");
    at = ImGui::GetCursorScreenPos();
    r = widgets::setting_row(value, "Auto refresh", "");
    ImGui::End();
  };
  frame(draw);
  click(ImVec2(at.x + 10, at.y + 9), draw);
  EXPECT_TRUE(value);
  click(ImVec2(at.x + 60, at.y + 9), draw);  // the label
  EXPECT_FALSE(value);
}

TEST(KindIcons, StemsFromNamesPluralsAndShortNames) {
  const std::pair<const char*, const char*> cases[] = {{"Pod", "pod"},
                                                       {"Pods", "pod"},
                                                       {"po", "pod"},
                                                       {"Deployment", "deploy"},
                                                       {"deployments", "deploy"},
                                                       {"Ingress", "ing"},
                                                       {"ingresses", "ing"},
                                                       {"NetworkPolicy", "netpol"},
                                                       {"NetworkPolicies", "netpol"},
                                                       {"PodSecurityPolicies", "psp"},
                                                       {"StorageClass", "sc"},
                                                       {"StorageClasses", "sc"},
                                                       {"EndpointSlice", "ep"},
                                                       {"ds", "ds"},
                                                       {"rs", "rs"},
                                                       {"ns", "ns"},
                                                       {"sts", "sts"},
                                                       {"LIMITS", "limits"},
                                                       {"", "default"},
                                                       {"s", "default"},
                                                       {"IngressClass", "default"},
                                                       {"Widget", "default"},
                                                       {"clusterrolebindings", "crb"},
                                                       {"cronjobs", "cronjob"}};
  for (const auto& [name, stem] : cases) EXPECT_EQ(widgets::kind_icon_stem(name), stem) << name;
  for (int i = 0; i < widgets::kIconCount; ++i) {
    auto src = widgets::icon_source(static_cast<widgets::Icon>(i));
    EXPECT_TRUE(src.uri.starts_with("bytes://../assets/icons/"));
    EXPECT_NE(src.bytes.find("<svg"), std::string_view::npos) << src.uri;
  }
  EXPECT_EQ(widgets::kind_icon("pods").uri, "bytes://../assets/kube/pod.svg");
  EXPECT_FALSE(widgets::kind_icon("Widget").bytes.empty());
}

TEST(Memory, TypedTakes) {
  ui::Memory m;
  m.insert("settings-open-collector", std::string("yes"));
  EXPECT_EQ(m.take<bool>("settings-open-collector"), std::nullopt) << "another type is absent";
  EXPECT_FALSE(m.contains("settings-open-collector"));
  m.insert("graph-map-actions", std::vector<int>{1, 2});
  EXPECT_EQ(m.get<std::vector<int>>("graph-map-actions")->size(), 2u);
  EXPECT_EQ(m.take<std::vector<int>>("graph-map-actions")->size(), 2u);
  EXPECT_EQ(m.take<std::vector<int>>("graph-map-actions"), std::nullopt);
}

// A kept value whose end waits for a thread that uses the memory (a map
// panel joins its read thread): clearing the memory, as the window does
// when it closes, ends it outside the memory's lock.
TEST(Memory, ClearEndsValuesOutsideItsLock) {
  struct EndsWithAThread {
    EndsWithAThread(ui::Memory* memory, bool* in_time) : memory(memory), in_time(in_time) {}
    ~EndsWithAThread() {
      auto used = std::make_shared<std::promise<void>>();
      done = used->get_future().share();
      std::thread([m = memory, used] {
        m->contains("graph-map-actions");
        used->set_value();
      }).detach();
      *in_time = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
      *finished = done;
    }
    ui::Memory* memory;
    bool* in_time;
    std::shared_future<void> done;
    std::shared_future<void>* finished = nullptr;
  };
  ui::Memory m;
  bool in_time = false;
  std::shared_future<void> finished;
  auto value = std::make_shared<EndsWithAThread>(&m, &in_time);
  value->finished = &finished;
  m.insert("graph-map-panel-0", std::move(value));
  m.clear();
  EXPECT_TRUE(in_time);
  EXPECT_FALSE(m.contains("graph-map-panel-0"));
  finished.wait();  // the thread is done with the memory before it goes
}

TEST(Repaint, NowAndAfterADelay) {
  ui::take_repaint_plan();
  ui::take_repaint_causes();
  const auto t0 = ui::Clock::now();
  ui::request_repaint_after(std::chrono::seconds(5), "later");
  ui::request_repaint_after(std::chrono::seconds(2), "sooner");
  auto plan = ui::take_repaint_plan(t0);
  EXPECT_FALSE(plan.now);
  ASSERT_TRUE(plan.at);
  EXPECT_LE(*plan.at - t0, std::chrono::seconds(3));
  EXPECT_TRUE(ui::take_repaint_plan(t0 + std::chrono::seconds(3)).now);
  EXPECT_FALSE(ui::take_repaint_plan(t0 + std::chrono::seconds(3)).now);
  ui::request_repaint("now");
  EXPECT_TRUE(ui::take_repaint_plan().now);
  auto causes = ui::take_repaint_causes();
  ASSERT_EQ(causes.size(), 3u);
  EXPECT_NE(causes[0].find("ui_widgets_test.cpp"), std::string::npos);
  EXPECT_NE(causes[2].find("now"), std::string::npos);
}

namespace {
class TestViewer : public dock::TabViewer {
 public:
  std::string title(const dock_tab::DockTab& t) override {
    return std::string(1, static_cast<char>('A' + t.n));
  }
  void ui(const dock_tab::DockTab& t) override { drawn.push_back(t); }
  bool shown(const dock_tab::DockTab& t) override { return t.n != 7; }
  std::vector<dock_tab::DockTab> drawn;
};
}  // namespace

namespace {
class LongTitles : public dock::TabViewer {
 public:
  std::string title(const dock_tab::DockTab& t) override {
    return "Saturation over time " + std::to_string(t.n);
  }
  void ui(const dock_tab::DockTab&) override {}
};
}  // namespace

// More tabs than a pane's strip holds: every one stays in the strip, the
// widest narrowed, and the shown one is there to see and to close; a click
// on the last one chooses it.
TEST_F(Gui, DockTabsThatDoNotFitShareTheStrip) {
  using dock_tab::DockTab;
  std::vector<DockTab> tabs;
  for (std::uint64_t n = 0; n < 12; ++n) tabs.push_back(DockTab::canvas(n));
  auto dock = *layout::lanes_to_dock_tree(
      layout::preset_lanes(layout::LayoutPreset::Tabs, {tabs.front()}));
  for (std::size_t n = 1; n < tabs.size(); ++n) layout::open_tab(dock, tabs[n]);
  LongTitles viewer;
  float width = 1000;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 600));
    ImGui::Begin("dock-host", nullptr, ImGuiWindowFlags_NoDecoration);
    dock::show_dock(dock, viewer, ImVec2(0, 0), ImVec2(width, 600));
    ImGui::End();
  };
  const auto& leaf = dock.node(dock.leaves()[0]);
  ASSERT_EQ(leaf.tabs.size(), tabs.size());
  ASSERT_EQ(leaf.active, tabs.size() - 1);  // the tab opened last is shown
  const auto strip_at = [&](float w) {
    width = w;
    frame(draw);
    capture::begin_frame();
    frame(draw);
    const auto record = nlohmann::json::parse(capture::finish_frame());
    std::string text;
    for (const auto& line : record["views"]["window"]["lines"])
      text += line.get<std::string>() + "\n";
    return text;
  };
  for (float w = 900; w <= 1300; w += 13) {
    const std::string strip = strip_at(w);
    for (std::size_t n = 0; n < tabs.size(); ++n)
      EXPECT_NE(strip.find("Saturation over time " + std::to_string(n)), std::string::npos)
          << n << " is missing from the strip " << w << " wide:\n" << strip;
  }
  width = 1000;
  // A click near the strip's right end chooses the last tab; one near its
  // left end the first.
  click(ImVec2(width - 40, 16), draw);
  EXPECT_EQ(dock.node(dock.leaves()[0]).active, tabs.size() - 1);
  click(ImVec2(30, 16), draw);
  EXPECT_EQ(dock.node(dock.leaves()[0]).active, 0u);

  // So many that even narrowed they overflow: the strip starts late enough
  // for the shown one, the one opened last, to be seen.
  for (std::uint64_t n = 12; n < 24; ++n) layout::open_tab(dock, DockTab::canvas(n));
  const std::string crowded = strip_at(1000);
  EXPECT_NE(crowded.find("Saturation over time 23"), std::string::npos) << crowded;
}

TEST_F(Gui, DockDrawsPanesAndMovesDraggedTabs) {
  using dock_tab::DockTab;
  auto dock = *layout::lanes_to_dock_tree(layout::preset_lanes(
      layout::LayoutPreset::Horizontal, {DockTab::canvas(0), DockTab::canvas(1)}));
  TestViewer viewer;
  auto draw = [&] {
    viewer.drawn.clear();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::Begin("dock-host", nullptr, ImGuiWindowFlags_NoDecoration);
    dock::show_dock(dock, viewer, ImVec2(0, 0), ImVec2(1280, 800));
    ImGui::End();
  };
  frame(draw);
  EXPECT_EQ(viewer.drawn.size(), 2u);
  // Drag tab A (left pane, first tab) onto the bottom edge of the right pane.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(20, 16);
  frame(draw);
  frame(draw, {}, true);
  for (float y = 16; y < 760; y += 60) {
    io.MousePos = ImVec2(20 + (960 - 20) * (y / 760), y);
    frame(draw, {}, true);
  }
  io.MousePos = ImVec2(960, 780);
  frame(draw, {}, true);
  EXPECT_TRUE(dock::dragging_tab());
  frame(draw, {}, false);
  EXPECT_FALSE(dock::dragging_tab());
  // B now fills the top, A the bottom (the emptied left pane is gone).
  ASSERT_EQ(dock.leaves().size(), 2u);
  EXPECT_EQ(dock.node(dock.leaves()[0]).tabs, std::vector<DockTab>{DockTab::canvas(1)});
  EXPECT_EQ(dock.node(dock.leaves()[1]).tabs, std::vector<DockTab>{DockTab::canvas(0)});
  EXPECT_EQ(dock.surfaces()[0].nodes[dock.surfaces()[0].root].kind, dock::NodeKind::Vertical);

  // A pane whose tabs this build cannot draw takes no space.
  layout::open_tab(dock, DockTab::canvas(7));
  frame(draw);
  EXPECT_EQ(viewer.drawn.size(), 2u);
}
