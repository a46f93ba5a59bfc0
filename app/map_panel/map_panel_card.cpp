/*
 * Turns a graph node into the key and value rows of its card and draws them into an ImGui table.
 * card_rows picks the rows and their order without drawing, and detail_rows paints that list,
 * translating the keys as it goes. The status row carries no value of its own: its dot and words
 * come from the health rank the caller passes in.
 */
#include "app/map_panel/map_panel_card.hpp"

#include <imgui.h>

#include "app/map_panel/map_panel_look.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"

namespace quillfen::graph {

namespace {

void key_cell(i18n::Language language, const std::string& key) {
  ImGui::TableNextColumn();
  ImGui::PushFont(fonts::small());
  ImGui::PushStyleColor(ImGuiCol_Text, palette::current_palette().muted.vec4());
  ImGui::TextUnformatted(std::string(i18n::tr(language, key)).c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace

std::vector<CardRow> card_rows(i18n::Language language, const graph_model::GraphNode& node) {
  std::vector<CardRow> rows;
  rows.push_back({"namespace", node.namespace_.value_or("-")});
  rows.push_back({"context", node.context});
  rows.push_back({"status", ""});
  // Both counts must be known; a node with only one of them gets no containers row.
  if (node.ready_containers && node.containers)
    rows.push_back({"graphContainers",
                    i18n::tr_args(language, "graphContainersReady",
                                  {{"ready", std::to_string(*node.ready_containers)},
                                   {"total", std::to_string(*node.containers)}})});
  // A known count of 0 still gets its row, only without the amber mark.
  if (node.restarts)
    rows.push_back({"graphRestarts", std::to_string(*node.restarts), *node.restarts > 0});
  // Measured against the clock at this call, so the text can differ from one frame to the next.
  if (auto age = graph_model::age_at(node, std::chrono::system_clock::now()))
    rows.push_back({"age", std::move(*age)});
  return rows;
}

std::string status_text(i18n::Language language, const graph_model::GraphNode& node,
                        std::uint8_t health) {
  std::string t(i18n::tr(language, health_key(health)));
  // A status of Running adds " (Running)" after the translated health word; without a status the
  // word stands alone.
  if (node.status) t += " (" + *node.status + ")";
  return t;
}

void detail_rows(i18n::Language language, const graph_model::GraphNode& node, std::uint8_t health) {
  const auto& p = palette::current_palette();
  for (const auto& row : card_rows(language, node)) {
    ImGui::TableNextRow();
    key_cell(language, row.key);
    ImGui::TableNextColumn();
    ImGui::PushFont(fonts::get(fonts::Face::Regular, 12));
    if (row.key == "status") {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // Draw list shapes take no layout space, so this empty item holds the dot's place and
      // SameLine puts the text after it.
      ImGui::Dummy(ImVec2(10, 10));
      ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 5, at.y + 5 + 2), 4,
                                                  health_colour(health).u32());
      ImGui::SameLine();
      ImGui::TextUnformatted(status_text(language, node, health).c_str());
    } else {
      ImGui::PushStyleColor(ImGuiCol_Text, (row.amber ? p.amber : p.text).vec4());
      ImGui::TextUnformatted(row.value.c_str());
      ImGui::PopStyleColor();
    }
    ImGui::PopFont();
  }
}

}  // namespace quillfen::graph
