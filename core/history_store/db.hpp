#pragma once
// The history database file: opening it with its connection settings and
// bringing its schema up to date through `PRAGMA user_version` migrations.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/sqlite_db.hpp"

namespace quillfen::store {

using Connection = sqlite_db::Connection;

// One schema step: the version it stamps and the SQL it runs as a batch.
struct Migration {
  std::int64_t version;
  const char* script;
};

// The built-in list; its highest version is the one this build understands.
std::span<const Migration> history_migrations();
inline constexpr std::int64_t kSchemaVersion = 3;

// Opens `path` (creating its directory and the file), applies the
// connection settings and migrations, and returns the ready connection.
std::expected<Connection, std::string> history_db_open(const std::string& path);

// Why an open failed: its text, and the library's own message when it found
// the file itself unusable (not a database, or malformed), as opposed to out
// of reach or of a newer schema.
struct OpenFailure {
  std::string message;
  std::optional<std::string> damage;
};
// history_db_open, telling an unusable file from the other failures.
std::expected<Connection, OpenFailure> open_history_file(const std::string& path);

// Moves the file at `path` aside, with its journals, as
// "<stem>.refused-<YYYYmmdd_HHMMSS>[_N]<extension>" beside it (the local
// time; a name already taken is never replaced), so that the next open
// starts a new store and the old one stays for whoever wants it back.
// Returns where it went.
std::expected<std::filesystem::path, std::string> keep_history_aside(const std::string& path);

std::expected<void, std::string> history_db_pragmas(Connection& conn);
std::expected<void, std::string> history_db_migrate(Connection& conn,
                                                    std::span<const Migration> migrations);
std::expected<std::int64_t, std::string> read_schema_version(Connection& conn);

// The path in its quoted form: in double quotes, with backslashes and
// double quotes escaped by a backslash.
std::string quoted_path(std::string_view path);

// The current UTC time in whole seconds since the Unix epoch: the unit of
// every time the store keeps.
std::int64_t now_seconds();

// Target of the store's log lines.
inline constexpr std::string_view kLogTarget = "quillfen_core::store";

}  // namespace quillfen::store
