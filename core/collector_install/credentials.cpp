#include "core/collector_install/credentials.hpp"

#include <fmt/format.h>

#include "core/random_token.hpp"

namespace quillfen::collector_install {

std::expected<std::optional<CollectorCredentials>, std::string> generate_credentials(
    const std::optional<SecretEntries>& bridge, const std::optional<SecretEntries>& postgres) {
  using Out = std::expected<std::optional<CollectorCredentials>, std::string>;
  if (!bridge && !postgres) return Out(std::nullopt);
  CollectorCredentials out;
  if (postgres) {
    auto it = postgres->find("password");
    if (it == postgres->end())
      return std::unexpected(fmt::format(
          "The Secret {}/{} exists but has no usable '{}'. Delete it (and the database volume) to start over.",
          kNamespace, kPostgresSecret, "password"));
    out.password = it->second;
  } else {
    // The older layout kept the password beside the token.
    auto it = bridge->find("postgres-password");
    if (it == bridge->end())
      return std::unexpected(fmt::format(
          "The Secret {}/{} exists but the database password is in neither it nor {}. Delete it (and the "
          "database volume) to start over.",
          kNamespace, kBridgeSecret, kPostgresSecret));
    out.password = it->second;
  }
  if (bridge && bridge->contains("token")) {
    out.token = bridge->at("token");
  } else {
    auto token = history_access::random_token("quillfen_");
    if (!token) return std::unexpected(std::move(token.error()));
    out.token = std::move(*token);
  }
  return Out(std::move(out));
}

std::expected<CollectorCredentials, std::string> fresh_credentials() {
  auto token = history_access::random_token("quillfen_");
  if (!token) return std::unexpected(std::move(token.error()));
  auto password = history_access::random_token("");
  if (!password) return std::unexpected(std::move(password.error()));
  return CollectorCredentials{std::move(*token), std::move(*password)};
}

}  // namespace quillfen::collector_install
