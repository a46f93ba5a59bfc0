#pragma once
// The shared formatters of CPU amounts, byte amounts and percent changes, so
// that one quantity reads the same way in every view, and the week-over-week
// usage trend figures the trend cells show.
#include <cstdint>
#include <optional>
#include <string>

namespace quillfen::diag_logic {

// Millicores: "—" when absent, "0" for zero, "250m" below 1000, else cores
// with one decimal below 10 ("1.5 vCPU") and none from 10 on ("12 vCPU").
std::string cpu_text(std::optional<double> millicores);
// Bytes: "—", "0", or the amount divided by 1024 while at least 1024 (at most
// five times), one decimal when divided and below 100, then "o", "Ki", "Mi",
// "Gi", "Ti" or "Pi" ("512 o", "1.5 Ki", "150 Mi").
std::string bytes_text(std::optional<double> bytes);
// A fraction as a whole percent with its sign: "+12 %", "−12 %", "0 %".
std::string signed_percent_text(double fraction);

// One workload's or node's week-over-week usage trend.
struct UsageTrendStats {
  std::optional<double> previous_cpu_p95, this_cpu_p95;
  std::optional<double> previous_memory_p95, this_memory_p95;
  std::optional<double> cpu_change, memory_change;  // this / previous - 1
  // 0: memory grows steadily without reaching the reference within a year;
  // 1: it grows and reaches it (days_to_limit); 2: no steady growth.
  std::uint8_t forecast = 2;
  double days_to_limit = 0;
  double slope_bytes_per_day = 0;
  double intercept_bytes = 0;
  std::uint64_t day_count = 0;

  bool memory_growing() const { return forecast == 0 || forecast == 1; }
  bool reaches_reference() const { return forecast == 1; }
};

}  // namespace quillfen::diag_logic
