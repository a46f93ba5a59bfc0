#pragma once
// Saving and discarding the settings window's edits: the unsaved check, the
// check of what a save writes, the save itself (a background job: the file,
// then the provider key), the revert and the question asked when the tab is
// closed with unsaved edits.
//
// A save runs off the UI thread. While it runs the Save and Cancel buttons
// are off and the sections are drawn disabled, so nothing is edited that the
// save would not write; when it ends, the written settings become the saved
// ones and the outcome is Saved, which the application applies and which
// closes the tab. Closing the tab meanwhile waits for the save's end.
#include <cstddef>
#include <expected>
#include <string>
#include <variant>

#include "app/i18n.hpp"
#include "app/settings/settings_state.hpp"

namespace quillfen::settings {

// Why a save was refused: a start-up canvas without a title (its position
// from 0), or the provider check's sentence.
struct SaveRefusal {
  SettingsSection section = SettingsSection::General;
  std::variant<std::size_t, std::string> reason;
  friend bool operator==(const SaveRefusal&, const SaveRefusal&) = default;
};

// Whether the working copy, the AI fields or a typed key differ from what is
// saved. The comparison is by value: an edit undone is no change.
bool has_unsaved_changes(const SettingsState& state);

// The settings a save writes: canvas titles trimmed (an empty one refuses),
// the AI fields through the provider check.
std::expected<AppSettings, SaveRefusal> validate_for_save(const AppSettings& working,
                                                          const AiEdit& ai_edit);

// Takes the save job's result when it arrived (part of `poll_jobs`).
void poll_save(SettingsState& state, i18n::Language language);

// Puts the saved values back: the working copy, the AI fields, no typed
// key, no save error, the saved theme; looks the stored key up again.
void revert_to_saved(SettingsState& state);
// The Cancel button: revert and close the tab.
void cancel_and_close(SettingsState& state);

// Asked before the dock closes the Settings tab: true closes it now. With
// unsaved edits it asks "Discard your changes?" and answers false; while a
// save runs it answers false and the tab closes when the save ends.
bool discard_dialog(SettingsState& state, i18n::Language language);
// The answer of the discard question (run by the modal step).
void discard_answered(SettingsState& state, widgets::ConfirmOutcome outcome);

// The outcome, taken out of the state: the application applies it and
// closes the tab.
std::optional<SettingsOutcome> take_outcome(SettingsState& state);

}  // namespace quillfen::settings

namespace quillfen::app_settings {

// The Save button: checks, then starts the save job. A refusal shows its
// section with the message; nothing is written then. Does nothing while a
// save runs. (The settings store's own `settings::save_settings` writes the
// file; the job calls it.)
void save_settings(settings::SettingsState& state, i18n::Language language);

}  // namespace quillfen::app_settings
