#pragma once
// The about screen: the program's card (name, version, build date, links,
// Close) floating over a live map of the current context that turns to
// each new cluster event, with a caption naming the event. The map is the
// maps' showcase (`graph_showcase::showcase_frame`) over a graph panel of
// its own; the events come from `about_feed`. Moving the map pauses the
// automatic camera for 20 s. Escape or Close ends it; a new opening starts
// a new map, feed and queue. The card shows the program's logo
// (assets/app/about/logo.png), decoded once per run.
//
// Only one view draws the 3D map at a time: while the about screen is open
// it holds the 3D renderer, taken by exchanging the renderer's owner value
// for its own map number and given back at the close only when no other
// view took it in between (`claim_renderer`, `release_renderer`).
//
// `about`: `AboutState` (held by the window), `about_window` (every frame,
// open or not), the live view's pure rules (`follow`, `showcase_focus`,
// `event_caption_text`, the widths) for the tests.
//
// Threads: UI thread; the feed's thread and the panel's own threads only
// hand over what they queued.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/i18n.hpp"
#include "core/about_feed/live_feed.hpp"

namespace quillfen::about {

enum class LiveMode : std::uint8_t { NoMap = 0, Connect = 1, Building = 2, Live = 3 };

struct LiveCaption {
  std::string line;
  std::string detail;  // at most 160 characters
  std::optional<std::string> note;
  bool warning = false;
};

// What the showcase is handed each frame.
struct ShowcaseFocus {
  std::optional<std::string> node;
  float focus = 0;     // 0..1
  float automatic = 1; // 0 while paused, back to 1 over 2.5 s
  float time = 0;
  bool paused = false;
};

// Cubic ease-in-out of x clamped to 0..1.
float ease(float x);
// The caption box's width for a screen width: w - 32 within 200..640; the
// card's body: w - 64 within 200..380.
float caption_width(float screen_width);
float card_width(float screen_width);

// One frame of the follower: the current event finishes after 8.6 s; a new
// one starts from `pending` in Live mode 3 s after the previous finished,
// its node found by `find` (the map's id of a candidate that is laid out).
using NodeFinder = std::function<std::optional<std::string>(const about_feed::NodeCandidate&)>;
void follow(about_feed::LiveEventQueue& queue, LiveMode mode, double now, const NodeFinder& find);
ShowcaseFocus showcase_focus(const about_feed::LiveEventQueue& queue, double now);
// The caption of the current event; `local_time` writes an RFC 3339 time
// as the clock on the wall shows it (none when it does not read).
LiveCaption event_caption_text(i18n::Language language, const about_feed::LiveEvent& event,
                               bool on_map,
                               const std::function<std::optional<std::string>(std::string_view)>& local_time);

// The 3D renderer as the about screen took it: whether it did (a renderer
// exists), and the owner value it replaced.
struct RendererClaim {
  bool claims = false;
  std::uint8_t previous = 0;
};
// Exchanges the owner value for `mine` when a renderer exists.
RendererClaim claim_renderer(std::atomic<std::uint8_t>& owner, std::uint8_t mine,
                             bool renderer_exists);
// Puts the previous owner back, only while the value is still `mine`.
void release_renderer(std::atomic<std::uint8_t>& owner, std::uint8_t mine, const RendererClaim& claim);

struct AboutLive;

struct AboutState {
  bool open = false;
  std::unique_ptr<AboutLive> live;
  // The logo's texture, absent until decoded (and for the run when decoding
  // failed or there is no GPU); decoded on the first open frame only.
  std::optional<void*> logo;
  bool logo_tried = false;
  AboutState();
  ~AboutState();
  AboutState(AboutState&&) noexcept;
  AboutState& operator=(AboutState&&) noexcept;
};

// The mode the open screen's map is in (NoMap while closed).
LiveMode shown_mode(const AboutState& state);

// Every frame; draws only while `open`. `context` is the context the window
// offers for the map, read only when the live state is made.
void about_window(i18n::Language language, AboutState& state, const std::optional<std::string>& context);

}  // namespace quillfen::about
