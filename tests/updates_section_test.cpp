// The settings window's Updates section drawn headless: what a failed
// check says, by the kind of failure.
#include <gtest/gtest.h>
#include <imgui.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/settings/updates_section.hpp"
#include "app/ui/capture.hpp"
#include "tests/ui_context.hpp"

namespace quillfen::updater {
namespace {

std::vector<std::string> drawn(Updater& updater) {
  bool check_on_startup = true;
  for (const bool shot : {false, true})
    testing::HeadlessGui::frame(ImVec2(900, 600), [&] {
      if (shot) capture::begin_frame();
      updater_settings_panel(i18n::Language::En, updater, check_on_startup);
    });
  return nlohmann::json::parse(capture::finish_frame())["views"]["window"]["lines"]
      .get<std::vector<std::string>>();
}

// A server that cannot be reached is said so in a sentence, with the
// client's detail below it; a server that answered with an error keeps the
// one line that names the answer.
TEST(UpdatesSection, ACheckThatFailedSaysWhy) {
  testing::HeadlessGui gui;
  const std::string unreachable =
      "error sending request for url (https://updates.invalid/latest.json): cannot resolve "
      "updates.invalid: Host not found (authoritative)";
  struct Case {
    std::string message;
    std::vector<std::string> lines;  // in this order, among the drawn ones
  };
  for (const Case& c :
       {Case{unreachable, {"The update server could not be reached.", unreachable}},
        Case{"error sending request for url (https://updates.invalid/latest.json): operation "
             "timed out",
             {"The update server could not be reached.",
              "error sending request for url (https://updates.invalid/latest.json): operation "
              "timed out"}},
        Case{"HTTP status server error (503 Service Unavailable) for url "
             "(https://updates.invalid/latest.json)",
             {"Could not check for updates: HTTP status server error (503 Service Unavailable) "
              "for url (https://updates.invalid/latest.json)"}}}) {
    Updater updater;
    set_state(updater, CheckFailed{c.message});
    updater.report_check_errors = true;
    const auto lines = drawn(updater);
    auto at = lines.begin();
    for (const auto& want : c.lines) {
      at = std::find(at, lines.end(), want);
      EXPECT_NE(at, lines.end()) << want << "\n" << nlohmann::json(lines).dump(1);
    }
    if (c.lines.size() > 1) {
      EXPECT_EQ(std::find(lines.begin(), lines.end(), "Could not check for updates: " + c.message),
                lines.end());
    }
  }
}

}  // namespace
}  // namespace quillfen::updater
