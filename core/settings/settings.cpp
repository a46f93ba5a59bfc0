/*
 * Converts settings between a struct, JSON text and a file on disk, driven by tables that hold
 * each record's keys, readers and writers. Loading finds the path, reads the file, checks its
 * UTF-8 and parses it strictly; a failing step yields the defaults, with file and reason if a file
 * was found but refused. Saving builds the text first, sets aside a file that loading would
 * refuse, then replaces it. Nested records refer back to the tables, so declarations, tables and
 * definitions depend on their order. The last functions clear leftover temporaries and derive the
 * collector's options.
 */
#include "core/settings/settings.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/settings/files.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"

namespace quillfen::settings {

namespace sj = strict_json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kLogTarget = "quillfen_core::settings";

// Indexed by the numeric value of AiProvider, so the words must stand in the order of the
// enumerators: OpenAiCompatible is 2 and finds "openai_compatible". A new provider needs an entry
// here and its word in the message below.
constexpr std::array<std::string_view, 5> kProviderWords{"none", "anthropic", "openai_compatible",
                                                         "ollama", "claude_code"};

std::string unknown_provider(std::string_view word) {
  return fmt::format(
      "unknown variant `{}`, expected one of `none`, `anthropic`, `openai_compatible`, `ollama`, "
      "`claude_code`",
      word);
}

}  // namespace

// The value must be one of the declared enumerators, since it serves directly as the array index.
std::string_view provider_word(AiProvider provider) {
  return kProviderWords[static_cast<std::size_t>(provider)];
}

// The match is exact, so "Ollama" or " ollama" gives nothing; the index of the matching word
// becomes the enumerator.
std::optional<AiProvider> provider_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kProviderWords.size(); ++i) {
    if (kProviderWords[i] == word) return static_cast<AiProvider>(i);
  }
  return std::nullopt;
}

// --- Reading and writing one value -------------------------------------------
// Readers are found by the strict reader next to the types (argument-dependent
// lookup), so they live in this namespace.

sj::Status read_json(const sj::Value& value, AiProvider& out) {
  if (value.kind() == sj::Kind::String) {
    std::string word = value.string();
    auto provider = provider_from_word(word);
    if (!provider) return std::unexpected(sj::error_at(value, unknown_provider(word)));
    out = *provider;
    return {};
  }
  // Also accepted: {"<word>": null}.
  if (value.kind() == sj::Kind::Object && value.size() == 1) {
    // The size check above guarantees that this first member exists.
    sj::Member member = *value.members().begin();
    auto provider = provider_from_word(member.key());
    if (!provider) {
      // The word is the key here, so the error takes its position from the key and not from the
      // value.
      return std::unexpected(sj::Error{unknown_provider(member.key()), member.key_after()});
    }
    // The variants carry no data: {"ollama": null} is accepted, {"ollama": {}} is refused.
    if (member.value().kind() != sj::Kind::Null) {
      return std::unexpected(sj::invalid_type(member.value(), "unit variant"));
    }
    // Set only after both checks, so a refused value leaves `out` as it was.
    out = *provider;
    return {};
  }
  return std::unexpected(sj::invalid_type(value, "enum AiProvider"));
}

// Declared ahead of the member tables, whose fields include these records; the definitions need
// the finished tables and so come after them.
sj::Status read_json(const sj::Value& value, AiConfig& out);
sj::Status read_json(const sj::Value& value, McpSettings& out);
sj::Status read_json(const sj::Value& value, StartupCanvas& out);

namespace {

// One overload per field type, chosen at compile time by the exact type of the field. A field of a
// new type needs its own overload here as well as a reader.
ordered_json to_json(bool value) {
  return value;
}
ordered_json to_json(std::uint64_t value) {
  return value;
}
ordered_json to_json(std::uint32_t value) {
  return value;
}
ordered_json to_json(std::uint16_t value) {
  return value;
}
ordered_json to_json(const std::string& value) {
  return value;
}
ordered_json to_json(AiProvider value) {
  return std::string(provider_word(value));
}
// An absent value is written as null, so its key still appears in the file.
ordered_json to_json(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}
// These must precede the templates below: ordinary lookup inside a template sees only the
// overloads declared before it.
ordered_json to_json(const AiConfig& value);
ordered_json to_json(const McpSettings& value);
ordered_json to_json(const StartupCanvas& value);
template <class T>
ordered_json to_json(const std::vector<T>& values) {
  // Starting from an explicit array makes an empty list come out as "[]"; a default-constructed
  // value would come out as "null".
  ordered_json array = ordered_json::array();
  for (const T& value : values) array.push_back(to_json(value));
  return array;
}

// One field of a record: its reader and its writer.
template <class T>
struct Member : sj::Field<T> {
  // A plain function pointer, so tables of members need no allocation; the lambda that fills it
  // must therefore capture nothing.
  ordered_json (*encode)(const T&);
};

// Builds one table row from a pointer to member. For &AiConfig::model the owner is AiConfig, so
// the row is a Member<AiConfig>, and rows of different field types fit in one array. A key is
// optional unless the row says otherwise.
template <auto M>
constexpr auto member(std::string_view name, sj::Absent absent = sj::Absent::Default) {
  using Owner = typename sj::member_traits<decltype(M)>::owner;
  return Member<Owner>{sj::field<M>(name, absent),
                       [](const Owner& owner) { return to_json(owner.*M); }};
}

// ordered_json keeps the order of insertion, so the order of the table is the order of the keys in
// the file. Names within a table must differ, or the later field would overwrite the earlier one.
template <class T, std::size_t N>
ordered_json to_object(const T& value, const std::array<Member<T>, N>& members) {
  ordered_json object = ordered_json::object();
  for (const Member<T>& m : members) object[std::string(m.name)] = m.encode(value);
  return object;
}

constexpr sj::Absent kRequired = sj::Absent::Required;

const std::array kAiMembers{
    member<&AiConfig::provider>("provider"),
    member<&AiConfig::model>("model"),
    member<&AiConfig::base_url>("base_url"),
    member<&AiConfig::max_context_lines>("max_context_lines"),
};

const std::array kMcpMembers{
    member<&McpSettings::http_enabled>("http_enabled"),
    member<&McpSettings::http_port>("http_port"),
    member<&McpSettings::expose_secret_values>("expose_secret_values"),
    member<&McpSettings::allow_actions>("allow_actions"),
    member<&McpSettings::contexts>("contexts"),
};

// Both keys are required, so one canvas entry without a title makes the whole settings text fail
// to parse.
const std::array kCanvasMembers{
    member<&StartupCanvas::title>("title", kRequired),
    member<&StartupCanvas::selected_object_types>("selected_object_types", kRequired),
};

// Reading and writing both go through this table: a field of AppSettings without a row here is
// neither loaded nor saved.
const std::array kSettingsMembers{
    member<&AppSettings::refresh_interval_ms>("refresh_interval_ms", kRequired),
    member<&AppSettings::auto_refresh_enabled>("auto_refresh_enabled", kRequired),
    member<&AppSettings::pod_logs_streaming_default>("pod_logs_streaming_default", kRequired),
    member<&AppSettings::show_request_info>("show_request_info", kRequired),
    member<&AppSettings::events_refresh_interval_ms>("events_refresh_interval_ms", kRequired),
    member<&AppSettings::default_layout>("default_layout"),
    member<&AppSettings::startup_canvases>("startup_canvases"),
    member<&AppSettings::default_contexts>("default_contexts"),
    member<&AppSettings::default_namespaces>("default_namespaces"),
    member<&AppSettings::window_width_percent>("window_width_percent"),
    member<&AppSettings::window_height_percent>("window_height_percent"),
    member<&AppSettings::log_rotation_enabled>("log_rotation_enabled"),
    member<&AppSettings::log_rotation_on_startup>("log_rotation_on_startup"),
    member<&AppSettings::log_rotation_max_size_mb>("log_rotation_max_size_mb"),
    member<&AppSettings::log_rotation_max_age_days>("log_rotation_max_age_days"),
    member<&AppSettings::auto_install_metrics_server>("auto_install_metrics_server"),
    member<&AppSettings::collector_keep_logs>("collector_keep_logs"),
    member<&AppSettings::collector_version>("collector_version"),
    member<&AppSettings::collector_pull_secret>("collector_pull_secret"),
    member<&AppSettings::metrics_retention_period>("metrics_retention_period"),
    member<&AppSettings::metrics_polling_interval_ms>("metrics_polling_interval_ms"),
    member<&AppSettings::graph_refresh_interval_ms>("graph_refresh_interval_ms"),
    member<&AppSettings::graph_show_labels>("graph_show_labels"),
    member<&AppSettings::graph_click_focus>("graph_click_focus"),
    member<&AppSettings::language>("language"),
    member<&AppSettings::theme>("theme"),
    member<&AppSettings::allow_multiple_instances>("allow_multiple_instances"),
    member<&AppSettings::check_updates_on_startup>("check_updates_on_startup"),
    member<&AppSettings::telemetry_api_url>("telemetry_api_url"),
    member<&AppSettings::telemetry_api_key>("telemetry_api_key"),
    member<&AppSettings::telemetry_enabled>("telemetry_enabled"),
    member<&AppSettings::close_to_tray>("close_to_tray"),
    member<&AppSettings::close_to_tray_hint_shown>("close_to_tray_hint_shown"),
    member<&AppSettings::history_retention_days>("history_retention_days"),
    member<&AppSettings::history_sample_interval_ms>("history_sample_interval_ms"),
    member<&AppSettings::history_collection_enabled>("history_collection_enabled"),
    member<&AppSettings::ai>("ai"),
    member<&AppSettings::mcp>("mcp"),
};
// Catches a row added or dropped by accident. It counts rows, not struct fields, so a new field
// without a row still compiles.
static_assert(kSettingsMembers.size() == 38);

ordered_json to_json(const AiConfig& value) {
  return to_object(value, kAiMembers);
}
ordered_json to_json(const McpSettings& value) {
  return to_object(value, kMcpMembers);
}
ordered_json to_json(const StartupCanvas& value) {
  return to_object(value, kCanvasMembers);
}

// nlohmann reports texts that are not UTF-8 by exception.
template <class F>
std::expected<std::string, std::string> dump_checked(F&& dump) {
  // Only the library's own exceptions become an error text; others, such as a failed allocation,
  // pass through to the caller.
  try {
    return dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

sj::Status read_json(const sj::Value& value, AiConfig& out) {
  return sj::read_record(value, "AiConfig", kAiMembers, out);
}
sj::Status read_json(const sj::Value& value, McpSettings& out) {
  return sj::read_record(value, "McpSettings", kMcpMembers, out);
}
sj::Status read_json(const sj::Value& value, StartupCanvas& out) {
  return sj::read_record(value, "StartupCanvas", kCanvasMembers, out);
}
sj::Status read_json(const sj::Value& value, AppSettings& out) {
  return sj::read_record(value, "AppSettings", kSettingsMembers, out);
}

// --- The record and the file ---------------------------------------------------

std::expected<std::string, std::string> StartupCanvas::serialize_list(
    const std::vector<StartupCanvas>& canvases) {
  // dump() without an argument adds no whitespace, so equal lists give equal texts.
  return dump_checked([&] { return to_json(canvases).dump(); });
}

std::expected<ordered_json, std::string> AppSettings::serialize(const AppSettings& settings) {
  // Strings are not checked for UTF-8 while the object is built, only when it is dumped, so a
  // caller that dumps this object meets that exception itself.
  return to_object(settings, kSettingsMembers);
}

// The member initialisers read the built-in configuration each time a record is made, so the
// defaults follow what app_config() returns then.
AppSettings default_settings() {
  return AppSettings{};
}

std::expected<AppSettings, std::string> parse_settings(std::string_view text) {
  // Decoding starts from the defaults, so an optional key missing from the text keeps its default
  // value.
  return sj::decode<AppSettings>(text, default_settings());
}

std::expected<std::string, std::string> settings_text(const AppSettings& settings) {
  return dump_checked([&] { return to_object(settings, kSettingsMembers).dump(2); });
}

namespace {

// Why the settings file's text would be refused, or nothing.
std::optional<std::string> refusal(const std::string& text) {
  // The same two checks in the same order as load_settings_checked. They must stay alike, so that
  // a save keeps a copy of just those texts that a load would refuse.
  if (!sj::is_valid_utf8(text)) return "stream did not contain valid UTF-8";
  auto parsed = parse_settings(text);
  if (!parsed) return parsed.error();
  return std::nullopt;
}

// Before a refused file is replaced, keep it as a time-stamped copy.
std::expected<void, std::string> keep_refused_file(const std::filesystem::path& path) {
  auto text = files::read_file(path);
  if (!text) return {};  // nothing there (or nothing readable) to keep
  // A file that parses is replaced without a copy.
  if (!refusal(*text)) return {};
  std::string stamp = files::local_time_stamp();
  // The stamp is taken once and the counter separates copies made within the same second: first no
  // suffix, then _1, then _2. The loop ends on a successful write or on an error other than a
  // taken name.
  for (unsigned counter = 0;; ++counter) {
    std::string name = counter == 0 ? fmt::format("settings.refused-{}.json", stamp)
                                    : fmt::format("settings.refused-{}_{}.json", stamp, counter);
    std::filesystem::path copy = path.parent_path() / name;
    // Relies on this call reporting an existing name instead of overwriting it, so earlier copies
    // survive.
    auto written = files::write_new_file(copy, *text);
    if (written) {
      log::warn(kLogTarget, "Kept the refused settings file as {}", copy.string());
      return {};
    }
    if (written.error().already_exists) continue;
    // The error makes save_settings stop before it replaces the file, so the refused text is not
    // lost.
    return std::unexpected(
        fmt::format("Failed to keep the refused settings file: {}", written.error().text));
  }
}

}  // namespace

SettingsLoad load_settings_checked() {
  // Shared exit for every failure. Without an argument it reports no refusal, which tells the
  // caller that there is no file to point the user to.
  auto fail = [](std::optional<SettingsLoad::Refusal> refused = std::nullopt) {
    log::info(kLogTarget, "Using default settings");
    return SettingsLoad{default_settings(), std::move(refused)};
  };
  auto path = settings_path();
  if (!path) {
    log::error(kLogTarget, "Failed to get settings path: {}", path.error());
    return fail();
  }
  struct stat info {};
  // No settings file yet is the normal state of a first start, so it gives the defaults without an
  // error or a refusal.
  if (::stat(path->c_str(), &info) != 0) return fail();
  auto text = files::read_file(*path);
  if (!text) {
    log::error(kLogTarget, "Failed to read settings file: {}", text.error());
    return fail(SettingsLoad::Refusal{*path, text.error()});
  }
  // Checked before parsing, so the parser only receives valid UTF-8 and the reason names the
  // encoding, not a JSON position.
  if (!sj::is_valid_utf8(*text)) {
    const std::string reason = "stream did not contain valid UTF-8";
    log::error(kLogTarget, "Failed to read settings file: {}", reason);
    return fail(SettingsLoad::Refusal{*path, reason});
  }
  auto settings = parse_settings(*text);
  if (!settings) {
    log::error(kLogTarget, "Failed to parse settings: {}", settings.error());
    return fail(SettingsLoad::Refusal{*path, settings.error()});
  }
  log::info(kLogTarget, "Loaded settings from {}", path->string());
  return SettingsLoad{*std::move(settings), std::nullopt};
}

// Drops the refusal; a caller that wants to tell the user about a refused file needs
// load_settings_checked.
AppSettings load_settings() {
  return load_settings_checked().settings;
}

std::expected<void, std::string> save_settings(const AppSettings& settings) {
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  // The text is made before the disk is touched, so settings that cannot be written as JSON leave
  // the existing file in place.
  auto text = settings_text(settings);
  if (!text) return std::unexpected(text.error());
  // Must come before the replacement, which would destroy the refused text.
  if (auto kept = keep_refused_file(*path); !kept) return kept;
  if (auto written = files::replace_file(*path, *text); !written) {
    return std::unexpected(written.error());
  }
  log::info(kLogTarget, "Saved settings to {}", path->string());
  return {};
}

void remove_stale_temporaries(std::span<const std::string_view> secret_files) {
  // Decides by the name of the file a temporary was meant for; temporaries of other targets stay.
  auto ours = [&](std::string_view target) {
    if (target == "settings.json" || target == ".key") return true;
    // Prefix and suffix together also cover the copies whose names end in a counter.
    if (target.starts_with("settings.refused-") && target.ends_with(".json")) return true;
    return std::find(secret_files.begin(), secret_files.end(), target) != secret_files.end();
  };
  std::vector<std::filesystem::path> folders;
  if (auto dir = app_dir()) folders.push_back(*dir);
  // The settings folder is added only when it differs from the application folder, so that no
  // folder is swept twice. The empty() test comes first because folders[0] exists only if
  // app_dir() succeeded.
  if (auto path = settings_path(); path && (folders.empty() || path->parent_path() != folders[0]))
    folders.push_back(path->parent_path());
  for (const auto& folder : folders) {
    const auto removed = files::remove_stale_temporaries(folder, ours);
    if (!removed.empty())
      log::info(kLogTarget, "Removed {} temporary files that interrupted saves left in {}",
                removed.size(), folder.string());
  }
}

// --- Collector choices ---------------------------------------------------------

std::optional<std::string> chosen_collector_image(const AppSettings& settings) {
  // Trimmed before the test, so a version of blanks counts as not set. With the repository
  // "repo/collector", " 1.2 " gives "repo/collector:1.2".
  std::string version = std::string(text::trim(settings.collector_version));
  if (version.empty()) return std::nullopt;
  return std::string(text::trim(config::app_config().collector.image_repository)) + ":" + version;
}

CollectorOptions collector_options(const AppSettings& settings) {
  CollectorOptions options;
  options.keep_logs = settings.collector_keep_logs;
  std::string own = std::string(text::trim(settings.collector_pull_secret));
  std::string configured = std::string(text::trim(config::app_config().collector.pull_secret));
  // Both are trimmed first, so a secret of blanks in the settings falls back to the configured
  // one. If both are empty, pull_secret stays unset instead of holding an empty name.
  if (!own.empty()) {
    options.pull_secret = own;
  } else if (!configured.empty()) {
    options.pull_secret = configured;
  }
  return options;
}

}  // namespace quillfen::settings
