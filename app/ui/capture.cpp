#include "app/ui/capture.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/bounded_text.hpp"

namespace quillfen::capture {
namespace {

constexpr std::string_view kWindowView = "window";

struct ViewRecord {
  std::string name;
  std::vector<std::string> states;
  std::vector<std::string> icons;
};

struct FrameRecord {
  std::vector<Run> runs;
  std::vector<ViewRecord> views;  // in the order they first showed anything
  std::vector<std::string> scopes;
  bool truncated = false;
};

FrameRecord g_frame;

ViewRecord& view_record(std::string_view name) {
  for (auto& v : g_frame.views)
    if (v.name == name) return v;
  g_frame.views.push_back({std::string(name), {}, {}});
  return g_frame.views.back();
}

std::string_view current_view() {
  return g_frame.scopes.empty() ? kWindowView : std::string_view(g_frame.scopes.back());
}

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// Blanks as a reader takes them: a run of spaces and tabs is one space, and
// a run starts and ends with a visible character.
std::string squeezed(std::string_view s) {
  std::string out;
  for (char c : s) {
    const bool space = c == ' ' || c == '\t' || c == '\r';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void add_run(Run run) {
  if (g_frame.runs.size() >= kMaxRuns) {
    g_frame.truncated = true;
    return;
  }
  if (run.text.size() > kMaxRunBytes) {
    run.text.resize(kMaxRunBytes);
    g_frame.truncated = true;
  }
  view_record(run.view);
  g_frame.runs.push_back(std::move(run));
}

// One draw-list text call as a reader sees it: each of its lines that lies
// inside the clip rectangle, with its box.
void record_draw(ImDrawList* list, const ImFont* font, float size, const ImVec2& pos, ImU32 col,
                 const char* begin, const char* end, float wrap_width, const ImVec4* fine_clip) {
  if (!begin || (col & IM_COL32_A_MASK) == 0) return;
  if (!end) end = begin + std::strlen(begin);
  if (begin == end) return;
  if (!font) font = list->_Data ? list->_Data->Font : nullptr;
  if (size == 0.0f && list->_Data) size = list->_Data->FontSize;
  if (!font || size <= 0.0f) return;
  ImVec4 clip = list->_CmdHeader.ClipRect;
  if (fine_clip) {
    clip.x = std::max(clip.x, fine_clip->x);
    clip.y = std::max(clip.y, fine_clip->y);
    clip.z = std::min(clip.z, fine_clip->z);
    clip.w = std::min(clip.w, fine_clip->w);
  }
  float y = pos.y;
  for (const char* line = begin; line < end;) {
    const char* stop = static_cast<const char*>(std::memchr(line, '\n', end - line));
    if (!stop) stop = end;
    const ImVec2 box = font->CalcTextSizeA(size, FLT_MAX, wrap_width, line, stop);
    const float height = std::max(box.y, size);
    const std::string_view text(line, stop - line);
    if (!blank(text)) {
      // The box of what shows, without the blanks around it: a blank that
      // separates two runs becomes a gap between their boxes, so the line
      // reads with the space. A run cut off by its clip rectangle (a long
      // name in a narrow column) ends where the rectangle does.
      const auto first = text.find_first_not_of(" \t\r");
      const auto last = text.find_last_not_of(" \t\r");
      const float x0 =
          pos.x + font->CalcTextSizeA(size, FLT_MAX, 0, line, line + first).x;
      const float x1 =
          x0 + font->CalcTextSizeA(size, FLT_MAX, wrap_width, line + first, line + last + 1).x;
      if (x1 > clip.x && x0 < clip.z && y + height > clip.y && y < clip.w)
        add_run({std::string(current_view()), list, x0, y, std::min(x1, clip.z), y + height,
                 squeezed(text)});
    }
    y += height;
    line = stop + 1;
  }
}

}  // namespace

namespace detail {

void add_state(std::string_view view, std::string_view word) {
  auto& states = view_record(view.empty() ? current_view() : view).states;
  if (std::find(states.begin(), states.end(), word) == states.end()) states.emplace_back(word);
}

void add_icon(std::string_view name) {
  auto& icons = view_record(current_view()).icons;
  if (icons.size() < kMaxRuns) icons.emplace_back(name);
}

void add_text(std::string_view view, std::string_view text) {
  if (blank(text)) return;
  add_run({std::string(view.empty() ? current_view() : view), nullptr, 0, 0, 0, 0, squeezed(text)});
}

}  // namespace detail

ViewScope::ViewScope(std::string_view view) {
  if (!recording()) return;
  g_frame.scopes.emplace_back(view);
  pushed_ = true;
}

ViewScope::~ViewScope() {
  if (pushed_ && !g_frame.scopes.empty()) g_frame.scopes.pop_back();
}

std::vector<std::string> assemble_lines(std::vector<Run> runs) {
  // The draw lists in the order of their first run; texts added without a
  // draw list are lines of their own, after them.
  std::vector<const void*> lists;
  for (const auto& r : runs)
    if (r.list && std::find(lists.begin(), lists.end(), r.list) == lists.end())
      lists.push_back(r.list);
  std::vector<std::string> out;
  const auto middle = [](const Run& r) { return (r.y0 + r.y1) / 2; };
  // One run's box lies within the other's height: texts set in one band on
  // purpose (a smaller count on its name's baseline, the same font side by
  // side), which nothing else drawn across their height may part. Half a
  // point allows for the rounding of positions.
  const auto nested = [](const Run& a, const Run& b) {
    constexpr float slack = 0.5f;
    return (a.y0 <= b.y0 + slack && b.y1 <= a.y1 + slack) ||
           (b.y0 <= a.y0 + slack && a.y1 <= b.y1 + slack);
  };
  for (const void* list : lists) {
    std::vector<Run> mine;
    for (auto& r : runs)
      if (r.list == list) mine.push_back(std::move(r));
    std::stable_sort(mine.begin(), mine.end(),
                     [&](const Run& a, const Run& b) { return middle(a) < middle(b); });
    std::vector<bool> taken(mine.size(), false);
    float tallest = 0;
    for (const auto& r : mine) tallest = std::max(tallest, r.y1 - r.y0);
    // The first run of `mine` whose middle is not above `y`.
    const auto from = [&](float y) {
      return std::size_t(std::partition_point(mine.begin(), mine.end(),
                                              [&](const Run& r) { return middle(r) < y; }) -
                         mine.begin());
    };
    for (std::size_t i = 0; i < mine.size(); ++i) {
      if (taken[i]) continue;
      // The topmost run left opens the line and takes every run whose middle
      // lies within its height.
      std::vector<std::size_t> line{i};
      taken[i] = true;
      for (std::size_t j = i + 1; j < mine.size() && middle(mine[j]) <= mine[i].y1; ++j)
        if (!taken[j]) {
          taken[j] = true;
          line.push_back(j);
        }
      // A run nested with one on the line joins it too: a header's name and
      // its count, their middles a point apart, stay together when a label
      // of something else a little higher opened the line and its height
      // reached the name's middle only. A run nested with another has its
      // middle within half the tallest height of the other's box.
      const float reach = tallest / 2 + 1;
      for (std::size_t k = 0; k < line.size(); ++k) {
        const Run& member = mine[line[k]];
        for (std::size_t j = from(member.y0 - reach);
             j < mine.size() && middle(mine[j]) <= member.y1 + reach; ++j)
          if (!taken[j] && nested(mine[j], member)) {
            taken[j] = true;
            line.push_back(j);
          }
      }
      std::stable_sort(line.begin(), line.end(), [&](std::size_t a, std::size_t b) {
        return mine[a].x0 < mine[b].x0 || (mine[a].x0 == mine[b].x0 && a < b);
      });
      std::string text;
      const Run* prev = nullptr;
      for (const std::size_t k : line) {
        const Run* r = &mine[k];
        // A text drawn twice a pixel apart (a shadow, a bold stroke) reads once.
        if (prev && prev->text == r->text && std::fabs(prev->x0 - r->x0) < 2 &&
            std::fabs(prev->y0 - r->y0) < 2)
          continue;
        if (prev && r->x0 - prev->x1 > 1.5f) text += ' ';
        text += r->text;
        prev = r;
      }
      out.push_back(std::move(text));
    }
  }
  for (auto& r : runs)
    if (!r.list) out.push_back(std::move(r.text));
  return out;
}

void begin_frame() {
  g_frame = FrameRecord{};
  detail::g_recording = true;
}

namespace {

// Ends the frame being recorded: its record, and each view's lines in the
// order of its views.
std::pair<FrameRecord, std::vector<std::vector<std::string>>> take_frame() {
  detail::g_recording = false;
  FrameRecord frame = std::exchange(g_frame, FrameRecord{});
  std::vector<std::vector<std::string>> lines;
  for (const auto& v : frame.views) {
    std::vector<Run> runs;
    for (auto& r : frame.runs)
      if (r.view == v.name) runs.push_back(std::move(r));
    lines.push_back(assemble_lines(std::move(runs)));
  }
  return {std::move(frame), std::move(lines)};
}

}  // namespace

std::vector<Awaited> parse_awaited(std::string_view json) {
  const auto list = nlohmann::json::parse(json, nullptr, false);
  std::vector<Awaited> out;
  bool readable = list.is_array();
  for (const auto& item : readable ? list : nlohmann::json::array()) {
    readable = item.is_array() && item.size() == 3 &&
               std::all_of(item.begin(), item.end(), [](const auto& v) { return v.is_string(); });
    if (!readable) break;
    out.push_back({item[0], item[1], item[2]});
    readable = out.back().kind == "state" || out.back().kind == "text";
    if (!readable) break;
  }
  if (readable) return out;
  std::fprintf(stderr,
               "capture: QUILLFEN_CAPTURE_AWAIT is no list of [\"state\" or \"text\", view, "
               "value]: the shot waits as long as a hold may\n");
  return {{"unreadable", "", ""}};
}

bool finish_frame_drew(const std::vector<Awaited>& awaited) {
  const auto [frame, lines] = take_frame();
  const auto drew = [&](const Awaited& a) {
    for (std::size_t i = 0; i < frame.views.size(); ++i) {
      const ViewRecord& v = frame.views[i];
      if (!a.view.empty() && v.name != a.view) continue;
      if (a.kind == "state" && std::find(v.states.begin(), v.states.end(), a.value) != v.states.end())
        return true;
      if (a.kind == "text" && std::any_of(lines[i].begin(), lines[i].end(), [&](const auto& l) {
            return l.find(a.value) != std::string::npos;
          }))
        return true;
    }
    return false;
  };
  return std::all_of(awaited.begin(), awaited.end(), drew);
}

std::string finish_frame() {
  auto [frame, lines] = take_frame();
  nlohmann::ordered_json views = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < frame.views.size(); ++i) {
    const ViewRecord& v = frame.views[i];
    views[v.name] = {{"states", v.states}, {"lines", std::move(lines[i])}};
    if (!v.icons.empty()) views[v.name]["icons"] = v.icons;
  }
  const nlohmann::ordered_json record = {{"views", std::move(views)},
                                         {"truncated", frame.truncated}};
  return record.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool mode() {
  const char* path = std::getenv("QUILLFEN_CAPTURE");
  return path && *path;
}

namespace {
bool g_held = false;
}  // namespace

void hold() {
  // QUILLFEN_CAPTURE_HOLD=off: the shot is of the waiting itself (a server
  // that never answers), taken when the warm-up ends.
  static const bool on = mode() && preset("QUILLFEN_CAPTURE_HOLD") != "off";
  if (on) g_held = true;
}

bool take_hold() {
  return std::exchange(g_held, false);
}

bool draws_every_frame() {
  static const bool all = !mode() || preset("QUILLFEN_CAPTURE_DRAW") == "all";
  return all;
}

std::optional<std::string> preset(const char* name) {
  if (!mode()) return std::nullopt;
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string text(v);
  if (bounded_text::valid_utf8(text) != text) return std::nullopt;
  return text;
}

std::string record_path(std::string_view screenshot) {
  std::filesystem::path p{std::string(screenshot)};
  if (p.extension() == ".json")
    p += ".json";
  else
    p.replace_extension(".json");
  return p.string();
}

}  // namespace quillfen::capture

// The draw list's two text calls, as the link redirects them (see the
// header): recorded in a shot frame, then drawn by the toolkit's own code.
extern "C" {
void __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
    ImDrawList* self, const ImFont* font, float size, const ImVec2& pos, ImU32 col,
    const char* begin, const char* end, float wrap_width, const ImVec4* fine_clip);
void __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList* self, const ImVec2& pos,
                                                      ImU32 col, const char* begin,
                                                      const char* end);

void __wrap__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
    ImDrawList* self, const ImFont* font, float size, const ImVec2& pos, ImU32 col,
    const char* begin, const char* end, float wrap_width, const ImVec4* fine_clip) {
  if (quillfen::capture::recording())
    quillfen::capture::record_draw(self, font, size, pos, col, begin, end, wrap_width, fine_clip);
  __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
      self, font, size, pos, col, begin, end, wrap_width, fine_clip);
}

void __wrap__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList* self, const ImVec2& pos,
                                                      ImU32 col, const char* begin,
                                                      const char* end) {
  if (quillfen::capture::recording())
    quillfen::capture::record_draw(self, nullptr, 0.0f, pos, col, begin, end, 0.0f, nullptr);
  __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(self, pos, col, begin, end);
}
}
