#include "core/logs/log_line.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "core/logs/utf8.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::logs {

namespace {

std::string local_clock_text(k8s_time::Instant t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count();
  std::time_t tt = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(secs));
  std::tm local{};
  ::localtime_r(&tt, &local);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, ms);
}

}  // namespace

std::string clean_log_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  const std::size_t n = raw.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(raw[i]);
    if (c == 0x1B) {
      if (i + 1 < n && raw[i + 1] == '[') {
        // A control sequence runs to its final byte, '@' to '~'.
        i += 2;
        while (i < n) {
          auto d = static_cast<unsigned char>(raw[i]);
          std::size_t len = utf8_length(d);
          i += len;
          if (len == 1 && d >= 0x40 && d <= 0x7E) break;
        }
        continue;
      }
      ++i;  // ESC alone goes; what follows is read as usual
      continue;
    }
    if (c < 0x80) {
      if (c == '\t' || (c >= 0x20 && c != 0x7F)) out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = utf8_length(c);
    if (i + len > n) len = n - i;
    // U+0080 to U+009F: C2 80 .. C2 9F.
    bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(raw[i + 1]) <= 0x9F;
    if (!c1) out.append(raw.substr(i, len));
    i += len;
  }
  return out;
}

BufferedLogLine parse_log_line(std::string_view raw) {
  BufferedLogLine line;
  std::string cleaned = clean_log_text(raw);
  auto space = cleaned.find(' ');
  std::optional<k8s_time::Instant> at;
  // Stamps are at least "YYYY-MM-DDTHH:MM:SSZ" long; a shorter first word is
  // never one, which spares the parser most lines.
  if (space != std::string::npos && space >= 20)
    at = k8s_time::parse_rfc3339(std::string_view(cleaned).substr(0, space));
  if (at) {
    line.stamp = cleaned.substr(0, space);
    line.text = cleaned.substr(space + 1);
    line.time_text = local_clock_text(*at);
  } else {
    line.text = std::move(cleaned);
  }
  line.facts = log_format::detect_log_level(line.text);
  return line;
}

}  // namespace quillfen::logs
