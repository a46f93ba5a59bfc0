// The 2D map's column frames, edges and traffic: strokes by kind and
// emphasis, arrowheads, the merged edges of the bundle level of detail,
// traffic-scaled lines with moving dots, value labels and the legend.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/map/map_canvas_frame.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/repaint.hpp"

namespace quillfen::graph_canvas {

using graph_model::EdgeKind;

namespace {

// Layout coordinates are tested against the visible rectangle, turned into screen points and drawn
// at once, so the order of calls decides what lies on top. In the traffic view paint_edges also
// sets the frame's peak rate and top edges, then queues flows and value labels.
// paint_traffic_overlays reads that state, so it has to run after paint_edges on the same frame.
// The bundled variant works from ready segments in the layout and leaves those queues alone.
float frac(float v) {
  return v - std::floor(v);
}

// Errs towards drawing: a diagonal whose bounding box touches a corner of the view passes even if
// the line itself misses it, but no edge that crosses the view is dropped.
bool box_visible(const CanvasFrame& f, Point a, Point b) {
  const Rect box{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  return rects_touch(box, f.visible);
}

// `d` is the distance from `b` back to the tip, which keeps the head outside the target's circle.
// With a = (0, 0), b = (100, 0) and d = 17, the tip is at x = 83 and the base at x = 77.
void arrowhead(ImDrawList* draw, ImVec2 a, ImVec2 b, float d, ImU32 colour) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float len = std::sqrt(dx * dx + dy * dy);
  // Has to come before the division: it also catches coinciding ends, where len is 0.
  if (len <= d + 1 || len <= 24) return;
  const ImVec2 dir(dx / len, dy / len), perp(-dir.y, dir.x);
  const ImVec2 tip(b.x - dir.x * d, b.y - dir.y * d);
  const ImVec2 base(tip.x - dir.x * 6, tip.y - dir.y * 6);
  draw->AddTriangleFilled(tip, ImVec2(base.x + perp.x * 3, base.y + perp.y * 3),
                          ImVec2(base.x - perp.x * 3, base.y - perp.y * 3), colour);
}

void dashed_line(ImDrawList* draw, ImVec2 a, ImVec2 b, ImU32 colour, float width) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float len = std::sqrt(dx * dx + dy * dy);
  if (len <= 0) return;
  const ImVec2 dir(dx / len, dy / len);
  // Long lines far outside the clip rectangle would make many dashes: the
  // clip keeps them invisible, the cap keeps them cheap.
  const float step = std::max(8.0f, len / 4096.0f);
  // At the usual step of 8 a dash takes 5 points and the gap 3, so a line of 20 gives 0 to 5, 8 to
  // 13 and 16 to 20. Above 32768 points the step grows with the length.
  for (float t = 0; t < len; t += step) {
    const float e = std::min(t + 5.0f * step / 8.0f, len);
    draw->AddLine(ImVec2(a.x + dir.x * t, a.y + dir.y * t),
                  ImVec2(a.x + dir.x * e, a.y + dir.y * e), colour, width);
  }
}

void stroke(ImDrawList* draw, ImVec2 a, ImVec2 b, const EdgeStroke& s) {
  if (s.dashed) {
    dashed_line(draw, a, b, u32(s.colour), s.width);
  } else {
    draw->AddLine(a, b, u32(s.colour), s.width);
  }
}

// Schedules edges get an arrowhead only when highlighted: at rest they are
// the faint lines down to the cluster nodes.
bool has_arrowhead(EdgeKind kind, EdgeEmphasis emphasis) {
  return kind != EdgeKind::Schedules || emphasis == EdgeEmphasis::Highlighted;
}

}  // namespace

void paint_edge_sample(ImDrawList* draw, ImVec2 a, ImVec2 b, const palette::Palette& pal,
                       EdgeKind kind) {
  // The line alone: a head on a sample 22 points long would take a third
  // of it, and the kinds differ by width, colour and dashes already.
  stroke(draw, a, b, edge_stroke(pal, kind, EdgeEmphasis::Normal));
}

void paint_columns(const CanvasFrame& f) {
  const auto& pal = *f.pal;
  ImFont* mono = fonts::get(fonts::Face::Mono, 13);
  ImFont* small = fonts::small();
  const auto& columns = f.layout->columns;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto& col = columns[c];
    if (!rects_touch(col.rect, f.visible)) continue;
    const graph_model::GroupHealth health = c < f.layout->column_health.size()
                                                ? f.layout->column_health[c]
                                                : graph_model::GroupHealth{};
    const ColumnFrame placed =
        column_frame(columns, c, f.view, f.rect_centre, f.big_size, f.node_size);
    const ColumnHeader& header = placed.header;
    const ImVec2 fmin(placed.frame.min_x, placed.frame.min_y);
    const ImVec2 fmax(placed.frame.max_x, placed.frame.max_y);
    f.draw->AddRectFilled(fmin, fmax, u32(pal.bg1), 6);
    if (health.worst == graph_model::kRankFailed) {
      f.draw->AddRect(fmin, fmax, u32(fade(pal.red, 0.7f)), 6, 0, 1.5f);
    } else if (health.worst == graph_model::kRankWarning) {
      f.draw->AddRect(fmin, fmax, u32(fade(pal.amber, 0.7f)), 6, 0, 1.5f);
    } else {
      f.draw->AddRect(fmin, fmax, u32(pal.border), 6, 0, 1.0f);
    }
    if (!header.shown) continue;
    const float hy = header.y;
    const float icon = header.compact ? 12 : 16, text_size = header.compact ? 11 : 13;
    // The name's width is reckoned, not measured, which a monospaced face allows: 7.8 points per
    // character at size 13, 6.6 at size 11.
    const float char_w = 7.8f * text_size / 13, name_x = fmin.x + 10 + icon;
    if (const auto tex = kind_icon_texture(
            col.kind == graph_layout::ColumnKind::Node ? "Node" : "Namespace", icon)) {
      f.draw->AddImage(*tex, ImVec2(fmin.x + 6, hy), ImVec2(fmin.x + 6 + icon, hy + icon));
    }
    const std::string_view label = col.kind == graph_layout::ColumnKind::Unscheduled
                                       ? i18n::tr(f.language, "graphUnscheduled")
                                       : std::string_view(col.label);
    std::string problems;
    float reserved = 0;
    if (health.problems > 0) {
      problems = i18n::tr_plural(f.language, "diagProblemCount", std::int64_t(health.problems));
      long chars = 0;
      // Skips UTF-8 continuation bytes, so a two-byte letter in a translated text counts once.
      for (unsigned char ch : problems) chars += (ch & 0xC0) != 0x80;
      reserved = 6.0f * float(chars) + 16;
      // A narrow frame keeps its name before its count.
      if (header.width - (name_x - fmin.x) - 8 - reserved < char_w * 8) {
        problems.clear();
        reserved = 0;
      }
    }
    // At full size, a header 160 wide with an 11-character count would leave 160 - 26 - 8 - 82 =
    // 44 points, less than eight characters need (62.4). The count is dropped and the name gets
    // 126 / 7.8, cut to 16 characters. The floor of 4 also covers a negative quotient.
    const long room =
        long(std::max((header.width - (name_x - fmin.x) - 8 - reserved) / char_w, 4.0f));
    const std::string name = graph::truncate_label(label, room);
    f.draw->AddText(mono, text_size, ImVec2(name_x, hy), u32(pal.text), name.c_str());
    if (!problems.empty()) {
      const ImVec2 ts = small->CalcTextSizeA(fonts::kSmall, 1e9f, 0, problems.c_str());
      f.draw->AddText(small, fonts::kSmall, ImVec2(fmin.x + header.width - 8 - ts.x, hy + 2),
                      u32(rank_colour(pal, health.worst)), problems.c_str());
    }
  }
}

void paint_edges(CanvasFrame& f) {
  const auto& model = *f.model;
  const auto& pos = f.layout->positions;
  const auto& traffic = f.layout->edge_traffic;
  const auto& pal = *f.pal;
  const auto hover = f.hover.node();

  // The peak is taken over placed edges whether in view or not, so traffic widths keep their scale
  // while the user pans. It must be known before the first line is drawn.
  if (f.traffic_view) {
    f.max_traffic = 0;
    for (std::size_t e = 0; e < model.edges.size() && e < traffic.size(); ++e) {
      const auto& edge = model.edges[e];
      if (edge.from >= pos.size() || edge.to >= pos.size() || !pos[edge.from] || !pos[edge.to] ||
          !traffic[e]) {
        continue;
      }
      const double v = traffic[e]->bytes_per_second;
      if (!std::isnan(v)) f.max_traffic = std::max(f.max_traffic, v);
    }
    // Chosen without regard to the view: a top edge that is off screen still takes one of the
    // eight places.
    f.top_traffic = busiest(top_traffic_edges(model, pos, traffic), 8);
  }
  auto in_top = [&](std::uint32_t e) {
    return std::any_of(f.top_traffic.begin(), f.top_traffic.end(),
                       [&](const auto& t) { return t.first == e; });
  };

  for (std::size_t e = 0; e < model.edges.size(); ++e) {
    const auto& edge = model.edges[e];
    if (edge.kind == EdgeKind::Contains) continue;
    if (edge.from >= pos.size() || edge.to >= pos.size() || !pos[edge.from] || !pos[edge.to]) {
      continue;
    }
    if (!box_visible(f, *pos[edge.from], *pos[edge.to])) continue;
    const EdgeEmphasis emphasis = edge_emphasis(edge.from, edge.to, hover, f.focus);
    const ImVec2 a = f.screen(*pos[edge.from]), b = f.screen(*pos[edge.to]);
    const bool big_target = is_big(model.nodes[edge.to]);

    if (f.traffic_view && e < traffic.size() && traffic[e]) {
      const double v = traffic[e]->bytes_per_second;
      // The square root lifts small rates: a quarter of the peak gives intensity 0.5 and a width
      // of 5.1 points, against 9 for the peak itself. The test avoids dividing by a zero peak.
      const float i = f.max_traffic > 0 ? float(std::sqrt(v / f.max_traffic)) : 0.0f;
      const Color c = traffic[e]->errors > 0 ? pal.red : pal.accent;
      const bool dimmed = emphasis == EdgeEmphasis::Dimmed;
      const Color line = fade(c, dimmed ? 0.11f : 0.4675f);
      f.draw->AddLine(a, b, u32(line), 7.8f * i + 1.2f);
      // Flows hold screen points, so they fit this frame's view alone. They are appended and not
      // cleared here, so the frame must arrive with empty lists. A zero rate gets a line without
      // dots.
      if (v > 0) f.flows.push_back({a, b, i, c, dimmed});
      arrowhead(f.draw, a, b, 3 + (big_target ? f.big_size : f.node_size) * 0.5f, u32(line));
      if (emphasis == EdgeEmphasis::Highlighted || in_top(std::uint32_t(e))) {
        f.traffic_labels.push_back({graph::format_bytes_short(v) + "/s",
                                    ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f), c});
      }
      continue;
    }
    const EdgeStroke s = edge_stroke(pal, edge.kind, emphasis);
    stroke(f.draw, a, b, s);
    if (has_arrowhead(edge.kind, emphasis)) {
      // Half the target's size plus a gap of 3: 17 points for an ordinary node at zoom 1. At zoom
      // 0.25 the size of 7 is raised to 12, giving 9.
      const float d = 3 + 0.5f * std::max((big_target ? 34.0f : 28.0f) * f.view.zoom, 12.0f);
      arrowhead(f.draw, a, b, d, u32(s.colour));
    }
  }
}

// Segments carry their own ends in layout units, so no position lookup is needed. A hovered bundle
// yields no node here and so does not affect the emphasis.
void paint_bundle_edges(const CanvasFrame& f) {
  const auto hover = f.hover.node();
  for (const auto& s : f.layout->bundle_segments) {
    const EdgeEmphasis emphasis = edge_emphasis(s.from, s.to, hover, f.focus);
    if (s.kind == EdgeKind::Schedules && emphasis != EdgeEmphasis::Highlighted) continue;
    if (!box_visible(f, s.a, s.b)) continue;
    const ImVec2 a = f.screen(s.a), b = f.screen(s.b);
    // A line shorter than a pixel shows nothing.
    if (std::abs(a.x - b.x) < 0.75f && std::abs(a.y - b.y) < 0.75f) continue;
    stroke(f.draw, a, b, edge_stroke(*f.pal, s.kind, emphasis));
  }
}

void paint_traffic_overlays(CanvasFrame& f, double now) {
  const auto& pal = *f.pal;
  if (!f.flows.empty()) {
    // The wrap is a whole number of 2.4-second periods, so the phase carries on across it, and the
    // clock is reduced as a double before it is narrowed to float.
    const float t = float(std::fmod(now, 2.4 * 1e6));
    for (std::size_t k = 0; k < f.flows.size(); ++k) {
      const TrafficFlow& flow = f.flows[k];
      const int count = int(std::lround(6.0f * flow.intensity)) + 1;
      // The golden ratio's fraction spreads the starts: flows 0, 1 and 2 begin at 0, 0.618 and
      // 0.236, so they do not pulse together.
      const float phase = frac(frac(float(k) * 0.618034f) + t / 2.4f);
      const float radius = 1.8f + 2.4f * flow.intensity;
      const Color c = flow.dimmed ? fade(flow.colour, 0.25f) : toward_white(flow.colour);
      for (int j = 0; j < count; ++j) {
        // Four dots sit 0.25 of a cycle apart. Mapping the cycle to 0.08 to 0.92 of the line keeps
        // their centres off its ends.
        const float u = frac(phase + float(j) / float(count));
        const float s = 0.08f + 0.84f * u;
        f.draw->AddCircleFilled(ImVec2(flow.from.x + (flow.to.x - flow.from.x) * s,
                                       flow.from.y + (flow.to.y - flow.from.y) * s),
                                radius, u32(c), 12);
      }
    }
    ui::request_repaint_after(std::chrono::milliseconds(33), "graph traffic flow");
  }
  ImFont* mono = fonts::get(fonts::Face::Mono, 11);
  for (const auto& label : f.traffic_labels) {
    const ImVec2 ts = mono->CalcTextSizeA(10.5f, 1e9f, 0, label.text.c_str());
    const ImVec2 a(label.mid.x - ts.x * 0.5f, label.mid.y - ts.y * 0.5f);
    f.draw->AddRectFilled(ImVec2(a.x - 2, a.y - 2), ImVec2(a.x + ts.x + 2, a.y + ts.y + 2),
                          u32(fade(pal.bg0, 0.9f)), 2);
    f.draw->AddText(mono, 10.5f, a, u32(label.colour), label.text.c_str());
  }
  // A peak of zero selects the waiting text, so this too depends on the value paint_edges stored.
  if (f.traffic_view && !f.showcase) {
    const std::string_view text = i18n::tr(
        f.language, f.max_traffic > 0 ? "graphTrafficLegend" : "graphSizeLegendNetworkWait");
    ImFont* small = fonts::small();
    const ImVec2 ts =
        small->CalcTextSizeA(fonts::kSmall, 1e9f, 0, text.data(), text.data() + text.size());
    const ImVec2 at(f.rect.max_x - ts.x - 10, f.rect.max_y - ts.y - 10);
    f.draw->AddRectFilled(ImVec2(at.x - 4, at.y - 4), ImVec2(at.x + ts.x + 4, at.y + ts.y + 4),
                          u32(fade(pal.bg0, 0.85f)), 3);
    f.draw->AddText(small, fonts::kSmall, at, u32(pal.muted), text.data(),
                    text.data() + text.size());
  }
}

}  // namespace quillfen::graph_canvas
