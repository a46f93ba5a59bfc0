// Event message spans, type tones, the filter and the warnings-first order.
#include "app/events/events_text.hpp"

#include <gtest/gtest.h>

using namespace quillfen::objects_events;
using quillfen::k8s_events::EventSummary;
using S = MessageStyle;

namespace {

std::vector<Span> spans(std::string_view m) {
  return message_spans(m);
}

TEST(MessageSpansTest, Cases) {
  struct Case {
    std::string message;
    std::vector<Span> want;
  };
  const std::vector<Case> cases = {
      {"Back-off restarting failed container",
       {{"Back-off restarting ", S::Plain}, {"failed", S::Error}, {" container", S::Plain}}},
      {"Pulling image \"nginx:1.25\"",
       {{"Pulling image ", S::Plain}, {"\"nginx:1.25\"", S::Quoted}}},
      {"in kube-system/coredns now",
       {{"in ", S::Plain}, {"kube-system/coredns", S::Quoted}, {" now", S::Plain}}},
      {"a//b /a a/", {{"a//b /a a/", S::Plain}}},
      {"OOMKilled completed WARNING",
       {{"OOMKilled", S::Error},
        {" ", S::Plain},
        {"completed", S::Success},
        {" ", S::Plain},
        {"WARNING", S::Warning}}},
      {"error: errors", {{"error", S::Error}, {": errors", S::Plain}}},
      {"   ", {{"   ", S::Plain}}},
      {"", {}},
      {"it's failed", {{"it", S::Plain}, {"'", S::Plain}, {"s ", S::Plain}, {"failed", S::Error}}},
      {"'' ok", {{"''", S::Quoted}, {" ok", S::Plain}}},
      {"Größe failed", {{"Größe ", S::Plain}, {"failed", S::Error}}},
  };
  for (const auto& c : cases) {
    auto got = spans(c.message);
    // Runs of one style merge, so compare after merging the expectation too.
    std::vector<Span> want;
    for (const auto& s : c.want) push_span(want, s.text, s.style);
    EXPECT_EQ(got, want) << c.message;
    std::string joined;
    for (const auto& s : got) joined += s.text;
    EXPECT_EQ(joined, c.message);
  }
}

TEST(EventTypeToneTest, Cases) {
  EXPECT_EQ(event_type_tone("Warning"), Tone::Amber);
  EXPECT_EQ(event_type_tone("warning"), Tone::Amber);
  EXPECT_EQ(event_type_tone("WARNING"), Tone::Amber);
  EXPECT_EQ(event_type_tone("Error"), Tone::Red);
  EXPECT_EQ(event_type_tone("Normal"), Tone::Green);
  EXPECT_EQ(event_type_tone(""), Tone::Green);
}

std::vector<EventSummary> rows() {
  return {{"t", {}, "Normal", "Pulled", "image pulled", 1},
          {"t", {}, "Normal", "Created", "container made", 1},
          {"t", {}, "Warning", "BackOff", "restarting", 3},
          {"t", {}, "Error", "Failed", "Pulled wrong", 1}};
}

std::string reasons(const std::vector<const EventSummary*>& v) {
  std::string out;
  for (auto* r : v) out += r->reason + ",";
  return out;
}

TEST(FilterEventsTest, Patterns) {
  auto r = rows();
  EXPECT_EQ(reasons(filter_events(r, "Pulled|Created")), "Pulled,Created,Failed,");
  EXPECT_EQ(reasons(filter_events(r, "(")), "Pulled,Created,BackOff,Failed,");
  EXPECT_EQ(reasons(filter_events(r, "   ")), "Pulled,Created,BackOff,Failed,");
  EXPECT_EQ(reasons(filter_events(r, "  Warning ")), "BackOff,");
  EXPECT_EQ(reasons(filter_events(r, "pulled")), "Pulled,");  // case-sensitive
  EXPECT_EQ(reasons(filter_events(r, "nothing")), "");
}

TEST(WarningsFirstTest, StableByType) {
  std::vector<EventSummary> r = {{"t", {}, "Normal", "a", "", 1},
                                 {"t", {}, "Warning", "b", "", 1},
                                 {"t", {}, "NORMAL", "c", "", 1},
                                 {"t", {}, "Error", "d", "", 1}};
  EXPECT_EQ(reasons(warnings_first(r)), "b,d,a,c,");
}

}  // namespace
