#include "core/logs/log_line.hpp"

#include <chrono>
#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

#include "core/history_types/types.hpp"
#include "core/logs/utf8.hpp"
#include "core/time_stamps.hpp"

namespace quillfen::logs {

namespace {

void two_digits(char* out, int v) {
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
}

// "%H:%M:%S.mmm" in local time. The zone's offset is kept for the quarter
// hour it was read for (zones change their offset only on quarter hours):
// localtime_r takes a process-wide lock and reads the zone rules each time.
std::string local_clock_text(k8s_time::Instant t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count();
  const std::int64_t second = secs.time_since_epoch().count();
  const std::int64_t quarter = second >= 0 ? second / 900 : (second - 899) / 900;
  thread_local std::int64_t cached_quarter = INT64_MIN;
  thread_local long cached_offset = 0;
  if (quarter != cached_quarter) {
    std::time_t tt = static_cast<std::time_t>(second);
    std::tm local{};
    ::localtime_r(&tt, &local);
    cached_offset = local.tm_gmtoff;
    cached_quarter = quarter;
  }
  std::int64_t of_day = (second + cached_offset) % 86400;
  if (of_day < 0) of_day += 86400;
  std::string out(12, '.');
  two_digits(out.data(), static_cast<int>(of_day / 3600));
  out[2] = ':';
  two_digits(out.data() + 3, static_cast<int>(of_day / 60 % 60));
  out[5] = ':';
  two_digits(out.data() + 6, static_cast<int>(of_day % 60));
  out[9] = static_cast<char>('0' + ms / 100);
  out[10] = static_cast<char>('0' + ms / 10 % 10);
  out[11] = static_cast<char>('0' + ms % 10);
  return out;
}

// Whether the byte may start something clean_log_text drops: a control
// character, DEL, or the lead byte of U+0080 .. U+00BF.
bool needs_cleaning(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == 0xC2;
}

void append_cleaned(std::string& out, std::string_view raw) {
  std::size_t i = 0;
  const std::size_t n = raw.size();
  while (i < n) {
    // Clean runs are copied whole. A sequence's lead byte takes its
    // sequence with it, whatever the bytes are.
    std::size_t run = i + printable_ascii_run(raw.substr(i));
    while (run < n) {
      auto c = static_cast<unsigned char>(raw[run]);
      if (needs_cleaning(c)) break;
      run += c < 0x80 ? 1 : std::min(utf8_length(c), n - run);
    }
    if (run > i) {
      out.append(raw.data() + i, run - i);
      i = run;
      if (i >= n) break;
    }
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
      if (c == '\t') out.push_back('\t');
      ++i;  // the other control characters and DEL go
      continue;
    }
    // 0xC2: U+0080 to U+009F (C2 80 .. C2 9F) go, the rest stays.
    bool c1 = i + 1 < n && static_cast<unsigned char>(raw[i + 1]) <= 0x9F;
    if (i + 1 >= n) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (!c1) out.append(raw.substr(i, 2));
    i += 2;
  }
}

// The line read the long way: cleaned whole first, then split.
BufferedLogLine parse_cleaned_line(std::string cleaned) {
  BufferedLogLine line;
  auto space = cleaned.find(' ');
  std::optional<k8s_time::Instant> at;
  if (space != std::string::npos && space >= 20)
    at = k8s_time::parse_rfc3339(std::string_view(cleaned).substr(0, space));
  if (at) {
    line.stamp = cleaned.substr(0, space);
    line.at = at;
    line.text = cleaned.substr(space + 1);
    line.time_text = local_clock_text(*at);
  } else {
    line.text = std::move(cleaned);
  }
  line.facts = log_format::detect_log_level(line.text);
  return line;
}

}  // namespace

std::string clean_log_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  append_cleaned(out, raw);
  return out;
}

BufferedLogLine parse_stored_line(const LogLine& line) {
  std::string raw;
  raw.reserve(line.at.size() + 1 + line.message.size());
  raw.append(line.at).append(1, ' ').append(line.message);
  return parse_log_line(raw);
}

namespace {

// How a raw line starts. Cleaning drops nothing from a first word without
// control codes, so that word and the space after it are where they are
// in the cleaned line, and a stamp there is read in place; a first word
// with control codes is read the long way, from the cleaned line.
struct RawHead {
  bool unclean = false;
  std::optional<k8s_time::Instant> at;  // the stamp read, when it is one
  std::size_t space = 0;                // where the stamp ends
};

RawHead raw_head(std::string_view raw) {
  RawHead head;
  const std::size_t space = raw.find(' ');
  if (space == std::string_view::npos) return head;
  // A printable ASCII word (a stamp is one) holds nothing to clean; only
  // another is looked at byte by byte.
  if (printable_ascii_run(raw.substr(0, space)) != space)
    for (std::size_t i = 0; i < space; ++i)
      if (needs_cleaning(static_cast<unsigned char>(raw[i]))) {
        head.unclean = true;
        return head;
      }
  // Stamps are at least "YYYY-MM-DDTHH:MM:SSZ" long; a shorter first word is
  // never one, which spares the parser most lines.
  if (space >= 20) {
    head.at = k8s_time::parse_rfc3339(raw.substr(0, space));
    head.space = space;
  }
  return head;
}

}  // namespace

BufferedLogLine parse_log_line(std::string_view raw) {
  const RawHead head = raw_head(raw);
  if (head.unclean) return parse_cleaned_line(clean_log_text(raw));
  BufferedLogLine line;
  if (head.at) {
    line.stamp = std::string(raw.substr(0, head.space));
    line.at = head.at;
    line.time_text = local_clock_text(*head.at);
    raw.remove_prefix(head.space + 1);
  }
  line.text.reserve(raw.size());
  append_cleaned(line.text, raw);
  line.facts = log_format::detect_log_level(line.text);
  return line;
}

namespace {

// Whether a clean first word `word` cannot be a stamp newer than `newest`
// (a stamp read, in UTC): written the same way (length, date and time
// separator, fraction or none, zone letter), its digits stand for the same
// fields in the same order, so text order is time order; a word so written
// that is not a valid stamp counts for nothing anyway. A leap second
// (":60") reads as the next minute's first, out of text order. Digits past
// the ninth of a fraction are cut off when read, so two stamps that differ
// only there are the same instant, and the earlier line's is the one kept:
// text order decides only up to nanoseconds (30 characters).
bool not_newer_by_text(std::string_view word, std::string_view newest) {
  const std::size_t n = newest.size();
  if (word.size() != n || n > 30 || (newest[n - 1] != 'Z' && newest[n - 1] != 'z')) return false;
  if (word[n - 1] != newest[n - 1] || word[10] != newest[10] || word[19] != newest[19])
    return false;
  if (word[17] == '6' && word[18] == '0') return false;
  return printable_ascii_run(word) == n && word <= newest;
}

}  // namespace

void PassedOver::add_earlier(std::string_view raw) {
  ++lines;
  if (stamp && not_newer_by_text(raw.substr(0, raw.find(' ')), *stamp)) return;
  const RawHead head = raw_head(raw);
  std::optional<std::string> unclean_stamp;
  std::optional<k8s_time::Instant> line_at = head.at;
  if (head.unclean) {
    auto line = parse_log_line(raw);
    line_at = line.at;
    unclean_stamp = std::move(line.stamp);
  }
  // The newest instant, and of its lines the first, as the ring keeps its
  // cursor: counted from the last back, an equal instant is an earlier line.
  if (!line_at || (at && *line_at < *at)) return;
  at = line_at;
  stamp = unclean_stamp ? std::move(*unclean_stamp) : std::string(raw.substr(0, head.space));
}

}  // namespace quillfen::logs
