#pragma once
// The collector section of the settings window: it puts the in-cluster
// history collector into the section's target contexts and checks it, shows
// the manifests an install would apply, edits the three collector settings
// of the working copy (keep logs, version, pull secret), hosts the team
// access panel, and removes the collector after a review of what would be
// deleted. The cluster work runs as jobs whose lines come back through the
// state's `collector_job` slot (polled by the tab) and, for the review,
// `removal_review` (polled by the removal block).
//
// One collector job at a time: while one runs, every button that starts one
// is disabled, and the install button names the job ("Checking…",
// "Installing…", "Removing…"). An invalid version or pull-secret name keeps
// Install disabled (the red hint under its field says why): the install
// would otherwise put in another image than the section names, or drop the
// pull secret. Show the manifests and Check stay enabled.
//
// The steps below are what the drawing calls on a click; the tests drive
// them and look at what a frame drew.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n.hpp"
#include "app/settings/settings_state.hpp"
#include "app/settings/settings_tab.hpp"

namespace quillfen::settings {

// The section body (the section dispatch calls it).
void settings_collector_section(SettingsState& state, i18n::Language language, const SettingsTabInputs& in);

// The contexts the actions work on: the current context alone when the
// contexts are loaded and one is current, else the default contexts in
// their order.
std::vector<std::string> collector_targets(const SettingsTabInputs& in, const AppSettings& working);
// The team panel's contexts: the targets; else the caller's target
// contexts; else the kubeconfig's current context; else none.
std::vector<std::string> team_access_contexts(const std::vector<std::string>& targets, const SettingsTabInputs& in);

// ---- version ----

inline constexpr std::string_view kOtherVersionMemory = "settings-collector-version-other";
enum class VersionChoice : std::uint8_t { App, Latest, Other };
// Whether the text field of another version shows: a version set other than
// "latest" always; an empty or "latest" one when Other was chosen.
bool version_is_other(std::string_view version, bool chosen_other);
// An entry of the version list clicked: the version and the Other choice.
void pick_version(std::string& version, bool& other, VersionChoice choice);
// What the install would use: the chosen image, else the default one.
std::string collector_image_shown(const AppSettings& working);

// Why Install is refused: a version that makes no image reference, a pull
// secret that is no Secret name (both trimmed; empty is fine).
struct CollectorProblems {
  bool version = false;
  bool pull_secret = false;
  bool any() const { return version || pull_secret; }
};
CollectorProblems collector_problems(const AppSettings& working);

// ---- actions ----

// "Show the manifests": the preview of what an install would apply with
// the working copy's choices, replacing an earlier one.
void show_manifests(SettingsState& state);
// Check and Install: with no targets only the notice; else the job starts
// with copies of the targets (and the working copy's image and options),
// replacing the slot's lines. Nothing starts while a job runs, nor an
// install of refused settings.
void press_check(SettingsState& state, i18n::Language language, const std::vector<std::string>& targets);
void press_install(SettingsState& state, i18n::Language language, const std::vector<std::string>& targets);
// The word of the install button while a job runs.
std::string_view collector_job_word_key(CollectorJobKind kind);

// ---- removal ----

// The review's result taken (Ready, or None when its job ended without
// one), then a review of other contexts than the targets dropped.
void advance_removal_review(SettingsState& state, const std::vector<std::string>& targets);
// Whether the capture starts the review by itself in this frame:
// QUILLFEN_CAPTURE and QUILLFEN_REMOVAL_REVIEW=1, no review open, targets
// chosen, and not done before in this run.
bool removal_auto_review_due(const SettingsState& state, const std::vector<std::string>& targets);
// "Review what will be deleted…": the notice with no targets, else the
// review job over a copy of them.
void press_review(SettingsState& state, i18n::Language language, const std::vector<std::string>& targets);
// The contexts of a Ready review with something to delete, in plan order.
std::vector<std::string> removal_delete_list(const RemovalReview& review);
// The confirmation: the review closes and the removal starts for exactly
// these contexts. Nothing starts while a job runs or for an empty list.
void confirm_removal(SettingsState& state, std::vector<std::string> contexts);
void cancel_review(SettingsState& state);

// ---- drawing pieces, in the order the section draws them ----

void collector_target_row(i18n::Language language, const std::vector<std::string>& targets);
void collector_version_row(SettingsState& state, i18n::Language language);
// The version list's three entries; the one clicked.
std::optional<VersionChoice> collector_version_popup(std::string_view version, bool other, const std::string& app_text,
                                                     const std::string& other_text);
void collector_actions_row(SettingsState& state, i18n::Language language, const std::vector<std::string>& targets,
                           bool busy);
// The removal block: heading, then the review button, the reading row, or
// the review with its confirmation.
void collector_removal_block(SettingsState& state, i18n::Language language, const std::vector<std::string>& targets);
void removal_reading_row(i18n::Language language);
void removal_review_line(const RemovalReviewLine& line);

}  // namespace quillfen::settings
