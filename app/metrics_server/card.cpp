/*
 * Draws one context's card from a finished CardModel and reports the click of this frame as a
 * CardAction. The name and badge go on the left, then state_part fills the same row from the right
 * edge, and the model's lines follow below. Nothing is kept between frames, and a frame without a
 * click returns Kind::None.
 */
#include "app/metrics_server/card.hpp"

#include <imgui.h>

#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::metrics_tab {

namespace {

using palette::P;

// CalcTextSize measures with the current font, so the font the text will be drawn in has to be
// pushed first.
float text_width(const std::string& t, ImFont* font) {
  ImGui::PushFont(font);
  const float w = ImGui::CalcTextSize(t.c_str()).x;
  ImGui::PopFont();
  return w;
}

// Padding counts on both sides: a 40 px text with a horizontal padding of 4 needs 48 px.
float button_width(const std::string& t, ImFont* font) {
  return text_width(t, font) + ImGui::GetStyle().FramePadding.x * 2;
}

palette::Color word_colour(StateWord w) {
  switch (w) {
    case StateWord::Ready:
      return P().green;
    case StateWord::NotReady:
      return P().red;
    case StateWord::Missing:
      return P().amber;
    case StateWord::Unknown:
      break;
  }
  return P().muted;
}

void coloured(const std::string& t, palette::Color c, ImFont* font) {
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, c.vec4());
  ImGui::TextUnformatted(t.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// The right end of the header: laid out from the right edge leftwards.
CardAction state_part(const CardModel& m, bool usable, i18n::Language l) {
  CardAction action;
  widgets::RightToLeft rtl(8);
  // A running job hides the word and the button. Placement runs leftwards, so the spinner ends up
  // rightmost, its text beside it and Cancel furthest left.
  if (m.progress) {
    constexpr float kSpin = 14;
    rtl.place(kSpin);
    widgets::spinner(kSpin);
    rtl.place(text_width(*m.progress, fonts::body()));
    coloured(*m.progress, m.progress_muted ? P().muted : P().text, fonts::body());
    if (m.offer_cancel) {
      const std::string cancel(i18n::tr(l, "cancel"));
      rtl.place(button_width(cancel, fonts::body()));
      // ImGui does not show what follows "##" but includes it in the widget's ID. The width is
      // therefore measured on the bare text.
      if (ImGui::Button((cancel + "##cancel-install").c_str())) action.kind = CardAction::Kind::Cancel;
    }
    return action;
  }
  if (m.word) {
    rtl.place(text_width(m.word_text, fonts::body()));
    coloured(m.word_text, word_colour(*m.word), fonts::body());
  }
  if (m.button) {
    // Install and InstallAgain share one look and one action; only SkipCheck is drawn as a plain
    // button.
    const bool install = *m.button != CardButton::SkipCheck;
    rtl.place(button_width(m.button_text, install ? fonts::strong() : fonts::body()) + 2);
    if (install) {
      // Disabled, not only greyed, while the chosen method's program is absent.
      auto r = widgets::toggle_button(usable, m.button_text);
      if (r.hovered && !usable) widgets::tooltip(i18n::tr(l, "msInstallNeedsTool"));
      if (r.clicked && usable) action.kind = CardAction::Kind::Install;
    } else if (ImGui::Button((m.button_text + "##skip-check").c_str())) {
      // Carries the Deployment's namespace, name and helm flag. Install and Cancel leave these
      // fields at their defaults.
      action = {CardAction::Kind::SkipCheck, m.ns, m.deployment, m.helm};
    }
  }
  return action;
}

}  // namespace

void detail_text(const std::string& text) {
  if (text.empty()) return;
  widgets::small_muted_label(text);
}

CardAction metrics_server_status_view(const CardModel& m, bool usable, i18n::Language l) {
  // Cards repeat the same button labels, so the context name scopes their IDs. Two cards with the
  // same name would share IDs.
  ImGui::PushID(m.name.c_str());
  const float top = ImGui::GetCursorPosY();
  ImGui::PushFont(fonts::strong());
  ImGui::TextUnformatted(m.name.c_str());
  ImGui::PopFont();
  if (m.in_use) {
    ImGui::SameLine(0, 8);
    widgets::badge(i18n::tr(l, "msInUse"), P().muted);
  }
  const float bottom = ImGui::GetCursorPosY();
  // Goes back up to put the state part on the name's row. The lines then start below the taller
  // side: with the name ending at 30 and the state part at 34, they start at 34.
  ImGui::SetCursorPosY(top);
  CardAction action = state_part(m, usable, l);
  ImGui::SetCursorPosY(std::max(bottom, ImGui::GetCursorPosY()));
  for (const auto& line : m.lines) {
    switch (line.look) {
      case CardLine::Look::Plain:
        widgets::text(line.text, fonts::body(), P().text.u32());
        break;
      case CardLine::Look::Muted:
        widgets::muted_label(line.text);
        break;
      case CardLine::Look::Detail:
        detail_text(line.text);
        break;
      case CardLine::Look::Red:
        widgets::text(line.text, fonts::body(), P().red.u32());
        break;
      case CardLine::Look::Amber:
        widgets::text(line.text, fonts::body(), P().amber.u32());
        break;
    }
  }
  ImGui::PopID();
  return action;
}

}  // namespace quillfen::metrics_tab
