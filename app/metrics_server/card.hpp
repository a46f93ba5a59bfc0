#pragma once
// One context's card in the metrics-server assistant: what the assistant is
// doing there, what the last change failed with, and the diagnosis of the
// status in a sentence with its detail, with the one action that fits.
// card_model computes it (no toolkit calls); metrics_server_status_view
// draws it and returns the clicked action.
#include <optional>
#include <string>
#include <vector>

#include "app/i18n.hpp"
#include "app/metrics_server/assistant.hpp"

namespace quillfen::metrics_tab {

struct CardLine {
  enum class Look { Plain, Muted, Detail, Red, Amber };
  std::string text;
  Look look = Look::Plain;
  bool operator==(const CardLine&) const = default;
};

enum class CardButton { Install, InstallAgain, SkipCheck };
enum class StateWord { Ready, NotReady, Missing, Unknown };

struct CardModel {
  std::string name;
  bool in_use = false;
  // The state part: a running job's text with a spinner (and Cancel while
  // installing), or the status's button and state word.
  std::optional<std::string> progress;
  bool progress_muted = false;
  bool offer_cancel = false;
  std::optional<CardButton> button;
  std::string button_text;
  std::optional<StateWord> word;
  std::string word_text;
  std::vector<CardLine> lines;
  // The Deployment the skip button changes.
  std::string ns, deployment;
  bool helm = false;
};

CardModel card_model(const MetricsServerAssistant& state, i18n::Language language,
                     const ListedContext& context, Clock::time_point now);

struct CardAction {
  enum class Kind { None, Install, SkipCheck, Cancel } kind = Kind::None;
  std::string ns, name;
  bool helm = false;
};

// Draws the card's body inside the frame the assistant draws. An install
// button is disabled while the chosen method's program is known absent.
CardAction metrics_server_status_view(const CardModel& card, bool program_usable,
                                      i18n::Language language);

// The detail line: trimmed; nothing when empty, else small and muted.
void detail_text(const std::string& text);

}  // namespace quillfen::metrics_tab
