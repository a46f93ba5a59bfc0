#include "app/ui/markdown.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/ui/fonts.hpp"
#include "app/ui/open_url.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "core/log.hpp"

namespace quillfen::markdown {
namespace {

using Cps = std::vector<unsigned>;

bool is_space(unsigned cp) {
  return cp == ' ' || (cp >= 0x09 && cp <= 0x0d) || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
         cp == 0x205f || cp == 0x3000;
}

bool is_alnum(unsigned cp) {
  if (cp < 0x80)
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  if (is_space(cp)) return false;
  if (cp < 0xaa) return false;
  if (cp == 0xd7 || cp == 0xf7) return false;
  if (cp >= 0x2000 && cp <= 0x2bff) return false;  // punctuation, symbols, arrows
  if (cp >= 0x3000 && cp <= 0x303f) return false;  // CJK punctuation
  if (cp >= 0xff00 && cp <= 0xff0f) return false;
  return true;
}

std::string utf8(const Cps& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < cps.size(); ++i) fonts::append_utf8(out, cps[i]);
  return out;
}

std::string_view ltrim(std::string_view s) {
  while (!s.empty()) {
    auto cps = fonts::code_points(s.substr(0, std::min<std::size_t>(4, s.size())));
    if (cps.empty() || !is_space(cps[0])) break;
    std::string first;
    fonts::append_utf8(first, cps[0]);
    s.remove_prefix(first.size());
  }
  return s;
}

std::string_view rtrim(std::string_view s) {
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    auto cps = fonts::code_points(s.substr(start));
    if (cps.empty() || !is_space(cps[0])) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string_view trim(std::string_view s) {
  return rtrim(ltrim(s));
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::optional<std::string> fence_tag(std::string_view line) {
  std::string_view t = trim(line);
  if (!t.starts_with("```")) return std::nullopt;
  std::string_view rest = trim(t.substr(3));
  for (char c : rest)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '-' || c == '_'))
      return std::nullopt;
  return std::string(rest);
}

bool is_rule(std::string_view line) {
  std::string_view t = trim(line);
  if (t.size() < 3) return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return c == '-'; }) ||
         std::all_of(t.begin(), t.end(), [](char c) { return c == '*'; });
}

// The code point after a prefix of `n` bytes, when there is one.
std::optional<unsigned> cp_at(std::string_view s, std::size_t byte) {
  if (byte >= s.size()) return std::nullopt;
  auto cps = fonts::code_points(s.substr(byte, std::min<std::size_t>(4, s.size() - byte)));
  if (cps.empty()) return std::nullopt;
  return cps[0];
}

}  // namespace

unsigned indent_level(std::string_view line) {
  unsigned count = 0;
  for (unsigned cp : fonts::code_points(line)) {
    if (!is_space(cp)) break;
    count += cp == '\t' ? 4 : 1;
  }
  return count / 2;
}

std::optional<std::pair<unsigned, std::string>> heading_line(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes < 1 || hashes > 4) return std::nullopt;
  auto next = cp_at(line, hashes);
  if (!next || !is_space(*next)) return std::nullopt;
  return std::make_pair(static_cast<unsigned>(hashes), std::string(trim(line.substr(hashes))));
}

std::optional<std::pair<unsigned, std::string>> bullet_line(std::string_view line) {
  std::string_view t = ltrim(line);
  if (t.empty() || (t[0] != '-' && t[0] != '*' && t[0] != '+')) return std::nullopt;
  auto next = cp_at(t, 1);
  if (!next || !is_space(*next)) return std::nullopt;
  return std::make_pair(indent_level(line), std::string(ltrim(t.substr(1))));
}

std::optional<NumberedLine> numbered_line(std::string_view line) {
  std::string_view t = ltrim(line);
  std::size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  if (digits == 0 || digits >= t.size() || (t[digits] != '.' && t[digits] != ')'))
    return std::nullopt;
  auto next = cp_at(t, digits + 1);
  if (!next || !is_space(*next)) return std::nullopt;
  std::uint64_t n = 0;
  bool fits = true;
  for (std::size_t i = 0; i < digits; ++i) {
    const std::uint64_t d = static_cast<std::uint64_t>(t[i] - '0');
    if (n > (UINT64_MAX - d) / 10) {
      fits = false;
      break;
    }
    n = n * 10 + d;
  }
  return NumberedLine{indent_level(line), fits ? n : 1, std::string(ltrim(t.substr(digits + 1)))};
}

bool is_link_target(std::string_view text) {
  if (!(text.starts_with("https://") || text.starts_with("http://"))) return false;
  if (text.size() <= 8) return false;
  for (unsigned cp : fonts::code_points(text))
    if (is_space(cp)) return false;
  return true;
}

std::vector<InlineSpan> parse_inline(std::string_view text) {
  const Cps c = fonts::code_points(text);
  const std::size_t n = c.size();
  std::vector<InlineSpan> out;
  std::string pending;
  auto flush = [&] {
    if (!pending.empty()) out.push_back({InlineSpan::Kind::Text, std::move(pending), {}});
    pending.clear();
  };
  auto plain = [&](std::size_t from, std::size_t to) { pending += utf8(c, from, to); };
  std::size_t i = 0;
  while (i < n) {
    const unsigned ch = c[i];
    if (ch == '*' && i + 1 < n && c[i + 1] == '*') {
      std::optional<std::size_t> close;
      for (std::size_t j = i + 3; j + 1 < n; ++j) {
        if (c[j] == '\n') break;
        if (c[j] == '*' && c[j + 1] == '*') {
          close = j;
          break;
        }
      }
      bool inner_star = false;
      if (close)
        for (std::size_t k = i + 2; k < *close; ++k) inner_star |= c[k] == '*' || c[k] == '\n';
      if (close && !inner_star) {
        flush();
        out.push_back({InlineSpan::Kind::Strong, utf8(c, i + 2, *close), {}});
        i = *close + 2;
      } else {
        plain(i, i + 2);
        i += 2;
      }
      continue;
    }
    if (ch == '*') {
      std::optional<std::size_t> close;
      for (std::size_t j = i + 2; j < n; ++j) {
        if (c[j] == '\n' || c[i + 1] == '\n') break;
        if (c[j] == '*') {
          close = j;
          break;
        }
      }
      if (close) {
        flush();
        out.push_back({InlineSpan::Kind::Emphasis, utf8(c, i + 1, *close), {}});
        i = *close + 1;
      } else {
        plain(i, i + 1);
        ++i;
      }
      continue;
    }
    if (ch == '_' && (i == 0 || !is_alnum(c[i - 1]))) {
      std::optional<std::size_t> close;
      for (std::size_t j = i + 2; j < n; ++j) {
        if (c[j] == '\n' || c[i + 1] == '\n') break;
        if (c[j] == '_') {
          close = j;
          break;
        }
      }
      if (close && (*close + 1 >= n || !is_alnum(c[*close + 1]))) {
        flush();
        out.push_back({InlineSpan::Kind::Emphasis, utf8(c, i + 1, *close), {}});
        i = *close + 1;
      } else {
        plain(i, i + 1);
        ++i;
      }
      continue;
    }
    if (ch == '`') {
      std::size_t run = 0;
      while (i + run < n && c[i + run] == '`') ++run;
      std::optional<std::size_t> close;
      std::size_t j = i + run;
      while (j < n) {
        if (c[j] == '\n') break;
        if (c[j] == '`') {
          std::size_t r = 0;
          while (j + r < n && c[j + r] == '`') ++r;
          if (r == run && j > i + run) {
            close = j;
            break;
          }
          j += r;
          continue;
        }
        ++j;
      }
      if (close) {
        flush();
        out.push_back({InlineSpan::Kind::Code, utf8(c, i + run, *close), {}});
        i = *close + run;
      } else {
        plain(i, i + run);
        i += run;
      }
      continue;
    }
    if (ch == '[') {
      std::optional<std::size_t> label_end;
      for (std::size_t j = i + 1; j < n && c[j] != '\n'; ++j)
        if (c[j] == ']') {
          label_end = j;
          break;
        }
      if (label_end && *label_end > i + 1 && *label_end + 2 < n && c[*label_end + 1] == '(') {
        std::optional<std::size_t> target_end;
        for (std::size_t j = *label_end + 2; j < n && c[j] != '\n'; ++j)
          if (c[j] == ')') {
            target_end = j;
            break;
          }
        if (target_end) {
          const std::string target = utf8(c, *label_end + 2, *target_end);
          if (is_link_target(target)) {
            flush();
            out.push_back({InlineSpan::Kind::Link, utf8(c, i + 1, *label_end), target});
            i = *target_end + 1;
            continue;
          }
        }
      }
      plain(i, i + 1);
      ++i;
      continue;
    }
    if (ch == 'h' && (i == 0 || !is_alnum(c[i - 1]))) {
      const std::string rest = utf8(c, i, std::min(n, i + 8));
      if (rest.starts_with("https://") || rest.starts_with("http://")) {
        std::size_t end = i;
        while (end < n && !is_space(c[end]) && c[end] != '<' && c[end] != '>' && c[end] != '`')
          ++end;
        while (end > i) {
          const unsigned last = c[end - 1];
          if (last == '!' || last == '"' || last == '\'' || last == ')' || last == ',' ||
              last == '.' || last == ':' || last == ';' || last == '?')
            --end;
          else
            break;
        }
        const std::string address = utf8(c, i, end);
        if (is_link_target(address)) {
          flush();
          out.push_back({InlineSpan::Kind::Link, address, address});
          i = end;
          continue;
        }
      }
      plain(i, i + 1);
      ++i;
      continue;
    }
    plain(i, i + 1);
    ++i;
  }
  flush();
  return out;
}

std::vector<MarkdownBlock> parse_blocks(std::string_view text) {
  const auto lines = split_lines(text);
  std::vector<MarkdownBlock> out;
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    if (auto tag = fence_tag(line)) {
      MarkdownBlock b;
      b.kind = MarkdownBlock::Kind::CodeBlock;
      b.language = *tag;
      std::vector<std::string_view> code;
      std::size_t j = i + 1;
      while (j < lines.size() && trim(lines[j]) != "```") code.push_back(lines[j++]);
      for (std::size_t k = 0; k < code.size(); ++k) {
        if (k) b.code += '\n';
        b.code += code[k];
      }
      out.push_back(std::move(b));
      i = j + 1;
      continue;
    }
    if (auto h = heading_line(line)) {
      MarkdownBlock b;
      b.kind = MarkdownBlock::Kind::Heading;
      b.level = h->first;
      b.spans = parse_inline(h->second);
      out.push_back(std::move(b));
      ++i;
      continue;
    }
    if (is_rule(line)) {
      MarkdownBlock b;
      b.kind = MarkdownBlock::Kind::Rule;
      out.push_back(std::move(b));
      ++i;
      continue;
    }
    if (bullet_line(line)) {
      MarkdownBlock b;
      b.kind = MarkdownBlock::Kind::List;
      while (i < lines.size()) {
        auto item = bullet_line(lines[i]);
        if (!item) break;
        b.items.push_back({item->first, parse_inline(item->second)});
        ++i;
      }
      out.push_back(std::move(b));
      continue;
    }
    if (auto first = numbered_line(line)) {
      MarkdownBlock b;
      b.kind = MarkdownBlock::Kind::List;
      b.ordered = true;
      b.start = first->number;
      while (i < lines.size()) {
        auto item = numbered_line(lines[i]);
        if (!item) break;
        b.items.push_back({item->indent, parse_inline(item->text)});
        ++i;
      }
      out.push_back(std::move(b));
      continue;
    }
    if (trim(line).empty()) {
      ++i;
      continue;
    }
    std::string joined(line);
    ++i;
    while (i < lines.size()) {
      const std::string_view next = lines[i];
      if (trim(next).empty() || ltrim(next).starts_with("```") || heading_line(next) ||
          bullet_line(next) || numbered_line(next))
        break;
      joined += '\n';
      joined += next;
      ++i;
    }
    MarkdownBlock b;
    b.kind = MarkdownBlock::Kind::Paragraph;
    b.spans = parse_inline(joined);
    out.push_back(std::move(b));
  }
  return out;
}

std::string list_marker(bool numbered, std::uint64_t number) {
  return numbered ? std::to_string(number) + "." : std::string("\xe2\x80\xa2");
}

// ---- Drawing ----

namespace {

ImFont* span_font(const InlineSpan& s, float size, bool strong) {
  using K = InlineSpan::Kind;
  switch (s.kind) {
    case K::Strong:
      return fonts::get(fonts::Face::Bold, size);
    case K::Emphasis:
      return fonts::get(strong ? fonts::Face::BoldItalic : fonts::Face::Italic, size);
    case K::Code:
      return fonts::get(fonts::Face::Mono, size);
    case K::Link:
      return fonts::get(fonts::Face::Regular, size);
    case K::Text:
      break;
  }
  return fonts::get(strong ? fonts::Face::Bold : fonts::Face::Regular, size);
}

// Splits a text into pieces that each end after a blank or a line feed, so
// the row can wrap between them; CJK characters are pieces of their own.
std::vector<std::string> pieces(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (unsigned cp : fonts::code_points(text)) {
    if (cp == '\n') {
      out.push_back(cur);
      out.push_back("\n");
      cur.clear();
      continue;
    }
    const bool wide = cp >= 0x2e80;
    if (wide && !cur.empty()) {
      out.push_back(cur);
      cur.clear();
    }
    fonts::append_utf8(cur, cp);
    if (cp == ' ' || wide) {
      out.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

void inline_row(const std::vector<InlineSpan>& spans, float size, bool strong) {
  const auto& p = palette::current_palette();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 40.0f);
  auto* dl = ImGui::GetWindowDrawList();
  float x = 0, y = 0, line_h = size + 3;
  const ImGuiIO& io = ImGui::GetIO();
  for (std::size_t si = 0; si < spans.size(); ++si) {
    const InlineSpan& s = spans[si];
    ImFont* font = span_font(s, size, strong);
    const float fs = font ? font->FontSize : size;
    const bool link = s.kind == InlineSpan::Kind::Link;
    const ImU32 colour = link ? p.accent.u32() : p.text.u32();
    for (const auto& piece : pieces(s.text)) {
      if (piece == "\n") {
        x = 0;
        y += line_h;
        continue;
      }
      const ImVec2 sz = font->CalcTextSizeA(fs, FLT_MAX, 0, piece.c_str());
      if (x > 0 && x + sz.x > width) {
        x = 0;
        y += line_h;
      }
      const ImVec2 at(origin.x + x, origin.y + y + (line_h - sz.y) * 0.5f);
      if (s.kind == InlineSpan::Kind::Code)
        dl->AddRectFilled(ImVec2(at.x - 1, at.y), ImVec2(at.x + sz.x + 1, at.y + sz.y), p.bg2.u32(),
                          2);
      dl->AddText(font, fs, at, colour, piece.c_str());
      if (link) {
        dl->AddLine(ImVec2(at.x, at.y + sz.y), ImVec2(at.x + sz.x, at.y + sz.y), colour, 1);
        if (ImGui::IsWindowHovered() &&
            ImGui::IsMouseHoveringRect(at, ImVec2(at.x + sz.x, at.y + sz.y))) {
          ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
          ImGui::SetTooltip("%s", s.target.c_str());
          if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            if (auto opened = ui::open_url(s.target); !opened)
              log::warn("quillfen_app::markdown", "Cannot open {}: {}", s.target, opened.error());
          }
        }
      }
      x += sz.x;
    }
    (void)io;
  }
  ImGui::Dummy(ImVec2(width, y + line_h));
}

void list_item_row(const ListItem& item, std::optional<std::uint64_t> start, std::uint64_t number) {
  const auto& p = palette::current_palette();
  const float indent = std::round((static_cast<float>(item.indent) * 16 + 8) * 32) / 32;
  ImGui::Dummy(ImVec2(indent, 0));
  ImGui::SameLine(0, 0);
  const std::string marker = list_marker(start.has_value(), number);
  ImGui::PushFont(fonts::get(fonts::Face::Regular, 13));
  ImGui::PushStyleColor(ImGuiCol_Text, p.muted.vec4());
  ImGui::TextUnformatted(marker.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::SameLine(0, 6);
  ImGui::BeginGroup();
  inline_row(item.spans, 13, false);
  ImGui::EndGroup();
}

void render_blocks(i18n::Language language, const std::vector<MarkdownBlock>& blocks,
                   std::uint64_t id_salt, CodeCopyState& copy_state) {
  if (blocks.empty()) return;
  const auto& p = palette::current_palette();
  auto space = [](float h) {
    ImGui::Dummy(ImVec2(0, std::max(0.0f, h - ImGui::GetStyle().ItemSpacing.y)));
  };
  ImGui::PushID(static_cast<int>(id_salt & 0x7fffffff));
  ImGui::PushID(static_cast<int>(id_salt >> 32));
  for (std::size_t bi = 0; bi < blocks.size(); ++bi) {
    const MarkdownBlock& b = blocks[bi];
    switch (b.kind) {
      case MarkdownBlock::Kind::Paragraph:
        inline_row(b.spans, 13, false);
        space(6);
        break;
      case MarkdownBlock::Kind::Heading:
        space(8);
        inline_row(b.spans, 15, true);
        space(2);
        break;
      case MarkdownBlock::Kind::List: {
        std::uint64_t number = b.ordered ? b.start : 1;
        for (const auto& item : b.items)
          list_item_row(item, b.ordered ? std::optional<std::uint64_t>(b.start) : std::nullopt,
                        number++);
        space(6);
        break;
      }
      case MarkdownBlock::Kind::Rule:
        space(4);
        ImGui::Separator();
        space(4);
        break;
      case MarkdownBlock::Kind::CodeBlock: {
        ImGui::PushID(static_cast<int>(bi));
        ImFont* mono = fonts::get(fonts::Face::Mono, 13);
        const ImVec2 code_size = mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0, b.code.c_str());
        const float width = ImGui::GetContentRegionAvail().x;
        const float header = 20;
        const bool scroll = code_size.x > width - 16;
        const float code_h = code_size.y + (scroll ? ImGui::GetStyle().ScrollbarSize + 4 : 0);
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        const ImVec2 max(pos.x + width, pos.y + 8 + header + code_h + 8);
        auto* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(pos, max, p.bg1.u32(), 4);
        dl->AddRect(pos, max, p.border.u32(), 4, 0, 1);
        ImGui::SetCursorScreenPos(ImVec2(pos.x + 8, pos.y + 8));
        if (!b.language.empty()) {
          ImGui::PushFont(fonts::small());
          ImGui::TextColored(p.muted.vec4(), "%s", b.language.c_str());
          ImGui::PopFont();
        }
        // The copy button at the right end of the header row.
        const unsigned block_id = static_cast<unsigned>(bi);
        const bool copied_recently =
            copy_state && copy_state->first == block_id &&
            std::chrono::steady_clock::now() - copy_state->second < std::chrono::milliseconds(1500);
        const std::string label(i18n::tr(language, copied_recently ? "aiCopied" : "copy"));
        ImGui::PushFont(fonts::small());
        const float bw = ImGui::CalcTextSize(label.c_str()).x + 12;
        ImGui::SetCursorScreenPos(ImVec2(max.x - 8 - bw, pos.y + 6));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, 1));
        if (ImGui::Button((label + "##copy").c_str(), ImVec2(bw, 0))) {
          ImGui::SetClipboardText(b.code.c_str());
          copy_state = std::make_pair(block_id, std::chrono::steady_clock::now());
          ui::request_repaint_after(std::chrono::milliseconds(1500), "copy feedback");
        }
        ImGui::PopStyleVar();
        ImGui::PopFont();
        ImGui::SetCursorScreenPos(ImVec2(pos.x + 8, pos.y + 8 + header));
        ImGui::BeginChild("code", ImVec2(width - 16, code_h), false,
                          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground);
        ImGui::PushFont(mono);
        ImGui::PushStyleColor(ImGuiCol_Text, p.text.vec4());
        ImGui::TextUnformatted(b.code.c_str());
        ImGui::PopStyleColor();
        ImGui::PopFont();
        ImGui::EndChild();
        ImGui::SetCursorScreenPos(ImVec2(pos.x, max.y));
        ImGui::Dummy(ImVec2(width, 0));
        space(6);
        ImGui::PopID();
        break;
      }
    }
  }
  ImGui::PopID();
  ImGui::PopID();
}

}  // namespace quillfen::markdown
