#include "core/redact/forms.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <memory>

namespace quillfen::redact::forms {
namespace {

// The words that name a credential at the end of a key ("DB_PASSWORD=",
// "client-secret:", "x-api-key:", "--secret-access-key"), for the text's
// key=value and flag forms and a JSON member's key.
constexpr std::string_view kWords =
    "password|passwd|pwd|secret|token|api[_-]?key|access[_-]?key|secret[_-]?key|private[_-]?key|"
    "account[_-]?key";

bool digit(char c) {
  return c >= '0' && c <= '9';
}
bool letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool key_char(char c) {
  return letter(c) || digit(c) || c == '_' || c == '.' || c == '-';
}
bool pattern_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

RE2::Options options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);  // byte offsets, any bytes
  o.set_case_sensitive(false);
  o.set_log_errors(false);
  return o;
}

// ---- The shapes of values that are no credentials ----

enum class Family { kNone, kPassword, kSecret, kTokenOrKey };

// The credential word a name ends with, as a family of values.
Family family_of(std::string_view key) {
  const std::string k = folded(key);
  auto ends = [&](std::string_view word) {
    return k.ends_with(word) || (k.size() > word.size() && k.ends_with('s') &&
                                 std::string_view(k).substr(0, k.size() - 1).ends_with(word));
  };
  for (auto word : {"password", "passwd", "pwd", "passphrase", "credential"})
    if (ends(word)) return Family::kPassword;
  if (ends("secret")) return Family::kSecret;
  if (ends("token") || ends("key")) return Family::kTokenOrKey;
  return Family::kNone;
}

bool is_boolean(std::string_view v) {
  const std::string f = folded(v);
  return f == "true" || f == "false";
}

// A decimal number of at most ten digits before its point (a count, a size,
// a time in seconds); longer runs of digits may be numeric keys.
bool is_number(std::string_view v) {
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) v.remove_prefix(1);
  const auto point = v.find('.');
  const std::string_view whole = v.substr(0, point);
  if (whole.empty() || whole.size() > 10 || !std::all_of(whole.begin(), whole.end(), digit))
    return false;
  if (point == std::string_view::npos) return true;
  const std::string_view fraction = v.substr(point + 1);
  return !fraction.empty() && fraction.size() <= 10 &&
         std::all_of(fraction.begin(), fraction.end(), digit);
}

// A duration as Go and Kubernetes write one: 30s, 1h30m, 1.5h, 250ms, 7d.
bool is_duration(std::string_view v) {
  if (v.empty()) return false;
  std::size_t i = 0;
  while (i < v.size()) {
    const std::size_t start = i;
    while (i < v.size() && digit(v[i])) ++i;
    if (i == start) return false;
    if (i < v.size() && v[i] == '.') {
      const std::size_t fraction = ++i;
      while (i < v.size() && digit(v[i])) ++i;
      if (i == fraction) return false;
    }
    const std::string_view rest = v.substr(i);
    std::size_t unit = 0;
    for (std::string_view u : {"ns", "us", "\xc2\xb5s", "ms", "s", "m", "h", "d"})
      if (rest.starts_with(u)) {
        unit = u.size();
        break;
      }
    if (unit == 0) return false;
    i += unit;
  }
  return true;
}

// The words of a name, lower-cased: split at every byte that is no letter
// or digit and where a lower-case letter meets an upper-case one
// (maxTokens: max, tokens).
std::vector<std::string> words_of(std::string_view name) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool upper = c >= 'A' && c <= 'Z';
    if (!letter(c) && !digit(c)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
      continue;
    }
    if (upper && i > 0 && name[i - 1] >= 'a' && name[i - 1] <= 'z' && !word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
    word += upper ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// A name whose words say its value is a quantity (TOKEN_TTL, --max-token,
// PASSWORD_MIN_LENGTH): a number there is a count, a size or a time, not
// the credential the name's other word is about.
bool quantity_name(std::string_view name) {
  static constexpr std::string_view kQuantities[] = {
      "ttl",      "length",  "len",      "min",      "max",      "minimum", "maximum",    "size",
      "count",    "limit",   "timeout",  "port",     "days",     "day",     "hours",      "hour",
      "minutes",  "mins",    "seconds",  "secs",     "sec",      "ms",      "millis",     "age",
      "expiry",   "expires", "lifetime", "duration", "interval", "period",  "expiration", "retries",
      "attempts", "bits",    "bytes",    "rounds",   "num",      "number"};
  for (const auto& word : words_of(name))
    if (std::find(std::begin(kQuantities), std::end(kQuantities), word) != std::end(kQuantities))
      return true;
  return false;
}

// A path as programs name files: from the root or the home folder, of the
// bytes paths are written with (no blank, quote, brace or shell operator).
// Two slashes begin an address's authority (what follows "scheme:"), not a
// path.
bool is_path(std::string_view v) {
  if ((!v.starts_with('/') || v.starts_with("//")) && !v.starts_with("~/")) return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return letter(c) || digit(c) ||
           std::string_view("/~._-+@%,:").find(c) != std::string_view::npos;
  });
}

// Sentence punctuation after a value ("secret: db-credentials; see ...",
// "from $(DB_PASSWORD).") is no part of it.
std::string_view without_closing_punctuation(std::string_view v) {
  while (!v.empty() && std::string_view(".,;:!?").find(v.back()) != std::string_view::npos)
    v.remove_suffix(1);
  return v;
}

// A command substitution or a Kubernetes reference may be long, but not a
// whole log line long; past this it is read as no reference.
constexpr std::size_t kMaxSubstitution = 2048;

bool name_start(char c) {
  return letter(c) || c == '_';
}
bool name_char(char c) {
  return letter(c) || digit(c) || c == '_';
}

// One past the closing parenthesis of the "$(" at `at`, on its line and
// with its parentheses balanced; npos when there is none, or nothing
// between them.
std::size_t substitution_end(std::string_view text, std::size_t at) {
  const std::size_t limit = std::min(text.size(), at + kMaxSubstitution);
  int depth = 0;
  for (std::size_t i = at + 1; i < limit; ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') return std::string_view::npos;
    if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i == at + 2 ? std::string_view::npos : i + 1;
    }
  }
  return std::string_view::npos;
}

// One past the reference at `at`: Kubernetes' $(VAR) and a shell's
// $(command ...), ${VAR} and $VAR; npos when none starts there. A bare
// $VAR is a name in one case, as variables are named ($PWD, $db_host): a
// word of mixed case after a dollar ($Tr0ub4dor3) reads as a password.
std::size_t reference_end(std::string_view v, std::size_t at) {
  constexpr auto npos = std::string_view::npos;
  if (at + 1 >= v.size() || v[at] != '$') return npos;
  const char next = v[at + 1];
  if (next == '(') return substitution_end(v, at);
  if (next == '{') {
    std::size_t i = at + 2;
    if (i >= v.size() || !name_start(v[i])) return npos;
    while (i < v.size() && name_char(v[i])) ++i;
    return i < v.size() && v[i] == '}' ? i + 1 : npos;
  }
  if (!name_start(next)) return npos;
  std::size_t i = at + 1;
  bool lower = false, upper = false;
  for (; i < v.size() && name_char(v[i]); ++i) {
    lower = lower || (v[i] >= 'a' && v[i] <= 'z');
    upper = upper || (v[i] >= 'A' && v[i] <= 'Z');
  }
  return lower && upper ? npos : i;
}

bool dns_label(std::string_view s) {
  if (s.empty() || s.size() > 63) return false;
  auto inner = [](char c) { return (c >= 'a' && c <= 'z') || digit(c) || c == '-'; };
  return std::all_of(s.begin(), s.end(), inner) && s.front() != '-' && s.back() != '-';
}

// The name of a Kubernetes object (a DNS subdomain), in a namespace or not,
// written as people write names: with a hyphen, a dot or a namespace, and a
// letter past f (so that no hexadecimal key or UUID reads as a name).
bool is_object_name(std::string_view v) {
  if (v.empty() || v.size() > 253 + 64) return false;
  std::string_view name = v;
  if (const auto slash = v.find('/'); slash != std::string_view::npos) {
    if (!dns_label(v.substr(0, slash))) return false;
    name = v.substr(slash + 1);
  }
  if (name.empty() || name.size() > 253) return false;
  for (std::size_t from = 0;;) {
    const auto dot = name.find('.', from);
    if (!dns_label(name.substr(from, dot == std::string_view::npos ? dot : dot - from)))
      return false;
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  const bool joined = v.find_first_of("-./") != std::string_view::npos;
  const bool named = std::any_of(v.begin(), v.end(), [](char c) { return c >= 'g' && c <= 'z'; });
  return joined && named;
}

// A word of prose after "password: " ("Rejected new password: length 8"):
// letters only, and the line goes on after it with a word that is neither
// a flag nor another key=value.
bool is_prose(std::string_view word, std::string_view after) {
  if (word.empty() || !letter(word[0])) return false;
  if (!std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return false;
  std::size_t i = 0;
  while (i < after.size() && (after[i] == ' ' || after[i] == '\t')) ++i;
  if (i == 0 || i == after.size() || pattern_blank(after[i]) || after[i] == '-') return false;
  const std::string_view next = after.substr(i, after.find_first_of(" \t\n\f\r", i) - i);
  return next.find_first_of("=:") == std::string_view::npos;
}

// A name that refers to a Secret object rather than holding a secret
// (secret:, --tls-secret=, existingSecret:), its last dotted part read
// without its separators.
bool names_a_secret_object(std::string_view key) {
  std::string k = folded(key);
  if (const auto dot = k.rfind('.'); dot != std::string::npos) k.erase(0, dot + 1);
  std::erase_if(k, [](char c) { return c == '-' || c == '_'; });
  for (std::string_view name :
       {"secret", "tlssecret", "existingsecret", "pullsecret", "imagepullsecret"})
    if (k == name) return true;
  return false;
}

bool ends_with_key_data(std::string_view key) {
  const std::string k = folded(key);
  return k.ends_with("key-data") || k.ends_with("key_data") || k.ends_with("keydata");
}

// Base64 (of a kubeconfig's client-key-data) that holds a private key.
bool holds_private_key(std::string_view base64) {
  const auto decoded = decode_base64(base64);
  return decoded && decoded->find("PRIVATE KEY") != std::string::npos;
}

// Base64 of HTTP basic credentials: printable text with a colon.
bool holds_basic_credentials(std::string_view base64) {
  const auto decoded = decode_base64(base64);
  if (!decoded || decoded->find(':') == std::string::npos) return false;
  return std::all_of(decoded->begin(), decoded->end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f; });
}

// The password of "user:password" after -u or --user (curl), when there is
// one: not a uid:gid pair, not an address.
std::optional<std::size_t> user_password_at(std::string_view value) {
  const auto colon = value.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == value.size())
    return std::nullopt;
  const std::string_view user = value.substr(0, colon);
  const std::string_view password = value.substr(colon + 1);
  if (password.starts_with("//")) return std::nullopt;
  if (std::all_of(user.begin(), user.end(), digit) &&
      std::all_of(password.begin(), password.end(), digit))
    return std::nullopt;
  return colon + 1;
}

// ---- The table of forms, one pattern ----

using Piece = re2::StringPiece;

bool has(const Piece& p) {
  return p.data() != nullptr;
}

// How a row reads what its pattern matched.
enum class Kind {
  kAuthorization,
  kBlock,
  kKeyValue,
  kFlag,
  kUser,
  kDbAddress,
  kAddress,
  kJwt,
  kPem,
  kBasic,
  kBearer,
  kCookie,
  kKeyData,
  kDockerAuth,
  kPasswordFlag,
  kConfigSet,
  kToken,
};

// The patterns a row is part of: the scrub of a text, the addresses' guard,
// an argument list read as its command line.
enum Use : unsigned { kText = 1, kAddresses = 2, kCommands = 4 };

struct Row {
  Form form;
  std::string pattern;  // RE2; its groups count from 1 within it
  Kind kind = Kind::kToken;
  unsigned use = kText;
  // kToken: the token is its first group, masked when its length is in
  // [min, max] (0: any) and `check` (when set) holds.
  std::size_t min = 0, max = 0;
  bool (*check)(std::string_view token) = nullptr;
};

// The pieces rows are written with: {W} the words that end a credential's
// name, {Q} a quoted value on one line, {M} a marker, {B} what may stand
// before a flag, {S} the start of a vendor's token (no letter before it,
// as the peer's rules have it: a digit or an underscore may be).
std::string expand(std::string_view pattern) {
  static const std::pair<char, std::string> pieces[] = {
      {'W', "(?:" + std::string(kWords) + ")"},
      {'Q', R"re("((?:[^"\\\n]|\\[^\n])*)")re"},
      {'M', R"re(<redacted \d+ bytes>)re"},
      {'B', R"re((?:\A|[\s"'(\[,=]))re"},
      {'S', R"re((?:\b|[0-9_]))re"},
  };
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto* piece = pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}'
                            ? std::find_if(std::begin(pieces), std::end(pieces),
                                           [&](const auto& p) { return p.first == pattern[i + 1]; })
                            : std::end(pieces);
    if (piece != std::end(pieces)) {
      out += piece->second;
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

Row row(std::string_view name, std::string_view source, Kind kind, std::string_view pattern,
        std::vector<Example> credentials, std::vector<std::string_view> look_alikes,
        unsigned use = kText) {
  Row r;
  r.form = {name, source, std::move(credentials), std::move(look_alikes), false};
  r.pattern = expand(pattern);
  r.kind = kind;
  r.use = use;
  return r;
}

// A command line's form: also read in an argument list.
Row command(Row r) {
  r.form.argv = true;
  r.use |= kCommands;
  return r;
}

// An example whose text holds its secret where it says {}.
Example credential(std::string_view text, std::string_view secret, std::string_view rule = {},
                   std::string_view file = {}) {
  std::string whole(text);
  if (const auto at = whole.find("{}"); at != std::string::npos) whole.replace(at, 2, secret);
  return {std::move(whole), std::string(secret), rule, file};
}

// A vendor's token: `body` (case kept), then no character of `after`.
Row token(std::string_view name, std::string_view rule, std::string_view body,
          std::string_view after, Example credential, std::vector<std::string_view> look_alikes,
          std::size_t min = 0, std::size_t max = 0, bool (*check)(std::string_view) = nullptr) {
  Row r = row(name, rule, Kind::kToken,
              "(?-i:{S}(" + std::string(body) + ")(?:[^" + std::string(after) + "]|\\z))",
              {credential}, std::move(look_alikes));
  r.min = min;
  r.max = max;
  r.check = check;
  return r;
}

// A 1Password service account's token: base64 of a JSON object.
bool one_password_token(std::string_view token) {
  std::string_view body = token.substr(4);  // after ops_
  while (body.ends_with('=')) body.remove_suffix(1);
  if (body.size() < 102 || body.size() > 1284 || !body.ends_with("fQ")) return false;
  std::string standard(token.substr(4));
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  const auto decoded = decode_base64(standard);
  return decoded && decoded->starts_with('{') && decoded->ends_with('}');
}

// Every form, in the order they are tried where two begin at one place.
// The examples' vendor tokens are written in two pieces, so that no
// scanner of this source takes them for leaked keys.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = [] {
    std::vector<Row> t;
    t.push_back(row(
        "authorization header", "ours", Kind::kAuthorization,
        R"re((authorization)["']?[ \t]*[:=][ \t]*(?:{Q}|({M}|[a-z][\w.+\-]*[ \t]+(?:{M}|[^\s"]+))))re",
        {{"curl -H 'Authorization: token 4f9c2a7e81b3d6f0' https://ci.example.com/api",
          "token 4f9c2a7e81b3d6f0"}},
        {"authorization:\n  mode: Webhook\n"}));
    // Before key=value: a YAML block scalar under a credential's name holds
    // its value on the lines after the indicator.
    t.push_back(
        row("yaml block scalar", "ours", Kind::kBlock,
            R"re(({W})(["']?[ \t]*:[ \t]*)([|>][1-9+\-]{0,2})[ \t]*(?:#[^\n]*)?(?:\r?\n|\z))re",
            {{"db:\n  password: |\n    S3cret-pass\n  user: app\n", "S3cret-pass"},
             {"auth:\n  token: >-\n    9Kq2vLm7\n    Xw4pRt8z\n", "9Kq2vLm7\n    Xw4pRt8z"}},
            {"description: |\n  The password is rotated weekly.\n", "tokenizer: |\n  bpe\n"}));
    t.push_back(row(
        "key=value", "ours secretlint-rule-aws secretlint-rule-npm secretlint-rule-gcp",
        Kind::kKeyValue, R"re(({W})(["']?[ \t]*[:=])([ \t]*)(?:{Q}|([^\s"]+)))re",
        {{"aws_secret_access_key = tWPyZFfEGVSl+Rvx657dBbH74Tsj76JRlUfusU2F",
          "tWPyZFfEGVSl+Rvx657dBbH74Tsj76JRlUfusU2F", "secretlint-rule-aws"},
         {"//registry.example.com/:_authToken=5e1f0b9d27c84a3e9f6d1b2c7a8e4f30\n",
          "5e1f0b9d27c84a3e9f6d1b2c7a8e4f30", "secretlint-rule-npm", ".npmrc"},
         {"{\"type\": \"service_account\", \"project_id\": \"shop\", \"private_key_id\": "
          "\"3f7c1d9e5b2a4c6d8e0f1a3b5c7d9e1f2a4b6c8d\", \"private_key\": \"-----BEGIN PRIVATE "
          "KEY-----\\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKjMzEfYyjiWA4R4"
          "\\n-----END PRIVATE KEY-----\\n\", \"client_email\": "
          "\"ci@shop.iam.gserviceaccount.com\"}\n",
          "-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9"
          "Us8cKjMzEfYyjiWA4R4\\n-----END PRIVATE KEY-----\\n",
          "secretlint-rule-gcp", "service-account.json"},
         {"DefaultEndpointsProtocol=https;AccountName=shopdata;AccountKey=Zm9vYmFyYmF6cXV4MTIzNDU2"
          "Nzg5MGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6MDE=;EndpointSuffix=core.windows.net",
          "Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6MDE="}},
        {"tokenizer: bpe", "passwordless: true", "secretKeyRef: {key: password}",
         "aws_account_id = 123456789012", "max_tokens=10"}));
    t.push_back(row("flag and its value", "ours", Kind::kFlag,
                    R"re({B}(-{1,2}[\w.\-]*{W})[ \t]+(?:{Q}|([^\s"\-][^\s"]*)))re",
                    {{"vault login --token 7Rk2LqW9vX4m", "7Rk2LqW9vX4m"}}, {"--max-token 4096"}));
    t.push_back(row("user:password flag", "ours", Kind::kUser,
                    R"re({B}(?:-u|--user)(?:[ \t]+|=)["']?([^\s:"'@/]+):([^\s"']+))re",
                    {{"curl --user ci:Wq8-zPm3 https://ci.example.com/", "Wq8-zPm3"}},
                    {"docker run -u 1000:1000 shop/api:1.4"}));
    // A database's address may hold ? and # in its password, as the peer reads it.
    t.push_back(row(
        "database address", "secretlint-rule-database-connection-string", Kind::kDbAddress,
        R"re(((?:jdbc:)?(?:mongodb(?:\+srv)?|mysqlx?|postgres(?:ql)?)://)([^\s:/@]*):({M}|[^\s/@]+)@)re",
        {{"mongodb+srv://shop:Xy7q?pw#9@cluster0.mongodb.net/orders", "Xy7q?pw#9",
          "secretlint-rule-database-connection-string"},
         {"DATABASE_URL=postgresql://app:Wq3rT9zL@db.shop.svc:5432/orders", "Wq3rT9zL",
          "secretlint-rule-database-connection-string"}},
        {"postgresql://db.shop.svc:5432/orders?sslmode=require",
         "mongodb://mongo-0.mongo:27017/?replicaSet=rs0"},
        kText | kAddresses));
    t.push_back(row(
        "address", "secretlint-rule-basicauth secretlint-rule-npm ours", Kind::kAddress,
        R"re(([a-z][a-z0-9+.\-]*://)(?:([^\s/?#@:]*):({M}|[^\s/?#@]*)|({M}|[\w.~%+=\-]{20,}))@)re",
        {{"pulling from https://deploy:Zq8vT2kLm@registry.example.io/v2/", "Zq8vT2kLm",
          "secretlint-rule-basicauth"},
         {"{\"repository\": \"git+https://0a1b2c3d4e5f60718293a4b5c6d7e8f901234567:x-oauth-basic@"
          "github.com/shop/api.git\"}\n",
          "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567", "secretlint-rule-npm", "package.json"},
         {"remote: https://oauth2:Tk9vQ2mXp7Lw4RzN8sYb@gitlab.example.com/shop/api.git",
          "Tk9vQ2mXp7Lw4RzN8sYb"}},
        {"POST http://api:8080?notify=ops@example.com",
         "git clone ssh://git@github.com/shop/api.git"},
        kText | kAddresses));
    t.push_back(
        row("JSON web token", "ours", Kind::kJwt, R"re(\b(eyJ[\w-]{8,}\.[\w-]{8,}\.[\w-]*))re",
            {{"session eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJjaSJ9.Qm9vZ3lUb2tlblNpZ25hdHVyZQ expired",
              "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJjaSJ9.Qm9vZ3lUb2tlblNpZ25hdHVyZQ"}},
            {"request 123e4567-e89b-12d3-a456-426614174000 took 12ms",
             "image shop/api@sha256:"
             "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
             "config eyJhIjoxfQ=="}));
    t.push_back(row(
        "private key", "secretlint-rule-privatekey", Kind::kPem,
        R"re((-----BEGIN[A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----)(.*?)(?:-----END[A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----|\z))re",
        {{"-----BEGIN RSA PRIVATE KEY-----\n"
          "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gunVTLw7onLRnrq0/IzW7yW\n"
          "R7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxKLxoS2tFczGkPLPgizskuemMghRniWaoLcyehkd3q\n"
          "-----END RSA PRIVATE KEY-----",
          "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gunVTLw7onLRnrq0/IzW7yW\n"
          "R7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxKLxoS2tFczGkPLPgizskuemMghRniWaoLcyehkd3q",
          "secretlint-rule-privatekey"}},
        {"-----BEGIN PUBLIC KEY-----\n"
         "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEYD54V/vp+54P9DXarYqx4MPcm+HK\n"
         "-----END PUBLIC KEY-----",
         "-----BEGIN CERTIFICATE-----\n"
         "MIIBkTCB+wIJAKHHIG4k1ORHMA0GCSqGSIb3DQEBCwUAMBExDzANBgNVBAMMBnNo\n"
         "-----END CERTIFICATE-----"}));
    t.push_back(row("basic credentials", "ours", Kind::kBasic,
                    R"re(\bbasic[ \t]+([a-z0-9+/]{4,}={0,2}))re",
                    // base64 of ci:Pa55w0rd
                    {{"proxy sent Basic Y2k6UGE1NXcwcmQ= upstream", "Y2k6UGE1NXcwcmQ="}},
                    {"Basic auth is disabled for this realm"}));
    // An opaque token after the scheme's name, without the header's.
    t.push_back(row(
        "bearer token", "ours", Kind::kBearer, R"re(\bbearer[ \t]+({M}|[a-z0-9\-._~+/]+={0,2}))re",
        {{"probe sent Bearer 8f2Kd93ksl20QpZx and got 403", "8f2Kd93ksl20QpZx"},
         {"2026-05-01T10:00:00Z GET /api/orders Bearer mF_9.B5f-4.1JqM 200", "mF_9.B5f-4.1JqM"}},
        {"WWW-Authenticate: Bearer realm=\"api\", error=\"invalid_token\"",
         "send a Bearer token in the Authorization header"}));
    t.push_back(
        row("cookie header", "ours", Kind::kCookie,
            R"re(\b(?:set-)?cookie["']?[ \t]*:[ \t]*(?:{Q}|([^\r\n"]*[^\s"])))re",
            {{"Set-Cookie: sid=9f8Kd2lQ0x; Path=/; HttpOnly", "sid=9f8Kd2lQ0x; Path=/; HttpOnly"}},
            {"Cookie policy SameSite=Lax"}));
    t.push_back(row(
        "key data", "ours", Kind::kKeyData,
        R"re(key[_\-]?data["']?[ \t]*[:=][ \t]*["']?([a-z0-9+/]{16,}={0,2}))re",
        // base64 of an EC private key, and of a certificate
        {{"client-key-data: LS0tLS1CRUdJTiBFQyBQUklWQVRFIEtFWS0tLS0tCk1IY0NBUUVFSUJrZzRMVldNOW51d"
          "05TawotLS0tLUVORCBFQyBQUklWQVRFIEtFWS0tLS0tCg==",
          "LS0tLS1CRUdJTiBFQyBQUklWQVRFIEtFWS0tLS0tCk1IY0NBUUVFSUJrZzRMVldNOW51d05TawotLS0tLUVORCBF"
          "Qy"
          "BQUklWQVRFIEtFWS0tLS0tCg=="}},
        {"client-key-data-file: /etc/kube/admin.key",
         "client-certificate-data: LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCk1JSUJrVENCK3dJSgotLS0tLUVO"
         "RCBDRVJUSUZJQ0FURS0tLS0tCg=="}));
    // A registry's credentials in a Docker configuration: base64 of user:password.
    t.push_back(row("docker config auth", "ours", Kind::kDockerAuth,
                    R"re("auth"[ \t]*:[ \t]*"([a-z0-9+/]{4,}={0,2})")re",
                    // base64 of ci:ZxRegistryPass
                    {{"{\"auths\": {\"ghcr.io\": {\"auth\": \"Y2k6WnhSZWdpc3RyeVBhc3M=\"}}}",
                      "Y2k6WnhSZWdpc3RyeVBhc3M="}},
                    {"{\"auth\": \"oidc\", \"issuer\": \"https://id.example.com\"}"}));
    // A command's own password flag: mysql's -p glued to its value (apart,
    // the next word is a database), sshpass -p and a registry login's -p.
    t.push_back(command(row("command password flag", "ours", Kind::kPasswordFlag,
                            R"re((?:\A|[ \t"'])(?-i:-p)([ \t]*)["']?({M}|[^\s"']+))re",
                            {{"mysql -h db -uroot -pS3cretRoot shop", "S3cretRoot"},
                             {"docker login -u ci -p Zx9RegistryPass ghcr.io", "Zx9RegistryPass"},
                             {"sshpass -p Tr0ub4dor ssh deploy@db", "Tr0ub4dor"}},
                            {"docker run -p 8080:80 shop/api:1.4", "pg_isready -h db -p 5432",
                             "mysql -h db -u app -p shop", "ssh -p 2222 deploy@db"})));
    t.push_back(command(row(
        "configuration set by name", "ours", Kind::kConfigSet,
        R"re(\bconfig(?:ure)?[ \t]+set[ \t]+(?:--profile[ \t]+\S+[ \t]+)?([\w.:/@\-]*{W})[ \t]+["']?({M}|[^\s"']+))re",
        {{"aws configure set aws_secret_access_key tWPyZFfEGVSl+Rvx657dBbH74Tsj76JRlUfusU2F",
          "tWPyZFfEGVSl+Rvx657dBbH74Tsj76JRlUfusU2F"}},
        {"aws configure set region eu-west-1"})));
    // Vendors' tokens, found by their shape wherever they stand.
    t.push_back(
        token("AWS access key id", "secretlint-rule-aws",
              R"re(\b(?:A3T[A-Z0-9]|AKIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|ASIA)[A-Z0-9]{16})re",
              "A-Za-z0-9_",
              credential("aws configure set aws_access_key_id {}",
                         "AK"
                         "IABYJ39VGJ08896BH7",
                         "secretlint-rule-aws"),
              {"image 123456789012.dkr.ecr.eu-west-1.amazonaws.com/shop:1.4",
               "role arn:aws:iam::123456789012:role/ci"}));
    t.push_back(token("GitHub app installation token", "secretlint-rule-github",
                      R"re(ghs_[0-9]{1,20}_[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+)re",
                      "A-Za-z0-9_\\-",
                      credential("installation token {} expires at 12:00",
                                 "gh"
                                 "s_123456_eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiIxMjM0NTYifQ."
                                 "pMX0H0k_emnH7lBPfDogLzr1dZtcArEXrXjo0GWIzM8",
                                 "secretlint-rule-github"),
                      {"ghs_ tokens last an hour"}));
    t.push_back(token("GitHub token", "secretlint-rule-github",
                      R"re(gh[pousr]_[A-Za-z0-9_]{36}|github_pat_[A-Za-z0-9_]{82})re", "A-Za-z0-9_",
                      credential("cloning with {} failed: 401",
                                 "gh"
                                 "p_rhGEKlDtLeFzHGmChbqAX2bAwJBFJBl2d7qK",
                                 "secretlint-rule-github"),
                      {"GitHub tokens begin with ghp_ or github_pat_"}));
    t.push_back(token("GitLab personal access token", "secretlint-rule-gitlab",
                      R"re(glpat-[A-Za-z0-9_\-]{20,128})re", "A-Za-z0-9_\\-",
                      credential("registry login uses {}",
                                 "gl"
                                 "pat-Sr408Xv-MUiIVil_VkOX",
                                 "secretlint-rule-gitlab"),
                      {"a project token (glpat-...) is needed"}));
    t.push_back(token(
        "Slack token", "secretlint-rule-slack",
        R"re(\b(?:xoxb|xoxp|xapp|xoxa|xoxo|xoxr)-(?:\d-)?(?:[a-zA-Z0-9]{1,40}-)+[a-zA-Z0-9]{1,40}\b)re",
        "A-Za-z0-9_",
        credential("notifier started as {}",
                   "xo"
                   "xb-77600391053-478510875750-2ax67HUhmSOZPCLWRLzkVjMb",
                   "secretlint-rule-slack"),
        {"set the bot's xoxb- token in the Secret"}));
    t.push_back(row(
        "Slack incoming webhook", "secretlint-rule-slack", Kind::kToken,
        R"re(https://hooks\.slack\.com/services/(T[a-z0-9]{1,40}/B[a-z0-9]{1,40}/[a-z0-9]{1,40}))re",
        {credential("alert sent to https://hooks.slack.com/services/{}",
                    "TCH8O8BGD/BVKQTBRVTXE/"
                    "Dt5PuNQ7sMuSaLueh2s2X5Ij",
                    "secretlint-rule-slack")},
        {"see https://api.slack.com/messaging/webhooks"}));
    t.push_back(token("npm access token", "secretlint-rule-npm", R"re(npm_[A-Za-z0-9_]{36})re",
                      "A-Za-z0-9_",
                      credential("publishing with {}",
                                 "np"
                                 "m_Vc5ly9A5bNKqOGHuRqZ0cjqIO9xpPBAXWjbc",
                                 "secretlint-rule-npm"),
                      {"npm_config_registry=https://registry.npmjs.org/"}));
    t.push_back(
        token("SendGrid API key", "secretlint-rule-sendgrid", R"re(SG\.\w+\.[\w\-]+)re", "\\w",
              credential("mailer key {}",
                         "S"
                         "G.urMVNGL3zqHW8M9GWtNyoA.BigIgQO_93J9smV1ZC_97OhjyRpo8tbnxHVvJ4tiFHQ",
                         "secretlint-rule-sendgrid"),
              {"SG.tls.enabled=true on sg-0123456789abcdef0"}, 69, 69));
    t.push_back(token("Shopify token", "secretlint-rule-shopify",
                      R"re((?:shppa|shpca|shpat|shpss)_[a-zA-Z0-9]{32,64})re", "a-zA-Z0-9",
                      credential("shop sync with {}",
                                 "sh"
                                 "pat_ac7ca1dbcb96fbad806b5557a5ede274",
                                 "secretlint-rule-shopify"),
                      {"shpat_ tokens are per store"}));
    t.push_back(token("Stripe key", "secretlint-rule-stripe",
                      R"re((?:sk|rk)_(?:live|test)_[a-zA-Z0-9]{24,99})re", "a-zA-Z0-9",
                      credential("charging with {}",
                                 "sk"
                                 "_live_jEaYlYxz38FfCHWrgk2xGU9j",
                                 "secretlint-rule-stripe"),
                      {"only sk_test_ keys are allowed in staging"}));
    t.push_back(token("Grafana token", "secretlint-rule-grafana",
                      R"re(glc_[A-Za-z0-9+/]{32,400}={0,2}|glsa_[A-Za-z0-9]{32}_[A-Fa-f0-9]{8})re",
                      "A-Za-z0-9+/=",
                      credential("remote write with {}",
                                 "gl"
                                 "sa_MjvRZH2IlzOZgF5Wm3TzfXIsOUMzQDu5_6df2a231",
                                 "secretlint-rule-grafana"),
                      {"glc_metrics_total 42"}));
    t.push_back(token(
        "OpenAI API key", "secretlint-rule-openai",
        R"re(sk-(?:proj|svcacct|admin)-(?:[A-Za-z0-9_\-]{74}|[A-Za-z0-9_\-]{58})T3BlbkFJ(?:[A-Za-z0-9_\-]{74}|[A-Za-z0-9_\-]{58})|sk-[a-zA-Z0-9]{20}T3BlbkFJ[a-zA-Z0-9]{20})re",
        "A-Za-z0-9_",
        credential("OPENAI key {}",
                   "sk"
                   "-proj-8_QweC0pIRZsZJl-W9WfLa-fZTcdfnHmucNI--6BSFlnzYkJNEp9Paty3zT3BlbkFJ"
                   "nd7wLx3806bjuUj3Ewz_ZS-0DQUaUgHNKBwkCpX3c3d0KVMfUqobROvwBR",
                   "secretlint-rule-openai"),
        {"project keys look like sk-proj-..."}));
    t.push_back(token(
        "Anthropic API key", "secretlint-rule-anthropic",
        R"re(sk-ant-api0\d-[A-Za-z0-9_\-]{90,128}AA)re", "A-Za-z0-9_\\-",
        credential(
            "claude client with {}",
            "sk"
            "-ant-api03-9BwEVteDLi3Sn0FiXdMbThUp5iosFitoDU4_54tUWUeVoRSVZ8MdpfnWTW-ySAyfdF8T6-6S"
            "YrsYK38PPDfU8Ni6GRZaqAA",
            "secretlint-rule-anthropic"),
        {"keys begin with sk-ant-api03-"}));
    t.push_back(token("Groq API key", "secretlint-rule-groq", R"re(gsk_[a-zA-Z0-9]{52})re",
                      "a-zA-Z0-9",
                      credential("inference via {}",
                                 "gs"
                                 "k_8ue6PPOhVbuDzda7VWol8AlueicYZw0nIUhkCGjZ0k8xZP3on0jG",
                                 "secretlint-rule-groq"),
                      {"gsk_api_calls_total 7"}));
    t.push_back(token("Hugging Face token", "secretlint-rule-huggingface", R"re(hf_[a-zA-Z]{34})re",
                      "a-zA-Z",
                      credential("model pull with {}",
                                 "h"
                                 "f_CtxBFsieOkiCqdqFQuuLIjTqbipzKbArwF",
                                 "secretlint-rule-huggingface"),
                      {"calling hf_hub_download for the weights"}));
    t.push_back(token("Linear API key", "secretlint-rule-linear",
                      R"re(lin_api_[a-zA-Z0-9_]{32,128})re", "a-zA-Z0-9_",
                      credential("ticket sync with {}",
                                 "li"
                                 "n_api_aTmhzUtHYDqnqp02Lb7CgwHHzCP6fju1SwIojMBn",
                                 "secretlint-rule-linear"),
                      {"lin_api_ keys are per workspace"}));
    t.push_back(token("Notion integration token", "secretlint-rule-notion",
                      R"re(ntn_[0-9]{11}[A-Za-z0-9]{35})re", "A-Za-z0-9",
                      credential("wiki export with {}",
                                 "nt"
                                 "n_18846543580uRquZHPs0qiEc7kyRvzQtyHqfUqIe4BoZ4N",
                                 "secretlint-rule-notion"),
                      {"ntn_ tokens replaced secret_ ones"}));
    t.push_back(token(
        "1Password service account token", "secretlint-rule-1password",
        R"re(ops_ey[A-Za-z0-9+/=]+)re", "A-Za-z0-9+/=",
        credential(
            "op signin with {}",
            "op"
            "s_eyJlbWFpbCI6ImNpeEBleGFtcGxlLjFwYXNzd29yZC5jb20iLCJtdWsiOnsiYWxnIjoiQTI1NkdDTSIs"
            "ImsiOiJsZ0xLT214Z0pUZUtkTm5GUklCWHVETDdEeHRwWWxTWHBmS3RIRjR2VUNzIn0sInNlY3JldEtleSI6Ik"
            "E"
            "zLU1laEdBay1Xdmo3RkEifQ==",
            "secretlint-rule-1password"),
        {"secret reference op://shop/db/password"}, 0, 0, one_password_token));
    t.push_back(
        token("HashiCorp Vault token", "secretlint-rule-hashicorp-vault",
              R"re(hv[sr]\.[A-Za-z0-9_\-]{90,120}|hvb\.[A-Za-z0-9_\-]{138,300})re", "A-Za-z0-9_\\-",
              credential("vault agent token {}",
                         "hv"
                         "s.iUBcg2TZUuPOiO0dZ62zD3i0MK5-FnlTytkU9q_tA2Axl7sWkjZmhyu2yiocxZr2hlKqWr"
                         "nuBxUIv0b7x1w1yZT3szigaAS",
                         "secretlint-rule-hashicorp-vault"),
              {"vault login prints a token (hvs.)"}));
    t.push_back(token("Vercel token", "secretlint-rule-vercel",
                      R"re((?:vcp|vci|vca|vcr|vck)_[A-Za-z0-9]{20,60})re", "A-Za-z0-9",
                      credential("deploy hook with {}",
                                 "vc"
                                 "p_ANf1LEn1MMndmw8S5cOCclWf",
                                 "secretlint-rule-vercel"),
                      {"vcp_usage_total 3"}));
    t.push_back(token("Databricks token", "secretlint-rule-databricks",
                      R"re(dapi[A-Fa-f0-9]{32}(?:-[0-9])?)re", "A-Fa-f0-9",
                      credential("jobs api with {}",
                                 "da"
                                 "pi4756ab75d48c57a45022d9201ff03c76",
                                 "secretlint-rule-databricks"),
                      {"GET /dapi/v1/jobs 200"}));
    t.push_back(token("Docker personal access token", "secretlint-rule-docker",
                      R"re(dckr_pat_[a-zA-Z0-9_\-]{27})re", "a-zA-Z0-9_\\-",
                      credential("hub login with {}",
                                 "dc"
                                 "kr_pat_udxSQ8mYLuONNlL298tY556bMnQ",
                                 "secretlint-rule-docker"),
                      {"dckr_pat_ tokens can be read-only"}));
    t.push_back(token("Figma token", "secretlint-rule-figma", R"re(figd_[A-Za-z0-9_\-]{40,200})re",
                      "A-Za-z0-9_\\-",
                      credential("design export with {}",
                                 "fi"
                                 "gd_QwE7btco2h-1KPzt61oEAVxNXvlYcrf5wtXwPuKK",
                                 "secretlint-rule-figma"),
                      {"figd_ tokens expire"}));
    t.push_back(token("Cloudflare token", "secretlint-rule-cloudflare",
                      R"re((?:cfk|cfut|cfat)_[A-Za-z0-9]{40}[0-9a-f]{8})re", "A-Za-z0-9",
                      credential("dns update with {}",
                                 "cf"
                                 "ut_9x3ZUW9G9Lqwarz3Ks81lYBGM9DXpdKjegFDFo5z901b2035",
                                 "secretlint-rule-cloudflare"),
                      {"cf-ray: 7d4c1a2b3c4d5e6f-AMS"}));
    t.push_back(token("Tailscale key", "secretlint-rule-tailscale",
                      R"re(tskey-[a-z]{2,20}-[0-9A-Za-z_]{8,40}-[0-9A-Za-z_]{16,60})re",
                      "0-9A-Za-z_",
                      credential("tailscale up --authkey {}",
                                 "ts"
                                 "key-auth-h7eaW08stFKL3FLsq-96whCoAWOQ5eaEoLkFxAzTI1JeHd5I21",
                                 "secretlint-rule-tailscale"),
                      {"tailscale up --authkey=file:/run/secrets/ts"}));
    return t;
  }();
  return table;
}

// Rows' patterns joined into one, and where each row's groups begin.
// The whole pattern finds where the next form begins; the rows, tried in
// their order at that place, say which it is and read its groups (asking
// the whole pattern for every group of every row costs twice the time).
struct Pattern {
  std::unique_ptr<RE2> re;
  std::vector<const Row*> rows;
  std::vector<std::unique_ptr<RE2>> each;  // each row's own pattern
  int groups = 1;                          // the most any row has, with group 0
};

Pattern pattern_of(unsigned use) {
  Pattern p;
  RE2::Options o = options();
  o.set_dot_nl(true);  // a private key's body runs over lines
  o.set_max_mem(64 << 20);
  std::string joined;
  for (const Row& r : rows()) {
    if (!(r.use & use)) continue;
    if (!joined.empty()) joined += '|';
    joined += "(?:" + r.pattern + ")";
    p.rows.push_back(&r);
    p.each.push_back(std::make_unique<RE2>(r.pattern, o));
    p.groups = std::max(p.groups, 1 + p.each.back()->NumberOfCapturingGroups());
  }
  p.re = std::make_unique<RE2>(joined, o);
  return p;
}

const Pattern& text_pattern() {
  static const Pattern p = pattern_of(kText);
  return p;
}
const Pattern& address_pattern() {
  static const Pattern p = pattern_of(kAddresses);
  return p;
}
const Pattern& command_pattern() {
  static const Pattern p = pattern_of(kCommands);
  return p;
}

const RE2& flag_pattern() {
  static const RE2 pattern("-{1,2}[\\w.\\-]*(?:" + std::string(kWords) + ")", options());
  return pattern;
}

const RE2& member_pattern() {
  static const RE2 pattern(
      "(?:^auth|authorization|cookie|key[_-]?data|" + std::string(kWords) + ")$", options());
  return pattern;
}

// A row's groups: 0 its whole match, then its own from 1.
struct Groups {
  const std::vector<Piece>& m;
  const Piece& operator[](int k) const { return m[static_cast<std::size_t>(k)]; }
};

// What one match asks for: the bytes to mask (none when the value is no
// credential) and where the search goes on: after what was masked, or at
// the start of what was kept. So a second pass, which keeps each marker,
// reads the marker and goes on where the first pass went on, and finds
// nothing the first did not.
struct Decision {
  std::size_t begin = 0, end = 0;
  bool mask = false;
  std::size_t resume = 0;
};

// Commands inside commands are followed this deep; deeper, a command under
// a credential's name is masked as any value is.
constexpr int kMaxCommandNesting = 4;

// The edits of the matches that start at `from` or later and before `until`.
Edits scan(std::string_view text, const Pattern& pattern, std::size_t from = 0,
           std::size_t until = std::string_view::npos, int nesting = 0);

// The program a command-line flag is given to, as far as its password flag goes.
enum class Program { kOther, kMysql, kSshpass, kRegistryLogin };

bool blank(char c) {
  return c == ' ' || c == '\t';
}

// The words of a command before a flag at `at`: back to the line's start
// or the shell's last separator or quote.
std::vector<std::string_view> words_before(std::string_view text, std::size_t at) {
  std::size_t from = at;
  while (from > 0 && std::string_view("\n;|&(`\"'").find(text[from - 1]) == std::string_view::npos)
    --from;
  std::vector<std::string_view> out;
  for (std::size_t i = from; i < at;) {
    while (i < at && blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < at && !blank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string_view base_name(std::string_view word) {
  const auto slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// An option's word (-h, --host=db); a lone "--" ends the options.
bool option(std::string_view w) {
  return w.starts_with('-') && w != "--";
}

// The program a flag at the end of `words` is given to: back over options
// and their values (-h db -uroot) to the word before them, which names the
// program when it is itself no option's value (docker run --name mysql -p
// 3306:3306 is docker's -p). A log line or a message may hold the command
// anywhere on its line.
Program program_of(const std::vector<std::string_view>& words) {
  std::size_t j = words.size();
  while (j > 0 && (option(words[j - 1]) || (j > 1 && option(words[j - 2])))) --j;
  if (j == 0) return Program::kOther;
  const std::string_view program = base_name(words[j - 1]);
  for (std::string_view name :
       {"mysql", "mysqldump", "mysqladmin", "mysqlimport", "mysqlshow", "mysqlcheck", "mysqlslap",
        "mysqlpump", "mysqlsh", "mariadb", "mariadb-dump", "mariadb-admin"})
    if (program == name) return Program::kMysql;
  if (program == "sshpass") return Program::kSshpass;
  if (program == "login" && j > 1) {
    const std::string_view tool = base_name(words[j - 2]);
    for (std::string_view name : {"docker", "podman", "buildah", "skopeo", "nerdctl", "oras"})
      if (tool == name) return Program::kRegistryLogin;
    if (tool == "registry" && j > 2 && base_name(words[j - 3]) == "helm")
      return Program::kRegistryLogin;
  }
  return Program::kOther;
}

class Matcher {
 public:
  explicit Matcher(std::string_view text, int nesting = 0) : text_(text), nesting_(nesting) {}

  std::size_t offset(const Piece& p) const {
    return static_cast<std::size_t>(p.data() - text_.data());
  }
  std::size_t end_of(const Piece& p) const { return offset(p) + p.size(); }
  std::string_view view(const Piece& p) const { return {p.data(), p.size()}; }

  Decision masked(std::size_t begin, std::size_t end) const { return {begin, end, true, end}; }
  // Kept: the search goes on inside the value, which another form may hold.
  Decision kept(std::size_t at) const { return {at, at, false, at}; }
  Decision value(const Piece& p, bool mask) const {
    return mask ? masked(offset(p), end_of(p)) : kept(offset(p));
  }
  // A value masked before: a marker starts in it (a bare value ends at the
  // marker's first blank; a quoted value or a header's rest of the line may
  // hold more). A value that spans a marker only came to be one when the
  // marker took what broke it (an escape before its closing quote): the
  // first pass did not read it so, and a second pass must not either.
  bool masked_from(const Piece& p) const { return masked_from(offset(p), end_of(p)); }
  bool masked_from(std::size_t begin, std::size_t end) const {
    // Where a marker may start: in the value, its rest past the value's end.
    const std::string_view starts = text_.substr(0, end + kMarkerStart.size() - 1).substr(begin);
    for (auto at = starts.find(kMarkerStart); at != std::string_view::npos;
         at = starts.find(kMarkerStart, at + 1))
      if (marker_at(begin + at)) return true;
    return false;
  }
  // A whole marker starts at `at`, whether or not the value holds all of it
  // (a bare value ends at the marker's first blank).
  bool marker_at(std::size_t at) const {
    std::size_t i = at + kMarkerStart.size();
    const std::size_t digits = i;
    while (i < text_.size() && digit(text_[i])) ++i;
    return i > digits && text_.substr(i).starts_with(kMarkerEnd);
  }

  Decision decide(const Row& row, const Groups& g) const {
    switch (row.kind) {
      case Kind::kAuthorization:
        return authorization(g);
      case Kind::kCookie: {
        const Piece& v = has(g[1]) ? g[1] : g[2];
        return value(v, !v.empty() && !masked_from(v) && !is_reference(view(v)));
      }
      case Kind::kBlock:
        return block(g);
      case Kind::kKeyValue:
        return key_value(g);
      case Kind::kFlag: {
        const Piece& v = has(g[2]) ? g[2] : g[3];
        if (v.empty() || masked_from(v)) return kept(offset(v));
        if (auto r = reference(offset(v), end_of(v), has(g[2]))) return std::move(*r);
        return value(v, !plain_value(view(g[1]), view(v)));
      }
      case Kind::kUser: {
        const std::size_t from = offset(g[1]);
        const std::string_view pair(text_.data() + from, end_of(g[2]) - from);
        // No password (a uid:gid pair, an address) is kept as the first pass
        // kept it, whatever a marker in it says.
        const auto at = user_password_at(pair);
        if (!at) return kept(from);
        if (masked_from(g[2]) || is_reference(view(g[2]))) return kept(offset(g[2]));
        return masked(from + *at, end_of(g[2]));
      }
      case Kind::kDbAddress:
        return value(g[3], !g[3].empty() && !masked_from(g[3]) && !is_reference(view(g[3])));
      case Kind::kAddress:
        return address(g);
      case Kind::kJwt:
        return masked(offset(g[1]), end_of(g[1]));
      case Kind::kPem: {
        Piece body = g[2];
        while (!body.empty() && pattern_blank(body[0])) body.remove_prefix(1);
        while (!body.empty() && pattern_blank(body[body.size() - 1])) body.remove_suffix(1);
        // Kept, the search goes on inside its BEGIN line, where another
        // form may begin (KEY-----://user:password@).
        if (body.empty() || masked_from(body)) return kept(offset(g[1]) + 1);
        return masked(offset(body), end_of(body));
      }
      case Kind::kBasic: {
        // The credentials end where the word does: base64 that runs on into
        // something else (a JSON web token's first part, base64 of JSON with a
        // colon too, then its dot) is not them.
        const std::size_t after = end_of(g[1]);
        const bool ends =
            after == text_.size() ||
            std::string_view(" \t\n\v\f\r\"',;)]}").find(text_[after]) != std::string_view::npos;
        return value(g[1], ends && holds_basic_credentials(view(g[1])));
      }
      case Kind::kBearer:
        return value(g[1], !masked_from(g[1]) && opaque_token(view(g[1])));
      case Kind::kKeyData:
        return value(g[1], holds_private_key(view(g[1])));
      case Kind::kDockerAuth:
        return value(g[1], holds_basic_credentials(view(g[1])));
      case Kind::kPasswordFlag:
        return password_flag(g);
      case Kind::kConfigSet: {
        if (masked_from(g[2])) return kept(offset(g[2]));
        if (auto r = reference(offset(g[2]), end_of(g[2]), false)) return std::move(*r);
        return value(g[2], !plain_value(view(g[1]), view(g[2])));
      }
      case Kind::kToken: {
        const std::size_t n = g[1].size();
        const bool shaped = (row.min == 0 || n >= row.min) && (row.max == 0 || n <= row.max) &&
                            (!row.check || row.check(view(g[1])));
        return value(g[1], shaped && !beside_marker(g[1]));
      }
    }
    return kept(end_of(g[0]));
  }

 private:
  // Authorization: <scheme> <credentials>. Written inside single quotes
  // ('Authorization: Bearer X', a quoted header or a refusal quoting it),
  // the value ends at the closing quote. Credentials that are a reference
  // ("Bearer ${API_TOKEN}") stay.
  Decision authorization(const Groups& g) const {
    const bool bare = has(g[3]);
    Piece v = bare ? g[3] : g[2];
    const std::size_t key = offset(g[1]);
    if (bare && key > 0 && text_[key - 1] == '\'')
      if (const auto quote = view(v).find('\''); quote != std::string_view::npos)
        v = Piece(v.data(), quote);
    if (v.empty() || masked_from(v)) return kept(offset(v));
    const std::string_view value_text = view(v);
    const auto blank = value_text.find_first_of(" \t");
    if (blank != std::string_view::npos) {
      const auto credentials = value_text.find_first_not_of(" \t", blank);
      if (credentials != std::string_view::npos) {
        if (auto r = reference(offset(v) + credentials, end_of(v), !bare)) return std::move(*r);
      }
    }
    return masked(offset(v), end_of(v));
  }

  // A value at [begin, end) that is a reference, kept whole: a bare
  // command substitution runs on past the blank that ended the word, to its
  // closing parenthesis (a quoted one stays inside its quotes). What a
  // command holds is read in its place: should a credential's form start
  // there (a password given to echo, a key block begun inside it, an
  // address whose password runs past the parenthesis), the command is no
  // mere reference and is judged as any value, its word masked and what
  // follows read on. Nothing when the value is no reference to keep.
  std::optional<Decision> reference(std::size_t begin, std::size_t end, bool quoted) const {
    const std::string_view word = text_.substr(begin, end - begin);
    if (!word.starts_with("$(")) {
      if (is_reference(word)) return kept(begin);
      return std::nullopt;
    }
    if (nesting_ >= kMaxCommandNesting) return std::nullopt;
    const std::size_t close = substitution_end(text_, begin);
    if (close == std::string_view::npos || (quoted && close > end)) return std::nullopt;
    std::size_t after = std::max(close, end);
    while (after < text_.size() && !pattern_blank(text_[after]) && text_[after] != '"' &&
           text_[after] != '\'')
      ++after;
    if (!is_reference(text_.substr(begin, after - begin))) return std::nullopt;
    if (holds_credential(begin + 2, after)) return std::nullopt;
    Decision d = kept(begin);
    d.resume = after;
    return d;
  }

  // Whether a form that starts in [from, until) masks anything, read in its
  // place in the text up to the end of its line at most (a key block begun
  // there is masked to that end, which is enough to tell).
  bool holds_credential(std::size_t from, std::size_t until) const {
    const std::size_t line = text_.find_first_of("\r\n", until);
    const std::size_t stop = std::min({line, text_.size(), until + kMaxSubstitution});
    return scan(text_.substr(0, stop), text_pattern(), from, until, nesting_ + 1).count > 0;
  }

  // A token's shape ends where its characters do, so a marker just before
  // or after it stands where the first pass read more of them
  // (glc_...AccountKey=<redacted 16 bytes>): it was no token then.
  bool beside_marker(const Piece& p) const {
    const std::size_t begin = offset(p), end = end_of(p);
    return (begin >= kMarkerEnd.size() && text_.substr(0, begin).ends_with(kMarkerEnd)) ||
           (text_.substr(end).starts_with(kMarkerStart) && marker_at(end));
  }

  // The key ending with the word at `word`: the run of key characters before it.
  std::size_t key_start(std::size_t word) const {
    while (word > 0 && key_char(text_[word - 1])) --word;
    return word;
  }

  Decision address(const Groups& g) const {
    if (has(g[3])) {
      // A token given as the user, its password the word that says so.
      if (folded(view(g[3])) == "x-oauth-basic" && !g[2].empty())
        return value(g[2], !masked_from(g[2]) && !is_reference(view(g[2])));
      return value(g[3], !g[3].empty() && !masked_from(g[3]) && !is_reference(view(g[3])));
    }
    // A user name is no credential; a token as the user is long, of letters and digits.
    const std::string_view v = view(g[4]);
    return value(g[4], !v.empty() && !masked_from(g[4]) && !is_reference(v) &&
                           std::any_of(v.begin(), v.end(), letter) &&
                           std::any_of(v.begin(), v.end(), digit));
  }

  // An opaque token after "Bearer" in prose: at least 8 characters with a
  // digit or a capital past the first ("a Bearer token", "Bearer
  // Authentication" and an auth-param such as realm="api" are words).
  static bool opaque_token(std::string_view t) {
    while (t.ends_with('=')) t.remove_suffix(1);
    if (t.size() < 8) return false;
    return std::any_of(t.begin(), t.end(), digit) ||
           std::any_of(t.begin() + 1, t.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  }

  // A YAML block scalar: the lines after the indicator that are blank or
  // indented deeper than the key, masked from their first character to the
  // last, so that the text stays YAML with the marker as the value.
  Decision block(const Groups& g) const {
    std::size_t start = key_start(offset(g[1]));
    if (start > 0 && (text_[start - 1] == '"' || text_[start - 1] == '\'')) --start;
    const std::size_t line_end = start == 0 ? std::string_view::npos : text_.rfind('\n', start - 1);
    const std::size_t line = line_end == std::string_view::npos ? 0 : line_end + 1;
    // A mapping's key begins its line (after a list's dashes): after other
    // text it is a plain scalar's words, and its column would move with
    // what a marker took before it.
    if (text_.substr(line, start - line).find_first_not_of(" -") != std::string_view::npos)
      return kept(offset(g[3]));
    const std::size_t column = start - line;
    std::size_t first = std::string_view::npos, last = 0;
    for (std::size_t at = end_of(g[0]); at < text_.size();) {
      std::size_t eol = text_.find('\n', at);
      if (eol == std::string_view::npos) eol = text_.size();
      std::size_t indent = at;
      while (indent < eol && text_[indent] == ' ') ++indent;
      std::size_t content_end = eol;
      while (content_end > indent && pattern_blank(text_[content_end - 1])) --content_end;
      if (content_end > indent) {
        if (indent - at <= column) break;
        if (first == std::string_view::npos) first = indent;
        last = content_end;
      }
      at = eol + 1;
    }
    if (first == std::string_view::npos) return kept(offset(g[3]));
    if (masked_from(first, last)) return kept(first);
    const std::string_view content = text_.substr(first, last - first);
    const std::string_view key(text_.data() + key_start(offset(g[1])),
                               end_of(g[1]) - key_start(offset(g[1])));
    if (content.find('\n') == std::string_view::npos && plain_value(key, content))
      return kept(first);
    return masked(first, last);
  }

  Decision key_value(const Groups& g) const {
    // The whole key: the word and the run of key characters before it.
    const std::size_t key_begin = key_start(offset(g[1]));
    const std::string_view key(text_.data() + key_begin, end_of(g[1]) - key_begin);
    const bool quoted = has(g[4]);
    Piece v = quoted ? g[4] : g[5];
    if (!quoted) {
      // A query's parameter ends at the next one; a quoted key=value at its
      // quote; a connection string's member (Password=...;Database=...) at
      // its semicolon.
      const char before = key_begin > 0 ? text_[key_begin - 1] : '\0';
      const std::string_view stops = before == '?' || before == '&' ? "&#"
                                     : before == '\''               ? "'"
                                                                    : "";
      auto stop = stops.empty() ? std::string_view::npos : view(v).find_first_of(stops);
      if (stop == std::string_view::npos && view(g[2]).ends_with('=')) stop = member_end(view(v));
      if (stop != std::string_view::npos) v = Piece(v.data(), stop);
    }
    if (v.empty() || masked_from(v)) return kept(offset(v));
    if (auto r = reference(offset(v), end_of(v), quoted)) return std::move(*r);
    const std::string_view sep = view(g[2]);
    if (!quoted && sep.ends_with(':') && !g[3].empty() &&
        is_prose(view(v), text_.substr(end_of(v))))
      return kept(offset(v));
    return value(v, !plain_value(key, view(v)));
  }

  // Where a connection string's member ends: at a semicolon that another
  // member (Name=) follows.
  static std::size_t member_end(std::string_view v) {
    for (auto semi = v.find(';'); semi != std::string_view::npos; semi = v.find(';', semi + 1)) {
      std::size_t i = semi + 1;
      while (i < v.size() && (letter(v[i]) || digit(v[i]) || v[i] == '_' || v[i] == '.')) ++i;
      if (i > semi + 1 && i < v.size() && v[i] == '=') return semi;
    }
    return std::string_view::npos;
  }

  // A command's -p: mysql's glued to its value, sshpass's and a registry
  // login's glued or apart; any other program's -p (a port) stays.
  Decision password_flag(const Groups& g) const {
    const Piece& v = g[2];
    if (masked_from(v)) return kept(offset(v));
    const bool glued = g[1].empty();
    const std::size_t flag = offset(g[1]) - 2;  // the -p before its blanks
    bool applies = false;
    const std::vector<std::string_view> words = words_before(text_, flag);
    // A marker among them stands for a word the first pass read (an option
    // it was, or not): what the program is, a second pass cannot say.
    const bool read_before =
        !words.empty() &&
        masked_from(static_cast<std::size_t>(words.front().data() - text_.data()), flag);
    switch (read_before ? Program::kOther : program_of(words)) {
      case Program::kMysql:
        applies = glued;
        break;
      case Program::kSshpass:
      case Program::kRegistryLogin:
        applies = glued || !view(v).starts_with('-');
        break;
      case Program::kOther:
        break;
    }
    // Another program's -p is no flag of this form: the search goes on at
    // its p, which may begin another (p://user:password@).
    if (!applies) return kept(flag + 1);
    if (auto r = reference(offset(v), end_of(v), false)) return std::move(*r);
    return value(v, !plain_value("password", view(v)));
  }

  std::string_view text_;
  int nesting_ = 0;
};

Edits scan(std::string_view text, const Pattern& pattern, std::size_t from, std::size_t until,
           int nesting) {
  Edits out;
  const Matcher matcher(text, nesting);
  const Piece input(text.data(), text.size());
  std::vector<Piece> m(static_cast<std::size_t>(pattern.groups));
  Piece found;
  std::size_t pos = from;
  while (pos <= text.size() && pos < until &&
         pattern.re->Match(input, pos, text.size(), RE2::UNANCHORED, &found, 1)) {
    const auto at = static_cast<std::size_t>(found.data() - text.data());
    if (at >= until) break;
    Decision d{at, at, false, at + 1};
    for (std::size_t r = 0; r < pattern.rows.size(); ++r) {
      const RE2& row = *pattern.each[r];
      const int n = 1 + row.NumberOfCapturingGroups();
      if (row.Match(input, at, text.size(), RE2::ANCHOR_START, m.data(), n)) {
        d = matcher.decide(*pattern.rows[r], Groups{m});
        break;
      }
    }
    if (d.mask && d.end > d.begin) {
      out.list.push_back({d.begin, d.end, marker(d.end - d.begin)});
      ++out.count;
    }
    // Every form consumes bytes, but never loop on an empty match.
    pos = d.resume > pos ? d.resume : pos + 1;
  }
  return out;
}

}  // namespace

std::string marker(std::size_t bytes) {
  return std::string(kMarkerStart) + std::to_string(bytes) + std::string(kMarkerEnd);
}

bool is_marker(std::string_view s) {
  if (!s.starts_with(kMarkerStart) || !s.ends_with(kMarkerEnd)) return false;
  auto digits = s.substr(kMarkerStart.size(), s.size() - kMarkerStart.size() - kMarkerEnd.size());
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), digit);
}

namespace {

bool holds_marker(std::string_view value) {
  for (auto at = value.find(kMarkerStart); at != std::string_view::npos;
       at = value.find(kMarkerStart, at + 1)) {
    std::size_t i = at + kMarkerStart.size();
    const std::size_t digits = i;
    while (i < value.size() && digit(value[i])) ++i;
    if (i > digits && value.substr(i).starts_with(kMarkerEnd)) return true;
  }
  return false;
}

}  // namespace

bool masked_already(std::string_view value) {
  return value.starts_with(kMarkerStart) || holds_marker(value);
}

Edits text_edits(std::string_view text) {
  return scan(text, text_pattern());
}

Edits address_edits(std::string_view text) {
  return scan(text, address_pattern());
}

std::vector<Edits> list_edits(const std::vector<std::string_view>& elements) {
  std::vector<Edits> out(elements.size());
  // Only a -p or a `set` makes a command line's form.
  if (std::none_of(elements.begin(), elements.end(),
                   [](std::string_view e) { return e.starts_with("-p") || folded(e) == "set"; }))
    return out;
  std::string line;
  std::vector<std::size_t> starts;
  for (std::string_view e : elements) {
    if (!starts.empty()) line += ' ';
    starts.push_back(line.size());
    line += e;
  }
  for (Edit& e : scan(line, command_pattern()).list) {
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), e.begin) -
                                 starts.begin()) -
        1;
    if (e.end > starts[k] + elements[k].size()) continue;  // across elements: none is
    out[k].list.push_back({e.begin - starts[k], e.end - starts[k], std::move(e.text)});
    ++out[k].count;
  }
  return out;
}

const std::vector<Form>& table() {
  static const std::vector<Form> forms = [] {
    std::vector<Form> out;
    for (const Row& r : rows()) out.push_back(r.form);
    return out;
  }();
  return forms;
}

std::string apply(std::string_view text, const std::vector<Edit>& edits) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const Edit& e : edits) {
    out.append(text.substr(copied, e.begin - copied));
    out += e.text;
    copied = e.end;
  }
  out.append(text.substr(copied));
  return out;
}

bool plain_value(std::string_view key, std::string_view value) {
  if (value.empty()) return true;
  const std::string_view v = without_closing_punctuation(value);
  if (v.empty()) return false;
  if (is_boolean(v) || is_duration(v) || is_path(v) || is_reference(v)) return true;
  const Family family = family_of(key);
  if (is_number(v)) return family == Family::kNone || quantity_name(key);
  return family == Family::kSecret && names_a_secret_object(key) && is_object_name(v);
}

bool is_reference(std::string_view value) {
  const std::string_view v = without_closing_punctuation(value);
  if (v.empty()) return false;
  for (std::size_t at = 0; at < v.size();) {
    const std::size_t end = reference_end(v, at);
    if (end == std::string_view::npos) return false;
    at = end;
  }
  return true;
}

bool credential_name(std::string_view name) {
  return family_of(name) != Family::kNone;
}

bool credential_member(std::string_view key) {
  return RE2::PartialMatch(Piece(key.data(), key.size()), member_pattern());
}

bool member_string_masked(std::string_view key, std::string_view value) {
  if (value.empty() || masked_already(value)) return false;
  if (ends_with_key_data(key)) return holds_private_key(value);
  const std::string k = folded(key);
  // A registry's credentials in a Docker configuration.
  if (k == "auth") return holds_basic_credentials(value);
  if (k.ends_with("authorization") || k.ends_with("cookie")) return true;
  return !plain_value(key, value);
}

bool member_number_masked(std::string_view key) {
  return !ends_with_key_data(key) && family_of(key) != Family::kNone && !quantity_name(key);
}

Flag flag_of(std::string_view argument) {
  if (!argument.starts_with('-')) return Flag::kNone;
  const std::string a = folded(argument);
  if (a == "-u" || a == "--user") return Flag::kUserPass;
  if (RE2::FullMatch(Piece(argument.data(), argument.size()), flag_pattern())) return Flag::kValue;
  return Flag::kNone;
}

Edits flag_value_edits(Flag flag, std::string_view flag_text, std::string_view value) {
  Edits out;
  if (value.empty() || value.starts_with('-') || masked_already(value)) return out;
  std::size_t from = 0;
  if (flag == Flag::kValue) {
    if (plain_value(flag_text, value)) return out;
  } else if (flag == Flag::kUserPass) {
    const auto at = user_password_at(value);
    if (!at || is_reference(value.substr(*at))) return out;
    from = *at;
  } else {
    return out;
  }
  out.list.push_back({from, value.size(), marker(value.size() - from)});
  out.count = 1;
  return out;
}

std::string folded(std::string_view s) {
  std::string out(s.size(), '\0');
  std::transform(s.begin(), s.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  std::size_t padding = 0;
  for (char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (digit(c))
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      ++padding;
      continue;
    }
    if (v < 0 || padding > 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xff);
    }
  }
  if (padding > 2) return std::nullopt;
  return out;
}

}  // namespace quillfen::redact::forms
