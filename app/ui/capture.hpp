#pragma once
// What a capture's shot frame drew, written beside its screenshot so the GUI
// checks can read it instead of guessing from pixels: per view, the states it
// reported and the lines of text it put on screen.
//
// Texts are recorded where every text of the program ends up: the draw
// list's text call (the toolkit's widgets and our own painting of maps,
// charts and terminal cells alike). The link replaces both of its overloads
// with ours (`-Wl,--wrap`, app/CMakeLists.txt), which record the run of text
// when a recorded frame is being drawn (the shot frame, and those a shot
// that awaits a state looks at, below) and the text is inside its clip
// rectangle, then draw it as before; in every other frame they cost one flag
// test.
// The toolkit's own text log was the other road, but while it is on, a list
// clipper draws every row of a long list and the draw-list texts go unseen.
//
// Views report what the pixels cannot say reliably (a failed read, an empty
// result, a dense map) with `state`; `text` adds a text shown some other way
// (painted into a texture). Both do nothing outside a recorded frame.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::capture {

namespace detail {
inline bool g_recording = false;
void add_state(std::string_view view, std::string_view word);
void add_text(std::string_view view, std::string_view text);
void add_icon(std::string_view name);
}  // namespace detail

// Whether the frame being drawn is recorded.
inline bool recording() {
  return detail::g_recording;
}

// The view being drawn (the innermost ViewScope), for code that draws into
// whichever tab hosts it.
inline constexpr std::string_view here{};

// A word for the view's state in this frame ("failed", "empty", "dense").
// A view may report several; each is kept once.
inline void state(std::string_view view, std::string_view word) {
  if (recording()) detail::add_state(view, word);
}
// A text the view shows without drawing it as text this frame.
inline void text(std::string_view view, std::string_view text) {
  if (recording()) detail::add_text(view, text);
}
// A built-in icon drawn (by its stem), for the view being drawn: the
// record lists a view's icons in the order they were drawn.
inline void icon(std::string_view name) {
  if (recording() && !name.empty()) detail::add_icon(name);
}

// The texts drawn while a scope is alive belong to its view (the innermost
// one); texts outside every scope belong to "window".
class ViewScope {
 public:
  explicit ViewScope(std::string_view view);
  ~ViewScope();
  ViewScope(const ViewScope&) = delete;
  ViewScope& operator=(const ViewScope&) = delete;

 private:
  bool pushed_ = false;
};

// A run of text as drawn: its view, the draw list it went to, its box on
// screen and the order it was drawn in.
struct Run {
  std::string view;
  const void* list = nullptr;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string text;
};

// The lines a reader sees in runs of one view: of one draw list, the
// topmost run left opens a line and takes the runs whose middles lie within
// its height, and with each of them the runs nested with it (one's height
// within the other's, as a smaller count on its name's baseline); a line
// reads left to right, a space between runs that do not touch; lines top to
// bottom, the draw lists in the order they were first drawn to.
std::vector<std::string> assemble_lines(std::vector<Run> runs);

// The window's side: recording starts with the shot frame and ends before
// it is rendered; `finish_frame` returns the record as JSON text
// ({"views": {VIEW: {"states": [...], "lines": [...], "icons": [...]}},
// "truncated": bool}; "icons" only where the view drew one).
void begin_frame();
std::string finish_frame();

// What a shot can wait for besides the views' holds: a state a view
// reports or a text it draws (part of one of its lines; any view's when the
// view is empty), as the capture's check looks for them. A script hands the
// program what its check will look for (QUILLFEN_CAPTURE_AWAIT, a JSON list
// of [KIND, VIEW, VALUE], KIND "state" or "text"), and the frames laid out
// past the warm-up are recorded and looked at until one of them reported and
// drew all of it: the shot waits for the state it is of, not for a time (as
// long as a hold at most).
struct Awaited {
  std::string kind, view, value;
};
// The list, or, when the text is no such list, one that no frame meets (and
// a message on stderr).
std::vector<Awaited> parse_awaited(std::string_view json);
// Ends a frame recorded since `begin_frame` to be looked at, not written:
// whether it reported and drew all of `awaited`.
bool finish_frame_drew(const std::vector<Awaited>& awaited);

// Where the record of a screenshot goes: beside it, the extension ".json".
std::string record_path(std::string_view screenshot);

// Capture mode: QUILLFEN_CAPTURE names the screenshot to take.
bool mode();
// A view drawing its placeholder while it waits for its data: in capture
// mode the shot waits past the warm-up while a frame holds it (a while at
// most), so that a slow machine does not capture the placeholder. With
// QUILLFEN_CAPTURE_HOLD=off nothing holds: the shot is of the waiting.
void hold();
// Whether a frame held the shot since the last call.
bool take_hold();
// Whether the frames before the shot are drawn to the window. Nobody looks
// at them, and under software GL drawing them was most of a capture's CPU:
// they are laid out as always (the views load, size themselves and hold)
// but not rendered, unless QUILLFEN_CAPTURE_DRAW=all asks for them (a
// script that grabs the screen or clicks what it shows).
bool draws_every_frame();
// A capture preset (QUILLFEN_POD, QUILLFEN_START_TAB, ...): the variable's
// text, empty included, in capture mode only, and only when it is valid
// UTF-8. A normal start never acts on a preset: they open shells, dialogs
// and reads that only a screenshot asks for.
std::optional<std::string> preset(const char* name);

// What one record keeps at most: beyond it runs are dropped and the record
// says it was truncated.
inline constexpr std::size_t kMaxRuns = 50000;
inline constexpr std::size_t kMaxRunBytes = 4096;

}  // namespace quillfen::capture
