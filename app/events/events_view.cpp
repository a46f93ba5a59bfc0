/*
 * Draws the events tab and the wrapped, coloured message texts with Dear ImGui. On each frame
 * events_table polls for an answer, runs the load rule, filters the loaded rows and then draws the
 * title row above the table, a hint, a failure or a loading row. A message goes through
 * highlight_message, which only measures and places pieces, and draw_message, which paints them.
 * The table uses that layout twice: for the cached row heights, and again for the rows in view.
 * What lasts between frames lives in the caller's EventsTabState.
 */
#include "app/events/events_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "app/ui/context_identity.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/time_text.hpp"
#include "app/ui/widgets.hpp"

namespace quillfen::objects_events {

using view_look::coloured_text;

ImVec4 span_colour(MessageStyle style, const view_look::ViewColours& c) {
  switch (style) {
    case MessageStyle::Plain:
      return c.text;
    case MessageStyle::Quoted:
      // White reads on dark backgrounds only; the light theme takes its accent.
      return c.light ? c.accent : ImVec4(1, 1, 1, 1);
    case MessageStyle::Error:
      return c.red;
    case MessageStyle::Warning:
      return c.amber;
    case MessageStyle::Success:
      return c.green;
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new style lacks its case.
  return c.text;
}

// The tone decides the colour, so a type that is neither "error" nor "warning", such as "Normal",
// comes out green.
ImVec4 event_type_colour(std::string_view type, const view_look::ViewColours& c) {
  switch (event_type_tone(type)) {
    case Tone::Red:
      return c.red;
    case Tone::Amber:
      return c.amber;
    case Tone::Green:
      return c.green;
  }
  return c.green;
}

// Greedy wrapping with a pen at (x, y), relative to the layout's origin. With a width of 100,
// words 60 and 50 wide land at (0, 0) and (0, line_h), and the layout is 60 wide. The pen runs on
// across spans, so a change of style does not start a new line.
MessageLayout highlight_message(std::string_view message, float wrap_width) {
  const auto c = view_look::view_colours();
  ImFont* font = fonts::mono();
  const float size = font->FontSize;
  const float line_h = size;
  // Any narrower width, zero or negative included, is laid out as 20.
  wrap_width = std::max(wrap_width, 20.0f);
  MessageLayout out;
  float x = 0, y = 0, widest = 0;
  for (const auto& span : message_spans(message)) {
    const ImU32 colour = ImGui::GetColorU32(span_colour(span.style, c));
    std::string_view rest = span.text;
    while (!rest.empty()) {
      const auto cut = rest.find(' ');
      // The space stays with the word before it and counts in its width. "a  b" therefore gives "a
      // ", " " and "b", and the pieces joined give the message back. A word holds at least one
      // byte, so the loop always advances.
      std::string_view word = cut == std::string_view::npos ? rest : rest.substr(0, cut + 1);
      float w = font->CalcTextSizeA(size, FLT_MAX, 0, word.data(), word.data() + word.size()).x;
      // The test for x > 0 keeps a word that is too long for any line from leaving an empty line
      // above itself.
      if (x > 0 && x + w > wrap_width) {
        widest = std::max(widest, x);
        x = 0;
        y += line_h;
      }
      if (x == 0 && w > wrap_width && word.size() > 1) {
        // A word longer than a line breaks where the line is full.
        std::size_t n = 1;
        // n counts bytes and starts at 1, so a piece is taken even when one glyph is wider than
        // the line. The second loop steps over UTF-8 continuation bytes (10xxxxxx), or the cut
        // could split a character: for "é", bytes C3 A9, n = 1 becomes 2.
        while (n < word.size() &&
               font->CalcTextSizeA(size, FLT_MAX, 0, word.data(), word.data() + n + 1).x <=
                   wrap_width)
          ++n;
        while (n < word.size() && (static_cast<unsigned char>(word[n]) & 0xC0) == 0x80) ++n;
        // Only this piece is removed from `rest` below; the remainder comes back as the next word.
        word = word.substr(0, n);
        w = font->CalcTextSizeA(size, FLT_MAX, 0, word.data(), word.data() + word.size()).x;
      }
      out.pieces.push_back({ImVec2(x, y), std::string(word), colour});
      x += w;
      rest.remove_prefix(word.size());
    }
  }
  widest = std::max(widest, x);
  // y is the top of the last line, so its height is added: three lines of size 13 end with y = 26
  // and give 39. An empty message has no height.
  out.size = ImVec2(widest, message.empty() ? 0 : y + line_h);
  return out;
}

void draw_message(const MessageLayout& layout) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  auto* dl = ImGui::GetWindowDrawList();
  ImFont* font = fonts::mono();
  for (const auto& p : layout.pieces)
    dl->AddText(font, font->FontSize, ImVec2(origin.x + p.offset.x, origin.y + p.offset.y),
                p.colour, p.text.data(), p.text.data() + p.text.size());
  // Draw list calls do not move the cursor. The dummy item reserves the space, at least one pixel
  // each way, so that what follows lands below the message.
  ImGui::Dummy(ImVec2(std::max(layout.size.x, 1.0f), std::max(layout.size.y, 1.0f)));
}

namespace {

// Needs state.target to be set; events_table returns before this call when it is not. `shown` is
// the number of rows left by the filter.
void title_row(EventsTabState& state, const EventsTabEnv& env, std::size_t shown,
               const view_look::ViewColours& c) {
  const auto& t = *state.target;
  auto tr = [&](std::string_view key) { return std::string(i18n::tr(env.language, key)); };
  const float h = ImGui::GetFrameHeight();
  const float y = ImGui::GetCursorPosY();
  // Centres an item in the row: with h = 24, an item 16 high starts at y + 4. SameLine returns the
  // cursor to the line's own y, so each item sets its position again.
  auto at = [&](float item_h) { ImGui::SetCursorPosY(y + (h - item_h) * 0.5f); };
  at(16);
  if (context_identity::context_identicon(t.context, 16))
    widgets::tooltip(t.context);
  ImGui::SameLine(0, 6);
  at(fonts::kSmall + 2);
  coloured_text(t.context, c.muted, fonts::small());
  ImGui::SameLine(0, 10);
  at(18);
  widgets::draw_image(widgets::kind_icon(t.kind), ImVec2(18, 18));
  ImGui::SameLine(0, 6);
  at(fonts::kHeading + 2);
  coloured_text(fmt::format("{} {}", t.kind, tr("events")), c.text, fonts::heading());
  ImGui::SameLine(0, 10);
  at(fonts::kBody + 2);
  coloured_text(t.name, c.text, fonts::get(fonts::Face::Mono, fonts::kBody));
  if (t.namespace_ && !t.namespace_->empty()) {
    ImGui::SameLine();
    at(fonts::kBody + 2);
    coloured_text(*t.namespace_, c.muted);
  }
  // From the right edge: the count, refresh, the filter box.
  const auto count = fmt::format("{} {}", shown, tr("eventsCount"));
  // CalcTextSize measures with the current font, and the width must be known before the count can
  // be placed.
  ImGui::PushFont(fonts::body());
  const float count_w = ImGui::CalcTextSize(count.c_str()).x;
  ImGui::PopFont();
  ImGui::SameLine();
  widgets::RightToLeft rtl(10);
  rtl.place(count_w);
  at(fonts::kBody + 2);
  coloured_text(count, c.muted);
  rtl.place(14);
  at(14);
  const bool loading = std::holds_alternative<EventsLoading>(state.load);
  auto refresh = widgets::icon_image(widgets::Icon::Refresh);
  if (loading) refresh.tint = palette::current_palette().border;
  // The button comes first in the condition because calling it also draws it; behind the other
  // tests it would vanish during a load. The counter is raised before use, so after request 4 this
  // one is 5. Without a counter a click does nothing.
  if (refresh.button("events-refresh", tr("refreshEvents")) && !loading && env.request_counter)
    start_events_load(state, env.loader, ++*env.request_counter, std::chrono::steady_clock::now());
  rtl.place(260);
  ImGui::SetCursorPosY(y);
  ImGui::SetNextItemWidth(260);
  // ImGui edits a plain char buffer, so the filter is copied in on each frame and copied back only
  // when the text was edited. The buffer holds 511 bytes and the terminator.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%s", state.filter.c_str());
  if (ImGui::InputTextWithHint("##events-filter", tr("filterEvents").c_str(), buffer,
                               sizeof buffer))
    state.filter = buffer;
  ImGui::SetCursorPosY(y + h + ImGui::GetStyle().ItemSpacing.y);
}

const std::vector<float>& row_heights(EventsTabState& state,
                                      const std::vector<const EventRow*>& rows, float width) {
  // Measuring lays out every message, so the heights are kept between frames and rebuilt when one
  // of the compared values differs.
  auto& cache = state.row_heights;
  const void* font = fonts::mono();
  if (cache.generation != state.load_generation || cache.filter != state.filter ||
      cache.width != width || cache.font != font || cache.heights.size() != rows.size()) {
    cache.generation = state.load_generation;
    cache.filter = state.filter;
    cache.width = width;
    cache.font = font;
    cache.heights.clear();
    // At least 18 for the content, plus 8: one line of size 13 gives 26, two lines give 34.
    for (const auto* r : rows)
      cache.heights.push_back(std::max(highlight_message(r->message, width).size.y, 18.0f) + 8);
  }
  return cache.heights;
}

void table(EventsTabState& state, const std::vector<const EventRow*>& rows, i18n::Language l,
           const view_look::ViewColours& c) {
  // The fixed columns take 150 + 80 + 200 + 60 = 490, and 40 more is held back. An available width
  // of 1130 leaves 600 for the message.
  const float message_w = std::max(200.0f, ImGui::GetContentRegionAvail().x - 530.0f);
  const auto& heights = row_heights(state, rows, message_w);
  const auto flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY;
  ImGui::PushStyleColor(ImGuiCol_TableRowBgAlt,
                        palette::current_palette().bg2.with_alpha(160).vec4());
  const bool open = ImGui::BeginTable("events-table", 5, flags, ImVec2(0, 0));
  ImGui::PopStyleColor();
  // ImGui allows EndTable only after a BeginTable that returned true.
  if (!open) return;
  // Keeps the header row in place while the body scrolls; it must be set before the first row.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("time", ImGuiTableColumnFlags_WidthFixed, 150);
  ImGui::TableSetupColumn("type", ImGuiTableColumnFlags_WidthFixed, 80);
  ImGui::TableSetupColumn("reason", ImGuiTableColumnFlags_WidthFixed, 200);
  ImGui::TableSetupColumn("count", ImGuiTableColumnFlags_WidthFixed, 60);
  ImGui::TableSetupColumn("message", ImGuiTableColumnFlags_WidthStretch);
  // The header is drawn by hand to get translated, muted texts; the names given to
  // TableSetupColumn are not shown. The keys must follow the column order.
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 22);
  for (const char* key : {"timestamp", "type", "reason", "count", "message"}) {
    ImGui::TableNextColumn();
    coloured_text(i18n::tr(l, key), c.muted, fonts::small());
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto* r = rows[i];
    const float height = heights[i];
    ImGui::TableNextRow(0, height);
    ImGui::TableNextColumn();
    // Rows out of view keep their height and draw nothing.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // A strip one pixel wide is enough, since rows differ only in their vertical position.
    // Skipping here saves the message layout, while the height already given to the row keeps the
    // scroll range right.
    if (!ImGui::IsRectVisible(at, ImVec2(at.x + 1, at.y + height))) continue;
    coloured_text(time_text::format_timestamp(r->last_seen), c.muted,
                  fonts::get(fonts::Face::Regular, 12));
    ImGui::TableNextColumn();
    coloured_text(r->type, event_type_colour(r->type, c), fonts::strong());
    ImGui::TableNextColumn();
    coloured_text(r->reason, c.text, fonts::get(fonts::Face::Regular, 12));
    ImGui::TableNextColumn();
    // A count of 1 is plain, 2 to 5 is strong, and 6 or more is strong and red.
    coloured_text(std::to_string(r->count), r->count > 5 ? c.red : c.text,
                  r->count >= 2 ? fonts::strong() : fonts::body());
    ImGui::TableNextColumn();
    // The cell is as wide as the estimate's width, give or take its padding.
    draw_message(highlight_message(r->message, ImGui::GetContentRegionAvail().x));
  }
  ImGui::EndTable();
}

}  // namespace

void events_table(EventsTabState& state, const EventsTabEnv& env) {
  const auto now = std::chrono::steady_clock::now();
  // Runs before the return for a missing target, so a pending request is polled even when nothing
  // is picked.
  poll_events(state, now);
  if (state.pending) {
    const auto waited = now - state.pending->sent;
    // Asks for a frame at the deadline, which could otherwise pass unseen in an idle window. With
    // a timeout of 10 s and 3 s waited, the repaint comes in 7 s.
    if (waited < state.answer_timeout)
      ui::request_repaint_after(state.answer_timeout - waited, "events answer deadline");
  }
  const auto c = view_look::view_colours();
  auto tr = [&](std::string_view key) { return std::string(i18n::tr(env.language, key)); };
  if (!state.target) {
    ImGui::Dummy(ImVec2(0, 24));
    const float x = ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 32) * 0.5f;
    ImGui::SetCursorPosX(x);
    auto icon = widgets::icon_image(widgets::Icon::Event);
    icon.size = ImVec2(32, 32);
    icon.draw();
    view_look::centred_text(tr("objectsEventsPickHint"), c.muted);
    return;
  }
  // Gives the load rule a number to work on when the caller has no counter.
  std::uint64_t spare = 0;
  if (auto next =
          run_load_rule(state, env.loader, env.request_counter ? *env.request_counter : spare,
                        events_period(env.auto_refresh, env.refresh_interval_ms), now))
    ui::request_repaint_after(*next, "events reload");
  const auto* loaded = std::get_if<EventsLoaded>(&state.load);
  std::vector<const EventRow*> rows;
  // While loading or after a failure `rows` stays empty, so the title row shows a count of 0.
  if (loaded) rows = filter_events(loaded->rows, state.filter);
  title_row(state, env, rows.size(), c);
  ImGui::Dummy(ImVec2(0, 6));
  if (loaded) {
    // No rows means an empty load or a filter without matches; both get the same hint.
    if (!rows.empty()) return table(state, rows, env.language, c);
    ImGui::Dummy(ImVec2(0, 16));
    view_look::centred_text(fmt::format("{} {}.", tr("noEventsFound"), state.target->kind), c.text,
                            fonts::body());
    view_look::centred_text(tr("noEventsFoundHint"), c.muted);
  } else if (const auto* failed = std::get_if<EventsFailed>(&state.load)) {
    coloured_text(tr("error"), c.red, fonts::strong());
    view_look::wrapped_text(failed->message, c.muted);
  } else {
    view_look::loading_row(tr("loadingEvents"));
  }
}

}  // namespace quillfen::objects_events
