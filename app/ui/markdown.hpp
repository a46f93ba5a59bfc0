#pragma once
// A small Markdown model for the copilot's answers: paragraphs, headings,
// bulleted and numbered lists, rules and code blocks, with strong,
// emphasised, code and link spans. md4c reads the text (CommonMark, linear)
// anew each frame; its events build the blocks, drawn with the toolkit.
//
// `markdown`: the Markdown model of the copilot's answers (blocks, inline spans), read by md4c
// (CommonMark, bare http(s) addresses as links, raw HTML as text) whose nested lists and quotes
// flatten into the model's blocks, and its drawing: wrapping rows, list item rows, code frames
// with copy feedback; links open only http(s), another target shows as written.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/i18n.hpp"

namespace quillfen::markdown {

struct InlineSpan {
  enum class Kind { Text, Strong, Emphasis, Code, Link } kind = Kind::Text;
  std::string text;    // the label for links
  std::string target;  // links only
  friend bool operator==(const InlineSpan&, const InlineSpan&) = default;
};

struct ListItem {
  unsigned indent = 0;
  std::vector<InlineSpan> spans;
  friend bool operator==(const ListItem&, const ListItem&) = default;
};

struct MarkdownBlock {
  enum class Kind { Heading, Paragraph, List, Rule, CodeBlock } kind = Kind::Paragraph;
  unsigned level = 0;             // headings: 1 to 6
  std::vector<InlineSpan> spans;  // headings and paragraphs
  bool ordered = false;           // lists
  std::uint64_t start = 1;        // lists
  std::vector<ListItem> items;    // lists
  std::string language;           // code blocks
  std::string code;               // code blocks
  friend bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;
};

// The id of the code block last copied and when.
using CodeCopyState = std::optional<std::pair<unsigned, std::chrono::steady_clock::time_point>>;

std::vector<MarkdownBlock> parse_blocks(std::string_view text);
// The spans of a text read as Markdown, its blocks joined by line feeds.
std::vector<InlineSpan> parse_inline(std::string_view text);

// An http(s) address with no white space: the only targets that become links.
bool is_link_target(std::string_view text);

// The marker of a list item: "{number}." for numbered lists, "•" otherwise.
std::string list_marker(bool numbered, std::uint64_t number);

// The drawn heights of a text's blocks at one width, kept by the caller from
// frame to frame: a block whose height is known and that lies out of view
// takes its place without being laid out or drawn. A height of 0 is not
// known (the block changed); another width forgets them all.
struct BlockHeights {
  float width = 0;
  std::vector<float> heights;
};

// Drawing. Every row of text is drawn only where it is on screen, so a long
// answer costs the frame what it shows.
void render_blocks(i18n::Language language, const std::vector<MarkdownBlock>& blocks,
                   std::uint64_t id_salt, CodeCopyState& copy_state,
                   BlockHeights* heights = nullptr);
void inline_row(const std::vector<InlineSpan>& spans, float size, bool strong);
void list_item_row(const ListItem& item, std::optional<std::uint64_t> start, std::uint64_t number);

}  // namespace quillfen::markdown
