/*
 * Decides whether the 2D map, fitted to its canvas, would be too dense to read, and draws the row
 * that says so. density_check tries the cheap tests on the panel first and asks visible_density
 * for the counts only once they all pass; that call comes back to density_estimates and keeps the
 * result in the panel. density_guard shows the counts and writes nothing but the two switches
 * passed to it.
 */
#include "app/map_panel/map_density.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/map_panel/map_panel.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::graph {

float fitted_scale(float canvas_w, float canvas_h, float extent_w, float extent_h) {
  const float fx = std::max(canvas_w - 48.0f, 1.0f) / extent_w;
  const float fy = std::max(canvas_h - 48.0f, 1.0f) / extent_h;
  const float fit = std::isnan(fy) ? fx : std::min(fx, fy);
  return std::clamp(fit, 0.01f, 1.25f);
}

DensityEstimates density_estimates(const graph_model::GraphViewModel& model,
                                   const graph_model::Mask& visible) {
  // The mask may be shorter than the node list; an index past its end counts as hidden.
  auto shown = [&](std::size_t i) { return i < visible.size() && visible[i] != 0; };
  DensityEstimates e;
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    if (!shown(i)) continue;
    const auto& kind = model.nodes[i].kind;
    if (kind == "ConfigMap" || kind == "Secret" || kind == "PersistentVolumeClaim")
      ++e.config_storage;
    // Separate from the test above: a Secret ranked Ready adds to both figures, so they must not
    // be summed.
    if (i < model.health.size() && model.health[i] == graph_model::kRankReady &&
        kind != "Namespace")
      ++e.healthy;
  }
  for (const auto& edge : model.edges)
    if (shown(edge.from) && shown(edge.to)) ++e.links;
  return e;
}

std::optional<DensityEstimates> density_check(GraphPanel& panel) {
  if (!panel.layout || panel.show_3d) return std::nullopt;
  const auto& c = panel.canvas.last_canvas_rect;
  const float cw = c.max_x - c.min_x, ch = c.max_y - c.min_y;
  // Written as a negated test so that a NaN size is turned away too.
  if (!(cw > 0 && ch > 0)) return std::nullopt;
  const auto& b = panel.layout->extent;
  const float bw = b.max_x - b.min_x, bh = b.max_y - b.min_y;
  if (!(bw > 0 && bh > 0)) return std::nullopt;
  // Due below a scale of 0.375: at 0.3 the 40 points shrink to 12, at 0.375 they are exactly 15
  // and no row appears.
  if (!(40.0f * fitted_scale(cw, ch, bw, bh) < 15.0f)) return std::nullopt;
  if (panel.visible_count <= kDenseAbove) return std::nullopt;
  const auto* handles = panel.handles();
  // Also ensures a non-null layout model, which visible_density dereferences unchecked.
  if (!handles || !handles->model || panel.layout->model != handles->model) return std::nullopt;
  return visible_density(panel);
}

void density_guard(i18n::Language language, bool& hide_healthy, bool& hide_config_storage,
                   std::size_t visible_count, const DensityEstimates& e) {
  const auto& p = palette::current_palette();
  widgets::WrapRow row;
  const std::string heading =
      i18n::tr_args(language, "graphTooDense",
                    {{"nodes", std::to_string(visible_count)}, {"links", std::to_string(e.links)}});
  ImGui::PushFont(fonts::get(fonts::Face::Bold, 12));
  row.place(ImGui::CalcTextSize(heading.c_str()).x);
  ImGui::TextUnformatted(heading.c_str());
  ImGui::PopFont();
  // Asks about the last item drawn, so it must directly follow the heading.
  if (ImGui::IsItemHovered()) widgets::tooltip(i18n::tr(language, "graphTooDenseWhy"));
  auto muted = [&](const std::string& t) {
    ImGui::PushFont(fonts::small());
    row.place(ImGui::CalcTextSize(t.c_str()).x);
    ImGui::PushStyleColor(ImGuiCol_Text, p.muted.vec4());
    ImGui::TextUnformatted(t.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
  };
  muted(std::string(i18n::tr(language, "graphZoomToSee")));
  auto offer = [&](bool& flag, std::size_t count, std::string_view key, const char* id) {
    if (flag || count == 0) return;
    const std::string label(i18n::tr(language, key));
    row.place(ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2);
    if (widgets::button(label, id).clicked) flag = true;
    muted(i18n::tr_args(language, "graphTooDenseWouldRemove", {{"count", std::to_string(count)}}));
  };
  offer(hide_config_storage, e.config_storage, "graphHideConfigStorage", "dense-hide-config");
  offer(hide_healthy, e.healthy, "graphHideHealthy", "dense-hide-healthy");
}

}  // namespace quillfen::graph
