#include "app/yaml/yaml_tab.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "app/details/view_look.hpp"

namespace quillfen::yaml {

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

std::size_t number_width(std::size_t lines) {
  std::size_t digits = 1;
  for (std::size_t n = lines; n >= 10; n /= 10) ++digits;
  return digits;
}

std::string line_number(std::size_t line, std::size_t width) {
  return fmt::format("{:>{}}", line, width);
}

namespace {

using objects::coloured_text;

void text_view(const std::string& text, const objects::ViewColours& c) {
  const auto lines = split_lines(text);
  const auto width = number_width(lines.size());
  const float row_h = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
  ImGui::BeginChild("yaml-text", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(lines.size()), row_h);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      coloured_text(line_number(static_cast<std::size_t>(i) + 1, width), c.muted);
      ImGui::SameLine();
      coloured_text(lines[static_cast<std::size_t>(i)], c.text);
    }
  }
  ImGui::EndChild();
}

float button_width(std::string_view label) {
  return ImGui::CalcTextSize(label.data(), label.data() + label.size()).x +
         ImGui::GetStyle().FramePadding.x * 2;
}

}  // namespace

void yaml_tab_ui(i18n::Language language, YamlTabState& state) {
  take_yaml_answers(state);
  const auto c = objects::view_colours();
  auto tr = [&](std::string_view key) { return std::string(i18n::tr(language, key)); };
  if (!state.target) {
    ImGui::Dummy(ImVec2(0, 24));
    objects::centred_text("YAML", c.muted);
    objects::centred_text(tr("objectsYamlPickHint"), c.muted);
    return;
  }
  const auto& t = *state.target;
  const bool busy = yaml_busy(state);
  const auto* loaded = std::get_if<YamlLoaded>(&state.view);

  // Title row: the object, then the buttons from the right edge.
  coloured_text(fmt::format("{}/{}", t.kind, t.name), c.text);
  const float right = ImGui::GetWindowContentRegionMax().x;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  float x = right;
  ImGui::SameLine();
  if (loaded) {
    const auto copy = tr("copyYaml");
    x -= button_width(copy);
    ImGui::SetCursorPosX(x);
    if (ImGui::Button(copy.c_str())) ImGui::SetClipboardText(loaded->text.c_str());
    x -= spacing;
    ImGui::SameLine();
  }
  const auto refresh = tr("refresh");
  x -= button_width(refresh);
  ImGui::SetCursorPosX(x);
  ImGui::BeginDisabled(busy);
  if (ImGui::Button((refresh + "##yaml-refresh").c_str())) refresh_yaml(state);
  ImGui::EndDisabled();
  x -= spacing;
  if (t.kind == "Secret") {
    const auto reveal = tr(state.reveal_secrets ? "hideSecretValues" : "revealSecretValues");
    ImGui::SameLine();
    x -= button_width(reveal);
    ImGui::SetCursorPosX(x);
    ImGui::BeginDisabled(busy);
    if (ImGui::Button((reveal + "##yaml-reveal").c_str()))
      set_reveal_secrets(state, !state.reveal_secrets);
    ImGui::EndDisabled();
  }

  // Where the object lives.
  if (t.namespace_ && !t.namespace_->empty()) {
    coloured_text(tr("namespace"), c.muted);
    ImGui::SameLine();
    coloured_text(*t.namespace_, c.text);
    ImGui::SameLine(0, 12);
  }
  coloured_text(tr("context"), c.muted);
  ImGui::SameLine();
  coloured_text(t.context, c.text);
  ImGui::Dummy(ImVec2(0, 8));

  if (busy) {
    objects::loading_row(tr("loadingYaml"));
  } else if (const auto* failed = std::get_if<YamlFailed>(&state.view)) {
    coloured_text(tr("error"), c.red);
    ImGui::PushTextWrapPos(0);
    coloured_text(failed->message, c.muted);
    ImGui::PopTextWrapPos();
  } else if (loaded) {
    text_view(loaded->text, c);
  }
}

}  // namespace quillfen::yaml
