/*
 * Reads version text into a SemVer, writes it back and orders two versions. parse_semver walks the
 * text once: three numbers through number, then the optional pre-release and build lists through
 * identifiers, and the first error ends the reading. precedence leans on what the reader has
 * enforced, above all that numeric pre-release identifiers carry no leading zeros. The functions
 * share no state.
 */
#include "core/updates/semver.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace quillfen::updater {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool ident_char(char c) {
  return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!digit(c)) return false;
  // Empty text is not a number, though the loop finds nothing wrong with it.
  return !s.empty();
}

// One number of the version core at `at`; moves `at` past it.
std::expected<std::uint64_t, std::string> number(std::string_view text, std::size_t& at,
                                                 std::string_view what) {
  if (at >= text.size())
    return std::unexpected(fmt::format("unexpected end of input while parsing {} version number", what));
  if (!digit(text[at]))
    return std::unexpected(fmt::format("unexpected character {:?} while parsing {} version number",
                                       std::string(1, text[at]), what));
  const std::size_t start = at;
  std::uint64_t value = 0;
  while (at < text.size() && digit(text[at])) {
    const std::uint64_t d = static_cast<std::uint64_t>(text[at] - '0');
    // Tested before the multiplication, so value cannot wrap. After 1844674407370955161 a digit 5
    // still fits and gives UINT64_MAX; a 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - d) / 10)
      return std::unexpected(fmt::format("value of {} version number exceeds u64::MAX", what));
    value = value * 10 + d;
    ++at;
  }
  // "0" alone is fine, "01" is not.
  if (at - start > 1 && text[start] == '0')
    return std::unexpected(fmt::format("invalid leading zero in {} version number", what));
  return value;
}

std::expected<std::vector<std::string>, std::string> identifiers(std::string_view part,
                                                                 bool pre) {
  const std::string_view what = pre ? "pre-release identifier" : "build metadata";
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = part.find('.', start);
    const std::string_view id = part.substr(start, dot == std::string_view::npos ? part.npos : dot - start);
    // Catches an empty list as well as a gap: "1.2.3-", "1.2.3+", "1.2.3-a..b" and "1.2.3-a." all
    // fail here.
    if (id.empty()) return std::unexpected(fmt::format("empty identifier segment in {}", what));
    for (char c : id)
      if (!ident_char(c))
        return std::unexpected(
            fmt::format("unexpected character {:?} in {}", std::string(1, c), what));
    // Build metadata keeps its zeros: 1.2.3+007 is read, 1.2.3-007 is not. 1.2.3-0a passes, since
    // it is not all digits.
    if (pre && id.size() > 1 && id[0] == '0' && all_digits(id))
      return std::unexpected("invalid leading zero in pre-release identifier");
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool an = all_digits(a[i]), bn = all_digits(b[i]);
    // Compared as text and not converted, so a number may be longer than 64 bits hold: "9" is
    // below "10" by length, "10" below "11" by its digits.
    if (an && bn) {
      // No leading zeros in pre-release numbers: the longer one is larger.
      if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
      if (auto c = a[i].compare(b[i]); c != 0) return c <=> 0;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]); c != 0) {
      return c <=> 0;
    }
  }
  // Reached when the shared identifiers are equal: "rc" comes before "rc.1".
  return a.size() <=> b.size();
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  if (text.empty()) return std::unexpected("empty string, expected a semver version");
  SemVer v;
  std::size_t at = 0;
  const char* names[] = {"major", "minor", "patch"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = number(text, at, names[i]);
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
    // A dot must follow major and minor, so "1.2" fails with an error that names patch, the number
    // still to come.
    if (i < 2) {
      if (at >= text.size())
        return std::unexpected(
            fmt::format("unexpected end of input while parsing {} version number", names[i + 1]));
      if (text[at] != '.')
        return std::unexpected(fmt::format("unexpected character {:?} after {} version number",
                                           std::string(1, text[at]), names[i]));
      ++at;
    }
  }
  std::string_view rest = text.substr(at);
  if (rest.empty()) return v;
  // The first "+" opens the build metadata, and a "-" after it belongs there: 1.2.3+a-b has no
  // pre-release. A second "+" is refused by identifiers.
  const std::size_t plus = rest.find('+');
  if (rest[0] == '-') {
    // For "-rc.1+5" plus is 5, and the four characters from offset 1 are "rc.1".
    const std::string_view pre = rest.substr(1, plus == std::string_view::npos ? rest.npos : plus - 1);
    auto ids = identifiers(pre, true);
    if (!ids) return std::unexpected(ids.error());
    v.pre = std::move(*ids);
  } else if (rest[0] != '+') {
    return std::unexpected(fmt::format("unexpected character {:?} after patch version number",
                                       std::string(1, rest[0])));
  }
  if (plus != std::string_view::npos) {
    auto ids = identifiers(rest.substr(plus + 1), false);
    if (!ids) return std::unexpected(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

std::expected<SemVer, std::string> parse_release_version(std::string_view text) {
  // Trimmed first, or a space in front would hide the "v" from the loop.
  std::string_view t = text::trim(text);
  while (!t.empty() && t.front() == 'v') t.remove_prefix(1);
  return parse_semver(t);
}

std::string canonical_text(const SemVer& v) {
  std::string out = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  const auto join = [&](char lead, const std::vector<std::string>& ids) {
    // An empty list adds no lead character, so for a version that was read, parse_semver accepts
    // the result and gives an equal value.
    if (ids.empty()) return;
    out.push_back(lead);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i) out.push_back('.');
      out += ids[i];
    }
  };
  join('-', v.pre);
  join('+', v.build);
  return out;
}

std::strong_ordering precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // With equal numbers, 1.2.0-rc.1 comes before 1.2.0. An equal result does not mean ==, as the
  // build lists are not compared.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return compare_identifiers(a.pre, b.pre);
}

}  // namespace quillfen::updater
