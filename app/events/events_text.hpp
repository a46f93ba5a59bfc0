#pragma once
// Event texts as the events views show them: a message split into styled
// spans, the tone of an event's type, and the filter of the events tab.
// Pure functions; the views turn styles and tones into theme colours.
#include <string>
#include <string_view>
#include <vector>

#include "core/cluster/events.hpp"

namespace quillfen::objects_events {

enum class MessageStyle { Plain, Quoted, Error, Warning, Success };

struct Span {
  std::string text;
  MessageStyle style = MessageStyle::Plain;
  bool operator==(const Span&) const = default;
};

// Appends `text`, merging it into the last span when that has the same style.
void push_span(std::vector<Span>& spans, std::string_view text, MessageStyle style);

// The spans of a message; joined, their texts give the message back.
std::vector<Span> message_spans(std::string_view message);

enum class Tone { Red, Amber, Green };
// "error" (any case) is red, "warning" amber, anything else green.
Tone event_type_tone(std::string_view type);

// The rows whose reason, message or type the trimmed filter pattern finds a
// match in. An empty or invalid pattern keeps every row.
std::vector<const k8s_events::EventSummary*> filter_events(
    const std::vector<k8s_events::EventSummary>& rows, std::string_view filter);

// The display order of the details window: every event whose type is not
// "normal" (any case) ahead of the normal ones, otherwise as loaded.
std::vector<const k8s_events::EventSummary*> warnings_first(
    const std::vector<k8s_events::EventSummary>& rows);

}  // namespace quillfen::objects_events
