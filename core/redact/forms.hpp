#pragma once
// The credential forms of the scrub: one table, each row a form with its
// pattern, the rules of the peer scanner (secretlint's recommended preset)
// it answers for or "ours", and examples of a credential and of look-alikes
// that must stay. Every row is part of one RE2 pattern, so that what one
// form masks is never read again by another; where two forms begin at one
// place, the earlier row is tried first. Each is anchored where its words
// begin or end, on one line (a private key and a YAML block scalar's lines
// excepted), with the shape of its value:
//   an Authorization header's value; key=value and key: value under a
//     credential word (a query's parameter ends at its "&", a connection
//     string's member at its ";", as AccountKey=); a YAML block scalar
//     under such a key (password: | with the value on the deeper lines)
//   a flag's value as the next word (--token X); -u/--user user:password
//   a command's own password flag: mysql's -p glued to its value, sshpass
//     -p and a registry login's -p; a configuration set by name
//     (aws configure set aws_secret_access_key X)
//   the password (or the token) of an address's user part, a database's
//     address read as the peer reads one, and a token given as the user
//     before :x-oauth-basic@
//   JSON web tokens, the body of a PEM private key, Basic credentials,
//     Bearer with an opaque token, Cookie headers, key data that holds a
//     private key, a Docker configuration's "auth"
//   vendors' tokens by their shape (AWS access key ids, GitHub, GitLab,
//     Slack tokens and incoming webhooks, npm, SendGrid, Shopify, Stripe,
//     Grafana, OpenAI, Anthropic, Groq, Hugging Face, Linear, Notion,
//     1Password, HashiCorp Vault, Vercel, Databricks, Docker, Figma,
//     Cloudflare, Tailscale)
// Where a form's words are followed by a value of another shape (a path, a
// number, a duration, a boolean, an object name, a word of prose), what
// follows is no credential and stays.
//
// What is found is given as edits of the text (the bytes to replace and the
// marker that replaces them), so that a caller holding the text inside
// another encoding (a JSON string) can put each edit back in its own place.
//
// Internal to core/redact (the tests read the table).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::redact::forms {

inline constexpr std::string_view kMarkerStart = "<redacted ";
inline constexpr std::string_view kMarkerEnd = " bytes>";

// [begin, end) of a text replaced by `text`.
struct Edit {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
};

// The edits of a text, in order and apart, and how many values they mask.
struct Edits {
  std::vector<Edit> list;
  std::size_t count = 0;
};

// "<redacted N bytes>".
std::string marker(std::size_t bytes);
// Exactly a marker.
bool is_marker(std::string_view s);
// A value masked before: it starts with a marker, or holds one (an
// authorization's scheme and a marker, "Bearer <redacted 32 bytes>").
bool masked_already(std::string_view value);

// An example of a form: a text as a cluster may hold it, and the bytes of
// it that the scrub masks (one run).
struct Example {
  std::string text;
  std::string secret;
  std::string_view rule = {};  // the peer's rule that finds it, when one does
  std::string_view file = {};  // the file name that rule reads it under, when it asks for one
};

// A row of the table.
struct Form {
  std::string_view name;
  std::string_view source;  // the peer's rules it answers for, or "ours"
  std::vector<Example> credentials;
  std::vector<std::string_view> look_alikes;  // texts that stay byte for byte
  bool argv = false;  // a command line's form, also read in an argument list
};

// Every form, in the order they are tried.
const std::vector<Form>& table();

// The edits of every credential the forms find in `text`.
Edits text_edits(std::string_view text);

// The edits that an argument list's command line makes of its elements (a
// command's own password flag, a configuration set by name), one Edits for
// each element; an edit that would span elements is none.
std::vector<Edits> list_edits(const std::vector<std::string_view>& elements);

// The edits masking only the passwords and tokens of addresses
// (scheme://user:password@, scheme://TOKEN@).
Edits address_edits(std::string_view text);

// `text` with the edits applied.
std::string apply(std::string_view text, const std::vector<Edit>& edits);

// Whether `value`, given under the name `key` (an environment variable, an
// annotation, a flag, a key=value of free text, a JSON member), is plainly
// no credential: a boolean or a duration; an absolute path; a reference to
// where the value comes from (is_reference); a number, unless the name
// ends with a credential word and none of its other words makes it a
// quantity (TOKEN_TTL, --max-token, PASSWORD_MIN_LENGTH); and under a name
// that refers to a Secret object (secret, tls-secret, existingSecret), the
// name of one ("my-tls", "shop/db-creds"). Sentence punctuation after the
// value ("secret: db-credentials; see ...") is no part of it.
bool plain_value(std::string_view key, std::string_view value);

// Whether `value` only names where a value comes from: one or more of
// Kubernetes' $(VAR) and a shell's $(command ...), ${VAR} and $VAR (a name
// in one case: $Tr0ub4dor3 reads as a password), back to back, on one
// line. ${VAR:-default} is none: its default may be the credential.
bool is_reference(std::string_view value);

// Whether a credential word ends `name` (DB_PASSWORD, apiKey,
// AWS_CREDENTIALS, vault.example.com/token), as environment variables and
// annotations are judged; TOKEN_TTL and example.com/tokenizer are not.
bool credential_name(std::string_view name);

// A member of a JSON text whose key names a credential: the key, case-blind,
// ends with "authorization", "cookie", "key-data" or a word of the
// "key=value" form.
bool credential_member(std::string_view key);
// Whether the string value of such a member is masked whole (it is not
// masked already, not plain, and under a key-data name it decodes to a
// private key).
bool member_string_masked(std::string_view key, std::string_view value);
// Whether a number given as the value of such a member is masked (under a
// credential word, unless the key's other words make it a quantity).
bool member_number_masked(std::string_view key);

// What an element of an argument list makes of the next one.
enum class Flag {
  kNone,
  kValue,     // --token, --password, --secret-access-key: the value
  kUserPass,  // -u, --user: the password after user:
};
Flag flag_of(std::string_view argument);
// The edits of the argument that follows a flag (nothing when it is no
// value: another flag, a plain value, a marker).
Edits flag_value_edits(Flag flag, std::string_view flag_text, std::string_view value);

// `s` with its ASCII letters lower-cased (names and keys are matched
// without regard to case).
std::string folded(std::string_view s);

// Standard base64, padding optional; nothing on any other byte.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace quillfen::redact::forms
