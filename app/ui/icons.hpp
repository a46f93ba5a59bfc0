#pragma once
// The built-in icons: the interface icons (white strokes on a 24 x 24 view
// box, tinted when drawn) and the Kubernetes kind badges (full colour).
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/palette.hpp"

namespace quillfen::widgets {

enum class Icon : std::uint8_t {
  Clock,
  Close,
  Cube,
  Delete,
  Download,
  Email,
  Event,
  Follow,
  HideAll,
  Info,
  KubernetesHelm,
  Kubernetes,
  Link,
  Log,
  Metrics,
  MinusCircle,
  NamespaceCube,
  Namespace,
  PageDown,
  PageUp,
  PlusCircle,
  Plus,
  Refresh,
  Scale,
  Settings,
  ShowAll,
  Stream,
  Terminal,
  Unlink,
  Yaml,
};
inline constexpr int kIconCount = 30;

std::string_view icon_stem(Icon icon);

// An image source: the URI that is its cache key and the SVG bytes.
struct ImageSource {
  std::string uri;
  std::string_view bytes;
};

ImageSource icon_source(Icon icon);

// The icon as an image to add: 14 x 14 points, tinted with the palette's
// muted colour; the caller may change tint and size before drawing it.
struct IconImage {
  ImageSource source;
  ImVec2 size{14, 14};
  palette::Color tint;
  // The icon's stem ("yaml", "delete"): what a capture's record names it by.
  std::string_view name;
  // Draws it at the cursor; returns whether it was drawn (a texture exists).
  bool draw() const;
  // Paints it at a point of the window's draw list without laying out an item.
  void paint(ImDrawList* list, ImVec2 at) const;
  // A frameless image button with a hover text; true when clicked.
  bool button(std::string_view id, std::string_view hover) const;
};
IconImage icon_image(Icon icon);

// A kind name, plural or short name to its badge stem ("default" when unknown).
std::string_view kind_icon_stem(std::string_view kind);
ImageSource kind_icon(std::string_view kind);
ImageSource kubernetes_logo();
// Draws a full-colour image source at a size.
bool draw_image(const ImageSource& source, ImVec2 size);

}  // namespace quillfen::widgets
