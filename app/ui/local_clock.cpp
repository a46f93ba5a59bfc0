/*
 * Turns epoch milliseconds into local calendar time and formatted text, giving no value or an
 * empty string when conversion fails or the year leaves 0 to 9999.
 */
#include "app/ui/local_clock.hpp"

namespace quillfen::local_clock {

std::optional<std::tm> broken_down(std::int64_t epoch_ms) {
  std::int64_t secs = epoch_ms / 1000;
  // Division truncates towards zero, so -1 ms needs this step to land in second -1, not 0.
  if (epoch_ms % 1000 < 0) --secs;
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  if (tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) return std::nullopt;
  return tm;
}

std::string text(std::int64_t epoch_ms, const char* pattern) {
  auto tm = broken_down(epoch_ms);
  if (!tm) return {};
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &*tm);
  return std::string(buf, n);
}

}  // namespace quillfen::local_clock
