/*
 * Maps the compiled-in TOML document onto AppConfig and hands out the result. parse_config lets
 * visit_keys drive a Mapper over a default-constructed AppConfig, so the struct's fields decide
 * what is looked up, and a key in the document that no field asks for goes unnoticed. The Mapper
 * keeps the first failure and skips every later key. load_config turns such a failure into a
 * warning and plain defaults, and app_config holds the one result for the process.
 */
#include "core/config.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cstdlib>
#include <limits>

#include "core/embedded.hpp"
#include "core/log.hpp"

QUILLFEN_DECLARE_ASSET(quillfen_asset_config_toml)

namespace quillfen::config {

namespace {

constexpr std::string_view kTarget = "quillfen_core::config";

std::string where(const toml::node& node) {
  const toml::source_region& source = node.source();
  if (source.begin.line == 0) return {};
  return fmt::format(" at line {} column {}", source.begin.line, source.begin.column);
}

std::string describe(const toml::node& node) {
  if (auto s = node.as_string()) return fmt::format("string \"{}\"", s->get());
  if (auto i = node.as_integer()) return fmt::format("integer `{}`", i->get());
  if (auto f = node.as_floating_point()) return fmt::format("floating point `{}`", f->get());
  if (auto b = node.as_boolean()) return fmt::format("boolean `{}`", b->get());
  if (node.is_array()) return "array";
  if (node.is_table()) return "table";
  // What is left after the checks above are TOML's date, time and date-time values.
  return "date or time";
}

// Sections that may be missing as a whole; their fields then keep the member initialisers. Any
// other missing section is a failure.
bool optional_section(std::string_view name) {
  return name == "tray" || name == "collector" || name == "update";
}

// Keys that may be left out of a present section.
bool optional_key(std::string_view section, std::string_view key) {
  return (section == "collector" && key == "pull_secret") ||
         (section == "update" && key == "manifest_url");
}

// Maps the document onto AppConfig key by key (see visit_keys), keeping the
// first failure.
class Mapper {
 public:
  explicit Mapper(const toml::table& root) : root_(root) {}

  const std::string& error() const { return error_; }

  // Called by visit_keys for one key at a time. A field is written only when its value has the
  // right type and range; otherwise it keeps its default, and the reason goes to error_ unless the
  // key may be left out.
  template <class T>
  void operator()(std::string_view section, std::string_view key, T& out) {
    if (!error_.empty()) return;
    // The section is looked up only when the name changes, so the two keys of window cost one
    // lookup. This rests on visit_keys naming the keys of a section one after the other.
    if (section != section_name_) enter(section);
    if (!error_.empty() || !section_) return;  // failed, or an optional section left out
    const toml::node* node = section_->get(key);
    if (!node) {
      if (!optional_key(section, key)) {
        error_ = fmt::format("missing field `{}` in [{}]{}", key, section, where(*section_));
      }
      return;
    }
    read(*node, key, out);
  }

 private:
  // Held by reference, as section_ points into it: the table must outlive the Mapper.
  const toml::table& root_;
  std::string error_;
  std::string_view section_name_;
  const toml::table* section_ = nullptr;

  void enter(std::string_view name) {
    section_name_ = name;
    // Cleared before the lookup, so a missing optional section cannot leave the previous section's
    // table in use.
    section_ = nullptr;
    const toml::node* node = root_.get(name);
    if (!node) {
      if (!optional_section(name)) error_ = fmt::format("missing section [{}]", name);
      return;
    }
    section_ = node->as_table();
    if (!section_) {
      error_ = fmt::format("invalid type: {}, expected a table for [{}]{}", describe(*node), name,
                           where(*node));
    }
  }

  void type_error(const toml::node& node, std::string_view key, std::string_view expected) {
    error_ = fmt::format("invalid type: {}, expected {} for `{}.{}`{}", describe(node), expected,
                         section_name_, key, where(node));
  }

  void read(const toml::node& node, std::string_view key, std::string& out) {
    if (auto s = node.as_string()) {
      out = s->get();
    } else {
      type_error(node, key, "a string");
    }
  }

  void read(const toml::node& node, std::string_view key, bool& out) {
    if (auto b = node.as_boolean()) {
      out = b->get();
    } else {
      type_error(node, key, "a boolean");
    }
  }

  void read(const toml::node& node, std::string_view key, std::int64_t& out) {
    // as_integer matches the stored TOML type and converts nothing: 100.0 or "100" is a type
    // error.
    if (auto i = node.as_integer()) {
      out = i->get();
    } else {
      type_error(node, key, "i64");
    }
  }

  void read(const toml::node& node, std::string_view key, std::uint64_t& out) {
    read_unsigned(node, key, out, "u64");
  }
  void read(const toml::node& node, std::string_view key, std::uint32_t& out) {
    read_unsigned(node, key, out, "u32");
  }

  template <class T>
  void read_unsigned(const toml::node& node, std::string_view key, T& out,
                     std::string_view expected) {
    auto i = node.as_integer();
    if (!i) return type_error(node, key, expected);
    // TOML integers are signed 64-bit, so the sign is tested before the cast: -1 cast to unsigned
    // would be 18446744073709551615 and pass the u64 limit. For a 32-bit field 4294967295 is the
    // last value taken, 4294967296 is refused.
    if (i->get() < 0 || static_cast<std::uint64_t>(i->get()) > std::numeric_limits<T>::max()) {
      error_ = fmt::format("invalid value: integer `{}`, expected {} for `{}.{}`{}", i->get(),
                           expected, section_name_, key, where(node));
      return;
    }
    out = static_cast<T>(i->get());
  }
};

}  // namespace

std::string_view builtin_config_text() {
  return QUILLFEN_ASSET_VIEW(quillfen_asset_config_toml);
}

std::expected<AppConfig, std::string> parse_config(std::string_view text) {
  toml::table root;
  try {
    // The parser reports bad syntax by throwing; the catch below turns that into the error result,
    // with its position.
    root = toml::parse(text, std::string_view("config.toml"));
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    return std::unexpected(
        fmt::format("{} at line {} column {}", e.description(), at.line, at.column));
  }

  AppConfig config;
  Mapper mapper(root);
  visit_keys(config, mapper);
  // Fields visited before the failure have already been written to config, so it is dropped whole
  // and never returned half mapped.
  if (!mapper.error().empty()) return std::unexpected(mapper.error());
  return config;
}

AppConfig load_config() {
  auto config = parse_config(builtin_config_text());
  if (!config) {
    log::warn(kTarget, "Failed to parse config.toml: {}. Using defaults.", config.error());
    return AppConfig{};
  }
  log::info(kTarget, "Configuration loaded from config.toml");
  return *std::move(config);
}

const AppConfig& app_config() {
  static const AppConfig config = load_config();
  return config;
}

std::string metrics_server_manifest_url() {
  // Read from the environment at each call, unlike the configuration itself. A variable set to an
  // empty text counts as not set.
  if (const char* env = std::getenv("QUILLFEN_METRICS_SERVER_MANIFEST_URL"); env && *env)
    return env;
  return app_config().kubernetes.metrics_server_manifest_url;
}

}  // namespace quillfen::config
