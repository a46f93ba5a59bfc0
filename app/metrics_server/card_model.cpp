/*
 * Turns the assistant's record for one context into the card's texts, button and state word.
 * card_model looks up the context's job and returns early with a progress text while that job is
 * running. Otherwise state_part picks the word and button from the last status, and the lines are
 * added in display order: the last failure, a timed-out wait, the diagnosis, then the note on the
 * insecure flag.
 */
#include <variant>

#include "app/metrics_server/card.hpp"
#include "core/metrics_server/diagnosis.hpp"
#include "core/text.hpp"

namespace quillfen::metrics_tab {

namespace {

using namespace metrics_server;
using Look = CardLine::Look;
using State = AssistantJob::State;

// Absent text and text of blanks alone add no line, so callers can pass a cause's optional message
// unchecked.
void detail(CardModel& m, const std::optional<std::string>& text) {
  if (!text) return;
  std::string t(quillfen::text::trim(*text));
  if (!t.empty()) m.lines.push_back({std::move(t), Look::Detail});
}

// Adds one sentence for the status, followed for some causes by the cluster's own message as a
// detail line.
void diagnosis(CardModel& m, i18n::Language l, const MetricsServerStatus& status) {
  auto tr = [&](std::string_view key) { return std::string(i18n::tr(l, key)); };
  const std::string apiservice(kApiServiceName);
  if (const auto* r = std::get_if<Ready>(&status)) {
    const Found& f = r->found;
    // A Ready status can come without a Deployment name. The sentence used then mentions neither
    // namespace nor name.
    if (f.name.empty())
      m.lines.push_back({tr("msReadyOther"), Look::Muted});
    else if (f.version)
      m.lines.push_back({i18n::tr_args(l, "msReadyDetail",
                                       {{"namespace", f.namespace_}, {"name", f.name}, {"version", *f.version}}),
                         Look::Muted});
    else
      m.lines.push_back(
          {i18n::tr_args(l, "msReadyDetailNoVersion", {{"namespace", f.namespace_}, {"name", f.name}}),
           Look::Muted});
    return;
  }
  if (std::holds_alternative<Missing>(status)) {
    m.lines.push_back({tr("msMissingDetail"), Look::Muted});
    return;
  }
  if (const auto* u = std::get_if<Unknown>(&status)) {
    m.lines.push_back({tr("msUnknownDetail"), Look::Muted});
    detail(m, u->message);
    return;
  }
  // std::get throws on any other alternative, so this must stay below the three early returns.
  const auto& n = std::get<NotReady>(status);
  const Found& f = n.found;
  if (const auto* c = std::get_if<cause::KubeletCertificate>(&n.cause)) {
    m.lines.push_back({tr("msWhyKubeletCert"), Look::Plain});
    detail(m, c->line);
  } else if (const auto* c = std::get_if<cause::Waiting>(&n.cause)) {
    m.lines.push_back({i18n::tr_args(l, "msWhyWaiting", {{"reason", c->reason}}), Look::Plain});
    detail(m, c->message);
  } else if (const auto* c = std::get_if<cause::Unschedulable>(&n.cause)) {
    m.lines.push_back({tr("msWhyUnschedulable"), Look::Plain});
    detail(m, c->message);
  } else if (std::holds_alternative<cause::NoPod>(n.cause)) {
    m.lines.push_back(
        {i18n::tr_args(l, "msWhyNoPod", {{"namespace", f.namespace_}, {"name", f.name}}), Look::Plain});
  } else if (const auto* c = std::get_if<cause::ApiService>(&n.cause)) {
    // A missing reason becomes empty text, so the placeholder is still filled.
    m.lines.push_back({i18n::tr_args(l, "msWhyApiService",
                                     {{"apiservice", apiservice}, {"reason", c->reason.value_or("")}}),
                       Look::Plain});
    detail(m, c->message);
  } else if (std::holds_alternative<cause::ApiServiceMissing>(n.cause)) {
    m.lines.push_back(
        {i18n::tr_args(l, "msWhyApiServiceMissing", {{"apiservice", apiservice}}), Look::Plain});
  } else {
    // Catches every cause not matched above, so a newly added cause would read as still starting
    // until it gets its own branch.
    m.lines.push_back({tr("msWhyStarting"), Look::Muted});
  }
}

// Picks the button and the word separately. Each status gets a word, but a button appears only
// where one of the actions applies: a Ready or Unknown card has none.
void state_part(CardModel& m, i18n::Language l, const MetricsServerStatus& status) {
  auto tr = [&](std::string_view key) { return std::string(i18n::tr(l, key)); };
  if (std::holds_alternative<Missing>(status)) {
    m.button = CardButton::Install;
    m.button_text = tr("msInstall");
  } else if (const auto* n = std::get_if<NotReady>(&status)) {
    if (std::holds_alternative<cause::ApiServiceMissing>(n->cause)) {
      m.button = CardButton::InstallAgain;
      m.button_text = tr("msInstallAgain");
    } else if (std::holds_alternative<cause::KubeletCertificate>(n->cause) && !n->found.name.empty()) {
      // The patch is addressed to a Deployment by name, so a certificate problem with no name
      // found shows the NotReady word without a button.
      m.button = CardButton::SkipCheck;
      m.button_text = tr("msSkipKubeletCheck");
      m.ns = n->found.namespace_;
      m.deployment = n->found.name;
      m.helm = n->found.helm;
    }
  }
  if (std::holds_alternative<Ready>(status)) {
    m.word = StateWord::Ready;
    m.word_text = tr("msStateReady");
  } else if (std::holds_alternative<NotReady>(status)) {
    m.word = StateWord::NotReady;
    m.word_text = tr("msStateNotReady");
  } else if (std::holds_alternative<Missing>(status)) {
    m.word = StateWord::Missing;
    m.word_text = tr("msStateMissing");
  } else {
    m.word = StateWord::Unknown;
    m.word_text = tr("msStateUnknown");
  }
}

}  // namespace

CardModel card_model(const MetricsServerAssistant& s, i18n::Language l, const ListedContext& c,
                     Clock::time_point now) {
  CardModel m;
  m.name = c.name;
  m.in_use = c.in_use;
  auto it = s.jobs.find(c.name);
  // A context without a job yet gives a card with its name and in-use mark alone, not an Unknown
  // state.
  if (it == s.jobs.end()) return m;
  const AssistantJob& j = it->second;
  auto tr = [&](std::string_view key) { return std::string(i18n::tr(l, key)); };
  // The running states return before the status is used, so an outdated word, button or failure is
  // not shown beside the progress text.
  switch (j.state) {
    case State::Checking:
      m.progress = tr("msChecking");
      return m;
    case State::Installing:
      m.progress = tr("msStateInstalling");
      m.offer_cancel = true;
      return m;
    case State::Patching:
      m.progress = tr("msStatePatching");
      return m;
    case State::AwaitingReady: {
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - j.started);
      // The clamp matters if `now` lies before the start: a negative count cast to unsigned would
      // become a huge time. Seconds are cut, not rounded, so 1.9 s gives 1000 ms and 0.4 s gives
      // 0, which takes the "0s" branch below.
      const std::uint64_t ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count())) * 1000;
      // Whole seconds from the start: "0s", not "0 ms", at first.
      const std::string shown =
          ms < 1000 ? i18n::tr_args(l, "diagAgeSeconds", {{"count", "0"}}) : duration_text(l, ms);
      m.progress = i18n::tr_args(
          l, "msStateWaiting",
          {{"elapsed", shown},
           {"limit", duration_text(l, std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit).count())}});
      m.progress_muted = true;
      return m;
    }
    case State::Known:
    case State::Failed:
      break;
  }
  // Known and Failed both arrive here. After a failure the status still decides the word and
  // button, so the user can try again from the same card.
  state_part(m, l, j.status);
  if (j.failure) {
    switch (j.failure->kind) {
      case Failure::Kind::ToolAbsent:
        m.lines.push_back({i18n::tr_args(l, "msToolAbsent", {{"program", j.failure->text}}), Look::Red});
        break;
      case Failure::Kind::InstallFailed:
        m.lines.push_back({i18n::tr_args(l, "msInstallFailed", {{"error", j.failure->text}}), Look::Red});
        break;
      case Failure::Kind::PatchFailed:
        m.lines.push_back({i18n::tr_args(l, "msPatchFailed", {{"error", j.failure->text}}), Look::Red});
        break;
      case Failure::Kind::AlreadyPresent:
        // Amber rather than red: the install stopped because a Deployment was found, and the text
        // names it.
        m.lines.push_back(
            {i18n::tr_args(l, "msAlreadyPresent", {{"deployment", j.failure->text}}), Look::Amber});
        break;
    }
  }
  // An entry alone is not enough: its value must also test true before the time-out line is added.
  if (auto w = s.wait_results.find(c.name); w != s.wait_results.end() && w->second)
    m.lines.push_back(
        {i18n::tr_args(l, "msWaitTimedOut",
                       {{"limit", duration_text(l, std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit).count())}}),
         Look::Muted});
  diagnosis(m, l, j.status);
  // Independent of readiness: the note appears whenever the status carries a found Deployment with
  // the flag set.
  if (const Found* f = found_of(j.status); f && f->insecure_tls)
    m.lines.push_back(
        {i18n::tr_args(l, "msInsecureOn", {{"flag", std::string(kInsecureFlag)}}), Look::Muted});
  return m;
}

}  // namespace quillfen::metrics_tab
