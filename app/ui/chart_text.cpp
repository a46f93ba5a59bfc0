#include "app/ui/chart_text.hpp"

#include <fmt/format.h>

#include <cmath>
#include <ctime>

#include "app/ui/diag_text.hpp"

namespace quillfen::chart_text {

std::string format_millicores(std::optional<double> m) {
  if (!m) return "—";
  if (*m == 0) return "0m";
  if (*m < 10 && std::abs(*m - std::trunc(*m)) > 0.05) return fmt::format("{:.1f}m", *m);
  // From 1000 on both formatters write cores.
  return diag_logic::cpu_text(m);
}

std::string window_text(i18n::Language language, std::uint64_t seconds) {
  const double s = static_cast<double>(seconds);
  if (seconds < 172'800)
    return i18n::tr_args(language, "diagTimelineWindowHours",
                         {{"count", fmt::format("{:.0f}", std::round(s / 3600))}});
  return i18n::tr_args(language, "diagAgeDays",
                       {{"count", fmt::format("{:.0f}", std::round(s / 86400))}});
}

std::string local_time_text(std::int64_t epoch_ms, const char* pattern) {
  // floor division: a time before 1970 belongs to the earlier second.
  std::int64_t secs = epoch_ms / 1000;
  if (epoch_ms % 1000 < 0) --secs;
  constexpr std::int64_t kLimit = 253'402'300'799;  // 9999-12-31T23:59:59Z
  if (secs < -62'135'596'800 || secs > kLimit) return {};
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace quillfen::chart_text
