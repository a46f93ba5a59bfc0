// Reading the ExecCredential a credential plugin printed: apart from running
// the plugin, so that the fuzz targets, built on the parsers alone, reach it.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/api_client/detail/credentials.hpp"
#include "core/bounded_json.hpp"
#include "core/bounded_text.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::kube::detail {

Result<ExecCredential> read_exec_credential(const ExecConfig& exec, std::string_view output) {
  // From here on the output is a secret: errors name what is wrong, never
  // what the plugin printed.
  auto fail = [&](std::string_view what) {
    return std::unexpected(Error::auth(fmt::format("exec plugin '{}' {}", exec.command, what)));
  };
  auto j = bounded_json::parse(output).value_or(nlohmann::json());
  if (!j.is_object()) return fail("did not print an ExecCredential as JSON");
  // A member that must be text: nothing when it is absent, an error when it
  // is something else (a number where the token belongs).
  struct NotText {};
  auto text = [](const nlohmann::json& o, const char* key) -> std::expected<std::string, NotText> {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::string{};
    if (!it->is_string()) return std::unexpected(NotText{});
    return it->get<std::string>();
  };
  auto version = text(j, "apiVersion");
  if (!version) return fail("answered with an apiVersion that is not a string");
  if (*version != exec.api_version)
    return std::unexpected(Error::auth(
        fmt::format("exec plugin '{}' is configured for {} but answered with apiVersion '{}'",
                    exec.command, exec.api_version, bounded_text::cut(*version, 256))));
  auto kind = text(j, "kind");
  if (!kind || *kind != "ExecCredential") return fail("did not answer with an ExecCredential");
  auto st = j.find("status");
  if (st == j.end() || !st->is_object()) return fail("answered without a status");
  ExecCredential cred;
  auto token = text(*st, "token");
  if (!token) return fail("gave a token that is not a string");
  auto cert = text(*st, "clientCertificateData");
  auto key = text(*st, "clientKeyData");
  if (!cert || !key) return fail("gave client certificate data that is not a string");
  cred.token = std::move(*token);
  cred.client_cert_pem = std::move(*cert);
  cred.client_key_pem = std::move(*key);
  if (cred.client_cert_pem.empty() != cred.client_key_pem.empty())
    return fail("gave a client certificate without a key or a key without a certificate");
  if (cred.token.empty() && cred.client_cert_pem.empty())
    return fail("gave neither a token nor a client certificate");
  if (auto exp = st->find("expirationTimestamp"); exp != st->end() && !exp->is_null()) {
    // An expiry past what the clock holds (after 2262) is held there: the
    // token is simply never renewed before a 401.
    auto at = exp->is_string() ? k8s_time::parse_rfc3339_held(exp->get_ref<const std::string&>())
                               : std::nullopt;
    if (!at) return fail("gave an expirationTimestamp that is not RFC 3339");
    cred.expiry = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*at);
  }
  return cred;
}

}  // namespace quillfen::kube::detail
