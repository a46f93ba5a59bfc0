/*
 * Draws the summary card of one graph node into the current ImGui window; the caller opens that
 * window or tooltip. node_card_summary puts the icon, name and kind on top, then opens a
 * two-column table that detail_rows fills. The rows come from card_rows as plain data without any
 * drawing, except that the status row is a placeholder whose dot and text detail_rows makes from
 * the health rank. That rank is passed beside the node because the model keeps health in a
 * separate list with the same indices.
 */
#include "app/map/map_panel_card.hpp"

#include <imgui.h>

#include "app/map/map_panel_look.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"

namespace quillfen::graph {

namespace {

const char* health_key(std::uint8_t rank) {
  switch (rank) {
    case graph_model::kRankFailed: return "graphStatusFailed";
    case graph_model::kRankWarning: return "graphStatusWarning";
    case graph_model::kRankUnknown: return "graphStatusUnknown";
    default: return "graphStatusReady";
  }
}

void key_cell(i18n::Language language, const std::string& key) {
  ImGui::TableNextColumn();
  ImGui::PushFont(fonts::small());
  ImGui::PushStyleColor(ImGuiCol_Text, palette::current_palette().muted.vec4());
  ImGui::TextUnformatted(std::string(i18n::tr(language, key)).c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace

// The keys double as translation keys for the left column, and detail_rows recognises the status
// row by its key, so renaming "status" here means changing it there too.
std::vector<CardRow> card_rows(i18n::Language language, const graph_model::GraphNode& node) {
  std::vector<CardRow> rows;
  rows.push_back({"namespace", node.namespace_.value_or("-")});
  rows.push_back({"context", node.context});
  rows.push_back({"status", ""});
  // The row needs both counts; a node that knows just one of them gets no container row.
  if (node.ready_containers && node.containers)
    rows.push_back({"graphContainers",
                    i18n::tr_args(language, "graphContainersReady",
                                  {{"ready", std::to_string(*node.ready_containers)},
                                   {"total", std::to_string(*node.containers)}})});
  // A known count of 0 still gets a row, in the normal colour; from 1 upwards it turns amber.
  if (node.restarts)
    rows.push_back({"graphRestarts", std::to_string(*node.restarts), *node.restarts > 0});
  if (node.age) rows.push_back({"age", *node.age});
  return rows;
}

std::string status_text(i18n::Language language, const graph_model::GraphNode& node,
                        std::uint8_t health) {
  std::string t(i18n::tr(language, health_key(health)));
  // The node's own status follows the translated health word untranslated, as in "Failed
  // (Evicted)".
  if (node.status) t += " (" + *node.status + ")";
  return t;
}

// Must run between BeginTable and EndTable of a table with two columns, since each row starts with
// TableNextRow and fills two cells.
void detail_rows(i18n::Language language, const graph_model::GraphNode& node, std::uint8_t health) {
  const auto& p = palette::current_palette();
  for (const auto& row : card_rows(language, node)) {
    ImGui::TableNextRow();
    key_cell(language, row.key);
    ImGui::TableNextColumn();
    ImGui::PushFont(fonts::get(fonts::Face::Regular, 12));
    if (row.key == "status") {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // The dummy reserves 10 x 10 for the dot, which is painted straight into the draw list and
      // takes no layout space. Its centre sits 2 pixels below the middle of that box.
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

void node_card_summary(i18n::Language language, const graph_model::GraphViewModel& model,
                       graph_model::NodeIndex index) {
  if (index >= model.nodes.size()) return;
  const auto& node = model.nodes[index];
  widgets::draw_image(widgets::kind_icon(node.kind), ImVec2(14, 14));
  ImGui::SameLine();
  ImGui::PushFont(fonts::strong());
  ImGui::TextUnformatted(node.name.c_str());
  ImGui::PopFont();
  ImGui::PushFont(fonts::small());
  ImGui::PushStyleColor(ImGuiCol_Text, palette::current_palette().muted.vec4());
  ImGui::TextUnformatted(node.kind.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 2));
  if (ImGui::BeginTable("graph-card-kv", 2, ImGuiTableFlags_SizingFixedFit)) {
    // A node past the end of the health list is shown as unknown instead of reading out of bounds.
    detail_rows(language, node,
                index < model.health.size() ? model.health[index] : graph_model::kRankUnknown);
    ImGui::EndTable();
  }
  // Popped outside the `if` because the push happened before it; the style stack must balance even
  // when BeginTable returns false.
  ImGui::PopStyleVar();
}

}  // namespace quillfen::graph
