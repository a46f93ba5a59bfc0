// The Markdown model of the copilot's answers and its list item rows.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/fonts.hpp"
#include "app/ui/markdown.hpp"
#include "app/ui/palette.hpp"
#include "ui_context.hpp"

using namespace quillfen;
using markdown::InlineSpan;
using markdown::MarkdownBlock;
using K = InlineSpan::Kind;
using B = MarkdownBlock::Kind;

namespace {
// One-letter builders keep the expected span lists short. Spans are compared whole, so the empty
// third field also checks that plain text carries no link target.
InlineSpan T(std::string t) {
  return {K::Text, std::move(t), {}};
}
InlineSpan S(std::string t) {
  return {K::Strong, std::move(t), {}};
}
InlineSpan E(std::string t) {
  return {K::Emphasis, std::move(t), {}};
}
InlineSpan C(std::string t) {
  return {K::Code, std::move(t), {}};
}
// A link is the one kind built with a target; for a bare address the tests pass the same string as
// label and target.
InlineSpan L(std::string label, std::string target) {
  return {K::Link, std::move(label), std::move(target)};
}
}  // namespace

TEST(MarkdownBlocks, LinesAndFences) {
  // Both line endings must give equal blocks, so no carriage return may be left in a paragraph's
  // text.
  EXPECT_EQ(markdown::parse_blocks("a\r\nb\r\n"), markdown::parse_blocks("a\nb\n"));
  EXPECT_TRUE(markdown::parse_blocks("").empty());
  auto code = markdown::parse_blocks("```yaml\nkind: Pod\n  name: x\n```\nafter");
  // The size is asserted, not just expected, because indexing past the end of the vector below
  // would be undefined; a failed ASSERT leaves the test first.
  ASSERT_EQ(code.size(), 2u);
  EXPECT_EQ(code[0].kind, B::CodeBlock);
  EXPECT_EQ(code[0].language, "yaml");
  // Content lines keep their own indentation and are joined by newlines, with none after the last.
  EXPECT_EQ(code[0].code, "kind: Pod\n  name: x");
  EXPECT_EQ(code[1].kind, B::Paragraph);
  // A fence that is never closed runs to the end of the input and still yields a code block.
  auto open = markdown::parse_blocks("```\nline 1\nline 2");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].code, "line 1\nline 2");
  // A closing fence may have no word after it: "``` yaml" is therefore content, the block stays
  // open, and "y" belongs to it too.
  auto tagged_close = markdown::parse_blocks("```\nx\n``` yaml\ny");
  ASSERT_EQ(tagged_close.size(), 1u);
  EXPECT_EQ(tagged_close[0].code, "x\n``` yaml\ny");
  // The language is the info text's first word; four backticks fence too.
  auto titled = markdown::parse_blocks("```yaml title\nx");
  ASSERT_EQ(titled[0].kind, B::CodeBlock);
  EXPECT_EQ(titled[0].language, "yaml");
  EXPECT_EQ(markdown::parse_blocks("````\nx")[0].code, "x");
  // A fence inside a numbered item ends the list block; the list goes on
  // after it with its own numbering.
  auto steps = markdown::parse_blocks("1. Run:\n   ```sh\n   ls\n   ```\n2. Then");
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].items.size(), 1u);
  // The three spaces that indent the fence under its item are taken off the code line as well.
  EXPECT_EQ(steps[1].code, "ls");
  EXPECT_EQ(steps[1].language, "sh");
  EXPECT_TRUE(steps[2].ordered);
  EXPECT_EQ(steps[2].start, 2u);
  EXPECT_EQ(steps[2].items[0].spans, std::vector<InlineSpan>{T("Then")});
}

TEST(MarkdownBlocks, HeadingsRulesAndLists) {
  auto h = markdown::parse_blocks("# Title");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].kind, B::Heading);
  EXPECT_EQ(h[0].level, 1u);
  EXPECT_EQ(h[0].spans, std::vector<InlineSpan>{T("Title")});
  // Without a space after it, "#" is ordinary text.
  EXPECT_EQ(markdown::parse_blocks("#word")[0].kind, B::Paragraph);
  EXPECT_EQ(markdown::parse_blocks("##### five")[0].level, 5u);
  EXPECT_EQ(markdown::parse_blocks(" # indented")[0].kind, B::Heading);
  for (const char* rule : {"---", "***", "- - -"})
    EXPECT_EQ(markdown::parse_blocks(rule)[0].kind, B::Rule) << rule;
  // Another delimiter starts another list.
  auto numbered = markdown::parse_blocks("2. two\n7. seven\n9) nine");
  // "2." and "7." share a delimiter and form one list that starts at 2; the 7 starts nothing new.
  // "9)" changes the delimiter, so a second list starts at 9.
  ASSERT_EQ(numbered.size(), 2u);
  EXPECT_TRUE(numbered[0].ordered);
  EXPECT_EQ(numbered[0].start, 2u);
  EXPECT_EQ(numbered[0].items.size(), 2u);
  EXPECT_EQ(numbered[1].start, 9u);
  // Nested items join their bulleted block one level further in.
  auto nested = markdown::parse_blocks("- a\n    - b\n\t* c\n+ d");
  // Unlike the numbered case, a change of bullet from "-" to "*" or "+" does not split the block.
  // Four spaces and one tab both count as one level.
  ASSERT_EQ(nested.size(), 1u);
  ASSERT_EQ(nested[0].items.size(), 4u);
  EXPECT_EQ(nested[0].items[1].indent, 1u);
  EXPECT_EQ(nested[0].items[2].indent, 1u);
  EXPECT_EQ(nested[0].items[3].indent, 0u);
  EXPECT_EQ(nested[0].items[3].spans, std::vector<InlineSpan>{T("d")});
  // Over nine digits is no item number.
  EXPECT_EQ(markdown::parse_blocks("99999999999999999999999. big")[0].kind, B::Paragraph);
  // Hyphens under paragraph text underline a heading; blank lines split.
  auto para = markdown::parse_blocks("one\n---\n\ntwo\n# head");
  // The blocks are the underlined heading, the paragraph "two" and the heading "head", which ends
  // that paragraph without a blank line between them.
  ASSERT_EQ(para.size(), 3u);
  EXPECT_EQ(para[0].kind, B::Heading);
  EXPECT_EQ(para[0].level, 2u);
  EXPECT_EQ(para[0].spans, std::vector<InlineSpan>{T("one")});
  EXPECT_EQ(para[2].kind, B::Heading);
}

TEST(MarkdownInline, Spans) {
  using V = std::vector<InlineSpan>;
  EXPECT_EQ(markdown::parse_inline("a **b** c"), (V{T("a "), S("b"), T(" c")}));
  // A single asterisk inside strong text closes nothing and stays as a character.
  EXPECT_EQ(markdown::parse_inline("**a*b**"), (V{S("a*b")}));
  EXPECT_EQ(markdown::parse_inline("*x*"), (V{E("x")}));
  // Underscores between letters do not emphasise, so identifiers come through unchanged.
  EXPECT_EQ(markdown::parse_inline("snake_case_name"), (V{T("snake_case_name")}));
  EXPECT_EQ(markdown::parse_inline("an _emphasised_ word"),
            (V{T("an "), E("emphasised"), T(" word")}));
  EXPECT_EQ(markdown::parse_inline("run `kubectl get` now"),
            (V{T("run "), C("kubectl get"), T(" now")}));
  // A code span closes at a backtick run as long as its opening one, so two backticks can enclose
  // a single one.
  EXPECT_EQ(markdown::parse_inline("``a ` b``"), (V{C("a ` b")}));
  EXPECT_EQ(markdown::parse_inline("`open"), (V{T("`open")}));
  EXPECT_EQ(markdown::parse_inline("see [docs](https://example.org/x)"),
            (V{T("see "), L("docs", "https://example.org/x")}));
  // A target that is not accepted leaves the whole source, brackets included, as one text span.
  EXPECT_EQ(markdown::parse_inline("[bad](file:///etc/passwd)"),
            (V{T("[bad](file:///etc/passwd)")}));
  // The full stop that ends the sentence is kept out of the address and becomes its own span.
  EXPECT_EQ(markdown::parse_inline("Read https://example.org/a."),
            (V{T("Read "), L("https://example.org/a", "https://example.org/a"), T(".")}));
  EXPECT_EQ(markdown::parse_inline("xhttps://example.org"), (V{T("xhttps://example.org")}));
  EXPECT_EQ(markdown::parse_inline("**a\nb**"), (V{S("a\nb")}));
  // Raw HTML stays text; character references read as their characters.
  EXPECT_EQ(markdown::parse_inline("<b>x</b> &amp; &#x41;&#0;"),
            (V{T("<b>x</b> & A\xef\xbf\xbd")}));
  EXPECT_TRUE(markdown::is_link_target("http://a.b"));
  // A scheme with nothing after it is no target, and neither is an address holding a space.
  EXPECT_FALSE(markdown::is_link_target("https://"));
  EXPECT_FALSE(markdown::is_link_target("https://a b"));
}

TEST(MarkdownListRow, MarkersAndIndents) {
  // The number is ignored for a bulleted item: 5 still gives the bullet, U+2022.
  EXPECT_EQ(markdown::list_marker(false, 5), "\xe2\x80\xa2");
  EXPECT_EQ(markdown::list_marker(true, 3), "3.");
  EXPECT_EQ(markdown::list_marker(true, 10), "10.");
  // Drawn in a context without a window: the marker starts level * 16 + 8 in.
  quillfen::testing::HeadlessGui gui(ImVec2(800, 600));
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(300, 600));
  ImGui::Begin("md", nullptr, ImGuiWindowFlags_NoDecoration);
  // The left edge already includes the window's padding, so every expected position below is
  // measured from it rather than from 0.
  const float x0 = ImGui::GetCursorScreenPos().x;
  markdown::CodeCopyState copy;
  markdown::ListItem deep{2,
                          markdown::parse_inline(std::string(200, 'w') + " long text that wraps")};
  const float y0 = ImGui::GetCursorScreenPos().y;
  markdown::list_item_row(deep, std::nullopt, 1);
  const float y1 = ImGui::GetCursorScreenPos().y;
  EXPECT_GT(y1 - y0, 30.0f) << "a long item wraps onto further lines";
  // The item's text (the row's last item) follows the marker, 6 points
  // after it: its left edge tells where the marker began.
  const auto marker_width = [](const char* marker) {
    // The width depends on the font, so the marker is measured in the regular face at 13; the push
    // is undone before returning to leave the font stack balanced.
    ImGui::PushFont(fonts::get(fonts::Face::Regular, 13));
    const float w = ImGui::CalcTextSize(marker).x;
    ImGui::PopFont();
    return w;
  };
  // Level 2 puts the marker at 2 * 16 + 8 = 40 from the edge. The last item's data is overwritten
  // by the next item submitted, so it is read before another row is drawn.
  EXPECT_FLOAT_EQ(GImGui->LastItemData.Rect.Min.x,
                  x0 + 2 * 16 + 8 + marker_width("\xe2\x80\xa2") + 6);
  markdown::list_item_row({0, markdown::parse_inline("top")}, std::nullopt, 1);
  EXPECT_FLOAT_EQ(GImGui->LastItemData.Rect.Min.x, x0 + 8 + marker_width("\xe2\x80\xa2") + 6);
  // At level 1 the marker starts 24 in, and "10." sets the text off by its own width instead of
  // the bullet's.
  markdown::list_item_row({1, markdown::parse_inline("ten")}, std::uint64_t{10}, 10);
  EXPECT_FLOAT_EQ(GImGui->LastItemData.Rect.Min.x, x0 + 16 + 8 + marker_width("10.") + 6);
  markdown::list_item_row({0, {}}, std::uint64_t{3}, 3);  // no spans: marker only
  markdown::render_blocks(
      i18n::Language::En,
      markdown::parse_blocks("# H\n\ntext\n\n```sh\nls -l\n```\n- a\n1. b\n---"), 7, copy);
  // After rows of several depths the cursor must not end left of where it began, as it would if
  // more indent were taken back than was added.
  EXPECT_GE(ImGui::GetCursorScreenPos().x, x0);
  ImGui::End();
  ImGui::Render();
}
