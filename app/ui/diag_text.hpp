#pragma once
// The shared formatters of durations, ages, clock times, CPU amounts, byte
// amounts and percent changes, so that one quantity reads the same way in
// every view and every language, and the week-over-week usage trend figures
// the trend cells show. Pure functions: none keeps state or fails.
//
// `diag_text`: the one home of every amount, age and time text of the diagnostics, sizing and
// trend views: `duration_text` (one unit, cut), `window_text`, `relative_age`, `day_label`,
// `cpu_text`, `bytes_text` (plain bytes read " B" in every language), `cpu_pair_text`,
// `bytes_pair_text`, `signed_percent_text`, the local clock texts (`time_label` by resolution,
// `clock_label`, `datetime_label`), `time_axis_step` (a ladder of steps, ticks on whole local
// units, at most 10,000 ticks), `band_state_text`, `ellipsize_middle`, `split_lowercase_words`,
// `stamp_ms`; and `UsageTrendStats` (the week-over-week trend figures). In toolkit: the trend
// cells use it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/i18n.hpp"

namespace quillfen::diag_text {

// One unit, the fraction cut ("45s", "3min", "2h", "5d"); only seconds are
// rounded (59.5 s reads "60s"), negative seconds read "0s", NaN "0d".
std::string duration_text(i18n::Language language, double seconds);
// A history window: whole hours below 48 hours ("24 h"), else days ("7d").
std::string window_text(i18n::Language language, std::int64_t seconds);
// "5min ago", "just now" for a stamp in the future, the stamp itself when it
// is not RFC 3339, "—" without a stamp.
std::string relative_age(i18n::Language language, const std::optional<std::string>& stamp,
                         std::int64_t now_ms);
// "Today", "Yesterday" or the UTC date "%Y-%m-%d"; days count from 1970-01-01.
std::string day_label(i18n::Language language, std::int64_t day, std::int64_t today);

// Millicores: "—" when absent, "0" for zero, "250m" below 1000, else cores
// with one decimal below 10 ("1.5 vCPU") and none from 10 on ("12 vCPU").
std::string cpu_text(std::optional<double> millicores);
// Millicores as the diagnostics rows and the pod metrics charts show them:
// as cpu_text, but "0m" for zero and one decimal for an amount below 10
// that is not within 0.05 of a whole number ("0.3m", "9.9m", yet "2m").
std::string format_millicores(std::optional<double> millicores);
// Bytes: "—", "0", or the amount divided by 1024 while at least 1024 (at most
// five times), one decimal when divided and below 100, then "B", "Ki", "Mi",
// "Gi", "Ti" or "Pi" ("512 B", "1.5 Ki", "150 Mi"). Plain bytes read "B" in
// every language: one unit for one quantity everywhere.
std::string bytes_text(std::optional<double> bytes);
// "250 / 500 m", "1.5 / 4.0 vCPU": the unit is chosen by the total.
std::string cpu_pair_text(double used, double total);
// "0.5 / 2.0 Gi", "300 / 1000 B": the unit is chosen by the total.
std::string bytes_pair_text(double used, double total);
// A fraction as a whole percent with its sign: "+12 %", "−12 %", "0 %".
std::string signed_percent_text(double fraction);

// Local clock texts; the empty text for a time outside the calendar.
// The pattern follows the resolution: "%H:%M:%S" below a minute, "%H:%M"
// below 3 hours, "%d/%m %H:%M" below a day, else "%d/%m".
std::string time_label(std::int64_t ms, std::int64_t resolution_ms);
// The same text written into `out` (at most `capacity` bytes, no NUL);
// returns its length, 0 for a time outside the calendar. Allocates nothing,
// for labels drawn every frame.
std::size_t time_label_to(char* out, std::size_t capacity, std::int64_t ms,
                          std::int64_t resolution_ms);
std::string clock_label(std::int64_t ms);     // "%H:%M"
std::string datetime_label(std::int64_t ms);  // "%Y-%m-%d %H:%M"
// "N restarts between HH:MM and HH:MM, times not recorded", both ends as
// clock_label on one local day, else both as datetime_label.
std::string unrecorded_restarts_text(i18n::Language language, std::int64_t count,
                                     std::int64_t from_ms, std::int64_t to_ms);
// "%Y-%m-%d %H:%M:%S" in local time, ", ", then relative_age; "—" when the
// stamp is absent or not RFC 3339 with a zone.
std::string format_local_datetime(i18n::Language language, std::int64_t now_ms,
                                  const std::optional<std::string>& stamp);

struct AxisTicks {
  std::int64_t step_ms = 0;
  std::vector<std::int64_t> ticks;
  bool operator==(const AxisTicks&) const = default;
};
// The step of a time axis with at most `wanted` steps over [start, end], and
// its ticks on whole local minutes, hours and days (`offset_ms`: the local
// zone's offset from UTC).
AxisTicks time_axis_step(std::int64_t start_ms, std::int64_t end_ms, std::uint64_t wanted,
                         std::int64_t offset_ms);
// The same into `out`, whose tick list keeps its capacity: an axis redrawn
// every frame allocates nothing once its list has grown.
void time_axis_step(std::int64_t start_ms, std::int64_t end_ms, std::uint64_t wanted,
                    std::int64_t offset_ms, AxisTicks& out);
// The local zone's offset from UTC at that instant, in milliseconds.
std::int64_t local_offset_ms(std::int64_t ms);

// The translated name of a pod state word ("Ready", "Failed", "Pending",
// "Waiting", "NotReady", "Succeeded"; anything else reads "not observed").
std::string band_state_text(i18n::Language language, std::string_view state);
// At most `budget` characters, cut in the middle with "…"; unchanged when the
// budget is below 3 or the text fits.
std::string ellipsize_middle(std::string_view text, std::uint64_t budget);
// The runs of ASCII lower-case letters of a text, in order.
std::vector<std::string> split_lowercase_words(std::string_view text);

// Epoch milliseconds of an RFC 3339 stamp (rounded towards the past), or none.
std::optional<std::int64_t> stamp_ms(std::string_view stamp);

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

}  // namespace quillfen::diag_text
