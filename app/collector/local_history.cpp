/*
 * Puts two conditions of the local history store into words for the user: a notice drawn on each
 * call while writes fail, and a text returned once per file kept aside. The notice keeps no state
 * and ends with the error, while the text relies on a number the caller holds between calls.
 */
#include "app/collector/local_history.hpp"

#include <imgui.h>

#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/collector/collector.hpp"
#include "core/history_store/access.hpp"

namespace quillfen::local_history {

bool not_recorded_notice(i18n::Language language) {
  const auto status = collector::collection_status();
  if (!status.write_error) return false;
  capture::state(capture::here, "history-not-recorded");
  const ImU32 amber = palette::P().amber.u32();
  widgets::text(i18n::tr(language, "historyNotRecorded"), fonts::body(), amber);
  // The store's own sentence, as the other raw failure texts are shown.
  widgets::text(*status.write_error, fonts::get(fonts::Face::Mono, fonts::kSmall), amber);
  return true;
}

std::optional<std::string> kept_aside_news(i18n::Language language, std::uint64_t& told) {
  const auto kept = store::last_kept_aside();
  // Only the latest file is looked at: with `told` at 2, files 3 and 4 kept aside between two
  // calls give one text, for 4.
  if (!kept || kept->number <= told) return std::nullopt;
  told = kept->number;
  return i18n::tr_args(language, "historyKeptAside",
                       {{"reason", kept->reason}, {"file", kept->file}});
}

}  // namespace quillfen::local_history
