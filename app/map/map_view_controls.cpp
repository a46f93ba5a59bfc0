/*
 * Changes a caller-owned View through buttons and menu entries, and keeps no state of its own. The
 * zoom row and the context menu both write to `view`, `user_moved` and the optional selection:
 * taking the fit clears `user_moved`, a zoom step sets it. The row is immediate-mode code whose
 * order matters: widths are measured first, then the buttons are drawn, then the steps are
 * applied, and the percentage is painted last into a gap left for it.
 */
#include "app/map/map_view_controls.hpp"

#include <imgui.h>

#include <cmath>

#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"

namespace quillfen::graph {

View zoom_in(View view) {
  // 1.25 and 0.8 are reciprocal, so a step in followed by a step out returns to the same zoom,
  // apart from rounding, unless a limit cut one of them short.
  view.zoom = graph_canvas::clamp_zoom(view.zoom * 1.25f);
  return view;
}

View zoom_out(View view) {
  view.zoom = graph_canvas::clamp_zoom(view.zoom * 0.8f);
  return view;
}

std::string zoom_percent_text(float zoom) {
  return std::to_string(long(std::lround(double(zoom) * 100.0))) + " %";
}

namespace {

bool button(std::string_view label, const char* id) {
  // ImGui hides what follows "##" but hashes it into the item's id, so two buttons with the same
  // translated label stay distinct.
  const std::string text = std::string(label) + "##" + id;
  return ImGui::SmallButton(text.c_str());
}

void hover_text(std::string_view text) {
  // Refers to the item submitted last, so it has to be called directly after its button.
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    // The end pointer is passed because a string_view need not be null-terminated.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::EndTooltip();
  }
}

}  // namespace

void zoom_controls(i18n::Language language, View& view, bool& user_moved,
                   std::optional<std::string>* selected, const View& fit) {
  // The row is laid out from the right edge: measure the items first.
  const auto& pal = palette::current_palette();
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::string_view reset = i18n::tr(language, "graphResetView");
  const std::string_view fit_text = i18n::tr(language, "graphFit");
  auto button_width = [&](std::string_view t) {
    return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x + style.FramePadding.x * 2;
  };
  ImFont* small = fonts::small();
  // The percentage of the view after this frame's clicks is drawn last, so
  // its width is that of the widest text it can show.
  const float pct_w = small->CalcTextSizeA(fonts::kSmall, 1e9f, 0, "600 %").x;
  const float spacing = 4;
  // Five items have four gaps. The sum must list the same items as the row below, or the row no
  // longer ends at the right edge.
  const float total = button_width("\xe2\x88\x92") + pct_w + button_width("+") +
                      button_width(fit_text) + button_width(reset) + 4 * spacing;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing, style.ItemSpacing.y));
  // In a window narrower than the row the start is held at 0, so the row runs over on the right
  // and the first buttons stay reachable.
  ImGui::SetCursorPosX(std::max(ImGui::GetWindowWidth() - total, 0.0f));

  bool zoomed_out = false, zoomed_in = false;
  if (button("\xe2\x88\x92", "graph-zoom-out")) zoomed_out = true;
  hover_text(i18n::tr(language, "graphZoomOut"));
  ImGui::SameLine();
  // Remembers where the percentage goes; the dummy holds the space so that "+" lands in the right
  // place before the text is known.
  const ImVec2 pct_at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(pct_w, ImGui::GetFrameHeight()));
  ImGui::SameLine();
  if (button("+", "graph-zoom-in")) zoomed_in = true;
  hover_text(i18n::tr(language, "graphZoomIn"));
  ImGui::SameLine();
  if (button(fit_text, "graph-fit")) {
    view = fit;
    user_moved = false;
  }
  hover_text("F");
  ImGui::SameLine();
  if (button(reset, "graph-reset")) {
    view = fit;
    user_moved = false;
    // The pointer may be null for a caller without a selection; reset() empties the optional it
    // points to.
    if (selected) selected->reset();
  }
  ImGui::PopStyleVar();
  // Applied after the row is drawn and before the text is made, so the percentage shows the new
  // zoom in the frame of the click.
  if (zoomed_in) {
    view = zoom_in(view);
    user_moved = true;
  }
  if (zoomed_out) {
    view = zoom_out(view);
    user_moved = true;
  }
  const std::string pct = zoom_percent_text(view.zoom);
  const ImVec2 ts = small->CalcTextSizeA(fonts::kSmall, 1e9f, 0, pct.c_str());
  // Half of the unused width goes on each side, so shorter texts such as "80 %" sit centred in the
  // gap made for "600 %".
  ImGui::GetWindowDrawList()->AddText(
      small, fonts::kSmall,
      ImVec2(pct_at.x + (pct_w - ts.x) * 0.5f, pct_at.y + (ImGui::GetFrameHeight() - ts.y) * 0.5f),
      pal.muted.u32(), pct.c_str());
}

void canvas_context_menu(const std::function<void()>& node_menu, i18n::Language language,
                         View& view, bool& user_moved, std::optional<std::string>* selected,
                         const View& fit) {
  // An empty function means that no node was hit, and the entries for the canvas itself follow.
  if (node_menu) {
    node_menu();
    return;
  }
  const std::string fit_text = i18n::tr_owned(language, "graphFit");
  const std::string reset_text = i18n::tr_owned(language, "graphResetView");
  if (ImGui::MenuItem(fit_text.c_str())) {
    view = fit;
    user_moved = false;
    ImGui::CloseCurrentPopup();
  }
  if (ImGui::MenuItem(reset_text.c_str())) {
    view = fit;
    user_moved = false;
    if (selected) selected->reset();
    ImGui::CloseCurrentPopup();
  }
}

bool close_details_button(i18n::Language language) {
  widgets::IconImage icon = widgets::icon_image(widgets::Icon::Close);
  icon.size = ImVec2(14, 14);
  icon.tint = palette::current_palette().muted;
  return icon.button("graph-close-details", i18n::tr(language, "graphCloseDetails"));
}

}  // namespace quillfen::graph
