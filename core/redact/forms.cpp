#include "core/redact/forms.hpp"

#include <re2/re2.h>

#include <algorithm>

namespace quillfen::redact::forms {
namespace {

// The words that name a credential at the end of a key ("DB_PASSWORD=",
// "client-secret:", "x-api-key:", "--secret-access-key"), for the text's
// key=value and flag forms and a JSON member's key.
constexpr std::string_view kWords =
    "password|passwd|pwd|secret|token|api[_-]?key|access[_-]?key|secret[_-]?key|private[_-]?key";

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
      "ttl",     "length",  "len",        "min",      "max",      "minimum", "maximum",
      "size",    "count",   "limit",      "timeout",  "port",     "days",    "day",
      "hours",   "hour",    "minutes",    "mins",     "seconds",  "secs",    "sec",
      "ms",      "millis",  "age",        "expiry",   "expires",  "lifetime", "duration",
      "interval", "period", "expiration", "retries",  "attempts", "bits",    "bytes",
      "rounds",  "num",     "number"};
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

// One pass over the text with every form at once, so that what one form
// masks is never read again by another.
enum Group : int {
  kAuthKey = 1,
  kAuthQuoted,
  kAuthBare,
  kWordKey,
  kWordSep,
  kWordBlank,
  kWordQuoted,
  kWordBare,
  kFlagKey,
  kFlagQuoted,
  kFlagBare,
  kUserName,
  kUserPass,
  kUrlScheme,
  kUrlUser,
  kUrlPassword,
  kUrlToken,
  kJwt,
  kPemBegin,
  kPemBody,
  kBasic,
  kCookieQuoted,
  kCookieBare,
  kKeyData,
  kGroups
};

// A quoted value on one line, backslash escapes kept.
constexpr std::string_view kQuoted = R"re("((?:[^"\\\n]|\\[^\n])*)")re";
// What may stand before a flag: the start, a blank, an opening quote or bracket.
constexpr std::string_view kBeforeFlag = R"re((?:\A|[\s"'(\[,=]))re";
constexpr std::string_view kAddress =
    R"re(([a-z][a-z0-9+.\-]*://)(?:([^\s/?#@:]*):(<redacted \d+ bytes>|[^\s/?#@]*)|(<redacted \d+ bytes>|[\w.~%+=\-]{20,}))@)re";

const RE2& credential_pattern() {
  static const RE2 pattern = [] {
    RE2::Options o = options();
    o.set_dot_nl(true);  // a private key's body runs over lines
    o.set_max_mem(64 << 20);
    const std::string words(kWords);
    const std::string quoted(kQuoted);
    const std::string before(kBeforeFlag);
    std::string re;
    // Authorization: <scheme> <credentials>, or its quoted value. Each form
    // whose value was masked still reads its marker as its value, so that a
    // second pass keeps it and reads on where the first went on.
    re += R"re((authorization)["']?[ \t]*[:=][ \t]*(?:)re" + quoted +
          R"re(|(<redacted \d+ bytes>|[a-z][\w.+\-]*[ \t]+(?:<redacted \d+ bytes>|[^\s"]+))))re";
    // key=value, key: value, "key": "value".
    re += "|(" + words + R"re()(["']?[ \t]*[:=])([ \t]*)(?:)re" + quoted + R"re(|([^\s"]+)))re";
    // --flag value.
    re += "|" + before + "(-{1,2}[\\w.\\-]*(?:" + words + R"re())[ \t]+(?:)re" + quoted +
          R"re(|([^\s"\-][^\s"]*)))re";
    // -u user:password, --user=user:password.
    re += "|" + before + R"re((?:-u|--user)(?:[ \t]+|=)["']?([^\s:"'@/]+):([^\s"']+))re";
    re += "|" + std::string(kAddress);
    re += R"re(|\b(eyJ[\w-]{8,}\.[\w-]{8,}\.[\w-]*))re";
    re +=
        R"re(|(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----)(.*?)(?:-----END [A-Z0-9 ]*PRIVATE KEY-----|\z))re";
    re += R"re(|\bbasic[ \t]+([a-z0-9+/]{4,}={0,2}))re";
    re += R"re(|\b(?:set-)?cookie["']?[ \t]*:[ \t]*(?:)re" + quoted + R"re(|([^\r\n"]*[^\s"])))re";
    re += R"re(|key[_\-]?data["']?[ \t]*[:=][ \t]*["']?([a-z0-9+/]{16,}={0,2}))re";
    return RE2(re, o);
  }();
  return pattern;
}

const RE2& address_pattern() {
  static const RE2 pattern(std::string(kAddress), options());
  return pattern;
}

const RE2& flag_pattern() {
  static const RE2 pattern("-{1,2}[\\w.\\-]*(?:" + std::string(kWords) + ")", options());
  return pattern;
}

const RE2& member_pattern() {
  static const RE2 pattern("(?:authorization|cookie|key[_-]?data|" + std::string(kWords) + ")$",
                           options());
  return pattern;
}

using Piece = re2::StringPiece;

bool has(const Piece& p) {
  return p.data() != nullptr;
}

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

template <typename Decide>
Edits scan(std::string_view text, const RE2& pattern, int groups, Decide decide,
           std::size_t from = 0, std::size_t until = std::string_view::npos);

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
  bool masked_from(const Piece& p) const {
    // Where a marker may start: in the value, its rest past the value's end.
    const std::string_view starts =
        text_.substr(0, end_of(p) + kMarkerStart.size() - 1).substr(offset(p));
    for (auto at = starts.find(kMarkerStart); at != std::string_view::npos;
         at = starts.find(kMarkerStart, at + 1))
      if (marker_at(offset(p) + at)) return true;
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

  Decision decide(const std::vector<Piece>& m) const {
    if (has(m[kAuthQuoted]) || has(m[kAuthBare])) return authorization(m);
    if (has(m[kWordKey])) return key_value(m);
    if (has(m[kFlagKey])) {
      const Piece& v = has(m[kFlagQuoted]) ? m[kFlagQuoted] : m[kFlagBare];
      if (v.empty() || masked_from(v)) return kept(offset(v));
      if (auto r = reference(offset(v), end_of(v), has(m[kFlagQuoted]))) return std::move(*r);
      return value(v, !plain_value(view(m[kFlagKey]), view(v)));
    }
    if (has(m[kUserPass])) {
      const std::size_t from = offset(m[kUserName]);
      const std::string_view pair(text_.data() + from, end_of(m[kUserPass]) - from);
      // No password (a uid:gid pair, an address) is kept as the first pass
      // kept it, whatever a marker in it says.
      const auto at = user_password_at(pair);
      if (!at) return kept(from);
      if (masked_from(m[kUserPass]) || is_reference(view(m[kUserPass])))
        return kept(offset(m[kUserPass]));
      return masked(from + *at, end_of(m[kUserPass]));
    }
    if (has(m[kUrlPassword])) return value(m[kUrlPassword], address_secret(m[kUrlPassword], false));
    if (has(m[kUrlToken])) return value(m[kUrlToken], address_secret(m[kUrlToken], true));
    if (has(m[kJwt])) return masked(offset(m[kJwt]), end_of(m[kJwt]));
    if (has(m[kPemBegin])) {
      Piece body = m[kPemBody];
      while (!body.empty() && pattern_blank(body[0])) body.remove_prefix(1);
      while (!body.empty() && pattern_blank(body[body.size() - 1])) body.remove_suffix(1);
      if (body.empty() || masked_from(body)) return kept(offset(m[kPemBody]));
      return masked(offset(body), end_of(body));
    }
    if (has(m[kBasic])) {
      // The credentials end where the word does: base64 that runs on into
      // something else (a JSON web token's first part, base64 of JSON with a
      // colon too, then its dot) is not them.
      const std::size_t after = end_of(m[kBasic]);
      const bool ends =
          after == text_.size() ||
          std::string_view(" \t\n\v\f\r\"',;)]}").find(text_[after]) != std::string_view::npos;
      return value(m[kBasic], ends && holds_basic_credentials(view(m[kBasic])));
    }
    if (has(m[kCookieQuoted]) || has(m[kCookieBare])) {
      const Piece& v = has(m[kCookieQuoted]) ? m[kCookieQuoted] : m[kCookieBare];
      return value(v, !v.empty() && !masked_from(v) && !is_reference(view(v)));
    }
    if (has(m[kKeyData])) return value(m[kKeyData], holds_private_key(view(m[kKeyData])));
    return kept(end_of(m[0]));
  }

 private:
  // Authorization: <scheme> <credentials>. Written inside single quotes
  // ('Authorization: Bearer X', a quoted header or a refusal quoting it),
  // the value ends at the closing quote. Credentials that are a reference
  // ("Bearer ${API_TOKEN}") stay.
  Decision authorization(const std::vector<Piece>& m) const {
    const bool bare = has(m[kAuthBare]);
    Piece v = bare ? m[kAuthBare] : m[kAuthQuoted];
    const std::size_t key = offset(m[kAuthKey]);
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
    const Matcher inner(text_.substr(0, stop), nesting_ + 1);
    const Edits edits = scan(
        inner.text_, credential_pattern(), kGroups,
        [&](const std::vector<Piece>& m) { return inner.decide(m); }, from, until);
    return edits.count > 0;
  }

  bool address_secret(const Piece& p, bool token) const {
    const std::string_view v = view(p);
    if (v.empty() || masked_from(p) || is_reference(v)) return false;
    if (!token) return true;
    // A user name is no credential; a token as the user is long, of letters and digits.
    return std::any_of(v.begin(), v.end(), letter) && std::any_of(v.begin(), v.end(), digit);
  }

  Decision key_value(const std::vector<Piece>& m) const {
    // The whole key: the word and the run of key characters before it.
    std::size_t key_begin = offset(m[kWordKey]);
    while (key_begin > 0 && key_char(text_[key_begin - 1])) --key_begin;
    const std::string_view key(text_.data() + key_begin, end_of(m[kWordKey]) - key_begin);
    const bool quoted = has(m[kWordQuoted]);
    Piece v = quoted ? m[kWordQuoted] : m[kWordBare];
    if (!quoted && key_begin > 0) {
      // A query's parameter ends at the next one; a quoted key=value at its quote.
      const char before = text_[key_begin - 1];
      const std::string_view stops = before == '?' || before == '&' ? "&#"
                                     : before == '\''               ? "'"
                                                                    : "";
      const auto stop = stops.empty() ? std::string_view::npos : view(v).find_first_of(stops);
      if (stop != std::string_view::npos) v = Piece(v.data(), stop);
    }
    if (v.empty() || masked_from(v)) return kept(offset(v));
    if (auto r = reference(offset(v), end_of(v), quoted)) return std::move(*r);
    const std::string_view sep = view(m[kWordSep]);
    if (!quoted && sep.ends_with(':') && !m[kWordBlank].empty() &&
        is_prose(view(v), text_.substr(end_of(v))))
      return kept(offset(v));
    return value(v, !plain_value(key, view(v)));
  }

  std::string_view text_;
  int nesting_ = 0;
};

// The edits of the matches that start at `from` or later and before
// `until`.
template <typename Decide>
Edits scan(std::string_view text, const RE2& pattern, int groups, Decide decide,
           std::size_t from, std::size_t until) {
  Edits out;
  const Piece input(text.data(), text.size());
  std::vector<Piece> m(static_cast<std::size_t>(groups));
  std::size_t pos = from;
  while (pos <= text.size() && pos < until &&
         pattern.Match(input, pos, text.size(), RE2::UNANCHORED, m.data(), groups)) {
    if (static_cast<std::size_t>(m[0].data() - text.data()) >= until) break;
    const Decision d = decide(m);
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
  const Matcher matcher(text);
  return scan(text, credential_pattern(), kGroups,
              [&](const std::vector<Piece>& m) { return matcher.decide(m); });
}

Edits address_edits(std::string_view text) {
  const Matcher matcher(text);
  // The address pattern's groups are the table's address groups, from 1.
  constexpr int kFirst = kUrlScheme - 1;
  return scan(text, address_pattern(), kUrlToken - kFirst + 1, [&](const std::vector<Piece>& a) {
    std::vector<Piece> m(kGroups);
    for (int g = kUrlScheme; g <= kUrlToken; ++g) m[g] = a[g - kFirst];
    m[0] = a[0];
    return matcher.decide(m);
  });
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
  std::transform(s.begin(), s.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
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
