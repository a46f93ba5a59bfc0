// The map toolbar's context drop-down entries.
#include <gtest/gtest.h>

#include "app/map_panel/map_toolbar.hpp"
#include "tests/details_headless.hpp"

using namespace quillfen;

namespace {

using MapToolbarHeadless = details_testing::Headless;

TEST_F(MapToolbarHeadless, ContextEntryWritesEvenTheCurrentContext) {
  std::optional<std::string> slot;
  click_at(first_item_y(), [&] { graph::context_entries({"a", "b"}, "a", slot); });
  EXPECT_EQ(slot, "a");
}

}  // namespace
