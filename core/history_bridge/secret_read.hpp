#pragma once
// One Secret of the collector's namespace "quillfen", read as its non-empty
// UTF-8 entries. The bridge discovery reads its token through it and the
// collector install its stored credentials, so it sits below both.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace quillfen::kube {
class Client;
}

namespace quillfen::collector_install {

// A Secret of namespace "quillfen": absent, its non-empty UTF-8 entries by
// key, or the failure ("Could not read the Secret {}: {}").
struct SecretReadError {
  std::string message;
  bool forbidden = false;
};
using SecretEntries = std::map<std::string, std::string>;
boost::asio::awaitable<std::expected<std::optional<SecretEntries>, SecretReadError>> read_secret(
    kube::Client client, std::string name);
// The entries of a Secret object's `data` (base64) kept by read_secret.
SecretEntries secret_entries(const nlohmann::json& secret);

}  // namespace quillfen::collector_install
