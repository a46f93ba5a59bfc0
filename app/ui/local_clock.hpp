#pragma once
// The local clock of epoch milliseconds: the one reading of an instant in
// the user's time zone that every chart, band and tab writes its times from.
//
// `local_clock`: the one local clock of epoch milliseconds: `broken_down` (none outside
// four-digit years) and `text` by a strftime pattern, for the diagnostics' labels, the pod
// metrics charts and the start-up tab.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace quillfen::local_clock {

// The local broken-down time of an instant (a time before 1970 belongs to
// the earlier second), or none outside four-digit years, which "%Y" could
// not write as four.
std::optional<std::tm> broken_down(std::int64_t epoch_ms);
// The instant as local time by a strftime pattern (at most 63 bytes);
// empty where broken_down has none.
std::string text(std::int64_t epoch_ms, const char* pattern);

}  // namespace quillfen::local_clock
