#pragma once
// What the window tells of the local history store: a notice in the history
// views and the collector section while nothing is being recorded (the
// in-app collector's writes fail: the database cannot be opened, a newer
// build wrote it, no folder for it), with the store's own words why; and
// the one toast that says a file the store could not use was kept aside and
// a new one started.
//
// `local_history`: `not_recorded_notice` (the collector status's `write_error`, amber, its
// text in monospace; capture state "history-not-recorded"), `kept_aside_news` (the toast's
// text for a file kept aside since the last one told, from `store::last_kept_aside`).
#include <cstdint>
#include <optional>
#include <string>

#include "app/i18n.hpp"

namespace quillfen::local_history {

// While the in-app collector's last write failed: that the local history is
// not being recorded, and why. Draws nothing otherwise; true when it drew.
bool not_recorded_notice(i18n::Language language);

// The toast's text for a history file kept aside later than the one
// numbered `told` (0: none yet), which then becomes its number; nothing
// when no other was.
std::optional<std::string> kept_aside_news(i18n::Language language, std::uint64_t& told);

}  // namespace quillfen::local_history
