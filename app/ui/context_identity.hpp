#pragma once
// The visual identity of a kubeconfig context, from its name alone: an
// environment class guessed from the name's words, three colours and a
// small mirrored 4 x 4 identicon. Every view that shows a context uses it.
//
// `context_identity`: a context's environment class, colours and 4 x 4 identicon, from its name
// alone.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "app/ui/palette.hpp"

namespace quillfen::context_identity {

enum class ContextEnvironment : std::uint8_t { Production, Staging, Development, Local, Other };

struct ContextColors {
  palette::Color dark;   // identicon background
  palette::Color main;   // the context's one colour; even cells
  palette::Color light;  // odd cells, the production ring
};

// FNV-1a (32 bit) over the name's UTF-16 code units.
std::uint32_t context_name_hash(std::string_view name);
ContextEnvironment context_environment(std::string_view name);
// Hue in whole degrees of the name's colours.
unsigned context_hue(std::string_view name);
ContextColors context_colors(std::string_view name);
// The filled cells, rows top to bottom, columns left to right.
std::array<std::array<bool, 4>, 4> identicon_cells(std::string_view name);

// A size x size square that senses hovering, with the identicon painted in
// it; the caller adds tooltips. Returns whether it is hovered.
bool context_identicon(std::string_view name, float size);

}  // namespace quillfen::context_identity
