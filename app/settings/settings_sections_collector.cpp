// The collector section: Check and Install over the section's contexts and
// the rows they report, the removal review and the removal behind its
// question, and the team access panel.
//
// The section's own state lives as long as the program (one settings window
// draws it). One job at a time: while one runs, every button that starts one
// is disabled.
//
// Capture presets (capture mode only): QUILLFEN_COLLECTOR_DO=check|install|
// review starts that job on the first frame; QUILLFEN_TEAM_HOLD=check keeps
// the access check running; QUILLFEN_TEAM_NAME=NAME (QUILLFEN_TEAM_KIND=
// group|sa, QUILLFEN_TEAM_NAMESPACE=NS) fills the give form and presses
// review; QUILLFEN_TEAM_ASK=give|remove asks that question (remove: of the
// first reader listed).
#include <imgui.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/collector/collector_jobs.hpp"
#include "app/collector/collector_rows.hpp"
#include "app/settings/settings_sections.hpp"
#include "app/settings/team_access_panel.hpp"
#include "app/shell/bg_async.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/confirm.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/collector_install/removal.hpp"

namespace quillfen::settings {

namespace {

using Rows = std::vector<CollectorRow>;
struct ContextReview {
  std::string context;
  std::expected<collector_install::RemovalPreview, std::string> preview;
};
using Reviews = std::vector<ContextReview>;

enum class Job : std::uint8_t { None, Check, Install, Review, Remove };

struct CollectorSection {
  Job job = Job::None;
  std::optional<bg::Receiver<Rows>> rows_rx;
  Rows rows;
  std::optional<bg::Receiver<Reviews>> review_rx;
  std::optional<Reviews> review;
  std::vector<std::string> review_contexts;  // what the review and the removal are about
  std::optional<widgets::ConfirmRequest> remove_question;
  bool no_context = false;  // a click found no context to work on
  app_history_access::TeamAccessState team;
  app_history_access::TeamAccessTasks tasks = app_history_access::shell_tasks();
  bool presets_read = false;
  bool preset_named = false;
  bool preset_asked = false;
  std::vector<bg::Sender<app_history_access::HistoryAccess>> held;  // checks a capture keeps running
};

CollectorSection& section_state() {
  static CollectorSection s;
  return s;
}

boost::asio::awaitable<Reviews> review_task(std::vector<std::string> contexts) {
  Reviews out;
  for (auto& context : contexts) {
    auto op = collector_install::removal_preview(context);
    auto preview = co_await std::move(op);
    out.push_back({std::move(context), std::move(preview)});
  }
  co_return out;
}

boost::asio::awaitable<Rows> removal_task(std::vector<std::string> contexts) {
  Rows rows;
  for (const auto& context : contexts) {
    auto op = collector_install::remove_collector(context);
    auto removed = co_await std::move(op);
    if (!removed)
      rows.emplace_back(collector_row::Error{context, std::move(removed.error())});
    else if (removed->empty())
      rows.emplace_back(collector_row::Absent{context});
    else
      rows.emplace_back(collector_row::Removed{context, std::move(*removed)});
  }
  co_return rows;
}

void start_check(CollectorSection& s, const std::vector<std::string>& contexts) {
  s.job = Job::Check;
  s.rows.clear();
  s.rows_rx = bg::spawn_background([contexts] { return collector_check_task(contexts); });
}

void start_install(CollectorSection& s, const AppSettings& working, const std::vector<std::string>& contexts) {
  s.job = Job::Install;
  s.rows.clear();
  const CollectorInstallInput in = collector_install_input(working);
  s.rows_rx = bg::spawn_background(
      [contexts, in] { return collector_install_task(contexts, in.image, in.pull_secret, in.keep_logs); });
}

void start_review(CollectorSection& s, const std::vector<std::string>& contexts) {
  s.job = Job::Review;
  s.review.reset();
  s.review_contexts = contexts;
  s.review_rx = bg::spawn_background([contexts] { return review_task(contexts); });
}

void poll(CollectorSection& s) {
  if (s.rows_rx) {
    if (auto got = s.rows_rx->try_recv()) {
      s.rows = std::move(*got);
      s.rows_rx.reset();
      s.job = Job::None;
    } else if (got.error() == bg::Pending::Disconnected) {
      s.rows.clear();  // a job that ended without a value leaves no rows
      s.rows_rx.reset();
      s.job = Job::None;
    }
  }
  if (s.review_rx) {
    if (auto got = s.review_rx->try_recv()) {
      s.review = std::move(*got);
      s.review_rx.reset();
      s.job = Job::None;
    } else if (got.error() == bg::Pending::Disconnected) {
      s.review_rx.reset();
      s.job = Job::None;
    }
  }
}

std::string_view env(const char* name) {
  const auto v = capture::preset(name);
  return v ? std::string_view(*v) : std::string_view();
}

void read_presets(CollectorSection& s, const AppSettings& working, const std::vector<std::string>& contexts) {
  s.presets_read = true;
  if (!capture::mode()) return;
  const std::string_view job = env("QUILLFEN_COLLECTOR_DO");
  if (job == "check") start_check(s, contexts);
  if (job == "install") start_install(s, working, contexts);
  if (job == "review") start_review(s, contexts);
  if (env("QUILLFEN_TEAM_HOLD") == "check") {
    s.tasks.check = [&s](const std::string&) {
      auto [tx, rx] = bg::channel<app_history_access::HistoryAccess>();
      s.held.push_back(std::move(tx));
      return std::move(rx);
    };
  }
}

// After the panel's first frame, which picks its context (and drops any
// review made before).
void preset_question(CollectorSection& s, i18n::Language language) {
  if (s.preset_asked || !capture::mode()) return;
  if (!s.preset_named) {
    s.preset_named = true;
    if (const std::string_view name = env("QUILLFEN_TEAM_NAME"); !name.empty()) {
      const std::string_view kind = env("QUILLFEN_TEAM_KIND");
      s.team.kind = kind == "group" ? app_history_access::SubjectKind::Group
                    : kind == "sa"  ? app_history_access::SubjectKind::ServiceAccount
                                    : app_history_access::SubjectKind::User;
      s.team.name = std::string(name);
      s.team.namespace_ = std::string(env("QUILLFEN_TEAM_NAMESPACE"));
      app_history_access::press_review(s.team);
    }
    return;
  }
  const std::string_view question = env("QUILLFEN_TEAM_ASK");
  if (question == "give" && s.team.review) {
    app_history_access::ask_give(s.team, language);
    s.preset_asked = true;
  } else if (question == "remove") {
    const auto* loaded = std::get_if<app_history_access::Loaded>(&s.team.readers);
    if (loaded && !loaded->readers.empty()) {
      app_history_access::ask_remove(s.team, language, loaded->readers.front());
      s.preset_asked = true;
    }
  }
}

void review_block(CollectorSection& s, i18n::Language language) {
  if (s.review_rx) {
    widgets::spinner(12);
    ImGui::SameLine();
    widgets::muted_label(i18n::tr(language, "collectorRemoveReading"));
    return;
  }
  if (!s.review) return;
  capture::state(capture::here, "collector-review");
  bool anything = false;
  for (const auto& r : *s.review) {
    ImGui::Dummy(ImVec2(0, 4));
    widgets::strong_label(r.context);
    if (!r.preview) {
      widgets::text(r.context + ": " + i18n::tr_owned(language, "error") + ": " + r.preview.error(), fonts::body(),
                    palette::P().red.u32(), true);
      continue;
    }
    const RemovalReview review = removal_review(*r.preview, language);
    anything |= !review.lines.empty();
    widgets::muted_label(review.heading);
    for (const auto& line : review.lines)
      widgets::text(line.note ? line.head + " — " + *line.note : line.head, fonts::body(),
                    ImGui::GetColorU32(ImGuiCol_Text), true);
    if (review.kept) widgets::text(*review.kept, fonts::body(), palette::P().amber.u32(), true);
  }
  if (!anything) return;
  ImGui::Dummy(ImVec2(0, 6));
  const auto count = static_cast<std::int64_t>(s.review_contexts.size());
  if (widgets::danger_button(s.job == Job::None, i18n::tr_plural(language, "collectorRemoveConfirm", count)).clicked)
    s.remove_question = widgets::ConfirmRequest{i18n::tr_owned(language, "collectorRemoveTitle"),
                                                i18n::tr_owned(language, "collectorRemoveDescription"),
                                                i18n::tr_plural(language, "collectorRemoveConfirm", count),
                                                i18n::tr_owned(language, "cancel"), true,
                                                std::string("settings-collector-remove")};
}

}  // namespace

void collector_section(SettingsState& state, i18n::Language language, const SettingsTabInputs& in) {
  const capture::ViewScope shown("collector");
  CollectorSection& s = section_state();
  const std::vector<std::string> contexts =
      state.working.default_contexts.empty() ? in.target_contexts : state.working.default_contexts;
  if (!s.presets_read) read_presets(s, state.working, contexts);
  poll(s);
  // A shot waits for the answers, unless what it shows is the waiting.
  if (capture::mode() && env("QUILLFEN_TEAM_HOLD").empty() &&
      (s.rows_rx || s.review_rx || std::holds_alternative<app_history_access::Checking>(s.team.check) ||
       std::holds_alternative<app_history_access::Loading>(s.team.readers)))
    capture::hold();

  widgets::muted_label(i18n::tr(language, "collectorDescription"));
  ImGui::Dummy(ImVec2(0, 6));
  const bool idle = s.job == Job::None;
  ImGui::BeginDisabled(!idle);
  const bool check = ImGui::Button(std::string(i18n::tr(language, "collectorCheck")).c_str());
  ImGui::SameLine();
  const bool install = ImGui::Button(
      std::string(i18n::tr(language, s.job == Job::Install ? "collectorInstalling" : "collectorInstall")).c_str());
  ImGui::SameLine();
  const bool review = ImGui::Button(std::string(i18n::tr(language, "collectorRemoveReview")).c_str());
  ImGui::EndDisabled();
  if (!idle) {
    ImGui::SameLine();
    widgets::spinner(12);
    capture::state(capture::here, "collector-pending");
  }
  if ((check || install || review) && idle) {
    s.no_context = contexts.empty();
    if (!s.no_context && check) start_check(s, contexts);
    if (!s.no_context && install) start_install(s, state.working, contexts);
    if (!s.no_context && review) start_review(s, contexts);
  }
  if (s.no_context) widgets::text(i18n::tr(language, "collectorNoContext"), fonts::body(), palette::P().amber.u32(), true);
  if (!s.rows.empty()) {
    capture::state(capture::here, "collector-rows");
    draw_collector_rows(language, s.rows);
  }
  review_block(s, language);

  app_history_access::team_access_panel(s.team, language, contexts, s.tasks);
  preset_question(s, language);

  // The two questions, once per frame.
  app_history_access::apply_confirmed_change(s.team, s.tasks);
  if (s.remove_question) {
    const auto outcome = widgets::confirm_modal(s.remove_question);
    if (outcome != widgets::ConfirmOutcome::Pending) s.remove_question.reset();
    if (outcome == widgets::ConfirmOutcome::Confirmed && s.job == Job::None) {
      s.job = Job::Remove;
      s.review.reset();
      s.rows.clear();
      const auto targets = s.review_contexts;
      s.rows_rx = bg::spawn_background([targets] { return removal_task(targets); });
    }
  }
}

}  // namespace quillfen::settings
