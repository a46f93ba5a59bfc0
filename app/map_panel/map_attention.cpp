/*
 * Builds the fold-out attention list in ImGui, drawn anew each frame from the index list and model
 * the caller passes. A heading row comes first and can flip the caller's open flag; the table
 * follows only while that flag is set. Clicks are not acted on here: they are written into
 * AttentionRequests as node indices for the caller to carry out. The code sets those fields but
 * never clears them, so the caller needs a fresh or emptied struct to tell a new click from an old
 * one.
 */
#include "app/map_panel/map_attention.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/map_panel/map_panel_look.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::graph {

namespace {

void health_dot(std::uint8_t rank) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(10, 10));
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 5, at.y + 5), 4,
                                              health_colour(rank).u32());
}

void header(i18n::Language language, const std::vector<graph_model::NodeIndex>& entries,
            bool& open, AttentionRequests& requests) {
  const auto& p = palette::current_palette();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool toggled = ImGui::InvisibleButton("graph-attention-toggle", ImVec2(14, 14));
  const ImVec2 c(at.x + 7, at.y + 7);
  auto* dl = ImGui::GetWindowDrawList();
  if (open)
    dl->AddTriangleFilled(ImVec2(c.x - 4, c.y - 2), ImVec2(c.x + 4, c.y - 2), ImVec2(c.x, c.y + 3),
                          p.muted.u32());
  else
    dl->AddTriangleFilled(ImVec2(c.x - 2, c.y - 4), ImVec2(c.x + 3, c.y), ImVec2(c.x - 2, c.y + 4),
                          p.muted.u32());
  ImGui::SameLine();
  const std::string title = std::string(i18n::tr(language, "graphNeedsAttention")) + " (" +
                            std::to_string(entries.size()) + ")";
  ImGui::PushFont(fonts::strong());
  ImGui::PushStyleColor(ImGuiCol_Button, 0);
  const bool title_clicked = ImGui::Button(title.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  // The triangle and the title both flip the flag. The triangle above was already drawn with the
  // old state, so it turns one frame later, while the table follows in this frame.
  if (toggled || title_clicked) open = !open;
  const std::string all(i18n::tr(language, "graphDiagnoseAll"));
  const float w = ImGui::CalcTextSize(all.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - w, ImGui::GetCursorPosX()));
  // front() on an empty vector is undefined, hence the check. The request carries one index, that
  // of the first entry in the list.
  if (widgets::button(all, "graph-diagnose-all").clicked && !entries.empty())
    requests.diagnose = entries.front();
}

}  // namespace

// An empty result means the node has none of the three. A first reason that is present but empty
// is returned as it is, without falling through to the next source.
std::string attention_reason(const graph_model::GraphNode& node) {
  if (!node.warning_reasons.empty()) return node.warning_reasons.front();
  if (node.warnings && !node.warnings->empty()) return node.warnings->front().reason;
  return node.status.value_or("");
}

void attention_panel(i18n::Language language, const std::vector<graph_model::NodeIndex>& entries,
                     const graph_model::GraphViewModel& model, bool& open, float available_height,
                     AttentionRequests& requests) {
  const auto& p = palette::current_palette();
  header(language, entries, open, requests);
  if (!open) return;
  const std::size_t rows = std::min(entries.size(), kAttentionRows);
  const float row_h = ImGui::GetFrameHeight() + 2;
  const float max_h = std::max(0.2f * available_height, 48.0f);
  // The list is as tall as its rows until it reaches a fifth of the available height, a cap that
  // never drops below 48. With 600 available and rows of 22, three rows take 70, while eight would
  // need 180 and scroll within 120.
  const float h = std::min(max_h, rows * row_h + 4);
  ImGui::BeginChild("graph-attention-scroll", ImVec2(0, h), false);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5, 1));
  if (ImGui::BeginTable("graph-attention", 5, ImGuiTableFlags_SizingFixedFit)) {
    for (std::size_t r = 0; r < rows; ++r) {
      const auto index = entries[r];
      const auto& node = model.nodes[index];
      // health may be shorter than nodes, so a missing rank reads as unknown. nodes itself is
      // indexed without a check: the entries must belong to this same model.
      const std::uint8_t rank = index < model.health.size() ? model.health[index]
                                                            : graph_model::kRankUnknown;
      // The node index keeps the IDs of equal names and of the repeated "diagnose" buttons apart.
      ImGui::PushID(static_cast<int>(index));
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      health_dot(rank);
      ImGui::TableNextColumn();
      widgets::draw_image(widgets::kind_icon(node.kind), ImVec2(14, 14));
      ImGui::SameLine();
      ImGui::PushFont(fonts::get(fonts::Face::Regular, 12));
      const std::string name = truncate_label(node.name, 48);
      if (ImGui::Selectable(name.c_str(), false, 0, ImGui::CalcTextSize(name.c_str())))
        requests.pick = index;
      if (ImGui::IsItemHovered()) widgets::tooltip(node.name);
      ImGui::PopFont();
      ImGui::TableNextColumn();
      ImGui::PushFont(fonts::small());
      ImGui::PushStyleColor(ImGuiCol_Text, p.muted.vec4());
      ImGui::TextUnformatted((node.kind + "  " + node.namespace_.value_or("-")).c_str());
      ImGui::PopStyleColor();
      ImGui::PopFont();
      ImGui::TableNextColumn();
      ImGui::PushFont(fonts::get(fonts::Face::Regular, 12));
      ImGui::PushStyleColor(ImGuiCol_Text, health_colour(rank).vec4());
      ImGui::TextUnformatted(attention_reason(node).c_str());
      ImGui::PopStyleColor();
      ImGui::PopFont();
      ImGui::TableNextColumn();
      if (widgets::button(i18n::tr(language, "graphDiagnose"), "diagnose").clicked)
        requests.diagnose = index;
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  ImGui::EndChild();
  if (entries.size() > kAttentionRows) {
    ImGui::PushFont(fonts::small());
    ImGui::PushStyleColor(ImGuiCol_Text, p.muted.vec4());
    // Inside this branch the unsigned subtraction cannot wrap: 11 entries with 8 rows shown give
    // "+3".
    const std::string more = "+" + std::to_string(entries.size() - kAttentionRows) + " " +
                             std::string(i18n::tr(language, "graphMore"));
    ImGui::TextUnformatted(more.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
}

}  // namespace quillfen::graph
