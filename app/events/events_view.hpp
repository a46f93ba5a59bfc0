#pragma once
// Drawing of event texts and the events tab. UI thread only.
//
// `objects_events` (view): highlighted messages laid out and wrapped, type colours,
// `events_table` (the events tab's body).
#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/events/events_state.hpp"
#include "app/events/events_text.hpp"
#include "app/i18n.hpp"
#include "app/ui/view_look.hpp"

namespace quillfen::objects_events {

ImVec4 span_colour(MessageStyle style, const view_look::ViewColours& c);
ImVec4 event_type_colour(std::string_view type, const view_look::ViewColours& c);

// A message as coloured pieces wrapped at a width.
struct MessageLayout {
  struct Piece {
    ImVec2 offset;
    std::string text;
    ImU32 colour = 0;
  };
  std::vector<Piece> pieces;
  ImVec2 size;
};
MessageLayout highlight_message(std::string_view message, float wrap_width);
// Draws a layout at the cursor and moves past it.
void draw_message(const MessageLayout& layout);

struct EventsTabEnv {
  i18n::Language language = i18n::Language::En;
  bool auto_refresh = true;
  std::uint64_t refresh_interval_ms = 5000;
  EventsLoader loader;
  std::uint64_t* request_counter = nullptr;  // numbers the requests
};

void events_table(EventsTabState& state, const EventsTabEnv& env);

}  // namespace quillfen::objects_events
