// What a credential plugin prints: any output reads as a credential or an
// error, without throwing. A credential holds a token, or a certificate with
// its key, each as the output gave it; an error is valid UTF-8 and short,
// and never depends on the token or the key the output held (the output is a
// secret: the same output with other secrets fails with the same text).
#include <nlohmann/json.hpp>

#include "core/api_client/detail/credentials.hpp"
#include "core/bounded_json.hpp"
#include "core/bounded_text.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using nlohmann::json;

// The text member `key` of `status`, as the reader takes it.
std::string text_member(const json& status, const char* key) {
  auto it = status.find(key);
  return it != status.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

QUILLFEN_FUZZ_TARGET(exec_credential) {
  using namespace quillfen;
  kube::ExecConfig exec;
  exec.command = "fuzz-plugin";
  exec.api_version = (size > 0 && data[0] & 1) ? "client.authentication.k8s.io/v1beta1"
                                               : "client.authentication.k8s.io/v1";
  const auto output = fuzz::text_of(data, size);
  const auto read = kube::detail::read_exec_credential(exec, output);
  const auto value = bounded_json::parse(output);
  const json* status = nullptr;
  if (value && value->is_object())
    if (auto it = value->find("status"); it != value->end() && it->is_object()) status = &*it;
  if (read) {
    QUILLFEN_FUZZ_CHECK(status != nullptr);
    QUILLFEN_FUZZ_CHECK(read->token == text_member(*status, "token"));
    QUILLFEN_FUZZ_CHECK(read->client_cert_pem == text_member(*status, "clientCertificateData"));
    QUILLFEN_FUZZ_CHECK(read->client_key_pem == text_member(*status, "clientKeyData"));
    QUILLFEN_FUZZ_CHECK(!read->token.empty() || !read->client_cert_pem.empty());
    QUILLFEN_FUZZ_CHECK(read->client_cert_pem.empty() == read->client_key_pem.empty());
    return 0;
  }
  const std::string text = read.error().to_string();
  QUILLFEN_FUZZ_CHECK(fuzz::valid_utf8(text));
  QUILLFEN_FUZZ_CHECK(text.size() <= bounded_text::kMaxLineBytes);
  if (!status) return 0;
  // The same output with other secrets in their place (of the same type and
  // emptiness, so that every rule decides alike).
  json other = *value;
  for (const char* key : {"token", "clientKeyData"}) {
    json& secret = other["status"][key];
    if (secret.is_string() && !secret.get_ref<const std::string&>().empty()) secret = "other";
  }
  const auto again = kube::detail::read_exec_credential(exec, other.dump());
  QUILLFEN_FUZZ_CHECK(!again);
  QUILLFEN_FUZZ_CHECK(again.error().to_string() == text);
  return 0;
}
