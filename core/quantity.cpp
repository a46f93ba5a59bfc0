#include "core/quantity.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/text.hpp"

namespace quillfen::usage {
namespace {


// Decimal floating-point grammar: sign, digits with at most one point and at
// least one digit, optional exponent. No white space, no inf/nan words.
std::optional<double> read_number(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
      ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // from_chars is locale-independent; it takes no leading '+'.
  std::string_view body = s.front() == '+' ? s.substr(1) : s;
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity, too small becomes zero, as strtod does.
    const std::string copy(s);
    return std::strtod(copy.c_str(), nullptr);
  }
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return value;
}

std::optional<double> strict_number(std::string_view number) {
  if (number.empty()) return std::nullopt;
  for (char c : number) {
    const bool ok =
        (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
    if (!ok) return std::nullopt;
  }
  auto value = read_number(number);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// The lenient readers' number: the decimal grammar, or the words inf,
// infinity and nan in any letter case after an optional sign.
std::optional<double> lenient_number(std::string_view s) {
  std::string_view word = s;
  const bool negative = !word.empty() && word.front() == '-';
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
  auto is_word = [&](std::string_view w) {
    if (word.size() != w.size()) return false;
    for (std::size_t i = 0; i < w.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(word[i])) != w[i]) return false;
    return true;
  };
  if (is_word("inf") || is_word("infinity"))
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (is_word("nan")) return std::numeric_limits<double>::quiet_NaN();
  return read_number(s);
}

// A number times its suffix's factor can leave the doubles (9e307 cores is
// 9e310 millicores): such a quantity is refused, never infinity.
std::optional<double> finite(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<double> cpu_quantity(std::string_view text);
std::optional<double> memory_quantity(std::string_view text);

}  // namespace

std::optional<double> cpu_millicores_of(std::string_view text) {
  if (text.empty()) return lenient_number(text);
  const std::string_view rest = text.substr(0, text.size() - 1);
  switch (text.back()) {
    case 'u': {
      auto v = lenient_number(rest);
      return v ? std::optional<double>(*v / 1000.0) : std::nullopt;
    }
    case 'n': {
      auto v = lenient_number(rest);
      return v ? std::optional<double>(*v / 1'000'000.0) : std::nullopt;
    }
    case 'm':
      return lenient_number(rest);
    default: {
      auto v = lenient_number(text);
      return v ? std::optional<double>(*v * 1000.0) : std::nullopt;
    }
  }
}

std::optional<double> memory_bytes_of(std::string_view text) {
  struct Suffix {
    std::string_view text;
    double factor;
  };
  static constexpr Suffix kBinary[] = {
      {"Ki", 1024.0}, {"Mi", 1048576.0}, {"Gi", 1073741824.0}, {"Ti", 1099511627776.0}};
  static constexpr Suffix kDecimal[] = {{"K", 1e3}, {"M", 1e6}, {"G", 1e9}, {"T", 1e12}};
  auto scaled = [&](std::size_t cut, double factor) -> std::optional<double> {
    auto v = lenient_number(text.substr(0, text.size() - cut));
    return v ? std::optional<double>(*v * factor) : std::nullopt;
  };
  if (text.size() >= 2)
    for (const auto& s : kBinary)
      if (text.ends_with(s.text)) return scaled(2, s.factor);
  for (const auto& s : kDecimal)
    if (text.ends_with(s.text)) return scaled(1, s.factor);
  return lenient_number(text);
}

std::optional<double> parse_cpu_quantity(std::string_view text) {
  return finite(cpu_quantity(text));
}

std::optional<double> parse_memory_quantity(std::string_view text) {
  return finite(memory_quantity(text));
}

namespace {

std::optional<double> cpu_quantity(std::string_view text) {
  text = text::trim(text);
  if (text.empty()) return std::nullopt;
  const char last = text.back();
  if (last == 'm' || last == 'n' || last == 'u') {
    auto v = strict_number(text.substr(0, text.size() - 1));
    if (!v) return std::nullopt;
    if (last == 'm') return *v;
    if (last == 'n') return *v / 1'000'000.0;
    return *v / 1000.0;
  }
  auto v = strict_number(text);
  if (!v) return std::nullopt;
  return *v * 1000.0;
}

std::optional<double> memory_quantity(std::string_view text) {
  text = text::trim(text);
  if (text.empty()) return std::nullopt;
  struct Suffix {
    std::string_view text;
    double factor;
  };
  static constexpr Suffix kBinary[] = {
      {"Ki", 1024.0},          {"Mi", 1048576.0},          {"Gi", 1073741824.0},
      {"Ti", 1099511627776.0}, {"Pi", 1125899906842624.0}, {"Ei", 1152921504606846976.0},
  };
  static constexpr Suffix kDecimal[] = {
      {"k", 1e3}, {"K", 1e3}, {"M", 1e6}, {"G", 1e9}, {"T", 1e12}, {"P", 1e15}, {"E", 1e18},
  };
  if (text.size() >= 2) {
    for (const auto& s : kBinary) {
      if (text.ends_with(s.text)) {
        auto v = strict_number(text.substr(0, text.size() - 2));
        return v ? std::optional<double>(*v * s.factor) : std::nullopt;
      }
    }
  }
  for (const auto& s : kDecimal) {
    if (text.ends_with(s.text)) {
      auto v = strict_number(text.substr(0, text.size() - 1));
      return v ? std::optional<double>(*v * s.factor) : std::nullopt;
    }
  }
  if (text.back() == 'm') {
    auto v = strict_number(text.substr(0, text.size() - 1));
    return v ? std::optional<double>(*v / 1000.0) : std::nullopt;
  }
  return strict_number(text);
}

}  // namespace

}  // namespace quillfen::usage
