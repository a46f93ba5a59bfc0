/*
 * Writes chart values as text: CPU amounts under 10 millicores keep a decimal where the fraction
 * counts, the rest go through `diag_text::cpu_text`, and window lengths become translated hours or
 * days.
 */
#include "app/ui/chart_text.hpp"

#include <fmt/format.h>

#include <cmath>

#include "app/ui/diag_text.hpp"

namespace quillfen::chart_text {

std::string format_millicores(std::optional<double> m) {
  if (!m) return "—";
  if (*m == 0) return "0m";
  // 2.5 gives "2.5m"; 3.04 is too close to a whole number and falls through to "3m".
  if (*m < 10 && std::abs(*m - std::trunc(*m)) > 0.05) return fmt::format("{:.1f}m", *m);
  // From 1000 on both formatters write cores.
  return diag_text::cpu_text(m);
}

std::string window_text(i18n::Language language, std::uint64_t seconds) {
  const double s = static_cast<double>(seconds);
  if (seconds < 172'800)
    return i18n::tr_args(language, "diagTimelineWindowHours",
                         {{"count", fmt::format("{:.0f}", std::round(s / 3600))}});
  return i18n::tr_args(language, "diagAgeDays",
                       {{"count", fmt::format("{:.0f}", std::round(s / 86400))}});
}

}  // namespace quillfen::chart_text
