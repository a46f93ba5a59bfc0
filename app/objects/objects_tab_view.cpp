// Drawing of the objects tab with Dear ImGui: the list body's states, the
// table with its marker, data, actions and label cells, header drags and
// widths. The header, type bar and filter strip are in
// objects_view_header.cpp, the dialogs in objects_tab_dialogs.cpp.
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/i18n.hpp"
#include "app/metrics_server/assistant_view.hpp"
#include "app/objects/objects_list.hpp"
#include "app/objects/objects_tab.hpp"
#include "app/objects/objects_view.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/context_identity.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::objects {

namespace {

using objects_model::cell_text;
using objects_model::column_key;
using objects_view::text;

// Every table row is this high. The clipper and the scroll limit in table() both multiply it by
// the number of rows, so a cell whose content makes its row taller would shift the drawn lines
// away from the scroll position.
constexpr float kRowHeight = 26;
// The marker cell fills 26 of these 30 points: the bar takes the first 4, the icon starts at 8 and
// is 18 wide.
constexpr float kMarkerWidth = 30;
constexpr float kActionsWidth = 112;

using palette::P;

// table() reads this once per frame and hands it to all cells, so that ages in one frame count
// from the same moment. A clock set before 1970 gives 0, not a negative time.
std::int64_t seconds_since_epoch() {
  using namespace std::chrono;
  return std::max<std::int64_t>(
      0, duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

// Text wider than the room starts at the left edge, because the shift is never negative. With 400
// points free and a text of 100 the cursor moves 150 to the right. A null font keeps the current
// one.
void centered_text(const std::string& t, palette::Color colour, ImFont* font = nullptr) {
  // Pushed before measuring, since CalcTextSize uses the current font; the other way round a
  // heading would be centred by the width of body text.
  if (font) ImGui::PushFont(font);
  const float w = ImGui::CalcTextSize(t.c_str()).x;
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - w) * 0.5f));
  // The text goes in as an argument, not as the format, so a percent sign in a context's error
  // message is printed as it is.
  ImGui::TextColored(colour.vec4(), "%s", t.c_str());
  if (font) ImGui::PopFont();
}

bool centered_button(const std::string& label) {
  // The button's own width is rebuilt here, label plus padding on both sides, because the cursor
  // must be set before the button exists. A label with a "##" part would be measured with that
  // part and sit off centre.
  const float w = ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                       std::max(0.0f, (ImGui::GetContentRegionAvail().x - w) * 0.5f));
  return ImGui::Button(label.c_str());
}

// Kinds come in the order of selection and repeats are kept. Both table() and usage_warnings()
// derive their columns from this list, so a warning is judged by the same columns the table draws.
std::vector<std::string> selected_kinds(const ObjectListState& list) {
  std::vector<std::string> kinds;
  for (const auto& t : list.selected_types) kinds.push_back(t.kind);
  return kinds;
}

// Moves the cursor so that content `h` high sits in the middle of the row.
void centre_in_row(float h) {
  // The move is relative, so call it once per cell with the cursor still at the cell's top.
  // Content 16 high moves down by 4, and from a height of 24 up nothing moves. Push the font first
  // if the height comes from the text line.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (kRowHeight - h) * 0.5f - 1));
}

void tooltip(const std::string& t) {
  // The hover test looks at the item submitted last, so this has to follow directly after the item
  // or the EndGroup it explains.
  if (t.empty() || !ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(420);
  ImGui::TextUnformatted(t.c_str());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// A usage cell: an optional fill bar, the text in its level's colour and
// the tooltip that explains it.
void paint_usage_cell(const objects_list::UsageCell& cell) {
  const auto& p = P();
  using objects_list::UsageLevel;
  // The level wins over `muted`: a muted cell at warning level is still amber, and only a normal
  // one falls back to the muted or the text colour.
  const palette::Color colour = cell.level == UsageLevel::Critical  ? p.red
                                : cell.level == UsageLevel::Warning ? p.amber
                                : cell.muted                        ? p.muted
                                                                    : p.text;
  centre_in_row(ImGui::GetTextLineHeight());
  // The group turns bar, gap and text into one item, so the tooltip at the end answers over all of
  // them.
  ImGui::BeginGroup();
  if (cell.has_bar) {
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 at(pos.x, pos.y + std::floor((h - 4) / 2));
    // Shapes added to the draw list do not move the cursor. This reserves the bar's 28 points, so
    // that the text lands beside it and not on it.
    ImGui::Dummy({28, h});
    auto* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(at, {at.x + 28, at.y + 4}, p.border.u32(), 1);
    // At least one point is filled, so a tiny share still shows; a half fills 14 of 28. The upper
    // end is not limited here: a fraction above 1 would paint beyond the track.
    const float w = std::max(1.0f, 28 * cell.bar_fraction);
    dl->AddRectFilled(at, {at.x + w, at.y + 4},
                      cell.level == UsageLevel::Normal ? p.muted.u32() : colour.u32(), 1);
    ImGui::SameLine(0, 6);
  }
  ImGui::TextColored(colour.vec4(), "%s", cell.text.c_str());
  ImGui::EndGroup();
  tooltip(cell.tooltip);
}

// Context colour bar and kind icon.
void marker_cell(const ObjectRow& row) {
  // The bar is painted straight to the draw list from this saved position, 4 points below the
  // cell's top. The icon, 18 high, starts 3 below it, so both are centred on the same height.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const auto colours = context_identity::context_colors(row.summary.context);
  auto* dl = ImGui::GetWindowDrawList();
  const float top = pos.y + (kRowHeight - 16) * 0.5f - 1;
  dl->AddRectFilled({pos.x, top}, {pos.x + 4, top + 16}, colours.main.u32(), 1);
  ImGui::SetCursorScreenPos({pos.x + 8, pos.y + (kRowHeight - 18) * 0.5f - 1});
  widgets::draw_image(widgets::kind_icon(row.summary.kind), {18, 18});
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s\n%s", row.summary.kind.c_str(), row.summary.context.c_str());
}

void status_cell(const ObjectRow& row, const std::string& t) {
  const auto& p = P();
  centre_in_row(ImGui::GetTextLineHeight());
  // There is no default branch: a health class without a case of its own would leave the cell
  // empty.
  switch (row.health) {
    case HealthClass::Bad:
    case HealthClass::Progressing: {
      const palette::Color c = row.health == HealthClass::Bad ? p.red : p.amber;
      // The bold face is pushed before the text is measured and popped after it is painted, so the
      // chip is sized for the glyphs it really holds.
      ImGui::PushFont(fonts::strong());
      const ImVec2 ts = ImGui::CalcTextSize(t.c_str());
      const ImVec2 pos = ImGui::GetCursorScreenPos();
      // Six points on the left and right, one above and one below the text. The chip starts one
      // point higher, so its text stays at the height the cell was centred for.
      const ImVec2 size(ts.x + 12, ts.y + 2);
      ImGui::SetCursorScreenPos({pos.x, pos.y - 1});
      // Claims the chip's area in the layout; the rectangle and text painted next are draw-list
      // calls that take up no room by themselves.
      ImGui::Dummy(size);
      auto* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled({pos.x, pos.y - 1}, {pos.x + size.x, pos.y - 1 + size.y},
                        c.with_alpha(36).u32(), 4);
      dl->AddText({pos.x + 6, pos.y}, c.u32(), t.c_str());
      ImGui::PopFont();
      break;
    }
    case HealthClass::Neutral:
      ImGui::TextColored(p.muted.vec4(), "%s", t.c_str());
      break;
    case HealthClass::Good: {
      const ImVec2 pos = ImGui::GetCursorScreenPos();
      const float h = ImGui::GetTextLineHeight();
      // A box of 10 points holds the dot of radius 4.5 and is also the item the hover test below
      // asks about, so that test has to come before the status text is submitted.
      ImGui::Dummy({10, h});
      ImGui::GetWindowDrawList()->AddCircleFilled({pos.x + 5, pos.y + h * 0.5f}, 4.5f,
                                                  p.green.u32(), 16);
      if (ImGui::IsItemHovered()) widgets::tooltip(t);
      ImGui::SameLine(0, 6);
      ImGui::TextColored(p.muted.vec4(), "%s", t.c_str());
      break;
    }
  }
}

// Deployments and StatefulSets take the colour from the row's health; a pod compares its container
// counts, so 1 of 2 is amber and 2 of 2 the normal text colour. The pod branch has no red, and
// other kinds stay in the text colour.
palette::Color ready_colour(const ObjectRow& row) {
  const auto& p = P();
  const auto& s = row.summary;
  if (s.deployment_details || s.statefulset_details) {
    if (row.health == HealthClass::Bad) return p.red;
    if (row.health == HealthClass::Progressing) return p.amber;
    return p.text;
  }
  if (!s.pod_details) return p.text;
  return s.pod_details->ready_containers < s.pod_details->total_containers ? p.amber : p.text;
}

// Draws the columns that table() does not handle itself: usage, Status and Name are picked out
// before this is called. A new column needs a case here only if the plain text of the default
// branch does not suit it.
void data_cell(i18n::Language l, const ObjectRow& row, ColumnId c, std::int64_t now) {
  const auto& p = P();
  const std::string t = cell_text(l, row, c, now);
  switch (c) {
    case ColumnId::Namespace:
    case ColumnId::Kind:
    case ColumnId::Age:
      centre_in_row(ImGui::GetTextLineHeight());
      ImGui::TextColored(p.muted.vec4(), "%s", t.c_str());
      return;
    case ColumnId::Node:
    case ColumnId::ClusterIp:
    case ColumnId::ExternalIp:
    case ColumnId::Volume:
    case ColumnId::Claim:
    case ColumnId::InternalIp:
      // The mono font goes in before the centring, because the line height that centring uses
      // belongs to the current font.
      ImGui::PushFont(fonts::mono());
      centre_in_row(ImGui::GetTextLineHeight());
      ImGui::TextUnformatted(t.c_str());
      ImGui::PopFont();
      return;
    case ColumnId::Ready:
      centre_in_row(ImGui::GetTextLineHeight());
      ImGui::TextColored(ready_colour(row).vec4(), "%s", t.c_str());
      return;
    case ColumnId::Restarts: {
      // A row without pod details counts as 0 restarts. The number is printed from this sum, not
      // from the cell text made above, so number and colour cannot disagree.
      const std::int64_t sum = row.summary.pod_details ? row.summary.pod_details->restarts : 0;
      centre_in_row(ImGui::GetTextLineHeight());
      // 0 is muted, 1 to 4 use the text colour and 5 or more turn amber.
      ImGui::TextColored((sum == 0   ? p.muted
                          : sum >= 5 ? p.amber
                                     : p.text)
                             .vec4(),
                         "%lld", static_cast<long long>(sum));
      return;
    }
    case ColumnId::UpToDate:
    case ColumnId::Available:
    case ColumnId::Active:
    case ColumnId::Data: {
      // Numbers are set against the right edge with 4 points to spare: in 60 free points a number
      // 14 wide moves 42 to the right. One too wide for its column starts at the left.
      const float w = ImGui::CalcTextSize(t.c_str()).x;
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                           std::max(0.0f, ImGui::GetContentRegionAvail().x - w - 4));
      centre_in_row(ImGui::GetTextLineHeight());
      ImGui::TextUnformatted(t.c_str());
      return;
    }
    default:
      centre_in_row(ImGui::GetTextLineHeight());
      ImGui::TextUnformatted(t.c_str());
  }
}

// A label as a rounded chip: key and "=" muted, the value in the text colour.
bool label_chip(const std::string& label, bool selected, float row_top) {
  const auto& p = P();
  ImGui::PushFont(fonts::small());
  // Split at the first "=", which stays with the key: "app=web" gives "app=" and "web". A label
  // without one is all key with an empty value.
  const auto eq = label.find('=');
  const std::string key = eq == std::string::npos ? label : label.substr(0, eq + 1);
  const std::string value = eq == std::string::npos ? "" : label.substr(eq + 1);
  const ImVec2 ks = ImGui::CalcTextSize(key.c_str());
  const ImVec2 vs = ImGui::CalcTextSize(value.c_str());
  const ImVec2 size(ks.x + vs.x + 12, ks.y + 4);
  // The height is set from the row's top for each chip. SameLine returns to the height of the chip
  // before, where the centring offset is already included, so adding it again would step the chips
  // downwards.
  ImGui::SetCursorPosY(row_top + std::max(0.0f, (kRowHeight - size.y) * 0.5f - 1));
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The label is also the button's id, so it must be unique within a row; the id that table()
  // pushes per line keeps equal labels of different rows apart.
  const bool clicked = ImGui::InvisibleButton(label.c_str(), size);
  // A chip scrolled out of view skips only its painting. The button above is submitted in any
  // case, so the layout stays the same.
  if (ImGui::IsRectVisible(pos, {pos.x + size.x, pos.y + size.y})) {
    auto* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(pos, {pos.x + size.x, pos.y + size.y}, (selected ? p.border : p.bg2).u32(),
                      9);
    dl->AddRect(pos, {pos.x + size.x, pos.y + size.y}, (selected ? p.text : p.border).u32(), 9, 0,
                1);
    dl->AddText({pos.x + 6, pos.y + 2}, p.muted.u32(), key.c_str());
    dl->AddText({pos.x + 6 + ks.x, pos.y + 2}, p.text.u32(), value.c_str());
  }
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    widgets::tooltip(label);
  }
  ImGui::PopFont();
  return clicked;
}

void labels_cell(i18n::Language l, const ObjectRow& row, const ObjectFilter& filter,
                 ObjectListActions& actions) {
  const auto& labels = row.summary.labels;
  if (labels.empty()) {
    centre_in_row(ImGui::GetTextLineHeight());
    ImGui::TextColored(P().muted.vec4(), "-");
    return;
  }
  // Every chip of the row is placed from the row's top, not from the last one.
  const float row_top = ImGui::GetCursorPosY();
  std::size_t shown = 0;
  std::string all;
  for (const auto& [k, v] : labels) {
    const std::string chip = k + "=" + v;
    // Every label goes into this text, also those past the third, for the tooltip of the "more"
    // note. That is why the loop below skips with continue and does not break.
    all += (all.empty() ? "" : ", ") + chip;
    if (shown == 3) continue;
    if (shown) ImGui::SameLine(0, 4);
    // A chip counts as selected only if the filter holds exactly the same "key=value" text, which
    // is also the form a click records.
    const bool selected = std::find(filter.label_filters.begin(), filter.label_filters.end(),
                                    chip) != filter.label_filters.end();
    // The click is only noted. The filter changes when draw() applies the actions at its end, not
    // while this loop still reads it.
    if (label_chip(chip, selected, row_top)) actions.toggle_label = chip;
    ++shown;
  }
  // With 5 labels three chips are shown and the note counts 2, while its tooltip lists all 5.
  if (labels.size() > 3) {
    ImGui::SameLine(0, 6);
    ImGui::PushFont(fonts::small());
    ImGui::SetCursorPosY(row_top + (kRowHeight - ImGui::GetTextLineHeight()) * 0.5f - 1);
    ImGui::TextColored(
        P().muted.vec4(), "%s",
        i18n::tr_args(l, "moreLabels", {{"count", std::to_string(labels.size() - 3)}}).c_str());
    ImGui::PopFont();
    tooltip(all);
  }
}

// What a chosen entry or button records.
void record(objects_model::RowAction action, const ObjectSummary& s, ObjectListActions& actions) {
  using objects_model::RowAction;
  using tab_request::ObjectTabRequest;
  // Requests for other tabs go into a list and carry only the object's target; the direct actions
  // below keep a copy of the whole summary, which does not depend on the row living on.
  auto tab = [&](ObjectTabRequest kind) { actions.tabs.push_back({kind, target_of(s)}); };
  // Nothing is carried out here. The table and the row menu may be halfway through a row, so the
  // choice waits in `actions` until draw() passes it to apply_actions.
  switch (action) {
    case RowAction::Details: actions.details = s; break;
    case RowAction::Yaml: tab(ObjectTabRequest::Yaml); break;
    case RowAction::Restart: actions.restart = s; break;
    case RowAction::Scale: actions.scale = s; break;
    case RowAction::Events: tab(ObjectTabRequest::Events); break;
    case RowAction::Logs: tab(ObjectTabRequest::Logs); break;
    case RowAction::Terminal: tab(ObjectTabRequest::Terminal); break;
    case RowAction::Metrics: tab(ObjectTabRequest::Metrics); break;
    case RowAction::Startup: tab(ObjectTabRequest::StartupBreakdown); break;
    case RowAction::AskAi: tab(ObjectTabRequest::AskAi); break;
    case RowAction::Delete: actions.remove = s; break;
    case RowAction::Separator: break;
  }
}

// Yaml and Separator fall to the default. An action added without a case gets the Yaml icon with
// no other sign, so add it here too.
widgets::Icon icon_of(objects_model::RowAction action) {
  using objects_model::RowAction;
  switch (action) {
    case RowAction::Details:
      return widgets::Icon::Info;
    case RowAction::Restart:
      return widgets::Icon::Refresh;
    case RowAction::Startup:
      return widgets::Icon::Clock;
    case RowAction::Scale: return widgets::Icon::Scale;
    case RowAction::Events: return widgets::Icon::Event;
    case RowAction::Logs: return widgets::Icon::Log;
    case RowAction::Terminal: return widgets::Icon::Terminal;
    case RowAction::Metrics: return widgets::Icon::Metrics;
    case RowAction::Delete: return widgets::Icon::Delete;
    case RowAction::AskAi: return widgets::Icon::Info;
    default: return widgets::Icon::Yaml;
  }
}

// The row's icon buttons; a greyed one still tells why on hover.
void actions_cell(i18n::Language l, const ObjectRow& row, ObjectListActions& actions) {
  const auto& p = P();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4, ImGui::GetStyle().ItemSpacing.y});
  // Taken once before the first button and set again for each, since the icons share one height: 5
  // points below the cell's top for an icon of 14.
  const float y = ImGui::GetCursorPosY() + (kRowHeight - 14) * 0.5f - 1;
  bool first = true;
  for (const auto& entry : objects_model::row_button_entries(row.summary)) {
    if (!first) ImGui::SameLine(0, 8);
    first = false;
    ImGui::SetCursorPosY(y);
    auto image = widgets::icon_image(icon_of(entry.action));
    const bool red = entry.action == objects_model::RowAction::Delete;
    // Disabled is tested first, so a delete that is not possible is grey and not red.
    image.tint = !entry.enabled ? p.border : red ? p.red : p.muted;
    // The action's number serves as the id, which works as long as an action appears once among a
    // row's buttons; the line id pushed by table() separates the rows.
    const std::string id = std::to_string(static_cast<int>(entry.action));
    // The button call stands first in the condition, so a disabled entry is still drawn with its
    // hint and only its click is dropped.
    if (image.button(id.c_str(), text(l, entry.key)) && entry.enabled)
      record(entry.action, row.summary, actions);
  }
  ImGui::PopStyleVar();
}

// One entry of a menu: its icon (14 points, muted, or red for a delete),
// then its text; a click on an enabled entry closes the menu and answers true.
bool menu_item(const std::string& label, widgets::Icon icon, bool enabled, bool red) {
  const auto& p = P();
  const float line = ImGui::GetTextLineHeight();
  const float gap = 6;
  // Remembered before the selectable moves the cursor, because icon and text are painted over it
  // afterwards.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float text_w = ImGui::CalcTextSize(label.c_str()).x;
  // The "##" hides the label from the selectable and leaves it as the id, so two entries of one
  // menu need different labels. The size counts icon, gap and text (14 + 6 + 80 for a text of 80),
  // which lets the popup grow wide enough for the painted text.
  const bool clicked =
      ImGui::Selectable(("##" + label).c_str(), false,
                        enabled ? ImGuiSelectableFlags_None : ImGuiSelectableFlags_Disabled,
                        ImVec2(14 + gap + text_w, line));
  auto image = widgets::icon_image(icon);
  image.tint = !enabled ? p.border : red ? p.red : p.muted;
  image.paint(ImGui::GetWindowDrawList(), ImVec2(start.x, start.y + (line - 14) * 0.5f));
  const ImU32 colour = !enabled ? ImGui::GetColorU32(ImGuiCol_TextDisabled)
                       : red    ? p.red.u32()
                                : ImGui::GetColorU32(ImGuiCol_Text);
  ImGui::GetWindowDrawList()->AddText(ImVec2(start.x + 14 + gap, start.y), colour, label.c_str());
  return clicked && enabled;
}

// Has to run between the popup's begin and end calls in table(). Separators are skipped before
// menu_item, as they have neither text nor click.
void row_menu(const ObjectRow& row, i18n::Language l, ObjectListActions& actions) {
  capture::ViewScope scope("row-menu");
  for (const auto& entry : objects_model::row_menu_entries(row.summary)) {
    if (entry.action == objects_model::RowAction::Separator) {
      ImGui::Separator();
      continue;
    }
    if (menu_item(text(l, entry.key), icon_of(entry.action), entry.enabled,
                  entry.action == objects_model::RowAction::Delete))
      record(entry.action, row.summary, actions);
  }
}

// No value means the column has no facet. filter_popup() then shows the name input, so a further
// column with a filter marker needs either a facet here or a field of its own there.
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
  const auto& p = P();
  // An empty item that gives the popup its least width, whichever of the two contents follows.
  ImGui::Dummy({240, 0});
  auto facet = facet_of(c);
  if (!facet) {
    // The field edits a character array, which is refilled from the filter each frame and holds
    // 255 bytes and the closing zero.
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s", list.filter.name_filter.c_str());
    ImGui::SetNextItemWidth(240);
    if (ImGui::InputTextWithHint("##name-filter", text(l, "facetNameContains").c_str(), buf,
                                 sizeof buf)) {
      list.filter.name_filter = buf;
      // Marks the display order as outdated; `order` was made for the old filter and is what the
      // table walks through. Any change to the filter here has to set it.
      list.order_dirty = true;
    }
    if (!list.filter.name_filter.empty() && ImGui::SmallButton(text(l, "clearAll").c_str())) {
      list.filter.name_filter.clear();
      list.order_dirty = true;
    }
    return;
  }
  auto& cached = list.facet_cache[*facet];
  // Values are counted again when the rows have a new generation. The second test covers an entry
  // just created by the lookup above: its generation 0 may equal the list's, but its values are
  // empty although there are rows.
  if (cached.first != list.generation || (cached.second.empty() && !list.rows.empty())) {
    cached = {list.generation, objects_model::facet_values(list.rows, *facet)};
  }
  const auto& values = cached.second;
  // The lookup creates an empty set the first time a facet's popup opens. A facet being present
  // therefore does not mean it filters, which is why the header below also asks whether its set is
  // empty.
  auto& selected = list.filter.facets[*facet];
  ImGui::PushFont(fonts::small());
  ImGui::TextColored(
      p.muted.vec4(), "%s",
      i18n::tr_args(l, "facetValuesPresent", {{"count", std::to_string(values.size())}}).c_str());
  ImGui::PopFont();
  if (!selected.empty()) {
    ImGui::SameLine();
    if (ImGui::SmallButton(text(l, "clearAll").c_str())) {
      selected.clear();
      list.order_dirty = true;
    }
  }
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s", list.facet_search.c_str());
  ImGui::SetNextItemWidth(240);
  if (ImGui::InputTextWithHint("##facet-search", text(l, "search").c_str(), buf, sizeof buf))
    list.facet_search = buf;
  // Both sides are compared in lower case, so "prod" finds "Production"; an empty search lists
  // every value.
  const std::string needle = objects_model::lower(list.facet_search);
  // Holds pointers into the cached values, so the cache entry must not be recounted between here
  // and the end of the loop below.
  std::vector<const std::pair<std::string, std::size_t>*> listed;
  for (const auto& v : values)
    if (needle.empty() || objects_model::lower(v.first).find(needle) != std::string::npos)
      listed.push_back(&v);
  if (listed.empty()) {
    ImGui::TextColored(p.muted.vec4(), "%s", text(l, "noResults").c_str());
    return;
  }
  // 24 points per value plus 8, up to 300: 5 values take 128 points, and from 13 on (320) the list
  // scrolls.
  ImGui::BeginChild("facet-values", {240, std::min(300.0f, 24.0f * listed.size() + 8)});
  for (const auto* v : listed) {
    // The checkbox works on this copy. The real change goes through toggle_facet_value, and the
    // tick is read from the filter again in the next frame.
    bool on = selected.contains(v->first);
    if (ImGui::Checkbox(v->first.c_str(), &on)) {
      objects_model::toggle_facet_value(list.filter, *facet, v->first);
      list.order_dirty = true;
    }
    ImGui::SameLine(ImGui::GetContentRegionMax().x - 30);
    ImGui::PushFont(fonts::small());
    ImGui::TextColored(p.muted.vec4(), "%zu", v->second);
    ImGui::PopFont();
  }
  ImGui::EndChild();
}

// The width the widest name of the rows shown needs in the name cell's face,
// measured again only when the order changed.
float widest_name(ObjectListState& list) {
  // Measuring is a pass over all rows shown, not only those in view, and width_of asks for the
  // result several times a frame. The order's number tells whether the stored width still holds.
  if (list.widest_name && list.widest_name->first == list.order_generation)
    return list.widest_name->second;
  // Has to be the face the name cell uses in table(), or the column would be sized for other
  // glyphs.
  ImGui::PushFont(fonts::get(fonts::Face::Mono, fonts::kBody));
  float widest = 0;
  for (const std::uint32_t i : list.order)
    widest = std::max(widest, ImGui::CalcTextSize(list.rows[i].summary.name.c_str()).x);
  ImGui::PopFont();
  // A point to spare, so that the widest is not cut by rounding.
  if (widest > 0) widest = std::ceil(widest) + 1;
  list.widest_name = {list.order_generation, widest};
  return widest;
}

void table(ObjectListState& list, i18n::Language l, ObjectListActions& actions) {
  const auto& p = P();
  auto set = objects_model::kind_columns(selected_kinds(list));
  // Labels are not an ordinary column here: they are drawn last, after the actions, with a width
  // of their own, so they must not turn up among the movable ones.
  std::erase(set, ColumnId::Labels);
  const auto visible = objects_model::visible_columns(list.prefs, set);
  const bool labels = !objects_model::is_column_hidden(list.prefs, ColumnId::Labels);
  const float avail = ImGui::GetContentRegionAvail().x;
  // The name column fills the room the others leave until it is given a width.
  const bool name_stored = list.prefs.widths.contains(std::string(column_key(ColumnId::Name)));
  // What the other columns take, each with 8 points added for its spacing; auto_name_width gets it
  // together with the room available.
  float others = 0;
  for (auto c : visible)
    if (c != ColumnId::Name) others += objects_model::column_width(list.prefs, c) + 8;
  auto width_of = [&](ColumnId c) {
    if (c == ColumnId::Name && !name_stored)
      return objects_list::auto_name_width(avail, others, labels, widest_name(list));
    return objects_model::column_width(list.prefs, c);
  };
  // The fixed part is 30 + 112 + 16 = 158. With columns of 200 and 60 the sum is 158 + 208 + 68 =
  // 434, so in 1000 points the labels get 566. They never get less than 80, and the table then
  // scrolls sideways.
  float used = kMarkerWidth + kActionsWidth + 16;
  for (auto c : visible) used += width_of(c) + 8;
  // Column 0 is the marker, visible column i sits at i + 1, the actions follow at visible.size() +
  // 1, and the labels, if shown, are last. The set-up calls, the header and the rows all rely on
  // this order.
  const int ncols = static_cast<int>(visible.size()) + 2 + (labels ? 1 : 0);
  // Dear ImGui keeps column widths under the table's id. With the columns and the room in steps of
  // 160 points in the id, another column set or a clearly resized window starts a new table from
  // the widths set up below; 1000 points give step 6, 1120 give 7.
  std::string id = "objects-table";
  for (auto c : visible) id += std::string(":") + std::string(column_key(c));
  id += fmt::format(":{}:{}", labels, static_cast<int>(avail / 160));
  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_ScrollX |
                                ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg |
                                ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;
  // Three colours are pushed here, and both ways out of the function pop three.
  ImGui::PushStyleColor(ImGuiCol_TableRowBg, p.bg1.vec4());
  ImGui::PushStyleColor(ImGuiCol_TableRowBgAlt, p.bg0.with_alpha(90).vec4());
  ImGui::PushStyleColor(ImGuiCol_TableBorderLight, p.border.vec4());
  // When the rows shrank (a search typed after scrolling far down), the
  // scroll position is brought within the new rows in this frame, not the
  // next one: otherwise the clipper finds no row to draw.
  if (ImGuiTable* last = ImGui::TableFindByID(ImGui::GetID(id.c_str()));
      last && last->InnerWindow) {
    // The window the table scrolled in when it was last drawn. Its height and scroll position are
    // compared with the new content: 10 rows are 260 points plus the header, so in a view of 400
    // the limit is 0 and any older scroll goes back to the top.
    const ImGuiWindow* inner = last->InnerWindow;
    const float content =
        ImGui::GetFrameHeight() + kRowHeight * static_cast<float>(list.order.size());
    const float max_scroll = std::max(0.0f, content - inner->InnerRect.GetHeight());
    // The -1 leaves the sideways scroll as it is. The call applies to the next window begun, so it
    // must stand before BeginTable.
    if (inner->Scroll.y > max_scroll) ImGui::SetNextWindowScroll(ImVec2(-1.0f, max_scroll));
  }
  const bool open = ImGui::BeginTable(id.c_str(), ncols, flags);
  // EndTable belongs only to a table that opened, so this way out pops the colours and nothing
  // else.
  if (!open) {
    ImGui::PopStyleColor(3);
    return;
  }
  // The marker and the first visible column stay in place when scrolling sideways, the header row
  // when scrolling down.
  ImGui::TableSetupScrollFreeze(2, 1);
  ImGui::TableSetupColumn(
      "##marker", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, kMarkerWidth);
  for (auto c : visible)
    ImGui::TableSetupColumn(text(l, column_key(c)).c_str(), ImGuiTableColumnFlags_WidthFixed,
                            width_of(c));
  ImGui::TableSetupColumn("##actions",
                          ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize,
                          kActionsWidth);
  if (labels)
    ImGui::TableSetupColumn("##labels", ImGuiTableColumnFlags_WidthFixed,
                            std::max(80.0f, avail - used));
  // The name column without a stored width follows what it is given (its
  // width in a table only starts from the one set up), so that rows with a
  // longer name widen it; not while the pointer is down, when it may be
  // being dragged.
  const bool held = ImGui::IsAnyMouseDown() && !ImGui::GetDragDropPayload();
  // The width is written straight into the table's column, offset by one for the marker, because
  // the value given at set-up counts only when the table is new.
  if (!name_stored && !held)
    if (ImGuiTable* t = ImGui::GetCurrentTable())
      for (std::size_t i = 0; i < visible.size(); ++i)
        if (visible[i] == ColumnId::Name)
          t->Columns[static_cast<int>(i) + 1].WidthRequest = width_of(ColumnId::Name);

  // Header: titles with the sort glyph; a click cycles the sort, a drag
  // moves the column, the marker opens the column's filter.
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 24);
  // Clicks and drops are collected and carried out after EndTable. Sorting or moving a column
  // inside the loop would change the list while the header and rows are still drawn from it.
  std::optional<ColumnId> clicked;
  std::optional<std::pair<ColumnId, bool>> dropped;  // target, after
  std::optional<ColumnId> dragged;
  for (std::size_t i = 0; i < visible.size(); ++i) {
    ImGui::TableSetColumnIndex(static_cast<int>(i) + 1);
    const ColumnId c = visible[i];
    const bool sorted = list.sort_column == c;
    const auto cls = objects_model::header_class(c);
    std::string title = text(l, column_key(c));
    // The name filter is a single text and counts as 1; a facet shows how many values are ticked,
    // so two chosen statuses give "(2)".
    if (c == ColumnId::Name && !list.filter.name_filter.empty()) title += " (1)";
    if (auto f = facet_of(c);
        f && list.filter.facets.contains(*f) && !list.filter.facets.at(*f).empty()) {
      title += fmt::format(" ({})", list.filter.facets.at(*f).size());
    }
    if (cls != HeaderClass::Plain)
      title += sorted ? (list.descending ? " \xe2\x86\x93" : " \xe2\x86\x91") : "";
    // All filter markers have the same label, so the column's number keeps their ids apart. The
    // popup is opened and begun inside this same scope, as its id depends on it.
    ImGui::PushID(static_cast<int>(c));
    const std::string popup = "objects-header-menu" + std::string(column_key(c));
    if (cls == HeaderClass::Filter) {
      const bool active = c == ColumnId::Name
                              ? !list.filter.name_filter.empty()
                              : (facet_of(c) && list.filter.facets.contains(*facet_of(c)) &&
                                 !list.filter.facets.at(*facet_of(c)).empty());
      ImGui::PushStyleColor(ImGuiCol_Text, (active ? p.accent : p.muted).vec4());
      ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
      if (ImGui::SmallButton("\xe2\x96\xbe")) ImGui::OpenPopup(popup.c_str());
      ImGui::PopStyleColor(2);
      ImGui::SameLine(0, 2);
      if (ImGui::BeginPopup(popup.c_str())) {
        filter_popup(list, l, c);
        ImGui::EndPopup();
      }
    }
    ImGui::PushFont(fonts::small());
    ImGui::PushStyleColor(ImGuiCol_Text, (sorted ? p.text : p.muted).vec4());
    // A plain column's title is a selectable too and only ignores the click, because the drag
    // source and target below attach to this item.
    if (ImGui::Selectable(title.c_str(), false, 0, {0, 18}) && cls != HeaderClass::Plain)
      clicked = c;
    ImGui::PopStyleColor();
    ImGui::PopFont();
    // Refers to the title just submitted, so no other item may come between. The payload is copied
    // by Dear ImGui, which lets it point at a local variable.
    if (ImGui::BeginDragDropSource()) {
      ImGui::SetDragDropPayload("objects-column-drag", &c, sizeof c);
      ImGui::TextUnformatted(text(l, column_key(c)).c_str());
      ImGui::EndDragDropSource();
    }
    if (ImGui::BeginDragDropTarget()) {
      const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
      // The half of the title under the pointer decides the side: for a title from 100 to 200, a
      // pointer at 160 drops the column after it, one at 140 before it.
      const bool after = ImGui::GetMousePos().x > (min.x + max.x) * 0.5f;
      // Accepting before delivery makes the payload available while the pointer only hovers, which
      // is what draws the insertion line. The move itself is noted in the frame the button is
      // released.
      if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(
              "objects-column-drag", ImGuiDragDropFlags_AcceptBeforeDelivery |
                                         ImGuiDragDropFlags_AcceptNoDrawDefaultRect)) {
        const float x = after ? max.x + 2 : min.x - 2;
        ImGui::GetWindowDrawList()->AddRectFilled({x - 1, min.y - 2}, {x + 1, max.y + 2},
                                                  p.accent.u32());
        if (payload->IsDelivery()) {
          dragged = *static_cast<const ColumnId*>(payload->Data);
          dropped = {{c, after}};
        }
      }
      ImGui::EndDragDropTarget();
    }
    ImGui::PopID();
  }
  if (labels) {
    ImGui::TableSetColumnIndex(ncols - 1);
    ImGui::PushFont(fonts::small());
    ImGui::TextColored(p.muted.vec4(), "%s", text(l, "labels").c_str());
    ImGui::PopFont();
  }

  const std::int64_t now = seconds_since_epoch();
  const auto units = objects_list::usage_unit_labels(l);
  // Holds pointers to the list's usage maps and copies nothing, so the maps must stay as they are
  // until the rows are drawn.
  const objects_list::UsageResults usage{&list.usage, &list.usage_errors};
  ImGuiListClipper clipper;
  // With the row height known in advance, only the lines in view are submitted, and the cost of a
  // frame does not grow with the length of the list.
  clipper.Begin(static_cast<int>(list.order.size()), kRowHeight);
  while (clipper.Step()) {
    for (int line = clipper.DisplayStart; line < clipper.DisplayEnd; ++line) {
      // `line` is a position on screen, and `order` turns it into an index into `rows`. An order
      // made for other rows would point at the wrong object or past the end, so the two must be
      // replaced together.
      const ObjectRow& row = list.rows[list.order[static_cast<std::size_t>(line)]];
      ImGui::TableNextRow(ImGuiTableRowFlags_None, kRowHeight);
      ImGui::PushID(line);
      ImGui::TableSetColumnIndex(0);
      marker_cell(row);
      for (std::size_t i = 0; i < visible.size(); ++i) {
        ImGui::TableSetColumnIndex(static_cast<int>(i) + 1);
        const ColumnId c = visible[i];
        // Usage, Status and Name have cells of their own; all else goes to data_cell. The labels
        // never get here, as they were taken out of the set above.
        if (objects_model::is_usage_column(c)) {
          paint_usage_cell(objects_list::usage_cells(l, units, row, c, usage));
        } else if (c == ColumnId::Status) {
          status_cell(row, cell_text(l, row, c, now));
        } else if (c == ColumnId::Name) {
          // The key is the one a running action is kept under, so the spinner stands on the object
          // even if its row has moved.
          const bool running = list.pending.contains(action_key(target_of(row.summary)));
          centre_in_row(ImGui::GetTextLineHeight());
          if (running) {
            widgets::spinner(12);
            ImGui::SameLine(0, 4);
          }
          ImGui::PushFont(fonts::get(fonts::Face::Mono, fonts::kBody));
          // A name wider than its column ends with an ellipsis: generated
          // names differ at their end, and cut unmarked they read alike.
          const std::string& name = row.summary.name;
          // Fitted to what is left of the cell, and so after the spinner, which takes its share
          // first.
          const std::string shown = widgets::fit_text(name, ImGui::GetContentRegionAvail().x);
          // Only the part before "##" is shown; the full name goes into the id. The selectable
          // covers the whole row, and allowing overlap lets the action buttons and label chips
          // drawn later on top of it still receive their clicks.
          const bool open_details = ImGui::Selectable(
              (shown + "##" + name).c_str(), false,
              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap);
          ImGui::PopFont();
          // The selectable spans the row: its hint only over the name itself,
          // with the whole name when it is cut.
          if (ImGui::IsItemHovered() &&
              (ImGui::TableGetColumnFlags() & ImGuiTableColumnFlags_IsHovered))
            widgets::tooltip(shown == name ? text(l, "clickToViewDetails")
                                           : name + "\n" + text(l, "clickToViewDetails"));
          if (open_details) actions.details = row.summary;
          // A capture's preset opens the menu of its row, beside the name.
          if (list.menu_preset && *list.menu_preset == action_key(target_of(row.summary))) {
            // Cleared as soon as it matches, so the menu opens once and can be closed again. The
            // popup must be opened under the same name and in the same id scope as the begin call
            // below.
            list.menu_preset.reset();
            ImGui::OpenPopup("row-menu");
            ImGui::SetNextWindowPos(ImGui::GetItemRectMax());
          }
          // Belongs to the row-wide selectable, so a right click anywhere on the row outside its
          // other items opens the menu.
          if (ImGui::BeginPopupContextItem("row-menu")) {
            row_menu(row, l, actions);
            ImGui::EndPopup();
          }
        } else {
          data_cell(l, row, c, now);
        }
      }
      ImGui::TableSetColumnIndex(static_cast<int>(visible.size()) + 1);
      actions_cell(l, row, actions);
      if (labels) {
        ImGui::TableSetColumnIndex(ncols - 1);
        labels_cell(l, row, list.filter, actions);
      }
      ImGui::PopID();
    }
  }
  // Widths the user dragged: kept once they differ by a point from what
  // the column had; the name column without a stored width follows the room.
  if (ImGuiTable* t = ImGui::GetCurrentTable()) {
    for (std::size_t i = 0; i < visible.size(); ++i) {
      const ColumnId c = visible[i];
      ImGuiTableColumn& col = t->Columns[static_cast<int>(i) + 1];
      // A name column is never narrower than 130 points, any other never below 40. The limit is
      // written back to the table, so a drag stops there.
      const float floor = c == ColumnId::Name ? 130.0f : 40.0f;
      if (col.WidthRequest > 0 && col.WidthRequest < floor) col.WidthRequest = floor;
      const float d = col.WidthRequest;
      const std::string key(column_key(c));
      const bool auto_name = c == ColumnId::Name && !name_stored;
      // Widths are stored only while a mouse button is down and nothing is being dragged and
      // dropped, so neither automatic sizing nor moving a column passes for a resize.
      if (held) {
        // What the width is compared with: the column's width from the preferences or, for a name
        // column that sizes itself, the one seen in the frame before.
        float reference = objects_model::column_width(list.prefs, c);
        if (auto_name) reference = list.last_name_width.value_or(d);
        if (auto_name) list.last_name_width = d;
        // A column at 300 dragged to 312 is stored as 312; a difference below one point is taken
        // as rounding. The lower bound also leaves out a column whose width has not been set yet.
        if (d >= 24 && std::fabs(d - reference) >= 1) {
          list.prefs.widths[key] = d;
          list.prefs_dirty = true;
        }
      } else if (auto_name) {
        // Keeps the automatic width up to date between drags, so the next press starts its
        // comparison from what is on screen.
        list.last_name_width = d;
      }
    }
  }
  ImGui::EndTable();
  ImGui::PopStyleColor(3);
  // Takes effect from the next frame on; the rows of this one are already drawn.
  if (clicked) click_sort(list, *clicked);
  if (dropped && dragged) {
    const ColumnPrefs before = list.prefs;
    objects_model::move_column(list.prefs, visible, *dragged, dropped->first, dropped->second);
    // Dropping a column where it already was leaves the preferences equal, and then there is
    // nothing to save.
    if (list.prefs != before) list.prefs_dirty = true;
  }
}

// The read-failed box: a framed card with the errors and Retry.
void read_failed_box(ObjectListState& list, i18n::Language l) {
  const auto& p = P();
  auto* dl = ImGui::GetWindowDrawList();
  // The frame's size is known only after its content is laid out. The content is therefore drawn
  // into channel 1 first, the background into channel 0 afterwards, and merging puts the
  // background underneath.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos({start.x + 12, start.y + 12});
  ImGui::BeginGroup();
  // Long errors wrap inside the frame, at no less than 200 points, so a narrow panel does not
  // squeeze them to single letters.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() +
                         std::max(200.0f, ImGui::GetContentRegionAvail().x - 36));
  ImGui::PushFont(fonts::strong());
  ImGui::TextColored(p.red.vec4(), "%s", text(l, "objectsReadFailed").c_str());
  ImGui::PopFont();
  ImGui::PushFont(fonts::mono());
  for (const auto& e : list.errors) ImGui::TextColored(p.muted.vec4(), "%s", e.c_str());
  ImGui::PopFont();
  ImGui::Dummy({0, 4});
  ImGui::TextColored(p.muted.vec4(), "%s", text(l, "objectsReadFailedHint").c_str());
  ImGui::PopTextWrapPos();
  // Makes the next read due at once; update() handles due reads, so nothing is fetched while
  // drawing.
  if (ImGui::Button(text(l, "diagRetry").c_str())) list.next_read = Clock::now();
  if (list.busy) {
    ImGui::SameLine();
    widgets::spinner(12);
  }
  ImGui::EndGroup();
  // The frame reaches to the right edge of the panel, or further if the content is wider, with 12
  // points of padding on the right and below, as at the top left.
  const ImVec2 end(
      std::max(ImGui::GetItemRectMax().x, start.x + ImGui::GetContentRegionAvail().x - 12) + 12,
      ImGui::GetItemRectMax().y + 12);
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(start, end, p.bg2.u32(), 6);
  dl->AddRect(start, end, p.red.u32(), 6, 0, 1);
  dl->ChannelsMerge();
  // The cursor is put 4 points below the frame, and the empty item after it makes the window count
  // that area as content.
  ImGui::SetCursorScreenPos({start.x, end.y + 4});
  ImGui::Dummy({0, 0});
}

void no_type_state(i18n::Language l) {
  const auto& p = P();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 8});
  auto cube = widgets::icon_image(widgets::Icon::Cube);
  cube.size = {40, 40};
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                       std::max(0.0f, (ImGui::GetContentRegionAvail().x - 40) * 0.5f));
  cube.draw();
  centered_text(text(l, "emptyNoTypeTitle"), p.text, fonts::heading());
  centered_text(text(l, "emptyNoTypeHint"), p.muted);
  ImGui::PopStyleVar();
}

// Warnings of the contexts whose usage is unknown, while a usage column shows.
// Which cluster-wide lists were refused and which namespaces were read
// instead: the rows are what the user may read, not the whole cluster.
void refused_notes(const ObjectListState& list, i18n::Language l) {
  for (const auto& r : list.refused) {
    std::string namespaces;
    for (const auto& ns : r.read_instead) namespaces += (namespaces.empty() ? "" : ", ") + ns;
    const std::string note =
        i18n::tr_args(l, "objectsRefused",
                      {{"kind", r.kind}, {"context", r.context}, {"namespaces", namespaces}});
    auto info = widgets::icon_image(widgets::Icon::Info);
    info.tint = P().amber;
    info.draw();
    ImGui::SameLine(0, 6);
    ImGui::TextColored(P().amber.vec4(), "%s", note.c_str());
  }
}

void usage_warnings(ObjectListState& list, i18n::Language l) {
  const auto set = objects_model::kind_columns(selected_kinds(list));
  // One usage column that the chosen kinds have and the user has not hidden is enough; otherwise a
  // warning would explain cells nobody sees.
  const bool shown = std::any_of(set.begin(), set.end(), [&](ColumnId c) {
    return objects_model::is_usage_column(c) && !objects_model::is_column_hidden(list.prefs, c);
  });
  if (!shown) return;
  for (const auto& [context, u] : list.usage) {
    // A context may have a usage answer but no row in the list, and then its warning would concern
    // nothing shown.
    const bool has_rows = std::any_of(list.rows.begin(), list.rows.end(),
                                      [&](const auto& r) { return r.summary.context == context; });
    if (!has_rows) continue;
    // An empty hint means there is nothing to warn about. The function of the same name called
    // below, in metrics_tab, draws this text; its last argument is false when the metrics API was
    // refused.
    const std::string hint = objects_list::usage_unavailable_hint(l, context, u);
    if (hint.empty()) continue;
    // With the way to the metrics-server assistant for that context.
    metrics_tab::usage_unavailable_hint(context, hint, l, !u.metrics_api_forbidden);
  }
}

}  // namespace

}  // namespace quillfen::objects

namespace quillfen::objects_view {

// table() is local to this file; this gives the other files of the tab a way to draw it.
void objects_table(ObjectListState& list, i18n::Language l, ObjectListActions& actions) {
  objects::table(list, l, actions);
}

}  // namespace quillfen::objects_view

namespace quillfen::objects {

void ObjectsTab::draw(i18n::Language l) {
  language_ = l;
  const auto& p = P();
  ObjectListActions actions;
  objects_view::HeaderInputs in;
  in.auto_refresh_setting = options_.auto_refresh_enabled;
  in.refresh_interval_ms = options_.refresh_interval_ms;
  in.period = period();
  // The pointer itself is never null, but the function behind it is empty when no picker was
  // given, so that is what has to be tested.
  in.scope_picker = &options_.scope_picker;
  in.contexts = &contexts_;
  // Header and type bar come first and may change the list. The body's state is worked out after
  // them, so it matches what was chosen in this same frame.
  objects_view::header_row(list_, l, in);
  objects_view::type_bar(list_, l);
  ImGui::Dummy({0, 4});
  // Depends on the rows read, not on those left by the filter: when nothing matches, the strip
  // stays so that the filter can be changed.
  if (list_.loaded && !list_.rows.empty()) {
    objects_view::filter_strip(list_, l);
    ImGui::Dummy({0, 4});
  }
  const BodyState state = body_state(list_, contexts_);
  switch (state) {
    case BodyState::LoadingContexts:
      ImGui::Dummy({0, 32});
      centered_text(text(l, "loadingContexts"), p.muted);
      break;
    case BodyState::NoContext:
      ImGui::Dummy({0, 32});
      centered_text(text(l, "emptyNoContextTitle"), p.text, fonts::heading());
      centered_text(text(l, "emptyNoContextHint"), p.muted);
      if (contexts_.error) centered_text(*contexts_.error, p.red);
      // The button is offered only with a scope picker. It merely sets a flag, which the shell
      // takes to open its dialog.
      if (options_.scope_picker && centered_button(text(l, "emptyChooseContext")))
        list_.open_contexts_dialog = true;
      break;
    case BodyState::NoType:
      ImGui::Dummy({0, 32});
      no_type_state(l);
      break;
    case BodyState::Loading:
      ImGui::Dummy({0, 16});
      widgets::spinner(16);
      ImGui::SameLine(0, 8);
      ImGui::TextColored(p.muted.vec4(), "%s", text(l, "loading").c_str());
      break;
    case BodyState::ReadFailed:
      read_failed_box(list_, l);
      break;
    case BodyState::NoObjects: {
      refused_notes(list_, l);
      std::string kinds;
      for (const auto& t : list_.selected_types) kinds += (kinds.empty() ? "" : ", ") + t.kind;
      ImGui::Dummy({0, 32});
      centered_text(i18n::tr_args(l, "objectsNone", {{"kind", kinds}}), p.text, fonts::heading());
      centered_text(text(l, "objectsNoneHint"), p.muted);
      break;
    }
    case BodyState::Table:
    case BodyState::NoMatch:
      // Some reads failed while others brought rows. The table stays, with a note counting the
      // errors and a tooltip that lists each on a line of its own.
      if (!list_.errors.empty()) {
        const std::string note = i18n::tr_plural(
            l, "objectsPartial", static_cast<std::int64_t>(list_.errors.size()), {});
        auto info = widgets::icon_image(widgets::Icon::Info);
        info.tint = p.amber;
        info.draw();
        ImGui::SameLine(0, 6);
        ImGui::TextColored(p.amber.vec4(), "%s", note.c_str());
        if (ImGui::IsItemHovered()) {
          std::string all;
          for (const auto& e : list_.errors) all += (all.empty() ? "" : "\n") + e;
          widgets::tooltip(all);
        }
      }
      refused_notes(list_, l);
      usage_warnings(list_, l);
      if (state == BodyState::Table) {
        table(list_, l, actions);
      } else {
        ImGui::Dummy({0, 32});
        centered_text(text(l, "noResults"), p.text, fonts::heading());
        // The filter is cleared through the actions as well, after drawing, and not in the middle
        // of the frame.
        if (centered_button(text(l, "clearAll"))) actions.clear_filter = true;
      }
      break;
  }
  // Must stay last: all that the table, menus and buttons recorded is handed over here, once
  // nothing of this frame reads the list any more.
  apply_actions(std::move(actions));
}

}  // namespace quillfen::objects
