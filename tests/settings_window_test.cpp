// The settings window's state machines without a window: the start section,
// the unsaved check, what a save checks and writes (with the store's and the
// key's failures), the revert and the discard question, the namespace
// listing of the default contexts, the formatters and the small section
// rules.
#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/settings/settings_save.hpp"
#include "app/settings/settings_sections.hpp"
#include "app/settings/settings_state.hpp"
#include "app/settings/settings_tab.hpp"
#include "app/settings/settings_widgets.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/palette.hpp"
#include "core/ai/provider.hpp"
#include "tests/scoped_env.hpp"
#include "tests/settings_env.hpp"
#include "tests/ui_context.hpp"

namespace quillfen::settings {
namespace {

using i18n::Language;
constexpr Language kEn = Language::En;

// Jobs whose answers the test sends when it wants.
struct ScriptedJobs {
  std::vector<std::vector<std::string>> listed;  // contexts of each listing started
  std::vector<bg::Sender<std::expected<std::vector<std::string>, std::string>>> listings;
  std::vector<SaveRequest> saves;
  std::vector<bg::Sender<SaveResult>> save_senders;
  std::vector<bg::Sender<bool>> key_lookups;
  std::vector<bg::Sender<LogActionStatus>> log_actions;

  SettingsJobs jobs() {
    SettingsJobs j;
    j.list_namespaces = [this](std::vector<std::string> contexts) {
      listed.push_back(contexts);
      auto [tx, rx] = bg::channel<std::expected<std::vector<std::string>, std::string>>();
      listings.push_back(std::move(tx));
      return rx;
    };
    j.save = [this](SaveRequest request) {
      saves.push_back(request);
      auto [tx, rx] = bg::channel<SaveResult>();
      save_senders.push_back(std::move(tx));
      return rx;
    };
    j.key_stored = [this] {
      auto [tx, rx] = bg::channel<bool>();
      key_lookups.push_back(std::move(tx));
      return rx;
    };
    j.rotate_log = [this] {
      auto [tx, rx] = bg::channel<LogActionStatus>();
      log_actions.push_back(std::move(tx));
      return rx;
    };
    j.open_log_folder = j.rotate_log;
    return j;
  }
};

class SettingsWindow : public ::testing::Test {
 protected:
  testing::HeadlessGui gui;
  ScriptedJobs scripted;
  SettingsState state = new_settings_state(default_settings(), scripted.jobs());
};

TEST(SettingsWindowStart, SectionFromTheEnvironment) {
  const std::pair<std::optional<std::string>, SettingsSection> cases[] = {
      {"ai", SettingsSection::Ai},       {"mcp", SettingsSection::Mcp},
      {"logs", SettingsSection::Logs},   {"AI", SettingsSection::General},
      {" ai", SettingsSection::General}, {"ai ", SettingsSection::General},
      {"nope", SettingsSection::General}, {std::nullopt, SettingsSection::General},
  };
  testing::ScopedEnv capture("QUILLFEN_CAPTURE", "/tmp/settings-shot.png");
  for (const auto& [value, section] : cases) {
    testing::ScopedEnv env("QUILLFEN_SETTINGS_SECTION", value);
    EXPECT_EQ(new_settings_state(default_settings(), {}).section, section) << value.value_or("unset");
  }
  // A section this build has no body for is not opened.
  for (SettingsSection s : kAllSections) {
    testing::ScopedEnv env("QUILLFEN_SETTINGS_SECTION", std::string(section_name(s)));
    const SettingsSection opened = new_settings_state(default_settings(), {}).section;
    EXPECT_EQ(opened, section_available(s) ? s : SettingsSection::General) << section_name(s);
  }
  // A normal start never acts on it.
  testing::ScopedEnv normal("QUILLFEN_CAPTURE", std::nullopt);
  testing::ScopedEnv env("QUILLFEN_SETTINGS_SECTION", "ai");
  EXPECT_EQ(new_settings_state(default_settings(), {}).section, SettingsSection::General);
}

TEST_F(SettingsWindow, UnsavedByValue) {
  EXPECT_FALSE(has_unsaved_changes(state));
  state.working.refresh_interval_ms += 1000;
  EXPECT_TRUE(has_unsaved_changes(state));
  state.working.refresh_interval_ms -= 1000;
  EXPECT_FALSE(has_unsaved_changes(state));
  state.ai_edit.model = "llama3.1";
  EXPECT_TRUE(has_unsaved_changes(state));
  state.ai_edit.model.clear();
  // A key typed and cleared again still asks for a save (it removes the key).
  state.pending_api_key = "";
  EXPECT_TRUE(has_unsaved_changes(state));
}

TEST(SettingsWindowSave, ValidationOrderAndWhatIsWritten) {
  AppSettings w = default_settings();
  w.startup_canvases = {{"  Pods  ", {"Pod"}}, {"   ", {}}, {"", {}}};
  AiEdit ai{AiProvider::OpenAiCompatible, "", ""};
  // The first canvas without a title refuses before the provider is looked at.
  auto refused = validate_for_save(w, ai);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (SaveRefusal{SettingsSection::Startup, std::size_t{1}}));
  w.startup_canvases.resize(1);
  refused = validate_for_save(w, ai);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().section, SettingsSection::Ai);
  EXPECT_EQ(std::get<std::string>(refused.error().reason), "A model name is required for this provider");

  // A base URL that is not https is refused unless it is this computer or Ollama.
  const std::tuple<AiProvider, std::string, bool> urls[] = {
      {AiProvider::Anthropic, "http://api.example.com", false},
      {AiProvider::Anthropic, "http://localhost:8080", true},
      {AiProvider::Anthropic, "https://api.example.com", true},
      {AiProvider::OpenAiCompatible, "http://10.0.0.5/v1", false},
      {AiProvider::Ollama, "http://gpu-box:11434", true},
  };
  for (const auto& [provider, url, ok] : urls) {
    auto checked = validate_for_save(w, AiEdit{provider, "m", url});
    EXPECT_EQ(checked.has_value(), ok) << url;
    if (!ok && !checked) {
      EXPECT_EQ(std::get<std::string>(checked.error().reason), ai::kInsecureBaseUrl);
    }
  }
  auto written = validate_for_save(w, AiEdit{AiProvider::Ollama, " llama3.1 ", ""});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->startup_canvases[0].title, "Pods");
  EXPECT_EQ(written->ai.model, "llama3.1");
  EXPECT_FALSE(written->ai.base_url);
}

TEST_F(SettingsWindow, RefusedSaveShowsItsSectionAndWritesNothing) {
  state.working.startup_canvases = {{"ok", {}}, {" ", {}}};
  state.section = SettingsSection::General;
  app_settings::save_settings(state, kEn);
  EXPECT_TRUE(scripted.saves.empty());
  EXPECT_EQ(state.section, SettingsSection::Startup);
  ASSERT_TRUE(state.save_error);
  EXPECT_EQ(state.save_error->section, SettingsSection::Startup);
  EXPECT_EQ(state.save_error->message, "Startup canvas 2 needs a title");
  EXPECT_EQ(highlighted_canvas(state), std::size_t{1});
  // Typing a title moves the mark on; the message stays until the next save.
  state.working.startup_canvases[1].title = "x";
  EXPECT_FALSE(highlighted_canvas(state));
  EXPECT_TRUE(state.save_error);
}

TEST_F(SettingsWindow, SaveRunsInTheBackgroundAndHandsOverTheWrittenSettings) {
  state.working.startup_canvases = {{" Pods ", {"Pod"}}};
  state.working.default_contexts = {"a"};
  state.pending_api_key = "  sk-123  ";
  app_settings::save_settings(state, kEn);
  ASSERT_EQ(scripted.saves.size(), 1u);
  EXPECT_EQ(scripted.saves[0].settings.startup_canvases[0].title, "Pods");
  EXPECT_EQ(scripted.saves[0].api_key, "sk-123");
  EXPECT_TRUE(saving(state));
  // A second click while it runs starts nothing.
  app_settings::save_settings(state, kEn);
  EXPECT_EQ(scripted.saves.size(), 1u);
  poll_jobs(state, kEn);
  EXPECT_FALSE(state.outcome);

  scripted.save_senders[0].send(SaveResult{{}, std::expected<void, std::string>{}, true});
  poll_jobs(state, kEn);
  EXPECT_FALSE(saving(state));
  EXPECT_TRUE(state.api_key_stored);
  EXPECT_FALSE(state.pending_api_key);
  EXPECT_EQ(state.working.startup_canvases[0].title, "Pods");
  EXPECT_FALSE(has_unsaved_changes(state));
  auto outcome = take_outcome(state);
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<SettingsSaved>(*outcome));
  EXPECT_EQ(std::get<SettingsSaved>(*outcome).settings.default_contexts, std::vector<std::string>{"a"});
  EXPECT_FALSE(take_outcome(state));
}

TEST_F(SettingsWindow, FailedWriteAndFailedKeyKeepTheEdits) {
  state.working.refresh_interval_ms = 9000;
  state.section = SettingsSection::General;
  app_settings::save_settings(state, kEn);
  scripted.save_senders[0].send(SaveResult{std::unexpected(std::string("Permission denied")), {}, false});
  poll_jobs(state, kEn);
  ASSERT_TRUE(state.save_error);
  EXPECT_FALSE(state.save_error->section);
  EXPECT_EQ(state.save_error->message, "Settings were not saved: Permission denied");
  EXPECT_EQ(state.section, SettingsSection::General);
  EXPECT_EQ(state.saved.refresh_interval_ms, default_settings().refresh_interval_ms);
  EXPECT_FALSE(state.outcome);

  // The file is written, the key is not: saved follows the file, the typed
  // key stays for the next Save, the AI section shows why.
  state.pending_api_key = "k";
  app_settings::save_settings(state, kEn);
  scripted.save_senders[1].send(
      SaveResult{{}, std::expected<void, std::string>{std::unexpected(std::string("disk full"))}, false});
  poll_jobs(state, kEn);
  EXPECT_EQ(state.saved.refresh_interval_ms, 9000u);
  EXPECT_EQ(state.section, SettingsSection::Ai);
  ASSERT_TRUE(state.save_error);
  EXPECT_EQ(state.save_error->section, SettingsSection::Ai);
  EXPECT_EQ(state.save_error->message, "Settings were not saved: disk full");
  EXPECT_EQ(state.pending_api_key, "k");
  EXPECT_TRUE(has_unsaved_changes(state));
  EXPECT_FALSE(state.outcome);
}

TEST_F(SettingsWindow, RevertAndTheDiscardQuestion) {
  // Nothing changed: the tab closes at once.
  EXPECT_TRUE(discard_dialog(state, kEn));
  EXPECT_FALSE(state.discard_confirm);

  state.working.theme = "light";
  palette::apply_theme(palette::ThemeMode::Light);
  state.pending_api_key = "x";
  state.save_error = SaveError{SettingsSection::Ai, "m"};
  EXPECT_FALSE(discard_dialog(state, kEn));
  ASSERT_TRUE(state.discard_confirm);
  EXPECT_EQ(state.discard_confirm->title, "Discard your changes?");
  EXPECT_EQ(state.discard_confirm->confirm_label, "Discard");
  EXPECT_EQ(state.discard_confirm->cancel_label, "Keep editing");
  EXPECT_TRUE(state.discard_confirm->danger);
  EXPECT_EQ(state.discard_confirm->id, "settings-discard");

  discard_answered(state, widgets::ConfirmOutcome::Cancelled);
  EXPECT_EQ(state.working.theme, "light");
  EXPECT_FALSE(state.outcome);

  const std::size_t lookups = scripted.key_lookups.size();
  discard_answered(state, widgets::ConfirmOutcome::Confirmed);
  EXPECT_EQ(state.working, state.saved);
  EXPECT_FALSE(state.pending_api_key);
  EXPECT_FALSE(state.save_error);
  EXPECT_EQ(palette::theme_byte(), 0);  // the saved dark theme is back
  EXPECT_EQ(scripted.key_lookups.size(), lookups + 1);
  ASSERT_TRUE(state.outcome);
  EXPECT_TRUE(std::holds_alternative<SettingsClosed>(*state.outcome));
}

TEST_F(SettingsWindow, ClosingWhileASaveRunsWaitsForIt) {
  state.working.refresh_interval_ms = 7000;
  app_settings::save_settings(state, kEn);
  EXPECT_FALSE(discard_dialog(state, kEn));
  EXPECT_FALSE(state.discard_confirm);
  cancel_and_close(state);  // Cancel is off while it runs
  EXPECT_FALSE(state.outcome);
  EXPECT_EQ(state.working.refresh_interval_ms, 7000u);
  scripted.save_senders[0].send(SaveResult{{}, std::nullopt, false});
  show_settings_modals(state, kEn);
  auto outcome = take_outcome(state);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<SettingsSaved>(*outcome));

  // A save that fails while the tab waits to close asks the question instead.
  state.working.refresh_interval_ms = 8000;
  app_settings::save_settings(state, kEn);
  EXPECT_FALSE(discard_dialog(state, kEn));
  scripted.save_senders[1].send(SaveResult{std::unexpected(std::string("no")), std::nullopt, false});
  poll_jobs(state, kEn);
  EXPECT_TRUE(state.discard_confirm);
  EXPECT_FALSE(state.outcome);
}

TEST_F(SettingsWindow, NamespaceListingFollowsTheDefaultContexts) {
  poll_jobs(state, kEn);
  EXPECT_TRUE(scripted.listed.empty());  // no default context: nothing listed

  state.working.default_contexts = {"a"};
  poll_jobs(state, kEn);
  state.working.default_contexts = {"a", "b"};
  poll_jobs(state, kEn);
  ASSERT_EQ(scripted.listed.size(), 2u);
  EXPECT_EQ(scripted.listed[1], (std::vector<std::string>{"a", "b"}));
  // The first listing's answer is never used.
  scripted.listings[0].send(std::vector<std::string>{"stale"});
  poll_jobs(state, kEn);
  EXPECT_TRUE(std::holds_alternative<NamespaceFetch::Pending>(state.namespace_fetch.state));
  scripted.listings[1].send(std::vector<std::string>{"default", "shop", "default", "", "batch"});
  poll_jobs(state, kEn);
  ASSERT_TRUE(std::holds_alternative<NamespaceFetch::Ready>(state.namespace_fetch.state));
  EXPECT_EQ(std::get<NamespaceFetch::Ready>(state.namespace_fetch.state).names,
            (std::vector<std::string>{"default", "shop", "batch"}));
  EXPECT_EQ(scripted.listed.size(), 2u);  // unchanged contexts: no new listing

  state.working.default_contexts.clear();
  poll_jobs(state, kEn);
  EXPECT_TRUE(std::holds_alternative<NamespaceFetch::Idle>(state.namespace_fetch.state));
  EXPECT_EQ(scripted.listed.size(), 2u);

  state.working.default_contexts = {"c"};
  poll_jobs(state, kEn);
  scripted.listings[2].send(std::unexpected(std::string("refused")));
  poll_jobs(state, kEn);
  ASSERT_TRUE(std::holds_alternative<NamespaceFetch::Failed>(state.namespace_fetch.state));
  EXPECT_EQ(std::get<NamespaceFetch::Failed>(state.namespace_fetch.state).message, "refused");
}

TEST_F(SettingsWindow, LogActionsReportTheirOutcome) {
  using Kind = LogActionStatus::Kind;
  state.log_action.start(state.jobs.rotate_log());
  scripted.log_actions[0].send({Kind::Rotated, "/logs/quillfen_20260101_000000.log"});
  poll_jobs(state, kEn);
  ASSERT_TRUE(state.log_action_status);
  EXPECT_EQ(log_action_text(kEn, *state.log_action_status),
            "Log moved to /logs/quillfen_20260101_000000.log");
  // Opening the folder says nothing when it worked...
  state.log_action.start(state.jobs.open_log_folder());
  scripted.log_actions[1].send({Kind::Opened, ""});
  poll_jobs(state, kEn);
  EXPECT_EQ(state.log_action_status->kind, Kind::Rotated);
  // ...and replaces the line when it did not.
  state.log_action.start(state.jobs.open_log_folder());
  scripted.log_actions[2].send({Kind::Error, "no log directory on this system"});
  poll_jobs(state, kEn);
  EXPECT_EQ(log_action_text(kEn, *state.log_action_status), "Error: no log directory on this system");
  EXPECT_EQ(log_action_text(kEn, {Kind::NothingToRotate, ""}), "No log file yet: nothing to rotate");
}

TEST(SettingsWindowText, Formatters) {
  const std::pair<std::uint64_t, std::string> intervals[] = {
      {999, "999 ms"},     {1000, "1s"},          {1500, "1s"},        {60000, "1min"},
      {90000, "1min 30s"}, {3600000, "1h"},       {3630000, "1h"},     {5400000, "1h 30min"},
      {90000000, "25h"},   {1680000, "28min"},    {7200000, "2h"},
  };
  for (const auto& [ms, text] : intervals) EXPECT_EQ(format_interval_ms(kEn, ms), text) << ms;
  const std::pair<std::string, std::string> words[] = {
      {"7d", "7d"}, {"30m", "30min"}, {"24h", "24h"}, {"1w", "1w"},
      {"h", "h"},   {"30mm", "30mm"}, {"99999999999999999999d", "99999999999999999999d"},
  };
  for (const auto& [word, text] : words) EXPECT_EQ(format_window_label(kEn, word), text) << word;
  EXPECT_EQ(size_mb_text(kEn, 50), "50 MB");
  EXPECT_EQ(age_days_text(kEn, 30), "30 days");
  EXPECT_EQ(format_interval_ms(Language::De, 90000), "1 Min 30 s");
}

TEST(SettingsWindowText, SliderSteps) {
  EXPECT_EQ(stepped(7400, 5000, 60000, 5000), 5000u);
  EXPECT_EQ(stepped(7600, 5000, 60000, 5000), 10000u);
  EXPECT_EQ(stepped(1, 5000, 60000, 5000), 5000u);
  EXPECT_EQ(stepped(99, 7, 90, 1), 90u);
  EXPECT_EQ(stepped(58, 10, 300, 0), 58u);
  EXPECT_EQ(slider_width(100), 120);
  EXPECT_EQ(slider_width(400), 330);
  EXPECT_EQ(slider_width(2000), 520);
}

TEST(SettingsWindowRules, SectionRules) {
  // Retention windows set the polling interval with the word.
  AppSettings w = default_settings();
  w.metrics_retention_period = "5h";
  w.metrics_polling_interval_ms = 12345;
  EXPECT_EQ(retention_index(w.metrics_retention_period), 1u);
  EXPECT_EQ(w.metrics_polling_interval_ms, 12345u);
  pick_retention(w, retention_index("7d"));
  EXPECT_EQ(w.metrics_retention_period, "7d");
  EXPECT_EQ(w.metrics_polling_interval_ms, 1680000u);
  // The graph slider's seconds.
  EXPECT_EQ(graph_seconds(2500), 10u);
  EXPECT_EQ(graph_seconds(61500), 61u);
  EXPECT_EQ(graph_seconds(900000), 300u);
  // Claude Code model choices.
  EXPECT_TRUE(claude_model_known(" Sonnet "));
  EXPECT_TRUE(claude_model_known(""));
  EXPECT_FALSE(claude_model_known("claude-sonnet-4"));
  // Default contexts: the last one deselected empties the namespaces.
  w.default_contexts = {"a", "b"};
  w.default_namespaces = {"shop"};
  toggle_default_context(w, "a");
  EXPECT_EQ(w.default_namespaces, std::vector<std::string>{"shop"});
  toggle_default_context(w, "b");
  EXPECT_TRUE(w.default_namespaces.empty());
  toggle_default_context(w, "c");
  EXPECT_EQ(w.default_contexts, std::vector<std::string>{"c"});
  // Contexts that left the kubeconfig; none while it is read.
  std::vector<KubeContextInfo> listed(1);
  listed[0].name = "a";
  EXPECT_EQ(missing_contexts({"gone", "a"}, listed), std::vector<std::string>{"gone"});
  EXPECT_TRUE(missing_contexts({"gone"}, std::nullopt).empty());
  EXPECT_EQ(missing_contexts({"x"}, std::vector<KubeContextInfo>{}), std::vector<std::string>{"x"});
  EXPECT_EQ(namespaces_button_text(kEn, {}), "Select Namespaces");
  EXPECT_EQ(namespaces_button_text(kEn, {"a", "b"}), "Namespaces (2)");
}

// The graph section writes its interval only when the slider moves: merely
// looking at it leaves an off-grid value as it is.
TEST_F(SettingsWindow, GraphSectionLeavesAnOffGridIntervalAlone) {
  state.saved.graph_refresh_interval_ms = 2500;
  state.working = state.saved;
  state.section = SettingsSection::Graph;
  for (int i = 0; i < 3; ++i)
    testing::HeadlessGui::frame(ImVec2(1000, 700), [&] { settings_general_sections(state, kEn, {}); });
  EXPECT_EQ(state.working.graph_refresh_interval_ms, 2500u);
  EXPECT_FALSE(has_unsaved_changes(state));
}

// The real save job where the settings file cannot be replaced (a folder
// with something in it stands at its place: refused even to root), then where
// only the key cannot, then where both can: the file and the key are the
// store's.
TEST(SettingsWindowDisk, SaveThroughTheStore) {
  testing::HeadlessGui gui;
  testing::TempProfile profile;
  auto wait_for_save = [](SettingsState& s) {
    for (int i = 0; i < 500 && saving(s); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      poll_jobs(s, kEn);
    }
  };
  SettingsState s = new_settings_state(default_settings());
  const auto blocked = profile.app_folder() / "settings.json" / "in-the-way";
  std::filesystem::create_directories(blocked);
  s.working.refresh_interval_ms = 4000;
  s.pending_api_key = "sk-test";
  app_settings::save_settings(s, kEn);
  wait_for_save(s);
  ASSERT_TRUE(s.save_error);
  EXPECT_FALSE(s.save_error->section);
  EXPECT_TRUE(s.save_error->message.starts_with("Settings were not saved: ")) << s.save_error->message;
  EXPECT_FALSE(s.outcome);
  EXPECT_EQ(s.pending_api_key, "sk-test");

  std::filesystem::remove_all(profile.app_folder() / "settings.json");
  std::filesystem::create_directories(profile.app_folder() / "ai_api_key.enc" / "in-the-way");
  app_settings::save_settings(s, kEn);
  wait_for_save(s);
  ASSERT_TRUE(s.save_error);
  EXPECT_EQ(s.save_error->section, SettingsSection::Ai);
  EXPECT_EQ(s.section, SettingsSection::Ai);
  EXPECT_EQ(load_settings().refresh_interval_ms, 4000u);
  EXPECT_FALSE(s.outcome);

  std::filesystem::remove_all(profile.app_folder() / "ai_api_key.enc");
  app_settings::save_settings(s, kEn);
  wait_for_save(s);
  EXPECT_FALSE(s.save_error);
  ASSERT_TRUE(s.outcome);
  EXPECT_EQ(load_settings().refresh_interval_ms, 4000u);
  EXPECT_EQ(ai::load_stored_api_key(), "sk-test");
  EXPECT_TRUE(s.api_key_stored);
  struct stat info {};
  ASSERT_EQ(::stat((profile.app_folder() / "settings.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The picker as drawn: the listed names as chips, the count of what is
// chosen (a chosen name the contexts no longer list stays chosen), the
// listing's failure in place of the chips.
TEST(SettingsWindowPicker, DrawsListedNamesCountAndFailure) {
  quillfen::testing::HeadlessGui gui;
  const auto lines_of = [](const NamespaceFetch& fetch, std::vector<std::string>& chosen) {
    // The second frame is the one kept: a child shows nothing in its first.
    for (const bool shot : {false, true})
      quillfen::testing::HeadlessGui::frame(ImVec2(800, 600), [&] {
        if (shot) capture::begin_frame();
        capture::ViewScope scope("picker");
        bool open = true;
        namespaces_window_body(kEn, chosen, fetch, open);
        EXPECT_TRUE(open);
      });
    const auto record = nlohmann::json::parse(capture::finish_frame());
    return record["views"]["picker"]["lines"].get<std::vector<std::string>>();
  };
  const auto has = [](const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  std::vector<std::string> chosen{"shop", "gone"};
  NamespaceFetch fetch;
  fetch.state = NamespaceFetch::Ready{{"shop", "web"}};
  auto lines = lines_of(fetch, chosen);
  for (const char* t : {"Select Namespaces", "shop", "web", "2 namespaces selected", "Close"})
    EXPECT_TRUE(has(lines, t)) << t;
  EXPECT_FALSE(has(lines, "gone"));

  chosen = {"web"};
  fetch.state = NamespaceFetch::Failed{"namespaces is forbidden"};
  lines = lines_of(fetch, chosen);
  EXPECT_TRUE(has(lines, "Error: namespaces is forbidden"));
  EXPECT_TRUE(has(lines, "1 namespace selected"));
  EXPECT_FALSE(has(lines, "web"));

  fetch.state = NamespaceFetch::Pending{};
  EXPECT_TRUE(has(lines_of(fetch, chosen), "Loading namespaces..."));
}

}  // namespace
}  // namespace quillfen::settings
