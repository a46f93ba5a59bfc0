#include "core/redact/redact.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/bounded_json.hpp"

namespace quillfen::redact {
namespace {

using nlohmann::json;

constexpr std::string_view kLastApplied = "kubectl.kubernetes.io/last-applied-configuration";
constexpr std::string_view kMarkerStart = "<redacted ";
constexpr std::string_view kMarkerEnd = " bytes>";
// Pod templates sit a few levels down (CronJob: spec.jobTemplate.spec.template.spec);
// custom resources may nest them deeper, but not this deep.
constexpr int kMaxDepth = 48;
// The last-applied annotation of a last-applied annotation is followed once more, no further.
constexpr int kMaxAnnotationNesting = 2;
// JSON texts inside strings are read as JSON two levels down (an
// annotation's JSON, and JSON in one of its strings); deeper, as text.
constexpr int kMaxTextNesting = 2;
// The words before "=" or ":" that make what follows a credential in a text,
// and that name one at the end of a JSON member's key (with
// "authorization", whose text form has a pattern of its own).
constexpr std::string_view kCredentialWords =
    "password|passwd|pwd|secret|token|api[_-]?key|access[_-]?key";

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_marker(std::string_view s) {
  if (!s.starts_with(kMarkerStart) || !s.ends_with(kMarkerEnd)) return false;
  auto digits = s.substr(kMarkerStart.size(), s.size() - kMarkerStart.size() - kMarkerEnd.size());
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

std::size_t mask(json& value) {
  if (value.is_string() && is_marker(value.get_ref<const std::string&>())) return 0;
  value = redacted_marker(value);
  return 1;
}

json* member(json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::size_t mask_all_values(json* map) {
  if (!map || !map->is_object()) return 0;
  std::size_t n = 0;
  for (auto& [key, value] : map->items()) n += mask(value);
  return n;
}

std::size_t mask_secret_keys(json* map) {
  if (!map || !map->is_object()) return 0;
  std::size_t n = 0;
  for (auto& [key, value] : map->items())
    if (is_secret_key(key)) n += mask(value);
  return n;
}

std::size_t mask_env(json& container) {
  json* env = member(container, "env");
  if (!env || !env->is_array()) return 0;
  std::size_t n = 0;
  for (auto& entry : *env) {
    json* name = member(entry, "name");
    json* value = member(entry, "value");
    if (name && value && name->is_string() && is_secret_key(name->get_ref<const std::string&>()))
      n += mask(*value);
  }
  return n;
}

// Every container list of a pod spec, wherever in the object the spec sits.
std::size_t mask_container_envs(json& node, int depth) {
  if (depth > kMaxDepth) return 0;
  std::size_t n = 0;
  if (node.is_object()) {
    for (auto list : {"containers", "initContainers", "ephemeralContainers"}) {
      json* containers = member(node, list);
      if (!containers || !containers->is_array()) continue;
      for (auto& container : *containers) n += mask_env(container);
    }
    for (auto& [key, value] : node.items())
      if (value.is_structured() && key != "metadata") n += mask_container_envs(value, depth + 1);
  } else if (node.is_array()) {
    for (auto& value : node)
      if (value.is_structured()) n += mask_container_envs(value, depth + 1);
  }
  return n;
}

std::size_t redact(std::string_view kind, json& object, int nesting);

std::size_t redact_annotations(std::string_view kind, json& object, int nesting) {
  json* metadata = member(object, "metadata");
  json* annotations = metadata ? member(*metadata, "annotations") : nullptr;
  if (!annotations || !annotations->is_object()) return 0;
  std::size_t n = 0;
  for (auto& [key, value] : annotations->items()) {
    if (key != kLastApplied) {
      if (is_secret_key(key)) n += mask(value);
      continue;
    }
    if (!value.is_string()) {
      n += mask(value);
      continue;
    }
    json copy = json::parse(value.get_ref<const std::string&>(), nullptr, false);
    if (copy.is_discarded() || nesting >= kMaxAnnotationNesting) {
      n += mask(value);
      continue;
    }
    // Rewritten only when something inside was masked: otherwise the text stays as kubectl wrote
    // it.
    if (std::size_t inner = redact(kind, copy, nesting + 1); inner > 0) {
      value = copy.dump(-1, ' ', false, json::error_handler_t::replace);
      n += inner;
    }
  }
  return n;
}

// A member of a JSON text whose key names a credential: the key, case-blind,
// ends with a word of the scrub's "key=value" pattern. Read as text, its
// quoted value would have been masked whole ("token":"..."); read as JSON,
// it keeps that rule.
bool credential_member(std::string_view key) {
  static const RE2 pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    return RE2("(?:authorization|" + std::string(kCredentialWords) + ")$", options);
  }();
  return RE2::PartialMatch(re2::StringPiece(key.data(), key.size()), pattern);
}

// The first character that is not a blank opens a JSON object or array.
bool opens_json(std::string_view text) {
  const auto first = std::find_if_not(text.begin(), text.end(), ascii_space);
  return first != text.end() && (*first == '{' || *first == '[');
}

std::size_t scrub_strings_under(json& root, int nesting, const json* skip);

// `text` scrubbed as JSON when it reads as a JSON object or array (written
// again, compact, only when something in it was masked): how many values
// were masked, or nothing when it is no such JSON.
std::optional<std::size_t> scrub_json_text(std::string& text, int nesting) {
  if (nesting >= kMaxTextNesting || !opens_json(text)) return std::nullopt;
  auto doc = bounded_json::parse(text);
  if (!doc || !doc->is_structured()) return std::nullopt;
  const std::size_t n = scrub_strings_under(*doc, nesting + 1, nullptr);
  if (n > 0) text = doc->dump(-1, ' ', false, json::error_handler_t::replace);
  return n;
}

// A string of an object: a JSON object or array written as text (an
// annotation holding a configuration) is scrubbed as JSON, so that it stays
// JSON; any other text as text.
std::size_t scrub_string(std::string& text, int nesting) {
  if (auto n = scrub_json_text(text, nesting)) return *n;
  std::size_t n = scrub_in_place(text);
  // A masked span may have held all that kept the text from reading as
  // JSON: read as JSON now, it is what a second pass would find.
  if (n > 0)
    if (auto more = scrub_json_text(text, nesting)) n += *more;
  return n;
}

// Every string under `root` but `skip` and what it holds; keys stay, and no
// value changes its type. Inside a JSON text (`nesting` > 0) a credential
// member's string is masked whole. Walked without recursion: an object as
// deep as its reader allows costs no stack.
std::size_t scrub_strings_under(json& root, int nesting, const json* skip) {
  std::size_t n = 0;
  std::vector<json*> pending{&root};
  while (!pending.empty()) {
    json& node = *pending.back();
    pending.pop_back();
    if (&node == skip) continue;
    if (node.is_string()) {
      n += scrub_string(node.get_ref<std::string&>(), nesting);
    } else if (node.is_object()) {
      for (auto& [key, value] : node.items()) {
        if (nesting > 0 && value.is_string() && credential_member(key))
          n += mask(value);
        else
          pending.push_back(&value);
      }
    } else if (node.is_array()) {
      for (auto& value : node) pending.push_back(&value);
    }
  }
  return n;
}

const json* last_applied_of(json& object) {
  json* metadata = member(object, "metadata");
  json* annotations = metadata ? member(*metadata, "annotations") : nullptr;
  return annotations ? member(*annotations, kLastApplied) : nullptr;
}

std::size_t redact(std::string_view kind, json& object, int nesting) {
  if (!object.is_object()) return 0;
  if (json* metadata = member(object, "metadata"); metadata && metadata->is_object())
    metadata->erase("managedFields");
  std::size_t n = 0;
  if (kind == "Secret") {
    n += mask_all_values(member(object, "data"));
    n += mask_all_values(member(object, "stringData"));
  } else if (kind == "ConfigMap") {
    n += mask_secret_keys(member(object, "data"));
    n += mask_secret_keys(member(object, "binaryData"));
  }
  n += redact_annotations(kind, object, nesting);
  n += mask_container_envs(object, 0);
  // Credentials sit in values under any name (a DSN in JAVA_OPTS, a bearer
  // token in a probe's header, a key in an annotation), so every string is
  // scrubbed; the last-applied copy was redacted above as the object it is.
  n += scrub_strings_under(object, 0, last_applied_of(object));
  return n;
}

// One pass over the text with every credential pattern at once, so that a
// marker written for one pattern is never matched again by another. A
// masked password is still a password (its marker holds blanks): the
// address stays one match, and what it spans is not read again.
enum Group : int {
  kAuthPrefix = 1,
  kAuthQuoted,
  kAuthBare,
  kWordPrefix,
  kWordQuoted,
  kWordBare,
  kUrlPrefix,
  kUrlPassword,
  kJwt,
  kPemBegin,
  kPemBody,
  kGroups
};

const RE2& credential_pattern() {
  static const RE2 pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);  // byte offsets, any bytes
    options.set_case_sensitive(false);
    options.set_dot_nl(true);
    options.set_log_errors(false);
    options.set_max_mem(64 << 20);
    return RE2(
        R"re((authorization["']?\s*[:=]\s*)(?:"((?:[^"\\]|\\.)*)"|(\S+\s+(?:<redacted \d+ bytes>|\S+))))re"
        R"re(|((?:)re" + std::string(kCredentialWords) + R"re()["']?\s*[=:]\s*))re"
        R"re((?:"((?:[^"\\]|\\.)*)"|(\S+)))re"
        R"re(|([a-z][a-z0-9+.\-]*://[^\s/:@]*:)(<redacted \d+ bytes>|[^\s/@]*)@)re"
        R"re(|(eyJ[\w-]{8,}\.[\w-]{8,}\.[\w-]*))re"
        R"re(|(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----)(.*?)(?:-----END [A-Z0-9 ]*PRIVATE KEY-----|\z))re",
        options);
  }();
  return pattern;
}

// Only the password of scheme://user:password@, for a whole text whose
// other credentials are masked by their own rules already.
const RE2& address_pattern() {
  static const RE2 pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    return RE2(R"re([a-z][a-z0-9+.\-]*://[^\s/:@]*:(<redacted \d+ bytes>|[^\s/@]*)@)re", options);
  }();
  return pattern;
}

// The span of `s` without ASCII white space at either end.
re2::StringPiece trim_ascii(re2::StringPiece s) {
  while (!s.empty() && ascii_space(s[0])) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s[s.size() - 1])) s.remove_suffix(1);
  return s;
}

// What a match masks: the value, and whether it is an authorization's
// "<scheme> <credentials>".
struct Found {
  re2::StringPiece value;
  bool scheme_first = false;
};

// The blanks of the patterns' \s, which end a scheme: no vertical tab.
bool pattern_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// A value masked before: `from` (the text from the value on) starts with a
// marker, or the value is a scheme and a marker. A "scheme" that runs into a
// marker was cut at the marker's own blank: what follows is that marker's
// rest, no credentials (masking it would change a scrubbed text again).
bool already_masked(std::string_view from, std::string_view value, bool scheme_first) {
  if (from.starts_with(kMarkerStart)) return true;
  if (!scheme_first) return false;
  const auto blank = std::find_if(value.begin(), value.end(), pattern_space);
  if (blank == value.end()) return false;
  const std::string_view scheme = value.substr(0, static_cast<std::size_t>(blank - value.begin()));
  if (scheme.find(kMarkerStart.substr(0, kMarkerStart.size() - 1)) != std::string_view::npos)
    return true;
  std::string_view rest = value.substr(static_cast<std::size_t>(blank - value.begin()));
  while (!rest.empty() && pattern_space(rest.front())) rest.remove_prefix(1);
  return is_marker(rest);
}

// Replaces the value `pick` finds (a Found) in each match of `pattern` (with
// `groups` groups, the whole match first) by its marker, unless it is masked
// already.
template <typename Pick>
std::size_t mask_matches(std::string& text, const RE2& pattern, int groups, Pick pick) {
  const re2::StringPiece input(text.data(), text.size());
  std::vector<re2::StringPiece> m(static_cast<std::size_t>(groups));
  std::string out;
  std::size_t copied = 0;  // bytes of `text` already in `out`
  std::size_t pos = 0;
  std::size_t n = 0;
  while (pos <= text.size() &&
         pattern.Match(input, pos, text.size(), RE2::UNANCHORED, m.data(), groups)) {
    const std::size_t match_end = static_cast<std::size_t>(m[0].end() - text.data());
    const Found found = pick(m);
    const re2::StringPiece value = found.value;
    const std::size_t start =
        value.data() ? static_cast<std::size_t>(value.data() - text.data()) : 0;
    if (value.data() != nullptr && !value.empty() &&
        !already_masked(std::string_view(text).substr(start),
                        std::string_view(value.data(), value.size()), found.scheme_first)) {
      out.append(text, copied, start - copied);
      out += marker_text(value.size());
      copied = start + value.size();
      ++n;
    }
    // An empty match cannot happen (every branch consumes bytes), but never loop on one.
    pos = match_end > pos ? match_end : pos + 1;
  }
  if (n == 0) return 0;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return n;
}

}  // namespace

bool is_secret_key(std::string_view key) {
  static constexpr std::array<std::string_view, 5> words = {"password", "token", "secret", "key",
                                                            "credential"};
  std::string folded(key.size(), '\0');
  for (std::size_t i = 0; i < key.size(); ++i) folded[i] = lower(key[i]);
  for (auto word : words)
    if (folded.find(word) != std::string::npos) return true;
  return false;
}

std::string marker_text(std::size_t bytes) {
  return std::string(kMarkerStart) + std::to_string(bytes) + std::string(kMarkerEnd);
}

json redacted_marker(const json& value) {
  if (value.is_string()) return marker_text(value.get_ref<const std::string&>().size());
  return marker_text(value.dump(-1, ' ', false, json::error_handler_t::replace).size());
}

std::size_t redact_object_for_ai(std::string_view kind, json& object) {
  return redact(kind, object, 0);
}

std::size_t scrub_in_place(std::string& text) {
  return mask_matches(
      text, credential_pattern(), kGroups, [](const std::vector<re2::StringPiece>& m) {
        Found found;
        for (int g : {kAuthQuoted, kAuthBare, kWordQuoted, kWordBare, kUrlPassword, kJwt})
          if (m[g].data() != nullptr) found.value = m[g];
        if (m[kPemBegin].data() != nullptr) found.value = trim_ascii(m[kPemBody]);
        found.scheme_first = m[kAuthQuoted].data() != nullptr || m[kAuthBare].data() != nullptr;
        return found;
      });
}

std::size_t scrub_strings(json& value) {
  return scrub_strings_under(value, 0, nullptr);
}

std::size_t scrub_addresses_in_place(std::string& text) {
  return mask_matches(text, address_pattern(), 2,
                      [](const std::vector<re2::StringPiece>& m) { return Found{m[1]}; });
}

std::string scrub_text(std::string_view text) {
  std::string out(text);
  scrub_in_place(out);
  return out;
}

std::string without_secret(std::string_view text, std::string_view secret) {
  std::string out(text);
  if (!secret.empty()) {
    std::string masked;
    std::size_t from = 0;
    for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, from)) {
      masked.append(out, from, at - from);
      masked += marker_text(secret.size());
      from = at + secret.size();
    }
    if (from > 0) {
      masked.append(out, from, std::string::npos);
      out = std::move(masked);
    }
  }
  scrub_in_place(out);
  return out;
}

}  // namespace quillfen::redact
