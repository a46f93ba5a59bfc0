// Telemetry is off unless turned on: a fresh profile's start sets no
// context, so no report, lookup or crash hook can reach the network.
#include <gtest/gtest.h>

#include "app/shell/telemetry_start.hpp"
#include "core/settings/settings.hpp"
#include "core/telemetry/telemetry.hpp"

TEST(ShellTelemetry, AFreshProfileStartsNothing) {
  const auto fresh = quillfen::settings::default_settings();
  ASSERT_FALSE(fresh.telemetry_enabled);
  quillfen::telemetry::init_telemetry(fresh);
  EXPECT_EQ(quillfen::telemetry::context(), nullptr);
  // A job's failure then reaches no report either.
  quillfen::telemetry::report_exception(std::make_exception_ptr(std::runtime_error("x")), "test");
  EXPECT_EQ(quillfen::telemetry::context(), nullptr);
}
