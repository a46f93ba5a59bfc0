// The team access panel's drawing, in the settings window's widgets.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "app/settings/team_access_panel.hpp"

#include "app/settings/settings_widgets.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::app_history_access {

namespace {

using palette::P;

void coloured(std::string_view text, palette::Color colour) { widgets::text(text, fonts::body(), colour.u32(), true); }

std::string joined_labels(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// The capture's word for what the panel shows.
std::string_view check_word(const AccessCheckSlot& check) {
  if (const auto* access = std::get_if<HistoryAccess>(&check)) {
    if (std::holds_alternative<history_access::Absent>(*access)) return "team-absent";
    if (std::holds_alternative<history_access::Allowed>(*access)) return "team-allowed";
    if (std::holds_alternative<history_access::Denied>(*access)) return "team-denied";
    return "team-failed";
  }
  return "team-checking";
}

// A one-line field with a hint; what a name can hold is far less than the
// bound, which only keeps a pasted text from growing without end.
void hinted_field(const char* id, std::string_view hint, std::string& value, float width) {
  constexpr std::size_t kFieldBytes = 512;
  ImGui::SetNextItemWidth(width);
  if (ImGui::InputTextWithHint(id, std::string(hint).c_str(), &value) && value.size() > kFieldBytes) {
    std::size_t cut = kFieldBytes;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    value.resize(cut);
  }
}

void status_row(TeamAccessState& s, i18n::Language language, const TeamAccessTasks& tasks) {
  widgets::WrapRow row;
  std::string text;
  palette::Color colour = P().muted;
  bool spinning = false;
  if (const auto* access = std::get_if<HistoryAccess>(&s.check)) {
    if (std::holds_alternative<history_access::Absent>(*access)) {
      text = i18n::tr_owned(language, "teamAbsent");
    } else if (std::holds_alternative<history_access::Allowed>(*access)) {
      text = i18n::tr_owned(language, "teamYouAllowed");
      colour = P().text;
    } else if (const auto* denied = std::get_if<history_access::Denied>(access)) {
      text = i18n::tr_args(language, "teamYouDenied", {{"missing", joined_labels(permission_labels(language, denied->missing))}});
      colour = P().amber;
    } else {
      text = i18n::tr_args(language, "teamYouUnknown", {{"error", std::get<history_access::Failed>(*access).message}});
      colour = P().red;
    }
  } else {
    text = i18n::tr_owned(language, "teamChecking");
    spinning = true;
  }
  if (spinning) {
    row.place(12);
    widgets::spinner(12);
  }
  row.place(std::min(ImGui::CalcTextSize(text.c_str()).x, ImGui::GetContentRegionAvail().x));
  coloured(text, colour);
  const std::string refresh(i18n::tr(language, "teamRefresh"));
  row.place(ImGui::CalcTextSize(refresh.c_str()).x + ImGui::GetStyle().FramePadding.x * 2);
  const bool busy = std::holds_alternative<Loading>(s.readers) || std::holds_alternative<Checking>(s.check);
  ImGui::BeginDisabled(busy);
  const bool clicked = ImGui::Button(refresh.c_str());
  ImGui::EndDisabled();
  if (clicked && !busy) start_access_tasks(s, tasks, true);
}

void give_form(TeamAccessState& s, i18n::Language language) {
  widgets::WrapRow row;
  std::vector<std::pair<SubjectKind, std::string>> kinds;
  for (auto k : {SubjectKind::User, SubjectKind::Group, SubjectKind::ServiceAccount})
    kinds.emplace_back(k, std::string(history_access::kind_name(k)));
  row.place(140);
  settings::option_combo("settings-team-kind", s.kind, kinds, 140);
  row.place(220);
  hinted_field("##team-name", i18n::tr(language, "teamName"), s.name, 220);
  if (s.kind == SubjectKind::ServiceAccount) {
    row.place(160);
    hinted_field("##team-namespace", i18n::tr(language, "teamNamespace"), s.namespace_, 160);
  }
  const std::string review(i18n::tr(language, "teamReview"));
  row.place(ImGui::CalcTextSize(review.c_str()).x + ImGui::GetStyle().FramePadding.x * 2);
  if (ImGui::Button(review.c_str())) press_review(s);
}

void outcome_label(const TeamAccessState& s, i18n::Language language) {
  if (const auto* done = std::get_if<AccessChange>(&s.change)) {
    const char* key = "teamCreated";
    palette::Color colour = P().text;
    switch (done->kind) {
      case AccessChange::Kind::Created:
        break;
      case AccessChange::Kind::Exists:
        key = "teamExists";
        break;
      case AccessChange::Kind::NameTaken:
        key = "teamNameTaken";
        colour = P().amber;
        break;
      case AccessChange::Kind::Removed:
        key = "teamRemoved";
        break;
    }
    coloured(i18n::tr_args(language, key, {{"binding", done->binding}}), colour);
  } else if (const auto* failed = std::get_if<ChangeFailed>(&s.change)) {
    coloured(std::string(i18n::tr(language, "error")) + ": " + failed->error, P().red);
  }
}

// The reader rows; the binding whose remove button was clicked, if any.
const ReaderBinding* reader_list(const TeamAccessState& s, i18n::Language language) {
  const ReaderBinding* marked = nullptr;
  if (std::holds_alternative<NotLoaded>(s.readers) || std::holds_alternative<Loading>(s.readers)) {
    widgets::spinner(12);
    ImGui::SameLine();
    widgets::muted_label(i18n::tr(language, "teamLoadingReaders"));
    return nullptr;
  }
  if (const auto* failed = std::get_if<LoadFailed>(&s.readers)) {
    coloured(std::string(i18n::tr(language, "error")) + ": " + failed->error, P().red);
    return nullptr;
  }
  const auto& readers = std::get<Loaded>(s.readers).readers;
  if (readers.empty()) {
    widgets::muted_label(i18n::tr(language, "teamNoReaders"));
    return nullptr;
  }
  const bool idle = !std::holds_alternative<Running>(s.change);
  for (const auto& r : readers) {
    ImGui::PushID(r.binding.c_str());
    if (widgets::danger_button(idle, i18n::tr(language, "teamRemove")).clicked) marked = &r;
    ImGui::SameLine();
    widgets::text(joined_labels(subject_labels(r.subjects)), fonts::body(), ImGui::GetColorU32(ImGuiCol_Text), false);
    ImGui::SameLine();
    widgets::small_muted_label(r.binding);
    ImGui::PopID();
  }
  return marked;
}

}  // namespace

void team_access_panel(TeamAccessState& s, i18n::Language language, const std::vector<std::string>& contexts,
                       const TeamAccessTasks& tasks) {
  if (contexts.empty()) return;
  advance_panel(s, tasks, contexts);
  capture::state(capture::here, check_word(s.check));

  ImGui::Dummy(ImVec2(0, 14));
  widgets::strong_label(i18n::tr(language, "teamTitle"));
  if (contexts.size() > 1) {
    widgets::muted_label(i18n::tr(language, "teamContext"));
    ImGui::SameLine();
    std::vector<std::pair<std::string, std::string>> options;
    for (const auto& c : contexts) options.emplace_back(c, c);
    std::string picked = s.context;
    if (settings::option_combo("settings-team-context", picked, options, 220))
      choose_context(s, tasks, picked);
  }
  status_row(s, language, tasks);
  if (const auto* access = std::get_if<HistoryAccess>(&s.check);
      access && std::holds_alternative<history_access::Absent>(*access))
    return;

  ImGui::Dummy(ImVec2(0, 8));
  widgets::muted_label(i18n::tr(language, "teamScope"));
  ImGui::Dummy(ImVec2(0, 8));
  widgets::strong_label(i18n::tr(language, "teamGiveTitle"));
  const auto kind = s.kind;
  const std::string name = s.name, ns = s.namespace_;
  give_form(s, language);
  widgets::small_muted_label(i18n::tr(language, "teamNameHint"));
  if (kind != s.kind || name != s.name || ns != s.namespace_) s.review.reset();
  if (s.problem) {
    const char* key = *s.problem == SubjectProblem::NoName        ? "teamProblemNoName"
                      : *s.problem == SubjectProblem::NoNamespace ? "teamProblemNoNamespace"
                                                                  : "teamProblemDns";
    coloured(i18n::tr(language, key), P().amber);
  }
  if (s.review) {
    capture::state(capture::here, "team-review");
    ImGui::Dummy(ImVec2(0, 6));
    settings::section_card("", s.review->preview, i18n::tr(language, "copy"));
    ImGui::Dummy(ImVec2(0, 6));
    const bool busy = std::holds_alternative<Running>(s.change);
    if (widgets::toggle_button(!busy, i18n::tr(language, "teamGive")).clicked) ask_give(s, language);
    if (busy) {
      ImGui::SameLine();
      widgets::spinner(12);
      ImGui::SameLine();
      widgets::muted_label(i18n::tr(language, "teamWorking"));
    }
  }
  outcome_label(s, language);
  ImGui::Dummy(ImVec2(0, 10));
  widgets::strong_label(i18n::tr(language, "teamReaders"));
  if (const ReaderBinding* marked = reader_list(s, language)) {
    const ReaderBinding copy = *marked;  // the question outlives this frame's list
    ask_remove(s, language, copy);
  }
  if (s.question) capture::state(capture::here, "team-question");
}

}  // namespace quillfen::app_history_access
