/*
 * Draws the map's toolbar as one wrapping row and applies each click straight to the panel's
 * state. The view, 2D, 3D and bubble buttons change fields that later drawing reads, while a
 * context switch or a refresh goes out as a request whose progress shows through the shared busy
 * flag. Each item is measured and placed in the row before it is drawn, and its tooltip is
 * attached right after it. The text helpers for the read time are kept apart from the drawing.
 */
#include "app/map_panel/map_toolbar.hpp"

#include <imgui.h>

#include "app/map_panel/map_panel.hpp"
#include "app/map_panel/map_panel_look.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/local_clock.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/textures.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::graph {

namespace {

// Both strings are translation keys, looked up anew at each draw so that a language change takes
// effect.
struct ViewButton {
  GraphViewMode mode;
  const char* text;
  const char* hint;
};
constexpr ViewButton kViews[] = {
    {GraphViewMode::Topology, "graphViewTopology", "graphViewTopologyHint"},
    {GraphViewMode::Failures, "graphViewFailures", "graphViewFailuresHint"},
    {GraphViewMode::TrafficPath, "graphViewTraffic", "graphViewTrafficHint"},
    {GraphViewMode::Placement, "graphViewPlacement", "graphViewPlacementHint"},
    {GraphViewMode::ConfigStorage, "graphViewConfig", "graphViewConfigHint"},
};

// Fractions are cut off, not rounded: 1999 ms gives 1.
long whole_seconds(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// Refers to the last item submitted, so it has to be called directly after the widget it explains.
void hint(std::string_view text) {
  if (ImGui::IsItemHovered()) widgets::tooltip(text);
}

// The row needs the width before the button exists, so it is worked out here as the text plus the
// frame padding on both sides.
bool selectable(widgets::WrapRow& row, bool selected, std::string_view text) {
  row.place(ImGui::CalcTextSize(std::string(text).c_str()).x +
            ImGui::GetStyle().FramePadding.x * 2);
  return widgets::selectable_button(selected, text).clicked;
}

void small_muted(widgets::WrapRow& row, const std::string& text) {
  // The font is pushed before measuring; otherwise the reserved width would be that of the larger
  // body text.
  ImGui::PushFont(fonts::small());
  row.place(ImGui::CalcTextSize(text.c_str()).x);
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, palette::current_palette().muted.vec4());
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace

void context_entries(const std::vector<std::string>& names, std::string_view current,
                     std::optional<std::string>& chosen) {
  widgets::choice_entries(names, names, current, chosen, true);
}

void attention_count_label(std::uint64_t count) {
  widgets::small_muted_label(std::to_string(count));
}

std::string read_time(const GraphUpdate& update) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(update.read_at.time_since_epoch());
  return local_clock::text(ms.count(), "%H:%M:%S");
}

std::string age_text(i18n::Language language, const GraphUpdate& update) {
  return i18n::tr_args(language, "graphReadAt", {{"time", read_time(update)}});
}

// With automatic refresh every 30 seconds, the translated words for the interval and the unit
// enclose the number 30 in parentheses; without it only the read time is shown.
std::string age_tooltip(i18n::Language language, const GraphUpdate& update) {
  std::string t = std::string(i18n::tr(language, "lastUpdate")) + ": " + read_time(update);
  if (update.auto_refresh)
    t += " (" + std::string(i18n::tr(language, "autoRefreshEvery")) + " " +
         std::to_string(whole_seconds(update.refresh_every)) + " " +
         std::string(i18n::tr(language, "seconds")) + ")";
  return t;
}

void graph_tab_ui(GraphPanel& panel, i18n::Language language) {
  widgets::WrapRow row;
  ImGui::PushFont(fonts::body());
  for (const auto& v : kViews) {
    if (selectable(row, panel.filters.view_mode == v.mode, i18n::tr(language, v.text)))
      panel.filters.view_mode = v.mode;
    hint(i18n::tr(language, v.hint));
  }
  row_separator(row);
  // Comes before the buttons below read show_3d, so that they show the state it leaves behind.
  drop_3d_taken_elsewhere(panel);
  // 2D has no flag of its own: it is the state with both bubbles and 3D off, so choosing it clears
  // the two.
  if (selectable(row, !panel.show_bubbles && !panel.show_3d, i18n::tr(language, "graphView2d"))) {
    leave_3d(panel);
    panel.show_bubbles = false;
  }
  // Without the 3D pipelines there is no 3D view to choose: the button says
  // why instead.
  const bool gpu = ui::gpu_available();
  ImGui::BeginDisabled(!gpu);
  if (selectable(row, gpu && panel.show_3d, i18n::tr(language, "graphView3d"))) take_3d(panel);
  ImGui::EndDisabled();
  if (!gpu) {
    // ImGui reports a disabled item as not hovered unless this flag is given, and the explanation
    // is needed just then.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      widgets::tooltip(i18n::tr(language, "graphNoGpu"));
  } else {
    hint(i18n::tr(language, "graphView3dHint"));
  }
  if (selectable(row, panel.show_bubbles, i18n::tr(language, "graphBubbles"))) {
    leave_3d(panel);
    panel.show_bubbles = true;
    // Set on each press, also when the bubbles are already shown, so pressing again asks for a new
    // fit.
    panel.bubbles_fit_pending = true;
  }
  hint(i18n::tr(language, "graphBubblesHint"));
  // The start time doubles as the on/off state: empty means no sweep, and a second press clears
  // it.
  auto& sweep = panel.canvas.sweep_started;
  if (selectable(row, sweep.has_value(), i18n::tr(language, "graphSweep"))) {
    if (sweep)
      sweep.reset();
    else
      sweep = ImGui::GetTime();
  }
  hint(i18n::tr(language, "graphSweepHint"));
  if (gpu && panel.show_3d) {
    row_separator(row);
    if (selectable(row, panel.city, i18n::tr(language, "graphCity"))) panel.city = !panel.city;
    hint(i18n::tr(language, "graphCityHint"));
    if (selectable(row, panel.rotate, i18n::tr(language, "graphRotate")))
      panel.rotate = !panel.rotate;
    hint(i18n::tr(language, "graphRotateHint"));
    // The choice of what sets the size is offered only outside the city view.
    if (!panel.city) {
      row_separator(row);
      small_muted(row, std::string(i18n::tr(language, "graphSizeBy")));
      static constexpr std::pair<SizeBy, const char*> kSizes[] = {
          {SizeBy::Kind, "graphSizeKind"},
          {SizeBy::Cpu, "graphSizeCpu"},
          {SizeBy::Memory, "graphSizeMemory"},
          {SizeBy::Network, "graphSizeNetwork"}};
      for (const auto& [by, key] : kSizes) {
        if (selectable(row, panel.size_by == by, i18n::tr(language, key))) panel.size_by = by;
        hint(i18n::tr(language, "graphSizeHint"));
      }
    }
  }
  ImGui::PopFont();

  // Read once, so the disabled refresh button and the spinner agree within this frame even if
  // another thread changes the flag meanwhile.
  const bool busy = panel.shared->busy.load();
  if (panel.update) {
    const auto& u = *panel.update;
    if (u.contexts.size() > 1) {
      row_separator(row);
      const std::string current = u.context.value_or("");
      ImGui::PushFont(fonts::small());
      // Leaves 40 beyond the text and never goes below 120: a name 60 wide gets 120, one 200 wide
      // gets 240.
      const float w = std::max(ImGui::CalcTextSize(current.c_str()).x + 40, 120.0f);
      row.place(w);
      ImGui::SetNextItemWidth(w);
      if (ImGui::BeginCombo("##graph-context", current.c_str())) {
        std::optional<std::string> chosen;
        context_entries(u.contexts, current, chosen);
        ImGui::EndCombo();
        // Picking the context already shown sends nothing and keeps the selection and the view.
        if (chosen && *chosen != current) {
          send_request(panel, GraphRequest::switch_context(*chosen));
          // The selection belongs to the context being left. Clearing user_moved lets apply_layout
          // fit the view again when a new layout is applied.
          panel.selected.reset();
          panel.canvas.user_moved = false;
        }
      }
      ImGui::PopFont();
      hint(i18n::tr(language, "context"));
    } else if (u.context) {
      row_separator(row);
      small_muted(row, *u.context);
      hint(i18n::tr(language, "context"));
    }
  }

  row_separator(row);
  row.place(14 + ImGui::GetStyle().FramePadding.x * 2);
  ImGui::BeginDisabled(busy);
  auto icon = widgets::icon_image(widgets::Icon::Refresh);
  if (icon.button("graph-refresh", i18n::tr(language, "refresh")))
    send_request(panel, GraphRequest::refresh());
  ImGui::EndDisabled();

  if (busy) {
    row.place(12);
    widgets::spinner(12);
    // Either sign of an unfinished read is enough: the newest update is partial, or the installed
    // layout was made from a partial one. The count is 0 until a model exists.
    const bool reading =
        (panel.update && panel.update->partial) || (panel.layout && panel.layout->run_flag != 0);
    if (reading) {
      const auto* h = panel.handles();
      const std::size_t count = h && h->model ? h->model->nodes.size() : 0;
      small_muted(row,
                  i18n::tr_args(language, "graphReadSoFar", {{"count", std::to_string(count)}}));
    }
  } else if (panel.update) {
    // The time of the read, not a count of seconds since: a map left alone
    // draws no frame, so a count would stand still and lie.
    small_muted(row, age_text(language, *panel.update));
    hint(age_tooltip(language, *panel.update));
  }
  // Drawn whether or not a read is under way, so an error can stand beside the spinner or the read
  // time.
  if (panel.request_error) {
    ImGui::PushFont(fonts::small());
    row.place(ImGui::CalcTextSize(panel.request_error->c_str()).x);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, palette::current_palette().red.vec4());
    ImGui::TextUnformatted(panel.request_error->c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
}

}  // namespace quillfen::graph
