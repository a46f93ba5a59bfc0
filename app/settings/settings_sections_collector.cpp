// The collector section as drawn: the description and the targets, the
// collector settings of the working copy, the actions with the job's word,
// the notice, the job's lines, the manifest preview, the team access panel
// and the removal block (collector_section.hpp holds its steps and the
// capture presets' meaning, collector_state.hpp).
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/collector/local_history.hpp"
#include "app/settings/collector_section.hpp"
#include "app/settings/settings_sections.hpp"
#include "app/settings/settings_widgets.hpp"
#include "app/settings/team_access_panel.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/config.hpp"
#include "core/text.hpp"
#include "core/version.hpp"

namespace quillfen::settings {

namespace {

using palette::P;

// A preset that is not set reads as an empty string, so callers compare words without testing for
// absence.
std::string preset_word(const char* name) { return capture::preset(name).value_or(""); }

// Runs once, before the section draws anything: the `read` flag is set ahead of the capture test,
// so outside capture mode it is not tried again either. Being first matters, because a held job
// has to be swapped before a button, a preset or the automatic review can start the real one.
void read_presets(SettingsState& state) {
  CollectorPresets& p = state.collector_presets;
  p.read = true;
  if (!capture::mode()) return;
  p.press = preset_word("QUILLFEN_COLLECTOR_DO");
  p.version = preset_word("QUILLFEN_COLLECTOR_VERSION");
  using Contexts = CollectorJobs::Contexts;
  const std::string hold = preset_word("QUILLFEN_COLLECTOR_HOLD");
  // A held job is replaced by one that never answers, so a shot can show its waiting state for as
  // long as it takes. One word holds one job; the others keep their real work.
  if (hold == "check") state.collector_jobs.check = never_answering<CollectorStatusLines, Contexts>();
  if (hold == "install")
    state.collector_jobs.install =
        never_answering<CollectorStatusLines, Contexts, std::optional<std::string>, CollectorOptions>();
  if (hold == "review") state.collector_jobs.review = never_answering<std::vector<ContextRemovalPlan>, Contexts>();
  if (hold == "remove") state.collector_jobs.remove = never_answering<CollectorStatusLines, Contexts>();
  // Kept so that hold_for_answers can tell a job that is meant to hang from one whose answer is
  // still to come.
  p.held_job = hold;
  p.scroll_end = preset_word("QUILLFEN_COLLECTOR_SCROLL") == "end";
  p.team_held = preset_word("QUILLFEN_TEAM_HOLD") == "check";
  if (p.team_held) state.team_tasks.check = never_answering<app_history_access::HistoryAccess, const std::string&>();
}

// The team panel's presets, after its first frame (which picks its context
// and drops a review made before).
void team_presets(SettingsState& state, i18n::Language language) {
  CollectorPresets& p = state.collector_presets;
  auto& team = state.team_access;
  if (p.team_asked || !capture::mode()) return;
  // The first call fills in the subject, starts its review when a name is preset, and returns. The
  // question below is therefore tried from the next call on.
  if (!p.team_named) {
    p.team_named = true;
    if (const std::string name = preset_word("QUILLFEN_TEAM_NAME"); !name.empty()) {
      const std::string kind = preset_word("QUILLFEN_TEAM_KIND");
      team.kind = kind == "group" ? app_history_access::SubjectKind::Group
                  : kind == "sa"  ? app_history_access::SubjectKind::ServiceAccount
                                  : app_history_access::SubjectKind::User;
      team.name = name;
      team.namespace_ = preset_word("QUILLFEN_TEAM_NAMESPACE");
      app_history_access::press_review(team);
    }
    return;
  }
  const std::string question = preset_word("QUILLFEN_TEAM_ASK");
  // Each question needs something that arrives later: giving needs the finished review, removing
  // needs a loaded list with at least one reader, of which the first is taken. team_asked is set
  // only once a question was asked, so until then the attempt repeats every frame.
  if (question == "give" && team.review) {
    app_history_access::ask_give(team, language);
    p.team_asked = true;
  } else if (question == "remove") {
    const auto* loaded = std::get_if<app_history_access::Loaded>(&team.readers);
    if (loaded && !loaded->readers.empty()) {
      app_history_access::ask_remove(team, language, loaded->readers.front());
      p.team_asked = true;
    }
  }
}

// The words match those of the hold preset, which makes them comparable with held_job. The removal
// review has no word here because it is not a collector job; its progress is in removal_review.
std::string_view job_word(CollectorJobKind kind) {
  switch (kind) {
    case CollectorJobKind::Check:
      return "check";
    case CollectorJobKind::Install:
      return "install";
    case CollectorJobKind::Remove:
      return "remove";
  }
  return {};
}

// A shot waits for the answers and for a press still to come, but not for
// what it shows waiting.
void hold_for_answers(const SettingsState& state) {
  // With "install" held, a running install does not delay the shot, but a running check does. The
  // review and the team panel's requests are judged the same way against their own holds.
  if (!capture::mode()) return;
  const CollectorPresets& p = state.collector_presets;
  const auto& team = state.team_access;
  const bool job = state.collector_job.is_running() && job_word(state.collector_job_kind) != p.held_job;
  const bool review = std::holds_alternative<RemovalReview::Reading>(state.removal_review.state) && p.held_job != "review";
  const bool access = !p.team_held && (std::holds_alternative<app_history_access::Checking>(team.check) ||
                                       std::holds_alternative<app_history_access::Loading>(team.readers));
  // A preset "confirm" delays the shot until confirm_row has used and cleared it, which takes a
  // finished review with something to delete and no running job.
  if (job || review || access || p.press == "confirm") capture::hold();
}

void red_label(std::string_view text) { widgets::text(text, fonts::body(), P().red.u32(), true); }

// CalcTextSize measures with the current font, so the font is pushed for the measurement. Callers
// need the width before they draw, to place the text in a wrapping row.
float text_width(ImFont* font, std::string_view text) {
  ImGui::PushFont(font);
  const float w = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
  ImGui::PopFont();
  return w;
}

// Gives the preset pick once: the word is cleared as it is taken, otherwise it would override the
// user's choice in every frame. "open" is not a pick and stays for collector_version_row, which
// changes it to "opened"; the next call clears that word and returns nothing.
std::optional<VersionChoice> version_preset(CollectorPresets& presets) {
  const std::string word = presets.version;
  if (word == "open" || word.empty()) return std::nullopt;
  presets.version.clear();
  if (word == "app") return VersionChoice::App;
  if (word == "latest") return VersionChoice::Latest;
  if (word == "other") return VersionChoice::Other;
  return std::nullopt;
}

// Edits the working copy directly. The problems come from the caller and were found before these
// fields were drawn, so a message follows an edit one frame later.
void collector_settings_rows(SettingsState& state, i18n::Language language, const CollectorProblems& problems) {
  AppSettings& working = state.working;
  widgets::setting_row(working.collector_keep_logs, i18n::tr(language, "collectorKeepLogs"),
                       i18n::tr(language, "collectorKeepLogsDescription"));
  ImGui::Dummy(ImVec2(0, 6));

  widgets::strong_label(i18n::tr(language, "collectorVersion"));
  collector_version_row(state, language);
  // Taken after the version row was drawn, because the view points into the string that row may
  // change. An empty version shows neither the hint nor a problem.
  if (const std::string_view v = text::trim(working.collector_version); !v.empty()) {
    if (v == "latest") widgets::muted_label(i18n::tr(language, "collectorVersionLatestHint"));
    if (problems.version) {
      capture::state(capture::here, "version-invalid");
      red_label(i18n::tr(language, "collectorImageInvalid"));
    }
  }

  widgets::strong_label(i18n::tr(language, "collectorPullSecret"));
  // The application's configured secret is only the hint of an empty field; it is not written into
  // the working copy.
  const std::string hint(text::trim(config::app_config().collector.pull_secret));
  ImGui::SetNextItemWidth(240);
  ImGui::InputTextWithHint("##collector-pull-secret", hint.c_str(), &working.collector_pull_secret);
  if (problems.pull_secret) {
    capture::state(capture::here, "pull-secret-invalid");
    red_label(i18n::tr(language, "collectorPullSecretInvalid"));
  }
  widgets::muted_label(i18n::tr(language, "collectorImageHint"));
  ImGui::Dummy(ImVec2(0, 6));
}

// Only reports what was pressed, through `request` and `cancel`; the caller acts once drawing is
// over. The count on the button is of contexts, not objects: two contexts with five objects each
// show 2. With nothing to delete or a job running the button is off, while cancelling stays
// possible.
void confirm_row(SettingsState& state, i18n::Language language, bool busy, const std::vector<std::string>& deletes,
                 std::optional<std::vector<std::string>>& request, bool& cancel) {
  const bool enabled = !busy && !deletes.empty();
  const auto count = static_cast<std::int64_t>(deletes.size());
  if (widgets::danger_button(enabled, i18n::tr_plural(language, "collectorRemoveConfirm", count)).clicked)
    request = deletes;
  if (!enabled) capture::state(capture::here, "confirm-off");
  ImGui::SameLine();
  if (ImGui::Button((i18n::tr_owned(language, "cancel") + "##collector-review-cancel").c_str())) cancel = true;
  // The preset press waits here over as many frames as the review needs, then is cleared so that
  // it confirms once.
  if (state.collector_presets.press == "confirm" && enabled) {
    state.collector_presets.press.clear();
    request = deletes;
  }
}

// One plan of a shown review; true once the item spacing was narrowed.
void review_plan(const ContextRemovalPlan& plan, i18n::Language language, std::vector<std::string>& deletes,
                 bool& narrowed) {
  // Only a context that was read and has objects is added to `deletes`. With one failed context,
  // one without objects and one with four, the list holds just the last, so a confirmation leaves
  // the other two alone.
  ImGui::Dummy(ImVec2(0, 4));
  widgets::text(plan.context, fonts::get(fonts::Face::Mono, fonts::kBody), P().text.u32(), true);
  if (!plan.outcome) {
    red_label(i18n::tr_owned(language, "error") + ": " + plan.outcome.error());
    return;
  }
  const auto& objects = plan.outcome->items;
  if (objects.empty()) {
    widgets::muted_label(i18n::tr(language, "collectorRemoveNothing"));
    return;
  }
  deletes.push_back(plan.context);
  widgets::text(i18n::tr_plural(language, "collectorRemoveCount", static_cast<std::int64_t>(objects.size())),
                fonts::body(), P().text.u32(), true);
  if (!narrowed) {
    // The lines read as one list: from here on the section's items sit 1
    // point apart.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 1));
    // Pushed at most once over all plans, and not popped here: the spacing also holds for later
    // plans and the confirm row. The flag tells collector_removal_block to pop it, which keeps
    // ImGui's style stack balanced.
    narrowed = true;
  }
  for (const auto& line : collector_removal_review_lines(review_order(objects), language)) removal_review_line(line);
  if (plan.outcome->namespace_kept) widgets::muted_label(namespace_kept_text(*plan.outcome, language));
}

}  // namespace

// Each piece is measured in the font it is drawn with before it is placed, so long context names
// can wrap. Without targets not even the label appears.
void collector_target_row(i18n::Language language, const std::vector<std::string>& targets) {
  if (targets.empty()) return;
  widgets::WrapRow row;
  const std::string label(i18n::tr(language, "settingsCollectorTarget"));
  row.place(text_width(fonts::small(), label));
  ImGui::AlignTextToFramePadding();
  widgets::small_muted_label(label);
  ImFont* mono = fonts::get(fonts::Face::Mono, fonts::kBody);
  for (const auto& target : targets) {
    row.place(text_width(mono, target));
    widgets::text(target, mono, P().text.u32(), false);
  }
}

// Returns the pick instead of applying it, so the entries are all compared with the same value.
// `other` outranks the text: with it set, a version of "latest" lights the last entry and not the
// second.
std::optional<VersionChoice> collector_version_popup(std::string_view version, bool other, const std::string& app_text,
                                                     const std::string& other_text) {
  std::optional<VersionChoice> picked;
  if (ImGui::Selectable(app_text.c_str(), !other && version.empty())) picked = VersionChoice::App;
  if (ImGui::Selectable("latest", !other && version == "latest")) picked = VersionChoice::Latest;
  if (ImGui::Selectable(other_text.c_str(), other)) picked = VersionChoice::Other;
  return picked;
}

// Works in a fixed order: read the text and the remembered choice, draw the combo, apply the pick,
// then draw the free field if it is wanted. A pick of the other version thus shows its field in
// the same frame.
void collector_version_row(SettingsState& state, i18n::Language language) {
  std::string& version = state.working.collector_version;
  // The entries compare the value as it was when the row began.
  const std::string v(text::trim(version));
  // The text alone cannot tell that the free field is open, for instance while it is still empty,
  // so that choice is kept in the UI memory beside the version. Nothing remembered counts as not
  // chosen.
  bool other = version_is_other(v, ui::memory().get<bool>(kOtherVersionMemory).value_or(false));
  const std::string app_text =
      i18n::tr_args(language, "collectorVersionApp", {{"version", std::string(version::text())}});
  const std::string other_text = i18n::tr_owned(language, "collectorVersionOther");
  const std::string shown = other ? other_text : v == "latest" ? std::string("latest") : app_text;

  // The preset is taken first, so a click in the list below replaces it.
  std::optional<VersionChoice> picked = version_preset(state.collector_presets);
  ImGui::PushID("settings-collector-version");
  // Must run inside the pushed id and before BeginCombo, because the popup's id is derived from
  // the id stack and BeginCombo looks for it already open. Changing the word to "opened" keeps
  // this from opening the list again in each frame.
  if (state.collector_presets.version == "open") {
    // The combo's own popup id, as the toolkit makes it from the label's.
    ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, ImGui::GetID("##combo")));
    state.collector_presets.version = "opened";
  }
  ImGui::SetNextItemWidth(220);
  if (ImGui::BeginCombo("##combo", shown.c_str())) {
    capture::state(capture::here, "version-list");
    if (auto choice = collector_version_popup(v, other, app_text, other_text)) picked = choice;
    ImGui::EndCombo();
  }
  ImGui::PopID();
  if (picked) pick_version(version, other, *picked);
  // Stored after the pick, so the next frame starts from the choice as the pick left it.
  ui::memory().insert(kOtherVersionMemory, other);
  if (other) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    ImGui::InputTextWithHint("##collector-version-other", std::string(version::text()).c_str(), &version);
  }
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  widgets::small_muted_label(collector_image_shown(state.working));
}

// Draws the whole row from the `busy` value the caller read beforehand and acts on the presses
// only at the end, so starting a job does not change the row halfway through.
void collector_actions_row(SettingsState& state, i18n::Language language, const std::vector<std::string>& targets,
                           bool busy) {
  std::string pressed;
  // Takes the preset press out so that it works for one frame. "confirm" is left in place because
  // it belongs to the removal block's confirm row. A "check" or "install" taken while a job runs
  // is dropped, not kept for later.
  if (state.collector_presets.press != "confirm") pressed = std::exchange(state.collector_presets.press, "");
  const bool show = widgets::button(i18n::tr(language, "collectorShowManifest"), "collector-manifest").clicked ||
                    pressed == "manifest";
  ImGui::SameLine();
  ImGui::BeginDisabled(busy);
  // The button stands to the left of the || on purpose: with the preset tested first, a true one
  // would skip the call and the button would be missing from that frame. The other two buttons of
  // the row follow the same order.
  const bool check = (ImGui::Button((i18n::tr_owned(language, "collectorCheck") + "##collector-check").c_str()) ||
                      pressed == "check") &&
                     !busy;
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Installing needs valid collector settings as well as no running job; checking needs only the
  // latter. The problems are found anew here, after the fields were drawn, so the button already
  // follows this frame's edit.
  const bool install_on = !busy && !collector_problems(state.working).any();
  // While any collector job runs this button carries that job's word, so it can name a check or a
  // removal too.
  const std::string word(i18n::tr(language, busy ? collector_job_word_key(state.collector_job_kind) : "collectorInstall"));
  const bool install = widgets::toggle_button(install_on, word).clicked || (pressed == "install" && install_on);
  if (!install_on) capture::state(capture::here, "install-off");
  if (busy) {
    ImGui::SameLine();
    widgets::spinner(ImGui::GetFontSize());
    capture::state(capture::here, "collector-pending");
  }
  if (show) show_manifests(state);
  if (check) press_check(state, language, targets);
  if (install) press_install(state, language, targets);
}

void removal_reading_row(i18n::Language language) {
  widgets::spinner(ImGui::GetFontSize());
  ImGui::SameLine();
  widgets::muted_label(i18n::tr(language, "collectorRemoveReading"));
}

// The indent is an item of its own in the wrapping row, so it shifts the start of the line, while
// a note that wraps begins without it.
void removal_review_line(const RemovalReviewLine& line) {
  ImFont* mono = fonts::get(fonts::Face::Mono, fonts::kSmall);
  widgets::WrapRow row;
  row.place(12);
  ImGui::Dummy(ImVec2(12, 0));
  row.place(text_width(mono, line.text));
  widgets::text(line.text, mono, P().text.u32(), true);
  if (line.note) {
    row.place(text_width(fonts::small(), *line.note));
    widgets::text(*line.note, fonts::small(), P().amber.u32(), true);
  }
}

// The block shows one of three stages: the button that starts a review, the wait while contexts
// are read, or the finished plans with their confirmation. Nothing is removed without passing
// through the last one, since only confirm_row fills `request`.
void collector_removal_block(SettingsState& state, i18n::Language language, const std::vector<std::string>& targets) {
  // Comes before the stage is looked at, so an answer that has arrived is drawn in this frame, and
  // the automatic review is decided on the updated state.
  advance_removal_review(state, targets);
  const bool auto_review = removal_auto_review_due(state, targets);

  ImGui::Dummy(ImVec2(0, 16));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 4));
  widgets::text(i18n::tr(language, "collectorRemoveTitle"), fonts::heading(), P().red.u32(), true);
  widgets::muted_label(i18n::tr(language, "collectorRemoveDescription"));
  ImGui::Dummy(ImVec2(0, 6));

  const bool busy = state.collector_job.is_running();
  bool review = false, cancel = false, narrowed = false;
  std::optional<std::vector<std::string>> request;
  if (state.removal_review.none()) {
    review = widgets::danger_button(!busy, i18n::tr(language, "collectorRemoveReview")).clicked || auto_review;
    if (busy) capture::state(capture::here, "review-off");
  } else if (std::holds_alternative<RemovalReview::Reading>(state.removal_review.state)) {
    capture::state(capture::here, "collector-reading");
    removal_reading_row(language);
  } else {
    capture::state(capture::here, "collector-review");
    // Rebuilt from the plans in every frame, so a confirmation covers exactly the contexts listed
    // on screen at that moment.
    std::vector<std::string> deletes;
    for (const auto& plan : std::get<RemovalReview::Ready>(state.removal_review.state).plans)
      review_plan(plan, language, deletes, narrowed);
    ImGui::Dummy(ImVec2(0, 8));
    confirm_row(state, language, busy, deletes, request, cancel);
  }
  if (narrowed) ImGui::PopStyleVar();
  // The presses are handled only now because the loop above reads plans that live inside
  // state.removal_review, which these calls may replace. `request` holds its own copies of the
  // context names and so does not depend on the review.
  if (review) press_review(state, language, targets);
  if (cancel) cancel_review(state);
  if (request) confirm_removal(state, std::move(*request));
}

void settings_collector_section(SettingsState& state, i18n::Language language, const SettingsTabInputs& in) {
  const capture::ViewScope shown("collector");
  // Has to precede the rest of the section, which reads the presets and may start the jobs they
  // replace.
  if (!state.collector_presets.read) read_presets(state);
  const std::vector<std::string> targets = collector_targets(in, state.working);

  widgets::muted_label(i18n::tr(language, "collectorDescription"));
  local_history::not_recorded_notice(language);
  ImGui::Dummy(ImVec2(0, 8));
  collector_target_row(language, targets);
  // Read once for the actions row. The removal block asks again for itself, so it sees a job
  // started by that row in the same frame.
  const bool busy = state.collector_job.is_running();
  collector_settings_rows(state, language, collector_problems(state.working));
  collector_actions_row(state, language, targets, busy);

  if (state.collector_message) {
    capture::state(capture::here, "collector-notice");
    widgets::text(*state.collector_message, fonts::body(), P().amber.u32(), true);
  }
  if (state.collector_job.finished) {
    capture::state(capture::here, "collector-rows");
    draw_collector_lines(language, *state.collector_job.finished);
  }
  if (state.collector_manifest) {
    capture::state(capture::here, "collector-manifest");
    ImGui::Dummy(ImVec2(0, 8));
    // The card is given no title, so the pushed id sets its items apart from the rest of the
    // section.
    ImGui::PushID("collector-manifest");
    section_card("", *state.collector_manifest, i18n::tr(language, "copy"));
    ImGui::PopID();
  }

  app_history_access::team_access_panel(state.team_access, language, team_access_contexts(targets, in),
                                        state.team_tasks);
  team_presets(state, language);
  collector_removal_block(state, language, targets);
  // Comes after the steps that can start a job or use up a preset, so the shot also waits for work
  // begun in this very frame.
  hold_for_answers(state);
  // Aligns the current position with the bottom of the view, so it must follow the last item. It
  // is repeated each frame, which keeps the end in view while late answers make the section
  // longer.
  if (state.collector_presets.scroll_end) ImGui::SetScrollHereY(1.0f);
}

}  // namespace quillfen::settings
