/*
 * Keeps the update state behind a lock and tells from a state whether work is running or a check
 * may start.
 */
#include "core/updates/state.hpp"

namespace quillfen::updater {

UpdateState StateSlot::get() const {
  // The copy is made under the lock, so callers examine it without blocking the writers.
  std::lock_guard lock(mutex_);
  return state_;
}

void StateSlot::set(UpdateState state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

void set_state(Updater& updater, UpdateState state) { updater.slot->set(std::move(state)); }

UpdateState state_snapshot(const Updater& updater) { return updater.slot->get(); }

bool in_progress(const UpdateState& state) {
  return std::holds_alternative<Checking>(state) || std::holds_alternative<Downloading>(state) ||
         std::holds_alternative<Installing>(state);
}

bool check_allowed(const UpdateState& state) {
  // Restarting is not in progress, hence its own test.
  return !in_progress(state) && !std::holds_alternative<Restarting>(state);
}

}  // namespace quillfen::updater
