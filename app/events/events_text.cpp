/*
 * Turns event messages into styled spans and picks, orders and colours event rows for display. A
 * message is cut from left to right into quoted parts, word runs and single characters, and
 * neighbours of one style are joined. The filter and the ordering return pointers into the
 * caller's rows instead of copies, so those rows must outlive the result and must not be moved or
 * resized meanwhile.
 */
#include "app/events/events_text.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace quillfen::objects_events {

namespace {

// Changes only the bytes A to Z, so multi-byte UTF-8 characters pass through intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// A slash-separated run with no empty part reads as an object path.
bool is_path(std::string_view run) {
  // Reads the first and last character, so the run must not be empty. "default/web-0" is a path;
  // "/var/log" and "a//b" are not.
  if (run.front() == '/' || run.back() == '/') return false;
  return run.find("//") == std::string_view::npos;
}

// The whole run is compared, not a part of it: "FAILED" is an error, "failed-mount" is plain.
MessageStyle classify(std::string_view run) {
  const auto lower = ascii_lower(run);
  if (one_of(lower,
             {"error", "failed", "failure", "backoff", "critical", "oomkilled", "unhealthy"}))
    return MessageStyle::Error;
  if (one_of(lower, {"warn", "warning"})) return MessageStyle::Warning;
  if (one_of(lower, {"success", "successful", "succeeded", "completed"}))
    return MessageStyle::Success;
  if (run.find('/') != std::string_view::npos)
    return is_path(run) ? MessageStyle::Quoted : MessageStyle::Plain;
  return MessageStyle::Plain;
}

// The lead byte gives the length, for example 0xC3 gives 2 and 0xE2 gives 3. A stray continuation
// byte gives 1, so the caller still moves forward.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

const RE2& word_run() {
  // The anchor makes a partial match succeed only at the current position, never further along the
  // message.
  static const RE2 re(R"(^([\pL\pN\-./_]+))");
  return re;
}

// White space and the byte order marks a paste brings along.
std::string_view trim_pasted(std::string_view s) {
  constexpr std::string_view kMark = "\ufeff";
  for (;;) {
    const std::size_t size = s.size();
    s = text::trim(s);
    while (s.starts_with(kMark)) s.remove_prefix(kMark.size());
    while (s.ends_with(kMark)) s.remove_suffix(kMark.size());
    // One pass may uncover more to strip, so the loop ends only when nothing was removed. Space,
    // mark, space, "x" shrinks from 6 bytes to 2, then to 1, and the next pass returns it.
    if (s.size() == size) return s;
  }
}

}  // namespace

void push_span(std::vector<Span>& spans, std::string_view text, MessageStyle style) {
  if (!spans.empty() && spans.back().style == style)
    spans.back().text.append(text);
  else
    spans.push_back({std::string(text), style});
}

// The spans joined together give back the message unchanged, and each branch advances the
// position. The text Failed to pull "nginx" becomes an error span, a plain " to pull " and a
// quoted span that keeps its quotation marks.
std::vector<Span> message_spans(std::string_view message) {
  std::vector<Span> spans;
  std::size_t pos = 0;
  while (pos < message.size()) {
    const char c = message[pos];
    if (c == '\'' || c == '"') {
      // A quotation mark with no partner falls through and is added as one plain character.
      if (auto close = message.find(c, pos + 1); close != std::string_view::npos) {
        push_span(spans, message.substr(pos, close - pos + 1), MessageStyle::Quoted);
        pos = close + 1;
        continue;
      }
    }
    re2::StringPiece rest(message.data() + pos, message.size() - pos);
    re2::StringPiece run;
    if (RE2::PartialMatch(rest, word_run(), &run) && !run.empty()) {
      std::string_view word(run.data(), run.size());
      push_span(spans, word, classify(word));
      pos += word.size();
      continue;
    }
    // The length is capped at the bytes left, so a character cut off at the end of the message is
    // not read past it.
    const auto n = std::min(utf8_length(static_cast<unsigned char>(c)), message.size() - pos);
    push_span(spans, message.substr(pos, n), MessageStyle::Plain);
    pos += n;
  }
  return spans;
}

Tone event_type_tone(std::string_view type) {
  const auto lower = ascii_lower(type);
  if (lower == "error") return Tone::Red;
  if (lower == "warning") return Tone::Amber;
  // Every other type, an unknown or empty one included, is green.
  return Tone::Green;
}

std::vector<const k8s_events::EventSummary*> filter_events(
    const std::vector<k8s_events::EventSummary>& rows, std::string_view filter) {
  std::vector<const k8s_events::EventSummary*> out;
  out.reserve(rows.size());
  const auto pattern = trim_pasted(filter);
  std::optional<RE2> re;
  if (!pattern.empty()) {
    RE2::Options options;
    options.set_log_errors(false);
    re.emplace(re2::StringPiece(pattern.data(), pattern.size()), options);
    // A pattern that does not compile, such as a lone "(" while typing, is dropped and every row
    // is shown.
    if (!re->ok()) re.reset();
  }
  for (const auto& row : rows) {
    // The missing pattern is tested first, which keeps the dereferences after it valid. Matching
    // is case-sensitive unless the pattern itself says otherwise, as with (?i).
    if (!re || RE2::PartialMatch(row.reason, *re) || RE2::PartialMatch(row.message, *re) ||
        RE2::PartialMatch(row.type, *re))
      out.push_back(&row);
  }
  return out;
}

std::vector<const k8s_events::EventSummary*> warnings_first(
    const std::vector<k8s_events::EventSummary>& rows) {
  std::vector<const k8s_events::EventSummary*> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(&r);
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
    // Any type but normal goes first, and the stable sort keeps the given order within both
    // groups: Normal A, Warning B, Normal C, Error D becomes B, D, A, C.
    return ascii_lower(a->type) != "normal" && ascii_lower(b->type) == "normal";
  });
  return out;
}

}  // namespace quillfen::objects_events
