#include "app/ui/markdown.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <md4c.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "app/ui/fonts.hpp"
#include "app/ui/open_url.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/widgets.hpp"
#include "core/log.hpp"

namespace quillfen::markdown {
namespace {

bool is_space(unsigned cp) {
  return cp == ' ' || (cp >= 0x09 && cp <= 0x0d) || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
         cp == 0x205f || cp == 0x3000;
}

}  // namespace

bool is_link_target(std::string_view text) {
  if (!(text.starts_with("https://") || text.starts_with("http://"))) return false;
  if (text.size() <= 8) return false;
  for (unsigned cp : fonts::code_points(text))
    if (is_space(cp)) return false;
  return true;
}

// ---- Reading: md4c's events into blocks ----

namespace {

// What md4c reads: CommonMark with bare http(s) addresses as links. Raw
// HTML stays text: an answer shows what it says, never markup.
constexpr unsigned kParserFlags = MD_FLAG_PERMISSIVEURLAUTOLINKS | MD_FLAG_NOHTML;

// A character reference as md4c hands it over ("&amp;", "&#39;",
// "&#x1F600;"); a name outside the short table stays as written.
std::string decode_entity(std::string_view ref) {
  if (ref.size() >= 4 && ref[1] == '#') {
    const bool hex = ref[2] == 'x' || ref[2] == 'X';
    unsigned long cp = 0;
    bool any = false;
    for (char ch : ref.substr(hex ? 3 : 2, ref.size() - (hex ? 4 : 3))) {
      const int d = (ch >= '0' && ch <= '9')          ? ch - '0'
                    : hex && (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                    : hex && (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                                      : -1;
      if (d < 0) return std::string(ref);
      cp = std::min<unsigned long>(cp * (hex ? 16 : 10) + static_cast<unsigned long>(d), 0x110000);
      any = true;
    }
    if (!any) return std::string(ref);
    // NUL, surrogates and values past Unicode read as the replacement character.
    if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
    std::string out;
    fonts::append_utf8(out, static_cast<unsigned>(cp));
    return out;
  }
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&apos;", "'"},
      {"&nbsp;", "\xc2\xa0"},
      {"&copy;", "\xc2\xa9"},
      {"&reg;", "\xc2\xae"},
      {"&deg;", "\xc2\xb0"},
      {"&times;", "\xc3\x97"},
      {"&middot;", "\xc2\xb7"},
      {"&ndash;", "\xe2\x80\x93"},
      {"&mdash;", "\xe2\x80\x94"},
      {"&hellip;", "\xe2\x80\xa6"},
      {"&bull;", "\xe2\x80\xa2"},
      {"&lsquo;", "\xe2\x80\x98"},
      {"&rsquo;", "\xe2\x80\x99"},
      {"&ldquo;", "\xe2\x80\x9c"},
      {"&rdquo;", "\xe2\x80\x9d"},
      {"&rarr;", "\xe2\x86\x92"},
      {"&larr;", "\xe2\x86\x90"},
      {"&euro;", "\xe2\x82\xac"},
  };
  for (const auto& [name, text] : kNamed)
    if (ref == name) return std::string(text);
  return std::string(ref);
}

// An attribute (a link's address, a code block's language) as plain text.
std::string attribute_text(const MD_ATTRIBUTE& a) {
  std::string out;
  if (a.text == nullptr) return out;
  for (unsigned i = 0; a.substr_offsets[i] < a.size; ++i) {
    const std::string_view piece(a.text + a.substr_offsets[i],
                                 a.substr_offsets[i + 1] - a.substr_offsets[i]);
    switch (a.substr_types[i]) {
      case MD_TEXT_ENTITY:
        out += decode_entity(piece);
        break;
      case MD_TEXT_NULLCHAR:
        out += "\xef\xbf\xbd";
        break;
      default:
        out += piece;
    }
  }
  return out;
}

// The block model is flat where md4c's tree nests: a nested list's items join
// their list's block one level further in, a quote's blocks stand as they
// are, and a block a list item holds beyond its text (a code block, a
// heading, a rule) ends the list block; the list goes on in a new block that
// keeps its numbering.
class Reader {
 public:
  std::vector<MarkdownBlock> blocks;

  static int enter_block(MD_BLOCKTYPE type, void* detail, void* self) {
    static_cast<Reader*>(self)->on_enter_block(type, detail);
    return 0;
  }
  static int leave_block(MD_BLOCKTYPE type, void*, void* self) {
    static_cast<Reader*>(self)->on_leave_block(type);
    return 0;
  }
  static int enter_span(MD_SPANTYPE type, void* detail, void* self) {
    static_cast<Reader*>(self)->on_enter_span(type, detail);
    return 0;
  }
  static int leave_span(MD_SPANTYPE type, void*, void* self) {
    static_cast<Reader*>(self)->on_leave_span(type);
    return 0;
  }
  static int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
    static_cast<Reader*>(self)->on_text(type, std::string_view(text, size));
    return 0;
  }

 private:
  struct OpenList {
    bool ordered = false;
    std::uint64_t next = 1;        // the number of its next item
    std::size_t block = SIZE_MAX;  // its latest block
  };
  std::vector<OpenList> lists_;
  // Where inline text goes: a block's spans, or a list item's.
  static constexpr std::size_t kNone = SIZE_MAX;
  std::size_t target_block_ = kNone;
  std::size_t target_item_ = kNone;
  bool item_open_ = false;  // a list item takes its text
  int strong_ = 0, emphasis_ = 0, code_ = 0;
  int link_ = 0;
  std::string link_label_, link_target_;

  std::vector<InlineSpan>* spans() {
    if (target_block_ == kNone) {
      // Text outside any block md4c names (a tight list item after its
      // list block ended) stands as a paragraph of its own.
      blocks.push_back({});
      target_block_ = blocks.size() - 1;
      target_item_ = kNone;
    }
    auto& b = blocks[target_block_];
    return target_item_ == kNone ? &b.spans : &b.items[target_item_].spans;
  }

  // A block other than a list item's text ends the current list block.
  void leave_item_text() {
    item_open_ = false;
    target_block_ = kNone;
    target_item_ = kNone;
  }

  void open_item() {
    auto& list = lists_.back();
    const bool continues = list.block != SIZE_MAX && list.block + 1 == blocks.size();
    // A bulleted list block also takes the items of the lists nested in it
    // and of bulleted lists right after it; a numbered block counts one list.
    const bool joins = !blocks.empty() && blocks.back().kind == MarkdownBlock::Kind::List &&
                       !list.ordered && !blocks.back().ordered;
    if (!continues && !joins) {
      MarkdownBlock b;
      b.kind = MarkdownBlock::Kind::List;
      b.ordered = list.ordered;
      b.start = list.ordered ? list.next : 1;
      blocks.push_back(std::move(b));
    }
    list.block = blocks.size() - 1;
    auto& items = blocks.back().items;
    items.push_back({static_cast<unsigned>(lists_.size() - 1), {}});
    ++list.next;
    target_block_ = blocks.size() - 1;
    target_item_ = items.size() - 1;
    item_open_ = true;
  }

  void on_enter_block(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
      case MD_BLOCK_UL:
        lists_.push_back({false, 1, SIZE_MAX});
        break;
      case MD_BLOCK_OL:
        lists_.push_back({true, static_cast<const MD_BLOCK_OL_DETAIL*>(detail)->start, SIZE_MAX});
        break;
      case MD_BLOCK_LI:
        if (!lists_.empty()) open_item();
        break;
      case MD_BLOCK_P:
        if (item_open_ && target_block_ + 1 == blocks.size()) {
          // A loose item's second paragraph goes on its next line.
          auto* s = spans();
          if (!s->empty()) add_text(*s, InlineSpan::Kind::Text, "\n");
        } else {
          leave_item_text();
          blocks.push_back({});
          target_block_ = blocks.size() - 1;
        }
        break;
      case MD_BLOCK_H: {
        leave_item_text();
        MarkdownBlock b;
        b.kind = MarkdownBlock::Kind::Heading;
        b.level = static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level;
        blocks.push_back(std::move(b));
        target_block_ = blocks.size() - 1;
        break;
      }
      case MD_BLOCK_HR: {
        leave_item_text();
        MarkdownBlock b;
        b.kind = MarkdownBlock::Kind::Rule;
        blocks.push_back(std::move(b));
        break;
      }
      case MD_BLOCK_CODE: {
        leave_item_text();
        MarkdownBlock b;
        b.kind = MarkdownBlock::Kind::CodeBlock;
        b.language = attribute_text(static_cast<const MD_BLOCK_CODE_DETAIL*>(detail)->lang);
        blocks.push_back(std::move(b));
        target_block_ = blocks.size() - 1;
        break;
      }
      default:  // the document, quotes; HTML and tables are not read
        break;
    }
  }

  void on_leave_block(MD_BLOCKTYPE type) {
    switch (type) {
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        lists_.pop_back();
        leave_item_text();
        break;
      case MD_BLOCK_LI:
        leave_item_text();
        break;
      case MD_BLOCK_CODE: {
        auto& code = blocks[target_block_].code;
        if (code.ends_with('\n')) code.pop_back();
        target_block_ = kNone;
        break;
      }
      case MD_BLOCK_P:
      case MD_BLOCK_H:
        // Text that follows in the same list item finds it again.
        if (!item_open_) target_block_ = kNone;
        break;
      default:
        break;
    }
  }

  void on_enter_span(MD_SPANTYPE type, void* detail) {
    switch (type) {
      case MD_SPAN_STRONG:
        ++strong_;
        break;
      case MD_SPAN_EM:
        ++emphasis_;
        break;
      case MD_SPAN_CODE:
        ++code_;
        break;
      case MD_SPAN_A:
        if (link_++ == 0) {
          const auto* a = static_cast<const MD_SPAN_A_DETAIL*>(detail);
          link_target_ = attribute_text(a->href);
          link_label_.clear();
        }
        break;
      default:  // an image reads as its description
        break;
    }
  }

  void on_leave_span(MD_SPANTYPE type) {
    switch (type) {
      case MD_SPAN_STRONG:
        --strong_;
        break;
      case MD_SPAN_EM:
        --emphasis_;
        break;
      case MD_SPAN_CODE:
        --code_;
        break;
      case MD_SPAN_A:
        if (--link_ == 0) close_link();
        break;
      default:
        break;
    }
  }

  // Only web addresses become links; any other target is shown as the text
  // it was written as, so nothing else can be opened from an answer.
  void close_link() {
    auto* s = spans();
    if (is_link_target(link_target_)) {
      s->push_back({InlineSpan::Kind::Link, link_label_, link_target_});
    } else if (link_label_ == link_target_) {  // an address written bare or in <>
      add_text(*s, InlineSpan::Kind::Text, link_label_);
    } else {
      add_text(*s, InlineSpan::Kind::Text, "[" + link_label_ + "](" + link_target_ + ")");
    }
  }

  InlineSpan::Kind kind() const {
    if (code_ > 0) return InlineSpan::Kind::Code;
    if (strong_ > 0) return InlineSpan::Kind::Strong;
    if (emphasis_ > 0) return InlineSpan::Kind::Emphasis;
    return InlineSpan::Kind::Text;
  }

  static void add_text(std::vector<InlineSpan>& spans, InlineSpan::Kind kind,
                       std::string_view text) {
    if (text.empty()) return;
    if (!spans.empty() && spans.back().kind == kind && kind != InlineSpan::Kind::Link)
      spans.back().text += text;
    else
      spans.push_back({kind, std::string(text), {}});
  }

  void on_text(MD_TEXTTYPE type, std::string_view text) {
    std::string decoded;
    switch (type) {
      case MD_TEXT_ENTITY:
        decoded = decode_entity(text);
        break;
      case MD_TEXT_NULLCHAR:
        decoded = "\xef\xbf\xbd";
        break;
      case MD_TEXT_BR:
      case MD_TEXT_SOFTBR:
        decoded = "\n";
        break;
      default:
        decoded = text;
    }
    if (target_block_ != kNone && blocks[target_block_].kind == MarkdownBlock::Kind::CodeBlock) {
      blocks[target_block_].code += decoded;
      return;
    }
    if (link_ > 0) {
      link_label_ += decoded;
      return;
    }
    add_text(*spans(), kind(), decoded);
  }
};

}  // namespace

std::vector<MarkdownBlock> parse_blocks(std::string_view text) {
  Reader reader;
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = kParserFlags;
  parser.enter_block = &Reader::enter_block;
  parser.leave_block = &Reader::leave_block;
  parser.enter_span = &Reader::enter_span;
  parser.leave_span = &Reader::leave_span;
  parser.text = &Reader::text;
  // md4c fails only when a callback asks it to or memory runs out; what it
  // read by then is kept.
  md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &reader);
  return std::move(reader.blocks);
}

std::vector<InlineSpan> parse_inline(std::string_view text) {
  std::vector<InlineSpan> out;
  for (auto& b : parse_blocks(text)) {
    std::vector<InlineSpan> spans = std::move(b.spans);
    for (auto& item : b.items) spans.insert(spans.end(), item.spans.begin(), item.spans.end());
    if (spans.empty()) continue;
    if (!out.empty()) out.push_back({InlineSpan::Kind::Text, "\n", {}});
    for (auto& s : spans) {
      if (!out.empty() && out.back().kind == s.kind && s.kind != InlineSpan::Kind::Link)
        out.back().text += s.text;
      else
        out.push_back(std::move(s));
    }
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

// The code point at `i`, `i` moved past it (ImGui's own reading: a bad
// byte reads as U+FFFD).
unsigned next_code_point(std::string_view text, std::size_t& i) {
  unsigned cp = 0;
  const int n = ImTextCharFromUtf8(&cp, text.data() + i, text.data() + text.size());
  i += n > 0 ? static_cast<std::size_t>(n) : 1;
  return cp;
}

// The width a code point takes in `font` drawn at `size`.
float advance_of(const ImFont* font, float size, unsigned cp) {
  if (cp == '\r') return 0;
  const auto c = static_cast<ImWchar>(cp <= IM_UNICODE_CODEPOINT_MAX ? cp : 0xfffd);
  return font->GetCharAdvance(c) * (size / font->FontSize);
}

// Whether a row `height` tall at screen height `top` lies in the clip
// rectangle being drawn into: only such rows are handed to the draw list.
bool row_on_screen(const ImDrawList* dl, float top, float height) {
  return top + height >= dl->GetClipRectMin().y && top <= dl->GetClipRectMax().y;
}

}  // namespace

// The spans are laid out in pieces that each end after a blank, a line feed
// or a CJK character, so the row wraps between them; a piece wider than the
// row (a run with no blank) wraps between its characters. Only the pieces on
// rows inside the clip rectangle are drawn: the cost of a frame's draw list
// is what the screen shows, however long the text.
void inline_row(const std::vector<InlineSpan>& spans, float size, bool strong) {
  const auto& p = palette::current_palette();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 40.0f);
  auto* dl = ImGui::GetWindowDrawList();
  float x = 0, y = 0;
  const float line_h = size + 3;
  for (const InlineSpan& s : spans) {
    ImFont* font = span_font(s, size, strong);
    const float fs = font->FontSize;
    const bool link = s.kind == InlineSpan::Kind::Link;
    const ImU32 colour = link ? p.accent.u32() : p.text.u32();
    const std::string_view text = s.text;
    auto new_row = [&] {
      x = 0;
      y += line_h;
    };
    // Draws text[from, to), `w` wide, at the current place.
    auto put = [&](std::size_t from, std::size_t to, float w) {
      const float top = origin.y + y;
      if (to > from && row_on_screen(dl, top, line_h)) {
        const ImVec2 at(origin.x + x, top + (line_h - fs) * 0.5f);
        const ImVec2 end(at.x + w, at.y + fs);
        if (s.kind == InlineSpan::Kind::Code)
          dl->AddRectFilled(ImVec2(at.x - 1, at.y), ImVec2(end.x + 1, end.y), p.bg2.u32(), 2);
        dl->AddText(font, fs, at, colour, text.data() + from, text.data() + to);
        if (link) {
          dl->AddLine(ImVec2(at.x, end.y), end, colour, 1);
          if (ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(at, end)) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            widgets::tooltip(s.target);
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
              if (auto opened = ui::open_url(s.target); !opened)
                log::warn("quillfen_app::markdown", "Cannot open {}: {}", s.target, opened.error());
            }
          }
        }
      }
      x += w;
    };
    std::size_t i = 0;
    while (i < text.size()) {
      // One piece: [start, i), ending after a blank, before a line feed, or
      // a wide character alone.
      const std::size_t start = i;
      float w = 0;
      bool line_feed = false;
      while (i < text.size()) {
        std::size_t next = i;
        const unsigned cp = next_code_point(text, next);
        if (cp == '\n') {
          line_feed = true;
          break;
        }
        const bool wide = cp >= 0x2e80;
        if (wide && i > start) break;
        w += advance_of(font, fs, cp);
        i = next;
        if (cp == ' ' || wide) break;
      }
      if (i > start) {
        if (x > 0 && x + w > width) new_row();
        if (x + w <= width) {
          put(start, i, w);
        } else {
          // Wider than a row: cut between characters at the row's end.
          std::size_t from = start;
          float part = 0;
          for (std::size_t j = start; j < i;) {
            std::size_t next = j;
            const float a = advance_of(font, fs, next_code_point(text, next));
            if (x + part + a > width && (x > 0 || part > 0)) {
              put(from, j, part);
              new_row();
              from = j;
              part = 0;
            }
            part += a;
            j = next;
          }
          put(from, i, part);
        }
      }
      if (line_feed) {
        ++i;
        new_row();
      }
    }
  }
  ImGui::Dummy(ImVec2(width, y + line_h));
}

namespace {

// A code block's text in monospace, `size` its whole extent: only the lines
// inside the clip rectangle are drawn, and of each only the characters the
// clip rectangle shows, so a long line costs what it shows.
void code_text(ImFont* mono, std::string_view code, ImVec2 size, ImU32 colour) {
  auto* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  const float fs = mono->FontSize;
  const float left = dl->GetClipRectMin().x, right = dl->GetClipRectMax().x;
  float top = origin.y;
  for (std::size_t at = 0; at <= code.size(); top += fs) {
    std::size_t end = code.find('\n', at);
    if (end == std::string_view::npos) end = code.size();
    if (top > dl->GetClipRectMax().y) break;
    if (row_on_screen(dl, top, fs)) {
      const std::string_view line = code.substr(at, end - at);
      float x = origin.x;
      std::size_t first = line.size(), last = line.size();
      float first_x = x;
      for (std::size_t i = 0; i < line.size();) {
        const std::size_t here = i;
        const float a = advance_of(mono, fs, next_code_point(line, i));
        if (first == line.size() && x + a >= left) {
          first = here;
          first_x = x;
        }
        x += a;
        if (x > right) {
          last = i;
          break;
        }
      }
      if (first < last)
        dl->AddText(mono, fs, ImVec2(first_x, top), colour, line.data() + first,
                    line.data() + last);
    }
    at = end + 1;
  }
}

}  // namespace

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
                   std::uint64_t id_salt, CodeCopyState& copy_state, BlockHeights* heights) {
  if (blocks.empty()) return;
  const auto& p = palette::current_palette();
  auto space = [](float h) {
    ImGui::Dummy(ImVec2(0, std::max(0.0f, h - ImGui::GetStyle().ItemSpacing.y)));
  };
  if (heights) {
    const float width = ImGui::GetContentRegionAvail().x;
    if (heights->width != width) {
      heights->width = width;
      heights->heights.assign(blocks.size(), 0);
    }
    heights->heights.resize(blocks.size(), 0);
  }
  ImGui::PushID(static_cast<int>(id_salt & 0x7fffffff));
  ImGui::PushID(static_cast<int>(id_salt >> 32));
  for (std::size_t bi = 0; bi < blocks.size(); ++bi) {
    const MarkdownBlock& b = blocks[bi];
    const float known = heights ? heights->heights[bi] : 0;
    if (known > 0 && !ImGui::IsRectVisible(ImVec2(std::max(1.0f, heights->width), known))) {
      space(known);
      continue;
    }
    const float block_top = ImGui::GetCursorPosY();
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
        code_text(mono, b.code, code_size, p.text.u32());
        ImGui::EndChild();
        ImGui::SetCursorScreenPos(ImVec2(pos.x, max.y));
        ImGui::Dummy(ImVec2(width, 0));
        space(6);
        ImGui::PopID();
        break;
      }
    }
    if (heights) heights->heights[bi] = ImGui::GetCursorPosY() - block_top;
  }
  ImGui::PopID();
  ImGui::PopID();
}

}  // namespace quillfen::markdown
