// The central state's steps that need no window: saved settings applied
// live, the update banner and the restart after an install, the palette's
// contexts group. A toolkit context without a window stands in for the GUI.
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>

#include "app/ui/fonts.hpp"
#include "app/ui/modal.hpp"
#include "app/ui/palette.hpp"
#include "app/window/app_state.hpp"
#include "settings_env.hpp"

using namespace quillfen;
using layout::DockTab;
using layout::LayoutPreset;
namespace fs = std::filesystem;

namespace {

class State : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60;
    palette::apply_theme(palette::ThemeMode::Dark);
    fonts::build_atlas();
    unsigned char* px;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    app.app_dir = profile.app_folder();
    fs::create_directories(*app.app_dir);
    app.layout_saver.enabled = false;
    auto [d, seeds] =
        layout::initial_dock(app.settings.default_layout, app.settings.startup_canvases);
    app.dock = std::move(d);
    app.canvases = std::move(seeds);
  }
  void TearDown() override { ImGui::DestroyContext(); }

  quillfen::testing::TempProfile profile;
  window::AppState app;
};

settings::StartupCanvas canvas(std::string title, std::vector<std::string> kinds = {}) {
  return {std::move(title), std::move(kinds)};
}

}  // namespace

TEST_F(State, SavedSettingsWithTheSameCanvasesKeepTheTabsAndCloseSettings) {
  app.settings.startup_canvases = {canvas("Pods", {"Pod"})};
  app.add_canvas();  // Canvas(1) beside the object list
  layout::open_tab(app.dock, DockTab::settings());
  const auto tabs_before = layout::all_dock_tabs(app.dock);

  settings::AppSettings saved = app.settings;
  saved.language = "fr";
  saved.theme = "light";
  saved.default_layout = "grid-2x2";
  app.settings_ui.saved_settings = saved;
  app.apply_saved_settings();

  EXPECT_FALSE(app.settings_ui.saved_settings.has_value());
  EXPECT_EQ(app.settings, saved);
  EXPECT_EQ(app.language, i18n::Language::Fr);
  EXPECT_EQ(app.theme, palette::ThemeMode::Light);
  EXPECT_EQ(palette::theme_byte(), 1);
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, palette::palette_for(1).bg0.vec4().x);
  // The selector follows the word, the open tabs are not rearranged.
  EXPECT_EQ(app.layout_preset, LayoutPreset::Grid2x2);
  auto expected = tabs_before;
  std::erase(expected, DockTab::settings());
  EXPECT_EQ(layout::all_dock_tabs(app.dock), expected);
  EXPECT_EQ(app.canvases.size(), 2u);
  ASSERT_EQ(app.toasts.size(), 1u);
  EXPECT_EQ(app.toasts[0].text, i18n::tr(i18n::Language::Fr, "settingsSaved"));
  EXPECT_EQ(app.toasts[0].kind, window::ToastKind::Success);

  // Nothing in the slot: nothing happens.
  app.apply_saved_settings();
  EXPECT_EQ(app.toasts.size(), 1u);
}

TEST_F(State, ChangedCanvasesRebuildTheLayoutAndUnknownWordsFallBack) {
  quillfen::testing::RecordingSink sink;
  app.settings.startup_canvases = {canvas("A"), canvas("B")};
  app.add_canvas();
  quillfen::testing::write_file(*app.app_dir / "layout.json", "{}");
  quillfen::testing::write_file(*app.app_dir / "layout.canvases.json", "[]");

  settings::AppSettings saved = app.settings;
  saved.startup_canvases = {canvas("B"), canvas("A")};  // only the order changed
  saved.default_layout = "3-cols";
  saved.language = "xx";
  saved.theme = "sepia";
  app.settings_ui.saved_settings = saved;
  app.apply_saved_settings();

  // Rebuilt exactly as at start-up, the saved files gone.
  auto [want_dock, want_seeds] = layout::initial_dock("3-cols", saved.startup_canvases);
  EXPECT_EQ(layout::all_dock_tabs(app.dock), layout::all_dock_tabs(want_dock));
  ASSERT_EQ(app.canvases.size(), want_seeds.size());
  EXPECT_EQ(app.canvases[0].title, want_seeds[0].title);
  EXPECT_FALSE(fs::exists(*app.app_dir / "layout.json"));
  EXPECT_FALSE(fs::exists(*app.app_dir / "layout.canvases.json"));
  EXPECT_EQ(app.layout_preset, LayoutPreset::ThreeCols);
  EXPECT_EQ(app.language, i18n::Language::En);
  EXPECT_EQ(app.theme, palette::ThemeMode::Dark);
  bool logged = false;
  for (const auto& line : sink.lines())
    logged |= line ==
              "INFO quillfen_app Startup canvases changed: rebuilding the layout so the setting "
              "takes effect";
  EXPECT_TRUE(logged);

  // A word outside the list gives the horizontal selector.
  saved.default_layout = "single";
  app.settings_ui.saved_settings = saved;
  app.apply_saved_settings();
  EXPECT_EQ(app.layout_preset, LayoutPreset::Horizontal);
  saved.default_layout = "Tabs";
  app.settings_ui.saved_settings = saved;
  app.apply_saved_settings();
  EXPECT_EQ(app.layout_preset, LayoutPreset::Horizontal);
}
