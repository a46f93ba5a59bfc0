#pragma once
// Credentials as they sit outside Secrets, in values whose names say
// nothing of a secret (JAVA_OPTS, an annotation, a message, a log line):
// each with the part that must never reach an AI and the text a client is
// to see instead, written by hand from the marker's definition
// ("<redacted N bytes>", N the bytes it stands for) or made of the text as
// it was, the masked bytes alone replaced.
//
// Beside them, the look-alikes: values an operator's AI needs that read
// like credentials to a word pattern. Every byte of them leaves as it was.
#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/redact/forms.hpp"

namespace credential_forms {

struct Form {
  std::string name;
  std::string text;    // as the cluster holds it
  std::string secret;  // what must not leave (empty for a look-alike)
  std::string masked;  // what leaves instead
  // Also given to a container as its argument list, the text cut at blanks.
  bool argv = false;
  // Also the value of a container's environment variable of this name.
  std::string env_name;
};

inline constexpr const char* kJwt =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJib2IifQ."
    "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";  // 99 bytes
inline constexpr const char* kKeyBody =
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\n"
    "VJTUt9Us8cKjMzEfYyjiWA4R4/M2bS1GB4t7NXp98C3SC6dV";  // 101 bytes
// base64 of "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIBkg4LVWM9nuwNSk\n-----END EC PRIVATE
// KEY-----\n"
inline constexpr const char* kClientKeyData =
    "LS0tLS1CRUdJTiBFQyBQUklWQVRFIEtFWS0tLS0tCk1IY0NBUUVFSUJrZzRMVldNOW51d05TawotLS0tLUVORCBFQyBQ"
    "UklWQVRFIEtFWS0tLS0tCg==";
// base64 of "-----BEGIN CERTIFICATE-----\nMIIBkTCB+wIJ\n-----END CERTIFICATE-----\n": no secret
inline constexpr const char* kClientCertificateData =
    "LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCk1JSUJrVENCK3dJSgotLS0tLUVORCBDRVJUSUZJQ0FURS0tLS0tCg==";

inline Form written(std::string name, std::string text, std::string secret, std::string masked) {
  return {std::move(name), std::move(text), std::move(secret), std::move(masked), false, {}};
}

// `text` with its one `secret` masked, every other byte as it was.
inline Form masked_in(std::string name, std::string text, std::string secret, bool argv = false) {
  std::string masked = text;
  const auto at = masked.find(secret);
  if (at == std::string::npos || masked.find(secret, at + 1) != std::string::npos) std::abort();
  masked.replace(at, secret.size(), "<redacted " + std::to_string(secret.size()) + " bytes>");
  return {std::move(name), std::move(text), std::move(secret), std::move(masked), argv, {}};
}

// Whether an example's secret is written with JSON escapes: where its text
// is read as JSON the marker counts the decoded bytes, so the peer's table
// alone checks it.
inline bool escaped(const quillfen::redact::forms::Example& e) {
  return std::string_view(e.secret).find('\\') != std::string_view::npos;
}

// The table of credentials: these, and every credential example of the
// scrub's own table of forms.
inline std::vector<Form> forms() {
  const std::string jwt = kJwt;
  const std::string key = kKeyBody;
  std::vector<Form> out = {
      written("address", "postgres://bob:s3cretpw@db:5432/x", "s3cretpw",
              "postgres://bob:<redacted 8 bytes>@db:5432/x"),
      written("property", "-Ddb.password=hunter2hunter2", "hunter2hunter2",
              "-Ddb.password=<redacted 14 bytes>"),
      // base64 of bob:s3cretpw
      written("basic", "Authorization: Basic Ym9iOnMzY3JldHB3", "Ym9iOnMzY3JldHB3",
              "Authorization: <redacted 22 bytes>"),
      written("bearer", "Authorization: Bearer " + jwt,
              "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c", "Authorization: <redacted 106 bytes>"),
      written("jwt", jwt, "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c", "<redacted 99 bytes>"),
      written("private key", "-----BEGIN PRIVATE KEY-----\n" + key + "\n-----END PRIVATE KEY-----",
              "VJTUt9Us8cKjMzEfYyjiWA4R4",
              "-----BEGIN PRIVATE KEY-----\n<redacted 101 bytes>\n-----END PRIVATE KEY-----"),
  };
  // A flag's value as the next argument.
  out.push_back(masked_in("token flag",
                          "oc login --token sha256~Zq4vX9pLm2Rt7Kw1 --server=https://api:6443",
                          "sha256~Zq4vX9pLm2Rt7Kw1", true));
  out.push_back(
      masked_in("password flag", "mysqldump --password S3cure!Pass shop", "S3cure!Pass", true));
  out.push_back(
      masked_in("secret access key flag",
                "aws configure set --secret-access-key wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", true));
  out.push_back(masked_in("curl user", "curl -u deploy:Tr0ub4dor3 https://ci.example.com/hooks",
                          "Tr0ub4dor3", true));
  // A token as an address's user.
  out.push_back(masked_in(
      "address token",
      "git clone https://ghp_16C7e42F292c6912E7710c838347Ae178B4a@github.com/shop/api.git",
      "ghp_16C7e42F292c6912E7710c838347Ae178B4a"));
  // base64 of admin:Pa55w0rd, without the header's name.
  out.push_back(masked_in("basic without header",
                          "upstream refused Basic YWRtaW46UGE1NXcwcmQ= (401)",
                          "YWRtaW46UGE1NXcwcmQ="));
  out.push_back(masked_in("cookie", "Cookie: session=8f2kd93ksl20; csrftoken=Xk2s9Lq",
                          "session=8f2kd93ksl20; csrftoken=Xk2s9Lq"));
  // A query's parameter, the next parameter kept.
  out.push_back(masked_in("query parameter",
                          "GET /api/items?access_token=q8Xv2LmN4pR7&limit=50 HTTP/1.1",
                          "q8Xv2LmN4pR7"));
  // A kubeconfig pasted into a ConfigMap: the key data is a private key,
  // the certificate data is not.
  out.push_back(
      masked_in("kubeconfig",
                std::string("users:\n- name: admin\n  user:\n    client-certificate-data: ") +
                    kClientCertificateData + "\n    client-key-data: " + kClientKeyData + "\n",
                kClientKeyData));
  // A JSON text: the member masked in its place, the rest as it was written.
  out.push_back(masked_in(
      "json text", R"({"zone": "eu-1", "limit": 1e3, "ratio": 1.50, "token": "tk-9Hq2LmX7"})",
      "tk-9Hq2LmX7"));
  // A number under a credential's name, with no word of a quantity.
  out.push_back(masked_in("numeric token", "api_token: 1234567890", "1234567890"));
  out.push_back(masked_in("numeric token variable", "export API_TOKEN=1234567890", "1234567890"));
  // A credential beside references: the references stay, the credential
  // goes, and so does a value that is only partly a reference.
  out.push_back(masked_in("password beside a reference",
                          "--password=Xk2s9Lq7 --token=$(VAULT_TOKEN)", "Xk2s9Lq7", true));
  out.push_back(masked_in("password beside a command",
                          "sh -c app --secret=$(cat /run/secrets/pw) --password=Tr0ub4dor3",
                          "Tr0ub4dor3"));
  out.push_back(masked_in("address password beside a reference",
                          "postgresql://app:S3cretPw9@db:5432/$(DB_NAME)", "S3cretPw9"));
  out.push_back(masked_in("reference with a default", "--password=${DB_PASSWORD:-hunter2hunter2}",
                          "${DB_PASSWORD:-hunter2hunter2}", true));
  out.push_back(masked_in("text before a reference", "password=Xk2s9$(SUFFIX)", "Xk2s9$(SUFFIX)"));
  out.push_back(masked_in("password starting with a dollar", "mysql --password $Tr0ub4dor3 shop",
                          "$Tr0ub4dor3", true));
  for (const auto& row : quillfen::redact::forms::table())
    for (const auto& e : row.credentials)
      if (!escaped(e))
        out.push_back(masked_in(std::string(row.name) + ": " + std::string(e.text.substr(0, 40)),
                                std::string(e.text), std::string(e.secret), row.argv));
  return out;
}

// The words of a text at blanks, as a container's argument list holds a
// command line; with `secret`, the word holding it masked as the table
// masks it.
inline std::vector<std::string> argv_of(const std::string& text, const std::string& secret = {}) {
  std::vector<std::string> out;
  for (std::size_t from = 0; from <= text.size();) {
    const auto blank = std::min(text.find(' ', from), text.size());
    std::string word = text.substr(from, blank - from);
    if (!secret.empty())
      if (auto at = word.find(secret); at != std::string::npos)
        word.replace(at, secret.size(), "<redacted " + std::to_string(secret.size()) + " bytes>");
    out.push_back(std::move(word));
    from = blank + 1;
  }
  return out;
}

// A form as a container's argument list: its words when it is a command
// line, else the one text; `masked`, as it is to leave.
inline std::vector<std::string> args_of(const Form& form, bool masked) {
  if (!form.argv) return {masked ? form.masked : form.text};
  return argv_of(form.text, masked ? form.secret : std::string());
}

// A pod that holds the form's text in an annotation and in its first
// container's environment (JAVA_OPTS, and the form's own variable), and
// gives it to a second container, "log", as its arguments.
inline nlohmann::json pod_of(const Form& form, const std::string& name, const std::string& ns) {
  nlohmann::json env = {{{"name", "JAVA_OPTS"}, {"value", form.text}},
                        {{"name", "LOG_LEVEL"}, {"value", "debug"}}};
  if (!form.env_name.empty()) env.push_back({{"name", form.env_name}, {"value", form.text}});
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata",
           {{"name", name}, {"namespace", ns}, {"annotations", {{"example.com/note", form.text}}}}},
          {"spec",
           {{"containers",
             {{{"name", "app"}, {"image", "shop/api:1.4"}, {"env", env}},
              {{"name", "log"}, {"args", args_of(form, false)}}}}}}};
}

inline Form look_alike(std::string name, std::string text, bool argv = false,
                       std::string env = {}) {
  Form f{std::move(name), text, {}, text, argv, std::move(env)};
  return f;
}

// The table of look-alikes: these, and every look-alike of the scrub's own
// table of forms.
inline std::vector<Form> look_alikes() {
  std::vector<Form> out = {
      look_alike("secret name", "volume tls: secret: my-tls-secret"),
      look_alike("tls secret flag", "--tls-secret=shop/my-tls --max-token=4096", true),
      look_alike("working directory", "pwd: /home/app/src PWD=/workspace/build"),
      look_alike("prose", "Rejected new password: length 8 is below the minimum of 12"),
      look_alike("yaml key ending its line",
                 "authorization:\n  mode: Webhook\n  webhook:\n    cacheTTL: 30s\n"),
      look_alike("query after a port", "POST http://api:8080?notify=ops@example.com"),
      look_alike("number after a flag", "serve --max-token 4096 --api-key-ttl 1h", true),
      look_alike("user name in an address", "git clone ssh://git@github.com/shop/api.git"),
      look_alike("basic as a word", "Basic auth is disabled for this realm"),
      look_alike("uid and gid", "docker run -u 1000:1000 shop/api:1.4", true),
      look_alike("password file", "/var/run/secrets/db/password", false, "PASSWORD_FILE"),
      look_alike("token lifetime", "3600", false, "TOKEN_TTL"),
      look_alike("password length", "12", false, "PASSWORD_MIN_LENGTH"),
      // Numbers under a credential's name whose other words make them a
      // quantity.
      look_alike("token quantities", "TOKEN_TTL=3600 MAX_TOKENS=4096 max_token: 512", true),
      look_alike("token count", "4096", false, "MAX_TOKENS"),
      // A name a credential word does not end.
      look_alike("tokenizer", "bpe", false, "TOKENIZER"),
      // Where a credential comes from, not the credential.
      look_alike("kubernetes references", "--db-password=$(DB_PASSWORD) --password $(DB_PASSWORD)",
                 true),
      look_alike("reference as a password", "postgresql://app:$(DB_PASSWORD)@db:5432/shop"),
      look_alike("reference as a value", "$(DB_PASSWORD)", false, "PGPASSWORD"),
      look_alike("shell references",
                 "--api-token=${API_TOKEN} --token $VAULT_TOKEN -u deploy:$CI_PASSWORD", true),
      look_alike("working directory variable", "echo PWD=$PWD"),
      look_alike("command", "sh -c app --secret=$(cat /run/secrets/pw) --verbose"),
      look_alike("header from a variable", "curl -H \"Authorization: Bearer ${API_TOKEN}\" /v1"),
      look_alike("path after a flag", "app --token /var/run/secrets/tokens/api --v=2", true),
      look_alike("credentials file", "/etc/gcp/sa.json", false, "GOOGLE_APPLICATION_CREDENTIALS"),
      look_alike("credentials file variable", "GOOGLE_APPLICATION_CREDENTIALS=/etc/gcp/sa.json"),
      look_alike("secret name before punctuation", "mounts secret: db-credentials; see the runbook"),
  };
  for (const auto& row : quillfen::redact::forms::table())
    for (auto text : row.look_alikes)
      out.push_back(
          look_alike(std::string(row.name) + " look-alike: " + std::string(text.substr(0, 40)),
                     std::string(text), row.argv));
  return out;
}

// A ConfigMap's data entry and whether its key is secret-like (it holds
// password, token, secret, key or credential, case-blind): such a value is
// masked whatever its shape, a number, a path, a boolean, a duration or a
// reference alike; the rest stays.
struct Entry {
  std::string key;
  std::string value;
  bool masked = false;
};

inline std::vector<Entry> config_map_data() {
  return {
      {"DB_PASSWORD", "12345678", true},
      {"apiKey", "12345678", true},
      {"API_TOKEN", "1234567890", true},
      {"TOKEN_TTL", "3600", true},
      {"PASSWORD_MIN_LENGTH", "12", true},
      {"keystore", "/etc/ssl/keystore.p12", true},
      {"PASSWORD_FILE", "/var/run/secrets/db/password", true},
      {"authorized_keys",
       "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl ops@shop",
       true},
      {"secret.enabled", "true", true},
      {"token-timeout", "30s", true},
      {"DB_PASSWORD_REF", "$(DB_PASSWORD)", true},
      {"LOG_LEVEL", "debug", false},
      {"MAX_CONNECTIONS", "100", false},
      {"CONFIG_PATH", "/etc/app/config.yaml", false},
      {"FEATURE_FLAGS", "true", false},
  };
}

// A ConfigMap in `ns` holding every entry of config_map_data().
inline nlohmann::json config_map(const std::string& name, const std::string& ns) {
  nlohmann::json data = nlohmann::json::object();
  for (const auto& e : config_map_data()) data[e.key] = e.value;
  return {{"apiVersion", "v1"},
          {"kind", "ConfigMap"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"data", data}};
}

// The marker standing for `value`: "<redacted N bytes>", N its bytes.
inline std::string marker_of(const std::string& value) {
  return "<redacted " + std::to_string(value.size()) + " bytes>";
}

}  // namespace credential_forms
