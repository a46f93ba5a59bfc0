// The collector section's steps: its targets, the version choice, what
// Install refuses, the actions and the removal review's states. The drawing
// is settings_sections_collector.cpp.
#include "app/settings/collector_section.hpp"

#include "app/collector/team_access.hpp"
#include "app/ui/capture.hpp"
#include "core/collector_install/manifest.hpp"
#include "core/text.hpp"

namespace quillfen::settings {

namespace {

void no_targets(SettingsState& state, i18n::Language language) {
  state.collector_message = i18n::tr_owned(language, "collectorNoContext");
}

// Does not check for a running job itself; callers must test is_running first. A message left by
// an earlier press is cleared here.
void start_job(SettingsState& state, CollectorJobKind kind, bg::Receiver<CollectorStatusLines> receiver) {
  state.collector_message.reset();
  state.collector_job.start(std::move(receiver));
  state.collector_job_kind = kind;
}

}  // namespace

// The pointer leads into the current state, so it is valid only until that state is replaced. Null
// means there is no review.
const std::vector<std::string>* RemovalReview::contexts() const {
  if (const auto* reading = std::get_if<Reading>(&state)) return &reading->contexts;
  if (const auto* ready = std::get_if<Ready>(&state)) return &ready->contexts;
  return nullptr;
}

std::vector<std::string> collector_targets(const SettingsTabInputs& in, const AppSettings& working) {
  // The current context counts only when the context list is there too; otherwise the working
  // copy's default contexts are the targets, and these may be empty.
  if (in.contexts && in.current_context) return {*in.current_context};
  return working.default_contexts;
}

// The first source that has something wins: the given targets, then the inputs' target contexts,
// then the first context marked current. Empty when none of them gives a name.
std::vector<std::string> team_access_contexts(const std::vector<std::string>& targets, const SettingsTabInputs& in) {
  if (!targets.empty()) return targets;
  if (!in.target_contexts.empty()) return in.target_contexts;
  if (in.contexts)
    for (const auto& context : *in.contexts)
      if (context.current) return {context.name};
  return {};
}

// The text decides before the flag: a trimmed version such as "1.2" is another version even when
// chosen_other is false. The flag matters only for an empty field or "latest", and so keeps the
// choice in place before anything is typed.
bool version_is_other(std::string_view version, bool chosen_other) {
  const std::string_view v = text::trim(version);
  if (!v.empty() && v != "latest") return true;
  return chosen_other;
}

// An empty text and "latest" tell the first two choices apart without a flag. Only Other sets it,
// because its field may still be empty and would otherwise read as App.
void pick_version(std::string& version, bool& other, VersionChoice choice) {
  switch (choice) {
    case VersionChoice::App:
      version.clear();
      other = false;
      break;
    case VersionChoice::Latest:
      version = "latest";
      other = false;
      break;
    case VersionChoice::Other:
      // "latest" is one of the list's own entries: another version starts
      // from an empty field; a version typed before stays.
      if (text::trim(version) == "latest") version.clear();
      other = true;
      break;
  }
}

std::string collector_image_shown(const AppSettings& working) {
  return chosen_collector_image(working).value_or(collector_install::default_collector_image());
}

// A field that is empty or only blanks is no problem. The version is tested inside the full image
// reference built from it, not as text on its own.
CollectorProblems collector_problems(const AppSettings& working) {
  CollectorProblems problems;
  const std::string_view version = text::trim(working.collector_version);
  problems.version = !version.empty() && !collector_install::is_valid_image_ref(collector_install::collector_image(version));
  const std::string_view secret = text::trim(working.collector_pull_secret);
  problems.pull_secret = !secret.empty() && !collector_install::is_valid_secret_name(secret);
  return problems;
}

// Uses the same image and options calls as press_install, so the preview follows unsaved edits in
// the same way.
void show_manifests(SettingsState& state) {
  state.collector_manifest =
      collector_install::manifest_preview(chosen_collector_image(state.working), collector_options(state.working));
}

void press_check(SettingsState& state, i18n::Language language, const std::vector<std::string>& targets) {
  // A running job or an absent check function makes the press do nothing, without a message; only
  // empty targets put one up.
  if (state.collector_job.is_running() || !state.collector_jobs.check) return;
  if (targets.empty()) return no_targets(state, language);
  start_job(state, CollectorJobKind::Check, state.collector_jobs.check(targets));
}

void press_install(SettingsState& state, i18n::Language language, const std::vector<std::string>& targets) {
  if (state.collector_job.is_running() || !state.collector_jobs.install) return;
  // Tested before the targets, so with a bad version or secret name the press ends here and sets
  // no message, even when there are no targets either.
  if (collector_problems(state.working).any()) return;
  if (targets.empty()) return no_targets(state, language);
  // The working copy as it is now, unsaved edits included.
  start_job(state, CollectorJobKind::Install,
            state.collector_jobs.install(targets, chosen_collector_image(state.working), collector_options(state.working)));
}

std::string_view collector_job_word_key(CollectorJobKind kind) {
  switch (kind) {
    case CollectorJobKind::Check:
      return "collectorChecking";
    case CollectorJobKind::Install:
      return "collectorInstalling";
    case CollectorJobKind::Remove:
      return "collectorRemoving";
  }
  // Reached only by a value outside the enumerators. As the switch has no default, a compiler can
  // warn when a new kind is not handled.
  return "collectorInstalling";
}

// Moves a review forward without waiting: Reading becomes Ready when the plans arrive, or None
// when the sender is gone, so that the review can be pressed again. While no answer is there, the
// state stays as it is.
void advance_removal_review(SettingsState& state, const std::vector<std::string>& targets) {
  auto& review = state.removal_review;
  if (auto* reading = std::get_if<RemovalReview::Reading>(&review.state)) {
    auto plans = reading->receiver.try_recv();
    // The new Ready value is complete before the assignment destroys Reading, which is why its
    // contexts can be moved across. After that, the reading pointer must not be used.
    if (plans)
      review.state = RemovalReview::Ready{std::move(reading->contexts), std::move(*plans)};
    else if (plans.error() == bg::Pending::Disconnected)
      review.state = RemovalReview::None{};
  }
  // A review read for other contexts is no review of these: a running
  // job's answer is abandoned with it.
  if (const auto* contexts = review.contexts(); contexts && *contexts != targets) review.state = RemovalReview::None{};
}

bool removal_auto_review_due(const SettingsState& state, const std::vector<std::string>& targets) {
  // These tests come first so that a call which ends early leaves the mark below untouched, and
  // the automatic review can still fall due in a later call.
  if (!state.removal_review.none() || targets.empty() || !capture::mode()) return false;
  if (capture::preset("QUILLFEN_REMOVAL_REVIEW") != "1") return false;
  // Read last: reading marks it done.
  return !app_history_access::removal_auto_review();
}

void press_review(SettingsState& state, i18n::Language language, const std::vector<std::string>& targets) {
  // A review that is being read or shown blocks a new one until it is cancelled, confirmed or
  // dropped by advance_removal_review.
  if (!state.removal_review.none() || !state.collector_jobs.review) return;
  if (targets.empty()) return no_targets(state, language);
  state.collector_message.reset();
  // The targets are kept beside the receiver, so advance_removal_review can tell when the chosen
  // contexts have moved on.
  state.removal_review.state = RemovalReview::Reading{state.collector_jobs.review(targets), targets};
}

// Leaves out contexts whose plan failed or has nothing to delete: if a has three items, b an error
// and c no items, only a is returned. Until the review is Ready the list is empty, and
// confirm_removal then does nothing.
std::vector<std::string> removal_delete_list(const RemovalReview& review) {
  std::vector<std::string> out;
  const auto* ready = std::get_if<RemovalReview::Ready>(&review.state);
  if (!ready) return out;
  for (const auto& plan : ready->plans)
    if (plan.outcome && !plan.outcome->items.empty()) out.push_back(plan.context);
  return out;
}

// The contexts come by value because the review is dropped before they are used; a reference into
// its plans would dangle by then. When a guard stops the call, the review stays as it was.
void confirm_removal(SettingsState& state, std::vector<std::string> contexts) {
  if (state.collector_job.is_running() || contexts.empty() || !state.collector_jobs.remove) return;
  state.removal_review.state = RemovalReview::None{};
  start_job(state, CollectorJobKind::Remove, state.collector_jobs.remove(std::move(contexts)));
}

// Works in any state; for a review still being read, its receiver goes too, so a late answer is
// not taken.
void cancel_review(SettingsState& state) { state.removal_review.state = RemovalReview::None{}; }

}  // namespace quillfen::settings
