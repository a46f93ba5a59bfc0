// The identity of a context from its name alone (environment class, three
// colours, the identicon's cells), the filter strip's counts and the name
// column's width.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/objects/objects_list.hpp"
#include "app/ui/fonts.hpp"

namespace quillfen::objects_list {

namespace {

// Hues are in degrees: `centre` is the middle of a class's band and `spread` the reach on either
// side. `saturation` is a percentage, divided by 100 before it reaches hsl().
struct EnvTable {
  std::uint16_t centre, spread;
  float saturation;
};
// Indexed by the numeric value of ContextEnvironment, so the rows must stay in the order of that
// enum. The last row's spread of 360 opens the whole colour circle.
constexpr EnvTable kEnv[] = {
    {356, 18, 68}, {34, 16, 72}, {205, 34, 58}, {158, 26, 46}, {0, 360, 46}};

// Lower-cased as text: ASCII, and the two capitals outside ASCII whose lower
// forms hold ASCII letters (the Kelvin sign and the dotted capital I).
std::string lower_name(std::string_view name) {
  std::string out;
  for (unsigned cp : fonts::code_points(name)) {
    if (cp >= 'A' && cp <= 'Z') {
      out += static_cast<char>(cp - 'A' + 'a');
    } else if (cp == 0x212A) {
      out += 'k';
    } else if (cp == 0x130) {
      out += 'i';
      fonts::append_utf8(out, 0x307);
    } else {
      fonts::append_utf8(out, cp);
    }
  }
  return out;
}

// Splits on everything but a to z, digits included, so "eu1-prod2" gives "eu" and "prod". Bytes of
// multi-byte characters fall outside the range and separate words too.
std::vector<std::string> words_of(std::string_view lowered) {
  std::vector<std::string> words;
  std::string word;
  for (char c : lowered) {
    if (c >= 'a' && c <= 'z') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool any_word(const std::vector<std::string>& words, std::initializer_list<std::string_view> set) {
  for (const auto& w : words)
    for (auto s : set)
      if (w == s) return true;
  return false;
}

// Takes `h` in degrees from 0 up to 360, and `s` and `l` from 0 to 1. Hue 120 with s = 1 and l =
// 0.5 gives c = 1, k = 2, x = 0 and so pure green (0, 255, 0).
Rgb hsl(float h, float s, float l) {
  const float c = (1 - std::fabs(2 * l - 1)) * s;
  const int k = static_cast<int>(std::floor(h / 60)) % 6;
  const float x = c * (1 - std::fabs(std::fmod(h / 60, 2.0f) - 1));
  float r = 0, g = 0, b = 0;
  switch (k) {
    case 0:
      r = c, g = x;
      break;
    case 1:
      r = x, g = c;
      break;
    case 2:
      g = c, b = x;
      break;
    case 3:
      g = x, b = c;
      break;
    case 4:
      r = x, b = c;
      break;
    default:
      r = c, b = x;
      break;
  }
  const float m = l - c / 2;
  auto channel = [&](float v) {
    return static_cast<std::uint8_t>(std::clamp(std::round((v + m) * 255), 0.0f, 255.0f));
  };
  return {channel(r), channel(g), channel(b)};
}

}  // namespace

// FNV-1a taken over UTF-16 code units instead of bytes. Hue and identicon both derive from it, so
// any change here gives contexts new colours and patterns.
std::uint32_t context_hash(std::string_view name) {
  std::uint32_t h = 0x811C9DC5u;
  auto mix = [&](std::uint32_t unit) { h = (h ^ unit) * 0x01000193u; };
  for (unsigned cp : fonts::code_points(name)) {
    // Characters beyond 16 bits are mixed as their surrogate pair: 0x1F600 goes in as 0xD83D, then
    // 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      mix(0xD800 + (cp >> 10));
      mix(0xDC00 + (cp & 0x3FF));
    } else {
      mix(cp);
    }
  }
  return h;
}

ContextEnvironment context_environment(std::string_view name) {
  const std::string lowered = lower_name(name);
  const auto words = words_of(lowered);
  // Must come before the production test: "pre-prod" splits into "pre" and "prod", and the second
  // word alone would make it Production.
  if (lowered.find("pre-prod") != std::string::npos || lowered.find("preprod") != std::string::npos)
    return ContextEnvironment::Staging;
  if (any_word(words, {"qa", "stg", "uat", "stage", "staging", "recette"}))
    return ContextEnvironment::Staging;
  if (any_word(words, {"prd", "prod", "production", "live"})) return ContextEnvironment::Production;
  if (any_word(words, {"kind", "local", "colima", "minikube", "localhost"}))
    return ContextEnvironment::Local;
  // Searched in the whole name because words_of() would cut these at the hyphen.
  if (lowered.find("docker-desktop") != std::string::npos ||
      lowered.find("rancher-desktop") != std::string::npos)
    return ContextEnvironment::Local;
  if (words.empty()) return ContextEnvironment::Other;
  if (any_word(words, {"dev", "sbx", "tst", "int", "test", "demo", "develop", "sandbox",
                       "development", "integration"}))
    return ContextEnvironment::Development;
  return ContextEnvironment::Other;
}

std::uint32_t context_hue(std::string_view name) {
  const auto& e = kEnv[static_cast<int>(context_environment(name))];
  const std::uint32_t h = context_hash(name);
  // The added 360 undoes a negative centre minus spread before the modulo, as the sum is unsigned.
  // For {356, 18}, a remainder of 36 gives 338 + 36 = 374, which wraps to hue 14.
  return (e.centre - e.spread + h % (2u * e.spread + 1) + 360) % 360;
}

ContextColors context_colors(std::string_view name) {
  const auto& e = kEnv[static_cast<int>(context_environment(name))];
  const auto hue = static_cast<float>(context_hue(name));
  const float s = e.saturation;
  return {hsl(hue, s / 100, 0.16f), hsl(hue, std::min(s + 18, 92.0f) / 100, 0.62f),
          hsl(std::fmod(hue + 26, 360.0f), std::min(s + 26, 96.0f) / 100, 0.74f)};
}

std::array<std::uint8_t, 4> identicon_grid(std::string_view name) {
  std::uint32_t seed = context_hash(name) ^ 0x9E3779B9u;
  // The shift and xor steps below would stay at zero for ever from a zero seed.
  if (seed == 0) seed = 1;
  std::int32_t x = static_cast<std::int32_t>(seed);
  bool bits[8];
  int set = 0;
  for (int i = 0; i < 8; ++i) {
    auto u = static_cast<std::uint32_t>(x);
    u ^= u << 13;
    x = static_cast<std::int32_t>(u);
    x ^= x >> 17;  // arithmetic: the sign bit is copied in
    u = static_cast<std::uint32_t>(x);
    u ^= u << 5;
    x = static_cast<std::int32_t>(u);
    bits[i] = (static_cast<std::uint32_t>(x) >> 16) & 1;
    set += bits[i];
  }
  // Mirrors two bits into four cells, a b b a, so row(1, 0) is 0b1001 and the pattern is symmetric
  // left to right.
  auto row = [](bool a, bool b) -> std::uint8_t { return (a << 3) | (b << 2) | (b << 1) | a; };
  std::array<std::uint8_t, 4> grid{row(bits[0], bits[1]), row(bits[2], bits[3]),
                                   row(bits[4], bits[5]), row(bits[6], bits[7])};
  // `set` counts half of the cells drawn. Under 4 or over 12 of the 16 cells, the two middle rows
  // are replaced by a fixed pattern, so the grid is never blank or full.
  if (set < 2 || set > 6) grid[1] = 0b1001, grid[2] = 0b0110;
  return grid;
}

HealthCounts health_counts(const std::vector<ObjectRow>& rows) {
  HealthCounts c;
  c.rows = rows.size();
  for (const auto& r : rows) {
    c.problems += r.health == HealthClass::Bad || r.health == HealthClass::Progressing;
    c.health_shown |= r.health != HealthClass::Neutral;
  }
  return c;
}

bool problems_only_after_rows(bool new_selection, bool current, const HealthCounts& counts,
                              std::optional<bool> problems_first) {
  if (new_selection) return counts.problems > 0 && problems_first.value_or(true);
  if (current && counts.problems == 0) return false;
  return current;
}

float auto_name_width(float available, float other_columns_sum, bool labels_visible) {
  // The fixed parts take 166 points, or 246 with labels: 1000 available and 500 for other columns
  // leave 254 with labels shown.
  const float w = available - other_columns_sum - 30 - 112 - (labels_visible ? 80.0f : 0.0f) - 24;
  return std::clamp(w, 130.0f, 420.0f);
}

}  // namespace quillfen::objects_list
