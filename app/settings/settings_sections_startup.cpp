// The startup section: default contexts and namespaces, the default layout
// and the start-up canvases.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "app/settings/settings_save.hpp"
#include "app/settings/settings_sections.hpp"
#include "app/settings/settings_widgets.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::settings {

// The first word is what a canvas stores in its selected types, the second is the key of the
// chip's text. Changing a first word would leave stored selections without a matching chip. The
// chips appear in this order.
const std::vector<WordKey> kCanvasObjectTypes{
    {"Pod", "pods"},
    {"Deployment", "deployments"},
    {"Service", "services"},
    {"ConfigMap", "configMaps"},
    {"Secret", "secrets"},
    {"Ingress", "ingresses"},
    {"Node", "nodes"},
    {"PersistentVolumeClaim", "persistentVolumeClaims"},
    {"StatefulSet", "statefulSets"},
    {"DaemonSet", "daemonSets"},
    {"Job", "jobs"},
    {"CronJob", "cronJobs"},
    {"Namespace", "namespaces"},
};

// The first word is the value stored as the default layout, the second the key of its text in the
// combo.
const std::vector<WordKey> kLayoutPresets{
    {"single", "panelObjectList"}, {"tabs", "layoutTabs"},         {"horizontal", "layoutHorizontal"},
    {"vertical", "layoutVertical"}, {"2-cols", "layout2Cols"},     {"3-cols", "layout3Cols"},
    {"2-rows", "layout2Rows"},     {"grid-2x2", "layoutGrid2x2"}, {"main-side", "layoutMainSide"},
};

namespace {

bool listed(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Chips are measured before they are drawn so that a row can wrap in time. ImGui measures with the
// current font, so the body font has to be pushed first. Text after "##" is not counted, and the
// frame padding is added on both sides: 40 pixels of text with a padding of 4 gives 48.
float chip_width(std::string_view text) {
  ImGui::PushFont(fonts::body());
  const float w = ImGui::CalcTextSize(text.data(), text.data() + text.size(), true).x +
                  ImGui::GetStyle().FramePadding.x * 2;
  ImGui::PopFont();
  return w;
}

void context_chips(SettingsState& state, const std::vector<KubeContextInfo>& contexts) {
  widgets::WrapRow row;
  // The click is kept until the loop is over, so the chips of one frame are all drawn from the
  // same selection.
  std::optional<std::string> clicked;
  for (const auto& c : contexts) {
    row.place(chip_width(c.name));
    ImGui::PushID(c.name.c_str());
    if (widgets::selectable_button(listed(state.working.default_contexts, c.name), c.name).clicked)
      clicked = c.name;
    ImGui::PopID();
  }
  // This goes through the toggle function, not straight to the list, because dropping the last
  // context also clears the namespaces.
  if (clicked) toggle_default_context(state.working, *clicked);
}

void missing_context_chips(i18n::Language l, SettingsState& state,
                           const std::vector<std::string>& missing) {
  const auto& p = palette::current_palette();
  widgets::WrapRow row;
  std::optional<std::string> clicked;
  for (const auto& name : missing) {
    // The chip, the gap of 4 and the mark are placed as one item, so the mark does not end up on
    // another line than its chip.
    row.place(chip_width(name) + 4 + ImGui::CalcTextSize("!").x);
    ImGui::PushID(name.c_str());
    ImGui::PushID("missing");
    if (widgets::selectable_button(true, name).clicked) clicked = name;
    // The hover test refers to the item drawn last, so it has to stay between the button and the
    // "!" text.
    if (ImGui::IsItemHovered()) widgets::tooltip(text_of(l, "settingsContextMissing"));
    ImGui::SameLine(0, 4);
    ImGui::AlignTextToFramePadding();
    widgets::text("!", fonts::strong(), p.amber.u32(), false);
    ImGui::PopID();
    ImGui::PopID();
  }
  if (clicked) {
    auto& d = state.working.default_contexts;
    // The chip stands for a name already in the defaults, so a click can only remove it, along
    // with any repeated entries of that name.
    d.erase(std::remove(d.begin(), d.end(), *clicked), d.end());
  }
}

void namespace_badges(const std::vector<std::string>& names) {
  const auto& p = palette::current_palette();
  widgets::WrapRow row;
  for (const auto& n : names) {
    ImGui::PushFont(fonts::small());
    const float w = ImGui::CalcTextSize(n.c_str()).x + 12;
    ImGui::PopFont();
    row.place(w);
    widgets::badge(n, p.muted);
  }
}

// Alpha is scaled along with the three color channels, and each is rounded to a whole byte value
// before the conversion to 0..1: 200 becomes 50, or about 0.196, and 255 becomes 64, or about
// 0.251.
ImVec4 quarter(palette::Color c) {
  const auto q = [](std::uint8_t v) { return static_cast<float>(std::lround(v * 0.25)) / 255.0f; };
  return ImVec4(q(c.r), q(c.g), q(c.b), q(c.a));
}

// One canvas card; true when its Remove was clicked.
bool canvas_card(i18n::Language l, StartupCanvas& canvas, std::size_t index, bool highlighted) {
  const auto& p = palette::current_palette();
  // The cards repeat the same widget labels, such as "##title", and the index is what keeps their
  // ImGui ids apart.
  ImGui::PushID(static_cast<int>(index));
  const FramedBox box = begin_framed(p.bg1.u32(), 10);
  // The title row.
  const std::string remove = text_of(l, "remove");
  // The push and the later pop test the same unchanged flag, which keeps the style stack balanced.
  if (highlighted) ImGui::PushStyleColor(ImGuiCol_FrameBg, quarter(p.red));
  // About 90 pixels are left for the Remove button, but the field never gets narrower than 60: an
  // inner width of 300 gives 210, and one of 120 gives 60.
  ImGui::SetNextItemWidth(std::max(60.0f, box.inner_width - 90));
  ImGui::InputTextWithHint("##title", text_of(l, "canvasTitle").c_str(), &canvas.title);
  if (highlighted) ImGui::PopStyleColor();
  ImGui::SameLine();
  const bool removed = widgets::danger_button(true, remove).clicked;
  widgets::small_muted_label(text_of(l, "selectObjectTypes"));
  // The object type chips, wrapped at the card's inner width.
  const float left = ImGui::GetCursorPosX();
  const float right = left + box.inner_width;
  std::optional<std::string> toggled;
  bool first = true;
  for (const auto& [kind, key] : kCanvasObjectTypes) {
    const std::string label = text_of(l, key);
    const float w = chip_width(label);
    if (!first) {
      ImGui::SameLine();
      // SameLine has already moved the cursor to where the chip would start. With a right edge at
      // 320, a chip of 50 at position 280 would end at 330, so it goes to a new line. The first
      // chip skips this test, so no line is left empty above it.
      if (ImGui::GetCursorPosX() + w > right) {
        ImGui::NewLine();
        ImGui::SetCursorPosX(left);
      }
    }
    first = false;
    // The id comes from the stored word, not from the translated label, and is passed as a range
    // because a string_view need not end in a null.
    ImGui::PushID(kind.data(), kind.data() + kind.size());
    if (widgets::selectable_button(listed(canvas.selected_object_types, kind), label).clicked)
      toggled = std::string(kind);
    ImGui::PopID();
  }
  if (toggled) widgets::toggle_string(canvas.selected_object_types, *toggled);
  end_framed(box, p.bg1.u32(), 6);
  ImGui::PopID();
  return removed;
}

}  // namespace

std::vector<std::string> missing_contexts(const std::vector<std::string>& defaults,
                                          const std::optional<std::vector<KubeContextInfo>>& contexts) {
  std::vector<std::string> out;
  // Contexts that are still loading count as none missing. A loaded but empty list makes every
  // default missing; with defaults a and b and only b loaded, the result is a.
  if (!contexts) return out;
  for (const auto& d : defaults) {
    const bool known = std::any_of(contexts->begin(), contexts->end(),
                                   [&](const KubeContextInfo& c) { return c.name == d; });
    if (!known) out.push_back(d);
  }
  return out;
}

void toggle_default_context(AppSettings& working, const std::string& name) {
  widgets::toggle_string(working.default_contexts, name);
  // The namespaces were chosen for the default contexts, and the section shows their button only
  // while there is a context, so a leftover choice could not be edited there.
  if (working.default_contexts.empty()) working.default_namespaces.clear();
}

std::string namespaces_button_text(i18n::Language l, const std::vector<std::string>& chosen) {
  if (chosen.empty()) return text_of(l, "selectNamespaces");
  return text_of(l, "namespaces") + " (" + std::to_string(chosen.size()) + ")";
}

std::optional<std::size_t> highlighted_canvas(const SettingsState& state) {
  if (!state.save_error || state.save_error->section != SettingsSection::Startup) return std::nullopt;
  // The check runs again in each frame while the save error belongs to this section, so the
  // highlight follows the edits and disappears once the working copy passes. Only a reason that
  // holds an index names a canvas.
  auto checked = validate_for_save(state.working, state.ai_edit);
  if (checked) return std::nullopt;
  if (const auto* index = std::get_if<std::size_t>(&checked.error().reason)) return *index;
  return std::nullopt;
}

void startup_section(SettingsState& state, i18n::Language l, const SettingsTabInputs& in) {
  auto& w = state.working;
  widgets::strong_label(text_of(l, "defaultContexts"));
  if (!in.contexts) {
    widgets::wrapped_hint(text_of(l, "loadingContexts"));
  } else if (in.contexts->empty()) {
    widgets::muted_label(text_of(l, "settingsNoContext"));
  } else {
    context_chips(state, *in.contexts);
  }
  if (auto missing = missing_contexts(w.default_contexts, in.contexts); !missing.empty())
    missing_context_chips(l, state, missing);
  widgets::muted_label(text_of(l, "defaultContextsDescription"));
  if (!w.default_contexts.empty()) {
    if (widgets::button(namespaces_button_text(l, w.default_namespaces), "settings-namespaces").clicked)
      state.namespaces_picker_open = true;
    if (!w.default_namespaces.empty()) namespace_badges(w.default_namespaces);
  }

  ImGui::Dummy(ImVec2(0, 14));
  widgets::strong_label(text_of(l, "defaultLayout"));
  std::vector<std::pair<std::string, std::string>> presets;
  // The words are copied into strings because the combo's value type must match the layout field,
  // which it edits directly.
  for (const auto& [word, key] : kLayoutPresets) presets.emplace_back(std::string(word), text_of(l, key));
  option_combo("settings-default-layout", w.default_layout, presets, 260);
  widgets::muted_label(text_of(l, "defaultLayoutDescription"));

  ImGui::Dummy(ImVec2(0, 14));
  ImGui::AlignTextToFramePadding();
  widgets::strong_label(text_of(l, "startupCanvases"));
  ImGui::SameLine(0, 10);
  if (widgets::button("+ " + text_of(l, "addCanvas"), "settings-add-canvas").clicked)
    w.startup_canvases.push_back({text_of(l, "newCanvas"), {}});

  // Computed after the add button, so a canvas added in this frame is already part of the check
  // and of the loop below.
  const std::optional<std::size_t> highlighted = highlighted_canvas(state);
  std::optional<std::size_t> removal;
  for (std::size_t i = 0; i < w.startup_canvases.size(); ++i) {
    // An erase inside the loop would shift the canvases still to be drawn, so the index is only
    // noted here. Comparing an empty optional with an index gives false, so no card lights up
    // without an error.
    if (canvas_card(l, w.startup_canvases[i], i, highlighted == i)) removal = i;
    ImGui::Dummy(ImVec2(0, 6));
  }
  if (removal && *removal < w.startup_canvases.size())
    w.startup_canvases.erase(w.startup_canvases.begin() + static_cast<std::ptrdiff_t>(*removal));
  widgets::muted_label(text_of(l, "startupCanvasesDescription"));
}

}  // namespace quillfen::settings
