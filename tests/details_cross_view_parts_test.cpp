// The small parts other views call: the value grid of the pod metrics
// chart, the MCP tools' "namespaces" argument, the collector version
// entries, the namespace chips and the drop-down entries' click rules.
#include <gtest/gtest.h>
#include <imgui.h>

#include <nlohmann/json.hpp>

#include "app/details/cross_view_parts.hpp"
#include "tests/details_headless.hpp"

using namespace quillfen;
using settings_parts::CollectorVersionEntry;

namespace {

std::vector<double> values(const std::vector<pod_metrics::GridMark>& marks) {
  std::vector<double> out;
  for (const auto& m : marks) out.push_back(m.value);
  return out;
}

TEST(CrossViewPartsTest, ValueGridMarks) {
  auto marks = pod_metrics::value_grid_marks(false, 0, 1.15);
  ASSERT_EQ(marks.size(), 5u);
  EXPECT_DOUBLE_EQ(marks[1].value, 0.2875);
  EXPECT_DOUBLE_EQ(marks.back().value, 4 * 0.2875);
  EXPECT_DOUBLE_EQ(marks.back().step, 0.2875);
  EXPECT_EQ(values(pod_metrics::value_grid_marks(true, 100, 150)),
            (std::vector<double>{0, 50, 100, 150}));
  for (double bad : {0.0, -1.0, double(INFINITY), double(NAN)})
    EXPECT_TRUE(pod_metrics::value_grid_marks(true, bad, 150).empty()) << bad;
  EXPECT_TRUE(pod_metrics::value_grid_marks(false, 0, 0).empty());
}

TEST(CrossViewPartsTest, NamespaceListStep) {
  using nlohmann::json;
  EXPECT_EQ(mcp_tools::namespace_list(json::array()).value(), std::vector<std::string>{});
  EXPECT_EQ(mcp_tools::namespace_list(json{"default", "kube-system"}).value(),
            (std::vector<std::string>{"default", "kube-system"}));
  EXPECT_EQ(mcp_tools::namespace_list(json{"default", 3}).error(),
            "`namespaces` must hold strings.");
  const auto upper = mcp_tools::namespace_list(json{"Default", 3});
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error(),
            "Invalid namespace name 'Default': only lowercase alphanumerics, '-' and '.' are "
            "allowed");
}

TEST(CrossViewPartsTest, CollectorVersionEntries) {
  using settings_parts::collector_version_selected;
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

// Three frames: the pointer away, pressed on the item at (14, y), released.
class PiecesHeadless : public details_testing::Headless {
 protected:
  template <class F>
  void click_at(float y, F draw) {
    frame(draw);
    frame(draw, ImVec2(14, y), true);
    frame(draw, ImVec2(14, y), false);
  }
};

TEST_F(PiecesHeadless, EntriesWriteTheirSlotByTheirRule) {
  const float first = 8 + ImGui::GetFontSize() / 2;  // window padding, first entry's middle
  std::optional<std::string> slot;
  click_at(first, [&] { terminal::container_entries({"app", "sidecar"}, "app", slot); });
  EXPECT_FALSE(slot);  // the current container: nothing
  click_at(first, [&] { graph::context_entries({"a", "b"}, "a", slot); });
  EXPECT_EQ(slot, "a");  // the current context still writes
  slot.reset();
  std::vector<std::string> chosen{"b"};
  click_at(first, [&] { settings_parts::namespace_chips({"a", "b"}, chosen); });
  EXPECT_EQ(chosen, (std::vector<std::string>{"b", "a"}));
}

}  // namespace
