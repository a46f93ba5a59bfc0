// The rule check pieces: the rule engine's message read back as words, the
// status of a failing object, the Diagnostics menu's entries, and the checks
// view drawn without a window from a scans answer.
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/diag_model/diag_data.hpp"
#include "app/diag_model/view_inputs.hpp"
#include "app/diag_views/checks_rows.hpp"
#include "app/ui/diag_text.hpp"
#include "tests/ui_context.hpp"

using namespace quillfen;
using checks::CheckMessageParts;

TEST(DiagLogicChecks, MessagesReadBackAsWords) {
  struct Case {
    std::string message;
    std::optional<CheckMessageParts> parts;
  };
  for (const auto& c : std::vector<Case>{
           {"replicas SUP_OR_EQUAL 2 but got 1", CheckMessageParts{"replicas", "1", "\u2265 2"}},
           {"image NOT_INCLUDE :latest but got  nginx:latest ", CheckMessageParts{"image", "nginx:latest", "\u220c :latest"}},
           // Split at the last " but got ": the first stays in the value.
           {"note EQUAL a but got b but got c", CheckMessageParts{"note", "c", "= a but got b"}},
           {"limits REGEX but got none", CheckMessageParts{"limits", "none", "~"}},
           {"name STARTS_WITH web- but got api", CheckMessageParts{"name", "api", "starts with web-"}},
           {"replicas is too low", std::nullopt},
           {"replicas LIKE 2 but got 1", std::nullopt},
           {"replicas sup_or_equal 2 but got 1", std::nullopt},
           {"replicas but got 1", std::nullopt},
           {" SUP 2 but got 1", std::nullopt},
       })
    EXPECT_EQ(checks::parse_check_message(c.message), c.parts) << c.message;

  const auto en = i18n::Language::En;
  EXPECT_EQ(checks::message_text(en, "replicas SUP_OR_EQUAL 2 but got 1"),
            "replicas was 1, the rule wants \u2265 2");
  EXPECT_EQ(checks::message_text(en, "replicas LIKE 2 but got 1"), "replicas LIKE 2 but got 1");
  EXPECT_EQ(checks::message_text(en, ""), "");
}

TEST(DiagLogicChecks, StatusOfAFailingOrRecoveredObject) {
  const auto en = i18n::Language::En;
  const std::int64_t now = *diag_text::stamp_ms("2024-05-01T12:00:00Z");
  FailingObject o;
  o.current = true;
  o.since_at = "2024-05-01T10:00:00Z";
  o.since_exact = true;
  EXPECT_EQ(checks::status_text(en, o, now),
            "failing for 2h, since " + diag_text::datetime_label(*diag_text::stamp_ms(o.since_at)));
  o.since_exact = false;
  EXPECT_TRUE(checks::status_text(en, o, now).starts_with("failing since before "));
  o.current = false;
  o.last_failure_at = "2024-05-01T09:00:00Z";
  o.failures = 4;
  EXPECT_EQ(checks::status_text(en, o, now), "recovered, last failed 3h ago (4 failures)");
}

TEST(DiagLogicChecks, MenuEntriesInViewOrder) {
  using dock_tab::DiagViewKind;
  using dock_tab::DockTab;
  const auto items = checks::diagnostics_menu_items(i18n::Language::En, {"Panel", "S", "T", "B", "Z", "E"});
  const std::vector<std::pair<std::string, DockTab>> expected{
      {"Panel", DockTab::diagnostics()},
      {"S", DockTab::diag_view(DiagViewKind::Saturation)},
      {"T", DockTab::diag_view(DiagViewKind::Timeline)},
      {"B", DockTab::diag_view(DiagViewKind::State)},
      {"Z", DockTab::diag_view(DiagViewKind::Sizing)},
      {"E", DockTab::diag_view(DiagViewKind::Events)},
      {"Checks over time", DockTab::diag_view(DiagViewKind::Checks)}};
  EXPECT_EQ(items, expected);
}

TEST(DiagLogicChecks, TheViewDrawsItsRowsWithoutAWindow) {
  auto state = app_diagnostics::diag_env_settings([] {});
  state.contexts_override = std::vector<std::string>{"prod", "old"};
  const diag_views::DiagScope scope{};
  diag_views::ViewInputs in;
  in.kind = dock_tab::DiagViewKind::Checks;
  in.state = &state;
  in.scope = &scope;

  quillfen::testing::HeadlessGui toolkit;
  auto frame = [&] {
    ImGui::NewFrame();
    ImGui::Begin("checks");
    diag_views::diagnostics_tab_ui(in);
    ImGui::End();
    ImGui::Render();
  };
  // The first frame asks for the checks window's scans.
  frame();
  ASSERT_TRUE(state.data.scans.request.has_value());
  EXPECT_EQ(state.data.scans.request->window_seconds, state.checks_window_seconds);
  EXPECT_EQ(state.data.scans.request->contexts, (std::vector<std::string>{"prod", "old"}));

  // An answer for it: one failing and one recovered object, a context too
  // old to serve checks.
  ScanHistory scans;
  scans.context = "prod";
  scans.cycles = 1440;
  RuleHistory rule;
  rule.name = "replicas";
  rule.object_type = "Deployment";
  rule.failed_cycles = 30;
  FailingObject now;
  now.namespace_ = "shop";
  now.name = "web";
  now.current = true;
  now.since_exact = true;
  now.since_at = "2024-05-01T10:00:00Z";
  now.message = "replicas SUP_OR_EQUAL 2 but got 1";
  FailingObject before = now;
  before.current = false;
  before.name = "";
  rule.objects = {now, before};
  scans.rules = {rule};
  diag_data::ScanLoad load;
  load.histories = {scans};
  load.outdated = {"old"};
  ASSERT_TRUE(diag_data::slot_receive(state.data.scans, *state.data.scans.request, load));
  for (int i = 0; i < 2; ++i) frame();
  EXPECT_FALSE(state.data.scans.loading);
}
