/*
 * Derives a context's look from its name without keeping any state: the same name gives the same
 * colours and pattern in each run. The name's words choose an environment, which fixes a range of
 * hues and a saturation; the name's hash picks the hue within that range and, scrambled again, the
 * identicon's cells. `context_identicon` puts these together and paints them. Changing the hash,
 * the word lists or the table changes how existing contexts look.
 */
#include "app/ui/context_identity.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/ui/fonts.hpp"

namespace quillfen::context_identity {

namespace {

// Hues are in degrees and the spread reaches to both sides of the centre; saturation is in
// percent.
struct EnvironmentLook {
  std::uint16_t hue_centre, hue_spread;
  float saturation;
};
// Indexed by the value of `ContextEnvironment`, so the rows must keep the enum's order.
constexpr EnvironmentLook kLooks[] = {
    {356, 18, 68}, {34, 16, 72}, {205, 34, 58}, {158, 26, 46}, {0, 360, 46}};

// Lower-cased as the word split needs it: only a-z make words, so every
// other character only has to stay a separator (the Kelvin sign lowers to k).
std::string lower_name(std::string_view name) {
  std::string out;
  for (unsigned cp : fonts::code_points(name)) {
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    if (cp == 0x212A) cp = 'k';
    fonts::append_utf8(out, cp);
  }
  return out;
}

// Digits and punctuation both end a word: "my-prod2-eu" gives "my", "prod" and "eu". Upper-case
// letters would separate too, hence the lower-casing first.
std::vector<std::string> words_of(const std::string& lower) {
  std::vector<std::string> words;
  std::string cur;
  for (char c : lower) {
    if (c >= 'a' && c <= 'z') {
      cur += c;
    } else if (!cur.empty()) {
      words.push_back(std::move(cur));
      // A moved-from string has no promised content; clearing it makes the next word start empty.
      cur.clear();
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

bool any_word(const std::vector<std::string>& words, std::initializer_list<std::string_view> set) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    return std::find(set.begin(), set.end(), w) != set.end();
  });
}

std::uint8_t channel(float v) {
  const float scaled = std::round(v * 255.0f);
  return static_cast<std::uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

// Saturation is in percent but lightness runs from 0 to 1. The hue must be below 360, as the last
// sector takes all that the cases leave. Hue 0 at 100 and 0.5 gives c = 1, x = 0, m = 0: pure red.
palette::Color hsl(unsigned hue, float saturation_percent, float lightness) {
  const float s = saturation_percent / 100.0f;
  const float h = static_cast<float>(hue);
  const float c = (1.0f - std::fabs(2.0f * lightness - 1.0f)) * s;
  const int sector = static_cast<int>(std::floor(h / 60.0f));
  const float x = c * (1.0f - std::fabs(std::fmod(h / 60.0f, 2.0f) - 1.0f));
  float r = 0, g = 0, b = 0;
  switch (sector) {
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
  const float m = lightness - c / 2.0f;
  return {channel(r + m), channel(g + m), channel(b + m), 255};
}

}  // namespace

std::uint32_t context_name_hash(std::string_view name) {
  std::uint32_t h = 0x811C9DC5u;
  auto mix = [&](std::uint32_t unit) {
    h ^= unit;
    h *= 16777619u;
  };
  for (unsigned cp : fonts::code_points(name)) {
    // Characters above U+FFFF are mixed as their two surrogates: U+1F600 gives 0xD83D, then
    // 0xDE00.
    if (cp >= 0x10000) {
      const unsigned v = cp - 0x10000;
      mix(0xD800 + (v >> 10));
      mix(0xDC00 + (v & 0x3FF));
    } else {
      mix(cp);
    }
  }
  return h;
}

// The order of the tests decides. "pre-prod" splits into "pre" and "prod" and would pass for
// production, so it is looked for first in the whole name; staging words also win over production
// ones, so "prod-staging" is Staging.
ContextEnvironment context_environment(std::string_view name) {
  const std::string lower = lower_name(name);
  const auto words = words_of(lower);
  if (lower.find("pre-prod") != std::string::npos || lower.find("preprod") != std::string::npos)
    return ContextEnvironment::Staging;
  if (any_word(words, {"qa", "stg", "uat", "stage", "staging", "recette"}))
    return ContextEnvironment::Staging;
  if (any_word(words, {"prd", "prod", "production", "live"})) return ContextEnvironment::Production;
  if (any_word(words, {"kind", "local", "colima", "minikube", "localhost"}))
    return ContextEnvironment::Local;
  // The hyphen splits these names into words, so they are matched as a whole.
  if (lower.find("docker-desktop") != std::string::npos ||
      lower.find("rancher-desktop") != std::string::npos)
    return ContextEnvironment::Local;
  if (words.empty()) return ContextEnvironment::Other;
  if (any_word(words, {"dev", "sbx", "tst", "int", "test", "demo", "develop", "sandbox",
                       "development", "integration"}))
    return ContextEnvironment::Development;
  return ContextEnvironment::Other;
}

unsigned context_hue(std::string_view name) {
  const auto& look = kLooks[static_cast<int>(context_environment(name))];
  const std::uint32_t h = context_name_hash(name);
  const std::uint32_t spread = look.hue_spread;
  // Production spans 338 to 374, which wraps to 14 degrees. For the last row, 0 - 360 wraps around
  // in unsigned arithmetic and adding 360 brings it back, so the hash can reach the whole circle.
  return (look.hue_centre - spread + (h % (2 * spread + 1)) + 360u) % 360u;
}

ContextColors context_colors(std::string_view name) {
  const auto& look = kLooks[static_cast<int>(context_environment(name))];
  const unsigned hue = context_hue(name);
  const float s = look.saturation;
  // The brighter colours are also more saturated, up to a cap: staging's 72 gives 72, 90 and 96
  // (98 before the cap).
  return {hsl(hue, s, 0.16f), hsl(hue, std::min(s + 18.0f, 92.0f), 0.62f),
          hsl((hue + 26) % 360, std::min(s + 26.0f, 96.0f), 0.74f)};
}

std::array<std::array<bool, 4>, 4> identicon_cells(std::string_view name) {
  std::uint32_t seed = context_name_hash(name) ^ 0x9E3779B9u;
  // The xorshift steps below would turn a zero seed into zeros for ever.
  if (seed == 0) seed = 1;
  std::int32_t x = static_cast<std::int32_t>(seed);
  bool bits[8];
  int set = 0;
  for (bool& bit : bits) {
    // Left shifts go through unsigned, but the right shift is on the signed value and copies the
    // sign bit; an unsigned one would give other patterns.
    x ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << 13);
    x ^= x >> 17;
    x ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << 5);
    bit = ((static_cast<std::uint32_t>(x) >> 16) & 1u) != 0;
    set += bit;
  }
  std::array<std::array<bool, 4>, 4> cells{};
  for (int r = 0; r < 4; ++r) {
    // Eight bits fill the left half, two for each row; the right half mirrors them.
    const bool a = bits[2 * r], b = bits[2 * r + 1];
    cells[r] = {a, b, b, a};
  }
  // Nearly empty or nearly full patterns look alike, so their middle rows are replaced by a fixed
  // shape.
  if (set < 2 || set > 6) {
    cells[1] = {true, false, false, true};
    cells[2] = {false, true, true, false};
  }
  return cells;
}

bool context_identicon(std::string_view name, float size) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  const bool hovered = ImGui::IsItemHovered();
  // Painting is skipped when scrolled out of sight; the space is already taken, so the layout does
  // not change.
  if (!ImGui::IsItemVisible()) return hovered;
  const ImVec2 max(min.x + size, min.y + size);
  // Laid out on a 32-unit square: a margin of 4, four cells of 6 and a margin of 4.
  const float u = size / 32.0f;
  const float p = 4 * u, t = 6 * u;
  const auto colours = context_colors(name);
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, colours.dark.u32(), std::clamp(std::trunc(8 * u), 0.0f, 255.0f));
  const auto cells = identicon_cells(name);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) {
      if (!cells[r][k]) continue;
      const ImVec2 a(min.x + p + k * t, min.y + p + r * t);
      dl->AddRectFilled(a, ImVec2(a.x + t, a.y + t),
                        ((r + k) % 2 == 0 ? colours.main : colours.light).u32());
    }
  if (context_environment(name) == ContextEnvironment::Production) {
    const float inset = 0.75f * u;
    // The stroke lies inside the shrunk rectangle.
    const float half = 0.75f * u;
    dl->AddRect(ImVec2(min.x + inset + half, min.y + inset + half),
                ImVec2(max.x - inset - half, max.y - inset - half), colours.light.u32(),
                std::clamp(std::trunc(7 * u), 0.0f, 255.0f), 0, 1.5f * u);
  }
  return hovered;
}

}  // namespace quillfen::context_identity
