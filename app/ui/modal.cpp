#include "app/ui/modal.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <vector>

#include "app/ui/input.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"

namespace quillfen::ui {
namespace {
std::vector<std::string> g_drawn;     // this frame, in drawing order
std::vector<std::string> g_previous;  // the previous frame's stack
}  // namespace

bool modal_is_topmost(std::string_view id) {
  // The stack of the previous frame decides; a modal that has just opened
  // is topmost when nothing else is open.
  if (!g_previous.empty()) {
    if (g_previous.back() == id) return true;
    if (std::find(g_previous.begin(), g_previous.end(), id) != g_previous.end()) return false;
  }
  return std::all_of(g_drawn.begin(), g_drawn.end(), [&](const std::string& d) { return d == id; });
}

bool any_modal_open() {
  return !g_drawn.empty() || !g_previous.empty();
}

void begin_modal(std::string_view id, const ModalStyle& style, bool* close_requested) {
  const auto& p = palette::current_palette();
  const ImGuiIO& io = ImGui::GetIO();
  const std::string name(id);
  const bool topmost = modal_is_topmost(id);
  // A window that sizes itself is hidden on its first frame while it
  // measures its content: a modal that has just opened asks for the next
  // frame, or it stays unseen until the next input event.
  if (std::find(g_previous.begin(), g_previous.end(), name) == g_previous.end())
    request_repaint("modal opened");
  g_drawn.push_back(name);

  // Backdrop over the whole window.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin(("##backdrop-" + name).c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                   ImGuiWindowFlags_NoFocusOnAppearing);
  ImGui::GetWindowDrawList()->AddRectFilled(
      ImVec2(0, 0), io.DisplaySize, IM_COL32(0, 0, 0, std::min(style.backdrop_alpha, 255u)));
  const bool backdrop_clicked = ImGui::IsWindowHovered() && ImGui::IsMouseClicked(0);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();

  bool escape = false;
  if (topmost &&
      !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
    escape = consume_key(ImGuiKey_Escape);
  if (close_requested) *close_requested = backdrop_clicked || escape;

  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (style.width > 0) ImGui::SetNextWindowSize(ImVec2(style.width, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, p.bg1.vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, p.border.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, style.padding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, style.rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  if (topmost && !ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
      !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
    ImGui::SetWindowFocus();
}

void end_modal() {
  ImGui::End();
}

void end_modal_frame() {
  g_previous = std::move(g_drawn);
  g_drawn.clear();
}

}  // namespace quillfen::ui
