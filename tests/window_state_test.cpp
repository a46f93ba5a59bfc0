// The central state's steps that need no window: saved settings applied
// live, the update banner and the restart after an install, the palette's
// contexts group. A toolkit context without a window stands in for the GUI.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/details/object_views.hpp"
#include "app/objects/objects_tab.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/modal.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "app/window/app_state.hpp"
#include "app/window/tab_dispatch.hpp"
#include "settings_env.hpp"
#include "ui_context.hpp"

using namespace quillfen;
using dock_tab::DockTab;
using layout::LayoutPreset;
namespace fs = std::filesystem;

namespace {

// Fixture for the tests that drive a whole AppState. It gives the app a temporary folder and the
// dock a start would give it, without going through create_app.
class State : public ::testing::Test {
 protected:
  void SetUp() override {
    app.app_dir = profile.app_folder();
    fs::create_directories(*app.app_dir);
    // With the saver off, the layout files that a test writes and looks for are not also written
    // by the app's own saving.
    app.layout_saver.enabled = false;
    // The dock and the canvas seeds come from one call and belong together: the dock's canvas tabs
    // refer to the seeds, so both are moved into the app.
    auto [d, seeds] =
        layout::initial_dock(app.settings.default_layout, app.settings.startup_canvases);
    app.dock = std::move(d);
    app.canvases = std::move(seeds);
  }
  // The object views read the kubeconfig in the background (HOME,
  // KUBECONFIG); the profile puts the environment back when the test ends,
  // so those reads must be over by then.
  void TearDown() override {
    // A test that made no object views has no background reads to wait for.
    if (!app.object_views) return;
    auto& selection = app.object_views->selection;
    // A read is over when there was none, when its answer has arrived or when its sender is gone.
    // Another error means that it is still running. Taking the answer out does no harm, as the
    // test has ended.
    auto settled = [](auto& pending) {
      if (!pending) return true;
      auto got = pending->receiver.try_recv();
      return got.has_value() || got.error() == bg::Pending::Disconnected;
    };
    // Waits at most about 30 seconds (3000 rounds of 10 ms) and then lets the teardown go on
    // without reporting a failure.
    for (int i = 0; i < 3000; ++i) {
      if (settled(selection.pending_contexts) && settled(selection.pending_namespaces)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The order of these three members matters. They are destroyed from the last to the first, so
  // the app goes while the toolkit context still exists, and the profile restores the environment
  // at the very end.
  quillfen::testing::TempProfile profile;
  quillfen::testing::HeadlessGui gui;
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

  // Copied after the canvases were set, so the saved list equals the current one and applying it
  // takes the path without a rebuild.
  settings::AppSettings saved = app.settings;
  saved.language = "fr";
  saved.theme = "light";
  saved.default_layout = "grid-2x2";
  // The slot is a one-time hand-over: applying the settings empties it, which is what makes a
  // second call do nothing.
  app.settings_ui.saved_settings = saved;
  app.apply_saved_settings();

  EXPECT_FALSE(app.settings_ui.saved_settings.has_value());
  EXPECT_EQ(app.settings, saved);
  EXPECT_EQ(app.language, i18n::Language::Fr);
  EXPECT_EQ(app.theme, palette::ThemeMode::Light);
  // The theme is held in three places: the app's field, this byte and the toolkit's style colours.
  // All three have to change, or parts of the window would be drawn in the old colours.
  EXPECT_EQ(palette::theme_byte(), 1);
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, palette::palette_for(1).bg0.vec4().x);
  // The selector follows the word, the open tabs are not rearranged.
  EXPECT_EQ(app.layout_preset, LayoutPreset::Grid2x2);
  // std::erase keeps the order of what remains, so the comparison also shows that no tab moved.
  auto expected = tabs_before;
  std::erase(expected, DockTab::settings());
  EXPECT_EQ(layout::all_dock_tabs(app.dock), expected);
  EXPECT_EQ(app.canvases.size(), 2u);
  ASSERT_EQ(app.toasts.size(), 1u);
  // The text is French although the app was English before, so the language has to be switched
  // before the toast is written.
  EXPECT_EQ(app.toasts[0].text, i18n::tr(i18n::Language::Fr, "settingsSaved"));
  EXPECT_EQ(app.toasts[0].kind, window::ToastKind::Success);

  // Nothing in the slot: nothing happens.
  app.apply_saved_settings();
  EXPECT_EQ(app.toasts.size(), 1u);
}

TEST_F(State, ChangedCanvasesRebuildTheLayoutAndUnknownWordsFallBack) {
  // Has to exist before the settings are applied, because the log line of the rebuild is looked up
  // in it below.
  quillfen::testing::RecordingSink sink;
  app.settings.startup_canvases = {canvas("A"), canvas("B")};
  app.add_canvas();
  // These stand for a layout saved earlier, so that the checks below can show that the rebuild
  // deleted both files.
  quillfen::testing::write_file(*app.app_dir / "layout.json", "{}");
  quillfen::testing::write_file(*app.app_dir / "layout.canvases.json", "[]");

  settings::AppSettings saved = app.settings;
  // A, B against B, A counts as a change: the lists are compared by position, not as sets.
  saved.startup_canvases = {canvas("B"), canvas("A")};  // only the order changed
  saved.default_layout = "3-cols";
  // Neither this word nor the theme below is known. Each falls back by itself, to English and to
  // dark, and the rest of the saved settings still applies.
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
  // One exact match among the recorded lines is enough, with level and logger name in front; lines
  // from other steps may stand around it.
  for (const auto& line : sink.lines())
    logged |= line ==
              "INFO quillfen_app Startup canvases changed: rebuilding the layout so the setting "
              "takes effect";
  EXPECT_TRUE(logged);

  // A word outside the list gives the horizontal selector.
  saved.default_layout = "single";
  // The slot has to be filled again, as the apply before emptied it. The canvases now equal the
  // current ones, so no rebuild is due and the selector can be looked at alone.
  app.settings_ui.saved_settings = saved;
  app.apply_saved_settings();
  EXPECT_EQ(app.layout_preset, LayoutPreset::Horizontal);
  saved.default_layout = "Tabs";
  app.settings_ui.saved_settings = saved;
  app.apply_saved_settings();
  EXPECT_EQ(app.layout_preset, LayoutPreset::Horizontal);
}

namespace {

// Runs one complete toolkit frame without showing it. ImGui::Render ends the frame, so the drawing
// and the closing work for modals must both come before it.
void draw_frame(const std::function<void()>& draw) {
  ImGui::NewFrame();
  draw();
  ui::end_modal_frame();
  ImGui::Render();
}

// The toolkit remembers windows from earlier frames, so finding one by name does not mean that it
// was drawn. Active is set just for windows submitted in the latest frame, and this tells a hidden
// banner from a visible one.
ImGuiWindow* shown_window(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w && w->Active ? w : nullptr;
}

// Returns an equal value at every call, so a test can compare the offer kept in a state with a
// fresh one.
updater::UpdateOffer offer() {
  return {"1.4.0", std::string("Faster lists"), updater::Asset{"https://h/q.AppImage", "sig"}};
}

}  // namespace

TEST(Updater, ProgressTextsAndPercent) {
  struct Case {
    std::uint64_t done;
    std::optional<std::uint64_t> total;
    std::string text, percent;
  };
  // A megabyte is 1,000,000 bytes here: 1,234,567 of 10,000,000 gives 1.2 of 10.0 MB and 12
  // percent. With 12,000,000 bytes done the text keeps the real amount, but the percentage stops
  // at 100. A total of 0 is treated like an unknown one, since no share can be computed from it.
  for (const auto& c : std::vector<Case>{{1'234'567, 10'000'000, "1.2 of 10.0 MB", "12"},
                                         {10'000'000, 10'000'000, "10.0 of 10.0 MB", "100"},
                                         {12'000'000, 10'000'000, "12.0 of 10.0 MB", "100"},
                                         {1'250'000, std::nullopt, "1.2 MB", "…"},
                                         {0, 0, "0.0 MB", "…"}}) {
    const auto p = updater::progress_text(i18n::Language::En, c.done, c.total);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(updater::percent_text(p), c.percent) << c.text;
    // Tests that a total is present and also that it is not zero; a fraction exists just in that
    // case.
    if (c.total && *c.total) {
      ASSERT_TRUE(p.fraction.has_value());
      EXPECT_LE(*p.fraction, 1.0f);
    } else {
      EXPECT_FALSE(p.fraction.has_value());
    }
  }
}

TEST(Updater, WhenTheBannerShowsAndInWhichOutline) {
  using namespace updater;
  const UpdateFailure cancelled{UpdateFailure::Kind::Cancelled, ""};
  const UpdateFailure io{UpdateFailure::Kind::IoFailed, "No such file or directory"};
  struct Case {
    UpdateState state;
    bool shown, shown_dismissed, progress, red;
  };
  // The four flags are: shown, shown after being dismissed, in progress, red. Dismissing hides an
  // offer, a saved file or a failure, but not a download, an installation or a restart. Checking
  // is in progress without a banner, while Restarting has a banner without counting as progress. A
  // failure is red unless the user cancelled.
  const std::vector<Case> cases = {
      {Idle{}, false, false, false, false},
      {Checking{}, false, false, true, false},
      {UpToDate{}, false, false, false, false},
      {CheckFailed{"offline"}, false, false, false, false},
      {Available{offer()}, true, false, false, false},
      {Downloading{offer(), 10, 1}, true, true, true, false},
      {Installing{offer()}, true, true, true, false},
      {Restarting{offer(), "/x", {}}, true, true, false, false},
      {Saved{offer(), "/tmp/q.deb", true}, true, false, false, false},
      {Failed{cancelled, offer()}, true, false, false, false},
      {Failed{io, offer()}, true, false, false, true},
  };
  // The states have no printable name, so a failed check reports the row's index in the table,
  // counted from 0.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(banner_shown(c.state, false), c.shown) << i;
    EXPECT_EQ(banner_shown(c.state, true), c.shown_dismissed) << i;
    EXPECT_EQ(in_progress(c.state), c.progress) << i;
    EXPECT_EQ(outline_red(c.state), c.red) << i;
  }
}

TEST(Updater, InstallKindFromTheEnvironmentAndTheFiles) {
  using Kind = updater::InstallKind::Kind;
  quillfen::testing::TempProfile profile;
  const fs::path root = profile.root();
  // The two files are the evidence the detection looks for: an uninstaller beside the program, and
  // a package list that names the program's path.
  quillfen::testing::write_file(root / "win/uninstall.exe", "");
  quillfen::testing::write_file(root / "dpkg/quillfen.list", "/usr/bin/quillfen\n");
  // The package folder is passed in, so the result does not depend on what is installed on the
  // machine running the test.
  const auto kind = [&](std::optional<fs::path> exe, const char* appimage) {
    return updater::detect_install_kind(exe, appimage, root / "dpkg");
  };
  // The AppImage variable takes precedence over the program's own path, and the reported path is
  // then that of the AppImage file, not that of the program inside it.
  EXPECT_EQ(kind(root / "bin/quillfen", "/home/u/Q.AppImage").kind, Kind::AppImage);
  EXPECT_EQ(kind(root / "bin/quillfen", "/home/u/Q.AppImage").path, "/home/u/Q.AppImage");
  EXPECT_EQ(kind(root / "win/quillfen.exe", nullptr).kind, Kind::Nsis);
  // Recognised by the path written in the package list above; no program has to exist at that
  // place.
  EXPECT_EQ(kind(fs::path("/usr/bin/quillfen"), "").kind, Kind::Deb);
  // Has neither an uninstaller in its folder nor a line in the package list, so nothing identifies
  // the kind.
  EXPECT_EQ(kind(root / "bin/other", nullptr).kind, Kind::Unknown);
  EXPECT_EQ(kind(std::nullopt, nullptr).kind, Kind::Unknown);
  EXPECT_EQ(updater::install_kind_word({Kind::Deb, "/usr/bin/quillfen"}), "deb");
  EXPECT_FALSE(updater::install_kind_word({}).has_value());
}

TEST(Updater, RestartEnvironmentDropsTheAppImageVariables) {
  std::string a = "APPIMAGE=/a/Q.AppImage", b = "APPDIR=/tmp/.mount", c = "ARGV0=Q",
              d = "OWD=/home", e = "HOME=/home/u", f = "APPIMAGEX=kept", g = "PATH=/usr/bin";
  // Laid out like the process environment: writable C strings ended by a null pointer. The
  // pointers lead into the strings above, which must therefore outlive the call.
  char* env[] = {a.data(), b.data(), c.data(), d.data(), e.data(), f.data(), g.data(), nullptr};
  // Names are compared up to the equals sign, so APPIMAGEX stays although it begins with APPIMAGE.
  // The remaining entries keep their order.
  EXPECT_EQ(updater::restart_environment(env),
            (std::vector<std::string>{"HOME=/home/u", "APPIMAGEX=kept", "PATH=/usr/bin"}));
}

// A program that cannot be started: the failed state with the system's
// text, a red banner, the window stays open, and no second try.
TEST_F(State, RestartThatCannotStartShowsTheFailureOnce) {
  int released = 0;
  app.start.release_instance = [&] { ++released; };
  updater::set_state(app.updater,
                     updater::Restarting{offer(), profile.root() / "missing/quillfen", {"--x"}});
  window::Frame frame;
  // The restart is attempted inside update_step, so one frame is enough to get from Restarting to
  // Failed.
  draw_frame([&] { app.update_step(frame); });
  EXPECT_FALSE(frame.close);
  // The instance is released before the program is started, so the count is 1 even though the
  // start failed.
  EXPECT_EQ(released, 1);
  // Stays set after the failure, and by it a later Restarting state in this process is known to be
  // a repeat.
  EXPECT_TRUE(app.updater.restart_started);
  const auto state = updater::state_snapshot(app.updater);
  // The pointer leads into the local snapshot, so `state` has to stay alive while `failed` is
  // used.
  const auto* failed = std::get_if<updater::Failed>(&state);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->failure.kind, updater::UpdateFailure::Kind::IoFailed);
  EXPECT_EQ(failed->failure.message, "No such file or directory");
  EXPECT_EQ(failed->offer, offer());
  EXPECT_TRUE(updater::outline_red(state));
  draw_frame([&] { app.update_step(frame); });  // a window sizes itself on its first frame
  EXPECT_EQ(released, 1);
  ImGuiWindow* banner = shown_window("updater-banner");
  ASSERT_NE(banner, nullptr);
  EXPECT_FLOAT_EQ(banner->Pos.y, 40);
  // Pos is the left edge, so half the width is added to get the centre: a banner 400 wide at 440
  // is centred on 640.
  EXPECT_NEAR(banner->Pos.x + banner->Size.x * 0.5f, 640, 1);

  // Restarting again in the same process does not try again.
  updater::set_state(app.updater, updater::Restarting{offer(), "/bin/true", {}});
  window::Frame again;
  draw_frame([&] { app.update_step(again); });
  // This time the program exists, so a second attempt would succeed, close the window and raise
  // the release count to 2. Either check would notice it.
  EXPECT_FALSE(again.close);
  EXPECT_EQ(released, 1);
}

// The restarted program runs on its own with the arguments in order and
// without the variables of the old AppImage mount; the window closes.
TEST_F(State, RestartStartsTheProgramAndClosesTheWindow) {
  const fs::path out = profile.root() / "restarted.txt";
  // Set in this process so that the child would inherit both variables if the restart did not
  // remove them.
  profile.set("APPIMAGE", fs::path("/old/Q.AppImage"));
  profile.set("OWD", fs::path("/old"));
  bool released = false;
  app.start.release_instance = [&] { released = true; };
  // With `sh -c`, the first argument after the script becomes $0, here the output file; "a b" is
  // $1 and "c" is $2. The space in "a b" shows that the arguments are passed on one by one and not
  // joined into a command line.
  updater::set_state(app.updater,
                     updater::Restarting{offer(),
                                         "/bin/sh",
                                         {"-c", "echo \"[$APPIMAGE][$OWD][$1][$2]\" > \"$0\"",
                                          out.string(), "a b", "c"}});
  window::Frame frame;
  draw_frame([&] { app.update_step(frame); });
  EXPECT_TRUE(frame.close);
  EXPECT_TRUE(released);
  // The child runs independently, so its output is polled for up to about 2 seconds. Waiting for
  // the file to exist would not do: the shell creates it before echo writes to it.
  for (int i = 0; i < 200 && quillfen::testing::read_file(out).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The first two pairs of brackets are empty because neither variable reached the child.
  EXPECT_EQ(quillfen::testing::read_file(out), "[][][a b][c]\n");
}

TEST_F(State, DismissedOfferStaysHiddenButADownloadShowsAgain) {
  updater::set_state(app.updater, updater::Available{offer()});
  window::Frame frame;
  draw_frame([&] { app.update_step(frame); });
  EXPECT_NE(shown_window("updater-banner"), nullptr);
  app.updater.dismissed = true;
  draw_frame([&] { app.update_step(frame); });
  EXPECT_EQ(shown_window("updater-banner"), nullptr);
  // The total comes before the amount done in this state, and nullopt means that the size is
  // unknown; progress_text takes the two the other way round.
  updater::set_state(app.updater, updater::Downloading{offer(), std::nullopt, 1'000'000});
  // Takes out the repaint requests left by the earlier frames, so that the plan examined below
  // comes from the download frame.
  ui::take_repaint_plan(ui::Clock::now() + std::chrono::hours(1));
  const auto before = ui::Clock::now();
  draw_frame([&] { app.update_step(frame); });
  EXPECT_NE(shown_window("updater-banner"), nullptr);
  // The progress moves without input: a frame is due within 250 ms.
  const auto plan = ui::peek_repaint_plan(before);
  ASSERT_TRUE(plan.now || plan.at.has_value());
  if (!plan.now) {
    // The 10 ms above the promised 250 cover the time between reading the clock and the request
    // made while drawing.
    EXPECT_LE(*plan.at - before, std::chrono::milliseconds(260));
  }
  EXPECT_FALSE(frame.close);
}

namespace {

// A data worker fed by hand: its two mailboxes without a thread.
struct HandFedWorker {
  // The mailboxes are shared with the app's worker object: what a test pushes into `answers` is
  // picked up by data_worker_step, and what the app asks for lands in `requests`.
  std::shared_ptr<data::detail::Mailbox<std::string>> requests =
      std::make_shared<data::detail::Mailbox<std::string>>();
  std::shared_ptr<data::detail::Mailbox<data::DataAnswer>> answers =
      std::make_shared<data::detail::Mailbox<data::DataAnswer>>();
  // Empties the mailbox, so a call returns just the requests made since the call before.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    while (auto r = requests->try_pop()) out.push_back(*r);
    return out;
  }
};

// Builds an answer with two contexts, `a` with a cluster name and marked current, `b` with
// neither. `served` is the context the answer is for.
data::DataAnswer listing(std::optional<std::string> served) {
  data::DataAnswer a;
  // An empty list, not a missing one: the answer does carry a listing, with no objects in it.
  a.objects = std::vector<ObjectSummary>{};
  a.contexts = {{"a", std::string("cluster-a"), {}, {}, {}, true}, {"b", {}, {}, {}, {}, false}};
  a.context = std::move(served);
  return a;
}

}  // namespace

TEST_F(State, PreferredContextIsChosenOnceFromTheFirstListing) {
  HandFedWorker w;
  app.data_worker.emplace(w.requests, w.answers);
  // Tried in this order: "gone" is not in the listing, so "b" is chosen, ahead of "a" although the
  // answer was for "a".
  app.preferred_contexts = {"gone", "b", "a"};
  EXPECT_EQ(app.data_worker_step(), std::nullopt);  // no answer yet
  w.answers->push(listing("a"));
  EXPECT_EQ(app.data_worker_step(), std::optional<std::string>("b"));
  EXPECT_TRUE(app.contexts_restored);
  w.answers->push(listing("a"));
  EXPECT_EQ(app.data_worker_step(), std::nullopt);  // never again

  // A second app is needed because the choice is already used up in the first one.
  window::AppState other;
  HandFedWorker w2;
  other.data_worker.emplace(w2.requests, w2.answers);
  other.preferred_contexts = {"gone"};
  w2.answers->push(listing("a"));
  EXPECT_EQ(other.data_worker_step(), std::nullopt);
  // The choice counts as made even when no preferred context was found, so a later listing does
  // not switch the context under the user.
  EXPECT_TRUE(other.contexts_restored);
}

// Entries whose title starts with the typed text come first, so that Enter
// takes the one the user is typing; the rest follow in the shell's order.
TEST_F(State, PaletteRanksTitlesThatStartWithTheQueryFirst) {
  HandFedWorker w;
  app.data_worker.emplace(w.requests, w.answers);
  w.answers->push(listing("a"));
  // Takes the contexts from the answer into the app; without this step the palette would have no
  // ctx:b to rank.
  app.data_worker_step();
  const auto items = app.palette_items();
  const auto ids = [&](std::string_view query) {
    std::vector<std::string> out;
    // The matches are indexes into `items`, so the list must not change between matching and
    // looking up.
    for (auto i : window::matching_entries(items, query, window::kPaletteLimit))
      out.push_back(items[i].id);
    return out;
  };
  struct Case {
    const char* query;
    std::vector<std::string> first;
  };
  // "b" puts the context titled b ahead of new-graph, which comes earlier in the unranked list.
  // The two spellings of "sett" show that case is ignored.
  for (const Case& c :
       {Case{"sett", {"tab-settings", "reset-layout"}},
        Case{"SETT", {"tab-settings", "reset-layout"}}, Case{"ab", {"about", "new-graph"}},
        Case{"b", {"ctx:b", "new-graph"}}, Case{"ev", {"tab-events", "tab-diag-events"}}}) {
    const auto got = ids(c.query);
    // Guards the range built below, which would run past the end if there were fewer matches.
    // Further matches are allowed and not compared.
    ASSERT_GE(got.size(), c.first.size()) << c.query;
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + c.first.size()), c.first)
        << c.query;
  }
}

TEST_F(State, PaletteListsTheContextsAndAsksTheWorkerForOne) {
  HandFedWorker w;
  app.data_worker.emplace(w.requests, w.answers);
  const auto before = app.palette_items();
  for (const auto& item : before) EXPECT_FALSE(item.id.starts_with("ctx:")) << item.id;
  // The views this build has, and only those.
  std::vector<std::string> ids;
  for (const auto& item : before) ids.push_back(item.id);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "tab-yaml"), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "tab-events"), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "tab-logs"), ids.end());
  // The actions, in order; About opens its screen.
  const std::vector<std::string> actions(ids.begin(), ids.begin() + 9);
  EXPECT_EQ(actions, (std::vector<std::string>{"new-canvas", "new-graph", "tab-graph",
                                               "tab-diagnostics", "reset-layout", "tab-settings",
                                               "metrics-server", "share", "about"}));

  w.answers->push(listing("a"));
  app.data_worker_step();
  auto items = app.palette_items();
  // The two contexts are appended after everything else, so they are the last two items.
  ASSERT_EQ(items.size(), before.size() + 2);
  const auto& a = items[items.size() - 2];
  const auto& b = items.back();
  EXPECT_EQ(a.id, "ctx:a");
  EXPECT_EQ(a.title, "a");
  EXPECT_EQ(a.group, i18n::tr(i18n::Language::En, "paletteContexts"));
  EXPECT_EQ(a.hint, std::optional<std::string>("cluster-a"));
  EXPECT_TRUE(a.current);
  EXPECT_TRUE(a.keep_open);
  EXPECT_EQ(b.id, "ctx:b");
  EXPECT_FALSE(b.hint.has_value());
  EXPECT_FALSE(b.current);
  // In English, "ctx" matches exactly the context entries.
  std::vector<std::string> matched;
  // The titles are just "a" and "b", so the match has to come from something other than the title,
  // and it ignores case.
  for (auto i : window::matching_entries(items, "CTX", window::kPaletteLimit))
    matched.push_back(items[i].id);
  EXPECT_EQ(matched, (std::vector<std::string>{"ctx:a", "ctx:b"}));

  // Called to throw away earlier requests, so that the comparison below sees just those caused by
  // the palette.
  w.sent();
  app.carry_out_palette("ctx:b");
  // The wanted context is noted at once, before the worker has answered.
  EXPECT_EQ(app.data_worker->pending_context(), std::optional<std::string>("b"));
  app.carry_out_palette("ctx:");
  EXPECT_EQ(w.sent(), (std::vector<std::string>{"b", ""}));

  app.carry_out_palette("tab-yaml");
  EXPECT_TRUE(app.dock.contains(DockTab::yaml()));
  app.carry_out_palette("share");
  EXPECT_TRUE(app.share_open);
  app.carry_out_palette("about");
  EXPECT_TRUE(app.about.open);
  app.carry_out_palette("no-such-entry");
}

TEST(PanelEntries, EveryPanelInInputOrderTitledInTheLanguage) {
  using dock_tab::TabKind;
  const std::vector<std::pair<std::string, TabKind>> panels{{"tab-pods", TabKind::ObjectList},
                                                            {"tab-logs", TabKind::Logs},
                                                            {"tab-yaml", TabKind::Yaml},
                                                            {"tab-events", TabKind::Events},
                                                            {"tab-ai", TabKind::Ai}};
  // The expected order is the five panels passed in, then six diagnostic views, then three pod
  // tools. The titles are translation keys that depend on the tab's kind.
  const std::vector<std::pair<std::string, std::string>> want{
      {"tab-pods", "panelObjectList"},      {"tab-logs", "panelLogs"},
      {"tab-yaml", "panelYaml"},            {"tab-events", "panelEvents"},
      {"tab-ai", "aiCopilot"},              {"tab-diag-saturation", "diagSaturation"},
      {"tab-diag-timeline", "diagTimeline"}, {"tab-diag-state", "diagBands"},
      {"tab-diag-sizing", "diagSizingTitle"}, {"tab-diag-events", "diagEvents"},
      {"tab-diag-checks", "checksTitle"},   {"tab-terminal", "panelTerminal"},
      {"tab-pod-metrics", "podMetrics"},    {"tab-pod-startup", "startupBreakdown"}};
  for (auto language : {i18n::Language::En, i18n::Language::De}) {
    // Starts with one entry to show that the function appends to the list and does not replace it;
    // the new entries therefore begin at index 1.
    std::vector<window::PaletteItem> out{{"kept", "g", "t", std::nullopt, false, false}};
    palette::panel_entries(panels, dock_tab::kDiagViewKinds, dock_tab::kPodToolKinds, "Aktionen",
                           language, out);
    ASSERT_EQ(out.size(), want.size() + 1);
    EXPECT_EQ(out[0].id, "kept");
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto& e = out[i + 1];
      EXPECT_EQ(e.id, want[i].first);
      EXPECT_EQ(e.title, i18n::tr(language, want[i].second)) << e.id;
      EXPECT_EQ(e.group, "Aktionen");
      EXPECT_FALSE(e.hint || e.current || e.keep_open) << e.id;
    }
  }
  std::vector<window::PaletteItem> german;
  palette::panel_entries(panels, {}, {}, "g", i18n::Language::De, german);
  // The loop above compares translations with the same lookup, so one literal word is needed to
  // show that the text really is German.
  EXPECT_EQ(german.front().title, "Objektliste");
  std::vector<window::PaletteItem> none;
  palette::panel_entries({}, {}, {}, "g", i18n::Language::De, none);
  EXPECT_TRUE(none.empty());
}

// Through the whole frame: the slot the settings window fills while the
// docking area draws is applied in that same frame, and the next frame
// speaks the new language in the new theme.
TEST_F(State, SavedSettingsTakeEffectWithinTheFrame) {
  profile.set("KUBECONFIG", profile.root() / "no-kubeconfig");
  window::Frame first;
  // A first frame in the old language and theme, so the second one has something to change.
  draw_frame([&] { app.update(first); });
  settings::AppSettings saved = app.settings;
  saved.language = "de";
  saved.theme = "contrast";
  app.settings_ui.saved_settings = saved;
  window::Frame frame;
  draw_frame([&] { app.update(frame); });
  EXPECT_FALSE(app.settings_ui.saved_settings.has_value());
  // The contrast theme is 2, where the light theme in the earlier test is 1.
  EXPECT_EQ(palette::theme_byte(), 2);
  ASSERT_FALSE(app.toasts.empty());
  EXPECT_EQ(app.toasts.back().text, i18n::tr(i18n::Language::De, "settingsSaved"));
  EXPECT_EQ(app.palette_items().front().group, i18n::tr(i18n::Language::De, "paletteActions"));
  // The toast window was drawn in the same frame, so the settings are applied before the toasts
  // are drawn.
  EXPECT_NE(shown_window("toasts"), nullptr);
  EXPECT_FALSE(frame.close);
}

// Every start-up canvas and every new one is a working object list of its
// own, with the canvas's kinds.
TEST_F(State, EveryCanvasShowsItsOwnObjectList) {
  profile.set("KUBECONFIG", profile.root() / "no-kubeconfig");
  app.settings.startup_canvases = {canvas("Pods", {"Pod"}), canvas("Nodes", {"Node"})};
  // Builds the dock from the two start-up canvases set above; the palette entry then adds the
  // third canvas.
  app.reset_layout();
  app.carry_out_palette("new-canvas");
  ASSERT_EQ(app.canvases.size(), 3u);
  // The first canvas has the object list as its tab, so the numbered canvas tabs begin at 1.
  const DockTab tabs[] = {DockTab::object_list(), DockTab::canvas(1), DockTab::canvas(2)};
  for (const auto& tab : tabs) {
    ASSERT_TRUE(app.dock.contains(tab));
    EXPECT_TRUE(window::tab_available(tab));
    // The tab is brought to the front before its frame, so that its content is drawn and its list
    // is in use.
    layout::open_tab(app.dock, tab);
    window::Frame frame;
    draw_frame([&] { app.update(frame); });
  }
  ASSERT_EQ(app.object_lists.size(), 3u);
  // The canvas added from the palette starts with pods, whatever kinds the start-up canvases have.
  const std::string kinds[] = {"Pod", "Node", "Pod"};
  for (std::uint64_t n = 0; n < 3; ++n) {
    const auto& selected = app.object_lists.at(n)->list().selected_types;
    ASSERT_EQ(selected.size(), 1u) << n;
    EXPECT_EQ(selected[0].kind, kinds[n]) << n;
  }
  // Compares the pointers: two canvases must not share one list, or a selection in one would
  // change the other.
  EXPECT_NE(app.object_lists.at(1), app.object_lists.at(2));
  EXPECT_EQ(app.tab_title(DockTab::canvas(1)), "Nodes");
}

// A settings file that cannot be read does not go unnoticed: the window
// opens on the defaults with an error toast naming the file it kept.
TEST_F(State, RefusedSettingsFileIsNamedInAToast) {
  profile.set("KUBECONFIG", profile.root() / "no-kubeconfig");
  const fs::path file = *app.app_dir / "settings.json";
  // The unnamed stream is closed at the end of this statement, so the text is on disk before
  // create_app reads the file.
  std::ofstream(file) << "{ not json";
  // No settings are handed in, so create_app has to read them from the file.
  window::WindowStart start;
  start.update_check = false;
  auto created = window::create_app(start);
  EXPECT_EQ(created->settings, settings::default_settings());
  ASSERT_EQ(created->toasts.size(), 1u);
  const auto& toast = created->toasts.front();
  EXPECT_EQ(toast.kind, window::ToastKind::Error);
  // The reason in the brackets is left open; the fixed text before and after it is what gets
  // compared.
  EXPECT_TRUE(toast.text.starts_with("The settings could not be read (")) << toast.text;
  EXPECT_NE(toast.text.find("the defaults are used, and " + file.string() + " was kept as it is."),
            std::string::npos)
      << toast.text;
  EXPECT_EQ(quillfen::testing::read_file(file), "{ not json") << "the file stays as it was";
  std::filesystem::remove(file);
  // A missing file is an ordinary first start and gives no toast, unlike a file that cannot be
  // read.
  EXPECT_TRUE(window::create_app(start)->toasts.empty());
}
