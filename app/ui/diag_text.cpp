#include "app/ui/diag_text.hpp"

#include <fmt/format.h>

#include <cmath>

namespace quillfen::diag_logic {

std::string cpu_text(std::optional<double> m) {
  if (!m) return "—";
  if (*m == 0) return "0";
  if (*m < 1000) return fmt::format("{:.0f}m", std::round(*m));
  const double cores = *m / 1000;
  // The number of decimals is chosen before rounding: 9999 gives 10.0 vCPU.
  return cores >= 10 ? fmt::format("{:.0f} vCPU", cores) : fmt::format("{:.1f} vCPU", cores);
}

std::string bytes_text(std::optional<double> b) {
  if (!b) return "—";
  if (*b == 0) return "0";
  static constexpr const char* kUnits[] = {"o", "Ki", "Mi", "Gi", "Ti", "Pi"};
  double v = *b;
  int unit = 0;
  while (v >= 1024 && unit < 5) {
    v /= 1024;
    ++unit;
  }
  return unit > 0 && v < 100 ? fmt::format("{:.1f} {}", v, kUnits[unit])
                             : fmt::format("{:.0f} {}", v, kUnits[unit]);
}

std::string signed_percent_text(double fraction) {
  const double p = std::round(fraction * 100);
  if (p > 0) return fmt::format("+{:.0f} %", p);
  if (p < 0) return fmt::format("\u2212{:.0f} %", -p);
  return "0 %";
}

}  // namespace quillfen::diag_logic
