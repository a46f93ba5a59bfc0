#pragma once
// The repaint scheduler. The window waits for events, so an idle window uses
// no CPU; whatever must change the screen without input asks for a repaint
// now or after a delay, from any thread. Each request records its cause
// (source location and reason) for the frame log.
#include <chrono>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::ui {

using Clock = std::chrono::steady_clock;

void request_repaint(std::string_view reason = "repaint requested",
                     std::source_location where = std::source_location::current());
void request_repaint_after(Clock::duration delay, std::string_view reason = "repaint scheduled",
                           std::source_location where = std::source_location::current());

// Called by the window: whether a frame is due now, or the next instant one
// is due; taking the plan clears the "now" request and deadlines that passed.
struct RepaintPlan {
  bool now = false;
  std::optional<Clock::time_point> at;
};
RepaintPlan take_repaint_plan(Clock::time_point now = Clock::now());
RepaintPlan peek_repaint_plan(Clock::time_point now = Clock::now());

// The causes recorded since the last call (for the frame log).
std::vector<std::string> take_repaint_causes();

// The window's wake-up (glfwPostEmptyEvent), called after every request.
void set_wake_hook(void (*hook)());

// The frames the window has put on screen, counted by the window after each
// one. A view that notes the count while it draws knows, from any thread,
// whether the newest frame still shows it, without asking for another: the
// screen changes only by a frame.
void note_frame_finished();
std::uint64_t frames_finished();

}  // namespace quillfen::ui
