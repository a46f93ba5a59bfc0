#include "core/logs/line_cutter.hpp"

#include "core/logs/utf8.hpp"

namespace quillfen::pod_logs {

namespace {

std::size_t sequence_length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 0;
}

// The longest prefix of `s` no longer than `max` that ends on a character
// boundary.
std::size_t boundary_before(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s.size();
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

void append_repaired_to(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII runs are copied whole.
    const std::size_t run = i + logs::ascii_run(s.substr(i));
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i >= s.size()) break;
    }
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = sequence_length(c);
    if (logs::valid_utf8_sequence(s, i, len)) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    out += "\xEF\xBF\xBD";
    // One replacement per maximal invalid run start: skip the lead byte and
    // the continuation bytes that belong to it.
    ++i;
    std::size_t k = 1;
    while (i < s.size() && k < (len ? len : 1) &&
           (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
      ++i;
      ++k;
    }
  }
}

}  // namespace

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_repaired_to(out, s);
  return out;
}

void LineBatch::append_repaired(std::string_view text) {
  append_repaired_to(bytes_, text);
}

void LineCutter::feed(std::string_view bytes, LineBatch& out) {
  while (!bytes.empty()) {
    auto nl = bytes.find('\n');
    std::string_view part = nl == std::string_view::npos ? bytes : bytes.substr(0, nl + 1);
    bytes.remove_prefix(part.size());
    bool complete = nl != std::string_view::npos;
    if (skipping_) {
      if (complete) skipping_ = false;
      continue;
    }
    if (line_.size() + part.size() <= kMaxLineBytes) {
      if (!complete) {
        line_.append(part);
      } else if (line_.empty()) {
        out.append_repaired(part);  // the usual case: a whole line in one read
        out.end_line();
      } else {
        line_.append(part);
        out.append_repaired(line_);
        out.end_line();
        line_.clear();
      }
      continue;
    }
    // Over the cap: hand over what fits, marked; drop the rest of the line.
    line_.append(part.substr(0, kMaxLineBytes - line_.size() + 4));  // room to find a boundary
    line_.resize(boundary_before(line_, kMaxLineBytes));
    out.append_repaired(line_);
    out.append(kLineCutMark);
    out.append("\n");
    out.end_line();
    line_.clear();
    skipping_ = !complete;
  }
}

bool LineCutter::finish(LineBatch& out) {
  skipping_ = false;
  if (line_.empty()) return false;
  out.append_repaired(line_);
  out.end_line();
  line_.clear();
  return true;
}

}  // namespace quillfen::pod_logs
