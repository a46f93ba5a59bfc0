#pragma once
// The repaint scheduler. The window waits for events, so an idle window uses
// no CPU; whatever must change the screen without input asks for a repaint
// now or after a delay, from any thread. Each request records its cause
// (source location and reason) for the frame log.
#include <atomic>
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

// How many more frames the window draws after something changed. Much of
// the toolkit sizes itself by the previous frame: a table fits its columns
// to what they drew, a window fits a child that fits its contents. So a
// click (whose effect shows in the frame after the one that saw its release)
// or a key (a palette's list that grows, its frame after it) is followed by
// three frames, and the last one drawn shows the settled layout; a repaint
// request (new data in a layout that has settled) by two.
class SettleFrames {
 public:
  static constexpr int kAfterInput = 3;
  static constexpr int kAfterRelease = 3;
  static constexpr int kAfterRepaint = 2;

  void input() { at_least(kAfterInput); }
  void repaint() { at_least(kAfterRepaint); }
  // A mouse button was released in the frame just drawn.
  void released() { at_least(kAfterRelease); }
  bool due() const { return left_ > 0; }
  // A frame starts: one fewer to come.
  void frame_started() {
    if (left_ > 0) --left_;
  }

 private:
  void at_least(int n) { left_ = left_ > n ? left_ : n; }
  int left_ = 3;  // the first frames, so the initial layout settles
};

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

// Whether a view is on screen, for code on any thread that would wake the
// window for that view alone: the view notes every frame that draws it,
// and it is shown while the newest frame the window finished drew it (or
// the frame under way does). A tab behind another is drawn by no frame, so
// what arrives for it asks for none; the frame that shows it again takes
// in what came meanwhile.
class ShownMark {
 public:
  void drawn(std::uint64_t finished) { mark_.store(finished + 1); }
  void drawn() { drawn(frames_finished()); }
  bool shown(std::uint64_t finished) const {
    const std::uint64_t mark = mark_.load();
    return mark != 0 && finished <= mark;
  }
  bool shown() const { return shown(frames_finished()); }

 private:
  std::atomic<std::uint64_t> mark_{0};  // frames finished when last drawn, plus one
};

}  // namespace quillfen::ui
