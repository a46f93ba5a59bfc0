/*
 * Checks the settings store from text to disk: parsing JSON into a record, writing the record back
 * in a fixed layout, and loading and saving it under the user's folders. Text tests call the
 * parser and writer directly and compare whole records or exact messages. File tests first create
 * a TempProfile, because the store finds its folders through the environment, and add a
 * RecordingSink just before the calls whose log lines they compare. The later tests cover
 * leftovers of killed saves, collector options, folder rules and the build date.
 */
#include "core/settings/settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "app/i18n.hpp"
#include "core/settings/files.hpp"
#include "core/version.hpp"
#include "tests/settings_env.hpp"

namespace settings = quillfen::settings;
namespace version = quillfen::version;
using quillfen::testing::read_file;
using quillfen::testing::RecordingSink;
using quillfen::testing::TempProfile;
using quillfen::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The five required fields, with values that differ from the defaults.
const std::string kRequired =
    R"("refresh_interval_ms":1234,"auto_refresh_enabled":false,"pod_logs_streaming_default":false,)"
    R"("show_request_info":true,"events_refresh_interval_ms":777)";

std::string with_required(const std::string& rest) {
  return "{" + kRequired + ",\n" + rest + "}";
}

std::vector<std::string> settings_lines(RecordingSink& sink) {
  std::vector<std::string> out;
  for (const std::string& line : sink.lines()) {
    // Matches the target with a space on both sides, as RecordingSink writes it, so lines from
    // other parts of the program do not disturb the exact comparisons.
    if (line.find(" quillfen_core::settings ") != std::string::npos) out.push_back(line);
  }
  return out;
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order; sorting makes the result comparable with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Copies of refused files, oldest first ("settings.refused-<stamp>[_N].json").
std::vector<std::string> refused_copies(const std::filesystem::path& folder) {
  std::vector<std::string> copies;
  for (const std::string& name : folder_names(folder)) {
    if (name.starts_with("settings.refused-") && name.ends_with(".json")) copies.push_back(name);
  }
  // By time stamp, then counter (none first).
  auto key = [](const std::string& name) {
    // The prefix "settings.refused-" is 17 characters and the stamp 15, so a counter, if there is
    // one, starts at 32 and ends before the 5 characters of ".json".
    std::string stamp = name.substr(17, 15);
    std::string rest = name.substr(32, name.size() - 32 - 5);
    // "_2" becomes 2 and no counter becomes 0. Comparing numbers puts _10 after _2, which sorting
    // by name would not.
    return std::make_pair(stamp, rest.empty() ? 0 : std::stoi(rest.substr(1)));
  };
  std::sort(copies.begin(), copies.end(),
            [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  return copies;
}

// A record made to strain the round trip: the largest 64-bit, 32-bit and 16-bit unsigned values,
// quotes, a tab, a line break, a control character and a non-ASCII letter in strings, and an empty
// list inside a canvas.
settings::AppSettings rich_settings() {
  settings::AppSettings s;
  s.refresh_interval_ms = 5000;
  s.auto_refresh_enabled = false;
  s.default_layout = "zigzag";
  s.startup_canvases = {{"Main \"one\"", {"Pod", "Deployment"}}, {"Empty", {}}};
  s.default_contexts = {"kind-a", "prod"};
  s.default_namespaces = {"default@@kind-a"};
  s.window_width_percent = 250;
  s.log_rotation_max_size_mb = 18446744073709551615ull;
  s.collector_version = "1.2.3";
  s.language = "ja";
  s.theme = "contrast";
  s.telemetry_api_key = "key\twith\ncontrol\x01 and \xC3\xA9";
  s.history_retention_days = 4294967295u;
  s.ai = {settings::AiProvider::OpenAiCompatible, "gpt", "http://localhost:1234/v1", 42};
  s.mcp = {true, 65535, true, true, {"kind-a"}};
  return s;
}

TEST(SettingsModel, DefaultsComeFromTheBuiltInConfiguration) {
  settings::AppSettings d = settings::default_settings();
  EXPECT_EQ(d.refresh_interval_ms, 2000u);
  EXPECT_EQ(d.events_refresh_interval_ms, 10000u);
  EXPECT_EQ(d.default_layout, "horizontal");
  EXPECT_EQ(d.window_width_percent, 80u);
  EXPECT_EQ(d.log_rotation_max_size_mb, 50u);
  EXPECT_EQ(d.log_rotation_max_age_days, 30u);
  EXPECT_EQ(d.metrics_retention_period, "1h");
  EXPECT_EQ(d.graph_refresh_interval_ms, 60000u);
  // Compared with the configuration and not with a literal, so the test holds for whatever address
  // the build is configured with.
  EXPECT_EQ(d.telemetry_api_url, quillfen::config::app_config().api.telemetry_api_url);
  EXPECT_EQ(d.telemetry_api_key, "");
  EXPECT_FALSE(d.telemetry_enabled);
  EXPECT_TRUE(d.close_to_tray);
  EXPECT_EQ(d.history_sample_interval_ms, 30000u);
  EXPECT_EQ(d.ai, settings::AiConfig{});
  EXPECT_EQ(d.ai.max_context_lines, 100u);
  EXPECT_EQ(d.mcp.http_port, 47821);
  EXPECT_EQ(d.theme, "dark");
}

// Each required value differs from its default, so a field that was skipped instead of read would
// make the records unequal.
TEST(SettingsReader, RequiredFieldsAloneGiveDefaultsForTheRest) {
  auto parsed = settings::parse_settings("{" + kRequired + "}");
  ASSERT_TRUE(parsed) << parsed.error();
  settings::AppSettings expected;
  expected.refresh_interval_ms = 1234;
  expected.auto_refresh_enabled = false;
  expected.pod_logs_streaming_default = false;
  expected.show_request_info = true;
  expected.events_refresh_interval_ms = 777;
  EXPECT_EQ(*parsed, expected);
  // The same record in array form; missing elements at the end are defaults.
  auto array = settings::parse_settings("[1234, false, false, true, 777]");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, expected);
}

TEST(SettingsReader, NestedRecordsTakeTheirDefaultsAndOtherForms) {
  // Unknown keys are skipped with everything nested in them. Names are case-sensitive, so "Theme"
  // counts as unknown: its number 5 is no type error and the theme keeps its default.
  auto parsed = settings::parse_settings(
      with_required(R"("ai": {}, "mcp": {}, "unknown": {"deep": [1, {"x": null}]}, "Theme": 5)"));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->ai, settings::AiConfig{});
  EXPECT_EQ(parsed->mcp, settings::McpSettings{});
  EXPECT_EQ(parsed->theme, "dark");

  // null is accepted for base_url because the field is optional; the same null for "theme" is
  // refused in the table of errors further down.
  auto null_url = settings::parse_settings(
      with_required(R"("ai": {"base_url": null, "provider": "ollama", "model": "m"})"));
  ASSERT_TRUE(null_url) << null_url.error();
  EXPECT_EQ(null_url->ai.provider, settings::AiProvider::Ollama);
  EXPECT_FALSE(null_url->ai.base_url);

  // Two more accepted forms: a provider written as an object with the name as key and null as
  // value, and a nested record as an array. [true, 1] fills http_enabled and http_port and leaves
  // the rest at defaults.
  auto object_provider = settings::parse_settings(
      with_required(R"("ai": {"provider": {"claude_code": null}}, "mcp": [true, 1])"));
  ASSERT_TRUE(object_provider) << object_provider.error();
  EXPECT_EQ(object_provider->ai.provider, settings::AiProvider::ClaudeCode);
  EXPECT_TRUE(object_provider->mcp.http_enabled);
  EXPECT_EQ(object_provider->mcp.http_port, 1);
}

TEST(SettingsReader, RefusedTextsNameTheProblemAndItsPlace) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The column is that of the last character read when the problem is known. A wrong value is
  // reported at its end ("5" in quotes ends at column 26), a missing field at the closing brace
  // (column 29), and a duplicate at the end of the repeated key (column 7). Of several missing
  // fields the first in record order is named.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{" + kRequired + "}", "unexpected byte-order mark at line 1 column 1"},
      {"{}", "missing field `refresh_interval_ms` at line 1 column 2"},
      {R"({"auto_refresh_enabled":true})",
       "missing field `refresh_interval_ms` at line 1 column 29"},
      {R"({"refresh_interval_ms":1,"auto_refresh_enabled":true,"pod_logs_streaming_default":true,)"
       R"("show_request_info":true})",
       "missing field `events_refresh_interval_ms` at line 1 column 112"},
      {"[1,true,true,false]",
       "invalid length 4, expected struct AppSettings with 38 elements at line 1 column 19"},
      {"5", "invalid type: integer `5`, expected struct AppSettings at line 1 column 1"},
      {R"({"refresh_interval_ms":"5"})",
       "invalid type: string \"5\", expected u64 at line 1 column 26"},
      {with_required(R"("theme":null)"),
       "invalid type: null, expected a string at line 2 column 12"},
      {with_required("\"theme\":\"a\",\n\"theme\":\"b\""),
       "duplicate field `theme` at line 3 column 7"},
      {with_required(R"("mcp":{"http_port":70000})"),
       "invalid value: integer `70000`, expected u16 at line 2 column 24"},
      {with_required(R"("window_width_percent":-1)"),
       "invalid value: integer `-1`, expected u32 at line 2 column 25"},
      {with_required(R"("history_retention_days":4294967296)"),
       "invalid value: integer `4294967296`, expected u32 at line 2 column 35"},
      {with_required(R"("graph_refresh_interval_ms":1.5)"),
       "invalid type: floating point `1.5`, expected u64 at line 2 column 31"},
      {with_required(R"("ai":{"provider":"Anthropic"})"),
       "unknown variant `Anthropic`, expected one of `none`, `anthropic`, `openai_compatible`, "
       "`ollama`, `claude_code` at line 2 column 28"},
      {with_required(R"("ai":{"provider":"gemini"})"), "unknown variant `gemini`"},
      {with_required(R"("ai":{"provider":5})"),
       "invalid type: integer `5`, expected enum AiProvider at line 2 column 18"},
      {with_required(R"("ai":"x")"), "invalid type: string \"x\", expected struct AiConfig"},
      {with_required(R"("startup_canvases":[{"title":"x"}])"),
       "missing field `selected_object_types` at line 2 column 33"},
      {with_required(R"("default_contexts":"a")"),
       "invalid type: string \"a\", expected a sequence at line 2 column 22"},
      {with_required(R"("default_contexts":[1])"),
       "invalid type: integer `1`, expected a string at line 2 column 21"},
      {"{" + kRequired + "}\n  x", "trailing characters at line 2 column 3"},
      {with_required(R"("theme":"a",})"), "trailing comma at line 2 column 13"},
  };
  for (const Case& c : cases) {
    auto parsed = settings::parse_settings(c.text);
    ASSERT_FALSE(parsed) << c.text;
    // A substring match, since some rows give just the start of the message and leave out the
    // variant list or the place.
    EXPECT_THAT(parsed.error(), HasSubstr(c.message)) << c.text;
  }
}

// Compares the full text, which fixes the key order, the two-space indent, empty lists as [] on
// one line and an absent base_url as null. Adding or moving a field means changing this text.
TEST(SettingsWriter, WritesTheExactLayout) {
  settings::AppSettings s;
  s.startup_canvases = {{"Main", {"Pod", "Deployment"}}};
  s.default_contexts = {"kind-a"};
  auto text = settings::settings_text(s);
  ASSERT_TRUE(text) << text.error();
  const std::string expected = std::string(R"({
  "refresh_interval_ms": 2000,
  "auto_refresh_enabled": true,
  "pod_logs_streaming_default": true,
  "show_request_info": false,
  "events_refresh_interval_ms": 10000,
  "default_layout": "horizontal",
  "startup_canvases": [
    {
      "title": "Main",
      "selected_object_types": [
        "Pod",
        "Deployment"
      ]
    }
  ],
  "default_contexts": [
    "kind-a"
  ],
  "default_namespaces": [],
  "window_width_percent": 80,
  "window_height_percent": 80,
  "log_rotation_enabled": true,
  "log_rotation_on_startup": false,
  "log_rotation_max_size_mb": 50,
  "log_rotation_max_age_days": 30,
  "auto_install_metrics_server": false,
  "collector_keep_logs": false,
  "collector_version": "",
  "collector_pull_secret": "",
  "metrics_retention_period": "1h",
  "metrics_polling_interval_ms": 15000,
  "graph_refresh_interval_ms": 60000,
  "graph_show_labels": false,
  "graph_click_focus": true,
  "language": "en",
  "theme": "dark",
  "allow_multiple_instances": false,
  "check_updates_on_startup": true,
  "telemetry_api_url": ")") + quillfen::config::app_config().api.telemetry_api_url +
                               R"(",
  "telemetry_api_key": "",
  "telemetry_enabled": false,
  "close_to_tray": true,
  "close_to_tray_hint_shown": false,
  "history_retention_days": 7,
  "history_sample_interval_ms": 30000,
  "history_collection_enabled": true,
  "ai": {
    "provider": "none",
    "model": "",
    "base_url": null,
    "max_context_lines": 100
  },
  "mcp": {
    "http_enabled": false,
    "http_port": 47821,
    "expose_secret_values": false,
    "allow_actions": false,
    "contexts": []
  }
})";
  EXPECT_EQ(*text, expected);

  auto escaped = settings::settings_text(rich_settings());
  ASSERT_TRUE(escaped);
  EXPECT_THAT(*escaped, HasSubstr(R"("telemetry_api_key": "key\twith\ncontrol\u0001 and )"
                                  "\xC3\xA9\""));
  EXPECT_THAT(*escaped, HasSubstr(R"("base_url": "http://localhost:1234/v1")"));
  EXPECT_THAT(*escaped, HasSubstr(R"("provider": "openai_compatible")"));

  // A lone first byte of a two-byte character cannot be written as JSON text. The writer reports
  // an error instead of replacing the byte.
  settings::AppSettings broken;
  broken.theme = "\xC3";  // not UTF-8
  EXPECT_FALSE(settings::settings_text(broken));
}

TEST(SettingsWriter, SerializedFormsForTheSettingsWindowAndTheShell) {
  auto value = settings::AppSettings::serialize(rich_settings());
  ASSERT_TRUE(value);
  ASSERT_EQ(value->size(), 38u);
  // The fields keep the record's order. Sorted by name, "ai" would come first.
  EXPECT_EQ(value->begin().key(), "refresh_interval_ms");
  EXPECT_EQ((*value)["mcp"]["http_port"], 65535);
  EXPECT_EQ((*value)["ai"]["provider"], "openai_compatible");
  EXPECT_NE(*value, *settings::AppSettings::serialize(settings::default_settings()));

  // The list form is compact, without spaces or line breaks, unlike the indented text of the
  // settings file.
  EXPECT_EQ(settings::StartupCanvas::serialize_list({}), "[]");
  EXPECT_EQ(
      settings::StartupCanvas::serialize_list({{"Main", {"Pod"}}, {"B", {}}}),
      R"([{"title":"Main","selected_object_types":["Pod"]},{"title":"B","selected_object_types":[]}])");
}

TEST(SettingsFile, LoadWithoutAFileGivesDefaultsAndCreatesNothing) {
  TempProfile profile;
  RecordingSink sink;
  // A missing file is a normal first start: one INFO line, no error, and no file written by the
  // load.
  EXPECT_EQ(settings::load_settings(), settings::default_settings());
  EXPECT_THAT(settings_lines(sink),
              ElementsAre("INFO quillfen_core::settings Using default settings"));
  EXPECT_FALSE(std::filesystem::exists(profile.app_folder() / "settings.json"));
}

TEST(SettingsFile, RefusedOrUnreadableFilesGiveDefaultsAndSayWhy) {
  TempProfile profile;
  auto path = profile.app_folder() / "settings.json";
  struct Case {
    std::string content;
    std::string first_line;
    std::string reason;  // what the window's notice says
  };
  // The two rows fail at different stages. The first is readable text that the parser refuses; the
  // second holds a byte that is not UTF-8 and fails as a read error before any parsing.
  const Case cases[] = {
      {R"({"auto_refresh_enabled":true})",
       "ERROR quillfen_core::settings Failed to parse settings: missing field "
       "`refresh_interval_ms` at line 1 column 29",
       "missing field `refresh_interval_ms` at line 1 column 29"},
      {"{\"theme\":\"\xFF\"}",
       "ERROR quillfen_core::settings Failed to read settings file: stream did not contain valid "
       "UTF-8",
       "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    write_file(path, c.content);
    RecordingSink sink;
    EXPECT_EQ(settings::load_settings(), settings::default_settings());
    EXPECT_THAT(settings_lines(sink),
                ElementsAre(c.first_line, "INFO quillfen_core::settings Using default settings"));
    EXPECT_EQ(read_file(path), c.content);  // a load never writes
    // The checked load returns the same defaults and also carries the file and the reason, without
    // the log line's "Failed to ..." prefix.
    const auto checked = settings::load_settings_checked();
    EXPECT_EQ(checked.settings, settings::default_settings());
    ASSERT_TRUE(checked.refused);
    EXPECT_EQ(checked.refused->file, path);
    EXPECT_EQ(checked.refused->reason, c.reason);
  }
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // a folder where the file should be
  RecordingSink sink;
  EXPECT_EQ(settings::load_settings(), settings::default_settings());
  // Just the prefix is checked here, as the rest is the system's own wording for reading a folder.
  EXPECT_THAT(settings_lines(sink).front(), HasSubstr("Failed to read settings file: "));
  EXPECT_TRUE(settings::load_settings_checked().refused);
  std::filesystem::remove(path);
  EXPECT_FALSE(settings::load_settings_checked().refused) << "no file is no refusal";
}

TEST(SettingsFile, LoadWithoutAConfigurationFolderGivesDefaults) {
  TempProfile profile;
  // Both variables have to go: with XDG_CONFIG_HOME alone unset, the folder would be found under
  // HOME.
  profile.set("HOME", std::nullopt);
  profile.set("XDG_CONFIG_HOME", std::nullopt);
  RecordingSink sink;
  EXPECT_EQ(settings::load_settings(), settings::default_settings());
  EXPECT_THAT(settings_lines(sink),
              ElementsAre("ERROR quillfen_core::settings Failed to get settings path: Could not "
                          "find config directory",
                          "INFO quillfen_core::settings Using default settings"));
  // A save cannot fall back to anything as a load does, so it returns the error to its caller.
  EXPECT_EQ(settings::save_settings(settings::default_settings()).error(),
            "Could not find config directory");
}

TEST(SettingsFile, SaveThenLoadGivesBackTheSameSettings) {
  TempProfile profile;
  settings::AppSettings saved = rich_settings();
  RecordingSink sink;
  ASSERT_TRUE(settings::save_settings(saved));
  auto path = profile.app_folder() / "settings.json";
  // Equality of the whole record proves that nothing is lost on the way through the file, the
  // extreme numbers and control characters of rich_settings included.
  EXPECT_EQ(settings::load_settings(), saved);
  EXPECT_THAT(settings_lines(sink),
              ElementsAre("INFO quillfen_core::settings Saved settings to " + path.string(),
                          "INFO quillfen_core::settings Loaded settings from " + path.string()));
  std::string text = read_file(path);
  EXPECT_TRUE(text.starts_with("{\n  \"refresh_interval_ms\""));
  // The file ends with the closing brace, without a line break after it.
  EXPECT_EQ(text.back(), '}');
}

TEST(SettingsFile, UnknownKeysAreDroppedByTheNextSave) {
  TempProfile profile;
  auto path = profile.app_folder() / "settings.json";
  write_file(path, with_required(R"("future_option": [1, 2, 3])"));
  settings::AppSettings loaded = settings::load_settings();
  EXPECT_EQ(loaded.refresh_interval_ms, 1234u);
  ASSERT_TRUE(settings::save_settings(loaded));
  EXPECT_EQ(read_file(path).find("future_option"), std::string::npos);
  // The settings file stands alone: an unknown key is no refusal, so no copy is kept, and the
  // finished save leaves no temporary file.
  EXPECT_EQ(folder_names(profile.app_folder()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsFile, SaveReplacesTheFileWholeThroughARename) {
  TempProfile profile;
  auto path = profile.app_folder() / "settings.json";
  ASSERT_TRUE(settings::save_settings(settings::default_settings()));
  std::string first = read_file(path);
  // A reader that opened the old file keeps reading the old, whole content.
  std::ifstream reader(path, std::ios::binary);
  // The inode number identifies the file itself. The reader keeps the old file open, so its number
  // cannot be given to the new one and the comparison below is reliable.
  struct stat before {};
  ::stat(path.c_str(), &before);
  ASSERT_TRUE(settings::save_settings(rich_settings()));
  struct stat after {};
  ::stat(path.c_str(), &after);
  // A different inode means that a new file took over the name. Writing into the old one would
  // have changed what the open reader sees.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), first);
  // The owner alone may read and write the file.
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(folder_names(profile.app_folder()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsFile, ALinkedSettingsFileStaysALink) {
  TempProfile profile;
  auto target = profile.root() / "dotfiles" / "quillfen-settings.json";
  write_file(target, "{" + kRequired + "}");
  std::filesystem::create_directories(profile.app_folder());
  auto path = profile.app_folder() / "settings.json";
  // The link points out of the application folder, as when settings are kept in a separate folder.
  // A rename onto the link itself would replace it and leave the target with the old text.
  std::filesystem::create_symlink(target, path);
  ASSERT_TRUE(settings::save_settings(rich_settings()));
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(settings::load_settings(), rich_settings());
  // The new text has to arrive in the target, not just be readable through the path.
  EXPECT_EQ(read_file(target), *settings::settings_text(rich_settings()));
}

TEST(SettingsFile, ARefusedFileIsKeptBeforeTheFirstSaveReplacesIt) {
  TempProfile profile;
  auto path = profile.app_folder() / "settings.json";
  const std::string refused = "{\"refresh_interval_ms\": 10, oops";
  write_file(path, refused);
  EXPECT_EQ(settings::load_settings(), settings::default_settings());
  ASSERT_TRUE(settings::save_settings(settings::default_settings()));
  // Two saves follow one refused file, yet one copy is expected: the first save has already put a
  // good file in place.
  ASSERT_TRUE(settings::save_settings(rich_settings()));  // the file is fine now: no second copy
  auto copies = refused_copies(profile.app_folder());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(profile.app_folder() / copies[0]), refused);
  EXPECT_EQ(settings::load_settings(), rich_settings());

  // Refused again within the same second: the earlier copy stays.
  write_file(path, "[]");
  // No load runs between the write and this save, so the save itself has to find out that the
  // present file would be refused. "[]" and "[1]" are valid JSON but lack required elements.
  ASSERT_TRUE(settings::save_settings(settings::default_settings()));
  write_file(path, "[1]");
  ASSERT_TRUE(settings::save_settings(settings::default_settings()));
  copies = refused_copies(profile.app_folder());
  // The copies come oldest first, by stamp and then by counter, so the order below holds even if
  // the clock moves to the next second between the saves.
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(read_file(profile.app_folder() / copies[0]), refused);
  EXPECT_EQ(read_file(profile.app_folder() / copies[1]), "[]");
  EXPECT_EQ(read_file(profile.app_folder() / copies[2]), "[1]");
}

TEST(SettingsFile, SaveFailuresAreReported) {
  TempProfile profile;
  // write_file creates the parent folders, and the application folder's own name is then taken by
  // a plain file, so the folder cannot be made.
  write_file(profile.app_folder(), "a file where the folder should be");
  auto saved = settings::save_settings(settings::default_settings());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Not a directory");

  std::filesystem::remove(profile.app_folder());
  settings::AppSettings broken;
  broken.language = "\xFF";
  // The text cannot be produced, so the save has to fail before it puts anything under the
  // settings name.
  EXPECT_FALSE(settings::save_settings(broken));
  EXPECT_FALSE(std::filesystem::exists(profile.app_folder() / "settings.json"));
}

TEST(SettingsFile, StartRemovesWhatKilledSavesLeftAndNothingElse) {
  TempProfile profile;
  const auto dir = profile.app_folder();
  ASSERT_TRUE(settings::save_settings(rich_settings()));
  // Lists the leftovers by their ending alone, so it also serves as the stop condition of the loop
  // below.
  auto temporaries = [&] {
    std::vector<std::string> out;
    for (const std::string& name : folder_names(dir))
      if (name.ends_with(".tmp")) out.push_back(name);
    return out;
  };
  // Saves killed in the middle, as a crash or a power cut ends them.
  pid_t dead = 0;
  // Whether a kill lands in the middle of a save is a matter of timing, so it is tried up to 400
  // times with waits cycling from 1000 to 5200 microseconds, and stops at the first leftover.
  for (int attempt = 0; attempt < 400 && temporaries().empty(); ++attempt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child saves for ever and never leaves this loop, so it cannot run on into the rest of
    // the test.
    if (child == 0)
      for (;;) (void)settings::save_settings(rich_settings());
    ::usleep(static_cast<useconds_t>(1000 + attempt % 7 * 700));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Noted after waitpid has collected the child, so the number belongs to a process that has
    // ended. The loop stops at the first leftover, so this is also the process that wrote it.
    dead = child;
  }
  const auto killed = temporaries();
  ASSERT_FALSE(killed.empty());
  ASSERT_TRUE(settings::files::temporary_of(killed[0]));
  // The name can be taken apart again: it carries the file it was meant for, and the cleanup's
  // decision depends on that.
  EXPECT_EQ(settings::files::temporary_of(killed[0])->target, "settings.json");

  namespace files = settings::files;
  const std::string d = std::to_string(dead);
  // Of a process that runs (this one, the one that started it), of a name
  // the store does not write, not of the writer's form, or not a file: kept.
  const std::vector<std::string> kept = {
      files::temporary_name("settings.json", ::getpid(), 900),
      files::temporary_name("ai_api_key.enc", ::getppid(), 0),
      files::temporary_name("notes.json", dead, 0),
      ".settings.json." + d + "-x.tmp",
      ".settings.json." + d + ".tmp",
      "settings.json." + d + "-0.tmp",
  };
  // Names the store does write, all from the ended process. The two .enc names are handed to the
  // cleanup by the caller; the others have to be recognised without that.
  const std::vector<std::string> stale = {
      files::temporary_name("ai_api_key.enc", dead, 3),
      files::temporary_name("mcp-token.enc", dead, 0),
      files::temporary_name(".key", dead, 1),
      files::temporary_name("settings.refused-20261227_101500.json", dead, 2),
  };
  for (const auto& name : kept) write_file(dir / name, "x");
  for (const auto& name : stale) write_file(dir / name, "x");
  // Its name has the form of a stale file, but it is a folder, so it has to remain.
  std::filesystem::create_directory(dir / files::temporary_name("settings.json", dead, 7));
  // Written this very minute by a process not seen here: kept for now.
  const std::string recent = files::temporary_name("mcp-token.enc", dead, 9);
  write_file(dir / recent, "x");
  // Age counts as well as the owner, so everything but `recent` is set back an hour. This comes
  // after the last write, because writing would renew the time.
  const auto hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& name : folder_names(dir))
    if (name != recent) std::filesystem::last_write_time(dir / name, hour_ago);

  // Created after all the saves, so the cleanup's own line is the only one expected from the
  // store.
  RecordingSink sink;
  const std::string_view secrets[] = {"ai_api_key.enc", "mcp-token.enc"};
  settings::remove_stale_temporaries(secrets);
  // Besides the kept files, the folder and the recent file remain. Sorting is needed because
  // folder_names returns sorted names.
  std::vector<std::string> expected = kept;
  expected.push_back(files::temporary_name("settings.json", dead, 7));
  expected.push_back(recent);
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> left;
  for (const std::string& name : folder_names(dir))
    if (name != "settings.json" && !name.starts_with("settings.refused-")) left.push_back(name);
  EXPECT_EQ(left, expected);
  // One line sums up the whole cleanup: the real leftovers of the killed child plus the four files
  // made above.
  EXPECT_THAT(
      settings_lines(sink),
      ElementsAre(HasSubstr("Removed " + std::to_string(killed.size() + stale.size()) +
                            " temporary files that interrupted saves left in " + dir.string())));
  // The settings file survives both the killed saves and the cleanup with its full content.
  EXPECT_EQ(settings::load_settings(), rich_settings());
}

TEST(SettingsCollector, ImageAndOptionsFromTheSettingsAndTheConfiguration) {
  settings::AppSettings s;
  EXPECT_EQ(settings::chosen_collector_image(s), std::nullopt);
  // A version of blanks counts as none, so no image is chosen; around a real version blanks and
  // line breaks are cut, and " 1.4.0\n" ends as the tag ":1.4.0".
  s.collector_version = "  ";
  EXPECT_EQ(settings::chosen_collector_image(s), std::nullopt);
  s.collector_version = " 1.4.0\n";
  EXPECT_EQ(settings::chosen_collector_image(s),
            quillfen::config::app_config().collector.image_repository + ":1.4.0");

  EXPECT_EQ(settings::collector_options(s), settings::CollectorOptions{});
  s.collector_pull_secret = " regcred ";
  s.collector_keep_logs = true;
  // The pull secret is trimmed in the same way; the keep-logs switch passes through unchanged.
  EXPECT_EQ(settings::collector_options(s), (settings::CollectorOptions{"regcred", true}));
}

TEST(SettingsPaths, FoldersFollowTheXdgBaseDirectories) {
  TempProfile profile;
  auto settings_path = settings::settings_path();
  ASSERT_TRUE(settings_path);
  EXPECT_EQ(*settings_path, profile.app_folder() / "settings.json");
  // Asking for the path creates the folder but not the file, so a caller may write there at once.
  EXPECT_TRUE(std::filesystem::is_directory(profile.app_folder()));
  EXPECT_FALSE(std::filesystem::exists(*settings_path));

  // A later call meets the existing folder and must leave what is in it alone.
  write_file(profile.app_folder() / "keep.txt", "x");
  EXPECT_EQ(settings::app_dir(), profile.app_folder());
  EXPECT_EQ(read_file(profile.app_folder() / "keep.txt"), "x");

  EXPECT_EQ(settings::log_dir(), profile.log_folder());
  EXPECT_EQ(settings::log_file_path(), profile.log_folder() / "quillfen.log");
  // Unlike the settings folder, the log folder is not created by asking for its path.
  EXPECT_FALSE(std::filesystem::exists(profile.log_folder()));

  // Without the XDG variables (or with relative ones) the folders are under HOME.
  profile.set("XDG_CONFIG_HOME", std::nullopt);
  // The XDG rules ask for absolute paths, so a relative value is treated as if the variable were
  // unset.
  profile.set("XDG_DATA_HOME", "relative/path");
  EXPECT_EQ(settings::app_dir(), profile.root() / "home/.config/com.quillfen.quillfen-app");
  EXPECT_EQ(settings::log_dir(),
            profile.root() / "home/.local/share/com.quillfen.quillfen-app/logs");
  struct stat info {};
  ::stat((profile.root() / "home/.config/com.quillfen.quillfen-app").c_str(), &info);
  // The folder the store creates is open to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SettingsPaths, WithoutAHomeThereIsNoFolder) {
  TempProfile profile;
  profile.set("HOME", std::nullopt);
  profile.set("XDG_DATA_HOME", std::nullopt);
  profile.set("XDG_CONFIG_HOME", std::nullopt);
  // The log functions answer with nothing, while the two below return an error text. Their wording
  // differs ("Cannot" and "Could not"), and both texts are pinned.
  EXPECT_EQ(settings::log_dir(), std::nullopt);
  EXPECT_EQ(settings::log_file_path(), std::nullopt);
  EXPECT_EQ(settings::app_dir().error(), "Cannot find config directory");
  EXPECT_EQ(settings::settings_path().error(), "Could not find config directory");

  // A plain file stands where the configuration folder should be, so a path is found but the
  // folder below it cannot be created; the system's reason is appended to the message.
  profile.set("XDG_CONFIG_HOME", profile.root() / "file");
  write_file(profile.root() / "file", "");
  EXPECT_EQ(settings::app_dir().error(), "Failed to create app directory: Not a directory");
}

TEST(SettingsPaths, BuildDateText) {
  EXPECT_EQ(settings::build_date_text(std::nullopt), "Unknown");
  // An empty date is passed on as it is; just an absent one becomes "Unknown".
  EXPECT_EQ(settings::build_date_text(""), "");
  EXPECT_EQ(settings::build_date_text("2026-12-16"), "2026-12-16");
  // The build embeds the day it was configured, which the window shows.
  const auto embedded = version::build_date();
  // Stops the test here if the build has no date, since the next check reads the value.
  ASSERT_TRUE(embedded.has_value());
  EXPECT_TRUE(std::regex_match(std::string(*embedded), std::regex(R"(\d{4}-\d{2}-\d{2})"))) << *embedded;
}

}  // namespace

// The hints about a paused history name the switch by which it is paused:
// the settings file's member, which the window has no control for.
TEST(Settings, TheHistoryHintsNameTheMemberThatTurnsCollectionOff) {
  TempProfile profile;
  auto path = settings::settings_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "settings.json");
  // Writes the member by the very name the hints use, so renaming it in the reader makes this test
  // fail before the hint texts are looked at.
  write_file(*path, with_required(R"("history_collection_enabled":false)"));
  EXPECT_FALSE(settings::load_settings().history_collection_enabled);
  for (const auto language : quillfen::i18n::kAllLanguages)
    for (const char* key : {"startupEventsExpiredHint", "diagBandsPaused"}) {
      // Checked in every language: the member and file names are literal and have to survive
      // translation.
      const std::string text(quillfen::i18n::tr(language, key));
      EXPECT_THAT(text, HasSubstr("history_collection_enabled")) << key;
      EXPECT_THAT(text, HasSubstr("settings.json")) << key;
    }
}
