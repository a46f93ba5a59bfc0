#pragma once
// The collector section's own state inside the settings window's state: the
// removal review, which job the collector slot runs, and the capture
// presets read on the section's first frame (app/settings/collector_section.hpp
// draws and advances them).
//
// `settings` (collector state): `RemovalReview` (None, Reading with the review job's receiver,
// Ready with one plan per context), `CollectorJobKind` (the job the collector slot runs, which
// the install button names), `CollectorPresets`.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/collector/collector_lines.hpp"
#include "app/shell/bg.hpp"

namespace quillfen::settings {

struct RemovalReview {
  struct None {};
  struct Reading {
    bg::Receiver<std::vector<ContextRemovalPlan>> receiver;
    std::vector<std::string> contexts;  // what the job reads
  };
  struct Ready {
    std::vector<std::string> contexts;
    std::vector<ContextRemovalPlan> plans;  // one per context, in the same order
  };
  std::variant<None, Reading, Ready> state;

  bool none() const { return std::holds_alternative<None>(state); }
  const std::vector<std::string>* contexts() const;
};

enum class CollectorJobKind : std::uint8_t { Check, Install, Remove };

// What a capture asks of the section (capture mode only), read once:
// QUILLFEN_COLLECTOR_DO=manifest|check|install|confirm presses that button
// (confirm: once a review is shown), as a click would, so a disabled button
// stays unpressed; QUILLFEN_COLLECTOR_VERSION=open|app|latest|other opens
// the version list or picks that entry; QUILLFEN_COLLECTOR_HOLD=check|
// install|review|remove makes that job never answer, QUILLFEN_TEAM_HOLD=check
// the team panel's access check; QUILLFEN_TEAM_NAME=NAME (QUILLFEN_TEAM_KIND=
// group|sa, QUILLFEN_TEAM_NAMESPACE=NS) fills the give form and presses its
// review; QUILLFEN_TEAM_ASK=give|remove asks that question (remove: of the
// first reader listed); QUILLFEN_COLLECTOR_SCROLL=end shows the page's end
// (the removal block). The removal review's own QUILLFEN_REMOVAL_REVIEW=1
// is read by the review block.
struct CollectorPresets {
  bool read = false;
  std::string press;    // the button still to press, "" once pressed
  std::string version;  // "open" stays; a pick is done once
  // What is kept waiting: the shot waits for every other answer, not these.
  std::string held_job;
  bool team_held = false;
  bool scroll_end = false;
  bool team_named = false;
  bool team_asked = false;
};

}  // namespace quillfen::settings
