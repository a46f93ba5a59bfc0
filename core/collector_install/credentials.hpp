#pragma once
// The two secrets of an install: a first install makes new random ones, a
// later install keeps what the cluster holds, so the database volume stays
// readable and the readers keep their token.
//
// `collector_install` (credentials): `generate_credentials` (from the entries of Secrets
// quillfen-bridge and quillfen-postgres as read_secret gives them; none when both are absent),
// `fresh_credentials`. No message here ever holds a value.
#include <expected>
#include <optional>
#include <string>

#include "core/collector_install/manifest.hpp"
#include "core/history_bridge/secret_read.hpp"

namespace quillfen::collector_install {

// None when both Secrets are absent (a first install); else the stored
// values (a missing token made afresh), or why the password cannot be kept.
std::expected<std::optional<CollectorCredentials>, std::string> generate_credentials(
    const std::optional<SecretEntries>& bridge, const std::optional<SecretEntries>& postgres);

// A new token ("quillfen_" and 64 hex digits) and password (64 hex digits).
std::expected<CollectorCredentials, std::string> fresh_credentials();

}  // namespace quillfen::collector_install
