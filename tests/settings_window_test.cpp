// The settings window's state machines without a window: the start section,
// the unsaved check, what a save checks and writes (with the store's and the
// key's failures), the revert and the discard question, the namespace
// listing of the default contexts, the formatters and the small section
// rules; the collector section's targets, version row, refused settings,
// jobs and removal review, with what its frames drew.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/settings/collector_section.hpp"
#include "app/settings/settings_save.hpp"
#include "app/settings/settings_sections.hpp"
#include "app/settings/settings_state.hpp"
#include "app/settings/settings_tab.hpp"
#include "app/settings/settings_widgets.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/modal.hpp"
#include "app/ui/palette.hpp"
#include "core/ai/provider.hpp"
#include "core/config.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "tests/scoped_env.hpp"
#include "tests/settings_env.hpp"
#include "tests/ui_context.hpp"

namespace quillfen::settings {
namespace {

using i18n::Language;
constexpr Language kEn = Language::En;

// Jobs whose answers the test sends when it wants.
struct ScriptedJobs {
  // Every call of a fake job appends here or to a list below, so index n is the nth start of that
  // job. Nothing is answered until the test sends through the stored sender, which is how a test
  // holds a job open for as long as it needs.
  std::vector<std::vector<std::string>> listed;  // contexts of each listing started
  std::vector<bg::Sender<std::expected<std::vector<std::string>, std::string>>> listings;
  std::vector<SaveRequest> saves;
  std::vector<bg::Sender<SaveResult>> save_senders;
  std::vector<bg::Sender<bool>> key_lookups;
  std::vector<bg::Sender<LogActionStatus>> log_actions;

  // Each lambda keeps a pointer to this object, so it must outlive every state that was given its
  // jobs and must not move meanwhile.
  SettingsJobs jobs() {
    SettingsJobs j;
    j.list_namespaces = [this](std::vector<std::string> contexts) {
      listed.push_back(contexts);
      auto [tx, rx] = bg::channel<std::expected<std::vector<std::string>, std::string>>();
      listings.push_back(std::move(tx));
      return rx;
    };
    j.save = [this](SaveRequest request) {
      // The whole request is kept, so a test can see what would have been written without a store
      // being touched.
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
    // A copy of the same lambda: both actions append to log_actions, in one sequence. The first,
    // second and third start are senders 0, 1 and 2, whichever of the two actions was asked for.
    j.open_log_folder = j.rotate_log;
    return j;
  }
};

// The member order matters: state is built last from scripted.jobs() and destroyed first, so the
// pointers its jobs hold stay valid all its life. The GUI context comes before both, because a
// state may apply a theme or draw.
class SettingsWindow : public ::testing::Test {
 protected:
  testing::HeadlessGui gui;
  ScriptedJobs scripted;
  SettingsState state = new_settings_state(default_settings(), scripted.jobs());
};

TEST(SettingsWindowStart, SectionFromTheEnvironment) {
  // The word has to match exactly: capitals and a space on either side both fall back to General,
  // just as an unknown word or an unset variable does.
  const std::pair<std::optional<std::string>, SettingsSection> cases[] = {
      {"ai", SettingsSection::Ai},       {"mcp", SettingsSection::Mcp},
      {"logs", SettingsSection::Logs},   {"AI", SettingsSection::General},
      {" ai", SettingsSection::General}, {"ai ", SettingsSection::General},
      {"nope", SettingsSection::General}, {std::nullopt, SettingsSection::General},
  };
  // Set for the whole loop, because the section variable only counts during a capture; the end of
  // this test unsets it and expects General for the same "ai" that works here.
  testing::ScopedEnv capture("QUILLFEN_CAPTURE", "/tmp/settings-shot.png");
  for (const auto& [value, section] : cases) {
    testing::ScopedEnv env("QUILLFEN_SETTINGS_SECTION", value);
    EXPECT_EQ(new_settings_state(default_settings(), {}).section, section) << value.value_or("unset");
  }
  // A section this build has no body for is not opened.
  for (SettingsSection s : kAllSections) {
    testing::ScopedEnv env("QUILLFEN_SETTINGS_SECTION", std::string(section_name(s)));
    const SettingsSection opened = new_settings_state(default_settings(), {}).section;
    // Both outcomes are covered whatever the build contains: a section with a body must open by
    // its own name, one without must land on General instead of an empty page.
    EXPECT_EQ(opened, section_available(s) ? s : SettingsSection::General) << section_name(s);
  }
  // A normal start never acts on it.
  testing::ScopedEnv normal("QUILLFEN_CAPTURE", std::nullopt);
  testing::ScopedEnv env("QUILLFEN_SETTINGS_SECTION", "ai");
  EXPECT_EQ(new_settings_state(default_settings(), {}).section, SettingsSection::General);
}

TEST_F(SettingsWindow, UnsavedByValue) {
  // The check compares the working copy with the saved one and keeps no "touched" flag. Adding
  // 1000 ms and taking it off again therefore ends with nothing to save.
  EXPECT_FALSE(has_unsaved_changes(state));
  state.working.refresh_interval_ms += 1000;
  EXPECT_TRUE(has_unsaved_changes(state));
  state.working.refresh_interval_ms -= 1000;
  EXPECT_FALSE(has_unsaved_changes(state));
  // The provider fields are edited in ai_edit, apart from the working settings, so the check has
  // to cover them as well.
  state.ai_edit.model = "llama3.1";
  EXPECT_TRUE(has_unsaved_changes(state));
  state.ai_edit.model.clear();
  // A key typed and cleared again still asks for a save (it removes the key).
  state.pending_api_key = "";
  // The pending key is an optional: no value means the key was not touched, an empty string is an
  // edit of its own. Testing it for emptiness would lose the request to remove the key.
  EXPECT_TRUE(has_unsaved_changes(state));
}

TEST(SettingsWindowSave, ValidationOrderAndWhatIsWritten) {
  AppSettings w = default_settings();
  // Titles are judged after trimming. Index 0 trims to "Pods" and passes, indexes 1 and 2 are both
  // blank, and the refusal names the first of them, index 1.
  w.startup_canvases = {{"  Pods  ", {"Pod"}}, {"   ", {}}, {"", {}}};
  AiEdit ai{AiProvider::OpenAiCompatible, "", ""};
  // The first canvas without a title refuses before the provider is looked at.
  auto refused = validate_for_save(w, ai);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (SaveRefusal{SettingsSection::Startup, std::size_t{1}}));
  // Only the valid canvas stays, so the same provider settings now reach the provider check and
  // are refused for their missing model.
  w.startup_canvases.resize(1);
  refused = validate_for_save(w, ai);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().section, SettingsSection::Ai);
  // The reason is a variant: a canvas index for the Startup section, a text for the provider
  // section. Reading the wrong alternative throws.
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
    // A model name is filled in for each row, so that the base URL alone decides the result.
    auto checked = validate_for_save(w, AiEdit{provider, "m", url});
    EXPECT_EQ(checked.has_value(), ok) << url;
    // The refusal is read only when there is one. If a bad URL were accepted, the expectation
    // above reports it, and reading error() from a result that holds a value would be undefined.
    if (!ok && !checked) {
      EXPECT_EQ(std::get<std::string>(checked.error().reason), ai::kInsecureBaseUrl);
    }
  }
  // What comes back is the cleaned copy meant for the file: " llama3.1 " loses its spaces and an
  // empty base URL becomes no value at all, not an empty string.
  auto written = validate_for_save(w, AiEdit{AiProvider::Ollama, " llama3.1 ", ""});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->startup_canvases[0].title, "Pods");
  EXPECT_EQ(written->ai.model, "llama3.1");
  EXPECT_FALSE(written->ai.base_url);
}

TEST_F(SettingsWindow, RefusedSaveShowsItsSectionAndWritesNothing) {
  // The blank title stands at index 1, while the message counts from one and says "canvas 2". The
  // highlight below uses the index again.
  state.working.startup_canvases = {{"ok", {}}, {" ", {}}};
  // Starting from another section shows that the refusal itself brings the Startup section to the
  // front.
  state.section = SettingsSection::General;
  app_settings::save_settings(state, kEn);
  EXPECT_TRUE(scripted.saves.empty());
  EXPECT_EQ(state.section, SettingsSection::Startup);
  ASSERT_TRUE(state.save_error);
  EXPECT_EQ(state.save_error->section, SettingsSection::Startup);
  EXPECT_EQ(state.save_error->message, "Startup canvas 2 needs a title");
  // The mark is worked out from the working titles at the time of the call, not stored with the
  // error, which is why it goes as soon as the title is filled in.
  EXPECT_EQ(highlighted_canvas(state), std::size_t{1});
  // Typing a title moves the mark on; the message stays until the next save.
  state.working.startup_canvases[1].title = "x";
  EXPECT_FALSE(highlighted_canvas(state));
  EXPECT_TRUE(state.save_error);
}

TEST_F(SettingsWindow, SaveRunsInTheBackgroundAndHandsOverTheWrittenSettings) {
  // The title and the key both carry spaces, to show that the request holds the trimmed values:
  // "Pods" and "sk-123".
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
  // A poll with no answer yet must change nothing; the tab polls on every frame while the save
  // runs.
  poll_jobs(state, kEn);
  EXPECT_FALSE(state.outcome);

  // The three fields are the result of writing the settings file, the result of writing the key
  // (no value when no key was to be written), and whether a key is stored afterwards. Here both
  // writes succeed and a key is stored.
  scripted.save_senders[0].send(SaveResult{{}, std::expected<void, std::string>{}, true});
  poll_jobs(state, kEn);
  EXPECT_FALSE(saving(state));
  EXPECT_TRUE(state.api_key_stored);
  EXPECT_FALSE(state.pending_api_key);
  // The working copy takes over the written form, so " Pods " became "Pods". Otherwise the trimmed
  // title in the saved copy would differ from it and the window would claim unsaved changes right
  // after a save.
  EXPECT_EQ(state.working.startup_canvases[0].title, "Pods");
  EXPECT_FALSE(has_unsaved_changes(state));
  auto outcome = take_outcome(state);
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<SettingsSaved>(*outcome));
  EXPECT_EQ(std::get<SettingsSaved>(*outcome).settings.default_contexts, std::vector<std::string>{"a"});
  // Taking the outcome empties it, so the caller acts on one save once even though it asks on
  // every frame.
  EXPECT_FALSE(take_outcome(state));
}

TEST_F(SettingsWindow, FailedWriteAndFailedKeyKeepTheEdits) {
  state.working.refresh_interval_ms = 9000;
  state.section = SettingsSection::General;
  app_settings::save_settings(state, kEn);
  // The file could not be written, and no key was involved, so the second field stays empty.
  scripted.save_senders[0].send(SaveResult{std::unexpected(std::string("Permission denied")), {}, false});
  poll_jobs(state, kEn);
  ASSERT_TRUE(state.save_error);
  // A failed file belongs to no section: the error carries none and the user stays where they
  // were.
  EXPECT_FALSE(state.save_error->section);
  EXPECT_EQ(state.save_error->message, "Settings were not saved: Permission denied");
  EXPECT_EQ(state.section, SettingsSection::General);
  // The saved copy may only follow a file that was really written. Moving it here would make the
  // edit look saved and end the unsaved state.
  EXPECT_EQ(state.saved.refresh_interval_ms, default_settings().refresh_interval_ms);
  EXPECT_FALSE(state.outcome);

  // The file is written, the key is not: saved follows the file, the typed
  // key stays for the next Save, the AI section shows why.
  state.pending_api_key = "k";
  app_settings::save_settings(state, kEn);
  // The second save again carries the 9000 ms from the first attempt, since the failure left the
  // working copy alone. This time the file succeeds and only the key fails.
  scripted.save_senders[1].send(
      SaveResult{{}, std::expected<void, std::string>{std::unexpected(std::string("disk full"))}, false});
  poll_jobs(state, kEn);
  EXPECT_EQ(state.saved.refresh_interval_ms, 9000u);
  EXPECT_EQ(state.section, SettingsSection::Ai);
  ASSERT_TRUE(state.save_error);
  EXPECT_EQ(state.save_error->section, SettingsSection::Ai);
  EXPECT_EQ(state.save_error->message, "Settings were not saved: disk full");
  EXPECT_EQ(state.pending_api_key, "k");
  // The settings now equal the saved copy, so the pending key alone keeps this true and lets the
  // user press Save again.
  EXPECT_TRUE(has_unsaved_changes(state));
  // No outcome is given for a half-finished save: the owner would take it as done while the key is
  // still waiting.
  EXPECT_FALSE(state.outcome);
}

TEST_F(SettingsWindow, RevertAndTheDiscardQuestion) {
  // Nothing changed: the tab closes at once.
  EXPECT_TRUE(discard_dialog(state, kEn));
  // A true answer means the tab may close now; no question was put up for it.
  EXPECT_FALSE(state.discard_confirm);

  // The theme is changed in the working copy and applied to the palette too, as a preview would
  // be. Reverting has to undo both, because restoring the settings alone leaves the light colours
  // on screen.
  state.working.theme = "light";
  palette::apply_theme(palette::ThemeMode::Light);
  state.pending_api_key = "x";
  state.save_error = SaveError{SettingsSection::Ai, "m"};
  // False keeps the tab open while the question waits. The answer arrives later through
  // discard_answered.
  EXPECT_FALSE(discard_dialog(state, kEn));
  ASSERT_TRUE(state.discard_confirm);
  EXPECT_EQ(state.discard_confirm->title, "Discard your changes?");
  EXPECT_EQ(state.discard_confirm->confirm_label, "Discard");
  EXPECT_EQ(state.discard_confirm->cancel_label, "Keep editing");
  EXPECT_TRUE(state.discard_confirm->danger);
  EXPECT_EQ(state.discard_confirm->id, "settings-discard");

  // Cancelling must leave the edits as they are and produce no outcome, or the tab would close
  // under the user.
  discard_answered(state, widgets::ConfirmOutcome::Cancelled);
  EXPECT_EQ(state.working.theme, "light");
  EXPECT_FALSE(state.outcome);

  // Taken just before the answer, so that only lookups started by the revert count, not those from
  // before.
  const std::size_t lookups = scripted.key_lookups.size();
  discard_answered(state, widgets::ConfirmOutcome::Confirmed);
  EXPECT_EQ(state.working, state.saved);
  EXPECT_FALSE(state.pending_api_key);
  EXPECT_FALSE(state.save_error);
  EXPECT_EQ(palette::theme_byte(), 0);  // the saved dark theme is back
  // The revert asks the store again whether a key exists instead of relying on what the window
  // last knew.
  EXPECT_EQ(scripted.key_lookups.size(), lookups + 1);
  ASSERT_TRUE(state.outcome);
  EXPECT_TRUE(std::holds_alternative<SettingsClosed>(*state.outcome));
}

TEST_F(SettingsWindow, ClosingWhileASaveRunsWaitsForIt) {
  state.working.refresh_interval_ms = 7000;
  app_settings::save_settings(state, kEn);
  // While a save runs the tab neither closes nor asks: whether anything would be lost is not known
  // until the save answers. The wish to close is remembered for that moment.
  EXPECT_FALSE(discard_dialog(state, kEn));
  EXPECT_FALSE(state.discard_confirm);
  cancel_and_close(state);  // Cancel is off while it runs
  EXPECT_FALSE(state.outcome);
  EXPECT_EQ(state.working.refresh_interval_ms, 7000u);
  // The file was written and there was no key to write, hence no value in the second field.
  scripted.save_senders[0].send(SaveResult{{}, std::nullopt, false});
  // No poll_jobs call stands between the send and the outcome: showing the modals collects the
  // finished save as well, so a waiting tab can end even if its sections are not drawn.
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
  // The poll itself raises the question, with no second call of discard_dialog: the close asked
  // for above is still remembered, and the failed save means the edits would be lost.
  EXPECT_TRUE(state.discard_confirm);
  EXPECT_FALSE(state.outcome);
}

TEST_F(SettingsWindow, NamespaceListingFollowsTheDefaultContexts) {
  poll_jobs(state, kEn);
  EXPECT_TRUE(scripted.listed.empty());  // no default context: nothing listed

  // The first listing is started and left unanswered, then the contexts change. A new listing for
  // both contexts begins at once, without waiting for the old one.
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
  // Several contexts can report the same namespace. The answer keeps the first of each name in the
  // order received and drops empty ones: five entries become default, shop, batch.
  scripted.listings[1].send(std::vector<std::string>{"default", "shop", "default", "", "batch"});
  poll_jobs(state, kEn);
  ASSERT_TRUE(std::holds_alternative<NamespaceFetch::Ready>(state.namespace_fetch.state));
  EXPECT_EQ(std::get<NamespaceFetch::Ready>(state.namespace_fetch.state).names,
            (std::vector<std::string>{"default", "shop", "batch"}));
  EXPECT_EQ(scripted.listed.size(), 2u);  // unchanged contexts: no new listing

  // Without contexts there is nothing to ask, so the state returns to Idle, the old names go, and
  // the count of listings stays at two.
  state.working.default_contexts.clear();
  poll_jobs(state, kEn);
  EXPECT_TRUE(std::holds_alternative<NamespaceFetch::Idle>(state.namespace_fetch.state));
  EXPECT_EQ(scripted.listed.size(), 2u);

  state.working.default_contexts = {"c"};
  poll_jobs(state, kEn);
  // The third listing, index 2, fails. The error text is kept as received, for the picker to show
  // in place of the names.
  scripted.listings[2].send(std::unexpected(std::string("refused")));
  poll_jobs(state, kEn);
  ASSERT_TRUE(std::holds_alternative<NamespaceFetch::Failed>(state.namespace_fetch.state));
  EXPECT_EQ(std::get<NamespaceFetch::Failed>(state.namespace_fetch.state).message, "refused");
}

TEST_F(SettingsWindow, LogActionsReportTheirOutcome) {
  using Kind = LogActionStatus::Kind;
  // Started by hand, as no button is drawn here; poll_jobs then takes the answer into
  // log_action_status.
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
  // A successful open leaves the earlier line standing, so the path of the rotated log can still
  // be read afterwards.
  EXPECT_EQ(state.log_action_status->kind, Kind::Rotated);
  // ...and replaces the line when it did not.
  state.log_action.start(state.jobs.open_log_folder());
  scripted.log_actions[2].send({Kind::Error, "no log directory on this system"});
  poll_jobs(state, kEn);
  EXPECT_EQ(log_action_text(kEn, *state.log_action_status), "Error: no log directory on this system");
  // The second field holds a path or an error text depending on the kind; this kind needs neither
  // and has a fixed sentence.
  EXPECT_EQ(log_action_text(kEn, {Kind::NothingToRotate, ""}), "No log file yet: nothing to rotate");
}

TEST(SettingsWindowText, Formatters) {
  // Values are cut, not rounded, and at most two units appear: 1500 gives "1s", 90000 is 60 s + 30
  // s and gives "1min 30s". From an hour up the seconds are dropped, so 3630000 gives "1h". Hours
  // are the largest unit: 90000000 is "25h", not a day and an hour.
  const std::pair<std::uint64_t, std::string> intervals[] = {
      {999, "999 ms"},     {1000, "1s"},          {1500, "1s"},        {60000, "1min"},
      {90000, "1min 30s"}, {3600000, "1h"},       {3630000, "1h"},     {5400000, "1h 30min"},
      {90000000, "25h"},   {1680000, "28min"},    {7200000, "2h"},
  };
  for (const auto& [ms, text] : intervals) EXPECT_EQ(format_interval_ms(kEn, ms), text) << ms;
  // Only a number followed by one unit letter is rewritten, and of the units here only m changes,
  // to "min". A word with no digits, with a longer unit, or with a number too large for 64 bits
  // comes back as it was, so an odd value from the settings file is still shown.
  const std::pair<std::string, std::string> words[] = {
      {"7d", "7d"}, {"30m", "30min"}, {"24h", "24h"}, {"1w", "1w"},
      {"h", "h"},   {"30mm", "30mm"}, {"99999999999999999999d", "99999999999999999999d"},
  };
  for (const auto& [word, text] : words) EXPECT_EQ(format_window_label(kEn, word), text) << word;
  EXPECT_EQ(size_mb_text(kEn, 50), "50 MB");
  EXPECT_EQ(age_days_text(kEn, 30), "30 days");
  // Another language brings its own unit words and the space before them, so the text cannot be
  // built by gluing English suffixes on.
  EXPECT_EQ(format_interval_ms(Language::De, 90000), "1 Min 30 s");
}

TEST(SettingsWindowText, SliderSteps) {
  // The arguments are value, lowest, highest, step. 7400 / 5000 is 1.48 and rounds to one step,
  // 5000; 7600 / 5000 is 1.52 and rounds to two, 10000. The result is also held in the range: 1
  // becomes 5000, and 99 becomes 90 in the fourth case.
  EXPECT_EQ(stepped(7400, 5000, 60000, 5000), 5000u);
  EXPECT_EQ(stepped(7600, 5000, 60000, 5000), 10000u);
  EXPECT_EQ(stepped(1, 5000, 60000, 5000), 5000u);
  EXPECT_EQ(stepped(99, 7, 90, 1), 90u);
  // A step of 0 means no grid: the value is only held in the range, and nothing is divided by the
  // step.
  EXPECT_EQ(stepped(58, 10, 300, 0), 58u);
  // The slider takes the room it is given less 70, so 400 gives 330, but never under 120 or over
  // 520: 100 would give 30 and is raised, 2000 would give 1930 and is cut.
  EXPECT_EQ(slider_width(100), 120);
  EXPECT_EQ(slider_width(400), 330);
  EXPECT_EQ(slider_width(2000), 520);
}

TEST(SettingsWindowRules, SectionRules) {
  // Retention windows set the polling interval with the word.
  AppSettings w = default_settings();
  // Written straight into the field, the window does not touch the polling interval, so 12345
  // survives. Only pick_retention couples the two.
  w.metrics_retention_period = "5h";
  w.metrics_polling_interval_ms = 12345;
  EXPECT_EQ(retention_index(w.metrics_retention_period), 1u);
  EXPECT_EQ(w.metrics_polling_interval_ms, 12345u);
  pick_retention(w, retention_index("7d"));
  EXPECT_EQ(w.metrics_retention_period, "7d");
  // 1680000 ms is 28 minutes, which makes 360 polls in seven days.
  EXPECT_EQ(w.metrics_polling_interval_ms, 1680000u);
  // The graph slider's seconds.
  EXPECT_EQ(graph_seconds(2500), 10u);
  // Milliseconds are cut to whole seconds, then held between 10 and 300: 61500 gives 61, while
  // 2500 would be 2 and is raised to 10, and 900000 would be 900 and is lowered to 300.
  EXPECT_EQ(graph_seconds(61500), 61u);
  EXPECT_EQ(graph_seconds(900000), 300u);
  // Claude Code model choices.
  EXPECT_TRUE(claude_model_known(" Sonnet "));
  // Spaces and capitals do not count, and a blank model is an accepted choice too. A full model
  // name is not among the choices.
  EXPECT_TRUE(claude_model_known(""));
  EXPECT_FALSE(claude_model_known("claude-sonnet-4"));
  // Default contexts: the last one deselected empties the namespaces.
  w.default_contexts = {"a", "b"};
  // The namespaces were chosen from the contexts' listings. They stay while one context is left
  // and are emptied with the last one, as nothing could list them any more.
  w.default_namespaces = {"shop"};
  toggle_default_context(w, "a");
  EXPECT_EQ(w.default_namespaces, std::vector<std::string>{"shop"});
  toggle_default_context(w, "b");
  EXPECT_TRUE(w.default_namespaces.empty());
  toggle_default_context(w, "c");
  // Toggling a context that is not in the list adds it; the same call removes one that is.
  EXPECT_EQ(w.default_contexts, std::vector<std::string>{"c"});
  // Contexts that left the kubeconfig; none while it is read.
  std::vector<KubeContextInfo> listed(1);
  listed[0].name = "a";
  EXPECT_EQ(missing_contexts({"gone", "a"}, listed), std::vector<std::string>{"gone"});
  // No list yet and an empty list are different answers. While the kubeconfig is unread nothing
  // can be called missing; once it is read and holds no contexts, every chosen one is missing.
  EXPECT_TRUE(missing_contexts({"gone"}, std::nullopt).empty());
  EXPECT_EQ(missing_contexts({"x"}, std::vector<KubeContextInfo>{}), std::vector<std::string>{"x"});
  EXPECT_EQ(namespaces_button_text(kEn, {}), "Select Namespaces");
  EXPECT_EQ(namespaces_button_text(kEn, {"a", "b"}), "Namespaces (2)");
}

// The graph section writes its interval only when the slider moves: merely
// looking at it leaves an off-grid value as it is.
TEST_F(SettingsWindow, GraphSectionLeavesAnOffGridIntervalAlone) {
  // 2500 ms lies below the slider's 10 s, so the slider has to show another value than the stored
  // one. Writing back what it shows would turn 2500 into 10000 without the user touching anything.
  state.saved.graph_refresh_interval_ms = 2500;
  state.working = state.saved;
  state.section = SettingsSection::Graph;
  // Several frames, since a widget can settle its state after the first one and might write only
  // then.
  for (int i = 0; i < 3; ++i)
    testing::HeadlessGui::frame(ImVec2(1000, 700), [&] { settings_general_sections(state, kEn, {}); });
  EXPECT_EQ(state.working.graph_refresh_interval_ms, 2500u);
  EXPECT_FALSE(has_unsaved_changes(state));
}

// One frame of `body` with the pointer at `mouse`, its button down or not;
// with `record`, what the frame drew (the window's lines, as JSON text).
template <typename Body>
std::string pointer_frame(ImVec2 size, ImVec2 mouse, bool down, bool record, Body&& body) {
  // The position and button hold for the whole frame. ImGui finds presses and releases by
  // comparing a frame with the one before, so a click takes a frame with the button down and a
  // later one with it up.
  auto& io = ImGui::GetIO();
  io.MousePos = mouse;
  io.MouseDown[0] = down;
  testing::HeadlessGui::frame(size, [&] {
    // The recording starts inside the frame, before the body draws, and is finished after the
    // frame has ended.
    if (record) capture::begin_frame();
    body();
  });
  if (!record) return std::string();
  return nlohmann::json::parse(capture::finish_frame())["views"]["window"]["lines"].dump();
}

// The combo box over (value, label) options shows the current value's label,
// none for a value not among them; a click on another entry writes it and
// answers true in that frame, a click on the current one changes nothing.
TEST(SettingsWidgets, OptionComboWritesAnotherValueOnly) {
  // Everything below goes through real frames: the combo is found by the rectangle it was drawn at
  // and its list by ImGui's popup stack.
  testing::HeadlessGui gui;
  const std::vector<std::pair<int, std::string>> options{{1, "One"}, {2, "Two"}, {3, "Three"}};
  int current = 2;
  bool changed = false;
  ImRect combo;
  const auto frame = [&](ImVec2 mouse, bool down, bool record = false) {
    return pointer_frame(ImVec2(600, 400), mouse, down, record, [&] {
      // The widget answers true only in the frame where the value changes, while a choice takes
      // several frames. Collecting with |= keeps that one answer until choose() resets it.
      changed |= option_combo("test-combo", current, options, 200);
      // Read directly after the combo, while it is still ImGui's last item. Any widget drawn in
      // between would replace the rectangle that choose() clicks on.
      combo = GImGui->LastItemData.Rect;
    });
  };
  const ImVec2 away(590, 390);
  const auto click = [&](ImVec2 at) {
    // The first frame only hovers: ImGui settles what lies under the pointer from the previous
    // layout, so a press at a new place needs a frame there first.
    frame(at, false);
    frame(at, true);
    frame(at, false);
  };
  // Opens the list and clicks its entry `i`.
  const auto choose = [&](int i) {
    // Cleared for each choice, so that `changed` tells about this choice and not an earlier one.
    changed = false;
    click(ImVec2((combo.Min.x + combo.Max.x) / 2, (combo.Min.y + combo.Max.y) / 2));
    // One more frame with the pointer away lets the new list be laid out, so that its position can
    // be read, and keeps the pointer off its entries.
    frame(away, false);
    // A failed ASSERT leaves only this lambda, not the test; it protects the back() below from an
    // empty stack.
    ASSERT_FALSE(GImGui->OpenPopupStack.empty()) << "the list is open";
    const ImGuiWindow* list = GImGui->OpenPopupStack.back().Window;
    const float line = ImGui::GetTextLineHeight(), gap = ImGui::GetStyle().ItemSpacing.y;
    // Entries are one text line high with the item spacing between them. Entry 2 starts two lines
    // and two gaps below the list's first cursor position, and half a line more hits its middle.
    click(ImVec2(list->Pos.x + 20, list->DC.CursorStartPos.y + i * (line + gap) + line / 2));
  };
  // The first frame fills in `combo`, which the clicks need.
  frame(away, false);
  EXPECT_NE(frame(away, false, true).find("Two"), std::string::npos);
  // The index counts the list's rows from 0, so row 2 is the option (3, "Three").
  choose(2);
  EXPECT_EQ(current, 3);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(GImGui->OpenPopupStack.empty()) << "a click closes the list";
  choose(2);
  EXPECT_EQ(current, 3);
  EXPECT_FALSE(changed) << "the current entry again";
  // 9 is not among the options. The combo then shows no label at all instead of a wrong one, and a
  // value can still be chosen from its list.
  current = 9;
  const std::string none = frame(away, false, true);
  for (const char* label : {"One", "Two", "Three"})
    EXPECT_EQ(none.find(label), std::string::npos) << label;
  choose(0);
  EXPECT_EQ(current, 1);
  EXPECT_TRUE(changed);
}

// A value typed into a slider (Ctrl+click) is read in the unit the slider
// shows, seconds for the intervals, and one outside the range is held at the
// nearer end; while it is typed the field says its unit.
TEST_F(SettingsWindow, ATypedSliderValueIsReadInTheUnitShown) {
  // One typed value: the row it goes to, the text, and the stored number expected. The member
  // pointer lets one loop read a different settings field for each case.
  struct Case {
    SettingsSection section;
    const char* label;
    const char* typed;
    std::uint64_t want;
    std::uint64_t AppSettings::*field;
    const char* scope = nullptr;  // an id the section pushes around the row
  };
  // Typed seconds are stored as milliseconds: "5" gives 5000, and "5000" means 5000 s and is held
  // at 60 s, so 60000. Reading it as milliseconds would give 5 s. "-5" ends at the lower end, 1 s
  // here and 10 s for the graph. The log size is in megabytes and is stored as typed, with 10 as
  // its lowest.
  const std::vector<Case> cases{
      {SettingsSection::General, "autoRefreshIntervalLabel", "5", 5000,
       &AppSettings::refresh_interval_ms},
      {SettingsSection::General, "autoRefreshIntervalLabel", "-5", 1000,
       &AppSettings::refresh_interval_ms},
      {SettingsSection::General, "autoRefreshIntervalLabel", "5000", 60000,
       &AppSettings::refresh_interval_ms},
      {SettingsSection::General, "eventsRefreshIntervalLabel", "8", 10000,
       &AppSettings::events_refresh_interval_ms},
      {SettingsSection::Graph, "graphRefreshInterval", "-5", 10000,
       &AppSettings::graph_refresh_interval_ms},
      {SettingsSection::Graph, "graphRefreshInterval", "120", 120000,
       &AppSettings::graph_refresh_interval_ms},
      {SettingsSection::Logs, "maxFileSize", "-1", 10, &AppSettings::log_rotation_max_size_mb,
       "log-rotation"},
  };
  // Set in the saved copy because each case starts by copying that over the working one; set in
  // the working copy it would be gone at the first case.
  state.saved.log_rotation_enabled = true;
  auto& io = ImGui::GetIO();
  const auto frame = [&](ImVec2 mouse, bool down, bool record = false) {
    return pointer_frame(ImVec2(1000, 900), mouse, down, record,
                         [&] { settings_general_sections(state, kEn, {}); });
  };
  for (const auto& c : cases) {
    state.working = state.saved;
    state.section = c.section;
    ImGuiID id = 0;
    // Works out the slider's ImGui id by pushing the same ids in the same order as the section
    // does: the optional scope, the translated label, then "##slider". It has to happen inside a
    // frame, since the current window's own id is the start of the hash.
    testing::HeadlessGui::frame(ImVec2(1000, 900), [&] {
      if (c.scope) ImGui::PushID(c.scope);
      ImGui::PushID(std::string(i18n::tr(kEn, c.label)).c_str());
      id = ImGui::GetID("##slider");
      ImGui::PopID();
      if (c.scope) ImGui::PopID();
    });
    std::optional<ImVec2> at;
    // The row's height on the page is not known, so the pointer walks down the column x = 300 in
    // 3-pixel steps until the wanted slider reports itself hovered.
    for (float y = 4; y < 900 && !at; y += 3) {
      frame(ImVec2(300, y), false);
      frame(ImVec2(300, y), false);
      // ImGui moves the hovered id into this field at the start of the next frame. That is why
      // each height gets two frames: the second one reads what the first one hovered.
      if (GImGui->HoveredIdPreviousFrame == id) at = ImVec2(300, y);
    }
    ASSERT_TRUE(at) << c.label;
    // Ctrl with a click turns an ImGui slider into a text field.
    io.KeyCtrl = true;
    frame(*at, true);
    frame(*at, false);
    // Released before the text is sent, because ImGui's text field ignores characters that arrive
    // while Ctrl is held.
    io.KeyCtrl = false;
    io.AddInputCharactersUTF8(c.typed);
    frame(*at, false);
    const std::string typing = frame(*at, false, true);
    // Checked while the field is still open: the held value is already in the settings as the text
    // is typed. The check after the click elsewhere shows that closing the field does not write
    // something else.
    EXPECT_EQ(state.working.*c.field, c.want) << c.label << " " << c.typed;
    if (c.section == SettingsSection::General) {
      // The field has to show the typed text with its unit, such as "5000 s", even when the stored
      // value is already held at 60 s.
      EXPECT_NE(typing.find(std::string(c.typed) + " s"), std::string::npos) << typing;
    }
    frame(ImVec2(990, 890), true);  // a click elsewhere ends the typing
    frame(ImVec2(990, 890), false);
    EXPECT_EQ(state.working.*c.field, c.want) << c.label << " " << c.typed;
  }
}

// The real save job where the settings file cannot be replaced (a folder
// with something in it stands at its place: refused even to root), then where
// only the key cannot, then where both can: the file and the key are the
// store's.
TEST(SettingsWindowDisk, SaveThroughTheStore) {
  // The state below is made without a jobs argument, so its saves run for real, in the background
  // and against files in the temporary profile.
  testing::HeadlessGui gui;
  testing::TempProfile profile;
  // Polls until the save has ended, for at most 500 × 10 ms = 5 s. The polling is needed, as
  // saving() only turns false once poll_jobs takes the answer. On a timeout it returns quietly and
  // the checks that follow fail.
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
  // The key stays pending after a failed file, so the next Save tries both again without it being
  // typed a second time.
  EXPECT_EQ(s.pending_api_key, "sk-test");

  // The obstacle moves from the settings file to the key's file. The same edits are saved again,
  // and only the second write can fail now.
  std::filesystem::remove_all(profile.app_folder() / "settings.json");
  std::filesystem::create_directories(profile.app_folder() / "ai_api_key.enc" / "in-the-way");
  app_settings::save_settings(s, kEn);
  wait_for_save(s);
  ASSERT_TRUE(s.save_error);
  EXPECT_EQ(s.save_error->section, SettingsSection::Ai);
  EXPECT_EQ(s.section, SettingsSection::Ai);
  // Read back from the disk: the file holds the new interval although the save as a whole ended
  // with an error.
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
  // Only the owner may read and write the file. The mask 0777 leaves the permission bits and drops
  // the file type that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The picker as drawn: the listed names as chips, the count of what is
// chosen (a chosen name the contexts no longer list stays chosen), the
// listing's failure in place of the chips.
TEST(SettingsWindowPicker, DrawsListedNamesCountAndFailure) {
  quillfen::testing::HeadlessGui gui;
  bool spinning = false;  // the last frame drew a spinner
  const auto lines_of = [&](const NamespaceFetch& fetch, std::vector<std::string>& chosen) {
    // The second frame is the one kept: a child shows nothing in its first.
    for (const bool shot : {false, true})
      quillfen::testing::HeadlessGui::frame(ImVec2(800, 600), [&] {
        // Only the second frame is recorded; starting the recording in both would be pointless, as
        // finish_frame is called once after the loop.
        if (shot) capture::begin_frame();
        capture::ViewScope scope("picker");
        bool open = true;
        namespaces_window_body(kEn, chosen, fetch, open);
        EXPECT_TRUE(open);
      });
    const auto record = nlohmann::json::parse(capture::finish_frame());
    const auto states = record["views"]["picker"]["states"];
    // A spinner has no text of its own, so it is found among the view's states, not its lines.
    spinning = std::find(states.begin(), states.end(), "spinner") != states.end();
    return record["views"]["picker"]["lines"].get<std::vector<std::string>>();
  };
  const auto has = [](const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  // "gone" is chosen but not listed. It gets no chip, yet the count still says 2: the picker does
  // not quietly drop a choice it cannot show.
  std::vector<std::string> chosen{"shop", "gone"};
  NamespaceFetch fetch;
  fetch.state = NamespaceFetch::Ready{{"shop", "web"}};
  auto lines = lines_of(fetch, chosen);
  for (const char* t : {"Select Namespaces", "shop", "web", "2 namespaces selected", "Close"})
    EXPECT_TRUE(has(lines, t)) << t;
  EXPECT_FALSE(has(lines, "gone"));
  EXPECT_FALSE(spinning);

  chosen = {"web"};
  fetch.state = NamespaceFetch::Failed{"namespaces is forbidden"};
  lines = lines_of(fetch, chosen);
  EXPECT_TRUE(has(lines, "Error: namespaces is forbidden"));
  EXPECT_TRUE(has(lines, "1 namespace selected"));
  // "web" is still chosen here, so its absence shows that the chips are gone, not that the choice
  // was lost.
  EXPECT_FALSE(has(lines, "web"));

  EXPECT_FALSE(spinning);

  // Loading: a spinner, then the muted text.
  fetch.state = NamespaceFetch::Pending{};
  // The failure text and the chips belong to other states; the same chosen list is drawn again
  // with only the fetch state changed.
  EXPECT_TRUE(has(lines_of(fetch, chosen), "Loading namespaces..."));
  EXPECT_TRUE(spinning);
}


// ---- the collector section ----

// Collector jobs and team tasks whose answers the test sends when it wants.
struct ScriptedCollector {
  // One start of a collector job as the section asked for it. Image and options are filled for an
  // install and left at their defaults for the others.
  struct Started {
    std::string job;
    std::vector<std::string> contexts;
    std::optional<std::string> image;
    CollectorOptions options;
  };
  std::vector<Started> started;
  std::vector<bg::Sender<CollectorStatusLines>> lines;
  std::vector<bg::Sender<std::vector<ContextRemovalPlan>>> plans;
  std::vector<bg::Sender<app_history_access::HistoryAccess>> checks;
  std::vector<bg::Sender<app_history_access::ReaderListResult>> lists;

  // Check, install and remove all answer with status lines and so share one list of senders;
  // lines.back() belongs to the latest of the three, whichever it was. A review answers with plans
  // and has its own list, but all four are entered in `started`.
  bg::Receiver<CollectorStatusLines> line_job(Started s) {
    started.push_back(std::move(s));
    auto [tx, rx] = bg::channel<CollectorStatusLines>();
    lines.push_back(std::move(tx));
    return rx;
  }
  // Replaces the state's collector jobs and team tasks after it was built. The lambdas point to
  // this object, which therefore has to outlive the state.
  void install_into(SettingsState& state) {
    state.collector_jobs.check = [this](auto contexts) { return line_job({"check", contexts, {}, {}}); };
    state.collector_jobs.install = [this](auto contexts, auto image, auto options) {
      return line_job({"install", contexts, image, options});
    };
    state.collector_jobs.remove = [this](auto contexts) { return line_job({"remove", contexts, {}, {}}); };
    state.collector_jobs.review = [this](auto contexts) {
      started.push_back({"review", contexts, {}, {}});
      auto [tx, rx] = bg::channel<std::vector<ContextRemovalPlan>>();
      plans.push_back(std::move(tx));
      return rx;
    };
    // The context is ignored: the tests only count how often the team panel asks.
    state.team_tasks.check = [this](const std::string&) {
      auto [tx, rx] = bg::channel<app_history_access::HistoryAccess>();
      checks.push_back(std::move(tx));
      return rx;
    };
    state.team_tasks.list = [this](const std::string&) {
      auto [tx, rx] = bg::channel<app_history_access::ReaderListResult>();
      lists.push_back(std::move(tx));
      return rx;
    };
    state.team_tasks.forget = [](const std::string&) {};
  }
  std::vector<std::string> jobs() const {
    std::vector<std::string> out;
    for (const auto& s : started) out.push_back(s.job);
    return out;
  }
};

// What one frame of the section drew: its lines and states.
struct Drawn {
  std::vector<std::string> lines;
  std::vector<std::string> states;
  bool has(std::string_view text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  bool state(std::string_view word) const { return std::find(states.begin(), states.end(), word) != states.end(); }
  // The position of the first line holding `text`, or the number of lines.
  std::size_t at(std::string_view text) const {
    // Returning the number of lines for a text that is missing makes it sort after every found
    // one. A chain of "less than" checks therefore needs a last one against lines.size() to prove
    // that all of them were drawn.
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) return i;
    return lines.size();
  }
};

class CollectorSection : public ::testing::Test {
 protected:
  // ImGui skips what lies outside the window, so the frames are made 4000 high to leave the
  // section room without scrolling.
  testing::HeadlessGui gui{ImVec2(900, 4000)};
  ScriptedJobs scripted;
  ScriptedCollector cluster;
  SettingsState state = new_settings_state(default_settings(), scripted.jobs());
  SettingsTabInputs in;

  CollectorSection() {
    // This memory is shared by the whole process and outlives a state. Without the clearing, a
    // version choice remembered by one test would change what the next one draws.
    ui::memory().clear();
    cluster.install_into(state);
    state.section = SettingsSection::Collector;
    // The inputs carry no contexts, so the default context is what the section takes as its
    // target.
    state.working.default_contexts = {"prod"};
  }
  // The tab's poll, then the section; the second frame is the one recorded
  // (a child shows nothing in its first).
  Drawn draw(i18n::Language language = kEn) {
    // Each frame polls before it draws, in the tab's order, so an answer sent before draw() is
    // already visible in the recorded frame.
    for (const bool shot : {false, true})
      testing::HeadlessGui::frame(ImVec2(900, 4000), [&] {
        if (shot) capture::begin_frame();
        poll_jobs(state, language);
        settings_collector_section(state, language, in);
      });
    const auto record = nlohmann::json::parse(capture::finish_frame());
    const auto& view = record["views"]["collector"];
    // Read with defaults, because a view that drew no lines or reported no states may lack these
    // keys.
    return {view.value("lines", std::vector<std::string>{}), view.value("states", std::vector<std::string>{})};
  }
  static ContextRemovalPlan plan(std::string context, std::vector<collector_install::RemovalItem> objects) {
    // A context that was read successfully, whose namespace is not kept. Failed contexts are
    // written out in the tests with an unexpected text instead.
    return {std::move(context), collector_install::RemovalPreview{std::move(objects), false, {}}};
  }
};

TEST_F(CollectorSection, TargetsAndTheNoContextNotice) {
  // "a" is the context in use in some cases, "b" the one the kubeconfig marks as current; keeping
  // them apart shows which source an answer came from.
  std::vector<KubeContextInfo> loaded(2);
  loaded[0].name = "a";
  loaded[1].name = "b";
  loaded[1].current = true;
  struct Case {
    std::optional<std::vector<KubeContextInfo>> contexts;
    std::optional<std::string> current;
    std::vector<std::string> defaults, caller, targets, team;
  };
  // Each row gives the read contexts, the context in use, the default contexts, the caller's
  // contexts, then the expected targets and team contexts. In the first row "a" wins over d2 and
  // d1. In the third the contexts are unread, so "a" cannot be confirmed and d1 is used. The order
  // of the defaults is kept, not sorted.
  const Case cases[] = {
      // The current context is the only target, even with default contexts.
      {loaded, "a", {"d2", "d1"}, {"a"}, {"a"}, {"a"}},
      {loaded, std::nullopt, {"d2", "d1"}, {}, {"d2", "d1"}, {"d2", "d1"}},
      // Until the contexts are read, the default contexts.
      {std::nullopt, "a", {"d1"}, {"a"}, {"d1"}, {"d1"}},
      // No targets: the caller's contexts, else the kubeconfig's current one.
      {std::nullopt, "a", {}, {"a"}, {}, {"a"}},
      {loaded, std::nullopt, {}, {}, {}, {"b"}},
      {std::nullopt, std::nullopt, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SettingsTabInputs inputs;
    inputs.contexts = c.contexts;
    inputs.current_context = c.current;
    inputs.target_contexts = c.caller;
    AppSettings working;
    working.default_contexts = c.defaults;
    const auto targets = collector_targets(inputs, working);
    EXPECT_EQ(targets, c.targets) << c.defaults.size();
    // The team panel uses the same targets when there are some. It only looks further when there
    // are none, so it can show a context to which no collector would be installed.
    EXPECT_EQ(team_access_contexts(targets, inputs), c.team) << c.defaults.size();
  }

  state.working.default_contexts = {"prod", "stage"};
  EXPECT_TRUE(draw().has("Target: prod stage"));
  state.working.default_contexts.clear();
  Drawn drawn = draw();
  EXPECT_FALSE(drawn.has("Target:"));
  EXPECT_FALSE(drawn.state("collector-notice"));
  // All three buttons with no target start nothing. They leave a message, which the next frame
  // draws as the notice; before a press the section stays quiet about it.
  press_check(state, kEn, {});
  press_install(state, kEn, {});
  press_review(state, kEn, {});
  EXPECT_TRUE(cluster.started.empty());
  EXPECT_FALSE(state.collector_job.is_running());
  EXPECT_TRUE(state.removal_review.none());
  drawn = draw();
  EXPECT_TRUE(drawn.state("collector-notice"));
  EXPECT_TRUE(drawn.has("Choose default contexts first: that is where the collector goes."));
  // The next job that starts clears it.
  press_check(state, kEn, {"prod"});
  EXPECT_FALSE(state.collector_message);
}

TEST_F(CollectorSection, VersionRowShowsTheChoiceAndTheImage) {
  // Trimmed and taken from the configuration, so the expected image follows the configured
  // repository instead of a name fixed here.
  const std::string repository(text::trim(config::app_config().collector.image_repository));
  const std::string app = std::string(version::text()) + " (this app's version)";
  struct Case {
    const char* version;
    bool chosen_other;
    std::string combo;
    std::string image;
    bool latest_hint, invalid;
  };
  // The combo's text follows the trimmed value first: blank is the app's version, "latest" is
  // itself, anything else is another version. Only for a blank value does the remembered choice
  // decide, as in the fourth row, where the image still falls back to the app's version.
  const Case cases[] = {
      {"", false, app, repository + ":" + std::string(version::text()), false, false},
      {" latest ", false, "latest", repository + ":latest", true, false},
      {"1.2.3", false, "Other version…", repository + ":1.2.3", false, false},
      // Other chosen with no version yet: the default image meanwhile.
      {"", true, "Other version…", repository + ":" + std::string(version::text()), false, false},
      {"two words", false, "Other version…", repository + ":two words", false, true},
  };
  for (const auto& c : cases) {
    // Set for each case, false included, so that a choice left from the row before cannot decide
    // this one.
    ui::memory().insert(kOtherVersionMemory, c.chosen_other);
    state.working.collector_version = c.version;
    const Drawn drawn = draw();
    EXPECT_TRUE(drawn.has(c.combo)) << c.version;
    EXPECT_TRUE(drawn.has(c.image)) << c.version;
    EXPECT_EQ(drawn.has("latest — each install pulls the most recently published image."), c.latest_hint) << c.version;
    EXPECT_EQ(drawn.has("Not an image reference: letters, digits and . / : - _ @ only."), c.invalid) << c.version;
    EXPECT_EQ(drawn.state("install-off"), c.invalid) << c.version;
  }
  // The field of another version, with the app's version as its hint.
  state.working.collector_version.clear();
  ui::memory().insert(kOtherVersionMemory, true);
  // The substring is the bare version number without "(this app's version)", because the hint in
  // the field shows only that.
  EXPECT_TRUE(draw().has(app.substr(0, version::text().size())));
  ui::memory().insert(kOtherVersionMemory, false);
  // The value is still blank, so the cleared memory alone brings the combo back to the app's
  // version.
  EXPECT_FALSE(draw().has("Other version…"));
}

TEST_F(CollectorSection, VersionPicks) {
  struct Case {
    const char* before;
    bool other_before;
    VersionChoice choice;
    const char* after;
    bool other_after;
  };
  // Choosing Other keeps a version already typed but empties "latest", which would otherwise be
  // read as the Latest choice again. App and Latest write their own value and clear the flag.
  const Case cases[] = {
      {"latest", false, VersionChoice::Other, "", true},
      {" latest ", false, VersionChoice::Other, "", true},
      {"1.2.3", true, VersionChoice::Other, "1.2.3", true},
      {"1.2.3", true, VersionChoice::App, "", false},
      {"", true, VersionChoice::Latest, "latest", false},
      {"", false, VersionChoice::App, "", false},
  };
  for (const auto& c : cases) {
    std::string version = c.before;
    bool other = c.other_before;
    pick_version(version, other, c.choice);
    EXPECT_EQ(version, c.after) << c.before;
    EXPECT_EQ(other, c.other_after) << c.before;
  }

  // Picked in the list: Other while latest empties the value, and the list
  // keeps showing Other from the memory, with the field.
  testing::ScopedEnv capture_on("QUILLFEN_CAPTURE", "/tmp/collector-shot.png");
  {
    // Kept in its own block so that this value is gone before the variable is set to "open"
    // further down; the capture variable stays on for both.
    testing::ScopedEnv pick("QUILLFEN_COLLECTOR_VERSION", "other");
    // Both copies start equal, so the unsaved change at the end of the block can only come from
    // the pick.
    state.saved.collector_version = "latest";
    state.working.collector_version = "latest";
    const Drawn drawn = draw();
    EXPECT_EQ(state.working.collector_version, "");
    EXPECT_EQ(ui::memory().get<bool>(kOtherVersionMemory), true);
    EXPECT_TRUE(drawn.has("Other version…"));
    EXPECT_TRUE(has_unsaved_changes(state));
  }
  // The list open: its three entries.
  SettingsState fresh = new_settings_state(default_settings(), scripted.jobs());
  cluster.install_into(fresh);
  // draw() works on the fixture's own state, so the new one is swapped into its place. Its jobs
  // point to the fixture's fakes, not to the state, and stay valid across the swap.
  std::swap(state, fresh);
  testing::ScopedEnv open("QUILLFEN_COLLECTOR_VERSION", "open");
  const Drawn drawn = draw();
  EXPECT_TRUE(drawn.state("version-list"));
  for (const char* entry : {"(this app's version)", "latest", "Other version…"}) EXPECT_TRUE(drawn.has(entry)) << entry;
}

TEST_F(CollectorSection, RefusedSettingsKeepInstallOffOnly) {
  struct Case {
    const char* version;
    const char* secret;
    bool version_bad, secret_bad;
  };
  // A Secret name may hold lowercase letters, digits, hyphens and dots: the underscore and
  // capitals, the lone capital and the leading hyphen are refused. A blank one means none was
  // given and is no problem.
  const Case cases[] = {
      {"two words", "", true, false},
      {"1.2.3", "Reg_Cred", false, true},
      {"", "regCred", false, true},
      {"", "-regcred", false, true},
      {"v1", "  ", false, false},
      {"", "reg.cred-1", false, false},
  };
  for (const auto& c : cases) {
    state.working.collector_version = c.version;
    state.working.collector_pull_secret = c.secret;
    const CollectorProblems problems = collector_problems(state.working);
    EXPECT_EQ(problems.version, c.version_bad) << c.version << "|" << c.secret;
    EXPECT_EQ(problems.pull_secret, c.secret_bad) << c.version << "|" << c.secret;
    const Drawn drawn = draw();
    EXPECT_EQ(drawn.has("Not a Secret name: lowercase letters, digits, - and . only."), c.secret_bad) << c.secret;
    // One problem of either kind is enough to switch Install off.
    EXPECT_EQ(drawn.state("install-off"), problems.any()) << c.version << "|" << c.secret;
  }
  // Refused: Install starts nothing, Check and the preview still work.
  state.working.collector_version = "two words";
  state.working.collector_pull_secret = "";
  // The refusal sits in the action as well as in the button, so a press that gets through still
  // starts nothing.
  press_install(state, kEn, {"prod"});
  EXPECT_TRUE(cluster.started.empty());
  show_manifests(state);
  EXPECT_TRUE(state.collector_manifest);
  press_check(state, kEn, {"prod"});
  EXPECT_EQ(cluster.jobs(), std::vector<std::string>{"check"});
  // The check has to be answered and polled before the install below, since only one collector job
  // runs at a time and the install would otherwise be ignored.
  cluster.lines.back().send({});
  poll_jobs(state, kEn);

  // Accepted: the install takes the working copy's unsaved choices; a blank
  // pull secret leaves the configured one (none by default).
  ASSERT_TRUE(config::app_config().collector.pull_secret.empty());
  // The version is trimmed on its way into the image: " 1.2.3 " ends as ":1.2.3".
  state.working.collector_version = " 1.2.3 ";
  state.working.collector_keep_logs = true;
  state.working.collector_pull_secret = "  ";
  press_install(state, kEn, {"prod", "stage"});
  // The earlier check and this install: the refused press added nothing.
  ASSERT_EQ(cluster.started.size(), 2u);
  const auto& install = cluster.started.back();
  EXPECT_EQ(install.job, "install");
  EXPECT_EQ(install.contexts, (std::vector<std::string>{"prod", "stage"}));
  EXPECT_EQ(install.image, std::string(text::trim(config::app_config().collector.image_repository)) + ":1.2.3");
  // No value for the pull secret, not an empty string, and the logs choice from the unsaved
  // working copy.
  EXPECT_EQ(install.options, (CollectorOptions{std::nullopt, true}));
}

TEST_F(CollectorSection, OneJobAtATimeNamedByTheInstallButton) {
  using namespace collector_line;
  // Lambdas without captures, so they fit in plain function pointers. Each pairs a way to start a
  // job with the word the Install button shows while it runs.
  const std::pair<void (*)(SettingsState&), const char*> jobs[] = {
      {[](SettingsState& s) { press_check(s, kEn, {"prod"}); }, "Checking…"},
      {[](SettingsState& s) { press_install(s, kEn, {"prod"}); }, "Installing…"},
      {[](SettingsState& s) { confirm_removal(s, {"prod"}); }, "Removing…"},
  };
  for (const auto& [start, word] : jobs) {
    const std::size_t before = cluster.started.size();
    start(state);
    ASSERT_EQ(cluster.started.size(), before + 1) << word;
    const Drawn drawn = draw();
    EXPECT_TRUE(drawn.has(word)) << word;
    // The running job's word replaces the button's usual label, even when the job is a check or a
    // removal.
    EXPECT_FALSE(drawn.has("Install in the cluster")) << word;
    for (const char* off : {"collector-pending", "install-off", "review-off"}) EXPECT_TRUE(drawn.state(off)) << word << off;
    // Every button that starts a job is off meanwhile.
    press_check(state, kEn, {"prod"});
    // All three kinds are tried against every running job, and the unchanged count proves that
    // none slipped past.
    press_install(state, kEn, {"prod"});
    confirm_removal(state, {"prod"});
    EXPECT_EQ(cluster.started.size(), before + 1) << word;
    // An install or a removal has the team panel ask again; a check not.
    const std::size_t asked = cluster.checks.size();
    // The number of team checks is read just before the answer is sent, because the frame drawn
    // while the job ran may have asked already. Only what the finished job sets off is counted.
    cluster.lines.back().send({Absent{"prod"}});
    EXPECT_TRUE(draw().has("prod: not installed")) << word;
    EXPECT_EQ(cluster.checks.size(), asked + (cluster.started.back().job == "check" ? 0 : 1)) << word;
  }

  // An install into two contexts where the first fails.
  press_install(state, kEn, {"prod", "stage"});
  EXPECT_FALSE(draw().has("prod: not installed"));  // the last job's lines go when a job starts
  // One context failing does not stop the report on the next. The lines keep the order they were
  // sent in, and a Detail line belongs to the one above it, so "1/3" must stand directly under
  // "stage".
  cluster.lines.back().send({Error{"prod", "forbidden"}, Installed{"stage", "Namespace quillfen, Secret quillfen-postgres"},
                             Detail{"1/3"}});
  Drawn drawn = draw();
  EXPECT_TRUE(drawn.state("collector-rows"));
  EXPECT_FALSE(drawn.state("collector-pending"));
  EXPECT_LT(drawn.at("prod: Error: forbidden"), drawn.at("stage: Namespace quillfen, Secret quillfen-postgres"));
  EXPECT_EQ(drawn.at("stage: Namespace quillfen") + 1, drawn.at("1/3"));
  EXPECT_TRUE(drawn.has("Install in the cluster"));

  // A job gone without its lines leaves none and ends the waiting.
  press_check(state, kEn, {"prod"});
  // The sender is closed without a value, as when a job dies. The receiver must notice this, or
  // every button would stay off for good.
  cluster.lines.back().close();
  drawn = draw();
  EXPECT_FALSE(state.collector_job.is_running());
  EXPECT_FALSE(drawn.state("collector-rows"));
  EXPECT_FALSE(drawn.has("Checking…"));
}

TEST_F(CollectorSection, ManifestPreviewFollowsTheWorkingCopy) {
  EXPECT_FALSE(draw().state("collector-manifest"));
  state.working.collector_version = "1.2.3";
  show_manifests(state);
  state.working.collector_version = "2.0.0";
  state.working.collector_keep_logs = true;
  // The second call replaces the first text, so nothing of version 1.2.3 may be left in it. Both
  // calls read the working copy, which was never saved.
  show_manifests(state);
  ASSERT_TRUE(state.collector_manifest);
  EXPECT_EQ(state.collector_manifest->find(":1.2.3"), std::string::npos);
  EXPECT_NE(state.collector_manifest->find(":2.0.0"), std::string::npos);
  EXPECT_NE(state.collector_manifest->find("quillfen-vrox-logs"), std::string::npos);
  // Values that exist only once an install runs are shown as this placeholder in the preview.
  EXPECT_NE(state.collector_manifest->find("<generated at install>"), std::string::npos);
  const Drawn drawn = draw();
  EXPECT_TRUE(drawn.state("collector-manifest"));
  EXPECT_TRUE(drawn.has("Copy"));
  EXPECT_TRUE(drawn.has("kind: Namespace"));
  // Nothing of it reaches the saved settings.
  EXPECT_EQ(state.saved.collector_version, "");
}

TEST_F(CollectorSection, RemovalReviewListsAndConfirmsPerContext) {
  state.working.default_contexts = {"a", "b"};
  EXPECT_TRUE(draw().has("Review what will be deleted…"));
  press_review(state, kEn, {"a", "b"});
  ASSERT_EQ(cluster.jobs(), std::vector<std::string>{"review"});
  Drawn drawn = draw();
  EXPECT_TRUE(drawn.state("collector-reading"));
  EXPECT_TRUE(drawn.has("Reading what Quillfen has on each cluster…"));

  // Context a could not be read and b has four objects, sent deliberately out of the order in
  // which they are to be shown.
  cluster.plans.back().send({{"a", std::unexpected(std::string("Could not read the history volume: forbidden"))},
                             plan("b", {{"Namespace", "quillfen", ""},
                                        {"RoleBinding", "quillfen-history-reader-alice", "User alice"},
                                        {"Deployment", "quillfen-collector", ""},
                                        {"PersistentVolumeClaim", "data-quillfen-postgres-0", "10Gi"}})});
  drawn = draw();
  ASSERT_TRUE(drawn.state("collector-review"));
  EXPECT_TRUE(drawn.has("Error: Could not read the history volume: forbidden"));
  EXPECT_TRUE(drawn.has("4 objects will be deleted:"));
  const std::size_t claim = drawn.at(
      "PersistentVolumeClaim data-quillfen-postgres-0 its data is deleted for good (10Gi)");
  const std::size_t binding =
      drawn.at("RoleBinding quillfen-history-reader-alice history access for User alice");
  const std::size_t ns = drawn.at("Namespace quillfen");
  const std::size_t deployment = drawn.at("Deployment quillfen-collector");
  // What cannot be brought back comes first: the volume claim with its data, then a person's
  // history access. The rest, Namespace and Deployment, follows in the order received.
  EXPECT_LT(claim, binding);
  EXPECT_LT(binding, ns);
  EXPECT_LT(ns, deployment);
  // Closes the chain: a text that was not drawn would have the position lines.size(), so this
  // proves that all four were found.
  EXPECT_LT(deployment, drawn.lines.size());
  // Only contexts whose objects were listed count. Context a failed to read, so the button says 1
  // cluster and the delete list holds only b: nothing is deleted that was not shown first.
  EXPECT_TRUE(drawn.has("Delete permanently from 1 cluster"));
  EXPECT_FALSE(drawn.state("confirm-off"));
  EXPECT_FALSE(drawn.has("Review what will be deleted…"));
  EXPECT_EQ(removal_delete_list(state.removal_review), std::vector<std::string>{"b"});

  // Confirmed: the review closes at once and only b is removed.
  confirm_removal(state, removal_delete_list(state.removal_review));
  // The review must go before the removal has answered, or the same confirmation could be pressed
  // twice.
  EXPECT_TRUE(state.removal_review.none());
  ASSERT_EQ(cluster.jobs(), (std::vector<std::string>{"review", "remove"}));
  EXPECT_EQ(cluster.started.back().contexts, std::vector<std::string>{"b"});
  drawn = draw();
  EXPECT_TRUE(drawn.has("Removing…"));
  EXPECT_TRUE(drawn.has("Review what will be deleted…"));
  // The review button is back on the page but stays off until the removal is done.
  EXPECT_TRUE(drawn.state("review-off"));
  cluster.lines.back().send({collector_line::Removed{"b", "Deployment quillfen-collector, Namespace quillfen", {}}});
  EXPECT_TRUE(draw().has("b: removed Deployment quillfen-collector, Namespace quillfen"));
}

TEST_F(CollectorSection, RemovalReviewEnds) {
  state.working.default_contexts = {"a"};
  // Nothing to delete: the confirmation is off, Cancel closes.
  press_review(state, kEn, {"a"});
  // Read successfully, with nothing found. Such a context is left out of the delete list, which is
  // then empty and gives "0 clusters".
  cluster.plans.back().send({plan("a", {})});
  Drawn drawn = draw();
  EXPECT_TRUE(drawn.has("Nothing from Quillfen on this cluster."));
  EXPECT_TRUE(drawn.has("Delete permanently from 0 clusters"));
  EXPECT_TRUE(drawn.state("confirm-off"));
  // Confirming with an empty list starts no job, so the recorded jobs still hold the review alone.
  confirm_removal(state, removal_delete_list(state.removal_review));
  EXPECT_EQ(cluster.jobs(), std::vector<std::string>{"review"});
  cancel_review(state);
  EXPECT_TRUE(draw().has("Review what will be deleted…"));

  // The namespace kept, named.
  press_review(state, kEn, {"a"});
  ContextRemovalPlan kept = plan("a", {{"Deployment", "quillfen-collector", ""}});
  // The outcome is an expected that holds a preview here, so its fields can be changed through the
  // arrow. The foreign Secret is the reason the namespace stays, and the page has to name it.
  kept.outcome->namespace_kept = true;
  kept.outcome->kept_by = {{"Secret", "regcred", true, ""}};
  cluster.plans.back().send({std::move(kept)});
  EXPECT_TRUE(draw().has("(Secret regcred): it is kept."));

  // Other targets drop a shown review in the same frame.
  state.working.default_contexts = {"b"};
  // One draw() is enough: a confirmation left standing for a could otherwise be pressed while the
  // page already names b as its target.
  drawn = draw();
  EXPECT_TRUE(state.removal_review.none());
  EXPECT_TRUE(drawn.has("Review what will be deleted…"));
  EXPECT_FALSE(drawn.state("collector-review"));

  // ... and a review being read (the same contexts in another order are
  // other targets); its answer is never used.
  state.working.default_contexts = {"a", "b"};
  press_review(state, kEn, {"a", "b"});
  state.working.default_contexts = {"b", "a"};
  // Drawn only for its effect: the section compares the review's contexts with the present
  // targets, order included, and drops the review.
  draw();
  EXPECT_TRUE(state.removal_review.none());
  // send() answers false because the receiver went with the dropped review, so a late answer has
  // nowhere to arrive.
  EXPECT_FALSE(cluster.plans.back().send({plan("a", {{"Namespace", "quillfen", ""}})}));

  // A review job gone without an answer: back to the button, no message.
  press_review(state, kEn, {"b"});
  cluster.plans.back().close();
  drawn = draw();
  EXPECT_TRUE(state.removal_review.none());
  EXPECT_FALSE(drawn.state("collector-notice"));
}

TEST_F(CollectorSection, CaptureStartsTheReviewOnce) {
  testing::ScopedEnv shot("QUILLFEN_CAPTURE", "/tmp/collector-shot.png");
  // Only the exact text "1" counts. Other ways to say yes, a leading zero or a space start
  // nothing, even though the capture is on and a target exists.
  for (const char* value : {"true", "01", " 1"}) {
    testing::ScopedEnv review("QUILLFEN_REMOVAL_REVIEW", value);
    draw();
    EXPECT_TRUE(cluster.started.empty()) << value;
  }
  testing::ScopedEnv review("QUILLFEN_REMOVAL_REVIEW", "1");
  {
    // No targets: it waits for some.
    state.working.default_contexts.clear();
    // Waiting must not use up the single start: with no target this frame begins nothing, and the
    // later frame with "prod" still does.
    draw();
    EXPECT_TRUE(cluster.started.empty());
    state.working.default_contexts = {"prod"};
  }
  draw();
  ASSERT_EQ(cluster.jobs(), std::vector<std::string>{"review"});
  // Cancelling brings back the state from before the review while the variable is still "1". The
  // start has to be remembered apart from the review, or the next frame would open it again.
  cancel_review(state);
  draw();
  draw();
  EXPECT_EQ(cluster.jobs(), std::vector<std::string>{"review"});
  testing::ScopedEnv normal("QUILLFEN_CAPTURE", std::nullopt);
  // The memory is wiped too, so a start remembered there cannot be what holds the review back; the
  // capture being off has to do it.
  ui::memory().clear();
  draw();
  EXPECT_EQ(cluster.jobs(), std::vector<std::string>{"review"});
}

// The team access question runs with the window's other questions, whether
// the section is shown or not.
TEST_F(CollectorSection, TeamQuestionRunsWithTheModals) {
  // Set directly instead of through the team panel. No section is drawn in this test, so the
  // question can only appear if show_settings_modals draws it.
  state.team_access.question = widgets::ConfirmRequest{"Give access to the history?", "body", "Give", "Cancel", false,
                                                       std::string(app_history_access::kQuestionId)};
  for (const bool shot : {false, true})
    testing::HeadlessGui::frame(ImVec2(900, 700), [&] {
      if (shot) capture::begin_frame();
      capture::ViewScope scope("modals");
      show_settings_modals(state, kEn);
      // Closes the frame's modal handling after the questions were shown, inside the same frame.
      ui::end_modal_frame();
    });
  const auto record = nlohmann::json::parse(capture::finish_frame());
  // Read with defaults, so a question that was not drawn gives an empty list and a failed
  // expectation instead of an exception.
  const auto lines = record["views"].value("modals", nlohmann::json::object()).value("lines", std::vector<std::string>{});
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Give access to the history?"), lines.end());
}

TEST(SettingsWindowOpen, CollectorRequestIsTakenOnce) {
  // Cleared first, so that a request left behind by another test cannot answer the first call.
  ui::memory().clear();
  EXPECT_EQ(take_open_collector_request(), std::nullopt);
  request_open_collector();
  EXPECT_EQ(take_open_collector_request(), true);
  // The first take removed the request. If it stayed, the window would jump back to the collector
  // section each time it asked.
  EXPECT_EQ(take_open_collector_request(), std::nullopt);
}

}  // namespace
}  // namespace quillfen::settings
