/*
 * Draws a chart in a fixed order: space and legend first, then grid and ticks, then series,
 * reference lines over them, and last the hover read-out. x_pixel() and y_pixel() turn values into
 * screen positions for all of these, so points, lines and marker agree. Each series passes through
 * reduce_to_columns() before drawing, while the hover search uses the full data, so the read-out
 * names a real sample. Apart from one scratch buffer per thread, nothing is kept between calls.
 */
#include "app/ui/plot.hpp"

#include <algorithm>
#include <cmath>

namespace quillfen::plot {

namespace {

// Maps x linearly and pins values outside the view to its edges: 5 in a view of 0 to 10 over
// pixels 100 to 300 gives 200, and 12 gives 300. An empty view or a non-finite x lands on the left
// edge, which also keeps the division from meeting zero.
float x_pixel(double x, double min, double max, float left, float right) {
  if (!(max > min) || !std::isfinite(x)) return left;
  const double t = std::clamp((x - min) / (max - min), 0.0, 1.0);
  return left + static_cast<float>(t) * (right - left);
}

// A horizontal line from x0 to x1, solid, dashed or dotted.
void horizontal(ImDrawList* dl, float x0, float x1, float y, const RefLine& line) {
  // The loops below advance by the pattern, so a zero or negative one would never end; such a line
  // is drawn solid.
  if (line.style == LineStyle::Solid || line.pattern <= 0) {
    dl->AddLine(ImVec2(x0, y), ImVec2(x1, y), line.colour, line.width);
    return;
  }
  if (line.style == LineStyle::Dashed) {
    // Dash and gap are equally long, and the last dash is cut at x1: from 0 to 25 with pattern 10,
    // the dashes are 0 to 10 and 20 to 25.
    for (float x = x0; x < x1; x += 2 * line.pattern)
      dl->AddLine(ImVec2(x, y), ImVec2(std::min(x + line.pattern, x1), y), line.colour, line.width);
    return;
  }
  for (float x = x0; x <= x1; x += line.pattern)
    dl->AddCircleFilled(ImVec2(x, y), std::max(line.width, 1.0f), line.colour, 6);
}

// Replaces the colour's own alpha instead of scaling it; 0.5 is rounded to 128.
ImU32 with_alpha(ImU32 colour, float alpha) {
  const auto a = static_cast<unsigned>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f + 0.5f);
  return (colour & ~IM_COL32_A_MASK) | (static_cast<ImU32>(a) << IM_COL32_A_SHIFT);
}

// The index of the point nearest to x in an ascending list.
std::optional<std::size_t> nearest(std::span<const double> xs, double x) {
  if (xs.empty()) return std::nullopt;
  auto it = std::lower_bound(xs.begin(), xs.end(), x);
  // x lies beyond the last point, so that one is the nearest.
  if (it == xs.end()) return xs.size() - 1;
  std::size_t i = static_cast<std::size_t>(it - xs.begin());
  // lower_bound gives the first point not below x, so only its left neighbour can be nearer. A tie
  // goes to the left: for 5 between 0 and 10, the point at 0 wins.
  if (i > 0 && std::abs(xs[i - 1] - x) <= std::abs(xs[i] - x)) --i;
  return i;
}

}  // namespace

float y_pixel(double y, double min, double max, float top, float bottom) {
  // The NaN test has to be explicit, since NaN fails every comparison and would otherwise reach
  // the arithmetic below.
  if (!(max > min) || std::isnan(y) || y <= min) return bottom;
  if (y >= max) return top;
  // Pixels grow downwards, so the share is taken off the bottom: 25 in a view of 0 to 100 over
  // pixels 0 to 200 gives 150.
  return bottom - static_cast<float>((y - min) / (max - min)) * (bottom - top);
}

void reduce_to_columns(std::span<const double> xs, std::span<const double> ys, const Axis& x,
                       const Axis& y, ImVec2 min, ImVec2 max, std::vector<ImVec2>& out) {
  // Cleared before the empty check, so a reused buffer never shows the previous series' points.
  out.clear();
  const std::size_t n = std::min(xs.size(), ys.size());
  if (n == 0) return;
  auto first = std::lower_bound(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(n), x.min);
  auto last = std::upper_bound(first, xs.begin() + static_cast<std::ptrdiff_t>(n), x.max);
  std::size_t from = static_cast<std::size_t>(first - xs.begin());
  std::size_t to = static_cast<std::size_t>(last - xs.begin());
  // One point outside the view is kept on each side; x_pixel() pins it to the edge, with its own
  // y.
  if (from > 0) --from;
  if (to < n) ++to;
  int column = -1;
  ImVec2 low, high;
  std::size_t low_i = 0, high_i = 0;
  auto flush = [&] {
    if (column < 0) return;
    // A column with one point, or with all its points at one height, yields a single vertex.
    if (low_i == high_i) {
      out.push_back(low);
    } else if (low_i < high_i) {
      out.push_back(low);
      out.push_back(high);
    } else {
      out.push_back(high);
      out.push_back(low);
    }
  };
  for (std::size_t i = from; i < to; ++i) {
    const float px = x_pixel(xs[i], x.min, x.max, min.x, max.x);
    const float py = y_pixel(ys[i], y.min, y.max, min.y, max.y);
    const int c = static_cast<int>(std::floor(px));
    // Ascending xs bring all points of a column together, so a new column number means the
    // previous one is complete. Heights 50, 80 and 20 in one column leave low at 80 and high at
    // 20, written in that order because 80 came first.
    if (c != column) {
      flush();
      column = c;
      low = high = ImVec2(px, py);
      low_i = high_i = i;
      continue;
    }
    // Screen y grows downwards: the lowest value has the largest y.
    if (py > low.y) low = ImVec2(px, py), low_i = i;
    if (py < high.y) high = ImVec2(px, py), high_i = i;
  }
  // The last column has no successor to trigger its output.
  flush();
}

std::vector<double> grid_values(double min, double max, double step) {
  std::vector<double> out;
  if (!(step > 0) || !std::isfinite(step) || !std::isfinite(min) || !std::isfinite(max)) return out;
  // The small allowance keeps a multiple that rounding puts just above min / step. With min 3 and
  // step 5, the first multiple is 1, so the values start at 5.
  const double start = std::ceil(min / step - 1e-6);
  for (double k = start;; k += 1) {
    // Multiplying afresh avoids the error that repeated adding of step would build up.
    const double v = k * step;
    // The size test comes before the push, so a tiny step ends after at most 1001 values.
    if (v > max + step * 1e-6 || out.size() > 1000) break;
    out.push_back(v);
  }
  return out;
}

std::optional<Hover> draw(const Spec& spec, std::span<const Series> series,
                          std::span<const RefLine> lines,
                          const std::function<std::vector<std::string>(const Hover&)>& label) {
  // The button below has the same label in every chart, so spec.id is what tells charts in one
  // window apart. It must be matched by the PopID() at the end.
  ImGui::PushID(spec.id);
  const Style& st = spec.style;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = spec.width > 0 ? spec.width : ImGui::GetContentRegionAvail().x;
  const float legend_h = lines.empty() ? 0 : ImGui::GetTextLineHeight() + 4;
  const ImVec2 total(std::max(width, 60.0f), std::max(spec.height, 40.0f));
  // Reserves the chart's space in the layout and supplies the hover state; everything visible is
  // painted over it.
  ImGui::InvisibleButton("##plot", total);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();

  const ImVec2 pmin(origin.x + st.y_axis_width, origin.y + legend_h + 4);
  const ImVec2 pmax(origin.x + total.x - 4, origin.y + total.y - st.x_axis_height);
  dl->AddRect(pmin, pmax, st.frame);

  // Legend of the reference lines, above the plot area.
  float lx = pmin.x;
  for (const auto& line : lines) {
    const float cy = origin.y + legend_h / 2;
    RefLine sample = line;
    // The sample is only 18 wide, so a long pattern is shortened to show its style: dashes at 0 to
    // 4, 8 to 12 and 16 to 18.
    sample.pattern = std::min(line.pattern, 4.0f);
    horizontal(dl, lx, lx + 18, cy, sample);
    lx += 22;
    dl->AddText(ImVec2(lx, origin.y), st.text, line.name.c_str());
    lx += ImGui::CalcTextSize(line.name.c_str()).x + 14;
  }

  // Grid and tick texts.
  dl->PushClipRect(origin, ImVec2(origin.x + total.x, origin.y + total.y), true);
  for (double v : grid_values(spec.y.min, spec.y.max, spec.y.grid_step)) {
    const float py = y_pixel(v, spec.y.min, spec.y.max, pmin.y, pmax.y);
    dl->AddLine(ImVec2(pmin.x, py), ImVec2(pmax.x, py), st.grid);
    if (spec.y.tick_text) {
      const std::string t = spec.y.tick_text(v);
      const ImVec2 size = ImGui::CalcTextSize(t.c_str());
      dl->AddText(ImVec2(pmin.x - size.x - 4, py - size.y / 2), st.text, t.c_str());
    }
  }
  // At least two ticks are needed, as the spacing divides by x_ticks - 1; six ticks over 0 to 10
  // stand at 0, 2, 4, 6, 8 and 10.
  if (st.x_ticks > 1 && spec.x.max > spec.x.min) {
    for (int i = 0; i < st.x_ticks; ++i) {
      const double v = spec.x.min + (spec.x.max - spec.x.min) * i / (st.x_ticks - 1);
      const float px = x_pixel(v, spec.x.min, spec.x.max, pmin.x, pmax.x);
      dl->AddLine(ImVec2(px, pmax.y), ImVec2(px, pmax.y + 3), st.frame);
      if (!spec.x.tick_text) continue;
      const std::string t = spec.x.tick_text(v);
      const ImVec2 size = ImGui::CalcTextSize(t.c_str());
      const float tx = std::clamp(px - size.x / 2, pmin.x - 8, pmax.x - size.x);
      dl->AddText(ImVec2(tx, pmax.y + 3), st.text, t.c_str());
    }
  }
  dl->PopClipRect();

  // Series, then the reference lines over them.
  dl->PushClipRect(pmin, pmax, true);
  // Keeps its capacity across series and frames, so redrawing rarely allocates.
  thread_local std::vector<ImVec2> points;
  for (const auto& s : series) {
    reduce_to_columns(s.xs, s.ys, spec.x, spec.y, pmin, pmax, points);
    if (points.empty()) continue;
    if (s.fill_alpha > 0) {
      const ImU32 fill = with_alpha(s.colour, s.fill_alpha);
      for (std::size_t i = 1; i < points.size(); ++i) {
        const ImVec2 a = points[i - 1], b = points[i];
        // The low and high point of a column can share almost the same x, leaving no area to fill
        // between them.
        if (b.x - a.x < 0.01f) continue;
        dl->AddQuadFilled(a, b, ImVec2(b.x, pmax.y), ImVec2(a.x, pmax.y), fill);
      }
    }
    // A polyline needs two points, so a lone sample is shown as a dot.
    if (points.size() == 1)
      dl->AddCircleFilled(points[0], s.width + 1, s.colour, 8);
    else
      dl->AddPolyline(points.data(), static_cast<int>(points.size()), s.colour, 0, s.width);
  }
  for (const auto& line : lines) {
    // y_pixel() would pin a line outside the view to an edge, where it would read as a wrong
    // value.
    if (!std::isfinite(line.y) || line.y < spec.y.min || line.y > spec.y.max) continue;
    horizontal(dl, pmin.x, pmax.x, y_pixel(line.y, spec.y.min, spec.y.max, pmin.y, pmax.y), line);
  }
  dl->PopClipRect();

  std::optional<Hover> hover;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The button also covers the legend and the axis texts, so the pointer is tested against the
  // plot area itself.
  if (hovered && mouse.x >= pmin.x && mouse.x <= pmax.x && mouse.y >= pmin.y && mouse.y <= pmax.y &&
      spec.x.max > spec.x.min) {
    dl->AddLine(ImVec2(mouse.x, pmin.y), ImVec2(mouse.x, pmax.y), st.crosshair);
    dl->AddLine(ImVec2(pmin.x, mouse.y), ImVec2(pmax.x, mouse.y), st.crosshair);
    // The inverse of x_pixel(): a pointer halfway across a view of 0 to 10 gives 5.
    const double x =
        spec.x.min + (mouse.x - pmin.x) / (pmax.x - pmin.x) * (spec.x.max - spec.x.min);
    for (std::size_t k = 0; k < series.size() && !hover; ++k) {
      const auto& s = series[k];
      // Cutting xs to the shorter length makes the index valid in both spans.
      auto i = nearest(s.xs.first(std::min(s.xs.size(), s.ys.size())), x);
      if (!i) continue;
      hover = Hover{k, *i, s.xs[*i], s.ys[*i]};
    }
    if (hover && label) {
      const auto& s = series[hover->series];
      const ImVec2 at(x_pixel(hover->x, spec.x.min, spec.x.max, pmin.x, pmax.x),
                      y_pixel(hover->y, spec.y.min, spec.y.max, pmin.y, pmax.y));
      dl->AddCircleFilled(at, 3.5f, s.colour, 10);
      const std::vector<std::string> text = label(*hover);
      ImVec2 size(0, 0);
      for (const auto& t : text) {
        const ImVec2 ts = ImGui::CalcTextSize(t.c_str());
        size.x = std::max(size.x, ts.x);
        size.y += ts.y;
      }
      ImVec2 box(mouse.x + 12, mouse.y + 12);
      // Near the right or lower edge the box moves to the other side of the pointer, with a gap.
      if (box.x + size.x + 12 > pmax.x) box.x = mouse.x - size.x - 20;
      if (box.y + size.y + 8 > pmax.y) box.y = mouse.y - size.y - 20;
      ImDrawList* fg = ImGui::GetForegroundDrawList();
      fg->AddRectFilled(box, ImVec2(box.x + size.x + 12, box.y + size.y + 8), st.label_fill, 4);
      fg->AddRect(box, ImVec2(box.x + size.x + 12, box.y + size.y + 8), st.frame, 4);
      float ty = box.y + 4;
      for (const auto& t : text) {
        fg->AddText(ImVec2(box.x + 6, ty), st.text, t.c_str());
        ty += ImGui::CalcTextSize(t.c_str()).y;
      }
    }
  }
  ImGui::PopID();
  return hover;
}

}  // namespace quillfen::plot
