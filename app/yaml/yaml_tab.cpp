/*
 * Draws the tab for one Kubernetes object: a title row with buttons, the object's place, then a
 * spinner, an error or the text. Each frame first takes in the answers of the background worker
 * and then draws from the resulting state. Buttons never read the cluster themselves; they go
 * through refresh_yaml and set_reveal_secrets, which queue a request. The line helpers outside the
 * anonymous namespace need no ImGui context.
 */
#include "app/yaml/yaml_tab.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/view_look.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::yaml {

// The views point into `text`, which must outlive them. "a\nb\n" gives "a", "b" and an empty line,
// and an empty text gives one empty line, so the result is never empty.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// For 100 lines `n` goes 100, 10, 1, which adds two digits to the first and gives 3.
std::size_t number_width(std::size_t lines) {
  std::size_t digits = 1;
  for (std::size_t n = lines; n >= 10; n /= 10) ++digits;
  return digits;
}

std::string line_number(std::size_t line, std::size_t width) {
  return fmt::format("{:>{}}", line, width);
}

namespace {

using view_look::coloured_text;

ImFont* mono13() {
  return fonts::get(fonts::Face::Mono, fonts::kBody);
}

void text_view(const std::string& text, const view_look::ViewColours& c) {
  const auto lines = split_lines(text);
  const auto width = number_width(lines.size());
  ImGui::PushFont(mono13());
  // The clipper works out the visible rows from this height alone, so each row has to be exactly
  // one unwrapped line. Wrapping a long line would break the scroll positions, hence the
  // horizontal scrollbar.
  const float row_h = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
  ImGui::BeginChild("yaml-text", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(lines.size()), row_h);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      // The clipper counts rows from 0, the shown numbers start at 1.
      coloured_text(line_number(static_cast<std::size_t>(i) + 1, width), c.muted, mono13());
      ImGui::SameLine();
      coloured_text(lines[static_cast<std::size_t>(i)], c.text, mono13());
    }
  }
  ImGui::EndChild();
  ImGui::PopFont();
}

// Buttons placed from the right need their width before they are drawn. It is measured in the body
// font, so the buttons must be drawn in that font too, as the title row does.
float button_width(std::string_view label) {
  ImGui::PushFont(fonts::body());
  const float w = ImGui::CalcTextSize(label.data(), label.data() + label.size()).x +
                  ImGui::GetStyle().FramePadding.x * 2;
  ImGui::PopFont();
  return w;
}

}  // namespace

void yaml_tab_ui(i18n::Language language, YamlTabState& state) {
  // Comes first, so an answer that has arrived is shown in this frame.
  take_yaml_answers(state);
  const auto c = view_look::view_colours();
  auto tr = [&](std::string_view key) { return std::string(i18n::tr(language, key)); };
  if (!state.target) {
    ImGui::Dummy(ImVec2(0, 24));
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 32) * 0.5f);
    auto icon = widgets::icon_image(widgets::Icon::Yaml);
    icon.size = ImVec2(32, 32);
    icon.draw();
    view_look::centred_text(tr("objectsYamlPickHint"), c.muted);
    return;
  }
  const auto& t = *state.target;
  const bool busy = yaml_busy(state);
  const auto* loaded = std::get_if<YamlLoaded>(&state.view);

  // Title row: kind icon and kind/name, then the buttons from the right edge.
  const float h = ImGui::GetFrameHeight();
  const float y = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(y + (h - 20) * 0.5f);
  widgets::draw_image(widgets::kind_icon(t.kind), ImVec2(20, 20));
  ImGui::SameLine(0, 8);
  ImGui::SetCursorPosY(y + (h - fonts::kHeading) * 0.5f - 1);
  coloured_text(fmt::format("{}/{}", t.kind, t.name), c.text,
                fonts::get(fonts::Face::Mono, fonts::kHeading));
  ImGui::SameLine();
  // The first button placed ends up furthest right, so Copy, when there is one, stands right of
  // Refresh.
  widgets::RightToLeft rtl(ImGui::GetStyle().ItemSpacing.x);
  ImGui::PushFont(fonts::body());
  if (loaded) {
    const auto copy = tr("copyYaml");
    rtl.place(button_width(copy));
    // The icon and the heading were shifted vertically to centre them; each button goes back to
    // the row's own top.
    ImGui::SetCursorPosY(y);
    if (widgets::button(copy, "yaml-copy").clicked) ImGui::SetClipboardText(loaded->text.c_str());
    ImGui::SameLine();
  }
  const auto refresh = tr("refresh");
  rtl.place(button_width(refresh));
  ImGui::SetCursorPosY(y);
  ImGui::BeginDisabled(busy);
  if (widgets::button(refresh, "yaml-refresh").clicked) refresh_yaml(state);
  ImGui::EndDisabled();
  if (t.kind == "Secret") {
    // The label names what a click will do, not the present state.
    const auto reveal = tr(state.reveal_secrets ? "hideSecretValues" : "revealSecretValues");
    ImGui::SameLine();
    rtl.place(button_width(reveal));
    ImGui::SetCursorPosY(y);
    ImGui::BeginDisabled(busy);
    if (widgets::button(reveal, "yaml-reveal").clicked)
      set_reveal_secrets(state, !state.reveal_secrets);
    ImGui::EndDisabled();
  }
  if (busy) {
    ImGui::SameLine();
    rtl.place(12);
    ImGui::SetCursorPosY(y + (h - 12) * 0.5f);
    widgets::spinner(12);
  }
  ImGui::PopFont();
  // The row's items sit at different heights, so the next line is placed from the row's top and
  // height.
  ImGui::SetCursorPosY(y + h + ImGui::GetStyle().ItemSpacing.y);

  // Where the object lives.
  if (t.namespace_ && !t.namespace_->empty()) {
    coloured_text(tr("namespace"), c.muted);
    ImGui::SameLine();
    coloured_text(*t.namespace_, c.text, mono13());
    ImGui::SameLine(0, 12);
  }
  coloured_text(tr("context"), c.muted);
  ImGui::SameLine();
  coloured_text(t.context, c.text, mono13());
  ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));

  if (busy) {
    view_look::loading_row(tr("loadingYaml"));
  } else if (const auto* failed = std::get_if<YamlFailed>(&state.view)) {
    coloured_text(tr("error"), c.red, fonts::strong());
    view_look::wrapped_text(failed->message, c.muted, mono13());
  } else if (loaded) {
    text_view(loaded->text, c);
  }
}

}  // namespace quillfen::yaml
