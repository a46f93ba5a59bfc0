/*
 * Draws the about screen frame by frame: a full-window map, a card above it and a caption while an
 * event is shown. The first open frame makes the live state; each later one drains the feed into
 * the event queue, works out the mode from the panel, lets the follower choose an event and turns
 * its age into a focus strength for the map. The mode decides whether the map is drawn and where
 * the card sits. The queue, the pause and the focus are all measured in seconds since the live
 * state was made. Closing drops that state, and its destructor hands the 3D renderer's owner value
 * back.
 */
#include "app/about/about_window.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "app/map3d/map3d_renderer.hpp"
#include "app/map_panel/map3d_panel.hpp"
#include "app/map_panel/map3d_showcase.hpp"
#include "app/map_panel/map_panel.hpp"
#include "app/shell/bg.hpp"
#include "app/shell/share_links.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/open_url.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/textures.hpp"
#include "app/ui/widgets.hpp"
#include "core/embedded.hpp"
#include "core/settings/settings.hpp"
#include "core/time_stamps.hpp"
#include "core/version.hpp"

QUILLFEN_DECLARE_ASSET(quillfen_asset_about_logo_png)

namespace quillfen::about {

using about_feed::LiveEvent;
using about_feed::LiveEventQueue;

namespace {

constexpr std::string_view kView = "about";
constexpr std::string_view kRepository = "https://github.com/quillfen/quillfen";
constexpr double kShownFor = 8.6, kFade = 1.8, kFullUntil = 6.8, kGap = 3.0;
// A pause set at time t holds until t + 20; the automatic share then climbs and is whole again at
// t + 22.5.
constexpr double kPauseFor = 20.0, kReturnOver = 2.5;
// Serves both as the panel's number and as the value written to the renderer's owner, which
// `shows_3d` and the release compare against.
constexpr std::uint8_t kAboutMapId = 255;

// Empty when the text does not parse, the local time cannot be worked out or nothing is written;
// the caption then shows the raw text instead. "HH:MM:SS" and its terminator take 9 of the 16
// bytes.
std::optional<std::string> wall_clock(std::string_view rfc3339) {
  auto t = k8s_time::parse_rfc3339(rfc3339);
  if (!t) return std::nullopt;
  const std::time_t secs = static_cast<std::time_t>(k8s_time::epoch_seconds(*t));
  std::tm tm{};
  // localtime_r fills our own `tm`, so no static buffer is shared with other threads.
  if (!localtime_r(&secs, &tm)) return std::nullopt;
  char buf[16];
  if (std::strftime(buf, sizeof buf, "%H:%M:%S", &tm) == 0) return std::nullopt;
  return std::string(buf);
}

}  // namespace

// The two halves meet at 0.5, where both give 0.5, so the motion has no step. 0.25 gives 4 *
// 0.015625 = 0.0625 and 0.75 gives 1 - 0.125 / 2 = 0.9375.
float ease(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  if (x < 0.5f) return 4 * x * x * x;
  const float k = 2 - 2 * x;
  return 1 - k * k * k / 2;
}

// A window 500 wide gives 468 and one 1280 wide gives 640; below 232 the floor of 200 wins and the
// margins shrink instead.
float caption_width(float w) { return std::clamp(w - 32, 200.0f, 640.0f); }
float card_width(float w) { return std::clamp(w - 64, 200.0f, 380.0f); }

void follow(LiveEventQueue& q, LiveMode mode, double now, const NodeFinder& find) {
  // An event is retired in whichever mode this is called, so one that started before the map began
  // rebuilding still ends on time. It moves to `recent` with the moment it ended.
  if (q.current && now - q.shown_at >= kShownFor) {
    q.recent.emplace_back(std::move(*q.current), now);
    q.current.reset();
    q.current_node.reset();
    q.last_switch = now;
  }
  // An event retired just above has set `last_switch` to `now`, so the next can never start in the
  // same call: one that ends at 8.6 is followed at 11.6 at the earliest.
  if (!q.current && mode == LiveMode::Live && now - q.last_switch >= kGap && !q.pending.empty()) {
    q.current = std::move(q.pending.front());
    q.pending.pop_front();
    q.current_node.reset();
    // Candidates are tried in the order given and the first one the map has laid out wins. The
    // search runs once per event: with no match the node stays empty for the event's whole
    // showing, and the caption says that it is not on the map.
    for (const auto& c : about_feed::node_candidates(*q.current))
      if (auto id = find(c)) {
        q.current_node = std::move(id);
        break;
      }
    q.shown_at = now;
  }
}

ShowcaseFocus showcase_focus(const LiveEventQueue& q, double now) {
  ShowcaseFocus f;
  f.time = static_cast<float>(now);
  f.paused = now < q.pause_until;
  // Paused gives 0. A non-finite `pause_until` that is not ahead of `now`, such as minus infinity,
  // counts as no pause at all. Otherwise the share eases up from the pause's end: 1.25 s after it,
  // ease(0.5) gives 0.5.
  if (f.paused)
    f.automatic = 0;
  else if (!std::isfinite(q.pause_until))
    f.automatic = 1;
  else
    f.automatic = ease(static_cast<float>((now - q.pause_until) / kReturnOver));
  f.node = q.current_node;
  // Without a node, or while paused, the focus keeps its default of 0. The event's own clock runs
  // on during a pause, so an event can end without having been focused. Falling example: 7.7 s
  // after the start, (7.7 - 6.8) / 1.8 = 0.5, so the focus is 1 - 0.5 = 0.5.
  if (q.current && q.current_node && !f.paused) {
    const double d = now - q.shown_at;
    if (d < 0)
      f.focus = 0;
    else if (d < kFade)
      f.focus = ease(static_cast<float>(d / kFade));
    else if (d <= kFullUntil)
      f.focus = 1;
    else
      f.focus = 1 - ease(static_cast<float>((d - kFullUntil) / kFade));
  }
  return f;
}

LiveCaption event_caption_text(i18n::Language lang, const LiveEvent& e, bool on_map,
                               const std::function<std::optional<std::string>(std::string_view)>& local_time) {
  LiveCaption c;
  // A time that `local_time` cannot read is shown as it came, so the line has something in that
  // place.
  const std::string time = local_time(e.time).value_or(e.time);
  // Kind "Pod", namespace "web" and name "api-1" give "Pod web/api-1"; without a namespace it is
  // "Pod api-1".
  const std::string object =
      e.kind + " " + (e.namespace_ ? *e.namespace_ + "/" + e.name : e.name);
  c.line = i18n::tr_args(lang, "aboutLiveEventLine", {{"time", time}, {"reason", e.reason}, {"object", object}});
  // The repeat text is added from two on; a count of 1, 0 or less adds nothing.
  if (e.count >= 2)
    c.line += " " + i18n::tr_args(lang, "aboutLiveRepeated", {{"count", std::to_string(e.count)}});
  c.detail = widgets::ellipsize(e.message, 160);
  if (!on_map) c.note = std::string(i18n::tr(lang, "aboutLiveNotOnMap"));
  c.warning = e.warning;
  return c;
}

// The exchange writes our number and reads the old one in a single atomic step, so another view's
// claim cannot slip in between and be lost. With no renderer the owner stays untouched, and the
// default claim makes the later release do nothing.
RendererClaim claim_renderer(std::atomic<std::uint8_t>& owner, std::uint8_t mine,
                             bool renderer_exists) {
  if (!renderer_exists) return {};
  return {true, owner.exchange(mine)};
}

void release_renderer(std::atomic<std::uint8_t>& owner, std::uint8_t mine, const RendererClaim& claim) {
  if (!claim.claims) return;
  // A view that took the renderer while the about screen was open keeps it.
  std::uint8_t expected = mine;
  // Writes `previous` only if the owner still equals `mine`. On a mismatch it stores the actual
  // owner in `expected`, a local nobody reads again. The strong form matters because there is no
  // loop here to repeat a spurious failure.
  owner.compare_exchange_strong(expected, claim.previous);
}

// ---- the live state ----

struct AboutLive {
  // Holds no claim until `new_live_state` has set up the panel, so a state dropped before that
  // point releases nothing.
  RendererClaim renderer;
  std::unique_ptr<graph::GraphPanel> panel;
  // Empty until the map knows its context, and replaced when that context changes.
  std::unique_ptr<about_feed::LiveFeed> feed;
  LiveEventQueue events;
  // The feed's latest message that was not an event; the next event or a new feed clears it.
  std::optional<std::string> unavailable;
  // The zero point of `now`. Times kept in `events` count from here and mean nothing to another
  // live state.
  std::chrono::steady_clock::time_point clock_start = std::chrono::steady_clock::now();
  // Every way the live state ends gives the renderer back first.
  ~AboutLive() { release_renderer(graph::view3d_owner(), kAboutMapId, renderer); }
};

// These four are defaulted here and not in the header because unique_ptr needs the complete
// AboutLive to destroy it, and the header only declares that type.
AboutState::AboutState() = default;
AboutState::~AboutState() = default;
AboutState::AboutState(AboutState&&) noexcept = default;
AboutState& AboutState::operator=(AboutState&&) noexcept = default;

namespace {

std::unique_ptr<AboutLive> new_live_state(const std::optional<std::string>& context) {
  auto live = std::make_unique<AboutLive>();
  live->panel = graph::graph_panel_new(kAboutMapId, context);
  // A showcase of the whole cluster: no search, no filters, no selection.
  auto& panel = *live->panel;
  graph::reset_filters(panel);
  panel.selected.reset();
  panel.pending_select.reset();
  panel.show_bubbles = false;
  panel.city = false;
  panel.rotate = false;
  panel.showcase = true;
  panel.canvas.pin_card = false;
  panel.canvas.pin_menu = false;
  // The claim goes straight into `live`, so from here on each way of dropping `live` also gives
  // the renderer back.
  live->renderer = claim_renderer(graph::view3d_owner(), kAboutMapId,
                                  graph_gpu3d::shared_renderer() != nullptr);
  // Capture presets: the 3D view, an event waiting to be shown, a pause.
  if (auto v = capture::preset("QUILLFEN_ABOUT"); v && *v == "3d") panel.show_3d = true;
  if (auto v = capture::preset("QUILLFEN_ABOUT_EVENT")) {
    // "Kind/namespace/name/Reason/Warning|Normal/count/message"; namespace may be empty.
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Only the first six slashes split, so the message may contain more of them:
    // "Pod//api-1/Failed/Warning/3/a/b" gives no namespace, count 3 and the message "a/b". With
    // fewer than six there are fewer than seven parts, and the preset is ignored.
    for (int i = 0; i < 6; ++i) {
      const auto slash = v->find('/', start);
      if (slash == std::string::npos) break;
      parts.push_back(v->substr(start, slash - start));
      start = slash + 1;
    }
    parts.push_back(v->substr(start));
    if (parts.size() == 7) {
      LiveEvent e;
      e.kind = parts[0];
      if (!parts[1].empty()) e.namespace_ = parts[1];
      e.name = parts[2];
      e.reason = parts[3];
      e.warning = parts[4] == "Warning";
      // atoi returns 0 for text that is no number, and max lifts that, like a negative count, to
      // 1.
      e.count = std::max(1, std::atoi(parts[5].c_str()));
      e.message = parts[6];
      e.time = k8s_time::now_rfc3339();
      // Time 0 is the start of this state's clock. The event enters by the same queue as the
      // feed's events and waits for `follow` to start it.
      live->events.push(std::move(e), 0);
    }
  }
  // The clock has only just started, so this means paused for about the first 20 s.
  if (capture::preset("QUILLFEN_ABOUT_PAUSED")) live->events.pause_until = kPauseFor;
  return live;
}

// The first match wins, and later checks lean on earlier ones: `outcome` is only dereferenced once
// it is known to be set. An outcome without contexts or nodes is Connect. NoMap covers two phases,
// before the first update and between having nodes and having a layout.
LiveMode live_mode(const graph::GraphPanel& panel) {
  if (!panel.update) return LiveMode::NoMap;
  const auto& u = *panel.update;
  if (!u.outcome) return LiveMode::Connect;
  if (u.contexts.empty()) return LiveMode::Connect;
  if (!u.outcome->model || u.outcome->model->nodes.empty()) return LiveMode::Connect;
  if (!panel.layout) return LiveMode::NoMap;
  // Building still draws the map, since a layout exists, but `follow` starts no new event until
  // the mode is Live.
  if (u.partial || panel.worker->busy()) return LiveMode::Building;
  return LiveMode::Live;
}

std::string_view mode_word(LiveMode m) {
  // With no default case, a compiler can warn about a mode left out here; the return below serves
  // a value outside the enum.
  switch (m) {
    case LiveMode::NoMap: return "nomap";
    case LiveMode::Connect: return "connect";
    case LiveMode::Building: return "building";
    case LiveMode::Live: return "live";
  }
  return "nomap";
}

// The map's id of a node laid out on the map, or none.
std::optional<std::string> find_visible_node(const graph::GraphPanel& panel,
                                             const about_feed::NodeCandidate& c) {
  if (!panel.layout || !panel.layout->model) return std::nullopt;
  const auto& layout = *panel.layout;
  const auto& nodes = layout.model->nodes;
  // `positions` runs parallel to `nodes` by index, but may be shorter or hold an empty slot for a
  // node not placed. Such a match is passed over and the scan goes on.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& n = nodes[i];
    if (n.kind != c.kind || n.name != c.name) continue;
    // A candidate without a namespace matches only nodes without one, so an object of the whole
    // cluster is not confused with a namesake inside a namespace.
    if (c.namespace_ ? n.namespace_ != c.namespace_ : n.namespace_.has_value()) continue;
    if (i < layout.positions.size() && layout.positions[i]) return n.id;
  }
  return std::nullopt;
}

std::string panel_context(const graph::GraphPanel& panel) {
  return panel.update && panel.update->context ? *panel.update->context : std::string();
}

// Gives 0 while the handles or their model are absent, so the card can always write a number.
std::size_t object_count(const graph::GraphPanel& panel) {
  const auto* h = panel.handles();
  return h && h->model ? h->model->nodes.size() : 0;
}

// Wanting 3D is not enough: the owner must be this map or nobody, and a renderer must exist. Once
// another view takes the owner value, the card's wording and the reported state change to 2D.
bool shows_3d(const graph::GraphPanel& panel) {
  const auto owner = graph::view3d_owner().load();
  return panel.show_3d && (owner == kAboutMapId || owner == graph::kNo3dOwner) &&
         graph_gpu3d::shared_renderer() != nullptr;
}

// The product name, the version and the build date; with `centre_in`
// each row is centred in that width, else the rows are left-aligned.
void version_rows(i18n::Language lang, std::optional<float> centre_in) {
  const auto& p = palette::current_palette();
  const auto row = [&](const std::string& text, ImFont* font, ImU32 colour) {
    if (centre_in) {
      // CalcTextSize measures in the current font, so the row's own font is pushed first;
      // otherwise the centring would be off. A row of 100 in a width of 380 moves right by 140,
      // and one wider than the width does not move.
      ImGui::PushFont(font);
      const float w = ImGui::CalcTextSize(text.c_str()).x;
      ImGui::PopFont();
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (*centre_in - w) / 2));
    }
    widgets::text(text, font, colour, false);
  };
  row("Quillfen", fonts::get(fonts::Face::Bold, 15), p.text.u32());
  row(std::string(i18n::tr(lang, "version")) + " " + std::string(version::text()), fonts::body(),
      p.text.u32());
  row(std::string(i18n::tr(lang, "buildDate")) + " " + settings::build_date_text(version::build_date()),
      fonts::small(), p.muted.u32());
}

void logo_image(void* texture, float side) {
  ImGui::Image(static_cast<ImTextureID>(texture), ImVec2(side, side));
  // Reported only where the image is drawn, so the state is absent when there is no texture.
  capture::state(kView, "logo");
}

// `close` is only ever set to true here, so an Escape already noticed in this frame is not undone.
void links(i18n::Language lang, float width, bool& close) {
  const auto& p = palette::current_palette();
  auto link = [&](std::string_view key, std::string_view url, const char* id) {
    const std::string label(i18n::tr(lang, key));
    // Hover and click below refer to the last item submitted, so both tests must directly follow
    // the text.
    ImGui::PushID(id);
    ImGui::PushStyleColor(ImGuiCol_Text, p.accent.vec4());
    ImGui::TextUnformatted(label.c_str());
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::IsItemClicked()) (void)ui::open_url(url);
    ImGui::PopID();
  };
  link("aboutWebsite", share_links::kProductWebsite, "about-website");
  ImGui::SameLine(0, 12);
  link("aboutRepository", kRepository, "about-repository");
  const std::string close_text(i18n::tr(lang, "close"));
  const float bw = ImGui::CalcTextSize(close_text.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  // SameLine takes an x counted from the window's edge, while `width` counts from inside the
  // padding, hence the added WindowPadding.x. With width 380, padding 16 and a button of 60, it
  // starts at 336 and ends at 396, the content's right edge.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), width - bw + ImGui::GetStyle().WindowPadding.x));
  if (widgets::button(close_text, "about-close").clicked) close = true;
}

// A row of `inner` points, centred in `width`.
void centre_next(float width, float inner) {
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - inner) / 2));
}

void live_card(i18n::Language lang, LiveMode mode, const AboutLive& live, std::optional<void*> logo,
               bool paused, float width, bool& close) {
  const auto& p = palette::current_palette();
  // The wrap position is an x inside the window, not a width, so the cursor's x is added. It holds
  // for both layouts and is popped after them.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  // The empty item of full width keeps the auto-sized card at `width` even when each row is
  // narrower; the centring counts on that.
  if (mode == LiveMode::NoMap || mode == LiveMode::Connect) {
    // The header, every row centred.
    ImGui::Dummy(ImVec2(width, 0));
    if (logo) {
      centre_next(width, 96);
      logo_image(*logo, 96);
      ImGui::Dummy(ImVec2(0, 8));
    }
    version_rows(lang, width);
    ImGui::Dummy(ImVec2(0, 10));
    if (mode == LiveMode::Connect) {
      const std::string text(i18n::tr(lang, "aboutLiveConnect"));
      ImGui::PushFont(fonts::body());
      const float w = std::min(width, ImGui::CalcTextSize(text.c_str()).x);
      ImGui::PopFont();
      centre_next(width, w);
      // A second wrap position at the centred text's own right edge. It must be popped before the
      // outer one, as the two form a stack.
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
      widgets::text(text, fonts::body(), p.text.u32(), false);
      ImGui::PopTextWrapPos();
    } else {
      const std::string text(i18n::tr(lang, "loadingKubernetesResources"));
      ImGui::PushFont(fonts::body());
      // Spinner, the gap SameLine leaves and the text are summed, so the pair is centred as one
      // row.
      const float w = 12 + ImGui::GetStyle().ItemSpacing.x + ImGui::CalcTextSize(text.c_str()).x;
      ImGui::PopFont();
      centre_next(width, w);
      widgets::spinner(12);
      ImGui::SameLine();
      widgets::text(text, fonts::body(), p.muted.u32(), false);
    }
  } else {
    // The logo, and beside it the version rows.
    if (logo) {
      logo_image(*logo, 48);
      ImGui::SameLine();
    }
    // The group turns the rows into one item, so SameLine sets the whole block beside the logo and
    // not just its first row.
    ImGui::BeginGroup();
    version_rows(lang, std::nullopt);
    ImGui::EndGroup();
    ImGui::Dummy(ImVec2(0, 8));
    const auto& panel = *live.panel;
    const std::string context = panel_context(panel);
    const std::string count = std::to_string(object_count(panel));
    const bool three_d = shows_3d(panel);
    if (mode == LiveMode::Building) {
      widgets::spinner(12);
      ImGui::SameLine();
      widgets::text(i18n::tr_args(lang, "aboutLiveBuilding", {{"context", context}, {"count", count}}),
                    fonts::body(), p.text.u32());
    } else {
      widgets::text(i18n::tr_args(lang, three_d ? "aboutLiveTagline3d" : "aboutLiveTagline2d",
                                  {{"context", context}, {"count", count}}),
                    fonts::body(), p.text.u32());
    }
    // The pause hint takes precedence over both control hints.
    widgets::text(i18n::tr(lang, paused    ? "aboutLivePaused"
                                 : three_d ? "aboutLiveControls3d"
                                           : "aboutLiveControls2d"),
                  fonts::small(), p.muted.u32());
    if (live.unavailable)
      widgets::text(i18n::tr_args(lang, "aboutLiveEventsUnavailable",
                                  {{"detail", widgets::ellipsize(*live.unavailable, 120)}}),
                    fonts::small(), p.muted.u32());
  }
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 16));
  links(lang, width, close);
}

// Position comes from the code every frame, so the windows cannot be dragged and nothing about
// them is written to ImGui's settings file.
constexpr ImGuiWindowFlags kAreaFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoCollapse;

// Pushes two colours and three style values, and `end_frame_style` pops exactly that many, so a
// push added here must be counted there. ImGui takes these in Begin; popping right after it keeps
// them away from what is drawn inside.
void begin_frame_style(palette::Color stroke, ImVec2 padding) {
  const auto& p = palette::current_palette();
  ImGui::PushStyleColor(ImGuiCol_WindowBg, p.bg1.vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, stroke.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
}
void end_frame_style() {
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
}

}  // namespace

LiveMode shown_mode(const AboutState& state) {
  // `open` is tested first because a screen closed from outside keeps its live state until the
  // next `about_window` call.
  return state.open && state.live && state.live->panel ? live_mode(*state.live->panel) : LiveMode::NoMap;
}

void about_window(i18n::Language lang, AboutState& state, const std::optional<std::string>& context) {
  // This is why the call is needed while closed too: it drops the live state when something other
  // than this function cleared `open`.
  if (!state.open) {
    state.live.reset();
    return;
  }
  // The logo, decoded once per run (a failure leaves the card without it).
  if (!state.logo_tried) {
    // Set before the attempt, so a failed decode is not repeated every frame.
    state.logo_tried = true;
    const std::string_view png = QUILLFEN_ASSET_VIEW(quillfen_asset_about_logo_png);
    // A raster image keeps its own size: the texture's size is only its key.
    if (auto tex = ui::texture("bytes://about-logo.png", png, 0, 0, false))
      state.logo = static_cast<void*>(*tex);
  }
  if (!state.live) state.live = new_live_state(context);
  AboutLive& live = *state.live;
  graph::GraphPanel& panel = *live.panel;
  const capture::ViewScope scope(kView);
  const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - live.clock_start).count();

  panel.shared->note_drawn(ui::frames_finished());
  graph::poll_graph_updates(panel);
  graph::start_layout(panel);

  // The feed follows the map's context.
  if (panel.update && panel.update->context &&
      (!live.feed || live.feed->context() != *panel.update->context)) {
    // Assigning drops the previous feed, and its message goes with it because it spoke of another
    // context.
    live.feed = about_feed::start_feed(*panel.update->context, bg::request_repaint);
    live.unavailable.reset();
  }
  if (live.feed)
    for (auto& m : live.feed->drain()) {
      // An event proves that the feed works, so the notice is cleared. The other branch expects a
      // string: std::get would throw for a third kind of body.
      if (auto* e = std::get_if<LiveEvent>(&m.body)) {
        live.unavailable.reset();
        live.events.push(std::move(*e), now);
      } else {
        live.unavailable = std::get<std::string>(m.body);
      }
    }

  // Read after the polling above, so the mode reflects what this frame took in.
  const LiveMode mode = live_mode(panel);
  capture::state(kView, mode_word(mode));
  if (mode == LiveMode::NoMap || mode == LiveMode::Building) capture::hold();
  // A capture keeps the event it shows at full strength, however long the
  // machine takes to reach its shot.
  if (capture::mode() && live.events.current) live.events.shown_at = now - 2;
  // About 30 frames a second while the map is on screen, one a second in the other two modes.
  ui::request_repaint_after(mode == LiveMode::Building || mode == LiveMode::Live
                                ? std::chrono::milliseconds(33)
                                : std::chrono::milliseconds(1000),
                            "about live view");
  // The toolkit of this version reads a key by its index in the input,
  // which the named key only maps to.
  bool close = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 min = vp->Pos, size = vp->Size;
  const ImVec2 max(min.x + size.x, min.y + size.y);
  const auto& p = palette::current_palette();

  // The map, the whole window.
  std::optional<LiveCaption> caption;
  ImGui::SetNextWindowPos(min);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, p.bg0.vec4());
  ImGui::Begin("about-overlay", nullptr, kAreaFlags | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  // Overlay, card and caption are each brought to the front in drawing order, every frame, so a
  // click that raises the map cannot cover the card.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImGui::GetWindowDrawList()->AddRectFilled(min, max, p.bg0.u32());
  if (mode == LiveMode::Building || mode == LiveMode::Live) {
    follow(live.events, mode, now, [&](const about_feed::NodeCandidate& c) { return find_visible_node(panel, c); });
    if (live.events.current)
      caption = event_caption_text(lang, *live.events.current, live.events.current_node.has_value(), wall_clock);
    // Taken after `follow`, so an event that started in this frame already has its node and its
    // age.
    const ShowcaseFocus f = showcase_focus(live.events, now);
    graph_showcase::ShowcaseFrameInput in;
    in.focus_key = f.node;
    in.focus_strength = f.focus;
    in.return_progress = f.automatic;
    in.time_s = f.time;
    in.hold = f.paused ? 1 : 0;
    if (graph_showcase::showcase_frame(panel, lang, min, max, in)) live.events.pause_until = now + kPauseFor;
    capture::state(kView, shows_3d(panel) ? "3d" : "2d");
  } else {
    ImGui::Dummy(size);
  }
  // Compared afresh instead of using f.paused, which was worked out before the showcase could set
  // a new pause; the card thus shows the pause in the same frame.
  const bool paused = now < live.events.pause_until;
  if (paused) capture::state(kView, "paused");
  ImGui::End();

  // The card.
  const float width = card_width(size.x);
  // The last argument of the calls below is the pivot: (0.5, 0.5) puts the card's middle on the
  // point, while (0, 1) puts its bottom left corner there, so a card that grows in the corner
  // grows upwards.
  const bool centre = mode == LiveMode::NoMap || mode == LiveMode::Connect;
  if (centre)
    ImGui::SetNextWindowPos(ImVec2(min.x + size.x / 2, min.y + size.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  else
    ImGui::SetNextWindowPos(ImVec2(min.x + 16, max.y - 16), ImGuiCond_Always, ImVec2(0, 1));
  begin_frame_style(p.border, ImVec2(16, 16));
  ImGui::Begin("about-card", nullptr, kAreaFlags | ImGuiWindowFlags_AlwaysAutoResize);
  end_frame_style();
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  live_card(lang, mode, live, state.logo, paused, width, close);
  ImGui::End();

  // The caption of the event being shown.
  if (caption) {
    capture::state(kView, caption->warning ? "caption-warning" : "caption");
    const float cw = caption_width(size.x);
    ImGui::SetNextWindowPos(ImVec2(min.x + size.x / 2, min.y + 16), ImGuiCond_Always, ImVec2(0.5f, 0));
    // A height of 0 leaves the height to the content, while the width stays fixed.
    ImGui::SetNextWindowSize(ImVec2(cw, 0));
    begin_frame_style(caption->warning ? p.amber : p.border, ImVec2(12, 8));
    // NoInputs lets the mouse through to the map under the caption.
    ImGui::Begin("about-caption", nullptr,
                 kAreaFlags | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_AlwaysAutoResize);
    end_frame_style();
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    widgets::text(caption->line, fonts::body(), (caption->warning ? p.amber : p.text).u32());
    if (!caption->detail.empty()) widgets::text(caption->detail, fonts::small(), p.muted.u32());
    if (caption->note) widgets::text(*caption->note, fonts::small(), p.muted.u32());
    ImGui::End();
  }

  // Acted on only here, after every Begin has had its End and nothing reads `live` any more.
  if (close) {
    state.open = false;
    state.live.reset();
  }
}

}  // namespace quillfen::about
