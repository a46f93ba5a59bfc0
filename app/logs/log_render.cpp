/*
 * Turns one buffered log line into text plus coloured sections, built front to back: optional
 * time, badge, then the message. A pretty line with parsed fields is composed first and searched
 * afterwards, so its finished sections are split at the hits. Other lines are searched in their
 * raw text first, and the stretches between hits are appended with the method and status colours
 * laid over them.
 */
#include "app/logs/log_render.hpp"

#include <algorithm>
#include <array>

#include "core/logs/log_filter.hpp"

namespace quillfen::logs {

namespace {

// Text and section grow together, so the sections stay in order and cover the text without gaps:
// adding "ab" and then "cde" gives [0, 2) and [2, 5). Empty pieces leave no section.
struct Builder {
  RenderedLine out;
  void add(std::string_view text, Tone colour) {
    if (text.empty()) return;
    auto begin = out.text.size();
    out.text += text;
    out.sections.push_back({begin, out.text.size(), colour, false, Tone::Border});
  }
  void add_highlight(std::string_view text, Tone background) {
    if (text.empty()) return;
    auto begin = out.text.size();
    out.text += text;
    out.sections.push_back({begin, out.text.size(), Tone::Text, true, background});
  }
};

bool contains_upper(const std::string& upper, std::string_view word) {
  return upper.find(word) != std::string::npos;
}

// The order decides: a pretty access line stays neutral so that its status colour stands out, then
// a parsed Error or Warn level counts, and only then words in the raw text. Info, Debug and
// missing levels reach the word search, so an Info line containing "error" turns red.
Tone message_tone(const BufferedLogLine& line, bool pretty) {
  if (pretty && line.facts.http) return Tone::Text;
  if (line.facts.level == LogLevel::Error) return Tone::Red;
  if (line.facts.level == LogLevel::Warn) return Tone::Amber;
  std::string upper = line.text;
  for (auto& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (auto w : {"ERROR", "FATAL", "CRITICAL", "PANIC"})
    if (contains_upper(upper, w)) return Tone::Red;
  if (contains_upper(upper, "WARN")) return Tone::Amber;
  return Tone::Text;
}

struct Range {
  std::size_t begin, end;
  Tone tone;
};

// The stretch [from, to) of the message with the coloured ranges that
// overlap it; the rest in the message colour.
void append_plain_segment(Builder& b, std::string_view text, std::size_t from, std::size_t to,
                          const std::vector<Range>& ranges, Tone message) {
  // Needs the ranges in ascending order, because `from` only moves forward. For the stretch [0,
  // 10) and a range [4, 7) this adds [0, 4) in the message colour, [4, 7) in the range's tone and,
  // after the loop, [7, 10).
  for (const auto& r : ranges) {
    if (r.end <= from || r.begin >= to) continue;
    if (r.begin > from) b.add(text.substr(from, r.begin - from), message);
    std::size_t end = std::min(r.end, to);
    std::size_t start = std::max(r.begin, from);
    b.add(text.substr(start, end - start), r.tone);
    from = end;
  }
  if (from < to) b.add(text.substr(from, to - from), message);
}

// Marks the search hits in the text from `from` on, which the sections
// already cover: a section a hit touches is split at the hit's ends.
void highlight_hits(RenderedLine& out, std::size_t from, const RE2& search, bool current_match) {
  // The hits count from `from`, while sections count from the start of the text, hence the shift
  // by `from` below.
  auto hits = match_ranges(search, std::string_view(out.text).substr(from));
  if (hits.empty()) return;
  const Tone background = current_match ? Tone::Muted : Tone::Border;
  std::vector<Section> split;
  // Each end of a hit cuts at most one section in two, so two extra per hit is enough.
  split.reserve(out.sections.size() + 2 * hits.size());
  for (const auto& sec : out.sections) {
    std::size_t at = sec.begin;
    for (const auto& [hb, he] : hits) {
      const std::size_t b = hb + from, e = he + from;
      if (e <= at || b >= sec.end) continue;
      if (b > at) split.push_back({at, b, sec.colour, sec.highlight, sec.background});
      // A hit that runs past this section is clipped here and continues in the next one. A hit [3,
      // 8) over sections [0, 5) and [5, 10) gives [0, 3), [3, 5), [5, 8) and [8, 10), the middle
      // two highlighted.
      const std::size_t end = std::min(e, sec.end);
      split.push_back({std::max(b, at), end, Tone::Text, true, background});
      at = end;
    }
    if (at < sec.end) split.push_back({at, sec.end, sec.colour, sec.highlight, sec.background});
  }
  out.sections = std::move(split);
}

}  // namespace

Tone level_tone(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return Tone::Red;
    case LogLevel::Warn:
      return Tone::Amber;
    case LogLevel::Info:
      return Tone::Accent;
    case LogLevel::Debug:
      return Tone::Muted;
  }
  return Tone::Text;
}

// Codes outside the three coloured classes, such as 101 or 304, are muted.
Tone status_tone(std::uint16_t status) {
  if (status >= 200 && status <= 299) return Tone::Green;
  if (status >= 400 && status <= 499) return Tone::Amber;
  if (status >= 500 && status <= 599) return Tone::Red;
  return Tone::Muted;
}

RenderedLine render_log_line(const BufferedLogLine& line, const RE2* search, bool show_time,
                             bool current_match, bool pretty) {
  Builder b;
  if (show_time && !line.time_text.empty()) {
    b.add(line.time_text, Tone::Muted);
    b.add("  ", Tone::Muted);
  }
  Tone message = message_tone(line, pretty);
  if (pretty) {
    if (!line.facts.level) {
      b.add("    ", Tone::Muted);
    } else {
      std::string badge(log_format::level_label(*line.facts.level));
      badge += ' ';
      b.add(badge, level_tone(*line.facts.level));
    }
    if (line.facts.fields) {
      // The search hits what is shown: the message and the fields.
      const std::size_t shown_from = b.out.text.size();
      if (line.facts.message) b.add(*line.facts.message, message);
      for (const auto& [key, value] : *line.facts.fields) {
        b.add("  " + key + "=", Tone::Muted);
        b.add(value, Tone::Text);
      }
      // Runs last because a hit may span several pieces, such as a key and its value. Time and
      // badge lie before `shown_from` and are not searched.
      if (search) highlight_hits(b.out, shown_from, *search, current_match);
      // A member of a local is not moved implicitly on return; without std::move the text and
      // sections would be copied.
      return std::move(b.out);
    }
  }
  std::string_view text = line.text;
  std::vector<log_format::ByteRange> hits;
  if (search) hits = match_ranges(*search, text);
  std::vector<Range> ranges;
  if (pretty && line.facts.http) {
    const auto& h = *line.facts.http;
    ranges.push_back({h.method_range.first, h.method_range.second, Tone::Text});
    ranges.push_back({h.status_range.first, h.status_range.second, status_tone(h.status)});
  }
  std::size_t from = 0;
  // Hits take precedence over the ranges: with a hit [4, 6) and a status at [5, 8), bytes 4 and 5
  // are highlighted and only [6, 8) keeps the status tone.
  for (const auto& [start, end] : hits) {
    append_plain_segment(b, text, from, start, ranges, message);
    b.add_highlight(text.substr(start, end - start), current_match ? Tone::Muted : Tone::Border);
    from = end;
  }
  append_plain_segment(b, text, from, text.size(), ranges, message);
  return std::move(b.out);
}

}  // namespace quillfen::logs
