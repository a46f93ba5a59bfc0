// The collector notice and the history source section.
#include "app/diag_views/collector_notice.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_views/memory.hpp"
#include "app/diag_views/problem_rows.hpp"
#include "app/ui/diag_text.hpp"
#include "app/ui/confirm.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/widgets.hpp"
#include "core/collector/collector.hpp"

namespace quillfen::diag_views {

using app_diagnostics::DiagnosticsState;
using diag_data::CollectorStatus;

namespace {

using palette::P;

// The `fonts::Face::Mono` face marks text that comes from the cluster; `collector_state` also
// measures an "m" in it, so a budget counted in characters matches what is drawn.
ImFont* mono(float size) { return fonts::get(fonts::Face::Mono, size); }

// Null means that nothing is recorded for the context yet. The result points into the state's own
// map, so callers look it up after `ensure_check` rather than keep one from before.
const CollectorStatus* status_of(const DiagnosticsState& state, const std::string& context) {
  const auto& statuses = state.data.collector_statuses;
  auto it = statuses.find(context);
  return it == statuses.end() ? nullptr : &it->second;
}

// This runs from drawing code, frame after frame. Any recorded state, a failed one included, keeps
// it from starting another check; after that only the row buttons ask again.
void ensure_check(DiagnosticsState& state, const std::string& context) {
  if (!status_of(state, context)) app_diagnostics::start_collector_check(state, context);
}

palette::Color colour_of(SourceColour c) {
  switch (c) {
    case SourceColour::Text:
      return P().text;
    case SourceColour::Amber:
      return P().amber;
    case SourceColour::Red:
      return P().red;
    // Muted leaves the switch and shares the return below it, so a value outside the enum gets a
    // colour too.
    case SourceColour::Muted:
      break;
  }
  return P().muted;
}

// A small-text button: the label at 11 points, the id kept by the label.
bool small_button(std::string_view label) {
  // ImGui sizes a button by the current font, so the font is pushed before the button and popped
  // after it.
  ImGui::PushFont(fonts::small());
  // ImGui needs a terminated string, which a string_view does not promise. Since the label is also
  // the id, rows that repeat a label must push an id of their own around the call.
  const bool clicked = ImGui::Button(std::string(label).c_str());
  ImGui::PopFont();
  return clicked;
}

}  // namespace

std::size_t notice_budget(float available, float hatched_width, float char_width) {
  // With 800 available, a hatch sentence of 300 and characters of 7, 370 points are left, which
  // gives 52 characters. With only 400 available the difference is negative, so the floor of 160
  // applies and gives 22.
  const float left = std::max(available - hatched_width - 130.0f, 160.0f);
  // A width below 1 counts as 1, so a font that measures as zero cannot cause a division by zero.
  return static_cast<std::size_t>(std::floor(left / std::max(char_width, 1.0f)));
}

std::string shorten_to(std::string_view text, std::size_t budget) {
  std::size_t chars = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é" counts as one
  // character although it takes two bytes.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  if (chars <= budget) return std::string(text);
  // The ellipsis takes one place of the budget: "CrashLoop" with a budget of 5 becomes "Cras…". A
  // budget of 0 is handled apart because the unsigned subtraction would wrap around; a text that
  // isn't empty then becomes "…" alone.
  const std::size_t keep = budget == 0 ? 0 : budget - 1;
  return std::string(text.substr(0, fonts::utf8_prefix_bytes(text, keep))) + "…";
}

bool start_collector_checks(DiagnosticsState& state, const std::vector<std::string>& contexts) {
  bool ready = false;
  // The loop goes on after a ready context is found, because the later ones still need their
  // checks started.
  for (const auto& context : contexts) {
    ensure_check(state, context);
    const auto* status = status_of(state, context);
    // Checking, installing, installed and failed are other alternatives of the variant, so they
    // leave `ready` as it is.
    const auto* read = status ? std::get_if<diag_data::CollectorRead>(status) : nullptr;
    // Installed, with a readiness count that shows every part ready.
    if (read && read->state && !diag_logic::parse_ratio(read->state)) ready = true;
  }
  return ready;
}

void collector_state(i18n::Language language, DiagnosticsState& state, const std::string& context,
                     const std::string& status, bool checking) {
  // Each row's button has the same label, so the context in the id stack is what tells a click on
  // one row from a click on another.
  ImGui::PushID(context.c_str());
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
  const std::string hatched(i18n::tr(language, "diagCollectorHatched"));
  // The status text gets what the row leaves it, counted in 11-point
  // monospace characters; the whole text stays on hover.
  const std::size_t budget = notice_budget(ImGui::GetContentRegionAvail().x, text_width(fonts::body(), hatched),
                                           text_width(mono(fonts::kSmall), "m"));
  widgets::text(i18n::tr_args(language, "diagCollectorNotRunning", {{"context", context}}), fonts::body(),
                P().amber.u32(), false);
  ImGui::SameLine();
  widgets::text(shorten_to(status, budget), mono(fonts::kSmall), P().amber.u32(), false);
  // The hover test refers to the last item drawn, so it has to follow the shortened text before
  // the hatch sentence is added.
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    widgets::text(status, mono(fonts::kSmall), ImGui::GetColorU32(ImGuiCol_Text), false);
    ImGui::EndTooltip();
  }
  ImGui::SameLine();
  widgets::text(hatched, fonts::body(), P().amber.u32(), false);
  ImGui::SameLine();
  // Spinner and button exclude each other, so this row cannot start a second check while one runs.
  if (checking) {
    widgets::spinner(12);
  } else if (small_button(i18n::tr(language, "diagCollectorCheckAgain"))) {
    // The row keeps its text under a spinner until the new check answers.
    app_diagnostics::start_collector_check(state, context);
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

void collector_notice(i18n::Language language, DiagnosticsState& state,
                      const std::vector<std::string>& contexts) {
  auto& memory = ui::memory();
  for (const auto& context : contexts) {
    ensure_check(state, context);
    const std::string id = memory_id({"diag-collector-notice", context});
    // Looked up after `ensure_check`, so a state recorded by that call is already seen in this
    // frame.
    const auto* status = status_of(state, context);
    if (!status) continue;
    if (const auto* read = std::get_if<diag_data::CollectorRead>(status)) {
      // Absent, or every part ready: nothing to tell, and nothing to keep
      // for the next check either.
      auto needs_telling = diag_logic::parse_ratio(read->state);
      // The text is stored while the answer is still there, because a new check replaces the
      // `CollectorRead` and its text with it. The checking branch below then has something to
      // show.
      store_temp_value<std::string>(memory, id, needs_telling);
      if (needs_telling) collector_state(language, state, context, *needs_telling, false);
    } else if (std::holds_alternative<diag_data::CollectorChecking>(*status)) {
      // A context in its first check has nothing remembered and draws no row.
      if (auto remembered = memory.get<std::string>(id)) collector_state(language, state, context, *remembered, true);
    }
  }
}

SourceState source_state(i18n::Language language, const CollectorStatus* status) {
  // The null test comes first because the later branches rely on a status being there.
  if (!status || std::holds_alternative<diag_data::CollectorChecking>(*status))
    return {i18n::tr_owned(language, "diagLoadingShort"), SourceColour::Muted, false, true};
  if (std::holds_alternative<diag_data::CollectorInstalling>(*status))
    return {i18n::tr_owned(language, "collectorInstalling"), SourceColour::Muted, false, true};
  if (const auto* done = std::get_if<diag_data::CollectorInstalled>(status))
    return {i18n::tr_args(language, "diagCollectorInstalled", {{"objects", done->summary}}), SourceColour::Text};
  if (const auto* failed = std::get_if<diag_data::CollectorFailed>(status))
    return {failed->text, SourceColour::Red, true};
  // `std::get` throws when the variant holds another alternative, so a new kind of status needs
  // its own branch above this line.
  const auto& read = std::get<diag_data::CollectorRead>(*status);
  // A finished read without a state means that no collector is installed; `offers_install` uses
  // the same test.
  if (!read.state) return {i18n::tr_owned(language, "collectorAbsent"), SourceColour::Muted};
  // A short "ready/total" count reads as a sentence; anything else (a
  // failing container's reason) is the cluster's own text.
  if (read.state->size() < 8 && read.state->find('/') != std::string::npos)
    return {i18n::tr_args(language, "collectorReady", {{"ready", *read.state}}), SourceColour::Text};
  // "1/1" was taken by the branch above as a count; "CrashLoopBackOff" has no slash and is too
  // long, so it arrives here and is shown unchanged in amber.
  return {*read.state, SourceColour::Amber, true};
}

void collector_panel(i18n::Language language, DiagnosticsState& state, const std::string& context,
                     const CollectorStatus* check) {
  const SourceState row = source_state(language, check);
  ImGui::PushID(context.c_str());
  if (row.busy) {
    widgets::spinner(12);
    ImGui::SameLine();
  }
  const std::string line = i18n::tr_args(language, "diagCollectorState", {{"context", context}, {"state", row.text}});
  widgets::text(line, row.raw ? mono(fonts::kBody) : fonts::body(), colour_of(row.colour).u32(), false);
  ImGui::SameLine();
  // While busy the button stays in place but greyed, so the row does not change its layout when a
  // check starts or ends.
  ImGui::BeginDisabled(row.busy);
  const bool check_now = small_button(i18n::tr(language, "collectorCheck"));
  ImGui::EndDisabled();
  if (check_now && !row.busy) app_diagnostics::start_collector_check(state, context);
  if (offers_install(check)) {
    ImGui::SameLine();
    // The click only records a question; the install starts later, from `answer_install`.
    if (small_button(i18n::tr(language, "collectorInstall"))) ask_install(language, state, context);
  }
  ImGui::PopID();
}

// False while checking or installing, so the button is gone during an install and returns if that
// ends in a failure.
bool offers_install(const CollectorStatus* status) {
  if (!status) return false;
  if (std::holds_alternative<diag_data::CollectorFailed>(*status)) return true;
  const auto* read = std::get_if<diag_data::CollectorRead>(status);
  return read && !read->state;
}

void ask_install(i18n::Language language, DiagnosticsState& state, const std::string& context) {
  // The request holds only texts, so the context is kept beside it for `answer_install`. Both
  // fields must be set together.
  state.pending_install = context;
  state.confirm_request = widgets::ConfirmRequest{
      i18n::tr_args(language, "diagCollectorConfirmTitle", {{"context", context}}),
      i18n::tr_owned(language, "collectorDescription"), i18n::tr_owned(language, "collectorInstall"),
      i18n::tr_owned(language, "cancel"), false, std::string("diag-collector-install")};
}

void answer_install(DiagnosticsState& state, widgets::ConfirmOutcome outcome) {
  if (outcome == widgets::ConfirmOutcome::Pending) return;
  state.confirm_request.reset();
  // The context is taken and cleared in one step for a confirmed and a cancelled answer alike, so
  // one answer starts at most one install and a cancelled context cannot reach a later question.
  auto context = std::exchange(state.pending_install, std::nullopt);
  if (outcome == widgets::ConfirmOutcome::Confirmed && context)
    app_diagnostics::start_collector_install(state, *context);
}

void install_question(DiagnosticsState& state) {
  if (!state.confirm_request) return;
  // The outcome is handed on in every frame with a question; as long as it is Pending, the request
  // and its context stay for the next frame.
  answer_install(state, widgets::confirm_modal(state.confirm_request));
}

void history_source_note(i18n::Language language, DiagnosticsState& state,
                         const std::vector<std::string>& contexts) {
  const auto sampler = collector::collection_status();
  // The cast comes before the division, so 1500 ms gives 1.5 seconds instead of 1.
  const std::string interval =
      diag_text::duration_text(language, static_cast<double>(sampler.interval_ms) / 1000);
  ImGui::Dummy(ImVec2(0, 4));
  // While its writes fail it records nothing: the view's notice says why.
  if (!sampler.write_error)
    widgets::text(i18n::tr_args(language, "diagHistoryLocal", {{"interval", interval}}),
                  fonts::body(), P().muted.u32());
  ImGui::Dummy(ImVec2(0, 6));
  widgets::text(i18n::tr(language, "collectorTitle"), fonts::strong(), ImGui::GetColorU32(ImGuiCol_Text));
  widgets::text(i18n::tr(language, "collectorDescription"), fonts::small(), P().muted.u32());
  for (const auto& context : contexts) {
    ensure_check(state, context);
    // The status may still be null here; `source_state` then shows the loading text with a
    // spinner.
    collector_panel(language, state, context, status_of(state, context));
  }
}

}  // namespace quillfen::diag_views
