// The settings window's parts: the collector version entries and the
// namespace chips.
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/settings/settings_parts.hpp"
#include "tests/details_headless.hpp"

using namespace quillfen;
using settings_parts::CollectorVersionEntry;

namespace {

TEST(SettingsPartsTest, CollectorVersionEntries) {
  using settings_parts::collector_version_selected;
  // Gives the number of the first entry that reports itself selected, or -1 for none. The checks
  // below tie App to 0, Latest to 1 and Other to 2.
  auto selected = [](std::string_view at_start, const std::string& version, bool other) {
    for (auto e :
         {CollectorVersionEntry::App, CollectorVersionEntry::Latest, CollectorVersionEntry::Other})
      if (collector_version_selected(e, at_start, version, other)) return static_cast<int>(e);
    return -1;
  };
  EXPECT_EQ(selected("", "", false), 0);
  EXPECT_EQ(selected("latest", "latest", false), 1);
  EXPECT_EQ(selected("0.5.1", "0.5.1", true), 2);
  std::string version = "latest";
  bool other = false;
  // Choosing Other while the starting version is "latest" empties the version, since that word is
  // no version number to edit. With "0.5.1" at the start, the same click keeps it.
  settings_parts::collector_version_click(CollectorVersionEntry::Other, "latest", version, other);
  EXPECT_TRUE(other);
  EXPECT_EQ(version, "");
  version = "0.5.1";
  settings_parts::collector_version_click(CollectorVersionEntry::Other, "0.5.1", version, other);
  EXPECT_EQ(version, "0.5.1");
  settings_parts::collector_version_click(CollectorVersionEntry::Latest, "0.5.1", version, other);
  EXPECT_EQ(version, "latest");
  EXPECT_FALSE(other);
}

using SettingsPartsHeadless = details_testing::Headless;

// The result follows the order of clicking: "a" comes before "b" among the chips but lands after
// it in the chosen list.
TEST_F(SettingsPartsHeadless, ChipClickAddsTheNameAfterTheChosenOnes) {
  std::vector<std::string> chosen{"b"};
  click_at(first_item_y(), [&] { settings_parts::namespace_chips({"a", "b"}, chosen); });
  EXPECT_EQ(chosen, (std::vector<std::string>{"b", "a"}));
}

}  // namespace
