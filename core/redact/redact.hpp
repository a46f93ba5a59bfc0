#pragma once
// The one redaction of what leaves the program towards an AI: the copilot's
// diagnostic bundle and the MCP tools' answers both pass through here, so a
// secret masked in one is masked in the other.
//
// Two tools, used together:
//
// - redact_object_for_ai(kind, object) masks secret values of a Kubernetes
//   object in place and keeps its shape. Every kind loses
//   metadata.managedFields. A Secret's `data` and `stringData` values are
//   all masked, and a ConfigMap's `data` and `binaryData` values under a
//   secret-like key (is_secret_key) are masked whatever their shape: a
//   number, a path, a boolean or a reference there is what the key says
//   it is. The last-applied annotation
//   (kubectl.kubernetes.io/last-applied-configuration, a copy of the object
//   as JSON text) is redacted by these same rules, each masked value in its
//   place, or masked whole when it is not JSON. Beyond those, in every
//   kind: the `env[].value` of every container list (containers,
//   initContainers, ephemeralContainers) of pod specs and pod templates
//   wherever they sit in the object, and the annotations, are masked when a
//   credential word ends the name (DB_PASSWORD, apiKey, AWS_CREDENTIALS,
//   vault.example.com/token; not TOKEN_TTL, not example.com/tokenizer) and
//   the value is not plainly something else (forms::plain_value: a
//   boolean, a duration, a path, a reference such as $(DB_PASSWORD), a
//   number under a name whose other words make it a quantity, as
//   MAX_TOKENS=4096). Then every other string of the object goes through
//   scrub_strings: a credential sits in values under any name (a DSN in
//   JAVA_OPTS, a token in an annotation, a state message), and the object
//   keeps its shape.
//
// - scrub_text(text) masks credentials inside free text: log lines, event
//   messages, container-state and condition messages. Case-blind but for
//   vendors' tokens, one table of forms (core/redact/forms.hpp), each on one
//   line unless it says otherwise:
//     authorization[:=] <scheme> <credentials> (in single quotes, to the
//       closing one)
//     a key ending with password|passwd|pwd|secret|token|api_key|access_key|
//       secret_key|private_key|account_key, then [=:] and a value (a query's
//       parameter ends at its "&", a connection string's member at its ";",
//       a quoted one at its quote)
//     a YAML block scalar under such a key (password: | or >-): the value on
//       the deeper lines after it
//     a flag ending so (--token, --secret-access-key) and its value as the
//       next word
//     -u or --user user:password (curl)
//     mysql's -p glued to its value, sshpass -p and docker/podman login -p;
//       aws configure set <such a key> <value>
//     the password of scheme://user:password@ (a database's address may hold
//       ? and # in it), the token of scheme://TOKEN@ and of
//       scheme://TOKEN:x-oauth-basic@ (only between "//" and "@")
//     Basic <base64 of user:password> and Bearer <opaque token> without the
//       header's name
//     a Cookie or Set-Cookie header's value
//     client-key-data and other key data whose base64 holds a private key;
//       a Docker configuration's "auth" (base64 of user:password)
//     JSON web tokens (eyJ...{8,}.{8,}.)
//     the body of a PEM private key (BEGIN ... PRIVATE KEY to END, or to
//       the end of the text when the END line is missing)
//     vendors' tokens by their shape, as secretlint's recommended preset
//       finds them (AKIA..., ghp_..., glpat-..., xoxb-..., a Slack incoming
//       webhook's path, npm_..., SG...., sk_live_..., sk-proj-...,
//       sk-ant-..., hvs...., dckr_pat_... and the others of the table)
//   A key written as a quoted JSON member ("token":"...") counts too, and a
//   quoted value is masked inside its quotes. What follows a form's words
//   stays when it plainly is no credential: a boolean, a duration, a path,
//   a number under a name whose other words make it a quantity (max_token:
//   512; not api_token: 1234567890), a working directory after pwd, the
//   name of a Secret after secret: or --tls-secret= (sentence punctuation
//   after it, as after any such value, is no part of it), a word of prose
//   after "password: " or "Bearer ", and a reference to where the value
//   comes from: $(VAR), ${VAR}, $VAR and a whole $(command ...) with its
//   blanks and parentheses (--secret=$(cat /run/secrets/pw),
//   postgresql://app:$(DB_PASSWORD)@db, Bearer ${API_TOKEN}); a command
//   that holds a credential's form is judged as any other value. Scrub a
//   log as one text, not line by line, so that a private key or a block
//   scalar spread over lines is seen whole. In an argument list (["mysql",
//   "-uroot", "-pX"]) the elements are read as the command line they make.
//
// Every masked value becomes the marker "<redacted N bytes>", N being the
// length in bytes of what it replaced (a JSON value that is not a string
// counts its compact JSON text). A value that already is a marker (for an
// authorization, a scheme and a marker) is left alone, so scrubbing twice
// changes nothing.
//
// Pure functions; safe from any thread. Depends on JSON (with its bounded
// reader, core/bounded_json) and RE2 only.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace quillfen::redact {

// True when the key, lower-cased, contains "password", "token", "secret",
// "key" or "credential" (apiKey, db_password, TOKEN_FILE, keystore, monkey).
bool is_secret_key(std::string_view key);

// "<redacted N bytes>" for N bytes.
std::string marker_text(std::size_t bytes);

// The marker of a JSON value: a string counts its own bytes, any other value
// the bytes of its compact JSON text.
nlohmann::json redacted_marker(const nlohmann::json& value);

// Masks the object's secret values in place (rules above); `kind` is the
// object's kind as the caller knows it, compared case-sensitively ("secret"
// is not a Secret). Never fails: missing members and members of another
// type are skipped. Returns how many values were masked or scrubbed (the
// removed managedFields do not count).
std::size_t redact_object_for_ai(std::string_view kind, nlohmann::json& object);

// Masks credentials in `text` in place; returns how many values were masked.
std::size_t scrub_in_place(std::string& text);

// Masks only the password of every scheme://user:password@ and the token of
// every scheme://TOKEN@ in `text`, in place; returns how many were masked. For a whole text made of
// parts redacted by their own rules (the copilot's bundle), where an address may sit in a field
// whose name says nothing of a secret.
std::size_t scrub_addresses_in_place(std::string& text);

// Masks credentials in every string of `value`, in place and at any depth,
// by the rules of scrub_text; keys stay and no value changes its type. In an
// array a flag's value (["--token", "X"], ["-u", "user:password"]) is read
// as the flag's, and a command's password flag as the command line's
// (["sshpass", "-p", "X"]). A string holding a JSON object or array is
// read as JSON, so that it stays JSON: each masked value is replaced in its
// place and every other byte stays (keys' order, blanks, escapes, 1e3,
// 1.50); in such a text a member whose key ends with "authorization",
// "cookie", "key-data" or a word of the key=value form has its string
// value masked whole (a number too under a password's or secret's word),
// and so has an "auth" member that holds base64 of user:password, as a
// quoted member is masked when read as text. Returns how many values were masked.
std::size_t scrub_strings(nlohmann::json& value);

// A scrubbed copy of `text`.
std::string scrub_text(std::string_view text);

// `text` scrubbed, with every occurrence of `secret` (when it is not empty)
// masked as well: for error texts that may quote a stored key.
std::string without_secret(std::string_view text, std::string_view secret);

}  // namespace quillfen::redact
