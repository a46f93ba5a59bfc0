// Reading one Secret of the collector's namespace.
#include "core/history_bridge/secret_read.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/api_client/base64.hpp"
#include "core/api_client/client.hpp"
#include "core/history_bridge/bridge.hpp"
#include "core/strict_json.hpp"

namespace asio = boost::asio;
using nlohmann::json;

namespace quillfen::collector_install {

// A missing or non-object `data` gives an empty map. An unusable entry is skipped on its own, so
// one binary value does not hide the text entries beside it.
SecretEntries secret_entries(const json& secret) {
  SecretEntries out;
  if (!secret.is_object()) return out;
  auto data = secret.find("data");
  if (data == secret.end() || !data->is_object()) return out;
  for (auto it = data->begin(); it != data->end(); ++it) {
    if (!it.value().is_string()) continue;
    auto bytes = kube::base64_decode(it.value().get<std::string>());
    if (!bytes || bytes->empty()) continue;
    if (strict_json::is_valid_utf8(*bytes)) out.emplace(it.key(), std::move(*bytes));
  }
  return out;
}

// Both parameters are taken by value, so the coroutine owns them while suspended; `name` is used
// again in the error text after the wait.
asio::awaitable<std::expected<std::optional<SecretEntries>, SecretReadError>> read_secret(
    kube::Client client, std::string name) {
  kube::Resource secrets{"", "v1", "secrets", "Secret", true};
  auto get_op = client.get(secrets, std::string(bridge_client::kNamespace), name);
  auto got = co_await std::move(get_op);
  if (!got) {
    // Absence is a success holding nullopt, distinct from the empty map of a Secret without usable
    // entries.
    if (got.error().reason() == "NotFound" || got.error().code() == 404)
      co_return std::optional<SecretEntries>();
    // The flag lets callers tell a 403 from other failures without searching the message.
    co_return std::unexpected(SecretReadError{
        fmt::format("Could not read the Secret {}: {}", name, got.error().shown_text()),
        got.error().code() == 403});
  }
  co_return std::optional<SecretEntries>(secret_entries(*got));
}

}  // namespace quillfen::collector_install
