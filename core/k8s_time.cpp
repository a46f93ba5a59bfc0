#include "core/k8s_time.hpp"

#include <fmt/format.h>

namespace quillfen::k8s_time {
namespace {

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

enum class Range { Inside, Before, After };

struct Parsed {
  Range range = Range::Inside;
  Instant instant{};
};

std::optional<Parsed> parse(std::string_view s);

}  // namespace

Instant earliest_instant() {
  using namespace std::chrono;
  return ceil<days>(Instant::min());
}

Instant latest_instant() {
  return Instant::max();
}

std::optional<Instant> parse_rfc3339(std::string_view s) {
  auto p = parse(s);
  if (!p || p->range != Range::Inside) return std::nullopt;
  return p->instant;
}

std::optional<Instant> parse_rfc3339_held(std::string_view s) {
  auto p = parse(s);
  if (!p) return std::nullopt;
  if (p->range == Range::Before) return earliest_instant();
  if (p->range == Range::After) return latest_instant();
  return p->instant;
}

namespace {

std::optional<Parsed> parse(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t n = 0;
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n < 9) {
        nanos += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
      ++n;
    }
    if (n == 0) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int offset_minutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // Whole seconds first, in a type that holds every year of four digits;
  // only a time inside the range becomes nanoseconds.
  const sys_seconds secs = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} -
                           minutes{offset_minutes};
  const auto first = ceil<seconds>(earliest_instant());
  const auto last = floor<seconds>(latest_instant());
  if (secs < first) return Parsed{Range::Before, {}};
  if (secs > last || (secs == last && nanoseconds{nanos} > latest_instant() - last))
    return Parsed{Range::After, {}};
  return Parsed{Range::Inside, Instant{secs} + nanoseconds{nanos}};
}

}  // namespace

std::string format_rfc3339(Instant t, Offset offset) {
  using namespace std::chrono;
  // Below the first whole day, floor<days> would leave the range.
  t = std::max(t, earliest_instant());
  const auto day_point = floor<days>(t);
  const year_month_day ymd{day_point};
  const auto in_day = t - day_point;
  const auto secs = floor<seconds>(in_day);
  const hh_mm_ss<seconds> hms{secs};
  const auto frac = (in_day - secs).count();
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (frac != 0) {
    if (frac % 1'000'000 == 0) {
      out += fmt::format(".{:03}", frac / 1'000'000);
    } else if (frac % 1000 == 0) {
      out += fmt::format(".{:06}", frac / 1000);
    } else {
      out += fmt::format(".{:09}", frac);
    }
  }
  out += offset == Offset::Z ? "Z" : "+00:00";
  return out;
}

std::string format_epoch_seconds(std::int64_t epoch_seconds, Offset offset) {
  using namespace std::chrono;
  const auto first = ceil<seconds>(earliest_instant()).time_since_epoch().count();
  const auto last = floor<seconds>(latest_instant()).time_since_epoch().count();
  if (epoch_seconds < first || epoch_seconds > last) return {};
  return format_rfc3339(Instant{seconds{epoch_seconds}}, offset);
}

std::string now_rfc3339(Offset offset) {
  using namespace std::chrono;
  return format_rfc3339(time_point_cast<nanoseconds>(system_clock::now()), offset);
}

std::int64_t epoch_seconds(Instant t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

}  // namespace quillfen::k8s_time
