// Drawing of the objects tab with Dear ImGui: header, type bar, the list
// body's states, the table with its row menus, and the confirmations.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/i18n.hpp"
#include "app/objects/objects_list.hpp"
#include "app/objects/objects_tab.hpp"
#include "app/ui/palette.hpp"

namespace quillfen::objects {

namespace {

using objects_model::cell_text;
using objects_model::column_key;

const ImVec4 kRed{0.91f, 0.33f, 0.33f, 1.0f};
const ImVec4 kAmber{0.95f, 0.70f, 0.25f, 1.0f};
const ImVec4 kGreen{0.35f, 0.80f, 0.45f, 1.0f};
const ImVec4 kMuted{0.60f, 0.62f, 0.66f, 1.0f};

std::string text(i18n::Language l, std::string_view key) {
  return std::string(i18n::tr(l, key));
}

std::int64_t now_seconds() {
  using namespace std::chrono;
  return std::max<std::int64_t>(
      0, duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

void centered_text(const std::string& text, const ImVec4* color = nullptr) {
  const float w = ImGui::CalcTextSize(text.c_str()).x;
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - w) * 0.5f));
  if (color)
    ImGui::TextColored(*color, "%s", text.c_str());
  else
    ImGui::TextUnformatted(text.c_str());
}

bool centered_button(const std::string& label) {
  const float w = ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                       std::max(0.0f, (ImGui::GetContentRegionAvail().x - w) * 0.5f));
  return ImGui::Button(label.c_str());
}

std::vector<std::string> selected_kinds(const ObjectListState& list) {
  std::vector<std::string> kinds;
  for (const auto& t : list.selected_types) kinds.push_back(t.kind);
  return kinds;
}

void header_row(ObjectListState& list, const ContextListState& contexts, i18n::Language l,
                bool auto_refresh_setting,
                const std::function<void(i18n::Language)>& scope_picker) {
  if (scope_picker) {
    scope_picker(l);
  } else {
  // Contexts of the panel.
  std::string ctx_label = list.contexts.empty() ? text(l, "emptyChooseContext")
                                                : fmt::format("{}", fmt::join(list.contexts, ", "));
  ImGui::SetNextItemWidth(220);
  if (ImGui::BeginCombo("##contexts", ctx_label.c_str())) {
    for (const auto& c : contexts.contexts) {
      bool on =
          std::find(list.contexts.begin(), list.contexts.end(), c.name) != list.contexts.end();
      if (ImGui::Checkbox(c.name.c_str(), &on)) {
        if (on)
          list.contexts.push_back(c.name);
        else
          std::erase(list.contexts, c.name);
        std::erase_if(list.namespaces, [&](const auto& p) {
          return std::find(list.contexts.begin(), list.contexts.end(), p.first) ==
                 list.contexts.end();
        });
      }
    }
    ImGui::EndCombo();
  }
  // Namespaces of the chosen contexts (none chosen: every namespace).
  ImGui::SameLine();
  std::string ns_label =
      list.namespaces.empty() ? std::string("*") : std::to_string(list.namespaces.size());
  ImGui::SetNextItemWidth(160);
  if (ImGui::BeginCombo("##namespaces", ns_label.c_str())) {
    for (const auto& c : list.contexts) {
      auto it = list.known_namespaces.find(c);
      if (it == list.known_namespaces.end()) continue;
      if (list.contexts.size() > 1) ImGui::TextDisabled("%s", c.c_str());
      for (const auto& ns : it->second) {
        const std::pair<std::string, std::string> p{c, ns};
        bool on =
            std::find(list.namespaces.begin(), list.namespaces.end(), p) != list.namespaces.end();
        ImGui::PushID(c.c_str());
        if (ImGui::Checkbox(ns.c_str(), &on)) {
          if (on)
            list.namespaces.push_back(p);
          else
            std::erase(list.namespaces, p);
        }
        ImGui::PopID();
      }
    }
    ImGui::EndCombo();
  }
  }
  ImGui::SameLine();
  if (ImGui::SmallButton(list.show_all_types ? "-" : "+"))
    list.show_all_types = !list.show_all_types;
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip(
        "%s",
        text(l, list.show_all_types ? "showDefaultResourceTypes" : "showAllResourceTypes").c_str());
  }
  ImGui::SameLine();
  bool on = list.auto_refresh.value_or(auto_refresh_setting);
  ImGui::PushStyleColor(ImGuiCol_Text, on ? kGreen : kMuted);
  if (ImGui::SmallButton("\xe2\x9f\xb3##refresh")) list.auto_refresh = !on;
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", text(l, on ? "autoRefreshEnabled" : "autoRefreshDisabled").c_str());
  }
  if (!list.loaded && list.busy) {
    ImGui::SameLine();
    ImGui::TextColored(kMuted, "%s", text(l, "loading").c_str());
  }
  // Columns.
  ImGui::SameLine();
  const auto kinds = selected_kinds(list);
  const auto set = objects_model::kind_columns(kinds);
  std::size_t hidden = 0;
  for (auto c : set) hidden += objects_model::is_column_hidden(list.prefs, c);
  std::string label = hidden == 0 ? text(l, "objectsColumns")
                                  : fmt::format("{} ({})", text(l, "objectsColumns"),
                                                i18n::tr_args(l, "objectsColumnsHidden",
                                                              {{"count", std::to_string(hidden)}}));
  if (ImGui::Button((label + "##columns").c_str())) ImGui::OpenPopup("objects-columns-menu");
  if (ImGui::BeginPopup("objects-columns-menu")) {
    for (auto c : set) {
      if (c == ColumnId::Name) continue;
      bool shown = !objects_model::is_column_hidden(list.prefs, c);
      if (ImGui::Checkbox(text(l, column_key(c)).c_str(), &shown)) {
        if (shown)
          list.prefs.hidden.erase(std::string(column_key(c)));
        else
          list.prefs.hidden.insert(std::string(column_key(c)));
        list.prefs_dirty = true;
      }
    }
    ImGui::Separator();
    if (ImGui::Button(text(l, "objectsColumnsReset").c_str())) {
      list.prefs = {};
      list.prefs_dirty = true;
    }
    ImGui::EndPopup();
  }
  // Search and the problems-only switch.
  ImGui::SameLine();
  ImGui::SetNextItemWidth(200);
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s", list.filter.search.c_str());
  if (ImGui::InputTextWithHint("##search", text(l, "search").c_str(), buf, sizeof buf)) {
    list.filter.search = buf;
    list.order_dirty = true;
  }
  if (objects_model::compile_search(list.filter.search).mode ==
      objects_model::SearchMatcher::Mode::Plain) {
    ImGui::SameLine();
    ImGui::TextColored(kAmber, "!");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text(l, "objectsSearchLiteral").c_str());
  }
  ImGui::SameLine();
  if (ImGui::Checkbox(text(l, "objectsProblemsOnly").c_str(), &list.filter.problems_only)) {
    list.prefs.problems_first = list.filter.problems_only;
    list.prefs_dirty = true;
    list.order_dirty = true;
  }
  if (list.loaded) {
    ImGui::SameLine();
    ImGui::TextColored(kMuted, "%zu / %zu", list.order.size(), list.rows.size());
  }
}

void type_bar(ObjectListState& list) {
  std::vector<const ApiResourceInfoWithContexts*> offered;
  for (const auto& t : list.all_types) {
    if (list.show_all_types || objects_model::is_default_kind(t.kind)) offered.push_back(&t);
  }
  std::stable_sort(offered.begin(), offered.end(),
                   [](auto* a, auto* b) { return a->kind < b->kind; });
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    const auto& t = *offered[i];
    auto same = [&](const ApiResourceInfoWithContexts& s) {
      return s.group == t.group && s.version == t.version && s.plural == t.plural;
    };
    const bool selected = std::any_of(list.selected_types.begin(), list.selected_types.end(), same);
    ImGui::PushID(static_cast<int>(i));
    if (selected)
      ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    if (ImGui::SmallButton(t.kind.c_str())) {
      const bool multi = ImGui::GetIO().KeyShift || ImGui::GetIO().KeyCtrl;
      if (multi) {
        if (selected)
          std::erase_if(list.selected_types, same);
        else
          list.selected_types.push_back(t);
      } else {
        list.selected_types = {t};
      }
      list.order_dirty = true;
    }
    if (selected) ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s (%s%s%s)", t.kind.c_str(), t.group.c_str(), t.group.empty() ? "" : "/",
                        t.version.c_str());
    }
    ImGui::PopID();
    const float next = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + 90;
    if (i + 1 < offered.size() && next < right) ImGui::SameLine();
  }
}

// A usage cell: an optional fill bar, the text in its level's colour and
// the tooltip that explains it.
void paint_usage_cell(const objects_list::UsageCell& cell) {
  const auto& p = palette::current_palette();
  using objects_list::UsageLevel;
  const palette::Color colour = cell.level == UsageLevel::Critical  ? p.red
                                : cell.level == UsageLevel::Warning ? p.amber
                                : cell.muted                        ? p.muted
                                                                    : p.text;
  ImGui::BeginGroup();
  if (cell.has_bar) {
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 at(pos.x, pos.y + std::floor((h - 4) / 2));
    ImGui::Dummy({28, h});
    auto* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(at, {at.x + 28, at.y + 4}, p.border.u32(), 1);
    const float w = std::max(1.0f, 28 * cell.bar_fraction);
    dl->AddRectFilled(at, {at.x + w, at.y + 4},
                      cell.level == UsageLevel::Normal ? p.muted.u32() : colour.u32(), 1);
    ImGui::SameLine(0, 6);
  }
  ImGui::TextColored(colour.vec4(), "%s", cell.text.c_str());
  ImGui::EndGroup();
  if (!cell.tooltip.empty() && ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420);
    ImGui::TextUnformatted(cell.tooltip.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

void status_cell(const ObjectRow& row, const std::string& text) {
  switch (row.health) {
    case HealthClass::Bad:
      ImGui::TextColored(kRed, "%s", text.c_str());
      break;
    case HealthClass::Progressing:
      ImGui::TextColored(kAmber, "%s", text.c_str());
      break;
    case HealthClass::Neutral:
      ImGui::TextColored(kMuted, "%s", text.c_str());
      break;
    case HealthClass::Good:
      ImGui::TextColored(kGreen, "\xe2\x97\x8f %s", text.c_str());
      break;
  }
}

void row_menu(const ObjectRow& row, i18n::Language l, ObjectListActions& actions) {
  const ObjectSummary& s = row.summary;
  const bool namespaced = s.namespace_.has_value();
  const std::string status = s.status.value_or("");
  if (ImGui::MenuItem(text(l, "clickToViewDetails").c_str())) actions.details = s;
  if (ImGui::MenuItem(text(l, "viewYaml").c_str()))
    actions.tabs.push_back({ObjectTabRequest::Yaml, target_of(s)});
  if (ImGui::MenuItem(text(l, "viewEvents").c_str()))
    actions.tabs.push_back({ObjectTabRequest::Events, target_of(s)});
  if ((s.kind == "StatefulSet" || s.kind == "DaemonSet") && namespaced &&
      ImGui::MenuItem(text(l, "restart").c_str())) {
    actions.restart = s;
  }
  if (s.kind == "Deployment" && namespaced) {
    ImGui::Separator();
    if (ImGui::MenuItem(text(l, "scale").c_str())) actions.scale = s;
    if (ImGui::MenuItem(text(l, "restart").c_str())) actions.restart = s;
  }
  ImGui::Separator();
  ImGui::PushStyleColor(ImGuiCol_Text, kRed);
  if (ImGui::MenuItem(text(l, "delete").c_str(), nullptr, false, status != "Terminating"))
    actions.remove = s;
  ImGui::PopStyleColor();
}

std::optional<FacetKind> facet_of(ColumnId c) {
  switch (c) {
    case ColumnId::Namespace:
      return FacetKind::Namespace;
    case ColumnId::Kind:
      return FacetKind::Kind;
    case ColumnId::Node:
      return FacetKind::Node;
    case ColumnId::Status:
      return FacetKind::Status;
    default:
      return std::nullopt;
  }
}

// The name filter (Name) or the facet values with their counts (the four
// facet columns), ticked values narrowing the list.
void filter_popup(ObjectListState& list, i18n::Language l, ColumnId c) {
  auto facet = facet_of(c);
  if (!facet) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s", list.filter.name_filter.c_str());
    ImGui::SetNextItemWidth(240);
    if (ImGui::InputTextWithHint("##name-filter", text(l, "facetNameContains").c_str(), buf,
                                 sizeof buf)) {
      list.filter.name_filter = buf;
      list.order_dirty = true;
    }
    if (!list.filter.name_filter.empty() && ImGui::SmallButton(text(l, "clearAll").c_str())) {
      list.filter.name_filter.clear();
      list.order_dirty = true;
    }
    return;
  }
  auto& cached = list.facet_cache[*facet];
  if (cached.first != list.generation || (cached.second.empty() && !list.rows.empty())) {
    cached = {list.generation, objects_model::facet_values(list.rows, *facet)};
  }
  const auto& values = cached.second;
  auto& selected = list.filter.facets[*facet];
  ImGui::TextColored(
      kMuted, "%s",
      i18n::tr_args(l, "facetValuesPresent", {{"count", std::to_string(values.size())}}).c_str());
  if (!selected.empty()) {
    ImGui::SameLine();
    if (ImGui::SmallButton(text(l, "clearAll").c_str())) {
      selected.clear();
      list.order_dirty = true;
    }
  }
  if (values.empty()) ImGui::TextColored(kMuted, "%s", text(l, "noResults").c_str());
  ImGui::BeginChild("facet-values", {240, std::min(300.0f, 24.0f * values.size() + 8)});
  for (const auto& [value, count] : values) {
    bool on = selected.contains(value);
    if (ImGui::Checkbox(value.c_str(), &on)) {
      objects_model::toggle_facet_value(list.filter, *facet, value);
      list.order_dirty = true;
    }
    ImGui::SameLine();
    ImGui::TextColored(kMuted, "%zu", count);
  }
  ImGui::EndChild();
}

void table(ObjectListState& list, i18n::Language l, ObjectListActions& actions) {
  const auto kinds = selected_kinds(list);
  auto set = objects_model::kind_columns(kinds);
  std::erase(set, ColumnId::Labels);
  const auto visible = objects_model::visible_columns(list.prefs, set);
  const bool labels = !objects_model::is_column_hidden(list.prefs, ColumnId::Labels);
  const int ncols = static_cast<int>(visible.size()) + 1 + (labels ? 1 : 0);
  std::string id = "objects-table";
  for (auto c : visible) id += std::string(":") + std::string(column_key(c));
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_ScrollX |
                                ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg |
                                ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;
  if (!ImGui::BeginTable(id.c_str(), ncols, flags)) return;
  ImGui::TableSetupScrollFreeze(1, 1);
  for (auto c : visible) {
    ImGui::TableSetupColumn(text(l, column_key(c)).c_str(), ImGuiTableColumnFlags_WidthFixed,
                            objects_model::column_width(list.prefs, c));
  }
  ImGui::TableSetupColumn("##actions", ImGuiTableColumnFlags_WidthFixed, 60);
  if (labels) {
    ImGui::TableSetupColumn(text(l, "labels").c_str(), ImGuiTableColumnFlags_WidthFixed,
                            objects_model::column_width(list.prefs, ColumnId::Labels));
  }
  // Header: titles with the sort glyph; a click cycles the sort.
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
  std::optional<ColumnId> clicked;
  for (std::size_t i = 0; i < visible.size(); ++i) {
    ImGui::TableSetColumnIndex(static_cast<int>(i));
    const ColumnId c = visible[i];
    const bool sorted = list.sort_column == c;
    std::string title = text(l, column_key(c));
    if (c == ColumnId::Name && !list.filter.name_filter.empty()) title += " (1)";
    if (auto f = facet_of(c);
        f && list.filter.facets.contains(*f) && !list.filter.facets.at(*f).empty()) {
      title += fmt::format(" ({})", list.filter.facets.at(*f).size());
    }
    if (objects_model::header_class(c) != HeaderClass::Plain) {
      title += sorted ? (list.descending ? " \xe2\x86\x93" : " \xe2\x86\x91") : " \xe2\x86\x95";
    }
    ImGui::PushStyleColor(ImGuiCol_Text, sorted ? ImGui::GetStyleColorVec4(ImGuiCol_Text) : kMuted);
    ImGui::PushID(static_cast<int>(c));
    if (objects_model::header_class(c) == HeaderClass::Filter) {
      if (ImGui::SmallButton("\xe2\x96\xbe")) ImGui::OpenPopup("objects-header-menu");
      ImGui::SameLine();
      if (ImGui::BeginPopup("objects-header-menu")) {
        filter_popup(list, l, c);
        ImGui::EndPopup();
      }
    }
    if (ImGui::Selectable(title.c_str(), false) &&
        objects_model::header_class(c) != HeaderClass::Plain) {
      clicked = c;
    }
    ImGui::PopID();
    ImGui::PopStyleColor();
  }
  if (labels) {
    ImGui::TableSetColumnIndex(ncols - 1);
    ImGui::TextColored(kMuted, "%s", text(l, "labels").c_str());
  }
  const std::int64_t now = now_seconds();
  const auto units = objects_list::usage_unit_labels(l);
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(list.order.size()));
  while (clipper.Step()) {
    for (int line = clipper.DisplayStart; line < clipper.DisplayEnd; ++line) {
      const ObjectRow& row = list.rows[list.order[static_cast<std::size_t>(line)]];
      ImGui::TableNextRow(ImGuiTableRowFlags_None, 22);
      ImGui::PushID(line);
      for (std::size_t i = 0; i < visible.size(); ++i) {
        ImGui::TableSetColumnIndex(static_cast<int>(i));
        const ColumnId c = visible[i];
        if (objects_model::is_usage_column(c)) {
          paint_usage_cell(
              objects_list::usage_cells(l, units, row, c, {&list.usage, &list.usage_errors}));
        } else if (c == ColumnId::Status) {
          status_cell(row, cell_text(l, row, c, now));
        } else if (c == ColumnId::Name) {
          const bool running = list.pending.contains(action_key(target_of(row.summary)));
          const std::string text = (running ? "\xe2\x80\xa6 " : "") + row.summary.name;
          if (ImGui::Selectable(
                  text.c_str(), false,
                  ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap)) {
            actions.details = row.summary;
          }
          if (ImGui::BeginPopupContextItem("row-menu")) {
            row_menu(row, l, actions);
            ImGui::EndPopup();
          }
        } else {
          ImGui::TextUnformatted(cell_text(l, row, c, now).c_str());
        }
      }
      ImGui::TableSetColumnIndex(static_cast<int>(visible.size()));
      if (ImGui::SmallButton("\xe2\x8b\xaf")) ImGui::OpenPopup("row-menu");
      if (labels) {
        ImGui::TableSetColumnIndex(ncols - 1);
        std::size_t shown = 0;
        for (const auto& [k, v] : row.summary.labels) {
          if (shown == 3) {
            ImGui::SameLine();
            ImGui::TextColored(kMuted, "+%zu", row.summary.labels.size() - 3);
            break;
          }
          if (shown) ImGui::SameLine();
          const std::string chip = k + "=" + v;
          if (ImGui::SmallButton(chip.c_str())) actions.toggle_label = chip;
          ++shown;
        }
      }
      ImGui::PopID();
    }
  }
  ImGui::EndTable();
  if (clicked) click_sort(list, *clicked);
}

void confirm_dialog(ObjectsTab& tab, i18n::Language l) {
  auto& list = tab.list();
  if (!list.confirm) return;
  if (!ImGui::IsPopupOpen("objects-confirm")) ImGui::OpenPopup("objects-confirm");
  if (!ImGui::BeginPopupModal("objects-confirm", nullptr, ImGuiWindowFlags_AlwaysAutoResize))
    return;
  auto& c = *list.confirm;
  const std::string kind = c.target.kind;
  bool go = false, cancel = false;
  switch (c.kind) {
    case PendingConfirm::Kind::Delete:
      ImGui::TextUnformatted(i18n::tr_args(l, "confirmDeleteTitle", {{"kind", kind}}).c_str());
      ImGui::TextUnformatted(c.target.name.c_str());
      ImGui::TextColored(kRed, "%s", text(l, "confirmDeleteWarning").c_str());
      break;
    case PendingConfirm::Kind::Restart:
      ImGui::TextUnformatted(i18n::tr_args(l, "confirmRestartTitle", {{"kind", kind}}).c_str());
      ImGui::TextUnformatted(c.target.name.c_str());
      ImGui::TextColored(kMuted, "%s", text(l, "confirmRestartInfo").c_str());
      break;
    case PendingConfirm::Kind::Scale:
      ImGui::TextUnformatted(text(l, "scaleDeployment").c_str());
      ImGui::TextUnformatted(c.target.name.c_str());
      if (ImGui::SmallButton("-")) c.count = std::max(0, c.count - 1);
      ImGui::SameLine();
      ImGui::SetNextItemWidth(100);
      ImGui::DragInt("##count", &c.count, 0.1f, 0, scale_upper_bound(c.current), "%d",
                     ImGuiSliderFlags_AlwaysClamp);
      ImGui::SameLine();
      if (ImGui::SmallButton("+")) c.count = std::min(scale_upper_bound(c.current), c.count + 1);
      if (c.count == 0 && c.current >= 1) {
        ImGui::SameLine();
        ImGui::TextColored(kAmber, "%s", text(l, "objectsScaleToZero").c_str());
      }
      break;
  }
  ImGui::Spacing();
  const char* ok_key = c.kind == PendingConfirm::Kind::Delete    ? "delete"
                       : c.kind == PendingConfirm::Kind::Restart ? "restart"
                                                                 : "scale";
  if (ImGui::Button(text(l, ok_key).c_str())) go = true;
  ImGui::SameLine();
  if (ImGui::Button(text(l, "cancel").c_str()) || ImGui::IsKeyPressed(ImGuiKey_Escape))
    cancel = true;
  if (go || cancel) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  if (go) tab.confirm_pending();
  if (cancel) list.confirm.reset();
}

}  // namespace

void ObjectsTab::draw(i18n::Language l) {
  language_ = l;
  ObjectListActions actions;
  header_row(list_, contexts_, l, options_.auto_refresh_enabled, options_.scope_picker);
  type_bar(list_);
  ImGui::Dummy({0, 4});
  const BodyState state = body_state(list_, contexts_);
  switch (state) {
    case BodyState::LoadingContexts:
      ImGui::Dummy({0, 32});
      centered_text(text(l, "loadingContexts"), &kMuted);
      break;
    case BodyState::NoContext:
      ImGui::Dummy({0, 32});
      centered_text(text(l, "emptyNoContextTitle"));
      centered_text(text(l, "emptyNoContextHint"), &kMuted);
      if (contexts_.error) centered_text(*contexts_.error, &kRed);
      if (options_.scope_picker && centered_button(text(l, "emptyChooseContext")))
        list_.open_contexts_dialog = true;
      break;
    case BodyState::NoType:
      ImGui::Dummy({0, 32});
      centered_text(text(l, "emptyNoTypeTitle"));
      centered_text(text(l, "emptyNoTypeHint"), &kMuted);
      break;
    case BodyState::Loading:
      ImGui::Dummy({0, 16});
      ImGui::TextColored(kMuted, "%s", text(l, "loading").c_str());
      break;
    case BodyState::ReadFailed:
      ImGui::TextColored(kRed, "%s", text(l, "objectsReadFailed").c_str());
      for (const auto& e : list_.errors) ImGui::TextColored(kMuted, "%s", e.c_str());
      ImGui::Dummy({0, 6});
      ImGui::TextColored(kMuted, "%s", text(l, "objectsReadFailedHint").c_str());
      if (ImGui::Button(text(l, "diagRetry").c_str())) list_.next_read = Clock::now();
      if (list_.busy) {
        ImGui::SameLine();
        ImGui::TextColored(kMuted, "%s", text(l, "loading").c_str());
      }
      break;
    case BodyState::NoObjects: {
      std::string kinds;
      for (const auto& t : list_.selected_types) kinds += (kinds.empty() ? "" : ", ") + t.kind;
      ImGui::Dummy({0, 32});
      centered_text(i18n::tr_args(l, "objectsNone", {{"kind", kinds}}));
      centered_text(text(l, "objectsNoneHint"), &kMuted);
      break;
    }
    case BodyState::Table:
    case BodyState::NoMatch:
      if (!list_.errors.empty()) {
        const std::string note = i18n::tr_plural(
            l, "objectsPartial", static_cast<std::int64_t>(list_.errors.size()), {});
        ImGui::TextColored(kAmber, "%s", note.c_str());
        if (ImGui::IsItemHovered()) {
          std::string all;
          for (const auto& e : list_.errors) all += (all.empty() ? "" : "\n") + e;
          ImGui::SetTooltip("%s", all.c_str());
        }
      }
      for (const auto& [context, error] : list_.usage_errors) {
        ImGui::TextColored(kMuted, "%s: %s", context.c_str(), error.c_str());
      }
      if (state == BodyState::Table) {
        table(list_, l, actions);
      } else {
        ImGui::Dummy({0, 32});
        centered_text(text(l, "noResults"));
        if (centered_button(text(l, "clearAll"))) actions.clear_filter = true;
      }
      break;
  }
  apply_actions(std::move(actions));
  confirm_dialog(*this, l);
}

}  // namespace quillfen::objects
