/*
 * Draws the logs tab for one frame and turns clicks and typing into changes of `LogsTabState`,
 * which the drawing functions share. With no pod chosen only the pod picker appears. Otherwise the
 * frame runs in a fixed order: header, compiled patterns, filtered lists, toolbar, filter row,
 * status texts, then the list. Search and filter edits made in the toolbar or filter row therefore
 * show in the list from the next frame, while scroll requests are stored and consumed by the list
 * later in the same frame. The list lays out only the rows in view and reserves the full height
 * for its scroll bar.
 */
#include "app/logs/logs_tab.hpp"

#include "app/logs/logs_history.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

#include "app/logs/log_pickers.hpp"
#include "app/logs/log_render.hpp"
#include "app/logs/podtools.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/widgets.hpp"
#include "core/api_client/resource.hpp"
#include "core/logs/log_export.hpp"
#include "core/logs/utf8.hpp"
#include "core/text.hpp"
#include "core/workloads/patches.hpp"

namespace quillfen::logs {

namespace {

using Kind = LogsStatus::Kind;

// Returns an owned string, so callers can take `c_str()` for ImGui or append an id suffix to it.
std::string tx(i18n::Language l, std::string_view key) {
  return std::string(i18n::tr(l, key));
}

using palette::P;

// Looks the colour up in the current palette at each call, so nothing needs rebuilding when the
// palette changes. The switch has no default case, and the return after it covers a value outside
// the enum.
ImU32 tone_colour(Tone t) {
  const auto& p = P();
  switch (t) {
    case Tone::Text:
      return p.text.u32();
    case Tone::Muted:
      return p.muted.u32();
    case Tone::Red:
      return p.red.u32();
    case Tone::Amber:
      return p.amber.u32();
    case Tone::Green:
      return p.green.u32();
    case Tone::Accent:
      return p.accent.u32();
    case Tone::Border:
      return p.border.u32();
  }
  return p.text.u32();
}

void label(std::string_view text, ImFont* font, ImU32 colour) {
  widgets::text(text, font, colour, false);
}

// A one-line text field over a std::string.
bool text_field(const char* id, std::string& value, const char* hint, float width,
                std::optional<ImU32> colour = std::nullopt, bool* entered = nullptr) {
  // The field edits a fixed buffer of 1,023 bytes and a closing zero. A longer value is shown cut,
  // and the string itself stays whole until an edit replaces it with the buffer's text.
  char buf[1024];
  std::size_t n = std::min(value.size(), sizeof buf - 1);
  std::memcpy(buf, value.data(), n);
  buf[n] = 0;
  ImGui::SetNextItemWidth(width);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  bool changed = ImGui::InputTextWithHint(id, hint, buf, sizeof buf);
  if (colour) ImGui::PopStyleColor();
  // ImGui's item queries refer to the last widget, so this must directly follow the input box.
  // Losing focus alone would also be true after a click elsewhere; the key test leaves only Enter.
  if (entered)
    *entered =
        ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
  if (changed) value = buf;
  return changed;
}

// Decodes the code point at `i` and moves `i` past it; `i` must be below `s.size()`. For the bytes
// E2 94 82 the length is 3, the lead byte gives 2, then 2 * 64 + 0x14 = 0x94, then 0x94 * 64 + 2 =
// 0x2502.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = utf8_length(c);
  // A sequence cut off by the end of the text is shortened, so the loop below never reads past the
  // view. A lead byte left alone there is returned as its own value.
  if (i + len > s.size()) len = s.size() - i;
  std::uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// Lays out (and, with a draw list, draws) a rendered line from `pos`; with
// a wrap width, breaks rows at that width. Returns the size taken.
ImVec2 layout_line(ImDrawList* dl, ImFont* font, ImVec2 pos, const RenderedLine& line, float wrap) {
  // `x` and `y` run on across the sections, so a row may hold several colours and a section may
  // span several rows. Measuring and drawing share this code, which keeps cached heights in step
  // with what is drawn.
  const float size = font->FontSize;
  float x = 0, y = 0, widest = 0;
  for (const auto& sec : line.sections) {
    std::string_view t = std::string_view(line.text).substr(sec.begin, sec.end - sec.begin);
    std::size_t run_start = 0;
    float run_x = x;
    // Draws the pending run, `run_start` up to `end`, in one call. The highlight box ends at the
    // current `x`, so a run must be flushed before `x` and `y` move on to the next row.
    auto flush = [&](std::size_t end) {
      if (!dl || end <= run_start) return;
      const char* b = t.data() + run_start;
      const char* e = t.data() + end;
      ImVec2 at(pos.x + run_x, pos.y + y);
      if (sec.highlight)
        dl->AddRectFilled(at, ImVec2(pos.x + x, at.y + size), tone_colour(sec.background));
      dl->AddText(font, size, at, tone_colour(sec.colour), b, e);
    };
    std::size_t i = 0;
    while (i < t.size()) {
      std::size_t at = i;
      auto cp = next_code_point(t, i);
      // The advance of U+FFFD stands in for code points above 0xFFFF, since a 16-bit `ImWchar`
      // would cut them down to an unrelated character.
      float adv = font->GetCharAdvance(static_cast<ImWchar>(cp > 0xFFFF ? 0xFFFD : cp));
      // With a wrap width of 20 and advances of 7, two characters take 14 and the third would
      // reach 21, so it starts a new row. The test `x > 0` puts at least one character on each
      // row, so a very narrow width leaves no blank rows.
      if (wrap > 0 && x + adv > wrap && x > 0) {
        flush(at);
        widest = std::max(widest, x);
        x = 0;
        y += size;
        run_start = at;
        run_x = 0;
      }
      x += adv;
    }
    flush(t.size());
  }
  widest = std::max(widest, x);
  // `y` is the top of the last row, so one more text height completes the size: three rows of 13
  // give 26 + 13 = 39. An empty line still takes one row.
  return ImVec2(widest, y + size);
}

// Belongs to the widget submitted last, so call it straight after that widget.
void tooltip(std::string_view text) {
  if (ImGui::IsItemHovered()) widgets::tooltip(text);
}

// ---------------------------------------------------------------------------
// Pickers

std::string restarts_text(i18n::Language l, const pod_inspect::PodContainerEntry& c) {
  std::string out = c.name;
  if (c.restart_count > 0) {
    std::string count = std::to_string(c.restart_count);
    out += "  " + i18n::tr_args(l, "podToolsRestarts", {{"count", count}});
  }
  return out;
}

// Amber marks a container that is not running.
void restarts_label(i18n::Language l, const pod_inspect::PodContainerEntry& c) {
  label(restarts_text(l, c), fonts::get(fonts::Face::Regular, 13),
        c.running ? P().text.u32() : P().amber.u32());
}

void pod_picker(i18n::Language l, const PodSnapshot* snapshot, LogsTabState& state) {
  std::vector<std::pair<std::string, std::string>> pods;
  // Works on a copy, since the snapshot is read-only here. Until its rows are ready the list is
  // empty, but a pod can still be typed in the fields.
  if (snapshot && snapshot->rows_ready) pods = snapshot->pods;
  // The pairs hold pod name and namespace. The stable sort by name keeps pods of the same name in
  // the snapshot's order, so the entries do not swap places between frames.
  std::stable_sort(pods.begin(), pods.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  label(tx(l, "pod"), fonts::get(fonts::Face::Regular, 13), P().muted.u32());
  ImGui::SameLine();
  ImGui::SetNextItemWidth(220);
  if (ImGui::BeginCombo("##logs-pod-picker", state.pod_input.c_str())) {
    // The index is pushed as an id because pods in different namespaces can share a name, and
    // equal labels would otherwise share one ImGui id.
    for (std::size_t i = 0; i < pods.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(pods[i].first.c_str(), pods[i].first == state.pod_input)) {
        // A choice fills both fields, so pod and namespace match. Nothing is opened until the
        // button is pressed.
        state.pod_input = pods[i].first;
        state.namespace_input = pods[i].second;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  text_field("##logs-pod", state.pod_input, "", 200);
  ImGui::SameLine();
  label(tx(l, "namespace"), fonts::get(fonts::Face::Regular, 13), P().muted.u32());
  ImGui::SameLine();
  text_field("##logs-namespace", state.namespace_input, "", 140);
  ImGui::SameLine();
  // The trimmed copies are what gets checked and opened; the fields keep the text as typed.
  std::string pod(text::trim(state.pod_input)), ns(text::trim(state.namespace_input));
  auto invalid = typed_pod_error(ns, pod);
  bool enabled = snapshot && snapshot->context && !pod.empty() && !ns.empty() && !invalid;
  ImGui::BeginDisabled(!enabled);
  // Testing `enabled` again guards the dereference of `snapshot->context`, which is known to be
  // set only when it holds.
  if (widgets::button(tx(l, "viewLogs"), "logs-view").clicked && enabled)
    open_pod_logs(state, *snapshot->context, ns, pod, std::nullopt);
  ImGui::EndDisabled();
  // The error waits until both fields have text, so a half-filled form is not marked as wrong.
  if (invalid && !pod.empty() && !ns.empty()) label(*invalid, fonts::small(), P().red.u32());
}

// What the user asked for in the header. `container_picker` only reports it; `logs_tab_ui` changes
// the state and restarts the stream once the header is drawn.
struct HeaderResult {
  std::optional<std::string> chosen;
  bool previous_toggled = false;
};

HeaderResult container_picker(i18n::Language l, LogsTabState& state) {
  HeaderResult out;
  // `state.target` must be set; `logs_tab_ui` returns before this call when it is not.
  const auto& t = *state.target;
  label(tx(l, "panelLogs"), fonts::heading(), P().text.u32());
  ImGui::SameLine();
  label(t.pod, fonts::get(fonts::Face::Mono, 13), P().text.u32());
  ImGui::SameLine();
  label(t.ns, fonts::get(fonts::Face::Mono, 11), P().muted.u32());
  ImGui::SameLine();
  label(t.context, fonts::get(fonts::Face::Mono, 11), P().muted.u32());
  // A choice needs at least two containers. A single one is shown as plain text, and an empty list
  // shows nothing.
  if (state.containers.size() >= 2) {
    ImGui::SameLine();
    // The two lists run in parallel: entry i of `labels` carries the restart count, entry i of
    // `names` is the bare container name.
    std::vector<std::string> labels, names;
    for (const auto& c : state.containers) {
      labels.push_back(restarts_text(l, c));
      names.push_back(c.name);
    }
    std::string current = state.container.value_or("");
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##logs-container", current.c_str())) {
      container_entries(labels, names, current, out.chosen);
      ImGui::EndCombo();
    }
  } else if (state.containers.size() == 1) {
    ImGui::SameLine();
    restarts_label(l, state.containers.front());
  }
  ImGui::SameLine();
  // Stays null when no container is chosen or the chosen name is not in the list.
  const pod_inspect::PodContainerEntry* entry = nullptr;
  if (state.container)
    for (const auto& c : state.containers)
      if (c.name == *state.container) entry = &c;
  // Previous logs are offered for a container that has restarted. The box also stays enabled while
  // it is ticked, so it can always be switched off again, even if the entry is not found.
  bool enabled = (entry && entry->restart_count > 0) || state.previous;
  // The checkbox edits a copy, because the real flag has to change together with a stream restart,
  // which the caller does.
  bool previous = state.previous;
  ImGui::BeginDisabled(!enabled);
  if (ImGui::Checkbox(tx(l, "previous").c_str(), &previous)) out.previous_toggled = true;
  ImGui::EndDisabled();
  // Disabled widgets normally report no hover; the flag keeps the explanation available while the
  // box is greyed.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    widgets::tooltip(tx(l, "previousContainerLogs"));
  ImGui::SameLine();
  ImFont* small = fonts::small();
  switch (state.status.kind) {
    case Kind::Connecting:
      widgets::spinner(12);
      ImGui::SameLine();
      label(tx(l, "loading"), small, P().muted.u32());
      break;
    case Kind::Streaming:
      label(tx(l, "streamingEnabled"), small, P().green.u32());
      break;
    case Kind::Paused:
      label(tx(l, "streamingDisabled"), small, P().muted.u32());
      break;
    case Kind::Ended:
    case Kind::PodGone:
      label(tx(l, "streamingDisabled"), small, P().amber.u32());
      break;
    case Kind::HistoryLoading:
      widgets::spinner(12);
      ImGui::SameLine();
      label(tx(l, "logsLoadingHistory"), small, P().muted.u32());
      break;
    // The `SameLine` before the switch leaves the row open. Kinds without a text here must close
    // it, or the next widget would land in the header.
    default:
      ImGui::NewLine();
      break;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Toolbar

bool arrow(const char* id, bool up, bool enabled, std::string_view hover) {
  ImVec2 pos = ImGui::GetCursorScreenPos();
  // A disabled arrow keeps its place and its tooltip but never reports a click.
  bool clicked = ImGui::InvisibleButton(id, ImVec2(18, 18)) && enabled;
  bool hovered = ImGui::IsItemHovered();
  tooltip(hover);
  ImU32 colour = !enabled ? P().border.u32() : hovered ? P().text.u32() : P().muted.u32();
  ImVec2 c(pos.x + 9, pos.y + 9);
  auto* dl = ImGui::GetWindowDrawList();
  if (up)
    dl->AddTriangleFilled(ImVec2(c.x - 5, c.y + 4), ImVec2(c.x + 5, c.y + 4), ImVec2(c.x, c.y - 4),
                          colour);
  else
    dl->AddTriangleFilled(ImVec2(c.x - 5, c.y - 4), ImVec2(c.x + 5, c.y - 4), ImVec2(c.x, c.y + 4),
                          colour);
  return clicked;
}

bool icon_button(widgets::Icon icon, const char* id, std::string_view hover, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  bool clicked = widgets::icon_image(icon).button(id, hover);
  ImGui::EndDisabled();
  return clicked && enabled;
}


// The "Cluster history" menu: strong and in the accent colour while stored
// lines are shown.
void history_menu(i18n::Language l, LogsTabState& state) {
  // Read once, so that the pushes before the button and the pops after it stay paired.
  const bool shown = state.status.kind == Kind::HistoryShown;
  if (shown) ImGui::PushStyleColor(ImGuiCol_Text, P().accent.u32());
  if (shown) ImGui::PushFont(fonts::strong());
  const bool open = ImGui::Button((tx(l, "logsClusterHistory") + "##logs-history").c_str());
  if (shown) ImGui::PopFont();
  if (shown) ImGui::PopStyleColor();
  tooltip(tx(l, "logsClusterHistoryHint"));
  // `OpenPopup` and `BeginPopup` must use the same name at the same id level, or the menu would
  // not appear.
  if (open) ImGui::OpenPopup("logs-history-menu");
  if (ImGui::BeginPopup("logs-history-menu")) {
    history_window_item(l, state);
    ImGui::EndPopup();
  }
}

void history_status_line(i18n::Language l, LogsTabState& state) {
  ImFont* small = fonts::small();
  if (state.status.kind == Kind::HistoryNoCollector) {
    label(tx(l, "logsHistoryNoCollector"), small, P().amber.u32());
    return;
  }
  if (state.status.kind != Kind::HistoryShown) return;
  const std::string window = i18n::tr_args(l, "diagTimelineWindowHours",
                                           {{"count", std::to_string(state.status.hours)}});
  // Counts all lines held in the ring, whatever the filters hide.
  const std::string count = std::to_string(state.lines.size());
  label(i18n::tr_args(l, "logsHistoryShown", {{"count", count}, {"window", window}}), small,
        state.status.truncated ? P().amber.u32() : P().muted.u32());
  if (state.status.truncated) {
    ImGui::SameLine();
    label("\u00B7 " + tx(l, "logsHistoryTruncated"), small, P().amber.u32());
  }
}

void toolbar_row(i18n::Language l, LogsTabState& state) {
  // These lists were built by `logs_tab_ui` earlier in the frame, so they still answer the search
  // text from before any typing handled below.
  const auto& matches = state.shown.matches();
  const auto& shown = state.shown.shown();
  const bool invalid = state.search_pattern.invalid();
  bool entered = false;
  // The flag works once. `SetKeyboardFocusHere` acts on the next widget, so it has to come just
  // before the search box.
  if (std::exchange(state.focus_search, false)) ImGui::SetKeyboardFocusHere();
  if (text_field("##logs-search", state.search_text, tx(l, "regexFilter").c_str(), 220,
                 invalid ? std::optional<ImU32>(P().red.u32()) : std::nullopt, &entered)) {
    state.current_match = 0;
    // The lists follow the new text from the next frame on; the first hit
    // is brought into view then.
    state.scroll_to_first_match = true;
  }
  // The match status has a slot of its own, as wide as its widest text,
  // and the arrows and the switch are always there (greyed without a
  // search): nothing after the box moves while the counts change or a
  // search is typed.
  ImFont* small = fonts::small();
  const std::string widest =
      i18n::tr_args(l, "podToolsMatchOf", {{"current", "88888"}, {"total", "88888"},
                                           {"lines", "88888"}});
  const float slot = small->CalcTextSizeA(small->FontSize, FLT_MAX, 0, widest.c_str()).x;
  ImGui::SameLine();
  const float slot_x = ImGui::GetCursorPosX();
  const bool searching = !state.search_text.empty() && !invalid;
  if (!state.search_text.empty()) {
    if (invalid) {
      label(tx(l, "invalidRegex"), small, P().red.u32());
    } else {
      // `current_match` counts from zero: index 2 of 12 matches is shown as the third. The line
      // total is that of the ring, not of the filtered list.
      std::string status =
          matches.empty() ? tx(l, "noResults")
                          : i18n::tr_args(l, "podToolsMatchOf",
                                          {{"current", std::to_string(state.current_match + 1)},
                                           {"total", std::to_string(matches.size())},
                                           {"lines", std::to_string(state.lines.size())}});
      label(status, small, P().muted.u32());
    }
    // Jumps to a fixed position instead of following the text: with the slot at 240, a width of
    // 150 and a spacing of 8, the arrows start at 398 for each status text. The dummy in the other
    // branch leads to the same place.
    ImGui::SameLine(slot_x + slot + ImGui::GetStyle().ItemSpacing.x);
  } else {
    ImGui::Dummy(ImVec2(slot, 1));
    ImGui::SameLine();
  }
  bool clicked_prev =
      arrow("##logs-prev", true, searching && !matches.empty(), tx(l, "podToolsPreviousMatch"));
  ImGui::SameLine(0, 2);
  bool clicked_next =
      arrow("##logs-next", false, searching && !matches.empty(), tx(l, "podToolsNextMatch"));
  ImGui::SameLine();
  ImGui::BeginDisabled(!searching);
  ImGui::Checkbox(tx(l, "podToolsOnlyMatches").c_str(), &state.filters.only_matches);
  ImGui::EndDisabled();
  if (!matches.empty() && (clicked_prev || clicked_next || entered)) {
    // Enter steps forward and Shift+Enter back; the arrows do the same with the mouse.
    bool back = clicked_prev || (entered && ImGui::GetIO().KeyShift);
    state.current_match = step_match(state.current_match, matches.size(), back);
    // `matches` holds row numbers within the shown list, not ring positions, which is what `ToRow`
    // expects.
    state.scroll_request =
        LogScrollRequest{LogScrollRequest::Kind::ToRow, matches[state.current_match]};
    if (entered) state.focus_search = true;  // Enter can be pressed again
  }
  ImGui::SameLine();
  ImGui::TextDisabled("|");
  ImGui::SameLine();
  bool live = state.status.kind == Kind::Connecting || state.status.kind == Kind::Streaming;
  if (widgets::selectable_button(live, tx(l, "podToolsLive")).clicked) toggle_live(state);
  tooltip(tx(l, live ? "podToolsPause" : "podToolsResume"));
  ImGui::SameLine();
  history_menu(l, state);
  ImGui::SameLine();
  // The page and end buttons only store a request. `log_list` carries it out, since scrolling must
  // happen inside the list's own child window.
  if (icon_button(widgets::Icon::PageUp, "logs-page-up", tx(l, "podToolsPageUp"), true))
    state.scroll_request = LogScrollRequest{LogScrollRequest::Kind::PageUp, 0};
  ImGui::SameLine();
  if (icon_button(widgets::Icon::PageDown, "logs-page-down", tx(l, "podToolsPageDown"), true))
    state.scroll_request = LogScrollRequest{LogScrollRequest::Kind::PageDown, 0};
  ImGui::SameLine();
  if (icon_button(widgets::Icon::Follow, "logs-follow", tx(l, "podToolsJumpToEnd"), true))
    state.scroll_request = LogScrollRequest{LogScrollRequest::Kind::ToEnd, 0};
  ImGui::SameLine();
  ImGui::TextDisabled("|");
  ImGui::SameLine();
  if (widgets::selectable_button(state.pretty, tx(l, "logsPretty")).clicked)
    state.pretty = !state.pretty;
  tooltip(tx(l, "logsPrettyHint"));
  ImGui::SameLine();
  if (widgets::selectable_button(state.wrap, tx(l, "podToolsWrap")).clicked)
    state.wrap = !state.wrap;
  ImGui::SameLine();
  if (widgets::selectable_button(state.show_time, tx(l, "time")).clicked)
    state.show_time = !state.show_time;
  ImGui::SameLine();
  ImGui::TextDisabled("|");
  ImGui::SameLine();
  const bool any = !state.lines.empty();
  ImGui::BeginDisabled(!any);
  if (widgets::button(tx(l, "copy"), "logs-copy").clicked && any) {
    // Copies just the lines the filters leave, with times only if they are on screen. The download
    // differs: it writes the whole ring, always with times.
    auto text = export_text(collect_line_range(state.lines, shown), state.show_time);
    ImGui::SetClipboardText(text.c_str());
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (icon_button(widgets::Icon::Download, "logs-download", tx(l, "downloadLogs"), any))
    state.save_notice = download_lines(state, std::time(nullptr));
  ImGui::SameLine();
  // Empties the ring only; the stream's status is untouched. `shown` and `matches` still hold
  // positions of the removed lines until the next frame, so nothing may index the ring through
  // them before then. The caller skips the filter row and the list while the ring is empty.
  if (icon_button(widgets::Icon::Delete, "logs-clear", tx(l, "podToolsClear"), any))
    state.lines.clear();
}

// ---------------------------------------------------------------------------
// Filter row

void filter_row(i18n::Language l, LogsTabState& state) {
  const auto& counts = state.shown.counts();
  auto& f = state.filters;
  bool first = true;
  // Any of the groups below may be absent, so the first chip drawn starts the row and later ones
  // join it.
  auto next = [&] {
    if (!first) ImGui::SameLine();
    first = false;
  };
  auto chip = [&](const std::string& text, bool shown, ImU32 colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, shown ? colour : P().muted.u32());
    bool clicked = widgets::selectable_button(shown, text).clicked;
    ImGui::PopStyleColor();
    return clicked;
  };
  for (auto level : log_format::kAllLevels) {
    auto n = counts.levels[static_cast<std::size_t>(level)];
    // A level without lines gets no chip, but if it was hidden it stays in the set, so its lines
    // remain hidden when they turn up again.
    if (n == 0) continue;
    next();
    bool shown = !f.hidden_levels.contains(level);
    ImGui::PushID(static_cast<int>(level));
    if (chip(std::string(log_format::level_label(level)) + " " + std::to_string(n), shown,
             tone_colour(level_tone(level)))) {
      if (shown)
        f.hidden_levels.insert(level);
      else
        f.hidden_levels.erase(level);
    }
    ImGui::PopID();
  }
  // Needs both kinds of line to be present; with only one kind there is nothing to tell apart.
  if (counts.other > 0 && counts.any_level()) {
    next();
    if (chip(tx(l, "logsOtherLines") + " " + std::to_string(counts.other), !f.hide_other_lines,
             P().text.u32()))
      f.hide_other_lines = !f.hide_other_lines;
  }
  if (!counts.status_classes.empty()) {
    next();
    ImGui::TextDisabled("|");
    for (const auto& [cls, n] : counts.status_classes) {
      ImGui::SameLine();
      bool shown = !f.hidden_status_classes.contains(cls);
      // The offset keeps these ids clear of the level ids pushed above: class 5 becomes 1005.
      ImGui::PushID(1000 + cls);
      // Class 5 with 12 lines reads "5xx 12" and takes the colour of status 500.
      if (chip(std::to_string(cls) + "xx " + std::to_string(n), shown,
               tone_colour(status_tone(static_cast<std::uint16_t>(cls * 100))))) {
        if (shown)
          f.hidden_status_classes.insert(cls);
        else
          f.hidden_status_classes.erase(cls);
      }
      ImGui::PopID();
    }
  }
  next();
  ImGui::TextDisabled("|");
  ImGui::SameLine();
  text_field("##logs-exclude", state.exclude_text, tx(l, "logsExclude").c_str(), 180,
             state.exclude_pattern.invalid() ? std::optional<ImU32>(P().red.u32()) : std::nullopt);
  tooltip(tx(l, "logsExcludeHint"));
  const auto shown = state.shown.shown().size();
  // The count and the reset button appear only when at least one line is hidden.
  if (shown < state.lines.size()) {
    ImGui::SameLine();
    label(i18n::tr_args(
              l, "logsShownOf",
              {{"shown", std::to_string(shown)}, {"total", std::to_string(state.lines.size())}}),
          fonts::small(), P().muted.u32());
    ImGui::SameLine();
    // Every line shows again: "Matching lines only" goes too, since it may
    // be all that narrows the list; the search stays, its hits marked.
    if (widgets::button(tx(l, "logsClearFilters"), "logs-clear-filters").clicked) {
      f.hidden_levels.clear();
      f.hidden_status_classes.clear();
      f.hide_other_lines = false;
      f.only_matches = false;
      state.exclude_text.clear();
      // Rows are renumbered when hidden lines return, so the old match index would point at a
      // different hit.
      state.current_match = 0;
    }
  }
}

// ---------------------------------------------------------------------------
// The list

void log_list(LogsTabState& state) {
  // Draws the rows of `state.shown` that fall in the view. The caller makes sure that the shown
  // list is not empty and was built from the current ring.
  ImFont* font = fonts::mono();
  const float h = font->FontSize;
  const float s = ImGui::GetStyle().ItemSpacing.y;
  const float pitch = h + s;
  const auto& shown = state.shown.shown();
  const auto& matches = state.shown.matches();
  const std::size_t n = shown.size();
  std::optional<std::size_t> current_row;
  if (state.current_match < matches.size()) current_row = matches[state.current_match];
  const RE2* search = state.search_pattern.valid();

  ImGuiWindowFlags flags = state.wrap ? 0 : ImGuiWindowFlags_HorizontalScrollbar;
  ImGui::BeginChild("logs-list", ImVec2(0, 0), false, flags);
  const float width = ImGui::GetContentRegionAvail().x;
  // Must be read before this frame's content is laid out: ImGui's scroll limit still describes the
  // previous frame, so this tells whether the user was at the end before new lines arrived. One
  // pixel of slack absorbs rounding.
  const bool was_at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;

  // Row tops: fixed pitch with wrap off; cached wrapped heights with wrap on.
  std::vector<float> tops;
  // No gap follows the last row: three rows of height 13 with a gap of 4 take 3 * 17 - 4 = 47.
  float total = n > 0 ? n * pitch - s : 0;
  if (state.wrap) {
    auto& cache = state.row_heights;
    // Each of these values can change how a line wraps, so a difference in any of them drops all
    // heights. The initial width of -1 never matches, which fills the cache on first use.
    if (cache.width != width || cache.show_time != state.show_time ||
        cache.pretty != state.pretty || cache.font_size != h) {
      cache = RowHeights{width, h, state.show_time, state.pretty, {}};
    }
    // Lines pushed out of the ring leave their heights behind. Clearing at four times the ring's
    // capacity bounds the map, at the cost of measuring the shown lines again.
    if (cache.by_seq.size() > 4 * kLogRingCapacity) cache.by_seq.clear();
    tops.resize(n + 1);
    float y = 0;
    for (std::size_t i = 0; i < n; ++i) {
      tops[i] = y;
      const auto& line = state.lines[shown[i]];
      // Heights are keyed by the line's `seq`, because row numbers shift with each filter change
      // and whenever the ring drops old lines.
      auto it = cache.by_seq.find(line.seq);
      float rh;
      if (it != cache.by_seq.end()) {
        rh = it->second;
      } else {
        // Measured without search or current match, as neither is part of the cache's validity
        // check. Marking hits must therefore not change the text's layout.
        auto r = render_log_line(line, nullptr, state.show_time, false, state.pretty);
        rh = layout_line(nullptr, font, ImVec2(0, 0), r, width).y;
        cache.by_seq.emplace(line.seq, rh);
      }
      y += rh + s;
    }
    // The extra entry closes the last row and includes its trailing gap, which `total` takes off
    // again.
    tops[n] = y;
    total = n > 0 ? y - s : 0;
  }
  auto top_of = [&](std::size_t i) { return state.wrap ? tops[i] : i * pitch; };

  // The one-shot scroll request, taken only while the list is drawn. It
  // wins over following the newest line this frame (while Live, a jump to
  // a match would else be undone at once).
  const bool requested = state.scroll_request.has_value();
  if (auto req = std::exchange(state.scroll_request, std::nullopt)) {
    using K = LogScrollRequest::Kind;
    switch (req->kind) {
      case K::PageUp:
        // Page moves start from the offset and height saved at the end of the last drawn frame,
        // and stop at the top.
        ImGui::SetScrollY(std::max(state.scroll_offset - state.page_height, 0.0f));
        break;
      case K::PageDown:
        ImGui::SetScrollY(state.scroll_offset + state.page_height);
        break;
      case K::ToEnd:
        ImGui::SetScrollY(total);
        break;
      // Puts the row near the middle of the view: a top of 1,700 on a page of 600 scrolls to
      // 1,400, while a top of 51 is held at 0. A row that no longer exists is ignored.
      case K::ToRow:
        if (req->row < n)
          ImGui::SetScrollY(std::max(top_of(req->row) - 0.5f * state.page_height, 0.0f));
        break;
    }
    // ImGui applies a scroll set here when the window next begins, so another frame is needed to
    // show it.
    ui::request_repaint("log list scrolled");
  }

  // The cursor position already includes the scroll offset, so rows are placed at `origin.y` plus
  // their top without subtracting it.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float view_top = ImGui::GetScrollY();
  const float view_bottom = view_top + ImGui::GetWindowHeight();
  std::size_t first = 0, last = n;
  if (!state.wrap) {
    // With a pitch of 17 and a view from 340 to 510, rows 20 up to but not including 31 are drawn;
    // the extra row covers a partly visible one.
    first = static_cast<std::size_t>(std::floor(view_top / pitch));
    last = static_cast<std::size_t>(std::ceil(view_bottom / pitch)) + 1;
    // When the list has shrunk, the old offset can lie past its end. The range then slides back:
    // with 25 rows, an end of 31 is 6 over, so rows 14 to 24 are drawn instead of none.
    if (last > n) {
      std::size_t over = last - n;
      last = n;
      first = first > over ? first - over : 0;
    }
    first = std::min(first, last);
  } else {
    // Finds the first row that starts below the view's top and steps back to the one crossing it:
    // for tops 0, 17, 51 and a view top of 30 the search gives row 2, so drawing starts at row 1.
    // The closing entry is left out of the search, as it is not a row.
    first = static_cast<std::size_t>(std::upper_bound(tops.begin(), tops.end() - 1, view_top) -
                                     tops.begin());
    first = first > 0 ? first - 1 : 0;
    last = first;
    while (last < n && tops[last] < view_bottom) ++last;
  }
  auto* dl = ImGui::GetWindowDrawList();
  // Only visible rows are measured, so the widest width seen so far is kept; otherwise the
  // horizontal scroll bar would change size while scrolling.
  float widest = state.content_width;
  for (std::size_t i = first; i < last; ++i) {
    const auto& line = state.lines[shown[i]];
    auto r = render_log_line(line, search, state.show_time, current_row && *current_row == i,
                             state.pretty);
    auto size =
        layout_line(dl, font, ImVec2(origin.x, origin.y + top_of(i)), r, state.wrap ? width : 0);
    widest = std::max(widest, size.x);
  }
  if (!state.wrap) state.content_width = widest;
  // Text drawn straight into the draw list takes no layout space, so this item gives the child its
  // full scrollable size. With wrap on its width is 1, since no row exceeds the view.
  ImGui::Dummy(ImVec2(state.wrap ? 1 : std::max(widest, 1.0f), std::max(total, 1.0f)));
  // Follows new lines only if the view was already at the end, so scrolling up stops the following
  // and returning to the end resumes it. It aligns to the last item, hence it must come after the
  // `Dummy`.
  if (state.status.kind == Kind::Streaming && was_at_bottom && !requested)
    ImGui::SetScrollHereY(1.0f);
  // Saved for the next frame's page moves and jumps. Both must be read before `EndChild`, while
  // the list is still the current window.
  state.scroll_offset = ImGui::GetScrollY();
  state.page_height = ImGui::GetWindowHeight();
  ImGui::EndChild();
}

void body(i18n::Language l, LogsTabState& state) {
  ImFont* f13 = fonts::get(fonts::Face::Regular, 13);
  if (!state.lines.empty()) {
    // Lines exist but the filters hide them all, which is a different case from having received
    // nothing.
    if (state.shown.shown().empty())
      label(tx(l, "noResults"), f13, P().muted.u32());
    else
      log_list(state);
    return;
  }
  switch (state.status.kind) {
    case Kind::Connecting:
      widgets::wrapped_hint(tx(l, "loading"));
      break;
    case Kind::HistoryLoading:
      widgets::wrapped_hint(tx(l, "logsLoadingHistory"));
      break;
    case Kind::Streaming:
      label(tx(l, "logsNoOutputYet"), f13, P().muted.u32());
      break;
    case Kind::Paused:
      label(tx(l, "streamingDisabled"), f13, P().muted.u32());
      break;
    // `logs_tab_ui` has already drawn the error and the reconnect button above.
    case Kind::Failed:
      break;
    default:
      label(tx(l, "logsNoLines"), f13, P().muted.u32());
      break;
  }
}

}  // namespace

// Checks the namespace first and reports one error at a time; no value means both names passed.
std::optional<std::string> typed_pod_error(std::string_view ns, std::string_view pod) {
  if (auto v = kube::validate_namespace(ns); !v) return v.error();
  if (auto v = workloads::validate_object_name("pod", pod); !v) return v.error();
  return std::nullopt;
}

SaveNotice download_lines(const LogsTabState& state, std::time_t now) {
  SaveNotice notice;
  // The notice's age is measured on the steady clock, so a change of the system time cannot
  // stretch or shorten it. `now` only goes into the file name.
  notice.at = std::chrono::steady_clock::now();
  std::string pod = state.target ? state.target->pod : "logs";
  std::string ns = state.target ? state.target->ns : "";
  auto written = write_log_file(downloads_folder(), download_file_name(pod, ns, now),
                                export_text(state.lines, true));
  // `text` holds the written path on success and the error message on failure; `ok` tells which.
  if (written) {
    notice.ok = true;
    notice.text = written->string();
  } else {
    notice.text = written.error();
  }
  return notice;
}

void logs_tab_ui(i18n::Language l, const PodSnapshot* snapshot, LogsTabState& state) {
  state.events.shown->drawn();
  // A preset pod waits here, tried again each frame, until a context is known. The snapshot's
  // context comes first, then the one from `kube_current_context`.
  if (!state.target && state.capture_pod) {
    std::optional<std::string> context =
        snapshot && snapshot->context ? snapshot->context : podtools::kube_current_context();
    if (context) {
      // Taking the preset out of the state before opening it makes sure it is used once.
      auto p = *std::exchange(state.capture_pod, std::nullopt);
      open_pod_logs(state, *context, p.ns, p.pod, p.container);
    }
  }
  if (capture::recording()) {
    using K = LogsStatus::Kind;
    const K k = state.status.kind;
    capture::state("logs", !state.target             ? "empty"
                           : k == K::Connecting       ? "connecting"
                           : k == K::Streaming        ? "streaming"
                           : k == K::Paused           ? "paused"
                           : k == K::Ended            ? "ended"
                           : k == K::Failed           ? "failed"
                           : k == K::PodGone          ? "pod-gone"
                           : k == K::HistoryLoading   ? "history-loading"
                           : k == K::HistoryShown     ? "history"
                           : k == K::HistoryNoCollector ? "history-no-collector"
                                                        : "idle");
  }
  if (!state.target) {
    if (!snapshot) widgets::wrapped_hint(tx(l, "loading"));
    pod_picker(l, snapshot, state);
    ImGui::Dummy(ImVec2(0, 24));
    label(tx(l, "logsEmptyTitle"), fonts::get(fonts::Face::Bold, 15), P().text.u32());
    label(tx(l, "logsEmptyHint"), fonts::get(fonts::Face::Regular, 13), P().muted.u32());
    return;
  }
  auto header = container_picker(l, state);
  if (header.chosen) {
    // Another container starts with its current logs, since the previous-logs choice was made for
    // the old one. Both changes need a restart because the running stream was opened with the old
    // settings.
    state.container = *header.chosen;
    state.previous = false;
    restart_stream(state);
  }
  if (header.previous_toggled) {
    state.previous = !state.previous;
    restart_stream(state);
  }
  // The order matters: the lists need both compiled patterns, and the match index must be clamped
  // to the new lists before the toolbar and the list use it.
  state.search_pattern.update(state.search_text);
  state.exclude_pattern.update(state.exclude_text);
  state.shown.update(state.lines, state.filters, state.exclude_pattern, state.search_pattern);
  state.current_match = clamp_current_match(state.current_match, state.shown.matches().size());
  // The exchange comes first in the condition, so the flag is cleared even when nothing matches
  // and cannot cause a late jump when a match arrives.
  if (std::exchange(state.scroll_to_first_match, false) && !state.shown.matches().empty())
    state.scroll_request =
        LogScrollRequest{LogScrollRequest::Kind::ToRow, state.shown.matches().front()};
  toolbar_row(l, state);
  // Tested after the toolbar, whose clear button may just have emptied the ring.
  if (!state.lines.empty()) filter_row(l, state);
  ImFont* small = fonts::small();
  if (state.status.kind == Kind::Ended) label(tx(l, "podToolsStreamEnded"), small, P().amber.u32());
  if (state.status.kind == Kind::PodGone)
    label(i18n::tr_args(l, "logsPodGone", {{"pod", state.target->pod}}), small, P().amber.u32());
  history_status_line(l, state);
  if (state.save_notice) {
    auto age = std::chrono::steady_clock::now() - state.save_notice->at;
    if (age < std::chrono::seconds(6)) {
      if (state.save_notice->ok)
        label(i18n::tr_args(l, "podToolsSavedTo", {{"path", state.save_notice->text}}), small,
              P().muted.u32());
      else
        label(tx(l, "error") + ": " + state.save_notice->text, small, P().red.u32());
      // Without new input or log lines no frame would be drawn, and the notice would stay on
      // screen past its six seconds.
      ui::request_repaint_after(std::chrono::seconds(1), "save notice");
    } else {
      state.save_notice.reset();
    }
  }
  ImGui::Dummy(ImVec2(0, 4));
  if (state.status.kind == Kind::Failed) {
    label(tx(l, "error"), fonts::strong(), P().red.u32());
    widgets::text(state.status.error, fonts::get(fonts::Face::Mono, 13), P().muted.u32(), true);
    // A stream that failed part-way resumes after the newest line kept.
    if (widgets::button(tx(l, "podToolsReconnect"), "logs-reconnect").clicked)
      start_log_stream(state);
    // With no lines kept, the error is all there is to show; otherwise the list follows below it.
    if (state.lines.empty()) return;
  }
  body(l, state);
}

}  // namespace quillfen::logs
