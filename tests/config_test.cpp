/*
 * Checks that the configuration text built into the program and the default values in `AppConfig`
 * agree, and how `parse_config` treats texts that differ from it. Tests of variations start from
 * `builtin_config_text()`, change it with `without_section` or `with_line`, and pass the result to
 * `parse_config`. Accepted variants are compared with a default `AppConfig` or by field, refused
 * ones by part of the error text. Both helpers search for literal text, so they depend on the
 * built-in text's layout: headers alone on their line and `key = value` with single spaces.
 */
#include "core/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "tests/settings_env.hpp"

namespace config = quillfen::config;

namespace {

// The built-in text without the section `name`.
std::string without_section(std::string text, const std::string& name) {
  // The section must exist: with `start` at npos, `erase` throws `std::out_of_range`.
  auto start = text.find("\n[" + name + "]\n");
  // Starting one past `start` skips this header's own "\n[". The newline before the next header
  // stays, so that header still begins a line. The last section, `tray`, has no successor and is
  // erased to the end of the text.
  auto end = text.find("\n[", start + 1);
  text.erase(start, end == std::string::npos ? std::string::npos : end - start);
  return text;
}

// The built-in text with the line of `key` in section `name` replaced.
std::string with_line(std::string text, const std::string& name, const std::string& key,
                      const std::string& line) {
  auto section = text.find("\n[" + name + "]\n");
  // The leading newline keeps a key from matching the tail of a longer one, and the + 1 leaves
  // that newline in place. The search runs on past the section's end, so `key` must really be in
  // `name`.
  auto start = text.find("\n" + key + " = ", section) + 1;
  auto end = text.find('\n', start);
  // The line's own newline is kept: an empty `line` drops the key but leaves a blank line, so
  // later line numbers hold.
  text.replace(start, end - start, line);
  return text;
}

TEST(Config, BuiltInTextMapsToTheBuiltInValues) {
  // The sink has to exist before `load_config` runs, and `ElementsAre` also fails on any extra log
  // line.
  quillfen::testing::RecordingSink sink;
  config::AppConfig loaded = config::load_config();
  EXPECT_EQ(loaded, config::AppConfig{});
  EXPECT_THAT(
      sink.lines(),
      testing::ElementsAre("INFO quillfen_core::config Configuration loaded from config.toml"));
  // Equal addresses show that repeated calls return the same object.
  EXPECT_EQ(&config::app_config(), &config::app_config());
  EXPECT_EQ(config::app_config(), config::AppConfig{});
}

TEST(Config, BuiltInTextHasTheDocumentedShape) {
  std::string_view text = config::builtin_config_text();
  EXPECT_TRUE(text.starts_with("# Quillfen Application Configuration\n"));
  EXPECT_TRUE(text.ends_with("close_to_tray = true\n"));
  std::vector<std::string> sections;
  // A header counts only after a blank line. Each match consumes the newline after its header, so
  // a section with no lines of its own would hide the next one.
  std::regex header(R"(\n\n\[([a-z]+)\]\n)");
  std::string all(text);
  for (std::sregex_iterator it(all.begin(), all.end(), header), end; it != end; ++it)
    sections.push_back((*it)[1]);
  EXPECT_THAT(sections, testing::ElementsAre("app", "window", "refresh", "logs", "metrics",
                                             "history", "graph", "api", "update", "collector",
                                             "kubernetes", "defaults", "tray"));
  EXPECT_NE(all.find("# Default retention period for metrics (\"30m\", \"1h\", \"2h\", \"6h\", "
                     "\"12h\", \"24h\", \"2d\", \"7d\", \"30d\")\n"),
            std::string::npos);
  EXPECT_NE(all.find("# Default layout (\"horizontal\" or \"vertical\")\n"), std::string::npos);
  EXPECT_NE(all.find("80\nheight_percent = 80\n"), std::string::npos);
}

TEST(Config, FilesOnDiskChangeNothing) {
  quillfen::testing::TempProfile profile;
  std::string other = "[app]\nidentifier = \"other\"\n";
  quillfen::testing::write_file(profile.app_folder() / "config.toml", other);
  quillfen::testing::write_file(profile.root() / "config.toml", other);
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(profile.root());
  EXPECT_EQ(config::load_config(), config::AppConfig{});
  // The working directory belongs to the whole process, so it is put back for later tests. The
  // check above is an EXPECT, which lets this line run even when the values differ.
  std::filesystem::current_path(previous);
}

TEST(Config, OptionalSectionsAndKeysTakeTheirDefaults) {
  std::string base(config::builtin_config_text());
  // Removed sections and keys must fall back to the values the text spelled out, so each variant
  // still equals the defaults. Unknown keys and sections are ignored.
  const std::string texts[] = {
      without_section(base, "tray"),
      without_section(base, "collector"),
      without_section(base, "update"),
      with_line(base, "collector", "pull_secret", ""),
      with_line(base, "update", "manifest_url", ""),
      with_line(base, "graph", "show_labels", "show_labels = false\nunknown_key = [1, 2]"),
      base + "\n[unknown]\nx = 1\n",
  };
  for (const std::string& text : texts) {
    auto parsed = config::parse_config(text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, config::AppConfig{});
  }
}

TEST(Config, WordsAndSignedValuesAreTakenAsTheyAre) {
  std::string base(config::builtin_config_text());
  // The calls nest, each editing the text returned by the one inside it.
  auto parsed = config::parse_config(with_line(
      with_line(with_line(base, "metrics", "retention_period", "retention_period = \"5y\""),
                "defaults", "layout", "layout = \"diagonal\""),
      "logs", "pod_logs_tail_lines", "pod_logs_tail_lines = -5"));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->metrics.retention_period, "5y");
  EXPECT_EQ(parsed->defaults.layout, "diagonal");
  EXPECT_EQ(parsed->logs.pod_logs_tail_lines, -5);
}

TEST(Config, TextsThatDoNotMapAreRefusedWithTheReason) {
  std::string base(config::builtin_config_text());
  struct Case {
    std::string text;
    std::string reason;
  };
  // Positions point at the value: `width_percent = ` takes 16 characters, hence column 17.
  // 4294967296 is one above the largest u32. In the last case `app = 5` goes in front, since after
  // a header it would belong to that section, and the real [app] is removed so the name is not
  // defined twice.
  const Case cases[] = {
      {without_section(base, "refresh"), "missing section [refresh]"},
      {with_line(base, "collector", "image_repository", ""),
       "missing field `image_repository` in [collector] at line"},
      {with_line(base, "window", "width_percent", "width_percent = -1"),
       "invalid value: integer `-1`, expected u32 for `window.width_percent` at line 13 column 17"},
      {with_line(base, "history", "retention_days", "retention_days = 4294967296"),
       "invalid value: integer `4294967296`, expected u32 for `history.retention_days`"},
      {with_line(base, "refresh", "interval_ms", "interval_ms = -1"),
       "invalid value: integer `-1`, expected u64 for `refresh.interval_ms`"},
      {with_line(base, "refresh", "interval_ms", "interval_ms = \"2000\""),
       "invalid type: string \"2000\", expected u64 for `refresh.interval_ms`"},
      {with_line(base, "refresh", "interval_ms", "interval_ms = 2000.0"),
       "invalid type: floating point `2000`, expected u64"},
      {with_line(base, "graph", "show_labels", "show_labels = 0"),
       "invalid type: integer `0`, expected a boolean for `graph.show_labels`"},
      {with_line(base, "app", "identifier", "identifier = \"a\"\nidentifier = \"b\""), "redefin"},
      {"app = 5\n" + without_section(base, "app"),
       "invalid type: integer `5`, expected a table for [app] at line 1 column 7"},
  };
  for (const Case& c : cases) {
    auto parsed = config::parse_config(c.text);
    ASSERT_FALSE(parsed) << c.reason;
    EXPECT_THAT(parsed.error(), testing::HasSubstr(c.reason));
  }
}

}  // namespace
