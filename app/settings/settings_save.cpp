/*
 * Carries the settings window's edits to disk and decides when the window may close.
 * `save_settings` checks a copy of the edits and starts the job, and `poll_save`, called every
 * frame, takes the answer and updates the state. `saving` holds the request for as long as
 * `save_job` runs; the two are set and cleared together. Closing goes through `cancel_and_close`
 * or `discard_dialog`, and the result for the window's owner waits in `outcome` until
 * `take_outcome` fetches it.
 */
#include "app/settings/settings_save.hpp"

#include <fmt/format.h>

#include "app/ui/palette.hpp"
#include "core/ai/provider.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace quillfen::settings {

namespace {

constexpr std::string_view kLogTarget = "quillfen_app::settings";

std::string joined(const std::vector<std::string>& list) {
  return fmt::format("{}", fmt::join(list, ","));
}

std::string save_failed_text(i18n::Language language, const std::string& error) {
  return i18n::tr_args(language, "settingsSaveFailed", {{"error", error}});
}

// Without a lookup job the earlier `key_lookup` is left as it is.
void look_up_stored_key(SettingsState& state) {
  if (state.jobs.key_stored) state.key_lookup = state.jobs.key_stored();
}

}  // namespace

// Edits live in three places: the working copy, the AI fields edited apart from it, and a typed
// API key. A pending key counts as a change even when its text is empty.
bool has_unsaved_changes(const SettingsState& state) {
  // Field by field, which is what comparing the two JSON value forms of the
  // file comes to (every field has one JSON form and no two values share one),
  // without building them every frame.
  if (!(state.working == state.saved)) return true;
  if (!(state.ai_edit == ai_edit_of(state.saved.ai))) return true;
  return state.pending_api_key.has_value();
}

// Works on a copy, so a refusal leaves the user's text untouched. The first title that is blank
// after trimming ends the check with its zero-based index: for "Main" and "  " the reason is 1,
// which `save_settings` shows as canvas 2.
std::expected<AppSettings, SaveRefusal> validate_for_save(const AppSettings& working,
                                                          const AiEdit& ai_edit) {
  AppSettings out = working;
  for (std::size_t i = 0; i < out.startup_canvases.size(); ++i) {
    auto& title = out.startup_canvases[i].title;
    title = std::string(text::trim(title));
    if (title.empty()) return std::unexpected(SaveRefusal{SettingsSection::Startup, i});
  }
  // Provider, model and address come from the AI edit; only the context line limit is taken from
  // the working copy. The checked result then replaces `out.ai` as a whole.
  auto ai = ai::validate_provider(provider_word(ai_edit.provider), ai_edit.model, ai_edit.base_url,
                                  out.ai.max_context_lines);
  if (!ai) return std::unexpected(SaveRefusal{SettingsSection::Ai, std::move(ai.error())});
  out.ai = std::move(*ai);
  return out;
}

// Empty means the job is still running. Any other receive error means it ended without an answer,
// which is handled as a failed write.
void poll_save(SettingsState& state, i18n::Language language) {
  if (!state.save_job) return;
  auto answer = state.save_job->try_recv();
  if (!answer && answer.error() == bg::Pending::Empty) return;
  // The slots are emptied before the result is looked at, so it is taken once and `discard_dialog`
  // below no longer finds a save under way.
  state.save_job.reset();
  SaveRequest request = std::move(*state.saving);
  state.saving.reset();
  // Reset on reading, so a wish to close counts for this save only.
  const bool close_asked = std::exchange(state.close_when_saved, false);
  SaveResult result = answer ? std::move(*answer)
                             : SaveResult{std::unexpected(std::string("the save did not finish")),
                                          std::nullopt, state.api_key_stored};
  if (!result.written) {
    log::error(kLogTarget, "Failed to save settings: {}", result.written.error());
    state.save_error = SaveError{std::nullopt, save_failed_text(language, result.written.error())};
    if (close_asked) discard_dialog(state, language);
    return;
  }
  state.api_key_stored = result.key_stored;
  // The outer optional tells whether a key was to be stored, the inner value whether that worked.
  // `pending_api_key` is kept on failure, so the window still has unsaved changes and the next
  // save sends the key again.
  if (result.key && !*result.key) {
    // The file is written; the key is not: a second Save writes both again.
    state.saved = std::move(request.settings);
    state.section = SettingsSection::Ai;
    state.save_error = SaveError{SettingsSection::Ai, save_failed_text(language, result.key->error())};
    if (close_asked) discard_dialog(state, language);
    return;
  }
  const AppSettings& written = request.settings;
  log::info(kLogTarget, "Saved settings: refresh interval {}ms, contexts: {}, namespaces: {}",
            written.refresh_interval_ms, joined(written.default_contexts),
            joined(written.default_namespaces));
  // All copies are set from what was written, not from the working copy, because validation may
  // have trimmed titles or changed AI fields. After this `has_unsaved_changes` is false.
  state.pending_api_key.reset();
  state.ai_edit = ai_edit_of(written.ai);
  state.working = written;
  state.saved = written;
  state.save_error.reset();
  // `written` refers into `request`, so moving the settings out has to come last.
  state.outcome = SettingsSaved{std::move(request.settings)};
}

void revert_to_saved(SettingsState& state) {
  state.working = state.saved;
  state.ai_edit = ai_edit_of(state.saved.ai);
  state.pending_api_key.reset();
  look_up_stored_key(state);
  state.save_error.reset();
  // Undoes the display section's preview of a theme chosen but not saved.
  palette::apply_theme(palette::theme_from_word(state.saved.theme));
}

void cancel_and_close(SettingsState& state) {
  if (saving(state)) return;
  revert_to_saved(state);
  state.outcome = SettingsClosed{};
}

// True means the window can close at once. False means that a question was put to the user or that
// a save is running; in that case `poll_save` calls this again if the save fails. With nothing
// unsaved it still reverts, which clears an old save error.
bool discard_dialog(SettingsState& state, i18n::Language language) {
  if (saving(state)) {
    state.close_when_saved = true;
    return false;
  }
  if (!has_unsaved_changes(state)) {
    revert_to_saved(state);
    return true;
  }
  const auto tr = [&](std::string_view key) { return std::string(i18n::tr(language, key)); };
  state.discard_confirm = widgets::ConfirmRequest{tr("settingsDiscardTitle"),
                                                  tr("settingsDiscardBody"),
                                                  tr("settingsDiscard"),
                                                  tr("settingsKeepEditing"),
                                                  true,
                                                  std::string("settings-discard")};
  return false;
}

// Any other outcome leaves the edits as they are and the window open.
void discard_answered(SettingsState& state, widgets::ConfirmOutcome outcome) {
  if (outcome != widgets::ConfirmOutcome::Confirmed) return;
  revert_to_saved(state);
  state.outcome = SettingsClosed{};
}

std::optional<SettingsOutcome> take_outcome(SettingsState& state) {
  return std::exchange(state.outcome, std::nullopt);
}

}  // namespace quillfen::settings

namespace quillfen::app_settings {

// Does nothing while a save runs, so a second press cannot replace the request that `poll_save`
// still needs. A refusal starts no job: it switches to the section at fault and leaves the message
// there.
void save_settings(settings::SettingsState& state, i18n::Language language) {
  using namespace settings;
  if (saving(state) || !state.jobs.save) return;
  auto checked = validate_for_save(state.working, state.ai_edit);
  if (!checked) {
    const SaveRefusal& refusal = checked.error();
    state.section = refusal.section;
    std::string message;
    if (const auto* canvas = std::get_if<std::size_t>(&refusal.reason))
      message = i18n::tr_args(language, "settingsCanvasTitleMissing",
                              {{"index", std::to_string(*canvas + 1)}});
    else
      message = std::get<std::string>(refusal.reason);
    state.save_error = SaveError{refusal.section, std::move(message)};
    return;
  }
  SaveRequest request;
  request.settings = std::move(*checked);
  // A pending key that trims to nothing is still sent, as an empty string, which differs from
  // sending no key.
  if (state.pending_api_key) request.api_key = std::string(text::trim(*state.pending_api_key));
  // The job takes the request away, so a copy stays here to tell `poll_save` which settings were
  // written.
  state.saving = request;
  state.save_job = state.jobs.save(std::move(request));
}

}  // namespace quillfen::app_settings
