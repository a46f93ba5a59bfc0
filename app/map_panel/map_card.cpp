/*
 * Turns a graph node into the texts and widgets that describe it: a short summary, one for a
 * bundle of pods, a menu of actions and the full details card. pods_section leads into the card:
 * it looks the index up in the panel's model, gathers the pods beneath and draws the card in a
 * framed child. Menu and card take their actions from the same list, and both hand clicks to
 * post_map_action. Usage is worked out once as a ratio and once as lines of text, which the card
 * combines.
 */
#include "app/map_panel/map_card.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/map/map_layout.hpp"
#include "app/map/map_model.hpp"
#include "app/map_panel/map_panel.hpp"
#include "app/map_panel/map_panel_card.hpp"
#include "app/map_panel/map_panel_look.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::graph_card {

namespace {

using graph_model::GraphNode;

std::string text_of(i18n::Language l, std::string_view key) { return std::string(i18n::tr(l, key)); }

std::string whole(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

void label(const std::string& text, float size, palette::Color colour, bool bold = false,
           bool wrap = false, bool mono = false) {
  const fonts::Face face = mono ? (bold ? fonts::Face::MonoBold : fonts::Face::Mono)
                                : (bold ? fonts::Face::Bold : fonts::Face::Regular);
  ImGui::PushFont(fonts::get(face, size));
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  // 0 wraps at the right edge of the window. Without wrap the text follows whatever wrap position
  // the caller has pushed, which is what the two summaries rely on.
  if (wrap) ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text.c_str());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Both limits are inclusive and tested from the top: 0.9 is red, 0.7 up to just under 0.9 is
// amber. Ratios above 1, meaning usage over the limit, are red as well.
palette::Color ratio_colour(double ratio) {
  const auto& p = palette::current_palette();
  if (ratio >= 0.9) return p.red;
  if (ratio >= 0.7) return p.amber;
  return p.green;
}

// The text is rounded while the colour comes from the raw ratio, so 0.896 reads as 90 and is still
// amber.
std::string percent_text(i18n::Language l, double ratio) {
  return i18n::tr_args(l, "graphPercentOfLimit", {{"percent", whole(ratio * 100)}});
}

// A framed button with an optional icon before its text; true when clicked.
bool entry_button(i18n::Language l, const GraphMenuEntry& e, const char* id) {
  const std::string text = text_of(l, e.key);
  // ImGui does not show what follows "##" but still hashes it, so id keeps buttons with equal
  // texts apart.
  if (!e.icon) return ImGui::Button((text + "##" + id).c_str());
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
  const float icon = 14, gap = 4;
  // Icon, gap, text and padding: a text 40 wide with padding 4 gives 66. card_actions reserves the
  // same width, with its 18 for icon and gap, so the two have to change together.
  const ImVec2 size(icon + gap + ts.x + style.FramePadding.x * 2,
                    std::max(icon, ts.y) + style.FramePadding.y * 2);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(id, size);
  const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y),
                    ImGui::GetColorU32(held      ? ImGuiCol_ButtonActive
                                       : hovered ? ImGuiCol_ButtonHovered
                                                 : ImGuiCol_Button),
                    style.FrameRounding);
  widgets::icon_image(*e.icon).paint(
      dl, ImVec2(at.x + style.FramePadding.x, at.y + (size.y - icon) * 0.5f));
  dl->AddText(ImVec2(at.x + style.FramePadding.x + icon + gap, at.y + (size.y - ts.y) * 0.5f),
              ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
  return clicked;
}

void health_dot(std::uint8_t rank, float box, float radius) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(box, box));
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + box / 2, at.y + box / 2), radius,
                                              graph::health_colour(rank).u32());
}

void status_row(std::uint8_t rank, i18n::Language l, const GraphNode& node) {
  health_dot(rank, 10, 4);
  ImGui::SameLine();
  label(graph::status_text(l, node, rank), 12, palette::current_palette().text);
}

}  // namespace

// The order here is the order on screen, in the menu and on the card. Kinds are matched exactly: a
// Pod ends up with six entries, a Deployment with five and other kinds with four.
std::vector<GraphMenuEntry> node_context_menu(const GraphObjectRef& object) {
  using widgets::Icon;
  std::vector<GraphMenuEntry> out = {
      {"graphOpen", std::nullopt, GraphAction::Open, object},
      {"yaml", Icon::Yaml, GraphAction::Yaml, object},
      {"viewEvents", Icon::Event, GraphAction::Events, object},
      {"graphDiagnose", Icon::Info, GraphAction::Diagnose, object},
  };
  if (object.kind == "Pod") {
    out.push_back({"viewLogs", Icon::Log, GraphAction::Logs, object});
    out.push_back({"terminal", Icon::Terminal, GraphAction::Terminal, object});
  }
  if (object.kind == "Deployment") out.push_back({"scale", Icon::Scale, GraphAction::Scale, object});
  return out;
}

// Has to run inside an open popup, which it closes after a click. The action is posted first, and
// the remaining entries are not drawn in that frame.
bool node_menu_popup(i18n::Language language, const GraphObjectRef& object) {
  int n = 0;
  for (const auto& e : node_context_menu(object)) {
    const std::string id = "graph-menu-" + std::to_string(n++);
    if (entry_button(language, e, id.c_str())) {
      graph::post_map_action(graph::map_action(e.action, e.object));
      ImGui::CloseCurrentPopup();
      return true;
    }
  }
  return false;
}

// The tighter of CPU and memory decides: 250 of 500 millicores and 300 of 400 bytes give 0.75. The
// result is not capped at 1, and it is empty when neither has both a usage and a limit above zero.
std::optional<double> usage_ratio(const GraphNode& node) {
  std::optional<double> ratio;
  auto take = [&](const std::optional<double>& use, const std::optional<double>& limit) {
    // Written as !(limit > 0) so that a NaN limit is turned away along with zero and negative
    // ones.
    if (!use || !limit || !(*limit > 0)) return;
    const double r = *use / *limit;
    if (!ratio || r > *ratio) ratio = r;
  };
  take(node.cpu_millicores, node.cpu_limit_millicores);
  take(node.memory_bytes, node.memory_limit_bytes);
  return ratio;
}

// Lines come out as CPU, memory, network, errors, and a figure the node lacks gives no line. A
// limit of zero counts as no limit, as in usage_ratio, and leaves the bare value.
std::vector<UsageLine> usage_lines(i18n::Language l, const GraphNode& node) {
  std::vector<UsageLine> out;
  const std::string cores = text_of(l, "graphCores");
  if (node.cpu_millicores) {
    const std::string value = cpu_text(*node.cpu_millicores, cores);
    if (node.cpu_limit_millicores && *node.cpu_limit_millicores > 0)
      out.push_back({i18n::tr_args(l, "graphUsageCpuLimit",
                                   {{"value", value},
                                    {"limit", cpu_text(*node.cpu_limit_millicores, cores)}})});
    else
      out.push_back({i18n::tr_args(l, "graphUsageCpu", {{"value", value}})});
  }
  if (node.memory_bytes) {
    const std::string value = graph::format_bytes_short(*node.memory_bytes);
    if (node.memory_limit_bytes && *node.memory_limit_bytes > 0)
      out.push_back({i18n::tr_args(
          l, "graphUsageMemoryLimit",
          {{"value", value}, {"limit", graph::format_bytes_short(*node.memory_limit_bytes)}})});
    else
      out.push_back({i18n::tr_args(l, "graphUsageMemory", {{"value", value}})});
  }
  if (node.net_rx_bps || node.net_tx_bps) {
    // One known direction is enough for the line; the other then shows as "-".
    auto rate = [](const std::optional<double>& v) {
      return v ? graph::format_bytes_short(*v) + "/s" : std::string("-");
    };
    out.push_back({i18n::tr_args(l, "graphUsageNetwork",
                                 {{"in", rate(node.net_rx_bps)}, {"out", rate(node.net_tx_bps)}})});
  }
  if (node.net_errors && *node.net_errors > 0)
    out.push_back(
        {i18n::tr_args(l, "graphUsageNetworkErrors", {{"count", whole(*node.net_errors)}}), true});
  return out;
}

// A ratio needs a CPU or memory figure, which would also give a line, so testing it first only
// saves building the texts.
bool says_no_metrics(i18n::Language language, const GraphNode& node) {
  return !usage_ratio(node) && usage_lines(language, node).empty();
}

// Needs an open window or tooltip to draw into, such as the one the bubble view begins around it.
// An index beyond the model draws nothing.
void node_card_summary(i18n::Language language, const graph_model::GraphViewModel& model,
                       std::uint32_t index) {
  if (index >= model.nodes.size()) return;
  const GraphNode& node = model.nodes[index];
  const std::uint8_t rank =
      index < model.health.size() ? model.health[index] : graph_model::kRankUnknown;
  const auto& p = palette::current_palette();
  // Holds for all labels up to the matching pop, since label without wrap leaves the pushed
  // position in force.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 340);
  widgets::draw_image(widgets::kind_icon(node.kind), ImVec2(16, 16));
  ImGui::SameLine();
  label(node.name, 13, p.text, true);
  label(node.namespace_ ? node.kind + " / " + *node.namespace_ : node.kind, 11, p.muted);
  status_row(rank, language, node);
  auto pair = [&](std::string_view key, const std::string& value) {
    return text_of(language, key) + ": " + value;
  };
  if (node.ready_containers && node.containers)
    label(pair("graphContainers",
               i18n::tr_args(language, "graphContainersReady",
                             {{"ready", std::to_string(*node.ready_containers)},
                              {"total", std::to_string(*node.containers)}})),
          12, p.text);
  if (node.restarts && *node.restarts > 0)
    label(pair("graphRestarts", std::to_string(*node.restarts)), 12, p.amber);
  if (auto age = graph_model::age_at(node, std::chrono::system_clock::now()))
    label(pair("age", *age), 12, p.text);
  if (auto ratio = usage_ratio(node))
    label(pair("graphUsageVsLimit", percent_text(language, *ratio)), 12, ratio_colour(*ratio));
  if (!node.warning_reasons.empty()) {
    std::string joined;
    for (const auto& r : node.warning_reasons) joined += (joined.empty() ? "" : ", ") + r;
    label(joined, 12, p.amber);
  }
  ImGui::PopTextWrapPos();
}

void bundle_health(i18n::Language language, std::span<const GraphNode> nodes,
                   const graph_layout::PodBundle& bundle, std::uint8_t worst_rank) {
  const auto& p = palette::current_palette();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 340);
  // The title is the owner's name or, without a usable owner, the namespace of the first member;
  // it stays empty if that is missing too. The indices are checked because bundle and nodes are
  // passed in separately.
  std::string title;
  if (bundle.owner && *bundle.owner < nodes.size())
    title = nodes[*bundle.owner].name;
  else if (!bundle.members.empty() && bundle.members.front() < nodes.size())
    title = nodes[bundle.members.front()].namespace_.value_or("");
  widgets::draw_image(widgets::kind_icon("Pod"), ImVec2(16, 16));
  ImGui::SameLine();
  label(title, 13, p.text, true);
  label(i18n::tr_plural(language, "graphPodCount", bundle.members.size()), 12, p.text);
  if (bundle.failed + bundle.warning > 0)
    label(i18n::tr_args(language, "graphBundleHealth",
                        {{"failed", std::to_string(bundle.failed)},
                         {"warning", std::to_string(bundle.warning)}}),
          12, graph::health_colour(worst_rank));
  label(text_of(language, "graphZoomToSee"), 11, p.muted);
  ImGui::PopTextWrapPos();
}

// Pods that cannot be resolved to an object are dropped, so the result can be shorter than
// indices. Each reference keeps its node index, which card_actions needs for the health dot and
// the widget ID.
std::vector<std::pair<std::uint32_t, GraphObjectRef>> pod_refs_under(
    std::span<const std::uint32_t> indices, const graph::GraphPanel& panel) {
  std::vector<std::pair<std::uint32_t, GraphObjectRef>> out;
  for (auto i : indices)
    if (auto ref = graph::node_object_ref(panel, i)) out.emplace_back(i, std::move(*ref));
  return out;
}

namespace {

void card_actions(i18n::Language l, const GraphObjectRef& object,
                  const std::vector<std::pair<std::uint32_t, GraphObjectRef>>& pods,
                  const graph_model::GraphViewModel& model) {
  widgets::WrapRow row;
  int n = 0;
  const float spacing = ImGui::GetStyle().FramePadding.x * 2;
  for (const auto& e : node_context_menu(object)) {
    const std::string id = "graph-card-action-" + std::to_string(n++);
    // The width has to be known before the button is drawn; 18 stands for the icon of 14 and the
    // gap of 4 in entry_button.
    row.place(ImGui::CalcTextSize(text_of(l, e.key).c_str()).x + spacing + (e.icon ? 18 : 0));
    if (entry_button(l, e, id.c_str())) graph::post_map_action(graph::map_action(e.action, e.object));
  }
  if (pods.empty()) return;
  // A single pod needs no list: the button goes straight to its logs and the tooltip names it.
  if (pods.size() == 1) {
    GraphMenuEntry logs{"viewLogs", widgets::Icon::Log, GraphAction::Logs, pods.front().second};
    row.place(ImGui::CalcTextSize(text_of(l, "viewLogs").c_str()).x + spacing + 18);
    if (entry_button(l, logs, "graph-card-logs"))
      graph::post_map_action(graph::map_action(GraphAction::Logs, logs.object));
    if (ImGui::IsItemHovered()) widgets::tooltip(pods.front().second.name);
    return;
  }
  const std::string title = text_of(l, "viewLogs") + " (" + std::to_string(pods.size()) + ")";
  row.place(ImGui::CalcTextSize(title.c_str()).x + spacing);
  if (ImGui::Button((title + "##graph-card-pods").c_str())) ImGui::OpenPopup("graph-card-pods");
  if (ImGui::IsItemHovered()) widgets::tooltip(text_of(l, "graphLogsOfPods"));
  if (ImGui::BeginPopup("graph-card-pods")) {
    const float row_h = ImGui::GetFrameHeightWithSpacing();
    // Grows with the number of pods up to 320 and scrolls beyond that: with rows of 25, four pods
    // take 108 and twenty would need 508.
    const float h = std::min(320.0f, row_h * static_cast<float>(pods.size()) + 8);
    ImGui::BeginChild("graph-card-pods-list", ImVec2(260, h));
    for (const auto& [index, ref] : pods) {
      const std::uint8_t rank =
          index < model.health.size() ? model.health[index] : graph_model::kRankUnknown;
      // Pods in different namespaces may share a name, so the index tells their buttons apart.
      ImGui::PushID(static_cast<int>(index));
      health_dot(rank, 8, 3.5f);
      ImGui::SameLine();
      ImGui::PushFont(fonts::get(fonts::Face::Regular, 12));
      const bool clicked = ImGui::Button(ref.name.c_str());
      ImGui::PopFont();
      ImGui::PopID();
      if (clicked) {
        graph::post_map_action(graph::map_action(GraphAction::Logs, ref));
        ImGui::CloseCurrentPopup();
      }
    }
    ImGui::EndChild();
    ImGui::EndPopup();
  }
}

// The card's contents; true when its close button was clicked.
bool graph_node_card(i18n::Language l, const GraphNode& node, const GraphObjectRef& object,
                     const std::vector<std::pair<std::uint32_t, GraphObjectRef>>& pods,
                     const graph_model::GraphViewModel& model, std::uint8_t rank) {
  const auto& p = palette::current_palette();
  // Only remembered here and returned at the end, so the frame with the click still draws the
  // whole card.
  bool close = false;
  // Header: icon, name over kind, the close button at the right edge.
  widgets::draw_image(widgets::kind_icon(node.kind), ImVec2(22, 22));
  ImGui::SameLine();
  const float close_w = 14 + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetContentRegionMax().x - close_w - 4);
  label(node.name, 13, p.text, true, true, true);
  ImGui::PopTextWrapPos();
  label(node.kind, 11, p.muted);
  ImGui::EndGroup();
  // Right-aligns the close button: with padding 4 close_w is 22, so a content edge at 300 puts it
  // at 278.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - close_w));
  if (widgets::icon_image(widgets::Icon::Close).button("graph-card-close",
                                                      text_of(l, "graphCloseDetails")))
    close = true;
  ImGui::Dummy(ImVec2(0, 6));
  card_actions(l, object, pods, model);
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 2));
  if (ImGui::BeginTable("graph-card-kv", 2, ImGuiTableFlags_SizingFixedFit)) {
    graph::detail_rows(l, node, rank);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  ImGui::Dummy(ImVec2(0, 10));
  label(text_of(l, "graphUsageVsLimit"), 13, p.text, true);
  const auto lines = usage_lines(l, node);
  if (auto ratio = usage_ratio(node)) {
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(w, 6));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(at, ImVec2(at.x + w, at.y + 6), p.bg2.u32(), 3);
    // Only the bar is capped: at a ratio of 1.3 it is full, while the text below it still gets 130
    // and the colour is red.
    const float fill = static_cast<float>(std::clamp(*ratio, 0.0, 1.0)) * w;
    if (fill > 0) dl->AddRectFilled(at, ImVec2(at.x + fill, at.y + 6), ratio_colour(*ratio).u32(), 3);
    label(percent_text(l, *ratio), 11, p.muted);
  } else if (lines.empty()) {
    // Said only when nothing below gives a figure either.
    label(text_of(l, "graphNoMetrics"), 12, p.muted);
  }
  for (const auto& line : lines) label(line.text, 12, line.amber ? p.amber : p.text);
  ImGui::Dummy(ImVec2(0, 10));
  label(text_of(l, "graphRecentWarnings"), 13, p.text, true);
  // No list and an empty list both end in the no-warnings text.
  if (node.warnings && !node.warnings->empty()) {
    for (const auto& w : *node.warnings) {
      label(w.reason, 12, p.amber);
      label(w.message, 11, p.muted, false, true);
      ImGui::Dummy(ImVec2(0, 4));
    }
  } else {
    label(text_of(l, "graphNoWarnings"), 12, p.muted);
  }
  return close;
}

}  // namespace

// True asks the caller to close the card. That happens on a click on the close button, but also
// when the model or its adjacency is gone, the index lies outside the model or the node resolves
// to no object.
bool pods_section(graph::GraphPanel& panel, i18n::Language language, std::uint32_t index) {
  const auto* h = panel.handles();
  if (!h || !h->model || !h->adjacency || index >= h->model->nodes.size()) return true;
  const graph_model::GraphViewModel& model = *h->model;
  const GraphNode& node = model.nodes[index];
  std::vector<std::pair<std::uint32_t, GraphObjectRef>> pods;
  // A Pod's own menu already offers its logs, so the list stays empty for it and card_actions adds
  // no second button.
  if (node.kind != "Pod") {
    const auto under = graph_model::pods_under(model, *h->adjacency, index);
    pods = pod_refs_under(under, panel);
  }
  const auto object = graph::node_object_ref(panel, index);
  if (!object) return true;
  const std::uint8_t rank =
      index < model.health.size() ? model.health[index] : graph_model::kRankUnknown;
  const auto& p = palette::current_palette();
  // The pushes come after the last early return, so no exit leaves them on ImGui's stacks. The
  // pops of 2 and 3 below must match their number.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 10));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, p.bg1.vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, p.border.vec4());
  bool close = false;
  // EndChild is due whatever BeginChild returns; on false the card is skipped and close stays
  // false.
  if (ImGui::BeginChild("graph-card", ImVec2(0, 0), true, ImGuiWindowFlags_AlwaysUseWindowPadding))
    close = graph_node_card(language, node, *object, pods, model, rank);
  ImGui::EndChild();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  return close;
}

}  // namespace quillfen::graph_card
